// The model view: a read envelope stripped to its body and a fingerprint,
// for callers that pay for every byte. A selection's neighbouring judgments
// are reduced to markers, the audit members (index and handles) are left out
// and summarised, and the hidden reading aids travel along.

import { isRecord, type JsonRecord } from "../model/model";
import {
  MODEL_VIEW_CONTRACT,
  MODEL_VIEW_UNAVAILABLE,
  MODEL_VIEW_UNSUPPORTED_VERSION,
  codedError,
  idOf,
} from "./projection-common";
import { envelopeResult, measure, type ReadCallResult } from "../read/read-envelope";
import {
  adoptedJudgmentRef,
  buildCatalogOverview,
  extractTrustSummary,
  getAssetOverviewMetadata,
  getCatalogOrientation,
  normalizeDeferredDisplayName,
  setAssetOverviewMetadata,
  setCatalogOrientation,
  type IndexEntry,
  type NodeLike,
} from "../model/reading-aids";
import { freeze } from "../base/strict";

const PIPELINE_KEYS = [
  "contract", "request_id", "status", "tuple", "asset", "snapshot_id", "digests", "content", "states", "diagnostics", "omissions",
  "assessment", "receipt", "budget",
];
const RETAINED_KEYS = [...PIPELINE_KEYS, "mode", "verification"];
const CONTENT_KEYS = [
  "declarations", "catalog", "catalog_overview", "selected", "closure", "references", "relationships", "missing", "provenance",
  "asset_capability", "asset_index", "expansion_handles",
];
const BODY_KEYS = CONTENT_KEYS.slice(0, 10);
const AUDIT_KEYS = ["asset_index", "expansion_handles"];
const DEFERRED_SUMMARY_LIMIT = 64;
const REDUCED_DROPPED_ROLES: ReadonlySet<string> = new Set(["method_component", "result_contract", "result"]);

interface ModelViewOptions {
  readonly view?: string;
  readonly accept?: string;
  readonly mode?: string;
}

function sameKeys(keys: readonly string[], expected: readonly string[]): boolean {
  return keys.length === expected.length && expected.every((k) => keys.includes(k));
}

/** The envelope of a projectable read call result, or null. */
function projectableEnvelope(result: unknown): JsonRecord | null {
  if (!isRecord(result) || result.channel !== "read_envelope" || !isRecord(result.envelope)) return null;
  const envelope = result.envelope;
  return envelope.status === "ready" || envelope.status === "catalog_only" ? envelope : null;
}

function checkShape(envelope: JsonRecord): JsonRecord {
  const keys = Object.keys(envelope);
  if (!sameKeys(keys, PIPELINE_KEYS) && !sameKeys(keys, RETAINED_KEYS)) throw codedError("unexpected read envelope shape", MODEL_VIEW_UNAVAILABLE);
  const content = envelope.content;
  if (!isRecord(content) || !Object.keys(content).every((k) => CONTENT_KEYS.includes(k))) {
    throw codedError("unexpected read content shape", MODEL_VIEW_UNAVAILABLE);
  }
  return content;
}

function selectedIds(content: JsonRecord): string[] {
  const selected = isRecord(content.selected) ? content.selected : null;
  return Array.isArray(selected?.judgment_ids) ? selected.judgment_ids.filter((id): id is string => typeof id === "string") : [];
}

function nodesOf(content: JsonRecord, key: string): JsonRecord[] {
  return Array.isArray(content[key]) ? (content[key] as unknown[]).filter(isRecord) : [];
}

/** Judgment nodes delivered but not selected. */
function unselectedJudgments(content: JsonRecord): JsonRecord[] {
  const selected = new Set(selectedIds(content));
  return nodesOf(content, "closure").filter((n) => n.role === "judgment" && isRecord(n.target) && !selected.has(String(n.target.id)));
}

function targetMatches(target: unknown, node: JsonRecord): boolean {
  return isRecord(target) && isRecord(node.target) && target.kind === node.target.kind && target.id === node.target.id;
}

