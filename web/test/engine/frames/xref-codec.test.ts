import { describe, expect, it } from "vitest";
import { isVerifiedFrozen } from "../../../src/engine/base/strict";
import { decodeFrame, encodeFrame, type ExpansionTarget, type XrefFrame } from "../../../src/engine/frames/xref-codec";
import { refusalCode as code } from "../refusals";

const selection = { asset_id: "asset:a", asset_version: "1", judgment_id: "j1" };
const record = (id: string, scope: string[], judgment = false): ExpansionTarget => ({
  anchor: judgment ? { kind: "judgment", selection } : { kind: "asset" },
  target: { kind: "material", id },
  scope,
});

const frame: XrefFrame = {
  section_id: "xref:1:0",
  kind: "xref",
  records: [record("m1", ["n1", "n2"], true), record("m2", ["n3"], true), record("m1", ["n1", "n2"], true), record("m3", ["n3"], true)],
};

describe("xref frame codec", () => {
  it("writes each scope once, in order of first use, and decodes back", () => {
    const stored = encodeFrame(frame);
    expect(stored.scope_dictionary).toEqual([["n1", "n2"], ["n3"]]);
    expect(stored.records.map((r) => r.scope_index)).toEqual([0, 1, 0, 1]);
    const decoded = decodeFrame(structuredClone(stored));
    expect(decoded).toEqual(frame);
    expect(isVerifiedFrozen(decoded)).toBe(true);
  });

  it("shares plain targets and anchors between records that name the same one", () => {
    const decoded = decodeFrame(structuredClone(encodeFrame(frame)));
    expect(decoded.records[0]!.target).toBe(decoded.records[2]!.target);
    expect(decoded.records[0]!.anchor).toBe(decoded.records[1]!.anchor);
    expect(decoded.records[0]!.scope).toBe(decoded.records[2]!.scope);
  });

  it("returns nothing in verify-only mode", () => {
    expect(decodeFrame(encodeFrame(frame), { verifyOnly: true })).toBeUndefined();
  });

  it.each<[string, (s: Record<string, unknown> & { scope_dictionary: unknown[]; records: Array<Record<string, unknown>> }) => void, string]>([
    ["a repeated dictionary entry", (s) => s.scope_dictionary.push(["n1", "n2"]), "XREF_DICTIONARY_DUPLICATE"],
    ["an index past the dictionary", (s) => (s.records[3]!.scope_index = 2), "XREF_DICTIONARY_REF"],
    ["a first use of 1 before 0", (s) => ([s.records[0]!.scope_index, s.records[1]!.scope_index] = [1, 0]), "XREF_DICTIONARY_ORDER"],
    ["an unused entry", (s) => s.scope_dictionary.push(["n9"]), "XREF_DICTIONARY_UNUSED"],
    ["a record with a scope instead of an index", (s) => (s.records[0]!.scope = ["n1"]), "XREF_DICTIONARY_SHAPE"],
    ["a malformed section id", (s) => (s.section_id = "xref:01:0"), "XREF_DICTIONARY_SHAPE"],
    ["an empty scope", (s) => (s.scope_dictionary[1] = []), "XREF_DICTIONARY_SHAPE"],
  ])("refuses %s", (_label, change, expected) => {
    const stored = structuredClone(encodeFrame(frame)) as never;
    change(stored);
    expect(code(() => decodeFrame(stored))).toBe(expected);
  });

  it("refuses to encode a record that is no expansion target", () => {
    const bad = { ...frame, records: [{ ...record("m1", []), scope: [] }] };
    expect(code(() => encodeFrame(bad))).toBe("SECTION_TYPED_SHAPE");
  });
});
