// The trusted host read provider: executes a prepared retained read under
// two host decisions, projects the snapshot, mints expansion handles, builds
// the envelope, applies the response budget and delivers the result. Every
// refusal comes back as a result record; handles are registered only after a
// confirmed delivery.

import { canonicalJson } from "../codec/canonical";
import type { CanonicalGraph } from "../model/ir";
import { parseJson } from "../codec/json";
import type { Ref } from "../model/model";
import { fail } from "../base/refusal";
import {
  NOT_EVALUATED_ASSESSMENT,
  applyBudget,
  firstErrorCode,
  frozenResult,
  rejectedEnvelope,
  transportResult,
  type ReadCallResult,
} from "./read-envelope";
import { foldOmissions, project } from "./read-projection";
import { jcs } from "./read-protocol-text";
import {
  buildCatalogOverview,
  extractAssetOrientationFields,
  extractAssetOverviewMetadata,
  setAssetOverviewMetadata,
  setCatalogOrientation,
} from "../model/reading-aids";
import { validateRetained } from "./retained-catalogue";
import { RETAINED_CONTRACT } from "./retained-contract";
import { closePreparation, consumePreparation, wholeSnapshot, type Preparation } from "./retained-prepare";
import { graphIndex } from "./retained-plan";
import { newToken, type Token } from "./retained-request";
import { freeze, freezeVerified, verifiedRecordMaker, type RecordMaker } from "../base/strict";
import type { Descriptor } from "./read-projection";

type Json = Record<string, unknown>;
type Observe = (input: unknown) => unknown;
type Deliver = (result: ReadCallResult) => unknown;

const HOUR_MS = 3_600_000;
const CONTEXT_UNTRUSTED = "READ_HOST_CONTEXT_UNTRUSTED";
const CAPABILITY_UNAVAILABLE = "READ_CORE_CAPABILITY_UNAVAILABLE";

interface HostDecision {
  readonly host_id: string;
  readonly host_epoch: string;
  readonly decision_id: string;
  readonly scope: readonly string[];
  readonly issued_at: number;
  readonly expires_at: number;
  readonly decision: "allow" | "deny";
  readonly current_ms: number;
  readonly revoked?: boolean;
  readonly lift_denial?: boolean;
}

interface Provider {
  readonly observe: Observe;
  readonly deliver: Deliver | null;
  readonly handles: Map<string, Json>;
  readonly revoked: Set<string>;
}

const providers = new WeakMap<object, Provider>();

// A whole read mints a handle and a descriptor for nearly every node of the
// document; they are made as verified records from the start, so neither is
// walked by the record check again.
const makeHandle = verifiedRecordMaker([
  "binding_kind", "handle_id", "asset", "tuple", "origin", "issuing_operation_id", "issuing_request_digest", "anchor", "target",
  "scope", "issued_at", "expires_at", "host_id", "host_epoch",
]);
const DESCRIPTOR_KEYS = ["target", "owner", "display_name", "body_delivery"];
/** Descriptor makers by their optional members: none, node_ref, handle_id, both. */
const descriptorMakers: RecordMaker[] = [
  verifiedRecordMaker(DESCRIPTOR_KEYS),
  verifiedRecordMaker([...DESCRIPTOR_KEYS, "node_ref"]),
  verifiedRecordMaker([...DESCRIPTOR_KEYS, "handle_id"]),
  verifiedRecordMaker([...DESCRIPTOR_KEYS, "node_ref", "handle_id"]),
];

/** The verified record of a projected descriptor, with the id of the handle minted for it if any. */
function descriptorRecord(d: Descriptor, handleId: string | undefined): Json {
  const values: unknown[] = [d.target, d.owner, d.display_name, d.body_delivery];
  if (d.node_ref !== undefined) values.push(d.node_ref);
  if (handleId !== undefined) values.push(handleId);
  return descriptorMakers[(d.node_ref !== undefined ? 1 : 0) + (handleId !== undefined ? 2 : 0)]!(values);
}

