import { Encoder } from "cbor-x";
import { isDeepStrictEqual } from "node:util";
import { describe, expect, it } from "vitest";
import { CborRaw, cborBytes, cborHead, encodeCbor } from "../../../../tools/velm-writer/cbor";
import { decodePayload } from "../../../src/engine/codec/cbor";
import { createRandom } from "../random";
import { refusalCode as refusal } from "../refusals";
import { generalDisagreement } from "./cbor-general";

const hex = (text: string) => Uint8Array.from(text.match(/[0-9a-f]{2}/gi) ?? [], (b) => parseInt(b, 16));
const text = (s: string) => encodeCbor(s);
const utf8Length = (s: string) => new TextEncoder().encode(s).length;

function nestedArrays(levels: number): Uint8Array {
  return cborBytes(new Array(levels).fill(0x81), [0x00]);
}

describe("decodePayload accepts", () => {
  it.each([
    ["80", []],
    ["a0", {}],
    ["60", ""],
    ["f6", null],
    ["f4", false],
    ["f5", true],
    ["00", 0],
    ["17", 23],
    ["1817", 23],
    ["190017", 23],
    ["1a00000017", 23],
    ["1b0000000000000017", 23],
    ["20", -1],
    ["3903e7", -1000],
    ["3bffffffffffffffff".replace(/^3bff.*/, "3b001fffffffffffff"), -(2 ** 53)],
    ["1b0020000000000000", 2 ** 53],
    ["1b1000000000000000", 2 ** 60],
    ["3b0fffffffffffffff", -(2 ** 60)],
    ["3b0020000000000001", -(2 ** 53) - 2],
    ["f93c00", 1],
    ["f9c000", -2],
    ["f90001", 2 ** -24],
    ["f97bff", 65504],
    ["fa47c35000", 100000],
    ["fb3fb999999999999a", 0.1],
    ["6449455446", "IETF"],
    ["62c3bc", "ü"],
    ["64f0908591", "\u{10151}"],
    ["8301820203820405", [1, [2, 3], [4, 5]]],
    ["a2616101616282020 3".replace(/ /g, ""), { a: 1, b: [2, 3] }],
  ])("%s", (bytes, expected) => {
    expect(decodePayload(hex(bytes))).toStrictEqual(expected);
  });

  it("decodes negative zero to negative zero in every float width", () => {
    for (const bytes of ["f98000", "fa80000000", "fb8000000000000000"]) {
      expect(Object.is(decodePayload(hex(bytes)), -0)).toBe(true);
    }
  });

  it("keeps a map key __proto__ as an ordinary member through the cross-check", () => {
    const value = decodePayload(cborBytes([0xa2], text("__proto__"), [0xa1], text("x"), [0x01], text("__proto_"), [0x02])) as Record<string, unknown>;
    expect(Object.getPrototypeOf(value)).toBe(Object.prototype);
    expect(Object.keys(value)).toEqual(["__proto__", "__proto_"]);
    expect(Object.getOwnPropertyDescriptor(value, "__proto__")?.value).toEqual({ x: 1 });
    expect(value.__proto_).toBe(2);
  });

  it("allows the innermost item at depth 64, 10,000 items and a 1 MiB text", () => {
    expect(() => decodePayload(nestedArrays(64))).not.toThrow();
    const many = decodePayload(cborBytes(cborHead(4, 10_000), new Array(10_000).fill(0x01))) as number[];
    expect(many.length).toBe(10_000);
    const pairs = [cborHead(5, 10_000)];
    for (let i = 0; i < 10_000; i++) pairs.push(text(`k${i}`), Uint8Array.of(0xf6));
    expect(Object.keys(decodePayload(cborBytes(...pairs)) as object).length).toBe(10_000);
    expect((decodePayload(text("a".repeat(1_048_576))) as string).length).toBe(1_048_576);
  });

  it.each([
    ["a short text", "\uFEFFx"],
    ["a text that is only the mark", "\uFEFF"],
    ["a mark inside a text", "a\uFEFFb"],
  ])("keeps a leading U+FEFF in %s", (_case, value) => {
    expect(decodePayload(text(value))).toBe(value);
    expect(decodePayload(encodeCbor({ [value]: value }))).toEqual({ [value]: value });
  });

  it("never hands back a long text without its leading U+FEFF", () => {
    // A decoder that drops the mark from long texts must not pass such a
    // text on changed: it is either kept whole or refused.
    const value = "\uFEFF" + "文".repeat(40);
    let decoded: unknown = value;
    try {
      decoded = decodePayload(text(value));
    } catch {
      expect(refusal(() => decodePayload(text(value)))).toBe("READ_CORE_INVALID");
    }
    expect(decoded).toBe(value);
  });

  it.each([
    ["at the last length decoded by hand", 24],
    ["at the first length given to the platform decoder", 25],
    ["at 64 bytes", 64],
    ["at 65 bytes", 65],
    ["in a long text", 400],
  ])("keeps a leading U+FEFF %s, as a value and as a key", (_case, bytes) => {
    const value = "\uFEFF" + "a".repeat(bytes - 3);
    expect(new TextEncoder().encode(value).length).toBe(bytes);
    expect(decodePayload(text(value))).toBe(value);
    expect(decodePayload(encodeCbor({ [value]: [value] }))).toEqual({ [value]: [value] });
  });

  it("keeps a U+FEFF that is not the first character of a long text", () => {
    for (const value of [`a\uFEFF${"b".repeat(100)}`, `${"文".repeat(30)}\uFEFF`, "\uFEFF".repeat(1).padStart(80, "x")]) {
      expect(decodePayload(text(value))).toBe(value);
      expect(decodePayload(encodeCbor({ [value]: 1 }))).toEqual({ [value]: 1 });
    }
  });

  it("decodes from a view into a larger buffer", () => {
    const buffer = hex("ff8201f5ff");
    expect(decodePayload(buffer.subarray(1, 4))).toEqual([1, true]);
  });
});

