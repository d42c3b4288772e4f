import { Decoder, Encoder, Tag } from "cbor-x";
import { describe, expect, it } from "vitest";
import { cborBytes, cborHead, encodeCbor } from "../../../../tools/velm-writer/cbor";
import { decodePayload } from "../../../src/engine/codec/cbor";
import { agreesWith, decodeGeneral, sameValue, Simple, Tagged } from "../../../src/engine/codec/cbor-general";
import { createRandom } from "../random";
import { refusalCode as refusal } from "../refusals";

type Random = ReturnType<typeof createRandom>;

const hex = (text: string) => Uint8Array.from(text.match(/[0-9a-f]{2}/gi) ?? [], (b) => parseInt(b, 16));
const text = (s: string) => encodeCbor(s);
const utf8 = (s: string) => [...new TextEncoder().encode(s)];

/** The answer the fused check must give: decode fully, then compare. */
function reference(bytes: Uint8Array, expected: unknown, wide: boolean): boolean {
  let other: unknown;
  try {
    other = decodeGeneral(bytes);
  } catch {
    return false;
  }
  try {
    return sameValue(expected, other, wide);
  } catch {
    return false;
  }
}

/** A value's shape for telling two values apart as the check does: 0 and -0 alike, key order kept. */
const shape = (value: unknown): string =>
  JSON.stringify([value], (_key, x: unknown) => (typeof x === "bigint" ? `big:${x}` : x === undefined ? "undefined" : typeof x === "string" ? `s:${x}` : x));

function ownRecord(entries: ReadonlyArray<readonly [string, unknown]>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of entries) Object.defineProperty(out, key, { value, enumerable: true, writable: true, configurable: true });
  return out;
}

describe("the general decoder reads every item of the standard", () => {
  it.each([
    ["unsigned integers of every width", "8500181819 0100 1a00010000 1b0000000100000000", [0, 24, 256, 65536, 2n ** 32n]],
    ["negative integers, the widest as BigInt", "8320387f3bffffffffffffffff", [-1, -128, -(2n ** 64n)]],
    ["half floats: subnormal, largest, infinities, NaN, -0", "86f90001f97bfff97c00f9fc00f97e00f98000", [2 ** -24, 65504, Infinity, -Infinity, NaN, -0]],
    ["single and double floats", "82fa3fc00000fb3ff199999999999a", [1.5, 1.1]],
    ["simple values", "87f4f5f6f7e0f820f8ff", [false, true, null, undefined, new Simple(0), new Simple(32), new Simple(255)]],
    ["byte strings, definite and indefinite", "82430102035f42010240ff", [Uint8Array.of(1, 2, 3), Uint8Array.of(1, 2)]],
    ["texts, indefinite ones in chunks decoded each on its own", "827f62616262c3a9ff7f61ffff", ["abé", "\uFFFD"]],
    ["a leading U+FEFF kept, short and long", `82 63efbbbf 7823efbbbf${"61".repeat(32)}`, ["\uFEFF", `\uFEFF${"a".repeat(32)}`]],
    ["indefinite arrays and maps", "9f01bf616102ffff", [1, { a: 2 }]],
    ["tags, nested", "c1d8641a00010000", new Tagged(1, new Tagged(100, 65536))],
  ])("%s", (_name, bytes, expected) => {
    expect(decodeGeneral(hex(bytes.replace(/ /g, "")))).toStrictEqual(expected);
  });

  it.each([
    ["a key that is not a text", "a20102616103", new Map<unknown, unknown>([[1, 2], ["a", 3]])],
    ["a repeated key, the later value kept", "a2616101616102", new Map([["a", 2]])],
  ])("gives a Map for a map with %s", (_name, bytes, expected) => {
    expect(decodeGeneral(hex(bytes))).toStrictEqual(expected);
  });

  it("keeps a key __proto__ as an ordinary member, and keys in the order objects list them", () => {
    const value = decodeGeneral(cborBytes([0xa3], text("b"), [0x01], text("__proto__"), [0x02], text("1"), [0x03])) as object;
    expect(Object.getPrototypeOf(value)).toBe(Object.prototype);
    expect(Object.entries(value)).toEqual([["1", 3], ["b", 1], ["__proto__", 2]]);
  });

  it.each([
    ["an empty input", ""],
    ["a cut argument", "1a0001"],
    ["a cut text", "63616263".slice(0, 6)],
    ["reserved additional information", "1c"],
    ["an indefinite integer", "1f"],
    ["an indefinite tag", "df00"],
    ["a break on its own", "ff"],
    ["a break in a definite array", "81ff"],
    ["an unterminated indefinite array", "9f01"],
    ["a text chunk inside an indefinite byte string", "5f6161ff"],
    ["an indefinite chunk inside an indefinite text", "7f7f6161ffff"],
    ["a two-byte simple value below 32", "f81f"],
    ["bytes after the item", "0000"],
    ["a length longer than the input", "9b00000001000000000000"],
  ])("refuses %s", (_name, bytes) => {
    expect(() => decodeGeneral(hex(bytes))).toThrow();
    expect(agreesWith(hex(bytes), 0, true)).toBe(false);
  });
});

