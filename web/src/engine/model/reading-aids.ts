// Reading aids: what a reader wants to know about a document before reading
// any judgment. The catalog overview travels inside a catalog read; the
// orientation fields and the overview metadata are kept beside a read's
// content object in two process-wide weak maps, so they are never part of
// the envelope's JSON (not measured, not sent across a message boundary).

import type { IRNode } from "./ir";
import { isRecord, type JsonRecord, type Ref } from "./model";
import { utf8Length } from "../base/names";
import { freeze } from "../base/strict";

type IndexEntry = { readonly target: Ref; readonly owner: Ref; readonly display_name?: unknown };
type NodeLike = Pick<IRNode, "role" | "target" | "owner" | "value"> & { readonly activation?: unknown };

const SECTIONS_DEFINITION = "velm.reading-sections/1";
const SECTIONS_IDS: ReadonlySet<string> = new Set(["extension:reading-sections", SECTIONS_DEFINITION]);
const MAX_DECODE_DEPTH = 32;

/** A non-empty, well-formed string. */
function validText(value: unknown): value is string {
  return typeof value === "string" && value.length > 0 && utf8Length(value) >= 0;
}

function setText(out: JsonRecord, key: string, value: unknown): void {
  if (validText(value)) out[key] = value;
}

function nonEmpty(record: JsonRecord): JsonRecord | undefined {
  return Object.keys(record).length > 0 ? record : undefined;
}

function arrayOf(value: unknown): unknown[] {
  return Array.isArray(value) ? value : [];
}

/** A SemanticValue as plain JSON; undefined when it cannot be decoded. */
function semanticToJson(value: unknown, depth = 0): unknown {
  if (depth > MAX_DECODE_DEPTH || !isRecord(value)) return undefined;
  switch (value.kind) {
    case "text":
    case "number":
    case "boolean":
      return value.value;
    case "null":
      return null;
    case "list":
      return arrayOf(value.items).map((item) => semanticToJson(item, depth + 1));
    case "record": {
      const out: JsonRecord = {};
      for (const field of arrayOf(value.fields)) {
        if (isRecord(field) && typeof field.name === "string") out[field.name] = semanticToJson(field.value, depth + 1);
      }
      return out;
    }
    default:
      return undefined;
  }
}

/** The reading sections of an asset declaration's extensions, or null when there are none. */
function extractReadingSections(declaration: unknown): JsonRecord[] | null {
  if (!isRecord(declaration)) return null;
  const extension = arrayOf(declaration.extensions).find(
    (e) => isRecord(e) && (e.definition === SECTIONS_DEFINITION || (typeof e.id === "string" && SECTIONS_IDS.has(e.id))),
  );
  if (!isRecord(extension)) return null;
  const decoded = semanticToJson(extension.value);
  const list = Array.isArray(decoded) ? decoded : isRecord(decoded) ? decoded.sections : undefined;
  if (!Array.isArray(list)) return null;
  const sections: JsonRecord[] = [];
  for (const entry of list) {
    if (!isRecord(entry) || !validText(entry.title)) continue;
    const ids = Array.isArray(entry.judgment_ids) ? entry.judgment_ids : entry.judgments;
    if (!Array.isArray(ids)) continue;
    const section: JsonRecord = { title: entry.title, judgment_ids: ids.filter(validText) };
    setText(section, "id", entry.id);
    if (validText(entry.number) || typeof entry.number === "number") section.number = entry.number;
    setText(section, "range", entry.range);
    sections.push(section);
  }
  return sections.length > 0 ? sections : null;
}

/** The highest question as text, whether given plainly or as a provided declaration. */
function highestQuestionOf(declaration: JsonRecord): string | undefined {
  const declared = isRecord(declaration.declarations) ? declaration.declarations.highest_question : undefined;
  if (validText(declared)) return declared;
  if (isRecord(declared) && declared.state === "provided" && validText(declared.value)) return declared.value;
  return undefined;
}

function countKind(index: readonly IndexEntry[], kind: string): number {
  return index.filter((entry) => entry.target.kind === kind).length;
}

