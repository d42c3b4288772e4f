import canonicalize from "canonicalize";
import { afterEach, describe, expect, it, vi } from "vitest";
import { contentTreeDigest, entrySet } from "../../../../tools/velm-writer/payload-document";
import { contentTreePreimage, observeWhole, observeWholeAsync, runtimeEntrySet } from "../../../src/engine/admission/observe";
import { info } from "../../../src/engine/base/refusal";
import { bytesOf, refusalOf, sha256Hex } from "../integrity-helpers";

const manifest = { runtime: { mandatory_entries: ["attachments/table.csv"] }, content_digest: "sha256:x", authoring: { content_digest: "y" }, b: [1, 2] };
const members = new Map<string, Uint8Array>([
  ["mimetype", bytesOf("application/vnd.velm.asset")],
  ["velm.json", bytesOf(JSON.stringify(manifest, null, 1))],
  ["sections/pack-0.velmb", new Uint8Array([1, 2, 3])],
  ["sections/pack-1.velmb", new Uint8Array([4])],
  ["attachments/table.csv", bytesOf("a,b\n")],
  ["attachments/notes.json", bytesOf('{"z":1, "a":"\\u00e9"}')],
  ["checksums.json", bytesOf("{}")],
]);
const packs = ["sections/pack-1.velmb", "sections/pack-0.velmb"];

