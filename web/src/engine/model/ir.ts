// The graph build: from a manifest and a validated payload to the canonical
// graph (nodes, references, catalog, closures, expansion targets, index).
// The writer builds a document's graph with this same function and the
// reader rebuilds it on admission, so the stored graph is accepted only when
// both agree.

import { assetText, freshReferenceText, nodeIdOfText, referenceIdOfTexts } from "./ir-identity";
import { registerDocument } from "./ir-register";
import {
  DECLARED_MANIFEST_MEMBERS,
  DECLARED_PAYLOAD_MEMBERS,
  isRecord,
  recordsOf,
  roleOf,
  type JsonRecord,
  type ManifestView,
  type Payload,
  type Ref,
} from "./model";
import { compareUtf8 } from "../base/names";
import { fail } from "../base/refusal";
import type { RegisteredRecord, Registry, UnresolvedExternal } from "./registry";
import { TUPLE_05 } from "../schemas/representation-catalogue";
import { validateCore } from "../schemas/core-validate";
import { copyJson, keysOf } from "../base/strict";

const IR_CONTRACT = "velm.canonical-ir/0.6.1";
const UNSUPPORTED_CRITICAL = "READ_UNSUPPORTED_CRITICAL";
const CORE_INVALID = "READ_CORE_INVALID";
/** Extension ids the engine knows how to read: component semantics and the static policy. */
const KNOWN_CRITICAL_EXTENSIONS: ReadonlySet<string> = new Set([
  "velm.component-semantics/2",
  "velm.component-adoption/2",
  "velm.static-policy/2",
]);

/** What the structure checks add to a judgment's node. */
interface JudgmentInterpretation {
  readonly method_interpretation?: JsonRecord;
  readonly static_policy_interpretation?: JsonRecord;
}

/**
 * The judgment structure rules. They validate the registered document and
 * draw its edges through `registry.link`; they may return interpretations per
 * judgment id. Without them the graph has no edges.
 */
type StructureChecks = (
  registry: Registry,
  document: { readonly manifest: ManifestView; readonly payload: Payload; readonly entries: ReadonlyMap<string, Uint8Array> },
) => ReadonlyMap<string, JudgmentInterpretation> | void;

interface BuildOptions {
  readonly tuple?: Readonly<Record<string, string>>;
  readonly structure?: StructureChecks;
  /** The check of the built graph's shape; assertGraphShape by default. */
  readonly graphShape?: (graph: CanonicalGraph) => void;
}

interface IRNode {
  id: string;
  role: string;
  target: Ref;
  owner: Ref;
  owner_judgment_id: string | null;
  value: JsonRecord;
  activation?: unknown;
  method_interpretation?: JsonRecord;
  static_policy_interpretation?: JsonRecord;
}

interface IRReference {
  id: string;
  source_node: string;
  target_node: string;
  role: string;
  mandatory: boolean;
}

interface Selection {
  asset_id: string;
  asset_version: string;
  judgment_id: string;
}

type Anchor = { kind: "asset" } | { kind: "judgment"; selection: Selection };

interface ExpansionTarget {
  anchor: Anchor;
  target: Ref;
  scope: string[];
}

interface CanonicalGraph {
  contract: string;
  tuple: Record<string, string>;
  asset: JsonRecord;
  nodes: IRNode[];
  catalog: JsonRecord[];
  references: IRReference[];
  relationships: unknown[];
  mandatory_closures: Array<{ selection: Selection; node_ids: string[] }>;
  expansion_targets: ExpansionTarget[];
  asset_closure: string[];
  asset_index: Array<{ target: Ref; owner: Ref; display_name: string; node_ref: string }>;
  unresolved_external: UnresolvedExternal[];
}

function plainRef(ref: Ref): Ref {
  return { kind: ref.kind, id: ref.id };
}

/** The asset declaration node's value, built from the manifest and the payload. */
function assetDeclaration(manifest: ManifestView, payload: Payload): JsonRecord {
  const value: JsonRecord = {};
  for (const key of DECLARED_MANIFEST_MEMBERS) if (Object.hasOwn(manifest, key)) value[key] = copyJson(manifest[key]);
  for (const key of DECLARED_PAYLOAD_MEMBERS) if (Object.hasOwn(payload, key)) value[key] = copyJson(payload[key]);
  const history = isRecord(manifest.history) ? manifest.history : {};
  value.history = { coverage: history.coverage, statement: history.statement };
  const declarations = isRecord(payload.declarations) ? payload.declarations : {};
  const summary: JsonRecord = { highest_question: copyJson(declarations.highest_question) };
  if (isRecord(declarations.boundaries)) summary.boundaries = { state: declarations.boundaries.state };
  value.declarations = summary;
  return value;
}

