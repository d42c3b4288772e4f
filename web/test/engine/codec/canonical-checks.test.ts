// canonicalJson, canonicalBytes and digestCanonical check an unverified value
// while they write it, in one walk apart from assertStrictJson. Here both
// walks meet the same values, good and bad, and must give the same answer:
// the text for what the check accepts, the same refusal for what it refuses.
// The size limits are made small so that values at and past them stay small.
import canonicalize from "canonicalize";
import { describe, expect, it, vi } from "vitest";
import { assertStrictJson, freezeVerified } from "../../../src/engine/base/strict";
import { canonicalBytes, canonicalJson } from "../../../src/engine/codec/canonical";
import { digestCanonical } from "../../../src/engine/codec/digest";
import { sha256Hex } from "../../../src/engine/codec/sha256";
import { createRandom } from "../random";
import { refusalCode as refusal } from "../refusals";

vi.mock("../../../src/engine/base/limits", async (original) => ({
  ...(await original<object>()),
  MAX_GRAPH_BYTES: 300,
  MAX_STRING_BYTES: 40,
}));

/** Every checked writer's answer for `value`: refused, or its text. */
function answers(value: unknown): { check: string | null; writers: Array<string | null> } {
  const outcome = (write: () => string): string | null => {
    try {
      return write();
    } catch (error) {
      return `refused ${refusal(() => {
        throw error;
      })}`;
    }
  };
  const check = outcome(() => (assertStrictJson(value), "accepted"));
  const writers = [
    outcome(() => canonicalJson(value)),
    outcome(() => new TextDecoder().decode(canonicalBytes(value))),
    outcome(() => digestCanonical(value)),
  ];
  return { check, writers };
}

/** Expects the writers to refuse `value` exactly when the check does, with the same code, and to write it right otherwise. */
function expectSameAnswer(value: unknown): void {
  const { check, writers } = answers(value);
  if (check === "accepted") {
    const text = canonicalize(value) as string;
    expect(writers).toEqual([text, text, `sha256:${sha256Hex(new TextEncoder().encode(text))}`]);
  } else {
    expect(check).toBe("refused READ_INPUT_INVALID");
    expect(writers).toEqual([check, check, check]);
  }
}

function nest(levels: number, inner: unknown = 0): unknown {
  let value = inner;
  for (let i = 0; i < levels; i++) value = [value];
  return value;
}

