// Behaviour of the judgment page's reading region: the deep layer, the
// presentation mode, the drawers toggle, info popovers and the in-place
// switch from one judgment to the next.

import { t } from "../settings/i18n";
import type { QuestionListBinding } from "./question-list-binding";
import { applyDisclosures } from "./disclosure-state";

interface MotionOptions {
  readonly reducedMotion?: boolean;
}

const SETTLE_MS = 420;

function scrollWindowTop(smooth: boolean): void {
  if (typeof window === "undefined" || typeof window.scrollTo !== "function") return;
  window.scrollTo({ top: 0, behavior: smooth ? "smooth" : "auto" });
}

/** Opens or collapses the deep layer of a current-read region. */
function setJudgmentDeep(region: HTMLElement, open: boolean, { reducedMotion = false }: MotionOptions = {}): void {
  const layer = region.querySelector<HTMLElement>("#judgmentDeepLayer");
  const shelf = region.querySelector<HTMLElement>("[data-toggle-judgment-deep]");
  const collapse = region.querySelector<HTMLElement>("[data-collapse-judgment-deep]");
  region.setAttribute("data-deep-open", String(open));
  shelf?.setAttribute("aria-expanded", String(open));
  if (layer) {
    layer.hidden = !open;
    if (open) {
      // Restart the reveal animation: drop the class, force layout, add it again.
      layer.classList.remove("is-revealing");
      void layer.offsetWidth;
      layer.classList.add("is-revealing");
    }
  }
  if (collapse) collapse.hidden = !open;
  if (!open) scrollWindowTop(!reducedMotion);
}

/** Presentation mode: flags the layout, closes the deep layer and jumps to the top. */
function setPresentation(layout: HTMLElement, on: boolean): void {
  if (!on) {
    layout.removeAttribute("data-reader-presentation");
    return;
  }
  layout.setAttribute("data-reader-presentation", "true");
  const region = layout.querySelector<HTMLElement>("#issueReadingContent");
  if (region?.getAttribute("data-deep-open") === "true") {
    region.setAttribute("data-deep-open", "false");
    region.querySelector<HTMLElement>("[data-toggle-judgment-deep]")?.setAttribute("aria-expanded", "false");
    const layer = region.querySelector<HTMLElement>("#judgmentDeepLayer");
    if (layer) layer.hidden = true;
  }
  const collapse = region?.querySelector<HTMLElement>("[data-collapse-judgment-deep]");
  if (collapse) collapse.hidden = true;
  scrollWindowTop(false);
}

function drawers(region: HTMLElement): HTMLDetailsElement[] {
  return [...region.querySelectorAll<HTMLDetailsElement>("details")].filter((d) => !d.hasAttribute("data-judgment-info"));
}

/** Makes the "open all" button match the drawers: it closes all once every drawer is open. */
function syncDrawerButton(region: HTMLElement): void {
  const button = region.querySelector<HTMLElement>("[data-toggle-all-drawers]");
  if (!button) return;
  const all = drawers(region);
  const allOpen = all.length > 0 && all.every((d) => d.open);
  button.textContent = t(allOpen ? "全部收起" : "全部展开");
  button.setAttribute("aria-expanded", String(allOpen));
}

function toggleAllDrawers(region: HTMLElement): void {
  const all = drawers(region);
  const open = all.some((d) => !d.open);
  for (const drawer of all) drawer.open = open;
  syncDrawerButton(region);
}

/** Closes every open info popover that does not contain the clicked node. */
function closeInfoPopovers(root: ParentNode, target: Node | null): void {
  for (const popover of root.querySelectorAll<HTMLDetailsElement>("details[data-judgment-info][open]")) {
    if (target === null || !popover.contains(target)) popover.open = false;
  }
}

/** Escape inside an info popover closes it and returns the focus to its summary. */
function handleInfoPopoverKey(event: KeyboardEvent): boolean {
  if (event.key !== "Escape") return false;
  const popover = (event.target as HTMLElement | null)?.closest<HTMLDetailsElement>("details[data-judgment-info]");
  if (!popover?.open) return false;
  popover.open = false;
  popover.querySelector<HTMLElement>("summary")?.focus();
  event.preventDefault();
  return true;
}

