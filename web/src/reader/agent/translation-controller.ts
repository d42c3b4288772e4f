// The reader's translated copies: the settings' translation section (start,
// cancel, switch between the original and the copy, delete), the check of a
// stored copy when a document opens, and the map the reading views draw over
// the document while the copy is shown. One job and one check per tab; a job
// that no longer belongs to its tab (another document, tab, language or
// job, or the reader gone) ends without a word.

import { escapeHtml } from "../ui/html";
import { openedOf } from "../shell/controller-common";
import type { Tab } from "../shell/controller-types";
import type { Language } from "../settings/settings";
import { storageMessage, type Translate } from "../settings/storage-status";
import { applyOverlay, translationKey } from "./translation-fields";
import { TranslationError, type LlmSettings, type TranslateOptions } from "./translation-client";
import { produceTranslation, validateStoredTranslation, type CollectSession } from "./translation-flow";
import { removeTranslation, translationStorageState, type CopyStore, type LoadedCopy } from "./translation-store";
import { TRANSLATION_CANCELLED, translationEnabled } from "./translation";

const TARGET = "en";

interface TranslationControllerContext {
  readonly container: ParentNode;
  readonly mode: unknown;
  readonly t: Translate;
  getLanguage(): Language;
  mounted(): boolean;
  active(): Tab | null;
  hasTab(tabId: string): boolean;
  tabs(): readonly Tab[];
  // True while the reading view (not the account view or the free library) shows.
  readingShown(): boolean;
  notice(text: string, temporary?: boolean): void;
  render(): Promise<void>;
  llm(): LlmSettings;
  readonly store: CopyStore;
  // Opens the settings at the language-model section with the key field focused.
  openKeySettings(): void;
  readonly fetch?: TranslateOptions["fetch"];
}

interface TranslationController {
  readonly enabled: boolean;
  // A document was opened in the tab: forget its copies, then check a stored one.
  documentOpened(tab: Tab): void;
  // The view as the reading pages draw it: the copy over it while it is shown.
  overlay<T>(tab: Tab | null, view: T): T;
  start(): Promise<void>;
  cancel(tab: Tab | null, announce: boolean): void;
  cancelAll(announce: boolean): void;
  dropCopies(): void;
  // Fills the translation section for the active tab and the interface language.
  refreshSection(): void;
  // The section's buttons; answers whether the click was one of them.
  handleClick(target: Element): boolean;
  dispose(): void;
}

interface Job {
  readonly opened: unknown;
  readonly language: Language;
  readonly key: string;
  readonly abort: AbortController;
}

interface TabTranslation {
  copy: LoadedCopy | null;
  show: boolean;
  job: Job | null;
  validation: AbortController | null;
}

function keyOf(tab: Tab): string | null {
  const asset = openedOf(tab)?.["asset"];
  if (typeof asset !== "object" || asset === null) return null;
  const record = asset as Record<string, unknown>;
  if (typeof record["id"] !== "string" || record["id"] === "") return null;
  return translationKey(record["id"], record["version"], TARGET);
}

function codeOf(error: unknown): string {
  if (error instanceof TranslationError) return error.code;
  return error instanceof Error ? error.message : "";
}

