// A payload that satisfies every judgment structure rule, built from the
// writer's weather sample, and helpers that run the rules on a changed copy.

import { samplePayload } from "../../../tools/velm-writer/sample-payload";
import { buildIR, type CanonicalGraph } from "../../src/engine/model/ir";
import type { ManifestView, Payload } from "../../src/engine/model/model";
import { info } from "../../src/engine/base/refusal";
import { checkStructure } from "../../src/engine/structure/structure";

type Json = Record<string, any>;

const MANIFEST = {
  asset_id: "asset:weather-signs",
  asset_uid: "weather-signs-0001",
  version: "1.0.0",
  judgment_version: "1",
  history: { coverage: "complete", statement: "First edition.", entries: [] },
} as unknown as ManifestView;

/** The weather sample with the rule judgment's inference written out in full. */
function structuredPayload(assetBoundary = true): Json {
  const payload = structuredClone(samplePayload({ assetBoundary })) as Json;
  const umbrella = payload.judgments[1];
  umbrella.method.components = [
    { id: "component-umbrella-premise", role: "判断前提", method: { term: "inference" }, statement: "Rain is likely within the day." },
    { id: "component-umbrella-derivation", role: "derivation", method: { term: "inference" }, statement: "Likely rain means carrying one." },
  ];
  return payload;
}

interface Outcome {
  readonly graph?: CanonicalGraph;
  readonly code?: string;
  readonly field?: string;
  readonly subject?: string;
}

/** Builds the graph with the structure rules; a refusal comes back as its code and field. */
function run(payload: Json, entries: ReadonlyMap<string, Uint8Array> = new Map(), manifest: Json = {}): Outcome {
  try {
    const graph = buildIR({ ...MANIFEST, ...manifest } as ManifestView, payload as Payload, entries, { structure: checkStructure });
    return { graph };
  } catch (error) {
    const found = info(error);
    if (found === null) throw error;
    return { code: found.code, field: found.diagnostic?.field, subject: found.diagnostic?.subject };
  }
}

/** Node ids in a judgment's mandatory closure, as "kind:id" of their targets. */
function closureOf(graph: CanonicalGraph, judgmentId: string): string[] {
  const byId = new Map(graph.nodes.map((node) => [node.id, `${node.target.kind}:${node.target.id}`]));
  const closure = graph.mandatory_closures.find((entry) => entry.selection.judgment_id === judgmentId);
  return (closure?.node_ids ?? []).map((id) => byId.get(id)!);
}

export { structuredPayload, run, closureOf, MANIFEST };
export type { Json, Outcome };
