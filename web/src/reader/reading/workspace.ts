// The reading workspace of the active tab: the intro header with the file
// information, the sidebar with the mode switch and either the question index
// or the asset page links, and the content region. The content of each page
// is drawn by its own view; until one is registered for a page the region
// holds the page heading.

import { escapeHtml } from "../ui/html";
import { formatCreatorLabel } from "./language/reading-language";
import { routeFor, type PageId, type ReadingState } from "../view-model/state-model";

type Translate = (source: string, values?: Readonly<Record<string, unknown>>) => string;

interface WorkspaceInput {
  readonly opened: Record<string, unknown>;
  readonly state: ReadingState;
  readonly lastAssetPage: PageId;
  readonly current: Record<string, unknown> | null;
  readonly whole: Record<string, unknown> | null;
  readonly t: Translate;
  readonly pageLabel: (page: string) => string;
  readonly compact: boolean;
  // The markup of the current page's content, from the page's own view.
  readonly content?: string;
  // The judgment page's question index, from the question list.
  readonly questionIndex?: string;
  readonly language?: string;
  // A count with its unit in the interface language.
  readonly count?: (value: number, kind: string) => string;
}

const ASSET_PAGES: readonly PageId[] = Object.freeze(["view", "kernel", "boundary", "experience", "file"]);

function record(value: unknown): Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

/** The catalog of an opened record: {id, question} entries with text ids. */
function catalogOf(opened: Record<string, unknown>): { id: string; question: string }[] {
  const catalog = record(opened["asset"])["catalog"];
  if (!Array.isArray(catalog)) return [];
  return catalog
    .map(record)
    .filter((entry) => typeof entry["id"] === "string" && entry["id"] !== "")
    .map((entry) => ({ id: entry["id"] as string, question: text(entry["question"]) || (entry["id"] as string) }));
}

function assetTitle(opened: Record<string, unknown>): string {
  const asset = record(opened["asset"]);
  return text(asset["title"]) || text(record(asset["file"])["name"]);
}

function rowsOf(value: unknown): Record<string, unknown>[] {
  return Array.isArray(value) ? value.map(record) : [];
}

/** The licence identifier: the licence record's "identifier" row, else the declaration's. */
function licenceIdentifier(asset: Record<string, unknown>): string {
  const licence = record(asset["license"]);
  for (const row of rowsOf(licence["rows"])) {
    if (row["label"] !== "identifier") continue;
    const value = record(row["value"]);
    const textValue = text(value["text"]);
    if (textValue !== "") return textValue;
  }
  const declared = record(record(record(asset["data"])["assetDeclaration"])["license"]);
  return text(declared["identifier"]);
}

/** Distinct relation ids of the document's relationship records and the whole view's (else the document's) relations. */
function relationCount(asset: Record<string, unknown>, whole: Record<string, unknown> | null): number {
  const ids = new Set<string>();
  const relations = whole !== null && Array.isArray(whole["relations"]) ? whole["relations"] : asset["relations"];
  for (const entry of [...rowsOf(asset["relationships"]), ...rowsOf(relations)]) {
    const id = entry["id"];
    if (typeof id === "string" && id !== "") ids.add(id);
  }
  return ids.size;
}

function fileInformation(input: WorkspaceInput): string {
  const { opened, t } = input;
  const asset = record(opened["asset"]);
  const count = catalogOf(opened).length;
  const rows: [string, string][] = [];
  rows.push([t("资产创建者"), formatCreatorLabel(asset, { language: input.language ?? "zh", t })]);
  const relations = relationCount(asset, input.whole);
  if (relations > 0) {
    const unit = input.count?.(relations, "relation") ?? String(relations);
    rows.push([t("判断规模"), t("{count} 条判断", { count }) + " · " + unit]);
  } else {
    rows.push([t("判断数量"), t("{count} 条判断", { count })]);
  }
  const licence = licenceIdentifier(asset);
  if (licence !== "") rows.push([t("许可标识"), licence]);
  rows.push([t("访问方式"), t("本地文件")]);
  const fileName = text(record(asset["file"])["name"]);
  if (fileName !== "") rows.push([t("文件名"), fileName]);
  const list =
    '<dl class="asset-file-info">' +
    rows.map(([term, value]) => `<dt>${escapeHtml(term)}</dt><dd>${escapeHtml(value)}</dd>`).join("") +
    "</dl>";
  const label = escapeHtml(t("文件信息"));
  return input.compact
    ? `<details class="asset-file-details"><summary>${label}</summary>${list}</details>`
    : `<aside class="asset-file" aria-label="${label}">${list}</aside>`;
}

