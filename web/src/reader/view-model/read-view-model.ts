// Question navigation of the judgment list: which catalog rows a filter keeps,
// where the selection sits, the progress and description texts, and where the
// arrow, Home and End keys move the focus.

import { questionListStatus, uiCount } from "../settings/i18n";

interface CatalogEntry {
  readonly id: string;
  readonly question?: unknown;
  readonly [key: string]: unknown;
}

interface QuestionRow {
  readonly entry: CatalogEntry;
  /** The entry's position in the whole catalog. */
  readonly index: number;
}

interface QuestionNavigation {
  readonly searchable: boolean;
  readonly query: string;
  readonly filtering: boolean;
  readonly rows: readonly QuestionRow[];
  readonly selectedIndex: number;
  readonly focusId: string | null;
  readonly progress: string;
  readonly description: string;
}

/** A catalog shorter than this is shown whole and ignores the filter. */
const SEARCHABLE_FROM = 10;

const MOVING_KEYS = new Set(["ArrowDown", "ArrowUp", "Home", "End"]);

function questionText(entry: CatalogEntry): string {
  return typeof entry.question === "string" ? entry.question.toLowerCase() : "";
}

function questionNavigation(
  catalog: readonly CatalogEntry[],
  selectedId: unknown,
  input: unknown = "",
): QuestionNavigation {
  const entries = Array.isArray(catalog) ? catalog : [];
  const searchable = entries.length >= SEARCHABLE_FROM;
  const query = searchable && typeof input === "string" ? input : "";
  const needle = query.trim().toLowerCase();
  const filtering = needle !== "";
  const all = entries.map((entry, index) => ({ entry, index }));
  const rows = filtering ? all.filter((row) => questionText(row.entry).includes(needle)) : all;
  const selectedIndex = rows.findIndex((row) => row.entry.id === selectedId);
  const focusId = (rows[selectedIndex] ?? rows[0])?.entry.id ?? null;
  const total = entries.length;
  let progress: string;
  if (filtering) progress = uiCount(rows.length, "matchCount");
  else if (total === 1) progress = uiCount(1, "question");
  else progress = `${entries.findIndex((entry) => entry.id === selectedId) + 1} / ${total}`;
  const description = questionListStatus(total, rows.length, filtering);
  return { searchable, query, filtering, rows, selectedIndex, focusId, progress, description };
}

/** The row a key moves the focus to, or null when the key does not move it. */
function questionDestination(rows: readonly QuestionRow[], currentId: unknown, key: string): QuestionRow | null {
  if (!MOVING_KEYS.has(key) || rows.length === 0) return null;
  const last = rows.length - 1;
  if (key === "Home") return rows[0] ?? null;
  if (key === "End") return rows[last] ?? null;
  const at = rows.findIndex((row) => row.entry.id === currentId);
  if (at < 0) return (key === "ArrowUp" ? rows[last] : rows[0]) ?? null;
  const next = key === "ArrowUp" ? (at === 0 ? last : at - 1) : at === last ? 0 : at + 1;
  return rows[next] ?? null;
}

export { questionNavigation, questionDestination, SEARCHABLE_FROM };
export type { CatalogEntry, QuestionRow, QuestionNavigation };
