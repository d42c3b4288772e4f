// The digest bases of a whole document: A over the container's bytes, C over
// the content tree (JSON members by their canonical value, so re-serialising
// a JSON member does not change it), and E over the runtime entry set (the
// manifest, the packs and the declared mandatory members, byte for byte).

import { canonicalJson } from "../codec/canonical";
import { digest, digestAsync, word } from "../codec/digest";
import { parseJson } from "../codec/json";
import { compareUtf8, entryName, utf8 } from "../base/names";
import { fail, need, recode } from "../base/refusal";
import { createSha256 } from "../codec/sha256";
import { knownValue, type ManifestText } from "./manifest-text";

const CORE_INVALID = "READ_CORE_INVALID";
const PACK_COVERAGE = "SECTION_E_PACK_COVERAGE";
const RUNTIME_DECLARATION = "SECTION_RUNTIME_DECLARATION";
const RUNTIME_MEMBER_MISSING = "SECTION_RUNTIME_MEMBER_MISSING";
const DIGEST_LENGTH = "SECTION_DIGEST_LENGTH";
const MANIFEST_MEMBER = "velm.json";
const SECTIONS_PREFIX = "sections/";
const CONTENT_TREE = Object.freeze({ tag: "VELM-CONTENT-TREE", version: "0.2.0", profile: "velm.digest-basis.content-tree" });
const ENTRY_SET = Object.freeze({
  tag: "VELM-RUNTIME-ENTRY-SET",
  version: "0.3.0-candidate",
  profile: "velm.digest-basis.runtime-entry-set",
});
/** Manifest members the content tree leaves out. */
const CONTENT_DROPS: ReadonlySet<string> = new Set(["content_digest"]);
/** Members that never take part in the content tree. */
const OUTSIDE_CONTENT = new Set(["checksums.json", "signature.velmsig"]);
/** Members a runtime declaration may not name. */
const NOT_RUNTIME = new Set(["checksums.json", "signature.velmsig", "mimetype", "build-receipt.json"]);

interface EntrySetDigest {
  readonly status: "verified";
  readonly profile: string;
  readonly digest: string;
  readonly member_names: readonly string[];
}

interface WholeObservation {
  readonly A: string;
  readonly C: string;
  readonly E: EntrySetDigest;
}

const ZERO = new Uint8Array([0]);

