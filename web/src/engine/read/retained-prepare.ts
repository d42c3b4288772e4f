// Preparation of a retained read: an admitted request is checked against an
// admitted whole-document snapshot, planned, approved by the read authority
// and checked against the snapshot's signature receipt. The result is a
// prepared read behind a token that can be executed once.

import { isByteAdmittedSnapshot, inspectBrowserSectionSnapshot } from "../admission/admission-tokens";
import { canonicalJson } from "../codec/canonical";
import { digestCanonical, digestCanonicalAsync } from "../codec/digest";
import type { CanonicalGraph } from "../model/ir";
import { parseJson } from "../codec/json";
import { fail, refusalCode } from "../base/refusal";
import { RETAINED_BROWSER_CONTRACT } from "./retained-contract";
import { validateRetained, vouchRetained } from "./retained-catalogue";
import { retainedFailure, type RetainedSectionFailure } from "./retained-failure";
import { planRead, type PlannedRead } from "./retained-plan";
import {
  inspectRetainedSectionRequest,
  newToken,
  requestDigest,
  type RetainedRequest,
  type SelectionSet,
  type Token,
} from "./retained-request";
import { validate } from "../schemas/section-validate";
import { DEFAULT_SIGNATURE_POLICY, type SignaturePolicy } from "../admission/signature";
import { freezeVerified } from "../base/strict";

type Json = Record<string, unknown>;
type AuthorityCallback = (context: unknown) => unknown;

/** The members of admitted snapshot data a read uses. */
interface SnapshotData {
  readonly snapshot_id: string;
  readonly tuple: Readonly<Record<string, string>>;
  readonly asset: Json;
  readonly ir: CanonicalGraph;
  readonly digests: Json;
  readonly verification: {
    readonly mode: string;
    readonly request_digest: string;
    readonly capture: { readonly capture_id: string };
    readonly checked_sections: unknown;
    readonly signature_integrity: Json | null;
  };
}

interface ReadOrigin {
  readonly snapshot_id: string;
  readonly kind: "whole";
  readonly capture_id: string;
  readonly admission_request_digest: string;
  readonly verification_digest: string;
  readonly checked_sections_digest: string;
}

interface PreparationData {
  readonly contract: typeof RETAINED_BROWSER_CONTRACT;
  readonly request: RetainedRequest;
  readonly request_digest: string;
  readonly origin: ReadOrigin;
  readonly intent: Json & { readonly operation_id: string };
  readonly intent_digest: string;
  readonly asset: Json;
  readonly tuple: Readonly<Record<string, string>>;
  readonly signature_policy_check: Json;
}

interface Preparation {
  phase: "available" | "reserved" | "closed";
  snapshotToken: object | null;
  snapshot: SnapshotData | null;
  request: RetainedRequest | null;
  planned: PlannedRead | null;
  data: PreparationData | null;
}

interface Authority {
  readonly callback: AuthorityCallback;
  readonly policy: SignaturePolicy;
  readonly policyDigest: string;
}

const authorities = new WeakMap<object, Authority>();
const preparations = new WeakMap<object, Preparation>();

/** A refusal with a detail other than the code's default, raised inside preparation. */
class Refused {
  constructor(readonly failure: RetainedSectionFailure) {}
}

/** An authority; a callback that is not a function raises "RETAINED_AUTHORITY_CALLBACK". */
function createRetainedSectionReadAuthorityJson(callback: unknown, policyText?: unknown): Token {
  if (typeof callback !== "function") fail("RETAINED_AUTHORITY_CALLBACK");
  let policy: SignaturePolicy = DEFAULT_SIGNATURE_POLICY;
  if (policyText !== undefined) {
    if (typeof policyText !== "string") fail("READ_INPUT_INVALID");
    policy = freezeVerified<SignaturePolicy>(validate("SectionSignaturePolicy06", parseJson(policyText)));
  }
  const token = newToken();
  authorities.set(token, Object.freeze({ callback: callback as AuthorityCallback, policy, policyDigest: digestCanonical(policy) }));
  return token;
}