describe("decodePayload keeps the mark", () => {
  it.each([
    ["before multi-byte characters", "\uFEFF" + "文".repeat(40)],
    ["twice over", "\uFEFF\uFEFF" + "a".repeat(80)],
  ])("of a long text that starts with U+FEFF (%s), as a value, inside an array and as a key", (_case, value) => {
    // The mark is the text's first character, never a byte-order mark to drop.
    expect(new TextEncoder().encode(value).length).toBeGreaterThan(64);
    expect(decodePayload(text(value))).toBe(value);
    expect(decodePayload(encodeCbor([1, value]))).toEqual([1, value]);
    expect(decodePayload(encodeCbor({ a: { [value]: value } }))).toEqual({ a: { [value]: value } });
  });
});

describe("decodePayload refuses", () => {
  it.each([
    ["the empty input", ""],
    ["trailing bytes", "f500"],
    ["an empty byte string", "40"],
    ["a byte string inside an array", "8140"],
    ["an indefinite array", "9f01ff"],
    ["an indefinite byte string", "5fff"],
    ["an indefinite text string", "7f6161ff"],
    ["an indefinite map", "bf616101ff"],
    ["a lone break", "ff"],
    ["a tagged date", "c074323031332d30332d32315432303a30343a30305a"],
    ["a tagged number", "c11a514b67b0"],
    ["undefined", "f7"],
    ["a one-byte simple value", "f820"],
    ["simple value 16", "f0"],
    ["half-float infinity", "f97c00"],
    ["half-float negative infinity", "f9fc00"],
    ["half-float NaN", "f97e00"],
    ["half-float NaN with a low mantissa", "f97c01"],
    ["single NaN", "fa7fc00000"],
    ["single infinity", "fa7f800000"],
    ["double NaN", "fb7ff8000000000000"],
    ["double infinity", "fb7ff0000000000000"],
    ["2^53 + 1", "1b0020000000000001"],
    ["-(2^53) - 3", "3b0020000000000002"],
    ["2^64 - 1", "1bffffffffffffffff"],
    ["reserved additional information 28", "1c"],
    ["reserved additional information 30", "7e"],
    ["a duplicate key", "a2616101616102"],
    ["an integer key", "a10101"],
    ["an array key", "a1800101"],
    ["a truncated argument", "19 01".replace(" ", "")],
    ["a truncated text", "6461"],
    ["a truncated array", "830102"],
    ["a truncated map", "a26161"],
    ["a truncated double", "fb3ff0"],
    ["a surrogate encoded in UTF-8", "63eda080"],
    ["an overlong encoding", "62c0af"],
    ["an invalid UTF-8 byte", "61ff"],
  ])("%s", (_name, bytes) => {
    expect(refusal(() => decodePayload(hex(bytes)))).toBe("READ_CORE_INVALID");
  });

  it("refuses depth 65, 10,001 items, over-long texts and inputs over 8 MiB", () => {
    expect(refusal(() => decodePayload(nestedArrays(65)))).toBe("READ_CORE_INVALID");
    // A map's keys sit one level below it: a map at depth 64 may only be empty.
    expect(() => decodePayload(cborBytes(new Array(64).fill(0x81), [0xa0]))).not.toThrow();
    expect(refusal(() => decodePayload(cborBytes(new Array(64).fill(0x81), [0xa1, 0x61, 0x61, 0x00])))).toBe("READ_CORE_INVALID");
    expect(() => decodePayload(cborBytes(new Array(63).fill(0x81), [0xa1, 0x61, 0x61, 0x00]))).not.toThrow();
    // Refused from the head alone, before any item is read.
    expect(refusal(() => decodePayload(cborHead(4, 10_001)))).toBe("READ_CORE_INVALID");
    expect(refusal(() => decodePayload(cborHead(5, 10_001)))).toBe("READ_CORE_INVALID");
    expect(refusal(() => decodePayload(cborBytes(cborHead(4, 10_001), new Array(10_001).fill(0x01))))).toBe("READ_CORE_INVALID");
    expect(refusal(() => decodePayload(text("a".repeat(1_048_577))))).toBe("READ_CORE_INVALID");
    expect(refusal(() => decodePayload(cborHead(3, 2 ** 53, 8)))).toBe("READ_CORE_INVALID");
    expect(refusal(() => decodePayload(cborBytes(cborHead(4, 2 ** 32 + 1, 8))))).toBe("READ_CORE_INVALID");
    const big = cborBytes(cborHead(3, 8_388_603), new Uint8Array(8_388_603).fill(0x61));
    expect(big.length).toBe(8_388_608);
    // Within the size limit, refused only for its text length.
    expect(refusal(() => decodePayload(big))).toBe("READ_CORE_INVALID");
    expect(refusal(() => decodePayload(new Uint8Array(8_388_609)))).toBe("READ_CORE_INVALID");
  });
});

