// Restoring the canonical graph of a sectioned document from its packs. The
// tables are read first and the whole layout (which frame holds what, in
// which order, at which offset of which pack) is checked against the one
// layout the format allows before any content frame is decoded.

import { LIMITS, isSectionMember, packMemberName } from "../container/container-limits";
import {
  COMPRESSED,
  PLAIN,
  checkLocationShape,
  decodedLength,
  storedLength,
  takeFrame,
  type Encoding,
  type FrameBudget,
  type FrameLocation,
} from "./frames-read";
import { decodeMetadata } from "./metadata-codec";
import { compareUtf8 } from "../base/names";
import { fail, need } from "../base/refusal";
import { validate } from "../schemas/section-validate";
import { freezeVerified } from "../base/strict";
import { readingTables, type DataSectionRow } from "./tables";
import { decodeFrame, type ExpansionTarget } from "./xref-codec";
import { decodePayload } from "../codec/cbor";
import { digest, digestAll } from "../codec/digest";

const FRAMES_PER_PACK = 8;
const XREF_CHUNK_RECORDS = 1_024;
const VOLUME_CHUNK_NODES = 512;
const CORE_INVALID = "READ_CORE_INVALID";
/** Decoded frame bytes taken ahead of their checks, at most (plus one frame). */
const AHEAD_BYTES = 2_097_152;

type Json = Record<string, unknown>;

interface CheckedSection {
  readonly section_id: string;
  readonly member: string;
  readonly offset_bytes: number;
  readonly length_bytes: number;
  readonly digest: string;
}

interface RestoredFrames {
  readonly ir: Json;
  readonly checked_sections: readonly CheckedSection[];
  readonly pack_names: readonly string[];
  readonly source_ir_digest_claim: string;
  readonly source_runtime_entry_names: readonly string[];
}

interface CatalogItem {
  readonly judgment_id: string;
  readonly node_ref: string;
}

interface ClosureSelection {
  readonly asset_id: string;
  readonly asset_version: string;
  readonly judgment_id: string;
}

interface ReadNode {
  readonly id: string;
  readonly owner_judgment_id: string | null;
}

function sameSelection(a: ClosureSelection, b: ClosureSelection): boolean {
  return a.asset_id === b.asset_id && a.asset_version === b.asset_version && a.judgment_id === b.judgment_id;
}

function checkCatalog(metadata: Json): void {
  const catalog = metadata.catalog as CatalogItem[];
  const closures = metadata.mandatory_closures as Array<{ selection: ClosureSelection }>;
  const asset = metadata.asset as { asset_id: string; asset_version: string };
  need(new Set(catalog.map((c) => c.judgment_id)).size === catalog.length, "CATALOG_DUPLICATE");
  need(closures.length === catalog.length, "CLOSURE_COVERAGE");
  catalog.forEach((item, i) => {
    const selection = { asset_id: asset.asset_id, asset_version: asset.asset_version, judgment_id: item.judgment_id };
    need(sameSelection(closures[i]!.selection, selection), "CLOSURE_BINDING");
  });
}

/** Sections of one anchor's xref chunks, or of the volumes, by pack ordinal. */
function byOrdinal(rows: DataSectionRow[]): DataSectionRow[] {
  return [...rows].sort((a, b) => a.pack_ordinal - b.pack_ordinal);
}

/**
 * The content sections in the one order the format allows: asset-level xref
 * chunks; per catalog judgment its topic and its xref chunks; the volumes.
 */
