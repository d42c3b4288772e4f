// What the machine-facing projections share: their contract names, the
// errors they raise, the option checks, pruning, and the measured size of a
// record as UTF-8 bytes of its JSON text.

import { isRecord, type JsonRecord } from "../model/model";
import { utf8Length } from "../base/names";

const MODEL_VIEW_CONTRACT = "velm.read.model-view/0.2.0";
const COMPACT_READ_CONTRACT = "velm.read.compact/1.2.0";
const OVERVIEW_READ_CONTRACT = "velm.read.overview/1.0.0";
const MODEL_VIEW_UNAVAILABLE = "READ_MODEL_VIEW_UNAVAILABLE";
const MODEL_VIEW_UNSUPPORTED_VERSION = "READ_MODEL_VIEW_UNSUPPORTED_VERSION";
const BUDGET_INSUFFICIENT = "READ_BUDGET_INSUFFICIENT";

/** An error carrying a code and further members. */
function codedError(message: string, code: string, extra: JsonRecord = {}): Error {
  return Object.assign(new Error(message), { code, ...extra });
}

/** A budget failure: a range error with the code and the byte counts. */
function budgetError(message: string, extra: JsonRecord): RangeError {
  return Object.assign(new RangeError(message), { code: BUDGET_INSUFFICIENT, ...extra });
}

function argumentError(message: string): TypeError {
  return Object.assign(new TypeError(message), { code: "ERR_INVALID_ARG_VALUE" });
}

interface BudgetOptions {
  readonly maxBytes: number | undefined;
  readonly budgetStrategy: "reject" | "degrade";
  readonly includeHandles: boolean;
}

/** Checks the budget options shared by the compact read and the overview. */
function budgetOptions(options: JsonRecord): BudgetOptions {
  const { maxBytes, budgetStrategy = "reject", includeHandles = true } = options;
  if (maxBytes !== undefined && (!Number.isSafeInteger(maxBytes) || (maxBytes as number) < 0)) {
    throw argumentError("maxBytes must be a non-negative safe integer");
  }
  if (budgetStrategy !== "reject" && budgetStrategy !== "degrade") throw argumentError("budgetStrategy must be 'reject' or 'degrade'");
  if (typeof includeHandles !== "boolean") throw argumentError("includeHandles must be a boolean");
  return { maxBytes: maxBytes as number | undefined, budgetStrategy, includeHandles };
}

/** UTF-8 bytes of a value's JSON text. */
function byteSize(value: unknown): number {
  return utf8Length(JSON.stringify(value));
}

function isEmptyDeclaration(value: JsonRecord): boolean {
  const keys = Object.keys(value);
  return keys.length === 2 && value.state === "none" && value.value === null;
}

/** Removes undefined members, nulls, empty arrays and objects and declarations of "none", recursively. */
function prune(value: unknown): unknown {
  if (Array.isArray(value)) {
    return value.map(prune).filter((item) => item !== undefined);
  }
  if (!isRecord(value)) return value === null ? undefined : value;
  if (isEmptyDeclaration(value)) return undefined;
  const out: JsonRecord = {};
  for (const [key, member] of Object.entries(value)) {
    const kept = prune(member);
    if (kept === undefined) continue;
    if (Array.isArray(kept) && kept.length === 0) continue;
    if (isRecord(kept) && Object.keys(kept).length === 0) continue;
    out[key] = kept;
  }
  return out;
}

/** The text of a ref's or record's id member. */
function idOf(value: unknown): string | null {
  if (typeof value === "string") return value;
  return isRecord(value) && typeof value.id === "string" ? value.id : null;
}

export {
  MODEL_VIEW_CONTRACT,
  COMPACT_READ_CONTRACT,
  OVERVIEW_READ_CONTRACT,
  MODEL_VIEW_UNAVAILABLE,
  MODEL_VIEW_UNSUPPORTED_VERSION,
  BUDGET_INSUFFICIENT,
  codedError,
  budgetError,
  argumentError,
  budgetOptions,
  byteSize,
  prune,
  idOf,
};
export type { BudgetOptions };
