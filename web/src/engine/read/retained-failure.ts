// The frozen failure record of retained-section request admission and
// preparation: one diagnostic, the detail that names the kind of failure, and
// no body.

import { RETAINED_BROWSER_CONTRACT } from "./retained-contract";

const CAPABILITY_UNAVAILABLE = "READ_CORE_CAPABILITY_UNAVAILABLE";

type RetainedDetail =
  | "input_invalid"
  | "version_unsupported"
  | "mixed_tuple"
  | "origin_untrusted"
  | "authority_untrusted"
  | "handle_invalid"
  | "internal_capability_unavailable"
  | "authority_denied"
  | "signature_policy_unsatisfied";

interface RetainedDiagnostic {
  readonly code: string;
  readonly stage: string;
  readonly severity: "error";
  readonly subject: null;
  readonly field: null;
}

interface RetainedSectionFailure {
  readonly contract: typeof RETAINED_BROWSER_CONTRACT;
  readonly status: "rejected";
  readonly request_id: string | null;
  readonly diagnostic: RetainedDiagnostic;
  readonly detail: RetainedDetail;
  readonly body: null;
  readonly body_bytes: 0;
}

/** A failure record; code and stage default to the capability failure of the core. */
function retainedFailure(
  detail: RetainedDetail,
  requestId: string | null,
  code: string = CAPABILITY_UNAVAILABLE,
  stage: string = "core",
): RetainedSectionFailure {
  return Object.freeze({
    contract: RETAINED_BROWSER_CONTRACT,
    status: "rejected",
    request_id: requestId,
    diagnostic: Object.freeze({ code, stage, severity: "error", subject: null, field: null }),
    detail,
    body: null,
    body_bytes: 0,
  });
}

/** True for a failure record of this layer. */
function isRetainedFailure(value: unknown): value is RetainedSectionFailure {
  return typeof value === "object" && value !== null && (value as { status?: unknown }).status === "rejected" && "detail" in value;
}

export { retainedFailure, isRetainedFailure };
export type { RetainedDetail, RetainedDiagnostic, RetainedSectionFailure };
