import canonicalize from "canonicalize";
import { describe, expect, it } from "vitest";
import { canonicalChunks, canonicalJson } from "../../../src/engine/codec/canonical";
import { freezeVerified } from "../../../src/engine/base/strict";
import { createRandom } from "../random";
import { refusalCode as refusal } from "../refusals";

describe("canonicalJson", () => {
  it.each([
    ["members sorted, no whitespace", { b: 1, a: [true, null, "x"] }, '{"a":[true,null,"x"],"b":1}'],
    ["keys by UTF-16 units", { "\u{1F600}": 1, "\uFF5E": 2, "é": 3, a: 4, B: 5 }, '{"B":5,"a":4,"é":3,"😀":1,"～":2}'],
    ["integer-like keys sorted as text", { "10": 1, "9": 2, "1": 3 }, '{"1":3,"10":1,"9":2}'],
    ["numbers in shortest form", [1.0, -0, 1e21, 1e-7, 0.1, 100, 123456789012345680000, 5e-324], "[1,0,1e+21,1e-7,0.1,100,123456789012345680000,5e-324]"],
    ["minimal escapes", ['"\\/', "\b\t\n\f\r", "\u0000\u001f\u007f", "\u2028é"], '["\\"\\\\/","\\b\\t\\n\\f\\r","\\u0000\\u001f\u007f","\u2028é"]'],
    ["nested empties", { a: {}, b: [[]] }, '{"a":{},"b":[[]]}'],
  ])("%s", (_name, value, text) => {
    expect(canonicalJson(value)).toBe(text);
  });

  it("writes __proto__ as an ordinary member", () => {
    const value = JSON.parse('{"z":1,"__proto__":{"a":2}}') as unknown;
    expect(canonicalJson(value)).toBe('{"__proto__":{"a":2},"z":1}');
  });

  it.each([
    ["NaN", [Number.NaN]],
    ["a lone surrogate", { a: "\ud800" }],
    ["a lone surrogate key", { "\udfff": 1 }],
    ["undefined", { a: undefined }],
  ])("refuses %s", (_name, value) => {
    expect(refusal(() => canonicalJson(value))).toBe("READ_INPUT_INVALID");
  });

  it("agrees with the canonicalize package on random values", () => {
    const random = createRandom(8785);
    for (let i = 0; i < 400; i++) {
      const value = random.json(5);
      expect(canonicalJson(value)).toBe(canonicalize(value));
    }
  });

  it("gives the same text for a verified copy, whose small subtrees are remembered", () => {
    const random = createRandom(42);
    for (let i = 0; i < 100; i++) {
      const value = random.json(6);
      const verified = freezeVerified(structuredClone(value));
      const first = canonicalJson(verified);
      expect(first).toBe(canonicalize(value));
      expect(canonicalJson(verified)).toBe(first);
      expect(canonicalJson({ wrap: verified, list: [verified] })).toBe(canonicalize({ wrap: value, list: [value] }));
    }
  });

  it("does not remember text for values it did not freeze itself", () => {
    const value = Object.freeze({ a: [1] }) as { a: number[] };
    expect(canonicalJson(value)).toBe('{"a":[1]}');
    value.a.push(2);
    expect(canonicalJson(value)).toBe('{"a":[1,2]}');
  });
});

describe("canonicalChunks", () => {
  it("splits large texts into pieces of at least 65,536 characters that join to the text", () => {
    const value = { rows: Array.from({ length: 3000 }, (_, i) => ({ id: `row-${i}`, text: "é\u{1F600}".repeat(20) })) };
    const chunks = canonicalChunks(value);
    expect(chunks.length).toBeGreaterThan(2);
    for (const chunk of chunks.slice(0, -1)) expect(chunk.length).toBeGreaterThanOrEqual(65_536);
    expect(chunks.join("")).toBe(canonicalize(value));
    // A chunk never ends inside a surrogate pair.
    for (const chunk of chunks) expect(/[\ud800-\udbff]$/.test(chunk)).toBe(false);
  });

  it("gives one piece for a small value", () => {
    expect(canonicalChunks([1, 2])).toEqual(["[1,2]"]);
  });
});