/** The admitted whole-document snapshot behind a token, or undefined. */
function wholeSnapshot(token: unknown): SnapshotData | undefined {
  if (!isByteAdmittedSnapshot(token)) return undefined;
  const data = inspectBrowserSectionSnapshot(token) as SnapshotData | undefined;
  return data?.verification?.mode === "whole_asset" ? data : undefined;
}

/** The origin record of a snapshot: which admission of which capture it came from. */
function originOf(snapshot: SnapshotData): ReadOrigin {
  return freezeVerified<ReadOrigin>({
    snapshot_id: snapshot.snapshot_id,
    kind: "whole",
    capture_id: snapshot.verification.capture.capture_id,
    admission_request_digest: snapshot.verification.request_digest,
    verification_digest: digestCanonical(snapshot.verification),
    checked_sections_digest: digestCanonical(snapshot.verification.checked_sections),
  });
}

function normaliseSelection(selection: SelectionSet | null, snapshot: SnapshotData, requestId: string): SelectionSet | null {
  if (selection === null) return null;
  const refuse = (code: string): never => {
    throw new Refused(retainedFailure("input_invalid", requestId, code, "selection"));
  };
  if (selection.asset_id !== snapshot.asset.asset_id) refuse("READ_ASSET_MISMATCH");
  if (selection.asset_version !== snapshot.asset.asset_version) refuse("READ_ASSET_VERSION_MISMATCH");
  const wanted = new Set(selection.judgment_ids);
  for (const id of wanted) {
    const count = snapshot.ir.catalog.filter((item) => item.judgment_id === id).length;
    if (count === 0) refuse("READ_SELECTION_NOT_FOUND");
    if (count > 1) refuse("READ_SELECTION_AMBIGUOUS");
  }
  const ordered = snapshot.ir.catalog.map((item) => item.judgment_id as string).filter((id) => wanted.has(id));
  return { asset_id: selection.asset_id, asset_version: selection.asset_version, judgment_ids: ordered };
}

const HANDLE_CODES = new Set([
  "READ_HANDLE_ASSET_MISMATCH",
  "READ_HANDLE_VERSION_MISMATCH",
  "READ_HANDLE_SCOPE_MISMATCH",
  "READ_HANDLE_STALE",
]);

function signaturePolicySatisfied(policy: SignaturePolicy, record: Json | null): boolean {
  if (!policy.requireSignature && policy.expectedPublicKeyHex === null) return true;
  if (record === null || record === undefined || record.status === "absent") return false;
  return policy.expectedPublicKeyHex === null || record.public_key === policy.expectedPublicKeyHex;
}

