// The reading pages of the active tab: drawing its page (wide workspace or
// compact screen, the atlas over the view page, the judgment page's list),
// recording where the reader is on it, switching pages and selecting
// judgments, the reading view's shortcuts, and honouring focus intents once
// the drawing is on screen.

import { createJudgmentController, type JudgmentController } from "./judgment-controller";
import { catalogOf, workspaceMarkup } from "./workspace";
import { drawPage, JUDGMENT_VIEWS } from "./workspace-pages";
import { bindConceptSearch } from "./workspace-search";
import { mobileExamples } from "./reading-pages";
import { judgmentPageMarkup } from "./judgment-page";
import { runTransition, transitionDirection } from "./workspace-transition";
import { setPresentation } from "./judgment-page-behaviour";
import { applyDisclosures, captureDisclosures } from "./disclosure-state";
import { isRecord, openedOf, unavailable } from "../shell/controller-common";
import type { FailureReply, NoticeLine } from "../shell/controller-notices";
import type { DrawToken, FocusIntent, MountOptions, ReaderGuard, Tab } from "../shell/controller-types";
import type { AtlasController } from "../atlas/atlas-controller";
import { prewarmSpecimenWebGL } from "../atlas/atlas-webgl";
import type { MobileReader } from "../compact/mobile-reader";
import type { Translator } from "../settings/i18n";
import type { ResponsiveContainers } from "../ui/responsive";
import type { Reply } from "../session/read-session";
import { readingState, type PageId, type ReadingState } from "../view-model/state-model";

const TITLE_SEPARATOR = " · ";
// Command/Control + 1 … 6 in the wide layout.
const SHORTCUT_PAGES: readonly PageId[] = ["view", "kernel", "boundary", "overview", "experience", "file"];
const READER_DIALOGS =
  "#settingsDialog, #authDialog, #agentConnectDialog, #visualDiffDialog, #healthCheckDialog, #hubExplorerDialog, #mobileReaderDialog";

const inTextField = (target: EventTarget | null): boolean =>
  target instanceof Element &&
  (target.closest("input, textarea, select, [contenteditable=''], [contenteditable='true']") !== null);

interface NavigateOptions {
  readonly fromHistory?: boolean;
  readonly state?: unknown;
  readonly focus?: FocusIntent;
  readonly captureCurrent?: boolean;
}

interface SelectOptions {
  readonly focus?: boolean;
  readonly captureCurrent?: boolean;
  readonly renderCurrent?: boolean;
}

