// The account view's behaviour: entering and leaving the view, the browser
// sign-in hand-off back to reading, the view's buttons, the menu labels and
// the session-expiry re-check. The markup comes from account-view.ts.
import type { AccountSnapshot, NativeAccount } from "../../boot/native-account";
import { createAuthDialog } from "./account-auth-dialog";
import { SIGNED_OUT, accountBusy, accountMenuLabels, accountViewMarkup, signedIn, type Translate } from "./account-view";

const LONGEST_TIMER = 2_147_483_647;
const GEAR_ICON =
  '<svg width="20" height="20" viewBox="0 0 24 24" aria-hidden="true" focusable="false"><circle cx="12" cy="12" r="3" fill="none" stroke="currentColor" stroke-width="2"/>' +
  '<path d="M12 2v3M12 19v3M2 12h3M19 12h3M4.9 4.9l2.1 2.1M17 17l2.1 2.1M4.9 19.1L7 17M17 7l2.1-2.1" stroke="currentColor" stroke-width="2"/></svg>';

interface AccountHost {
  returnToReading(): Promise<void>;
}

interface AccountServicesOptions {
  readonly container: Element;
  readonly account: NativeAccount | null;
  readonly accountMode: string;
  readonly t: Translate;
  readonly getLanguage: () => string;
  readonly signal: AbortSignal;
  readonly mounted: () => boolean;
  // True when a document is open, so the back button returns to reading.
  readonly hasOpenDocument: () => boolean;
  // The shell's page opener for the maker's website, when it has one.
  readonly openWebsite?: ((language: string) => Promise<unknown>) | null;
  readonly notice?: (text: string) => void;
  readonly now?: () => number;
  readonly setTimer?: (run: () => void, ms: number) => unknown;
  readonly clearTimer?: (handle: unknown) => void;
}

interface AccountServices {
  enterAccount?(host: AccountHost): void;
  showAccount(): void;
  cancelAccountJob(): void;
  applyAccountMode(container: Element, mode: string): void;
  openOfficialWebsite?(): Promise<void>;
}

/** Accepts the mount's `account` option when it has the bridge's members. */
function asNativeAccount(value: unknown): NativeAccount | null {
  if (typeof value !== "object" || value === null) return null;
  const record = value as Record<string, unknown>;
  const members = ["snapshot", "offers", "subscribe", "signIn", "cancel", "signOut", "refresh", "manageProfile"];
  return members.every((name) => typeof record[name] === "function") ? (value as NativeAccount) : null;
}

interface HandOff {
  readonly generation: number;
  pending: boolean;
  seenBusy: boolean;
}

