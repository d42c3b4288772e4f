// Read envelopes and call results: the rejected envelope with its one
// diagnostic, the no-body control, the transport failure, the measure of an
// envelope on its canonical text and the response budget that decides
// whether a body, its rejection or nothing but a control goes back.

import { canonicalSize } from "./canonical-size";
import { fixed } from "./read-protocol-text";
import { RETAINED_CONTRACT } from "./retained-contract";
import { freeze } from "../base/strict";

type Json = Record<string, unknown>;

const ZERO = "0000000000000000";
const BUDGET_INSUFFICIENT = "READ_BUDGET_INSUFFICIENT";
const CAPABILITY_UNAVAILABLE = "READ_CORE_CAPABILITY_UNAVAILABLE";

type Channel = "read_envelope" | "admission_rejection" | "no_body_control" | "transport_failure";

interface ReadCallResult {
  readonly channel: Channel;
  readonly envelope: Json | null;
  readonly admission_rejection: Json | null;
  readonly control: Json | null;
  readonly transport_failure: Json | null;
}

type Correlation = { readonly state: "validated"; readonly request_id: string } | { readonly state: "unavailable"; readonly request_id: null };

function correlationOf(requestId: string | null): Correlation {
  return requestId === null ? { state: "unavailable", request_id: null } : { state: "validated", request_id: requestId };
}

/** The stage a read code belongs to when the caller names none. */
function stageOf(code: string): string {
  if (code === "READ_INPUT_INVALID" || code === "READ_SNAPSHOT_UNATTESTED" || code === CAPABILITY_UNAVAILABLE) return "input";
  if (code.includes("UNSUPPORTED_VERSION") || code.includes("MIXED_VERSION")) return "version";
  if (["CORE_INVALID", "INTERPRETATION", "STATIC_POLICY", "COMPONENT_", "METHOD_PRESENCE", "R2_", "UNSUPPORTED_CRITICAL"].some((p) => code.includes(p))) {
    return "core";
  }
  if (code.startsWith("READ_HANDLE")) {
    if (["UNTRUSTED", "VERSION_MISMATCH", "STALE", "ASSET_MISMATCH", "SCOPE_MISMATCH"].some((p) => code.endsWith(p))) return "handle";
  } else if (code.includes("ASSET_MISMATCH") || code.includes("ASSET_VERSION_MISMATCH") || code.includes("SELECTION_")) {
    return "selection";
  }
  if (code === "READ_PROJECTION_INVALID" || code === "READ_UNRESOLVED_EXTERNAL") return "projection";
  if (code === BUDGET_INSUFFICIENT) return "budget";
  return "host";
}

function diagnostic(code: string, stage: string = stageOf(code)): Json {
  return { code, stage, severity: "error", subject: null, field: null };
}

const NOT_EVALUATED_ASSESSMENT = { state: "not_evaluated", kind: null, assessor_id: null, evidence_ref: null };

/** A rejected envelope carrying one diagnostic. */
function rejectedEnvelope(requestId: string | null, code: string, detail: string): Json {
  const denied = code === "READ_HOST_DENIED";
  return {
    contract: RETAINED_CONTRACT,
    request_id: requestId,
    status: "rejected",
    tuple: null,
    asset: null,
    snapshot_id: null,
    digests: null,
    content: null,
    states: {
      core: "not_evaluated",
      interpretation: "not_evaluated",
      writer: "not_evaluated",
      confirmation: "not_evaluated",
      read_permission: denied ? "denied" : "not_evaluated",
      action_authorization: "not_evaluated",
    },
    diagnostics: [diagnostic(code, code === CAPABILITY_UNAVAILABLE ? "core" : stageOf(code))],
    omissions: [],
    assessment: { ...NOT_EVALUATED_ASSESSMENT },
    receipt: {
      receipt_id: `receipt:${requestId ?? "unknown"}`,
      request_id: requestId,
      snapshot_id: null,
      host_id: null,
      host_epoch: null,
      decision_id: null,
      disclosed_at: null,
      delivery: "not_delivered",
    },
    budget: { limit_bytes: 0, required_bytes: ZERO, actual_bytes: ZERO },
    retained_detail: detail,
  };
}