interface ClickOptions extends MotionOptions {
  /** The element that carries the presentation flag (the reading layout). */
  readonly layout: HTMLElement;
}

/**
 * The judgment page's part of the delegated click handler: the deep layer,
 * presentation and drawer controls, and closing info popovers on any click.
 * Answers true when the click was one of these controls.
 */
function handleJudgmentClick(target: HTMLElement, options: ClickOptions): boolean {
  closeInfoPopovers(options.layout, target);
  const region = target.closest<HTMLElement>("#issueReadingContent");
  if (!region) return false;
  if (target.closest("[data-toggle-judgment-deep]")) {
    setJudgmentDeep(region, region.getAttribute("data-deep-open") !== "true", options);
    return true;
  }
  if (target.closest("[data-collapse-judgment-deep]")) {
    setJudgmentDeep(region, false, options);
    return true;
  }
  if (target.closest("[data-toggle-presentation]")) {
    setPresentation(options.layout, options.layout.getAttribute("data-reader-presentation") !== "true");
    return true;
  }
  if (target.closest("[data-exit-presentation]")) {
    setPresentation(options.layout, false);
    return true;
  }
  if (target.closest("[data-toggle-all-drawers]")) {
    toggleAllDrawers(region);
    return true;
  }
  return false;
}

/** Keeps the drawers button in step when a single drawer is toggled (toggle events do not bubble). */
function watchDrawers(region: HTMLElement): () => void {
  const listener = (event: Event) => {
    if (!(event.target as HTMLElement | null)?.hasAttribute("data-judgment-info")) syncDrawerButton(region);
  };
  region.addEventListener("toggle", listener, true);
  return () => region.removeEventListener("toggle", listener, true);
}

interface SwitchInput {
  /** The element holding the reading region #issueReadingContent. */
  readonly host: HTMLElement;
  /** The markup of the new reading region. */
  readonly markup: string;
  readonly judgmentId: string;
  readonly previousIndex: number;
  readonly nextIndex: number;
  readonly expanded: readonly string[];
  readonly list?: QuestionListBinding | null;
  readonly title?: string;
  readonly judgmentChanged: boolean;
  readonly reducedMotion?: boolean;
}

interface Timers {
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

/** In-place switches with one settling timer, restarted by each switch. */
function createJudgmentSwitcher(timers: Timers = { setTimeout: (cb, ms) => setTimeout(cb, ms), clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>) }) {
  let settle: unknown = null;

  function switchTo(input: SwitchInput): HTMLElement | null {
    const old = input.host.querySelector<HTMLElement>("#issueReadingContent");
    const template = input.host.ownerDocument.createElement("template");
    template.innerHTML = input.markup;
    const region = template.content.querySelector<HTMLElement>("#issueReadingContent");
    if (!region) return null;
    if (old) old.replaceWith(region);
    else input.host.append(region);
    applyDisclosures(region, input.expanded);
    input.list?.updateCount();
    input.list?.markCurrent(input.judgmentId);
    input.list?.bringIntoView();
    region.setAttribute("data-switch-dir", input.nextIndex < input.previousIndex ? "up" : "down");
    region.classList.add("is-settling");
    if (settle !== null) timers.clearTimeout(settle);
    settle = timers.setTimeout(() => {
      settle = null;
      input.host.querySelector("#issueReadingContent")?.classList.remove("is-settling");
    }, SETTLE_MS);
    if (input.title !== undefined) input.host.ownerDocument.title = input.title;
    if (input.judgmentChanged) scrollWindowTop(input.reducedMotion !== true);
    return region;
  }

  return { switchTo };
}

export {
  setJudgmentDeep,
  setPresentation,
  toggleAllDrawers,
  syncDrawerButton,
  closeInfoPopovers,
  handleInfoPopoverKey,
  handleJudgmentClick,
  watchDrawers,
  createJudgmentSwitcher,
};
export type { SwitchInput, Timers, ClickOptions };
