// Rules shared by the asset-wide reading pages: row cleaning, numbered
// editorial sections, entry titles, keys, bodies and blocks.

import { label as displayLabel, t, uiCount } from "../settings/i18n";
import { currentTree, expansionReadView } from "./language/reading-language-content";
import { E, isEnglish, list, note, para, rec, sentence, str, twoDigits, type Rec } from "./language/reading-language-text";

type Values = Readonly<Record<string, unknown>>;

interface Section {
  readonly id: string;
  readonly title: string;
  readonly body: string;
  readonly count?: number;
  readonly className?: string;
}

const INTERNAL_PREFIXES: readonly string[] = [
  "shared_declaration:", "material:", "revision:", "source:", "source_use:", "resource:", "judgment:", "misuse:",
  "boundary:", "exception:", "actor:", "relationship:", "dependency:",
];
const INTERNAL_SHAPE = /^[a-z_]+:[a-z0-9_.:-]+$/i;
const REVISION_VERSION = /(\d+\.\d+\.\d+(?:-[A-Za-z0-9.-]+)?)$/;

/** True for identifiers, which are never shown as headings. */
function isInternalIdTitle(value: unknown): boolean {
  if (typeof value !== "string") return false;
  return INTERNAL_PREFIXES.some((prefix) => value.startsWith(prefix)) || INTERNAL_SHAPE.test(value);
}

/** Rows with a text id, one per id: first position, last row. */
function cleanRows(...lists: unknown[]): Rec[] {
  const order: string[] = [];
  const byId = new Map<string, Rec>();
  for (const value of lists) {
    for (const row of list(value).map(rec)) {
      const id = row["id"];
      if (typeof id !== "string") continue;
      if (!byId.has(id)) order.push(id);
      byId.set(id, row);
    }
  }
  return order.map((id) => byId.get(id) as Rec);
}

function tx(source: string, values?: Values): string {
  return E(t(source, values));
}

function emptyBlock(source: string): string {
  return `<div class="reading-empty"><p>${tx(source)}</p></div>`;
}

/** Numbered editorial sections; a section that is not emitted takes no number. */
function renderSections(sections: readonly (Section | null)[], fileSection = false, pageClass = ""): string[] {
  let n = 0;
  return sections
    .filter((s): s is Section => s !== null)
    .map((s) => {
      n += 1;
      const extra = (pageClass ? ` ${pageClass}` : "") + (s.className ? ` ${s.className}` : "") + (fileSection ? " file-dossier-section" : "");
      const count = s.count === undefined ? "" : `<span class="reading-section-count">${E(s.count)}</span>`;
      const body = fileSection ? `<div class="file-section-content">${s.body}</div>` : s.body;
      return (
        `<section id="reading-${E(s.id)}" class="reading-section reading-editorial-section${E(extra)}">` +
        `<header class="reading-section-rail"><span class="reading-section-num" aria-hidden="true">${twoDigits(n)}</span>` +
        `<h3>${tx(s.title)}</h3>${count}</header><div class="reading-section-body">${body}</div></section>`
      );
    });
}

function sectionsMarkup(sections: readonly (Section | null)[], fileSection = false, pageClass = ""): string {
  return renderSections(sections, fileSection, pageClass).join("");
}

function joinProse(items: readonly string[]): string {
  return items.join(isEnglish() ? ", " : "、");
}

function joinAttribution(items: readonly string[]): string {
  return items.join(isEnglish() ? "; " : "；");
}

function lonelyScope(content: unknown): unknown {
  const node = rec(content);
  const rows = list(node["rows"]).map(rec);
  const only = rows[0];
  return node["kind"] === "record" && rows.length === 1 && only !== undefined && only["label"] === "范围说明" ? only["value"] : content;
}

/** The asset-wide reading of a declaration record. */
function globalReading(declaration: unknown): string {
  if (declaration === undefined || declaration === null) return "";
  const d = rec(declaration);
  if (d["state"] !== "provided") return `<p class="reading-note">${tx(str(d["label"]))}</p>`;
  const content = d["content"];
  if (rec(content)["kind"] === "record") return currentTree(lonelyScope(content));
  const statements = list(d["statements"]).filter((s) => typeof s === "string" && s !== "");
  if (statements.length > 0) return statements.map((s) => para(s)).join("");
  return content === undefined || content === null ? "" : currentTree(content);
}

function loadedEntry(row: Rec): Rec {
  const entry = rec(row["body"])["assetEntry"];
  return typeof entry === "object" && entry !== null ? rec(entry) : row;
}

function isRead(row: Rec): boolean {
  return loadedEntry(row)["data"] !== undefined && loadedEntry(row)["data"] !== null;
}

/** A read entry that declares the whole asset as its scope. */
function appliesToAsset(row: Rec): boolean {
  if (!isRead(row)) return false;
  const entry = loadedEntry(row);
  const applies = entry["appliesTo"] ?? rec(entry["data"])["applies_to"];
  return rec(applies)["kind"] === "asset";
}

function entryKind(row: Rec): string {
  return str(loadedEntry(row)["kind"]) || str(row["kind"]);
}

