// Tab rules shared by the controller: the tab strip's markup, the neighbour
// that becomes active when a tab closes, the same-document test on admitted
// digests, and roving focus inside tab lists (the tab strip and the asset
// page links).

import { escapeHtml } from "../ui/html";

type Translate = (source: string, values?: Readonly<Record<string, unknown>>) => string;

interface TabEntry {
  readonly id: string;
  readonly title: string;
}

// A digest shorter than this never counts as the same document.
const MIN_DIGEST_LENGTH = 16;

function tabStripMarkup(tabs: readonly TabEntry[], activeId: string | null, t: Translate): string {
  const focusId = tabs.some((tab) => tab.id === activeId) ? activeId : (tabs[0]?.id ?? null);
  return tabs
    .map((tab) => {
      const id = escapeHtml(tab.id);
      const title = escapeHtml(tab.title);
      const selected = tab.id === activeId;
      return (
        '<div class="tab-entry">' +
        `<button type="button" class="tab" role="tab" data-tab="${id}" aria-selected="${selected}"` +
        ` aria-keyshortcuts="Delete" tabindex="${tab.id === focusId ? 0 : -1}">` +
        `<span class="tab-mark" aria-hidden="true">V</span><span class="tab-title">${title}</span></button>` +
        // A pointer shortcut: keyboard and assistive technology close a tab
        // with Delete on the tab itself, so the tab list holds only tabs.
        `<button type="button" class="tab-close" data-close-tab="${id}" tabindex="-1" aria-hidden="true"` +
        ` aria-label="${escapeHtml(t("关闭"))} ${title}">×</button>` +
        "</div>"
      );
    })
    .join("");
}

/** The tab that becomes active when `closedId` closes: the next one, else the previous one, else none. */
function neighbourAfterClose(ids: readonly string[], closedId: string): string | null {
  const index = ids.indexOf(closedId);
  if (index < 0) return null;
  return ids[index + 1] ?? ids[index - 1] ?? null;
}

/** The admitted document's digest as tabs compare it: trimmed, lower-cased; "" when absent. */
function documentDigest(opened: unknown): string {
  if (typeof opened !== "object" || opened === null) return "";
  const asset = (opened as Record<string, unknown>)["asset"];
  if (typeof asset !== "object" || asset === null) return "";
  const file = (asset as Record<string, unknown>)["file"];
  if (typeof file !== "object" || file === null) return "";
  const sha = (file as Record<string, unknown>)["sha256"];
  return typeof sha === "string" ? sha.trim().toLowerCase() : "";
}

function sameDocument(a: string, b: string): boolean {
  return a.length >= MIN_DIGEST_LENGTH && a === b;
}

function tabsOf(list: Element): HTMLElement[] {
  return [...list.querySelectorAll<HTMLElement>('[role="tab"]')].filter((tab) => tab.closest('[role="tablist"]') === list);
}

function setRoving(list: Element, focused: HTMLElement): void {
  for (const tab of tabsOf(list)) tab.tabIndex = tab === focused ? 0 : -1;
}

/**
 * Keys inside a tab list: arrows move with wrap-around (Down/Up for a vertical
 * list), Home and End go to the ends, Space activates a page link, Delete on a
 * tab-strip button asks to close it. Answers whether the key was handled.
 */
function handleTabListKey(event: KeyboardEvent, onClose: (tabId: string) => void): boolean {
  const target = event.target instanceof Element ? event.target : null;
  const tab = target?.closest<HTMLElement>('[role="tab"]') ?? null;
  const list = tab?.closest('[role="tablist"]') ?? null;
  if (tab === null || list === null) return false;
  // Only the tab strip and the page links; other tab lists handle their own keys.
  if (!tab.hasAttribute("data-tab") && !tab.hasAttribute("data-page")) return false;
  if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return false;
  const tabs = tabsOf(list);
  const index = tabs.indexOf(tab);
  if (index < 0) return false;
  const vertical = list.getAttribute("aria-orientation") === "vertical";
  const next = vertical ? "ArrowDown" : "ArrowRight";
  const previous = vertical ? "ArrowUp" : "ArrowLeft";
  let destination: HTMLElement | undefined;
  switch (event.key) {
    case next:
      destination = tabs[(index + 1) % tabs.length];
      break;
    case previous:
      destination = tabs[(index - 1 + tabs.length) % tabs.length];
      break;
    case "Home":
      destination = tabs[0];
      break;
    case "End":
      destination = tabs[tabs.length - 1];
      break;
    case " ":
      if (tab.hasAttribute("data-page")) {
        event.preventDefault();
        tab.click();
        return true;
      }
      return false;
    case "Delete": {
      const id = tab.getAttribute("data-tab");
      if (id === null) return false;
      event.preventDefault();
      if (!event.repeat) onClose(id);
      return true;
    }
    default:
      return false;
  }
  if (destination === undefined) return false;
  event.preventDefault();
  setRoving(list, destination);
  destination.focus({ preventScroll: true });
  return true;
}

/** When focus leaves a tab list, its one focusable tab goes back to the selected one. */
function restoreRoving(event: FocusEvent): void {
  const target = event.target instanceof Element ? event.target : null;
  const list = target?.closest('[role="tablist"]') ?? null;
  if (list === null) return;
  const next = event.relatedTarget instanceof Node ? event.relatedTarget : null;
  if (next !== null && list.contains(next)) return;
  const selected = tabsOf(list).find((tab) => tab.getAttribute("aria-selected") === "true") ?? tabsOf(list)[0];
  if (selected !== undefined) setRoving(list, selected);
}

export {
  tabStripMarkup,
  neighbourAfterClose,
  documentDigest,
  sameDocument,
  handleTabListKey,
  restoreRoving,
  MIN_DIGEST_LENGTH,
  type TabEntry,
};
