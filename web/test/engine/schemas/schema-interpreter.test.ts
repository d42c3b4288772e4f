import Ajv2020 from "ajv/dist/2020";
import { describe, expect, it } from "vitest";
import { createValidator, createValidators, type SchemaTable, type Validator } from "../../../src/engine/schemas/schema-interpreter";
import { createScalarPass } from "../../../src/engine/schemas/scalar-pass";
import { freezeVerified } from "../../../src/engine/base/strict";
import { createRandom } from "../random";
import { REPRESENTATION_CATALOGUE, TUPLE_06 } from "../../../src/engine/schemas/representation-catalogue";
import { CORE_CATALOGUE } from "../../../src/engine/schemas/core-catalogue";
import { buildLiteralGraph } from "../../../../tools/velm-writer/graph";
import { writeDocument } from "../../../../tools/velm-writer/document";
import { samplePayload } from "../../../../tools/velm-writer/sample-payload";

const SCALAR_TEXT = "^[^\\u0000-\\u001f\\u007f-\\u009f\\ud800-\\udfff]+$";

function check(schema: unknown, value: unknown, table: SchemaTable = {}) {
  const validate = createValidator(schema, table);
  const valid = validate(value);
  return { valid, errors: validate.errors };
}

describe("keywords", () => {
  const cases: Array<[string, unknown, unknown, boolean]> = [
    ["integer accepts 3", { type: "integer" }, 3, true],
    ["integer accepts 3.0", { type: "integer" }, 3.0, true],
    ["integer refuses 3.5", { type: "integer" }, 3.5, false],
    ["integer refuses NaN", { type: "integer" }, Number.NaN, false],
    ["integer refuses Infinity", { type: "integer" }, Infinity, false],
    ["number refuses NaN", { type: "number" }, Number.NaN, false],
    ["number refuses -Infinity", { type: "number" }, -Infinity, false],
    ["object refuses null", { type: "object" }, null, false],
    ["object refuses an array", { type: "object" }, [], false],
    ["array accepts an array", { type: "array" }, [], true],
    ["a type list", { type: ["string", "null"] }, null, true],
    ["a type list refuses others", { type: ["string", "null"] }, 1, false],
    ["true schema", true, { any: 1 }, true],
    ["false schema", false, null, false],
    ["a non-object schema accepts", 42, "x", true],
    ["ignored keywords", { format: "email", title: "t", contains: false, propertyNames: false }, ["x"], true],
    ["maxLength 1 takes one surrogate pair", { maxLength: 1 }, "\u{1F600}", true],
    ["maxLength 1 refuses two pairs", { maxLength: 1 }, "\u{1F600}\u{1F600}", false],
    ["minLength 2 refuses one surrogate pair", { minLength: 2 }, "\u{1F600}", false],
    ["minLength 2 takes two pairs", { minLength: 2 }, "\u{1F600}\u{1F600}", true],
    ["minLength 3 refuses two units", { minLength: 3 }, "ab", false],
    ["string keywords skip numbers", { minLength: 3, pattern: "^a" }, 7, true],
    ["multipleOf 0.1 accepts 0.3", { multipleOf: 0.1 }, 0.3, true],
    ["multipleOf 0.1 refuses 0.35", { multipleOf: 0.1 }, 0.35, false],
    ["multipleOf 2 refuses 3", { multipleOf: 2 }, 3, false],
    ["minimum", { minimum: 1 }, 1, true],
    ["exclusiveMinimum", { exclusiveMinimum: 1 }, 1, false],
    ["maximum", { maximum: 1 }, 1.5, false],
    ["exclusiveMaximum", { exclusiveMaximum: 1 }, 0.99, true],
    ["numeric keywords skip strings", { minimum: 10 }, "1", true],
    ["pattern is unanchored", { pattern: "b" }, "abc", true],
    ["pattern uses the Unicode flag", { pattern: "^.$" }, "\u{1F600}", true],
    ["scalar text accepts ASCII", { pattern: SCALAR_TEXT }, "plain text", true],
    ["scalar text accepts wide characters", { pattern: SCALAR_TEXT }, "é\u{1F600}", true],
    ["scalar text refuses U+0085", { pattern: SCALAR_TEXT }, "a\u0085", false],
    ["scalar text refuses a tab", { pattern: SCALAR_TEXT }, "a\tb", false],
    ["scalar text refuses the empty string", { pattern: SCALAR_TEXT }, "", false],
    ["scalar text refuses a lone surrogate", { pattern: SCALAR_TEXT }, "a\ud800", false],
    ["scalar text accepts long ASCII", { pattern: SCALAR_TEXT }, "x".repeat(40), true],
    ["scalar text accepts long wide text", { pattern: SCALAR_TEXT }, "x".repeat(40) + "é", true],
    ["scalar text refuses long text ending in U+007F", { pattern: SCALAR_TEXT }, "x".repeat(40) + "\u007f", false],
    ["scalar text refuses long text ending in a tab", { pattern: SCALAR_TEXT }, "x".repeat(40) + "\t", false],
    ["const compares deeply, ignoring key order", { const: { a: 1, b: [1, { c: 2 }] } }, { b: [1, { c: 2 }], a: 1 }, true],
    ["const refuses an extra key", { const: { a: 1 } }, { a: 1, b: undefined }, false],
    ["enum", { enum: ["a", 1, null] }, null, true],
    ["enum refuses", { enum: ["a", 1, null] }, "1", false],
    ["prefixItems and items false", { prefixItems: [{ type: "string" }], items: false }, ["a"], true],
    ["items false refuses extras", { prefixItems: [{ type: "string" }], items: false }, ["a", 1], false],
    ["items after the prefix", { prefixItems: [{ type: "string" }], items: { type: "number" } }, ["a", 1, 2], true],
    ["items after the prefix refuses", { prefixItems: [{ type: "string" }], items: { type: "number" } }, ["a", 1, "b"], false],
    ["uniqueItems refuses [1, 2, 1]", { uniqueItems: true }, [1, 2, 1], false],
    ["uniqueItems tells 1 from '1'", { uniqueItems: true }, [1, "1"], true],
    ["uniqueItems refuses a repeat at the end of a short list", { uniqueItems: true }, ["a", "b", "c", "d", "a"], false],
    ["uniqueItems takes a short list of distinct texts", { uniqueItems: true }, ["a", "b", "c", "d", "e"], true],
    ["uniqueItems refuses 0 and -0 in a short list", { uniqueItems: true }, [0, -0], false],
    ["uniqueItems refuses NaN twice in a short list", { uniqueItems: true }, [NaN, NaN], false],
    ["uniqueItems refuses a repeat in a long list", { uniqueItems: true }, [...Array.from({ length: 40 }, (_, i) => i), 39], false],
    ["uniqueItems takes a long list of distinct numbers", { uniqueItems: true }, Array.from({ length: 40 }, (_, i) => i), true],
    ["uniqueItems refuses equal objects in different key order", { uniqueItems: true }, [{ a: 1, b: 2 }, { b: 2, a: 1 }], false],
    ["array keywords skip objects", { minItems: 2, uniqueItems: true }, { a: 1 }, true],
    ["required present", { required: ["a"] }, { a: null }, true],
    ["required refuses an undefined member", { required: ["a"] }, { a: undefined }, false],
    ["required refuses an inherited member", { required: ["toString"] }, {}, false],
    ["required of __proto__", { required: ["__proto__"] }, JSON.parse('{"__proto__":1}'), true],
    ["additionalProperties schema", { properties: { a: {} }, additionalProperties: { type: "number" } }, { a: "x", b: 1 }, true],
    ["additionalProperties schema refuses", { properties: { a: {} }, additionalProperties: { type: "number" } }, { a: "x", b: "y" }, false],
    ["maxProperties", { maxProperties: 1 }, { a: 1, b: 2 }, false],
    ["minProperties", { minProperties: 1 }, {}, false],
    ["not", { not: { type: "string" } }, 1, true],
    ["not refuses", { not: { type: "string" } }, "s", false],
    ["anyOf", { anyOf: [{ type: "string" }, { type: "null" }] }, null, true],
    ["oneOf with two passing branches", { oneOf: [{ type: "number" }, { minimum: 0 }] }, 1, false],
    ["oneOf with one passing branch", { oneOf: [{ type: "number" }, { minimum: 0 }] }, -1, true],
    ["allOf", { allOf: [{ minimum: 0 }, { maximum: 2 }] }, 3, false],
    ["if/then", { if: { type: "number" }, then: { minimum: 0 }, else: { type: "string" } }, -1, false],
    ["if/else", { if: { type: "number" }, then: { minimum: 0 }, else: { type: "string" } }, "s", true],
    ["if without then", { if: { type: "number" }, else: { type: "string" } }, -5, true],
  ];
  it.each(cases)("%s", (_name, schema, value, valid) => {
    const result = check(schema, value);
    expect(result.valid).toBe(valid);
    if (valid) expect(result.errors).toBeNull();
    else expect(result.errors?.length).toBeGreaterThan(0);
  });

  it("resolves $defs and definitions references, and accepts unresolvable ones", () => {
    const table = { Name: { type: "string", minLength: 1 }, Alias: { $ref: "#/$defs/Name" } };
    expect(check({ $ref: "#/$defs/Alias" }, "", table).valid).toBe(false);
    expect(check({ $ref: "#/definitions/Name" }, "n", table).valid).toBe(true);
    for (const ref of ["#/$defs/Missing", "other.json#/$defs/Name", "#/properties/x", "#/$defs/toString"]) {
      expect(check({ $ref: ref }, { anything: [1] }, table).valid).toBe(true);
    }
    // A loop of references resolves to nothing and accepts.
    expect(check({ $ref: "#/$defs/A" }, 1, { A: { $ref: "#/$defs/B" }, B: { $ref: "#/$defs/A" } }).valid).toBe(true);
  });
});

