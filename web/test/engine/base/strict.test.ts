import { describe, expect, it } from "vitest";
import {
  assertStrictJson,
  copyJson,
  freeze,
  freezeVerified,
  isFrozenValue,
  isVerifiedFrozen,
  keysOf,
  verifiedFrozenHeight,
  verifiedFrozenSize,
  verifiedKeys,
  verifiedRecordMaker,
} from "../../../src/engine/base/strict";
import { refusalCode as refusal } from "../refusals";

function nest(levels: number, inner: unknown = 0): unknown {
  let value = inner;
  for (let i = 0; i < levels; i++) value = [value];
  return value;
}

function cyclic(): unknown {
  const a: Record<string, unknown> = { x: 1 };
  a.self = { back: a };
  return a;
}

class Point {
  x = 1;
}

describe("strict value checks", () => {
  const withAccessor = Object.defineProperty({}, "a", { get: () => 1, enumerable: true });
  const hidden = Object.defineProperty({}, "a", { value: 1, enumerable: false });
  const setterOnly = Object.defineProperty({ b: 1 }, "a", { set: () => undefined, enumerable: true });
  const emptyAccessor = Object.defineProperty({ b: 1 }, "a", { get: undefined, set: undefined, enumerable: true });
  const hiddenAccessor = Object.defineProperty({}, "a", { get: () => 1, enumerable: false });
  const sparse = [1, , 3];
  const extra = Object.assign([1, 2], { more: true });
  const arrayAccessor = Object.defineProperty([0], 0, { get: () => 1 });
  const arraySetter = Object.defineProperty([0, 1], 1, { set: () => undefined });
  const arrayEmptyAccessor = Object.defineProperty([0], 0, { get: undefined, set: undefined });
  // A hole and an extra member: the count of own keys is that of a dense array.
  const holeAndExtra = Object.assign([1, , 3], { more: true });
  const arraySymbol = Object.assign([1], { [Symbol("s")]: 1 });
  const hiddenExtra = Object.defineProperty([1], "more", { value: 1, enumerable: false });
  const refused: Array<[string, unknown]> = [
    ["undefined", undefined],
    ["a function", () => 1],
    ["a bigint", 1n],
    ["NaN", Number.NaN],
    ["Infinity", -Infinity],
    ["a lone surrogate", "\udc00"],
    ["a lone surrogate key", { "\ud800": 1 }],
    ["a lone surrogate after long plain text", "x".repeat(40) + "\ud800"],
    ["a class instance", new Point()],
    ["a Date", new Date(0)],
    ["a Map", new Map()],
    ["a typed array", new Uint8Array(1)],
    ["a symbol key", { [Symbol("s")]: 1 }],
    ["an accessor member", withAccessor],
    ["a non-enumerable member", hidden],
    ["a setter-only member", setterOnly],
    ["an accessor member without functions", emptyAccessor],
    ["a non-enumerable accessor member", hiddenAccessor],
    ["a sparse array", sparse],
    ["an array with an extra member", extra],
    ["an array with an accessor element", arrayAccessor],
    ["an array with a setter-only element", arraySetter],
    ["an array with an accessor element without functions", arrayEmptyAccessor],
    ["an array with a hole and an extra member", holeAndExtra],
    ["an array with a symbol key", arraySymbol],
    ["an array with a non-enumerable extra member", hiddenExtra],
    ["a cycle", cyclic()],
    ["depth 65", nest(65)],
    ["10,001 elements", new Array(10_001).fill(0)],
    ["an undefined member", { a: undefined }],
  ];
  it.each(refused)("refuses %s", (_name, value) => {
    expect(refusal(() => assertStrictJson(value))).toBe("READ_INPUT_INVALID");
    expect(refusal(() => copyJson(value))).toBe("READ_INPUT_INVALID");
    expect(refusal(() => freezeVerified(value))).toBe("READ_INPUT_INVALID");
  });

  it("never takes an element inherited from Array.prototype for a missing one", () => {
    Object.defineProperty(Array.prototype, 1, { value: 2, writable: true, configurable: true });
    try {
      for (const value of [[1, , 3], Object.assign([1, , 3], { more: true })]) {
        expect(refusal(() => assertStrictJson(value))).toBe("READ_INPUT_INVALID");
        expect(refusal(() => freezeVerified(value))).toBe("READ_INPUT_INVALID");
      }
    } finally {
      delete (Array.prototype as unknown as Record<number, unknown>)[1];
    }
  });

  it("accepts the limits themselves, shared subtrees and null-prototype records", () => {
    const shared = { s: [1, 2] };
    const bare = Object.create(null) as Record<string, unknown>;
    bare.k = "v";
    for (const value of [nest(64), new Array(10_000).fill(0), { a: shared, b: shared, c: [shared, shared] }, bare, -0]) {
      expect(assertStrictJson(value)).toBe(value);
    }
  });

  it("leaves nothing frozen or registered after a refusal", () => {
    const inner = { a: [1, 2] };
    const value = { inner, bad: Number.NaN };
    expect(refusal(() => freezeVerified(value))).toBe("READ_INPUT_INVALID");
    expect(Object.isFrozen(inner)).toBe(false);
    expect(Object.isFrozen(inner.a)).toBe(false);
    expect(isVerifiedFrozen(inner)).toBe(false);
  });
});

