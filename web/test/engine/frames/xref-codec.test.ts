import { describe, expect, it } from "vitest";
import { isVerifiedFrozen } from "../../../src/engine/base/strict";
import { decodeFrame, encodeFrame, type ExpansionTarget, type XrefFrame } from "../../../src/engine/frames/xref-codec";
import { validate } from "../../../src/engine/schemas/section-validate";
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

  // Decoded records are taken as valid expansion targets without a check of
  // their own: whatever makes a decoded record no expansion target must make
  // the stored frame refused first, and an accepted frame's records must pass
  // a full check of fresh copies.
  type Stored = { scope_dictionary: unknown[][]; records: Array<{ anchor: Record<string, unknown>; target: Record<string, unknown>; scope_index: number }> };
  it.each<[string, (s: Stored) => void]>([
    ["the frame as written", () => {}],
    ["an anchor of another kind", (s) => (s.records[1]!.anchor = { kind: "topic" })],
    ["an asset anchor with a selection", (s) => (s.records[1]!.anchor = { kind: "asset", selection })],
    ["a judgment anchor without its selection", (s) => (s.records[1]!.anchor = { kind: "judgment" })],
    ["a selection with an empty judgment", (s) => (s.records[1]!.anchor = { kind: "judgment", selection: { ...selection, judgment_id: "" } })],
    ["an anchor with one more member", (s) => (s.records[1]!.anchor = { kind: "asset", note: "x" })],
    ["a target of an unknown kind", (s) => (s.records[2]!.target = { kind: "nothing", id: "m1" })],
    ["a target id with a control character", (s) => (s.records[2]!.target = { kind: "material", id: "m\u0001" })],
    ["a target id with a lone surrogate", (s) => (s.records[2]!.target = { kind: "material", id: "m\ud800" })],
    ["a target without its id", (s) => (s.records[2]!.target = { kind: "material" })],
    ["a target with a bad asset", (s) => (s.records[2]!.target = { kind: "material", id: "m1", asset: { asset_id: "" } })],
    ["a scope repeating an id", (s) => (s.scope_dictionary[0] = ["n1", "n1"])],
    ["a scope id too long", (s) => (s.scope_dictionary[1] = ["n".repeat(257)])],
    ["a scope id with a control character", (s) => (s.scope_dictionary[1] = ["n\u007f"])],
    ["a scope item that is no string", (s) => (s.scope_dictionary[1] = [3])],
  ])("takes decoded records as expansion targets only where a full check agrees: %s", (_label, change) => {
    const stored = structuredClone(encodeFrame(frame)) as unknown as Stored;
    change(stored);
    const expected = stored.records.map((r) => ({ anchor: r.anchor, target: r.target, scope: stored.scope_dictionary[r.scope_index] }));
    const eachValid = expected.every((r) => code(() => validate("ExpansionTarget", structuredClone(r))) === null);
    const outcome = code(() => decodeFrame(structuredClone(stored)));
    if (!eachValid) expect(outcome).toBe("XREF_DICTIONARY_SHAPE");
    else {
      expect(outcome).toBeNull();
      const decoded = decodeFrame(structuredClone(stored));
      for (const r of decoded.records) expect(code(() => validate("ExpansionTarget", structuredClone(r)))).toBeNull();
    }
  });

  it("refuses to encode a record that is no expansion target", () => {
    const bad = { ...frame, records: [{ ...record("m1", []), scope: [] }] };
    expect(code(() => encodeFrame(bad))).toBe("SECTION_TYPED_SHAPE");
  });
});
