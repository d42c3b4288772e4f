// The reader controller. `mountReader` turns a container into the reader: a
// tab strip of opened documents, one view in the main area, the status line
// and the dialogs of the scaffold. It mounts the scaffold, owns the tabs
// (controller-tabs.ts), routes clicks, keys, drops and history entries, and
// creates and disposes one controller per feature: reading pages, atlas,
// compact layout, library, account, settings, agent tools and updates. Every
// awaited step remembers the view and draw generations it started in (the
// guard) and drops its result when the reader has moved on (another view, a
// closed or replaced tab, an unmount).

import { createNoticeLine, failureText, openErrorText, type FailureReply, type NoticeLine } from "./controller-notices";
import { createReaderGuard, isRecord, openedOf } from "./controller-common";
import { createReaderTabs } from "./controller-tabs";
import type {
  FocusIntent,
  MountOptions,
  Navigation,
  OpenInput,
  PageInput,
  ReaderController,
  ReaderServices,
  ReaderShell,
} from "./controller-types";
import { handleTabListKey, restoreRoving } from "./tabs";
import { sampleMenuMarkup, scaffoldMarkup } from "./welcome";
import { createBrowserShell } from "./browser-shell";
import { translator as defaultTranslator } from "../settings/i18n";
import type { Language } from "../settings/settings";
import { createSettingsController } from "../settings/settings-controller";
import { createAgentController } from "../agent/agent-controller";
import { pickTemporarySession } from "../agent/temporary-session";
import { createTranslationController } from "../agent/translation-controller";
import { createCopyStore } from "../agent/translation-store";
import { readerSettings } from "../settings/settings";
import { readerStorage } from "../settings/storage";
import type { AgentShell } from "../agent/agent-connect-dialog";
import { createUpdatesController } from "../updates/updates-controller";
import { createAccountController } from "../account/account-controller";
import { createLibraryController } from "../library/library-controller";
import { createCompactController } from "../compact/compact-controller";
import { createAtlasController } from "../atlas/atlas-controller";
import { createReadingController } from "../reading/reading-controller";
import { closeInfoPopovers, handleInfoPopoverKey } from "../reading/judgment-page-behaviour";
import { createResponsiveContainers, type ObserverConstructor } from "../ui/responsive";
import { COMPACT_MEDIA_QUERY, REDUCED_MOTION_MEDIA_QUERY } from "../ui/breakpoints";
import { createReadSession, type SessionReadSource } from "../session/read-session";
import { readingState, restoreReadingRoute, routeFor, type PageId } from "../view-model/state-model";

const mounted = new WeakSet<Element>();

const READING_FLAGS = ["data-reader-section-mode", "data-reader-intro", "data-reader-mode-transition", "data-reader-presentation"];

function randomUuid(): string {
  return globalThis.crypto.randomUUID();
}