function createTranslationController(context: TranslationControllerContext): TranslationController {
  const { t } = context;
  const enabled = translationEnabled(context.mode);
  const states = new WeakMap<Tab, TabTranslation>();
  let disposed = false;

  const stateOf = (tab: Tab): TabTranslation => {
    let state = states.get(tab);
    if (state === undefined) {
      state = { copy: null, show: false, job: null, validation: null };
      states.set(tab, state);
    }
    return state;
  };
  const session = (tab: Tab): CollectSession => tab.session as unknown as CollectSession;
  const alive = (): boolean => !disposed && context.mounted();

  function cancel(tab: Tab | null, announce: boolean): void {
    if (tab === null) return;
    const state = states.get(tab);
    if (state === undefined) return;
    const had = state.job !== null || state.validation !== null;
    state.job?.abort.abort();
    state.validation?.abort();
    state.job = null;
    state.validation = null;
    if (had && announce && alive() && context.active() === tab) context.notice(t(TRANSLATION_CANCELLED), true);
    refreshSection();
  }

  function documentOpened(tab: Tab): void {
    cancel(tab, false);
    const state = stateOf(tab);
    state.copy = null;
    state.show = false;
    if (!enabled) return;
    const key = keyOf(tab);
    if (key === null) return;
    const abort = new AbortController();
    state.validation = abort;
    const opened = openedOf(tab);
    const language = context.getLanguage();
    const check = (): void => {
      if (
        !alive() ||
        abort.signal.aborted ||
        !context.hasTab(tab.id) ||
        state.validation !== abort ||
        openedOf(tab) !== opened ||
        context.getLanguage() !== language
      ) {
        throw new TranslationError("translation-aborted");
      }
    };
    void validateStoredTranslation({ session: session(tab), store: context.store, key, signal: abort.signal, check })
      .then(
        (result) => {
          check();
          state.validation = null;
          if (result === null) return;
          if (result === "invalid") {
            context.notice(t("旧译文未通过完整性检查，请重新生成。原文保留。"));
            return;
          }
          state.copy = result;
          state.show = true;
          if (context.active() === tab) void context.render();
        },
        (error: unknown) => {
          if (codeOf(error) === "translation-aborted" || state.validation !== abort) return;
          state.validation = null;
          if (alive()) context.notice(t("旧译文尚未完成核验，当前显示原文。"));
        },
      )
      .catch(() => undefined)
      .finally(() => {
        if (alive()) refreshSection();
      });
  }

  function overlay<T>(tab: Tab | null, view: T): T {
    if (!enabled || tab === null || view === null || view === undefined) return view;
    const state = states.get(tab);
    if (state === undefined || !state.show || state.copy === null) return view;
    return applyOverlay(view, state.copy.map);
  }

  async function start(): Promise<void> {
    if (!enabled || !alive() || !context.readingShown()) return;
    const tab = context.active();
    if (tab === null || openedOf(tab) === null) return;
    const key = keyOf(tab);
    if (key === null) return;
    if (context.llm().key.trim() === "") {
      context.openKeySettings();
      context.notice(t("请先在设置中配置翻译服务的 API 密钥。"));
      return;
    }
    const state = stateOf(tab);
    cancel(tab, false);
    const startHadFocus = sectionElement()?.querySelector("[data-translation-start]") === activeElement();
    const job: Job = { opened: openedOf(tab), language: context.getLanguage(), key, abort: new AbortController() };
    state.job = job;
    refreshSection();
    if (startHadFocus) sectionElement()?.querySelector<HTMLElement>("[data-translation-cancel]")?.focus();
    const current = (): boolean =>
      alive() &&
      !job.abort.signal.aborted &&
      state.job === job &&
      context.hasTab(tab.id) &&
      context.active() === tab &&
      openedOf(tab) === job.opened &&
      context.getLanguage() === job.language;
    const check = (): void => {
      if (!current()) throw new TranslationError("translation-aborted");
    };
    try {
      const copy = await produceTranslation({
        session: session(tab),
        store: context.store,
        key,
        targetLang: TARGET,
        llm: () => context.llm(),
        signal: job.abort.signal,
        check,
        onCollecting: () => context.notice(t("正在采集作品文本…")),
        onProgress: ({ done, total }) => {
          if (current()) context.notice(`${t("正在翻译")} ${done}/${total}…`);
        },
        ...(context.fetch ? { fetch: context.fetch } : {}),
      });
      check();
      if (copy === null) {
        context.notice(t("没有需要翻译的中文文本。"), true);
      } else {
        state.copy = copy;
        state.show = true;
        // Drawn first: drawing a page clears the status line.
        await context.render();
        const count = Object.keys(copy.map).length;
        if (copy.persisted) {
          const made = t("译文副本已生成");
          context.notice(
            context.getLanguage() === "zh" ? `${made}（${count} ${t("条")}）。` : `${made} (${count} ${t("条")}).`,
            true,
          );
        } else {
          context.notice(t("译文已生成，但未能保存；仅在当前页面使用。"));
        }
      }
    } catch (error) {
      const code = codeOf(error);
      if (current() && code !== "translation-aborted") {
        context.notice(
          t(
            code === "translation-incomplete"
              ? "翻译返回不完整，未保存译文。请重试。"
              : code === "translation-read-unavailable"
                ? "未能读取全部作品文本，未生成译文。请重新打开文件后重试。"
                : "翻译未完成，请检查翻译服务设置后重试。",
          ),
        );
      }
    } finally {
      if (state.job === job) {
        state.job = null;
        if (alive()) refreshSection();
      }
    }
  }

  function activeElement(): Element | null {
    const root = context.container as Partial<Node>;
    return root.ownerDocument?.activeElement ?? (root as Document).activeElement ?? null;
  }

  function sectionElement(): HTMLElement | null {
    return context.container.querySelector<HTMLElement>("#settingsTranslationSection");
  }

  function refreshSection(): void {
    const section = sectionElement();
    const body = section?.querySelector<HTMLElement>("#settingsTranslationBody");
    if (!section || !body) return;
    const tab = context.active();
    const language = context.getLanguage();
    const visible = enabled && tab !== null && openedOf(tab) !== null && language === "en";
    section.hidden = !visible;
    if (!visible || tab === null) {
      body.innerHTML = "";
      return;
    }
    const state = stateOf(tab);
    const key = keyOf(tab);
    const button = (attrs: string, label: string, disabled = false): string =>
      `<button type="button" ${attrs}${disabled ? " disabled" : ""}>${escapeHtml(t(label))}</button>`;
    let markup: string;
    if (state.job !== null) {
      markup =
        `<p class="settings-status" role="status">${escapeHtml(t("正在生成译文副本，原文保留。"))}</p>` +
        `<div class="settings-actions">${button('data-translation-start aria-busy="true"', "正在翻译…", true)}${button("data-translation-cancel", "取消翻译")}</div>`;
    } else if (state.copy !== null) {
      // The section shows only in English, so the note takes its English punctuation.
      const note = state.copy.persisted ? `${t("已生成译文副本")} (English).` : t("译文已生成，但未能保存；仅在当前页面使用。");
      const choice = (mode: "source" | "copy", label: string): string => {
        const pressed = (mode === "copy") === state.show;
        return `<button type="button" data-translation-mode="${mode}" aria-pressed="${pressed}">${escapeHtml(mode === "copy" ? label : t(label))}</button>`;
      };
      markup =
        `<p class="settings-status" role="status">${escapeHtml(note)}</p>` +
        `<div class="settings-actions" role="group" aria-label="${escapeHtml(t("原文与译文"))}">${choice("source", "原文")}${choice("copy", "English")}</div>` +
        `<div class="settings-actions">${button("data-translation-delete", "删除译文副本")}</div>`;
    } else {
      const leftovers = key !== null ? translationStorageState(context.store, key) : { hasLegacy: false, pendingDeletion: false };
      markup =
        `<p class="settings-status" role="status">${escapeHtml(t("尚未生成译文副本。"))}</p>` +
        `<div class="settings-actions">${button("data-translation-start", "翻译为英文副本")}` +
        (leftovers.hasLegacy || leftovers.pendingDeletion ? button("data-translation-delete", "清除本地译文残留") : "") +
        `</div>`;
    }
    // A redraw under the keyboard keeps the focus in the section.
    const focused = activeElement();
    const hadFocus = focused !== null && body.contains(focused);
    body.innerHTML = markup;
    if (hadFocus) body.querySelector<HTMLElement>("button:not([disabled])")?.focus();
  }

  function remove(tab: Tab): void {
    cancel(tab, false);
    const key = keyOf(tab);
    if (key === null) return;
    const result = removeTranslation(context.store, key);
    if (!result.removed) {
      context.notice(t(storageMessage(result.storageCode)));
      refreshSection();
      return;
    }
    const state = stateOf(tab);
    state.copy = null;
    state.show = false;
    refreshSection();
    sectionElement()?.querySelector<HTMLElement>("[data-translation-start]")?.focus();
    void context.render();
  }

  function handleClick(target: Element): boolean {
    const control = target.closest("[data-translation-start], [data-translation-cancel], [data-translation-mode], [data-translation-delete]");
    if (control === null || !enabled) return false;
    const tab = context.active();
    if (control.hasAttribute("data-translation-start")) void start();
    else if (control.hasAttribute("data-translation-cancel")) {
      cancel(tab, true);
      sectionElement()?.querySelector<HTMLElement>("[data-translation-start]")?.focus();
    } else if (control.hasAttribute("data-translation-mode") && tab !== null) {
      const state = stateOf(tab);
      state.show = control.getAttribute("data-translation-mode") === "copy" && state.copy !== null;
      refreshSection();
      sectionElement()?.querySelector<HTMLElement>(`[data-translation-mode="${state.show ? "copy" : "source"}"]`)?.focus();
      void context.render();
    } else if (control.hasAttribute("data-translation-delete") && tab !== null) remove(tab);
    return true;
  }

  return {
    enabled,
    documentOpened,
    overlay,
    start,
    cancel,
    cancelAll: (announce) => {
      for (const tab of context.tabs()) cancel(tab, announce);
    },
    dropCopies: () => {
      for (const tab of context.tabs()) {
        const state = states.get(tab);
        if (state !== undefined) {
          state.copy = null;
          state.show = false;
        }
      }
      refreshSection();
    },
    refreshSection,
    handleClick,
    dispose: () => {
      for (const tab of context.tabs()) cancel(tab, false);
      disposed = true;
    },
  };
}

export { createTranslationController };
export type { TranslationController, TranslationControllerContext };
