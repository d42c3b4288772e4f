// Types of the retained-section read layer, over the representation
// catalogue: read requests by mode, expansion handles, their origin and the
// host's decision. A value that fails its type raises "SECTION_TYPED_SHAPE";
// a second walk holds identifiers, entry names and timestamps to the strict
// rules and every string to the scalar-string rule ("READ_CORE_INVALID").

import { MAX_DEPTH } from "../base/limits";
import { scalarString } from "../base/names";
import { fail } from "../base/refusal";
import { createValidators, type Validator } from "../schemas/schema-interpreter";
import { REPRESENTATION_CATALOGUE, STRICT_SCALAR_TYPES } from "../schemas/representation-catalogue";
import { createScalarPass } from "../schemas/scalar-pass";
import { arrayOf, constant, distinct, nullable, oneOfValues, record, ref, type Catalogue } from "../schemas/schema-builders";
import { fieldText } from "../schemas/section-validate";
import { isVerifiedFrozen } from "../base/strict";

const TYPED_SHAPE = "SECTION_TYPED_SHAPE";
const CORE_INVALID = "READ_CORE_INVALID";

const selectionSet = record({
  asset_id: ref("Identifier"),
  asset_version: ref("VersionLabel"),
  judgment_ids: arrayOf(ref("Identifier"), { minItems: 1 }),
});

const common = {
  request_id: ref("Identifier"),
  tuple: ref("CandidateVersionTuple06"),
  budget_bytes: ref("UInt"),
};

const RETAINED_CATALOGUE: Catalogue = Object.freeze({
  ...REPRESENTATION_CATALOGUE,
  SelectionSet06: selectionSet,
  SectionExpansionAnchor06: {
    oneOf: [record({ kind: constant("asset") }), record({ kind: constant("selection_set"), selection: ref("SelectionSet06") })],
  },
  RetainedSectionOrigin06: record({
    snapshot_id: ref("Identifier"),
    kind: constant("whole"),
    capture_id: ref("Identifier"),
    admission_request_digest: ref("Digest"),
    verification_digest: ref("Digest"),
    checked_sections_digest: ref("Digest"),
  }),
  RetainedSectionHandle06: record({
    binding_kind: constant("retained_section_snapshot"),
    handle_id: { type: "string", pattern: "^retained-handle:[0-9a-f-]{36}$" },
    asset: ref("AssetIdentity"),
    tuple: ref("CandidateVersionTuple06"),
    origin: ref("RetainedSectionOrigin06"),
    issuing_operation_id: ref("Identifier"),
    issuing_request_digest: ref("Digest"),
    anchor: ref("SectionExpansionAnchor06"),
    target: ref("Ref"),
    scope: distinct(ref("Identifier"), { minItems: 1 }),
    issued_at: ref("UInt"),
    expires_at: ref("UInt"),
    host_id: ref("Identifier"),
    host_epoch: ref("Identifier"),
  }),
  RetainedRequest06_catalog: record({ ...common, mode: constant("catalog"), selection: { type: "null" }, handle: { type: "null" } }),
  RetainedRequest06_whole_asset: record({ ...common, mode: constant("whole_asset"), selection: { type: "null" }, handle: { type: "null" } }),
  RetainedRequest06_exact_selection: record({
    ...common,
    mode: constant("exact_selection"),
    selection: ref("SelectionSet06"),
    handle: { type: "null" },
  }),
  RetainedRequest06_expand: record({
    ...common,
    mode: constant("expand"),
    selection: nullable(ref("SelectionSet06")),
    handle: ref("RetainedSectionHandle06"),
  }),
  RetainedSectionRequest06: {
    oneOf: [
      ref("RetainedRequest06_catalog"),
      ref("RetainedRequest06_whole_asset"),
      ref("RetainedRequest06_exact_selection"),
      ref("RetainedRequest06_expand"),
    ],
  },
  RetainedSectionContract06: record({
    id: constant("velm.retained-sections-browser"),
    version: constant("0.1.0-candidate"),
    definition_digest: ref("Digest"),
  }),
  SectionExpansionTarget06: record({
    anchor: ref("SectionExpansionAnchor06"),
    target: ref("Ref"),
    scope: distinct(ref("Identifier"), { minItems: 1 }),
  }),
  // The targets an intent may issue handles for; named so that a list the
  // engine can vouch for is remembered under the same key as the intent's.
  IssuableExpansionTargets: arrayOf(ref("SectionExpansionTarget06")),
  RetainedSectionReadIntent06: record({
    operation: constant("read_retained"),
    operation_id: { type: "string", pattern: "^retained:[0-9a-f-]{36}$" },
    origin: ref("RetainedSectionOrigin06"),
    request_digest: ref("Digest"),
    mode: oneOfValues("catalog", "whole_asset", "exact_selection", "expand"),
    projection_node_ids: distinct(ref("Identifier")),
    descriptor_node_ids: distinct(ref("Identifier")),
    issuable_handle_scopes: ref("IssuableExpansionTargets"),
    physical_reads: constant("none"),
    protected_operation: constant(false),
  }),
  RetainedSectionAuthorityContext06: record({
    contract: ref("RetainedSectionContract06"),
    request: ref("RetainedSectionRequest06"),
    asset: ref("AssetIdentity"),
    tuple: ref("CandidateVersionTuple06"),
    intent: ref("RetainedSectionReadIntent06"),
    intent_digest: ref("Digest"),
    signature_policy: ref("SectionSignaturePolicy06"),
    signature_policy_digest: ref("Digest"),
  }),
  RetainedSectionSignaturePolicyCheck06: record({
    basis: constant("immutable_origin_signature_receipt"),
    policy: ref("SectionSignaturePolicy06"),
    policy_digest: ref("Digest"),
    origin_receipt_digest: ref("Digest"),
    result: constant("satisfied"),
    new_signature_verification: constant(false),
  }),
  RetainedSectionPreparationData06: record({
    contract: ref("RetainedSectionContract06"),
    request: ref("RetainedSectionRequest06"),
    request_digest: ref("Digest"),
    origin: ref("RetainedSectionOrigin06"),
    intent: ref("RetainedSectionReadIntent06"),
    intent_digest: ref("Digest"),
    asset: ref("AssetIdentity"),
    tuple: ref("CandidateVersionTuple06"),
    signature_policy_check: ref("RetainedSectionSignaturePolicyCheck06"),
  }),
  RetainedSectionHostObservation06: record({
    host_id: ref("Identifier"),
    host_epoch: ref("Identifier"),
    decision_id: ref("Identifier"),
    operation_id: ref("Identifier"),
    request_id: ref("Identifier"),
    request_digest: ref("Digest"),
    origin: ref("RetainedSectionOrigin06"),
    intent_digest: ref("Digest"),
    asset: ref("AssetIdentity"),
    tuple: ref("CandidateVersionTuple06"),
    scope: distinct(ref("Identifier")),
    issued_at: ref("UInt"),
    expires_at: ref("UInt"),
    decision: oneOfValues("allow", "deny"),
    policy_id: ref("Identifier"),
    current_ms: ref("UInt"),
    "revoked?": { type: "boolean" },
    "lift_denial?": { type: "boolean" },
  }),
});