/** The full view of a selection: every delivered judgment inline, measured again. */
function fullView(envelope: JsonRecord, content: JsonRecord): ReadCallResult {
  const copy = structuredClone(envelope);
  const copyContent = copy.content as JsonRecord;
  const inline = unselectedJudgments(content);
  for (const entry of nodesOf(copyContent, "asset_index")) {
    if (inline.some((n) => targetMatches(entry.target, n))) {
      delete entry.handle_id;
      entry.body_delivery = "inline";
    }
  }
  copyContent.expansion_handles = nodesOf(copyContent, "expansion_handles").filter((h) => !inline.some((n) => targetMatches(h.target, n)));
  measure(copy);
  return envelopeResult(copy);
}

function handleOf(content: JsonRecord, node: JsonRecord): string | null {
  const entry = nodesOf(content, "asset_index").find((e) => targetMatches(e.target, node) && typeof e.handle_id === "string");
  if (entry !== undefined) return entry.handle_id as string;
  const handle = nodesOf(content, "expansion_handles").find((h) => targetMatches(h.target, node));
  return typeof handle?.handle_id === "string" ? handle.handle_id : null;
}

function stateOr(value: unknown, fallback: string): unknown {
  return isRecord(value) && typeof value.state === "string" ? value.state : fallback;
}

function termOf(value: unknown): unknown {
  return isRecord(value) ? (value.term ?? null) : (value ?? null);
}

/** A delivered judgment that was not selected, reduced to its question, core and markers. */
function reducedJudgment(node: JsonRecord, handle: string): JsonRecord {
  const value = isRecord(node.value) ? node.value : {};
  if (typeof value.id !== "string" || value.core_expression === undefined) {
    throw codedError("reduced member without its authored body", MODEL_VIEW_UNAVAILABLE);
  }
  const method = isRecord(value.method) ? value.method : {};
  const reduced: JsonRecord = {
    id: value.id,
    focus: value.focus,
    core_expression: structuredClone(value.core_expression),
    markers: {
      answer_kind: value.answer_kind ?? null,
      form: value.form ?? null,
      method_term: termOf(method.method),
      boundaries: stateOr(value.boundaries, "none"),
      exceptions: stateOr(value.exceptions, "none"),
      undecided: value.answer_kind === "other",
    },
  };
  for (const key of ["scope", "boundaries", "exceptions", "misuse"]) if (value[key] !== undefined) reduced[key] = structuredClone(value[key]);
  return {
    id: node.id,
    role: node.role,
    target: structuredClone(node.target),
    owner: structuredClone(node.owner),
    owner_judgment_id: node.owner_judgment_id ?? null,
    state: "reduced",
    body_delivery: "deferred",
    value: reduced,
    handle_id: handle,
  };
}

function participantIds(value: unknown): string[] {
  const participants = isRecord(value) && Array.isArray(value.participants) ? value.participants : [];
  return participants.map((p) => (isRecord(p) ? idOf(p.judgment_ref) : null)).filter((id): id is string => id !== null);
}

/** Reduces the unselected judgments of a selection when they came behind handles. */
function reduceSelection(content: JsonRecord, body: JsonRecord): Set<string> {
  const reducedIds = new Set<string>();
  const members = unselectedJudgments(content);
  if (members.length === 0) return reducedIds;
  const handles = members.map((n) => handleOf(content, n));
  if (handles.every((h) => h === null)) return reducedIds;
  const reducedById = new Map<string, JsonRecord>();
  members.forEach((node, i) => {
    const handle = handles[i];
    if (handle === null || handle === undefined) throw codedError("exact_selection members delivered by a mixture of handles and inline bodies", MODEL_VIEW_UNAVAILABLE);
    reducedById.set(String(node.id), reducedJudgment(node, handle));
  });
  const judgmentIds = new Set(members.map((n) => String((n.target as JsonRecord).id)));
  const dropped = new Set<string>();
  const closure: JsonRecord[] = [];
  for (const node of nodesOf(content, "closure")) {
    const reduced = reducedById.get(String(node.id));
    if (reduced !== undefined) {
      closure.push(reduced);
      reducedIds.add(String(node.id));
      continue;
    }
    if (REDUCED_DROPPED_ROLES.has(String(node.role)) && typeof node.owner_judgment_id === "string" && judgmentIds.has(node.owner_judgment_id)) {
      dropped.add(String(node.id));
      continue;
    }
    if (node.role === "relationship" && participantIds(node.value).some((id) => judgmentIds.has(id))) {
      const { value, ...rest } = node;
      closure.push({ ...structuredClone(rest), value_ref: idOf(value) ?? (node.target as JsonRecord).id });
      continue;
    }
    closure.push(structuredClone(node));
  }
  body.closure = closure;
  const touched = new Set([...dropped, ...reducedIds]);
  if (Array.isArray(body.references)) {
    body.references = nodesOf(body, "references").filter((r) => !touched.has(String(r.source_node)) && !touched.has(String(r.target_node)));
  }
  return reducedIds;
}