describe("the cross-check on encodings that tempt a disagreement", () => {
  // Each is a frame the strict decoder accepts; the check must agree with its
  // result, and with the full decode-then-compare, wide rule as the strict pass set it.
  it.each([
    ["non-minimal heads of every width", cborBytes([0x84], cborHead(0, 5, 8), cborHead(1, 5, 4), cborHead(3, 1, 2), [0x61], cborHead(5, 1, 1), [0x61, 0x6b], cborHead(4, 0, 8)), true],
    ["2^53 and 2^60 through 8-byte arguments", cborBytes([0x84], cborHead(0, 2n ** 53n), cborHead(0, 2n ** 60n), cborHead(1, 2n ** 53n - 1n), cborHead(1, 2n ** 63n - 1n)), true],
    ["an 8-byte length beside a small integer", cborBytes([0x82], cborHead(3, 1, 8), [0x61], [0x05]), true],
    ["negative zero in every float width", hex("83f98000fa80000000fb8000000000000000"), false],
    ["floats at their edges", hex("86f90001f903fff97bfffa00000001fa7f7ffffffb7fefffffffffffff"), false],
    ["texts either side of the long-text limit", encodeCbor(["é".repeat(16), `${"é".repeat(16)}a`, "\u{1F600}".repeat(8), `a${"\u{1F600}".repeat(8)}`, "文".repeat(11), "文".repeat(10)]), false],
    ["a leading U+FEFF in short texts and keys, and in the longest texts kept", encodeCbor(["\uFEFFa", `\uFEFF${"b".repeat(61)}`, ownRecord([["\uFEFF", 1], [`\uFEFF${"c".repeat(61)}`, 2]])]), false],
    ["a key __proto__ beside its near namesakes", cborBytes([0xa3], text("__proto__"), [0xa1], text("__proto__"), [0x01], text("__proto_"), [0x02], text("__proto__ "), [0x03]), false],
    ["index-like keys out of order", cborBytes([0xa5], text("b"), [0x01], text("1"), [0x02], text("0"), [0x03], text("01"), [0x04], text("4294967295"), [0x05]), false],
    ["keys the object prototype knows", encodeCbor({ constructor: 1, toString: [2], valueOf: { hasOwnProperty: 4 } }), false],
    ["nesting to the deepest level allowed", cborBytes(new Array(63).fill(0x81), [0xa1, 0x61, 0x61, 0x00]), false],
  ])("%s", (_name, bytes, wide) => {
    const strict = decodePayload(bytes);
    expect(agreesWith(bytes, strict, wide)).toBe(true);
    expect(reference(bytes, strict, wide)).toBe(true);
  });

  it.each([
    ["an 8-byte integer when the strict pass read none", cborHead(0, 5n, 8), 5, false],
    ["an 8-byte integer the number cannot hold exactly", cborHead(0, 2n ** 53n + 1n), 2 ** 53, true],
    ["a negative 8-byte integer off by one", cborHead(1, 2n ** 60n), -(2 ** 60), true],
    ["a duplicate key read as the later value", hex("a2616101616102"), { a: 2 }, false],
    ["a duplicate key read as the first value", hex("a2616101616102"), { a: 1 }, false],
    ["a key that is a number", hex("a10102"), { "1": 2 }, false],
    ["a byte string for the text it holds", hex("4161"), "a", false],
    ["a tagged text for the text", hex("c06161"), "a", false],
    ["an indefinite text for another text", hex("7f6161616262ff"), "ab", false],
    ["NaN for NaN", hex("f97e00"), NaN, false],
    ["a long text without its leading U+FEFF", text(`\uFEFF${"a".repeat(40)}`), "a".repeat(40), false],
    ["a long U+FFFD for a lone surrogate that encodes alike", text(`\uFFFD${"a".repeat(40)}`), `\uD800${"a".repeat(40)}`, false],
    ["a long text that is not UTF-8 for its replacement", cborBytes(cborHead(3, 40), new Array(40).fill(0xff)), "\uFFFD".repeat(39), false],
    ["items past depth 64 that are otherwise equal", nestedArrays(65), decodeGeneral(nestedArrays(65)), false],
  ])("refuses %s", (_name, bytes, expected, wide) => {
    expect(agreesWith(bytes, expected, wide)).toBe(false);
    expect(reference(bytes, expected, wide)).toBe(false);
  });

  it.each([
    ["indefinite arrays, maps and texts", hex("9fbf616101ff7f6161626263ffff"), [{ a: 1 }, "abc"]],
    ["a long text with a leading U+FEFF", text(`\uFEFF${"文".repeat(40)}`), `\uFEFF${"文".repeat(40)}`],
    ["an ill-formed long text, as its replacement", cborBytes(cborHead(3, 40), new Array(40).fill(0xff)), "\uFFFD".repeat(40)],
    ["an ill-formed short text, as its replacement", hex("63e282ff"), "\uFFFD\uFFFD"],
    ["a text in chunks, one of them long", cborBytes([0x7f, 0x62, 0xc3, 0xa9], cborHead(3, 40), new Array(40).fill(0x61), [0xff]), `é${"a".repeat(40)}`],
  ])("accepts what the general decoder reads alike: %s", (_name, bytes, expected) => {
    const decoded = decodeGeneral(bytes);
    expect(sameValue(expected, decoded, false)).toBe(true);
    expect(agreesWith(bytes, expected, false)).toBe(true);
  });

  it("reads a text with a wide or broken sequence anywhere in it, wherever the text lies in its buffer", () => {
    // A long text is compared in one of two ways, chosen by whether the
    // expected text has one unit per byte; a broken byte decodes to one unit,
    // so both ways meet texts that are not ASCII, and either must read the
    // text as the general decoder reads it. A short one is compared as read.
    const sequences = [[0xc2, 0x80], [0xc3, 0xa9], [0xe6, 0x96, 0x87], [0xf0, 0x9f, 0x98, 0x80], [0x80], [0xff], [0xc0, 0x80], [0xed, 0xa0, 0x80], [0xf4, 0x90, 0x80, 0x80], [0xe2, 0x82], [0x80, 0xc3, 0xa9], [0xe6, 0x96, 0x87, 0xff]];
    for (const length of [6, 33, 36, 39, 44]) {
      for (const sequence of sequences) {
        for (let at = 0; at + sequence.length <= length; at++) {
          const body = [...new Array<number>(at).fill(0x61), ...sequence, ...new Array<number>(length - at - sequence.length).fill(0x62)];
          // A wide neighbour before it, and the text last in the item.
          const frame = cborBytes([0x82, 0x62, 0xc3, 0xa9], cborHead(3, length), body);
          const decoded = decodeGeneral(frame) as [string, string];
          const ascii = "a".repeat(at) + "c".repeat(sequence.length) + "b".repeat(length - at - sequence.length);
          for (const offset of [0, 3]) {
            const buffer = new Uint8Array(offset + frame.length + 3).fill(0xe9);
            buffer.set(frame, offset);
            const bytes = buffer.subarray(offset, offset + frame.length);
            expect(agreesWith(bytes, decoded, false)).toBe(true);
            expect(agreesWith(bytes, ["é", ascii], false)).toBe(false);
            expect(agreesWith(bytes, ["é", `${decoded[1]}b`], false)).toBe(false);
          }
        }
      }
    }
    // ASCII all through, the text ending with its buffer.
    for (const length of [33, 40]) {
      const frame = encodeCbor("d".repeat(length));
      for (const offset of [0, 3]) {
        const buffer = new Uint8Array(offset + frame.length);
        buffer.set(frame, offset);
        const bytes = buffer.subarray(offset);
        expect(agreesWith(bytes, "d".repeat(length), false)).toBe(true);
        expect(agreesWith(bytes, `${"d".repeat(length - 1)}e`, false)).toBe(false);
        expect(agreesWith(bytes, "d".repeat(length - 1), false)).toBe(false);
      }
    }
  });

  it.each([24, 25, 32, 33, 64, 127, 128, 129, 130])("reads a text of %i bytes as decoding it whole would, whatever sits at its first, middle or last byte", (length) => {
    // Texts of this length are compared as read or decoded by the platform,
    // by length and by whether the expected text has one unit per byte; each
    // expected text is one unit off the decoded one at one place.
    const inserts = [[0x7f], [0x00], [0xc3, 0xa9], [0xf0, 0x9f, 0x98, 0x80], [0x80], [0xff], [0xc0, 0xaf]];
    for (const insert of inserts) {
      for (const at of [0, (length - insert.length) >> 1, length - insert.length]) {
        const body = Array.from({ length }, (_, i) => 0x30 + ((i * 7) % 43));
        body.splice(at, insert.length, ...insert);
        const frame = cborBytes(cborHead(3, length), body);
        const decoded = decodeGeneral(frame) as string;
        const place = Math.min(at, decoded.length - 1);
        const unit = decoded.charCodeAt(place);
        const candidates = [
          decoded,
          decoded.slice(0, place) + String.fromCharCode(unit === 0x7f ? 0x7e : unit ^ 1) + decoded.slice(place + 1),
          decoded.slice(0, place) + String.fromCharCode(unit === 0x7f ? 0xff : unit | 0x80) + decoded.slice(place + 1),
          decoded.slice(0, -1),
          `${decoded}0`,
        ];
        for (const expected of candidates) {
          const label = `${Buffer.from(frame).toString("hex")} ${JSON.stringify(expected)}`;
          expect(agreesWith(frame, expected, false), label).toBe(reference(frame, expected, false));
        }
        expect(agreesWith(frame, decoded, false)).toBe(true);
      }
    }
  });

  it("finds a changed unit at every place of a run of ASCII, however the run falls in four-byte steps", () => {
    // ASCII runs are compared a few bytes at a time; a wide character before
    // the run shifts it against those steps, and makes a long text compared as read.
    for (const lead of ["", "é", "文", "\u{1F600}"]) {
      for (const length of [5, 23, 40, 150]) {
        const body = Array.from({ length }, (_, i) => String.fromCharCode(0x21 + ((i * 11) % 90))).join("");
        const frame = encodeCbor(lead + body);
        expect(agreesWith(frame, lead + body, false)).toBe(true);
        for (let at = 0; at < length; at++) {
          const unit = body.charCodeAt(at);
          for (const other of [unit ^ 1, unit | 0x80]) {
            const changed = lead + body.slice(0, at) + String.fromCharCode(other) + body.slice(at + 1);
            expect(agreesWith(frame, changed, false), `${JSON.stringify(lead)} ${length} ${at}`).toBe(false);
          }
        }
      }
    }
  });

  it("refuses, not merely differs, beyond depth 64 and for a BigInt no number holds", () => {
    const deep = nestedArrays(65);
    expect(() => sameValue(decodeGeneral(deep), decodeGeneral(deep), false)).toThrow();
    expect(() => sameValue(2 ** 53, 2n ** 53n + 1n, true)).toThrow();
    expect(sameValue(2 ** 53, 2n ** 53n, true)).toBe(true);
    expect(sameValue(2 ** 53, 2n ** 53n, false)).toBe(false);
  });

  it("accepts a 1 MiB text and a map of 10,000 keys", () => {
    for (const value of ["é".repeat(524_288), Object.fromEntries(Array.from({ length: 10_000 }, (_, i) => [`k${i}`, i]))]) {
      const bytes = encodeCbor(value);
      expect(agreesWith(bytes, decodePayload(bytes), false)).toBe(true);
    }
  });
});