describe("decodePayload keys and repeated texts", () => {
  it.each([
    ["ASCII", (random: ReturnType<typeof createRandom>) => String.fromCharCode(0x20 + random.int(95))],
    ["with wide characters", (random: ReturnType<typeof createRandom>) => random.pick(["a", "b", "é", "ß", "文", "字", "\u{1F600}", "\u{1F601}", "\uFEFF"])],
  ])("gives every one of many short texts back exactly, as keys and as values: %s", (_name, character) => {
    // Far more distinct short texts than any cache of recent texts holds, so
    // texts of the same byte length meet in it; each must come back as
    // itself, in the frame that brought it and in a later one.
    const random = createRandom(4096);
    const texts = new Set<string>();
    while (texts.size < 12_000) {
      const length = 1 + random.int(24);
      let t = "";
      while (t.length < length) t += character(random);
      if (utf8Length(t) <= 24) texts.add(t);
    }
    const all = [...texts];
    for (let first = 0; first < all.length; first += 6_000) {
      const chunk = all.slice(first, first + 6_000);
      const record: Record<string, unknown> = {};
      for (const t of chunk) Object.defineProperty(record, t, { value: t, enumerable: true, writable: true, configurable: true });
      const decoded = decodePayload(encodeCbor([chunk, chunk.slice(0, 9_999).reverse(), record])) as [string[], string[], Record<string, string>];
      expect(decoded[0]).toEqual(chunk);
      expect(decoded[1]).toEqual(chunk.slice(0, 9_999).reverse());
      expect(Object.keys(decoded[2]).length).toBe(chunk.length);
      for (const t of chunk) expect(Object.getOwnPropertyDescriptor(decoded[2], t)?.value, t).toBe(t);
    }
  });

  it.each([
    ["texts of one length that differ in the last byte", ["kind_a", "kind_b", "kind_a", "kind_c", "kind_b"]],
    ["a text and its prefixes", ["abcdefghijklmnopqrstuvwx", "abcdefghijklmnopqrstuvw", "abcdefghijklmnopqrstuvwx", "a", ""]],
    ["ASCII and non-ASCII texts of one byte length", ["ab", "é", "ab", "é"]],
    ["member names of the object prototype", ["constructor", "toString", "__proto__", "hasOwnProperty", "constructor"]],
  ])("keeps %s apart", (_case, values) => {
    expect(decodePayload(encodeCbor(values))).toEqual(values);
    const pairs = [cborHead(5, values.length)];
    values.forEach((key, i) => pairs.push(text(`${key}`), cborHead(0, i)));
    const distinct = new Set(values).size === values.length;
    if (distinct) expect(Object.entries(decodePayload(cborBytes(...pairs)) as object)).toEqual(values.map((k, i) => [k, i]));
    else expect(refusal(() => decodePayload(cborBytes(...pairs)))).toBe("READ_CORE_INVALID");
  });

  it("reads each record's own keys where records of one kind list keys of one length in one order", () => {
    // The key met last at a map's depth and position is tried first; here it
    // differs from the key read there in one byte, first, middle or last, or
    // in its characters only, or is the same again, at two depths.
    const keys = ["kind", "kine", "jind", "kxnd", "kind", "ké", "kë", "ké", "文", "字", "\uFEFFa", "\uFEFFb", "abc", "ab", "abc"];
    const records = keys.map((key, i) => ({ [key]: i, inner: { [keys[keys.length - 1 - i]!]: { [key]: i } }, last: i }));
    const decoded = decodePayload(encodeCbor(records)) as Array<Record<string, unknown>>;
    expect(decoded).toEqual(records);
    decoded.forEach((record, i) => expect(Object.keys(record)).toEqual(Object.keys(records[i]!)));
    // A repeated key stays refused when the key before it at that place was the same.
    expect(refusal(() => decodePayload(cborBytes([0x82, 0xa2], text("kind"), [0x01], text("last"), [0x02], [0xa2], text("kind"), [0x01], text("kind"), [0x02])))).toBe("READ_CORE_INVALID");
  });

  it.each([
    ["an unsigned integer", [0x01]],
    ["a negative integer", [0x20]],
    ["a float", [0xf9, 0x3c, 0x00]],
    ["true", [0xf5]],
    ["null", [0xf6]],
    ["an array", [0x80]],
    ["a map", [0xa0]],
    ["a byte string", [0x41, 0x61]],
    ["a tagged text", [0xc0, 0x61, 0x61]],
    ["an indefinite text", [0x7f, 0x61, 0x61, 0xff]],
    ["a break", [0xff]],
  ])("refuses %s as a key", (_case, key) => {
    expect(refusal(() => decodePayload(cborBytes([0xa1], key, [0x01])))).toBe("READ_CORE_INVALID");
  });

  it.each([
    ["a cut head", "a1"],
    ["a cut one-byte length", "a178"],
    ["a key longer than the input", "a16561"],
    ["a cut key", "a1626162"],
    ["a key in invalid UTF-8", "a162c0af01"],
    ["a key with an encoded surrogate", "a163eda08001"],
    ["a key with a cut sequence", "a162e4b801"],
    ["a long key in invalid UTF-8", `a17819${"61".repeat(24)}ff01`],
  ])("refuses %s", (_case, bytes) => {
    expect(refusal(() => decodePayload(hex(bytes)))).toBe("READ_CORE_INVALID");
  });
});

