import { describe, expect, it } from "vitest";
import { createHash } from "node:crypto";
import { createPublicReadHost } from "../../../src/engine/read/public-read-host";
import { PUBLIC_READ_POLICY } from "../../../src/engine/read/public-read-policy";
import { sampleBytes, type Json } from "../read-fixtures";

const grant = { permission: "explicit-file-selection" };
const DAY = 86_400_000;

function clock(start = 1_700_000_000_000) {
  let t = start;
  return { now: () => t, advance: (ms: number) => (t += ms) };
}

describe("creation", () => {
  it.each([
    [{ fileBytes: -1 }, "invalid-reader-policy"],
    [{ readBudgetBytes: 1.5 }, "invalid-reader-policy"],
    [{ permissionMs: "1" }, "invalid-reader-policy"],
    [{ permissionMs: 0 }, "invalid-permission-duration"],
    [{ permissionMs: 604_800_001 }, "invalid-permission-duration"],
  ])("refuses the policy %j", (policy, message) => {
    expect(() => createPublicReadHost({ policy: policy as never })).toThrow(message);
  });

  it("refuses crypto adapters that are not objects or lack a sha256 function", () => {
    expect(() => createPublicReadHost({ cryptoAdapter: 1 as never })).toThrow("invalid-crypto-adapter");
    expect(() => createPublicReadHost({ cryptoAdapter: { sha256: 1 } as never })).toThrow("invalid-crypto-adapter-sha256");
    expect(createPublicReadHost({ policy: { permissionMs: 604_800_000 } }).policy).toEqual({ ...PUBLIC_READ_POLICY, permissionMs: 604_800_000 });
  });
});

describe("grants", () => {
  it("admits a selected file once and answers its digest, size and permission end", async () => {
    const c = clock();
    const host = createPublicReadHost({ now: c.now });
    const bytes = sampleBytes();
    const answer = (await host.grantSelectedFile(bytes, grant)) as Json;
    expect(answer).toEqual({
      status: "available",
      data: { expiresAt: c.now() + DAY, sha256: createHash("sha256").update(bytes).digest("hex"), bytes: bytes.length },
    });
    expect(await host.grantSelectedFile(bytes, grant)).toEqual({ status: "denied" });
    expect(host.checkAccess()).toBeNull();
    const copy = host.originalBytes() as Uint8Array;
    expect(copy).toEqual(bytes);
    copy[0] = 0;
    expect((host.originalBytes() as Uint8Array)[0]).toBe(bytes[0]);
  });

  // Handed-over bytes are kept without a copy (the worker's own copy of a
  // message); anything else is copied, so a change by its owner after the
  // grant never reaches the admitted bytes.
  it.each([
    ["not handed over", false, (b: Uint8Array) => b, false],
    ["handed over, a whole buffer", true, (b: Uint8Array) => b, true],
    ["handed over, a view inside a larger buffer", true, (b: Uint8Array) => {
      const wider = new Uint8Array(b.length + 8);
      wider.set(b, 4);
      return wider.subarray(4, 4 + b.length);
    }, false],
  ])("keeps the bytes %s only when they are handed over whole", async (_name, handedOver, shape, shared) => {
    const host = createPublicReadHost();
    const original = sampleBytes();
    const input = shape(new Uint8Array(original));
    expect((await host.grantSelectedFile(input, { ...grant, handedOver })).status).toBe("available");
    input[0] = input[0]! ^ 0xff;
    expect((host.originalBytes() as Uint8Array)[0]).toBe(shared ? input[0] : original[0]);
  });

  it("checks the size at the policy's bound before admission", async () => {
    const small = { policy: { fileBytes: 100 } };
    expect(await createPublicReadHost(small).grantSelectedFile(new Uint8Array(101), grant)).toEqual({
      status: "failed",
      code: "reader.file-size-or-type",
    });
    // Exactly at the bound the bytes reach admission, which refuses them as no container.
    expect(await createPublicReadHost(small).grantSelectedFile(new Uint8Array(100), grant)).toEqual({ status: "failed", code: "READ_INPUT_INVALID" });
    expect(await createPublicReadHost().grantSelectedFile(new Uint8Array(16_777_217), grant)).toEqual({
      status: "failed",
      code: "reader.file-size-or-type",
    });
    expect(await createPublicReadHost().grantSelectedFile(new Uint8Array(16_777_216), grant)).toEqual({ status: "failed", code: "READ_INPUT_INVALID" });
    for (const input of [new Uint8Array(0), "bytes", new Uint16Array(4)]) {
      expect(await createPublicReadHost().grantSelectedFile(input, grant)).toEqual({ status: "failed", code: "reader.file-size-or-type" });
    }
  });

  it("denies without the explicit selection, on an aborted signal and on a closed host", async () => {
    const bytes = sampleBytes();
    expect(await createPublicReadHost().grantSelectedFile(bytes, { permission: "drop" })).toEqual({ status: "denied" });
    const aborted = new AbortController();
    aborted.abort();
    expect(await createPublicReadHost().grantSelectedFile(bytes, { ...grant, signal: aborted.signal })).toEqual({ status: "denied" });
    const closed = createPublicReadHost();
    closed.close();
    expect(await closed.grantSelectedFile(bytes, grant)).toEqual({ status: "denied" });
  });

  it("a refused grant leaves the host free for another document", async () => {
    const host = createPublicReadHost();
    expect((await host.grantSelectedFile(new TextEncoder().encode("x".repeat(100)), grant)).status).toBe("failed");
    expect(host.checkAccess()).toEqual({ channel: "host_control", code: "reader.permission-unavailable" });
    expect((await host.grantSelectedFile(sampleBytes(), grant)).status).toBe("available");
  });

  it("uses the adapter's digest, in lower case, and fails on a digest of the wrong form", async () => {
    const upper = createPublicReadHost({ cryptoAdapter: { sha256: () => "AB".repeat(32) } });
    expect(((await upper.grantSelectedFile(sampleBytes(), grant)) as Json).data.sha256).toBe("ab".repeat(32));
    const bytesDigest = createPublicReadHost({ cryptoAdapter: { sha256: async () => new Uint8Array(32).fill(1) } });
    expect(((await bytesDigest.grantSelectedFile(sampleBytes(), grant)) as Json).data.sha256).toBe("01".repeat(32));
    const short = createPublicReadHost({ cryptoAdapter: { sha256: () => new Uint8Array(31) } });
    expect(await short.grantSelectedFile(sampleBytes(), grant)).toEqual({ status: "failed", code: "READ_CORE_CAPABILITY_UNAVAILABLE" });
    expect(short.checkAccess()).toEqual({ channel: "host_control", code: "reader.permission-unavailable" });
  });
});

