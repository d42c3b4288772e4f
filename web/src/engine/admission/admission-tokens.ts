// The opaque handles of byte admission: whole-asset requests, read
// authorities and admitted snapshots are handed out as empty frozen tokens;
// the records behind them live here, in weak maps, so only tokens this module
// issued are ever accepted and nothing outside can read or forge a record.

import { canonicalJson } from "../codec/canonical";
import { digestCanonical } from "../codec/digest";
import { parseJson } from "../codec/json";
import { identifier } from "../base/names";
import { INPUT_INVALID, fail, need } from "../base/refusal";
import { validate } from "../schemas/section-validate";
import { TUPLE_06 } from "../schemas/representation-catalogue";
import { DEFAULT_SIGNATURE_POLICY, type SignaturePolicy } from "./signature";
import { freezeVerified } from "../base/strict";

const CONTRACT = Object.freeze({
  id: "velm.section-bytes-browser",
  version: "0.1.0-candidate",
  definition_digest: "sha256:47dab8d724862202983dd4f41058eac46b5fa81e551a463e937be3941a9c5444",
});

const REQUEST_MODES = ["whole_asset", "catalog", "exact_selection", "expand"] as const;
const REQUEST_KEYS = ["request_id", "tuple", "budget_bytes", "mode", "selection", "handle"];

type Token = Readonly<Record<string, never>>;

interface SectionRequest {
  readonly request_id: string;
  readonly tuple: Readonly<Record<string, string>>;
  readonly budget_bytes: number;
  readonly mode: (typeof REQUEST_MODES)[number];
  readonly selection: unknown;
  readonly handle: unknown;
}

interface RequestRecord {
  readonly request: SectionRequest;
  readonly digest: string;
}

type Authorize = (context: unknown) => unknown;

interface AuthorityRecord {
  readonly authorize: Authorize;
  readonly policy: SignaturePolicy;
  readonly policyDigest: string;
}

const requests = new WeakMap<object, RequestRecord>();
const authorities = new WeakMap<object, AuthorityRecord>();
const snapshots = new WeakMap<object, unknown>();
const fromBytes = new WeakSet<object>();

function newToken(): Token {
  return Object.freeze(Object.create(null) as Record<string, never>);
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function checkRequest(value: unknown): SectionRequest {
  need(isRecord(value), INPUT_INVALID);
  const keys = Object.keys(value);
  need(keys.length === REQUEST_KEYS.length && REQUEST_KEYS.every((key) => Object.hasOwn(value, key)), INPUT_INVALID);
  need(identifier(value.request_id), INPUT_INVALID, { field: "/request_id", subject: "Request06_whole_asset" });
  need(canonicalJson(value.tuple) === canonicalJson(TUPLE_06), INPUT_INVALID, { field: "/tuple", subject: "Request06_whole_asset" });
  need(
    Number.isSafeInteger(value.budget_bytes) && (value.budget_bytes as number) >= 0,
    INPUT_INVALID,
    { field: "/budget_bytes", subject: "Request06_whole_asset" },
  );
  need(REQUEST_MODES.includes(value.mode as SectionRequest["mode"]), INPUT_INVALID, { field: "/mode", subject: "Request06_whole_asset" });
  if (value.mode === "whole_asset") {
    need(value.selection === null && value.handle === null, INPUT_INVALID, { field: "/selection", subject: "Request06_whole_asset" });
  }
  return value as unknown as SectionRequest;
}

/** Admits a request given as JSON text; the token stands for the frozen request. */
function admitBrowserSectionRequestJson(json: string): Token {
  if (typeof json !== "string") fail(INPUT_INVALID);
  const request = freezeVerified<SectionRequest>(checkRequest(parseJson(json, INPUT_INVALID)));
  const token = newToken();
  requests.set(token, Object.freeze({ request, digest: digestCanonical(request) }));
  return token;
}

/** An authority: the callback asked before the document's content is read, with its signature policy. */
function createNativeBrowserSectionReadAuthority(authorize: Authorize, policyJson?: string): Token {
  if (typeof authorize !== "function") fail(INPUT_INVALID);
  let policy: SignaturePolicy = DEFAULT_SIGNATURE_POLICY;
  if (policyJson !== undefined) {
    if (typeof policyJson !== "string") fail(INPUT_INVALID);
    policy = freezeVerified<SignaturePolicy>(validate("SectionSignaturePolicy06", parseJson(policyJson, INPUT_INVALID)));
  }
  const token = newToken();
  authorities.set(token, Object.freeze({ authorize, policy, policyDigest: digestCanonical(policy) }));
  return token;
}

/** The request behind a token when it is a whole-asset request; otherwise undefined. */
function inspectBrowserSectionRequest(token: unknown): SectionRequest | undefined {
  if (typeof token !== "object" || token === null) return undefined;
  const found = requests.get(token);
  return found?.request.mode === "whole_asset" ? found.request : undefined;
}

function getNativeBrowserSectionContract(): typeof CONTRACT {
  return CONTRACT;
}

function requestRecord(token: unknown): RequestRecord | undefined {
  return typeof token === "object" && token !== null ? requests.get(token) : undefined;
}

function authorityRecord(token: unknown): AuthorityRecord | undefined {
  return typeof token === "object" && token !== null ? authorities.get(token) : undefined;
}

/** Issues a snapshot token for frozen snapshot data admitted from bytes. */
function issueSnapshot(data: unknown): Token {
  const token = newToken();
  snapshots.set(token, data);
  fromBytes.add(token);
  return token;
}

/** The frozen snapshot data behind a token this module issued; otherwise undefined. */
function inspectBrowserSectionSnapshot(token: unknown): unknown {
  return typeof token === "object" && token !== null ? snapshots.get(token) : undefined;
}

/** True when the snapshot token came from byte admission. */
function isByteAdmittedSnapshot(token: unknown): boolean {
  return typeof token === "object" && token !== null && fromBytes.has(token);
}

export {
  CONTRACT as SECTION_BYTES_CONTRACT,
  admitBrowserSectionRequestJson,
  createNativeBrowserSectionReadAuthority,
  inspectBrowserSectionRequest,
  inspectBrowserSectionSnapshot,
  isByteAdmittedSnapshot,
  getNativeBrowserSectionContract,
  requestRecord,
  authorityRecord,
  issueSnapshot,
};
export type { Token, SectionRequest, RequestRecord, AuthorityRecord, Authorize };