async function mountReader(target: unknown, options: MountOptions): Promise<ReaderController> {
  if (typeof Element === "undefined" || !(target instanceof Element)) throw new Error("reader-container-required");
  const container: Element = target;
  if (!isRecord(options) || !isRecord(options.readSource)) throw new Error("read-source-required");
  if (mounted.has(container)) throw new Error("reader-already-mounted");
  mounted.add(container);

  const doc = container.ownerDocument;
  const win = doc.defaultView;
  const isBody = container === doc.body;
  const layoutRoot: Element = isBody ? doc.documentElement : container;
  const shell: ReaderShell =
    options.shell ?? (container instanceof HTMLElement ? (createBrowserShell({ container }) satisfies ReaderShell) : {});
  const source = options.readSource as unknown as SessionReadSource;
  const { t, localizeMessage, pageLabel, uiCount, pages: pageEntries } = options.translator ?? defaultTranslator;
  const language = (): Language => (options.translator ?? defaultTranslator).getLanguage();
  const makeSession = options.createSession ?? createReadSession;
  const matchMedia =
    options.matchMedia !== undefined
      ? options.matchMedia
      : typeof win?.matchMedia === "function"
        ? (query: string) => win.matchMedia(query)
        : null;
  const setTimer = options.setTimer ?? ((run: () => void, ms: number) => setTimeout(run, ms));
  const clearTimer = options.clearTimer ?? ((handle: unknown) => clearTimeout(handle as ReturnType<typeof setTimeout>));
  const accountMode = options.accountMode ?? "enabled";
  const samples = options.samples ?? null;

  // Back in reading from another view: the refusal an open met meanwhile is
  // told at once; a page's waiting notice in the drawing that follows gives
  // the line back to it.
  let readingEntered = (): void => undefined;
  const guard = createReaderGuard((view) => {
    if (view === "reading") readingEntered();
  });
  const listeners = new AbortController();
  const unsubscribers: (() => void)[] = [];

  // 1. Scaffold.
  if (container.querySelector("#app") === null) container.innerHTML = scaffoldMarkup(t);
  const find = <E extends Element = HTMLElement>(selector: string): E | null => container.querySelector<E>(selector);
  const notices: NoticeLine = createNoticeLine({ line: () => find("#readerStatus"), setTimer, clearTimer });

  const basePath = (): string => (win ? win.location.pathname + win.location.search : "");
  const initialRoute = shell.navigation?.read() ?? { hash: win?.location.hash ?? "", state: null };
  const fromRoute = restoreReadingRoute(initialRoute.hash, options.initialViewState ?? {}, isRecord(initialRoute.state) ? initialRoute.state["reading"] : {});

  const compact = (): boolean => matchMedia?.(COMPACT_MEDIA_QUERY).matches === true;
  const reducedMotion = (): boolean => matchMedia?.(REDUCED_MOTION_MEDIA_QUERY).matches === true;
  const notice = (text: string, temporary = false): void => notices.show(text, temporary);
  const showFailure = (reply: FailureReply | null | undefined): void => notices.show(failureText(reply, localizeMessage, t));

  // The tabs, with the position asked for at mount waiting for its document.
  const tabs = createReaderTabs({
    container,
    win,
    guard,
    t,
    initialViewState: fromRoute.assetId !== null ? fromRoute : readingState(options.initialViewState ?? {}),
    shell,
    newId: options.randomId ?? randomUuid,
    newSession: () => makeSession(source),
    compact,
    notice,
    clearNotice: (text) => notices.clearIf(text),
    showFailure,
    capture: (captureOptions) => reading.capture(captureOptions),
    render: (focus) => render(focus),
    updateRoute: (replace) => updateRoute(replace),
    navigate: (page, navigateOptions) => reading.navigate(page, navigateOptions),
    leaveFreeLibrary: () => library.leaveFreeLibrary(),
    leaveAccountView: () => account.leaveAccountView(),
    showAccount: () => services.showAccount?.(),
    recordTab: (entry) => library.bookshelf.recordTabInLocalAssets(entry),
    documentOpened: (tab) => translation.documentOpened(tab),
  });
  readingEntered = () => {
    const refusal = tabs.takeHeldRefusal();
    if (refusal === null || !guard.mounted) return;
    notices.show(failureText(refusal, localizeMessage, t));
  };
  const active = tabs.active;
  const documentOpen = (): boolean => openedOf(active()) !== null;

  // The translated copies of the opened documents (only when translation is on).
  const translation = createTranslationController({
    container,
    mode: options.translationMode,
    t,
    getLanguage: language,
    mounted: () => guard.mounted,
    active,
    hasTab: (tabId) => tabs.has(tabId),
    tabs: () => tabs.list(),
    readingShown: () => guard.view === "reading",
    notice,
    render: () => render(false),
    llm: () => readerSettings.getSettings().llm,
    store: createCopyStore(readerStorage, () => {
      try {
        return win !== null ? Object.keys(win.localStorage) : [];
      } catch {
        return [];
      }
    }),
    openKeySettings: () => settings.openKeySettings(),
  });

  // The agent tools over this reader's tabs, the account view and menu, the
  // update notice; the entries the caller brings win over the reader's own.
  const agent = createAgentController({
    container,
    signal: listeners.signal,
    shell: shell as AgentShell,
    t,
    getLanguage: language,
    mounted: () => guard.mounted,
    notice,
    openedTabs: () => tabs.list().filter((tab) => openedOf(tab) !== null),
    activeTabId: () => tabs.activeId(),
    view: () => guard.view,
    save: () => void tabs.save(),
    ...(typeof shell.pickFiles === "function" ? { pickTemporarySession: () => pickTemporarySession(shell, () => makeSession(source)) } : {}),
    services: () => services,
  });
  const account = createAccountController({
    container,
    account: options.account,
    accountMode,
    t,
    getLanguage: language,
    signal: listeners.signal,
    guard,
    openWebsite:
      typeof (shell as { openOfficialWebsite?: unknown }).openOfficialWebsite === "function"
        ? (lang: string) => (shell as { openOfficialWebsite(language: string): Promise<unknown> }).openOfficialWebsite(lang)
        : null,
    notice: (text) => notice(text, true),
    setTimer,
    clearTimer,
    documentOpen,
    libraryAvailable: () => library.freeLibrary.freeLibraryAvailable(),
    services: () => services,
    capture: () => reading.capture(),
    leaveFreeLibrary: () => library.leaveFreeLibrary(),
    resetCompact: () => mobile.resetView(),
    setAccountLayout: () => setLayout("account", "account"),
    returnToReading: () => tabs.returnToReading(),
  });
  const updates = createUpdatesController({
    container,
    updates: shell.updates,
    t,
    getLanguage: language,
    mounted: () => guard.mounted,
    notice: (text) => notice(text, true),
    setTimer,
    clearTimer,
    services: () => services,
  });
  const services: ReaderServices = {
    ...updates.services,
    ...agent.services,
    ...account.services,
    ...Object.fromEntries(Object.entries(options.services ?? {}).filter(([, entry]) => entry !== undefined)),
  };
  const { menu, menuElement } = account;

  function setLayout(mode: "library" | "reading" | "account", access: "reading" | "account"): void {
    for (const flag of READING_FLAGS) layoutRoot.removeAttribute(flag);
    layoutRoot.setAttribute("data-reader-mode", mode);
    layoutRoot.setAttribute("data-reader-access", access);
    services.syncAgentConnectChrome?.();
  }

  const setDocumentTitle = (title: string): void => {
    if (isBody) doc.title = title;
  };

  const library = createLibraryController({
    container,
    signal: listeners.signal,
    shell,
    samples,
    t,
    getLanguage: language,
    guard,
    notice,
    openFile: (input, { focus }) => tabs.open(input, { focus }),
    welcomeShowing: () => guard.view === "reading" && !documentOpen(),
    hasOpenDocument: () => tabs.list().some((tab) => openedOf(tab) !== null),
    render: (focus) => render(focus),
    capture: (captureOptions) => reading.capture(captureOptions),
    leaveAccountView: () => account.leaveAccountView(),
    drawTabs: () => tabs.drawTabs(),
    resetCompact: () => mobile.resetView(),
    updateCompact: () => mobile.update(),
    disconnectResponsive: () => responsive.disconnect(),
    setLibraryLayout: () => setLayout("library", "reading"),
    setDocumentTitle,
    syncAgentChrome: () => services.syncAgentConnectChrome?.(),
  });

  // The compact layout's controller.
  const compactLayout = createCompactController({
    container,
    pages: pageEntries,
    compact,
    mounted: () => guard.mounted,
    view: () => guard.view,
    active,
    tabs: () => tabs.list(),
    held: () => tabs.heldCount(),
    capture: () => reading.capture(),
    select: (judgmentId, selectOptions) => reading.select(judgmentId, selectOptions),
    updateRoute: (replace) => updateRoute(replace),
    render: (focus) => render(focus),
    actions: {
      activate: (tabId) => tabs.activate(tabId),
      close: (tabId) => tabs.close(tabId),
      pick: () => tabs.pick(),
      save: (tabId) => tabs.save(tabId),
      theme: () => settings.toggleTheme(),
      settings: () => settings.openSettings(),
      account: () => account.enterAccountView(),
      sampleMenuMarkup: () => sampleMenuMarkup(options.samples, language(), t),
      openSample: (slug) => openSample(slug),
      freeLibraryAvailable: () => library.freeLibrary.freeLibraryAvailable(),
      openFreeLibrary: () => library.freeLibrary.openFreeLibrary({ focus: true }),
      officialWebsiteAvailable: () => typeof services.openOfficialWebsite === "function",
      openOfficialWebsite: () => services.openOfficialWebsite?.(),
      accountHidden: options.accountMode === "disabled",
    },
  });
  const mobile = compactLayout.reader;

  // The reading pages of the active tab, with the atlas over the view page.
  const atlas = createAtlasController({
    win,
    mounted: () => guard.mounted,
    active,
    reducedMotion,
    openJudgment: (judgmentId) => {
      if (compact()) void mobile.choose(judgmentId);
      else void reading.navigate("overview", { state: { judgmentId }, focus: true });
    },
    updateRoute: (replace) => updateRoute(replace),
    showFailure,
  });
  const responsive = createResponsiveContainers(
    (win as unknown as { ResizeObserver?: ObserverConstructor } | null)?.ResizeObserver ??
      (globalThis as { ResizeObserver?: ObserverConstructor }).ResizeObserver,
  );
  const reading = createReadingController({
    container,
    overlay: (tab, view) => translation.overlay(tab, view),
    layoutRoot,
    ownsPage: isBody,
    win,
    guard,
    t,
    pageLabel,
    count: uiCount,
    getLanguage: language,
    renderPage: options.renderPage,
    notices,
    showFailure,
    compact,
    reducedMotion,
    active,
    hasTab: (tabId) => tabs.has(tabId),
    setTimer,
    clearTimer,
    mobile,
    atlas,
    responsive,
    updateRoute: (replace) => updateRoute(replace),
    render: (focus) => render(focus),
    closeActiveTab: () => void tabs.close(undefined, { focus: true }),
  });

  // Routes.
  function updateRoute(replace = false): void {
    const navigation = shell.navigation;
    if (navigation === undefined) return;
    const tab = active();
    if (tab === null || guard.view !== "reading") {
      navigation.write(basePath(), null, true);
      return;
    }
    const state = tab.session.snapshot().state;
    navigation.write(basePath() + routeFor(state), { reading: state }, replace);
  }

  async function restoreRoute(navigation: Navigation): Promise<void> {
    if (!guard.mounted) return;
    mobile.cancelNavigation();
    await tabs.followRoute(navigation.read());
  }

  // Drawing the current view: the free library, the welcome page or the active tab's page.
  async function render(focus: FocusIntent = false): Promise<void> {
    if (!guard.mounted || guard.view === "account") return;
    await drawView(focus);
  }

  async function drawView(focus: FocusIntent): Promise<void> {
    if (guard.view === "free-library") {
      atlas.dispose();
      tabs.drawTabs();
      library.freeLibrary.renderFreeLibrary(focus !== false);
      return;
    }
    const { draw, signal } = guard.beginDraw();
    const generation = guard.viewGeneration;
    tabs.drawTabs();
    services.syncAgentConnectChrome?.();
    const tab = active();
    if (tab === null || openedOf(tab) === null) {
      library.renderWelcome();
      if (focus !== false) reading.focusLater(() => find("#libraryTitle"), draw, tab);
      return;
    }
    await reading.drawTab(tab, { draw, generation, signal }, focus);
  }

  async function openSample(slug: string): Promise<void> {
    if (!guard.mounted || typeof options.samples?.open !== "function") return;
    try {
      await options.samples.open(slug);
    } catch {
      if (guard.mounted) notice(t("示例暂时无法打开。"));
    }
  }

  // The click dispatcher: the nearest button or link decides, first matching attribute wins.
  function onClick(event: MouseEvent): void {
    menu?.closeOnOutsideClick(event.target);
    closeInfoPopovers(container, event.target instanceof Node ? event.target : null);
    const target = event.target instanceof Element ? event.target : null;
    const control = target?.closest<HTMLElement>("button, a") ?? null;
    if (control === null || !container.contains(control)) return;
    if (control.tagName === "A" && (event.button !== 0 || event.metaKey || event.ctrlKey || event.shiftKey || event.altKey)) return;
    const has = (name: string): boolean => control.hasAttribute(name);
    const value = (name: string): string => control.getAttribute(name) ?? "";
    // The features' controls first, in this order, then the reader's own.
    const routed =
      translation.handleClick(control) ||
      reading.judgmentPage.routeControl(control) ||
      library.route(control) ||
      agent.route(control) ||
      account.route(control) ||
      updates.route(control);
    if (routed) return;
    if (has("data-example-filter")) {
      reading.judgmentPage.filterExamples(control);
    } else if (has("data-pick-file")) {
      event.preventDefault();
      void tabs.pick();
    } else if (has("data-page")) {
      event.preventDefault();
      const page = value("data-page");
      if (compact()) {
        void compactLayout.present(page === "overview" ? "judgment" : "asset", {}, { focus: true, ...(page !== "overview" ? { page: page as PageId } : {}) });
      } else {
        // The focus follows the control: the mode-switch button or the page link.
        void reading.navigate(page, { focus: control.id !== "" ? `#${CSS.escape(control.id)}` : true });
      }
    } else if (has("data-question") || has("data-question-link")) {
      event.preventDefault();
      const id = has("data-question") ? value("data-question") : value("data-question-link");
      if (compact()) {
        void mobile.choose(id);
        return;
      }
      void reading.select(id, { focus: true }).then((answer) => {
        if (answer?.status === "available" && active()?.session.snapshot().state.page !== "overview") void reading.navigate("overview");
      });
    } else if (has("data-tab")) {
      void tabs.activate(value("data-tab"));
    } else if (has("data-close-tab")) {
      void tabs.close(value("data-close-tab"));
    } else if (has("data-show-issues")) {
      mobile.show("issues", control);
    } else if (has("data-save-original")) {
      void tabs.save();
    } else if (has("data-menu-language")) {
      settings.setLanguage(value("data-menu-language"));
    } else if (has("data-storage-settings")) {
      settings.openSettings();
    } else if (has("data-menu-item")) {
      menu?.close(false);
      const item = value("data-menu-item");
      if (item === "save-original") void tabs.save();
      else if (item === "settings") settings.openSettings();
      else if (item === "account") account.enterAccountView();
      else if (item === "free-library") void library.freeLibrary.openFreeLibrary({ focus: true });
      else if (item === "agent-connect") services.openAgentConnectDialog?.();
    } else if (has("data-sample")) {
      if (menuElement?.contains(control) === true) menu?.close(false);
      void openSample(value("data-sample"));
    } else if (has("data-expand")) {
      void reading.judgmentPage.loadExpansion(control);
    }
  }

  function onKeyDown(event: KeyboardEvent): void {
    if (event.isComposing) return;
    const key = event.key.toLowerCase();
    if ((event.metaKey || event.ctrlKey) && key === "o" && !event.altKey && !event.shiftKey) {
      event.preventDefault();
      void tabs.pick();
      return;
    }
    if (menu?.handleKey(event) === true) return;
    if (handleInfoPopoverKey(event)) return;
    handleTabListKey(event, (tabId) => void tabs.close(tabId, { focus: true }));
  }

  function onDragOver(event: DragEvent): void {
    if (event.dataTransfer?.types.includes("Files") !== true) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = "copy";
  }

  function onDrop(event: DragEvent): void {
    if (event.dataTransfer?.types.includes("Files") !== true) return;
    event.preventDefault();
    // In the desktop the shell itself turns the drop into an open.
  }

  // 2. Listeners, toolbar, settings dialog, chrome.
  const signal = listeners.signal;
  container.addEventListener("click", (event) => onClick(event as MouseEvent), { signal });
  container.addEventListener("keydown", (event) => onKeyDown(event as KeyboardEvent), { signal });
  container.addEventListener("focusout", (event) => restoreRoving(event as FocusEvent), { signal });
  container.addEventListener("dragover", (event) => onDragOver(event as DragEvent), { signal });
  container.addEventListener("drop", (event) => onDrop(event as DragEvent), { signal });
  find("#newTabButton")?.addEventListener("click", () => void tabs.pick(), { signal });
  find("#themeToggle")?.addEventListener("click", () => settings.toggleTheme(), { signal });
  find("#accountButton")?.addEventListener("click", () => menu?.open("first"), { signal });
  const settings = createSettingsController({
    container,
    shell,
    matchMedia,
    t,
    getLanguage: language,
    mounted: () => guard.mounted,
    samples,
    notice: (text) => notice(text, true),
    clearNotice: () => notices.clear(),
    menu,
    menuElement,
    accountViewShowing: () => guard.view === "account",
    syncUpdateUI: () => services.syncUpdateUI?.(),
    rerender: async () => {
      library.hubExplorer.renderHubExplorerDialog();
      agent.renderOpenDialogs();
      if (guard.view === "account") services.showAccount?.();
      else await render(false);
    },
    active,
    closeActiveTab: () => tabs.close(),
    openSample,
    openFile: (input, { focus }) => tabs.open(input, { focus }),
    ...(translation.enabled ? { translations: translation } : {}),
  });

  doc.addEventListener("keydown", (event) => reading.handleShortcut(event), { signal });
  // 3. A change between the wide and the compact layout while reading redraws in place.
  matchMedia?.(COMPACT_MEDIA_QUERY).addEventListener?.(
    "change",
    () => {
      if (!guard.mounted || guard.view !== "reading" || active() === null) return;
      reading.capture({ historyEntry: false });
      void render(false);
    },
    { signal },
  );
  find("#newTabButton .toolbar-label")?.setAttribute("data-i18n", "打开判断资产文件");

  // 4. History.
  if (shell.navigation !== undefined) {
    const navigation = shell.navigation;
    unsubscribers.push(
      navigation.subscribe(() => {
        void restoreRoute(navigation);
      }),
    );
  }

  // 5. The LLM key lives in the native store when the shell has one.
  settings.hydrateLlmKey();

  // 6. Menu items, theme.
  account.insertMenuItems();
  library.freeLibrary.syncFreeLibraryChrome();
  settings.localizeChrome();
  services.applyAccountMode?.(container, accountMode);
  settings.applyInitial(options.translationMode);

  const controller: ReaderController = Object.freeze({
    open: tabs.open,
    select: reading.select,
    navigate: reading.navigate,
    close: tabs.close,
    snapshot: () => active()?.session.snapshot(),
    getViewState() {
      reading.capture({ historyEntry: false });
      return active()?.session.snapshot().state;
    },
    restoreViewState: tabs.restoreViewState,
    notifyOpenError(payload: unknown) {
      if (!guard.mounted) return;
      const text = openErrorText(payload, language(), t);
      if (text !== null) notice(text, true);
    },
    unmount,
    dispose: unmount,
  });

  let unmounting: Promise<void> | null = null;
  function unmount(): Promise<void> {
    if (unmounting !== null) return unmounting;
    for (const flag of READING_FLAGS) layoutRoot.removeAttribute(flag);
    guard.unmount();
    notices.dispose();
    listeners.abort();
    for (const unsubscribe of unsubscribers.splice(0)) unsubscribe();
    translation.dispose();
    settings.dispose();
    reading.dispose();
    atlas.dispose();
    responsive.destroy();
    library.dispose();
    compactLayout.dispose();
    updates.dispose();
    account.dispose();
    for (const dialog of container.querySelectorAll<HTMLDialogElement>("dialog[open]")) {
      if (typeof dialog.close === "function") dialog.close();
      else dialog.removeAttribute("open");
    }
    const cleanup = agent.dispose();
    const closes = tabs.dispose();
    container.innerHTML = "";
    mounted.delete(container);
    unmounting = Promise.all([cleanup, ...closes]).then(() => undefined);
    return unmounting;
  }

  // 7, 8. Initial files, first render, kept position.
  try {
    await library.bookshelf.loadLocalAssets();
  } catch {
    // The bookshelf list is shown when it can be read.
  }
  await tabs.openFiles(options.initialFiles ?? [], true);
  await render(false);
  if (guard.mounted && initialRoute.hash !== "" && initialRoute.hash !== "#" && tabs.size === 0) {
    notice(t("阅读位置已保留；请重新选择原文件，获取本次读取许可。"));
  }
  // 9. A silent update check shortly after mount, when the shell can check.
  if (guard.mounted) updates.scheduleCheck();
  return controller;
}

export { mountReader, type ReaderServices, type PageInput, type MountOptions, type ReaderController, type ReaderShell, type OpenInput };
