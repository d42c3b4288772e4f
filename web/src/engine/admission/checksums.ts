// The checksums member "checksums.json": a list of the runtime entry set with
// the size and digest of each member. It is only trusted when it equals,
// value for value, the document the engine rebuilds from the container.

import { digest } from "../codec/digest";
import { parseJson } from "../codec/json";
import { fail } from "../base/refusal";

const CHECKSUMS_MEMBER = "checksums.json";
const CHECKSUMS_INVALID = "SECTION_CHECKSUMS_INVALID";
const CHECKSUMS_UNSUPPORTED = "CHECKSUMS_PROFILE_UNSUPPORTED";
const MAX_CHECKSUMS_BYTES = 1_048_576;
const MIN_COVERED = 2;
const MAX_COVERED = 128;
const FIELD = `/${CHECKSUMS_MEMBER}`;

const CHECKSUMS_PROFILE = Object.freeze({
  profile: "velm.checksums.document/2",
  profile_version: "2.0.0-candidate",
  digest_profile: "velm.digest-basis.runtime-entry-set",
  digest_profile_version: "0.3.0-candidate",
});

/** The runtime entry set (basis E) as the checksums check needs it. */
interface RuntimeEntrySet {
  readonly digest: string;
  readonly member_names: readonly string[];
}

/** The digest bases the checksums record reports. */
interface ChecksumBases {
  readonly A: string;
  readonly C: string;
  readonly E: RuntimeEntrySet;
}

interface ChecksumsEntry {
  name: string;
  bytes: number;
  digest: string;
}

interface ChecksumsDocument {
  profile: string;
  profile_version: string;
  algorithm: "sha256";
  digest_profile: string;
  digest_profile_version: string;
  covered_entries: string[];
  entries: ChecksumsEntry[];
  entry_set_digest: string;
}

type ChecksumsRecord =
  | { readonly status: "absent" }
  | {
      readonly status: "verified_document_2";
      readonly profile: string;
      readonly profile_version: string;
      readonly document_digest: string;
      readonly expected_entry_set_digest: string;
      readonly observed_entry_set_digest: string;
      readonly covered_entries: readonly string[];
      readonly capture_id: string;
      readonly request_digest: string;
      readonly observed_A: string;
      readonly observed_C: string;
    };

/** The digest of a member's bytes; admission passes one that knows the digests it took already. */
type DigestOf = (bytes: Uint8Array) => string;

