// The question list of the judgment page's sidebar: markup of the column,
// the rows of one page with section headers, the pagination and the count.

import { getLanguage, questionListStatus, t, uiCount } from "../settings/i18n";
import { E, rec, str, twoDigits, type Rec } from "./language/reading-language-text";
import { catalogOf, questionDepths, sectionHeaders, type SectionHeader } from "./question-list-sections";
import { questionNavigation, type QuestionNavigation } from "../view-model/read-view-model";

interface ListInput {
  readonly asset: unknown;
  readonly selectedId: string | null;
  readonly query?: string;
  /** The page to show; null shows the page holding the selected question. */
  readonly page?: number | null;
  readonly viewportWidth?: number;
  readonly judgment?: unknown;
  readonly whole?: unknown;
  /** Headers resolved once per binding; resolved here when not given. */
  readonly headers?: ReadonlyMap<number, SectionHeader>;
}

interface ListDrawing {
  readonly rows: string;
  readonly pagination: string;
  readonly count: string;
  readonly status: string;
  readonly page: number;
  readonly pageCount: number;
  readonly navigation: QuestionNavigation;
}

const WIDE_FROM = 761;

function listPageSize(viewportWidth: number): number {
  return viewportWidth >= WIDE_FROM ? 200 : 30;
}

function questionNumber(index: number): string {
  return twoDigits(index + 1);
}

function countText(navigation: QuestionNavigation, total: number): string {
  let text: string;
  if (getLanguage() === "en" && navigation.filtering) text = uiCount(navigation.rows.length, "matchCount");
  else if (getLanguage() === "en" && total === 1) text = uiCount(1, "question");
  else text = navigation.progress;
  return text.replace(/\s*\/\s*/g, "/");
}

function rowMarkup(entry: Rec, index: number, selectedId: string | null, focusId: string | null, depth: number): string {
  const id = str(entry["id"]);
  const current = id === selectedId;
  const classes = ["issue-row", current ? "is-current" : "", depth > 0 ? "is-child-issue" : ""].filter(Boolean).join(" ");
  const depthAttr = depth > 0 ? ` data-issue-depth="${depth}"` : "";
  return (
    // The rows only lay the tabs out: the tab list owns the tabs directly.
    `<li role="presentation" class="${classes}"${depthAttr}><span class="issue-marker" aria-hidden="true"></span>` +
    `<button type="button" role="tab" class="issue-button" data-question="${E(id)}" aria-selected="${current}" aria-controls="issueReadingContent" tabindex="${id === focusId ? 0 : -1}">` +
    `<span class="issue-number">${questionNumber(index)}</span><span class="issue-question">${E(str(entry["question"]) || id)}</span></button></li>`
  );
}

function headerMarkup(header: SectionHeader): string {
  const range = header.range !== "" ? header.range : twoDigits(header.number);
  return (
    `<li role="presentation" class="issue-section-header" data-issue-section="${header.number}">` +
    `<span class="issue-section-range">${E(range)}</span><span class="issue-section-title">${E(header.title)}</span></li>`
  );
}

function paginationMarkup(page: number, pageCount: number, rowCount: number): string {
  if (rowCount === 0) return `<p class="issue-list-empty" role="status">${E(t("没有找到匹配的问题。"))}</p>`;
  if (pageCount <= 1) return "";
  const button = (target: number, label: string, disabled: boolean) =>
    `<button type="button" class="issue-page-button" data-list-page="${target}"${disabled ? " disabled" : ""}>${E(t(label))}</button>`;
  return (
    button(page - 1, "上一页", page === 0) +
    `<span class="issue-page-number">${page + 1} / ${pageCount}</span>` +
    button(page + 1, "下一页", page === pageCount - 1)
  );
}

