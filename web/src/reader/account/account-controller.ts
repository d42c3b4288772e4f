// The account side of the reader: the account services over the account
// bridge, the account menu (which also holds the language, settings, sample
// and save items) and entering and leaving the account view.

import { asNativeAccount, createAccountServices, type AccountServices } from "./account-services";
import { createAccountMenu, insertMenuItems, type AccountMenu } from "../shell/menu";
import type { ReaderGuard, ReaderServices } from "../shell/controller-types";
import type { Translate } from "../shell/welcome";

interface AccountControllerContext {
  readonly container: Element;
  readonly account: unknown;
  readonly accountMode: string;
  readonly t: Translate;
  getLanguage(): string;
  // The mount's abort handle: the account listeners end with it.
  readonly signal: AbortSignal;
  readonly guard: ReaderGuard;
  // The shell's page opener for the maker's website, when it has one.
  readonly openWebsite: ((language: string) => Promise<unknown>) | null;
  notice(text: string): void;
  setTimer(run: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
  // The active tab holds an opened document.
  documentOpen(): boolean;
  libraryAvailable(): boolean;
  // The entries in use: the caller's win over the reader's own.
  services(): ReaderServices;
  capture(): void;
  leaveFreeLibrary(): void;
  resetCompact(): void;
  setAccountLayout(): void;
  // Leaves the account view and opens the files queued meanwhile.
  returnToReading(): Promise<void>;
}

interface AccountController {
  // The reader's own account entries.
  readonly services: AccountServices;
  readonly menu: AccountMenu | null;
  readonly menuElement: HTMLElement | null;
  // Adds the reader's items to the menu when the scaffold lacks them.
  insertMenuItems(): void;
  enterAccountView(): void;
  leaveAccountView(): void;
  /** Routes a click on the official website button; answers whether it was one. */
  route(control: Element): boolean;
  dispose(): void;
}

function createAccountController(context: AccountControllerContext): AccountController {
  const { container, guard, t } = context;
  const find = (selector: string): HTMLElement | null => container.querySelector<HTMLElement>(selector);

  const services: AccountServices = createAccountServices({
    container,
    account: asNativeAccount(context.account),
    accountMode: context.accountMode,
    t,
    getLanguage: context.getLanguage,
    signal: context.signal,
    mounted: () => guard.mounted,
    hasOpenDocument: () => context.documentOpen(),
    openWebsite: context.openWebsite,
    notice: (text: string) => context.notice(text),
    setTimer: context.setTimer,
    clearTimer: context.clearTimer,
  });

  const button = find("#accountButton");
  const menuElement = find("#accountMenu");
  const menu: AccountMenu | null =
    button !== null && menuElement !== null
      ? createAccountMenu({
          button,
          menu: menuElement,
          libraryAvailable: () => context.libraryAvailable(),
          documentShown: () => guard.view === "reading" && context.documentOpen(),
        })
      : null;

  const returnToReading = (): Promise<void> => context.returnToReading();

  function leaveAccountView(): void {
    if (guard.view !== "account") return;
    guard.enterView("reading");
    context.services().cancelAccountJob?.();
  }

  function enterAccountView(): void {
    const entries = context.services();
    if (!guard.mounted || typeof entries.enterAccount !== "function") return;
    if (guard.view !== "account") {
      context.capture();
      context.leaveFreeLibrary();
      context.resetCompact();
      guard.enterView("account");
      guard.abortReads();
      context.setAccountLayout();
      const title = find("#mobileAssetTitle");
      if (title !== null) title.textContent = t("判断资产阅读器");
    }
    entries.enterAccount({ returnToReading });
  }

  return {
    services,
    menu,
    menuElement,
    insertMenuItems: () => {
      if (menuElement !== null) insertMenuItems(menuElement, t);
    },
    enterAccountView,
    leaveAccountView,
    route: (control) => {
      if (!control.hasAttribute("data-open-official-website")) return false;
      context.services().openOfficialWebsite?.();
      return true;
    },
    dispose: () => context.services().cancelAccountJob?.(),
  };
}

export { createAccountController, type AccountController, type AccountControllerContext };