interface ReadingControllerContext {
  readonly container: Element;
  // The tab's translated copy drawn over a view while the copy is shown.
  readonly overlay?: <T>(tab: Tab, view: T) => T;
  // The element carrying the layout flags (the document element when the reader owns the page).
  readonly layoutRoot: Element;
  // The reader owns the page: it sets the document title and runs view transitions.
  readonly ownsPage: boolean;
  readonly win: Window | null;
  readonly guard: ReaderGuard;
  readonly t: Translator["t"];
  readonly pageLabel: Translator["pageLabel"];
  readonly count: Translator["uiCount"];
  getLanguage(): string;
  readonly renderPage: MountOptions["renderPage"];
  readonly notices: Pick<NoticeLine, "show" | "hold" | "clear">;
  showFailure(reply: FailureReply): void;
  compact(): boolean;
  reducedMotion(): boolean;
  active(): Tab | null;
  hasTab(tabId: string): boolean;
  setTimer(run: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
  readonly mobile: MobileReader;
  readonly atlas: AtlasController;
  readonly responsive: ResponsiveContainers;
  updateRoute(replace?: boolean): void;
  render(focus?: FocusIntent): Promise<void>;
  // Closes the active tab and moves the focus to what replaces it.
  closeActiveTab(): void;
}

interface ReadingController {
  readonly judgmentPage: JudgmentController;
  /** Draws the tab's current page; `token` is what the drawing started in. */
  drawTab(tab: Tab, token: DrawToken, focus: FocusIntent): Promise<void>;
  /** Records the open disclosures and scroll offsets of the page on screen in the active tab. */
  capture(options?: { historyEntry?: boolean }): void;
  navigate(page: string, options?: NavigateOptions): Promise<Reply | undefined>;
  select(judgmentId: string, options?: SelectOptions): Promise<Reply | undefined>;
  focusLater(target: () => HTMLElement | null, draw: number, tab: Tab | null): void;
  /** The reading view's shortcuts, document-wide: search, close, page by number, next and previous judgment. */
  handleShortcut(event: KeyboardEvent): void;
  dispose(): void;
}

function createReadingController(context: ReadingControllerContext): ReadingController {
  const { container, layoutRoot, win, guard, active, mobile, t } = context;
  const doc = container.ownerDocument;
  const find = <E extends Element = HTMLElement>(selector: string): E | null => container.querySelector<E>(selector);

  // The notice of a page waiting for the work's materials, and the drawing it
  // belongs to. It leaves with that drawing: when the model arrives, and when
  // the reader moves on first (another page, tab or view). Leaving, it gives the
  // line back to the notice it covered, unless a later notice replaced it.
  let materialsNotice: (() => void) | null = null;
  const showMaterialsNotice = (): (() => void) => {
    const end = context.notices.hold(t("正在读取作品材料…"));
    materialsNotice = end;
    return end;
  };
  const dropMaterialsNotice = (owner: (() => void) | null = materialsNotice): void => {
    if (owner === null || materialsNotice !== owner) return;
    materialsNotice = null;
    owner();
  };

  function capture({ historyEntry = true }: { historyEntry?: boolean } = {}): void {
    const tab = active();
    if (tab === null || guard.view === "account" || openedOf(tab) === null) return;
    const state = tab.session.snapshot().state;
    const expanded = captureDisclosures(container, state.expanded);
    const scrollY = win?.scrollY ?? 0;
    if (context.compact()) {
      tab.session.setReadingState(mobile.capturePosition(state, scrollY, expanded));
      if (historyEntry) context.updateRoute(true);
      return;
    }
    const list = find("[data-problem-scroll]");
    tab.pagePositions.set(state.page, {
      scrollY,
      issueScrollY: list?.scrollTop ?? 0,
      issueFirstId: list?.querySelector("[data-question]")?.getAttribute("data-question") ?? null,
      issueQuery: state.issueQuery,
    });
    tab.session.setReadingState({ ...state, scrollY, expanded });
    if (historyEntry) context.updateRoute(true);
  }

  function documentTitle(tab: Tab, page: PageId): void {
    if (!context.ownsPage) return;
    const label = page === "overview" ? t("判断") : context.pageLabel(page);
    doc.title = [tab.title, label, "VELM"].join(TITLE_SEPARATOR);
  }

  // A focus intent is honoured in the next frame, and only when the window has
  // focus, the user left focus where it was (or on nothing after the focused
  // element went away) and the same drawing of the same tab is still shown.
  function focusLater(target: () => HTMLElement | null, draw: number, tab: Tab | null): void {
    const before = doc.activeElement;
    const frame = win?.requestAnimationFrame?.bind(win) ?? ((run: () => void) => context.setTimer(run, 16));
    frame(() => {
      if (!guard.mounted || draw !== guard.drawGeneration || active() !== tab || guard.view !== "reading") return;
      if (typeof doc.hasFocus === "function" && !doc.hasFocus()) return;
      const now = doc.activeElement;
      const resting = now === null || now === doc.body;
      if (now !== before && !(before !== null && !before.isConnected && resting)) return;
      target()?.focus({ preventScroll: true });
    });
  }

  // The judgment page is where a reader starts for the atlas: its WebGL engine
  // is made ready one frame and 120 ms after the page is drawn, when idle.
  function prewarmAtlas(draw: number, tab: Tab): void {
    const frame = win?.requestAnimationFrame?.bind(win) ?? ((run: () => void) => context.setTimer(run, 16));
    frame(() => {
      context.setTimer(() => {
        if (!guard.mounted || draw !== guard.drawGeneration || active() !== tab) return;
        prewarmSpecimenWebGL();
      }, 120);
    });
  }

  // The judgment page's first drawing used to resolve the reader's fonts in
  // its own task: each size, weight and style of the font stacks not used
  // before costs fontconfig 10-15 ms here, about 60 ms for that page. While
  // another page of the tab is shown, a copy of the judgment page is put
  // into the page and styled a few elements at a time, each task taking it
  // out again before it ends (no frame and no other task ever sees it; only
  // mutation observers hear of it), and the judgment page's drawing finds
  // the fonts resolved.
  let judgmentFontsResolved = false;
  function prewarmJudgmentFonts(draw: number, tab: Tab, main: HTMLElement): void {
    if (judgmentFontsResolved) return;
    const view = doc.defaultView;
    if (view === null) return;
    const current = (): boolean => guard.mounted && draw === guard.drawGeneration && active() === tab && main.isConnected;
    let nodes: ChildNode[] = [];
    let elements: Element[] = [];
    let next = 0;
    const styleSome = (): void => {
      if (!current()) return;
      const started = performance.now();
      main.append(...nodes);
      try {
        // An element whose fonts are new takes 10-15 ms alone; the rest are quick.
        while (next < elements.length && performance.now() - started < 1) {
          const element = elements[next]!;
          (element as HTMLElement).style?.removeProperty("display");
          void view.getComputedStyle(element).fontFamily;
          next += 1;
        }
      } finally {
        for (const node of nodes) node.remove();
      }
      if (next < elements.length) context.setTimer(styleSome, 0);
      else judgmentFontsResolved = true;
    };
    const prepare = (): void => {
      if (!current()) return;
      const snapshot = tab.session.snapshot();
      const state: ReadingState = { ...snapshot.state, page: "overview" };
      const opened = openedOf(tab) ?? {};
      const asset = isRecord(opened["asset"]) ? opened["asset"] : {};
      const drawn = drawPage({ page: "overview", asset, current: snapshot.current, whole: snapshot.whole, state, compact: false, viewportWidth: win?.innerWidth ?? 1024 });
      const box = doc.createElement("div");
      box.innerHTML = workspaceMarkup({
        opened,
        state,
        lastAssetPage: tab.lastAssetPage,
        current: snapshot.current,
        whole: snapshot.whole,
        t,
        pageLabel: context.pageLabel,
        compact: false,
        ...(drawn.content !== undefined ? { content: drawn.content } : {}),
        ...(drawn.questionIndex !== undefined ? { questionIndex: drawn.questionIndex } : {}),
        language: context.getLanguage(),
        count: context.count,
      });
      nodes = [...box.childNodes];
      elements = [...box.querySelectorAll("*")];
      // Fonts are resolved for what is rendered: the copy's elements enter
      // the rendering one by one, in document order (ancestors first).
      for (const element of elements) (element as HTMLElement).style?.setProperty("display", "none", "important");
      context.setTimer(styleSome, 0);
    };
    const frame = win?.requestAnimationFrame?.bind(win) ?? ((run: () => void) => context.setTimer(run, 16));
    frame(() => context.setTimer(prepare, 250));
  }

  const judgmentPage = createJudgmentController({
    container,
    ...(context.overlay ? { overlay: context.overlay } : {}),
    layoutRoot,
    win,
    guard,
    compact: context.compact,
    reducedMotion: context.reducedMotion,
    active,
    hasTab: context.hasTab,
    setTimer: context.setTimer,
    clearTimer: context.clearTimer,
    select: (judgmentId, options) => select(judgmentId, options),
    updateRoute: (replace) => context.updateRoute(replace),
    capture: () => capture(),
    render: (focus) => context.render(focus),
    focusLater,
    documentTitle,
    showFailure: context.showFailure,
  });

  async function drawTab(tab: Tab, { draw, generation, signal }: DrawToken, focus: FocusIntent): Promise<void> {
    const stale = (): boolean =>
      !guard.mounted || draw !== guard.drawGeneration || generation !== guard.viewGeneration || active() !== tab || signal.aborted;
    // A drawing that begins ends any earlier one's wait for the materials.
    dropMaterialsNotice();
    let snapshot = tab.session.snapshot();
    if (snapshot.current === null) {
      const first = catalogOf(openedOf(tab) ?? {})[0]?.id ?? null;
      const judgmentId = snapshot.state.judgmentId ?? first;
      if (judgmentId !== null) {
        const answer = await tab.session.select(judgmentId);
        if (stale()) return;
        if (answer.status !== "available" && answer.status !== "cancelled") context.showFailure(answer);
        snapshot = tab.session.snapshot();
      }
    }
    const state = snapshot.state;
    const page = state.page;
    if (page !== "overview") tab.lastAssetPage = page;
    let whole = snapshot.whole;
    const assetsScreen = context.compact() && mobile.screen(state) === "assets";
    if (page !== "overview" && !assetsScreen) {
      const waiting = showMaterialsNotice();
      const answer = page === "view" ? await tab.session.readAsset({ signal }) : await tab.session.readAssetContext(page, { signal });
      // A model that arrives after the reader left the page is not drawn.
      if (stale() || tab.session.snapshot().state.page !== page) {
        dropMaterialsNotice(waiting);
        return;
      }
      dropMaterialsNotice(waiting);
      if (answer.status === "available" && isRecord(answer.data)) {
        whole = answer.data;
      } else {
        context.showFailure(answer);
        whole = null;
      }
    }
    // Drawing the workspace keeps the transition and presentation flags.
    layoutRoot.setAttribute("data-reader-mode", "reading");
    layoutRoot.setAttribute("data-reader-access", "reading");
    layoutRoot.setAttribute("data-reader-section-mode", page === "overview" ? "issues" : "asset");
    layoutRoot.setAttribute("data-reader-intro", page === "view" ? "visible" : "hidden");
    const main = find("#app");
    if (main !== null) drawWorkspace(tab, main, { state, whole, assetsScreen }, signal, stale);
    tab.presentedJudgmentId = state.judgmentId;
    applyDisclosures(container, state.expanded);
    documentTitle(tab, page);
    mobile.update();
    if (page === "overview" && !context.compact()) prewarmAtlas(draw, tab);
    else if (main !== null && !context.compact() && context.renderPage === undefined) prewarmJudgmentFonts(draw, tab, main);
    if (focus !== false) {
      const title = page === "overview" ? "#mechanismTitle, #judgmentTitle" : "#assetTitle";
      const selector = typeof focus === "string" ? focus : title;
      focusLater(() => find(selector) ?? find(title), draw, tab);
    }
    if (win !== null && typeof win.scrollTo === "function") {
      try {
        win.scrollTo(0, context.compact() ? mobile.visibleScroll(state) : state.scrollY);
      } catch {
        // Some hosts (test DOMs) do not scroll; the position stays recorded.
      }
    }
  }

  // Replaces the main region by the page (or compact screen) and binds what it holds.
  function drawWorkspace(
    tab: Tab,
    main: HTMLElement,
    { state, whole: wholeRead, assetsScreen }: { state: ReadingState; whole: Record<string, unknown> | null; assetsScreen: boolean },
    signal: AbortSignal,
    stale: () => boolean,
  ): void {
    const page = state.page;
    const shown = <T>(view: T): T => (context.overlay ? context.overlay(tab, view) : view);
    const opened = shown(openedOf(tab) ?? {});
    const current = shown(tab.session.snapshot().current);
    const whole = shown(wholeRead);
    const asset = isRecord(opened["asset"]) ? opened["asset"] : {};
    // The atlas counts from the session's snapshot and the judgments read so far.
    const atlasInput = { snapshot: tab.session.snapshot(), judgments: tab.session.cachedJudgments() };
    const drawn =
      context.renderPage !== undefined
        ? { content: context.renderPage({ page, opened, current, whole, state, compact: context.compact() }) }
        : drawPage({ page, asset, current, whole, state, compact: context.compact(), viewportWidth: win?.innerWidth ?? 1024, ...atlasInput });
    const content = drawn.content;
    const questionIndex = "questionIndex" in drawn ? drawn.questionIndex : undefined;
    judgmentPage.releaseList();
    context.atlas.dispose();
    context.responsive.disconnect();
    if (context.compact()) {
      const snap = tab.session.snapshot();
      main.innerHTML = mobile.render(
        asset,
        { opened: shown(snap.opened), current, state },
        whole,
        () => judgmentPageMarkup({ asset, judgment: current, compact: true, views: JUDGMENT_VIEWS }),
        () => drawPage({ page, asset, current, whole, state, compact: true, viewportWidth: win?.innerWidth ?? 0, ...atlasInput }).content ?? "",
        (exampleId) => mobileExamples(asset, whole, exampleId),
      );
    } else {
      main.innerHTML = workspaceMarkup({
        opened,
        state,
        lastAssetPage: tab.lastAssetPage,
        current,
        whole,
        t,
        pageLabel: context.pageLabel,
        compact: context.compact(),
        ...(content !== undefined ? { content } : {}),
        ...(questionIndex !== undefined ? { questionIndex } : {}),
        language: context.getLanguage(),
        count: context.count,
      });
    }
    if (page !== "overview") layoutRoot.removeAttribute("data-reader-presentation");
    context.responsive.observe(main);
    if (context.compact()) mobile.bind();
    else if (page === "overview") judgmentPage.bindList(tab, main, asset, current, whole);
    if (page === "kernel") bindConceptSearch(main, t, signal);
    if (page === "view" && !assetsScreen && context.renderPage === undefined) context.atlas.show(tab, main, asset, whole, signal, stale);
  }

  // Page switching.
  async function navigate(
    page: string,
    { fromHistory = false, state, captureCurrent = true, focus = false }: NavigateOptions = {},
  ): Promise<Reply | undefined> {
    if (!guard.mounted || guard.view !== "reading") return unavailable();
    const tab = active();
    if (tab === null || openedOf(tab) === null) return undefined;
    const previous = tab.session.snapshot().state;
    if (previous.page === page && !fromHistory && state === undefined) return undefined;
    const modeSwitchTop = find(".mode-switch")?.getBoundingClientRect().top ?? null;
    if (captureCurrent) capture({ historyEntry: !fromHistory });
    // Only the fields the explicit state carries replace the current ones.
    const explicit = isRecord(state) ? state : {};
    const stored = tab.pagePositions.get(page);
    const scrollY = typeof explicit["scrollY"] === "number" ? explicit["scrollY"] : (stored?.scrollY ?? 0);
    const base = tab.session.snapshot().state;
    const merged = readingState({ ...base, ...explicit, assetId: base.assetId, page, scrollY });
    const generation = guard.viewGeneration;
    const wanted = typeof explicit["judgmentId"] === "string" ? explicit["judgmentId"] : null;
    if (wanted !== null && wanted !== "" && wanted !== base.judgmentId) {
      const answer = await tab.session.select(wanted);
      if (answer.status !== "available" && answer.status !== "cancelled") context.showFailure(answer);
    }
    if (!guard.mounted || generation !== guard.viewGeneration || active() !== tab) return undefined;
    tab.session.setReadingState({ ...merged, judgmentId: tab.session.snapshot().state.judgmentId ?? merged.judgmentId });
    if (!fromHistory) context.updateRoute();
    const reduced = context.reducedMotion();
    const direction =
      reduced || context.compact()
        ? null
        : transitionDirection({ from: previous.page, to: merged.page, modeSwitchTop, targetOffset: merged.scrollY });
    if (direction === null) await context.render(focus);
    else await runTransition({ root: container, direction, render: () => context.render(focus) });
    return undefined;
  }

  // Judgment selection: the reading region is switched in place when it can be, else the page is drawn again.
  async function select(
    judgmentId: string,
    { focus = true, captureCurrent = true, renderCurrent = true }: SelectOptions = {},
  ): Promise<Reply | undefined> {
    if (!guard.mounted || guard.view !== "reading") return unavailable();
    const tab = active();
    if (tab === null || openedOf(tab) === null) return undefined;
    const presented = tab.presentedJudgmentId ?? tab.session.snapshot().state.judgmentId;
    const changed = presented !== judgmentId;
    if (captureCurrent) capture();
    const generation = guard.viewGeneration;
    let loading: unknown = null;
    let endWait: (() => void) | null = null;
    if (!tab.session.cachedJudgments().has(judgmentId)) {
      loading = context.setTimer(() => {
        loading = null;
        if (guard.mounted && active() === tab) endWait = context.notices.hold(t("正在读取问题…"));
      }, 120);
    }
    const answer = await tab.session.select(judgmentId);
    if (loading !== null) context.clearTimer(loading);
    // The wait's notice goes whatever the answer; a failure is told below.
    (endWait as (() => void) | null)?.();
    if (!guard.mounted || generation !== guard.viewGeneration || active() !== tab) return answer;
    if (answer.status === "available") {
      const state = tab.session.snapshot().state;
      if (changed && state.page === "overview") {
        tab.session.setReadingState({ ...state, scrollY: 0 });
        const position = tab.pagePositions.get("overview");
        if (position !== undefined) tab.pagePositions.set("overview", { ...position, scrollY: 0 });
      }
      context.notices.clear();
      judgmentPage.warmNeighbours(tab, judgmentId);
      if (renderCurrent) {
        context.updateRoute();
        if (!judgmentPage.switchInPlace(tab, presented, judgmentId, focus)) await context.render(focus);
      }
    } else if (answer.status !== "cancelled") {
      // The page is drawn again first so that its own reading notices do not
      // replace the failure.
      if (renderCurrent) await context.render(false);
      if (guard.mounted && active() === tab) context.showFailure(answer);
    }
    return answer;
  }

  // Shortcuts of the reading view, document-wide.
  function handleShortcut(event: KeyboardEvent): void {
    if (!guard.mounted || event.isComposing || event.defaultPrevented || guard.view !== "reading") return;
    if (container.querySelector(READER_DIALOGS.split(", ").map((id) => `${id}[open]`).join(", ")) !== null) return;
    const tab = active();
    if (tab === null || openedOf(tab) === null) return;
    const command = event.metaKey || event.ctrlKey;
    const key = event.key.toLowerCase();
    const state = tab.session.snapshot().state;
    if (command && !event.altKey && (key === "f" || key === "k")) {
      const field = find<HTMLInputElement>("[data-issue-filter], [data-concept-search]");
      if (field === null) return;
      event.preventDefault();
      const bar = find("[data-issue-filter-bar]");
      if (bar instanceof HTMLElement && bar.hidden) find<HTMLElement>("[data-toggle-issue-filter]")?.click();
      field.focus({ preventScroll: true });
      field.select();
      return;
    }
    if (command && !event.altKey && key === "w") {
      if (inTextField(event.target)) return;
      event.preventDefault();
      context.closeActiveTab();
      return;
    }
    if (command && !event.altKey && !event.shiftKey && /^[1-6]$/.test(event.key)) {
      if (context.compact()) return;
      const page = SHORTCUT_PAGES[Number(event.key) - 1];
      if (page === undefined) return;
      event.preventDefault();
      void navigate(page, { focus: true });
      return;
    }
    if (command || state.page !== "overview" || inTextField(event.target)) return;
    const presenting = layoutRoot.getAttribute("data-reader-presentation") === "true";
    if (presenting && event.key === "Escape") {
      event.preventDefault();
      setPresentation(layoutRoot as HTMLElement, false);
      return;
    }
    const plain = !event.altKey && !event.shiftKey;
    let step = 0;
    if (event.key === "]" || (key === "j" && !event.altKey) || (event.altKey && event.key === "ArrowDown")) step = 1;
    else if (event.key === "[" || (key === "k" && !event.altKey) || (event.altKey && event.key === "ArrowUp")) step = -1;
    else if (presenting && plain && ["ArrowRight", "ArrowDown", " ", "PageDown"].includes(event.key)) step = 1;
    else if (presenting && plain && ["ArrowLeft", "ArrowUp", "PageUp"].includes(event.key)) step = -1;
    if (step === 0) return;
    // The question list's order only: the step buttons of the presentation
    // dock name the neighbours too and must not count as questions.
    const ids = [...container.querySelectorAll("[data-problem-scroll] [data-question]")].map(
      (button) => button.getAttribute("data-question") ?? "",
    );
    const index = ids.indexOf(state.judgmentId ?? "");
    const next = index < 0 ? undefined : ids[index + step];
    if (ids.length < 2 || next === undefined) return;
    event.preventDefault();
    void select(next, { focus: true });
  }

  return { judgmentPage, drawTab, capture, navigate, select, focusLater, handleShortcut, dispose: () => judgmentPage.dispose() };
}

export { createReadingController, type NavigateOptions, type ReadingController, type ReadingControllerContext, type SelectOptions };