function assetDeclarationValue(declarations: readonly NodeLike[]): JsonRecord {
  const node = declarations.find((n) => n.role === "asset_declaration");
  return node?.value ?? {};
}

interface CatalogOverviewOptions {
  /** Merge the orientation fields in. */
  readonly enrich?: boolean;
  /** Shared-declaration and revision nodes for the orientation fields. */
  readonly nodes?: readonly NodeLike[];
}

/** The catalog overview, or null when neither a title nor a version can be found. */
function buildCatalogOverview(
  asset: unknown,
  assetIndex: readonly IndexEntry[],
  declarations: readonly NodeLike[],
  options: CatalogOverviewOptions = {},
): JsonRecord | null {
  const identity = isRecord(asset) ? asset : {};
  const declaration = assetDeclarationValue(declarations);
  const indexTitle = assetIndex.find((entry) => entry.target.kind === "asset")?.display_name;
  const title = [declaration.title, indexTitle, identity.asset_id].find(validText);
  const version = [declaration.version, identity.asset_version].find(validText);
  if (title === undefined || version === undefined) return null;
  const overview: JsonRecord = { title, display_name: title, version };
  const question = highestQuestionOf(declaration);
  if (question !== undefined) overview.highest_question = question;
  const sections = extractReadingSections(declaration);
  if (sections !== null) overview.sections = sections;
  const examples = countKind(assetIndex, "example");
  const revisions = countKind(assetIndex, "revision");
  overview.deferred_counts = { total: examples + revisions, examples, revisions };
  if (options.enrich === true) {
    const nodes = options.nodes ?? [];
    const orientation = extractAssetOrientationFields(
      declaration,
      assetIndex,
      nodes.filter((n) => n.role === "shared_declaration"),
      nodes.filter((n) => n.role === "revision"),
    );
    Object.assign(overview, orientation);
  }
  return overview;
}

/** The name under which a deferred target is listed. */
function normalizeDeferredDisplayName(kind: string, id: string, name: unknown): string {
  const prefix = `${kind}:`;
  if (validText(name)) return name.startsWith(prefix + prefix) ? name.slice(prefix.length) : name;
  return id.startsWith(prefix) ? id : prefix + id;
}

/** What a read envelope says about trust: authorisation, confirmation and the integrity checks. */
function extractTrustSummary(envelope: unknown): JsonRecord | null {
  if (!isRecord(envelope)) return null;
  const out: JsonRecord = {};
  const states = isRecord(envelope.states) ? envelope.states : {};
  setText(out, "action_authorization", states.action_authorization);
  setText(out, "confirmation", states.confirmation);
  let verification = isRecord(envelope.verification) ? envelope.verification : {};
  if (isRecord(verification.origin_verification)) verification = verification.origin_verification;
  const statusOf = (value: unknown): unknown => (isRecord(value) ? value.status : value);
  setText(out, "signature_status", statusOf(verification.signature_integrity));
  setText(out, "checksum_status", statusOf(verification.checksum_integrity));
  setText(out, "semantic_status", verification.semantic_status);
  return nonEmpty(out) ?? null;
}

function appliesToAsset(value: JsonRecord): boolean {
  return isRecord(value.applies_to) && value.applies_to.kind === "asset";
}

/** The text values of a shared declaration: a text, a list of texts, or its statement. */
function declarationTexts(value: JsonRecord): string[] {
  const inner = value.value ?? value.values;
  if (validText(inner)) return [inner];
  if (Array.isArray(inner)) return inner.filter(validText);
  if (isRecord(inner) && validText(inner.value)) return [inner.value];
  return validText(value.statement) ? [value.statement] : [];
}

function revisionRecord(value: JsonRecord): JsonRecord {
  const out: JsonRecord = {};
  setText(out, "id", value.id);
  setText(out, "version", value.version ?? value.to_version);
  setText(out, "judgment_version", value.judgment_version);
  setText(out, "at", [value.at, value.date, value.recorded_at].find(validText));
  setText(out, "summary", [value.summary, value.statement, value.note].find(validText));
  return out;
}