function createAccountServices(options: AccountServicesOptions): AccountServices {
  const { container, account, t, signal } = options;
  const doc = container.ownerDocument;
  const now = options.now ?? Date.now;
  const setTimer = options.setTimer ?? ((run: () => void, ms: number) => setTimeout(run, ms));
  const clearTimer = options.clearTimer ?? ((handle: unknown) => clearTimeout(handle as ReturnType<typeof setTimeout>));
  const disabled = options.accountMode === "disabled" || account === null;

  let open = false;
  let generation = 0;
  let host: AccountHost | null = null;
  let notice: string | null = null;
  let signingOut = false;
  let handOff: HandOff | null = null;
  let expiryTimer: unknown = null;
  const authDialog =
    account === null || disabled
      ? null
      : createAuthDialog({
          container,
          account,
          t,
          getLanguage: options.getLanguage,
          signal,
          mounted: options.mounted,
          signingOut: () => signingOut,
          setTimer: options.setTimer,
          clearTimer: options.clearTimer,
        });

  const snapshot = (): AccountSnapshot => account?.snapshot() ?? SIGNED_OUT;
  const main = (): HTMLElement | null => container.querySelector<HTMLElement>("#app");
  const configured = (): boolean => snapshot().regions.some((entry) => entry.configured);

  function draw(focus: string | null): void {
    const target = main();
    if (!open || target === null) return;
    target.innerHTML = accountViewMarkup(
      {
        snapshot: snapshot(),
        hasBridge: account !== null,
        notice,
        back: options.hasOpenDocument() ? "reading" : "home",
        offers: (command) => account?.offers(command) === true,
      },
      t,
    );
    doc.title = t("账号 · VELM 阅读器");
    if (focus === null) return;
    let control = target.querySelector<HTMLElement>(focus);
    if (control === null || (control as HTMLButtonElement).disabled) control = target.querySelector<HTMLElement>("#accountHeading");
    const disclosure = control?.closest("details");
    if (disclosure) disclosure.open = true;
    control?.focus({ preventScroll: true });
  }

  function redrawKeepingFocus(): void {
    const active = doc.activeElement;
    const target = main();
    let focus: string | null = null;
    if (active instanceof HTMLElement && target?.contains(active) === true) {
      const action = active.getAttribute("data-account-action");
      focus = action !== null ? `[data-account-action="${action}"]` : active.hasAttribute("data-account-close") ? "[data-account-close]" : null;
    }
    draw(focus);
  }

  function syncMenu(): void {
    const labels = accountMenuLabels(snapshot(), disabled ? "disabled" : "enabled", t);
    const name = container.querySelector("#accountMenuName");
    if (name !== null) name.textContent = labels.name;
    const status = container.querySelector("#accountMenuStatus");
    if (status !== null) status.textContent = labels.status;
    const item = container.querySelector('#accountMenu [data-menu-item="account"]');
    if (item !== null) item.textContent = labels.item;
    container.querySelector("#accountMenu")?.setAttribute("aria-label", labels.menuLabel);
  }

  function armExpiry(): void {
    if (expiryTimer !== null) clearTimer(expiryTimer);
    expiryTimer = null;
    const current = snapshot();
    if (!signedIn(current, now()) || signingOut) return;
    const delay = Math.min(Math.max((current.expiresAt as number) - now(), 0), LONGEST_TIMER);
    expiryTimer = setTimer(() => {
      expiryTimer = null;
      if (signedIn(snapshot(), now())) armExpiry();
      else accountChanged();
    }, delay);
  }

  function accountChanged(): void {
    if (signal.aborted) return;
    const current = snapshot();
    if (current.phase !== "authenticated") signingOut = false;
    armExpiry();
    syncMenu();
    if (handOff !== null && open && handOff.generation === generation) {
      const busy = accountBusy(current);
      if (busy) handOff.seenBusy = true;
      if (handOff.pending && handOff.seenBusy && signedIn(current, now()) && !signingOut) {
        handOff = null;
        const returning = host;
        if (returning !== null) {
          void returning.returnToReading();
          return;
        }
      } else if (!busy) {
        handOff.pending = false;
      }
    }
    authDialog?.accountChanged();
    if (open) redrawKeepingFocus();
  }

  function startAccountSignIn(): void {
    if (account === null) return;
    signingOut = false;
    notice = null;
    if (handOff !== null) {
      handOff.pending = true;
      handOff.seenBusy = false;
    }
    const viewGeneration = generation;
    account.signIn({ language: options.getLanguage(), signal }).catch(() => {
      if (handOff !== null) handOff.pending = false;
      if (generation !== viewGeneration) return;
      notice = "reader.account.native-unavailable";
      redrawKeepingFocus();
    });
  }

  function enterAccount(given: AccountHost): void {
    if (!options.mounted() || disabled) return;
    host = given;
    const current = snapshot();
    const armed = current.user === null && !accountBusy(current);
    generation += 1;
    open = true;
    notice = null;
    handOff = armed ? { generation, pending: false, seenBusy: false } : null;
    draw("#accountHeading");
    if (armed && configured() && account?.offers("account_sign_in") === true) startAccountSignIn();
  }

  function cancelAccountJob(): void {
    const wasOpen = open;
    open = false;
    handOff = null;
    generation += 1;
    if (wasOpen && account !== null && accountBusy(snapshot())) void account.cancel();
  }

  async function act(action: string): Promise<void> {
    if (account === null) return;
    const viewGeneration = generation;
    const stillHere = (): boolean => open && generation === viewGeneration;
    try {
      if (action === "login") {
        if (handOff === null && snapshot().user === null) handOff = { generation, pending: false, seenBusy: false };
        startAccountSignIn();
        redrawKeepingFocus();
      } else if (action === "password-login" || action === "signup") {
        await authDialog?.openAuthDialog(action === "signup" ? "signup" : "login");
      } else if (action === "profile") {
        const answer = await account.manageProfile({ language: options.getLanguage() });
        if (!answer.opened && stillHere()) {
          notice = "reader.account.profile-open-failed";
          redrawKeepingFocus();
        }
      } else if (action === "cancel") {
        if (handOff !== null) handOff.pending = false;
        await account.cancel();
        if (stillHere()) draw(snapshot().user !== null ? '[data-account-action="refresh"]' : '[data-account-action="login"]');
      } else if (action === "logout") {
        handOff = null;
        signingOut = true;
        redrawKeepingFocus();
        await account.signOut();
      } else if (action === "refresh") {
        signingOut = false;
        await account.refresh();
      }
    } catch {
      if (stillHere()) redrawKeepingFocus();
    }
  }

  container.addEventListener(
    "click",
    (event) => {
      if (!open) return;
      const target = event.target instanceof Element ? event.target : null;
      const control = target?.closest("[data-account-action], [data-account-close]");
      if (!control || main()?.contains(control) !== true) return;
      if (control.hasAttribute("data-account-close")) {
        if (host !== null) void host.returnToReading();
        else cancelAccountJob();
        return;
      }
      void act(control.getAttribute("data-account-action") ?? "");
    },
    { signal },
  );

  function applyAccountMode(root: Element, mode: string): void {
    if (mode === "disabled") {
      const button = root.querySelector("#accountButton");
      if (button !== null) {
        button.innerHTML = GEAR_ICON;
        button.setAttribute("data-account-icon", "settings");
      }
      const menu = root.querySelector("#accountMenu");
      if (menu !== null) {
        menu.querySelector(".account-menu-header")?.remove();
        menu.querySelector('[data-menu-item="account"]')?.remove();
        while (menu.firstElementChild?.getAttribute("role") === "separator") menu.firstElementChild.remove();
      }
    }
    syncMenu();
  }

  const unsubscribe = account !== null && !disabled ? account.subscribe(() => accountChanged()) : () => undefined;
  signal.addEventListener(
    "abort",
    () => {
      unsubscribe();
      if (expiryTimer !== null) clearTimer(expiryTimer);
      expiryTimer = null;
    },
    { once: true },
  );
  if (!disabled) armExpiry();

  let openingWebsite = false;
  async function openOfficialWebsite(): Promise<void> {
    const open = options.openWebsite;
    if (openingWebsite || typeof open !== "function") return;
    openingWebsite = true;
    const button = container.querySelector("#visitWebsiteButton");
    button?.setAttribute("aria-busy", "true");
    let status: unknown = null;
    try {
      const answer = await open(options.getLanguage() === "en" ? "en" : "zh");
      status = typeof answer === "object" && answer !== null ? (answer as Record<string, unknown>)["status"] : null;
    } catch {
      status = null;
    } finally {
      openingWebsite = false;
      button?.removeAttribute("aria-busy");
    }
    if (status !== "available" && status !== "cancelled" && !signal.aborted) options.notice?.(t("未能打开官方网站，请稍后重试。"));
  }

  const services: AccountServices = {
    showAccount: () => {
      authDialog?.localizeAuthDialog();
      if (open) redrawKeepingFocus();
      else syncMenu();
    },
    cancelAccountJob,
    applyAccountMode,
  };
  const withWebsite = typeof options.openWebsite === "function" ? { ...services, openOfficialWebsite } : services;
  return disabled ? withWebsite : { ...withWebsite, enterAccount };
}

export { createAccountServices, asNativeAccount };
export type { AccountServices, AccountServicesOptions, AccountHost };