function exampleDetails(content: JsonRecord, metadata: JsonRecord | null): Map<string, JsonRecord> {
  const out = new Map<string, JsonRecord>();
  for (const example of Array.isArray(metadata?.examples) ? metadata.examples.filter(isRecord) : []) out.set(String(example.id), example);
  for (const node of nodesOf(content, "closure")) {
    if (node.role !== "example" || !isRecord(node.value)) continue;
    const value = node.value;
    const known = out.get(String(value.id)) ?? {};
    const adopted = (Array.isArray(value.adopted_judgments) ? value.adopted_judgments : [])
      .map((a) => adoptedJudgmentRef(a)?.id ?? null)
      .filter((id): id is string => id !== null);
    out.set(String(value.id), { ...known, example_kind: value.kind ?? known.example_kind, adopted_judgment_ids: [...new Set(adopted)] });
  }
  return out;
}

/** Counts and names of what the read left behind handles. */
function deferredSummary(content: JsonRecord, reducedTargets: ReadonlySet<string>, metadata: JsonRecord | null): JsonRecord | null {
  const entries = nodesOf(content, "asset_index").filter((e) => {
    if (e.body_delivery !== "deferred" || !isRecord(e.target)) return false;
    return !reducedTargets.has(`${String(e.target.kind)}|${String(e.target.id)}`);
  });
  if (entries.length === 0) return null;
  const counts: Record<string, number> = {};
  for (const e of entries) {
    const kind = typeof (e.target as JsonRecord).kind === "string" ? String((e.target as JsonRecord).kind) : "unknown";
    counts[kind] = (counts[kind] ?? 0) + 1;
  }
  const countsByKind = Object.fromEntries(Object.entries(counts).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)));
  const truncated = entries.length > DEFERRED_SUMMARY_LIMIT;
  const ordered = truncated
    ? [...entries.filter((e) => (e.target as JsonRecord).kind === "example"), ...entries.filter((e) => (e.target as JsonRecord).kind !== "example")].slice(0, DEFERRED_SUMMARY_LIMIT)
    : entries;
  const examples = exampleDetails(content, metadata);
  const items = ordered.map((e) => {
    const target = e.target as JsonRecord;
    const kind = typeof target.kind === "string" ? target.kind : "unknown";
    const item: JsonRecord = { id: target.id, kind, display_name: normalizeDeferredDisplayName(kind, String(target.id), e.display_name) };
    if (isRecord(e.owner) && e.owner.kind === "judgment") item.owner_judgment_id = e.owner.id;
    if (kind === "example") {
      const known = examples.get(String(target.id));
      if (known?.example_kind !== undefined) item.example_kind = known.example_kind;
      if (Array.isArray(known?.adopted_judgment_ids) && known.adopted_judgment_ids.length > 0) item.adopted_judgment_ids = known.adopted_judgment_ids;
      if (item.owner_judgment_id === undefined && typeof known?.owner_judgment_id === "string") item.owner_judgment_id = known.owner_judgment_id;
    }
    if (typeof e.handle_id === "string") item.handle_id = e.handle_id;
    return item;
  });
  const summary: JsonRecord = { total: entries.length, counts_by_kind: countsByKind, items };
  if (truncated) summary.truncated = true;
  return summary;
}

