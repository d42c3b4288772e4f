// The compact controller: one screen at a time, a fixed header and toolbar,
// and bottom sheets for questions, pages, open documents and actions. It keeps
// only its sheet and navigation counters; every position lives in the tab's
// reading state, so switching between compact and wide re-renders from it.

import { escapeHtml as E } from "../ui/html";
import { questionListStatus, t } from "../settings/i18n";
import { questionDestination } from "../view-model/read-view-model";
import type { MobileScreen, MobileState, PageId, ReadingState } from "../view-model/state-model";
import {
  catalogOf,
  mobileRecord,
  mobileScreen,
  pageOf,
  pagination,
  questionPage,
  questionRows,
  screenMarkup,
  titleOf,
  type PageEntry,
  type QuestionPage,
} from "./compact-screens";
import { fileSheet, infoSheet, pagesSheet, sheetTitle, tabsSheet, type DevFile, type SheetTab } from "./compact-sheets";

type Rec = Record<string, unknown>;

interface MobileSnapshot {
  readonly opened: { readonly sessionId?: unknown; readonly asset?: unknown; readonly [key: string]: unknown } | null;
  readonly current: Rec | null;
  readonly state: ReadingState;
}

interface MobileAccess {
  readonly allowed: boolean;
  readonly view: "reading" | "library" | "free-library" | "account";
  readonly held: number;
}

interface PresentOptions {
  readonly focus?: boolean;
  /** The page to show for the "asset" and "example" screens. */
  readonly page?: PageId;
}

/** What the reader controller gives the compact controller. */
interface MobileHost {
  readonly container: Element;
  compact(): boolean;
  readonly pages: readonly PageEntry[];
  current(): MobileSnapshot | null;
  tabs(): readonly SheetTab[];
  access(): MobileAccess;
  present(screen: MobileScreen, patch: Partial<MobileState>, options?: PresentOptions): unknown;
  mobileState(patch: Partial<MobileState>): void;
  capture(): void;
  select(judgmentId: string, options: { focus?: boolean; captureCurrent?: boolean; renderCurrent?: boolean }): Promise<unknown>;
  setIssueQuery(text: string): void;
  open?(): unknown;
  activate(tabId: string): unknown;
  close(tabId: string): unknown;
  pick(): unknown;
  save(tabId: string): unknown;
  theme(): unknown;
  settings(): unknown;
  account(): unknown;
  readonly files: readonly DevFile[];
  sampleMenuMarkup(): string;
  openSample(slug: string): unknown;
  freeLibraryAvailable(): boolean;
  openFreeLibrary(): unknown;
  officialWebsiteAvailable(): boolean;
  openOfficialWebsite(): unknown;
  readonly accountHidden: boolean;
}

interface MobileReader {
  render(asset: unknown, snapshot: MobileSnapshot, whole: unknown, renderJudgment: () => string, renderAsset: () => string, renderExamples: (exampleId: string | null) => string): string;
  bind(): void;
  choose(judgmentId: string): Promise<void>;
  show(kind: string, trigger?: Element | null): void;
  resetView(): void;
  cancelNavigation(): void;
  update(): void;
  capturePosition(state: ReadingState, y: number, expanded: readonly string[]): ReadingState;
  visibleScroll(state: ReadingState): number;
  screen(state: ReadingState): MobileScreen;
  destroy(): void;
}

const READER_TITLE = "判断资产阅读器";
const BACK: Readonly<Partial<Record<MobileScreen, readonly [string, MobileScreen]>>> = {
  judgment: ["议题", "issues"],
  example: ["示例", "asset"],
  asset: ["资产", "assets"],
};
const SCROLL_KEYS: Readonly<Partial<Record<MobileScreen, keyof MobileState>>> = {
  issues: "issueScroll",
  assets: "assetsScroll",
  example: "entryScroll",
};

function rec(value: unknown): Rec {
  return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Rec) : {};
}

function isPlainClick(event: MouseEvent): boolean {
  return event.button === 0 && !event.metaKey && !event.ctrlKey && !event.shiftKey && !event.altKey;
}

function composing(event: Event): boolean {
  return (event as KeyboardEvent).isComposing === true;
}

function cancelled(result: unknown): boolean {
  return rec(result)["status"] === "cancelled";
}

