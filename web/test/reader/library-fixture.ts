// A fake reader around the free library and the bookshelf: a container with
// the main area and the toolbar buttons, a shell whose members are spies, and
// a context that records what the views asked of the controller.
import { vi } from "vitest";
import { createBookshelf, type BookshelfShell } from "../../src/reader/library/bookshelf";
import { createTranslator } from "../../src/reader/settings/i18n";
import { createFreeLibrary, type LibraryBridge } from "../../src/reader/library/library";

interface Harness {
  readonly container: HTMLElement;
  readonly library: ReturnType<typeof createFreeLibrary>;
  readonly bookshelf: ReturnType<typeof createBookshelf>;
  readonly notices: { text: string; temporary: boolean }[];
  readonly opened: { input: unknown; focus: boolean }[];
  readonly welcomeShown: { count: number };
  readonly state: { mounted: boolean; openDocument: boolean; account: boolean; language: "zh" | "en" };
  readonly samplesOpened: string[];
  readonly viewChanges: boolean[];
  readonly leftAccount: { count: number };
  readonly app: () => HTMLElement;
  readonly all: (selector: string) => HTMLElement[];
}

interface HarnessOptions {
  readonly library?: LibraryBridge;
  readonly localAssets?: BookshelfShell["localAssets"];
  readonly samples?: readonly string[];
  readonly website?: boolean;
  readonly language?: "zh" | "en";
}

function work(slug: string, overrides: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    workSlug: slug,
    category: "engineering",
    title: { "zh-CN": `${slug} 中文`, en: `${slug} English` },
    author: "作者",
    sourceNote: "",
    summary: "",
    judgmentCount: 3,
    license: "",
    editions: { "zh-CN": { bytes: 2048, builtIn: false, downloaded: false }, en: { bytes: 1_572_864, builtIn: false, downloaded: false } },
    ...overrides,
  };
}

function catalogReply(works: unknown[], source = "remote") {
  return { status: "available", data: { catalog: { source, works } } };
}

function createHarness(options: HarnessOptions = {}): Harness {
  document.body.innerHTML =
    '<div id="reader"><button id="freeLibraryButton" hidden aria-pressed="false"></button>' +
    '<button id="visitWebsiteButton" hidden></button><main id="app"></main></div>';
  const container = document.getElementById("reader") as HTMLElement;
  const state = { mounted: true, openDocument: false, account: false, language: options.language ?? ("zh" as "zh" | "en") };
  const { t } = createTranslator(() => state.language);
  const notices: Harness["notices"] = [];
  const opened: Harness["opened"] = [];
  const welcomeShown = { count: 0 };
  const leftAccount = { count: 0 };
  const samplesOpened: string[] = [];
  const viewChanges: boolean[] = [];
  const shell = {
    ...(options.library === undefined ? {} : { library: options.library }),
    ...(options.localAssets === undefined ? {} : { localAssets: options.localAssets }),
    ...(options.website === true ? { openOfficialWebsite: vi.fn() } : {}),
  };
  const notice = (text: string, o: { temporary?: boolean } = {}) => notices.push({ text, temporary: o.temporary === true });
  const openFile = (input: unknown, o: { focus: boolean }) => opened.push({ input, focus: o.focus });
  const bookshelf = createBookshelf({
    shell,
    t,
    mounted: () => state.mounted,
    welcomeShowing: () => state.mounted && !state.account && !state.openDocument && !library.freeLibraryShown(),
    showWelcome: () => {
      welcomeShown.count += 1;
    },
    notice,
    openFile,
    fileFocus: (trigger) => trigger !== null,
  });
  const library = createFreeLibrary({
    container,
    shell,
    bookshelf,
    samples:
      options.samples === undefined
        ? null
        : { entries: options.samples.map((slug) => ({ slug, title: slug })), open: (slug: string) => samplesOpened.push(slug) },
    t,
    getLanguage: () => state.language,
    mounted: () => state.mounted,
    notice,
    openFile,
    fileFocus: (trigger) => trigger !== null,
    hasOpenDocument: () => state.openDocument,
    renderActiveTab: vi.fn(),
    showWelcome: () => {
      welcomeShown.count += 1;
    },
    accountViewShowing: () => state.account,
    leaveAccountView: () => {
      state.account = false;
      leftAccount.count += 1;
    },
    capture: vi.fn(),
    renderTabs: vi.fn(),
    viewChanged: (shown) => viewChanges.push(shown),
    setLibraryLayout: () => {
      document.documentElement.setAttribute("data-reader-mode", "library");
      document.documentElement.setAttribute("data-reader-access", "reading");
    },
    setDocumentTitle: (title) => {
      document.title = title;
    },
  });
  const app = () => document.getElementById("app") as HTMLElement;
  return {
    container,
    library,
    bookshelf,
    notices,
    opened,
    welcomeShown,
    state,
    samplesOpened,
    viewChanges,
    leftAccount,
    app,
    all: (selector) => [...app().querySelectorAll<HTMLElement>(selector)],
  };
}

/** A promise with its settle functions, to hold a native reply until the test lets it go. */
function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

export { catalogReply, createHarness, deferred, work, type Harness };
