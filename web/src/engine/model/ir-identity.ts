// Stable identifiers of graph nodes and references: a role or "reference",
// a colon, and the first 40 hex digits of a SHA-256 over the asset identity
// and the canonical texts of the references involved.

import { canonicalJson } from "../codec/canonical";
import type { AssetIdentity, Ref } from "./model";
import { utf8 } from "../base/names";
import { sha256Hex } from "../codec/sha256";

const ID_HEX_DIGITS = 40;

/** Canonical texts of references, computed once per reference object. */
const interned = new WeakMap<object, string>();

/** The canonical text of a reference ({"id":…,"kind":…} for a plain one). */
function referenceText(ref: Ref): string {
  let text = interned.get(ref);
  if (text === undefined) {
    text = canonicalJson(ref);
    interned.set(ref, text);
  }
  return text;
}

function shortHash(text: string): string {
  return sha256Hex(utf8(text)).slice(0, ID_HEX_DIGITS);
}

/** The asset part of every identifier: the canonical JSON of the payload's asset. */
function assetText(asset: AssetIdentity): string {
  return canonicalJson(asset);
}

/** The id of the node of `target`, with its role. */
function nodeId(role: string, asset: string, target: Ref): string {
  return `${role}:${shortHash(`[${asset},${referenceText(target)}]`)}`;
}

/** The id of a reference from `source` to `target`. */
function referenceId(asset: string, source: Ref, target: Ref, mandatory: boolean, role: string | null): string {
  const tail = role === null ? "" : `,${JSON.stringify(role)}`;
  return `reference:${shortHash(`[${asset},[${referenceText(source)},${referenceText(target)},${mandatory}${tail}]]`)}`;
}

export { nodeId, referenceId, referenceText, assetText };
