// Shared wording and small figures of the atlas panels: safe translated
// templates, term and relation labels, tones, percentages and the scope of an
// active chapter.

import { escapeHtml } from "../ui/html";
import { getLanguage, label, t } from "../settings/i18n";
import type { AtlasModel, AtlasRelation, AtlasRow, Tally } from "./atlas-model";

const SHORT_RELATIONS: Readonly<Record<string, readonly [string, string]>> = Object.freeze({
  complement: ["补充", "Complement"],
  qualify: ["限定", "Qualification"],
  support: ["支持", "Support"],
  conflict: ["分歧", "Conflict"],
});

const EXTRA_TERMS: Readonly<Record<string, string>> = Object.freeze({
  comparison: "比较判断",
  recommendation: "建议指引",
  explanation: "机制解释",
  procedure: "操作流程",
  criteria: "判准条件",
  scope_boundary: "范围边界",
  hypothesis: "研究假设",
});

/** A translated template as markup: the template and every value escaped. */
function tx(source: string, values: Readonly<Record<string, string | number>> = {}): string {
  return t(source, values, escapeHtml);
}

/** A translated template as plain text (for attribute values escaped by the caller). */
function tp(source: string, values: Readonly<Record<string, string | number>> = {}): string {
  return t(source, values);
}

function termLabel(term: string): string {
  const extra = EXTRA_TERMS[term];
  return extra !== undefined ? t(extra) : label(term);
}

function relationLabel(kind: string): string {
  const pair = SHORT_RELATIONS[kind];
  if (!pair) return termLabel(kind);
  return getLanguage() === "en" ? pair[1] : pair[0];
}

function two(value: number): string {
  return String(value).padStart(2, "0");
}

function rankTone(rank: number | undefined): string {
  return rank !== undefined && rank >= 0 && rank <= 3 ? `is-tone-${rank}` : "is-tone-4";
}

function toneOf(value: string, tally: Tally): string {
  return rankTone(tally.rankMap.get(value) ?? 4);
}

/** One decimal, without ".0" for whole numbers. */
function average(value: number): string {
  const rounded = Math.round(value * 10) / 10;
  return Number.isInteger(rounded) ? String(rounded) : rounded.toFixed(1);
}

function clamp(value: number, low: number, high: number): number {
  return Math.min(high, Math.max(low, value));
}

/**
 * Whole percentages of counts. When rounding pushes the sum above 100, exact
 * halves lose a point first (smallest fraction, then smallest count first),
 * then any value above 1; a sum below 100 stays as it is.
 */
function roundPercentages(counts: readonly number[]): number[] {
  const total = counts.reduce((s, c) => s + c, 0);
  if (total <= 0) return counts.map(() => 0);
  const exact = counts.map((c) => (c / total) * 100);
  const rounded = exact.map((e) => Math.round(e));
  let sum = rounded.reduce((s, v) => s + v, 0);
  const order = counts
    .map((count, i) => ({ i, count, frac: (exact[i] as number) - Math.floor(exact[i] as number) }))
    .sort((a, b) => a.frac - b.frac || a.count - b.count);
  const isHalf = (i: number): boolean => Math.abs((exact[i] as number) * 2 - Math.round((exact[i] as number) * 2)) < 1e-9 && !Number.isInteger(exact[i]);
  for (const pass of [true, false]) {
    for (const { i } of order) {
      if (sum <= 100) break;
      if (pass && !isHalf(i)) continue;
      if ((rounded[i] as number) > 1) {
        rounded[i] = (rounded[i] as number) - 1;
        sum -= 1;
      }
    }
  }
  return rounded;
}

interface Scope {
  readonly rows: readonly AtlasRow[];
  readonly relations: readonly AtlasRelation[];
  readonly chapterId: number;
}

/** The rows of the active chapter and the relations touching them, or everything. */
function scopeOf(model: AtlasModel, activeChapterId: number): Scope {
  const chapter = model.chapters.find((c) => c.id === activeChapterId);
  if (!chapter || activeChapterId <= 0) return { rows: model.rows, relations: model.relations, chapterId: 0 };
  const rows = model.rows.filter((r) => r.ch === chapter.id);
  const inside = new Set(rows.map((r) => r.idx));
  return { rows, relations: model.relations.filter((r) => inside.has(r.fromIdx) || inside.has(r.toIdx)), chapterId: chapter.id };
}

export type { Scope };
export { tx, tp, termLabel, relationLabel, two, rankTone, toneOf, average, clamp, roundPercentages, scopeOf };
