import { createHash } from "node:crypto";
import { afterEach, describe, expect, it, vi } from "vitest";
import {
  SOFTWARE_MAX_BYTES,
  createSha256,
  sha256Bytes,
  sha256Hex,
  sha256HexAll,
  sha256HexAsync,
  sha256HexFrom,
  sha256Midstate,
} from "../../../src/engine/codec/sha256";
import { createRandom } from "../random";

const ascii = (s: string) => new TextEncoder().encode(s);

describe("SHA-256", () => {
  // FIPS 180-4 examples and the NIST CAVP short and long message vectors.
  it.each([
    ["", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"],
    ["abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"],
    ["abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"],
    [
      "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
      "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1",
    ],
  ])("hashes %j", (text, hex) => {
    expect(sha256Hex(ascii(text))).toBe(hex);
  });

  it("hashes one million 'a' fed in uneven pieces", () => {
    const hasher = createSha256();
    const piece = ascii("a".repeat(997));
    let left = 1_000_000;
    while (left > 0) {
      const n = Math.min(left, piece.length);
      hasher.update(piece.subarray(0, n));
      left -= n;
    }
    expect(hasher.digestHex()).toBe("cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  });

  it("agrees with node:crypto on random inputs and split points", () => {
    const random = createRandom(0x5eed);
    const lengths = [0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129];
    for (let i = 0; i < 60; i++) lengths.push(random.int(5000));
    for (const n of lengths) {
      const data = random.bytes(n);
      const expected = createHash("sha256").update(data).digest("hex");
      expect(sha256Hex(data), `length ${n}`).toBe(expected);
      const hasher = createSha256();
      let at = 0;
      while (at < n) {
        const step = Math.min(n - at, random.int(150));
        hasher.update(data.subarray(at, at + step));
        at += step;
      }
      expect(hasher.digestHex(), `length ${n} split`).toBe(expected);
    }
  });

  it("hashes from a view's offset, not the start of its buffer", () => {
    const buffer = ascii("xxabcxx");
    expect(sha256Hex(buffer.subarray(2, 5))).toBe(sha256Hex(ascii("abc")));
  });

  it("gives one-shot results that later one-shot calls leave alone", () => {
    const first = sha256Bytes(ascii("abc"));
    const copy = Uint8Array.from(first);
    sha256Bytes(ascii("another message, long enough to fill more than one block of sixty-four bytes"));
    expect(first).toEqual(copy);
    expect(sha256Hex(ascii(""))).toBe("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  });

  it("hashes messages from the state after their shared beginning", () => {
    const random = createRandom(0x3a1d);
    const around = [0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 191, 192, 193];
    for (const prefixLength of [0, 1, 63, 64, 65, 127, 128, 129, 200]) {
      const data = random.bytes(prefixLength + 200);
      const mid = sha256Midstate(data.subarray(0, prefixLength));
      expect(mid.length).toBe(prefixLength - (prefixLength % 64));
      for (const extra of around) {
        const message = data.subarray(0, prefixLength + extra);
        const expected = createHash("sha256").update(message).digest("hex");
        expect(sha256HexFrom(mid, message), `beginning ${prefixLength}, ${extra} more`).toBe(expected);
        // Asked for fewer words, it writes the digest's leading digits only.
        expect(sha256HexFrom(mid, message, 5)).toBe(expected.slice(0, 40));
      }
      // The midstate is only read: the same one serves the next message too.
      expect(sha256HexFrom(mid, data)).toBe(createHash("sha256").update(data).digest("hex"));
    }
    // The message is hashed from its own view, and may not be shorter than the beginning.
    const inside = random.bytes(300);
    const mid = sha256Midstate(inside.subarray(10, 140));
    expect(sha256HexFrom(mid, inside.subarray(10, 290))).toBe(createHash("sha256").update(inside.subarray(10, 290)).digest("hex"));
    expect(() => sha256HexFrom(mid, inside.subarray(10, 70))).toThrow(RangeError);
  });

  it("gives 32 bytes and refuses use after the digest", () => {
    expect(sha256Bytes(ascii("abc")).length).toBe(32);
    const hasher = createSha256().update(ascii("a"));
    hasher.digest();
    expect(() => hasher.update(ascii("b"))).toThrow("SHA-256 digest already finalized");
    expect(() => hasher.digest()).toThrow("SHA-256 digest already finalized");
    expect(() => hasher.digestHex()).toThrow("SHA-256 digest already finalized");
  });
});

describe("whole-buffer SHA-256 through WebCrypto", () => {
  afterEach(() => {
    vi.restoreAllMocks();
    vi.unstubAllGlobals();
  });

  const nodeHex = (data: Uint8Array) => createHash("sha256").update(data).digest("hex");
  // Both sides of the size at which WebCrypto takes over, and views that do
  // not start at their buffer's start.
  const random = createRandom(0xd1);
  const backing = random.bytes(3 * SOFTWARE_MAX_BYTES + 200);
  const inputs = [
    backing.subarray(0, 0),
    backing.subarray(5, 60),
    backing.subarray(0, SOFTWARE_MAX_BYTES),
    backing.subarray(1, SOFTWARE_MAX_BYTES + 2),
    backing.subarray(7, 3 * SOFTWARE_MAX_BYTES + 130),
  ];

  it("agrees with node:crypto one by one and all together", async () => {
    for (const data of inputs) expect(await sha256HexAsync(data), `length ${data.length}`).toBe(nodeHex(data));
    expect(await sha256HexAll(inputs)).toEqual(inputs.map(nodeHex));
  });

  it("hands large buffers to WebCrypto and hashes small ones in software", async () => {
    const spy = vi.spyOn(globalThis.crypto.subtle, "digest");
    await sha256HexAll(inputs);
    const sizes = spy.mock.calls.map(([, data]) => (data as Uint8Array).byteLength);
    expect(sizes).toEqual([SOFTWARE_MAX_BYTES + 1, 3 * SOFTWARE_MAX_BYTES + 123]);
  });

  it("answers in software where WebCrypto is missing or refuses the call", async () => {
    const large = inputs[4]!;
    vi.spyOn(globalThis.crypto.subtle, "digest").mockRejectedValue(new TypeError("refused"));
    expect(await sha256HexAsync(large)).toBe(nodeHex(large));
    vi.stubGlobal("crypto", undefined);
    expect(await sha256HexAll(inputs)).toEqual(inputs.map(nodeHex));
  });

  it("hashes views over shared memory, which WebCrypto does not accept", async () => {
    const shared = new Uint8Array(new SharedArrayBuffer(2 * SOFTWARE_MAX_BYTES));
    shared.set(backing.subarray(0, shared.length));
    expect(await sha256HexAsync(shared.subarray(3))).toBe(nodeHex(backing.subarray(3, shared.length)));
  });
});
