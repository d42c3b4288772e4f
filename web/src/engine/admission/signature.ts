// The optional signature member "signature.velmsig": an Ed25519 signature
// over a digest of every other member. The read intent (which members the
// check will read, with their sizes) is fixed before authorisation and
// recomputed afterwards, so what was authorised is what is verified.
//
// A signature checked against the key it carries shows that the members were
// not altered after signing; it says nothing about who signed.

import { canonicalJson } from "../codec/canonical";
import { compareUtf8, utf8 } from "../base/names";
import { digest, digestCanonical } from "../codec/digest";
import { parseJson } from "../codec/json";
import { fail, need } from "../base/refusal";
import { sha256Hex, sha256HexAll } from "../codec/sha256";
import { knownValue, type ManifestText } from "./manifest-text";

const SIGNATURE_MEMBER = "signature.velmsig";
const SIGNATURE_PROFILE = "velmsig.ed25519";
const SIGNATURE_PROFILE_VERSION = "0.1.0";
const SIGNATURE_ALGORITHM = "ed25519";
const MAX_SIGNATURE_BYTES = 1_048_576;
const SIGNATURE_INVALID = "SECTION_SIGNATURE_INVALID";
const SIGNATURE_UNSUPPORTED = "SIGNATURE_PROFILE_UNSUPPORTED";
const INTENT_MISMATCH = "SECTION_SIGNATURE_INTENT_MISMATCH";
const SIGNATURE_REQUIRED = "SECTION_SIGNATURE_REQUIRED";
const PIN_MISMATCH = "SECTION_SIGNATURE_PIN_MISMATCH";
const CAPABILITY_UNAVAILABLE = "READ_CORE_CAPABILITY_UNAVAILABLE";
const FIELD = `/${SIGNATURE_MEMBER}`;
const EXCLUDED_NAMES: ReadonlySet<string> = new Set([".DS_Store", "build-receipt.json", SIGNATURE_MEMBER]);
const EXCLUDED_PREFIX = "reports/";
const MANIFEST_MEMBER = "velm.json";
const MANIFEST_SIGNATURE_DROPS = ["asset_digest", "container_sha256", "content_digest", "_source"] as const;
const SIGNATURE_DROPS: ReadonlySet<string> = new Set(MANIFEST_SIGNATURE_DROPS);
const HEX_KEY = /^[0-9a-f]{64}$/;
const HEX_SIGNATURE = /^[0-9a-f]{128}$/;
const DIGEST_TEXT = /^sha256:[0-9a-f]{64}$/;
const MEMBER_KEYS = ["algorithm", "content_digest", "profile", "profile_version", "public_key", "signature"] as const;

interface SignaturePolicy {
  readonly requireSignature: boolean;
  readonly expectedPublicKeyHex: string | null;
}

const DEFAULT_SIGNATURE_POLICY: SignaturePolicy = Object.freeze({ requireSignature: false, expectedPublicKeyHex: null });

interface NamedSize {
  readonly name: string;
  readonly bytes: number;
}

type SignatureReadIntent =
  | { readonly operation: "none" }
  | {
      readonly operation: "verify_complete_original_velmsig_domain";
      readonly signature_member: NamedSize;
      readonly covered_members: readonly NamedSize[];
      readonly excluded_members: readonly string[];
      readonly profile: string;
      readonly profile_version: string;
    };

interface SignedMember {
  readonly name: string;
  readonly bytes: number;
  readonly raw_digest: string;
  readonly signature_basis_digest: string;
}

type SignatureRecord =
  | {
      readonly status: "absent";
      readonly policy: SignaturePolicy;
      readonly policy_digest: string;
      readonly read_intent_digest: string;
      readonly capture_id: string;
      readonly request_digest: string;
    }
  | {
      readonly status: "verified_self_key" | "verified_pinned_key";
      readonly policy: SignaturePolicy;
      readonly policy_digest: string;
      readonly read_intent_digest: string;
      readonly capture_id: string;
      readonly request_digest: string;
      readonly profile: string;
      readonly profile_version: string;
      readonly algorithm: "ed25519";
      readonly signature_document_digest: string;
      readonly expected_signature_content_digest: string;
      readonly observed_signature_content_digest: string;
      readonly public_key: string;
      readonly key_fingerprint: string;
      readonly members: readonly SignedMember[];
      readonly excluded_members: readonly string[];
    };

