// The payload view of a restored graph: the authored payload as semantic
// admission reads it, rebuilt from the graph's nodes. Asset-owned nodes fill
// the asset-level lists by kind; every judgment node fills `judgments`.

import { canonicalJson } from "../codec/canonical";
import { fail, need } from "../base/refusal";
import { validate } from "../schemas/section-validate";
import { copyJson, keysOf } from "../base/strict";

type Json = Record<string, unknown>;

interface GraphRef {
  readonly kind: string;
  readonly id: string;
  readonly asset?: unknown;
}

interface GraphNode {
  readonly target: GraphRef;
  readonly owner: GraphRef;
  readonly owner_judgment_id: string | null;
  readonly value: Json;
}

/** Payload lists filled from asset-owned nodes, by the node target's kind. */
const ASSET_LISTS = [
  ["actors", "actor"],
  ["materials", "material"],
  ["reasons", "reason"],
  ["sources", "source"],
  ["source_uses", "source_use"],
  ["resources", "resource"],
  ["relationships", "relationship"],
  ["dependencies", "dependency"],
  ["contracts", "contract"],
  ["conditions", "condition"],
  ["shared_declarations", "shared_declaration"],
  ["examples", "example"],
  ["exceptions", "exception"],
  ["misuse", "misuse"],
] as const;

/** Members copied from the asset node's value when present. */
const ASSET_MEMBERS = ["scope", "kernel", "reading_order", "cohesion", "attributions", "content_risk", "extensions"] as const;

function setMember(target: Json, key: string, value: unknown): void {
  Object.defineProperty(target, key, { value, enumerable: true, writable: true, configurable: true });
}

function isAssetOwned(node: GraphNode, asset: GraphRef): boolean {
  if (node.owner_judgment_id !== null) return false;
  const owner = node.owner;
  if (owner.kind !== asset.kind || owner.id !== asset.id) return false;
  if (keysOf(owner).length !== keysOf(asset).length) return false;
  return !Object.hasOwn(asset, "asset") || canonicalJson(owner.asset ?? null) === canonicalJson(asset.asset ?? null);
}

function capabilityOf(forms: readonly unknown[]): string {
  need(forms.length > 0 && forms.every((f) => f === "rule" || f === "conclusion"), "SECTION_FORM_INVALID");
  const rules = forms.includes("rule");
  const conclusions = forms.includes("conclusion");
  if (rules && conclusions) return "mixed";
  return rules ? "result_forming_rules" : "asserted_answers";
}

/**
 * The asset's declarations with the boundary list filled from the boundary
 * nodes it owns. The stored values may be frozen and shared with the graph,
 * so the declarations and their boundaries entry are built as new records.
 */
function declarationsView(declared: unknown, owned: readonly GraphNode[]): Json {
  const source = (declared ?? {}) as Json;
  const declarations: Json = {};
  for (const key of Object.keys(source)) setMember(declarations, key, copyJson(source[key]));
  const boundaries = source.boundaries;
  if (typeof boundaries === "object" && boundaries !== null && !Array.isArray(boundaries)) {
    const entry: Json = {};
    for (const key of Object.keys(boundaries)) setMember(entry, key, copyJson((boundaries as Json)[key]));
    const provided = entry.state === "provided";
    setMember(entry, "value", provided ? owned.filter((n) => n.target.kind === "boundary").map((n) => copyJson(n.value)) : null);
    setMember(declarations, "boundaries", entry);
  }
  return declarations;
}

/** Derives the payload view that semantic admission checks from a canonical graph. */
function reconstructPayload(ir: unknown): Json {
  const graph = validate<Json>("CanonicalIR06Candidate", ir);
  const nodes = graph.nodes as GraphNode[];
  const assetNodes = nodes.filter((node) => node.target.kind === "asset");
  if (assetNodes.length !== 1) fail("SECTION_ASSET_NODE");
  const assetNode = assetNodes[0]!;
  const owned = nodes.filter((node) => isAssetOwned(node, assetNode.target));
  const tuple = graph.tuple as Json;

  const judgments = nodes.filter((node) => node.target.kind === "judgment").map((node) => copyJson(node.value) as Json);
  const payload: Json = {
    profile: tuple.payload_profile,
    profile_version: tuple.payload_version,
    asset: copyJson(graph.asset),
    asset_capability: capabilityOf(judgments.map((j) => j.form)),
  };
  const declaredValue = assetNode.value;
  for (const key of ASSET_MEMBERS) {
    if (Object.hasOwn(declaredValue, key)) setMember(payload, key, copyJson(declaredValue[key]));
  }
  setMember(payload, "declarations", declarationsView(declaredValue.declarations, owned));
  setMember(payload, "judgments", judgments);
  for (const [list, kind] of ASSET_LISTS) {
    setMember(payload, list, owned.filter((n) => n.target.kind === kind).map((n) => copyJson(n.value)));
  }
  return payload;
}

export { reconstructPayload };