describe("error records", () => {
  it("reports a missing member at the object's path", () => {
    const schema = { type: "object", properties: { asset: { type: "object", required: ["asset_id"] } } };
    expect(check(schema, { asset: {} }).errors).toEqual([
      {
        instancePath: "/asset",
        schemaPath: "#/properties/asset/required",
        keyword: "required",
        params: { missingProperty: "asset_id" },
        message: "must have required property 'asset_id'",
      },
    ]);
  });

  it("reports each additional member", () => {
    const { errors } = check({ properties: { a: {} }, additionalProperties: false }, { a: 1, b: 2 });
    expect(errors).toEqual([
      {
        instancePath: "",
        schemaPath: "#/additionalProperties",
        keyword: "additionalProperties",
        params: { additionalProperty: "b" },
        message: "must NOT have additional properties",
      },
    ]);
  });

  it("lists the passing branches of a oneOf", () => {
    const { errors } = check({ oneOf: [{ type: "number" }, { minimum: 0 }, { type: "string" }] }, 1);
    expect(errors).toEqual([
      { instancePath: "", schemaPath: "#/oneOf", keyword: "oneOf", params: { passingSchemas: [0, 1] }, message: "must match exactly one schema in oneOf" },
    ]);
  });

  it("reports the branches first, then the combinator", () => {
    const anyOf = check({ anyOf: [{ type: "string" }, { type: "null" }] }, 1).errors;
    expect(anyOf?.map((e) => [e.schemaPath, e.keyword])).toEqual([
      ["#/anyOf/0/type", "type"],
      ["#/anyOf/1/type", "type"],
      ["#/anyOf", "anyOf"],
    ]);
    const oneOf = check({ oneOf: [{ type: "string" }] }, 1).errors;
    expect(oneOf?.at(-1)).toMatchObject({ keyword: "oneOf", params: { passingSchemas: null } });
    const conditional = check({ if: { type: "number" }, then: { minimum: 5 } }, 1).errors;
    expect(conditional?.map((e) => e.keyword)).toEqual(["minimum", "if"]);
    expect(conditional?.[1]).toMatchObject({ params: { failingKeyword: "then" }, message: 'must match "then" schema' });
    // Nothing from inside `not` or the `if` test.
    expect(check({ not: { type: "number" } }, 1).errors).toEqual([
      { instancePath: "", schemaPath: "#/not", keyword: "not", params: {}, message: "must NOT be valid" },
    ]);
  });

  it("names the positions of duplicate items", () => {
    expect(check({ uniqueItems: true }, [1, 2, 1]).errors?.[0]).toMatchObject({
      keyword: "uniqueItems",
      params: { i: 2, j: 0 },
      message: "must NOT have duplicate items (items ## 0 and 2 are identical)",
    });
    expect(check({ uniqueItems: true }, [{ a: [1] }, 2, { a: [1] }]).errors?.[0]?.params).toEqual({ i: 2, j: 0 });
  });

  it.each([
    [{ type: ["string", "null"] }, 1, "type", { type: ["string", "null"] }, "must be string,null"],
    [{ const: "x" }, "y", "const", { allowedValue: "x" }, "must be equal to constant"],
    [{ enum: [1, 2] }, 3, "enum", { allowedValues: [1, 2] }, "must be equal to one of the allowed values"],
    [{ minimum: 2 }, 1, "minimum", { comparison: ">=", limit: 2 }, "must be >= 2"],
    [{ exclusiveMaximum: 2 }, 2, "exclusiveMaximum", { comparison: "<", limit: 2 }, "must be < 2"],
    [{ multipleOf: 3 }, 4, "multipleOf", { multipleOf: 3 }, "must be multiple of 3"],
    [{ maxLength: 1 }, "ab", "maxLength", { limit: 1 }, "must NOT have more than 1 characters"],
    [{ minLength: 3 }, "ab", "minLength", { limit: 3 }, "must NOT have fewer than 3 characters"],
    [{ pattern: "^a$" }, "b", "pattern", { pattern: "^a$" }, 'must match pattern "^a$"'],
    [{ minItems: 1 }, [], "minItems", { limit: 1 }, "must NOT have fewer than 1 items"],
    [{ prefixItems: [{}], items: false }, [1, 2], "items", { limit: 1 }, "must NOT have more than 1 items"],
    [{ maxProperties: 0 }, { a: 1 }, "maxProperties", { limit: 0 }, "must NOT have more than 0 properties"],
    [false, 1, "false schema", {}, "boolean schema is false"],
  ])("%j on %j", (schema, value, keyword, params, message) => {
    const { errors } = check(schema, value);
    expect(errors).toHaveLength(1);
    expect(errors?.[0]).toMatchObject({ instancePath: "", keyword, params, message });
  });

  it("writes JSON Pointer paths and continues schema paths from a reference", () => {
    const table = { Row: { type: "object", properties: { "a/b~c": { type: "array", items: { $ref: "#/$defs/Cell" } } } }, Cell: { type: "integer" } };
    const validators = createValidators(table, ["Row"]);
    const validate = validators.Row!;
    expect(validate({ "a/b~c": [1, "x"] })).toBe(false);
    expect(validate.errors).toEqual([
      { instancePath: "/a~1b~0c/1", schemaPath: "#/$defs/Cell/type", keyword: "type", params: { type: "integer" }, message: "must be integer" },
    ]);
  });

  it("keeps exactly one record when not collecting all errors", () => {
    const schema = { type: "object", required: ["a", "b"], properties: { c: { anyOf: [{ type: "string" }, { type: "null" }] } }, additionalProperties: false };
    const value = { c: 1, d: 2 };
    const all = createValidator(schema, {});
    expect(all(value)).toBe(false);
    expect(all.errors!.length).toBeGreaterThan(3);
    const first = createValidator(schema, {}, { allErrors: false });
    expect(first(value)).toBe(false);
    expect(first.errors).toHaveLength(1);
    expect(first.errors?.[0]).toEqual(all.errors?.[0]);
  });
});