function expectedContentOrder(
  sections: readonly DataSectionRow[],
  catalog: readonly CatalogItem[],
  nodeMap: ReadonlyMap<string, string>,
): DataSectionRow[] {
  const byId = new Map(sections.map((row) => [row.section_id, row] as const));
  const xrefs = new Map<number, DataSectionRow[]>();
  for (const row of sections) {
    const m = /^xref:(0|[1-9][0-9]*):/.exec(row.section_id);
    if (m === null) continue;
    const anchor = Number(m[1]);
    if (!xrefs.has(anchor)) xrefs.set(anchor, []);
    xrefs.get(anchor)!.push(row);
  }
  const anchorChunks = (k: number): DataSectionRow[] => {
    const chunks = byOrdinal(xrefs.get(k) ?? []);
    chunks.forEach((row, i) => {
      need(row.section_id === `xref:${k}:${i}` && row.kind === "xref", "XREF_CHUNK");
      need(i === chunks.length - 1 || row.entry_count === XREF_CHUNK_RECORDS, "XREF_CHUNK");
    });
    return chunks;
  };

  const order: DataSectionRow[] = [...anchorChunks(0)];
  catalog.forEach((item, i) => {
    order.push(byId.get(`topic:${item.judgment_id}`)!);
    order.push(...anchorChunks(i + 1));
  });
  const volumes = byOrdinal(sections.filter((row) => row.kind === "volume"));
  volumes.forEach((row, i) => need(row.section_id === `volume:${i}`, "VOLUME_SEQUENCE"));
  const volumeNodes = [...nodeMap].filter(([, section]) => section.startsWith("volume:")).map(([node]) => node);
  volumeNodes.sort(compareUtf8);
  need(volumes.length === Math.ceil(volumeNodes.length / VOLUME_CHUNK_NODES), "VOLUME_FIXED_CHUNKS");
  volumeNodes.forEach((node, t) => {
    need(nodeMap.get(node) === `volume:${Math.floor(t / VOLUME_CHUNK_NODES)}`, "VOLUME_FIXED_CHUNKS");
  });
  order.push(...volumes);

  need(order.length === sections.length && new Set(order).size === sections.length, "SECTION_COVERAGE");
  return order;
}

/** Frame t lies in pack ⌊t/8⌋, right after frame t − 1 of the same pack. */
function checkPackLayout(frames: readonly FrameLocation[], entries: ReadonlyMap<string, Uint8Array>): string[] {
  const ends = new Map<string, number>();
  const packNames: string[] = [];
  frames.forEach((row, t) => {
    const member = packMemberName(Math.floor(t / FRAMES_PER_PACK));
    const offset = ends.get(member) ?? 0;
    need(row.pack_ordinal === t && row.member === member && row.offset_bytes === offset, "FRAME_PACK_ORDER_OR_OVERLAP");
    if (!ends.has(member)) packNames.push(member);
    ends.set(member, offset + storedLength(row));
  });
  const sectionMembers = [...entries.keys()].filter(isSectionMember).sort(compareUtf8);
  need(
    sectionMembers.length === packNames.length && [...packNames].sort(compareUtf8).every((n, i) => n === sectionMembers[i]),
    "PACK_COVERAGE",
  );
  for (const [member, end] of ends) need(entries.get(member)!.length === end, "PACK_SPAN_COVERAGE");
  return packNames;
}

function checkFrameShape(frame: unknown, row: DataSectionRow): { records: unknown[] } {
  need(typeof frame === "object" && frame !== null && !Array.isArray(frame), "FRAME_SHAPE");
  const keys = Object.keys(frame).sort();
  need(keys.length === 3 && keys[0] === "kind" && keys[1] === "records" && keys[2] === "section_id", "UNKNOWN_OR_MISSING_FIELD");
  const f = frame as Json;
  need(f.section_id === row.section_id && f.kind === row.kind && Array.isArray(f.records), "FRAME_SHAPE");
  return f as { records: unknown[] };
}

// The checks of one content frame's records stand apart from the restoring
// generator: the web view's engine ran the generator's loops in its baseline
// tier.

/**
 * Checks the decoded records of an xref chunk, whose anchor is the asset's
 * (`selection` null) or a judgment's, and adds them to `targets`.
 */
function takeTargets(
  records: readonly ExpansionTarget[],
  selection: ClosureSelection | null,
  nodeMap: ReadonlyMap<string, string>,
  targets: ExpansionTarget[],
): void {
  const scopes = new Set<readonly string[]>();
  // Each record is a valid ExpansionTarget: decodeFrame checked the stored
  // form, whose anchors, targets and dictionary scopes are exactly the
  // decoded records' members, so the check is not repeated per record.
  for (let r = 0; r < records.length; r += 1) {
    const record = records[r]!;
    const scope = record.scope;
    if (!scopes.has(scope)) {
      scopes.add(scope);
      for (let i = 0; i < scope.length; i += 1) need(nodeMap.has(scope[i]!), "XREF_SCOPE");
    }
    if (selection === null) need(record.anchor.kind === "asset", "XREF_ANCHOR");
    else need(record.anchor.kind === "judgment" && sameSelection(record.anchor.selection, selection), "XREF_ANCHOR");
    targets.push(record);
  }
}