describe("digest bases", () => {
  it("computes C and E as an independent implementation does", () => {
    const observed = observeWhole(new Uint8Array([9]), members, manifest, packs);
    expect(observed.A).toBe("sha256:" + sha256Hex(new Uint8Array([9])));
    expect(observed.C).toBe(contentTreeDigest(members));
    const expected = entrySet(members, manifest.runtime.mandatory_entries);
    expect(observed.E).toEqual({
      status: "verified",
      profile: "velm.digest-basis.runtime-entry-set/0.3.0-candidate",
      digest: expected.digest,
      member_names: expected.names,
    });
    expect(observed.E.member_names).toEqual(["attachments/table.csv", "sections/pack-0.velmb", "sections/pack-1.velmb", "velm.json"]);
  });

  it("lays out the content tree preimage byte for byte", () => {
    const small = new Map<string, Uint8Array>([
      ["velm.json", bytesOf('{"content_digest":"x","k":1}')],
      ["mimetype", bytesOf("m")],
      ["signature.velmsig", bytesOf("{}")],
    ]);
    const json = Buffer.from(canonicalize({ k: 1 }) as string);
    const expected = Buffer.concat([
      Buffer.from("VELM-CONTENT-TREE\u00000.2.0\u0000"),
      Buffer.from([0, 0, 0, 2]),
      Buffer.from([0, 0, 0, 8]),
      Buffer.from("mimetype"),
      Buffer.from([1]),
      Buffer.from([0, 0, 0, 0, 0, 0, 0, 1]),
      Buffer.from("m"),
      Buffer.from([0, 0, 0, 9]),
      Buffer.from("velm.json"),
      Buffer.from([0]),
      Buffer.from([0, 0, 0, 0, 0, 0, 0, json.length]),
      json,
    ]);
    expect(Buffer.from(contentTreePreimage(small)).equals(expected)).toBe(true);
  });

  it("keeps C when JSON members are re-serialised, and E follows the bytes", () => {
    const reserialised = new Map(members).set("velm.json", bytesOf(JSON.stringify(manifest)));
    const before = observeWhole(new Uint8Array(), members, manifest, packs);
    const after = observeWhole(new Uint8Array(), reserialised, manifest, packs);
    expect(after.C).toBe(before.C);
    expect(after.E.digest).not.toBe(before.E.digest);
  });

  const faults: Array<[string, () => unknown, string]> = [
    ["a reports/ member in the content tree", () => contentTreePreimage(new Map(members).set("reports/x.txt", bytesOf("x"))), "READ_CORE_INVALID"],
    ["a velm.json that is not an object", () => contentTreePreimage(new Map(members).set("velm.json", bytesOf("[1]"))), "READ_CORE_INVALID"],
    ["an authoring member that is not an object", () => contentTreePreimage(new Map(members).set("velm.json", bytesOf('{"authoring":1}'))), "READ_CORE_INVALID"],
    ["a JSON member that is not JSON", () => contentTreePreimage(new Map(members).set("attachments/notes.json", bytesOf("{"))), "READ_CORE_INVALID"],
    ["a pack the frames never use", () => runtimeEntrySet(members, manifest, ["sections/pack-0.velmb"]), "SECTION_E_PACK_COVERAGE"],
    [
      "a repeated mandatory entry",
      () => runtimeEntrySet(members, { runtime: { mandatory_entries: ["attachments/table.csv", "attachments/table.csv"] } }, packs),
      "SECTION_RUNTIME_DECLARATION",
    ],
    ["no runtime declaration", () => runtimeEntrySet(members, {}, packs), "SECTION_RUNTIME_DECLARATION"],
    [
      "a mandatory entry that is not in the container",
      () => runtimeEntrySet(members, { runtime: { mandatory_entries: ["attachments/gone.csv"] } }, packs),
      "SECTION_RUNTIME_MEMBER_MISSING",
    ],
    [
      "checksums.json declared mandatory",
      () => runtimeEntrySet(members, { runtime: { mandatory_entries: ["checksums.json"] } }, packs),
      "SECTION_RUNTIME_MEMBER_MISSING",
    ],
  ];

  it.each(faults)("refuses %s", (_name, body, code) => {
    expect(refusalOf(body)?.code).toBe(code);
  });

  describe("hashed as whole buffers", () => {
    // Large enough that every basis goes through WebCrypto.
    const big = new Map(members).set("sections/pack-0.velmb", Uint8Array.from({ length: 70_000 }, (_, i) => (i * 31) & 0xff));
    const whole = Uint8Array.from({ length: 50_000 }, (_, i) => i & 0xff);

    it("gives the bases observeWhole gives", async () => {
      expect(await observeWholeAsync(whole, big, manifest, packs)).toEqual(observeWhole(whole, big, manifest, packs));
      const started = Promise.resolve("sha256:started");
      expect((await observeWholeAsync(whole, big, manifest, packs, started)).A).toBe("sha256:started");
    });

    // The two preimages share one buffer, E written over C once C's digest
    // has been asked for: each table row makes a different one the larger.
    const padded = bytesOf(JSON.stringify(manifest, null, 4000));
    const shapes = [
      ["C larger than E (a large member outside the runtime set)", new Map(big).set("attachments/photo.bin", new Uint8Array(90_000).fill(7))],
      ["E larger than C (a manifest far longer than its canonical text)", new Map(big).set("velm.json", padded)],
    ] as const;

    afterEach(() => vi.restoreAllMocks());

    it.each(shapes)("gives the bases observeWhole gives: %s", async (_name, entries) => {
      expect(await observeWholeAsync(whole, entries, manifest, packs)).toEqual(observeWhole(whole, entries, manifest, packs));
    });

    it.each(shapes)("gives the same bases when WebCrypto refuses every call: %s", async (_name, entries) => {
      const refused = vi.spyOn(globalThis.crypto.subtle, "digest").mockRejectedValue(new DOMException("refused", "OperationError"));
      expect(await observeWholeAsync(whole, entries, manifest, packs)).toEqual(observeWhole(whole, entries, manifest, packs));
      expect(refused).toHaveBeenCalled();
    });

    it("relies on WebCrypto reading its input when called", async () => {
      const bytes = Uint8Array.from({ length: 10_000 }, (_, i) => (i * 7) & 0xff);
      const expected = sha256Hex(bytes);
      const pending = globalThis.crypto.subtle.digest("SHA-256", bytes);
      bytes.fill(0);
      expect(Buffer.from(await pending).toString("hex")).toBe(expected);
    });

    it.each([
      ["a fault in C and in E: C's comes first", new Map(big).set("reports/x.txt", bytesOf("x")), ["sections/pack-0.velmb"]],
      ["a fault in E only", big, ["sections/pack-0.velmb"]],
    ] as const)("refuses as observeWhole does: %s", async (_name, entries, packNames) => {
      const expected = refusalOf(() => observeWhole(whole, entries, manifest, packNames))?.code;
      expect(expected).toBeDefined();
      const found = await observeWholeAsync(whole, entries, manifest, packNames).then(
        () => null,
        (error: unknown) => info(error)?.code,
      );
      expect(found).toBe(expected);
    });
  });
});
