// Projection of an admitted snapshot into the content of a read envelope, by
// mode, from the plan that preparation made; and the folding of omissions
// into batches.

import type { CanonicalGraph, IRNode, IRReference } from "../model/ir";
import type { Ref } from "../model/model";
import { graphIndex, targetKey, type Omission, type PlannedRead } from "./retained-plan";
import type { RetainedRequest } from "./retained-request";
import { copyJson } from "../base/strict";

type Json = Record<string, unknown>;

const OMISSION_TARGET_KINDS: ReadonlySet<string> = new Set([
  "judgment", "declaration", "material", "reason", "source", "method_component", "relationship", "dependency", "asset",
  "result", "contract", "condition", "component", "unit", "plan", "plan_node", "policy", "branch_entry", "candidate",
  "shared_declaration", "boundary", "exception", "misuse", "source_use", "resource", "example", "example_result",
  "revision", "actor", "asset_index",
]);
const BATCH_REASONS: ReadonlySet<string> = new Set(["not_in_mode", "outside_selection"]);
const SNAPSHOT_CAPABILITIES: ReadonlySet<string> = new Set(["asserted_answers", "result_forming_rules", "mixed"]);
const PROVENANCE_ROLES: ReadonlySet<string> = new Set(["actor", "source", "source_use"]);

/** An asset index entry as projected; the read adds its handle's id, if any, when it makes the envelope's record. */
interface Descriptor {
  readonly target: Ref;
  readonly owner: Ref;
  readonly display_name: string;
  readonly body_delivery: "inline" | "deferred";
  node_ref?: string;
}

interface Projection {
  /** The content without `expansion_handles`, which minting adds. */
  readonly content: Json;
  readonly omissions: Json[];
  readonly descriptors: Descriptor[];
  /** Lists of the node ids the decision's scope must hold (each target's scope is a list of its own, not copied). */
  readonly scopeLists: ReadonlyArray<readonly string[]>;
  /** Provenance confirmation of the delivered nodes. */
  readonly confirmation: string;
}