/** A step that ends the read with a rejected envelope. */
class Rejection {
  constructor(
    readonly code: string,
    readonly detail: string,
  ) {}
}

/** A provider over the host's observe and deliver callbacks; anything but functions raises. */
function createTrustedHostReadProviderJson(observe: unknown, deliver?: unknown): Token {
  if (typeof observe !== "function" || (deliver !== undefined && typeof deliver !== "function")) fail("RETAINED_HOST_CALLBACKS");
  const token = newToken();
  providers.set(token, {
    observe: observe as Observe,
    deliver: (deliver as Deliver | undefined) ?? null,
    handles: new Map(),
    revoked: new Set(),
  });
  return token;
}

function same(a: unknown, b: unknown): boolean {
  return canonicalJson(a) === canonicalJson(b);
}

/** Obtains and checks one host decision; updates the provider's revocation set. */
async function decide(provider: Provider | undefined, prepared: Preparation, handle: Json | null): Promise<HostDecision> {
  if (provider === undefined) throw new Rejection(CONTEXT_UNTRUSTED, "host_invalid");
  const data = prepared.data as NonNullable<Preparation["data"]>;
  let text: unknown;
  try {
    text = await provider.observe(freeze({ request: prepared.request, snapshot: prepared.snapshotToken, preparation: data }));
  } catch {
    throw new Rejection(CAPABILITY_UNAVAILABLE, "internal_capability_unavailable");
  }
  let d: HostDecision & Json;
  try {
    if (typeof text !== "string") fail(CONTEXT_UNTRUSTED);
    d = validateRetained("RetainedSectionHostObservation06", parseJson(text)) as HostDecision & Json;
  } catch {
    throw new Rejection(CONTEXT_UNTRUSTED, "host_invalid");
  }
  const matches =
    d.operation_id === data.intent.operation_id &&
    d.request_id === data.request.request_id &&
    d.request_digest === data.request_digest &&
    same(d.origin, data.origin) &&
    d.intent_digest === data.intent_digest &&
    same(d.asset, data.asset) &&
    same(d.tuple, data.tuple) &&
    d.issued_at < d.expires_at &&
    d.expires_at - d.issued_at <= HOUR_MS;
  if (!matches) throw new Rejection(CONTEXT_UNTRUSTED, "host_invalid");
  if (handle !== null && (handle.host_id !== d.host_id || handle.host_epoch !== d.host_epoch)) {
    throw new Rejection("READ_HOST_EPOCH_MISMATCH", "host_invalid");
  }
  if (d.current_ms < d.issued_at || (handle !== null && d.current_ms < (handle.issued_at as number))) {
    throw new Rejection("READ_HOST_TIME_INVALID", "host_invalid");
  }
  if (handle !== null && d.current_ms >= (handle.expires_at as number)) throw new Rejection("READ_HANDLE_EXPIRED", "host_invalid");
  if (d.current_ms >= d.expires_at) throw new Rejection("READ_HOST_CONTEXT_EXPIRED", "host_invalid");
  const key = jcs([d.host_id, d.host_epoch, (data.asset as Json).asset_id]);
  if (d.lift_denial === true) provider.revoked.delete(key);
  if (d.revoked === true || d.decision === "deny") provider.revoked.add(key);
  if (provider.revoked.has(key)) throw new Rejection("READ_HOST_DENIED", "host_invalid");
  return d;
}

function checkScope(decision: HostDecision, lists: ReadonlyArray<readonly string[]>): void {
  const allowed = new Set(decision.scope);
  for (const ids of lists) {
    for (let i = 0; i < ids.length; i++) if (!allowed.has(ids[i]!)) throw new Rejection("READ_SCOPE_DENIED", "host_invalid");
  }
}