/** Prepares a read; resolves to the prepared token or a failure record, never rejects. */
async function prepareRetainedSectionRead(
  snapshotToken: unknown,
  requestToken: unknown,
  authorityToken: unknown,
): Promise<{ readonly status: "prepared"; readonly prepared: Token } | RetainedSectionFailure> {
  const request = inspectRetainedSectionRequest(requestToken);
  if (request === undefined) return retainedFailure("input_invalid", null, "READ_INPUT_INVALID", "input");
  const requestId = request.request_id;
  const snapshot = wholeSnapshot(snapshotToken);
  if (snapshot === undefined) return retainedFailure("origin_untrusted", requestId, "READ_SNAPSHOT_UNATTESTED", "core");
  const authority = typeof authorityToken === "object" && authorityToken !== null ? authorities.get(authorityToken) : undefined;
  if (authority === undefined) return retainedFailure("authority_untrusted", requestId);

  try {
    const selection = normaliseSelection(request.selection, snapshot, requestId);
    const origin = originOf(snapshot);
    if (request.mode === "expand" && canonicalJson((request.handle as Json).origin) !== canonicalJson(origin)) {
      throw new Refused(retainedFailure("handle_invalid", requestId, "READ_HANDLE_STALE", "handle"));
    }
    let planned: PlannedRead;
    try {
      planned = planRead(snapshot.ir, request.mode, selection, request.handle as Json | null, snapshot.tuple);
    } catch (error) {
      const code = refusalCode(error);
      if (code !== null && HANDLE_CODES.has(code)) throw new Refused(retainedFailure("handle_invalid", requestId, code, "handle"));
      throw error;
    }
    const normalised = { ...request, selection };
    const digest = requestDigest(normalised as RetainedRequest);
    const intent = freezeVerified<PreparationData["intent"]>({
      operation: "read_retained",
      operation_id: `retained:${crypto.randomUUID()}`,
      origin,
      request_digest: digest,
      mode: request.mode,
      projection_node_ids: planned.plan.node_ids,
      descriptor_node_ids: planned.plan.descriptor_ids,
      issuable_handle_scopes: planned.plan.targets,
      physical_reads: "none",
      protected_operation: false,
    });
    // A whole read's issuable targets are the graph's own expansion targets
    // anchored at the asset, each checked as the graph's type when the
    // document was admitted; for a target anchored at the asset that type
    // and the intent's are the same (a test holds the two catalogues to it),
    // so the list is taken as checked.
    if (planned.targetsFromGraph) vouchRetained("IssuableExpansionTargets", intent.issuable_handle_scopes as object);
    // The intent lists every node the read may show, so it is hashed whole where the platform can.
    const intentDigest = await digestCanonicalAsync(intent);
    const context = freezeVerified(validateRetained("RetainedSectionAuthorityContext06", {
      contract: RETAINED_BROWSER_CONTRACT,
      request,
      asset: snapshot.asset,
      tuple: snapshot.tuple,
      intent,
      intent_digest: intentDigest,
      signature_policy: authority.policy,
      signature_policy_digest: authority.policyDigest,
    }));

    let answer: unknown;
    try {
      answer = await authority.callback(context);
    } catch {
      answer = false;
    }
    if (answer !== true) return retainedFailure("authority_denied", requestId);

    const signature = snapshot.verification.signature_integrity;
    if (!signaturePolicySatisfied(authority.policy, signature)) {
      return retainedFailure("signature_policy_unsatisfied", requestId, "READ_CORE_INVALID", "core");
    }
    const data = freezeVerified<PreparationData>(validateRetained("RetainedSectionPreparationData06", {
      contract: RETAINED_BROWSER_CONTRACT,
      request: normalised,
      request_digest: digest,
      origin,
      intent,
      intent_digest: intentDigest,
      asset: snapshot.asset,
      tuple: snapshot.tuple,
      signature_policy_check: {
        basis: "immutable_origin_signature_receipt",
        policy: authority.policy,
        policy_digest: authority.policyDigest,
        origin_receipt_digest: digestCanonical(signature),
        result: "satisfied",
        new_signature_verification: false,
      },
    }));
    const token = newToken();
    preparations.set(token, {
      phase: "available",
      snapshotToken: snapshotToken as object,
      snapshot,
      request: data.request,
      planned,
      data,
    });
    return Object.freeze({ status: "prepared", prepared: token });
  } catch (error) {
    if (error instanceof Refused) return error.failure;
    return retainedFailure("internal_capability_unavailable", requestId);
  }
}

/** The preparation data behind a token, or undefined. */
function inspectRetainedSectionPreparation(token: unknown): PreparationData | undefined {
  return typeof token === "object" && token !== null ? (preparations.get(token)?.data ?? undefined) : undefined;
}

/** Takes an available preparation for its one execution; undefined when there is none. */
function consumePreparation(token: unknown): Readonly<Preparation> | undefined {
  if (typeof token !== "object" || token === null) return undefined;
  const found = preparations.get(token);
  if (found === undefined || found.phase !== "available") return undefined;
  found.phase = "reserved";
  return { ...found };
}

/** Closes a preparation and drops what it held. */
function closePreparation(token: unknown): void {
  if (typeof token !== "object" || token === null) return;
  const found = preparations.get(token);
  if (found === undefined) return;
  found.phase = "closed";
  found.snapshotToken = null;
  found.snapshot = null;
  found.request = null;
  found.planned = null;
  found.data = null;
}

function getRetainedSectionBrowserContract(): typeof RETAINED_BROWSER_CONTRACT {
  return RETAINED_BROWSER_CONTRACT;
}

export {
  createRetainedSectionReadAuthorityJson,
  prepareRetainedSectionRead,
  inspectRetainedSectionPreparation,
  consumePreparation,
  closePreparation,
  getRetainedSectionBrowserContract,
  wholeSnapshot,
  originOf,
};
export type { SnapshotData, ReadOrigin, PreparationData, Preparation };
