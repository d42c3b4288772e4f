import { describe, expect, it } from "vitest";
import { freezeVerified } from "../../../src/engine/base/strict";
import { plainCopy } from "../../../src/engine/views/plain-copy";
import { createRandom } from "../random";

/** Every object reachable from `a` and `b` at the same place, where one is the other. */
function shared(a: unknown, b: unknown, path = "$", out: string[] = []): string[] {
  if (typeof a !== "object" || a === null || typeof b !== "object" || b === null) return out;
  if (a === b) out.push(path);
  for (const key of Object.keys(a)) shared((a as Record<string, unknown>)[key], (b as Record<string, unknown>)[key], `${path}.${key}`, out);
  return out;
}

describe("plainCopy", () => {
  it("copies random strict values whole, unfrozen and sharing nothing with a frozen original", () => {
    const random = createRandom(2050);
    for (let i = 0; i < 300; i++) {
      const original = freezeVerified(random.json(4));
      const copy = plainCopy(original);
      expect(copy).toEqual(original);
      expect(JSON.stringify(copy)).toBe(JSON.stringify(original));
      expect(shared(copy, original)).toEqual([]);
      if (typeof copy === "object" && copy !== null) expect(Object.isFrozen(copy)).toBe(false);
    }
  });

  it.each([
    ["a key named __proto__ stays a member", JSON.parse('{"__proto__":{"a":1},"b":[1,{"__proto__":null}]}')],
    ["a record without a prototype", Object.assign(Object.create(null), { a: [1, 2], b: { c: "d" } })],
    ["undefined members", { a: undefined, b: [undefined, null] }],
    ["scalars", "text"],
  ])("keeps what a structured clone keeps: %s", (_name, value) => {
    const copy = plainCopy(value);
    expect(copy).toEqual(structuredClone(value));
    expect(Object.keys(copy as object)).toEqual(Object.keys(value as object));
    if (typeof value === "object") expect(Object.getPrototypeOf(copy)).toBe(Object.prototype);
  });

  it("hands values that are not plain to the structured clone", () => {
    const value = { when: new Date(5), map: new Map([["k", { v: 1 }]]), bytes: new Uint8Array([1, 2]) };
    const copy = plainCopy(value);
    expect(copy.when).toBeInstanceOf(Date);
    expect(copy.when).not.toBe(value.when);
    expect(copy.map.get("k")).toEqual({ v: 1 });
    expect(copy.map).not.toBe(value.map);
    expect(copy.bytes).toEqual(value.bytes);
    expect(copy.bytes).not.toBe(value.bytes);
  });
});