/** The fields the signature check adds to an authority context. */
interface SignatureContextFields {
  readonly signature_policy: SignaturePolicy;
  readonly signature_policy_digest: string;
  readonly signature_read_intent: SignatureReadIntent;
  readonly signature_read_intent_digest: string;
}

function excluded(name: string): boolean {
  return EXCLUDED_NAMES.has(name) || name.startsWith(EXCLUDED_PREFIX);
}

function byName(a: NamedSize, b: NamedSize): number {
  return compareUtf8(a.name, b.name);
}

/** The read intent for members known by name and uncompressed size. */
function readIntent(members: readonly NamedSize[]): SignatureReadIntent {
  const signature = members.find((member) => member.name === SIGNATURE_MEMBER);
  if (signature === undefined) return Object.freeze({ operation: "none" });
  const covered = members
    .filter((member) => !excluded(member.name))
    .map((member) => Object.freeze({ name: member.name, bytes: member.bytes }))
    .sort(byName);
  const skipped = members
    .filter((member) => excluded(member.name))
    .map((member) => member.name)
    .sort(compareUtf8);
  return Object.freeze({
    operation: "verify_complete_original_velmsig_domain",
    signature_member: Object.freeze({ name: signature.name, bytes: signature.bytes }),
    covered_members: Object.freeze(covered),
    excluded_members: Object.freeze(skipped),
    profile: SIGNATURE_PROFILE,
    profile_version: SIGNATURE_PROFILE_VERSION,
  });
}

function entrySizes(entries: ReadonlyMap<string, Uint8Array>): NamedSize[] {
  return [...entries].map(([name, bytes]) => ({ name, bytes: bytes.length }));
}

/**
 * `base` extended with the signature policy, the read intent taken from the
 * capture's rows (each member with its uncompressed size) and their digests.
 */