function attestedOf(envelope: JsonRecord): JsonRecord | null {
  if (!isRecord(envelope.digests)) return null;
  const out: JsonRecord = {};
  for (const key of ["A", "C", "E"]) {
    const evidence = envelope.digests[key];
    const observed = isRecord(evidence) ? evidence.observed : undefined;
    if (typeof observed === "string") out[key] = observed;
  }
  return Object.keys(out).length > 0 ? out : null;
}

function fingerprintOf(envelope: JsonRecord, content: JsonRecord, mode: unknown): JsonRecord {
  const fingerprint: JsonRecord = {
    asset: structuredClone(envelope.asset ?? null),
    snapshot_id: envelope.snapshot_id ?? null,
    request_id: envelope.request_id ?? null,
    omitted: {
      envelope: Object.keys(envelope).filter((k) => !["content", "status", "asset", "snapshot_id", "request_id"].includes(k)),
      content: AUDIT_KEYS.filter((k) => Object.hasOwn(content, k)),
    },
    recovery: typeof mode === "string" ? { view: "full", mode } : { view: "full" },
  };
  const attested = attestedOf(envelope);
  if (attested !== null) fingerprint.attested = attested;
  const trust = extractTrustSummary(envelope);
  if (trust !== null) fingerprint.trust = trust;
  return fingerprint;
}

/**
 * Projects a read call result into its model view; inputs that are not a
 * ready or catalog-only envelope come back unchanged. View "full" returns the
 * read itself with a selection's neighbours inline.
 */
function projectModelView(result: unknown, options: ModelViewOptions = {}): unknown {
  const view = options.view ?? "body";
  if (view !== "body" && view !== "full") throw codedError(`unknown view: ${String(view)}`, MODEL_VIEW_UNAVAILABLE);
  if (options.accept !== undefined && options.accept !== MODEL_VIEW_CONTRACT) {
    throw codedError(`model view contract is not served: ${String(options.accept)}`, MODEL_VIEW_UNSUPPORTED_VERSION, {
      guidance: {
        requires: MODEL_VIEW_CONTRACT,
        action: "upgrade the Host or CLI to the release that carries this view contract; the previous contract is not served",
      },
    });
  }
  const envelope = projectableEnvelope(result);
  if (envelope === null) return result;
  const content = checkShape(envelope);
  const mode = options.mode ?? envelope.mode;
  const selection = mode === "exact_selection" && selectedIds(content).length > 0;
  if (view === "full") return mode === "exact_selection" ? fullView(envelope, content) : result;

  const body: JsonRecord = {};
  for (const key of BODY_KEYS) if (Object.hasOwn(content, key)) body[key] = structuredClone(content[key]);
  const reduced = selection ? reduceSelection(content, body) : new Set<string>();
  const reducedTargets = new Set(
    nodesOf(body, "closure").filter((n) => reduced.has(String(n.id))).map((n) => `${String((n.target as JsonRecord).kind)}|${String((n.target as JsonRecord).id)}`),
  );
  if (envelope.status === "catalog_only" && !isRecord(content.catalog_overview)) {
    const declarations = nodesOf(content, "declarations") as unknown as NodeLike[];
    const index = nodesOf(content, "asset_index") as unknown as IndexEntry[];
    const overview = buildCatalogOverview(envelope.asset, index, declarations, { enrich: declarations.length > 0, nodes: declarations });
    if (overview !== null) body.catalog_overview = overview;
  }
  const metadata = getAssetOverviewMetadata(content);
  const summary = deferredSummary(content, reducedTargets, metadata);
  if (summary !== null) body.deferred_summary = summary;
  const orientation = getCatalogOrientation(content);
  if (orientation !== null) setCatalogOrientation(body, orientation);
  if (metadata !== null) setAssetOverviewMetadata(body, metadata);
  return freeze({
    view_contract: MODEL_VIEW_CONTRACT,
    view: "body",
    status: envelope.status,
    fingerprint: fingerprintOf(envelope, content, mode),
    content: body,
  });
}

export { projectModelView, MODEL_VIEW_CONTRACT, PIPELINE_KEYS, RETAINED_KEYS, CONTENT_KEYS, BODY_KEYS, AUDIT_KEYS, DEFERRED_SUMMARY_LIMIT };
export type { ModelViewOptions };