describe("decodePayload texts agree with a fatal UTF-8 decoder", () => {
  // A leading U+FEFF is part of the text: the reference keeps it too.
  const fatal = new TextDecoder("utf-8", { fatal: true, ignoreBOM: true });
  // Bytes at the edges of each UTF-8 form: leads, continuation bounds and
  // the values just outside them.
  const edges = [0x00, 0x41, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0, 0xc1, 0xc2, 0xdf, 0xe0, 0xe1, 0xec, 0xed, 0xee, 0xef, 0xf0, 0xf1, 0xf3, 0xf4, 0xf5, 0xff];

  /** What the fatal decoder makes of `bytes`: the text, or null for a refusal. */
  function expected(bytes: Uint8Array): string | null {
    try {
      return fatal.decode(bytes);
    } catch {
      return null;
    }
  }

  function check(bytes: Uint8Array): void {
    const want = expected(bytes);
    const item = cborBytes(cborHead(3, bytes.length), [...bytes]);
    if (want === null) expect(refusal(() => decodePayload(item)), Buffer.from(bytes).toString("hex")).toBe("READ_CORE_INVALID");
    else expect(decodePayload(item), Buffer.from(bytes).toString("hex")).toBe(want);
  }

  it("for short byte strings built from edge bytes", () => {
    const random = createRandom(22);
    for (let round = 0; round < 10_000; round++) {
      const bytes = Uint8Array.from({ length: 1 + random.int(6) }, () => random.pick(edges));
      check(bytes);
    }
  });

  it("for byte strings of every length around the hand-decoded limit, the mark kept", () => {
    const keeping = new TextDecoder("utf-8", { fatal: true, ignoreBOM: true });
    const random = createRandom(2425);
    for (let round = 0; round < 20_000; round++) {
      const length = 18 + random.int(12);
      // Mostly well-formed text with an edge byte here and there.
      const bytes = Uint8Array.from({ length }, () => (random.int(8) === 0 ? random.pick(edges) : 0x61));
      if (random.int(4) === 0) bytes.set([0xef, 0xbb, 0xbf], 0);
      let want: string | null;
      try {
        want = keeping.decode(bytes);
      } catch {
        want = null;
      }
      for (const item of [cborBytes(cborHead(3, length), [...bytes]), cborBytes([0xa1], cborHead(3, length), [...bytes], [0xf6])]) {
        const label = Buffer.from(item).toString("hex");
        if (want === null) expect(refusal(() => decodePayload(item)), label).toBe("READ_CORE_INVALID");
        else {
          const decoded = decodePayload(item);
          expect(item[0] === 0xa1 ? Object.keys(decoded as object) : [decoded], label).toEqual([want]);
        }
      }
    }
  });

  it.each([
    ["two-byte form", "c2a9"],
    ["three-byte form", "e4b880"],
    ["last before the surrogates", "ed9fbf"],
    ["first after the surrogates", "ee8080"],
    ["four-byte form", "f09f9880"],
    ["largest code point", "f48fbfbf"],
    ["above the largest code point", "f4908080"],
    ["an inner byte order mark", "41efbbbf"],
    ["a cut four-byte form", "f09f98"],
    ["a lone continuation", "80"],
  ])("at lengths from 89 to 101 bytes: %s", (_name, tail) => {
    const end = hex(tail);
    for (let pad = 88; pad <= 100; pad++) check(Uint8Array.from([...new Uint8Array(pad).fill(0x61), ...end]));
  });
});