function questionIndex(input: WorkspaceInput): string {
  const items = catalogOf(input.opened)
    .map((entry) => {
      const current = entry.id === input.state.judgmentId;
      return (
        `<li><button type="button" class="question-button" data-question="${escapeHtml(entry.id)}"` +
        `${current ? ' aria-current="true"' : ""}>${escapeHtml(entry.question)}</button></li>`
      );
    })
    .join("");
  return `<div class="question-index" data-problem-scroll><ol>${items}</ol></div>`;
}

function assetNavigation(input: WorkspaceInput): string {
  const { state, pageLabel, t } = input;
  const links = ASSET_PAGES.map((page) => {
    const selected = page === state.page;
    const href = escapeHtml(routeFor({ ...state, page }));
    return (
      `<a id="page-${page}" role="tab" href="${href}" data-page="${page}" aria-selected="${selected}"` +
      ` tabindex="${selected ? 0 : -1}">${escapeHtml(pageLabel(page))}</a>`
    );
  }).join("");
  return `<nav class="asset-nav" role="tablist" aria-orientation="horizontal" aria-label="${escapeHtml(t("资产页面"))}">${links}</nav>`;
}

function pageContent(input: WorkspaceInput): string {
  if (input.content !== undefined) return input.content;
  const { state, current, pageLabel, t } = input;
  if (state.page === "overview") {
    const title = text(record(current)["question"]) || text(record(current)["title"]) || (state.judgmentId ?? "");
    return `<article class="judgment-page"><h2 id="judgmentTitle" tabindex="-1">${escapeHtml(title)}</h2></article>`;
  }
  return `<article class="asset-page" data-asset-page="${state.page}"><h2 tabindex="-1">${escapeHtml(pageLabel(state.page))}</h2>` +
    `${input.whole === null ? `<p class="asset-page-empty">${escapeHtml(t("作品材料暂时无法读取。"))}</p>` : ""}</article>`;
}

function workspaceMarkup(input: WorkspaceInput): string {
  const { state, t, opened } = input;
  const onJudgments = state.page === "overview";
  const summary = text(record(opened["asset"])["summary"]);
  const intro =
    `<header class="asset-intro"${state.page === "view" ? "" : " hidden"}>` +
    `<h1 id="assetTitle" tabindex="-1">${escapeHtml(assetTitle(opened))}</h1>` +
    (summary === "" ? "" : `<p class="asset-summary">${escapeHtml(summary)}</p>`) +
    fileInformation(input) +
    "</header>";
  const modeSwitch =
    `<div class="mode-switch" role="group" aria-label="${escapeHtml(t("阅读入口"))}">` +
    `<button type="button" id="mode-asset" data-page="${input.lastAssetPage}" aria-pressed="${!onJudgments}">${escapeHtml(t("资产"))}</button>` +
    `<button type="button" id="page-overview" data-page="overview" aria-pressed="${onJudgments}">${escapeHtml(t("判断"))}</button>` +
    "</div>";
  return (
    intro +
    '<div class="reader-workspace">' +
    `<aside class="reader-sidebar" aria-label="${escapeHtml(t("阅读导航"))}">` +
    modeSwitch +
    (onJudgments ? (input.questionIndex ?? questionIndex(input)) : assetNavigation(input)) +
    "</aside>" +
    `<section class="reader-content" data-reader-content="${state.page}">${pageContent(input)}</section>` +
    "</div>"
  );
}

export { workspaceMarkup, catalogOf, assetTitle, relationCount, licenceIdentifier, ASSET_PAGES, type WorkspaceInput };
