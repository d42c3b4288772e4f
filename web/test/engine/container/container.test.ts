import { execFileSync } from "node:child_process";
import { describe, expect, it } from "vitest";
import { openOwnedSectionCapture, openOwnedSectionCaptureAsync, type AccessRecord } from "../../../src/engine/container/container-capture";
import { info } from "../../../src/engine/base/refusal";
import { parseSectionContainer, type ContainerListing } from "../../../src/engine/container/container";
import { inflate } from "../../../src/engine/container/inflate";
import {
  CONTAINER_FIXTURES,
  PASSES_CAPTURE,
  baseMembers,
  buildContainerFixture,
} from "../../../../tools/velm-writer/container-fixtures";
import { writeZip } from "../../../../tools/velm-writer/zip";
import { refusalCodeOrRethrow as outcome } from "../refusals";

describe("container fixtures through the capture and the whole parse", () => {
  it.each(CONTAINER_FIXTURES.map((f) => [f.name, f] as const))("%s", (_name, fixture) => {
    const bytes = buildContainerFixture(fixture);
    const whole = outcome(() => parseSectionContainer(bytes, inflate));
    const capture = outcome(() => openOwnedSectionCapture(bytes, []));
    expect(whole).toBe(fixture.code);
    const expectedCapture = fixture.captureCode ?? fixture.code;
    expect(capture).toBe(expectedCapture === PASSES_CAPTURE ? null : expectedCapture);
  });
});

describe("openOwnedSectionCaptureAsync", () => {
  it("refuses every fixture as the synchronous capture does", async () => {
    for (const fixture of CONTAINER_FIXTURES) {
      const bytes = buildContainerFixture(fixture);
      const found = await openOwnedSectionCaptureAsync(bytes, []).then(
        () => null,
        (error: unknown) => info(error)?.code ?? `not a refusal: ${String(error)}`,
      );
      expect(found, fixture.name).toBe(outcome(() => openOwnedSectionCapture(bytes, [])));
    }
  });

  it("states the identity and the reads of the synchronous capture, with a manifest hashed through WebCrypto", async () => {
    const members = baseMembers();
    const filler = "x".repeat(20_000);
    members[1] = { ...members[1]!, data: new TextEncoder().encode(JSON.stringify({ ...JSON.parse(new TextDecoder().decode(members[1]!.data)), filler })) };
    const bytes = writeZip(members);
    const syncLog: AccessRecord[] = [];
    const asyncLog: AccessRecord[] = [];
    const sync = openOwnedSectionCapture(bytes, syncLog);
    const capture = await openOwnedSectionCaptureAsync(bytes, asyncLog);
    const { capture_id: _a, ...identity } = capture.identity;
    const { capture_id: _b, ...expected } = sync.identity;
    expect(identity).toEqual(expected);
    expect(asyncLog).toEqual(syncLog);
    expect(capture.rows).toEqual(sync.rows);
    expect(capture.wholeAfterAuthorization()).toEqual(bytes);
  });
});

describe("parseSectionContainer", () => {
  it("returns every member's uncompressed bytes by name and lists them", () => {
    const members = baseMembers();
    const list: ContainerListing[] = [];
    const parsed = parseSectionContainer(writeZip(members), inflate, list);
    expect([...parsed.keys()]).toEqual(members.map((m) => m.name));
    for (const m of members) expect(parsed.get(m.name as string)).toEqual(m.data);
    expect(list).toEqual(
      members.map((m) => ({ name: m.name, type: "file", mode: 0o100644, method: m.method ?? 0 })),
    );
  });

  it("hands out stored members as views on its input, deflated ones as their own arrays", () => {
    const bytes = writeZip(baseMembers());
    const parsed = parseSectionContainer(bytes, inflate);
    expect(parsed.get("sections/pack-0.velmb")!.buffer).toBe(bytes.buffer);
    expect(parsed.get("checksums.json")!.buffer).not.toBe(bytes.buffer);
  });

  it("cannot read a deflated member without an inflater", () => {
    expect(outcome(() => parseSectionContainer(writeZip(baseMembers())))).toBe("READ_CORE_CAPABILITY_UNAVAILABLE");
  });

  it("refuses a deflated member that inflates past its declared size", () => {
    const members = baseMembers();
    const checksums = members[3]!;
    checksums.directory = { size: checksums.data.length - 1 };
    checksums.local = { size: checksums.data.length - 1 };
    expect(outcome(() => parseSectionContainer(writeZip(members), inflate))).toBe("READ_CORE_INVALID");
  });

  it("refuses every truncation of a valid container", () => {
    const bytes = writeZip(baseMembers());
    for (let cut = 1; cut < bytes.length; cut += 7) {
      expect(outcome(() => parseSectionContainer(bytes.subarray(0, bytes.length - cut), inflate))).not.toBeNull();
    }
  });
});