describe("caches", () => {
  function counting() {
    let tests = 0;
    const regExp = (pattern: string, flags: string) => {
      const expression = new RegExp(pattern, flags);
      return { test: (s: string) => (tests++, expression.test(s)) };
    };
    return { regExp, count: () => tests };
  }

  const table = {
    Manifest: {
      type: "object",
      required: ["id", "nodes"],
      properties: { id: { pattern: "^m" }, nodes: { type: "array", items: { $ref: "#/$defs/IRReadNode" } } },
    },
    IRReadNode: { type: "object", properties: { id: { pattern: "^n" } } },
  };

  it("validates the same frozen manifest once", () => {
    const probe = counting();
    const validators = createValidators(table, ["Manifest", "IRReadNode"], { regExp: probe.regExp });
    const manifest = freezeVerified({ id: "m1", nodes: [{ id: "n1" }, { id: "n2" }] });
    expect(validators.Manifest!(manifest)).toBe(true);
    const after = probe.count();
    expect(after).toBe(3);
    expect(validators.Manifest!(manifest)).toBe(true);
    expect(validators.Manifest!.errors).toBeNull();
    expect(probe.count()).toBe(after);
    // Nodes that passed inside the manifest are remembered for their own type.
    expect(validators.IRReadNode!((manifest as { nodes: unknown[] }).nodes[0])).toBe(true);
    expect(probe.count()).toBe(after);
  });

  it("remembers nothing with cacheImmutable off", () => {
    const probe = counting();
    const validators = createValidators(table, ["Manifest", "IRReadNode"], { regExp: probe.regExp, cacheImmutable: false });
    const manifest = freezeVerified({ id: "m1", nodes: [{ id: "n1" }] });
    expect(validators.Manifest!(manifest)).toBe(true);
    expect(validators.Manifest!(manifest)).toBe(true);
    expect(validators.IRReadNode!((manifest as { nodes: unknown[] }).nodes[0])).toBe(true);
    expect(probe.count()).toBe(5);
  });

  it("checks a frozen value shared within one validation once", () => {
    const probe = counting();
    const validate = createValidators(table, ["Manifest"], { regExp: probe.regExp, cacheImmutable: false }).Manifest!;
    const node = Object.freeze({ id: "n1" });
    expect(validate({ id: "m1", nodes: [node, node, node] })).toBe(true);
    expect(probe.count()).toBe(2);
    expect(validate({ id: "m1", nodes: [node, { id: "n1" }, { id: "n1" }] })).toBe(true);
    expect(probe.count()).toBe(2 + 4);
  });

  it("does not remember unfrozen values, or values that failed", () => {
    const probe = counting();
    const validate = createValidators(table, ["Manifest"], { regExp: probe.regExp }).Manifest!;
    const open = { id: "m1", nodes: [] as unknown[] };
    expect(validate(open)).toBe(true);
    open.id = "x";
    expect(validate(open)).toBe(false);
    const bad = freezeVerified({ id: "x", nodes: [] });
    expect(validate(bad)).toBe(false);
    const before = probe.count();
    expect(validate(bad)).toBe(false);
    expect(probe.count()).toBeGreaterThan(before);
  });

  it("takes a vouched-for verified value as passed where it is met later, and nothing else", () => {
    const probe = counting();
    const validators = createValidators(table, ["Manifest", "IRReadNode"], { regExp: probe.regExp });
    const node = freezeVerified<object>({ id: "n1" });
    validators.IRReadNode!.vouch(node);
    expect(validators.Manifest!(freezeVerified({ id: "m1", nodes: [node] }))).toBe(true);
    expect(probe.count()).toBe(1); // the manifest's id only
    // Unverified values, frozen or not, are still checked (and refused where they fail).
    const frozenOnly = Object.freeze({ id: "x1" });
    const open = { id: "x2" };
    validators.IRReadNode!.vouch(frozenOnly);
    validators.IRReadNode!.vouch(open);
    expect(validators.IRReadNode!(frozenOnly)).toBe(false);
    expect(validators.IRReadNode!(open)).toBe(false);
    // Validators that remember nothing take nothing on trust either.
    const forgetful = createValidators(table, ["IRReadNode"], { cacheImmutable: false });
    const bad = freezeVerified<object>({ id: "x3" });
    forgetful.IRReadNode!.vouch(bad);
    expect(forgetful.IRReadNode!(bad)).toBe(false);
  });

  it("does not remember a shallow-frozen value whose insides can change", () => {
    const probe = counting();
    const validate = createValidators(table, ["Manifest"], { regExp: probe.regExp }).Manifest!;
    const node = { id: "n1" };
    const shallow = Object.freeze({ id: "m1", nodes: [node] });
    expect(validate(shallow)).toBe(true);
    node.id = "bad";
    expect(validate(shallow)).toBe(false);
  });

  it("skips running the scalar-text pattern for printable ASCII unless a factory is given", () => {
    const probe = counting();
    const shortcut = createValidator({ pattern: SCALAR_TEXT }, {}, { regExp: undefined });
    expect(shortcut("abc")).toBe(true);
    const withFactory = createValidator({ pattern: SCALAR_TEXT }, {}, { regExp: probe.regExp });
    expect(withFactory("abc")).toBe(true);
    expect(probe.count()).toBe(1);
  });
});