function nestedArrays(levels: number): Uint8Array {
  return cborBytes(new Array(levels).fill(0x81), [0x00]);
}

/** A value changed in one place, or null when the random walk found nothing to change. */
function mutated(value: unknown, random: Random): unknown {
  if (Array.isArray(value)) {
    if (value.length === 0 || random.int(4) === 0) return random.int(2) === 0 ? [...value, 0] : value.slice(1);
    const i = random.int(value.length);
    const copy = [...value];
    copy[i] = mutated(value[i], random);
    return copy;
  }
  if (typeof value === "object" && value !== null) {
    const entries = Object.entries(value);
    const choice = entries.length === 0 ? 0 : random.int(5);
    if (choice === 0) return ownRecord([...entries, ["\u0001added", null]]);
    if (choice === 1) return ownRecord(entries.slice(1));
    if (choice === 2) return ownRecord([...entries].reverse());
    const i = random.int(entries.length);
    return ownRecord(entries.map(([k, v], n) => [k, n === i ? mutated(v, random) : v]));
  }
  if (typeof value === "string") return random.pick([`${value}a`, value === "" ? "a" : value.slice(1), `\uFEFF${value}`, 0]);
  if (typeof value === "number") return random.pick([value === 0 ? 1 : value * 2, String(value), null, undefined, BigInt(Math.trunc(value))]);
  return random.pick([null, false, true, 0, "", undefined].filter((other) => other !== value));
}

