// The free library view: the catalog of published works with an edition
// switch per work, category filters and the download, open and export flows.
// It lives in the reader's main area as one of the controller's views; the
// controller hands it what it needs through `FreeLibraryContext` and routes
// the view's clicks here. After every await the flows check that the reader
// is still mounted and drop their result otherwise.

import type { Bookshelf } from "./bookshelf";
import {
  defaultLibraryEditionLang,
  localizedCatalogField,
  normalizeLibraryEditionLang,
  splitLibraryEditionKey,
  type EditionLang,
  type LibraryCatalog,
  type LibraryWork,
  type Translate,
} from "./library-format";
import { freeLibraryMarkup, freeLibraryWelcomeActionMarkup } from "./library-view";

interface LibraryReply {
  readonly status: string;
  readonly data?: unknown;
  readonly error?: { readonly code?: unknown } | null;
}

interface LibraryBridge {
  listCatalog?(): Promise<LibraryReply>;
  listBundledCatalog?(): Promise<LibraryReply>;
  downloadAsset?(workSlug: string, lang: string): Promise<LibraryReply>;
  openAsset?(workSlug: string, lang: string): Promise<LibraryReply>;
  saveAsset?(workSlug: string, lang: string): Promise<LibraryReply>;
  openOfficialWhitepaper?(lang: string): Promise<LibraryReply>;
}

interface LibrarySamples {
  readonly entries: readonly unknown[];
  readonly open: (slug: string) => unknown;
}

interface OpenFileInput {
  readonly name: unknown;
  readonly selectionId: unknown;
  readonly sampleSlug?: string;
}

interface FreeLibraryContext {
  readonly container: Element;
  readonly shell: { readonly library?: LibraryBridge; openOfficialWebsite?: unknown };
  readonly bookshelf: Bookshelf;
  readonly samples?: LibrarySamples | null | undefined;
  readonly t: Translate;
  getLanguage(): string;
  mounted(): boolean;
  notice(text: string, options?: { temporary?: boolean }): void;
  openFile(input: OpenFileInput, options: { focus: boolean }): unknown;
  fileFocus(trigger: Element | null): boolean;
  // A tab whose document is open exists.
  hasOpenDocument(): boolean;
  renderActiveTab(focus: boolean): unknown;
  showWelcome(): void;
  accountViewShowing(): boolean;
  // Leaves the account view as the controller does (generations, hand-off, busy job).
  leaveAccountView(): void;
  capture(options: { historyEntry: boolean }): void;
  renderTabs(): void;
  // Tells the controller that the free library became, or stopped being, the current view.
  viewChanged(shown: boolean): void;
  disposeSpecimen?(): void;
  disconnectResponsive?(): void;
  // Clears the reading flags and sets the layout mode "library", access "reading".
  setLibraryLayout(): void;
  // Sets the document title when the reader owns the page body.
  setDocumentTitle(title: string): void;
  updateMobileChrome?(): void;
  syncAgentChrome?(): void;
}

interface FreeLibrary {
  freeLibraryAvailable(): boolean;
  freeLibraryShown(): boolean;
  freeLibraryWelcomeActionMarkup(): string;
  syncFreeLibraryChrome(): void;
  openFreeLibrary(options?: { focus?: boolean }): Promise<void>;
  closeFreeLibrary(focus: boolean): void;
  // The controller hides the view when a file opens, a tab activates or the account view shows.
  hideFreeLibrary(): void;
  loadFreeLibraryCatalog(options?: { force?: boolean }): Promise<void>;
  renderFreeLibrary(focusHeading?: boolean): void;
  setFreeLibraryFilter(filter: string): void;
  setFreeLibraryEditionFromKey(key: string): void;
  downloadFreeLibraryAssetFromKey(key: string): Promise<void>;
  readFreeLibraryAssetFromKey(key: string, trigger: Element | null): Promise<void>;
  exportFreeLibraryAssetFromKey(key: string): Promise<void>;
  // Routes a click on one of the library or bookshelf controls.
  handleLibraryControl(control: Element, attribute: string): void;
}

const WHITEPAPER = "velm-whitepaper";
const CATALOG_UNAVAILABLE = "reader.library.catalog-unavailable";

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** The catalog of an "available" reply, when it has a list of works. */
function catalogOf(reply: LibraryReply | undefined): LibraryCatalog | null {
  if (reply?.status !== "available" || !isRecord(reply.data)) return null;
  const catalog = reply.data["catalog"];
  if (!isRecord(catalog) || !Array.isArray(catalog["works"])) return null;
  const works = catalog["works"].filter((work): work is LibraryWork => isRecord(work) && typeof work["workSlug"] === "string");
  return { source: catalog["source"], works };
}

