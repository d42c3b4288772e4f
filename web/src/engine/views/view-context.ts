// The read context every view-model builder starts from: the envelope, the
// asset view model when there is one, the delivered nodes, the question of
// every judgment, the expansion handles and the asset index; with the
// look-ups that decide whether a referenced object is here, can be fetched,
// or belongs to another document.

import { canonicalJson } from "../codec/canonical";
import type { IRNode } from "../model/ir";
import { isRecord, type JsonRecord } from "../model/model";
import { plainCopy } from "./plain-copy";

type ViewNode = Pick<IRNode, "id" | "role" | "target" | "owner" | "owner_judgment_id" | "value"> & Partial<Pick<IRNode, "activation" | "method_interpretation">>;

interface ReadContext {
  readonly envelope: JsonRecord;
  readonly content: JsonRecord;
  readonly asset: JsonRecord | null;
  readonly nodes: readonly ViewNode[];
  readonly catalog: ReadonlyMap<string, string>;
  readonly handles: readonly JsonRecord[];
  readonly index: readonly JsonRecord[];
}

type EntryState = "supplied" | "not-fetched" | "unavailable" | "external-not-read" | "declared";

interface PlainRef {
  readonly kind: string;
  readonly id: string;
  readonly asset?: unknown;
}

function records(value: unknown): JsonRecord[] {
  return Array.isArray(value) ? value.filter(isRecord) : [];
}

/**
 * Index entries with one entry per target, the first kept. Targets compare
 * by kind, id and the asset they name. A local target with a text kind and
 * id (nearly every one) is looked up by those two without a key text; any
 * other target by the JSON text of the three, which no local one can equal.
 */
function uniqueTargets(entries: JsonRecord[]): JsonRecord[] {
  const local = new Map<string, Set<string>>();
  const other = new Set<string>();
  return entries.filter((entry) => {
    const target = isRecord(entry.target) ? entry.target : {};
    const { kind, id } = target;
    if (typeof kind === "string" && typeof id === "string" && (target.asset === undefined || target.asset === null)) {
      let ids = local.get(kind);
      if (ids === undefined) local.set(kind, (ids = new Set()));
      if (ids.has(id)) return false;
      ids.add(id);
      return true;
    }
    const key = JSON.stringify([kind, id, target.asset ?? null]);
    if (other.has(key)) return false;
    other.add(key);
    return true;
  });
}

/** Builds the context of one envelope; the asset view model's catalog and index fill what the envelope lacks. */
function readContext(envelope: unknown, asset: JsonRecord | null = null): ReadContext {
  const env = isRecord(envelope) ? envelope : {};
  const content = isRecord(env.content) ? env.content : {};
  const seen = new Set<string>();
  const nodes: ViewNode[] = [];
  for (const node of [...records(content.declarations), ...records(content.closure)]) {
    if (typeof node.id !== "string" || seen.has(node.id)) continue;
    seen.add(node.id);
    nodes.push(node as unknown as ViewNode);
  }
  const catalog = new Map<string, string>();
  for (const item of [...records(asset?.catalog), ...records(content.catalog)]) {
    const id = item.id ?? item.judgment_id;
    const question = item.question ?? item.focus;
    if (typeof id === "string" && typeof question === "string") catalog.set(id, question);
  }
  const assetData = isRecord(asset?.data) ? asset.data : {};
  return {
    envelope: env,
    content,
    asset,
    nodes,
    catalog,
    handles: records(content.expansion_handles),
    index: uniqueTargets([...records(content.asset_index), ...records(assetData.assetIndex)]),
  };
}

/** A reference from an authored member: a Ref record, or a bare id of the given kind. */
function refOf(kind: string, value: unknown): PlainRef | null {
  if (typeof value === "string" && value !== "") return { kind, id: value };
  if (isRecord(value) && typeof value.id === "string") {
    const ref: { kind: string; id: string; asset?: unknown } = { kind: typeof value.kind === "string" ? value.kind : kind, id: value.id };
    if (value.asset !== undefined) ref.asset = value.asset;
    return ref;
  }
  return null;
}

