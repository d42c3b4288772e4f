// Extension carriers: every extension of the manifest and the payload with
// the place it stands in, and the decoding of a carrier's semantic value
// into plain JSON.

import { keysOf } from "../base/strict";
import { isRecord, recordsOf, type JsonRecord, type ManifestView, type Payload } from "../model/model";

/** Where an extension stands: the payload's own list, a judgment's list, or anywhere else. */
type Place = { readonly kind: "payload" } | { readonly kind: "judgment"; readonly index: number } | { readonly kind: "other" };

interface PlacedExtension {
  readonly extension: JsonRecord;
  readonly place: Place;
  /** The extension's path, for diagnostics. */
  readonly path: string;
}

const MAX_VISIT_DEPTH = 128;

const OTHER: Place = Object.freeze({ kind: "other" });

/**
 * Collects the extensions under `value`. The path of each member is kept as
 * a list of segments and written out only for an extension found. Scalars
 * hold none, so the walk does not step into them.
 */
function visit(value: unknown, base: string, segments: Array<string | number>, out: PlacedExtension[], depth: number): void {
  if (depth > MAX_VISIT_DEPTH) return;
  if (Array.isArray(value)) {
    for (let i = 0; i < value.length; i += 1) {
      const item: unknown = value[i];
      if (typeof item !== "object" || item === null) continue;
      segments.push(i);
      visit(item, base, segments, out, depth + 1);
      segments.pop();
    }
    return;
  }
  if (!isRecord(value)) return;
  const keys = keysOf(value);
  for (let k = 0; k < keys.length; k += 1) {
    const key = keys[k]!;
    const member = value[key];
    if (typeof member !== "object" || member === null) continue;
    segments.push(key);
    if (key === "extensions" && Array.isArray(member)) {
      const at = pathOf(base, segments);
      member.forEach((item, i) => {
        if (isRecord(item)) out.push({ extension: item, place: OTHER, path: `${at}/${i}` });
      });
    } else if (key === "extension" && isRecord(member)) {
      out.push({ extension: member, place: OTHER, path: pathOf(base, segments) });
    }
    visit(member, base, segments, out, depth + 1);
    segments.pop();
  }
}

function pathOf(base: string, segments: ReadonlyArray<string | number>): string {
  let path = base;
  for (const segment of segments) path += `/${segment}`;
  return path;
}

/**
 * Every extension of the manifest and the payload, each once, in document
 * order (manifest first); those in the payload's or a judgment's
 * `extensions` list carry that place.
 */
function placedExtensions(manifest: ManifestView, payload: Payload): PlacedExtension[] {
  const out: PlacedExtension[] = [];
  visit(manifest, "/manifest", [], out, 0);
  const fromPayload: PlacedExtension[] = [];
  visit(payload, "/payload", [], fromPayload, 0);
  const places = new Map<JsonRecord, Place>();
  for (const extension of recordsOf(payload.extensions)) places.set(extension, { kind: "payload" });
  recordsOf(payload.judgments).forEach((judgment, index) => {
    for (const extension of recordsOf(judgment.extensions)) places.set(extension, { kind: "judgment", index });
  });
  for (const found of fromPayload) out.push({ ...found, place: places.get(found.extension) ?? found.place });
  return out;
}

class DuplicateField extends Error {}

function decode(value: unknown, depth: number): unknown {
  if (!isRecord(value) || depth > MAX_VISIT_DEPTH) throw new DuplicateField("not a semantic value");
  switch (value.kind) {
    case "text":
    case "number":
    case "boolean":
    case "null":
      return value.value;
    case "list":
      if (!Array.isArray(value.items)) throw new DuplicateField("list without items");
      return value.items.map((item) => decode(item, depth + 1));
    case "record": {
      if (!Array.isArray(value.fields)) throw new DuplicateField("record without fields");
      const out: JsonRecord = {};
      for (const field of value.fields) {
        if (!isRecord(field) || typeof field.name !== "string" || Object.hasOwn(out, field.name)) {
          throw new DuplicateField("a field twice");
        }
        out[field.name] = decode(field.value, depth + 1);
      }
      return out;
    }
    default:
      throw new DuplicateField("unknown kind");
  }
}

/** The plain JSON a semantic value stands for; undefined when it has a field twice or is malformed. */
function decodeSemantic(value: unknown): unknown {
  try {
    return decode(value, 0);
  } catch (error) {
    if (error instanceof DuplicateField) return undefined;
    throw error;
  }
}

export { placedExtensions, decodeSemantic };
export type { Place, PlacedExtension };