function isRecord(value: unknown): value is Json {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function capabilityOf(graph: CanonicalGraph, snapshotValue: unknown): string | null {
  if (typeof snapshotValue === "string" && SNAPSHOT_CAPABILITIES.has(snapshotValue)) return snapshotValue;
  const forms = new Set(graph.nodes.filter((n) => n.role === "judgment").map((n) => n.value.form));
  if (forms.size === 1 && forms.has("conclusion")) return "asserted_answers";
  if (forms.size === 1 && forms.has("rule")) return "result_forming_rules";
  if (forms.has("conclusion") && forms.has("rule")) return "mixed";
  return null;
}

function hasAttribution(value: Json): boolean {
  if (value.creator !== undefined) return true;
  return isRecord(value.attributions) && value.attributions.state === "provided";
}

/** Projects the snapshot's graph for one prepared read. */
function project(graph: CanonicalGraph, request: RetainedRequest, planned: PlannedRead): Projection {
  const { plan } = planned;
  const mode = request.mode;
  if (mode === "catalog") {
    return {
      content: { catalog: copyJson(graph.catalog), asset_index: copyJson(graph.asset_index) },
      omissions: [],
      descriptors: [],
      scopeLists: [plan.node_ids, plan.descriptor_ids, ...plan.targets.map((t) => t.scope)],
      confirmation: "not_evaluated",
    };
  }

  const byId = graphIndex(graph).nodes;
  let closure: IRNode[];
  let declarations: IRNode[];
  let catalog: Json[];
  let references: IRReference[];
  let relationships: Json[];
  let omissions: Json[];
  if (mode === "whole_asset") {
    closure = plan.node_ids.map((id) => byId.get(id) as IRNode);
    declarations = graph.nodes.filter((n) => n.role === "asset_declaration");
    catalog = graph.catalog.map((item) => copyJson<Json>(item));
  } else {
    const context = planned.context;
    if (context === null) throw new Error("selected context missing");
    closure = context.closure;
    declarations = closure.filter((n) => n.role === "asset_declaration");
    catalog = context.catalog;
  }
  const delivered = new Set([...declarations, ...closure].map((n) => n.id));
  if (mode === "whole_asset") {
    references = graph.references.filter((r) => delivered.has(r.source_node) && delivered.has(r.target_node));
    const relationshipIds = new Set(closure.filter((n) => n.target.kind === "relationship").map((n) => n.target.id));
    relationships = graph.relationships.filter((r) => isRecord(r) && relationshipIds.has(r.id as string)) as Json[];
    omissions = catalog
      .filter((item) => !delivered.has(item.node_ref as string))
      .map((item) => {
        const o: Omission = {
          state: "explicitly_omitted",
          target: item.node_ref as string,
          field: "judgment",
          reason: "outside_selection",
          expandable: false,
          handle_id: null,
        };
        return { ...o };
      });
  } else {
    const context = planned.context as NonNullable<PlannedRead["context"]>;
    references = context.references;
    relationships = context.relationships;
    omissions = context.omissions.map((o) => ({ ...o }));
  }

  const selectedNodes = new Set(planned.selectedJudgmentNodes);
  const descriptors: Descriptor[] = plan.index.map((entry) => {
    const node = byId.get(entry.node_ref) as IRNode;
    let inline = delivered.has(entry.node_ref);
    if (mode === "exact_selection" && inline && node.role === "judgment" && !selectedNodes.has(entry.node_ref)) inline = false;
    const descriptor: Descriptor = {
      target: entry.target,
      owner: entry.owner,
      display_name: entry.display_name,
      body_delivery: inline ? "inline" : "deferred",
    };
    if (mode !== "whole_asset") descriptor.node_ref = entry.node_ref;
    return descriptor;
  });

  const provenance = [...new Map([...declarations, ...closure].map((n) => [n.id, n])).values()]
    .filter((n) => PROVENANCE_ROLES.has(n.role) || (n.role === "asset_declaration" && hasAttribution(n.value)))
    .map((n) => n.id);
  const confirmation = provenance.length > 0 ? "claimed_unverified" : "not_evaluated";

  const scopeLists = [
    plan.node_ids,
    plan.descriptor_ids,
    ...plan.targets.map((t) => t.scope),
    [...delivered],
    catalog.map((item) => item.node_ref as string),
    plan.index.map((entry) => entry.node_ref),
    provenance,
    references.flatMap((r) => [r.source_node, r.target_node]),
  ];
  return {
    content: {
      declarations,
      catalog,
      selected: request.selection,
      closure,
      references,
      relationships,
      missing: [],
      provenance: { declarations: provenance, confirmation, verifier_id: null, evidence_ref: null },
      asset_capability: capabilityOf(graph, (graph.asset as Json).asset_capability),
    },
    omissions,
    descriptors,
    scopeLists,
    confirmation,
  };
}

function batchable(o: Json): boolean {
  if (o.state !== "explicitly_omitted" || typeof o.target !== "string" || o.target === "") return false;
  if (o.reason === "not_requested" || o.field === "reading_order" || o.field === "kernel.foundation_refs") return false;
  if (!OMISSION_TARGET_KINDS.has(o.field as string) || !BATCH_REASONS.has(o.reason as string)) return false;
  return o.expandable === true ? typeof o.handle_id === "string" : o.handle_id === null;
}

/** Folds omissions that share kind, field, reason and handle into one batch at the first one's place. */
function foldOmissions(omissions: readonly Json[]): Json[] {
  const keyOf = (o: Json): string => JSON.stringify([o.field, o.field, o.reason, o.expandable, o.handle_id]);
  const counts = new Map<string, number>();
  for (const o of omissions) if (batchable(o)) counts.set(keyOf(o), (counts.get(keyOf(o)) ?? 0) + 1);
  const out: Json[] = [];
  const placed = new Set<string>();
  for (const o of omissions) {
    const key = batchable(o) ? keyOf(o) : null;
    if (key === null || (counts.get(key) ?? 0) < 2) {
      out.push(o);
      continue;
    }
    if (placed.has(key)) continue;
    placed.add(key);
    out.push({
      state: "explicitly_omitted_batch",
      target_kind: o.field,
      field: o.field,
      reason: o.reason,
      count: counts.get(key),
      expandable: o.expandable,
      handle_id: o.handle_id,
    });
  }
  return out;
}

/** The key under which a descriptor's target meets an issuable target. */
function descriptorKey(target: Ref, graph: CanonicalGraph): string {
  return targetKey(target, graph.asset);
}

export { project, foldOmissions, descriptorKey };
export type { Projection, Descriptor };
