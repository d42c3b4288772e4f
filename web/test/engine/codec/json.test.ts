import { isDeepStrictEqual } from "node:util";
import { describe, expect, it } from "vitest";
import { parseJson } from "../../../src/engine/codec/json";
import { createRandom } from "../random";
import { refusalCode as refusal } from "../refusals";

function nested(levels: number, inner = "0"): string {
  return "[".repeat(levels) + inner + "]".repeat(levels);
}

describe("parseJson accepts", () => {
  it.each([
    ["1.0", 1],
    ["-0", -0],
    ["0", 0],
    ["-12.5e+2", -1250],
    ["1E-2", 0.01],
    ["\t\r\n 7 \n", 7],
    ['"a\\u00e9\\ud83d\\ude00\\/\\b\\f\\n\\r\\t\\"\\\\"', 'aé\u{1F600}/\b\f\n\r\t"\\'],
    ['"\\t"', "\t"],
    ['"\u2028\u0085"', "\u2028\u0085"],
    ["[true,false,null]", [true, false, null]],
    ['{"a":{"b":[]}}', { a: { b: [] } }],
    ["{ }", {}],
  ])("%s", (text, expected) => {
    expect(parseJson(text)).toStrictEqual(expected);
  });

  it("keeps __proto__ as an ordinary member", () => {
    const value = parseJson('{"__proto__":{"polluted":1}}') as Record<string, unknown>;
    expect(Object.keys(value)).toEqual(["__proto__"]);
    expect(Object.getPrototypeOf(value)).toBe(Object.prototype);
    expect(Object.getOwnPropertyDescriptor(value, "__proto__")?.value).toEqual({ polluted: 1 });
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  });

  it("skips a byte-order mark at the start of bytes only", () => {
    expect(parseJson(Uint8Array.of(0xef, 0xbb, 0xbf, 0x7b, 0x7d))).toEqual({});
    expect(refusal(() => parseJson("\uFEFF{}"))).toBe("READ_INPUT_INVALID");
    expect(refusal(() => parseJson(Uint8Array.of(0x20, 0xef, 0xbb, 0xbf, 0x7b, 0x7d)))).toBe("READ_INPUT_INVALID");
    expect(refusal(() => parseJson(Uint8Array.of(0xef, 0xbb, 0xbf, 0xef, 0xbb, 0xbf, 0x7b, 0x7d)))).toBe("READ_INPUT_INVALID");
  });

  it("allows nesting to level 64 and 10,000 elements", () => {
    expect(() => parseJson(nested(64))).not.toThrow();
    expect(() => parseJson(nested(63, '{"a":0}'))).not.toThrow();
    const array = parseJson("[" + Array(10_000).fill("1").join(",") + "]") as number[];
    expect(array.length).toBe(10_000);
  });

  it("accepts a string of exactly 1 MiB and a text of exactly 8 MiB", () => {
    const mib = 1_048_576;
    expect((parseJson(`"${"a".repeat(mib)}"`) as string).length).toBe(mib);
    // 8 MiB of text: an array of strings padded with spaces to the exact size.
    const body = "[" + Array(8).fill(`"${"b".repeat(mib - 100)}"`).join(",") + "]";
    const padded = body + " ".repeat(8 * mib - body.length);
    expect(padded.length).toBe(8 * mib);
    expect(() => parseJson(padded)).not.toThrow();
    expect(refusal(() => parseJson(padded + " "))).toBe("READ_INPUT_INVALID");
    expect(refusal(() => parseJson(new TextEncoder().encode(padded + " ")))).toBe("READ_INPUT_INVALID");
    // Counted in UTF-8 bytes: a two-byte character pushes the same length over.
    const wide = padded.replace('"b', '"é');
    expect(wide.length).toBe(8 * mib);
    expect(refusal(() => parseJson(wide))).toBe("READ_INPUT_INVALID");
    expect(() => parseJson(wide.slice(0, -1))).not.toThrow();
  });
});