function createMobileReader(host: MobileHost): MobileReader {
  const container = host.container;
  const doc = container.ownerDocument;
  const listeners = new AbortController();
  const signal = listeners.signal;
  let alive = true;
  let sheetGeneration = 0;
  let navigationGeneration = 0;
  let opener: Element | null = null;
  let sheetListeners = new AbortController();
  let sheetQuery = "";
  let sheetPage = 0;

  const find = <T extends Element = HTMLElement>(selector: string): T | null => container.querySelector<T>(selector);
  const dialog = (): HTMLDialogElement | null => find<HTMLDialogElement>("#mobileReaderDialog");
  const dialogTitle = (): HTMLElement | null => find("#mobileDialogTitle, #mobileReaderDialogTitle");
  const dialogBody = (): HTMLElement | null => find("#mobileDialogBody, #mobileReaderDialogBody");

  const snapshot = (): MobileSnapshot | null => host.current();
  const assetOf = (snap: MobileSnapshot | null): Rec => rec(snap?.opened?.asset);
  const hasDocument = (): boolean => snapshot()?.opened != null;
  const readingAllowed = (): boolean => host.access().allowed;
  const currentId = (): unknown => snapshot()?.current?.["id"] ?? snapshot()?.state.judgmentId ?? null;

  // --- question lists ------------------------------------------------

  function drawList(list: Element, pages: Element | null, status: Element | null, page: QuestionPage, sheet: boolean): void {
    list.innerHTML = questionRows(page, currentId(), sheet, t);
    if (pages !== null) pages.innerHTML = pagination(page, t);
    const nav = page.navigation;
    if (status !== null) status.textContent = questionListStatus(catalogOf(assetOf(snapshot())).length, nav.rows.length, nav.filtering);
  }

  function rootPage(): QuestionPage | null {
    const snap = snapshot();
    if (snap === null) return null;
    const stored = mobileRecord(snap.state).issuePage;
    return questionPage(catalogOf(assetOf(snap)), currentId(), snap.state.issueQuery, stored);
  }

  function redrawRoot(): void {
    const list = find("[data-mobile-issue-list]");
    const page = rootPage();
    if (list === null || page === null) return;
    drawList(list, find("[data-mobile-issue-pages]"), find("[data-mobile-issue-status]"), page, false);
    const clear = find("[data-mobile-issue-clear]");
    if (clear !== null) clear.hidden = (snapshot()?.state.issueQuery ?? "") === "";
  }

  function storeRootQuery(text: string): void {
    host.setIssueQuery(text);
    host.mobileState({ issuePage: 0, issueScroll: 0 });
    redrawRoot();
  }

  function bind(): void {
    if (!alive) return;
    redrawRoot();
    const input = find<HTMLInputElement>("[data-mobile-issue-query]");
    if (input !== null) {
      input.addEventListener("input", (event) => {
        if (!composing(event)) storeRootQuery(input.value);
      }, { signal });
      input.addEventListener("compositionend", () => storeRootQuery(input.value), { signal });
      input.addEventListener("keydown", (event) => {
        if (event.key !== "Escape" || composing(event)) return;
        input.value = "";
        storeRootQuery("");
      }, { signal });
    }
    find("[data-mobile-issue-clear]")?.addEventListener("click", () => {
      if (input !== null) input.value = "";
      storeRootQuery("");
      input?.focus();
    }, { signal });
  }

  // --- choosing a judgment -------------------------------------------

  function directoryButton(): HTMLElement | null {
    return find("[data-mobile-directory]");
  }

  async function choose(judgmentId: string): Promise<void> {
    const before = snapshot();
    if (!alive || before?.opened == null || !readingAllowed()) return;
    navigationGeneration += 1;
    const generation = navigationGeneration;
    const session = before.opened.sessionId;
    const same = before.current?.["id"] === judgmentId;
    const focused = doc.activeElement;
    host.capture();
    const result = await host.select(judgmentId, { focus: false, captureCurrent: false, renderCurrent: false });
    if (!alive || generation !== navigationGeneration || cancelled(result)) return;
    const after = snapshot();
    if (after?.opened == null || after.opened.sessionId !== session || !readingAllowed()) return;
    const selected = after.current?.["id"];
    if (selected !== undefined && selected !== judgmentId) return;
    await host.present("judgment", {}, { focus: !same });
    if (!same) return;
    const back = focused instanceof HTMLElement && focused.isConnected ? focused : directoryButton();
    back?.focus();
  }

  function step(offset: number): void {
    const catalog = catalogOf(assetOf(snapshot()));
    const at = catalog.findIndex((entry) => entry.id === currentId());
    const next = catalog[at + offset];
    if (at >= 0 && next !== undefined) void choose(next.id);
  }

  // --- sheets --------------------------------------------------------

  function closeSheet(returnFocus = true): void {
    const d = dialog();
    const back = opener;
    opener = null;
    if (d?.open) {
      if (typeof d.close === "function") d.close();
      else d.removeAttribute("open");
    }
    if (!returnFocus) return;
    const target = back instanceof HTMLElement && back.isConnected ? back : directoryButton();
    target?.focus();
  }

  function sheetQuestionPage(): QuestionPage {
    const snap = snapshot();
    return questionPage(catalogOf(assetOf(snap)), currentId(), sheetQuery, sheetPage);
  }

  function drawSheetQuestions(focusId: string | null = null): void {
    const body = dialogBody();
    const list = body?.querySelector("[data-mobile-sheet-list]") ?? null;
    if (body === null || list === null) return;
    const page = sheetQuestionPage();
    sheetPage = page.page;
    drawList(list, body.querySelector("[data-mobile-sheet-pages]"), body.querySelector("[data-mobile-sheet-status]"), page, true);
    if (focusId !== null) body.querySelector<HTMLElement>(`[data-mobile-sheet-question="${CSS.escape(focusId)}"]`)?.focus();
  }

  function issuesSheetBody(): string {
    const searchable = catalogOf(assetOf(snapshot())).length >= 10;
    const search = searchable
      ? `<input type="search" class="mobile-sheet-search" data-mobile-sheet-query placeholder="${E(t("查找问题"))}" aria-label="${E(t("查找问题"))}" value="${E(sheetQuery)}">`
      : "";
    return (
      `${search}<p class="mobile-issue-status" role="status" aria-live="polite" data-mobile-sheet-status></p>` +
      `<ol class="mobile-choice-list mobile-issue-list" data-mobile-sheet-list></ol><div class="mobile-pagination" data-mobile-sheet-pages></div>`
    );
  }

  function wireIssuesSheet(body: HTMLElement, generation: number): void {
    const live = (): boolean => alive && generation === sheetGeneration;
    const signal = sheetListeners.signal;
    const input = body.querySelector<HTMLInputElement>("[data-mobile-sheet-query]");
    const typed = (): void => {
      if (!live() || input === null) return;
      sheetQuery = input.value;
      host.setIssueQuery(sheetQuery);
      sheetPage = sheetQuery.trim() === "" ? pageOf(sheetQuestionPage().navigation, currentId()) : 0;
      drawSheetQuestions();
    };
    input?.addEventListener("input", (event) => {
      if (!composing(event)) typed();
    }, { signal });
    input?.addEventListener("compositionend", typed, { signal });
    input?.addEventListener("keydown", (event) => {
      if (!live() || composing(event)) return;
      if (event.key === "Escape") {
        event.preventDefault();
        if (input.value !== "") {
          input.value = "";
          typed();
        } else closeSheet();
      } else if (event.key === "ArrowDown") {
        event.preventDefault();
        sheetPage = 0;
        drawSheetQuestions();
        body.querySelector<HTMLElement>("[data-mobile-sheet-question]")?.focus();
      }
    }, { signal });
    body.addEventListener("keydown", (event) => {
      const row = (event.target as Element | null)?.closest?.("[data-mobile-sheet-question]");
      if (!live() || row == null || composing(event) || event.metaKey || event.ctrlKey || event.altKey || event.shiftKey) return;
      const destination = questionDestination(sheetQuestionPage().navigation.rows, row.getAttribute("data-mobile-sheet-question"), event.key);
      if (destination === null) return;
      event.preventDefault();
      const id = destination.entry.id;
      void host.select(id, { focus: false }).then(() => {
        if (!live()) return;
        sheetPage = pageOf(sheetQuestionPage().navigation, id);
        drawSheetQuestions(id);
      });
      sheetPage = pageOf(sheetQuestionPage().navigation, id);
      drawSheetQuestions(id);
    }, { signal });
  }

  function infoBody(): string {
    const compact = host.compact();
    return infoSheet(
      {
        compact,
        hasDocument: hasDocument(),
        openTabs: host.access().held,
        freeLibrary: host.freeLibraryAvailable(),
        website: host.officialWebsiteAvailable(),
        samplesMarkup: host.sampleMenuMarkup(),
        accountHidden: host.accountHidden,
      },
      t,
    );
  }

  function sheetBody(kind: string): string {
    const state = snapshot()?.state;
    switch (kind) {
      case "issues":
        return issuesSheetBody();
      case "pages":
        return pagesSheet(host.pages, state?.page ?? "");
      case "tabs":
        return tabsSheet(host.tabs(), t);
      case "info":
        return infoBody();
      default:
        return fileSheet(host.files, t);
    }
  }

  function show(kind: string, trigger: Element | null = null): void {
    if (!alive) return;
    const guarded = kind !== "info" && kind !== "pages";
    if (guarded && !readingAllowed()) {
      resetView();
      return;
    }
    const d = dialog();
    const title = dialogTitle();
    const body = dialogBody();
    if (d === null || body === null) return;
    sheetGeneration += 1;
    const generation = sheetGeneration;
    sheetListeners.abort();
    sheetListeners = new AbortController();
    opener = trigger ?? doc.activeElement;
    if (kind === "issues") {
      sheetQuery = snapshot()?.state.issueQuery ?? "";
      sheetPage = 0;
      sheetPage = pageOf(sheetQuestionPage().navigation, currentId());
    }
    d.dataset["mobileSheet"] = kind;
    if (title !== null) title.textContent = t(sheetTitle(kind));
    body.innerHTML = sheetBody(kind);
    if (kind === "issues") {
      drawSheetQuestions();
      wireIssuesSheet(body, generation);
    }
    if (!d.open) {
      if (typeof d.showModal === "function") d.showModal();
      else d.setAttribute("open", "");
    }
    d.querySelector<HTMLElement>("[data-mobile-dismiss]")?.focus();
  }

  function sheetClick(target: Element): void {
    const generation = sheetGeneration;
    const live = (): boolean => alive && generation === sheetGeneration;
    const control = target.closest(
      "[data-mobile-dismiss], [data-mobile-sheet-question], [data-mobile-issue-page], [data-mobile-sheet-page], [data-mobile-sheet-tab], [data-mobile-sheet-close], [data-mobile-sheet-action], [data-mobile-sample]",
    );
    if (control === null || !live()) return;
    const attr = (name: string): string => control.getAttribute(name) ?? "";
    if (control.hasAttribute("data-mobile-dismiss")) {
      closeSheet();
    } else if (control.hasAttribute("data-mobile-sheet-question")) {
      const id = attr("data-mobile-sheet-question");
      closeSheet(false);
      if (host.compact()) void choose(id);
      else void host.select(id, { focus: true });
    } else if (control.hasAttribute("data-mobile-issue-page")) {
      sheetPage = Number(attr("data-mobile-issue-page"));
      drawSheetQuestions();
    } else if (control.hasAttribute("data-mobile-sheet-page")) {
      const page = attr("data-mobile-sheet-page") as PageId;
      closeSheet(false);
      void host.present("asset", { exampleId: null }, { focus: true, page });
    } else if (control.hasAttribute("data-mobile-sheet-tab")) {
      closeSheet(false);
      void host.activate(attr("data-mobile-sheet-tab"));
    } else if (control.hasAttribute("data-mobile-sheet-close")) {
      void Promise.resolve(host.close(attr("data-mobile-sheet-close"))).then(() => {
        if (!live()) return;
        const body = dialogBody();
        if (body !== null) body.innerHTML = tabsSheet(host.tabs(), t);
      });
    } else if (control.hasAttribute("data-mobile-sample")) {
      closeSheet(false);
      void host.openSample(attr("data-mobile-sample"));
    } else {
      sheetAction(attr("data-mobile-sheet-action"));
    }
  }

  function sheetAction(name: string): void {
    const activeTab = host.tabs().find((tab) => tab.active)?.id;
    if (name === "theme") {
      void host.theme();
      return;
    }
    if (name === "tabs") {
      show("tabs", opener);
      return;
    }
    closeSheet(false);
    if (name === "pick") void host.pick();
    else if (name === "free-library") void host.openFreeLibrary();
    else if (name === "website") void host.openOfficialWebsite();
    else if (name === "save" && activeTab !== undefined) void host.save(activeTab);
    else if (name === "close" && activeTab !== undefined) void host.close(activeTab);
    else if (name === "account") void host.account();
    else if (name === "settings") void host.settings();
  }

  // --- header and toolbar --------------------------------------------

  function backButton(): HTMLButtonElement | null {
    const header = find(".mobile-reader-header");
    if (header === null) return null;
    let button = header.querySelector<HTMLButtonElement>(".mobile-back-button");
    if (button === null) {
      button = doc.createElement("button");
      button.type = "button";
      button.className = "mobile-back-button";
      button.hidden = true;
      header.insertBefore(button, header.firstChild);
    }
    return button;
  }

  function toolbarSlot(): HTMLElement | null {
    const toolbar = find(".mobile-reader-toolbar");
    if (toolbar === null) return null;
    let slot = toolbar.querySelector<HTMLElement>("[data-mobile-toolbar-screen]");
    if (slot === null) {
      slot = doc.createElement("div");
      slot.className = "mobile-toolbar-screen";
      slot.setAttribute("data-mobile-toolbar-screen", "");
      toolbar.appendChild(slot);
    }
    return slot;
  }

  function judgmentToolbar(): string {
    const catalog = catalogOf(assetOf(snapshot()));
    const at = catalog.findIndex((entry) => entry.id === currentId());
    return (
      `<button type="button" data-mobile-step="-1"${at <= 0 ? " disabled" : ""}>${E(t("上一题"))}</button>` +
      // Named by its visible words; the longer phrase is its tooltip.
      `<button type="button" class="mobile-directory-button" data-mobile-directory title="${E(t("打开议题目录"))}">` +
      `<span class="mobile-directory-position">${at + 1} / ${catalog.length}</span><span class="mobile-directory-label">${E(t("目录"))} <span aria-hidden="true">⌄</span></span></button>` +
      `<button type="button" data-mobile-step="1"${at < 0 || at >= catalog.length - 1 ? " disabled" : ""}>${E(t("下一题"))}</button>`
    );
  }

  function rootToolbar(screen: MobileScreen): string {
    const link = (root: "assets" | "issues", page: PageId, source: string): string => {
      const href = `#${new URLSearchParams({ page, screen: root }).toString()}`;
      return `<a href="${E(href)}" data-mobile-root="${root}"${screen === root ? ' aria-current="page"' : ""}>${E(t(source))}</a>`;
    };
    return link("assets", "view", "资产") + link("issues", "overview", "判断");
  }

  function pageLabel(page: string): string {
    return host.pages.find((p) => p.id === page)?.label ?? page;
  }

  function syncChrome(snap: MobileSnapshot | null, reading: boolean): void {
    const screen = snap !== null && reading ? mobileScreen(snap.state) : null;
    const back = backButton();
    const backTo = screen === null ? undefined : BACK[screen];
    if (back !== null) {
      back.hidden = backTo === undefined;
      if (backTo !== undefined) {
        back.textContent = `‹ ${t(backTo[0])}`;
        back.dataset["mobileBack"] = backTo[1];
      }
    }
    const slot = toolbarSlot();
    const toolbar = find(".mobile-reader-toolbar");
    let markup = "";
    if (screen === "judgment") markup = judgmentToolbar();
    else if ((screen === "issues" || screen === "assets") && snap !== null) markup = rootToolbar(screen);
    if (slot !== null) slot.innerHTML = markup;
    if (toolbar !== null) {
      toolbar.hidden = markup === "";
      for (const own of toolbar.querySelectorAll<HTMLElement>(":scope > [data-mobile-action]")) own.hidden = markup !== "";
    }
    const title = find("#mobileAssetTitle");
    if (title !== null && screen === "asset" && snap !== null) {
      title.innerHTML =
        // The name starts with the visible page name, then says what the button does.
        `<button type="button" class="mobile-page-switch" data-mobile-page-switch aria-label="${E(`${pageLabel(snap.state.page)} · ${t("切换资产内容")}`)}">` +
        `${E(pageLabel(snap.state.page))} <span aria-hidden="true">⌄</span></button>`;
    } else if (title !== null && screen === "example") {
      title.textContent = t("示例");
    }
    container.setAttribute("data-mobile-pane", screen ?? host.access().view);
  }

  function update(): void {
    if (!alive) return;
    const access = host.access();
    const snap = snapshot();
    const reading = access.view === "reading" && snap?.opened != null;
    const title = find("#mobileAssetTitle");
    if (title !== null) {
      if (access.view === "free-library") title.textContent = t("判断资产库");
      else if (access.view === "reading") title.textContent = snap?.opened != null ? titleOf(assetOf(snap)) || t(READER_TITLE) : t(READER_TITLE);
      else title.textContent = t(READER_TITLE);
    }
    const count = find("#mobileOpenCount");
    if (count !== null) count.textContent = String(access.held);
    if (host.compact()) syncChrome(snap, reading);
    else {
      const back = backButton();
      if (back !== null) back.hidden = true;
    }
  }

  // --- clicks --------------------------------------------------------

  function onClick(event: MouseEvent): void {
    const target = event.target as Element | null;
    if (!alive || target === null || typeof target.closest !== "function") return;
    const d = dialog();
    if (d !== null && d.contains(target)) {
      sheetClick(target);
      return;
    }
    if (target.closest("#mobileReaderInfo") !== null) {
      show("info", target.closest("#mobileReaderInfo"));
      return;
    }
    if (!host.compact() || !readingAllowed()) return;
    const control = target.closest<HTMLElement>(
      "[data-mobile-question], [data-mobile-root], [data-mobile-page], [data-mobile-example], [data-mobile-issue-page], .mobile-back-button, [data-mobile-step], [data-mobile-directory], [data-mobile-page-switch]",
    );
    if (control === null) return;
    if (control.tagName === "A" && !isPlainClick(event)) return;
    event.preventDefault();
    const attr = (name: string): string => control.getAttribute(name) ?? "";
    if (control.hasAttribute("data-mobile-question")) void choose(attr("data-mobile-question"));
    else if (control.hasAttribute("data-mobile-root")) {
      const root = attr("data-mobile-root") === "assets" ? "assets" : "issues";
      void host.present(root, { exampleId: null }, { focus: true });
    } else if (control.hasAttribute("data-mobile-page")) {
      void host.present("asset", { exampleId: null }, { focus: true, page: attr("data-mobile-page") as PageId });
    } else if (control.hasAttribute("data-mobile-example")) {
      void host.present("example", { exampleId: attr("data-mobile-example"), entryScroll: 0 }, { focus: true, page: "experience" });
    } else if (control.hasAttribute("data-mobile-issue-page")) {
      void host.present("issues", { issuePage: Number(attr("data-mobile-issue-page")), issueScroll: 0 }, { focus: true });
    } else if (control.classList.contains("mobile-back-button")) {
      const to = attr("data-mobile-back") as MobileScreen;
      void host.present(to, { exampleId: null }, { focus: true });
    } else if (control.hasAttribute("data-mobile-step")) {
      step(Number(attr("data-mobile-step")));
    } else if (control.hasAttribute("data-mobile-directory")) {
      show("issues", control);
    } else {
      show("pages", control);
    }
  }

  container.addEventListener("click", onClick as EventListener, { signal });
  dialog()?.addEventListener("cancel", (event) => {
    event.preventDefault();
    closeSheet();
  }, { signal });

  // --- positions and lifecycle ---------------------------------------

  function scrollKey(state: ReadingState): keyof MobileState | undefined {
    const screen = mobileScreen(state);
    if (screen === "asset" && state.page === "experience") return "examplesScroll";
    return SCROLL_KEYS[screen];
  }

  function capturePosition(state: ReadingState, y: number, expanded: readonly string[]): ReadingState {
    const key = scrollKey(state);
    if (key === undefined) return state;
    const offset = Number.isFinite(y) ? Math.max(0, y) : 0;
    return { ...state, expanded: [...expanded], mobile: { ...mobileRecord(state), [key]: offset } };
  }

  function visibleScroll(state: ReadingState): number {
    const key = scrollKey(state);
    if (key === undefined || state.mobile === undefined) return state.scrollY;
    const value = state.mobile[key];
    return typeof value === "number" ? value : state.scrollY;
  }

  function resetView(): void {
    sheetGeneration += 1;
    sheetListeners.abort();
    navigationGeneration += 1;
    const focused = doc.activeElement;
    const d = dialog();
    if (d?.open) {
      // The element that had focus must not take it back while the sheet closes.
      if (focused instanceof HTMLElement) focused.blur();
      closeSheet(false);
    }
    opener = null;
    const body = dialogBody();
    const title = dialogTitle();
    if (body !== null) body.innerHTML = "";
    if (title !== null) title.textContent = "";
  }

  function destroy(): void {
    if (!alive) return;
    resetView();
    alive = false;
    listeners.abort();
  }

  return {
    render: (asset, snap, _whole, renderJudgment, renderAsset, renderExamples) =>
      screenMarkup({
        state: snap.state,
        asset: rec(asset),
        pages: host.pages,
        t,
        render: { judgment: renderJudgment, asset: renderAsset, examples: renderExamples },
      }),
    bind,
    choose,
    show,
    resetView,
    cancelNavigation: () => {
      navigationGeneration += 1;
    },
    update,
    capturePosition,
    visibleScroll,
    screen: (state) => mobileScreen(state),
    destroy,
  };
}

export { createMobileReader };
export type { MobileHost, MobileReader, MobileSnapshot, MobileAccess, PresentOptions };