/** The checksums document the container and its entry set call for. */
function buildChecksumsDocument(
  entries: ReadonlyMap<string, Uint8Array>,
  entrySet: RuntimeEntrySet,
  digestOf: DigestOf = digest,
): ChecksumsDocument {
  const rows = entrySet.member_names.map((name) => {
    const bytes = entries.get(name);
    if (bytes === undefined) fail(CHECKSUMS_INVALID, { field: FIELD, subject: name });
    return { name, bytes: bytes.length, digest: digestOf(bytes) };
  });
  return {
    profile: CHECKSUMS_PROFILE.profile,
    profile_version: CHECKSUMS_PROFILE.profile_version,
    algorithm: "sha256",
    digest_profile: CHECKSUMS_PROFILE.digest_profile,
    digest_profile_version: CHECKSUMS_PROFILE.digest_profile_version,
    covered_entries: [...entrySet.member_names],
    entries: rows,
    entry_set_digest: entrySet.digest,
  };
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function isDigest(value: unknown): boolean {
  return typeof value === "string" && /^sha256:[0-9a-f]{64}$/.test(value);
}

/** The document's own shape, before it is compared with the rebuilt one. */
function shapeHolds(document: Record<string, unknown>): boolean {
  const keys = Object.keys(document);
  const expected = [
    "profile",
    "profile_version",
    "algorithm",
    "digest_profile",
    "digest_profile_version",
    "covered_entries",
    "entries",
    "entry_set_digest",
  ];
  if (keys.length !== expected.length || !expected.every((key) => Object.hasOwn(document, key))) return false;
  if (document.algorithm !== "sha256" || !isDigest(document.entry_set_digest)) return false;
  const covered = document.covered_entries;
  const rows = document.entries;
  if (!Array.isArray(covered) || !Array.isArray(rows)) return false;
  if (covered.length < MIN_COVERED || covered.length > MAX_COVERED || rows.length !== covered.length) return false;
  if (!covered.every((name) => typeof name === "string" && name.length > 0)) return false;
  if (new Set(covered).size !== covered.length) return false;
  return rows.every(
    (row) =>
      isRecord(row) &&
      Object.keys(row).length === 3 &&
      typeof row.name === "string" &&
      Number.isSafeInteger(row.bytes) &&
      (row.bytes as number) >= 0 &&
      isDigest(row.digest),
  );
}

/** The path of the first difference between the rebuilt value and the stored one, or null. */
function firstDifference(expected: unknown, found: unknown, path: string[]): string[] | null {
  if (Array.isArray(expected) || Array.isArray(found)) {
    if (!Array.isArray(expected) || !Array.isArray(found)) return path;
    const length = Math.max(expected.length, found.length);
    for (let i = 0; i < length; i += 1) {
      if (i >= expected.length || i >= found.length) return [...path, String(i)];
      const inner = firstDifference(expected[i], found[i], [...path, String(i)]);
      if (inner !== null) return inner;
    }
    return null;
  }
  if (isRecord(expected) || isRecord(found)) {
    if (!isRecord(expected) || !isRecord(found)) return path;
    for (const key of Object.keys(expected)) {
      if (!Object.hasOwn(found, key)) return [...path, key];
      const inner = firstDifference(expected[key], found[key], [...path, key]);
      if (inner !== null) return inner;
    }
    for (const key of Object.keys(found)) {
      if (!Object.hasOwn(expected, key)) return [...path, key];
    }
    return null;
  }
  return Object.is(expected, found) ? null : path;
}

function escapeSegment(segment: string): string {
  return segment.replace(/~/g, "~0").replace(/\//g, "~1");
}

function parseDocument(bytes: Uint8Array): Record<string, unknown> {
  if (bytes.length > MAX_CHECKSUMS_BYTES) fail(CHECKSUMS_INVALID, { field: FIELD, subject: CHECKSUMS_MEMBER });
  let value: unknown;
  try {
    value = parseJson(bytes, CHECKSUMS_INVALID);
  } catch {
    return fail(CHECKSUMS_INVALID, { field: FIELD, subject: CHECKSUMS_MEMBER });
  }
  const labels = ["profile", "profile_version", "digest_profile", "digest_profile_version"] as const;
  if (!isRecord(value) || !labels.every((key) => typeof value[key] === "string")) {
    fail(CHECKSUMS_INVALID, { field: FIELD, subject: CHECKSUMS_MEMBER });
  }
  for (const key of labels) {
    if (value[key] !== CHECKSUMS_PROFILE[key]) fail(CHECKSUMS_UNSUPPORTED, { field: `${FIELD}/${key}`, subject: CHECKSUMS_MEMBER });
  }
  return value;
}

/**
 * Checks "checksums.json" against the container: absent when there is no
 * such member, else it must equal the rebuilt document exactly.
 */
function verifyChecksums(
  entries: ReadonlyMap<string, Uint8Array>,
  bases: ChecksumBases,
  captureId: string,
  requestDigest: string,
  digestOf: DigestOf = digest,
): ChecksumsRecord {
  const bytes = entries.get(CHECKSUMS_MEMBER);
  if (bytes === undefined) return Object.freeze({ status: "absent" });
  const document = parseDocument(bytes);
  if (!shapeHolds(document)) fail(CHECKSUMS_INVALID, { field: FIELD, subject: CHECKSUMS_MEMBER });
  const rebuilt = buildChecksumsDocument(entries, bases.E, digestOf);
  const difference = firstDifference(rebuilt, document, []);
  if (difference !== null) {
    const field = [FIELD, ...difference.map(escapeSegment)].join("/");
    let subject = CHECKSUMS_MEMBER;
    if (difference[0] === "entries" && difference.length > 1) {
      const index = Number(difference[1]);
      const row = rebuilt.entries[index] ?? (document.entries as ChecksumsEntry[])[index];
      if (row !== undefined) subject = row.name;
    }
    fail(CHECKSUMS_INVALID, { field, subject });
  }
  return Object.freeze({
    status: "verified_document_2",
    profile: CHECKSUMS_PROFILE.profile,
    profile_version: CHECKSUMS_PROFILE.profile_version,
    document_digest: digestOf(bytes),
    expected_entry_set_digest: document.entry_set_digest as string,
    observed_entry_set_digest: bases.E.digest,
    covered_entries: Object.freeze([...bases.E.member_names]),
    capture_id: captureId,
    request_digest: requestDigest,
    observed_A: bases.A,
    observed_C: bases.C,
  });
}

export {
  verifyChecksums,
  buildChecksumsDocument,
  CHECKSUMS_MEMBER,
  CHECKSUMS_PROFILE,
  CHECKSUMS_INVALID,
  CHECKSUMS_UNSUPPORTED,
};
export type { DigestOf, ChecksumsRecord, ChecksumsDocument, ChecksumsEntry, ChecksumBases, RuntimeEntrySet };