/** True when two scopes list the same ids in the same order: one scope check then answers for both. */
function sameScope(a: readonly string[], b: readonly string[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

interface Built {
  readonly envelope: Json;
  readonly handles: readonly Json[];
}

/** Steps 3 to 9 of a read: decisions, projection, handles and the envelope. */
async function build(provider: Provider | undefined, prepared: Preparation): Promise<Built> {
  const request = prepared.request as NonNullable<Preparation["request"]>;
  const planned = prepared.planned as NonNullable<Preparation["planned"]>;
  const snapshot = prepared.snapshot as NonNullable<Preparation["snapshot"]>;
  const data = prepared.data as NonNullable<Preparation["data"]>;
  const graph: CanonicalGraph = snapshot.ir;

  const handle = request.handle as Json | null;
  if (handle !== null) {
    const registered = provider?.handles.get(handle.handle_id as string);
    if (registered === undefined || !same(registered, handle)) throw new Rejection("READ_HANDLE_UNTRUSTED", "handle_invalid");
  }
  const first = await decide(provider, prepared, handle);
  if (planned.plan.unresolved) throw new Rejection("READ_UNRESOLVED_EXTERNAL", "input_invalid");

  const projection = project(graph, request, planned);
  checkScope(first, projection.scopeLists);
  const second = await decide(provider, prepared, handle);
  if (!sameScope(first.scope, second.scope)) checkScope(second, projection.scopeLists);
  const inScope = new Set(second.scope);
  const omissions = projection.omissions.filter((o) => typeof o.target !== "string" || inScope.has(o.target));

  const now = second.current_ms;
  const handles: Json[] = [];
  const handleIds: Array<string | undefined> = new Array<string | undefined>(projection.descriptors.length);
  if (request.mode === "whole_asset" || request.mode === "exact_selection") {
    // Target keys come from the plan: each descriptor is made from the plan's
    // index entry at its place, and the graph's index holds each node by key.
    const issuable = planned.targetsByKey;
    const byTarget = graphIndex(graph).byTarget;
    // The omissions of each target, in order, so a handle finds its own without a scan of them all.
    const omissionsOf = new Map<unknown, Json[]>();
    for (const o of omissions) {
      if (Number.isNaN(o.target)) continue;
      const list = omissionsOf.get(o.target);
      if (list === undefined) omissionsOf.set(o.target, [o]);
      else list.push(o);
    }
    for (let i = 0; i < projection.descriptors.length; i++) {
      const descriptor = projection.descriptors[i]!;
      if (descriptor.body_delivery !== "deferred") continue;
      const key = planned.indexKeys[i]!;
      const target = issuable.get(key);
      if (target === undefined) fail("RETAINED_TARGET_MISSING");
      const handleId = `retained-handle:${crypto.randomUUID()}`;
      handles.push(
        makeHandle([
          "retained_section_snapshot",
          handleId,
          data.asset,
          data.tuple,
          data.origin,
          data.intent.operation_id,
          data.request_digest,
          target.anchor,
          target.target as Ref,
          target.scope,
          now,
          Math.min(second.expires_at, now + HOUR_MS),
          second.host_id,
          second.host_epoch,
        ]),
      );
      handleIds[i] = handleId;
      const node = byTarget.get(key)?.id;
      for (const o of omissionsOf.get(node) ?? []) {
        o.expandable = true;
        o.handle_id = handleId;
        o.reason = "not_requested";
      }
    }
  }

  const catalog = request.mode === "catalog";
  let descriptors: Json[] = [];
  if (!catalog) {
    // A whole read holds a descriptor and a handle for nearly every node,
    // each made verified above or here; the two lists are then registered
    // whole, so measuring and freezing the envelope take their registered
    // sizes instead of walking thousands of elements again.
    descriptors = projection.descriptors.map((d, i) => descriptorRecord(d, handleIds[i]));
    freezeVerified(descriptors);
    freezeVerified(handles);
  }
  const content: Json = catalog ? { ...projection.content } : { ...projection.content, asset_index: descriptors };
  if (!catalog) content.expansion_handles = handles;
  attachReadingAids(graph, request.mode, content);
  const envelope: Json = {
    contract: RETAINED_CONTRACT,
    mode: request.mode,
    request_id: request.request_id,
    status: catalog ? "catalog_only" : "ready",
    tuple: snapshot.tuple,
    asset: snapshot.asset,
    snapshot_id: snapshot.snapshot_id,
    digests: snapshot.digests,
    content,
    states: {
      core: "valid",
      interpretation: "complete",
      writer: "not_evaluated",
      confirmation: projection.confirmation,
      read_permission: "allowed",
      action_authorization: "not_evaluated",
    },
    diagnostics: [],
    omissions: foldOmissions(omissions),
    assessment: { ...NOT_EVALUATED_ASSESSMENT },
    verification: {
      contract: RETAINED_CONTRACT,
      operation_id: data.intent.operation_id,
      origin: data.origin,
      request_digest: data.request_digest,
      intent_digest: data.intent_digest,
      mode: request.mode,
      origin_verification: snapshot.verification,
      signature_policy_check: data.signature_policy_check,
      new_capture: false,
      io: [],
      new_domain_validation: false,
      new_digest_computation: false,
    },
    receipt: {
      receipt_id: `retained-receipt:${crypto.randomUUID()}`,
      request_id: request.request_id,
      snapshot_id: snapshot.snapshot_id,
      host_id: second.host_id,
      host_epoch: second.host_epoch,
      decision_id: second.decision_id,
      disclosed_at: now,
      delivery: "delivered",
    },
    budget: { limit_bytes: request.budget_bytes, required_bytes: "0000000000000000", actual_bytes: "0000000000000000" },
  };
  return { envelope, handles };
}

/**
 * The overview metadata of each snapshot's graph, found once: every read of
 * the snapshot carries the same (frozen, and copied into each read's side
 * table as before).
 */
const overviewMetadata = new WeakMap<object, Json>();

function overviewMetadataOf(graph: CanonicalGraph): Json {
  let metadata = overviewMetadata.get(graph);
  if (metadata === undefined) {
    metadata = freeze(extractAssetOverviewMetadata(graph));
    overviewMetadata.set(graph, metadata);
  }
  return metadata;
}

/**
 * Reading aids: a catalog read carries the catalog overview, and its
 * orientation fields and overview metadata ride beside its content in the
 * side tables; whole and selection reads get the overview metadata there.
 */
function attachReadingAids(graph: CanonicalGraph, mode: string, content: Json): void {
  if (mode === "expand") return;
  const metadata = overviewMetadataOf(graph);
  if (mode === "catalog") {
    const declarations = graph.nodes.filter((n) => n.role === "asset_declaration");
    const overview = buildCatalogOverview(graph.asset, graph.asset_index, declarations);
    if (overview !== null) content.catalog_overview = overview;
    const orientation = extractAssetOrientationFields(
      declarations[0]?.value ?? {},
      graph.asset_index,
      graph.nodes.filter((n) => n.role === "shared_declaration"),
      graph.nodes.filter((n) => n.role === "revision"),
    );
    setCatalogOrientation(content, orientation);
  }
  setAssetOverviewMetadata(content, metadata);
}

const RESULT_MEMBERS = ["envelope", "admission_rejection", "control", "transport_failure"] as const;
const CHANNEL_MEMBER: Readonly<Record<string, (typeof RESULT_MEMBERS)[number]>> = {
  read_envelope: "envelope",
  admission_rejection: "admission_rejection",
  no_body_control: "control",
  transport_failure: "transport_failure",
};
// Members every retained envelope carries, ready or rejected.
const ENVELOPE_MEMBERS = [
  "contract", "request_id", "status", "tuple", "asset", "snapshot_id", "digests", "content", "states", "diagnostics", "omissions",
  "assessment", "receipt", "budget",
];
const COUNT = /^[0-9]{16}$/;

function envelopeShaped(envelope: Json): boolean {
  if (!ENVELOPE_MEMBERS.every((key) => Object.hasOwn(envelope, key))) return false;
  if (envelope.status !== "ready" && envelope.status !== "catalog_only" && envelope.status !== "rejected") return false;
  if (!Array.isArray(envelope.diagnostics) || !Array.isArray(envelope.omissions)) return false;
  const budget = envelope.budget as Json | null;
  if (budget === null || typeof budget !== "object") return false;
  if (!Number.isSafeInteger(budget.limit_bytes) || !COUNT.test(String(budget.required_bytes)) || !COUNT.test(String(budget.actual_bytes))) return false;
  if (envelope.status !== "rejected") return envelope.content !== null && typeof envelope.content === "object" && typeof envelope.mode === "string";
  return envelope.diagnostics.length === 1 && typeof envelope.retained_detail === "string";
}

/** The read call-result shape, checked before anything is delivered. */
function checkShape(result: ReadCallResult): ReadCallResult {
  const keys = Object.keys(result);
  const wanted = CHANNEL_MEMBER[result.channel];
  const ok =
    wanted !== undefined &&
    keys.length === RESULT_MEMBERS.length + 1 &&
    RESULT_MEMBERS.every((m) => (m === wanted ? result[m] !== null && typeof result[m] === "object" : result[m] === null)) &&
    (result.envelope === null || envelopeShaped(result.envelope)) &&
    (result.control === null || (typeof result.control.code === "string" && result.control.body_bytes === 0)) &&
    (result.transport_failure === null || typeof result.transport_failure.code === "string");
  if (!ok) fail("RETAINED_READ_OUTPUT_SHAPE");
  return result;
}

/** Executes a prepared read once. Resolves to a frozen read call result; never rejects. */
async function readRetainedSection(preparedToken: unknown, providerToken: unknown): Promise<ReadCallResult> {
  const prepared = consumePreparation(preparedToken);
  if (prepared === undefined) return transportResult("READ_INPUT_INVALID", null);
  const request = prepared.request as NonNullable<Preparation["request"]>;
  const requestId = request.request_id;
  try {
    const current = wholeSnapshot(prepared.snapshotToken);
    if (current === undefined || prepared.data === null || current.snapshot_id !== prepared.data.origin.snapshot_id) {
      return transportResult("READ_SNAPSHOT_UNATTESTED", requestId);
    }
    const provider = typeof providerToken === "object" && providerToken !== null ? providers.get(providerToken) : undefined;

    let result: ReadCallResult;
    let minted: readonly Json[] = [];
    try {
      const built = await build(provider, prepared);
      result = checkShape(applyBudget(built.envelope, request.budget_bytes));
      minted = built.handles;
    } catch (error) {
      const rejection =
        error instanceof Rejection
          ? rejectedEnvelope(requestId, error.code, error.detail)
          : rejectedEnvelope(requestId, CAPABILITY_UNAVAILABLE, "internal_capability_unavailable");
      minted = [];
      result = checkShape(applyBudget(rejection, request.budget_bytes));
    }

    const frozen = frozenResult(result);
    let confirmed = false;
    if (provider?.deliver != null) {
      try {
        confirmed = (await provider.deliver(frozen)) === true;
      } catch {
        confirmed = false;
      }
    }
    if (!confirmed) {
      const cause = frozen.envelope !== null ? firstErrorCode(frozen.envelope) : ((frozen.control?.semantic_cause as string | null) ?? null);
      return transportResult(cause, requestId);
    }
    if (frozen.channel === "read_envelope" && frozen.envelope?.status === "ready" && provider !== undefined) {
      const disclosed = (frozen.envelope.receipt as Json).disclosed_at as number;
      for (const [id, h] of provider.handles) if ((h.expires_at as number) <= disclosed) provider.handles.delete(id);
      for (const h of minted) provider.handles.set(h.handle_id as string, h);
    }
    return frozen;
  } catch {
    return transportResult(CAPABILITY_UNAVAILABLE, requestId);
  } finally {
    closePreparation(preparedToken);
  }
}

/** The handle records a provider has registered, for the host's own bookkeeping and tests. */
function registeredHandleIds(providerToken: unknown): readonly string[] {
  const provider = typeof providerToken === "object" && providerToken !== null ? providers.get(providerToken) : undefined;
  return provider === undefined ? [] : [...provider.handles.keys()];
}

export { createTrustedHostReadProviderJson, readRetainedSection, registeredHandleIds };
export type { HostDecision };