/** The orientation fields of a document. */
function extractAssetOrientationFields(
  declaration: unknown,
  assetIndex: readonly IndexEntry[] | null,
  sharedDeclarations: readonly NodeLike[],
  revisions: readonly NodeLike[],
): JsonRecord {
  const value = isRecord(declaration) ? declaration : {};
  const out: JsonRecord = {};
  setText(out, "asset_uid", value.asset_uid);
  setText(out, "summary", value.summary);
  if (isRecord(value.kernel) && isRecord(value.kernel.purpose)) setText(out, "purpose", value.kernel.purpose.statement);
  if (isRecord(value.scope)) setText(out, "scope", value.scope.statement);
  const languages = arrayOf(value.languages).filter(validText);
  if (languages.length > 0) out.languages = languages;
  if (isRecord(value.creator)) {
    const creator: JsonRecord = {};
    for (const key of ["id", "name", "kind"]) setText(creator, key, value.creator[key]);
    if (nonEmpty(creator)) out.creator = creator;
  }
  if (isRecord(value.license)) {
    const license: JsonRecord = {};
    for (const key of ["identifier", "uri"]) setText(license, key, value.license[key]);
    if (nonEmpty(license)) out.license = license;
  }
  setText(out, "created_at", value.created_at);
  setText(out, "updated_at", value.updated_at);
  const history: JsonRecord = {};
  if (isRecord(value.history)) {
    setText(history, "coverage", value.history.coverage);
    setText(history, "statement", value.history.statement);
  }
  const revisionCount = assetIndex !== null && assetIndex.length > 0 ? countKind(assetIndex, "revision") : revisions.length;
  history.revision_count = revisionCount;
  const last = revisions.at(-1);
  if (last !== undefined) {
    const latest = revisionRecord(last.value);
    delete latest.judgment_version;
    if (nonEmpty(latest)) history.latest_revision = latest;
  }
  out.history = history;
  const valueOrder = sharedDeclarations
    .filter((n) => n.value.kind === "value_order" && appliesToAsset(n.value))
    .flatMap((n) => declarationTexts(n.value));
  if (valueOrder.length > 0) out.value_order = valueOrder;
  return out;
}

interface OverviewSources {
  readonly assetIndex?: readonly IndexEntry[];
  readonly sharedDeclarations?: readonly NodeLike[];
  readonly revisions?: readonly NodeLike[];
  readonly relationships?: readonly unknown[];
  readonly sources?: readonly NodeLike[];
  readonly examples?: readonly NodeLike[];
}

interface GraphLike {
  readonly nodes: readonly NodeLike[];
  readonly asset_index?: readonly IndexEntry[];
  readonly relationships?: readonly unknown[];
}

function isReplacementBoundary(node: NodeLike): boolean {
  return isRecord(node.activation) && node.activation.kind === "exception";
}

