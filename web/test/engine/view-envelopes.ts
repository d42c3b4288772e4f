// Real read envelopes for the view-model tests: a writer document admitted by
// the engine and read through the trusted host provider.
import { createTrustedHostReadProviderJson, readRetainedSection } from "../../src/engine/read/read-provider";
import { admitRetainedSectionRequestJson } from "../../src/engine/read/retained-request";
import { createRetainedSectionReadAuthorityJson, prepareRetainedSectionRead } from "../../src/engine/read/retained-prepare";
import { admitted, decisionFor, threeJudgments, requestJson, type Json, type RequestShape } from "./read-fixtures";
import type { StructureChecks } from "../../src/engine/model/ir";
import type { Payload } from "../../src/engine/model/model";
import { writePayloadDocument } from "../../../tools/velm-writer/payload-document";

type Registry = Parameters<StructureChecks>[0];
type Document = Parameters<StructureChecks>[1];

/**
 * Edges that give the reads their shape: the asset needs its asset-wide
 * objects, each judgment needs its reasons, materials, conditions, own
 * boundaries and misuse, and the umbrella rule needs the rain judgment.
 */
const viewEdges: StructureChecks = (registry: Registry, document: Document) => {
  const payload = document.payload as Json;
  const asset = registry.assetRef;
  const link = (source: any, target: any) => registry.link(source, target, true, [], "/payload");
  const linkAll = (source: any, kind: string, items: unknown) => {
    for (const item of (Array.isArray(items) ? items : []) as Json[]) link(source, { kind, id: item.id });
  };
  linkAll(asset, "actor", payload.actors);
  linkAll(asset, "source", payload.sources);
  linkAll(asset, "shared_declaration", payload.shared_declarations);
  linkAll(asset, "example", payload.examples);
  linkAll(asset, "misuse", payload.misuse);
  linkAll(asset, "exception", payload.exceptions);
  linkAll(asset, "material", (payload.materials as Json[]).filter((m) => m.applies_to?.kind === "asset"));
  for (const j of payload.judgments as Json[]) {
    const judgment = { kind: "judgment", id: j.id };
    for (const id of j.reason_refs) link(judgment, { kind: "reason", id });
    for (const id of j.material_refs) link(judgment, { kind: "material", id });
    for (const id of j.formation_rule?.condition_refs ?? []) link(judgment, { kind: "condition", id });
    for (const key of ["boundaries", "misuse", "exceptions"]) {
      const kind = key === "boundaries" ? "boundary" : key === "exceptions" ? "exception" : "misuse";
      if (j[key]?.state === "provided") linkAll(judgment, kind, j[key].value);
    }
    if (j.parent_ref !== null && j.parent_ref !== undefined) link(judgment, { kind: "judgment", id: j.parent_ref });
  }
};

const allowAll = createRetainedSectionReadAuthorityJson(() => true);

/** The read call result as the provider returns it: frozen, with its hidden reading aids. */
async function readResultOf(snapshot: object, shape: RequestShape): Promise<Json> {
  const request = admitRetainedSectionRequestJson(requestJson(shape)) as Json;
  if (request.status !== "admitted_request") throw new Error(JSON.stringify(request));
  const prepared = (await prepareRetainedSectionRead(snapshot, request.request, allowAll)) as Json;
  if (prepared.status !== "prepared") throw new Error(JSON.stringify(prepared));
  const provider = createTrustedHostReadProviderJson((input: Json) => decisionFor(input), () => true);
  const result = (await readRetainedSection(prepared.prepared, provider)) as Json;
  if (result.channel !== "read_envelope" || result.envelope.status === "rejected") throw new Error(JSON.stringify(result).slice(0, 800));
  return result;
}

/** Reads an admitted snapshot; the envelope comes back as a plain copy a test may change. */
async function readOf(snapshot: object, shape: RequestShape): Promise<Json> {
  return structuredClone((await readResultOf(snapshot, shape)).envelope);
}

/** The frozen read call result of the three-judgment document. */
async function readResult(shape: RequestShape): Promise<Json> {
  const { snapshot } = await admitted(viewEdges, writePayloadDocument(threeJudgments(), { structure: viewEdges }).bytes);
  return readResultOf(snapshot, shape);
}

/** An envelope of the read fixture's three-judgment document, or of a given payload. */
async function readEnvelope(shape: RequestShape, payload?: Payload, structure?: StructureChecks): Promise<Json> {
  const bytes = payload === undefined ? undefined : writePayloadDocument(payload, { structure: structure ?? viewEdges }).bytes;
  const { snapshot } = await admitted(structure ?? viewEdges, payload === undefined ? writePayloadDocument(threeJudgments(), { structure: structure ?? viewEdges }).bytes : bytes);
  return readOf(snapshot, shape);
}

export { readEnvelope, readOf, readResult, viewEdges };
