// The reader controller. `mountReader` turns a container into the reader: a
// tab strip of opened documents, one view in the main area, the status line
// and the dialogs of the scaffold. Each tab owns one reading session over the
// shared read source. Every awaited step remembers the view and draw
// generations it started in and drops its result when the reader has moved on
// (another view, a closed or replaced tab, an unmount).

import { createNoticeLine, failureText, openErrorText, type FailureReply, type NoticeLine } from "./controller-notices";
import { translator as defaultTranslator, type Translator } from "../settings/i18n";
import { createAgentTools, type AgentTools } from "../agent/agent-tools";
import { createUpdates, type Updates, type UpdatesFacet } from "../updates/updates";
import type { AgentShell } from "../agent/agent-connect-dialog";
import { createAccountMenu, fillSampleSlot, insertMenuItems, syncLanguageItems, type AccountMenu } from "./menu";
import { createLanguageSwitch, localizeChrome as stateChrome, type LanguageSwitchOptions } from "../settings/language-switch";
import { readerSettings, type Language, type LlmSecrets } from "../settings/settings";
import { createSettingsDialog, type SettingsDialog } from "../settings/settings-dialog";
import { readerStorage } from "../settings/storage";
import { createThemeController, type ThemeController } from "../settings/themes";
import { documentDigest, handleTabListKey, neighbourAfterClose, restoreRoving, sameDocument, tabStripMarkup } from "./tabs";
import { menuSampleItems, sampleMenuMarkup, scaffoldMarkup, welcomeMarkup, type SamplesOption } from "./welcome";
import { catalogOf, workspaceMarkup } from "../reading/workspace";
import { bindJudgmentList, drawPage, JUDGMENT_VIEWS } from "../reading/workspace-pages";
import { bindConceptSearch } from "../reading/workspace-search";
import { createResponsiveContainers, type ObserverConstructor } from "../ui/responsive";
import { createBookshelf, type BookshelfShell } from "../library/bookshelf";
import { createBrowserShell } from "./browser-shell";
import { createFreeLibrary, type FreeLibrary, type FreeLibraryContext } from "../library/library";
import { createHubExplorer, type HubExplorer, type HubExplorerContext } from "../library/hub-explorer-dialog";
import { createMobileReader, type MobileReader } from "../compact/mobile-reader";
import { mountSpecimenView, type SpecimenStage } from "../atlas/atlas-stage";
import { mobileExamples } from "../reading/reading-pages";
import { judgmentPageMarkup } from "../reading/judgment-page";
import type { MobileScreen, MobileState } from "../view-model/state-model";
import { judgmentReadingMarkup } from "../reading/judgment-page";
import { expansionReadView } from "../reading/language/reading-language";
import {
  closeInfoPopovers,
  createJudgmentSwitcher,
  handleInfoPopoverKey,
  setJudgmentDeep,
  setPresentation,
  toggleAllDrawers,
} from "../reading/judgment-page-behaviour";
import type { QuestionListBinding } from "../reading/question-list-binding";
import { createReadSession, type ReadSession, type Reply, type SessionReadSource } from "../session/read-session";
import {
  readingState,
  restoreReadingRoute,
  routeFor,
  type PageId,
  type ReadingState,
} from "../view-model/state-model";
import { COMPACT_MEDIA_QUERY, REDUCED_MOTION_MEDIA_QUERY } from "../ui/breakpoints";
import { runTransition, transitionDirection } from "../reading/workspace-transition";
import { asNativeAccount, createAccountServices } from "../account/account-services";

interface Navigation {
  read(): { hash: string; state: unknown };
  write(route: string, state: unknown, replace?: boolean): void;
  subscribe(listener: () => void): () => void;
}

/** A reply of the host shell. */
interface HostReply {
  readonly status: string;
  readonly data?: unknown;
  readonly error?: { readonly code?: string; readonly message?: string } | null;
}

/** The host facilities the controller uses; every member is optional. */
interface ReaderShell {
  readonly navigation?: Navigation;
  readonly theme?: { toggle(): void };
  pickFiles?(): Promise<HostReply>;
  saveOriginal?(data: unknown): Promise<HostReply>;
  // Facets used by the bookshelf, the free library and the hub explorer.
  readonly localAssets?: object;
  readonly library?: object;
  readonly hub?: object;
  readonly llmSecrets?: LlmSecrets;
  // Used by the agent tools.
  readonly agentConfig?: object;
  getSessionLocalPath?(sessionId: unknown): Promise<unknown>;
  readonly updates?: UpdatesFacet;
}

/**
 * Entry points of the neighbouring services (account view, agent dialogs,
 * update notice, free library, hub explorer, bookshelf). Each is optional;
 * an absent one leaves its control without effect.
 */
interface ReaderServices {
  // Opens the account view; the host's returnToReading leaves it again.
  enterAccount?(host: { returnToReading(): Promise<void> }): void;
  showAccount?(): void;
  applyAccountMode?(container: Element, mode: string): void;
  cancelAccountJob?(): void;
  openAgentConnectDialog?(): void;
  openHealthCheckDialog?(): void;
  openVisualDiffDialog?(): void;
  cleanupDiffTempResources?(): Promise<unknown>;
  syncAgentConnectChrome?(): void;
  loadUpdateInfo?(): unknown;
  runUpdateCheck?(options: { silent: boolean }): unknown;
  syncUpdateUI?(): void;
  triggerPrimaryUpdateAction?(): unknown;
  openUpdateDownloadAction?(target: string): unknown;
  skipCurrentUpdate?(): void;
  dismissUpdateNotice?(): void;
  openOfficialWebsite?(): void;
}

interface MountOptions {
  // Checked at mount: a record whose members are the read source's calls.
  readonly readSource: unknown;
  readonly shell?: ReaderShell;
  readonly initialViewState?: unknown;
  readonly account?: unknown;
  readonly accountMode?: string;
  readonly translationMode?: string;
  readonly samples?: SamplesOption | null;
  readonly initialFiles?: readonly unknown[];
  // Seams for tests and hosts without the usual globals.
  readonly translator?: Translator;
  readonly matchMedia?:
    | ((query: string) => { matches: boolean; addEventListener?(type: "change", listener: () => void, options?: AddEventListenerOptions): void })
    | null;
  readonly createSession?: (source: SessionReadSource) => ReadSession;
  readonly randomId?: () => string;
  readonly setTimer?: (run: () => void, ms: number) => unknown;
  readonly clearTimer?: (handle: unknown) => void;
  readonly services?: ReaderServices;
  // The markup of an asset or judgment page's content, from the reading pages.
  readonly renderPage?: (input: PageInput) => string | undefined;
}

interface PageInput {
  readonly page: PageId;
  readonly opened: Record<string, unknown>;
  readonly current: Record<string, unknown> | null;
  readonly whole: Record<string, unknown> | null;
  readonly state: ReadingState;
  readonly compact: boolean;
}

interface OpenInput {
  readonly name?: unknown;
  readonly selectionId?: unknown;
  readonly sampleSlug?: unknown;
}

interface PagePosition {
  readonly scrollY: number;
  readonly issueScrollY: number;
  readonly issueFirstId: string | null;
  readonly issueQuery: string;
}

interface Tab {
  readonly id: string;
  title: string;
  readonly session: ReadSession;
  lastAssetPage: PageId;
  readonly pagePositions: Map<string, PagePosition>;
  sampleSlug?: string;
  openedSha256: string;
  presentedJudgmentId: string | null;
}

type ViewKind = "reading" | "free-library" | "account";

interface ReaderController {
  open(input: OpenInput, options?: { focus?: boolean }): Promise<Reply | undefined>;
  select(judgmentId: string, options?: { focus?: boolean; captureCurrent?: boolean; renderCurrent?: boolean }): Promise<Reply | undefined>;
  navigate(page: string, options?: { fromHistory?: boolean; state?: unknown; focus?: boolean | string; captureCurrent?: boolean }): Promise<Reply | undefined>;
  close(tabId?: string, options?: { focus?: boolean }): Promise<void>;
  snapshot(): ReturnType<ReadSession["snapshot"]> | undefined;
  getViewState(): ReadingState | undefined;
  restoreViewState(input: unknown): Promise<Reply>;
  notifyOpenError(payload: unknown): void;
  unmount(): Promise<void>;
  dispose(): Promise<void>;
}

const mounted = new WeakSet<Element>();