describe("the cross-check gives the answer of decoding fully and then comparing", () => {
  it("for random values, their changed copies and their changed encodings", () => {
    const random = createRandom(8949);
    let accepted = 0;
    let refused = 0;
    for (let round = 0; round < 1_500; round++) {
      const value = random.json(5);
      let bytes = encodeCbor(value, { floats: random.pick(["shortest", 8] as const) });
      if (random.int(3) === 0) {
        bytes = bytes.slice();
        bytes[random.int(bytes.length)] = random.int(256);
      }
      for (const expected of [value, mutated(value, random)]) {
        for (const wide of [false, true]) {
          const answer = agreesWith(bytes, expected, wide);
          expect(answer, `${Buffer.from(bytes).toString("hex")} ${String(wide)}`).toBe(reference(bytes, expected, wide));
          if (answer) accepted++;
          else refused++;
        }
      }
    }
    // Both answers must occur often for the comparison above to mean anything.
    expect(Math.min(accepted, refused)).toBeGreaterThan(1_000);
  });

  it("for a deliberately changed strict result, which is refused", () => {
    const random = createRandom(64);
    for (let round = 0; round < 300; round++) {
      const value = random.json(5);
      const bytes = encodeCbor(value);
      const strict = decodePayload(bytes);
      const changed = mutated(strict, random);
      // The wide rule on, as the most lenient the check can be.
      expect(agreesWith(bytes, strict, true)).toBe(true);
      // Reversing an object whose keys list in a fixed order changes nothing.
      if (shape(changed) !== shape(strict)) expect(agreesWith(bytes, changed, true), JSON.stringify(value)).toBe(false);
    }
  });
});