describe("copyJson", () => {
  it("copies deeply and keeps __proto__ as a member", () => {
    const source = JSON.parse('{"__proto__":{"x":1},"list":[{"y":2}]}') as Record<string, unknown>;
    const copy = copyJson<Record<string, unknown>>(source);
    expect(copy).toStrictEqual(source);
    expect(copy).not.toBe(source);
    expect(copy.list).not.toBe(source.list);
    expect(Object.getPrototypeOf(copy)).toBe(Object.prototype);
    expect(Object.keys(copy)).toEqual(["__proto__", "list"]);
    expect(Object.getOwnPropertyDescriptor(copy, "__proto__")?.value).toEqual({ x: 1 });
  });

  it("shares verified subtrees instead of copying them", () => {
    const verified = freezeVerified({ k: [1] });
    const copy = copyJson<{ v: unknown; w: number[] }>({ v: verified, w: [2] });
    expect(copy.v).toBe(verified);
    expect(Object.isFrozen(copy)).toBe(false);
  });
});

describe("freeze and the verified registry", () => {
  it("records height and JSON size and freezes every container", () => {
    const value = freezeVerified<{ a: [number, { b: string }]; c: null }>({ a: [1, { b: "é\n" }], c: null });
    expect(isVerifiedFrozen(value)).toBe(true);
    expect(isVerifiedFrozen(value.a)).toBe(true);
    expect(isVerifiedFrozen(value.a[1])).toBe(true);
    expect(Object.isFrozen(value.a[1])).toBe(true);
    expect(verifiedFrozenHeight(value)).toBe(3);
    expect(verifiedFrozenHeight(value.a[1])).toBe(1);
    expect(verifiedFrozenHeight([1])).toBe(-1);
    expect(verifiedFrozenHeight(1)).toBe(-1);
    // The registered size is the UTF-8 length of the compact JSON text.
    const text = JSON.stringify(value);
    expect(verifiedFrozenSize(value)).toBe(new TextEncoder().encode(text).length);
  });

  it.each([
    ["ascii and escapes", { q: '"\\\b\t\n\f\r', c: "\u0001\u001f" }],
    ["wide characters", ["é", "\u4e00", "\u{1F600}", "\u2028"]],
    ["long strings, plain and with one character to escape or widen", ["x".repeat(40), "x".repeat(40) + '"', "x".repeat(40) + "\u0001", "x".repeat(40) + "é", "\\".repeat(20), "~".repeat(16) + "\u007f", "a".repeat(20) + "\\" + "b".repeat(20), '"' + "c".repeat(30)]],
    ["numbers", [0, -0, 1e21, 1.5e-7, -123.456, 5e-324]],
    ["integers around digit and 32-bit boundaries", [9, 10, 99, 100, -1, -10, 2147483647, -2147483648, 2147483648, -2147483649, 1234567890123]],
    ["empty containers", [[], {}, [[]], { a: {} }]],
    ["literals", [true, false, null]],
  ])("measures %s like the compact JSON text", (_name, value) => {
    const verified = freezeVerified(structuredClone(value));
    expect(verifiedFrozenSize(verified)).toBe(new TextEncoder().encode(JSON.stringify(value)).length);
  });

  it("adds a verified subtree's height to the depth at which it is met", () => {
    const deep = freezeVerified(nest(60));
    expect(verifiedFrozenHeight(deep)).toBe(60);
    expect(() => assertStrictJson(nest(4, deep))).not.toThrow();
    expect(refusal(() => assertStrictJson(nest(5, deep)))).toBe("READ_INPUT_INVALID");
    expect(refusal(() => copyJson(nest(5, deep)))).toBe("READ_INPUT_INVALID");
    expect(refusal(() => freezeVerified(nest(5, deep)))).toBe("READ_INPUT_INVALID");
  });

  it("refuses a graph whose JSON size passes 256 MiB without walking shared verified parts twice", () => {
    // 2 MiB of text per leaf: 1 MiB strings twice.
    const leaf = freezeVerified(["a".repeat(1_048_570), "b".repeat(1_048_570)]);
    const wide = freezeVerified(new Array(100).fill(leaf));
    expect(verifiedFrozenSize(wide)).toBe(100 * (3 + 2 * 1_048_572) + 101);
    expect(() => assertStrictJson([wide])).not.toThrow();
    expect(refusal(() => assertStrictJson([wide, wide]))).toBe("READ_INPUT_INVALID");
  });

  it("registers containers frozen elsewhere and containers met twice in one walk", () => {
    const sealedBefore = freeze({ k: ["v"] });
    const shared = { s: [1, 2] };
    const value = freezeVerified<{ a: typeof sealedBefore; b: typeof shared; c: typeof shared }>({ a: sealedBefore, b: shared, c: shared });
    for (const node of [value, sealedBefore, sealedBefore.k, shared, shared.s]) {
      expect(isVerifiedFrozen(node)).toBe(true);
      expect(Object.isFrozen(node)).toBe(true);
    }
    expect(verifiedFrozenSize(sealedBefore)).toBe(JSON.stringify(sealedBefore).length);
    expect(verifiedFrozenHeight(sealedBefore)).toBe(2);
    expect(verifiedFrozenSize(value)).toBe(JSON.stringify(value).length);
    // A registered value shows nothing new to reflection or to a clone.
    expect(Reflect.ownKeys(shared)).toEqual(["s"]);
    expect(Reflect.ownKeys(shared.s)).toEqual(["0", "1", "length"]);
    expect(isVerifiedFrozen(structuredClone(shared))).toBe(false);
  });

  it("keeps each verified record's own keys in their order, one list for records with the same keys", () => {
    const proto = JSON.parse('{"__proto__":1,"z":2}') as object;
    const wide = Object.fromEntries(Array.from({ length: 70 }, (_, i) => [`w${69 - i}`, i]));
    const value = freezeVerified<Record<string, object>>({
      same: [{ b: 1, a: 2, "10": 3, "2": 4 }, { b: 5, a: 6, "10": 7, "2": 8 }],
      reordered: { a: 1, b: 2, "2": 3, "10": 4 },
      short: { "2": 1, "10": 2 },
      proto,
      wide,
      empty: {},
      list: [1],
    });
    const [first, second] = value.same as object[];
    const reordered = value.reordered!;
    for (const record of [value, first!, second!, reordered, value.short!, proto, wide, value.empty!]) {
      expect(verifiedKeys(record)).toEqual(Object.keys(record));
    }
    expect(verifiedKeys(first!)).toEqual(["2", "10", "b", "a"]);
    expect(verifiedKeys(second!)).toBe(verifiedKeys(first!));
    expect(verifiedKeys(reordered)).toEqual(["2", "10", "a", "b"]);
    expect(verifiedKeys(reordered)).not.toBe(verifiedKeys(first!));
    // Arrays, records not verified and records frozen before they were registered have none.
    const sealedBefore = freezeVerified<object>(Object.freeze({ k: 1 }));
    for (const other of [value.list!, { a: 1 }, Object.freeze({ a: 1 }), sealedBefore]) expect(verifiedKeys(other)).toBeNull();
  });

  it("keeps the right keys for every record when more key sets are met than are shared", () => {
    // Many first keys, and many key sets under one first key.
    const records = freezeVerified<object[]>([
      ...Array.from({ length: 6_000 }, (_, i) => ({ [`k${i}`]: i, [`k${i % 7}`]: 0 })),
      ...Array.from({ length: 200 }, (_, i) => ({ id: i, [`m${i % 50}`]: 0, [`n${i % 3}`]: 0 })),
    ]);
    for (const record of records) expect(verifiedKeys(record)).toEqual(Object.keys(record));
  });

  it("keysOf lists a verified record's kept keys and any other record's own keys", () => {
    const verifiedRecord = freezeVerified<Record<string, object>>({ b: { y: 1, "7": 2 }, a: 1, "3": 0 });
    expect(keysOf(verifiedRecord)).toBe(verifiedKeys(verifiedRecord));
    expect(keysOf(verifiedRecord.b!)).toEqual(["7", "y"]);
    // Not verified: a fresh record, one frozen before registration, and one
    // that only shares a verified record's keys.
    const cases: [object, string[]][] = [
      [{ b: 1, "10": 2, a: 3 }, ["10", "b", "a"]],
      [freezeVerified<object>(Object.freeze({ k: 1, j: 2 })), ["k", "j"]],
      [{ "3": 0, b: 1, a: 2 }, ["3", "b", "a"]],
      [{}, []],
    ];
    for (const [record, keys] of cases) expect(keysOf(record)).toEqual(keys);
  });

  it("sizes keys met again in a kept key list like the keys checked one by one", () => {
    // Keys to escape and to widen, in records met by every kind of walk.
    const record = () => ({ 'q"': 1, "é": [{ "\u4e00k": null, "\n": "v" }], plain: true });
    const value = [record(), record(), { ...record(), extra: 0 }];
    const text = new TextEncoder().encode(JSON.stringify(value)).length;
    expect(() => assertStrictJson(structuredClone(value))).not.toThrow();
    expect(verifiedFrozenSize(freezeVerified(copyJson(structuredClone(value))))).toBe(text);
    expect(verifiedFrozenSize(freezeVerified(structuredClone(value)))).toBe(text);
  });

  it.each([
    ["a lone surrogate", "\ud800"],
    ["a key over the string limit", "k".repeat(1_048_577)],
  ])("refuses a record keyed with %s every time, after the other keys were kept", (_name, bad) => {
    freezeVerified([{ a: 1, b: 2 }]);
    for (let i = 0; i < 2; i++) {
      expect(refusal(() => freezeVerified({ a: 1, b: 2, [bad]: 3 }))).toBe("READ_INPUT_INVALID");
      expect(refusal(() => assertStrictJson([{ [bad]: 1, a: 1 }]))).toBe("READ_INPUT_INVALID");
    }
  });

  it("tells frozen containers as Object.isFrozen does", () => {
    const sealedBefore = freezeVerified<object>(Object.freeze({ k: 1 }));
    const cases: object[] = [
      freezeVerified<object>({ a: [1] }),
      freezeVerified<unknown[]>([{ a: 1 }]),
      sealedBefore,
      Object.freeze({ a: 1 }),
      Object.freeze([1, 2]),
      Object.seal({ a: 1 }),
      Object.preventExtensions({}),
      Object.preventExtensions({ a: 1 }),
      { a: 1 },
      [1],
    ];
    for (const value of cases) expect(isFrozenValue(value)).toBe(Object.isFrozen(value));
  });

  it("freeze deep-freezes without registering", () => {
    const value = freeze({ a: [{ b: 1 }] });
    expect(Object.isFrozen(value.a[0])).toBe(true);
    expect(isVerifiedFrozen(value)).toBe(false);
  });
});