function nonEmptyText(value: unknown): value is string {
  return typeof value === "string" && /\S/.test(value);
}

function displayName(record: RegisteredRecord, manifest: ManifestView): string {
  const value = record.value;
  const kind = record.target.kind;
  if (kind === "judgment" && nonEmptyText(value.focus)) return value.focus;
  if (kind === "asset" && nonEmptyText(manifest.title)) return manifest.title;
  if (kind === "example" && nonEmptyText(value.title)) return value.title;
  if (kind === "material" && value.kind === "definition" && nonEmptyText(value.term)) return value.term;
  if (nonEmptyText(value.name)) return value.name;
  if (nonEmptyText(value.role)) return value.role;
  return `${kind}:${record.target.id}`;
}

/**
 * Every extension reachable in a value: members of `extensions` arrays and
 * `extension` records. Scalars hold none, so the walk does not step into them.
 */
function visitExtensions(value: unknown, visit: (extension: JsonRecord) => void, depth = 0): void {
  if (depth > 128) return;
  if (Array.isArray(value)) {
    for (let i = 0; i < value.length; i += 1) {
      const item: unknown = value[i];
      if (typeof item === "object" && item !== null) visitExtensions(item, visit, depth + 1);
    }
    return;
  }
  if (!isRecord(value)) return;
  for (const key of keysOf(value)) {
    const member = value[key];
    if (typeof member !== "object" || member === null) continue;
    if (key === "extensions" && Array.isArray(member)) recordsOf(member).forEach(visit);
    if (key === "extension" && isRecord(member)) visit(member);
    visitExtensions(member, visit, depth + 1);
  }
}

function assertKnownCriticalExtensions(manifest: ManifestView, payload: Payload): void {
  const check = (extension: JsonRecord): void => {
    if (extension.critical === true && !KNOWN_CRITICAL_EXTENSIONS.has(String(extension.id))) {
      fail(UNSUPPORTED_CRITICAL, { field: "/payload", subject: String(extension.id) });
    }
  };
  visitExtensions(manifest, check);
  visitExtensions(payload, check);
}

