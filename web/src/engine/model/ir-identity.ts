// Stable identifiers of graph nodes and references: a role or "reference",
// a colon, and the first 40 hex digits of a SHA-256 over the asset identity
// and the canonical texts of the references involved.

import { canonicalJson } from "../codec/canonical";
import type { AssetIdentity, Ref } from "./model";
import { sha256HexFrom, sha256Midstate, type Sha256Midstate } from "../codec/sha256";

const ID_HEX_DIGITS = 40;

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
/** Scratch for the UTF-8 bytes of one identifier's text; grown when a text does not fit. */
let scratch = new Uint8Array(1024);

/**
 * Every identifier's text begins with "[", the asset's text and ",": the
 * hash state after the whole blocks of that beginning, for the asset last met.
 */
let beginningAsset: string | null = null;
let beginning: Sha256Midstate = sha256Midstate(new Uint8Array(0));

/**
 * The leading hex digits of the SHA-256 of a text's UTF-8 bytes; the text
 * begins with "[", `asset` and ",". Every text hashed here is made of
 * canonical texts, JSON texts and literals, which never hold a lone
 * surrogate, so the text needs no check before encoding (and its beginning
 * encodes to the same bytes alone as within the text).
 */
function shortHash(asset: string, text: string): string {
  if (asset !== beginningAsset) {
    beginning = sha256Midstate(encoder.encode(`[${asset},`));
    beginningAsset = asset;
  }
  if (text.length * 3 > scratch.length) scratch = new Uint8Array(text.length * 3);
  const { written } = encoder.encodeInto(text, scratch);
  return sha256HexFrom(beginning, scratch.subarray(0, written)).slice(0, ID_HEX_DIGITS);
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
  return `${role}:${shortHash(asset, `[${asset},${target}]`)}`;
}

/** The id of a reference from `source` to `target`. */
function referenceId(asset: string, source: Ref, target: Ref, mandatory: boolean, role: string | null): string {
  return referenceIdOfTexts(asset, referenceText(source), referenceText(target), mandatory, role);
}

/** The id of a reference between the references of canonical texts `source` and `target`. */
function referenceIdOfTexts(asset: string, source: string, target: string, mandatory: boolean, role: string | null): string {
  const tail = role === null ? "" : `,${JSON.stringify(role)}`;
  return `reference:${shortHash(asset, `[${asset},[${source},${target},${mandatory}${tail}]]`)}`;
}

export { nodeId, nodeIdOfText, referenceId, referenceIdOfTexts, referenceText, freshReferenceText, assetText, plainString };