describe("agreement with Ajv on random values", () => {
  const schemas: unknown[] = [
    { type: "object", required: ["a"], properties: { a: { type: "string", minLength: 1, maxLength: 3 }, b: { type: "array", items: { type: "number" }, uniqueItems: true } }, additionalProperties: false },
    { anyOf: [{ type: "string", pattern: "^[a-z]+$" }, { type: "integer", minimum: -100, maximum: 100 }, { type: "null" }] },
    { oneOf: [{ type: "number", multipleOf: 5 }, { type: "number", exclusiveMaximum: 0 }, { type: "array", maxItems: 2 }] },
    { type: "array", prefixItems: [{ type: "boolean" }, { enum: [null, "a", 3] }], items: false, minItems: 1 },
    { if: { type: "object", required: ["0"] }, then: { maxProperties: 2 }, else: { not: { type: "array" } } },
    { allOf: [{ type: ["object", "array"] }, { not: { const: [] } }, { minProperties: 1 }] },
    { type: "array", items: { $ref: "#/$defs/Node" }, $defs: { Node: { type: "object", properties: { "1": { $ref: "#/$defs/Node" } } } } },
  ];

  it("gives the same yes or no", () => {
    const ajv = new Ajv2020({ strict: false, allErrors: true, multipleOfPrecision: 12 });
    const random = createRandom(2020);
    for (const schema of schemas) {
      const ours = createValidator(schema, ((schema as Record<string, unknown>).$defs ?? {}) as SchemaTable);
      const theirs = ajv.compile(schema as object);
      for (let i = 0; i < 400; i++) {
        const value = random.json(3);
        expect(ours(value), `${JSON.stringify(schema)} on ${JSON.stringify(value)}`).toBe(theirs(value));
      }
    }
  });
});

