// The library side of the reader: the welcome page with its bookshelf, the
// free library view and the hub explorer dialog. The free library tells the
// reader's view guard when it becomes, or stops being, the view.

import { createBookshelf, type Bookshelf, type BookshelfShell } from "./bookshelf";
import { createFreeLibrary, type FreeLibrary, type FreeLibraryContext } from "./library";
import { createHubExplorer, type HubExplorer, type HubExplorerContext } from "./hub-explorer-dialog";
import { welcomeMarkup, type SamplesOption, type Translate } from "../shell/welcome";
import type { OpenInput, ReaderGuard, ReaderShell } from "../shell/controller-types";
import type { Language } from "../settings/settings";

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

interface LibraryControllerContext {
  readonly container: Element;
  // The mount's abort handle: the hub dialog's listeners end with it.
  readonly signal: AbortSignal;
  readonly shell: ReaderShell;
  readonly samples: SamplesOption | null;
  readonly t: Translate;
  getLanguage(): Language;
  readonly guard: ReaderGuard;
  notice(text: string, temporary: boolean): void;
  openFile(input: OpenInput, options: { focus: boolean }): Promise<unknown>;
  // The reading view shows no document.
  welcomeShowing(): boolean;
  // Some tab holds an opened document.
  hasOpenDocument(): boolean;
  render(focus: boolean): Promise<void>;
  capture(options: { historyEntry?: boolean }): void;
  leaveAccountView(): void;
  drawTabs(): void;
  resetCompact(): void;
  updateCompact(): void;
  disconnectResponsive(): void;
  // Clears the reading flags and sets the layout mode "library", access "reading".
  setLibraryLayout(): void;
  setDocumentTitle(title: string): void;
  syncAgentChrome(): void;
}

interface LibraryController {
  readonly bookshelf: Bookshelf;
  readonly freeLibrary: FreeLibrary;
  readonly hubExplorer: HubExplorer;
  renderWelcome(): void;
  // Hides the free library when a file opens, a tab activates or the account view shows.
  leaveFreeLibrary(): void;
  /** Routes a click on a library, bookshelf or hub control; answers whether it was one. */
  route(control: HTMLElement): boolean;
  dispose(): void;
}

function createLibraryController(context: LibraryControllerContext): LibraryController {
  const { container, guard, t } = context;
  const notice = (text: string, { temporary = false }: { temporary?: boolean } = {}): void => context.notice(text, temporary);
  const doc = container.ownerDocument;

  // Whether an open started from this control should take the focus.
  const fileFocus = (trigger: Element | null): boolean =>
    trigger === null || doc.activeElement === trigger || trigger.contains(doc.activeElement);

  function renderWelcome(): void {
    const main = container.querySelector<HTMLElement>("#app");
    if (main !== null) {
      main.innerHTML = welcomeMarkup({
        samples: context.samples,
        language: context.getLanguage(),
        t,
        libraryAction: freeLibrary.freeLibraryWelcomeActionMarkup(),
        bookshelf: bookshelf.localAssetsSectionMarkup(),
      });
    }
    context.setLibraryLayout();
    context.setDocumentTitle(t("VELM 判断资产阅读器"));
    context.updateCompact();
  }

  // The free library tells the controller when it becomes, or stops being, the view.
  function libraryViewChanged(shown: boolean): void {
    if (shown) {
      if (guard.view === "free-library") return;
      guard.enterView("free-library");
    } else {
      if (guard.view !== "free-library") return;
      guard.enterView("reading");
    }
    guard.abortReads();
    context.resetCompact();
  }

  function leaveFreeLibrary(): void {
    if (guard.view !== "free-library") return;
    freeLibrary.hideFreeLibrary();
    guard.enterView("reading");
    freeLibrary.syncFreeLibraryChrome();
  }

  const bookshelf = createBookshelf({
    shell: context.shell as BookshelfShell,
    mounted: () => guard.mounted,
    welcomeShowing: () => context.welcomeShowing(),
    showWelcome: () => {
      if (guard.mounted && context.welcomeShowing()) renderWelcome();
    },
    notice,
    openFile: (input, { focus }) => context.openFile(input, { focus }),
    fileFocus,
    t,
  });
  const freeLibrary: FreeLibrary = createFreeLibrary({
    container,
    shell: context.shell as FreeLibraryContext["shell"],
    bookshelf,
    samples: context.samples,
    t,
    getLanguage: context.getLanguage,
    mounted: () => guard.mounted,
    notice,
    openFile: (input, { focus }) => context.openFile(input, { focus }),
    fileFocus,
    hasOpenDocument: () => context.hasOpenDocument(),
    syncAgentChrome: () => context.syncAgentChrome(),
    renderActiveTab: (focus) => context.render(focus),
    showWelcome: () => {
      if (guard.mounted) renderWelcome();
    },
    accountViewShowing: () => guard.view === "account",
    leaveAccountView: () => context.leaveAccountView(),
    capture: (options) => context.capture(options),
    renderTabs: () => context.drawTabs(),
    viewChanged: libraryViewChanged,
    disconnectResponsive: () => context.disconnectResponsive(),
    setLibraryLayout: () => context.setLibraryLayout(),
    setDocumentTitle: (title) => context.setDocumentTitle(title),
  });
  const hubExplorer: HubExplorer = createHubExplorer({
    dialog: container.querySelector<HTMLDialogElement>("#hubExplorerDialog"),
    signal: context.signal,
    shell: context.shell as HubExplorerContext["shell"],
    t,
    getLanguage: context.getLanguage,
    mounted: () => guard.mounted,
    notice,
    openFile: (input, { focus }) => context.openFile(input as OpenInput, { focus }),
  });

  function route(control: HTMLElement): boolean {
    const libraryControl = LIBRARY_CONTROLS.find((name) => control.hasAttribute(name));
    if (libraryControl !== undefined) freeLibrary.handleLibraryControl(control, libraryControl);
    else if (control.hasAttribute("data-open-hub-explorer")) hubExplorer.openHubExplorerDialog();
    else return false;
    return true;
  }

  return {
    bookshelf,
    freeLibrary,
    hubExplorer,
    renderWelcome,
    leaveFreeLibrary,
    route,
    dispose: () => hubExplorer.closeHubExplorerDialog(),
  };
}

export { createLibraryController, type LibraryController, type LibraryControllerContext };
