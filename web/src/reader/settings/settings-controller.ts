// The settings side of a mounted reader: the theme, the settings dialog, the
// language switch (chrome texts, the open whitepaper's edition, the view drawn
// again) and the LLM key kept in the native store when the shell has one.

import { createLanguageSwitch, localizeChrome as stateChrome, type LanguageSwitchOptions } from "./language-switch";
import { readerSettings, type Language } from "./settings";
import { createSettingsDialog, type SettingsDialog } from "./settings-dialog";
import { readerStorage } from "./storage";
import { syncStorageStatus } from "./storage-status";
import { createThemeController, type ThemeController } from "./themes";
import { fillSampleSlot, type AccountMenu } from "../shell/menu";
import { menuSampleItems, type SamplesOption, type Translate } from "../shell/welcome";
import { assetIdOf, isRecord, openedOf } from "../shell/controller-common";
import type { MatchMedia, OpenInput, ReaderShell, Tab } from "../shell/controller-types";
import type { FreeLibraryContext } from "../library/library";

interface SettingsControllerContext {
  readonly container: Element;
  readonly shell: Pick<ReaderShell, "theme" | "llmSecrets" | "library">;
  readonly matchMedia: MatchMedia | null;
  readonly t: Translate;
  getLanguage(): Language;
  mounted(): boolean;
  readonly samples: SamplesOption | null;
  // A temporary notice, and clearing the status line.
  notice(text: string): void;
  clearNotice(): void;
  readonly menu: AccountMenu | null;
  readonly menuElement: HTMLElement | null;
  accountViewShowing(): boolean;
  syncUpdateUI(): void;
  // Draws the current view and the open dialogs again, in the new language.
  rerender(): Promise<void>;
  // The open whitepaper is swapped for the edition of the new language.
  active(): Tab | null;
  closeActiveTab(): Promise<void>;
  openSample(slug: string): Promise<void>;
  openFile(input: OpenInput, options: { focus: boolean }): Promise<unknown>;
  // The translated copies: stopping their work, forgetting them, filling their section.
  readonly translations?: {
    cancelAll(announce: boolean): void;
    dropCopies(): void;
    refreshSection(): void;
  };
}

interface SettingsController {
  readonly themes: ThemeController;
  toggleTheme(): void;
  openSettings(): void;
  // Opens the settings with the key field of the language-model section focused.
  openKeySettings(): void;
  localizeChrome(): void;
  // A language chosen in the menu ("zh" or "en"; anything else is ignored).
  setLanguage(value: string): void;
  // Reads the LLM key from the native store, when the shell has one.
  hydrateLlmKey(): void;
  // Drops the LLM and translation sections unless translation is on, and applies the theme.
  applyInitial(translationMode: string | undefined): void;
  dispose(): void;
}

function createSettingsController(context: SettingsControllerContext): SettingsController {
  const { container, shell, t, getLanguage } = context;
  // The toggle's label, title and state and an open settings form follow every theme change.
  const themes: ThemeController = createThemeController({
    document: container.ownerDocument,
    settings: readerSettings,
    matchMedia: context.matchMedia,
    onChrome: () => localizeChrome(),
    onSettingsForm: () => {
      if (settingsDialog?.isOpen() === true) settingsDialog.sync();
    },
  });
  let settingsDialog: SettingsDialog | null = null;

  function localizeChrome(): void {
    stateChrome(container, {
      t,
      language: getLanguage(),
      theme: themes.currentTheme(),
      extra: () => {
        if (context.menuElement !== null) fillSampleSlot(context.menuElement, menuSampleItems(context.samples, getLanguage(), t));
        const title = container.querySelector("#mobileAssetTitle");
        if (title !== null && context.accountViewShowing()) title.textContent = t("判断资产阅读器");
        context.syncUpdateUI();
      },
    });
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
    clearNotice: () => context.clearNotice(),
    notice: (text) => context.notice(text),
    t,
    refreshSettingsForm: () => settingsDialog?.sync(),
    rerender: () => context.rerender(),
    activeWhitepaper: () => {
      const tab = context.active();
      if (tab === null) return null;
      const asset = openedOf(tab)?.["asset"];
      const record = isRecord(asset) ? asset : {};
      const metadata = isRecord(record["metadata"]) ? record["metadata"] : {};
      const languages = Array.isArray(metadata["languages"]) ? metadata["languages"] : null;
      return { documentId: assetIdOf(tab), sampleSlug: tab.sampleSlug ?? null, languages };
    },
    sampleSlugs: () =>
      Array.isArray(context.samples?.entries)
        ? context.samples.entries.flatMap((entry) => (isRecord(entry) && typeof entry["slug"] === "string" ? [entry["slug"]] : []))
        : [],
    closeActiveTab: () => context.closeActiveTab(),
    openSample: (slug) => context.openSample(slug),
    openFile: (file, { sampleSlug, focus }) => context.openFile({ ...(isRecord(file) ? file : {}), sampleSlug }, { focus }),
    openOfficialWhitepaper: officialWhitepaper(),
  });

  if (container.querySelector("#settingsDialog") !== null) {
    settingsDialog = createSettingsDialog({
      root: container,
      settings: readerSettings,
      storage: readerStorage,
      themes,
      t,
      applyLanguage: (value) => languageSwitch.applyLanguage(value),
      getLanguage,
      notice: (text) => context.notice(text),
      onSync: () => {
        context.syncUpdateUI();
        context.translations?.refreshSection();
      },
      ...(context.translations
        ? {
            cancelTranslations: () => context.translations?.cancelAll(true),
            dropCachedTranslations: () => context.translations?.dropCopies(),
          }
        : {}),
    });
  }

  function setLanguage(value: string): void {
    if (value !== "zh" && value !== "en") return;
    context.menu?.close(false);
    void languageSwitch.applyLanguage(value, { fromMenu: true });
  }

  return {
    themes,
    toggleTheme: () => {
      themes.toggleTheme(shell.theme ? () => shell.theme?.toggle() : null);
    },
    openSettings: () => settingsDialog?.open(),
    openKeySettings: () => {
      settingsDialog?.open();
      container.querySelector<HTMLElement>("#settingsLlmKey")?.focus();
    },
    localizeChrome,
    setLanguage,
    hydrateLlmKey: () => {
      if (shell.llmSecrets === undefined) return;
      readerSettings.registerNativeLlmSecrets(shell.llmSecrets);
      void readerSettings
        .hydrateNativeLlmKey()
        .then(() => {
          if (context.mounted() && settingsDialog?.isOpen() === true) settingsDialog.sync();
        })
        .catch(() => undefined);
    },
    applyInitial: (translationMode) => {
      if (translationMode === undefined || translationMode === "disabled") {
        container.querySelector("#settingsLlmSection")?.remove();
        container.querySelector("#settingsTranslationSection")?.remove();
      } else {
        const section = container.querySelector<HTMLElement>("#settingsLlmSection");
        if (section) section.hidden = false;
      }
      themes.applyTheme(themes.currentTheme(), { persist: false });
      // Legacy data or an unfinished clearing is announced at once, not only once Settings is opened.
      syncStorageStatus(container, readerStorage, t);
    },
    dispose: () => settingsDialog?.destroy(),
  };
}

export { createSettingsController, type SettingsController, type SettingsControllerContext };