/** Call results made here, each deep-frozen when it was made. */
const madeFrozen = new WeakSet<object>();

/** Deep-freezes a new call result and remembers it as made so. */
function result(value: ReadCallResult): ReadCallResult {
  freeze(value);
  madeFrozen.add(value);
  return value;
}

/** A call result deep-frozen: one made here as it is, any other frozen now. */
function frozenResult(value: ReadCallResult): ReadCallResult {
  return madeFrozen.has(value) ? value : freeze(value);
}

function envelopeResult(envelope: Json): ReadCallResult {
  return result({ channel: "read_envelope", envelope, admission_rejection: null, control: null, transport_failure: null });
}

function controlResult(cause: string | null, requestId: string | null): ReadCallResult {
  const control = { code: "READ_RESPONSE_BUDGET_TOO_SMALL", semantic_cause: cause, correlation: correlationOf(requestId), body_bytes: 0 };
  return result({ channel: "no_body_control", envelope: null, admission_rejection: null, control, transport_failure: null });
}

function transportResult(cause: string | null, requestId: string | null): ReadCallResult {
  const failure = { code: "READ_TRANSPORT_FAILURE", semantic_cause: cause, correlation: correlationOf(requestId), delivery: "not_confirmed" };
  return result({ channel: "transport_failure", envelope: null, admission_rejection: null, control: null, transport_failure: failure });
}

/**
 * Measures an envelope in place: both counts zeroed, the canonical text's
 * UTF-8 length written into `actual_bytes` and, unless given, into
 * `required_bytes`. The counts have a fixed width, so the text's length does
 * not change when they are written.
 */
function measure(envelope: Json, required: number | null = null): number {
  const budget = envelope.budget as Json;
  budget.required_bytes = ZERO;
  budget.actual_bytes = ZERO;
  const n = canonicalSize(envelope);
  budget.actual_bytes = fixed(n);
  budget.required_bytes = fixed(required ?? n);
  return n;
}

function firstErrorCode(envelope: Json): string | null {
  const diagnostics = envelope.diagnostics as Json[];
  const error = diagnostics.find((d) => d.severity === "error");
  return typeof error?.code === "string" ? error.code : null;
}

/**
 * Applies the response budget: a ready envelope that fits goes back whole;
 * otherwise its rejection goes back if that fits, and else only the no-body
 * control. A body is never cut.
 */
function applyBudget(envelope: Json, budgetBytes: number): ReadCallResult {
  (envelope.budget as Json).limit_bytes = budgetBytes;
  const requestId = (envelope.request_id as string | null) ?? null;
  const n = measure(envelope);
  const errorCode = firstErrorCode(envelope);
  if (errorCode === null && envelope.status !== "rejected" && n <= budgetBytes) return envelopeResult(envelope);

  let rejection: Json;
  let required: number | null;
  if (envelope.status === "rejected") {
    rejection = envelope;
    required = null;
  } else {
    rejection = rejectedEnvelope(requestId, BUDGET_INSUFFICIENT, "budget_insufficient");
    rejection.states = envelope.states;
    (rejection.budget as Json).limit_bytes = budgetBytes;
    required = n;
  }
  const s = measure(rejection, required);
  if (s <= budgetBytes) return envelopeResult(rejection);
  return controlResult(firstErrorCode(rejection) ?? BUDGET_INSUFFICIENT, requestId);
}

export { rejectedEnvelope, envelopeResult, controlResult, transportResult, frozenResult, measure, applyBudget, stageOf, diagnostic, firstErrorCode, NOT_EVALUATED_ASSESSMENT };
export type { ReadCallResult, Channel, Correlation };
