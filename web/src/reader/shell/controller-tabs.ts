// The reader's tabs: one reading session per opened document, the active tab,
// the files queued while the account view shows and the reading position
// waiting for its document. Opening, closing, activating, saving, and applying
// a position (from the caller, the history or the account view's return).

import { documentDigest, neighbourAfterClose, sameDocument, tabStripMarkup } from "./tabs";
import { assetIdOf, isRecord, openedOf, unavailable } from "./controller-common";
import type { FailureReply } from "./controller-notices";
import type { FocusIntent, HostReply, OpenInput, ReaderGuard, ReaderShell, Tab } from "./controller-types";
import type { Translate } from "./welcome";
import type { ReadSession, Reply } from "../session/read-session";
import { catalogOf } from "../reading/workspace";
import { releaseSpecimenResources } from "../atlas/atlas-webgl";
import { readingState, restoreReadingRoute, type ReadingState } from "../view-model/state-model";

const PERMISSION = "explicit-file-selection";

interface TabsContext {
  readonly container: Element;
  readonly win: Window | null;
  readonly guard: ReaderGuard;
  readonly t: Translate;
  // The position asked for at mount, applied when its document opens.
  readonly initialViewState: ReadingState;
  readonly shell: Pick<ReaderShell, "pickFiles" | "saveOriginal">;
  newId(): string;
  newSession(): ReadSession;
  compact(): boolean;
  notice(text: string, temporary?: boolean): void;
  // Clears the status line when it still shows `text`.
  clearNotice(text: string): void;
  showFailure(reply: FailureReply | null | undefined): void;
  capture(options?: { historyEntry?: boolean }): void;
  render(focus?: FocusIntent): Promise<void>;
  updateRoute(replace?: boolean): void;
  navigate(page: string, options: { fromHistory: boolean; state: ReadingState; captureCurrent: boolean }): Promise<unknown>;
  leaveFreeLibrary(): void;
  leaveAccountView(): void;
  showAccount(): void;
  recordTab(entry: { sessionId: string | null; sampleSlug?: string | undefined; title: string; documentTitle: string }): Promise<unknown>;
  // A document now reads in the tab (its translated copies start over).
  documentOpened?(tab: Tab): void;
}

interface ReaderTabs {
  active(): Tab | null;
  activeId(): string | null;
  list(): Tab[];
  has(tabId: string): boolean;
  readonly size: number;
  // How many tabs hold an opened document.
  heldCount(): number;
  drawTabs(): void;
  open(input: OpenInput, options?: { focus?: boolean }): Promise<Reply | undefined>;
  openFiles(files: readonly unknown[], focus: boolean): Promise<void>;
  pick(): Promise<void>;
  close(tabId?: string, options?: { focus?: boolean }): Promise<void>;
  activate(tabId: string): Promise<void>;
  save(tabId?: string): Promise<void>;
  restoreViewState(input: unknown): Promise<Reply>;
  // Back from the account view: the pending position's tab, then the queued files.
  returnToReading(): Promise<void>;
  // The reading view shows again: the refusal an open met in another view, handed over once.
  takeHeldRefusal(): FailureReply | null;
  // A history entry: its tab shows the position, or the position waits for its document.
  followRoute(route: { hash: string; state: unknown }): Promise<void>;
  /** Closes every session and forgets the queue and the position; answers the closes. */
  dispose(): Promise<unknown>[];
}

