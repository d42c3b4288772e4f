// The judgment page of a tab: its question list (filter, rows, scroll offset),
// the in-place switch of the reading region when another judgment is
// selected, the neighbours read ahead, the page's own controls (presentation,
// deep reading, drawers, example filter) and expansions read on demand.

import { bindJudgmentList, JUDGMENT_VIEWS } from "./workspace-pages";
import { judgmentReadingMarkup } from "./judgment-page";
import { expansionReadView } from "./language/reading-language";
import {
  createJudgmentSwitcher,
  setJudgmentDeep,
  setPresentation,
  syncDrawerButton,
  toggleAllDrawers,
  watchDrawers,
} from "./judgment-page-behaviour";
import type { QuestionListBinding } from "./question-list-binding";
import { catalogOf } from "./workspace";
import { isRecord, openedOf } from "../shell/controller-common";
import type { FailureReply } from "../shell/controller-notices";
import type { ReaderGuard, Tab } from "../shell/controller-types";
import type { PageId } from "../view-model/state-model";

const JUDGMENT_CONTROLS = [
  "data-toggle-presentation",
  "data-exit-presentation",
  "data-toggle-judgment-deep",
  "data-collapse-judgment-deep",
  "data-toggle-all-drawers",
];

interface JudgmentControllerContext {
  readonly container: Element;
  // The element carrying the layout flags (the document element when the reader owns the page).
  readonly layoutRoot: Element;
  readonly win: Window | null;
  readonly guard: ReaderGuard;
  // The tab's translated copy drawn over a view while the copy is shown.
  readonly overlay?: <T>(tab: Tab, view: T) => T;
  compact(): boolean;
  reducedMotion(): boolean;
  active(): Tab | null;
  hasTab(tabId: string): boolean;
  setTimer(run: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
  select(judgmentId: string, options: { focus: boolean }): Promise<unknown>;
  updateRoute(replace: boolean): void;
  capture(): void;
  render(focus: boolean): Promise<void>;
  focusLater(target: () => HTMLElement | null, draw: number, tab: Tab | null): void;
  documentTitle(tab: Tab, page: PageId): void;
  showFailure(reply: FailureReply): void;
}

interface JudgmentController {
  bindList(
    tab: Tab,
    main: HTMLElement,
    asset: Record<string, unknown>,
    current: Record<string, unknown> | null,
    whole: Record<string, unknown> | null,
  ): void;
  releaseList(): void;
  switchInPlace(tab: Tab, previous: string | null, judgmentId: string, focus: boolean): boolean;
  warmNeighbours(tab: Tab, judgmentId: string): void;
  /** Runs a presentation, deep-reading or drawer control; answers whether the control was one. */
  routeControl(control: Element): boolean;
  filterExamples(control: HTMLElement): void;
  loadExpansion(control: HTMLElement): Promise<void>;
  dispose(): void;
}

function createJudgmentController(context: JudgmentControllerContext): JudgmentController {
  const { container, layoutRoot, win, guard, active } = context;
  const doc = container.ownerDocument;
  const find = (selector: string): HTMLElement | null => container.querySelector<HTMLElement>(selector);
  let listBinding: QuestionListBinding | null = null;
  let unwatchDrawers: (() => void) | null = null;

  // Keeps "Expand all / Collapse all" in step with the drawers of the reading
  // region on screen, which an in-place switch replaces.
  function watchRegion(): void {
    unwatchDrawers?.();
    unwatchDrawers = null;
    const region = find("#issueReadingContent");
    if (region === null) return;
    unwatchDrawers = watchDrawers(region);
    syncDrawerButton(region);
  }

  // The judgment page's list: its filter writes the tab's query, its rows
  // select through the controller; the list keeps its scroll offset when it
  // shows the same first question under the same query as before.
  function bindList(
    tab: Tab,
    main: HTMLElement,
    asset: Record<string, unknown>,
    current: Record<string, unknown> | null,
    whole: Record<string, unknown> | null,
  ): void {
    listBinding = bindJudgmentList(main, {
      asset,
      current,
      whole,
      state: () => tab.session.snapshot().state,
      setQuery: (query) => {
        tab.session.setReadingState({ ...tab.session.snapshot().state, issueQuery: query });
        context.updateRoute(true);
      },
      select: (judgmentId) => context.select(judgmentId, { focus: false }),
      viewportWidth: () => win?.innerWidth ?? 1024,
      reducedMotion: () => context.reducedMotion(),
    });
    const stored = tab.pagePositions.get("overview");
    const box = main.querySelector<HTMLElement>("[data-problem-scroll]");
    const first = box?.querySelector("[data-question]")?.getAttribute("data-question") ?? null;
    const query = tab.session.snapshot().state.issueQuery;
    if (box !== null && stored !== undefined && stored.issueFirstId === first && stored.issueQuery === query) {
      box.scrollTop = stored.issueScrollY;
    }
    listBinding?.bringIntoView({ immediate: true });
    watchRegion();
  }

  function releaseList(): void {
    listBinding?.dispose();
    listBinding = null;
    unwatchDrawers?.();
    unwatchDrawers = null;
  }

  // After a frame and a zero timeout, the next and previous questions are read
  // ahead unless cached; failures are of no consequence.
  function warmNeighbours(tab: Tab, judgmentId: string): void {
    const generation = guard.viewGeneration;
    const frame = win?.requestAnimationFrame?.bind(win) ?? ((run: () => void) => context.setTimer(run, 16));
    frame(() => {
      context.setTimer(() => {
        if (!guard.mounted || generation !== guard.viewGeneration || !context.hasTab(tab.id)) return;
        const ids = catalogOf(openedOf(tab) ?? {}).map((entry) => entry.id);
        const index = ids.indexOf(judgmentId);
        if (index < 0) return;
        const cached = tab.session.cachedJudgments();
        for (const id of [ids[index + 1], ids[index - 1]]) {
          if (id === undefined || cached.has(id)) continue;
          void tab.session.readJudgment(id).catch(() => undefined);
        }
      }, 0);
    });
  }

  const switcher = createJudgmentSwitcher({
    setTimeout: (run, ms) => context.setTimer(run, ms),
    clearTimeout: (handle) => context.clearTimer(handle),
  });

  // In the wide layout with the judgment page on screen, a newly selected
  // judgment replaces only the reading region; answers whether it did.
  function switchInPlace(tab: Tab, previous: string | null, judgmentId: string, focus: boolean): boolean {
    const state = tab.session.snapshot().state;
    const host = find("#issueReadingContent")?.parentElement ?? null;
    if (context.compact() || state.page !== "overview" || host === null || listBinding === null) return false;
    const shown = <T>(view: T): T => (context.overlay ? context.overlay(tab, view) : view);
    const opened = openedOf(tab) ?? {};
    const asset = shown(isRecord(opened["asset"]) ? opened["asset"] : {});
    const ids = catalogOf(opened).map((entry) => entry.id);
    const draw = guard.bumpDraw();
    const region = switcher.switchTo({
      host,
      markup: judgmentReadingMarkup({ asset, judgment: shown(tab.session.snapshot().current), compact: false, views: JUDGMENT_VIEWS }),
      judgmentId,
      previousIndex: ids.indexOf(previous ?? ""),
      nextIndex: ids.indexOf(judgmentId),
      expanded: state.expanded,
      list: listBinding,
      judgmentChanged: previous !== judgmentId,
      reducedMotion: context.reducedMotion(),
    });
    if (region === null) return false;
    watchRegion();
    tab.presentedJudgmentId = judgmentId;
    context.documentTitle(tab, "overview");
    if (focus) context.focusLater(() => find("#mechanismTitle, #judgmentTitle"), draw, tab);
    return true;
  }

  function judgmentPageControl(attribute: string): void {
    const region = find("#issueReadingContent");
    const reducedMotion = context.reducedMotion();
    if (attribute === "data-toggle-presentation") {
      setPresentation(layoutRoot as HTMLElement, layoutRoot.getAttribute("data-reader-presentation") !== "true");
    } else if (attribute === "data-exit-presentation") {
      setPresentation(layoutRoot as HTMLElement, false);
    } else if (region === null) {
      return;
    } else if (attribute === "data-toggle-judgment-deep") {
      setJudgmentDeep(region, region.getAttribute("data-deep-open") !== "true", { reducedMotion });
    } else if (attribute === "data-collapse-judgment-deep") {
      setJudgmentDeep(region, false, { reducedMotion });
    } else if (attribute === "data-toggle-all-drawers") {
      toggleAllDrawers(region);
    }
  }

  async function loadExpansion(control: HTMLElement): Promise<void> {
    if (guard.view !== "reading" || control.dataset["expanding"] === "true") return;
    const tab = active();
    const expansionId = control.getAttribute("data-expand");
    if (tab === null || expansionId === null) return;
    const text = control.textContent ?? "";
    control.dataset["expanding"] = "true";
    control.setAttribute("aria-disabled", "true");
    control.textContent = text + "…";
    const draw = guard.drawGeneration;
    const answer = await tab.session.expand(expansionId, { signal: guard.readSignal });
    if (!guard.mounted || draw !== guard.drawGeneration || active() !== tab || !control.isConnected) return;
    if (answer.status === "available") {
      const data = isRecord(answer.data) ? answer.data : {};
      const hadFocus = doc.activeElement === control;
      const receiver = container.querySelector<HTMLElement>(`[data-expansion-content="${CSS.escape(expansionId)}"]`);
      if (tab.session.snapshot().state.page === "overview" && receiver !== null) {
        const component = control.closest("[data-method-component]");
        const entry = control.closest("article, details");
        const titleShown = entry?.querySelector("h4")?.textContent ?? undefined;
        receiver.innerHTML = expansionReadView(data["body"], text, {
          ...(component !== null ? { componentId: component.getAttribute("data-method-component") } : {}),
          ...(titleShown !== undefined ? { titleShown } : {}),
        });
        const enclosing = control.closest("details");
        control.remove();
        if (hadFocus) {
          const next = receiver.querySelector<HTMLElement>("summary") ?? enclosing?.querySelector<HTMLElement>("summary") ?? receiver;
          if (next === receiver && !receiver.hasAttribute("tabindex")) receiver.tabIndex = -1;
          next.focus({ preventScroll: true });
        }
        return;
      }
      context.capture();
      await context.render(false);
      const target = isRecord(data["body"]) && isRecord(data["body"]["target"]) ? data["body"]["target"] : null;
      if (hadFocus && target !== null && typeof target["kind"] === "string" && typeof target["id"] === "string") {
        const key = `${target["kind"]}:${target["id"]}`;
        const holder = container.querySelector(`[data-current-target="${CSS.escape(key)}"]`);
        const heading = holder?.querySelector<HTMLElement>(":scope > h4") ?? holder?.closest("details")?.querySelector<HTMLElement>("summary") ?? null;
        if (heading !== null) {
          if (heading.tagName === "H4" && !heading.hasAttribute("tabindex")) heading.tabIndex = -1;
          context.focusLater(() => heading, guard.drawGeneration, tab);
        }
      }
      return;
    }
    delete control.dataset["expanding"];
    control.removeAttribute("aria-disabled");
    control.textContent = text;
    if (answer.status !== "cancelled") context.showFailure(answer);
  }

  function filterExamples(control: HTMLElement): void {
    const filter = control.getAttribute("data-example-filter") ?? "all";
    const group = control.parentElement;
    for (const button of group?.querySelectorAll<HTMLElement>("[data-example-filter]") ?? []) {
      const pressed = button === control;
      button.classList.toggle("is-active", pressed);
      button.setAttribute("aria-pressed", String(pressed));
    }
    let shown = 0;
    for (const card of container.querySelectorAll<HTMLElement>('.reading-cases [data-current-target^="example:"]')) {
      const visible = filter === "all" || card.getAttribute("data-example-kind") === filter;
      card.hidden = !visible;
      if (visible) shown += 1;
    }
    const empty = container.querySelector<HTMLElement>("[data-example-filter-empty]");
    if (empty !== null) empty.hidden = shown !== 0;
  }

  return {
    bindList,
    releaseList,
    switchInPlace,
    warmNeighbours,
    routeControl: (control) => {
      const attribute = JUDGMENT_CONTROLS.find((name) => control.hasAttribute(name));
      if (attribute === undefined) return false;
      judgmentPageControl(attribute);
      return true;
    },
    filterExamples,
    loadExpansion,
    dispose: releaseList,
  };
}

export { createJudgmentController, type JudgmentController, type JudgmentControllerContext };
