import { isDeepStrictEqual } from "node:util";
import { describe, expect, it } from "vitest";
import { parseJson, parseJsonExact } from "../../../src/engine/codec/json";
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

  it.each([
    ["two-byte", "é"],
    ["three-byte", "条"],
    ["four-byte, a surrogate pair", "\u{1F600}"],
  ])("counts a %s character at the 8 MiB limit by its UTF-8 bytes", (_name, char) => {
    const mib = 1_048_576;
    const body = "[" + Array(8).fill(`"${"b".repeat(mib - 100)}"`).join(",") + "]";
    const padded = body + " ".repeat(8 * mib - body.length);
    // Bytes the character adds over the one byte per UTF-16 unit it replaces.
    const extra = new TextEncoder().encode(char).length - char.length;
    const swapped = padded.replace('"' + "b".repeat(char.length), '"' + char);
    expect(() => parseJson(swapped.slice(0, swapped.length - extra))).not.toThrow();
    expect(refusal(() => parseJson(swapped.slice(0, swapped.length - extra + 1)))).toBe("READ_INPUT_INVALID");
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

describe("parseJson reads members, quotes and backslashes as the exact parser does", () => {
  // Texts whose strings hold the characters a structural reading counts:
  // colons, quotes after backslash runs, escapes of the same key.
  it.each([
    ["a colon inside a duplicated key", '{"a:":1,"a:":2}', null],
    ["a duplicated key ending in a backslash", '{"a\\\\":1,"a\\\\":2}', null],
    ["a duplicated key ending in an escaped quote", '{"a\\"":1,"a\\"":2}', null],
    ["a key duplicated through an escape", '{"a":1,"\\u0061":2}', null],
    ["a duplicate in a later record after colons in values", '[{"x":"::"},{"y":"\\":","y":2}]', null],
    ["a duplicate nested beside an equal record", '{"a":{"b":1},"c":{"b":1,"b":1}}', null],
    ["a lone surrogate escape beside a colon", '{"a":"\\ud800:"}', null],
    ["colons, quotes and backslashes without duplicates", '{"k:\\"\\\\":"v:\\\\\\"","n":[{"a":"\\u003a"},{"a":":"}]}', { 'k:"\\': 'v:\\"', n: [{ a: ":" }, { a: ":" }] }],
  ])("%s", (_name, text, expected) => {
    if (expected === null) expect(refusal(() => parseJson(text))).toBe("READ_INPUT_INVALID");
    else expect(parseJson(text)).toStrictEqual(expected);
  });

  it("counts only array commas towards the element limit", () => {
    const items = (n: number) => "[" + Array(n).fill('{"a":1,"b":[1,2],"c":"x,y"}').join(",") + "]";
    expect((parseJson(items(10_000)) as unknown[]).length).toBe(10_000);
    expect(refusal(() => parseJson(items(10_001)))).toBe("READ_INPUT_INVALID");
    expect(refusal(() => parseJson(`{"a":${items(10_001)}}`))).toBe("READ_INPUT_INVALID");
  });

  it("agrees with the exact parser on random records with colliding keys", () => {
    // Key spellings that collide after decoding, so about half the records repeat a key.
    const spellings = ['"a"', '"\\u0061"', '"a:"', '"a\\\\"', '"a\\""', '"b"', '"\\ud800"', '"\\ud83d\\ude00"'];
    const random = createRandom(2207);
    const value = (depth: number): string => {
      const kind = random.int(depth <= 0 ? 3 : 5);
      if (kind === 0) return random.pick(["1", "-0", "1e400", "2.5E-3", "true", "null"]);
      if (kind === 1) return JSON.stringify(random.string(4));
      if (kind === 2) return random.pick(['"::"', '"\\\\"', '"\\""', '"\\udc00"', '"\\u003a"']);
      if (kind === 3) return "[" + Array.from({ length: random.int(4) }, () => value(depth - 1)).join(",") + "]";
      return "{" + Array.from({ length: random.int(4) }, () => `${random.pick(spellings)}:${value(depth - 1)}`).join(",") + "}";
    };
    let accepted = 0;
    for (let i = 0; i < 400; i++) {
      const text = value(4);
      const exact = refusal(() => parseJsonExact(text));
      expect(refusal(() => parseJson(text)), text).toBe(exact);
      if (exact === null) {
        accepted++;
        expect(isDeepStrictEqual(parseJson(text), parseJsonExact(text)), text).toBe(true);
      }
    }
    // Both verdicts occur often enough for the comparison to mean something.
    expect(accepted).toBeGreaterThan(40);
    expect(accepted).toBeLessThan(360);
  });
});