describe("verifiedRecordMaker", () => {
  const utf8 = (value: unknown): number => new TextEncoder().encode(JSON.stringify(value)).length;

  it("makes frozen, registered records equal to the literal, measured as freezeVerified measures it", () => {
    const make = verifiedRecordMaker(["made_id", "__proto__", "n", "shared", "fresh", "flag", "none"]);
    const shared = freezeVerified({ deep: [[["x"]]] });
    const rows: unknown[][] = [
      ["a-1", "é\n", 1.5, shared, [{ k: "v" }], true, null],
      ["a-2", "é\n", -0, shared, [], false, null],
      ["a-2", 'q"', 2147483648, shared, [1, [2]], true, null],
    ];
    for (const row of rows) {
      const record = make(row);
      const literal = freezeVerified<Record<string, unknown>>(JSON.parse(JSON.stringify(record)) as object);
      expect(JSON.stringify(record)).toBe(JSON.stringify(literal));
      expect(Object.getPrototypeOf(record)).toBe(Object.prototype);
      expect(Object.keys(record)).toEqual(["made_id", "__proto__", "n", "shared", "fresh", "flag", "none"]);
      expect(Object.isFrozen(record) && isVerifiedFrozen(record)).toBe(true);
      expect(isVerifiedFrozen(record.fresh) && Object.isFrozen(record.fresh)).toBe(true);
      expect(verifiedFrozenSize(record)).toBe(utf8(record));
      expect(verifiedFrozenHeight(record)).toBe(verifiedFrozenHeight(literal));
      expect(verifiedKeys(record)).toBe(verifiedKeys(literal));
    }
    // A list of made records is measured from their registered facts.
    const list = freezeVerified(rows.map((row) => make(row)));
    expect(verifiedFrozenSize(list)).toBe(utf8(list));
    const empty = verifiedRecordMaker([])([]);
    expect([verifiedFrozenSize(empty), verifiedFrozenHeight(empty)]).toEqual([2, 0]);
  });

  const accessor = Object.defineProperty({}, "a", { get: () => 1, enumerable: true });
  it.each([
    ["undefined", undefined],
    ["NaN", Number.NaN],
    ["Infinity", Infinity],
    ["a bigint", 1n],
    ["a function", () => 1],
    ["a lone surrogate", "x".repeat(20) + "\udc00"],
    ["a string over the limit", "s".repeat(1_048_577)],
    ["a record with an accessor", [{ ok: 1 }, accessor]],
    ["a class instance", new Date(0)],
    ["a verified value one level too deep", freezeVerified(nest(64))],
    ["a fresh value one level too deep", nest(64)],
  ])("refuses a member that is %s, every time, and freezes nothing", (_name, bad) => {
    const make = verifiedRecordMaker(["fresh", "bad"]);
    for (let i = 0; i < 2; i++) {
      const fresh = { a: [1] };
      expect(refusal(() => make([fresh, bad]))).toBe("READ_INPUT_INVALID");
      expect(Object.isFrozen(fresh) || Object.isFrozen(fresh.a) || isVerifiedFrozen(fresh)).toBe(false);
    }
    // A good string before a bad one in the same member does not let the bad one through.
    expect(make([{}, "fine"])).toEqual({ fresh: {}, bad: "fine" });
    expect(refusal(() => make([{}, bad]))).toBe("READ_INPUT_INVALID");
  });

  it("refuses a record past the size limit from its members' registered sizes", () => {
    const half = freezeVerified(Array.from({ length: 130 }, () => "h".repeat(1_048_570)));
    const make = verifiedRecordMaker(["a", "b"]);
    expect(verifiedFrozenSize(make([half, null]))).toBe(utf8({ a: half, b: null }));
    expect(refusal(() => make([half, half]))).toBe("READ_INPUT_INVALID");
  });

  it.each([
    ["an index key", ["b", "10"]],
    ["a key twice", ["a", "a"]],
  ])("raises for keys an engine would not list as given: %s", (_name, keys) => {
    expect(() => verifiedRecordMaker(keys)).toThrow();
  });

  it("raises for a lone surrogate key and for values that do not match the keys", () => {
    expect(refusal(() => verifiedRecordMaker(["\ud800"]))).toBe("READ_INPUT_INVALID");
    expect(() => verifiedRecordMaker(["a", "b"])(["only"])).toThrow();
  });
});