/**
 * Checks a node frame's records against the nodes the map assigns to its
 * section (`assigned`), their order in a volume, their type and owner, and
 * adds them to `nodesById`.
 */
function takeNodes(records: readonly unknown[], row: DataSectionRow, assigned: readonly string[], nodesById: Map<string, ReadNode>): void {
  const ids = (records as ReadNode[]).map((r) => (typeof r === "object" && r !== null ? r.id : undefined));
  const sortedAssigned = [...assigned];
  const sortedIds = [...ids].sort((a, b) => compareUtf8(String(a), String(b)));
  sortedAssigned.sort(compareUtf8);
  need(sortedIds.length === sortedAssigned.length && sortedIds.every((id, i) => id === sortedAssigned[i]), "FRAME_NODE_COVERAGE");
  if (row.kind === "volume") {
    need(records.length <= VOLUME_CHUNK_NODES, "VOLUME_CHUNK");
    for (let i = 1; i < ids.length; i += 1) need(compareUtf8(ids[i - 1]!, ids[i]!) < 0, "KEY_ORDER_OR_DUPLICATE");
  }
  const owner = row.kind === "topic" ? row.section_id.slice("topic:".length) : null;
  for (const record of records) {
    const node = validate<ReadNode>("IRReadNode", record);
    need(!nodesById.has(node.id), "DUPLICATE_RECORD");
    need(node.owner_judgment_id === owner, "NODE_OWNER");
    nodesById.set(node.id, node);
  }
}

/**
 * Content frames taken ahead of the loop that checks them, so that their
 * digests can be computed together. A fault met while taking a frame is held
 * back until the loop reaches that frame: taking a frame depends only on the
 * rows, the members and the budget (which only taking frames charges), so
 * faults come out in the order a frame-by-frame read reports them.
 */
interface Ahead {
  readonly start: number;
  readonly bytes: readonly Uint8Array[];
  readonly fault: { readonly error: unknown } | null;
}

/**
 * The steps of a restore: a list of buffers is hashed and the restore resumed
 * with their digests (the tables' frames, one at a time); a window of content
 * frames is handed over to be hashed while the restore goes on, and its
 * digests are collected, in the order the windows were handed over, when the
 * frames are reached. So the next window is hashed off the engine's thread
 * while the current one is decoded and checked.
 */
interface HashLater {
  readonly later: readonly Uint8Array[];
}
const COLLECT = Symbol("collect");
type RestoreStep = readonly Uint8Array[] | HashLater | typeof COLLECT;
type RestoreSteps<T> = Generator<RestoreStep, T, readonly string[]>;
/** What a restore handing over a window is resumed with: nothing yet. */
const NOTHING_YET: readonly string[] = Object.freeze([]);

function takeAhead(
  rows: readonly FrameLocation[],
  start: number,
  entries: ReadonlyMap<string, Uint8Array>,
  encoding: Encoding,
  budget: FrameBudget,
): Ahead {
  const bytes: Uint8Array[] = [];
  let size = 0;
  for (let i = start; i < rows.length && size < AHEAD_BYTES; i += 1) {
    try {
      const frame = takeFrame(rows[i]!, entries, encoding, budget);
      bytes.push(frame);
      size += frame.length;
    } catch (error) {
      return { start, bytes, fault: { error } };
    }
  }
  return { start, bytes, fault: null };
}

/**
 * Reads the tables and every frame of a document and rebuilds its canonical
 * graph. Hands over the content frames' bytes a window at a time, one window
 * ahead of the frames it checks, and collects their digests in order, so the
 * caller chooses how to hash them.
 */