/** One page of the list with its headers, pagination, count and status. */
function drawQuestionList(input: ListInput): ListDrawing {
  const catalog = catalogOf(input.asset);
  const navigation = questionNavigation(
    catalog.map((entry) => ({ ...entry, id: str(entry["id"]) })),
    input.selectedId,
    input.query ?? "",
  );
  const size = listPageSize(input.viewportWidth ?? WIDE_FROM);
  const pageCount = Math.max(1, Math.ceil(navigation.rows.length / size));
  const selectedPage = navigation.selectedIndex >= 0 ? Math.floor(navigation.selectedIndex / size) : 0;
  const page = Math.min(Math.max(0, Math.floor(input.page ?? selectedPage)), pageCount - 1);
  const rows = navigation.rows.slice(page * size, page * size + size);
  const focusId = rows.some((row) => row.entry.id === navigation.focusId) ? navigation.focusId : (rows[0]?.entry.id ?? null);
  const headers = input.headers ?? sectionHeaders(input.asset, input.judgment ?? null, input.whole ?? null);
  const depths = questionDepths(catalog);
  const rowsHtml = rows
    .map((row) => {
      const header = navigation.filtering ? undefined : headers.get(row.index);
      return (header ? headerMarkup(header) : "") + rowMarkup(rec(row.entry), row.index, input.selectedId, focusId, depths.get(row.entry.id) ?? 0);
    })
    .join("");
  return {
    rows: rowsHtml,
    pagination: paginationMarkup(page, pageCount, rows.length),
    count: countText(navigation, catalog.length),
    status: questionListStatus(catalog.length, navigation.rows.length, navigation.filtering),
    page,
    pageCount,
    navigation,
  };
}

/** The sidebar column: heading and count, filter, hidden status and the list. */
function questionListMarkup(input: ListInput): string {
  const catalog = catalogOf(input.asset);
  const total = catalog.length;
  const position = catalog.findIndex((entry) => entry["id"] === input.selectedId) + 1;
  const query = input.query ?? "";
  const filterOpen = query.trim() !== "";
  const initialCount = `${twoDigits(position)}/${twoDigits(total)}`;
  let filter = "";
  if (total > 1) {
    filter =
      `<button type="button" class="issue-filter-toggle" data-toggle-issue-filter aria-expanded="${filterOpen}" title="${E(t("筛选问题…") + " (Ctrl+K)")}">${E(t("筛选问题…"))}</button>` +
      `<div class="issue-filter-bar" data-issue-filter-bar${filterOpen ? "" : " hidden"}>` +
      `<input type="search" class="issue-filter-input" data-issue-filter value="${E(query)}" aria-label="${E(t("筛选问题…"))}" autocomplete="off">` +
      `<button type="button" class="issue-filter-clear" data-clear-issue-filter${query === "" ? " hidden" : ""}>${E(t("清除"))}</button></div>`;
  }
  let scroll: string;
  if (total === 1) {
    const only = catalog[0] as Rec;
    scroll =
      `<div class="issue-single"><span class="issue-number">01</span>` +
      `<span class="issue-question">${E(str(only["question"]) || str(only["id"]))}</span></div>`;
  } else {
    const drawing = drawQuestionList(input);
    scroll =
      `<ol id="problemIssueList" class="issue-list" data-issue-list role="tablist" aria-orientation="vertical" aria-label="${E(t("这份资产可以回答的问题"))}">${drawing.rows}</ol>` +
      `<div class="issue-list-pagination" data-list-pagination>${drawing.pagination}</div>`;
  }
  const status = questionListStatus(total, total, false);
  return (
    `<div class="issue-index">` +
    `<div class="issue-index-heading"><h2>${E(t("议题数量"))}</h2><span class="issue-count" data-problem-count>${E(initialCount)}</span></div>` +
    filter +
    `<p class="visually-hidden" data-problem-search-status>${E(status)}</p>` +
    `<div class="issue-scroll" data-problem-scroll>${scroll}</div></div>`
  );
}

export { questionListMarkup, drawQuestionList, listPageSize, questionNumber, countText };
export type { ListInput, ListDrawing };