describe("decodePayload texts of moderate length", () => {
  const fatal = new TextDecoder("utf-8", { fatal: true, ignoreBOM: true });
  const decodeOrNull = (bytes: Uint8Array): string | null => {
    try {
      return fatal.decode(bytes);
    } catch {
      return null;
    }
  };

  // A text of ids' kind, then the same text with one place changed; the
  // second shares the first's length and, unless the change is among its
  // last bytes, everything a cache could find it by. Lengths on both sides
  // of where texts stop being decoded by hand and start being built, cached
  // or not, and where they go back to the platform decoder.
  const lengths = [24, 25, 26, 64, 127, 128, 129];
  const changes: ReadonlyArray<readonly [string, number[]]> = [
    ["DEL, the last ASCII byte", [0x7f]],
    ["NUL", [0x00]],
    ["a two-byte character", [0xc3, 0xa9]],
    ["a four-byte character", [0xf0, 0x9f, 0x98, 0x80]],
    ["the mark", [0xef, 0xbb, 0xbf]],
    ["a lone continuation byte", [0x80]],
    ["an overlong form", [0xc0, 0xaf]],
    ["an encoded surrogate", [0xed, 0xa0, 0x80]],
    ["a byte never in UTF-8", [0xff]],
  ];
  const cases = lengths.flatMap((length) =>
    changes.flatMap(([name, bytes]) =>
      (["first", "middle", "last"] as const).map((where) => [length, name, where, bytes] as const),
    ),
  );

  it.each(cases)("length %i with %s at the %s place: as the fatal decoder, never a cached text", (length, _name, where, change) => {
    const base = Array.from({ length }, (_, i) => 0x30 + ((i * 7) % 43));
    const at = where === "first" ? 0 : where === "middle" ? length >> 1 : length - change.length;
    const changed = [...base];
    changed.splice(at, change.length, ...change);
    const plain = String.fromCharCode(...base);
    const want = decodeOrNull(Uint8Array.from(changed));
    // The plain text before and after the changed one, as a value and as a key.
    const frame = cborBytes(
      [0x84],
      cborHead(3, length),
      base,
      cborHead(3, length),
      changed,
      cborHead(3, length),
      base,
      [0xa1],
      cborHead(3, length),
      changed,
      [0xf6],
    );
    if (want === null) {
      expect(refusal(() => decodePayload(frame))).toBe("READ_CORE_INVALID");
      return;
    }
    const decoded = decodePayload(frame) as [string, string, string, Record<string, null>];
    expect(decoded.slice(0, 3)).toEqual([plain, want, plain]);
    expect(Object.keys(decoded[3])).toEqual([want]);
  });

  it("gives every one of many ids back exactly, however often their places in a cache meet", () => {
    // Ids that share their last bytes and length meet in any cache keyed by
    // them; random ones of every moderate length fill the rest. Two passes:
    // the second meets whatever the first left behind.
    const random = createRandom(6464);
    const ids = new Set<string>();
    for (let i = 0; ids.size < 4_000; i++) ids.add(`${i.toString(36).padStart(8, "0")}:${"0".repeat(24)}`);
    while (ids.size < 24_000) {
      const length = 25 + random.int(104);
      ids.add(Array.from({ length }, () => String.fromCharCode(random.int(0x80))).join(""));
    }
    const all = [...ids];
    for (let pass = 0; pass < 2; pass++) {
      for (let first = 0; first < all.length; first += 8_000) {
        const chunk = all.slice(first, first + 8_000);
        const frame = encodeCbor([chunk, [...chunk].reverse()]);
        expect(decodePayload(frame)).toEqual([chunk, [...chunk].reverse()]);
      }
    }
  });
});