/** The fixed opening of a preimage: tag, zero byte, version, zero byte. */
function opening(tag: string, version: string): Uint8Array[] {
  return [utf8(tag), ZERO, utf8(version), ZERO];
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/**
 * A JSON member's contribution: the canonical text of its value (content
 * digests removed from the manifest). `known` is the manifest as admission
 * parsed it already.
 */
function canonicalMember(name: string, bytes: Uint8Array, known?: ManifestText): Uint8Array {
  const manifest = name === MANIFEST_MEMBER ? knownValue(known, bytes) : undefined;
  if (manifest !== undefined) {
    const value = manifest.value;
    need(isRecord(value), CORE_INVALID, { field: `/${name}`, subject: name });
    if (Object.hasOwn(value, "authoring")) {
      need(isRecord(value.authoring), CORE_INVALID, { field: `/${name}/authoring`, subject: name });
    }
    return manifest.without(CONTENT_DROPS);
  }
  let value: unknown = recode(() => parseJson(bytes, CORE_INVALID), CORE_INVALID);
  if (name === MANIFEST_MEMBER) {
    need(isRecord(value), CORE_INVALID, { field: `/${name}`, subject: name });
    const copy: Record<string, unknown> = { ...value };
    delete copy.content_digest;
    if (Object.hasOwn(copy, "authoring")) {
      need(isRecord(copy.authoring), CORE_INVALID, { field: `/${name}/authoring`, subject: name });
      const authoring: Record<string, unknown> = { ...copy.authoring };
      delete authoring.content_digest;
      copy.authoring = authoring;
    }
    value = copy;
  }
  return utf8(canonicalJson(value));
}

function contentTreeParts(entries: ReadonlyMap<string, Uint8Array>, known?: ManifestText): Uint8Array[] {
  const names = [...entries.keys()];
  for (const name of names) {
    const refused = !entryName(name) || name === "build-receipt.json" || name.startsWith("reports/") || name.startsWith("authoring/");
    if (refused) fail(CORE_INVALID, { field: `/${name}`, subject: name });
  }
  const covered = names.filter((name) => !OUTSIDE_CONTENT.has(name)).sort(compareUtf8);
  const parts = opening(CONTENT_TREE.tag, CONTENT_TREE.version);
  parts.push(recode(() => word(covered.length, 4), DIGEST_LENGTH));
  for (const name of covered) {
    const json = name.endsWith(".json");
    const content = json ? canonicalMember(name, entries.get(name)!, known) : entries.get(name)!;
    const nameBytes = utf8(name);
    parts.push(
      recode(() => word(nameBytes.length, 4), DIGEST_LENGTH),
      nameBytes,
      new Uint8Array([json ? 0 : 1]),
      recode(() => word(content.length, 8), DIGEST_LENGTH),
      content,
    );
  }
  return parts;
}

/** The parts written one after another into `out`, from its start; the written view. */
function joinInto(parts: readonly Uint8Array[], out: Uint8Array): Uint8Array {
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out.subarray(0, at);
}

function lengthOf(parts: readonly Uint8Array[]): number {
  return parts.reduce((sum, part) => sum + part.length, 0);
}

function join(parts: readonly Uint8Array[]): Uint8Array {
  return joinInto(parts, new Uint8Array(lengthOf(parts)));
}

function digestParts(parts: readonly Uint8Array[]): string {
  const hasher = createSha256();
  for (const part of parts) hasher.update(part);
  return `sha256:${hasher.digestHex()}`;
}

/** The content-tree preimage of C, as one byte array. */
function contentTreePreimage(entries: ReadonlyMap<string, Uint8Array>): Uint8Array {
  return join(contentTreeParts(entries));
}

/** The runtime entry names: the manifest, every section member and the declared mandatory members. */
function runtimeEntryNames(entries: ReadonlyMap<string, Uint8Array>, manifest: unknown, packNames: readonly string[]): string[] {
  const sections = [...entries.keys()].filter((name) => name.startsWith(SECTIONS_PREFIX)).sort(compareUtf8);
  const packs = [...packNames].sort(compareUtf8);
  need(
    sections.length === packs.length && sections.every((name, i) => name === packs[i]),
    PACK_COVERAGE,
    { field: "/sections", subject: "pack_names" },
  );
  const runtime = isRecord(manifest) ? manifest.runtime : undefined;
  const declared = isRecord(runtime) ? runtime.mandatory_entries : undefined;
  const field = { field: "/manifest/runtime/mandatory_entries", subject: "runtime" };
  need(Array.isArray(declared) && new Set(declared).size === declared.length, RUNTIME_DECLARATION, field);
  for (const name of declared as unknown[]) {
    const allowed =
      entryName(name) &&
      entries.has(name) &&
      !NOT_RUNTIME.has(name) &&
      !name.startsWith("reports/") &&
      !name.startsWith("authoring/");
    need(allowed, RUNTIME_MEMBER_MISSING, { field: field.field, subject: String(name) });
  }
  return [...new Set([MANIFEST_MEMBER, ...sections, ...(declared as string[])])].sort(compareUtf8);
}

/** The runtime entry names and the preimage of basis E, in parts. */
function entrySetParts(
  entries: ReadonlyMap<string, Uint8Array>,
  manifest: unknown,
  packNames: readonly string[],
): { names: string[]; parts: Uint8Array[] } {
  const names = runtimeEntryNames(entries, manifest, packNames);
  const parts = opening(ENTRY_SET.tag, ENTRY_SET.version);
  parts.push(recode(() => word(names.length, 4), DIGEST_LENGTH));
  for (const name of names) {
    const bytes = entries.get(name);
    need(bytes !== undefined, RUNTIME_MEMBER_MISSING, { field: `/${name}`, subject: name });
    const nameBytes = utf8(name);
    parts.push(recode(() => word(nameBytes.length, 4), DIGEST_LENGTH), nameBytes, recode(() => word(bytes.length, 8), DIGEST_LENGTH), bytes);
  }
  return { names, parts };
}

function entrySetRecord(names: readonly string[], entrySetDigest: string): EntrySetDigest {
  return Object.freeze({
    status: "verified",
    profile: `${ENTRY_SET.profile}/${ENTRY_SET.version}`,
    digest: entrySetDigest,
    member_names: Object.freeze(names),
  });
}

/** Basis E over the runtime entry set. */
function runtimeEntrySet(entries: ReadonlyMap<string, Uint8Array>, manifest: unknown, packNames: readonly string[]): EntrySetDigest {
  const { names, parts } = entrySetParts(entries, manifest, packNames);
  return entrySetRecord(names, digestParts(parts));
}

/** The digest bases A, C and E of a whole document. */
function observeWhole(
  whole: Uint8Array,
  entries: ReadonlyMap<string, Uint8Array>,
  manifest: unknown,
  packNames: readonly string[],
): WholeObservation {
  const C = digestParts(contentTreeParts(entries));
  const E = runtimeEntrySet(entries, manifest, packNames);
  return Object.freeze({ A: digest(whole), C, E });
}

/**
 * `observeWhole` with each basis hashed as one buffer through WebCrypto, the
 * three at once. The preimages are built first, in the same order, so a
 * refusal is the one `observeWhole` gives. `wholeDigest` is the digest of
 * `whole` when the caller started it already; `known` the manifest member
 * as the caller parsed it already.
 */
async function observeWholeAsync(
  whole: Uint8Array,
  entries: ReadonlyMap<string, Uint8Array>,
  manifest: unknown,
  packNames: readonly string[],
  wholeDigest: Promise<string> = digestAsync(whole),
  known?: ManifestText,
): Promise<WholeObservation> {
  // Both preimages are laid out in parts first, C's before E's so a refusal
  // is the one observeWhole gives, then joined in turn into one buffer sized
  // to the larger. WebCrypto reads its input when digest() is called, not
  // when its promise settles: the standard has the method take a copy of the
  // bytes as its first step, before any work is queued. So E may overwrite C
  // as soon as C's digest has been asked for. Should WebCrypto refuse a call,
  // the software hash takes over later, from the preimage built again.
  const treeParts = contentTreeParts(entries, known);
  const { names, parts } = entrySetParts(entries, manifest, packNames);
  const scratch = new Uint8Array(Math.max(lengthOf(treeParts), lengthOf(parts)));
  const C = digestAsync(joinInto(treeParts, scratch), () => join(treeParts));
  const E = digestAsync(joinInto(parts, scratch), () => join(parts));
  const [a, c, e] = await Promise.all([wholeDigest, C, E]);
  return Object.freeze({ A: a, C: c, E: entrySetRecord(names, e) });
}

export { observeWhole, observeWholeAsync, contentTreePreimage, runtimeEntrySet, runtimeEntryNames, CONTENT_TREE, ENTRY_SET };
export type { WholeObservation, EntrySetDigest };