describe("differential against cbor-x", () => {
  const decoder = new Decoder({ useRecords: false, structuredClone: false, mapsAsObjects: false, ...({ int64AsType: "bigint" } as object) });

  const sorted = (entries: unknown[][]) => entries.sort((a, b) => (shape(a[0]) < shape(b[0]) ? -1 : shape(a[0]) > shape(b[0]) ? 1 : 0));

  /** Both decoders' values in one form; cbor-x gives Tag for tags and Map for maps. */
  function normal(value: unknown): unknown {
    if (value instanceof Tagged || value instanceof Tag) return ["tag", BigInt(value.tag), normal(value.value)];
    if (value instanceof Uint8Array) return ["bytes", [...value]];
    // Maps as sorted entries: objects list index-like keys first, Maps do not.
    if (value instanceof Map) return ["map", sorted([...value].map(([k, v]) => [normal(k), normal(v)]))];
    if (Array.isArray(value)) return value.map(normal);
    if (typeof value === "object" && value !== null) return ["map", sorted(Object.entries(value).map(([k, v]) => [k, normal(v)]))];
    if (typeof value === "bigint") return ["big", value];
    return value;
  }

  it("reads cbor-x's encodings of random values, byte strings, undefined and tags included, as cbor-x does", () => {
    const random = createRandom(1949);
    const encoder = new Encoder({ useRecords: false, structuredClone: false, mapsAsObjects: true, tagUint8Array: false, pack: false, variableMapSize: true });
    const extra = () => random.pick([undefined, Uint8Array.of(random.int(256), 7), new Tag(random.json(1), random.pick([100, 1000, 40_000])), 2n ** 60n + BigInt(random.int(9)), -(2n ** 63n)]);
    for (let round = 0; round < 300; round++) {
      // cbor-x renames __proto__ keys when it reads objects, so leave them out here.
      const value = [JSON.parse(JSON.stringify(random.json(5)).replaceAll('"__proto__"', '"proto"')) as unknown, extra(), [extra()]];
      const bytes = encoder.encode(value);
      expect(normal(decodeGeneral(bytes)), Buffer.from(bytes).toString("hex")).toStrictEqual(normal(decoder.decode(bytes)));
    }
  });

  it("agrees with cbor-x on random byte strings", () => {
    // Mostly heads and breaks, so that many strings decode. cbor-x gives
    // meaning to some tags (dates, bignums, typed arrays) and refuses simple
    // values it reserves, so those are left out; tag 100 it leaves alone. The
    // build the tests load refuses indefinite strings, which the table above covers.
    const pieces = [[0x00], [0x17], [0x18, 0x20], [0x19, 0x01, 0x00], [0x1b, 0, 0, 0, 1, 0, 0, 0, 0], [0x20], [0x38, 0xff], [0x3b, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff], [0x40], [0x42, 0x01, 0x02], [0x60], [0x61, 0x61], [0x62, 0xc3, 0xa9], [0x63, 0xef, 0xbb, 0xbf], [0x62, 0xc3, 0x28], [0x80], [0x82], [0x9f], [0xa0], [0xa1], [0xbf], [0xd8, 0x64], [0xf4], [0xf5], [0xf6], [0xf7], [0xf9, 0x7c, 0x00], [0xf9, 0x80, 0x00], [0xfa, 0x3f, 0xc0, 0x00, 0x00], [0xfb, 0x3f, 0xf1, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9a], [0xff], [0x1c], [0xf8, 0x10]];
    const random = createRandom(2025);
    let decoded = 0;
    for (let round = 0; round < 40_000; round++) {
      const bytes = Uint8Array.from(Array.from({ length: 1 + random.int(8) }, () => random.pick(pieces)).flat());
      let ours: unknown;
      let theirs: unknown;
      let oursFailed = false;
      let theirsFailed = false;
      try {
        ours = normal(decodeGeneral(bytes));
      } catch {
        oursFailed = true;
      }
      try {
        theirs = normal(decoder.decode(bytes));
      } catch {
        theirsFailed = true;
      }
      const label = Buffer.from(bytes).toString("hex");
      expect(oursFailed, label).toBe(theirsFailed);
      if (!oursFailed) {
        expect(ours, label).toStrictEqual(theirs);
        decoded++;
      }
    }
    expect(decoded).toBeGreaterThan(2_000);
  });
});

