// The read plan of a retained read: which graph nodes a read projects, which
// it describes, and which expansion targets it may issue handles for; with
// the selected context (the part of the graph a selection sees) and the test
// for mandatory edges into other documents.

import { canonicalJson } from "../codec/canonical";
import type { CanonicalGraph, ExpansionTarget, IRNode, IRReference } from "../model/ir";
import type { Ref } from "../model/model";
import { fail } from "../base/refusal";
import type { Mode, SelectionSet } from "./retained-request";
import { copyJson } from "../base/strict";

const PROJECTION_INVALID = "READ_PROJECTION_INVALID";
const ASSET_DECLARATION = "asset_declaration";

type Json = Record<string, unknown>;
type Anchor = { readonly kind: "asset" } | { readonly kind: "selection_set"; readonly selection: SelectionSet };

interface PlanTarget {
  readonly anchor: Anchor;
  readonly target: Ref;
  readonly scope: readonly string[];
}

interface IndexEntry {
  readonly target: Ref;
  readonly owner: Ref;
  readonly display_name: string;
  readonly node_ref: string;
}

interface ReadPlan {
  readonly node_ids: readonly string[];
  readonly descriptor_ids: readonly string[];
  readonly targets: readonly PlanTarget[];
  readonly unresolved: boolean;
  readonly index: readonly IndexEntry[];
}

interface Omission {
  readonly state: "explicitly_omitted";
  readonly target: string;
  readonly field: string;
  readonly reason: string;
  readonly expandable: boolean;
  readonly handle_id: string | null;
}

interface SelectedContext {
  readonly closure: IRNode[];
  readonly catalog: Json[];
  readonly references: IRReference[];
  readonly relationships: Json[];
  readonly omissions: Omission[];
}

/** The plan with what projection needs beside it. */
interface PlannedRead {
  readonly plan: ReadPlan;
  readonly anchor: Anchor;
  readonly context: SelectedContext | null;
  readonly selectedJudgmentNodes: readonly string[];
  /** The target key of each entry of `plan.index`, in its order. */
  readonly indexKeys: readonly string[];
  /** The issuable targets (`plan.targets`) by target key. */
  readonly targetsByKey: ReadonlyMap<string, PlanTarget>;
  /** True when every issuable target is one of the graph's own expansion targets anchored at the asset. */
  readonly targetsFromGraph: boolean;
}

interface GraphIndex {
  readonly graph: CanonicalGraph;
  readonly order: ReadonlyMap<string, number>;
  readonly nodes: ReadonlyMap<string, IRNode>;
  readonly byTarget: ReadonlyMap<string, IRNode>;
  readonly mandatoryOut: ReadonlyMap<string, readonly string[]>;
  readonly assetNode: IRNode;
}

const indexes = new WeakMap<object, GraphIndex>();