function fileOf(reply: LibraryReply | undefined): { file: Record<string, unknown>; items: unknown } | null {
  if (reply?.status !== "available" || !isRecord(reply.data) || !isRecord(reply.data["file"])) return null;
  return { file: reply.data["file"], items: reply.data["items"] };
}

function createFreeLibrary(context: FreeLibraryContext): FreeLibrary {
  const { container, shell, bookshelf, t } = context;
  const bridge = (): LibraryBridge | undefined => shell.library;
  const find = <E extends Element = HTMLElement>(selector: string): E | null => container.querySelector<E>(selector);

  let freeLibraryView = false;
  let freeLibraryLoading = false;
  let freeLibraryCatalog: LibraryCatalog | null = null;
  let freeLibraryError = "";
  let freeLibraryFilter = "all";
  const freeLibrarySelectedEditions = new Map<string, string>();
  const freeLibraryDownloading = new Set<string>();
  let catalogLoads = 0;
  let freeLibraryOpeningKey = "";

  const freeLibraryAvailable = (): boolean => typeof bridge()?.listCatalog === "function";
  const usable = (): boolean => context.mounted() && freeLibraryAvailable();
  const defaultLang = (): EditionLang => defaultLibraryEditionLang(context.getLanguage());
  const renderIfShown = (): void => {
    if (context.mounted() && freeLibraryView) renderFreeLibrary(false);
  };

  function setShown(shown: boolean): void {
    if (freeLibraryView === shown) return;
    freeLibraryView = shown;
    context.viewChanged(shown);
  }

  function syncFreeLibraryChrome(): void {
    context.syncAgentChrome?.();
    const website = find("#visitWebsiteButton");
    if (website !== null) website.hidden = typeof shell.openOfficialWebsite !== "function";
    const button = find("#freeLibraryButton");
    if (button === null) return;
    button.hidden = !freeLibraryAvailable();
    button.classList.toggle("is-active", freeLibraryView);
    button.setAttribute("aria-pressed", freeLibraryView ? "true" : "false");
  }

  function renderFreeLibrary(focusHeading = false): void {
    if (!usable()) return;
    context.disposeSpecimen?.();
    context.disconnectResponsive?.();
    const active = container.ownerDocument.activeElement;
    const remembered =
      active?.id === "freeLibraryTitle" ? "#freeLibraryTitle" : active?.hasAttribute("data-library-pick") ? "[data-library-pick]" : null;
    const main = find("#app");
    if (main !== null) {
      main.innerHTML = freeLibraryMarkup({
        catalog: freeLibraryCatalog,
        loading: freeLibraryLoading,
        error: freeLibraryError,
        filter: freeLibraryFilter,
        selectedEditions: freeLibrarySelectedEditions,
        downloading: freeLibraryDownloading,
        openingKey: freeLibraryOpeningKey,
        language: context.getLanguage(),
        defaultLang: defaultLang(),
        hasOpenDocument: context.hasOpenDocument(),
        canExport: typeof bridge()?.saveAsset === "function",
        t,
      });
    }
    context.setLibraryLayout();
    context.setDocumentTitle(`${t("判断资产库")} · VELM`);
    syncFreeLibraryChrome();
    context.updateMobileChrome?.();
    const target = focusHeading ? "#freeLibraryTitle" : remembered;
    if (target !== null) find(target)?.focus({ preventScroll: true });
  }

  async function loadFreeLibraryCatalog({ force = false }: { force?: boolean } = {}): Promise<void> {
    if (!usable()) return;
    if (freeLibraryLoading && !force) return;
    // Only the newest load may apply its answer: an older one that finishes
    // later must not overwrite what a newer one showed.
    const load = ++catalogLoads;
    const current = (): boolean => context.mounted() && load === catalogLoads;
    freeLibraryLoading = true;
    freeLibraryError = "";
    renderIfShown();
    const library = bridge() as LibraryBridge;
    try {
      if (freeLibraryCatalog === null && typeof library.listBundledCatalog === "function") {
        const bundled = await library.listBundledCatalog();
        if (!current()) return;
        const catalog = catalogOf(bundled);
        if (freeLibraryCatalog === null && catalog !== null) {
          freeLibraryCatalog = catalog;
          renderIfShown();
        }
      }
      const reply = await (library.listCatalog as () => Promise<LibraryReply>)();
      if (!current()) return;
      freeLibraryLoading = false;
      const catalog = catalogOf(reply);
      if (catalog !== null) {
        freeLibraryCatalog = catalog;
        freeLibraryError = "";
      } else if (reply?.status !== "cancelled") {
        const code = reply?.error?.code;
        freeLibraryError = typeof code === "string" && code !== "" ? code : CATALOG_UNAVAILABLE;
      }
    } catch {
      if (!current()) return;
      freeLibraryLoading = false;
      freeLibraryError = CATALOG_UNAVAILABLE;
    }
    renderIfShown();
  }

  async function openFreeLibrary({ focus = false }: { focus?: boolean } = {}): Promise<void> {
    if (!usable()) return;
    if (context.accountViewShowing()) context.leaveAccountView();
    else context.capture({ historyEntry: false });
    freeLibrarySelectedEditions.clear();
    freeLibraryFilter = "all";
    setShown(true);
    context.renderTabs();
    renderFreeLibrary(focus);
    await loadFreeLibraryCatalog();
  }

  function closeFreeLibrary(focus: boolean): void {
    if (!freeLibraryView) return;
    setShown(false);
    syncFreeLibraryChrome();
    if (context.hasOpenDocument()) {
      void context.renderActiveTab(focus);
      return;
    }
    context.showWelcome();
    if (focus) (find(".welcome-library-link") ?? find("[data-pick-file]") ?? find("#libraryTitle"))?.focus();
  }

  function hideFreeLibrary(): void {
    freeLibraryView = false;
  }

  function setFreeLibraryFilter(filter: string): void {
    freeLibraryFilter = filter === "" ? "all" : filter;
    renderIfShown();
  }

  function setFreeLibraryEditionFromKey(key: string): void {
    const { slug, lang } = splitLibraryEditionKey(key, defaultLang());
    if (slug === "") return;
    freeLibrarySelectedEditions.set(slug, lang);
    renderIfShown();
  }

  const findWork = (slug: string): LibraryWork | undefined => freeLibraryCatalog?.works.find((work) => work.workSlug === slug);

  async function downloadFreeLibraryAsset(slug: string, rawLang: string): Promise<void> {
    const lang = normalizeLibraryEditionLang(rawLang);
    const key = `${slug}:${lang}`;
    if (!usable() || slug === "" || freeLibraryDownloading.has(key)) return;
    const download = bridge()?.downloadAsset;
    if (typeof download !== "function") return;
    freeLibraryDownloading.add(key);
    renderIfShown();
    let reply: LibraryReply | undefined;
    try {
      reply = await download(slug, lang);
    } catch {
      reply = undefined;
    }
    if (!context.mounted()) return;
    freeLibraryDownloading.delete(key);
    const work = reply?.status === "available" && isRecord(reply.data) ? reply.data["work"] : undefined;
    if (isRecord(work) && typeof work["workSlug"] === "string" && freeLibraryCatalog !== null) {
      const fresh = work as unknown as LibraryWork;
      freeLibraryCatalog = {
        ...freeLibraryCatalog,
        works: freeLibraryCatalog.works.map((held) => (held.workSlug === fresh.workSlug ? fresh : held)),
      };
      bookshelf.setItems((reply?.data as Record<string, unknown>)["items"]);
      renderIfShown();
      const title = localizedCatalogField(fresh.title, lang);
      context.notice(t("已下载《{title}》至本机，离线可读。", { title }), { temporary: true });
      return;
    }
    renderIfShown();
    context.notice(t("下载未能完成，请检查网络后重试。"));
  }

  async function readFreeLibraryAsset(slug: string, rawLang: string, trigger: Element | null): Promise<void> {
    const lang = normalizeLibraryEditionLang(rawLang);
    const key = `${slug}:${lang}`;
    if (!usable() || slug === "" || freeLibraryOpeningKey !== "") return;
    const library = bridge() as LibraryBridge;
    const whitepaper = slug === WHITEPAPER;
    const sampleSlug = lang === "en" ? "velm-whitepaper-en" : "velm-whitepaper";
    const samples = context.samples;
    const samplePath =
      whitepaper &&
      typeof samples?.open === "function" &&
      Array.isArray(samples.entries) &&
      samples.entries.some((entry) => isRecord(entry) && entry["slug"] === sampleSlug);
    const nativeWhitepaper = whitepaper && typeof library.openOfficialWhitepaper === "function";
    if (!nativeWhitepaper && typeof library.openAsset !== "function" && !samplePath) return;
    const failureText = whitepaper ? "白皮书暂时无法打开。" : "未能打开该本地资产，请重新下载后重试。";

    freeLibraryOpeningKey = key;
    renderIfShown();
    try {
      const downloaded = findWork(slug)?.editions?.[lang]?.downloaded === true;
      let reply: LibraryReply | undefined;
      if (nativeWhitepaper && !downloaded) {
        reply = await (library.openOfficialWhitepaper as (lang: string) => Promise<LibraryReply>)(lang);
      } else if (typeof library.openAsset === "function") {
        reply = await library.openAsset(slug, lang);
      }
      if (!context.mounted()) return;
      if (freeLibraryOpeningKey === key) freeLibraryOpeningKey = "";
      const opened = fileOf(reply);
      if (opened !== null) {
        bookshelf.setItems(opened.items);
        setShown(false);
        syncFreeLibraryChrome();
        const input: OpenFileInput = { name: opened.file["name"], selectionId: opened.file["selectionId"] };
        void context.openFile(whitepaper ? { ...input, sampleSlug } : input, { focus: context.fileFocus(trigger) });
        return;
      }
      if (samplePath) {
        void samples?.open(sampleSlug);
        return;
      }
      renderIfShown();
      context.notice(t(failureText));
    } catch {
      if (!context.mounted()) return;
      if (freeLibraryOpeningKey === key) freeLibraryOpeningKey = "";
      renderIfShown();
      context.notice(t(failureText));
    } finally {
      if (freeLibraryOpeningKey === key) {
        freeLibraryOpeningKey = "";
        renderIfShown();
      }
    }
  }

  async function exportFreeLibraryAsset(slug: string, rawLang: string): Promise<void> {
    const save = bridge()?.saveAsset;
    if (!usable() || slug === "" || typeof save !== "function") return;
    let reply: LibraryReply | undefined;
    try {
      reply = await save(slug, normalizeLibraryEditionLang(rawLang));
    } catch {
      reply = undefined;
    }
    if (!context.mounted() || reply?.status === "cancelled") return;
    if (reply?.status === "available") {
      context.notice(t("副本已导出至所选位置，可供本地 AI Agent 调用。"), { temporary: true });
      return;
    }
    context.notice(t("导出未完成，请重试。"));
  }

  const withKey =
    (run: (slug: string, lang: string) => Promise<void>) =>
    (key: string): Promise<void> => {
      const { slug, lang } = splitLibraryEditionKey(key, defaultLang());
      return run(slug, lang);
    };
  const downloadFreeLibraryAssetFromKey = withKey(downloadFreeLibraryAsset);
  const exportFreeLibraryAssetFromKey = withKey(exportFreeLibraryAsset);
  const readFreeLibraryAssetFromKey = (key: string, trigger: Element | null): Promise<void> => {
    const { slug, lang } = splitLibraryEditionKey(key, defaultLang());
    return readFreeLibraryAsset(slug, lang, trigger);
  };

  function handleLibraryControl(control: Element, attribute: string): void {
    const value = control.getAttribute(attribute) ?? "";
    switch (attribute) {
      case "data-open-free-library":
        void openFreeLibrary({ focus: true });
        break;
      case "data-close-free-library":
        closeFreeLibrary(true);
        break;
      case "data-refresh-free-library":
        void loadFreeLibraryCatalog({ force: true });
        break;
      case "data-library-filter":
        setFreeLibraryFilter(value);
        break;
      case "data-library-edition":
        setFreeLibraryEditionFromKey(value);
        break;
      case "data-library-download":
        void downloadFreeLibraryAssetFromKey(value);
        break;
      case "data-library-read":
        void readFreeLibraryAssetFromKey(value, control);
        break;
      case "data-library-export":
        void exportFreeLibraryAssetFromKey(value);
        break;
      case "data-local-asset-open":
        void bookshelf.openLocalAssetEntry(value, control);
        break;
      case "data-local-asset-remove":
        void bookshelf.removeLocalAssetEntry(value);
        break;
      default:
        break;
    }
  }

  return Object.freeze({
    freeLibraryAvailable,
    freeLibraryShown: () => freeLibraryView,
    freeLibraryWelcomeActionMarkup: () => freeLibraryWelcomeActionMarkup(freeLibraryAvailable(), t),
    syncFreeLibraryChrome,
    openFreeLibrary,
    closeFreeLibrary,
    hideFreeLibrary,
    loadFreeLibraryCatalog,
    renderFreeLibrary,
    setFreeLibraryFilter,
    setFreeLibraryEditionFromKey,
    downloadFreeLibraryAssetFromKey,
    readFreeLibraryAssetFromKey,
    exportFreeLibraryAssetFromKey,
    handleLibraryControl,
  });
}

export { createFreeLibrary, type FreeLibrary, type FreeLibraryContext, type LibraryBridge, type LibraryReply };
