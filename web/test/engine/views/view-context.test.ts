import { describe, expect, it } from "vitest";
import { entryState, handleIdOf, handleOf, indexEntryOf, nodeOf, readContext } from "../../../src/engine/views/view-context";

const asset = { asset_id: "asset-a", asset_version: "1.0.0", judgment_version: "1" };
const other = { asset_id: "asset-b", asset_version: "1.0.0", judgment_version: "1" };

// Targets appear more than once on purpose: every look-up answers the first
// match in the envelope's order, as a scan of the lists would (the index
// keeps only the first entry of each target).
const envelope = {
  asset,
  content: {
    declarations: [
      { id: "n1", role: "material", target: { kind: "material", id: "m1" }, value: { title: "first" } },
      { id: "n2", role: "material", target: { kind: "material", id: "m1" }, value: { title: "second" } },
    ],
    closure: [
      { id: "n1", role: "material", target: { kind: "material", id: "m9" }, value: { title: "same node id, dropped" } },
      { id: "n3", role: "example", target: { kind: "example", id: "m1" }, value: {} },
    ],
    expansion_handles: [
      { handle_id: 7, target: { kind: "source", id: "s1" } },
      { handle_id: "h-s1-late", target: { kind: "source", id: "s1" } },
      { handle_id: "h-s2", target: { kind: "source", id: "s2" } },
      { handle_id: "h-s2-late", target: { kind: "source", id: "s2" } },
    ],
    asset_index: [
      { target: { kind: "source", id: "s1" }, handle_id: "i-s1" },
      { target: { kind: "source", id: "s3" }, handle_id: null, display_name: "s3" },
      { target: { kind: "source", id: "s3" }, handle_id: "i-s3", display_name: "s3 again, dropped" },
      { target: { kind: "source", id: "s4" }, handle_id: "i-s4", display_name: "s4" },
      { target: { kind: "resource", id: 4 }, handle_id: "numeric-id" },
    ],
  },
};

describe("read context look-ups", () => {
  const context = readContext(envelope);

  it.each([
    ["first node of a target", { kind: "material", id: "m1" }, "n1"],
    ["same id under another kind", { kind: "example", id: "m1" }, "n3"],
    ["a node dropped for its repeated node id", { kind: "material", id: "m9" }, undefined],
    ["a target nobody delivered", { kind: "material", id: "m2" }, undefined],
    ["a reference into another document", { kind: "material", id: "m1", asset: other }, undefined],
    ["a reference naming this document", { kind: "material", id: "m1", asset }, "n1"],
  ])("nodeOf: %s", (_name, ref, id) => {
    expect(nodeOf(context, ref)?.id).toBe(id);
  });

  it.each([
    ["the first handle's id when it is a string", { kind: "source", id: "s2" }, "h-s2"],
    ["the index's id when the first handle's is not a string", { kind: "source", id: "s1" }, "i-s1"],
    ["the index's id when no handle has the target", { kind: "source", id: "s4" }, "i-s4"],
    ["nothing when the target's one index entry has no id", { kind: "source", id: "s3" }, null],
    ["nothing for a numeric target id", { kind: "resource", id: "4" }, null],
    ["nothing for an unknown target", { kind: "source", id: "s9" }, null],
  ])("handleIdOf: %s", (_name, ref, id) => {
    expect(handleIdOf(context, ref)).toBe(id);
  });

  it("answers the first handle and the first index entry of a target", () => {
    expect(handleOf(context, { kind: "source", id: "s1" })?.handle_id).toBe(7);
    expect(indexEntryOf(context, { kind: "source", id: "s1" })?.handle_id).toBe("i-s1");
    expect(indexEntryOf(context, { kind: "source", id: "s3" })?.display_name).toBe("s3");
    expect(indexEntryOf(context, { kind: "example", id: "s3" })).toBeUndefined();
  });

  it.each([
    [{ kind: "material", id: "m1" }, "supplied"],
    [{ kind: "source", id: "s4" }, "not-fetched"],
    [{ kind: "source", id: "s3" }, "unavailable"],
    [{ kind: "material", id: "m1", asset: other }, "external-not-read"],
  ])("entryState of %o is %s", (ref, state) => {
    expect(entryState(context, ref)).toBe(state);
  });
});

describe("read context index", () => {
  it("keeps the first entry of each target, telling targets apart by kind, id and the asset they name", () => {
    const entry = (name: string, target: unknown) => ({ name, target });
    const index = [
      entry("s1", { kind: "source", id: "s1" }),
      entry("s1 with a null asset, dropped", { kind: "source", id: "s1", asset: null }),
      entry("s1 of another document", { kind: "source", id: "s1", asset: other }),
      entry("s1 of another document again, dropped", { id: "s1", kind: "source", asset: { ...other } }),
      entry("s1 as another kind", { kind: "example", id: "s1" }),
      entry("numeric id 4", { kind: "resource", id: 4 }),
      entry("text id 4", { kind: "resource", id: "4" }),
      entry("numeric id 4 again, dropped", { kind: "resource", id: 4 }),
      entry("no target", null),
      entry("an empty target, dropped", {}),
    ];
    const context = readContext({ asset, content: { asset_index: index } });
    expect(context.index.map((e) => e.name)).toEqual(["s1", "s1 of another document", "s1 as another kind", "numeric id 4", "text id 4", "no target"]);
  });

  it("adds the asset model's index entries after the envelope's, each target once", () => {
    const envelopeIndex = [{ name: "envelope s1", target: { kind: "source", id: "s1" } }];
    const assetModel = { data: { assetIndex: [{ name: "model s1", target: { kind: "source", id: "s1" } }, { name: "model s2", target: { kind: "source", id: "s2" } }] } };
    const context = readContext({ asset, content: { asset_index: envelopeIndex } }, assetModel);
    expect(context.index.map((e) => e.name)).toEqual(["envelope s1", "model s2"]);
  });
});