describe("decodePayload with the cross-check", () => {
  it.each([
    ["a text of 64 bytes with a leading U+FEFF", text(`\uFEFF${"文".repeat(20)}a`), `\uFEFF${"文".repeat(20)}a`],
    ["a map keyed by a text of 64 bytes with a leading U+FEFF", encodeCbor(ownRecord([[`\uFEFF${"k".repeat(61)}`, 1]])), ownRecord([[`\uFEFF${"k".repeat(61)}`, 1]])],
    ["a text of 65 bytes with a leading U+FEFF", text(`\uFEFF${"a".repeat(62)}`), `\uFEFF${"a".repeat(62)}`],
    ["index-like keys after others", cborBytes([0xa2], text("b"), [0x01], text("0"), [0x02]), { b: 1, "0": 2 }],
  ])("accepts %s", (_name, bytes, expected) => {
    expect(decodePayload(bytes)).toStrictEqual(expected);
  });

  it.each([
    ["depth 65", nestedArrays(65)],
    ["a duplicate key", hex("a2616101616102")],
    ["an indefinite array", hex("9f01ff")],
    ["2^53 + 1", cborHead(0, 2n ** 53n + 1n)],
    ["a text cut in its UTF-8", cborBytes(cborHead(3, 26), utf8("a".repeat(24)), [0xe6, 0x96])],
  ])("still refuses %s", (_name, bytes) => {
    expect(refusal(() => decodePayload(bytes))).toBe("READ_CORE_INVALID");
  });
});