/** Deduplicates records by `id`, else by `statement`, keeping the first. */
function dedupe(records: JsonRecord[]): JsonRecord[] {
  const seen = new Set<string>();
  return records.filter((r) => {
    const key = typeof r.id === "string" ? `id:${r.id}` : `statement:${String(r.statement)}`;
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}

function termOf(value: unknown): string | undefined {
  if (validText(value)) return value;
  return isRecord(value) && validText(value.term) ? value.term : undefined;
}

function picked(value: JsonRecord, keys: readonly string[]): JsonRecord {
  const out: JsonRecord = {};
  for (const key of keys) setText(out, key, value[key]);
  return out;
}

function providedList(declared: unknown): JsonRecord[] {
  return isRecord(declared) && declared.state === "provided" ? arrayOf(declared.value).filter(isRecord) : [];
}

function sharedDeclarationRecord(value: JsonRecord): JsonRecord {
  const out = picked(value, ["id", "kind", "name"]);
  if (value.applies_to !== undefined) out.applies_to = structuredClone(value.applies_to);
  const subject = isRecord(value.subject) ? value.subject.statement : undefined;
  const summary = [subject, value.statement, ...declarationTexts(value)].find(validText);
  if (summary !== undefined) out.summary = summary;
  const inner = value.value ?? value.values;
  if (Array.isArray(inner)) out.item_count = inner.length;
  return out;
}

function sourceRecord(value: JsonRecord): JsonRecord {
  const out = picked(value, ["id", "kind", "identity", "version", "published_at"]);
  setText(out, "name", [value.name, value.title].find(validText));
  const author = isRecord(value.author) ? value.author.name : value.author;
  setText(out, "author", author);
  setText(out, "uri", [value.uri, value.url].find(validText));
  return out;
}

/** An example's adopted judgment as a reference: a bare id, {judgment_id, asset?} or a judgment Ref. */
function adoptedJudgmentRef(item: unknown): { readonly kind: "judgment"; readonly id: string; readonly asset?: unknown } | null {
  if (typeof item === "string" && item !== "") return { kind: "judgment", id: item };
  if (!isRecord(item)) return null;
  const id = typeof item.judgment_id === "string" ? item.judgment_id : item.kind === "judgment" && typeof item.id === "string" ? item.id : null;
  if (id === null) return null;
  return item.asset === undefined ? { kind: "judgment", id } : { kind: "judgment", id, asset: item.asset };
}

function exampleRecord(node: NodeLike, index: readonly IndexEntry[]): JsonRecord | null {
  const value = node.value;
  if (!validText(value.id)) return null;
  const entry = index.find((e) => e.target.kind === "example" && e.target.id === value.id);
  const name = [entry?.display_name, value.title, value.name].find(validText);
  const out: JsonRecord = { id: value.id, display_name: normalizeDeferredDisplayName("example", value.id, name) };
  setText(out, "example_kind", value.kind);
  if (node.owner.kind === "judgment") out.owner_judgment_id = node.owner.id;
  else if (entry?.owner.kind === "judgment") out.owner_judgment_id = entry.owner.id;
  const adopted = new Set<string>();
  for (const item of arrayOf(value.adopted_judgments)) {
    const id = adoptedJudgmentRef(item)?.id;
    if (validText(id)) adopted.add(id);
  }
  if (adopted.size > 0) out.adopted_judgment_ids = [...adopted];
  return out;
}

function conflictRecord(value: JsonRecord): JsonRecord {
  const out: JsonRecord = {};
  setText(out, "id", value.id);
  out.participants = arrayOf(value.participants)
    .map((p) => (isRecord(p) ? p.judgment_ref : undefined))
    .filter((ref) => ref !== undefined)
    .map((ref) => structuredClone(ref));
  setText(out, "statement", value.statement);
  const effect = termOf(value.effect);
  if (effect !== undefined) out.effect = effect;
  return out;
}

/** The overview metadata of a document; collections not given are taken from the graph's nodes. */
function extractAssetOverviewMetadata(graph: GraphLike, given: OverviewSources = {}): JsonRecord {
  // The nodes of each role in graph order, grouped in one pass over the graph when a role is first asked for.
  let roles: Map<string, NodeLike[]> | null = null;
  const byRole = (role: string): NodeLike[] => {
    if (roles === null) {
      roles = new Map();
      for (const node of graph.nodes) {
        const list = roles.get(node.role);
        if (list === undefined) roles.set(node.role, [node]);
        else list.push(node);
      }
    }
    return [...(roles.get(role) ?? [])];
  };
  const index = given.assetIndex ?? graph.asset_index ?? [];
  const shared = given.sharedDeclarations ?? byRole("shared_declaration");
  const revisions = given.revisions ?? byRole("revision");
  const declaration = assetDeclarationValue(graph.nodes);
  const out: JsonRecord = {};
  const orientation = extractAssetOrientationFields(declaration, index, shared, revisions);
  if (nonEmpty(orientation)) out.orientation = orientation;
  const question = highestQuestionOf(declaration);
  if (question !== undefined) out.highest_question = question;
  const sections = extractReadingSections(declaration);
  if (sections !== null) out.sections = sections;

  out.worldview = shared.filter((n) => n.value.kind === "worldview").flatMap((n) => declarationTexts(n.value));
  const valueOrders = shared.filter((n) => n.value.kind === "value_order");
  const assetOrders = valueOrders.filter((n) => appliesToAsset(n.value));
  out.value_order = (assetOrders.length > 0 ? assetOrders : valueOrders).flatMap((n) => declarationTexts(n.value));
  out.shared_declarations = shared.map((n) => sharedDeclarationRecord(n.value));

  const assetOwned = (role: string): NodeLike[] => byRole(role).filter((n) => n.owner.kind === "asset" && !isReplacementBoundary(n));
  let boundaries = dedupe(assetOwned("boundary").map((n) => picked(n.value, ["id", "effect", "statement"])));
  if (boundaries.length === 0) {
    const declared = isRecord(declaration.declarations) ? declaration.declarations.boundaries : undefined;
    boundaries = dedupe(providedList(declared).map((b) => picked(b, ["id", "effect", "statement"])));
  }
  out.boundaries = boundaries;
  let misuse = dedupe(assetOwned("misuse").map((n) => picked(n.value, ["id", "statement"])));
  if (misuse.length === 0) {
    const declared = isRecord(declaration.declarations) ? declaration.declarations.misuse : undefined;
    misuse = dedupe(providedList(declared).map((m) => picked(m, ["id", "statement"])));
  }
  out.misuse = misuse;

  const relationships = given.relationships ?? graph.relationships ?? byRole("relationship").map((n) => n.value);
  out.conflicts = relationships.filter((r): r is JsonRecord => isRecord(r) && termOf(r.kind) === "conflict").map(conflictRecord);
  out.revisions = revisions.map((n) => revisionRecord(n.value));
  out.sources = (given.sources ?? byRole("source")).map((n) => sourceRecord(n.value));
  out.examples = (given.examples ?? byRole("example")).map((n) => exampleRecord(n, index)).filter((e) => e !== null);

  for (const [key, value] of Object.entries(out)) if (Array.isArray(value) && value.length === 0) delete out[key];
  return out;
}

/** One process-wide weak map under a global symbol, shared by every copy of the engine in a page. */
function sharedTable(name: string): WeakMap<object, JsonRecord> {
  const key = Symbol.for(name);
  const holder = globalThis as unknown as Record<symbol, WeakMap<object, JsonRecord> | undefined>;
  holder[key] ??= new WeakMap();
  return holder[key];
}

const orientations = sharedTable("velm.read.catalogOrientations/1");
const overviewMetadata = sharedTable("velm.read.assetOverviewMetadata/1");

function setIn(table: WeakMap<object, JsonRecord>, content: unknown, record: unknown): void {
  if (!isRecord(content) || !isRecord(record)) return;
  table.set(content, freeze(structuredClone(record)));
}

function getIn(table: WeakMap<object, JsonRecord>, content: unknown): JsonRecord | null {
  return isRecord(content) ? (table.get(content) ?? null) : null;
}

const setCatalogOrientation = (content: unknown, record: unknown): void => setIn(orientations, content, record);
const getCatalogOrientation = (content: unknown): JsonRecord | null => getIn(orientations, content);
const setAssetOverviewMetadata = (content: unknown, record: unknown): void => setIn(overviewMetadata, content, record);
const getAssetOverviewMetadata = (content: unknown): JsonRecord | null => getIn(overviewMetadata, content);

export {
  buildCatalogOverview,
  extractReadingSections,
  normalizeDeferredDisplayName,
  extractTrustSummary,
  extractAssetOrientationFields,
  extractAssetOverviewMetadata,
  setCatalogOrientation,
  getCatalogOrientation,
  setAssetOverviewMetadata,
  getAssetOverviewMetadata,
  semanticToJson,
  validText,
  adoptedJudgmentRef,
};
export type { CatalogOverviewOptions, OverviewSources, GraphLike, NodeLike, IndexEntry };
