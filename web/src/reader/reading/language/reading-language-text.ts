// Small text helpers of the reading views: escaping, sentences, paragraphs,
// safe external links and the translation rule of a content-tree text.

import { escapeHtml } from "../../ui/html";
import { getLanguage, roleLabel, t } from "../../settings/i18n";
import { ASCII_METHOD_ROLES, ROLE_NAMES } from "../../settings/method-roles";
import { AUTHORED_ROW_LABELS, PROTOCOL_TEXTS, ROLE_FIELD_LABELS, SENTINEL_TEXTS, isTermKey } from "./reading-language-tables";

interface TextFlags {
  readonly authored?: boolean;
  readonly authoredRow?: boolean;
  readonly roleRow?: boolean;
}

type Rec = Record<string, unknown>;

const ROLE_NAME_SET: ReadonlySet<string> = new Set(ROLE_NAMES);
const SENTENCE_END = /[.!?。！？]$/;

/** Every interpolated value goes through this one helper. */
const E = (value: unknown = ""): string => escapeHtml(value);

function rec(value: unknown): Rec {
  return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Rec) : {};
}

function list(value: unknown): unknown[] {
  return Array.isArray(value) ? value : [];
}

function str(value: unknown): string {
  return typeof value === "string" ? value : "";
}

function isEnglish(): boolean {
  return getLanguage() === "en";
}

function isAsciiRoleKey(value: string): boolean {
  return Object.prototype.hasOwnProperty.call(ASCII_METHOD_ROLES, value);
}

function isRoleWord(value: string): boolean {
  return ROLE_NAME_SET.has(value) || isAsciiRoleKey(value);
}

/** An absolute http(s) URL without credentials, normalised; anything else is null. */
function externalUrl(value: unknown): string | null {
  if (typeof value !== "string") return null;
  let url: URL;
  try {
    url = new URL(value);
  } catch {
    return null;
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") return null;
  if (url.username !== "" || url.password !== "") return null;
  return url.href;
}

/** The trimmed text with a closing mark in the interface language when it has none. */
function sentence(value: unknown): string {
  const text = (typeof value === "string" ? value : value === null || value === undefined ? "" : String(value)).trim();
  if (text === "" || SENTENCE_END.test(text)) return text;
  return text + (isEnglish() ? "." : "。");
}

function para(value: unknown, className = ""): string {
  if (value === null || value === undefined || value === "") return "";
  const cls = className === "" ? "" : ` class="${E(className)}"`;
  return `<p${cls}>${E(value)}</p>`;
}

/** A note in the reader's own words (translated, escaped). */
function note(source: string, values?: Readonly<Record<string, unknown>>): string {
  return `<p class="reading-note">${E(t(source, values))}</p>`;
}

function roleText(value: unknown): unknown {
  return roleLabel(value);
}

/** The displayed form of a text node's value under the given flags. */
function nodeText(value: unknown, flags: TextFlags = {}): unknown {
  if (typeof value !== "string" || flags.authored) return value;
  if (SENTINEL_TEXTS.has(value)) return t(value);
  if (flags.roleRow && isRoleWord(value)) return roleLabel(value);
  if (!flags.authoredRow && PROTOCOL_TEXTS.has(value)) return t(value);
  if (!flags.authoredRow && isAsciiRoleKey(value) && !isTermKey(value)) return roleLabel(value);
  return value;
}

/** The flags a record row hands to its value. */
function rowFlags(label: string, authored: boolean): TextFlags {
  return { authored, authoredRow: AUTHORED_ROW_LABELS.has(label), roleRow: ROLE_FIELD_LABELS.has(label) };
}

/** Items joined as prose in the interface language. */
function joinList(items: readonly string[]): string {
  return items.join(isEnglish() ? ", " : "、");
}

function twoDigits(n: number): string {
  return String(n).padStart(2, "0");
}

export { E, rec, list, str, isEnglish, externalUrl, sentence, para, note, roleText, nodeText, rowFlags, joinList, twoDigits };
export type { TextFlags, Rec };
