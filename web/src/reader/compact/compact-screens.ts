// Screens of the compact layout as markup: which screen a reading state
// shows, the screen block itself, and the question rows with their pages.

import { escapeHtml as E } from "../ui/html";
import { questionNavigation, type CatalogEntry, type QuestionNavigation } from "../view-model/read-view-model";
import { routeFor, type MobileScreen, type MobileState, type PageId, type ReadingState } from "../view-model/state-model";

type Translate = (source: string, values?: Readonly<Record<string, unknown>>) => string;

interface PageEntry {
  readonly id: string;
  readonly label: string;
}

interface ScreenRenderers {
  readonly judgment: () => string;
  /** The page panel of the current page. */
  readonly asset: () => string;
  /** The example list, or one example's detail for an id. */
  readonly examples: (exampleId: string | null) => string;
}

interface ScreenInput {
  readonly state: ReadingState;
  readonly asset: Record<string, unknown>;
  readonly pages: readonly PageEntry[];
  readonly t: Translate;
  readonly render: ScreenRenderers;
}

interface QuestionPage {
  readonly navigation: QuestionNavigation;
  readonly page: number;
  readonly pageCount: number;
}

const PAGE_SIZE = 30;
const ROOT_SCREENS: ReadonlySet<MobileScreen> = new Set(["issues", "judgment"]);
const PAGE_SCREENS: ReadonlySet<MobileScreen> = new Set(["assets", "asset", "example"]);

/** The screen a reading state shows in the compact layout. */
function mobileScreen(state: Pick<ReadingState, "page" | "mobile">): MobileScreen {
  const stored = state.mobile?.screen;
  if (state.page === "overview") {
    if (stored === undefined) return "issues";
    return ROOT_SCREENS.has(stored) ? stored : "judgment";
  }
  return stored !== undefined && PAGE_SCREENS.has(stored) ? stored : "asset";
}

/** The compact record of a state, with every missing part at its default. */
function mobileRecord(state: Pick<ReadingState, "page" | "mobile">): MobileState {
  const stored = state.mobile;
  return {
    screen: mobileScreen(state),
    issuePage: stored?.issuePage ?? 0,
    issueScroll: stored?.issueScroll ?? 0,
    assetsScroll: stored?.assetsScroll ?? 0,
    examplesScroll: stored?.examplesScroll ?? 0,
    entryScroll: stored?.entryScroll ?? 0,
    exampleId: stored?.exampleId ?? null,
  };
}

function catalogOf(asset: Record<string, unknown>): CatalogEntry[] {
  const catalog = asset["catalog"];
  return Array.isArray(catalog)
    ? catalog.filter((e): e is CatalogEntry => typeof e === "object" && e !== null && typeof (e as { id?: unknown }).id === "string")
    : [];
}

function titleOf(asset: Record<string, unknown>): string {
  const title = asset["title"];
  return typeof title === "string" && title !== "" ? title : typeof asset["id"] === "string" ? asset["id"] : "";
}

/** The rows of one page of questions; the page is clamped to the last one. */
function questionPage(catalog: readonly CatalogEntry[], selectedId: unknown, query: string, page: number): QuestionPage {
  const navigation = questionNavigation(catalog, selectedId, query);
  const pageCount = Math.max(1, Math.ceil(navigation.rows.length / PAGE_SIZE));
  const clamped = Math.min(Math.max(0, Math.floor(page)), pageCount - 1);
  return { navigation, page: clamped, pageCount };
}

/** The page that holds a question among the navigation's rows (0 when absent). */
function pageOf(navigation: QuestionNavigation, judgmentId: unknown): number {
  const at = navigation.rows.findIndex((row) => row.entry.id === judgmentId);
  return at < 0 ? 0 : Math.floor(at / PAGE_SIZE);
}

function questionRows(page: QuestionPage, selectedId: unknown, sheet: boolean, t: Translate): string {
  const rows = page.navigation.rows.slice(page.page * PAGE_SIZE, (page.page + 1) * PAGE_SIZE);
  return rows
    .map((row) => {
      const current = row.entry.id === selectedId;
      const mark = current ? (sheet ? '<span class="mobile-check" aria-hidden="true"></span>' : "✓") : "›";
      const question = typeof row.entry.question === "string" ? row.entry.question : row.entry.id;
      const inner =
        `<span class="mobile-row-number">${String(row.index + 1).padStart(2, "0")}</span>` +
        `<span class="mobile-row-text">${E(question)}</span><span class="mobile-row-mark" aria-hidden="true">${mark}</span>`;
      const currentAttr = current ? ' aria-current="true"' : "";
      const control = sheet
        ? `<button type="button" class="mobile-directory-row" data-mobile-sheet-question="${E(row.entry.id)}"${currentAttr}>${inner}</button>`
        : `<a class="mobile-directory-row" href="${E(routeFor({ page: "overview", judgmentId: row.entry.id, mobile: { screen: "judgment" } }))}" data-mobile-question="${E(row.entry.id)}"${currentAttr}>${inner}</a>`;
      return `<li${current ? ' class="is-current"' : ""}>${control}</li>`;
    })
    .join("");
}

