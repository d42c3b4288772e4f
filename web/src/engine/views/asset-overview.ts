// The asset overview: a header-level summary of a document (what it is,
// its questions, worldview, asset-wide boundaries, conflicts, and counts of
// what stands behind it) from a model view, a read, an envelope or an
// admitted snapshot, within an optional byte budget.

import { inspectBrowserSectionSnapshot } from "../admission/admission-tokens";
import { assetRecord } from "./compact-read";
import { isRecord, type JsonRecord } from "../model/model";
import { MODEL_VIEW_CONTRACT } from "./model-view";
import { drop, withinBudget, type Tier, type TierStep } from "./projection-budget";
import { OVERVIEW_READ_CONTRACT, budgetOptions } from "./projection-common";
import {
  extractAssetOverviewMetadata,
  extractReadingSections,
  extractTrustSummary,
  getAssetOverviewMetadata,
  getCatalogOrientation,
  type GraphLike,
} from "../model/reading-aids";

type Json = JsonRecord;

interface OverviewOptions {
  readonly maxBytes?: number;
  readonly budgetStrategy?: "reject" | "degrade";
  readonly includeHandles?: boolean;
  readonly envelope?: unknown;
  readonly orientation?: unknown;
}

interface Source {
  readonly status: string;
  readonly content: Json;
  readonly fingerprint: Json;
  /** Overview metadata computed from a snapshot's graph. */
  readonly graphMetadata: Json | null;
}

function list(value: unknown): Json[] {
  return Array.isArray(value) ? value.filter(isRecord) : [];
}

function readyEnvelope(value: unknown): value is Json & { content: Json } {
  return isRecord(value) && (value.status === "ready" || value.status === "catalog_only") && isRecord(value.content) && "contract" in value;
}

function attested(envelope: Json): Json | undefined {
  if (!isRecord(envelope.digests)) return undefined;
  const out: Json = {};
  for (const key of ["A", "C", "E"]) {
    const evidence = envelope.digests[key];
    if (isRecord(evidence) && typeof evidence.observed === "string") out[key] = evidence.observed;
  }
  return Object.keys(out).length > 0 ? out : undefined;
}

function envelopeSource(envelope: Json & { content: Json }): Source {
  const fingerprint: Json = {
    asset: envelope.asset ?? null,
    snapshot_id: envelope.snapshot_id ?? null,
    request_id: envelope.request_id ?? null,
  };
  const trust = extractTrustSummary(envelope);
  if (trust !== null) fingerprint.trust = trust;
  const digests = attested(envelope);
  if (digests !== undefined) fingerprint.attested = digests;
  return { status: String(envelope.status), content: envelope.content, fingerprint, graphMetadata: null };
}

/** What the overview is taken from, or null when the input is none of the accepted kinds. */
function sourceOf(input: unknown, options: OverviewOptions): Source | null {
  if (isRecord(input) && input.view_contract === MODEL_VIEW_CONTRACT && isRecord(input.content)) {
    const fingerprint = isRecord(input.fingerprint) ? input.fingerprint : {};
    const envelope = isRecord(options.envelope) ? options.envelope : null;
    const trust = fingerprint.trust ?? (envelope !== null ? extractTrustSummary(envelope) : undefined);
    return { status: String(input.status ?? "ready"), content: input.content, fingerprint: { ...fingerprint, trust: trust ?? undefined }, graphMetadata: null };
  }
  if (isRecord(input) && input.channel === "read_envelope" && readyEnvelope(input.envelope)) return envelopeSource(input.envelope);
  if (readyEnvelope(input)) return envelopeSource(input);
  const snapshot = inspectBrowserSectionSnapshot(input);
  if (isRecord(snapshot) && isRecord(snapshot.ir)) {
    const graph = snapshot.ir as unknown as GraphLike & Json;
    const nodes = list(graph.nodes);
    const content: Json = {
      declarations: nodes.filter((n) => n.role === "asset_declaration"),
      catalog: structuredClone(graph.catalog ?? []),
      closure: nodes.filter((n) => n.role !== "asset_declaration"),
      relationships: graph.relationships ?? [],
      asset_index: graph.asset_index ?? [],
    };
    const fingerprint: Json = { asset: snapshot.asset ?? graph.asset ?? null, snapshot_id: snapshot.snapshot_id ?? null, request_id: null };
    const trust = extractTrustSummary({ states: {}, verification: snapshot.verification });
    if (trust !== null) fingerprint.trust = trust;
    const digests = attested(snapshot);
    if (digests !== undefined) fingerprint.attested = digests;
    return { status: "ready", content, fingerprint, graphMetadata: extractAssetOverviewMetadata(graph) };
  }
  return null;
}