describe("reads", () => {
  async function granted(c = clock()) {
    const host = createPublicReadHost({ now: c.now });
    await host.grantSelectedFile(sampleBytes(), grant);
    return host;
  }

  it("reads each mode of the granted document", async () => {
    const host = await granted();
    const whole = (await host.read("whole_asset")) as Json;
    expect(whole.envelope.status).toBe("ready");
    expect(whole.envelope.receipt.host_id).toMatch(/^reader:[0-9a-f-]{36}$/);
    expect(((await host.read("catalog")) as Json).envelope.status).toBe("catalog_only");
    const one = (await host.read("exact_selection", { judgmentId: "judgment-umbrella" })) as Json;
    expect(one.envelope.content.selected.judgment_ids).toEqual(["judgment-umbrella"]);
    const handle = whole.envelope.content.expansion_handles[0];
    expect(((await host.read("expand", { handle })) as Json).envelope.mode).toBe("expand");
    expect(await host.read("exact_selection", { judgmentId: "judgment-snow" })).toEqual({ channel: "host_control", code: "READ_SELECTION_NOT_FOUND" });
  });

  it("one day after the grant reads answer that the permission is gone", async () => {
    const c = clock();
    const host = await granted(c);
    c.advance(DAY - 1);
    expect(((await host.read("catalog")) as Json).envelope.status).toBe("catalog_only");
    c.advance(1);
    expect(await host.read("catalog")).toEqual({ channel: "host_control", code: "reader.permission-unavailable" });
    expect(host.originalBytes()).toBeNull();
  });

  it("closing the host while a read is being prepared answers reader.closed", async () => {
    const host = await granted();
    const pending = host.read("whole_asset");
    host.close();
    expect(await pending).toEqual({ channel: "host_control", code: "reader.closed" });
    expect(await host.read("catalog")).toEqual({ channel: "host_control", code: "reader.closed" });
    expect(host.checkAccess()).toEqual({ channel: "host_control", code: "reader.closed" });
  });

  it("an aborted signal ends the read with the permission control", async () => {
    const host = await granted();
    const controller = new AbortController();
    controller.abort();
    expect(await host.read("catalog", { signal: controller.signal })).toEqual({ channel: "host_control", code: "reader.permission-unavailable" });
  });
});