/** The canonical graph of a document. */
function buildIR(
  manifest: ManifestView,
  payload: Payload,
  entries: ReadonlyMap<string, Uint8Array>,
  options: BuildOptions = {},
): CanonicalGraph {
  const registry = registerDocument(manifest, payload);
  const interpretations = options.structure?.(registry, { manifest, payload, entries }) ?? new Map();
  const asset = assetText(payload.asset);
  const records = registry.records;
  // Each record's reference text is written once, for its node id and for
  // every reference id that names it.
  const texts: string[] = [];
  const ids = records.map((record) => {
    const role = roleOf(record.target.kind, record.value);
    const text = record.targetText ?? freshReferenceText(record.target);
    texts.push(text);
    return nodeIdOfText(role, asset, text);
  });
  const assetRecord = records[0]!;
  const selectionOf = (judgmentId: string): Selection => ({
    asset_id: payload.asset.asset_id,
    asset_version: payload.asset.asset_version,
    judgment_id: judgmentId,
  });
  const idsAt = (indexes: readonly number[]): string[] => indexes.map((index) => ids[index]!);

  const nodes = records.map((record): IRNode => {
    const node: IRNode = {
      id: ids[record.index]!,
      role: roleOf(record.target.kind, record.value),
      target: plainRef(record.target),
      owner: plainRef(record.owner),
      owner_judgment_id: record.judgmentId,
      value: record === assetRecord ? assetDeclaration(manifest, payload) : copyJson(record.value),
    };
    if (record.activation !== null) node.activation = { ...record.activation };
    if (record.target.kind === "judgment") {
      const found = interpretations.get(record.target.id);
      if (found?.method_interpretation !== undefined) node.method_interpretation = copyJson(found.method_interpretation);
      if (found?.static_policy_interpretation !== undefined) {
        node.static_policy_interpretation = copyJson(found.static_policy_interpretation);
      }
    }
    return node;
  });

  const references: IRReference[] = [];
  for (const record of records) {
    for (const edge of registry.edgesOf(record.index)) {
      if (edge.target === record.index) continue;
      const pair = [...edge.roles].map(([declaredRole, mandatory]) => ({
        declaredRole,
        mandatory,
        role: declaredRole ?? (mandatory ? "mandatory_support" : "optional_expansion"),
      }));
      pair.sort((a, b) => compareUtf8(a.role, b.role));
      for (const entry of pair) {
        references.push({
          id: referenceIdOfTexts(asset, texts[record.index]!, texts[edge.target]!, entry.mandatory, entry.declaredRole),
          source_node: ids[record.index]!,
          target_node: ids[edge.target]!,
          role: entry.role,
          mandatory: entry.mandatory,
        });
      }
    }
  }

  const judgments = records.filter((record) => record.target.kind === "judgment");
  const catalog = judgments.map((record) => {
    const item: JsonRecord = {
      judgment_id: record.target.id,
      focus: record.value.focus,
      node_ref: ids[record.index]!,
      parent_ref: record.value.parent_ref ?? null,
    };
    if (Object.hasOwn(record.value, "lifecycle")) item.lifecycle = copyJson(record.value.lifecycle);
    return item;
  });

  // Every closure starts from the asset. A registered record's reference
  // finds that record, so the other starts are taken by index.
  const assetStart = registry.get(registry.assetRef)?.index ?? fail(CORE_INVALID, { field: "/payload", subject: registry.assetRef.id });
  const judgmentClosures = new Map<number, number[]>();
  for (const record of judgments) judgmentClosures.set(record.index, registry.closureOf([assetStart, record.index]));
  const mandatoryClosures = judgments.map((record) => ({
    selection: selectionOf(record.target.id),
    node_ids: idsAt(judgmentClosures.get(record.index)!),
  }));

  const declaredBoundaries = records.filter(
    (record) => record.target.kind === "boundary" && record.owner.kind === "asset" && record.activation?.kind === "always",
  );
  const assetClosureSet = new Set(registry.closure([registry.assetRef, ...declaredBoundaries.map((r) => r.target)]).map((r) => r.index));
  for (const record of records) {
    if (record === assetRecord || record.target.kind === "relationship" || record.target.kind === "dependency") {
      assetClosureSet.add(record.index);
    }
  }
  const assetClosure = records.filter((record) => assetClosureSet.has(record.index)).map((record) => ids[record.index]!);

  const assetIndex = records.map((record) => ({
    target: plainRef(record.target),
    owner: plainRef(record.owner),
    display_name: displayName(record, manifest),
    node_ref: ids[record.index]!,
  }));

  const expansionTargets: ExpansionTarget[] = records.map((record) => ({
    anchor: { kind: "asset" },
    target: plainRef(record.target),
    scope: idsAt(registry.closureOf([assetStart, record.index])),
  }));
  for (const judgment of judgments) {
    const closure = judgmentClosures.get(judgment.index)!;
    const inClosure = new Set(closure);
    const reached = new Set(inClosure);
    for (const index of closure) {
      if (index === assetRecord.index) continue;
      for (const edge of registry.edgesOf(index)) reached.add(edge.target);
    }
    const scopeIds = idsAt(closure);
    for (const record of records) {
      if (!reached.has(record.index)) continue;
      expansionTargets.push({
        anchor: { kind: "judgment", selection: selectionOf(judgment.target.id) },
        target: plainRef(record.target),
        scope: inClosure.has(record.index)
          ? scopeIds
          : idsAt(registry.closureOf([assetStart, judgment.index, record.index])),
      });
    }
  }

  const graph: CanonicalGraph = {
    contract: IR_CONTRACT,
    tuple: { ...(options.tuple ?? TUPLE_05) },
    asset: copyJson(payload.asset),
    nodes,
    catalog,
    references,
    relationships: copyJson(payload.relationships ?? []),
    mandatory_closures: mandatoryClosures,
    expansion_targets: expansionTargets,
    asset_closure: assetClosure,
    asset_index: assetIndex,
    unresolved_external: registry.unresolvedExternal.map((entry) => copyJson(entry)),
  };
  (options.graphShape ?? assertGraphShape)(graph);
  assertKnownCriticalExtensions(manifest, payload);
  return graph;
}

/**
 * The built graph against the core graph schema, as built under the core
 * tuple (a section document only swaps its tuple in afterwards). Expansion
 * targets run to thousands and share one shape, so only the first is checked.
 */
function assertGraphShape(graph: CanonicalGraph): void {
  const core = { ...graph, tuple: { ...TUPLE_05 }, expansion_targets: graph.expansion_targets.slice(0, 1) };
  validateCore("CanonicalIR", core, true);
}

export { buildIR, assertGraphShape, assetDeclaration, IR_CONTRACT, KNOWN_CRITICAL_EXTENSIONS };
export type { CanonicalGraph, IRNode, IRReference, ExpansionTarget, BuildOptions, StructureChecks, JudgmentInterpretation };