function* restoring(
  entries: ReadonlyMap<string, Uint8Array>,
  manifest: unknown,
): RestoreSteps<RestoredFrames> {
  const m = validate<Json>("Manifest06Candidate", manifest);
  const payload = m.payload as Json;
  const encoding = payload.encoding as Encoding;
  need(encoding === PLAIN || encoding === COMPRESSED, CORE_INVALID);
  // The manifest check above covered the stored metadata.
  const metadata = decodeMetadata(m.representation_metadata, { storedChecked: true });
  const nodeOrder = metadata.node_order as string[];
  const catalog = metadata.catalog as CatalogItem[];
  const asset = metadata.asset as { asset_id: string; asset_version: string };

  let outside = 0;
  for (const [name, bytes] of entries) if (!isSectionMember(name)) outside += bytes.length;
  const budget: FrameBudget = { remaining: LIMITS.total - outside, charged: new Set() };
  need(budget.remaining >= 0, CORE_INVALID);

  checkCatalog(metadata);
  const tables = yield* readingTables(payload.tables as unknown[], entries, encoding, budget);
  for (const row of tables.sections) checkLocationShape(row, encoding);

  const sectionsById = new Map(tables.sections.map((row) => [row.section_id, row] as const));
  const nodeMap = new Map(tables.node_sections.map((row) => [row.node_ref, row.section_id] as const));
  need(nodeMap.size === nodeOrder.length && nodeOrder.every((id) => nodeMap.has(id)), "NODE_MAP_COVERAGE");
  for (const section of nodeMap.values()) {
    const row = sectionsById.get(section);
    need(row !== undefined && row.kind !== "xref", "NODE_MAP_TARGET");
  }
  need(tables.topics.length === catalog.length, "TOPIC_COVERAGE");
  const topics = new Map(tables.topics.map((row) => [row.judgment_id, row.section_id] as const));
  for (const item of catalog) {
    const section = `topic:${item.judgment_id}`;
    need(topics.get(item.judgment_id) === section, "TOPIC_MAP");
    need(sectionsById.get(section)?.kind === "topic" && nodeMap.get(item.node_ref) === section, "TOPIC_MAP");
  }
  for (const closure of metadata.mandatory_closures as Array<{ node_ids: string[] }>) {
    for (const id of closure.node_ids) need(nodeMap.has(id), "CLOSURE_NODE_MISSING");
  }

  const content = expectedContentOrder(tables.sections, catalog, nodeMap);
  const frames: FrameLocation[] = [...content, ...tables.parts];
  const packNames = checkPackLayout(frames, entries);
  let decodedTotal = outside;
  for (const row of frames) decodedTotal += decodedLength(row);
  need(decodedTotal <= LIMITS.total, CORE_INVALID);

  const nodesBySection = new Map<string, string[]>();
  nodeMap.forEach((section, node) => {
    const list = nodesBySection.get(section);
    if (list === undefined) nodesBySection.set(section, [node]);
    else list.push(node);
  });
  const nodesById = new Map<string, ReadNode>();
  const targets: ExpansionTarget[] = [];
  let ahead: Ahead = { start: 0, bytes: [], fault: null };
  // The window after `ahead`, taken and handed over to be hashed already.
  let next: Ahead | null = null;
  let digests: readonly string[] = [];
  for (let i = 0; i < content.length; i += 1) {
    const row = content[i]!;
    if (i === ahead.start + ahead.bytes.length) {
      if (ahead.fault === null) {
        if (next === null) {
          next = takeAhead(content, i, entries, encoding, budget);
          yield { later: next.bytes };
        }
        ahead = next;
        next = null;
        digests = yield COLLECT;
        // Taking a window depends only on the rows, the members and the
        // budget, and its fault waits for the loop to reach it, so taking
        // the next one before this one is checked changes no refusal.
        const after = ahead.start + ahead.bytes.length;
        if (ahead.fault === null && after < content.length) {
          next = takeAhead(content, after, entries, encoding, budget);
          yield { later: next.bytes };
        }
      }
      if (i === ahead.start + ahead.bytes.length) throw ahead.fault!.error;
    }
    need(digests[i - ahead.start] === row.digest, "SECTION_DIGEST");
    const raw = decodePayload(ahead.bytes[i - ahead.start]!);
    if (row.kind === "xref") {
      const frame = checkFrameShape(decodeFrame(raw), row);
      need(frame.records.length === row.entry_count && frame.records.length <= XREF_CHUNK_RECORDS, "XREF_ENTRY_COUNT");
      const k = Number(/^xref:(0|[1-9][0-9]*):/.exec(row.section_id)![1]);
      const anchor = k === 0 ? null : { asset_id: asset.asset_id, asset_version: asset.asset_version, judgment_id: catalog[k - 1]!.judgment_id };
      takeTargets(frame.records as ExpansionTarget[], anchor, nodeMap, targets);
      continue;
    }
    const frame = checkFrameShape(freezeVerified(raw), row);
    takeNodes(frame.records, row, nodesBySection.get(row.section_id) ?? [], nodesById);
  }

  const nodes = nodeOrder.map((id) => {
    const node = nodesById.get(id);
    if (node === undefined) return fail("REQUIRED_NODE_MISSING");
    return node;
  });
  const ir = freezeVerified<Json>({
    contract: metadata.contract,
    tuple: metadata.tuple,
    asset: metadata.asset,
    nodes,
    catalog: metadata.catalog,
    references: metadata.references,
    relationships: metadata.relationships,
    mandatory_closures: metadata.mandatory_closures,
    expansion_targets: targets,
    asset_index: metadata.asset_index,
    asset_closure: metadata.asset_closure,
    unresolved_external: metadata.unresolved_external,
  });
  const checked = frames.map((row) =>
    Object.freeze({
      section_id: row.section_id,
      member: row.member,
      offset_bytes: row.offset_bytes,
      length_bytes: storedLength(row),
      digest: row.digest,
    }),
  );
  return Object.freeze({
    ir,
    checked_sections: Object.freeze(checked),
    pack_names: Object.freeze(packNames),
    source_ir_digest_claim: metadata.ir_digest_claim as string,
    source_runtime_entry_names: Object.freeze([...(metadata.runtime_entry_names as string[])]),
  });
}