describe("openOwnedSectionCapture", () => {
  const members = baseMembers();
  const bytes = writeZip(members);

  it("reads only metadata, mimetype and manifest, logging each range", () => {
    const log: AccessRecord[] = [];
    const capture = openOwnedSectionCapture(bytes, log);
    expect(capture.io).toBe(log);
    const purposes = log.map((r) => r.purpose);
    expect(purposes[0]).toBe("zip_end");
    expect(purposes.slice(-3)).toEqual(["zip_directory", "mimetype", "manifest"]);
    expect(purposes.filter((p) => p === "zip_directory_header")).toHaveLength(members.length);
    // No read touches the pack's data.
    const pack = capture.rows.find((r) => r.name === "sections/pack-0.velmb")!;
    for (const r of log) {
      const overlaps = r.offset_bytes < pack.end && r.offset_bytes + r.length_bytes > pack.start;
      expect(overlaps).toBe(false);
    }
    expect(new TextDecoder().decode(capture.manifestBytes)).toBe(new TextDecoder().decode(members[1]!.data));
  });

  it("describes every member in directory order with its data range", () => {
    const capture = openOwnedSectionCapture(bytes, []);
    expect(capture.rows.map((r) => r.name)).toEqual(members.map((m) => m.name));
    const first = capture.rows[0]!;
    expect(first).toMatchObject({ name: "mimetype", local: 0, method: 0, flags: 0x0800, size: 26, compressed: 26 });
    expect(first.start).toBe(30 + "mimetype".length);
    for (let i = 1; i < capture.rows.length; i += 1) {
      expect(capture.rows[i]!.local).toBe(capture.rows[i - 1]!.end);
    }
  });

  it("states an identity over the manifest and directory bytes", () => {
    const capture = openOwnedSectionCapture(bytes, []);
    const directoryOffset = capture.rows.at(-1)!.end;
    const directory = bytes.subarray(directoryOffset, bytes.length - 22);
    const hex = (b: Uint8Array) => execFileSync("sha256sum", { input: b }).toString().slice(0, 64);
    expect(capture.identity).toMatchObject({
      input_byte_length: bytes.length,
      manifest_bytes_digest: `sha256:${hex(members[1]!.data)}`,
      zip_directory_bytes_digest: `sha256:${hex(directory)}`,
      identity_scope: "observed_metadata_and_loaded_sections_only",
      table_frames: [],
    });
    expect(capture.identity.capture_id).toMatch(/^capture:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(openOwnedSectionCapture(bytes, []).identity.capture_id).not.toBe(capture.identity.capture_id);
  });

  it("hands out the whole input once after authorisation and nothing after close", () => {
    const log: AccessRecord[] = [];
    const capture = openOwnedSectionCapture(bytes, log);
    expect(capture.wholeAfterAuthorization()).toEqual(bytes);
    expect(log.at(-1)).toEqual({ offset_bytes: 0, length_bytes: bytes.length, purpose: "whole_after_authorization" });
    expect(outcome(() => capture.wholeAfterAuthorization())).toBe("READ_CORE_INVALID");

    const closed = openOwnedSectionCapture(bytes, []);
    closed.close();
    expect(outcome(() => closed.wholeAfterAuthorization())).toBe("READ_CORE_INVALID");
  });

  it.each([
    ["the directory", (b: Uint8Array) => b.length - 22 - 10],
    ["the end record's comment", (b: Uint8Array) => b.length - 1],
    ["the manifest's data", (b: Uint8Array) => 30 + 8 + 26 + 30 + 9 + 2],
  ])("refuses the whole read when %s changed after the capture", (_label, at) => {
    // The capture owns its input; this reaches behind that to show the
    // comparison after authorisation would notice.
    const input = writeZip(members, { comment: new TextEncoder().encode("note") });
    const capture = openOwnedSectionCapture(input, []);
    const i = at(input);
    input[i] = input[i]! ^ 0x01;
    expect(outcome(() => capture.wholeAfterAuthorization())).toBe("READ_CORE_INVALID");
  });

  it("walks forwards to an end record behind a comment", () => {
    const commented = writeZip(members, { comment: new TextEncoder().encode("ten bytes!") });
    const log: AccessRecord[] = [];
    openOwnedSectionCapture(commented, log);
    const purposes = new Set(log.map((r) => r.purpose));
    for (const p of ["zip_locator_local_signature", "zip_locator_local_header", "zip_locator_directory_header", "zip_locator_eocd", "zip_comment"]) {
      expect(purposes.has(p)).toBe(true);
    }
  });

  it("keeps the reads made before a refusal", () => {
    const broken = bytes.slice();
    broken[0] = 0; // the mimetype local header loses its signature
    const log: AccessRecord[] = [];
    expect(outcome(() => openOwnedSectionCapture(broken, log))).toBe("READ_CORE_INVALID");
    expect(log.map((r) => r.purpose)).toEqual(["zip_end", "zip_directory_header", "zip_directory_name", "zip_local_header", "zip_local_name"]);
  });
});