/** Handle ids by "kind|id", from the index, the expansion handles and the deferred summary. */
function handleTable(content: Json): Map<string, string> {
  const out = new Map<string, string>();
  const put = (kind: unknown, id: unknown, handle: unknown): void => {
    if (typeof handle === "string" && !out.has(`${String(kind)}|${String(id)}`)) out.set(`${String(kind)}|${String(id)}`, handle);
  };
  for (const entry of list(content.asset_index)) if (isRecord(entry.target)) put(entry.target.kind, entry.target.id, entry.handle_id);
  for (const handle of list(content.expansion_handles)) if (isRecord(handle.target)) put(handle.target.kind, handle.target.id, handle.handle_id);
  for (const item of list(isRecord(content.deferred_summary) ? content.deferred_summary.items : [])) put(item.kind, item.id, item.handle_id);
  return out;
}

function withHandles(records: unknown, kind: string, handles: Map<string, string> | null): Json[] | undefined {
  const items = list(records).map((r) => {
    const handle = handles?.get(`${kind}|${String(r.id)}`);
    return handle === undefined ? { ...r } : { ...r, handle_id: handle };
  });
  return items.length > 0 ? items : undefined;
}

function each(records: unknown, keys: readonly string[]): boolean {
  let removed = false;
  for (const r of list(records)) for (const key of keys) if (drop(r, key).length > 0) removed = true;
  return removed;
}

const OVERVIEW_TIERS: readonly Tier[] = [
  {
    name: "tier5_auxiliary_header_prose",
    steps: [
      (r) => {
        const out: string[] = [];
        if (each(r.examples, ["handle_id", "display_name"])) out.push("examples[].auxiliary");
        if (each(r.sources, ["handle_id", "identity", "author", "published_at"])) out.push("sources[].auxiliary");
        if (each(r.revisions, ["handle_id", "summary"])) out.push("revisions[].auxiliary");
        if (each(r.shared_declarations, ["handle_id", "summary"])) out.push("shared_declarations[].auxiliary");
        return out;
      },
    ],
  },
  {
    name: "tier5_auxiliary_headers",
    steps: ["examples", "sources", "revisions", "shared_declarations"].map((key): TierStep => (r) => drop(r, key)),
  },
  {
    name: "tier4_asset_orientation_prose",
    steps: [
      (r) => {
        const asset = isRecord(r.asset) ? r.asset : undefined;
        const history = isRecord(asset?.history) ? (asset.history as Json) : undefined;
        return [
          ...drop(asset, "summary", "asset.summary"),
          ...drop(asset, "purpose", "asset.purpose"),
          ...drop(asset, "created_at", "asset.created_at"),
          ...drop(asset, "updated_at", "asset.updated_at"),
          ...drop(history, "statement", "asset.history.statement"),
          ...drop(history, "latest_revision", "asset.history.latest_revision"),
          ...drop(r, "deferred_counts"),
        ];
      },
    ],
  },
  { name: "tier3_worldview_and_question", steps: [(r) => [...drop(r, "worldview"), ...drop(r, "highest_question")]] },
  {
    name: "tier2_sections_and_conflict_prose",
    steps: [
      (r) => {
        const out = drop(r, "sections");
        if (each(r.catalog, ["lifecycle"])) out.push("catalog[].lifecycle");
        if (each(r.conflicts, ["statement", "effect"])) out.push("conflicts[].statement", "conflicts[].effect");
        return out;
      },
    ],
  },
  { name: "tier1_catalog_focus", steps: [(r) => (each(r.catalog, ["focus"]) ? ["catalog[].focus"] : [])] },
];

