// What every judgment structure check works with: the registry, the
// document, lookups by identifier, and the one way to refuse. Checks refuse
// with "READ_CORE_INVALID", a field path and, for objects, their id.

import { canonicalJson } from "../codec/canonical";
import { isRecord, recordsOf, type JsonRecord, type ManifestView, type Payload, type Ref, type RefKind } from "../model/model";
import { fail } from "../base/refusal";
import type { RegisteredRecord, Registry } from "../model/registry";

const CORE_INVALID = "READ_CORE_INVALID";

interface JudgmentEntry {
  readonly id: string;
  readonly index: number;
  readonly path: string;
  readonly value: JsonRecord;
  readonly ref: Ref;
}

interface StructureContext {
  readonly registry: Registry;
  readonly manifest: ManifestView;
  readonly payload: Payload;
  readonly entries: ReadonlyMap<string, Uint8Array>;
  readonly judgments: readonly JudgmentEntry[];
  readonly judgmentById: ReadonlyMap<string, JudgmentEntry>;
  /** The registered record of kind and id, or undefined. */
  find(kind: RefKind, id: unknown): RegisteredRecord | undefined;
  /** A registered result contract or emission-list contract by id. */
  contract(id: unknown): JsonRecord | undefined;
  /** The records a judgment owns, directly or through its owners, in registration order (itself excluded). */
  ownedBy(judgmentId: string): readonly RegisteredRecord[];
}

/** Refuses the document at `field`. */
function refuse(field: string, subject = ""): never {
  return fail(CORE_INVALID, { field, subject });
}

function check(condition: unknown, field: string, subject = ""): asserts condition {
  if (!condition) refuse(field, subject);
}

/** A reference as it is written: a record {kind, id, asset?} of the allowed kinds. */
function asRef(value: unknown, field: string): Ref {
  check(isRecord(value) && typeof value.kind === "string" && typeof value.id === "string", field);
  return value as unknown as Ref;
}

function refTo(kind: RefKind, id: unknown, field: string): Ref {
  check(typeof id === "string", field);
  return { kind, id };
}

/** Identifiers in a member that must be an array of strings (absent counts as empty). */
function idsOf(value: unknown, field: string): string[] {
  if (value === undefined) return [];
  check(Array.isArray(value) && value.every((item) => typeof item === "string"), field);
  return value as string[];
}

function distinct(values: readonly unknown[]): boolean {
  return new Set(values.map((value) => (typeof value === "string" ? `s:${value}` : canonicalJson(value)))).size === values.length;
}

function createContext(
  registry: Registry,
  document: { readonly manifest: ManifestView; readonly payload: Payload; readonly entries: ReadonlyMap<string, Uint8Array> },
): StructureContext {
  const judgments = recordsOf(document.payload.judgments).map(
    (value, index): JudgmentEntry => ({ id: String(value.id), index, path: `/payload/judgments/${index}`, value, ref: { kind: "judgment", id: String(value.id) } }),
  );
  const find = (kind: RefKind, id: unknown): RegisteredRecord | undefined =>
    typeof id === "string" ? registry.get({ kind, id }) : undefined;
  let owned: Map<string, RegisteredRecord[]> | null = null;
  const ownedBy = (judgmentId: string): readonly RegisteredRecord[] => {
    if (owned === null) {
      owned = new Map();
      for (const record of registry.records) {
        if (record.judgmentId === null || record.target.kind === "judgment") continue;
        const list = owned.get(record.judgmentId) ?? [];
        list.push(record);
        owned.set(record.judgmentId, list);
      }
    }
    return owned.get(judgmentId) ?? [];
  };
  return {
    registry,
    manifest: document.manifest,
    payload: document.payload,
    entries: document.entries,
    judgments,
    judgmentById: new Map(judgments.map((entry) => [entry.id, entry])),
    find,
    contract: (id) => find("contract", id)?.value,
    ownedBy,
  };
}

export { createContext, refuse, check, asRef, refTo, idsOf, distinct, CORE_INVALID };
export type { StructureContext, JudgmentEntry };
