// The structural atlas model: one row per catalog entry with the terms and
// counts the atlas draws, the relations between judgments, the structure
// sections and the document-wide tallies. Everything here is counted from
// what the document declares; nothing is scored or invented.

import { atlasChapters, entryData } from "./atlas-chapters";
import type { AtlasChapter, AtlasLink, AtlasModel, AtlasRelation, AtlasRow, Archetype, JudgmentCache, Neighbor, RelationKind, Tally } from "./atlas-model-types";

type Json = Record<string, unknown>;


const REL_KINDS: readonly RelationKind[] = ["qualify", "support", "complement", "conflict"];
const INDEX_KINDS = ["component", "boundary", "misuse", "exception", "reason"] as const;
type IndexKind = (typeof INDEX_KINDS)[number];
const LEAD_LIMIT = 210;
const LEAD_MIN_STOP = 72;

function isRecord(value: unknown): value is Json {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function rec(value: unknown): Json {
  return isRecord(value) ? value : {};
}

function list(value: unknown): unknown[] {
  return Array.isArray(value) ? value : [];
}

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

function firstText(...values: unknown[]): string {
  for (const value of values) if (typeof value === "string" && value.trim() !== "") return value.trim();
  return "";
}

function termOf(value: unknown, withId = false): string {
  if (typeof value === "string") return value;
  const r = rec(value);
  if (typeof r.term === "string" && r.term !== "") return r.term;
  return withId && typeof r.id === "string" ? r.id : "";
}

function cacheGet(cache: JudgmentCache | undefined, id: string): unknown {
  if (!cache) return undefined;
  if (cache instanceof Map) return cache.get(id);
  return Object.prototype.hasOwnProperty.call(cache, id) ? (cache as Readonly<Record<string, unknown>>)[id] : undefined;
}

/** The lead sentence of a statement: whole up to 210 characters, else cut at a late sentence stop. */
function leadSentence(raw: string): string {
  const collapsed = raw.replace(/\s+/g, " ").trim();
  if (collapsed.length <= LEAD_LIMIT) return collapsed;
  const head = collapsed.slice(0, LEAD_LIMIT);
  let stop = -1;
  for (const mark of ["。", "！", "？", ". "]) stop = Math.max(stop, head.lastIndexOf(mark));
  if (stop >= LEAD_MIN_STOP) return head.slice(0, stop + 1).trim();
  return `${head.trim()}…`;
}

function statementOf(view: Json): string {
  if (typeof view.statement === "string" && view.statement.trim() !== "") return view.statement;
  const core = view.coreExpression;
  if (typeof core === "string") return core;
  for (const row of list(rec(core).rows ?? core)) {
    const r = rec(row);
    if (r.key === "statement" || r.label === "statement") return firstText(r.text, r.value);
  }
  return "";
}

/** A parent reference: a string, or an object's id, judgment_ref, or target id of a judgment target. */
function parentId(ref: unknown): string {
  if (typeof ref === "string") return ref;
  const r = rec(ref);
  if (typeof r.id === "string") return r.id;
  if (typeof r.judgment_ref === "string") return r.judgment_ref;
  const target = rec(r.target);
  return target.kind === "judgment" && typeof target.id === "string" ? target.id : "";
}

function isProvided(entry: unknown): boolean {
  return rec(entry).state === "provided";
}

/** Count of a guard declaration: a stated count or item list, else at least one when it is provided. */
function guardCount(entry: unknown, stated: unknown, indexCount: number): number {
  if (typeof stated === "number" && Number.isFinite(stated)) return stated;
  const { value, items } = rec(entry);
  if (Array.isArray(items)) return items.length;
  if (Array.isArray(value)) return value.length;
  return isProvided(entry) ? Math.max(1, indexCount) : 0;
}

function indexCounts(whole: Json): Map<string, Record<IndexKind, number>> {
  const counts = new Map<string, Record<IndexKind, number>>();
  for (const entry of list(rec(rec(whole.data).assetIndex).entries ?? rec(whole.data).assetIndex)) {
    const owner = rec(rec(entry).owner);
    const kind = rec(rec(entry).target).kind;
    if (owner.kind !== "judgment" || typeof owner.id !== "string") continue;
    if (!INDEX_KINDS.includes(kind as IndexKind)) continue;
    const slot = counts.get(owner.id) ?? { component: 0, boundary: 0, misuse: 0, exception: 0, reason: 0 };
    slot[kind as IndexKind] += 1;
    counts.set(owner.id, slot);
  }
  return counts;
}

function relationKind(row: Json): string {
  const data = rec(row.data);
  const kind = termOf(data.kind);
  if (kind !== "") return kind;
  const content = row.content;
  for (const item of Array.isArray(content) ? content : list(rec(content).rows)) {
    const r = rec(item);
    if (r.label === "关系") {
      const value = firstText(r.text, r.value, rec(r.value).text);
      if (value !== "") return value;
    }
  }
  return "complement";
}

function participants(row: Json): string[] {
  const refs = list(rec(row.data).participants)
    .map((p) => text(rec(p).judgment_ref))
    .filter((id) => id !== "");
  if (refs.length > 0) return refs;
  return list(row.owners)
    .map((o) => (typeof o === "string" ? o : text(rec(o).id)))
    .filter((id) => id !== "");
}

function tally(values: readonly string[]): Tally {
  const counts = new Map<string, number>();
  for (const value of values) if (value !== "") counts.set(value, (counts.get(value) ?? 0) + 1);
  // Map keeps first-seen order and the sort is stable, so equal counts stay in that order.
  const ranked = [...counts.entries()].sort((a, b) => b[1] - a[1]);
  const total = ranked.reduce((sum, [, c]) => sum + c, 0);
  return { total, ranked, rankMap: new Map(ranked.map(([value], i) => [value, i])) };
}

function dominant(counts: Record<RelationKind, number>): RelationKind | null {
  let best: RelationKind | null = null;
  for (const kind of REL_KINDS) if (counts[kind] > 0 && (best === null || counts[kind] > counts[best])) best = kind;
  return best;
}

function entryKind(row: unknown): string {
  const r = rec(row);
  const data = entryData(r);
  return firstText(data.entry_kind, data.kind, r.entryKind, r.kind);
}

function labels(asset: Json): Pick<AtlasModel, "assetIdLabel" | "assetTitle" | "coreState" | "shortSha"> {
  const metadata = rec(asset.metadata);
  const declaration = rec(rec(asset.data).assetDeclaration);
  const id = firstText(asset.id, metadata.assetId, declaration.asset_id);
  const assetIdLabel = id !== "" ? id.toUpperCase() : "ASSET";
  const file = rec(asset.file);
  const fileName = text(file.name).replace(/\.velm$/i, "");
  const assetTitle = firstText(asset.title, metadata.title, declaration.title, fileName) || assetIdLabel;
  let core = text(rec(asset.states).core);
  if (core === "") {
    for (const row of list(asset.readStates)) {
      const r = rec(row);
      if (r.key === "core" || r.label === "core") core = firstText(r.value, r.state, r.text);
    }
  }
  const sha = text(file.sha256);
  return { assetIdLabel, assetTitle, coreState: core || "valid", shortSha: sha !== "" ? sha.slice(0, 8).toUpperCase() : "--------" };
}

function buildRow(idx: number, entry: Json, view: Json | null, index: Record<IndexKind, number> | undefined): AtlasRow {
  const id = text(entry.id);
  const ix = index ?? { component: 0, boundary: 0, misuse: 0, exception: 0, reason: 0 };
  let form = "";
  let answer = "";
  let method = "";
  let compCount: number;
  let boundCount: number;
  let misuseCount: number;
  let reasonCount: number;
  let exceptionProvided: boolean;
  let hasGuard: boolean;
  let lead = "";
  if (view) {
    const raw = rec(rec(view.data).judgment);
    form = termOf(view.form) || termOf(raw.form);
    if (form === "" && list(rec(view.formation).conditions).length > 0) form = "rule";
    answer = termOf(view.answer, true);
    method = termOf(view.method, true);
    const counts = rec(view.specimenCounts);
    const methodCount = rec(view.method).componentCount;
    compCount = Array.isArray(view.components)
      ? view.components.length
      : typeof methodCount === "number"
        ? methodCount
        : ix.component;
    boundCount = guardCount(view.boundaries, counts.boundaries, ix.boundary);
    misuseCount = guardCount(view.misuse, counts.misuses, ix.misuse);
    exceptionProvided = isProvided(view.exceptions);
    reasonCount = typeof counts.reasons === "number" ? counts.reasons : Array.isArray(view.reasons) ? view.reasons.length : ix.reason;
    hasGuard = isProvided(view.boundaries) || isProvided(view.misuse) || boundCount > 0 || misuseCount > 0;
    lead = leadSentence(statementOf(view));
  } else {
    compCount = ix.component;
    boundCount = ix.boundary;
    misuseCount = ix.misuse;
    reasonCount = ix.reason;
    exceptionProvided = ix.exception > 0;
    hasGuard = boundCount > 0 || misuseCount > 0;
  }
  const reasoningDepth = compCount + reasonCount + (exceptionProvided ? 1 : 0);
  return {
    idx,
    id,
    question: text(entry.question).trim(),
    statementLead: lead,
    form,
    answer,
    method,
    decoded: form !== "" || answer !== "" || method !== "",
    compCount,
    boundCount,
    misuseCount,
    reasonCount,
    exceptionProvided,
    hasGuard,
    deg: 0,
    dominantRel: null,
    relCounts: { qualify: 0, support: 0, complement: 0, conflict: 0 },
    neighbors: [],
    parentIdx: 0,
    coupling: 0,
    reasoningDepth,
    weight: 0,
    isHub: false,
    ch: 1,
  };
}

function buildSpecimenModel(assetInput: unknown, snapshot: unknown, wholeInput: unknown, cache?: JudgmentCache): AtlasModel {
  const asset = rec(assetInput);
  const whole = rec(wholeInput);
  const catalog = list(asset.catalog).filter(isRecord);
  const n = catalog.length;

  const views = new Map<string, unknown>();
  const current = rec(snapshot).current;
  if (isRecord(current) && typeof current.id === "string") views.set(current.id, current);
  const wholeJudgments = list(whole.judgments).filter(isRecord);
  const viewOf = (id: string): Json | null => {
    const found = cacheGet(cache, id) ?? views.get(id) ?? wholeJudgments.find((j) => j.id === id);
    return isRecord(found) ? found : null;
  };

  const index = indexCounts(whole);
  const positions = new Map<string, number>();
  catalog.forEach((entry, i) => {
    const id = text(entry.id);
    if (!positions.has(id)) positions.set(id, i + 1);
  });
  const catalogViews = catalog.map((entry) => viewOf(text(entry.id)));
  const rows = catalog.map((entry, i) => buildRow(i + 1, entry, catalogViews[i] ?? null, index.get(text(entry.id))));

  // Relations: the first two participants in the catalog, one edge per unordered pair and kind.
  const relations: AtlasRelation[] = [];
  const seen = new Set<string>();
  for (const item of list(whole.relations)) {
    const row = rec(item);
    const ends = participants(row)
      .map((id) => positions.get(id) ?? 0)
      .filter((p) => p > 0);
    if (ends.length < 2) continue;
    const [fromIdx, toIdx] = ends as [number, number];
    if (fromIdx === toIdx) continue;
    const kind = relationKind(row);
    const key = `${Math.min(fromIdx, toIdx)}:${Math.max(fromIdx, toIdx)}:${kind}`;
    if (seen.has(key)) continue;
    seen.add(key);
    relations.push({ fromIdx, toIdx, kind });
    const a = rows[fromIdx - 1] as AtlasRow;
    const b = rows[toIdx - 1] as AtlasRow;
    for (const [self, other] of [
      [a, b],
      [b, a],
    ] as const) {
      self.deg += 1;
      if (REL_KINDS.includes(kind as RelationKind)) self.relCounts[kind as RelationKind] += 1;
      self.neighbors.push({ idx: other.idx, id: other.id, kind, question: other.question });
    }
  }

  const parentLinks: AtlasLink[] = [];
  catalog.forEach((entry, i) => {
    const view = catalogViews[i];
    const ref = entry.parentRef ?? view?.parentRef ?? rec(view?.data).parentRef;
    const parent = positions.get(parentId(ref)) ?? 0;
    const row = rows[i] as AtlasRow;
    if (parent > 0 && parent !== row.idx) {
      row.parentIdx = parent;
      parentLinks.push({ fromIdx: parent, toIdx: row.idx });
    }
  });

  let maxDeg = 0;
  for (const row of rows) {
    row.neighbors.sort((a, b) => a.idx - b.idx);
    row.dominantRel = dominant(row.relCounts);
    row.coupling = row.boundCount + row.misuseCount + 2 * row.deg;
    row.weight = row.compCount + row.boundCount + row.misuseCount + row.reasonCount + 2 * row.deg;
    maxDeg = Math.max(maxDeg, row.deg);
  }
  if (maxDeg >= 3) {
    const floor = maxDeg >= 6 ? maxDeg - 1 : maxDeg;
    for (const row of rows) row.isHub = row.deg >= floor;
  }

  const chapters = atlasChapters(asset, whole, rows, parentLinks);

  const decoded = rows.filter((r) => r.decoded);
  const formTally = tally(decoded.map((r) => r.form));
  const answerTally = tally(decoded.map((r) => r.answer));
  const methodTally = tally(decoded.map((r) => r.method));
  const relTally = tally(relations.map((r) => r.kind));
  const ruleCount = decoded.filter((r) => r.form === "rule").length;
  const archetype: Archetype =
    parentLinks.length > 0 || (decoded.length > 0 && ruleCount * 2 >= decoded.length) ? "prism" : relations.length > 0 ? "helix" : "astrolabe";

  const materials = [...list(whole.materialEntries), ...list(whole.assetMaterials)];
  const sharedCount = list(whole.sharedDeclarations).length;
  const foundationCount = materials.filter((m) => ["foundation", "premise"].includes(entryKind(m))).length;
  // A definition listed both among the definitions and the material entries counts once.
  const definitionKeys = new Set<unknown>();
  for (const item of [...list(whole.definitions), ...materials.filter((m) => entryKind(m) === "definition")]) {
    const id = rec(item).id;
    definitionKeys.add(typeof id === "string" ? `id:${id}` : item);
  }
  const defCount = definitionKeys.size;
  const kernelTotal = sharedCount + foundationCount + defCount;

  const sum = (pick: (r: AtlasRow) => number): number => rows.reduce((s, r) => s + pick(r), 0);
  const max1 = (pick: (r: AtlasRow) => number): number => Math.max(1, ...rows.map(pick));
  const connectedCount = rows.filter((r) => r.deg > 0).length;
  const totalLimits = sum((r) => r.boundCount);
  const totalMisuses = sum((r) => r.misuseCount);

  return {
    n,
    rows,
    relations,
    parentLinks,
    chapters,
    archetype,
    hasSharedKernel: kernelTotal > 0,
    maxCoupling: max1((r) => r.coupling),
    maxReasoning: max1((r) => r.reasoningDepth),
    maxReasonDepth: max1((r) => r.reasonCount + r.compCount),
    maxGuardDepth: max1((r) => r.boundCount + r.misuseCount),
    maxWeight: max1((r) => r.weight),
    maxDeg,
    hubCount: rows.filter((r) => r.isHub).length,
    nonNullParents: parentLinks.length,
    sharedCount,
    foundationCount,
    defCount,
    kernelTotal,
    decodedCount: decoded.length,
    supportedCount: rows.filter((r) => r.reasonCount + r.compCount > 0).length,
    guardedCount: rows.filter((r) => r.hasGuard).length,
    totalComponents: sum((r) => r.compCount),
    totalReasons: sum((r) => r.reasonCount),
    totalLimits,
    totalMisuses,
    totalGuards: totalLimits + totalMisuses,
    connectedCount,
    isolatedCount: n - connectedCount,
    exampleCount: list(whole.examples).length,
    formTally,
    answerTally,
    methodTally,
    relTally,
    ...labels(asset),
  };
}

export type { AtlasModel, AtlasRow, AtlasRelation, AtlasLink, AtlasChapter, Tally, Archetype, RelationKind, JudgmentCache, Neighbor };
export { buildSpecimenModel, leadSentence, tally, REL_KINDS };