function createReaderTabs(context: TabsContext): ReaderTabs {
  const { container, win, guard, t } = context;
  const doc = container.ownerDocument;
  const find = (selector: string): HTMLElement | null => container.querySelector<HTMLElement>(selector);
  const tabs = new Map<string, Tab>();
  let activeId: string | null = null;
  const pendingFiles: { input: OpenInput; focus: boolean }[] = [];
  // What the last open to end while another view showed met, told on the way back.
  let heldRefusal: FailureReply | null = null;
  // Opens between their "opening" notice and their end.
  let opening = 0;
  let pendingViewState: ReadingState = context.initialViewState;

  const active = (): Tab | null => (activeId === null ? null : (tabs.get(activeId) ?? null));
  const heldCount = (): number => [...tabs.values()].filter((tab) => openedOf(tab) !== null).length;

  function drawTabs(): void {
    const list = find("#tabList");
    if (list === null) return;
    list.innerHTML = tabStripMarkup([...tabs.values()], activeId, t);
    const count = find("#mobileOpenCount");
    if (count !== null) count.textContent = String(heldCount());
  }

  function removeTab(tab: Tab): void {
    tabs.delete(tab.id);
    if (activeId === tab.id) activeId = [...tabs.keys()].at(-1) ?? null;
  }

  async function applyViewState(tab: Tab, input: unknown): Promise<Reply> {
    if (!guard.mounted) return unavailable();
    const state = readingState(input);
    const assetId = assetIdOf(tab);
    if (assetId === null || state.assetId !== assetId) return unavailable();
    const catalog = catalogOf(openedOf(tab) ?? {});
    if (state.judgmentId !== null && !catalog.some((entry) => entry.id === state.judgmentId)) return unavailable();
    const issueQuery = catalog.length < 10 ? "" : state.issueQuery;
    const generation = guard.viewGeneration;
    const snapshot = tab.session.snapshot();
    if (state.judgmentId !== null && state.judgmentId !== snapshot.state.judgmentId) {
      const answer = await tab.session.select(state.judgmentId);
      if (answer.status !== "available") return answer;
    }
    if (generation !== guard.viewGeneration || !tabs.has(tab.id)) return { status: "cancelled", data: null };
    const mobile =
      state.mobile ??
      tab.session.snapshot().state.mobile ??
      (context.compact() ? { screen: state.page === "overview" ? "judgment" : "asset" } : undefined);
    const next = tab.session.setReadingState({ ...state, issueQuery, ...(mobile !== undefined ? { mobile } : {}) });
    return { status: "available", data: next };
  }

  // Opening.
  async function open(input: OpenInput, { focus = false }: { focus?: boolean } = {}): Promise<Reply | undefined> {
    if (!guard.mounted) return unavailable();
    context.leaveFreeLibrary();
    context.leaveAccountView();
    const generation = guard.viewGeneration;
    context.capture();
    const tab: Tab = {
      id: context.newId(),
      title: t("正在打开"),
      session: context.newSession(),
      lastAssetPage: "view",
      pagePositions: new Map(),
      openedSha256: "",
      presentedJudgmentId: null,
    };
    if (typeof input?.sampleSlug === "string" && input.sampleSlug !== "") tab.sampleSlug = input.sampleSlug;
    tabs.set(tab.id, tab);
    activeId = tab.id;
    drawTabs();
    const openingNotice = t("正在打开文件…");
    context.notice(openingNotice);
    opening += 1;
    try {
      return await settleOpen(tab, input, focus, generation);
    } finally {
      // The last open to end takes its notice with it unless another replaced it.
      opening -= 1;
      if (opening === 0) context.clearNotice(openingNotice);
    }
  }

  // A selection is spent by its claim, whatever the open then met; only an
  // input that carries its own bytes can be opened a second time.
  const reopenable = (input: OpenInput): boolean => typeof input?.selectionId !== "string";

  async function settleOpen(tab: Tab, input: OpenInput, focus: boolean, generation: number): Promise<Reply | undefined> {
    let answer: Reply;
    try {
      answer = await tab.session.open(input, { permission: PERMISSION });
    } catch {
      answer = { status: "failed", data: null };
    }
    if (!guard.mounted || !tabs.has(tab.id)) return undefined;
    const succeeded = answer.status === "available" && openedOf(tab) !== null;
    if (generation !== guard.viewGeneration && !succeeded) {
      removeTab(tab);
      drawTabs();
      if (answer.status === "cancelled" && reopenable(input)) {
        pendingFiles.push({ input, focus });
      } else if (guard.view === "reading") {
        // Already back: the refusal is told as any other, after the drawing
        // whose own waiting notices would otherwise replace it.
        await context.render(false);
        if (guard.mounted) context.showFailure(answer);
      } else {
        heldRefusal = answer;
      }
      return undefined;
    }
    if (!succeeded) {
      removeTab(tab);
      drawTabs();
      if (generation === guard.viewGeneration) {
        context.showFailure(answer);
        await context.render(false);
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
      if (generation === guard.viewGeneration) {
        context.updateRoute();
        await context.render(focus);
      }
      return undefined;
    }
    tab.openedSha256 = digest;
    const asset = isRecord(opened?.["asset"]) ? opened["asset"] : {};
    tab.title = typeof asset["title"] === "string" && asset["title"] !== "" ? asset["title"] : String(input?.name ?? "");
    const documentNow = opened;
    const unchanged = (): boolean => tabs.has(tab.id) && openedOf(tab) === documentNow;
    if (generation !== guard.viewGeneration || !unchanged()) {
      drawTabs();
      return undefined;
    }

    const first = catalogOf(opened ?? {})[0]?.id;
    if (first !== undefined) {
      const selected = await tab.session.select(first);
      if (!guard.mounted || !tabs.has(tab.id)) return undefined;
      if (selected.status !== "available") {
        if (selected.status !== "cancelled") context.showFailure(selected);
      } else if (activeId === tab.id) {
        context.notice(t("文件已打开。"), true);
      }
    } else if (activeId === tab.id) {
      context.notice(t("文件已打开。"), true);
    }
    context.documentOpened?.(tab);

    if (context.compact()) {
      const state = tab.session.snapshot().state;
      if (state.mobile === undefined) {
        tab.session.setReadingState({ ...state, mobile: { screen: state.page === "overview" ? "issues" : "asset" } });
      }
    }

    const pending = pendingViewState;
    if (pending.assetId !== null && pending.assetId === assetIdOf(tab)) {
      const screen = pending.page !== "overview" ? "asset" : pending.judgmentId !== null ? "judgment" : "issues";
      const input = context.compact() && pending.mobile === undefined ? { ...pending, mobile: { screen } } : pending;
      const applied = await applyViewState(tab, input);
      if (applied.status === "available" && pendingViewState === pending) pendingViewState = readingState();
    }
    const sessionId = typeof opened?.["sessionId"] === "string" ? opened["sessionId"] : null;
    void context.recordTab({ sessionId, sampleSlug: tab.sampleSlug, title: tab.title, documentTitle: tab.title }).catch(() => undefined);
    drawTabs();
    if (guard.mounted && generation === guard.viewGeneration && unchanged() && activeId === tab.id) {
      context.updateRoute();
      await context.render(focus);
    }
    return undefined;
  }

  async function openFiles(files: readonly unknown[], focus: boolean): Promise<void> {
    for (const file of files) {
      if (!guard.mounted) return;
      if (guard.view === "account") pendingFiles.push({ input: file as OpenInput, focus });
      else await open(file as OpenInput, { focus });
    }
  }

  async function pick(): Promise<void> {
    if (!guard.mounted) return;
    const fromLibrary = guard.view === "free-library";
    if (guard.view === "account") {
      context.leaveAccountView();
      await context.render(false);
    }
    const generation = guard.viewGeneration;
    const shell = context.shell;
    const reply: HostReply =
      typeof shell.pickFiles === "function"
        ? await shell.pickFiles().catch((): HostReply => ({ status: "failed", data: null }))
        : unavailable();
    if (!guard.mounted) return;
    if (reply.status !== "available") {
      if (generation !== guard.viewGeneration) return;
      if (reply.status === "cancelled" && fromLibrary) return;
      context.showFailure(reply);
      return;
    }
    const files = isRecord(reply.data) && Array.isArray(reply.data["files"]) ? reply.data["files"] : [];
    await openFiles(files, true);
  }

  function takeHeldRefusal(): FailureReply | null {
    const refusal = heldRefusal;
    heldRefusal = null;
    return refusal;
  }

  // Resuming reading after the account view: the pending queue first, in order.
  async function resumeReading(): Promise<void> {
    const queued = pendingFiles.splice(0);
    for (const entry of queued) {
      if (!guard.mounted) return;
      await open(entry.input, { focus: entry.focus });
    }
  }

  // Back from the account view: the tab of a pending position's document
  // becomes active and takes the position, then the queued files open.
  async function returnToReading(): Promise<void> {
    if (!guard.mounted || guard.view !== "account") return;
    context.leaveAccountView();
    const pending = pendingViewState;
    const holder =
      pending.assetId === null ? undefined : [...tabs.values()].find((tab) => assetIdOf(tab) === pending.assetId);
    if (holder !== undefined) {
      activeId = holder.id;
      const applied = await applyViewState(holder, pending);
      if (applied.status === "available" && pendingViewState === pending) pendingViewState = readingState();
    }
    context.updateRoute(true);
    await context.render(false);
    await resumeReading();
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
    // The atlas's WebGL engine is kept warm between stages; with no document left it goes at once.
    if (tabs.size === 0) releaseSpecimenResources();
    const closing = Promise.resolve()
      .then(() => tab.session.close())
      .catch(() => undefined);
    context.notice(t("已关闭阅读会话，原文件保留。"), true);
    if (guard.view === "account") {
      drawTabs();
      context.showAccount();
    } else if (!wasActive) {
      // Focus stays in the strip when it was there: on the active tab.
      const inStrip = find("#tabList")?.contains(doc.activeElement) === true;
      drawTabs();
      if (inStrip && activeId !== null) find(`#tabList [data-tab="${CSS.escape(activeId)}"]`)?.focus({ preventScroll: true });
    } else {
      const main = find("#app");
      if (main !== null) main.innerHTML = "";
      context.updateRoute(true);
      await context.render(false);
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
    context.capture();
    context.leaveFreeLibrary();
    if (guard.view === "account") {
      context.leaveAccountView();
      await resumeReading();
      if (!guard.mounted || !tabs.has(tabId)) return;
    }
    activeId = tabId;
    context.updateRoute();
    await context.render(false);
  }

  // Saving.
  async function save(tabId?: string): Promise<void> {
    const tab = tabs.get(tabId ?? activeId ?? "") ?? null;
    if (tab === null || openedOf(tab) === null) {
      context.notice(t("当前没有可取回的原文件。返回首页可选择作品。"));
      return;
    }
    const generation = guard.viewGeneration;
    const still = (): boolean => guard.mounted && tabs.get(tab.id) === tab && generation === guard.viewGeneration && activeId === tab.id;
    const exported = await tab.session.exportOriginal();
    if (!still()) return;
    if (exported.status !== "available") {
      context.showFailure(exported);
      return;
    }
    const shell = context.shell;
    const saved: HostReply =
      typeof shell.saveOriginal === "function"
        ? await shell.saveOriginal(exported.data).catch((): HostReply => ({ status: "failed", data: null }))
        : unavailable();
    if (!still()) return;
    if (saved.status === "available") context.notice(t("原文件已交给宿主保存。"), true);
    else context.showFailure(saved);
  }

  async function restoreViewState(input: unknown): Promise<Reply> {
    pendingViewState = readingState(input);
    const tab = active();
    if (tab === null) return unavailable();
    const applied = await applyViewState(tab, input);
    if (applied.status === "available") {
      pendingViewState = readingState();
      context.updateRoute(true);
      await context.render(false);
    }
    return applied;
  }

  async function followRoute({ hash, state: entry }: { hash: string; state: unknown }): Promise<void> {
    const routed = readingState(restoreReadingRoute(hash, {}, isRecord(entry) ? entry["reading"] : {}));
    const tab = [...tabs.values()].find((candidate) => routed.assetId !== null && assetIdOf(candidate) === routed.assetId) ?? null;
    const state = tab === null ? routed : restoreReadingRoute(hash, tab.session.snapshot().state, isRecord(entry) ? entry["reading"] : {});
    if (guard.view === "account") {
      pendingViewState = state;
      return;
    }
    if (tab === null) {
      pendingViewState = state;
      if (state.assetId !== null) context.notice(t("这个阅读位置没有当前许可，请重新打开原文件。"));
      return;
    }
    context.capture({ historyEntry: false });
    activeId = tab.id;
    await context.navigate(state.page, { fromHistory: true, state, captureCurrent: false });
  }

  function dispose(): Promise<unknown>[] {
    pendingFiles.length = 0;
    heldRefusal = null;
    const closes = [...tabs.values()].map((tab) =>
      Promise.resolve()
        .then(() => tab.session.close())
        .catch(() => undefined),
    );
    tabs.clear();
    activeId = null;
    pendingViewState = readingState();
    return closes;
  }

  return {
    active,
    activeId: () => activeId,
    list: () => [...tabs.values()],
    has: (tabId) => tabs.has(tabId),
    get size() {
      return tabs.size;
    },
    heldCount,
    drawTabs,
    open,
    openFiles,
    pick,
    close,
    activate,
    save,
    restoreViewState,
    returnToReading,
    takeHeldRefusal,
    followRoute,
    dispose,
  };
}

export { createReaderTabs, type ReaderTabs, type TabsContext };
