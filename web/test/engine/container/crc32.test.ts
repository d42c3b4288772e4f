import { crc32 as zlibCrc32 } from "node:zlib";
import { describe, expect, it } from "vitest";
import { crc32 } from "../../../src/engine/container/crc32";

describe("crc32", () => {
  it.each([
    ["", 0x00000000],
    ["a", 0xe8b7be43],
    ["123456789", 0xcbf43926],
    ["The quick brown fox jumps over the lazy dog", 0x414fa339],
  ])("matches the published check value of %j", (input, expected) => {
    expect(crc32(new TextEncoder().encode(input))).toBe(expected);
  });

  it("agrees with zlib for every length around the sixteen-byte step and at odd offsets", () => {
    const bytes = new Uint8Array(4099);
    for (let i = 0; i < bytes.length; i += 1) bytes[i] = (i * 31 + 7) & 0xff;
    for (let length = 0; length <= 40; length += 1) {
      for (const offset of [0, 1, 3]) {
        const view = bytes.subarray(offset, offset + length);
        expect(crc32(view)).toBe(zlibCrc32(view));
      }
    }
    const value = crc32(bytes);
    expect(value).toBe(zlibCrc32(bytes));
    expect(value).toBeGreaterThanOrEqual(0);
  });
});