const RETAINED_TYPES = [
  "RetainedSectionRequest06",
  "RetainedSectionHandle06",
  "RetainedSectionOrigin06",
  "RetainedSectionHostObservation06",
  "RetainedSectionAuthorityContext06",
  "RetainedSectionPreparationData06",
  "IssuableExpansionTargets",
] as const;

type RetainedType = (typeof RETAINED_TYPES)[number];

let validators: Readonly<Record<string, Validator>> | null = null;
const scalarPass = createScalarPass(RETAINED_CATALOGUE, STRICT_SCALAR_TYPES);

/**
 * Every string must be a scalar string; values this engine already verified
 * and froze passed that rule. `path` holds the segments down to `value`; its
 * text is made only for a failure.
 */
function everyStringScalar(value: unknown, path: Array<string | number>, depth: number): void {
  if (isVerifiedFrozen(value)) return;
  const at = (): string => path.map((segment) => `/${segment}`).join("");
  if (depth > MAX_DEPTH) fail(CORE_INVALID, { field: fieldText(at(), "too deep"), subject: "depth" });
  if (typeof value === "string") {
    if (!scalarString(value)) fail(CORE_INVALID, { field: fieldText(at(), "invalid scalar string"), subject: "string" });
  } else if (Array.isArray(value)) {
    for (let i = 0; i < value.length; i++) {
      path.push(i);
      everyStringScalar(value[i], path, depth + 1);
      path.pop();
    }
  } else if (typeof value === "object" && value !== null) {
    for (const [key, item] of Object.entries(value)) {
      path.push(key);
      everyStringScalar(item, path, depth + 1);
      path.pop();
    }
  }
}

/** The read types' validators, made at first use; they share one memo. */
function retainedValidators(): Readonly<Record<string, Validator>> {
  validators ??= createValidators(RETAINED_CATALOGUE, [...RETAINED_TYPES], { allErrors: false, strings: scalarPass });
  return validators;
}

/** Checks `value` against a retained-read type and returns it, or raises. */
function validateRetained<T = unknown>(type: RetainedType, value: unknown): T {
  const check = retainedValidators()[type] as Validator;
  if (!check(value)) {
    const error = check.errors?.[0];
    fail(TYPED_SHAPE, { field: fieldText(`/${type}${error?.instancePath ?? ""}`, error?.keyword ?? "schema mismatch"), subject: type });
  }
  // The check held the strings it met to the pass's rules; the pass runs when it cannot vouch for them all.
  if (!check.stringsChecked) {
    scalarPass.run(type, value, `/${type}`, (path, reason, subject) => fail(CORE_INVALID, { field: fieldText(path, reason), subject }));
  }
  everyStringScalar(value, [type], 0);
  return value as T;
}

/**
 * Has `value`, frozen and verified, taken as a valid `type` by later checks
 * (strings included), for a caller that proved it valid through checks at
 * least as strict of the same values.
 */
function vouchRetained(type: RetainedType, value: object): void {
  (retainedValidators()[type] as Validator).vouch(value);
}

export { validateRetained, vouchRetained, RETAINED_CATALOGUE, RETAINED_TYPES };
export type { RetainedType };