function entryKey(kind: string, id: string): string {
  if (id.startsWith(kind + ":")) return "asset:" + id;
  if (kind === "shared_declaration" && id.startsWith("shared:")) return "asset:" + id;
  return `asset:${kind}:${id}`;
}

function proseTitle(value: unknown): string {
  return typeof value === "string" && value !== "" && !isInternalIdTitle(value) ? value : "";
}

function termText(value: unknown): string {
  return typeof value === "string" ? value : str(rec(value)["term"]);
}

/** The display title of an entry of a kind at a position (n zero-based) among total. */
function entryTitle(kind: string, row: Rec, n?: number, total = 0): string {
  const entry = loadedEntry(row);
  const positioned = n !== undefined;
  const num = positioned ? twoDigits(n + 1) : "";
  const title = proseTitle(entry["title"]) || proseTitle(row["title"]);
  switch (kind) {
    case "revision": {
      const version = str(entry["version"]) || (REVISION_VERSION.exec(str(row["id"]))?.[1] ?? "");
      if (version !== "") return t("修订 {version}", { version });
      if (title !== "") return title;
      return positioned ? t("修订 {version}", { version: num }) : t("修订记录");
    }
    case "source_use": {
      const role = termText(rec(entry["data"] ?? row["data"])["role"]) || title;
      const roleLabel = role !== "" ? displayLabel(role) : "";
      if (positioned && role !== "" && roleLabel !== role) return t("引用用途 {num} · {role}", { num, role: roleLabel });
      return positioned ? `${t("引用用途")} ${num}` : t("引用用途");
    }
    case "shared_declaration": {
      const own = entryKind(row);
      if (own === "worldview") return t("共同认识");
      if (own === "value_order") return t("取舍优先序");
      if (own === "role") return t("角色与责任");
      if (title !== "") return title;
      return positioned ? t("共享声明 {num}", { num }) : t("共享声明");
    }
    case "material": {
      if (str(entry["term"]) !== "") return str(entry["term"]);
      const own = entryKind(row);
      if (own === "foundation") return total > 1 && positioned ? t("基础 {num}", { num }) : t("基础");
      if (own === "premise") return total > 1 && positioned ? t("前提 {num}", { num }) : t("前提");
      if (own === "example") return t("示例材料");
      if (own === "attachment") return t("附件材料");
      if (own === "definition") return t("概念定义");
      if (title !== "") return title;
      return positioned ? t("材料 {num}", { num }) : t("关联材料");
    }
    case "resource":
      if (title !== "") return title;
      return positioned ? `${t("资源")} ${num}` : t("资源");
    default: {
      const named = proseTitle(entry["term"]) || title;
      if (named !== "") return named;
      return positioned ? `${t("条目")} ${n + 1}` : str(row["id"]);
    }
  }
}

function readButton(handle: unknown, source: string): string {
  return (
    `<button type="button" class="reading-read-button" data-expand="${E(handle)}">${tx(source)}</button>` +
    `<div class="reading-expansion-receiver" data-expansion-content="${E(handle)}"></div>`
  );
}

function hasHandle(row: Rec): boolean {
  return typeof row["expansionId"] === "string" && row["expansionId"] !== "";
}

const ROLE_PARTS: ReadonlyArray<readonly [string, string]> = [
  ["actsAs", "承担的角色"],
  ["doesNotActAs", "不承担的角色"],
  ["responsibility", "责任说明"],
];

const MATERIAL_META_DROP: ReadonlySet<string> = new Set(["材料类别", "词名", "明确声明", "别名", "概念辨析", "资源引用（附件尚未读取）", "完整材料声明"]);
const SHARED_META_DROP: ReadonlySet<string> = new Set(["声明类别", "共同认识", "取舍优先序", "角色责任", "承担的角色", "不承担的角色", "责任说明", "完整共享声明"]);

interface BodyOptions {
  readonly titleHidden?: boolean;
  readonly inDirectory?: boolean;
  readonly sourceName?: (id: string) => string | null;
}

function materialBody(entry: Rec): string {
  const parts = [para(entry["statement"], "reading-value")];
  const aliases = list(entry["aliases"]).filter((a): a is string => typeof a === "string");
  if (aliases.length > 0) parts.push(`<p class="reading-aliases">${tx("别名")}${tx("：")}${E(joinProse(aliases))}</p>`);
  const distinctions = list(entry["distinctions"]).filter((d) => typeof d === "string");
  if (distinctions.length > 0) {
    parts.push(`<h5>${tx("容易混淆的区别")}</h5><ul class="reading-bullets">${distinctions.map((d) => `<li>${E(d)}</li>`).join("")}</ul>`);
  }
  if (typeof entry["resourceRef"] === "string" && entry["resourceRef"] !== "") {
    parts.push(`<p class="reading-note">${tx("附件引用：")}${E(entry["resourceRef"])}${tx("。附件内容尚未读取。")}</p>`);
  }
  return parts.join("");
}