describe("verified records, checked through their kept key lists", () => {
  const closed = {
    type: "object",
    required: ["id", "kind"],
    properties: { id: { type: "string" }, kind: { enum: ["a", "b"] }, note: { type: "string", minLength: 2 } },
    additionalProperties: false,
    minProperties: 2,
    maxProperties: 3,
  };
  const open = { type: "object", required: ["id"], properties: { id: { type: "string" }, n: { type: "integer" } } };
  const checked = { type: "object", properties: { id: { type: "string" } }, additionalProperties: { type: "integer" } };
  const wide = Object.fromEntries(Array.from({ length: 70 }, (_, i) => [`k${i}`, i]));
  // Lists alternate so that an answer kept for one list is never given for another.
  const records: unknown[] = [
    { id: "x", kind: "a" },
    { id: "x", kind: "a", extra: 1 },
    { kind: "b", id: "y" },
    { id: "x", kind: "a" },
    { id: "x" },
    { id: "x", kind: "c" },
    { id: "x", kind: "a", note: "no" },
    { id: "x", kind: "a", note: "n" },
    { id: "x", kind: "a", n: 1.5 },
    { id: "x", n: 2 },
    { id: 1, n: 2 },
    { n: 2 },
    { id: "x", kind: "a" },
    {},
    wide,
    { ...wide, id: "x", kind: "a" },
  ];

  it.each([
    ["closed, counted and required", closed],
    ["open", open],
    ["open, other members checked", checked],
  ])("agrees with the same records unverified: %s", (_name, schema) => {
    const verified = createValidator(schema, {});
    const plain = createValidator(schema, {});
    for (const record of records) {
      const expected = plain(structuredClone(record));
      expect(verified(freezeVerified(structuredClone(record))), JSON.stringify(record)).toBe(expected);
    }
    // The same answers a second time round, the lists now met before.
    for (const record of records) {
      expect(verified(freezeVerified(structuredClone(record))), JSON.stringify(record)).toBe(plain(structuredClone(record)));
    }
  });
});