function identityText(asset: unknown): string | null {
  if (!isRecord(asset)) return null;
  return canonicalJson([asset.asset_id, asset.asset_version, asset.judgment_version]);
}

/** True when the reference names this document (no asset, or the envelope's own). */
function isLocal(context: ReadContext, ref: PlainRef): boolean {
  return ref.asset === undefined || ref.asset === null || identityText(ref.asset) === identityText(context.envelope.asset);
}

function sameTarget(target: unknown, kind: string, id: string): boolean {
  return isRecord(target) && target.kind === kind && target.id === id;
}

/** First items by target kind and id, so a look-up costs the same on a large document as on a small one. */
class TargetTable<T> {
  readonly #byKind = new Map<string, Map<string, T>>();

  /** Keeps `item` under its target unless an earlier item has that target. */
  add(target: unknown, item: T): void {
    if (!isRecord(target) || typeof target.kind !== "string" || typeof target.id !== "string") return;
    let ids = this.#byKind.get(target.kind);
    if (ids === undefined) {
      ids = new Map();
      this.#byKind.set(target.kind, ids);
    }
    if (!ids.has(target.id)) ids.set(target.id, item);
  }

  get(kind: string, id: string): T | undefined {
    return this.#byKind.get(kind)?.get(id);
  }
}

/** The look-up tables of one context: the first node, handle and index entry of each target. */
interface Lookups {
  readonly nodes: TargetTable<ViewNode>;
  readonly handles: TargetTable<JsonRecord>;
  readonly index: TargetTable<JsonRecord>;
  /** Index entries that carry a handle id. */
  readonly indexHandles: TargetTable<JsonRecord>;
}

// Built on first use; a context's lists are not changed after it is made.
const lookups = new WeakMap<ReadContext, Lookups>();

function lookupsOf(context: ReadContext): Lookups {
  let found = lookups.get(context);
  if (found !== undefined) return found;
  found = { nodes: new TargetTable(), handles: new TargetTable(), index: new TargetTable(), indexHandles: new TargetTable() };
  for (const node of context.nodes) found.nodes.add(node.target, node);
  for (const handle of context.handles) found.handles.add(handle.target, handle);
  for (const entry of context.index) {
    found.index.add(entry.target, entry);
    if (typeof entry.handle_id === "string") found.indexHandles.add(entry.target, entry);
  }
  lookups.set(context, found);
  return found;
}

/** The delivered node of a local reference. */
function nodeOf(context: ReadContext, ref: PlainRef | null): ViewNode | undefined {
  if (ref === null || !isLocal(context, ref)) return undefined;
  return lookupsOf(context).nodes.get(ref.kind, ref.id);
}

/** The first expansion handle for a target. */
function handleOf(context: ReadContext, ref: PlainRef): JsonRecord | undefined {
  return lookupsOf(context).handles.get(ref.kind, ref.id);
}

function nodesByRole(context: ReadContext, role: string): ViewNode[] {
  return context.nodes.filter((n) => n.role === role);
}

/** The expansion handle id for a target, from the handles or the index. */
function handleIdOf(context: ReadContext, ref: PlainRef): string | null {
  const handle = handleOf(context, ref);
  if (typeof handle?.handle_id === "string") return handle.handle_id;
  const entry = lookupsOf(context).indexHandles.get(ref.kind, ref.id);
  return (entry?.handle_id as string | undefined) ?? null;
}

function indexEntryOf(context: ReadContext, ref: PlainRef): JsonRecord | undefined {
  return lookupsOf(context).index.get(ref.kind, ref.id);
}

/** Where a referenced object stands in this read. */
function entryState(context: ReadContext, ref: PlainRef): EntryState {
  if (!isLocal(context, ref)) return "external-not-read";
  if (nodeOf(context, ref) !== undefined) return "supplied";
  return handleIdOf(context, ref) !== null ? "not-fetched" : "unavailable";
}

