// Admission of retained-section read requests: strict JSON text in, a frozen
// request behind an opaque token out, or a failure record. The version tuple
// is judged before the request's schema, so a request from another release
// learns that its version is the problem rather than its shape.

import { canonicalJson } from "../codec/canonical";
import { digestCanonical } from "../codec/digest";
import { parseJson } from "../codec/json";
import { identifier } from "../base/names";
import { INPUT_INVALID } from "../base/refusal";
import { validateRetained } from "./retained-catalogue";
import { CURRENT_TUPLE, KNOWN_OTHER_TUPLES } from "./retained-contract";
import { retainedFailure, type RetainedSectionFailure } from "./retained-failure";
import { freezeVerified } from "../base/strict";

const REQUEST_KEYS = ["request_id", "tuple", "budget_bytes", "mode", "selection", "handle"] as const;

type Token = Readonly<Record<string, never>>;
type Mode = "catalog" | "whole_asset" | "exact_selection" | "expand";

interface SelectionSet {
  readonly asset_id: string;
  readonly asset_version: string;
  readonly judgment_ids: readonly string[];
}

interface RetainedRequest {
  readonly request_id: string;
  readonly tuple: Readonly<Record<string, string>>;
  readonly budget_bytes: number;
  readonly mode: Mode;
  readonly selection: SelectionSet | null;
  readonly handle: Readonly<Record<string, unknown>> | null;
}

interface AdmittedRequest {
  readonly status: "admitted_request";
  readonly request: Token;
}

const requests = new WeakMap<object, RetainedRequest>();

function newToken(): Token {
  return Object.freeze(Object.create(null) as Record<string, never>);
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** Where a tuple other than the current one stands: unsupported, or a mix of two. */
function tupleVerdict(tuple: Record<string, unknown>): "current" | "version_unsupported" | "mixed_tuple" {
  const text = canonicalJson(tuple);
  if (text === canonicalJson(CURRENT_TUPLE)) return "current";
  if (KNOWN_OTHER_TUPLES.some((known) => canonicalJson(known) === text)) return "version_unsupported";
  const shared = Object.entries(tuple).filter(([key, value]) => (CURRENT_TUPLE as Record<string, string>)[key] === value);
  if (shared.some(([key]) => key !== "payload_profile")) return "mixed_tuple";
  return "version_unsupported";
}

/** Admits a request given as JSON text. Never raises. */
function admitRetainedSectionRequestJson(text: unknown): AdmittedRequest | RetainedSectionFailure {
  let requestId: string | null = null;
  const invalid = (): RetainedSectionFailure => retainedFailure("input_invalid", requestId, INPUT_INVALID, "input");
  try {
    if (typeof text !== "string") return invalid();
    const value = parseJson(text, INPUT_INVALID);
    if (!isRecord(value)) return invalid();
    if (identifier(value.request_id)) requestId = value.request_id;
    const keys = Object.keys(value);
    if (keys.length !== REQUEST_KEYS.length || !REQUEST_KEYS.every((key) => Object.hasOwn(value, key))) return invalid();
    if (requestId === null) return invalid();
    if (!Number.isSafeInteger(value.budget_bytes) || (value.budget_bytes as number) < 0) return invalid();
    const tuple = value.tuple;
    if (!isRecord(tuple)) return invalid();
    const known = CURRENT_TUPLE as Record<string, string>;
    if (!Object.entries(tuple).every(([key, member]) => Object.hasOwn(known, key) && typeof member === "string")) return invalid();
    const verdict = tupleVerdict(tuple);
    if (verdict === "version_unsupported") return retainedFailure(verdict, requestId, "READ_UNSUPPORTED_VERSION", "version");
    if (verdict === "mixed_tuple") return retainedFailure(verdict, requestId, "READ_MIXED_VERSION_TUPLE", "version");
    const request = freezeVerified<RetainedRequest>(validateRetained("RetainedSectionRequest06", value));
    const token = newToken();
    requests.set(token, request);
    return Object.freeze({ status: "admitted_request", request: token });
  } catch {
    return invalid();
  }
}

/** The stored request behind a token, or undefined. */
function inspectRetainedSectionRequest(token: unknown): RetainedRequest | undefined {
  return typeof token === "object" && token !== null ? requests.get(token) : undefined;
}

/** The canonical digest of a request. */
function requestDigest(request: RetainedRequest): string {
  return digestCanonical(request);
}

export { admitRetainedSectionRequestJson, inspectRetainedSectionRequest, requestDigest, newToken };
export type { Token, Mode, SelectionSet, RetainedRequest, AdmittedRequest };
