import { describe, expect, it } from "vitest";
import { freezeVerified } from "../../../src/engine/base/strict";
import { declarationRecord, renderHistory, renderPlain, renderScope, renderSemantic, termRecord } from "../../../src/engine/views/content-tree";
import { label, resultKindLabel, termLabel } from "../../../src/engine/views/view-labels";

const t = (text: string) => ({ kind: "text", text });

describe("plain values", () => {
  it.each([
    ["undefined", undefined, t("当前读取未提供")],
    ["null", null, t("null")],
    ["a number", 3, t("3")],
    ["a boolean", false, t("false")],
    ["an array", ["a", null], { kind: "list", items: [t("a"), t("null")], empty: "已声明为空" }],
    ["an object", { a: 1, b: [] }, { kind: "record", rows: [{ label: "a", value: t("1") }, { label: "b", value: { kind: "list", items: [], empty: "已声明为空" } }] }],
  ])("%s", (_name, value, expected) => {
    expect(renderPlain(value)).toEqual(expected);
  });

  it("renders a verified value's members in the order of its unfrozen twin", () => {
    // Keys that are integers list first, and records of the same keys in another order share no key list.
    const twin = () => ({ z: { b: 1, a: [{ "2": "x", k: true, "1": null }] }, a: { a: 1, b: 2 }, "10": "ten" });
    const verified = freezeVerified(twin());
    expect(renderPlain(verified)).toEqual(renderPlain(twin()));
    expect(renderHistory(verified)).toEqual(renderHistory(twin()));
    expect((renderPlain(verified) as { rows: Array<{ label: string }> }).rows.map((r) => r.label)).toEqual(["10", "z", "a"]);
  });
});

describe("semantic values", () => {
  const s = (node: object) => ({ ...node, source: "public.semantic-value" });
  it.each([
    ["text", { kind: "text", value: "rain" }, s(t("rain"))],
    ["number", { kind: "number", value: 2.5 }, s(t("2.5"))],
    ["boolean", { kind: "boolean", value: true }, s(t("true"))],
    ["null", { kind: "null", value: null }, s(t("null"))],
    ["missing", undefined, s(t("未提供"))],
    ["an unknown kind", { kind: "date", value: "x" }, s(t("尚未支持的语义值"))],
    [
      "a record of a list",
      { kind: "record", fields: [{ name: "signs", value: { kind: "list", items: [{ kind: "text", value: "wind" }, { kind: "blob" }] } }] },
      s({ kind: "record", rows: [{ label: "signs", value: { kind: "list", items: [t("wind"), t("尚未支持的语义值")], empty: "已声明为空" } }] }),
    ],
  ])("%s", (_name, value, expected) => {
    expect(renderSemantic(value)).toEqual(expected);
  });
});

describe("scopes and history", () => {
  it("renders the statement first, then each dimension's semantic value", () => {
    const scope = renderScope({ statement: "One valley.", dimensions: [{ name: "hours", value: { kind: "number", value: 6 } }] });
    expect(scope.rows.map((r) => r.label)).toEqual(["范围说明", "hours"]);
    expect(scope.rows[1]!.value).toEqual({ kind: "text", text: "6", source: "public.semantic-value" });
  });

  it("labels coverage and statement and keeps other members by name", () => {
    const history = renderHistory({ coverage: "partial", statement: "Second edition.", entries: [] });
    expect(history.rows.map((r) => [r.label, r.value.kind === "text" ? r.value.text : r.value.kind])).toEqual([
      ["作者声明的历史覆盖", "部分"],
      ["说明", "Second edition."],
      ["entries", "list"],
    ]);
  });
});

describe("labels and terms", () => {
  it.each([
    ["a known word", label("conflict"), "分歧关系"],
    ["an unknown word shown as itself", label("drizzle"), "drizzle"],
    ["a missing term", termLabel(undefined), "未声明"],
    ["a result kind before the main dictionary", resultKindLabel("partial"), "部分结果"],
    ["a result kind falling back to the main dictionary", resultKindLabel("support"), "支持理由"],
    ["the main dictionary's own reading of partial", label("partial"), "部分"],
  ])("%s", (_name, found, expected) => {
    expect(found).toBe(expected);
  });

  it.each([
    ["a core term", { term: "prediction" }, {}, { term: "prediction", label: "预测" }],
    ["an extension term shown as written", { term: "prediction", extension: { id: "x" } }, {}, { term: "prediction", label: "prediction" }],
    ["a method interpretation", { term: "interpretation" }, { method: true }, { term: "interpretation", label: "解读" }],
    ["interpretation outside a method", { term: "interpretation" }, {}, { term: "interpretation", label: "解释" }],
    ["a missing term", {}, {}, { term: null, label: "当前读取未提供" }],
  ])("%s", (_name, ref, options, expected) => {
    expect(termRecord(ref, options)).toEqual(expected);
  });
});

describe("declaration records", () => {
  it("reads an absent declaration, and one declared as none", () => {
    expect(declarationRecord(undefined)).toEqual({ state: "absent", label: "当前读取未提供此声明", items: [], statements: [], content: t("当前读取未提供此声明") });
    expect(declarationRecord({ state: "none", value: null })).toMatchObject({ state: "none", label: "明确没有", content: t("明确没有") });
  });

  it.each([
    ["a text", "One valley.", [], ["One valley."]],
    ["a record with a statement", { statement: "Only here." }, [], ["Only here."]],
    ["a list of texts", ["a", "b"], [], ["a", "b"]],
    ["a list of records", [{ id: "m", statement: "x" }], [{ id: "m", statement: "x" }], []],
  ])("gives items and statements of a provided %s", (_name, value, items, statements) => {
    const declared = declarationRecord({ state: "provided", value });
    expect(declared).toMatchObject({ state: "provided", label: "已声明", items, statements });
    expect(declared.content).toEqual(renderPlain(value));
  });
});
