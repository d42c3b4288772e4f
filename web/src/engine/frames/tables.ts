// The three tables of a sectioned document ("sections", "topics",
// "node_sections"), each stored as frames of rows cut into parts of exactly
// 4,096 rows (the last part holds the rest). Rows are sorted by their key in
// strictly increasing UTF-8 order across all parts.

import { readingFrame, type Encoding, type FrameBudget, type FrameLocation } from "./frames-read";
import { runDigestSteps, type DigestSteps } from "../codec/digest";
import { compareUtf8 } from "../base/names";
import { fail, need } from "../base/refusal";
import { validate, type SectionType } from "../schemas/section-validate";

const TABLE_PART_ROWS = 4_096;

interface TableDirectoryRow extends FrameLocation {
  readonly table: "sections" | "topics" | "node_sections";
  readonly part: number;
  readonly rows: number;
  readonly first_key: string | null;
  readonly last_key: string | null;
}

interface DataSectionRow extends FrameLocation {
  readonly kind: "xref" | "topic" | "volume";
  readonly entry_count: number;
}

interface TopicRow {
  readonly judgment_id: string;
  readonly section_id: string;
}

interface NodeSectionRow {
  readonly node_ref: string;
  readonly section_id: string;
}

interface Tables {
  readonly sections: readonly DataSectionRow[];
  readonly topics: readonly TopicRow[];
  readonly node_sections: readonly NodeSectionRow[];
  /** The directory rows of the table parts, in directory order. */
  readonly parts: readonly TableDirectoryRow[];
}

const TABLES = [
  ["sections", "section_id", "Representation06DataSectionRow"],
  ["topics", "judgment_id", "Representation06TopicRow"],
  ["node_sections", "node_ref", "Representation06NodeSectionRow"],
] as const satisfies ReadonlyArray<readonly [string, string, SectionType]>;

/** The section id of part `part` of `table`. */
function tablePartId(table: string, part: number): string {
  return `table:${table}:${part}`;
}

/**
 * Checks a part's rows against the table's row type and the key order, after
 * `previousKey`, and adds them to `rows`; returns the last key. Kept out of
 * the reading generator: the web view's engine ran the loop there in its
 * baseline tier.
 */
function takeRows(frame: readonly unknown[], rowType: SectionType, keyField: string, previousKey: string | null, rows: unknown[]): string | null {
  let previous = previousKey;
  for (const row of frame) {
    const key = validate<Record<string, string>>(rowType, row)[keyField]!;
    need(previous === null || compareUtf8(previous, key) < 0, "KEY_ORDER_OR_DUPLICATE");
    previous = key;
    rows.push(row);
  }
  return previous;
}

/**
 * Reads the three tables, consuming the directory rows in sequence, and
 * checks their cut, keys and order. Stops to have each part's bytes hashed.
 */
function* readingTables(
  directory: readonly unknown[],
  entries: ReadonlyMap<string, Uint8Array>,
  encoding: Encoding,
  budget: FrameBudget,
): DigestSteps<Tables> {
  const result: Record<string, unknown[]> = {};
  const parts: TableDirectoryRow[] = [];
  let next = 0;
  for (const [table, keyField, rowType] of TABLES) {
    const rows: unknown[] = [];
    let previousKey: string | null = null;
    let part = 0;
    let lastPartRows = TABLE_PART_ROWS;
    while (next < directory.length) {
      const entry = validate<TableDirectoryRow>("Representation06TableDirectoryRow", directory[next]);
      if (entry.table !== table) break;
      need(entry.part === part && entry.section_id === tablePartId(table, part), "TABLE_PART_SEQUENCE");
      need(lastPartRows === TABLE_PART_ROWS, "TABLE_UNIQUE_CUT");
      need(part === 0 || entry.rows > 0, "EMPTY_PART");
      const frame = yield* readingFrame(entry, entries, encoding, budget);
      need(Array.isArray(frame) && frame.length === entry.rows, "TABLE_ROWS");
      previousKey = takeRows(frame, rowType, keyField, previousKey, rows);
      const first = frame.length === 0 ? null : (frame[0] as Record<string, string>)[keyField];
      const last = frame.length === 0 ? null : (frame[frame.length - 1] as Record<string, string>)[keyField];
      need(entry.first_key === first && entry.last_key === last, "TABLE_KEYS");
      parts.push(entry);
      lastPartRows = entry.rows;
      part += 1;
      next += 1;
    }
    if (part === 0) fail("MISSING_TABLE");
    result[table] = rows;
  }
  need(next === directory.length, "TABLE_DIRECTORY_ORDER");
  return {
    sections: result.sections as DataSectionRow[],
    topics: result.topics as TopicRow[],
    node_sections: result.node_sections as NodeSectionRow[],
    parts,
  };
}

/** `readingTables` with the software hash, for synchronous callers. */
function readTables(
  directory: readonly unknown[],
  entries: ReadonlyMap<string, Uint8Array>,
  encoding: Encoding,
  budget: FrameBudget,
): Tables {
  return runDigestSteps(readingTables(directory, entries, encoding, budget));
}

export { readTables, readingTables, tablePartId, TABLE_PART_ROWS };
export type { Tables, TableDirectoryRow, DataSectionRow, TopicRow, NodeSectionRow };
