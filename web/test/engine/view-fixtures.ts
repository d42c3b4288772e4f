// Graphs and read envelopes for the reading-aid and view-model tests: the
// writer's weather payload, optionally with examples, revisions, shared
// declarations, a conflict and a reading-sections extension, built by the
// engine's own graph build.
import { baseManifest } from "../../../tools/velm-writer/payload-document";
import { samplePayload } from "../../../tools/velm-writer/sample-payload";
import { buildIR, type CanonicalGraph } from "../../src/engine/model/ir";
import type { ManifestView, Payload } from "../../src/engine/model/model";

type Json = Record<string, any>;

const text = (value: string) => ({ kind: "text", value });
const list = (...items: unknown[]) => ({ kind: "list", items });
const record = (fields: Record<string, unknown>) => ({ kind: "record", fields: Object.entries(fields).map(([name, value]) => ({ name, value })) });

/** A reading-sections extension value with two sections, the second listing `judgments`. */
function sectionsExtension(): Json {
  return {
    id: "extension:reading-sections",
    critical: false,
    definition: "velm.reading-sections/1",
    value: record({
      sections: list(
        record({ title: text("Signs in the sky"), id: text("section-sky"), judgment_ids: list(text("judgment-rain")) }),
        record({ title: text("What to do"), judgments: list(text("judgment-umbrella"), { kind: "number", value: 3 }) }),
        record({ judgment_ids: list(text("judgment-rain")) }),
      ),
    }),
  };
}

function example(id: string, adopted: string[]): Json {
  return {
    id,
    title: `Example ${id}`,
    kind: "illustrative",
    context: "A grey morning in the valley.",
    application: "Apply the rain judgment.",
    input_refs: [],
    adopted_judgments: adopted.map((j) => ({ judgment_id: j })),
    results: [{ id: `${id}-result`, kind: "expected", value: text("rain by noon") }],
  };
}

function revision(id: string, version: string, summary: string): Json {
  return {
    id,
    version,
    judgment_version: "1",
    at: "2024-03-02T08:00:00Z",
    summary,
    affected_refs: [{ kind: "judgment", id: "judgment-rain" }],
    actor_refs: ["actor-observer"],
  };
}

interface RichShape {
  readonly examples?: number;
  readonly revisions?: number;
  readonly sections?: boolean;
  readonly worldview?: boolean;
  readonly conflict?: boolean;
  readonly assetBoundary?: boolean;
}

/** The sample payload with the extra objects the shape asks for. */
function richPayload(shape: RichShape = {}): Payload {
  const payload = samplePayload({ assetBoundary: shape.assetBoundary ?? false }) as Json;
  for (let i = 0; i < (shape.examples ?? 0); i += 1) payload.examples.push(example(`example-${i}`, ["judgment-rain"]));
  if (shape.sections === true) payload.extensions = [sectionsExtension()];
  if (shape.worldview === true) {
    payload.shared_declarations.push(
      { id: "shared-worldview", kind: "worldview", subject: { statement: "The observer" }, applies_to: { kind: "asset" }, value: "Weather comes from the west." },
      { id: "shared-order", kind: "value_order", subject: { statement: "The observer" }, applies_to: { kind: "asset" }, value: ["safety", "comfort"] },
    );
  }
  if (shape.conflict === true) {
    payload.relationships.push({
      id: "relationship-disagree",
      kind: { term: "conflict" },
      direction: "undirected",
      participants: [
        { judgment_ref: "judgment-rain", role: { term: "side_a" } },
        { judgment_ref: "judgment-umbrella", role: { term: "side_b" } },
      ],
      operator: { term: "conflicts_with" },
      effect: { term: "preserves_disagreement" },
      statement: "The two readings of the sky disagree.",
    });
  }
  return payload as Payload;
}

function manifestFor(payload: Payload, shape: RichShape = {}): ManifestView {
  const manifest = baseManifest(payload) as Json;
  const entries = [];
  for (let i = 0; i < (shape.revisions ?? 0); i += 1) entries.push(revision(`revision-${i}`, `1.0.${i}`, `Change ${i}`));
  manifest.history = { ...manifest.history, entries };
  manifest.creator = { name: "A valley observer", kind: "person" };
  manifest.license = { identifier: "CC-BY-4.0" };
  return manifest as ManifestView;
}

/** The graph of the rich payload, built without structure checks (no edges). */
function richGraph(shape: RichShape = {}): CanonicalGraph {
  const payload = richPayload(shape);
  return buildIR(manifestFor(payload, shape), payload, new Map());
}

export { richPayload, richGraph, manifestFor, sectionsExtension, text, list, record };
export type { RichShape, Json };

interface EnvelopeShape {
  readonly mode?: string;
  readonly selected?: string[] | null;
  /** Keep only nodes whose target matches; every node when absent. */
  readonly keep?: (node: CanonicalGraph["nodes"][number]) => boolean;
  readonly handles?: Json[];
}

/** A read envelope made by hand from a graph, for cases a real read cannot reach. */
function envelopeFromGraph(graph: CanonicalGraph, shape: EnvelopeShape = {}): Json {
  const nodes = graph.nodes.filter(shape.keep ?? (() => true));
  const selected = shape.selected ?? null;
  return {
    mode: shape.mode ?? (selected === null ? "whole_asset" : "exact_selection"),
    status: "ready",
    asset: structuredClone(graph.asset),
    snapshot_id: "section-snapshot:test",
    states: { core: "valid", interpretation: "complete", writer: "not_evaluated", confirmation: "not_evaluated", read_permission: "allowed", action_authorization: "not_evaluated" },
    omissions: [],
    content: {
      declarations: nodes.filter((n) => n.role === "asset_declaration"),
      catalog: structuredClone(graph.catalog),
      selected: selected === null ? null : { asset_id: graph.asset.asset_id, asset_version: graph.asset.asset_version, judgment_ids: selected },
      closure: nodes.filter((n) => n.role !== "asset_declaration"),
      references: [],
      relationships: structuredClone(graph.relationships),
      missing: [],
      provenance: { declarations: [], confirmation: "not_evaluated", verifier_id: null, evidence_ref: null },
      asset_capability: "mixed",
      asset_index: graph.asset_index.map((e) => ({ ...e, body_delivery: nodes.some((n) => n.id === e.node_ref) ? "inline" : "deferred" })),
      expansion_handles: shape.handles ?? [],
    },
  };
}

export { envelopeFromGraph };
export type { EnvelopeShape };