function isRecord(value: unknown): value is Json {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

const assetTexts = new WeakMap<object, string>();

/** Targets compare by kind and id, and by asset identity only when they name another asset. */
function targetKey(ref: Ref, asset: unknown): string {
  if (ref.asset === undefined) return `${ref.kind}\u0000${ref.id}`;
  let own = typeof asset === "object" && asset !== null ? assetTexts.get(asset) : undefined;
  if (own === undefined) {
    own = canonicalJson(asset);
    if (typeof asset === "object" && asset !== null) assetTexts.set(asset, own);
  }
  const named = canonicalJson(ref.asset);
  return named !== own ? `${ref.kind}\u0000${ref.id}\u0000${named}` : `${ref.kind}\u0000${ref.id}`;
}

function graphIndex(graph: CanonicalGraph): GraphIndex {
  const known = indexes.get(graph);
  if (known !== undefined) return known;
  const order = new Map<string, number>();
  const nodes = new Map<string, IRNode>();
  const byTarget = new Map<string, IRNode>();
  let assetNode: IRNode | undefined;
  graph.nodes.forEach((node, i) => {
    order.set(node.id, i);
    nodes.set(node.id, node);
    byTarget.set(targetKey(node.target, graph.asset), node);
    if (node.role === ASSET_DECLARATION && assetNode === undefined) assetNode = node;
  });
  if (assetNode === undefined) fail(PROJECTION_INVALID);
  const mandatoryOut = new Map<string, string[]>();
  for (const reference of graph.references) {
    if (!reference.mandatory) continue;
    const list = mandatoryOut.get(reference.source_node) ?? [];
    list.push(reference.target_node);
    mandatoryOut.set(reference.source_node, list);
  }
  const index = { graph, order, nodes, byTarget, mandatoryOut, assetNode };
  indexes.set(graph, index);
  return index;
}

function inGraphOrder(index: GraphIndex, ids: Iterable<string>): string[] {
  return [...new Set(ids)].sort((a, b) => (index.order.get(a) ?? 0) - (index.order.get(b) ?? 0));
}

/** The nodes reached from `starts` over mandatory references, in graph order. */
function mandatoryClosure(index: GraphIndex, starts: Iterable<string>): string[] {
  const seen = new Set<string>();
  const stack = [...starts];
  while (stack.length > 0) {
    const id = stack.pop() as string;
    if (seen.has(id)) continue;
    if (!index.nodes.has(id)) fail(PROJECTION_INVALID);
    seen.add(id);
    for (const next of index.mandatoryOut.get(id) ?? []) if (!seen.has(next)) stack.push(next);
  }
  return inGraphOrder(index, seen);
}

function refOfFoundation(item: unknown): Ref | null {
  if (typeof item === "string") return { kind: "material", id: item };
  if (isRecord(item) && typeof item.kind === "string" && typeof item.id === "string") return item as unknown as Ref;
  return null;
}

function omission(target: string, field: string, reason: string): Omission {
  return { state: "explicitly_omitted", target, field, reason, expandable: false, handle_id: null };
}

/**
 * The part of the graph a selection of nodes sees: the nodes themselves (the
 * asset declaration without its reading order and with its foundation
 * references trimmed to the selection), the catalog entries and references
 * among them, the selected relationships, and what was left out.
 */
function selectedContext(graph: CanonicalGraph, nodeIds: readonly string[]): SelectedContext {
  const index = graphIndex(graph);
  const selected = new Set(nodeIds);
  if (selected.size !== nodeIds.length || nodeIds.some((id) => !index.nodes.has(id))) {
    throw new Error("Invalid selected context nodes");
  }
  const selectedTargets = new Set(nodeIds.map((id) => targetKey((index.nodes.get(id) as IRNode).target, graph.asset)));
  const omissions: Omission[] = [];
  const closure: IRNode[] = [];
  for (const id of inGraphOrder(index, nodeIds)) {
    // Frozen nodes are shared; only the asset declaration is changed, so only it is copied.
    let node = copyJson<IRNode>(index.nodes.get(id));
    if (node.role === ASSET_DECLARATION) {
      node = structuredClone(node);
      const value = node.value;
      if (Object.hasOwn(value, "reading_order")) {
        delete value.reading_order;
        omissions.push(omission(id, "reading_order", "not_in_mode"));
      }
      const kernel = value.kernel;
      if (isRecord(kernel) && Array.isArray(kernel.foundation_refs)) {
        const kept = kernel.foundation_refs.filter((item) => {
          const ref = refOfFoundation(item);
          return ref !== null && selectedTargets.has(targetKey(ref, graph.asset));
        });
        if (kept.length !== kernel.foundation_refs.length) {
          kernel.foundation_refs = kept;
          omissions.push(omission(id, "kernel.foundation_refs", "not_in_mode"));
        }
      }
    }
    closure.push(node);
  }
  const relationshipIds = new Set(
    closure.filter((node) => node.target.kind === "relationship").map((node) => node.target.id),
  );
  const participants = new Set<string>();
  for (const node of closure) {
    if (node.target.kind !== "relationship" || !Array.isArray(node.value.participants)) continue;
    for (const p of node.value.participants) if (isRecord(p) && typeof p.judgment_ref === "string") participants.add(p.judgment_ref);
  }
  const catalog = graph.catalog
    .filter((item) => selected.has(item.node_ref as string) || participants.has(item.judgment_id as string))
    .map((item) => copyJson<Json>(item));
  for (const item of catalog) {
    if (!selected.has(item.node_ref as string)) omissions.push(omission(item.node_ref as string, "judgment", "outside_selection"));
  }
  return {
    closure,
    catalog,
    references: graph.references.filter((r) => selected.has(r.source_node) && selected.has(r.target_node)).map((r) => copyJson<IRReference>(r)),
    relationships: graph.relationships
      .filter((r) => isRecord(r) && relationshipIds.has(r.id as string))
      .map((r) => copyJson<Json>(r)),
    omissions,
  };
}

/**
 * True when a selected node has a mandatory edge into another document that
 * the read cannot stand in for: anything but a judgment naming the target
 * among the judgments that supersede it.
 */
function hasUnresolvedReadDependencies(entries: readonly unknown[], nodes: readonly IRNode[]): boolean {
  const mandatory = entries.filter((entry): entry is Json => isRecord(entry) && entry.mandatory === true);
  if (mandatory.length === 0) return false;
  const bySource = new Map(nodes.map((node) => [canonicalJson([node.target.kind, node.target.id]), node]));
  return mandatory.some((entry) => {
    const source = entry.source as Ref;
    const target = entry.target as Ref;
    const node = bySource.get(canonicalJson([source.kind, source.id]));
    if (node === undefined) return false;
    if (node.role !== "judgment") return true;
    if (target.kind !== "judgment" || target.asset === undefined) return true;
    const lifecycle = node.value.lifecycle;
    const replacements = isRecord(lifecycle) && Array.isArray(lifecycle.superseded_by) ? lifecycle.superseded_by : [];
    const named = replacements.some(
      (r) => isRecord(r) && r.judgment_id === target.id && canonicalJson(r.asset) === canonicalJson(target.asset),
    );
    return !named;
  });
}

function refused(code: string): never {
  return fail(code);
}

/** Plans a read of `graph`. `selection` is already normalised; `handle` only in "expand". */
function planRead(
  graph: CanonicalGraph,
  mode: Mode,
  selection: SelectionSet | null,
  handle: Json | null,
  tuple: unknown,
): PlannedRead {
  const index = graphIndex(graph);
  const anchor: Anchor = selection === null ? { kind: "asset" } : { kind: "selection_set", selection };
  const catalogNode = new Map(graph.catalog.map((item) => [item.judgment_id as string, item.node_ref as string]));
  const selectedJudgmentNodes = (selection?.judgment_ids ?? []).map((id) => catalogNode.get(id) as string);
  const base = [index.assetNode.id, ...selectedJudgmentNodes];

  if (mode === "catalog") {
    const descriptors = [...graph.catalog.map((item) => item.node_ref as string), ...graph.asset_index.map((e) => e.node_ref)];
    return {
      plan: { node_ids: [], descriptor_ids: [...new Set(descriptors)], targets: [], unresolved: false, index: graph.asset_index },
      anchor,
      context: null,
      selectedJudgmentNodes,
      indexKeys: graph.asset_index.map((e) => targetKey(e.target, graph.asset)),
      targetsByKey: new Map(),
      targetsFromGraph: false,
    };
  }

  let projection: string[];
  let targets: PlanTarget[] = [];
  if (mode === "whole_asset") {
    projection = [...graph.asset_closure];
    // Re-anchored to this read's anchor, {kind: "asset"}, a target anchored
    // at the asset is the graph's own record, whose type allows no other
    // member: it is taken as it is, already checked and frozen with the graph.
    targets = graph.expansion_targets.filter((t): t is ExpansionTarget & PlanTarget => t.anchor.kind === "asset");
  } else if (mode === "exact_selection") {
    const union: string[] = [];
    for (const id of selection?.judgment_ids ?? []) {
      const closure = graph.mandatory_closures.find((c) => c.selection.judgment_id === id);
      if (closure === undefined) refused(PROJECTION_INVALID);
      union.push(...closure.node_ids);
    }
    projection = inGraphOrder(index, union);
    const inProjection = new Set(projection);
    const candidates = [...projection];
    for (const r of graph.references) {
      if (inProjection.has(r.source_node) && r.source_node !== index.assetNode.id) candidates.push(r.target_node);
    }
    targets = inGraphOrder(index, candidates).map((id) => {
      const node = index.nodes.get(id);
      if (node === undefined) refused(PROJECTION_INVALID);
      return { anchor, target: node.target, scope: mandatoryClosure(index, [...base, id]) };
    });
  } else {
    const h = handle as Json;
    if (canonicalJson(h.asset) !== canonicalJson(graph.asset)) refused("READ_HANDLE_ASSET_MISMATCH");
    if (canonicalJson(h.tuple) !== canonicalJson(tuple)) refused("READ_HANDLE_VERSION_MISMATCH");
    if (canonicalJson(h.anchor) !== canonicalJson(anchor)) refused("READ_HANDLE_ASSET_MISMATCH");
    const node = index.byTarget.get(targetKey(h.target as Ref, graph.asset));
    if (node === undefined) refused("READ_HANDLE_SCOPE_MISMATCH");
    projection = mandatoryClosure(index, [...base, node.id]);
    if (canonicalJson(projection) !== canonicalJson(h.scope)) refused("READ_HANDLE_SCOPE_MISMATCH");
  }

  let context: SelectedContext | null = null;
  if (mode === "exact_selection" || mode === "expand") {
    context = selectedContext(graph, projection);
  } else {
    projection = inGraphOrder(index, [...projection, ...graph.nodes.filter((n) => n.role === ASSET_DECLARATION).map((n) => n.id)]);
  }
  const projected = new Set(projection);
  const targetByKey = new Map<string, PlanTarget>();
  for (const t of targets) {
    const key = targetKey(t.target, graph.asset);
    if (!targetByKey.has(key)) targetByKey.set(key, t);
  }

  // Each entry's target key is made once here; projection and handle minting take them from the plan.
  const staying: IndexEntry[] = [];
  const stayingKeys: string[] = [];
  for (const entry of graph.asset_index) {
    const node = index.nodes.get(entry.node_ref);
    if (node === undefined) refused(PROJECTION_INVALID);
    const isProjected = projected.has(entry.node_ref);
    const key = targetKey(entry.target, graph.asset);
    const hasTarget = targetByKey.has(key);
    const stays =
      (mode !== "expand" || isProjected) &&
      (mode === "whole_asset" || node.role !== "judgment" || isProjected) &&
      (mode === "whole_asset" || isProjected || hasTarget);
    if (!stays) continue;
    if (!isProjected && !hasTarget) refused(PROJECTION_INVALID);
    staying.push(entry);
    stayingKeys.push(key);
  }

  const catalogRefs = (context?.catalog ?? graph.catalog).map((item) => item.node_ref as string);
  const descriptors = [...new Set([...catalogRefs, ...staying.map((e) => e.node_ref)])];

  const issuable: PlanTarget[] = [];
  const issued = new Map<string, PlanTarget>();
  const issue = (key: string): void => {
    if (issued.has(key)) return;
    const found = targetByKey.get(key);
    if (found === undefined) return;
    issued.set(key, found);
    issuable.push(found);
  };
  for (let i = 0; i < staying.length; i++) if (!projected.has(staying[i]!.node_ref)) issue(stayingKeys[i]!);
  if (mode === "exact_selection") {
    const chosen = new Set(selectedJudgmentNodes);
    for (const id of projection) {
      const node = index.nodes.get(id) as IRNode;
      if (node.role === "judgment" && !chosen.has(id)) issue(targetKey(node.target, graph.asset));
    }
  }

  const unresolved = hasUnresolvedReadDependencies(
    graph.unresolved_external,
    projection.map((id) => index.nodes.get(id) as IRNode),
  );
  return {
    plan: { node_ids: projection, descriptor_ids: descriptors, targets: issuable, unresolved, index: staying },
    anchor,
    context,
    selectedJudgmentNodes,
    indexKeys: stayingKeys,
    targetsByKey: issued,
    targetsFromGraph: mode === "whole_asset",
  };
}

export { planRead, selectedContext, hasUnresolvedReadDependencies, targetKey, graphIndex, mandatoryClosure };
export type { ReadPlan, PlanTarget, PlannedRead, IndexEntry, Omission, SelectedContext, Anchor, GraphIndex };
