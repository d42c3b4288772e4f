import canonicalize from "canonicalize";
import { describe, expect, it } from "vitest";
import { canonicalBytes, canonicalChunks, canonicalJson, streamCanonicalBytes } from "../../../src/engine/codec/canonical";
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
    ["integers at the 32-bit edges", [2147483647, -2147483648, 2147483648, -2147483649, -1, -10, 1000000, 4294967296], "[2147483647,-2147483648,2147483648,-2147483649,-1,-10,1000000,4294967296]"],
    ["every control escaped", "\u0001\u0007\u000b\u000e\u001a", '"\\u0001\\u0007\\u000b\\u000e\\u001a"'],
  ])("%s", (_name, value, text) => {
    expect(canonicalJson(value)).toBe(text);
  });

  it("writes integers either side of every change in their count of digits, both signs", () => {
    const integers = Array.from({ length: 10 }, (_, k) => 10 ** k).flatMap((n) => [n - 1, n, n + 1, 2 * n - 1, 1 - n, -n, -n - 1]);
    integers.push(2 ** 31 - 1, -(2 ** 31), 2 ** 31, -(2 ** 31) - 1);
    expect(canonicalJson(integers)).toBe(JSON.stringify(integers));
    expect(canonicalJson(freezeVerified(integers.slice()))).toBe(JSON.stringify(integers));
  });

  it("writes a long text with a unit to escape or encode at any place against its four-unit steps", () => {
    for (const unit of ['"', "\\", "\u0000", "\u001f", "\u007f", "é", "文", "\u{1F600}"]) {
      for (const length of [31, 32, 33, 40]) {
        for (let at = 0; at < length; at++) {
          const s = "abcdefghij".repeat(4).slice(0, at) + unit + "klmnopqrst".repeat(4).slice(0, length - at);
          expect(canonicalJson(s)).toBe(JSON.stringify(s));
          expect(canonicalJson(freezeVerified({ s }))).toBe(JSON.stringify({ s }));
        }
      }
    }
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

  it("gives the same text for a verified copy, first and when remembered", () => {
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

describe("key order for repeated key sets", () => {
  it("sorts each key set on its own, whatever order its members were added in", () => {
    // Many objects share a first key with different other keys, some key sets
    // recur in other insertion orders, and one has more keys than are worth
    // remembering an order for.
    const rows: unknown[] = [];
    for (let i = 0; i < 40; i++) {
      rows.push({ id: i, [`k${i % 37}`]: i, z: null, a: [i] });
      rows.push({ a: [i], z: null, id: -i });
      rows.push({ [`${i % 7}`]: "n", b: 1, [`${10 + (i % 3)}`]: "m" });
    }
    rows.push(Object.fromEntries(Array.from({ length: 40 }, (_, i) => [`m${(i * 7) % 40}`, i])));
    // Key sets too long to keep, met more than once.
    for (let i = 0; i < 3; i++) rows.push({ ["k".repeat(600)]: i, a: 1, ["k".repeat(599) + "a"]: 2 });
    const value = { rows };
    expect(canonicalJson(value)).toBe(canonicalize(value));
    expect(canonicalJson(value)).toBe(canonicalize(value));
  });
});

describe("canonicalBytes and streamCanonicalBytes", () => {
  const encode = (text: string) => new TextEncoder().encode(text);

  it("give the UTF-8 of the canonical text, verified or not", () => {
    const random = createRandom(1785);
    for (let i = 0; i < 200; i++) {
      const value = random.json(5);
      const expected = encode(canonicalize(value) as string);
      expect(canonicalBytes(value)).toEqual(expected);
      expect(canonicalBytes(freezeVerified(structuredClone(value)))).toEqual(expected);
    }
  });

  it.each([
    ["plain ASCII", "a".repeat(31), "a".repeat(32), "b ~\u007f".repeat(40)],
    ["an escape at the end", "a".repeat(40) + '"', "a".repeat(40) + "\\", "a".repeat(40) + "\u001f"],
    ["a wide character at the end", "a".repeat(40) + "é", "a".repeat(40) + "\u0080", "a".repeat(40) + "\u{1F600}", "a".repeat(40) + "\uffff"],
    ["plain ASCII around 256 units", "a".repeat(255), "a".repeat(256), "b ~\u007f".repeat(100)],
    ["an escape after 300 units", "a".repeat(300) + '"', "a".repeat(300) + "\\", "a".repeat(300) + "\u001f"],
    ["a wide character after 300 units", "a".repeat(300) + "é", "a".repeat(300) + "\u{1F600}", "a".repeat(300) + "\uffff"],
  ])("write long strings with %s like short ones", (_name, ...strings) => {
    const value = { strings, wrapped: strings.map((s) => ({ s })) };
    expect(new TextDecoder().decode(canonicalBytes(value))).toBe(canonicalize(value));
    expect(canonicalJson(value)).toBe(canonicalize(value));
  });

  it("write strings longer than the buffer kept between calls, escapes included", () => {
    // The last one switches from plain ASCII to escapes and wide characters halfway.
    for (const long of ["\u0001".repeat(300_000), "é\n".repeat(200_000), "\u{1F600}".repeat(150_000), "x".repeat(200_000) + "\u0001é".repeat(100_000)]) {
      // A long plain string first leaves a buffer with room for three bytes
      // a unit of the next string but not for its escapes.
      expect(canonicalBytes(["x".repeat(600_000)]).length).toBe(600_004);
      const value = ["head", long, "tail"];
      expect(new TextDecoder().decode(canonicalBytes(value))).toBe(canonicalize(value));
      expect(canonicalJson(value)).toBe(canonicalize(value));
    }
  });

  it("fit a verified value's text exactly, with escapes and wide characters last", () => {
    // A verified value's buffer is sized to its text, so the last strings
    // must be written into exactly the room left.
    for (const tail of ["\u0001".repeat(200), "\u{1F600}é\n".repeat(300), "x".repeat(100) + "\u0000", "é"]) {
      const value = { a: "start", z: ["y".repeat(5000), tail] };
      const verified = freezeVerified(structuredClone(value));
      expect(new TextDecoder().decode(canonicalBytes(verified))).toBe(canonicalize(value));
    }
  });

  it("stream pieces that end between characters and join to the text", () => {
    const value = Array.from({ length: 4000 }, (_, i) => `${i}\u0001` + "\u{1F600}é".repeat(i % 29));
    // Strings longer than any buffer kept between calls, one of them after a flush.
    value.splice(10, 0, "é".repeat(400_000));
    value.push("\u0001".repeat(300_000));
    const pieces: Uint8Array[] = [];
    streamCanonicalBytes(value, (piece) => pieces.push(piece.slice()));
    expect(pieces.length).toBeGreaterThan(1);
    const fatal = new TextDecoder("utf-8", { fatal: true });
    expect(pieces.map((piece) => fatal.decode(piece)).join("")).toBe(canonicalize(value));
  });

  it("refuse what canonicalJson refuses", () => {
    expect(refusal(() => canonicalBytes({ a: [1, Number.NaN] }))).toBe("READ_INPUT_INVALID");
    expect(refusal(() => streamCanonicalBytes(["ok", "\udc00"], () => undefined))).toBe("READ_INPUT_INVALID");
  });

  it("keeps an outer text whole when a nested call runs while it is written", () => {
    // A proxy's trap can run code between the check and the writing; a call
    // made from there must not disturb the text being written.
    let nested = "";
    const inner = new Proxy(
      { b: 2, a: "x".repeat(70_000) },
      {
        ownKeys(target) {
          nested = canonicalJson({ n: ["é", 1] });
          return Reflect.ownKeys(target);
        },
      },
    );
    const value = { before: "é".repeat(10), inner, after: [1, 2] };
    const plain = { before: "é".repeat(10), inner: { b: 2, a: "x".repeat(70_000) }, after: [1, 2] };
    expect(canonicalJson(value)).toBe(canonicalize(plain));
    expect(nested).toBe('{"n":["é",1]}');
    const pieces: string[] = [];
    streamCanonicalBytes(value, (piece) => pieces.push(new TextDecoder().decode(piece)));
    expect(pieces.join("")).toBe(canonicalize(plain));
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