function pagination(page: QuestionPage, t: Translate): string {
  if (page.pageCount > 1) {
    return (
      `<button type="button" data-mobile-issue-page="${page.page - 1}"${page.page === 0 ? " disabled" : ""}>${E(t("上一页"))}</button>` +
      `<span class="mobile-page-number">${page.page + 1} / ${page.pageCount}</span>` +
      `<button type="button" data-mobile-issue-page="${page.page + 1}"${page.page === page.pageCount - 1 ? " disabled" : ""}>${E(t("下一页"))}</button>`
    );
  }
  return page.navigation.rows.length === 0 ? `<p class="mobile-empty">${E(t("没有找到匹配的问题。"))}</p>` : "";
}

function issuesScreen(input: ScreenInput): string {
  const { asset, state, t } = input;
  const searchable = catalogOf(asset).length >= 10;
  const query = state.issueQuery;
  const search = searchable
    ? `<div class="mobile-issue-search"><input type="search" data-mobile-issue-query placeholder="${E(t("查找问题"))}" aria-label="${E(t("查找问题"))}" value="${E(query)}">` +
      `<button type="button" data-mobile-issue-clear aria-label="${E(t("清除查找"))}"${query === "" ? " hidden" : ""}>×</button></div>`
    : "";
  return (
    `<section class="mobile-issues" aria-labelledby="mobileIssuesHeading"><h2 id="mobileIssuesHeading">${E(t("议题"))}</h2>` +
    `<p class="mobile-asset-name">${E(titleOf(asset))}</p>${search}` +
    `<p class="mobile-issue-status" role="status" aria-live="polite" data-mobile-issue-status></p>` +
    `<ol class="mobile-choice-list mobile-issue-list" data-mobile-issue-list></ol>` +
    `<div class="mobile-pagination" data-mobile-issue-pages></div></section>`
  );
}

function assetsScreen(input: ScreenInput): string {
  const { asset, pages, t, state } = input;
  const rows = pages
    .map((page) => {
      const href = routeFor({ ...state, page: page.id, mobile: { screen: "asset" } });
      return (
        `<li><a class="mobile-directory-row" href="${E(href)}" data-mobile-page="${E(page.id)}">` +
        `<span class="mobile-row-text">${E(page.label)}</span><span class="mobile-row-mark" aria-hidden="true">›</span></a></li>`
      );
    })
    .join("");
  return (
    `<section class="mobile-assets" aria-labelledby="mobileAssetsHeading"><h2 id="mobileAssetsHeading">${E(t("资产"))}</h2>` +
    `<p class="mobile-asset-name">${E(titleOf(asset))}</p><ol class="mobile-choice-list mobile-page-list">${rows}</ol></section>`
  );
}

/** The page panel turned into a region labelled by the screen heading. */
function asRegion(panel: string): string {
  return panel.replace(/^(<[^>]*?)role="tabpanel"/, '$1role="region"').replace(/^(<[^>]*?)aria-labelledby="[^"]*"/, '$1aria-labelledby="mobilePageTitle"');
}

function pageScreen(input: ScreenInput, screen: MobileScreen): string {
  const { state, pages, render } = input;
  if (state.page === "experience") {
    const exampleId = screen === "example" ? (state.mobile?.exampleId ?? null) : null;
    return render.examples(exampleId);
  }
  const label = pages.find((p) => p.id === state.page)?.label ?? state.page;
  return `<h2 id="mobilePageTitle" class="mobile-page-title" tabindex="-1">${E(label)}</h2>${asRegion(render.asset())}`;
}

/** The reading view of the compact layout for the state's screen. */
function screenMarkup(input: ScreenInput): string {
  const screen = mobileScreen(input.state);
  let inner: string;
  if (screen === "issues") inner = issuesScreen(input);
  else if (screen === "assets") inner = assetsScreen(input);
  else if (screen === "judgment") inner = input.render.judgment();
  else inner = pageScreen(input, screen);
  return `<div class="reader-workspace reading-stage mobile-workspace" data-mobile-screen="${screen}"><div class="mobile-column">${inner}</div></div>`;
}

export { PAGE_SIZE, mobileScreen, mobileRecord, catalogOf, titleOf, questionPage, pageOf, questionRows, pagination, screenMarkup };
export type { PageEntry, ScreenRenderers, ScreenInput, QuestionPage, Translate, PageId };
