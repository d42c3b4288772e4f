import { crc32 as zlibCrc32 } from "node:zlib";
import { describe, expect, it } from "vitest";
import { crc32, crc32Portable } from "../../../src/engine/container/crc32";

describe.each([
  ["crc32", crc32],
  ["crc32Portable", crc32Portable],
])("%s", (_name, crc) => {
  it.each([
    ["", 0x00000000],
    ["a", 0xe8b7be43],
    ["123456789", 0xcbf43926],
    ["The quick brown fox jumps over the lazy dog", 0x414fa339],
  ])("matches the published check value of %j", (input, expected) => {
    expect(crc(new TextEncoder().encode(input))).toBe(expected);
  });

  it("agrees with zlib for every length around the sixteen-byte step and at every word alignment", () => {
    const bytes = new Uint8Array(4099);
    for (let i = 0; i < bytes.length; i += 1) bytes[i] = (i * 31 + 7) & 0xff;
    for (let length = 0; length <= 40; length += 1) {
      for (const offset of [0, 1, 2, 3]) {
        const view = bytes.subarray(offset, offset + length);
        expect(crc(view)).toBe(zlibCrc32(view));
      }
    }
    const value = crc(bytes);
    expect(value).toBe(zlibCrc32(bytes));
    expect(value).toBeGreaterThanOrEqual(0);
  });

  it("reads only the bytes of its view, not the rest of the buffer", () => {
    // Words are read straight from the buffer; the bytes either side of the
    // view differ from run to run and must not change the value.
    const inner = Uint8Array.from({ length: 100 }, (_, i) => (i * 7) & 0xff);
    const expected = zlibCrc32(inner);
    for (const fill of [0x00, 0xff]) {
      for (const offset of [1, 4, 6]) {
        const buffer = new Uint8Array(offset + inner.length + 9).fill(fill);
        buffer.set(inner, offset);
        expect(crc(buffer.subarray(offset, offset + inner.length))).toBe(expected);
      }
    }
  });
});
