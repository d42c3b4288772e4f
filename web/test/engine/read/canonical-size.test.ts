import { describe, expect, it } from "vitest";
import { canonicalJson } from "../../../src/engine/codec/canonical";
import { utf8Length } from "../../../src/engine/base/names";
import { freezeVerified } from "../../../src/engine/base/strict";
import { canonicalSize } from "../../../src/engine/read/canonical-size";
import { refusalCode } from "../../../src/engine/base/refusal";
import { createRandom } from "../random";

const textLength = (value: unknown): number => utf8Length(canonicalJson(value));

function refusalOf(body: () => unknown): string | null {
  try {
    body();
    return null;
  } catch (error) {
    return refusalCode(error) ?? String(error);
  }
}

describe("canonicalSize", () => {
  it.each([
    ["escapes of every width", { s: '"\\\b\t\n\f\r\u0000\u001f\u007f/' }],
    ["two-, three- and four-byte characters", ["é", "\u4e00", "\u2028", "\u{1F600}", "\u{10FFFF}"]],
    ["numbers in their shortest form", [0, -0, 1e21, 1e-7, -5e-324, 0.1, 2 ** 53, 123456789012345680000, -1.5]],
    ["empty containers and scalars", [[], {}, [[]], { a: {} }, null, true, false, ""]],
    ["keys that need escapes or sort apart from their insertion order", { z: 1, "\n": 2, é: 3, "\u{1F600}": 4, a: [] }],
  ])("equals the canonical text's UTF-8 length: %s", (_name, value) => {
    expect(canonicalSize(value)).toBe(textLength(value));
  });

  it("counts a verified subtree by its registered size and the unverified parts around it", () => {
    const inner = freezeVerified({ text: "\u4e00\u4e00", list: [1, "\t", { k: null }] });
    const value = { inner, again: [inner, inner], fresh: { n: -0 } };
    expect(canonicalSize(value)).toBe(textLength(value));
    expect(canonicalSize(inner)).toBe(textLength(inner));
  });

  it("equals the canonical text's length on random strict values", () => {
    const random = createRandom(8785);
    for (let i = 0; i < 400; i++) {
      const value = random.json(4);
      const mixed = i % 2 === 0 ? value : { wrapped: freezeVerified(structuredClone(value)), beside: value };
      expect(canonicalSize(mixed)).toBe(textLength(mixed));
    }
  });

  it("refuses exactly what the canonical writer refuses", () => {
    const sparse: unknown[] = [1];
    sparse.length = 3;
    const bad: [string, unknown][] = [
      ["lone surrogate", { s: "\ud800" }],
      ["non-finite number", [Number.NaN]],
      ["undefined member", { a: undefined }],
      ["sparse array", sparse],
      ["class instance", [new Date(0)]],
      ["accessor member", Object.defineProperty({}, "a", { get: () => 1, enumerable: true })],
    ];
    for (const [name, value] of bad) {
      const expected = refusalOf(() => canonicalJson(value));
      expect(expected, name).not.toBeNull();
      expect(refusalOf(() => canonicalSize(value)), name).toBe(expected);
    }
  });
});
