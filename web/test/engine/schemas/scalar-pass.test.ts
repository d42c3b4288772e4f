import { describe, expect, it } from "vitest";
import { createScalarPass } from "../../../src/engine/schemas/scalar-pass";
import type { Catalogue } from "../../../src/engine/schemas/representation-catalogue";
import { identifier } from "../../../src/engine/base/names";

const ref = (name: string) => ({ $ref: `#/$defs/${name}` });

// A small catalogue with every construct the walk follows: references to
// typed strings, allOf, tagged branches, arrays, properties, recursion, and
// members whose schemas reach no typed string.
const catalogue: Catalogue = {
  Identifier: { type: "string" },
  Timestamp: { type: "string" },
  Pair: { type: "object", properties: { a: ref("Identifier"), "b/c": ref("Identifier") } },
  Tagged: {
    oneOf: [
      { type: "object", properties: { kind: { const: "x" }, id: ref("Identifier") } },
      { type: "object", properties: { kind: { const: "y" }, at: ref("Timestamp") } },
    ],
  },
  Both: { allOf: [ref("Pair")], properties: { c: ref("Identifier") } },
  Ids: { type: "array", items: ref("Identifier") },
  Nest: {
    type: "object",
    properties: {
      free: true,
      inner: ref("Nest"),
      list: { allOf: [ref("Identifier")], items: true },
      id: ref("Identifier"),
    },
  },
};

/** The first failure of a run as [path, reason], or null when the value passes. */
function firstFailure(type: string, value: unknown): [string, string] | null {
  const pass = createScalarPass(catalogue, new Set(["Identifier", "Timestamp"]));
  try {
    pass.run(type, value, "/root", (path, reason) => {
      throw [path, reason];
    });
    return null;
  } catch (failure) {
    return failure as [string, string];
  }
}

/** A Nest value with `bottom` at nesting depth `depth`. */
function nested(depth: number, bottom: Record<string, unknown>): unknown {
  let value: Record<string, unknown> = bottom;
  for (let i = 0; i < depth; i++) value = { inner: value };
  return value;
}

const deepPath = (depth: number, tail: string) => `/root${"/inner".repeat(depth)}${tail}`;

describe("the scalar pass", () => {
  it.each<[string, string, unknown, [string, string] | null]>([
    ["accepts good strings", "Pair", { a: "x", "b/c": "y" }, null],
    ["names a bad member, escaping its key", "Pair", { a: "x", "b/c": "bad\u0000" }, ["/root/b~1c", "invalid Identifier"]],
    ["reports members in the schema's order, not the value's", "Pair", { "b/c": "", a: "" }, ["/root/a", "invalid Identifier"]],
    ["walks allOf before the record's own members", "Both", { c: "", a: "" }, ["/root/a", "invalid Identifier"]],
    ["checks every array item", "Ids", ["a", "b", "\u0085"], ["/root/2", "invalid Identifier"]],
    ["follows the branch whose constant agrees", "Tagged", { kind: "x", id: "" }, ["/root/id", "invalid Identifier"]],
    ["skips a branch whose constant disagrees", "Tagged", { kind: "y", id: "" }, null],
    ["checks a timestamp's calendar day", "Tagged", { kind: "y", at: "2023-02-30T00:00:00Z" }, ["/root/at", "invalid Timestamp"]],
    ["follows every branch when the tag is absent", "Tagged", { id: "" }, ["/root/id", "invalid Identifier"]],
    ["leaves values of other types alone", "Pair", { a: 5, "b/c": ["", {}] }, null],
    ["accepts a string at the depth limit", "Nest", nested(63, { id: "x", free: 1 }), null],
    ["refuses past the depth limit at the first member, even one no rule reaches", "Nest", nested(64, { id: "x", free: 1 }), [deepPath(64, "/free"), "max depth exceeded"]],
    ["refuses past the depth limit at a typed member", "Nest", nested(64, { id: "x" }), [deepPath(64, "/id"), "max depth exceeded"]],
    ["refuses past the depth limit at the first item of an untyped list", "Nest", nested(63, { list: [1, 2] }), [deepPath(63, "/list/0"), "max depth exceeded"]],
    ["walks into a nested record before a later member", "Nest", nested(3, { id: "", inner: { id: "" } }), [deepPath(4, "/id"), "invalid Identifier"]],
  ])("%s", (_label, type, value, expected) => {
    expect(firstFailure(type, value)).toEqual(expected);
    // A frozen copy gives the same answer, and so does a second run over it.
    const frozen = deepFreeze(structuredClone(value));
    expect(firstFailure(type, frozen)).toEqual(expected);
  });

  it("remembers a frozen list under the schema it was walked with, not under another", () => {
    const pass = createScalarPass(catalogue, new Set(["Identifier", "Timestamp"]));
    const failures: string[] = [];
    const record = (path: string): never => {
      failures.push(path);
      throw new Error(path);
    };
    const ids = Object.freeze(["a", "b", "c", ""]);
    // Nest's list member checks no item, so the list passes there ...
    pass.run("Nest", Object.freeze({ list: ids }), "", record);
    // ... and is still walked item by item as a list of identifiers.
    expect(() => pass.run("Ids", ids, "", record)).toThrow();
    expect(() => pass.run("Ids", Object.freeze(["a", "b", "c", "d"]), "", record)).not.toThrow();
    expect(failures).toEqual(["/3"]);
  });
});

function deepFreeze<T>(value: T): T {
  if (typeof value === "object" && value !== null) {
    for (const member of Object.values(value)) deepFreeze(member);
    Object.freeze(value);
  }
  return value;
}

describe("the identifier rule", () => {
  it.each([
    "a",
    "node:0123456789abcdef",
    " ~!#$%&'()*+,-./:;<=>?@[]^_`{|}",
    "x".repeat(256),
    "x".repeat(257),
    "",
    "a\u007f",
    "a\u001f",
    "a\u0085",
    "é".repeat(128),
    "é".repeat(129),
    "a\ud800",
    "\u{1F600}",
  ])("holds %j to names' own identifier rule", (text) => {
    const pass = createScalarPass(catalogue, new Set(["Identifier"]));
    let refused = false;
    try {
      pass.run("Identifier", text, "", () => {
        throw new Error("refused");
      });
    } catch {
      refused = true;
    }
    expect(!refused).toBe(identifier(text));
  });
});

