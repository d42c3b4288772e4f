// Admitted documents for the read tests: the writer's weather payload with a
// third judgment, edges that give closures shape, and a host decision made
// from a preparation the way a trusted host would answer.
import { writePayloadDocument } from "../../../tools/velm-writer/payload-document";
import { samplePayload } from "../../../tools/velm-writer/sample-payload";
import { admitSectionBytesBrowser } from "../../src/engine/admission/admission";
import { admitBrowserSectionRequestJson, createNativeBrowserSectionReadAuthority } from "../../src/engine/admission/admission-tokens";
import type { StructureChecks } from "../../src/engine/model/ir";
import type { Payload } from "../../src/engine/model/model";
import { TUPLE_06 } from "../../src/engine/schemas/representation-catalogue";

type Json = Record<string, any>;

const ASSET_ID = "asset:weather-signs";
const judgment = (id: string) => ({ kind: "judgment" as const, id });

/** The sample payload plus "judgment-clouds", a conclusion that the other two rest on. */
function threeJudgments(): Payload {
  const payload = samplePayload();
  const rain = payload.judgments[0] as Json;
  const clouds: Json = structuredClone(rain);
  clouds.id = "judgment-clouds";
  clouds.focus = "Are the clouds lowering?";
  clouds.method.components = [{ ...clouds.method.components[0], id: "component-clouds-basis" }];
  clouds.result_contract.id = "contract-clouds";
  clouds.result.contract_ref = "contract-clouds";
  clouds.material_refs = [];
  clouds.reason_refs = [];
  clouds.boundaries = { state: "none", value: null };
  payload.judgments.push(clouds);
  (payload.reading_order as string[]).push("judgment-clouds");
  return payload;
}

/** Rain and umbrella both rest on clouds; rain carries its reason and points at its definition. */
const edges: StructureChecks = (registry) => {
  registry.link(judgment("judgment-rain"), judgment("judgment-clouds"), true, [], "/payload");
  registry.link(judgment("judgment-umbrella"), judgment("judgment-clouds"), true, [], "/payload");
  registry.link(judgment("judgment-rain"), { kind: "reason", id: "reason-west" }, true, [], "/payload");
  registry.link(judgment("judgment-rain"), { kind: "material", id: "material-cloud-base" }, false, [], "/payload");
};

interface Admitted {
  readonly snapshot: object;
  readonly bytes: Uint8Array;
}

/** Writes the three-judgment document and admits it; every call gives a new snapshot. */
async function admitted(structure: StructureChecks | undefined = edges, bytes?: Uint8Array): Promise<Admitted> {
  const written = bytes ?? writePayloadDocument(threeJudgments(), { structure }).bytes;
  const request = admitBrowserSectionRequestJson(
    JSON.stringify({ request_id: "admission-1", tuple: TUPLE_06, budget_bytes: 0, mode: "whole_asset", selection: null, handle: null }),
  );
  const outcome = await admitSectionBytesBrowser(written, request, createNativeBrowserSectionReadAuthority(() => true), { structure });
  if (outcome.status !== "accepted") throw new Error(`fixture refused: ${outcome.reason} at ${outcome.stage}`);
  return { snapshot: outcome.snapshot, bytes: written };
}

/** The sample document as bytes, written once per call. */
function sampleBytes(): Uint8Array {
  return writePayloadDocument(threeJudgments()).bytes;
}

interface RequestShape {
  readonly request_id?: string;
  readonly mode?: string;
  readonly budget_bytes?: number;
  readonly selection?: unknown;
  readonly handle?: unknown;
  readonly tuple?: unknown;
}

function requestJson(shape: RequestShape = {}): string {
  return JSON.stringify({
    request_id: shape.request_id ?? "request-1",
    tuple: shape.tuple ?? TUPLE_06,
    budget_bytes: shape.budget_bytes ?? 4_194_304,
    mode: shape.mode ?? "whole_asset",
    selection: shape.selection ?? null,
    handle: shape.handle ?? null,
  });
}

function selection(...ids: string[]): Json {
  return { asset_id: ASSET_ID, asset_version: "1.0.0", judgment_ids: ids };
}

/** A decision that allows exactly what the preparation asks for, with overrides. */
function decisionFor(input: Json, overrides: Json = {}, host = { id: "reader:test", epoch: "epoch:test" }, now = 1_000_000): string {
  const p = input.preparation;
  const intent = p.intent;
  const scope = [
    ...new Set<string>([
      ...intent.projection_node_ids,
      ...intent.descriptor_node_ids,
      ...intent.issuable_handle_scopes.flatMap((t: Json) => t.scope),
    ]),
  ];
  return JSON.stringify({
    host_id: host.id,
    host_epoch: host.epoch,
    decision_id: "decision:test",
    operation_id: intent.operation_id,
    request_id: p.request.request_id,
    request_digest: p.request_digest,
    origin: p.origin,
    intent_digest: p.intent_digest,
    asset: p.asset,
    tuple: p.tuple,
    scope,
    issued_at: now - 1_000,
    expires_at: now + 3_000_000,
    decision: "allow",
    policy_id: "reader:test",
    current_ms: now,
    ...overrides,
  });
}

export { threeJudgments, edges, admitted, sampleBytes, requestJson, selection, decisionFor, ASSET_ID };
export type { Admitted, RequestShape, Json };
