import { createHash } from "node:crypto";
import { describe, expect, it } from "vitest";
import { assetText, nodeId, nodeIdOfText, referenceId, referenceIdOfTexts, referenceText } from "../../../src/engine/model/ir-identity";
import { canonicalJson } from "../../../src/engine/codec/canonical";
import type { ManifestView, Payload, Ref } from "../../../src/engine/model/model";
import { createRegistry } from "../../../src/engine/model/registry";

/** The outcome of a call: its text, or the name of what it raised. */
function outcome(call: () => string): string {
  try {
    return call();
  } catch (error) {
    return `raised ${(error as { code?: string }).code ?? String(error)}`;
  }
}

describe("reference texts", () => {
  const withAccessor = { kind: "material" } as Record<string, unknown>;
  Object.defineProperty(withAccessor, "id", { get: () => "m-1", enumerable: true });
  const withHidden = { kind: "material", id: "m-1" } as Record<string, unknown>;
  Object.defineProperty(withHidden, "note", { value: "x", enumerable: false });
  const bare = Object.assign(Object.create(null), { kind: "material", id: "m-1" }) as Record<string, unknown>;

  const cases: Array<[string, unknown]> = [
    ["a plain reference", { kind: "material", id: "material-sky-0001" }],
    ["members in the other order", { id: "m-1", kind: "material" }],
    ["an id with a quotation mark", { kind: "material", id: 'a"b' }],
    ["an id with a reverse solidus", { kind: "material", id: "a\\b" }],
    ["an id with a control", { kind: "material", id: "a\u0001b" }],
    ["an id with a wide character", { kind: "material", id: "é\u{1F600}" }],
    ["an id with a lone surrogate", { kind: "material", id: "a\ud800" }],
    ["an empty id", { kind: "material", id: "" }],
    ["a very long id", { kind: "material", id: "x".repeat(5000) }],
    ["an id that is a number", { kind: "material", id: 7 }],
    ["a qualified reference", { kind: "judgment", id: "j", asset: { asset_id: "a", asset_version: "1", judgment_version: "1" } }],
    ["an id read through an accessor", withAccessor],
    ["a hidden extra member", withHidden],
    ["a record without a prototype", bare],
    ["a reference to this document's own asset", { kind: "judgment", id: "j", asset: { asset_id: "asset:weather-signs", asset_version: "1.0.0", judgment_version: "1" } }],
  ];

  it.each(cases)("%s: the canonical writer's text, or its refusal", (_label, ref) => {
    expect(outcome(() => referenceText(ref as Ref))).toBe(outcome(() => canonicalJson(ref)));
  });

  it.each(cases)("%s: the registry's identity key is the canonical text of [asset or null, kind, id]", (_label, ref) => {
    const asset = { asset_id: "asset:weather-signs", asset_version: "1.0.0", judgment_version: "1" };
    const registry = createRegistry({ asset_uid: "weather-signs-0001" } as ManifestView, { asset } as Payload);
    const r = ref as Ref;
    const expected = outcome(() => canonicalJson([registry.qualified(r) ? r.asset : null, r.kind, r.id]));
    expect(outcome(() => registry.identity(r))).toBe(expected);
  });

  it.each(cases)("%s: a registered record keeps its target's canonical text, or leaves it to the writer", (label, ref) => {
    const asset = { asset_id: "asset:weather-signs", asset_version: "1.0.0", judgment_version: "1" };
    const registry = createRegistry({ asset_uid: "weather-signs-0001" } as ManifestView, { asset } as Payload);
    const r = ref as Ref;
    const identity = outcome(() => registry.identity(r));
    const added = outcome(() => {
      const record = registry.add(r, registry.assetRef, {}, null, "$.x");
      if (registry.get(r) !== (registry.qualified(r) ? undefined : record)) return "not found under its identity";
      return record.targetText === null ? "left to the writer" : record.targetText === canonicalJson(record.target) ? "kept" : record.targetText;
    });
    // Texts that need an escape, a wide character, more than 4,096 characters or no string at all are left to the writer.
    const kept = !/quotation|solidus|control|wide|empty|very long|number/.test(label);
    if (identity.startsWith("raised")) expect(added).toBe(identity);
    else expect(added).toBe(kept ? "kept" : "left to the writer");
  });
});

describe("identifiers", () => {
  const asset = { asset_id: "asset:weather-signs", asset_version: "1.0.0", judgment_version: "1" };
  const hex = (text: string) => createHash("sha256").update(text, "utf8").digest("hex").slice(0, 40);
  const assetJson = '{"asset_id":"asset:weather-signs","asset_version":"1.0.0","judgment_version":"1"}';

  it("hashes the asset and the reference texts as UTF-8", () => {
    expect(assetText(asset)).toBe(assetJson);
    const wide: Ref = { kind: "material", id: "météo-\u{1F326}" };
    expect(nodeId("material", assetText(asset), wide)).toBe(`material:${hex(`[${assetJson},{"id":"météo-\u{1F326}","kind":"material"}]`)}`);
    const source: Ref = { kind: "judgment", id: "judgment-rain" };
    expect(referenceId(assetText(asset), source, wide, true, "dependency")).toBe(
      `reference:${hex(`[${assetJson},[{"id":"judgment-rain","kind":"judgment"},{"id":"météo-\u{1F326}","kind":"material"},true,"dependency"]]`)}`,
    );
  });

  it("gives the same id for a text longer than the scratch buffer", () => {
    const long: Ref = { kind: "material", id: "é".repeat(3000) };
    const text = `[${assetJson},{"id":"${"é".repeat(3000)}","kind":"material"}]`;
    expect(nodeId("material", assetText(asset), long)).toBe(`material:${hex(text)}`);
    expect(nodeId("material", assetText(asset), { kind: "material", id: "m" })).toBe(`material:${hex(`[${assetJson},{"id":"m","kind":"material"}]`)}`);
  });

  // Assets of different lengths (a beginning shorter than one block, one
  // ending exactly on a block, a wide one) taken in turns, with texts that
  // outgrow the scratch buffer between them: each id must hash its own
  // asset's beginning, never one left from the asset or buffer before.
  it("hashes each asset's own beginning when assets and text sizes alternate", () => {
    const assets = ['{"a":1}', `"${"x".repeat(60)}"`, '{"asset_id":"météo"}', assetJson, `"${"y".repeat(3000)}"`];
    expect(`[${assets[1]},`.length).toBe(64);
    const targets = ['{"id":"m","kind":"material"}', `{"id":"${"é".repeat(2500)}","kind":"material"}`, '{"id":"\u{1F326}","kind":"x"}', '""'];
    for (let round = 0; round < 2; round++) {
      for (const a of assets) {
        for (const t of targets) {
          expect(nodeIdOfText("material", a, t)).toBe(`material:${hex(`[${a},${t}]`)}`);
          for (const [mandatory, role] of [[true, null], [false, "dependency"], [false, 'q"é']] as const) {
            const tail = role === null ? "" : `,${JSON.stringify(role)}`;
            expect(referenceIdOfTexts(a, t, targets[0]!, mandatory, role)).toBe(
              `reference:${hex(`[${a},[${t},${targets[0]},${mandatory}${tail}]]`)}`,
            );
          }
        }
      }
    }
  });
});