/**
 * The overview of a model view, read call result, read envelope or admitted
 * snapshot; anything else comes back unchanged.
 */
function projectAssetOverview(input: unknown, options: OverviewOptions = {}): unknown {
  const budget = budgetOptions(options as unknown as Json);
  const source = sourceOf(input, options);
  if (source === null) return input;
  const { content, fingerprint } = source;
  const declarations = list(content.declarations);
  const closure = list(content.closure);
  const declaration = (declarations.find((n) => n.role === "asset_declaration")?.value ?? {}) as Json;
  const metadata =
    getAssetOverviewMetadata(content) ??
    source.graphMetadata ??
    extractAssetOverviewMetadata({
      nodes: [...declarations, ...closure] as unknown as GraphLike["nodes"],
      asset_index: list(content.asset_index) as unknown as GraphLike["asset_index"],
      relationships: Array.isArray(content.relationships) ? content.relationships : undefined,
    });
  const orientation = (isRecord(options.orientation) ? options.orientation : null) ?? getCatalogOrientation(content) ?? (isRecord(metadata.orientation) ? metadata.orientation : null);
  const handles = budget.includeHandles ? handleTable(content) : null;
  const overview = isRecord(content.catalog_overview) ? content.catalog_overview : {};
  const sections = list(overview.sections ?? metadata.sections ?? extractReadingSections(declaration));
  const catalog = list(content.catalog).map((item) => {
    const entry: Json = { judgment_id: item.judgment_id, focus: item.focus };
    if (item.lifecycle !== undefined && item.lifecycle !== null) entry.lifecycle = structuredClone(item.lifecycle);
    return entry;
  });
  const record: Json = { overview: OVERVIEW_READ_CONTRACT, status: source.status };
  if (typeof fingerprint.request_id === "string") record.request_id = fingerprint.request_id;
  if (typeof fingerprint.snapshot_id === "string") record.snapshot_id = fingerprint.snapshot_id;
  record.asset = assetRecord(fingerprint, content, orientation, declaration);
  if (isRecord(fingerprint.trust)) record.trust = structuredClone(fingerprint.trust);
  if (isRecord(fingerprint.attested)) record.attested = structuredClone(fingerprint.attested);
  const question = overview.highest_question ?? metadata.highest_question;
  if (typeof question === "string") record.highest_question = question;
  if (sections.length > 0) record.sections = structuredClone(sections);
  record.catalog = catalog;
  const optional: Array<[string, unknown]> = [
    ["worldview", metadata.worldview],
    ["value_order", metadata.value_order],
    ["boundaries", metadata.boundaries],
    ["misuse", metadata.misuse],
    ["conflicts", metadata.conflicts],
    ["revisions", withHandles(metadata.revisions, "revision", handles)],
    ["shared_declarations", withHandles(metadata.shared_declarations, "shared_declaration", handles)],
    ["sources", withHandles(metadata.sources, "source", handles)],
    ["examples", withHandles(metadata.examples, "example", handles)],
  ];
  for (const [key, value] of optional) if (Array.isArray(value) && value.length > 0) record[key] = structuredClone(value);
  const count = (value: unknown): number => (Array.isArray(value) ? value.length : 0);
  record.counts = {
    judgments: catalog.length,
    sections: sections.length,
    revisions: count(metadata.revisions),
    shared_declarations: count(metadata.shared_declarations),
    sources: count(metadata.sources),
    examples: count(metadata.examples),
    conflicts: count(metadata.conflicts),
  };
  const summary = isRecord(content.deferred_summary) ? content.deferred_summary : null;
  if (isRecord(overview.deferred_counts)) record.deferred_counts = structuredClone(overview.deferred_counts);
  else if (summary !== null) record.deferred_counts = { total: summary.total, ...(isRecord(summary.counts_by_kind) ? summary.counts_by_kind : {}) };
  return withinBudget(record, budget, OVERVIEW_TIERS, {
    exceeds: "Asset overview exceeds maxBytes",
    floor: "Asset overview safety floor exceeds maxBytes",
    withLimit: true,
  });
}

export { projectAssetOverview, OVERVIEW_READ_CONTRACT };
export type { OverviewOptions };