type Json = Record<string, unknown>;

/** Strings that break one schema rule or another, or match a tag. */
const oddStrings = ["", " ", "x", "a\u0085", "a\ud800", "é".repeat(257), "sha256:" + "0".repeat(64), "topic", "asset", "judgment", "provided"];

/** Every container in a value with the path to it. */
function containers(value: unknown, out: unknown[][] = []): unknown[][] {
  if (typeof value === "object" && value !== null) {
    out.push([value]);
    for (const member of Object.values(value)) containers(member, out);
  }
  return out;
}

/** The value with one change at a random place: a member replaced, removed, added or repeated. */
function mutateOnce(value: unknown, random: ReturnType<typeof createRandom>): unknown {
  const copy = structuredClone(value);
  const [target] = random.pick(containers(copy)) as [Json | unknown[]];
  const keys = Object.keys(target);
  const key = keys.length > 0 ? random.pick(keys) : "0";
  const replacement = () => (random.int(2) === 0 ? random.pick(oddStrings) : random.pick([random.json(2), 0, -1, 1.5, 8_388_609, null, true, [], {}]));
  switch (random.int(4)) {
    case 0:
      (target as Json)[key] = replacement();
      break;
    case 1:
      if (Array.isArray(target)) target.splice(Number(key), 1);
      else delete (target as Json)[key];
      break;
    case 2:
      if (Array.isArray(target)) target.push(structuredClone(target[0] ?? replacement()));
      else (target as Json)[random.pick(["extra", "kind", "id", "state", "value"])] = replacement();
      break;
    default: {
      const member = (target as Json)[key];
      if (typeof member === "string") (target as Json)[key] = random.pick(oddStrings);
      else if (typeof member === "number") (target as Json)[key] = random.pick([member + 0.5, -member - 1, member * 1e9]);
      else (target as Json)[key] = replacement();
    }
  }
  return copy;
}

describe("agreement with Ajv on the catalogues", () => {
  const graph = buildLiteralGraph({ judgments: 3, ownedPerJudgment: 2 }) as unknown as Json;
  const { asset_uid: _uid, title: _title, ...graphMembers } = graph;
  const samples: Array<[string, SchemaTable, unknown]> = [
    ["Manifest06Candidate", REPRESENTATION_CATALOGUE, writeDocument(buildLiteralGraph()).manifest],
    ["CanonicalIR06Candidate", REPRESENTATION_CATALOGUE, { contract: "velm.canonical-ir/0.6.1", tuple: { ...TUPLE_06 }, ...graphMembers }],
    ["Payload", CORE_CATALOGUE, samplePayload()],
  ];
  it.each(samples)("%s: the same yes or no on one-change variants, fresh and frozen", (type, table, sample) => {
    const ajv = new Ajv2020({ strict: false, allErrors: false, unicodeRegExp: true });
    const theirs = ajv.compile({ $defs: table, $ref: `#/$defs/${type}` });
    // One set of validators for the whole run, so values remembered from
    // earlier variants are in play for later ones.
    const ours = createValidators(table, [type, "IRReadNode", "ExpansionTarget", "Ref"]);
    expect(ours[type]!(sample)).toBe(true);
    expect(theirs(sample)).toBe(true);
    const random = createRandom(type.length * 7919);
    let refused = 0;
    for (let i = 0; i < 300; i++) {
      const variant = mutateOnce(sample, random);
      const expected = theirs(variant);
      if (!expected) refused++;
      expect(ours[type]!(variant), `${type} variant ${i}`).toBe(expected);
      expect(ours[type]!.errors === null).toBe(expected);
      let frozen: unknown;
      try {
        frozen = freezeVerified(structuredClone(variant));
      } catch {
        continue;
      }
      expect(ours[type]!(frozen), `${type} frozen variant ${i}`).toBe(expected);
      expect(ours[type]!(frozen), `${type} frozen variant ${i}, again`).toBe(expected);
    }
    // The variants exercise both answers.
    expect(refused).toBeGreaterThan(50);
    expect(refused).toBeLessThan(290);
  });
});

