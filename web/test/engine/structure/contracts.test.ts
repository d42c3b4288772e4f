import { describe, expect, it } from "vitest";
import { compatible, covers, project, validContract, validShape, valueForContract, valueFitsShape } from "../../../src/engine/structure/contracts";

type Json = Record<string, any>;

const text = { kind: "scalar", scalar_type: "text" };
const number = { kind: "scalar", scalar_type: "number" };
const list = (minimum: number, maximum: number | null, item: Json = text): Json => ({ kind: "list", item_shape: item, minimum, maximum });
const record = (...fields: Array<[string, boolean, Json]>): Json => ({ kind: "record", fields: fields.map(([name, required, shape]) => ({ name, required, shape })) });
const contract = (shape: Json, minimum = 1, maximum: number | null = 1, types: Json[] = [{ term: "text" }]): Json => ({
  id: "c",
  form: { term: "text" },
  shape,
  minimum,
  maximum,
  allowed_result_types: types,
});
const t = (value: string): Json => ({ kind: "text", value });
const items = (...values: Json[]): Json => ({ kind: "list", items: values });
const fields = (...pairs: Array<[string, Json]>): Json => ({ kind: "record", fields: pairs.map(([name, value]) => ({ name, value })) });

describe("shapes and contracts", () => {
  it.each([
    ["a scalar", text, true],
    ["an unknown scalar type", { kind: "scalar", scalar_type: "date" }, false],
    ["a list with maximum null", list(0, null), true],
    ["a list with minimum 2 and maximum 1", list(2, 1), false],
    ["a list with a negative minimum", list(-1, null), false],
    ["a record with two fields of one name", record(["a", true, text], ["a", false, text]), false],
    ["a record without fields", { kind: "record", fields: [] }, false],
    ["a map kind", { kind: "map" }, false],
  ])("%s", (_name, shape, valid) => {
    expect(validShape(shape)).toBe(valid);
  });

  it("refuses a shape nested deeper than 64 levels", () => {
    let shape: Json = text;
    for (let i = 0; i < 70; i += 1) shape = list(0, null, shape);
    expect(validShape(shape)).toBe(false);
  });

  it.each([
    ["valid", contract(text), true],
    ["repeated allowed types", contract(text, 1, 1, [{ term: "text" }, { term: "text" }]), false],
    ["no allowed types", contract(text, 1, 1, []), false],
    ["an emission list", { id: "e", kind: "emission_list", policy_ref: "p" }, false],
  ])("contract %s", (_name, value, valid) => {
    expect(validContract(value)).toBe(valid);
  });
});

describe("values", () => {
  const shape = record(["a", true, text], ["b", false, list(1, 2)]);
  it.each([
    ["every required field", fields(["a", t("x")]), true],
    ["an optional list within its bounds", fields(["a", t("x")], ["b", items(t("y"), t("z"))]), true],
    ["a list over its maximum", fields(["a", t("x")], ["b", items(t("1"), t("2"), t("3"))]), false],
    ["a field the shape does not declare", fields(["a", t("x")], ["c", t("y")]), false],
    ["a missing required field", fields(["b", items(t("y"))]), false],
    ["one field twice", fields(["a", t("x")], ["a", t("y")]), false],
    ["a scalar of another kind", fields(["a", { kind: "number", value: 1 }]), false],
  ])("a record value with %s", (_name, value, fits) => {
    expect(valueFitsShape(value, shape)).toBe(fits);
  });

  it("counts list items at the root against the contract's bounds", () => {
    const c = contract(list(0, null), 2, 3);
    expect(valueForContract(items(t("a")), c)).toBe(false);
    expect(valueForContract(items(t("a"), t("b")), c)).toBe(true);
    expect(valueForContract(items(t("a"), t("b"), t("c"), t("d")), c)).toBe(false);
    expect(valueForContract(t("a"), contract(text, 2, null))).toBe(false);
  });
});

describe("compatibility and projection", () => {
  it.each([
    ["the same contract", contract(text), contract(text), true],
    ["another shape", contract(number), contract(text), false],
    ["a lower minimum", contract(list(0, null), 0, null), contract(list(0, null), 1, null), false],
    ["an unbounded producer into a bounded consumer", contract(list(0, null), 1, null), contract(list(0, null), 1, 5), false],
    ["a tighter maximum", contract(list(0, null), 1, 2), contract(list(0, null), 1, 5), true],
    ["an allowed type the consumer lacks", contract(text, 1, 1, [{ term: "text" }, { term: "list" }]), contract(text), false],
    ["emission lists that differ", { id: "e", kind: "emission_list", policy_ref: "p" }, { id: "e", kind: "emission_list", policy_ref: "q" }, false],
  ])("%s", (_name, a, b, ok) => {
    expect(compatible(a, b)).toBe(ok);
  });

  it("checks nothing when a side is unknown", () => {
    expect(compatible(undefined, contract(text))).toBe(true);
  });

  it("projects through record fields to the field's bounds", () => {
    const c = contract(record(["a", true, list(2, 4)], ["b", true, text]));
    expect(project(c, ["a"])).toMatchObject({ shape: list(2, 4), minimum: 2, maximum: 4 });
    expect(project(c, ["b"])).toMatchObject({ shape: text, minimum: 1, maximum: 1 });
    expect(project(c, ["c"])).toBeNull();
    expect(project(c, ["b", "x"])).toBeNull();
  });
});

describe("coverage", () => {
  const shape = record(["a", true, record(["x", true, text], ["y", false, text])], ["b", true, text], ["c", false, text]);
  it.each([
    ["the whole value", [[]], true],
    ["the whole value and a field", [[], ["a"]], false],
    ["both required fields", [["a"], ["b"]], true],
    ["a field and a path inside it", [["a"], ["a", "x"]], false],
    ["a required inner field by a longer path", [["a", "x"], ["b"]], true],
    ["a missing required field", [["a"]], false],
    ["a field the shape does not have", [["a"], ["b"], ["d"]], false],
  ])("%s", (_name, paths, ok) => {
    expect(covers(shape, paths as string[][])).toBe(ok);
  });
});
