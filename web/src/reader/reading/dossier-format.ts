// Value formats of the file dossier: timestamps, file sizes and the short
// display names of cited sources.

import { t } from "../settings/i18n";
import { E, list, rec, str, twoDigits, type Rec } from "./language/reading-language-text";

const TIMESTAMP = /^(\d{4}-\d{2}-\d{2})T(\d{2}:\d{2})(?::(\d{2}))?(?:\.\d+)?Z$/;
const SNIPPET_LIMIT = 46;
const KIB = 1024;
const MIB = 1024 * 1024;

/** A UTC timestamp as a `time` element; any other text escaped as it stands. */
function timestampView(value: unknown): string {
  if (typeof value !== "string" || value === "") return "";
  const match = TIMESTAMP.exec(value);
  if (match === null) return E(value);
  const [, date = "", minutes = "", seconds] = match;
  const clock = seconds !== undefined && seconds !== "00" ? `${minutes}:${seconds}` : minutes;
  return `<time datetime="${E(value)}">${E(`${date} ${clock} UTC`)}</time>`;
}

function grouped(n: number): string {
  return n.toLocaleString("en-US");
}

/** A byte count: exact below 1 KiB, else KB or MB followed by the exact count. */
function fileSizeText(value: unknown): string {
  if (typeof value !== "number" || Number.isNaN(value) || value < 0) {
    return value === undefined || value === null ? "" : String(value);
  }
  const exact = t("{count} 字节", { count: grouped(value) });
  if (value < KIB) return exact;
  if (value < MIB) return `${(value / KIB).toFixed(1)} KB (${exact})`;
  return `${(value / MIB).toFixed(2)} MB (${exact})`;
}

function textOfTree(node: unknown): string {
  const n = rec(node);
  return n["kind"] === "text" || n["kind"] === "state" ? str(n["text"]) : "";
}

/** The first line of the first non-blank identity text of a source row, cut to 46 characters. */
function sourceSnippet(row: Rec): string {
  const body = rec(row["body"]);
  const firstSource = list(rec(body["data"])["nodes"])
    .map(rec)
    .find((node) => node["role"] === "source");
  const candidates = [textOfTree(row["identity"]), textOfTree(body["content"]), str(rec(firstSource?.["value"])["identity"])];
  const text = candidates.find((c) => c.trim() !== "");
  if (text === undefined) return "";
  const line = (text.trim().split(/[\r\n]+/)[0] ?? "").trim();
  const chars = [...line];
  return chars.length > SNIPPET_LIMIT ? chars.slice(0, SNIPPET_LIMIT).join("") + "…" : line;
}

/** "来源 NN · snippet", or "来源 NN" without a snippet (n zero-based). */
function sourceDisplayName(row: Rec, n: number): string {
  const num = twoDigits(n + 1);
  const title = sourceSnippet(row);
  return title === "" ? t("来源 {num}", { num }) : t("来源 {num} · {title}", { num, title });
}

/** Display names of a cleaned source list by id. */
function sourceNames(sources: readonly Rec[]): Map<string, string> {
  return new Map(sources.map((row, n) => [str(row["id"]), sourceDisplayName(row, n)]));
}

export { timestampView, fileSizeText, sourceSnippet, sourceDisplayName, sourceNames };