describe("standing in for the string pass", () => {
  const strict = new Set(["Identifier", "EntryName", "RuntimeMandatoryEntryName", "Timestamp"]);
  // Strings the schemas accept and the strict rules refuse, and good ones.
  const ruleBreakers = ["é".repeat(129), "2023-02-30T00:00:00Z", "a/./b", "a//b", "/abs", "C:drive", "a\\b", "2024-02-29T00:00:00Z", "fine-id"];
  const graph = buildLiteralGraph({ judgments: 3, ownedPerJudgment: 2 }) as unknown as Json;
  const { asset_uid: _uid, title: _title, ...graphMembers } = graph;
  const ir = { contract: "velm.canonical-ir/0.6.1", tuple: { ...TUPLE_06 }, ...graphMembers };
  const payload = samplePayload();
  const deep = (levels: number): unknown => {
    let value: unknown = { kind: "text", value: "x" };
    for (let i = 0; i < levels; i++) value = { kind: "list", items: [value] };
    return value;
  };
  // The last payload holds a result nested past the limit the string pass
  // refuses at, which the check must leave to that pass.
  const samples: Array<[string, SchemaTable, unknown, "stands in" | "too deep"]> = [
    ["Manifest06Candidate", REPRESENTATION_CATALOGUE, writeDocument(buildLiteralGraph()).manifest, "stands in"],
    ["CanonicalIR06Candidate", REPRESENTATION_CATALOGUE, ir, "stands in"],
    ["Payload", CORE_CATALOGUE, payload, "stands in"],
    [
      "Payload",
      CORE_CATALOGUE,
      { ...payload, judgments: [{ ...(payload.judgments as Json[])[0], result: { contract_ref: "c", result_type: { term: "t" }, value: deep(40) } }] },
      "too deep",
    ],
  ];

  /** Every string in a value with its holder and key. */
  function strings(value: unknown, out: Array<[Json | unknown[], string]> = []): Array<[Json | unknown[], string]> {
    if (typeof value === "object" && value !== null) {
      for (const [key, member] of Object.entries(value)) {
        if (typeof member === "string") out.push([value as Json, key]);
        else strings(member, out);
      }
    }
    return out;
  }

  /** What the schema check and the string pass decide, each run on its own. */
  function separately(validate: Validator, pass: ReturnType<typeof createScalarPass>, type: string, value: unknown) {
    if (!validate(value)) return { valid: false, error: validate.errors?.[0] };
    try {
      pass.run(type, value, "", (path, reason) => {
        throw new Error(`${path} ${reason}`);
      });
      return { valid: true, error: undefined };
    } catch (failure) {
      return { valid: true, error: (failure as Error).message };
    }
  }

  /** The same with the check standing in for the pass where it can. */
  function together(validate: Validator, pass: ReturnType<typeof createScalarPass>, type: string, value: unknown) {
    if (!validate(value)) return { valid: false, error: validate.errors?.[0] };
    if (validate.stringsChecked) return { valid: true, error: undefined };
    return separately(validate, pass, type, value);
  }

  it.each(samples)("%s: the same refusal, or none, for variants with one string or member changed (%#)", (type, table, sample, expectation) => {
    const catalogue = table as Record<string, Record<string, unknown>>;
    const alone = createValidators(table, [type, "IRReadNode"]);
    const alonePass = createScalarPass(catalogue, strict);
    const pass = createScalarPass(catalogue, strict);
    const joined = createValidators(table, [type, "IRReadNode"], { strings: pass });
    expect(together(joined[type]!, pass, type, sample)).toEqual(separately(alone[type]!, alonePass, type, sample));
    const random = createRandom(type.length * 104_729);
    let skipped = 0;
    for (let i = 0; i < 300; i++) {
      let variant: unknown;
      if (i % 2 === 0) {
        variant = structuredClone(sample);
        const [holder, key] = random.pick(strings(variant));
        (holder as Json)[key] = random.pick(ruleBreakers);
      } else variant = mutateOnce(sample, random);
      const expected = separately(alone[type]!, alonePass, type, variant);
      expect(together(joined[type]!, pass, type, variant), `${type} variant ${i}`).toEqual(expected);
      if (joined[type]!.stringsChecked) skipped++;
      let frozen: unknown;
      try {
        frozen = freezeVerified(structuredClone(variant));
      } catch {
        continue;
      }
      // Frozen: nodes first on their own, as the reader checks them, then the whole.
      for (const node of ((frozen as Json).nodes as unknown[] | undefined) ?? []) {
        expect(together(joined.IRReadNode!, pass, "IRReadNode", node)).toEqual(separately(alone.IRReadNode!, alonePass, "IRReadNode", node));
      }
      expect(together(joined[type]!, pass, type, frozen), `${type} frozen variant ${i}`).toEqual(expected);
      expect(together(joined[type]!, pass, type, frozen), `${type} frozen variant ${i}, again`).toEqual(expected);
    }
    // The check stands in for the pass often enough to matter, and only
    // rarely where most variants keep the deep result.
    if (expectation === "stands in") expect(skipped).toBeGreaterThan(20);
    else expect(skipped).toBeLessThan(60);
  });

  /** A record schema `levels` deep whose innermost member is a remembered type. */
  function nestedRecords(levels: number): Record<string, unknown> {
    let schema: Record<string, unknown> = { $ref: "#/$defs/IRReadNode" };
    for (let i = 0; i < levels; i++) schema = { type: "object", properties: { n: schema } };
    return schema;
  }
  const nestedValue = (levels: number, inner: unknown): unknown => {
    let value = inner;
    for (let i = 0; i < levels; i++) value = { n: value };
    return value;
  };

  describe("on a small catalogue", () => {
    const idRef = { $ref: "#/$defs/Identifier" };
    const table: SchemaTable = {
      Identifier: { type: "string" },
      // The string pass follows both branches of an object, whichever passes.
      Either: { anyOf: [{ type: "object", properties: { a: { type: "string" } } }, { type: "object", properties: { a: idRef } }] },
      One: { oneOf: [{ type: "object", properties: { a: idRef }, required: ["b"] }, { type: "object", required: ["a"] }] },
      // A value met before as a remembered type, then under records nested
      // `levels` deep.
      IRReadNode: { type: "array", items: idRef },
      Shallow: nestedRecords(10),
      Deep: nestedRecords(64),
    };
    const setUp = () => {
      const pass = createScalarPass(table as Record<string, Record<string, unknown>>, strict);
      return { pass, validators: createValidators(table, ["Either", "One", "IRReadNode", "Shallow", "Deep"], { strings: pass }) };
    };
    const refusal = (pass: ReturnType<typeof createScalarPass>, type: string, value: unknown): string | null => {
      try {
        pass.run(type, value, "", (path, reason) => {
          throw new Error(`${path} (${reason})`);
        });
        return null;
      } catch (failure) {
        return (failure as Error).message;
      }
    };

    it.each<[string, unknown, string | null]>([
      ["Either", { a: "" }, "/a (invalid Identifier)"],
      ["Either", { a: "fine" }, null],
      ["One", { a: "" }, "/a (invalid Identifier)"],
      ["One", { a: "fine" }, null],
    ])("%s %j: a branch the check passed over is walked as the pass walks it", (type, value, expected) => {
      const { pass, validators } = setUp();
      expect(validators[type]!(value)).toBe(true);
      expect(validators[type]!.stringsChecked).toBe(expected === null);
      expect(refusal(pass, type, value)).toBe(expected);
    });

    it("leaves a remembered value met too deep to the pass", () => {
      const { pass, validators } = setUp();
      const node = freezeVerified(["a", "b"]);
      expect(validators.IRReadNode!(node)).toBe(true);
      expect(validators.IRReadNode!.stringsChecked).toBe(true);
      expect(validators.Shallow!(nestedValue(10, node))).toBe(true);
      expect(validators.Shallow!.stringsChecked).toBe(true);
      expect(refusal(pass, "Shallow", nestedValue(10, node))).toBeNull();
      expect(validators.Deep!(nestedValue(64, node))).toBe(true);
      expect(validators.Deep!.stringsChecked).toBe(false);
      expect(refusal(pass, "Deep", nestedValue(64, node))).toMatch(/max depth exceeded/);
    });
  });

  it("leaves the nesting limit to the pass", () => {
    const pass = createScalarPass(CORE_CATALOGUE as Record<string, Record<string, unknown>>, strict);
    const validate = createValidators(CORE_CATALOGUE, ["SemanticValue"], { strings: pass }).SemanticValue!;
    expect(validate(deep(20))).toBe(true);
    expect(validate.stringsChecked).toBe(true);
    expect(validate(deep(40))).toBe(true);
    expect(validate.stringsChecked).toBe(false);
    expect(() => pass.run("SemanticValue", deep(40), "", () => { throw new Error("deep"); })).toThrow("deep");
  });
});
