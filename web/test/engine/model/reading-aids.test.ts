import { describe, expect, it } from "vitest";
import { canonicalJson } from "../../../src/engine/codec/canonical";
import {
  buildCatalogOverview,
  extractAssetOrientationFields,
  extractAssetOverviewMetadata,
  extractReadingSections,
  extractTrustSummary,
  getAssetOverviewMetadata,
  getCatalogOrientation,
  normalizeDeferredDisplayName,
  setAssetOverviewMetadata,
  setCatalogOrientation,
} from "../../../src/engine/model/reading-aids";
import { richGraph, sectionsExtension, type Json } from "../view-fixtures";

const declarationsOf = (graph: ReturnType<typeof richGraph>) => graph.nodes.filter((n) => n.role === "asset_declaration");

describe("catalog overview", () => {
  it("takes title, version, highest question and counts of deferred examples and revisions", () => {
    const graph = richGraph({ examples: 5, revisions: 2 });
    const overview = buildCatalogOverview(graph.asset, graph.asset_index, declarationsOf(graph)) as Json;
    expect(overview).toEqual({
      title: "Reading the weather from the sky",
      display_name: "Reading the weather from the sky",
      version: "1.0.0",
      highest_question: "Will it rain here within the next hours?",
      deferred_counts: { total: 7, examples: 5, revisions: 2 },
    });
  });

  it("has no sections without a reading-sections extension, and takes them when there is one", () => {
    const plain = richGraph();
    expect(buildCatalogOverview(plain.asset, plain.asset_index, declarationsOf(plain))).not.toHaveProperty("sections");
    const withSections = richGraph({ sections: true });
    const overview = buildCatalogOverview(withSections.asset, withSections.asset_index, declarationsOf(withSections)) as Json;
    expect(overview.sections).toEqual([
      { title: "Signs in the sky", id: "section-sky", judgment_ids: ["judgment-rain"] },
      { title: "What to do", judgment_ids: ["judgment-umbrella"] },
    ]);
  });

  it("falls back to the index name and the asset id, and gives none without a version", () => {
    const graph = richGraph();
    const bare = [{ ...declarationsOf(graph)[0]!, value: {} }];
    const asset = { asset_id: "asset:x", asset_version: "2.0.0" };
    expect(buildCatalogOverview(asset, graph.asset_index, bare)).toMatchObject({ title: "Reading the weather from the sky", version: "2.0.0" });
    expect(buildCatalogOverview(asset, [], bare)).toMatchObject({ title: "asset:x" });
    expect(buildCatalogOverview({ asset_id: "asset:x" }, [], bare)).toBeNull();
  });

  it("merges the orientation fields when enrichment is asked for", () => {
    const graph = richGraph({ worldview: true, revisions: 1 });
    const overview = buildCatalogOverview(graph.asset, graph.asset_index, declarationsOf(graph), { enrich: true, nodes: graph.nodes }) as Json;
    expect(overview).toMatchObject({
      asset_uid: "weather-signs-0001",
      summary: "When clouds and wind say rain is near.",
      creator: { name: "A valley observer", kind: "person" },
      license: { identifier: "CC-BY-4.0" },
      value_order: ["safety", "comfort"],
      history: { coverage: "complete", statement: "First edition.", revision_count: 1 },
    });
  });
});

describe("reading sections", () => {
  const declaration = (extension: Json) => ({ extensions: [extension] });
  it.each([
    ["found by definition", { ...sectionsExtension(), id: "ext:other" }, 2],
    ["found by id", { ...sectionsExtension(), definition: "other/1" }, 2],
    ["ignored when neither matches", { ...sectionsExtension(), id: "ext:other", definition: "other/1" }, null],
  ])("an extension %s", (_name, extension, count) => {
    const sections = extractReadingSections(declaration(extension as Json));
    expect(sections === null ? null : sections.length).toBe(count);
  });

  it("accepts a bare list of sections and skips entries without a title or judgment list", () => {
    const value = {
      kind: "list",
      items: [
        { kind: "record", fields: [{ name: "title", value: { kind: "text", value: "Only" } }, { name: "judgment_ids", value: { kind: "list", items: [] } }] },
        { kind: "record", fields: [{ name: "title", value: { kind: "text", value: "No list" } }] },
      ],
    };
    expect(extractReadingSections(declaration({ id: "velm.reading-sections/1", value }))).toEqual([{ title: "Only", judgment_ids: [] }]);
  });

  it("refuses a title with an unpaired surrogate", () => {
    const value = { kind: "list", items: [{ kind: "record", fields: [{ name: "title", value: { kind: "text", value: "bad\ud800" } }, { name: "judgment_ids", value: { kind: "list", items: [] } }] }] };
    expect(extractReadingSections(declaration({ id: "velm.reading-sections/1", value }))).toBeNull();
  });
});

describe("deferred display names", () => {
  it.each([
    ["example", "x", "example:example:x", "example:x"],
    ["example", "x", undefined, "example:x"],
    ["example", "example:x", undefined, "example:x"],
    ["example", "x", "A grey morning", "A grey morning"],
    ["revision", "r1", "", "revision:r1"],
  ])("%s %s named %s reads %s", (kind, id, name, expected) => {
    expect(normalizeDeferredDisplayName(kind, id, name)).toBe(expected);
  });
});