function isList(step: RestoreStep): step is readonly Uint8Array[] {
  return Array.isArray(step);
}

/** `restoring` with the frame digests taken in software, for synchronous callers. */
function restoreWholeFrames(entries: ReadonlyMap<string, Uint8Array>, manifest: unknown): RestoredFrames {
  const steps = restoring(entries, manifest);
  const handed: (readonly string[])[] = [];
  let step = steps.next();
  while (step.done !== true) {
    const asked = step.value;
    if (isList(asked)) step = steps.next(asked.map((bytes) => digest(bytes)));
    else if (asked === COLLECT) step = steps.next(handed.shift()!);
    else {
      handed.push(asked.later.map((bytes) => digest(bytes)));
      step = steps.next(NOTHING_YET);
    }
  }
  return step.value;
}

/**
 * `restoring` with each window of frames hashed concurrently through
 * WebCrypto, the next window while the current one is checked.
 */
async function restoreWholeFramesAsync(entries: ReadonlyMap<string, Uint8Array>, manifest: unknown): Promise<RestoredFrames> {
  const steps = restoring(entries, manifest);
  const handed: Promise<readonly string[]>[] = [];
  let step = steps.next();
  while (step.done !== true) {
    const asked = step.value;
    if (isList(asked)) step = steps.next(await digestAll(asked));
    else if (asked === COLLECT) step = steps.next(await handed.shift()!);
    else {
      const pending = digestAll(asked.later);
      // A window handed over but never reached (the restore refused first)
      // is not awaited; its outcome must not surface as unhandled.
      pending.catch(() => undefined);
      handed.push(pending);
      step = steps.next(NOTHING_YET);
    }
  }
  return step.value;
}

export { restoreWholeFrames, restoreWholeFramesAsync, AHEAD_BYTES, FRAMES_PER_PACK, XREF_CHUNK_RECORDS, VOLUME_CHUNK_NODES };
export type { RestoredFrames, CheckedSection };
