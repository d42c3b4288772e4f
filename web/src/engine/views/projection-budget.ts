// Byte budgets of the compact read and the asset overview: a record within
// its budget goes back as it is; otherwise it is refused, or degraded tier by
// tier with a truncation diagnostic until it fits, and refused when even the
// safety floor does not fit.

import type { JsonRecord } from "../model/model";
import { budgetError, byteSize, type BudgetOptions } from "./projection-common";

/** One degradation step: it edits the record and returns the fields it removed. */
type TierStep = (record: JsonRecord) => string[];

interface Tier {
  readonly name: string;
  /** Steps applied in order; the record is measured after each. */
  readonly steps: readonly TierStep[];
}

interface BudgetMessages {
  readonly exceeds: string;
  readonly floor: string;
  /** Adds `limitBytes` to the failures. */
  readonly withLimit?: boolean;
}

/** Attaches the diagnostic and settles its `actual_bytes` (at most four passes). */
function measured(record: JsonRecord, diagnostic: JsonRecord): number {
  record.truncation_diagnostic = diagnostic;
  let bytes = 0;
  for (let pass = 0; pass < 4; pass += 1) {
    bytes = byteSize(record);
    if (diagnostic.actual_bytes === bytes) break;
    diagnostic.actual_bytes = bytes;
  }
  return byteSize(record);
}

/** Returns the record within budget, degraded if allowed; throws the budget failures. */
function withinBudget(record: JsonRecord, options: BudgetOptions, tiers: readonly Tier[], messages: BudgetMessages): JsonRecord {
  const limit = options.maxBytes;
  if (limit === undefined) return record;
  const untruncated = byteSize(record);
  if (untruncated <= limit) return record;
  const limitMember = messages.withLimit === true ? { limitBytes: limit } : {};
  if (options.budgetStrategy === "reject") throw budgetError(messages.exceeds, { requiredBytes: untruncated, ...limitMember });

  const diagnostic: JsonRecord = {
    code: "READ_COMPACT_DEGRADED",
    policy: "rfc-0005-safety-first",
    budget_bytes: limit,
    untruncated_bytes: untruncated,
    tiers_applied: [] as string[],
    omitted: [] as JsonRecord[],
    safety_floor_preserved: true,
    actual_bytes: 0,
  };
  let bytes = untruncated;
  for (const tier of tiers) {
    (diagnostic.tiers_applied as string[]).push(tier.name);
    const fields: string[] = [];
    const entry = { tier: tier.name, fields };
    (diagnostic.omitted as JsonRecord[]).push(entry);
    for (const step of tier.steps) {
      fields.push(...step(record));
      bytes = measured(record, diagnostic);
      if (bytes <= limit) return record;
    }
  }
  delete record.truncation_diagnostic;
  throw budgetError(messages.floor, { requiredBytes: untruncated, floorBytes: bytes, ...limitMember, truncation_diagnostic: diagnostic });
}

/** Removes a member of a record, reporting its field name when it was there. */
function drop(record: JsonRecord | undefined, key: string, field: string = key): string[] {
  if (record === undefined || record === null || !Object.hasOwn(record, key)) return [];
  delete record[key];
  return [field];
}

export { withinBudget, drop };
export type { Tier, TierStep, BudgetMessages };