describe("trust summary", () => {
  it("takes authorisation and confirmation from the states and integrity from the origin verification", () => {
    const envelope = {
      states: { action_authorization: "not_evaluated", confirmation: "claimed_unverified" },
      verification: {
        origin_verification: {
          signature_integrity: { status: "absent" },
          checksum_integrity: { status: "verified_document_2" },
          semantic_status: "verified_whole_graph",
        },
      },
    };
    expect(extractTrustSummary(envelope)).toEqual({
      action_authorization: "not_evaluated",
      confirmation: "claimed_unverified",
      signature_status: "absent",
      checksum_status: "verified_document_2",
      semantic_status: "verified_whole_graph",
    });
    expect(extractTrustSummary({ states: {} })).toBeNull();
  });
});

describe("orientation fields", () => {
  it("counts revisions from the index, or from the revision nodes without one, and names the latest", () => {
    const graph = richGraph({ revisions: 3 });
    const declaration = declarationsOf(graph)[0]!.value;
    const revisions = graph.nodes.filter((n) => n.role === "revision");
    const fromIndex = extractAssetOrientationFields(declaration, graph.asset_index, [], []) as Json;
    expect(fromIndex.history.revision_count).toBe(3);
    const fromNodes = extractAssetOrientationFields(declaration, null, [], revisions) as Json;
    expect(fromNodes.history).toMatchObject({ revision_count: 3, latest_revision: { id: "revision-2", version: "1.0.2", summary: "Change 2" } });
  });
});

describe("overview metadata", () => {
  it("collects worldview, value order, boundaries, misuse, conflicts, revisions and examples", () => {
    const graph = richGraph({ worldview: true, conflict: true, examples: 2, revisions: 1, assetBoundary: true });
    const metadata = extractAssetOverviewMetadata(graph) as Json;
    expect(metadata.worldview).toEqual(["Weather comes from the west."]);
    expect(metadata.value_order).toEqual(["safety", "comfort"]);
    expect(metadata.boundaries).toEqual([{ id: "boundary-storms", effect: "limit", statement: "Says nothing about thunderstorms." }]);
    expect(metadata.misuse).toEqual([{ id: "misuse-climate", statement: "Not a statement about climate." }]);
    expect(metadata.conflicts).toEqual([
      { id: "relationship-disagree", participants: ["judgment-rain", "judgment-umbrella"], statement: "The two readings of the sky disagree.", effect: "preserves_disagreement" },
    ]);
    expect(metadata.revisions).toEqual([{ id: "revision-0", version: "1.0.0", judgment_version: "1", at: "2024-03-02T08:00:00Z", summary: "Change 0" }]);
    expect(metadata.examples[0]).toEqual({ id: "example-0", display_name: "Example example-0", example_kind: "illustrative", adopted_judgment_ids: ["judgment-rain"] });
    expect(metadata.shared_declarations).toContainEqual(expect.objectContaining({ id: "shared-order", kind: "value_order", item_count: 2, summary: "The observer" }));
  });

  it("leaves out empty collections: no worldview, no conflicts, no boundaries of single judgments", () => {
    const metadata = extractAssetOverviewMetadata(richGraph()) as Json;
    for (const key of ["worldview", "value_order", "conflicts", "boundaries", "examples", "sources", "revisions"]) expect(metadata).not.toHaveProperty(key);
    expect(metadata.misuse).toHaveLength(1);
  });

  it("falls back to value orders of single judgments when none applies to the asset", () => {
    const graph = richGraph({ worldview: true });
    for (const n of graph.nodes) if (n.value.kind === "value_order") n.value.applies_to = { kind: "judgments", judgment_refs: ["judgment-rain"] };
    expect(extractAssetOverviewMetadata(graph).value_order).toEqual(["safety", "comfort"]);
    expect(extractAssetOverviewMetadata(graph).orientation).not.toHaveProperty("value_order");
  });
});

describe("side tables", () => {
  it("keeps records beside a content object, frozen and outside its JSON text", () => {
    const content: Json = { catalog: [] };
    const before = canonicalJson(content);
    setCatalogOrientation(content, { summary: "s" });
    setAssetOverviewMetadata(content, { worldview: ["w"] });
    expect(getCatalogOrientation(content)).toEqual({ summary: "s" });
    expect(Object.isFrozen(getAssetOverviewMetadata(content))).toBe(true);
    expect(canonicalJson(content)).toBe(before);
    expect(getCatalogOrientation({ catalog: [] })).toBeNull();
  });

  it("ignores non-objects and shares one table under the global symbol", () => {
    const content = {};
    setCatalogOrientation(content, "text");
    setCatalogOrientation("content", { summary: "s" });
    expect(getCatalogOrientation(content)).toBeNull();
    setAssetOverviewMetadata(content, { highest_question: "q" });
    const shared = (globalThis as any)[Symbol.for("velm.read.assetOverviewMetadata/1")] as WeakMap<object, unknown>;
    expect(shared.get(content)).toEqual({ highest_question: "q" });
  });
});