describe("parseJson refuses", () => {
  it.each([
    ["empty text", ""],
    ["only whitespace", "  "],
    ["duplicate keys with equal values", '{"a":1,"a":1}'],
    ["duplicate __proto__", '{"__proto__":1,"__proto__":2}'],
    ["leading zero", "01"],
    ["trailing dot", "1."],
    ["leading dot", ".5"],
    ["plus sign", "+1"],
    ["NaN", "NaN"],
    ["Infinity", "Infinity"],
    ["minus Infinity", "-Infinity"],
    ["bare minus", "-"],
    ["empty exponent", "1e"],
    ["exponent sign only", "1e+"],
    ["overflowing number", "1e400"],
    ["hex number", "0x10"],
    ["trailing comma in array", "[1,]"],
    ["trailing comma in object", '{"a":1,}'],
    ["missing comma", "[1 2]"],
    ["unquoted key", "{a:1}"],
    ["single quotes", "'a'"],
    ["lone surrogate escape", '"\\ud800"'],
    ["lone low surrogate escape", '"\\udc00x"'],
    ["raw lone surrogate", '"\ud800"'],
    ["raw tab in string", '"a\tb"'],
    ["raw line feed in string", '"\n"'],
    ["bad escape", '"\\x41"'],
    ["short unicode escape", '"\\u12"'],
    ["unterminated string", '"abc'],
    ["unterminated array", "[1"],
    ["trailing value", "1 2"],
    ["trailing garbage", "{}x"],
    ["form feed as whitespace", "\f1"],
    ["no-break space as whitespace", "\u00a01"],
    ["truncated literal", "tru"],
    ["capitalised literal", "True"],
    ["nesting to level 65", nested(65)],
    ["object at level 65", nested(64, '{"a":1}').replace('{"a":1}', "[" + '{"a":1}' + "]")],
    ["10,001 elements", "[" + Array(10_001).fill("0").join(",") + "]"],
    ["string over 1 MiB", `"${"a".repeat(1_048_577)}"`],
    ["string over 1 MiB in UTF-8", `"${"é".repeat(524_289)}"`],
  ])("%s", (_name, text) => {
    expect(refusal(() => parseJson(text))).toBe("READ_INPUT_INVALID");
  });

  it("refuses malformed UTF-8 bytes", () => {
    for (const bytes of [[0x22, 0xff, 0x22], [0x22, 0xed, 0xa0, 0x80, 0x22], [0x22, 0xc0, 0xaf, 0x22], [0x22, 0xe2, 0x82]]) {
      expect(refusal(() => parseJson(Uint8Array.from(bytes)))).toBe("READ_INPUT_INVALID");
    }
  });

  it("uses the caller's code", () => {
    expect(refusal(() => parseJson("{", "SECTION_CHECKSUMS_INVALID"))).toBe("SECTION_CHECKSUMS_INVALID");
    expect(refusal(() => parseJson(Uint8Array.of(0xff), "SECTION_CHECKSUMS_INVALID"))).toBe("SECTION_CHECKSUMS_INVALID");
  });

});

describe("parseJson compared with JSON.parse", () => {
  it("agrees on values both accept", () => {
    const texts = ['{"b":[1,2,{"c":"d"}],"a":-0.5e-3}', '["\\u0041\\u00e9", 1e21, 123456789012345678901234567890]', '{"1":1,"a":2,"0":3}'];
    for (const text of texts) expect(parseJson(text)).toStrictEqual(JSON.parse(text));
  });

  it("reads random texts as JSON.parse does, from text and from bytes, indented or not", () => {
    const random = createRandom(7159);
    for (let i = 0; i < 300; i++) {
      const text = JSON.stringify(random.json(5), null, i % 3 === 0 ? 2 : undefined);
      const expected = JSON.parse(text) as unknown;
      expect(isDeepStrictEqual(parseJson(text), expected), text).toBe(true);
      expect(isDeepStrictEqual(parseJson(new TextEncoder().encode(text)), expected), text).toBe(true);
    }
  });
});
