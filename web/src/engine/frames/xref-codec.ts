// The xref frame codec "frame-local-ordered-scope-dictionary/1": expansion
// targets of one frame share a dictionary of scopes, each scope written once
// and referred to by position. Positions are first used in increasing order,
// so every frame has exactly one encoding.

import { fail, need, recode } from "../base/refusal";
import { validate, vouch } from "../schemas/section-validate";
import { freezeVerified } from "../base/strict";

interface Selection {
  readonly asset_id: string;
  readonly asset_version: string;
  readonly judgment_id: string;
}

type Anchor = { readonly kind: "asset" } | { readonly kind: "judgment"; readonly selection: Selection };

interface TargetRef {
  readonly kind: string;
  readonly id: string;
  readonly asset?: unknown;
}

interface ExpansionTarget {
  readonly anchor: Anchor;
  readonly target: TargetRef;
  readonly scope: readonly string[];
}

interface XrefFrame {
  readonly section_id: string;
  readonly kind: "xref";
  readonly records: readonly ExpansionTarget[];
}

interface StoredXrefRecord {
  readonly anchor: Anchor;
  readonly target: TargetRef;
  readonly scope_index: number;
}

interface StoredXrefFrame {
  readonly section_id: string;
  readonly kind: "xref";
  readonly scope_dictionary: readonly (readonly string[])[];
  readonly records: readonly StoredXrefRecord[];
}

function checkDictionary(stored: StoredXrefFrame): void {
  const texts = new Set<string>();
  for (const scope of stored.scope_dictionary) {
    const text = JSON.stringify(scope);
    need(!texts.has(text), "XREF_DICTIONARY_DUPLICATE");
    texts.add(text);
  }
  let nextNew = 0;
  for (const record of stored.records) {
    need(record.scope_index < stored.scope_dictionary.length, "XREF_DICTIONARY_REF");
    if (record.scope_index >= nextNew) {
      need(record.scope_index === nextNew, "XREF_DICTIONARY_ORDER");
      nextNew += 1;
    }
  }
  need(nextNew === stored.scope_dictionary.length, "XREF_DICTIONARY_UNUSED");
}

/** Plain references (no `asset`) and anchors are shared between records that name the same one. */
class Interner {
  readonly #values = new Map<string, unknown>();

  share<T>(key: string, value: T): T {
    const known = this.#values.get(key);
    if (known !== undefined) return known as T;
    this.#values.set(key, value);
    return value;
  }
}

function decodeFrame(stored: unknown, options: { verifyOnly: true }): undefined;
function decodeFrame(stored: unknown, options?: { verifyOnly?: false }): XrefFrame;
/** Checks a stored xref frame and, unless `verifyOnly`, returns it decoded, frozen and verified. */
function decodeFrame(stored: unknown, options: { verifyOnly?: boolean } = {}): XrefFrame | undefined {
  const frame = recode(() => validate<StoredXrefFrame>("ExperimentalStoredXrefFrame06", stored), "XREF_DICTIONARY_SHAPE");
  checkDictionary(frame);
  if (options.verifyOnly === true) return undefined;
  const interner = new Interner();
  const records = frame.records.map((record): ExpansionTarget => {
    const anchor = interner.share(`anchor:${JSON.stringify(record.anchor)}`, record.anchor);
    const target = Object.hasOwn(record.target, "asset")
      ? record.target
      : interner.share(`target:${record.target.kind}:${record.target.id}`, record.target);
    return { anchor, target, scope: frame.scope_dictionary[record.scope_index]! };
  });
  const decoded = freezeVerified<XrefFrame>({ section_id: frame.section_id, kind: "xref", records } as unknown as XrefFrame);
  // Each decoded record is a valid ExpansionTarget: its anchor and target are
  // stored records' own anchor and target (or an equal one shared), checked
  // as ExpansionAnchor and Ref above, and its scope a dictionary entry,
  // checked as distinct identifiers, at least one. The graph's check of the
  // same records then finds them remembered instead of walking them again.
  for (const record of decoded.records) vouch("ExpansionTarget", record);
  return decoded;
}

/** Encodes an xref frame into its stored form, checked by decoding it again. */
function encodeFrame(frame: XrefFrame): StoredXrefFrame {
  if (typeof frame !== "object" || frame === null || !Array.isArray(frame.records)) fail("XREF_DICTIONARY_SHAPE");
  const dictionary: (readonly string[])[] = [];
  const positions = new Map<string, number>();
  const records = frame.records.map((record): StoredXrefRecord => {
    validate("ExpansionTarget", record);
    const text = JSON.stringify(record.scope);
    let index = positions.get(text);
    if (index === undefined) {
      index = dictionary.length;
      positions.set(text, index);
      dictionary.push(record.scope);
    }
    return { anchor: record.anchor, target: record.target, scope_index: index };
  });
  const stored: StoredXrefFrame = { section_id: frame.section_id, kind: "xref", scope_dictionary: dictionary, records };
  decodeFrame(stored, { verifyOnly: true });
  return stored;
}

export { decodeFrame, encodeFrame };
export type { Anchor, TargetRef, ExpansionTarget, XrefFrame, StoredXrefFrame, StoredXrefRecord, Selection };