function sharedBody(entry: Rec, options: BodyOptions): string {
  const kind = str(entry["kind"]);
  const statements = list(entry["statements"]).filter((s) => typeof s === "string");
  if (kind === "value_order") {
    return `<ol class="reading-priority-list">${statements.map((s) => `<li>${E(s)}</li>`).join("")}</ol>`;
  }
  if (kind === "role") {
    const level = options.titleHidden ? 4 : 5;
    const role = rec(entry["role"]);
    const cards = ROLE_PARTS.map(
      ([part, heading]) =>
        `<div class="reading-role-card" data-role-part="${part}"><h${level}>${tx(heading)}</h${level}>${globalReading(role[part])}</div>`,
    ).join("");
    return `<div class="reading-role-grid">${cards}</div>`;
  }
  return statements.map((s) => para(s, "reading-value")).join("");
}

function entryMeta(entry: Rec, drop: ReadonlySet<string>, options: BodyOptions): string {
  const content = rec(entry["content"]);
  if (content["kind"] !== "record") return "";
  const rows = list(content["rows"])
    .map(rec)
    .filter((row) => !drop.has(str(row["label"])))
    .flatMap((row) => {
      if (row["label"] !== "来源引用") return [row];
      const value = rec(row["value"]);
      const items = list(value["items"]);
      if (value["kind"] !== "list" || items.length === 0) return [];
      const named = items.map((item) => {
        const it = rec(item);
        if (it["kind"] !== "text" || typeof it["text"] !== "string") return item;
        const id = it["text"];
        const name = options.sourceName?.(id) ?? null;
        return { ...it, text: name ?? (id.startsWith("source:") ? id.slice("source:".length) : id) };
      });
      return [{ ...row, value: { ...value, items: named } }];
    });
  if (rows.length === 0) return "";
  return `<div class="reading-entry-meta">${currentTree({ kind: "record", rows })}</div>`;
}

/** The body of an entry: first matching rule wins. */
function assetEntryBody(kind: string, row: Rec, title: string, options: BodyOptions = {}): string {
  const entry = loadedEntry(row);
  if (kind === "material" && isRead(row)) {
    return materialBody(entry) + (options.inDirectory ? entryMeta(entry, MATERIAL_META_DROP, options) : "");
  }
  if (kind === "shared_declaration" && isRead(row)) {
    return sharedBody(entry, options) + (options.inDirectory ? entryMeta(entry, SHARED_META_DROP, options) : "");
  }
  if (row["body"] !== null && row["body"] !== undefined) return expansionReadView(row["body"], "读取内容", { titleShown: title });
  if (entry["content"] !== undefined && entry["content"] !== null) return currentTree(entry["content"]);
  if (hasHandle(row)) return readButton(row["expansionId"], "读取内容");
  return `<p class="reading-note">${E(sentence(t("本次读取未提供此项正文")))}</p>`;
}

function currentTarget(kind: string, row: Rec): string {
  const target = rec(row["target"]);
  if (typeof target["kind"] === "string" && typeof target["id"] === "string") return `${target["kind"]}:${target["id"]}`;
  return `${kind}:${str(row["id"])}`;
}

interface EntryOptions extends BodyOptions {
  readonly collapsed?: boolean;
  readonly position?: number;
  readonly total?: number;
}

function entryBlock(kind: string, row: Rec, options: EntryOptions = {}): string {
  const title = entryTitle(kind, row, options.position, options.total ?? 0);
  const heading = options.collapsed || options.titleHidden ? "" : `<h4>${E(title)}</h4>`;
  const article =
    `<article class="reading-current-entry" data-current-target="${E(currentTarget(kind, row))}">` +
    `${heading}${assetEntryBody(kind, row, title, options)}</article>`;
  if (!options.collapsed) return article;
  return (
    `<details class="reading-disclosure reading-entry-disclosure" data-state-key="${E(entryKey(kind, str(row["id"])))}">` +
    `<summary>${E(title)}</summary>${article}</details>`
  );
}

function entryDirectory(id: string, title: string, rows: unknown, kind: string, options: BodyOptions = {}): string {
  const cleaned = cleanRows(rows);
  if (cleaned.length === 0) return "";
  const entries = cleaned
    .map((row, n) => entryBlock(kind, row, { ...options, collapsed: true, inDirectory: true, position: n, total: cleaned.length }))
    .join("");
  return (
    `<details class="reading-disclosure reading-entry-directory" data-state-key="${E("asset-directory:" + id)}">` +
    `<summary>${tx(title)} · ${E(uiCount(cleaned.length))}</summary>${entries}</details>`
  );
}

function cardGrid(kind: string, rows: readonly Rec[]): string {
  return `<div class="reading-card-grid">${rows.map((row, n) => entryBlock(kind, row, { position: n, total: rows.length })).join("")}</div>`;
}

export {
  isInternalIdTitle,
  cleanRows,
  tx,
  emptyBlock,
  sectionsMarkup,
  renderSections,
  joinProse,
  joinAttribution,
  globalReading,
  loadedEntry,
  isRead,
  appliesToAsset,
  entryKind,
  entryKey,
  entryTitle,
  readButton,
  hasHandle,
  assetEntryBody,
  entryBlock,
  entryDirectory,
  cardGrid,
  currentTarget,
  note,
};
export type { Section, BodyOptions, EntryOptions };