/** The question of a judgment, from the catalog or its node. */
function questionOf(context: ReadContext, judgmentId: string): string | null {
  const known = context.catalog.get(judgmentId);
  if (known !== undefined) return known;
  const node = nodeOf(context, { kind: "judgment", id: judgmentId });
  return typeof node?.value.focus === "string" ? node.value.focus : null;
}

/** Coordinates of a read: contract, document, snapshot, observed digests and receipt, those defined. */
function coordinates(envelope: JsonRecord): JsonRecord {
  const out: JsonRecord = {};
  const put = (key: string, value: unknown): void => {
    if (value !== undefined && value !== null) out[key] = value;
  };
  put("contract", isRecord(envelope.contract) ? canonicalJson(envelope.contract) : envelope.contract);
  const asset = isRecord(envelope.asset) ? envelope.asset : {};
  put("assetId", asset.asset_id);
  put("assetVersion", asset.asset_version);
  put("snapshotId", envelope.snapshot_id);
  const digests = isRecord(envelope.digests) ? envelope.digests : {};
  for (const key of ["A", "C", "E"]) {
    const evidence = digests[key];
    put(key, isRecord(evidence) ? (evidence.observed ?? evidence.digest) : evidence);
  }
  put("receiptId", isRecord(envelope.receipt) ? envelope.receipt.receipt_id : undefined);
  return out;
}

/** Copies of the envelope's members the views may show as raw data. */
/** Nodes in order, each once: a selection's declarations are also in its closure. */
function distinctNodes(nodes: readonly JsonRecord[]): JsonRecord[] {
  const seen = new Set<unknown>();
  return nodes.filter((node) => {
    if (seen.has(node.id)) return false;
    seen.add(node.id);
    return true;
  });
}

function dataBlock(envelope: JsonRecord): JsonRecord {
  const content = isRecord(envelope.content) ? envelope.content : {};
  const copy = (value: unknown): unknown => (value === undefined ? undefined : plainCopy(value));
  return {
    nodes: copy(distinctNodes([...records(content.declarations), ...records(content.closure)])),
    states: copy(envelope.states),
    assessment: copy(envelope.assessment),
    verification: copy(envelope.verification),
    selection: copy(content.selected),
    asset: copy(envelope.asset),
    snapshotId: copy(envelope.snapshot_id),
    receipt: copy(envelope.receipt),
    digests: copy(envelope.digests),
    tuple: copy(envelope.tuple),
    assetIndex: copy(content.asset_index),
    assetCapability: copy(content.asset_capability),
  };
}

/**
 * Copies made for the models of one context, by the value copied. Every
 * handle of a read carries the same origin and anchor objects, and a
 * document's models list thousands of handles: each of those values is
 * copied once and the copy shared by the entries that carry it, so a model
 * sent to the page clones it once (a structured clone keeps the sharing)
 * and still shares nothing with the engine.
 */
const sharedCopies = new WeakMap<ReadContext, Map<object, unknown>>();

function sharedCopy<T>(context: ReadContext, value: T): T {
  if (typeof value !== "object" || value === null) return value;
  let made = sharedCopies.get(context);
  if (made === undefined) sharedCopies.set(context, (made = new Map()));
  if (made.has(value)) return made.get(value) as T;
  const copy = plainCopy(value);
  made.set(value, copy);
  return copy;
}

/** A builder failure, named by its message. */
function unavailable(message: string): never {
  throw new Error(message);
}

export {
  readContext,
  refOf,
  isLocal,
  nodeOf,
  nodesByRole,
  handleOf,
  handleIdOf,
  indexEntryOf,
  entryState,
  questionOf,
  coordinates,
  dataBlock,
  records,
  sameTarget,
  sharedCopy,
  unavailable,
};
export type { ReadContext, ViewNode, EntryState, PlainRef };
