// The compact layout's wiring: the mobile reader over the reader's tabs, and
// the compact position of the active tab (its screen, kept in the tab's
// reading state, so a switch to the wide layout draws again from it).

import { createMobileReader, type MobileHost, type MobileReader, type PresentOptions } from "./mobile-reader";
import { openedOf } from "../shell/controller-common";
import type { Tab, ViewKind } from "../shell/controller-types";
import type { MobileScreen, MobileState, PageId } from "../view-model/state-model";

// The actions of the compact toolbar, sheets and menus.
type CompactActions = Pick<
  MobileHost,
  | "activate"
  | "close"
  | "pick"
  | "save"
  | "theme"
  | "settings"
  | "account"
  | "sampleMenuMarkup"
  | "openSample"
  | "freeLibraryAvailable"
  | "openFreeLibrary"
  | "officialWebsiteAvailable"
  | "openOfficialWebsite"
  | "accountHidden"
>;

interface CompactControllerContext {
  readonly container: Element;
  // Every page of the reader; the compact layout shows the judgments as its own screens.
  readonly pages: MobileHost["pages"];
  compact(): boolean;
  mounted(): boolean;
  view(): ViewKind;
  active(): Tab | null;
  tabs(): readonly Tab[];
  // How many tabs hold an opened document.
  held(): number;
  capture(): void;
  select: MobileHost["select"];
  updateRoute(replace?: boolean): void;
  render(focus: boolean): Promise<void>;
  readonly actions: CompactActions;
}

interface CompactController {
  readonly reader: MobileReader;
  /** Shows a compact screen of the active tab (a page of the document for "asset"). */
  present(screen: MobileScreen, patch?: Partial<MobileState>, options?: PresentOptions): Promise<void>;
  dispose(): void;
}

function createCompactController(context: CompactControllerContext): CompactController {
  const { active } = context;

  // The compact position of the active tab: a patch merged into it, the route replaced when asked.
  function setMobileState(patch: Partial<MobileState>, write = true): void {
    const tab = active();
    if (tab === null) return;
    const state = tab.session.snapshot().state;
    const base = state.mobile ?? { screen: state.page === "overview" ? "issues" : "asset" };
    tab.session.setReadingState({ ...state, mobile: { ...base, ...patch } });
    if (write) context.updateRoute(true);
  }

  async function present(
    screen: MobileScreen,
    patch: Partial<MobileState> = {},
    { focus = false, page: wanted }: { focus?: boolean; page?: PageId } = {},
  ): Promise<void> {
    const tab = active();
    if (!context.mounted() || tab === null || context.view() !== "reading") return;
    context.capture();
    const state = tab.session.snapshot().state;
    const page: PageId =
      screen === "issues" || screen === "judgment"
        ? "overview"
        : (wanted ?? (state.page !== "overview" ? state.page : tab.lastAssetPage));
    const scrollY = tab.pagePositions.get(page)?.scrollY ?? 0;
    const base = state.mobile ?? { screen };
    tab.session.setReadingState({ ...state, page, scrollY, mobile: { ...base, ...patch, screen } });
    context.updateRoute();
    await context.render(focus);
  }

  const reader = createMobileReader({
    container: context.container,
    compact: context.compact,
    pages: context.pages.filter((entry) => entry.id !== "overview"),
    current: () => {
      const tab = active();
      if (tab === null) return null;
      const snap = tab.session.snapshot();
      return { opened: snap.opened, current: snap.current, state: snap.state };
    },
    tabs: () => {
      const shown = active();
      return context.tabs().map((tab) => ({ id: tab.id, title: tab.title, active: tab === shown }));
    },
    access: () => {
      const view = context.view();
      return {
        allowed: view === "reading",
        view: view === "reading" ? (openedOf(active()) !== null ? "reading" : "library") : view,
        held: context.held(),
      };
    },
    present: (screen, patch, presentOptions) => present(screen, patch, presentOptions),
    mobileState: (patch) => setMobileState(patch),
    capture: () => context.capture(),
    select: (judgmentId, selectOptions) => context.select(judgmentId, selectOptions),
    setIssueQuery: (text) => {
      const tab = active();
      if (tab === null) return;
      tab.session.setReadingState({ ...tab.session.snapshot().state, issueQuery: text });
      context.updateRoute(true);
    },
    ...context.actions,
    files: [],
  });

  return { reader, present, dispose: () => reader.destroy() };
}

export { createCompactController, type CompactActions, type CompactController, type CompactControllerContext };