function authorizationContext<T extends object>(
  base: T,
  capture: { readonly rows: readonly { readonly name: string; readonly size: number }[] },
  policy: SignaturePolicy = DEFAULT_SIGNATURE_POLICY,
): T & SignatureContextFields {
  const intent = readIntent(capture.rows.map((row) => ({ name: row.name, bytes: row.size })));
  return {
    ...base,
    signature_policy: policy,
    signature_policy_digest: digestCanonical(policy),
    signature_read_intent: intent,
    signature_read_intent_digest: digestCanonical(intent),
  };
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** The digest of a member's bytes; admission passes one that knows the digests it took already. */
type DigestOf = (bytes: Uint8Array) => string;

const DIGEST_PREFIX = "sha256:";

/** The hex digest of one covered member as the signature content sees it. */
function basisHex(name: string, bytes: Uint8Array, digestOf: DigestOf): string {
  if (!name.toLowerCase().endsWith(".json")) return digestOf(bytes).slice(DIGEST_PREFIX.length);
  return sha256Hex(jsonBasis(name, bytes));
}

/**
 * A JSON member's basis: the canonical text of its value (some manifest
 * fields dropped). `known` is the manifest as admission parsed it already.
 */
function jsonBasis(name: string, bytes: Uint8Array, known?: ManifestText): Uint8Array {
  const manifest = name === MANIFEST_MEMBER ? knownValue(known, bytes) : undefined;
  if (manifest !== undefined && isRecord(manifest.value)) return manifest.without(SIGNATURE_DROPS);
  let value: unknown;
  try {
    value = parseJson(bytes, SIGNATURE_INVALID);
  } catch {
    return fail(SIGNATURE_INVALID, { field: `/${name}`, subject: name });
  }
  if (name === MANIFEST_MEMBER && isRecord(value)) {
    const copy: Record<string, unknown> = { ...value };
    for (const key of MANIFEST_SIGNATURE_DROPS) delete copy[key];
    if (isRecord(copy.authoring)) {
      const authoring: Record<string, unknown> = { ...copy.authoring };
      delete authoring.content_digest;
      copy.authoring = authoring;
    }
    value = copy;
  }
  return utf8(canonicalJson(value));
}

interface ContentLine {
  readonly name: string;
  readonly bytes: Uint8Array;
  readonly hex: string;
}

function contentLines(entries: ReadonlyMap<string, Uint8Array>, digestOf: DigestOf = digest): ContentLine[] {
  return [...entries.keys()]
    .filter((name) => !excluded(name))
    .sort(compareUtf8)
    .map((name) => {
      const bytes = entries.get(name)!;
      return { name, bytes, hex: basisHex(name, bytes, digestOf) };
    });
}

/**
 * `contentLines` with the JSON members' canonical texts hashed together as
 * whole buffers. Every text is built before any is hashed, in the same
 * order, so a member that is not JSON is refused as `contentLines` refuses it.
 */
async function contentLinesAsync(
  entries: ReadonlyMap<string, Uint8Array>,
  digestOf: DigestOf,
  known?: ManifestText,
): Promise<ContentLine[]> {
  const names = [...entries.keys()].filter((name) => !excluded(name)).sort(compareUtf8);
  const json = names.map((name) => name.toLowerCase().endsWith(".json"));
  const texts = names.flatMap((name, i) => (json[i] ? [jsonBasis(name, entries.get(name)!, known)] : []));
  const hashed = await sha256HexAll(texts);
  let next = 0;
  return names.map((name, i) => {
    const bytes = entries.get(name)!;
    return { name, bytes, hex: json[i] ? hashed[next++]! : digestOf(bytes).slice(DIGEST_PREFIX.length) };
  });
}

function linesText(lines: readonly ContentLine[]): string {
  return lines.map((line) => `${line.name}:${line.hex}`).join("\n");
}

/** The signature content text: one "name:hex" line per covered member, sorted. */
function signatureContentPreimage(entries: ReadonlyMap<string, Uint8Array>): string {
  return linesText(contentLines(entries));
}

/** The digest the signature signs. */
function signatureContentDigest(entries: ReadonlyMap<string, Uint8Array>): string {
  return digest(utf8(signatureContentPreimage(entries)));
}

/** The message Ed25519 signs for a content digest. */
function signatureMessage(contentDigest: string): Uint8Array {
  return utf8(`${SIGNATURE_PROFILE}:${SIGNATURE_PROFILE_VERSION}:${contentDigest}`);
}

type SignatureMember = Record<(typeof MEMBER_KEYS)[number], string>;

function parseMember(bytes: Uint8Array): SignatureMember {
  const invalid = { field: FIELD, subject: SIGNATURE_MEMBER };
  need(bytes.length <= MAX_SIGNATURE_BYTES, SIGNATURE_INVALID, invalid);
  need(!(bytes.length >= 3 && bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf), SIGNATURE_INVALID, invalid);
  let value: unknown;
  try {
    value = parseJson(bytes, SIGNATURE_INVALID);
  } catch {
    return fail(SIGNATURE_INVALID, invalid);
  }
  need(isRecord(value), SIGNATURE_INVALID, invalid);
  const keys = Object.keys(value);
  need(keys.length === MEMBER_KEYS.length, SIGNATURE_INVALID, invalid);
  for (const key of MEMBER_KEYS) need(typeof value[key] === "string", SIGNATURE_INVALID, invalid);
  const member = value as SignatureMember;
  need(member.algorithm === SIGNATURE_ALGORITHM, SIGNATURE_UNSUPPORTED, { field: `${FIELD}/algorithm`, subject: SIGNATURE_MEMBER });
  need(member.profile === SIGNATURE_PROFILE, SIGNATURE_UNSUPPORTED, { field: `${FIELD}/profile`, subject: SIGNATURE_MEMBER });
  need(member.profile_version === SIGNATURE_PROFILE_VERSION, SIGNATURE_UNSUPPORTED, {
    field: `${FIELD}/profile_version`,
    subject: SIGNATURE_MEMBER,
  });
  need(DIGEST_TEXT.test(member.content_digest), SIGNATURE_INVALID, invalid);
  need(HEX_KEY.test(member.public_key), SIGNATURE_INVALID, invalid);
  need(HEX_SIGNATURE.test(member.signature), SIGNATURE_INVALID, invalid);
  return member;
}

function hexBytes(hex: string): Uint8Array {
  const out = new Uint8Array(hex.length / 2);
  for (let i = 0; i < out.length; i += 1) out[i] = Number.parseInt(hex.slice(2 * i, 2 * i + 2), 16);
  return out;
}

/** A copy over a plain ArrayBuffer, as WebCrypto wants it. */
function plainCopy(bytes: Uint8Array): Uint8Array<ArrayBuffer> {
  const out = new Uint8Array(new ArrayBuffer(bytes.length));
  out.set(bytes);
  return out;
}

async function ed25519Verify(publicKey: Uint8Array, signature: Uint8Array, message: Uint8Array): Promise<boolean> {
  // Lengths are fixed by the member's hex rules; checked again here because
  // WebCrypto's behaviour on other lengths differs between platforms.
  need(publicKey.length === 32 && signature.length === 64, SIGNATURE_INVALID, { field: FIELD, subject: SIGNATURE_MEMBER });
  const subtle = globalThis.crypto?.subtle;
  need(subtle !== undefined, CAPABILITY_UNAVAILABLE);
  let key: CryptoKey;
  let valid: boolean;
  try {
    key = await subtle.importKey("raw", plainCopy(publicKey), { name: "Ed25519" }, false, ["verify"]);
    valid = await subtle.verify({ name: "Ed25519" }, key, plainCopy(signature), plainCopy(message));
  } catch {
    return fail(CAPABILITY_UNAVAILABLE);
  }
  return valid;
}

/** The signature check's WebCrypto work, done ahead of the check. */
interface SignatureAhead {
  readonly lines: readonly ContentLine[];
  readonly observed: string;
  readonly valid: boolean;
}

/**
 * Starts what `verify` asks WebCrypto for (the members' basis digests, then
 * the Ed25519 verification) before the check runs, so that it waits less.
 * It never refuses: anything that would make the check refuse, or leave it
 * nothing to verify, gives null, and the check then works as without it and
 * refuses at its own place.
 */
function verifyAhead(
  entries: ReadonlyMap<string, Uint8Array>,
  digestOf: Promise<DigestOf>,
  known?: ManifestText,
): Promise<SignatureAhead | null> {
  const run = async (): Promise<SignatureAhead | null> => {
    const memberBytes = entries.get(SIGNATURE_MEMBER);
    if (memberBytes === undefined) return null;
    const member = parseMember(memberBytes);
    const lines = await contentLinesAsync(entries, await digestOf, known);
    const observed = digest(utf8(linesText(lines)));
    if (member.content_digest !== observed) return null;
    const valid = await ed25519Verify(hexBytes(member.public_key), hexBytes(member.signature), signatureMessage(observed));
    return { lines, observed, valid };
  };
  return run().catch(() => null);
}

/**
 * Checks the signature member, if any, against the policy and the intent
 * that was authorised. Asynchronous only for the Ed25519 step. `known` is
 * the manifest member as the caller parsed it already; `ahead`, the same
 * entries' and digests' WebCrypto work started by `verifyAhead`.
 */
async function verify(
  entries: ReadonlyMap<string, Uint8Array>,
  policy: SignaturePolicy,
  captureId: string,
  requestDigest: string,
  authorisedIntent: SignatureReadIntent,
  digestOf: DigestOf = digest,
  known?: ManifestText,
  ahead?: Promise<SignatureAhead | null>,
): Promise<SignatureRecord> {
  const policyDigest = digestCanonical(policy);
  const authorisedDigest = digestCanonical(authorisedIntent);
  const memberBytes = entries.get(SIGNATURE_MEMBER);
  if (memberBytes === undefined) {
    need(authorisedIntent.operation === "none", INTENT_MISMATCH, { field: FIELD, subject: SIGNATURE_MEMBER });
    need(!policy.requireSignature && policy.expectedPublicKeyHex === null, SIGNATURE_REQUIRED, {
      field: FIELD,
      subject: SIGNATURE_MEMBER,
    });
    return Object.freeze({
      status: "absent",
      policy,
      policy_digest: policyDigest,
      read_intent_digest: authorisedDigest,
      capture_id: captureId,
      request_digest: requestDigest,
    });
  }
  const member = parseMember(memberBytes);
  const intent = readIntent(entrySizes(entries));
  need(digestCanonical(intent) === authorisedDigest, INTENT_MISMATCH, { field: FIELD, subject: SIGNATURE_MEMBER });
  const pinned = policy.expectedPublicKeyHex;
  if (pinned !== null) {
    need(member.public_key === pinned, PIN_MISMATCH, { field: `${FIELD}/public_key`, subject: SIGNATURE_MEMBER });
  }
  // What was done ahead is the same work on the same bytes; where it gave
  // up, the check does it here and refuses where it would have.
  const early = ahead === undefined ? null : await ahead;
  const lines = early?.lines ?? (await contentLinesAsync(entries, digestOf, known));
  const observed = early?.observed ?? digest(utf8(linesText(lines)));
  need(member.content_digest === observed, SIGNATURE_INVALID, { field: `${FIELD}/content_digest`, subject: SIGNATURE_MEMBER });
  const publicKey = hexBytes(member.public_key);
  const valid = early?.valid ?? (await ed25519Verify(publicKey, hexBytes(member.signature), signatureMessage(observed)));
  need(valid, SIGNATURE_INVALID, { field: `${FIELD}/signature`, subject: SIGNATURE_MEMBER });
  const skipped = [...entries.keys()].filter(excluded).sort(compareUtf8);
  return Object.freeze({
    status: pinned === null ? "verified_self_key" : "verified_pinned_key",
    policy,
    policy_digest: policyDigest,
    read_intent_digest: authorisedDigest,
    capture_id: captureId,
    request_digest: requestDigest,
    profile: SIGNATURE_PROFILE,
    profile_version: SIGNATURE_PROFILE_VERSION,
    algorithm: SIGNATURE_ALGORITHM,
    signature_document_digest: digest(memberBytes),
    expected_signature_content_digest: member.content_digest,
    observed_signature_content_digest: observed,
    public_key: member.public_key,
    key_fingerprint: digest(publicKey),
    members: Object.freeze(
      lines.map((line) =>
        Object.freeze({
          name: line.name,
          bytes: line.bytes.length,
          raw_digest: digestOf(line.bytes),
          signature_basis_digest: `sha256:${sha256Hex(utf8(`${line.name}:${line.hex}`))}`,
        }),
      ),
    ),
    excluded_members: Object.freeze(skipped),
  });
}

export {
  verify,
  verifyAhead,
  signatureContentPreimage,
  signatureContentDigest,
  signatureMessage,
  authorizationContext,
  readIntent,
  DEFAULT_SIGNATURE_POLICY,
  SIGNATURE_MEMBER,
  SIGNATURE_PROFILE,
  SIGNATURE_PROFILE_VERSION,
  SIGNATURE_ALGORITHM,
};
export type { SignatureAhead, SignaturePolicy, SignatureReadIntent, SignatureRecord, SignatureContextFields, NamedSize };
