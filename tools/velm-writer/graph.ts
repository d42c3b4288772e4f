// Literal canonical graphs for test documents, written from our own small
// body of content. Node ids follow the engine's identity rule (role, colon,
// 40 hex digits of SHA-256 over the asset identity and the reference) but are
// computed here with Node's own crypto, independently of the engine.

import { createHash } from "node:crypto";
import canonicalize from "canonicalize";

type Json = Record<string, unknown>;

interface AssetIdentity {
  asset_id: string;
  asset_version: string;
  judgment_version: string;
}

interface GraphRef {
  kind: string;
  id: string;
}

interface GraphNode {
  id: string;
  role: string;
  target: GraphRef;
  owner: GraphRef;
  owner_judgment_id: string | null;
  value: Json;
}

interface ExpansionTargetLiteral {
  anchor: Json;
  target: GraphRef;
  scope: string[];
}

/** Everything the writer needs besides the manifest's own fields. */
interface LiteralGraph {
  asset: AssetIdentity;
  asset_uid: string;
  title: string;
  catalog: Array<{ judgment_id: string; node_ref: string; parent_ref: string | null; focus: string }>;
  /** Nodes in canonical node order. */
  nodes: GraphNode[];
  expansion_targets: ExpansionTargetLiteral[];
  references: Array<{ id: string; role: string; mandatory: boolean; source_node: string; target_node: string }>;
  relationships: Json[];
  mandatory_closures: Array<{ selection: Json; node_ids: string[] }>;
  asset_index: Array<{ target: GraphRef; owner: GraphRef; display_name: string; node_ref: string }>;
  asset_closure: string[];
  unresolved_external: Json[];
}

interface GraphShape {
  /** Judgments, each with this many owned materials. */
  judgments?: number;
  ownedPerJudgment?: number;
  /** Asset-owned materials beyond the asset node. */
  assetMaterials?: number;
  /** Form of every judgment, or a list cycling over judgments. */
  forms?: ReadonlyArray<"rule" | "conclusion">;
}

const ROLE_OF: Readonly<Record<string, string>> = { asset: "asset_declaration", contract: "result_contract" };

function canonical(value: unknown): string {
  const text = canonicalize(value);
  if (text === undefined) throw new Error("value has no canonical JSON");
  return text;
}

function nodeId(asset: AssetIdentity, ref: GraphRef): string {
  const role = ROLE_OF[ref.kind] ?? ref.kind;
  const t = `{"id":${JSON.stringify(ref.id)},"kind":${JSON.stringify(ref.kind)}}`;
  const hex = createHash("sha256").update(`[${canonical(asset)},${t}]`).digest("hex");
  return `${role}:${hex.slice(0, 40)}`;
}

function pad(n: number, width = 4): string {
  return String(n).padStart(width, "0");
}

/**
 * A small literal graph: an asset with its own materials and a number of
 * judgments about reading weather signs, each owning a result contract and
 * some materials. Sizes are adjustable so tests can reach table and volume
 * cuts.
 */
function buildLiteralGraph(shape: GraphShape = {}): LiteralGraph {
  const judgmentCount = shape.judgments ?? 2;
  const ownedPerJudgment = shape.ownedPerJudgment ?? 1;
  const assetMaterials = shape.assetMaterials ?? 2;
  const forms = shape.forms ?? ["conclusion", "rule"];
  const asset: AssetIdentity = { asset_id: "asset:weather-signs", asset_version: "1.0.0", judgment_version: "1" };
  const assetRef: GraphRef = { kind: "asset", id: "weather-signs-0001" };
  const nodes: GraphNode[] = [];
  const add = (target: GraphRef, owner: GraphRef, ownerJudgment: string | null, value: Json): GraphNode => {
    const node = { id: nodeId(asset, target), role: ROLE_OF[target.kind] ?? target.kind, target, owner, owner_judgment_id: ownerJudgment, value };
    nodes.push(node);
    return node;
  };

  const assetNode = add(assetRef, assetRef, null, {
    asset_id: asset.asset_id,
    asset_uid: assetRef.id,
    title: "Reading the weather from the sky",
    scope: { statement: "Short-range weather judged from clouds and wind at one place." },
    kernel: { purpose: { kind: "summary" }, foundation_refs: [] },
    declarations: { highest_question: { state: "provided", value: "Will it rain here within the next hours?" } },
    history: { coverage: "complete", statement: "First edition." },
  });
  for (let i = 0; i < assetMaterials; i += 1) {
    const id = `material-sky-${pad(i)}`;
    add({ kind: "material", id }, assetRef, null, { id, kind: "observation", statement: `Sky observation number ${i}.` });
  }
  const catalog: LiteralGraph["catalog"] = [];
  const closures: LiteralGraph["mandatory_closures"] = [];
  const owned = new Map<string, GraphNode[]>();
  for (let j = 0; j < judgmentCount; j += 1) {
    const jid = `judgment-${pad(j)}`;
    const judgmentRef: GraphRef = { kind: "judgment", id: jid };
    const form = forms[j % forms.length]!;
    const judgment = add(judgmentRef, assetRef, null, {
      id: jid,
      focus: `Does sky sign ${j} mean rain before evening?`,
      form,
      answer_kind: "prediction",
    });
    const mine = [add({ kind: "contract", id: `${jid}-contract` }, judgmentRef, jid, { id: `${jid}-contract`, minimum: 1 })];
    for (let i = 0; i < ownedPerJudgment; i += 1) {
      const id = `${jid}-note-${pad(i)}`;
      mine.push(add({ kind: "material", id }, judgmentRef, jid, { id, kind: "observation", statement: `Note ${i} on sign ${j}.` }));
    }
    // A judgment node belongs to its topic: it is owned by itself there.
    judgment.owner_judgment_id = jid;
    owned.set(jid, [judgment, ...mine]);
    catalog.push({ judgment_id: jid, node_ref: judgment.id, parent_ref: null, focus: judgment.value.focus as string });
    closures.push({
      selection: { asset_id: asset.asset_id, asset_version: asset.asset_version, judgment_id: jid },
      node_ids: [assetNode.id, judgment.id],
    });
  }

  const targets: ExpansionTargetLiteral[] = nodes.map((node) => ({
    anchor: { kind: "asset" },
    target: node.target,
    scope: node === assetNode ? [assetNode.id] : [assetNode.id, node.id],
  }));
  catalog.forEach((item, k) => {
    const selection = closures[k]!.selection;
    for (const node of owned.get(item.judgment_id)!) {
      targets.push({ anchor: { kind: "judgment", selection }, target: node.target, scope: [assetNode.id, item.node_ref] });
    }
  });

  return {
    asset,
    asset_uid: assetRef.id,
    title: "Reading the weather from the sky",
    catalog,
    nodes,
    expansion_targets: targets,
    references: catalog.map((item, k) => ({
      id: `reference:${pad(k, 40)}`,
      role: "mandatory_support",
      mandatory: true,
      source_node: item.node_ref,
      target_node: assetNode.id,
    })),
    relationships: [],
    mandatory_closures: closures,
    asset_index: nodes.map((node) => ({
      target: node.target,
      owner: node.owner,
      display_name: String(node.value.focus ?? node.value.title ?? `${node.target.kind}:${node.target.id}`),
      node_ref: node.id,
    })),
    asset_closure: [assetNode.id],
    unresolved_external: [],
  };
}

export { buildLiteralGraph, nodeId, canonical };
export type { LiteralGraph, GraphNode, GraphRef, GraphShape, AssetIdentity, ExpansionTargetLiteral };
