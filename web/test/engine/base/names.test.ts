import { describe, expect, it } from "vitest";
import { compareUtf8, entryName, identifier, scalarString, uint, utf8, utf8Length, validTimestamp } from "../../../src/engine/base/names";
import { info } from "../../../src/engine/base/refusal";

describe("scalarString and utf8", () => {
  it.each([
    ["ascii", "abc", true],
    ["controls allowed", "a\u0000\t\u0085", true],
    ["surrogate pair", "\u{1F600}", true],
    ["lone high surrogate", "a\uD800", false],
    ["lone low surrogate", "\uDC00b", false],
    ["swapped pair", "\uDE00\uD83D", false],
    ["not a string", 5, false],
  ])("%s", (_name, value, expected) => {
    expect(scalarString(value)).toBe(expected);
  });

  it("limits by UTF-8 bytes, not UTF-16 units", () => {
    const max = 1_048_576;
    expect(scalarString("a".repeat(max))).toBe(true);
    expect(scalarString("a".repeat(max + 1))).toBe(false);
    // 3 bytes per unit: a third as many units reach the limit.
    expect(scalarString("\u4e00".repeat(max / 4 + 1), max)).toBe(true);
    expect(scalarString("\u4e00".repeat(Math.floor(max / 3) + 1), max)).toBe(false);
    expect(scalarString("éé", 3)).toBe(false);
    expect(scalarString("éé", 4)).toBe(true);
  });

  it("encodes well-formed strings and refuses lone surrogates", () => {
    expect(Array.from(utf8("\u{1F600}é"))).toEqual([0xf0, 0x9f, 0x98, 0x80, 0xc3, 0xa9]);
    expect(utf8Length("\u{1F600}é")).toBe(6);
    let error: unknown;
    try {
      utf8("\uD800");
    } catch (e) {
      error = e;
    }
    expect(info(error)?.code).toBe("READ_INPUT_INVALID");
  });
});

describe("identifier and entryName", () => {
  it.each([
    ["256 ASCII letters", "a".repeat(256), true],
    ["257 ASCII letters", "a".repeat(257), false],
    ["128 two-byte characters", "é".repeat(128), true],
    ["129 two-byte characters", "é".repeat(129), false],
    ["empty", "", false],
    ["U+0085", "a\u0085b", false],
    ["U+007F", "a\u007f", false],
    ["U+009F", "\u009f", false],
    ["U+00A0", "a\u00a0b", true],
    ["line feed", "a\nb", false],
    ["lone surrogate", "a\uD800", false],
    ["not a string", 1, false],
  ])("identifier: %s", (_name, value, expected) => {
    expect(identifier(value)).toBe(expected);
  });

  it.each([
    ["plain", "velm.json", true],
    ["nested", "packs/0001.velmb", true],
    ["double slash", "a//b", false],
    ["dot segment", "./a", false],
    ["dot-dot segment", "a/..", false],
    ["inner dot-dot", "a/../b", false],
    ["dotted name", "a/.b/..c", true],
    ["drive", "C:x", false],
    ["lower-case drive", "c:", false],
    ["colon later", "ab:c", true],
    ["absolute", "/a", false],
    ["reverse solidus", "a\\b", false],
    ["trailing slash", "a/", false],
    ["U+0085", "a/\u0085", false],
    ["4096 bytes", "a".repeat(4096), true],
    ["4097 bytes", "a".repeat(4097), false],
  ])("entryName: %s", (_name, value, expected) => {
    expect(entryName(value)).toBe(expected);
  });
});

describe("uint", () => {
  it.each([
    [0, true],
    [-0, true],
    [2 ** 53 - 1, true],
    [2 ** 53, false],
    [-1, false],
    [1.5, false],
    [Number.NaN, false],
    [Infinity, false],
    ["1", false],
  ])("%s", (value, expected) => {
    expect(uint(value)).toBe(expected);
  });
});

describe("validTimestamp", () => {
  it.each([
    ["2024-02-29T00:00:00Z", true],
    ["2000-02-29T00:00:00Z", true],
    ["1900-02-29T00:00:00Z", false],
    ["2023-02-29T00:00:00Z", false],
    ["2023-02-28T23:59:59Z", true],
    ["2023-01-01T12:00:00.5Z", true],
    ["2023-01-01T12:00:00.123456789Z", true],
    ["2023-01-01T12:00:00.Z", false],
    ["2023-01-01T24:00:00Z", false],
    ["2023-01-01T23:60:00Z", false],
    ["2023-01-01T23:59:60Z", false],
    ["2023-04-31T00:00:00Z", false],
    ["2023-13-01T00:00:00Z", false],
    ["2023-00-01T00:00:00Z", false],
    ["2023-01-00T00:00:00Z", false],
    ["2023-01-01T00:00:00+00:00", false],
    ["2023-01-01T00:00:00", false],
    ["2023-01-01t00:00:00Z", false],
    ["2023-01-01T00:00:00z", false],
    ["2023-1-01T00:00:00Z", false],
    [" 2023-01-01T00:00:00Z", false],
  ])("%s", (value, expected) => {
    expect(validTimestamp(value)).toBe(expected);
  });
});

describe("compareUtf8", () => {
  const bytes = (s: string) => Array.from(new TextEncoder().encode(s));
  function byteOrder(a: string, b: string): number {
    const x = bytes(a);
    const y = bytes(b);
    for (let i = 0; i < Math.min(x.length, y.length); i++) {
      if (x[i] !== y[i]) return (x[i] as number) - (y[i] as number);
    }
    return x.length - y.length;
  }

  it("puts U+FF5E before U+1F600, unlike UTF-16 order", () => {
    expect(compareUtf8("\uFF5E", "\u{1F600}")).toBeLessThan(0);
    expect(compareUtf8("\u{1F600}", "\uFF5E")).toBeGreaterThan(0);
    expect(["\u{1F600}", "\uFF5E", "b", "a", "ab", ""].sort(compareUtf8)).toEqual(["", "a", "ab", "b", "\uFF5E", "\u{1F600}"]);
  });

  it("agrees with a byte-wise comparison of the encodings", () => {
    const alphabet = ["a", "b", "\u007f", "\u0080", "\u07ff", "\u0800", "\ud7ff", "\ue000", "\uffff", "\u{10000}", "\u{1F600}", "\u{10FFFF}"];
    const words: string[] = [""];
    for (const x of alphabet) {
      words.push(x);
      for (const y of alphabet) words.push(x + y);
    }
    for (const a of words) {
      for (const b of words) {
        expect(Math.sign(compareUtf8(a, b)), `${bytes(a)} vs ${bytes(b)}`).toBe(Math.sign(byteOrder(a, b)));
      }
    }
  });
});
