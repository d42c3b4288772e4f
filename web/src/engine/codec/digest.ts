// Digests as the engine writes them ("sha256:" + 64 lower-case hex digits),
// over bytes or over canonical JSON, and the small records built around them.
import { canonicalBytes, streamCheckedCanonicalBytes } from "./canonical";
import { reject } from "../base/refusal";
import { createSha256, sha256Hex, sha256HexAll, sha256HexAsync } from "./sha256";
import { isVerifiedFrozen, verifiedFrozenSize } from "../base/strict";

const PREFIX = "sha256:";
const remembered = new WeakMap<object, string>();
/** Longest canonical text hashed whole rather than streamed. */
const WHOLE_MAX_BYTES = 33_554_432;

/** "sha256:" + hex SHA-256 of the bytes. */
function digest(bytes: Uint8Array): string {
  return PREFIX + sha256Hex(bytes);
}

/**
 * `digest` of a whole buffer, through WebCrypto where the buffer is large
 * enough to gain from it. `again`, where given, rebuilds the same bytes for
 * the software hash should WebCrypto refuse the call, so the caller may reuse
 * `bytes` as soon as this returns.
 */
async function digestAsync(bytes: Uint8Array, again?: () => Uint8Array): Promise<string> {
  return PREFIX + (await sha256HexAsync(bytes, again));
}

/** `digest` of each buffer, in order, the large ones hashed concurrently. */
async function digestAll(list: readonly Uint8Array[]): Promise<string[]> {
  return (await sha256HexAll(list)).map((hex) => PREFIX + hex);
}

/**
 * Work that stops to have buffers hashed: it yields the buffers and is
 * resumed with their `digest`s, in order, so its caller chooses how they are
 * hashed while the work itself stays synchronous and keeps its order of checks.
 */
type DigestSteps<T> = Generator<readonly Uint8Array[], T, readonly string[]>;

/** Runs `steps` with the software hash, for synchronous callers. */
function runDigestSteps<T>(steps: DigestSteps<T>): T {
  let step = steps.next();
  while (step.done !== true) step = steps.next(step.value.map((bytes) => digest(bytes)));
  return step.value;
}

/** Runs `steps` with each batch of buffers hashed together through WebCrypto. */
async function runDigestStepsAsync<T>(steps: DigestSteps<T>): Promise<T> {
  let step = steps.next();
  while (step.done !== true) step = steps.next(await digestAll(step.value));
  return step.value;
}

/** "sha256:" + hex SHA-256 of the canonical JSON text, hashed as it is written. */
function digestCanonical(value: unknown): string {
  const keep = typeof value === "object" && value !== null && isVerifiedFrozen(value);
  if (keep) {
    const known = remembered.get(value);
    if (known !== undefined) return known;
  }
  const hasher = createSha256();
  // A refusal drops the hasher with whatever it was fed.
  streamCheckedCanonicalBytes(value, (piece) => hasher.update(piece));
  const result = PREFIX + hasher.digestHex();
  if (keep) remembered.set(value, result);
  return result;
}

/**
 * The same digest, for callers that may wait. The text of a verified value,
 * whose length is known before it is written, is written whole when it is
 * at most WHOLE_MAX_BYTES and hashed as one buffer, by the platform where it
 * can. Any other text is streamed through the software hash so it is never
 * held whole.
 */
async function digestCanonicalAsync(value: unknown): Promise<string> {
  const keep = typeof value === "object" && value !== null && isVerifiedFrozen(value);
  if (keep) {
    const known = remembered.get(value);
    if (known !== undefined) return known;
  }
  const size = verifiedFrozenSize(value);
  if (size < 0 || size > WHOLE_MAX_BYTES) return digestCanonical(value);
  const result = PREFIX + (await sha256HexAsync(canonicalBytes(value)));
  if (keep) remembered.set(value, result);
  return result;
}

/** The digest of the capsule's canonical text taken as one UTF-8 string. */
function capsuleDigest(value: unknown): string {
  return digest(canonicalBytes(value));
}

/** The byte arrays joined in order. */
function concat(parts: readonly Uint8Array[]): Uint8Array {
  let total = 0;
  for (const part of parts) {
    total += part.length;
    if (total > Number.MAX_SAFE_INTEGER) reject();
  }
  const out = new Uint8Array(total);
  let offset = 0;
  for (const part of parts) {
    out.set(part, offset);
    offset += part.length;
  }
  return out;
}

/** `n` as an unsigned big-endian integer of 4 or 8 bytes. */
function word(n: number, width: 4 | 8): Uint8Array {
  if (!Number.isSafeInteger(n) || n < 0) reject();
  if (width !== 4 && width !== 8) reject();
  if (width === 4 && n > 0xffffffff) reject();
  const out = new Uint8Array(width);
  const view = new DataView(out.buffer);
  if (width === 4) view.setUint32(0, n);
  else {
    view.setUint32(0, Math.floor(n / 0x100000000));
    view.setUint32(4, n >>> 0);
  }
  return out;
}

type ComparisonState = "not_compared" | "matched" | "mismatched";

interface Comparison {
  state: ComparisonState;
  expected: string | null;
  expected_source: string | null;
}

function comparison(observed: string, expected: string | null = null, source: string | null = null): Comparison {
  if (expected === null) return { state: "not_compared", expected: null, expected_source: null };
  return { state: observed === expected ? "matched" : "mismatched", expected, expected_source: source };
}

type Basis = "A" | "C" | "E" | "P";

const BASES: Readonly<Record<Basis, readonly [string, string]>> = {
  A: ["container_bytes", "velm.digest-basis.container-bytes"],
  C: ["content_tree", "velm.digest-basis.content-tree"],
  E: ["runtime_entry_set", "velm.digest-basis.runtime-entry-set"],
  P: ["runtime_capsule_jcs", "velm.canonicalization.runtime-capsule-jcs"],
};

interface Evidence {
  basis: string;
  profile: string;
  profile_version: "0.2.0";
  algorithm: "SHA-256";
  observed: string;
  comparison: Comparison;
}

/** The evidence record of one digest basis. */
function evidence(basis: Basis, observed: string, expected: string | null = null, source: string | null = null): Evidence {
  if (!Object.hasOwn(BASES, basis)) reject();
  const [name, profile] = BASES[basis];
  return {
    basis: name,
    profile,
    profile_version: "0.2.0",
    algorithm: "SHA-256",
    observed,
    comparison: comparison(observed, expected, source),
  };
}

export { digest, digestAsync, digestAll, runDigestSteps, runDigestStepsAsync, digestCanonical, digestCanonicalAsync, capsuleDigest, concat, word, comparison, evidence };
export type { DigestSteps, Basis, Comparison, ComparisonState, Evidence };