describe("the checked canonical writer", () => {
  const getterCalls: string[] = [];
  const getter = () =>
    Object.defineProperty({ a: 1 }, "b", {
      get: () => {
        getterCalls.push("b");
        return 2;
      },
      enumerable: true,
    });
  // More keys than a cached key set holds, in under 200 bytes.
  const manyKeys = (extra: Record<string, unknown>) => Object.assign(Object.fromEntries(Array.from({ length: 33 }, (_, i) => [String.fromCharCode(65 + i), 0])), extra);

  it.each([
    ["a string at the longest", "x".repeat(40)],
    ["a string one byte too long", "x".repeat(41)],
    ["a string whose units fit but whose UTF-8 does not", "é".repeat(21)],
    ["a string whose escapes pass the limit but whose UTF-8 does not", "\u0001".repeat(40)],
    ["a key one byte too long, among many keys", manyKeys({ ["k".repeat(41)]: 1 })],
    ["a key one byte too long, in a small record", { ["k".repeat(41)]: 1 }],
    ["a lone surrogate key among many keys", manyKeys({ "\ud800": 1 })],
    ["a lone surrogate key after a key set met before", [{ a: 1, b: 2 }, { a: 1, "\udc00": 2 }]],
    ["a lone surrogate after plain text past the long-string mark", "x".repeat(30) + "\ud800"],
    ["a graph at the largest size", ["a".repeat(36), "b".repeat(36), "c".repeat(36), "d".repeat(36), "e".repeat(36), "f".repeat(36), "g".repeat(36), "h".repeat(2)]],
    ["a graph one byte too large", ["a".repeat(36), "b".repeat(36), "c".repeat(36), "d".repeat(36), "e".repeat(36), "f".repeat(36), "g".repeat(36), "h".repeat(3)]],
    ["a graph too large in numbers alone", Array.from({ length: 60 }, (_, i) => 1000 + i)],
    ["a small record too large in numbers alone", Object.fromEntries(Array.from({ length: 20 }, (_, i) => [`n${i}`, 1e15 + i]))],
    ["a graph too large in keys", Object.fromEntries(Array.from({ length: 40 }, (_, i) => [`key${i}`, 0]))],
    ["a graph too large in shared strings", new Array(10).fill("s".repeat(30))],
    ["depth 64", nest(64)],
    ["depth 65", nest(65)],
    ["depth 65 in a record", { a: nest(64) }],
    ["NaN and infinities", [1, Number.NaN, Infinity]],
    ["undefined, a function, a bigint, a symbol", { a: [undefined, () => 1, 1n, Symbol("s")] }],
    ["an undefined member", { a: 1, b: undefined }],
    ["a getter", { x: getter() }],
    ["a setter without a getter", Object.defineProperty({ a: 1 }, "b", { set: () => undefined, enumerable: true })],
    ["a hidden member", Object.defineProperty({ a: 1 }, "b", { value: 2, enumerable: false })],
    ["a symbol key", { a: 1, [Symbol("s")]: 2 }],
    ["a class instance", [new (class Point { x = 1; })()]],
    ["a Date and a Map", [new Date(0), new Map()]],
    ["a sparse array", [[1, , 3]]],
    ["an array with an extra member", [Object.assign([1, 2], { more: true })]],
    ["10,001 elements", new Array(10_001).fill(0)],
    ["a cycle", (() => {
      const a: Record<string, unknown> = { x: 1 };
      a.self = { back: a };
      return a;
    })()],
    ["__proto__ as a member", JSON.parse('{"z":1,"__proto__":{"a":2}}') as unknown],
    ["a null-prototype record", Object.assign(Object.create(null) as object, { b: 1, a: [true] })],
    ["-0, 1e21 and small integers", [-0, 1e21, 5e-324, -2147483648]],
    ["literals and scalars at the top", null],
  ])("answers as the check does for %s", (_name, value) => {
    expectSameAnswer(value);
  });

  it("never calls a getter it refuses", () => {
    getterCalls.length = 0;
    expectSameAnswer([{ x: getter() }, manyKeys({ y: getter() })]);
    expect(getterCalls).toEqual([]);
  });

  it("adds a verified subtree's size and height where it is met", () => {
    const deep = freezeVerified(nest(60));
    const big = freezeVerified(["v".repeat(38), "w".repeat(38), "x".repeat(38)]);
    for (const value of [nest(4, deep), nest(5, deep), { a: deep }, [big, big], [big, big, "t".repeat(40)], [big, big, big]]) {
      expectSameAnswer(value);
    }
  });

  it("answers as the check does for random values with one bad part put in", () => {
    const random = createRandom(2025);
    const bad: unknown[] = [Number.NaN, undefined, "\udbff", "é".repeat(30), { [Symbol("s")]: 1 }, [1, , 2], nest(64), new Date(0)];
    for (let i = 0; i < 300; i++) {
      const value = random.json(4);
      if (i % 2 === 0 && typeof value === "object" && value !== null) {
        const spot = Array.isArray(value) ? value : (Object.values(value).find((v) => typeof v === "object" && v !== null) as unknown[] | Record<string, unknown> | undefined) ?? value;
        const part = bad[random.int(bad.length)];
        if (Array.isArray(spot)) spot.push(part);
        else Object.defineProperty(spot, "zz", { value: part, enumerable: true, writable: true, configurable: true });
      }
      expectSameAnswer(value);
    }
  });
});
