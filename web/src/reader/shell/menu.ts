// The account menu, which in this reader also holds the language, settings,
// sample and save items: the items added at mount, opening and closing, keys
// inside the menu and the language check marks.

import { escapeHtml } from "../ui/html";

type Translate = (source: string, values?: Readonly<Record<string, unknown>>) => string;

interface MenuOptions {
  readonly button: HTMLElement;
  readonly menu: HTMLElement;
  // Whether the shell offers the library's catalog listing.
  readonly libraryAvailable: () => boolean;
  // Whether the active tab holds an admitted document.
  readonly documentShown: () => boolean;
}

const ITEM_SELECTOR = '[role="menuitem"], [role="menuitemradio"]';

// Items added before "settings" when the scaffold lacks them.
const EXTRA_ITEMS: ReadonlyArray<readonly [string, string]> = [
  ["free-library", "判断资产库"],
  ["agent-connect", "连接本机 Agent"],
  ["save-original", "保存原文件"],
];

function insertMenuItems(menu: HTMLElement, t: Translate): void {
  const settings = menu.querySelector('[data-menu-item="settings"]');
  const before = (markup: string): void => {
    if (settings !== null) settings.insertAdjacentHTML("beforebegin", markup);
    else menu.insertAdjacentHTML("beforeend", markup);
  };
  for (const [item, text] of EXTRA_ITEMS) {
    if (menu.querySelector(`[data-menu-item="${item}"]`) === null) {
      before(
        `<button type="button" role="menuitem" data-menu-item="${item}" data-i18n="${escapeHtml(text)}" hidden>${escapeHtml(t(text))}</button>`,
      );
    }
    if (item === "free-library" && menu.querySelector("#accountMenuSamples") === null) {
      before('<div id="accountMenuSamples" hidden></div>');
    }
  }
}

function syncLanguageItems(menu: HTMLElement, language: string): void {
  for (const item of menu.querySelectorAll<HTMLElement>("[data-menu-language]")) {
    item.setAttribute("aria-checked", String(item.getAttribute("data-menu-language") === language));
  }
}

/** Fills the menu's sample slot with the given markup, or empties and hides it. */
function fillSampleSlot(menu: HTMLElement, markup: string): void {
  const slot = menu.querySelector<HTMLElement>("#accountMenuSamples");
  if (slot === null) return;
  slot.innerHTML = markup;
  slot.hidden = markup === "";
}

function createAccountMenu(options: MenuOptions) {
  const { button, menu } = options;

  function visibleItems(): HTMLElement[] {
    return [...menu.querySelectorAll<HTMLElement>(ITEM_SELECTOR)].filter(
      (item) =>
        !item.hidden &&
        item.closest("[hidden]") === null &&
        !item.hasAttribute("disabled") &&
        item.getAttribute("aria-disabled") !== "true",
    );
  }

  function setItem(name: string, shown: boolean): void {
    const item = menu.querySelector<HTMLElement>(`[data-menu-item="${name}"]`);
    if (item !== null) item.hidden = !shown;
  }

  const isOpen = (): boolean => !menu.hidden;

  function close(focusButton = false): void {
    menu.hidden = true;
    button.setAttribute("aria-expanded", "false");
    if (focusButton) button.focus({ preventScroll: true });
  }

  function open(from: "first" | "last" = "first"): void {
    if (isOpen()) {
      close(true);
      return;
    }
    setItem("free-library", options.libraryAvailable());
    const shown = options.documentShown();
    setItem("agent-connect", shown);
    setItem("save-original", shown);
    menu.hidden = false;
    button.setAttribute("aria-expanded", "true");
    const items = visibleItems();
    const item = from === "last" ? items[items.length - 1] : items[0];
    item?.focus({ preventScroll: true });
  }

  /** Keys on the account button and inside the open menu; answers whether the key was handled. */
  function handleKey(event: KeyboardEvent): boolean {
    const target = event.target instanceof Node ? event.target : null;
    if (target === button && (event.key === "ArrowDown" || event.key === "ArrowUp")) {
      event.preventDefault();
      open(event.key === "ArrowUp" ? "last" : "first");
      return true;
    }
    if (target === null || !isOpen() || !menu.contains(target)) return false;
    if (event.key === "Escape" || event.key === "Tab") {
      if (event.key === "Escape") event.preventDefault();
      close(true);
      return true;
    }
    if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return false;
    const items = visibleItems();
    if (items.length === 0) return false;
    const index = items.findIndex((item) => item === target || item.contains(target));
    let next: HTMLElement | undefined;
    if (event.key === "ArrowDown") next = items[(index + 1) % items.length];
    else if (event.key === "ArrowUp") next = items[index <= 0 ? items.length - 1 : index - 1];
    else if (event.key === "Home") next = items[0];
    else if (event.key === "End") next = items[items.length - 1];
    if (next === undefined) return false;
    event.preventDefault();
    next.focus({ preventScroll: true });
    return true;
  }

  /** A click outside the menu and the button closes an open menu. */
  function closeOnOutsideClick(target: EventTarget | null): void {
    if (!isOpen()) return;
    const node = target instanceof Node ? target : null;
    if (node !== null && (menu.contains(node) || button.contains(node))) return;
    close(false);
  }

  return Object.freeze({ open, close, isOpen, handleKey, closeOnOutsideClick });
}

type AccountMenu = ReturnType<typeof createAccountMenu>;

export { createAccountMenu, insertMenuItems, syncLanguageItems, fillSampleSlot, type AccountMenu, type MenuOptions };
