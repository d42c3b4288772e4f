// Live behaviour of the question list: the filter field and its bar, paging,
// arrow keys on the questions, marking the current row in place, and keeping
// the selected row inside a comfortable part of the scroll box.

import { drawQuestionList, listPageSize, type ListDrawing } from "./question-list";
import { sectionHeaders, type SectionHeader } from "./question-list-sections";
import { questionDestination } from "../view-model/read-view-model";

interface ListState {
  readonly judgmentId: string | null;
  readonly issueQuery: string;
}

interface BindOptions {
  readonly asset: unknown;
  readonly judgment?: unknown;
  readonly whole?: unknown;
  /** The reading state as it stands now. */
  state(): ListState;
  /** Store a new query (the caller replaces the route). */
  setQuery(query: string): void;
  /** Select a judgment; the promise settles once the page shows it. */
  select(judgmentId: string): Promise<unknown> | void;
  viewportWidth?(): number;
  reducedMotion?(): boolean;
}

interface QuestionListBinding {
  redraw(): ListDrawing | null;
  markCurrent(judgmentId: string): void;
  updateCount(): void;
  bringIntoView(options?: { immediate?: boolean }): void;
  dispose(): void;
}

interface ScrollMetrics {
  readonly scrollTop: number;
  readonly clientHeight: number;
  readonly scrollHeight: number;
  /** Row edges measured from the top of the scrolled content. */
  readonly rowTop: number;
  readonly rowBottom: number;
}

/** Where to scroll so the row keeps some look-ahead above and below, or null to stay. */
function comfortScrollTarget(m: ScrollMetrics): number | null {
  const range = m.scrollHeight - m.clientHeight;
  if (range <= 2) return null;
  const rowHeight = m.rowBottom - m.rowTop;
  const below = Math.min(Math.max(rowHeight * 2.5, 200), m.clientHeight * 0.42);
  const above = Math.min(Math.max(rowHeight * 1.3, 100), m.clientHeight * 0.24);
  let target: number | null = null;
  if (m.rowBottom > m.scrollTop + m.clientHeight - below) target = m.rowBottom + below - m.clientHeight;
  else if (m.scrollTop > 0 && m.rowTop < m.scrollTop + above) target = m.rowTop - above;
  if (target === null) return null;
  const clamped = Math.round(Math.min(Math.max(target, 0), range));
  return Math.abs(clamped - m.scrollTop) < 4 ? null : clamped;
}

function bringRowIntoComfortZone(box: HTMLElement, row: HTMLElement, smooth: boolean): void {
  const boxRect = box.getBoundingClientRect();
  const rowRect = row.getBoundingClientRect();
  const rowTop = rowRect.top - boxRect.top + box.scrollTop;
  const target = comfortScrollTarget({
    scrollTop: box.scrollTop,
    clientHeight: box.clientHeight,
    scrollHeight: box.scrollHeight,
    rowTop,
    rowBottom: rowTop + rowRect.height,
  });
  if (target === null) return;
  if (typeof box.scrollTo === "function") box.scrollTo({ top: target, behavior: smooth ? "smooth" : "auto" });
  else box.scrollTop = target;
}

const MOVING_KEYS = new Set(["ArrowDown", "ArrowUp", "Home", "End"]);

function questionButton(container: HTMLElement, id: string): HTMLElement | null {
  for (const button of container.querySelectorAll<HTMLElement>("[data-issue-list] [data-question]")) {
    if (button.getAttribute("data-question") === id) return button;
  }
  return null;
}