const PERMISSION = "explicit-file-selection";
const READING_FLAGS = ["data-reader-section-mode", "data-reader-intro", "data-reader-mode-transition", "data-reader-presentation"];
const TITLE_SEPARATOR = " · ";
const JUDGMENT_CONTROLS = [
  "data-toggle-presentation",
  "data-exit-presentation",
  "data-toggle-judgment-deep",
  "data-collapse-judgment-deep",
  "data-toggle-all-drawers",
];
const LIBRARY_CONTROLS = [
  "data-open-free-library",
  "data-close-free-library",
  "data-refresh-free-library",
  "data-library-filter",
  "data-library-edition",
  "data-library-download",
  "data-library-read",
  "data-library-export",
  "data-local-asset-open",
  "data-local-asset-remove",
];
// Command/Control + 1 … 6 in the wide layout.
const SHORTCUT_PAGES: readonly PageId[] = ["view", "kernel", "boundary", "overview", "experience", "file"];
const READER_DIALOGS =
  "#settingsDialog, #authDialog, #agentConnectDialog, #visualDiffDialog, #healthCheckDialog, #hubExplorerDialog, #mobileReaderDialog";

function unavailable(): Reply {
  return { status: "unavailable", data: null };
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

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
  const newId = options.randomId ?? randomUuid;
  const matchMedia =
    options.matchMedia !== undefined
      ? options.matchMedia
      : typeof win?.matchMedia === "function"
        ? (query: string) => win.matchMedia(query)
        : null;
  const setTimer = options.setTimer ?? ((run: () => void, ms: number) => setTimeout(run, ms));
  const clearTimer = options.clearTimer ?? ((handle: unknown) => clearTimeout(handle as ReturnType<typeof setTimeout>));

  const tabs = new Map<string, Tab>();
  let activeId: string | null = null;
  let view: ViewKind = "reading";
  let viewGeneration = 0;
  let drawGeneration = 0;
  let isMounted = true;
  let renderAbort = new AbortController();
  const pendingFiles: { input: OpenInput; focus: boolean }[] = [];
  let pendingViewState: ReadingState = readingState();
  const listeners = new AbortController();
  const unsubscribers: (() => void)[] = [];

  // 1. Scaffold.
  if (container.querySelector("#app") === null) container.innerHTML = scaffoldMarkup(t);
  const find = <E extends Element = HTMLElement>(selector: string): E | null => container.querySelector<E>(selector);
  const notices: NoticeLine = createNoticeLine({ line: () => find("#readerStatus"), setTimer, clearTimer });

  const basePath = (): string => (win ? win.location.pathname + win.location.search : "");
  const initialRoute = shell.navigation?.read() ?? { hash: win?.location.hash ?? "", state: null };
  {
    const routed = restoreReadingRoute(initialRoute.hash, options.initialViewState ?? {}, isRecord(initialRoute.state) ? initialRoute.state["reading"] : {});
    pendingViewState = routed.assetId !== null ? routed : readingState(options.initialViewState ?? {});
  }

  const compact = (): boolean => matchMedia?.(COMPACT_MEDIA_QUERY).matches === true;
  const active = (): Tab | null => (activeId === null ? null : (tabs.get(activeId) ?? null));
  const openedOf = (tab: Tab | null): Record<string, unknown> | null => {
    const opened = tab?.session.snapshot().opened ?? null;
    return isRecord(opened) ? opened : null;
  };
  const assetIdOf = (tab: Tab | null): string | null => {
    const asset = openedOf(tab)?.["asset"];
    return isRecord(asset) && typeof asset["id"] === "string" ? asset["id"] : null;
  };
  const notice = (text: string, temporary = false): void => notices.show(text, temporary);
  const showFailure = (reply: FailureReply | null | undefined): void => notices.show(failureText(reply, localizeMessage, t));

  // The agent tools over this reader's tabs; entries the caller brings win.
  const agentTools: AgentTools = createAgentTools({
    container,
    signal: listeners.signal,
    shell: shell as AgentShell,
    t,
    getLanguage: language,
    mounted: () => isMounted,
    notice,
    openedTabs: () => [...tabs.values()].filter((tab) => openedOf(tab) !== null),
    activeTabId: () => activeId,
    view: () => view,
    save: () => void save(),
  });
  // The account view and the account entries of the menu over the account bridge.
  const accountServices = createAccountServices({
    container,
    account: asNativeAccount(options.account),
    accountMode: options.accountMode ?? "enabled",
    t,
    getLanguage: language,
    signal: listeners.signal,
    mounted: () => isMounted,
    hasOpenDocument: () => openedOf(active()) !== null,
    openWebsite:
      typeof (shell as { openOfficialWebsite?: unknown }).openOfficialWebsite === "function"
        ? (lang: string) => (shell as { openOfficialWebsite(language: string): Promise<unknown> }).openOfficialWebsite(lang)
        : null,
    notice: (text: string) => notice(text, true),
    setTimer,
    clearTimer,
  });
  // The update notice and settings section over the shell's updates facet.
  const updates: Updates = createUpdates({
    container,
    updates: shell.updates,
    settings: readerSettings,
    t,
    getLanguage: language,
    mounted: () => isMounted,
    notice: (text) => notice(text, true),
  });
  const services: ReaderServices = {
    loadUpdateInfo: updates.loadUpdateInfo,
    runUpdateCheck: updates.runUpdateCheck,
    syncUpdateUI: updates.syncUpdateUI,
    triggerPrimaryUpdateAction: updates.triggerPrimaryUpdateAction,
    openUpdateDownloadAction: updates.openUpdateDownloadAction,
    skipCurrentUpdate: updates.skipCurrentUpdate,
    dismissUpdateNotice: updates.dismissUpdateNotice,
    openAgentConnectDialog: agentTools.openAgentConnectDialog,
    openHealthCheckDialog: agentTools.openHealthCheckDialog,
    openVisualDiffDialog: agentTools.openVisualDiffDialog,
    cleanupDiffTempResources: agentTools.cleanupDiffTempResources,
    syncAgentConnectChrome: agentTools.syncAgentConnectChrome,
    ...accountServices,
    ...Object.fromEntries(Object.entries(options.services ?? {}).filter(([, entry]) => entry !== undefined)),
  };

  function setLayout(mode: "library" | "reading" | "account", access: "reading" | "account"): void {
    for (const flag of READING_FLAGS) layoutRoot.removeAttribute(flag);
    layoutRoot.setAttribute("data-reader-mode", mode);
    layoutRoot.setAttribute("data-reader-access", access);
    services.syncAgentConnectChrome?.();
  }

  function drawTabs(): void {
    const list = find("#tabList");
    if (list === null) return;
    list.innerHTML = tabStripMarkup([...tabs.values()], activeId, t);
    const count = find("#mobileOpenCount");
    if (count !== null) count.textContent = String(heldCount());
  }

  const heldCount = (): number => [...tabs.values()].filter((tab) => openedOf(tab) !== null).length;

  // Theme, menu, settings dialog.
  const themes: ThemeController = createThemeController({ document: doc, settings: readerSettings, matchMedia });
  const accountButton = find("#accountButton");
  const accountMenuElement = find("#accountMenu");
  const menu: AccountMenu | null =
    accountButton !== null && accountMenuElement !== null
      ? createAccountMenu({
          button: accountButton,
          menu: accountMenuElement,
          libraryAvailable: () => freeLibrary.freeLibraryAvailable(),
          documentShown: () => view === "reading" && openedOf(active()) !== null,
        })
      : null;
  let settingsDialog: SettingsDialog | null = null;

  // Whether an open started from this control should take the focus.
  const fileFocus = (trigger: Element | null): boolean =>
    trigger === null || doc.activeElement === trigger || trigger.contains(doc.activeElement);
  const welcomeShowing = (): boolean => view === "reading" && openedOf(active()) === null;
  const bookshelf = createBookshelf({
    shell: shell as BookshelfShell,
    mounted: () => isMounted,
    welcomeShowing,
    showWelcome: () => {
      if (isMounted && welcomeShowing()) renderWelcome();
    },
    notice: (text, { temporary = false } = {}) => notice(text, temporary),
    openFile: (input, { focus }) => open(input, { focus }),
    fileFocus,
    t,
  });
  const freeLibrary: FreeLibrary = createFreeLibrary({
    container,
    shell: shell as FreeLibraryContext["shell"],
    bookshelf,
    samples: options.samples ?? null,
    t,
    getLanguage: language,
    mounted: () => isMounted,
    notice: (text, { temporary = false } = {}) => notice(text, temporary),
    openFile: (input, { focus }) => open(input, { focus }),
    fileFocus,
    hasOpenDocument: () => [...tabs.values()].some((tab) => openedOf(tab) !== null),
    syncAgentChrome: () => services.syncAgentConnectChrome?.(),
    renderActiveTab: (focus) => render(focus),
    showWelcome: () => {
      if (isMounted) renderWelcome();
    },
    accountViewShowing: () => view === "account",
    leaveAccountView,
    capture,
    renderTabs: () => drawTabs(),
    viewChanged: libraryViewChanged,
    disconnectResponsive: () => responsive.disconnect(),
    setLibraryLayout: () => setLayout("library", "reading"),
    setDocumentTitle: (title) => {
      if (isBody) doc.title = title;
    },
  });
  const hubExplorer: HubExplorer = createHubExplorer({
    dialog: find<HTMLDialogElement>("#hubExplorerDialog"),
    signal: listeners.signal,
    shell: shell as HubExplorerContext["shell"],
    t,
    getLanguage: language,
    mounted: () => isMounted,
    notice: (text, { temporary = false } = {}) => notice(text, temporary),
    openFile: (input, { focus }) => open(input as OpenInput, { focus }),
  });

  // 3. The compact layout's controller.
  const mobile: MobileReader = createMobileReader({
    container,
    compact,
    pages: pageEntries.filter((entry) => entry.id !== "overview"),
    current: () => {
      const tab = active();
      if (tab === null) return null;
      const snap = tab.session.snapshot();
      return { opened: snap.opened, current: snap.current, state: snap.state };
    },
    tabs: () => [...tabs.values()].map((tab) => ({ id: tab.id, title: tab.title, active: tab.id === activeId })),
    access: () => ({
      allowed: view === "reading",
      view: view === "reading" ? (openedOf(active()) !== null ? "reading" : "library") : view,
      held: heldCount(),
    }),
    present: (screen, patch, presentOptions) => presentMobile(screen, patch, presentOptions),
    mobileState: (patch) => setMobileState(patch),
    capture: () => capture(),
    select: (judgmentId, selectOptions) => select(judgmentId, selectOptions),
    setIssueQuery: (text) => {
      const tab = active();
      if (tab === null) return;
      tab.session.setReadingState({ ...tab.session.snapshot().state, issueQuery: text });
      updateRoute(true);
    },
    activate: (tabId) => activate(tabId),
    close: (tabId) => close(tabId),
    pick: () => pick(),
    save: (tabId) => save(tabId),
    theme: () => themes.toggleTheme(shell.theme ? () => shell.theme?.toggle() : null),
    settings: () => settingsDialog?.open(),
    account: () => enterAccountView(),
    files: [],
    sampleMenuMarkup: () => sampleMenuMarkup(options.samples, language(), t),
    openSample: (slug) => openSample(slug),
    freeLibraryAvailable: () => freeLibrary.freeLibraryAvailable(),
    openFreeLibrary: () => freeLibrary.openFreeLibrary({ focus: true }),
    officialWebsiteAvailable: () => typeof services.openOfficialWebsite === "function",
    openOfficialWebsite: () => services.openOfficialWebsite?.(),
    accountHidden: options.accountMode === "disabled",
  });

  // The compact position of the active tab: a patch merged into it, the route replaced when asked.
  function setMobileState(patch: Partial<MobileState>, write = true): void {
    const tab = active();
    if (tab === null) return;
    const state = tab.session.snapshot().state;
    const base = state.mobile ?? { screen: state.page === "overview" ? "issues" : "asset" };
    tab.session.setReadingState({ ...state, mobile: { ...base, ...patch } });
    if (write) updateRoute(true);
  }

  async function presentMobile(
    screen: MobileScreen,
    patch: Partial<MobileState> = {},
    { focus = false, page: wanted }: { focus?: boolean; page?: PageId } = {},
  ): Promise<void> {
    const tab = active();
    if (!isMounted || tab === null || view !== "reading") return;
    capture();
    const state = tab.session.snapshot().state;
    const page: PageId =
      screen === "issues" || screen === "judgment"
        ? "overview"
        : (wanted ?? (state.page !== "overview" ? state.page : tab.lastAssetPage));
    const scrollY = tab.pagePositions.get(page)?.scrollY ?? 0;
    const base = state.mobile ?? { screen };
    tab.session.setReadingState({ ...state, page, scrollY, mobile: { ...base, ...patch, screen } });
    updateRoute();
    await render(focus);
  }

  function localizeChrome(): void {
    stateChrome(container, {
      t,
      language: language(),
      theme: themes.currentTheme(),
      extra: () => {
        if (accountMenuElement !== null) fillSampleSlot(accountMenuElement, menuSampleItems(options.samples, language(), t));
        const title = find("#mobileAssetTitle");
        if (title !== null && view === "account") title.textContent = t("判断资产阅读器");
        services.syncUpdateUI?.();
      },
    });
  }

  // Routes.
  function updateRoute(replace = false): void {
    const navigation = shell.navigation;
    if (navigation === undefined) return;
    const tab = active();
    if (tab === null || view !== "reading") {
      navigation.write(basePath(), null, true);
      return;
    }
    const state = tab.session.snapshot().state;
    navigation.write(basePath() + routeFor(state), { reading: state }, replace);
  }

  function capture({ historyEntry = true }: { historyEntry?: boolean } = {}): void {
    const tab = active();
    if (tab === null || view === "account" || openedOf(tab) === null) return;
    const state = tab.session.snapshot().state;
    const onScreen = new Set<string>();
    const open: string[] = [];
    for (const details of container.querySelectorAll<HTMLDetailsElement>("details[data-state-key]")) {
      const key = details.getAttribute("data-state-key") ?? "";
      onScreen.add(key);
      if (details.open) open.push(key);
    }
    const expanded = [...state.expanded.filter((key) => !onScreen.has(key)), ...open];
    const scrollY = win?.scrollY ?? 0;
    if (compact()) {
      tab.session.setReadingState(mobile.capturePosition(state, scrollY, expanded));
      if (historyEntry) updateRoute(true);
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
    if (historyEntry) updateRoute(true);
  }

  // Rendering.
  function documentTitle(tab: Tab | null, page: PageId | null): void {
    if (!isBody) return;
    if (tab === null || page === null) {
      doc.title = t("VELM 判断资产阅读器");
      return;
    }
    const label = page === "overview" ? t("判断") : pageLabel(page);
    doc.title = [tab.title, label, "VELM"].join(TITLE_SEPARATOR);
  }

  function renderWelcome(): void {
    const main = find("#app");
    if (main !== null) {
      main.innerHTML = welcomeMarkup({
        samples: options.samples,
        language: language(),
        t,
        libraryAction: freeLibrary.freeLibraryWelcomeActionMarkup(),
        bookshelf: bookshelf.localAssetsSectionMarkup(),
      });
    }
    setLayout("library", "reading");
    documentTitle(null, null);
    mobile.update();
  }

  function applyDisclosures(state: ReadingState): void {
    const open = new Set(state.expanded);
    for (const details of container.querySelectorAll<HTMLDetailsElement>("details[data-state-key]")) {
      details.open = open.has(details.getAttribute("data-state-key") ?? "");
    }
  }

  // A focus intent is honoured in the next frame, and only when the window has
  // focus, the user left focus where it was (or on nothing after the focused
  // element went away) and the same drawing of the same tab is still shown.
  function focusLater(target: () => HTMLElement | null, draw: number, tab: Tab | null): void {
    const before = doc.activeElement;
    const frame = win?.requestAnimationFrame?.bind(win) ?? ((run: () => void) => setTimer(run, 16));
    frame(() => {
      if (!isMounted || draw !== drawGeneration || active() !== tab || view !== "reading") return;
      if (typeof doc.hasFocus === "function" && !doc.hasFocus()) return;
      const now = doc.activeElement;
      const resting = now === null || now === doc.body;
      if (now !== before && !(before !== null && !before.isConnected && resting)) return;
      target()?.focus({ preventScroll: true });
    });
  }

  let listBinding: QuestionListBinding | null = null;
  // The interactive atlas of the view page; the tabs that showed it once play no arrival again.
  let atlas: SpecimenStage | null = null;
  const atlasArrived = new WeakSet<Tab>();
  const responsive = createResponsiveContainers(
    (win as unknown as { ResizeObserver?: ObserverConstructor } | null)?.ResizeObserver ??
      (globalThis as { ResizeObserver?: ObserverConstructor }).ResizeObserver,
  );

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
        updateRoute(true);
      },
      select: (judgmentId) => select(judgmentId, { focus: false }),
      viewportWidth: () => win?.innerWidth ?? 1024,
      reducedMotion: () => matchMedia?.(REDUCED_MOTION_MEDIA_QUERY).matches === true,
    });
    const stored = tab.pagePositions.get("overview");
    const box = main.querySelector<HTMLElement>("[data-problem-scroll]");
    const first = box?.querySelector("[data-question]")?.getAttribute("data-question") ?? null;
    const query = tab.session.snapshot().state.issueQuery;
    if (box !== null && stored !== undefined && stored.issueFirstId === first && stored.issueQuery === query) {
      box.scrollTop = stored.issueScrollY;
    }
    listBinding?.bringIntoView({ immediate: true });
  }

  async function render(focus: boolean | string = false): Promise<void> {
    if (!isMounted || view === "account") return;
    if (view === "free-library") {
      disposeAtlas();
      drawTabs();
      freeLibrary.renderFreeLibrary(focus !== false);
      return;
    }
    renderAbort.abort();
    renderAbort = new AbortController();
    const signal = renderAbort.signal;
    drawGeneration += 1;
    const draw = drawGeneration;
    const generation = viewGeneration;
    drawTabs();
    services.syncAgentConnectChrome?.();
    const tab = active();
    const stale = (): boolean =>
      !isMounted || draw !== drawGeneration || generation !== viewGeneration || active() !== tab || signal.aborted;
    if (tab === null || openedOf(tab) === null) {
      renderWelcome();
      if (focus !== false) focusLater(() => find("#libraryTitle"), draw, tab);
      return;
    }
    let snapshot = tab.session.snapshot();
    if (snapshot.current === null) {
      const first = catalogOf(openedOf(tab) ?? {})[0]?.id ?? null;
      const judgmentId = snapshot.state.judgmentId ?? first;
      if (judgmentId !== null) {
        const answer = await tab.session.select(judgmentId);
        if (stale()) return;
        if (answer.status !== "available" && answer.status !== "cancelled") showFailure(answer);
        snapshot = tab.session.snapshot();
      }
    }
    const state = snapshot.state;
    const page = state.page;
    if (page !== "overview") tab.lastAssetPage = page;
    let whole = snapshot.whole;
    const assetsScreen = compact() && mobile.screen(state) === "assets";
    if (page !== "overview" && !assetsScreen) {
      notice(t("正在读取作品材料…"));
      const answer = page === "view" ? await tab.session.readAsset({ signal }) : await tab.session.readAssetContext(page, { signal });
      if (stale()) return;
      if (answer.status === "available" && isRecord(answer.data)) {
        notices.clear();
        whole = answer.data;
      } else {
        showFailure(answer);
        whole = null;
      }
    }
    // Drawing the workspace keeps the transition and presentation flags.
    layoutRoot.setAttribute("data-reader-mode", "reading");
    layoutRoot.setAttribute("data-reader-access", "reading");
    layoutRoot.setAttribute("data-reader-section-mode", page === "overview" ? "issues" : "asset");
    layoutRoot.setAttribute("data-reader-intro", page === "view" ? "visible" : "hidden");
    const main = find("#app");
    if (main !== null) {
      const opened = openedOf(tab) ?? {};
      const current = tab.session.snapshot().current;
      const asset = isRecord(opened["asset"]) ? opened["asset"] : {};
      // The atlas counts from the session's snapshot and the judgments read so far.
      const atlasInput = { snapshot: tab.session.snapshot(), judgments: tab.session.cachedJudgments() };
      const drawn =
        options.renderPage !== undefined
          ? { content: options.renderPage({ page, opened, current, whole, state, compact: compact() }) }
          : drawPage({ page, asset, current, whole, state, compact: compact(), viewportWidth: win?.innerWidth ?? 1024, ...atlasInput });
      const content = drawn.content;
      const questionIndex = "questionIndex" in drawn ? drawn.questionIndex : undefined;
      listBinding?.dispose();
      listBinding = null;
      disposeAtlas();
      responsive.disconnect();
      if (compact()) {
        const snap = tab.session.snapshot();
        main.innerHTML = mobile.render(
          asset,
          { opened: snap.opened, current, state },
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
          pageLabel,
          compact: compact(),
          ...(content !== undefined ? { content } : {}),
          ...(questionIndex !== undefined ? { questionIndex } : {}),
          language: language(),
          count: uiCount,
        });
      }
      if (page !== "overview") layoutRoot.removeAttribute("data-reader-presentation");
      responsive.observe(main);
      if (compact()) mobile.bind();
      else if (page === "overview") bindList(tab, main, asset, current, whole);
      if (page === "kernel") bindConceptSearch(main, t, signal);
      if (page === "view" && !assetsScreen && options.renderPage === undefined) {
        const stage = mountAtlas(tab, main, asset, whole);
        if (stage.overviewPending) void hydrateAtlas(tab, stage, asset, whole, signal, () => !stale() && atlas === stage);
      }
    }
    tab.presentedJudgmentId = state.judgmentId;
    applyDisclosures(state);
    documentTitle(tab, page);
    mobile.update();
    if (focus !== false) {
      const title = page === "overview" ? "#mechanismTitle, #judgmentTitle" : "#assetTitle";
      const selector = typeof focus === "string" ? focus : title;
      focusLater(() => find(selector) ?? find(title), draw, tab);
    }
    if (win !== null && typeof win.scrollTo === "function") {
      try {
        win.scrollTo(0, compact() ? mobile.visibleScroll(state) : state.scrollY);
      } catch {
        // Some hosts (test DOMs) do not scroll; the position stays recorded.
      }
    }
  }

  function disposeAtlas(): void {
    atlas?.dispose();
    atlas = null;
  }

  // Mounts the atlas stage over the drawn view page with what the tab knows so far.
  function mountAtlas(tab: Tab, root: HTMLElement, asset: Record<string, unknown>, whole: Record<string, unknown> | null): SpecimenStage {
    const known = () => ({ asset, snap: tab.session.snapshot(), whole, cachedJudgments: tab.session.cachedJudgments() });
    const arrival = !atlasArrived.has(tab);
    atlasArrived.add(tab);
    const stage = mountSpecimenView(
      root,
      { ...known(), animateArrival: arrival, deferOverview: true },
      {
        onInspectJudgment: (judgmentId) => void inspectFromAtlas(tab, stage, judgmentId, known),
        onOpenJudgment: (judgmentId) => {
          if (!isMounted || atlas !== stage || active() !== tab) return;
          if (compact()) void mobile.choose(judgmentId);
          else void navigate("overview", { state: { judgmentId }, focus: true });
        },
      },
      { reducedMotion: () => matchMedia?.(REDUCED_MOTION_MEDIA_QUERY).matches === true },
    );
    atlas = stage;
    return stage;
  }

  const nextPaint = (): Promise<void> =>
    new Promise((resolve) => {
      if (win !== null && typeof win.requestAnimationFrame === "function") win.requestAnimationFrame(() => resolve());
      else setTimeout(resolve, 0);
    });

  // Fills a deferred atlas: the view page's bodies, then every judgment of the
  // atlas's queue still unknown, then the overview with what was read. A
  // failed read stops the reading; the atlas keeps what it has.
  async function hydrateAtlas(
    tab: Tab,
    stage: SpecimenStage,
    asset: Record<string, unknown>,
    whole: Record<string, unknown> | null,
    signal: AbortSignal,
    current: () => boolean,
  ): Promise<void> {
    await nextPaint();
    if (!current()) return;
    const onPageThread = openedOf(tab)?.["offMainThread"] !== true;
    const bodies = tab.session.readAssetDetails("view", { signal }).catch((): Reply => ({ status: "failed" }));
    if (onPageThread) await bodies;
    for (const judgmentId of stage.hydrationQueue()) {
      if (!current()) return;
      if (tab.session.cachedJudgments().has(judgmentId)) continue;
      if (onPageThread) await nextPaint();
      const answer = await tab.session.readJudgment(judgmentId, { signal }).catch((): Reply => ({ status: "failed" }));
      if (answer.status !== "available") break;
    }
    const details = await bodies;
    if (!current()) return;
    const filled = details.status === "available" && isRecord(details.data) ? details.data : whole;
    stage.finishOverview({ asset, snap: tab.session.snapshot(), whole: filled, cachedJudgments: tab.session.cachedJudgments() });
  }

  // A judgment hovered or picked in the atlas: selected through the session, then the atlas refreshed.
  async function inspectFromAtlas(tab: Tab, stage: SpecimenStage, judgmentId: string, known: () => Parameters<SpecimenStage["updateSnapshot"]>[0]): Promise<void> {
    const current = (): boolean => isMounted && atlas === stage && active() === tab;
    if (!current()) return;
    const snapshot = tab.session.snapshot();
    if (snapshot.state.judgmentId !== judgmentId || !tab.session.cachedJudgments().has(judgmentId)) {
      const answer = await tab.session.select(judgmentId);
      if (!current()) return;
      if (answer.status !== "available") {
        if (answer.status !== "cancelled") showFailure(answer);
        return;
      }
      updateRoute(true);
    }
    stage.updateSnapshot(known());
  }

  // Views.
  function leaveAccountView(): void {
    if (view !== "account") return;
    view = "reading";
    viewGeneration += 1;
    drawGeneration += 1;
    services.cancelAccountJob?.();
  }

  function enterAccountView(): void {
    if (!isMounted || typeof services.enterAccount !== "function") return;
    if (view !== "account") {
      capture();
      leaveFreeLibrary();
      mobile.resetView();
      view = "account";
      viewGeneration += 1;
      drawGeneration += 1;
      renderAbort.abort();
      setLayout("account", "account");
      const title = find("#mobileAssetTitle");
      if (title !== null) title.textContent = t("判断资产阅读器");
    }
    services.enterAccount({ returnToReading });
  }

  // Back from the account view: the tab of a pending position's document
  // becomes active and takes the position, then the queued files open.
  async function returnToReading(): Promise<void> {
    if (!isMounted || view !== "account") return;
    leaveAccountView();
    const pending = pendingViewState;
    const holder =
      pending.assetId === null ? undefined : [...tabs.values()].find((tab) => assetIdOf(tab) === pending.assetId);
    if (holder !== undefined) {
      activeId = holder.id;
      const applied = await applyViewState(holder, pending);
      if (applied.status === "available" && pendingViewState === pending) pendingViewState = readingState();
    }
    updateRoute(true);
    await render(false);
    await resumeReading();
  }

  // The free library tells the controller when it becomes, or stops being, the view.
  function libraryViewChanged(shown: boolean): void {
    if (shown) {
      if (view === "free-library") return;
      view = "free-library";
    } else {
      if (view !== "free-library") return;
      view = "reading";
    }
    viewGeneration += 1;
    drawGeneration += 1;
    renderAbort.abort();
    mobile.resetView();
  }

  function leaveFreeLibrary(): void {
    if (view !== "free-library") return;
    freeLibrary.hideFreeLibrary();
    view = "reading";
    viewGeneration += 1;
    drawGeneration += 1;
    freeLibrary.syncFreeLibraryChrome();
  }

  function removeTab(tab: Tab): void {
    tabs.delete(tab.id);
    if (activeId === tab.id) activeId = [...tabs.keys()].at(-1) ?? null;
  }

  async function applyViewState(tab: Tab, input: unknown): Promise<Reply> {
    if (!isMounted) return unavailable();
    const state = readingState(input);
    const assetId = assetIdOf(tab);
    if (assetId === null || state.assetId !== assetId) return unavailable();
    const catalog = catalogOf(openedOf(tab) ?? {});
    if (state.judgmentId !== null && !catalog.some((entry) => entry.id === state.judgmentId)) return unavailable();
    const issueQuery = catalog.length < 10 ? "" : state.issueQuery;
    const generation = viewGeneration;
    const snapshot = tab.session.snapshot();
    if (state.judgmentId !== null && state.judgmentId !== snapshot.state.judgmentId) {
      const answer = await tab.session.select(state.judgmentId);
      if (answer.status !== "available") return answer;
    }
    if (generation !== viewGeneration || !tabs.has(tab.id)) return { status: "cancelled", data: null };
    const mobile =
      state.mobile ??
      tab.session.snapshot().state.mobile ??
      (compact() ? { screen: state.page === "overview" ? "judgment" : "asset" } : undefined);
    const next = tab.session.setReadingState({ ...state, issueQuery, ...(mobile !== undefined ? { mobile } : {}) });
    return { status: "available", data: next };
  }

  // Opening.
  async function open(input: OpenInput, { focus = false }: { focus?: boolean } = {}): Promise<Reply | undefined> {
    if (!isMounted) return unavailable();
    leaveFreeLibrary();
    leaveAccountView();
    const generation = viewGeneration;
    capture();
    const tab: Tab = {
      id: newId(),
      title: t("正在打开"),
      session: makeSession(source),
      lastAssetPage: "view",
      pagePositions: new Map(),
      openedSha256: "",
      presentedJudgmentId: null,
    };
    if (typeof input?.sampleSlug === "string" && input.sampleSlug !== "") tab.sampleSlug = input.sampleSlug;
    tabs.set(tab.id, tab);
    activeId = tab.id;
    drawTabs();
    notice(t("正在打开文件…"));

    let answer: Reply;
    try {
      answer = await tab.session.open(input, { permission: PERMISSION });
    } catch {
      answer = { status: "failed", data: null };
    }
    if (!isMounted || !tabs.has(tab.id)) return undefined;
    const succeeded = answer.status === "available" && openedOf(tab) !== null;
    if (generation !== viewGeneration && !succeeded) {
      removeTab(tab);
      pendingFiles.push({ input, focus });
      drawTabs();
      return undefined;
    }
    if (!succeeded) {
      removeTab(tab);
      drawTabs();
      if (generation === viewGeneration) {
        showFailure(answer);
        await render(false);
      }
      return undefined;
    }

    const opened = openedOf(tab);
    const digest = documentDigest(opened);
    const twin = [...tabs.values()].find((other) => other !== tab && sameDocument(other.openedSha256, digest));
    if (twin !== undefined) {
      tabs.delete(tab.id);
      void Promise.resolve()
        .then(() => tab.session.close())
        .catch(() => undefined);
      activeId = twin.id;
      drawTabs();
      if (generation === viewGeneration) {
        updateRoute();
        await render(focus);
      }
      return undefined;
    }
    tab.openedSha256 = digest;
    const asset = isRecord(opened?.["asset"]) ? opened["asset"] : {};
    tab.title = typeof asset["title"] === "string" && asset["title"] !== "" ? asset["title"] : String(input?.name ?? "");
    const documentNow = opened;
    const unchanged = (): boolean => tabs.has(tab.id) && openedOf(tab) === documentNow;
    if (generation !== viewGeneration || !unchanged()) {
      drawTabs();
      return undefined;
    }

    const first = catalogOf(opened ?? {})[0]?.id;
    if (first !== undefined) {
      const selected = await tab.session.select(first);
      if (!isMounted || !tabs.has(tab.id)) return undefined;
      if (selected.status !== "available") {
        if (selected.status !== "cancelled") showFailure(selected);
      } else if (activeId === tab.id) {
        notice(t("文件已打开。"), true);
      }
    } else if (activeId === tab.id) {
      notice(t("文件已打开。"), true);
    }

    if (compact()) {
      const state = tab.session.snapshot().state;
      if (state.mobile === undefined) {
        tab.session.setReadingState({ ...state, mobile: { screen: state.page === "overview" ? "issues" : "asset" } });
      }
    }

    const pending = pendingViewState;
    if (pending.assetId !== null && pending.assetId === assetIdOf(tab)) {
      const screen = pending.page !== "overview" ? "asset" : pending.judgmentId !== null ? "judgment" : "issues";
      const input = compact() && pending.mobile === undefined ? { ...pending, mobile: { screen } } : pending;
      const applied = await applyViewState(tab, input);
      if (applied.status === "available" && pendingViewState === pending) pendingViewState = readingState();
    }
    const sessionId = typeof opened?.["sessionId"] === "string" ? opened["sessionId"] : null;
    void bookshelf
      .recordTabInLocalAssets({ sessionId, sampleSlug: tab.sampleSlug, title: tab.title, documentTitle: tab.title })
      .catch(() => undefined);
    drawTabs();
    if (isMounted && generation === viewGeneration && unchanged() && activeId === tab.id) {
      updateRoute();
      await render(focus);
    }
    return undefined;
  }

  async function openFiles(files: readonly unknown[], focus: boolean): Promise<void> {
    for (const file of files) {
      if (!isMounted) return;
      if (view === "account") pendingFiles.push({ input: file as OpenInput, focus });
      else await open(file as OpenInput, { focus });
    }
  }

  async function pick(): Promise<void> {
    if (!isMounted) return;
    const fromLibrary = view === "free-library";
    if (view === "account") {
      leaveAccountView();
      await render(false);
    }
    const generation = viewGeneration;
    const reply: HostReply =
      typeof shell.pickFiles === "function"
        ? await shell.pickFiles().catch((): HostReply => ({ status: "failed", data: null }))
        : unavailable();
    if (!isMounted) return;
    if (reply.status !== "available") {
      if (generation !== viewGeneration) return;
      if (reply.status === "cancelled" && fromLibrary) return;
      showFailure(reply);
      return;
    }
    const files = isRecord(reply.data) && Array.isArray(reply.data["files"]) ? reply.data["files"] : [];
    await openFiles(files, true);
  }

  // Resuming reading after the account view: the pending queue first, in order.
  async function resumeReading(): Promise<void> {
    const queued = pendingFiles.splice(0);
    for (const entry of queued) {
      if (!isMounted) return;
      await open(entry.input, { focus: entry.focus });
    }
  }

  // Closing and activating.
  async function close(tabId?: string, { focus = false }: { focus?: boolean } = {}): Promise<void> {
    const id = tabId ?? activeId;
    const tab = id === null ? undefined : tabs.get(id);
    if (tab === undefined) return;
    const wasActive = activeId === tab.id;
    const ids = [...tabs.keys()];
    const neighbour = neighbourAfterClose(ids, tab.id);
    tabs.delete(tab.id);
    if (wasActive) activeId = neighbour;
    const closing = Promise.resolve()
      .then(() => tab.session.close())
      .catch(() => undefined);
    notice(t("已关闭阅读会话，原文件保留。"), true);
    if (view === "account") {
      drawTabs();
      services.showAccount?.();
    } else if (!wasActive) {
      // Focus stays in the strip when it was there: on the active tab.
      const inStrip = find("#tabList")?.contains(doc.activeElement) === true;
      drawTabs();
      if (inStrip && activeId !== null) find(`#tabList [data-tab="${CSS.escape(activeId)}"]`)?.focus({ preventScroll: true });
    } else {
      const main = find("#app");
      if (main !== null) main.innerHTML = "";
      updateRoute(true);
      await render(false);
      if (focus) focusAfterClose();
    }
    await closing;
  }

  function focusAfterClose(): void {
    if (tabs.size === 0) {
      find("#app [data-pick-file]")?.focus({ preventScroll: true });
      return;
    }
    const narrow = (win?.innerWidth ?? Infinity) <= 760;
    const tab = active();
    if (narrow) {
      const page = tab?.session.snapshot().state.page ?? "view";
      const link = openedOf(tab) === null ? null : find(`#page-${CSS.escape(page)}`);
      (link ?? find("[data-pick-file]") ?? find("#newTabButton"))?.focus({ preventScroll: true });
      return;
    }
    if (activeId !== null) find(`#tabList [data-tab="${CSS.escape(activeId)}"]`)?.focus({ preventScroll: true });
  }

  async function activate(tabId: string): Promise<void> {
    if (!tabs.has(tabId)) return;
    capture();
    leaveFreeLibrary();
    if (view === "account") {
      leaveAccountView();
      await resumeReading();
      if (!isMounted || !tabs.has(tabId)) return;
    }
    activeId = tabId;
    updateRoute();
    await render(false);
  }

  // Saving.
  async function save(tabId?: string): Promise<void> {
    const tab = tabs.get(tabId ?? activeId ?? "") ?? null;
    if (tab === null || openedOf(tab) === null) {
      notice(t("当前没有可取回的原文件。返回首页可选择作品。"));
      return;
    }
    const generation = viewGeneration;
    const still = (): boolean => isMounted && tabs.get(tab.id) === tab && generation === viewGeneration && activeId === tab.id;
    const exported = await tab.session.exportOriginal();
    if (!still()) return;
    if (exported.status !== "available") {
      showFailure(exported);
      return;
    }
    const saved: HostReply =
      typeof shell.saveOriginal === "function"
        ? await shell.saveOriginal(exported.data).catch((): HostReply => ({ status: "failed", data: null }))
        : unavailable();
    if (!still()) return;
    if (saved.status === "available") notice(t("原文件已交给宿主保存。"), true);
    else showFailure(saved);
  }

  // Page switching and judgment selection.
  async function navigate(
    page: string,
    { fromHistory = false, state, captureCurrent = true, focus = false }: { fromHistory?: boolean; state?: unknown; focus?: boolean | string; captureCurrent?: boolean } = {},
  ): Promise<Reply | undefined> {
    if (!isMounted || view !== "reading") return unavailable();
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
    const generation = viewGeneration;
    const wanted = typeof explicit["judgmentId"] === "string" ? explicit["judgmentId"] : null;
    if (wanted !== null && wanted !== "" && wanted !== base.judgmentId) {
      const answer = await tab.session.select(wanted);
      if (answer.status !== "available" && answer.status !== "cancelled") showFailure(answer);
    }
    if (!isMounted || generation !== viewGeneration || active() !== tab) return undefined;
    tab.session.setReadingState({ ...merged, judgmentId: tab.session.snapshot().state.judgmentId ?? merged.judgmentId });
    if (!fromHistory) updateRoute();
    const reduced = matchMedia?.(REDUCED_MOTION_MEDIA_QUERY).matches === true;
    const direction =
      reduced || compact()
        ? null
        : transitionDirection({ from: previous.page, to: merged.page, modeSwitchTop, targetOffset: merged.scrollY });
    if (direction === null) await render(focus);
    else await runTransition({ document: doc, root: container, direction, ownsPage: isBody, render: () => render(focus) });
    return undefined;
  }

  async function select(
    judgmentId: string,
    { focus = true, captureCurrent = true, renderCurrent = true }: { focus?: boolean; captureCurrent?: boolean; renderCurrent?: boolean } = {},
  ): Promise<Reply | undefined> {
    if (!isMounted || view !== "reading") return unavailable();
    const tab = active();
    if (tab === null || openedOf(tab) === null) return undefined;
    const presented = tab.presentedJudgmentId ?? tab.session.snapshot().state.judgmentId;
    const changed = presented !== judgmentId;
    if (captureCurrent) capture();
    const generation = viewGeneration;
    let loading: unknown = null;
    if (!tab.session.cachedJudgments().has(judgmentId)) {
      loading = setTimer(() => {
        loading = null;
        if (isMounted && active() === tab) notice(t("正在读取问题…"));
      }, 120);
    }
    const answer = await tab.session.select(judgmentId);
    if (loading !== null) clearTimer(loading);
    if (!isMounted || generation !== viewGeneration || active() !== tab) return answer;
    if (answer.status === "available") {
      const state = tab.session.snapshot().state;
      if (changed && state.page === "overview") {
        tab.session.setReadingState({ ...state, scrollY: 0 });
        const position = tab.pagePositions.get("overview");
        if (position !== undefined) tab.pagePositions.set("overview", { ...position, scrollY: 0 });
      }
      notices.clear();
      warmNeighbours(tab, judgmentId);
      if (renderCurrent) {
        updateRoute();
        if (!switchInPlace(tab, presented, judgmentId, focus)) await render(focus);
      }
    } else if (answer.status !== "cancelled") {
      // The page is drawn again first so that its own reading notices do not
      // replace the failure.
      if (renderCurrent) await render(false);
      if (isMounted && active() === tab) showFailure(answer);
    }
    return answer;
  }

  // After a frame and a zero timeout, the next and previous questions are read
  // ahead unless cached; failures are of no consequence.
  function warmNeighbours(tab: Tab, judgmentId: string): void {
    const generation = viewGeneration;
    const frame = win?.requestAnimationFrame?.bind(win) ?? ((run: () => void) => setTimer(run, 16));
    frame(() => {
      setTimer(() => {
        if (!isMounted || generation !== viewGeneration || !tabs.has(tab.id)) return;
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
    setTimeout: (run, ms) => setTimer(run, ms),
    clearTimeout: (handle) => clearTimer(handle),
  });

  // In the wide layout with the judgment page on screen, a newly selected
  // judgment replaces only the reading region; answers whether it did.
  function switchInPlace(tab: Tab, previous: string | null, judgmentId: string, focus: boolean): boolean {
    const state = tab.session.snapshot().state;
    const host = find("#issueReadingContent")?.parentElement ?? null;
    if (compact() || state.page !== "overview" || host === null || listBinding === null) return false;
    const opened = openedOf(tab) ?? {};
    const asset = isRecord(opened["asset"]) ? opened["asset"] : {};
    const ids = catalogOf(opened).map((entry) => entry.id);
    drawGeneration += 1;
    const draw = drawGeneration;
    const region = switcher.switchTo({
      host,
      markup: judgmentReadingMarkup({ asset, judgment: tab.session.snapshot().current, compact: false, views: JUDGMENT_VIEWS }),
      judgmentId,
      previousIndex: ids.indexOf(previous ?? ""),
      nextIndex: ids.indexOf(judgmentId),
      expanded: state.expanded,
      list: listBinding,
      judgmentChanged: previous !== judgmentId,
      reducedMotion: matchMedia?.(REDUCED_MOTION_MEDIA_QUERY).matches === true,
    });
    if (region === null) return false;
    tab.presentedJudgmentId = judgmentId;
    documentTitle(tab, "overview");
    if (focus) focusLater(() => find("#mechanismTitle, #judgmentTitle"), draw, tab);
    return true;
  }

  function judgmentPageControl(attribute: string): void {
    const region = find("#issueReadingContent");
    const reducedMotion = matchMedia?.(REDUCED_MOTION_MEDIA_QUERY).matches === true;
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
    if (view !== "reading" || control.dataset["expanding"] === "true") return;
    const tab = active();
    const expansionId = control.getAttribute("data-expand");
    if (tab === null || expansionId === null) return;
    const text = control.textContent ?? "";
    control.dataset["expanding"] = "true";
    control.setAttribute("aria-disabled", "true");
    control.textContent = text + "…";
    const draw = drawGeneration;
    const answer = await tab.session.expand(expansionId, { signal: renderAbort.signal });
    if (!isMounted || draw !== drawGeneration || active() !== tab || !control.isConnected) return;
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
      capture();
      await render(false);
      const target = isRecord(data["body"]) && isRecord(data["body"]["target"]) ? data["body"]["target"] : null;
      if (hadFocus && target !== null && typeof target["kind"] === "string" && typeof target["id"] === "string") {
        const key = `${target["kind"]}:${target["id"]}`;
        const holder = container.querySelector(`[data-current-target="${CSS.escape(key)}"]`);
        const heading = holder?.querySelector<HTMLElement>(":scope > h4") ?? holder?.closest("details")?.querySelector<HTMLElement>("summary") ?? null;
        if (heading !== null) {
          if (heading.tagName === "H4" && !heading.hasAttribute("tabindex")) heading.tabIndex = -1;
          focusLater(() => heading, drawGeneration, tab);
        }
      }
      return;
    }
    delete control.dataset["expanding"];
    control.removeAttribute("aria-disabled");
    control.textContent = text;
    if (answer.status !== "cancelled") showFailure(answer);
  }

  async function openSample(slug: string): Promise<void> {
    if (!isMounted || typeof options.samples?.open !== "function") return;
    try {
      await options.samples.open(slug);
    } catch {
      if (isMounted) notice(t("示例暂时无法打开。"));
    }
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

  // The library's whitepaper editions, when the shell can fetch them.
  function officialWhitepaper(): LanguageSwitchOptions["openOfficialWhitepaper"] {
    const library = shell.library as FreeLibraryContext["shell"]["library"];
    const fetch = library?.openOfficialWhitepaper;
    if (typeof fetch !== "function") return null;
    return async (lang) => {
      const reply = await fetch.call(library, lang);
      return { status: reply.status, data: isRecord(reply.data) ? reply.data : null };
    };
  }

  const languageSwitch = createLanguageSwitch({
    updateLanguage: (value) => {
      const result = readerSettings.updateSettings({ language: value });
      return { persisted: result.persisted };
    },
    localizeChrome,
    clearNotice: () => notices.clear(),
    notice: (text) => notice(text, true),
    t,
    refreshSettingsForm: () => settingsDialog?.sync(),
    rerender: async () => {
      hubExplorer.renderHubExplorerDialog();
      agentTools.renderOpenDialogs();
      if (view === "account") services.showAccount?.();
      else await render(false);
    },
    activeWhitepaper: () => {
      const tab = active();
      if (tab === null) return null;
      const asset = openedOf(tab)?.["asset"];
      const record = isRecord(asset) ? asset : {};
      const metadata = isRecord(record["metadata"]) ? record["metadata"] : {};
      const languages = Array.isArray(metadata["languages"]) ? metadata["languages"] : null;
      return { documentId: assetIdOf(tab), sampleSlug: tab.sampleSlug ?? null, languages };
    },
    sampleSlugs: () =>
      Array.isArray(options.samples?.entries)
        ? options.samples.entries.flatMap((entry) => (isRecord(entry) && typeof entry["slug"] === "string" ? [entry["slug"]] : []))
        : [],
    closeActiveTab: () => close(),
    openSample: (slug) => openSample(slug),
    openFile: (file, { sampleSlug, focus }) => open({ ...(isRecord(file) ? file : {}), sampleSlug }, { focus }),
    openOfficialWhitepaper: officialWhitepaper(),
  });

  function setLanguage(value: string): void {
    if (value !== "zh" && value !== "en") return;
    menu?.close(false);
    void languageSwitch.applyLanguage(value, { fromMenu: true });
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
    const judgmentControl = JUDGMENT_CONTROLS.find(has);
    const libraryControl = LIBRARY_CONTROLS.find(has);
    if (judgmentControl !== undefined) {
      judgmentPageControl(judgmentControl);
    } else if (libraryControl !== undefined) {
      freeLibrary.handleLibraryControl(control, libraryControl);
    } else if (has("data-open-hub-explorer")) {
      hubExplorer.openHubExplorerDialog();
    } else if (has("data-open-agent-connect")) {
      services.openAgentConnectDialog?.();
    } else if (has("data-open-health-check")) {
      services.openHealthCheckDialog?.();
    } else if (has("data-open-visual-diff")) {
      services.openVisualDiffDialog?.();
    } else if (has("data-open-official-website")) {
      services.openOfficialWebsite?.();
    } else if (has("data-update-check")) {
      void services.runUpdateCheck?.({ silent: false });
    } else if (has("data-update-download")) {
      if (services.triggerPrimaryUpdateAction !== undefined) void services.triggerPrimaryUpdateAction();
      else void services.openUpdateDownloadAction?.("installer");
    } else if (has("data-update-mirror")) {
      void services.openUpdateDownloadAction?.("mirror");
    } else if (has("data-update-page")) {
      void services.openUpdateDownloadAction?.("page");
    } else if (has("data-update-skip")) {
      services.skipCurrentUpdate?.();
    } else if (has("data-update-dismiss")) {
      services.dismissUpdateNotice?.();
    } else if (has("data-example-filter")) {
      filterExamples(control);
    } else if (has("data-pick-file")) {
      event.preventDefault();
      void pick();
    } else if (has("data-page")) {
      event.preventDefault();
      const page = value("data-page");
      if (compact()) {
        void presentMobile(page === "overview" ? "judgment" : "asset", {}, { focus: true, ...(page !== "overview" ? { page: page as PageId } : {}) });
      } else {
        // The focus follows the control: the mode-switch button or the page link.
        void navigate(page, { focus: control.id !== "" ? `#${CSS.escape(control.id)}` : true });
      }
    } else if (has("data-question") || has("data-question-link")) {
      event.preventDefault();
      const id = has("data-question") ? value("data-question") : value("data-question-link");
      if (compact()) {
        void mobile.choose(id);
        return;
      }
      void select(id, { focus: true }).then((answer) => {
        if (answer?.status === "available" && active()?.session.snapshot().state.page !== "overview") void navigate("overview");
      });
    } else if (has("data-tab")) {
      void activate(value("data-tab"));
    } else if (has("data-close-tab")) {
      void close(value("data-close-tab"));
    } else if (has("data-show-issues")) {
      mobile.show("issues", control);
    } else if (has("data-save-original")) {
      void save();
    } else if (has("data-menu-language")) {
      setLanguage(value("data-menu-language"));
    } else if (has("data-storage-settings")) {
      settingsDialog?.open();
    } else if (has("data-menu-item")) {
      menu?.close(false);
      const item = value("data-menu-item");
      if (item === "save-original") void save();
      else if (item === "settings") settingsDialog?.open();
      else if (item === "account") enterAccountView();
      else if (item === "free-library") void freeLibrary.openFreeLibrary({ focus: true });
      else if (item === "agent-connect") services.openAgentConnectDialog?.();
    } else if (has("data-sample")) {
      if (accountMenuElement?.contains(control) === true) menu?.close(false);
      void openSample(value("data-sample"));
    } else if (has("data-expand")) {
      void loadExpansion(control);
    }
  }

  function onKeyDown(event: KeyboardEvent): void {
    if (event.isComposing) return;
    const key = event.key.toLowerCase();
    if ((event.metaKey || event.ctrlKey) && key === "o" && !event.altKey && !event.shiftKey) {
      event.preventDefault();
      void pick();
      return;
    }
    if (menu?.handleKey(event) === true) return;
    if (handleInfoPopoverKey(event)) return;
    handleTabListKey(event, (tabId) => void close(tabId, { focus: true }));
  }

  function onDragOver(event: DragEvent): void {
    if (event.dataTransfer?.types.includes("Files") !== true) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = "copy";
  }

  const inTextField = (target: EventTarget | null): boolean =>
    target instanceof Element &&
    (target.closest("input, textarea, select, [contenteditable=''], [contenteditable='true']") !== null);

  // Shortcuts of the reading view, document-wide.
  function onGlobalKeyDown(event: KeyboardEvent): void {
    if (!isMounted || event.isComposing || event.defaultPrevented || view !== "reading") return;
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
      void close(undefined, { focus: true });
      return;
    }
    if (command && !event.altKey && !event.shiftKey && /^[1-6]$/.test(event.key)) {
      if (compact()) return;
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
    const ids = [...container.querySelectorAll("[data-question]")].map((button) => button.getAttribute("data-question") ?? "");
    const index = ids.indexOf(state.judgmentId ?? "");
    const next = index < 0 ? undefined : ids[index + step];
    if (ids.length < 2 || next === undefined) return;
    event.preventDefault();
    void select(next, { focus: true });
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
  find("#newTabButton")?.addEventListener("click", () => void pick(), { signal });
  find("#themeToggle")?.addEventListener(
    "click",
    () => {
      themes.toggleTheme(shell.theme ? () => shell.theme?.toggle() : null);
    },
    { signal },
  );
  accountButton?.addEventListener("click", () => menu?.open("first"), { signal });
  if (find("#settingsDialog") !== null) {
    settingsDialog = createSettingsDialog({
      root: container,
      settings: readerSettings,
      storage: readerStorage,
      themes,
      t,
      applyLanguage: (value) => languageSwitch.applyLanguage(value),
      getLanguage: language,
      notice: (text) => notice(text, true),
      onSync: () => services.syncUpdateUI?.(),
    });
  }

  doc.addEventListener("keydown", (event) => onGlobalKeyDown(event), { signal });
  // 3. A change between the wide and the compact layout while reading redraws in place.
  matchMedia?.(COMPACT_MEDIA_QUERY).addEventListener?.(
    "change",
    () => {
      if (!isMounted || view !== "reading" || active() === null) return;
      capture({ historyEntry: false });
      void render(false);
    },
    { signal },
  );
  find("#newTabButton")?.setAttribute("data-i18n", "打开判断资产文件");

  // 4. History.
  if (shell.navigation !== undefined) {
    const navigation = shell.navigation;
    unsubscribers.push(
      navigation.subscribe(() => {
        void restoreRoute(navigation);
      }),
    );
  }

  async function restoreRoute(navigation: Navigation): Promise<void> {
    if (!isMounted) return;
    mobile.cancelNavigation();
    const { hash, state: entry } = navigation.read();
    const routed = readingState(restoreReadingRoute(hash, {}, isRecord(entry) ? entry["reading"] : {}));
    const tab = [...tabs.values()].find((candidate) => routed.assetId !== null && assetIdOf(candidate) === routed.assetId) ?? null;
    const state = tab === null ? routed : restoreReadingRoute(hash, tab.session.snapshot().state, isRecord(entry) ? entry["reading"] : {});
    if (view === "account") {
      pendingViewState = state;
      return;
    }
    if (tab === null) {
      pendingViewState = state;
      if (state.assetId !== null) notice(t("这个阅读位置没有当前许可，请重新打开原文件。"));
      return;
    }
    capture({ historyEntry: false });
    activeId = tab.id;
    await navigate(state.page, { fromHistory: true, state, captureCurrent: false });
  }

  // 5. The LLM key lives in the native store when the shell has one.
  if (shell.llmSecrets !== undefined) {
    readerSettings.registerNativeLlmSecrets(shell.llmSecrets);
    void readerSettings
      .hydrateNativeLlmKey()
      .then(() => {
        if (isMounted && settingsDialog?.isOpen() === true) settingsDialog.sync();
      })
      .catch(() => undefined);
  }

  // 6. Menu items, theme.
  if (accountMenuElement !== null) insertMenuItems(accountMenuElement, t);
  freeLibrary.syncFreeLibraryChrome();
  localizeChrome();
  services.applyAccountMode?.(container, options.accountMode ?? "enabled");
  if (options.translationMode === undefined || options.translationMode === "disabled") {
    container.querySelector("#settingsLlmSection")?.remove();
    container.querySelector("#settingsTranslationSection")?.remove();
  }
  themes.applyTheme(themes.currentTheme(), { persist: false });

  const controller: ReaderController = Object.freeze({
    open,
    select,
    navigate,
    close,
    snapshot: () => active()?.session.snapshot(),
    getViewState() {
      capture({ historyEntry: false });
      return active()?.session.snapshot().state;
    },
    async restoreViewState(input: unknown) {
      pendingViewState = readingState(input);
      const tab = active();
      if (tab === null) return unavailable();
      const applied = await applyViewState(tab, input);
      if (applied.status === "available") {
        pendingViewState = readingState();
        updateRoute(true);
        await render(false);
      }
      return applied;
    },
    notifyOpenError(payload: unknown) {
      if (!isMounted) return;
      const text = openErrorText(payload, language(), t);
      if (text !== null) notice(text, true);
    },
    unmount,
    dispose: unmount,
  });

  let unmounting: Promise<void> | null = null;
  let updateTimer: unknown = null;
  function unmount(): Promise<void> {
    if (unmounting !== null) return unmounting;
    isMounted = false;
    for (const flag of READING_FLAGS) layoutRoot.removeAttribute(flag);
    drawGeneration += 1;
    renderAbort.abort();
    notices.dispose();
    pendingFiles.length = 0;
    listeners.abort();
    for (const unsubscribe of unsubscribers.splice(0)) unsubscribe();
    settingsDialog?.destroy();
    listBinding?.dispose();
    listBinding = null;
    disposeAtlas();
    responsive.destroy();
    hubExplorer.closeHubExplorerDialog();
    mobile.destroy();
    if (updateTimer !== null) clearTimer(updateTimer);
    services.cancelAccountJob?.();
    for (const dialog of container.querySelectorAll<HTMLDialogElement>("dialog[open]")) {
      if (typeof dialog.close === "function") dialog.close();
      else dialog.removeAttribute("open");
    }
    // The reader's own tools are released even when the caller brought other dialogs.
    const cleanups = [agentTools.cleanupDiffTempResources, services.cleanupDiffTempResources].filter(
      (entry, index, all): entry is () => Promise<unknown> => entry !== undefined && all.indexOf(entry) === index,
    );
    const cleanup = Promise.all(
      cleanups.map((entry) =>
        Promise.resolve()
          .then(() => entry())
          .catch(() => undefined),
      ),
    );
    const closes = [...tabs.values()].map((tab) =>
      Promise.resolve()
        .then(() => tab.session.close())
        .catch(() => undefined),
    );
    tabs.clear();
    activeId = null;
    pendingViewState = readingState();
    container.innerHTML = "";
    mounted.delete(container);
    unmounting = Promise.all([cleanup, ...closes]).then(() => undefined);
    return unmounting;
  }

  // 7, 8. Initial files, first render, kept position.
  try {
    await bookshelf.loadLocalAssets();
  } catch {
    // The bookshelf list is shown when it can be read.
  }
  await openFiles(options.initialFiles ?? [], true);
  await render(false);
  if (isMounted && initialRoute.hash !== "" && initialRoute.hash !== "#" && tabs.size === 0) {
    notice(t("阅读位置已保留；请重新选择原文件，获取本次读取许可。"));
  }
  // 9. A silent update check shortly after mount, when the shell can check.
  if (isMounted && typeof shell.updates?.check === "function") {
    void Promise.resolve()
      .then(() => services.loadUpdateInfo?.())
      .catch(() => undefined);
    updateTimer = setTimer(() => {
      updateTimer = null;
      if (isMounted) services.runUpdateCheck?.({ silent: true });
    }, 1500);
  }
  return controller;
}

export { mountReader, type ReaderServices, type PageInput, type MountOptions, type ReaderController, type ReaderShell, type OpenInput };