describe("differential against cbor-x", () => {
  const general = new Encoder({ useRecords: false, structuredClone: false, mapsAsObjects: true, tagUint8Array: false, pack: false });

  it("decodes our encoder's output of random values to the same value", () => {
    const random = createRandom(8949);
    for (let i = 0; i < 300; i++) {
      const value = random.json(6);
      for (const floats of ["shortest", 8] as const) {
        const bytes = encodeCbor(value, { floats });
        // node's deep equality tells -0 from 0 and does not trip over members named "constructor".
        expect(isDeepStrictEqual(decodePayload(bytes), value), JSON.stringify(value)).toBe(true);
      }
    }
  });

  it("decodes cbor-x's encoding of random values to the same value", () => {
    const random = createRandom(1949);
    for (let i = 0; i < 300; i++) {
      // cbor-x renames __proto__ keys when it reads objects, so leave them out here.
      const value = JSON.parse(JSON.stringify(random.json(6)).replaceAll('"__proto__"', '"proto"')) as unknown;
      expect(isDeepStrictEqual(decodePayload(general.encode(value)), value), JSON.stringify(value)).toBe(true);
    }
  });

  it("reads every random value the strict decoder accepts as the general decoder does", () => {
    const random = createRandom(7);
    for (let i = 0; i < 300; i++) {
      const value = random.json(6);
      for (const floats of ["shortest", 8] as const) {
        const bytes = encodeCbor(value, { floats });
        expect(generalDisagreement(bytes, decodePayload(bytes)), JSON.stringify(value)).toBeNull();
      }
    }
  });

  it.each([
    ["non-minimal heads of every width", cborBytes([0x84], cborHead(0, 5, 8), cborHead(1, 5, 4), cborHead(3, 1, 2), [0x61], cborHead(5, 1, 1), [0x61, 0x6b], cborHead(4, 0, 8))],
    ["the widest exact integers", cborBytes([0x84], cborHead(0, 2n ** 53n), cborHead(1, 2n ** 53n - 1n), cborHead(0, 2n ** 63n), cborHead(1, 2n ** 63n - 1n))],
    ["half floats at every edge", cborBytes([0x86, 0xf9, 0x00, 0x01, 0xf9, 0x03, 0xff, 0xf9, 0x04, 0x00, 0xf9, 0x7b, 0xff, 0xf9, 0x80, 0x00, 0xf9, 0xfb, 0xff])],
    ["single and double floats at their edges", cborBytes([0x84, 0xfa, 0x00, 0x00, 0x00, 0x01, 0xfa, 0x7f, 0x7f, 0xff, 0xff, 0xfb, 0, 0, 0, 0, 0, 0, 0, 1, 0xfb, 0x7f, 0xef, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff])],
    ["texts either side of the hand-decoded limit", encodeCbor(["é".repeat(12), `${"é".repeat(12)}a`, "\u{1F600}".repeat(6), `a${"\u{1F600}".repeat(6)}`, "\uFEFF".repeat(8), "\uFEFF".repeat(9)])],
    ["a leading U+FEFF in short and long texts", encodeCbor(["\uFEFFa", `\uFEFF${"b".repeat(100)}`, { ["\uFEFF"]: 1, [`\uFEFF${"c".repeat(70)}`]: 2 }])],
    ["keys the object prototype knows", encodeCbor({ constructor: 1, toString: [2], __proto__x: 3, valueOf: { hasOwnProperty: 4 } })],
    ["a key __proto__ beside its near namesakes", cborBytes([0xa3], text("__proto__"), [0xa1], text("__proto__"), [0x01], text("__proto_"), [0x02], text("__proto__ "), [0x03])],
    ["index-like keys", encodeCbor({ b: 1, "1": 2, "0": 3, "01": 4, "4294967295": 5 })],
    ["nesting to the deepest level allowed", cborBytes(new Array(63).fill(0x81), [0xa1, 0x61, 0x61, 0x00])],
  ])("agrees with the general decoder on %s", (_name, bytes) => {
    expect(generalDisagreement(bytes, decodePayload(bytes))).toBeNull();
  });

  it.each([
    ["non-minimal integers", [cborHead(0, 1, 1), cborHead(0, 1, 2), cborHead(0, 1, 4), cborHead(0, 1, 8), cborHead(1, 0, 8)], [1, 1, 1, 1, -1]],
    ["non-minimal lengths", [cborHead(3, 1, 8), [0x61], cborHead(4, 1, 2), [0xf6], cborHead(5, 0, 4)], ["a", [null], {}]],
    ["half floats", [[0xf9, 0x3e, 0x00], [0xf9, 0x00, 0x01], [0xf9, 0x03, 0xff], [0xf9, 0xfb, 0xff]], [1.5, 2 ** -24, 1023 * 2 ** -24, -65504]],
    ["negative zero", [[0xf9, 0x80, 0x00], [0xfb, 0x80, 0, 0, 0, 0, 0, 0, 0]], [-0, -0]],
    ["wide integers", [cborHead(0, 2n ** 60n), cborHead(1, 2n ** 53n - 1n)], [2 ** 60, -(2 ** 53)]],
  ])("agrees on %s", (_name, pieces, expected) => {
    const bytes = cborBytes(cborHead(4, expected.length), ...pieces);
    expect(decodePayload(bytes)).toStrictEqual(expected);
  });
});

describe("content security policy", () => {
  it("bundles for the page without generated code", async () => {
    const { build } = await import("esbuild");
    const result = await build({
      entryPoints: [new URL("../../../src/engine/codec/cbor.ts", import.meta.url).pathname],
      bundle: true,
      format: "esm",
      platform: "browser",
      write: false,
    });
    const code = result.outputFiles[0]!.text;
    expect(code).toContain("READ_CORE_INVALID");
    expect(code).not.toMatch(/new Function\s*\(|\bFunction\s*\(|\beval\s*\(/);
  });
});