function bindQuestionList(container: HTMLElement, options: BindOptions): QuestionListBinding {
  const find = <T extends HTMLElement>(selector: string) => container.querySelector<T>(selector);
  const list = find<HTMLElement>("[data-issue-list]");
  const pagination = find<HTMLElement>("[data-list-pagination]");
  const count = find<HTMLElement>("[data-problem-count]");
  const status = find<HTMLElement>("[data-problem-search-status]");
  const scroll = find<HTMLElement>("[data-problem-scroll]");
  const bar = find<HTMLElement>("[data-issue-filter-bar]");
  const field = find<HTMLInputElement>("[data-issue-filter]");
  const toggle = find<HTMLElement>("[data-toggle-issue-filter]");
  const clear = find<HTMLElement>("[data-clear-issue-filter]");
  const headers: ReadonlyMap<number, SectionHeader> = sectionHeaders(options.asset, options.judgment ?? null, options.whole ?? null);
  const width = () => options.viewportWidth?.() ?? (typeof window !== "undefined" ? window.innerWidth : 1024);
  let page: number | null = null;
  let last: ListDrawing | null = null;

  function drawing(): ListDrawing {
    const state = options.state();
    return drawQuestionList({ asset: options.asset, selectedId: state.judgmentId, query: state.issueQuery, page, viewportWidth: width(), headers });
  }

  function writeCount(d: ListDrawing): void {
    if (count) count.textContent = d.count;
    if (status) status.textContent = d.status;
    if (clear) clear.hidden = options.state().issueQuery === "";
  }

  function redraw(): ListDrawing | null {
    if (!list) return null;
    const d = drawing();
    page = d.page;
    last = d;
    list.innerHTML = d.rows;
    if (pagination) pagination.innerHTML = d.pagination;
    writeCount(d);
    return d;
  }

  function setBar(open: boolean): void {
    if (bar) bar.hidden = !open;
    toggle?.setAttribute("aria-expanded", String(open));
  }

  function applyQuery(query: string): void {
    options.setQuery(query);
    page = query.trim() !== "" ? 0 : null;
    redraw();
    if (scroll) scroll.scrollTop = 0;
  }

  function onInput(event: Event): void {
    if ((event as InputEvent).isComposing || !field || event.target !== field) return;
    applyQuery(field.value);
  }

  function onFieldKey(event: KeyboardEvent): void {
    if (event.isComposing || !field) return;
    if (event.key === "Escape") {
      event.preventDefault();
      field.value = "";
      applyQuery("");
      setBar(false);
      toggle?.focus();
    } else if (event.key === "ArrowDown") {
      event.preventDefault();
      page = 0;
      redraw();
      list?.querySelector<HTMLElement>("[data-question]")?.focus();
    }
  }

  async function moveFrom(button: HTMLElement, key: string): Promise<void> {
    const d = last ?? drawing();
    const state = options.state();
    const from = button.getAttribute("data-question");
    const start = d.navigation.rows.some((row) => row.entry.id === state.judgmentId) ? from : state.judgmentId;
    const destination = questionDestination(d.navigation.rows, start, key);
    if (destination === null) return;
    const at = d.navigation.rows.indexOf(destination);
    const size = listPageSize(width());
    if (Math.floor(at / size) !== page) {
      page = Math.floor(at / size);
      redraw();
    }
    await options.select(destination.entry.id);
    questionButton(container, destination.entry.id)?.focus();
  }

  function onKey(event: KeyboardEvent): void {
    const target = event.target as HTMLElement | null;
    if (target === field) return onFieldKey(event);
    const button = target?.closest<HTMLElement>("[data-issue-list] [data-question]");
    if (!button || !MOVING_KEYS.has(event.key) || event.isComposing) return;
    if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
    event.preventDefault();
    void moveFrom(button, event.key);
  }

  function onClick(event: Event): void {
    const target = event.target as HTMLElement | null;
    if (!target) return;
    const pager = target.closest<HTMLElement>("[data-list-page]");
    if (pager && !pager.hasAttribute("disabled")) {
      page = Number(pager.getAttribute("data-list-page"));
      redraw();
      return;
    }
    if (toggle && target.closest("[data-toggle-issue-filter]")) {
      if (bar?.hidden) {
        setBar(true);
        field?.focus();
      } else {
        setBar(false);
        if (options.state().issueQuery !== "") {
          if (field) field.value = "";
          applyQuery("");
        }
      }
      return;
    }
    if (clear && target.closest("[data-clear-issue-filter]")) {
      if (field) field.value = "";
      applyQuery("");
      field?.focus();
    }
  }

  function onCompositionEnd(): void {
    if (field) applyQuery(field.value);
  }

  function markCurrent(judgmentId: string): void {
    for (const button of container.querySelectorAll<HTMLElement>("[data-issue-list] [data-question]")) {
      const current = button.getAttribute("data-question") === judgmentId;
      button.setAttribute("aria-selected", String(current));
      button.tabIndex = current ? 0 : -1;
      button.closest("li")?.classList.toggle("is-current", current);
    }
  }

  function updateCount(): void {
    const d = drawing();
    last = d;
    writeCount(d);
  }

  function bringIntoView({ immediate = false }: { immediate?: boolean } = {}): void {
    const id = options.state().judgmentId;
    const row = id === null ? null : questionButton(container, id)?.closest("li");
    if (!scroll || !row) return;
    bringRowIntoComfortZone(scroll, row as HTMLElement, !immediate && options.reducedMotion?.() !== true);
  }

  container.addEventListener("input", onInput);
  container.addEventListener("compositionend", onCompositionEnd);
  container.addEventListener("keydown", onKey);
  container.addEventListener("click", onClick);
  setBar(options.state().issueQuery.trim() !== "");
  redraw();

  return {
    redraw,
    markCurrent,
    updateCount,
    bringIntoView,
    dispose() {
      container.removeEventListener("input", onInput);
      container.removeEventListener("compositionend", onCompositionEnd);
      container.removeEventListener("keydown", onKey);
      container.removeEventListener("click", onClick);
    },
  };
}

export { bindQuestionList, comfortScrollTarget, bringRowIntoComfortZone };
export type { BindOptions, QuestionListBinding, ListState, ScrollMetrics };
