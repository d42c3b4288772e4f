// Stable identifiers of graph nodes and references: a role or "reference",
// a colon, and the first 40 hex digits of a SHA-256 over the asset identity
// and the canonical texts of the references involved.

import { canonicalJson } from "../codec/canonical";
import type { AssetIdentity, Ref } from "./model";
import { sha256HexFrom, sha256Midstate, type Sha256Midstate } from "../codec/sha256";

/** An id keeps the first 40 hex digits of its hash: its first five words. */
const ID_WORDS = 5;

/** Canonical texts of references, computed once per reference object. */
const interned = new WeakMap<object, string>();

/** Printable ASCII but the quotation mark and the reverse solidus: its JSON text is itself in quotes. */
const PLAIN_TEXT = /^[\x20\x21\x23-\x5b\x5d-\x7e]{1,4096}$/;

/** The canonical text of a string that needs no escape (and is short); null for any other value. */
function plainString(value: unknown): string | null {
  return typeof value === "string" && PLAIN_TEXT.test(value) ? `"${value}"` : null;
}

/**
 * The canonical text of a plain record whose only members are the data
 * members `kind` and `id`, both strings that need no escape; null for any
 * other value, whose text the canonical writer then takes with all its checks.
 */
function pairText(ref: object): string | null {
  if (Object.getPrototypeOf(ref) !== Object.prototype) return null;
  if (Object.getOwnPropertyNames(ref).length !== 2 || Object.getOwnPropertySymbols(ref).length !== 0) return null;
  const kind = Object.getOwnPropertyDescriptor(ref, "kind");
  const id = Object.getOwnPropertyDescriptor(ref, "id");
  if (kind === undefined || id === undefined || !kind.enumerable || !id.enumerable) return null;
  const kindText = plainString(kind.value);
  const idText = plainString(id.value);
  return kindText === null || idText === null ? null : `{"id":${idText},"kind":${kindText}}`;
}

/** The canonical text of a reference ({"id":…,"kind":…} for a plain one). */
function referenceText(ref: Ref): string {
  let text = interned.get(ref);
  if (text === undefined) {
    text = freshReferenceText(ref);
    interned.set(ref, text);
  }
  return text;
}

/** The same text, not remembered: for a caller that keeps the texts of its references itself. */
function freshReferenceText(ref: Ref): string {
  return pairText(ref) ?? canonicalJson(ref);
}

const encoder = new TextEncoder();

// Every identifier's text begins with "[", the asset's text and ",". The
// scratch buffer keeps those bytes at its start for the asset last met, with
// the hash state after their whole 64-byte blocks; each identifier writes
// only what follows them. Texts are written a character at a time while they
// are ASCII (the platform encoder's per-call cost is most of a short text's
// time in some engines), and the rest of a text by the encoder.

/** The bytes of the identifier being hashed, its asset's beginning first; grown when a text does not fit. */
let scratch = new Uint8Array(1024);
let beginningAsset: string | null = null;
let beginning: Sha256Midstate = sha256Midstate(new Uint8Array(0));
/** How many bytes the beginning takes at the start of `scratch`. */
let beginningLength = 0;

/** Makes room for `more` bytes past `at`, keeping the bytes before it. */
function reserve(at: number, more: number): void {
  if (at + more <= scratch.length) return;
  const grown = new Uint8Array(Math.max(scratch.length * 2, at + more));
  grown.set(scratch.subarray(0, at));
  scratch = grown;
}

/** Puts the beginning of `asset`'s identifiers at the start of the scratch buffer. */
function begin(asset: string): void {
  if (asset === beginningAsset) return;
  const bytes = encoder.encode(`[${asset},`);
  reserve(0, bytes.length);
  scratch.set(bytes);
  beginning = sha256Midstate(bytes);
  beginningLength = bytes.length;
  beginningAsset = asset;
}

/**
 * Writes the UTF-8 bytes of `text` at `at` and returns where they end. Every
 * text written here is made of canonical texts, JSON texts and literals,
 * which never hold a lone surrogate, so the text needs no check first.
 */
function put(text: string, at: number): number {
  const n = text.length;
  reserve(at, n * 3);
  const out = scratch;
  for (let i = 0; i < n; i++) {
    const c = text.charCodeAt(i);
    if (c > 0x7f) return at + i + encoder.encodeInto(i === 0 ? text : text.slice(i), out.subarray(at + i)).written;
    out[at + i] = c;
  }
  return at + n;
}

/** The leading hex digits of the SHA-256 of the bytes before `end` (begun by `begin`); only those are written. */
function shortHash(end: number): string {
  return sha256HexFrom(beginning, scratch.subarray(0, end), ID_WORDS);
}

/** The asset part of every identifier: the canonical JSON of the payload's asset. */
function assetText(asset: AssetIdentity): string {
  return canonicalJson(asset);
}

/** The id of the node of `target`, with its role. */
function nodeId(role: string, asset: string, target: Ref): string {
  return nodeIdOfText(role, asset, referenceText(target));
}

/** The id of the node whose reference has the canonical text `target`. */
function nodeIdOfText(role: string, asset: string, target: string): string {
  // [asset,target]
  begin(asset);
  const at = put("]", put(target, beginningLength));
  return `${role}:${shortHash(at)}`;
}

/** The id of a reference from `source` to `target`. */
function referenceId(asset: string, source: Ref, target: Ref, mandatory: boolean, role: string | null): string {
  return referenceIdOfTexts(asset, referenceText(source), referenceText(target), mandatory, role);
}

/** The id of a reference between the references of canonical texts `source` and `target`. */
function referenceIdOfTexts(asset: string, source: string, target: string, mandatory: boolean, role: string | null): string {
  // [asset,[source,target,mandatory(,role)]]
  begin(asset);
  let at = put("[", beginningLength);
  at = put(source, at);
  at = put(",", at);
  at = put(target, at);
  at = put(mandatory ? ",true" : ",false", at);
  if (role !== null) at = put(`,${JSON.stringify(role)}`, at);
  at = put("]]", at);
  return `reference:${shortHash(at)}`;
}

export { nodeId, nodeIdOfText, referenceId, referenceIdOfTexts, referenceText, freshReferenceText, assetText, plainString };
