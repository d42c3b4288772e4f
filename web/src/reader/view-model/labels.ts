// Display terms of the reading views: the engine's label vocabulary as one
// frozen table, the three native method names, and the asset pages.
import { LABELS } from "../../engine/views/view-labels";

const NOT_DECLARED = "未声明";

const NATIVE_METHOD_LABELS: Readonly<Record<string, string>> = Object.freeze({
  "direct-preference": "直接偏好",
  "evidence-classification": "依据证据分类",
  "diagnostic-differential": "鉴别比较",
});

const labels: Readonly<Record<string, string>> = Object.freeze({ ...Object.fromEntries(LABELS), ...NATIVE_METHOD_LABELS });

const pages: Readonly<Record<string, string>> = Object.freeze({
  overview: "概述",
  kernel: "内核",
  boundary: "边界",
  experience: "示例",
  file: "文件",
});

function own(table: Readonly<Record<string, string>>, key: string): string | undefined {
  return Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;
}

/** The display term of a word, the word itself when unknown, '' for a non-text. */
function label(value: unknown): string {
  if (typeof value !== "string") return "";
  return own(labels, value) ?? value;
}

/** The display term of a state; an empty state reads as "absent". */
function stateLabel(value: unknown): string {
  return label(value === undefined || value === null || value === "" ? "absent" : value);
}

/**
 * The name of a declared method: the native name for one of the three native
 * methods that the document does not extend, otherwise the declared term.
 */
function methodLabel(value: unknown): string {
  const method = typeof value === "string" ? { term: value } : value;
  if (typeof method !== "object" || method === null) return NOT_DECLARED;
  const term = (method as { term?: unknown }).term;
  if (typeof term !== "string" || term === "") return NOT_DECLARED;
  const extended = Object.prototype.hasOwnProperty.call(method, "extension");
  return (!extended && own(NATIVE_METHOD_LABELS, term)) || term;
}

export { labels, pages, NATIVE_METHOD_LABELS, label, stateLabel, methodLabel };
