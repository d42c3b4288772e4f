// Switching the interface language and stating the chrome again in it.
//
// Chrome texts are written as Chinese sources; an element keeps its source in
// `data-i18n` (text), `data-i18n-label` (aria-label), `data-i18n-title`
// (title) or `data-i18n-placeholder`, so that every switch can state it again.

import type { Language } from "./settings";
import type { Translate } from "./storage-status";

interface ChromeOptions {
  t: Translate;
  language: Language;
  theme: "light" | "dark";
  // States the parts whose text depends on other state (the account button,
  // the menu's identity and samples, the update notice).
  extra?: (root: ParentNode) => void;
}

const SOURCE_ATTRIBUTES: ReadonlyArray<readonly [string, string | null]> = [
  ["data-i18n", null],
  ["data-i18n-label", "aria-label"],
  ["data-i18n-title", "title"],
  ["data-i18n-placeholder", "placeholder"],
];

function localizeChrome(root: Document | Element, options: ChromeOptions): void {
  const { t, language, theme } = options;
  const document = root.ownerDocument ?? (root as Document);
  document.documentElement.setAttribute("lang", language === "en" ? "en" : "zh-CN");

  for (const [source, target] of SOURCE_ATTRIBUTES) {
    for (const element of root.querySelectorAll(`[${source}]`)) {
      const text = t(element.getAttribute(source) ?? "");
      if (target === null) element.textContent = text;
      else element.setAttribute(target, text);
    }
  }

  const open = root.querySelector("#newTabButton");
  if (open) {
    open.setAttribute("aria-label", t("打开判断资产文件"));
    open.setAttribute("title", t("打开 .velm 文件"));
  }
  const toggle = root.querySelector("#themeToggle");
  if (toggle) {
    const label = t(theme === "dark" ? "切换到浅色主题" : "切换到深色主题");
    toggle.setAttribute("aria-label", label);
    toggle.setAttribute("title", label);
    toggle.setAttribute("data-theme-state", theme);
  }
  for (const item of root.querySelectorAll("[data-menu-language]")) {
    item.setAttribute("aria-checked", String(item.getAttribute("data-menu-language") === language));
  }
  options.extra?.(root);
}

// What the language switch needs of the reader.
interface WhitepaperTab {
  documentId?: string | null;
  sampleSlug?: string | null;
  // The document metadata's `languages`.
  languages?: readonly unknown[] | null;
}

interface LibraryReply {
  status: string;
  data?: { file?: unknown } | null;
}

interface LanguageSwitchOptions {
  updateLanguage: (language: Language) => { persisted: boolean };
  localizeChrome: () => void;
  clearNotice?: () => void;
  notice?: (text: string) => void;
  t: Translate;
  // Stops translation work whose target language differs.
  cancelTranslations?: (language: Language) => void;
  refreshSettingsForm?: () => void;
  // Renders the current view again (account, free library, welcome page or
  // reading workspace).
  rerender: () => void | Promise<void>;
  activeWhitepaper?: () => WhitepaperTab | null;
  openOfficialWhitepaper?: ((language: "en" | "zh-CN") => Promise<LibraryReply>) | null;
  sampleSlugs?: () => readonly string[];
  closeActiveTab?: () => void | Promise<void>;
  openFile?: (file: unknown, options: { sampleSlug: string; focus: boolean }) => unknown;
  openSample?: (slug: string) => unknown;
}

const WHITEPAPER_ID = "velm-whitepaper";
const WHITEPAPER_SLUGS: Readonly<Record<Language, string>> = Object.freeze({
  zh: "velm-whitepaper",
  en: "velm-whitepaper-en",
});

// The language of an open whitepaper edition, or null for any other document.
function whitepaperLanguage(tab: WhitepaperTab | null | undefined): Language | null {
  if (!tab) return null;
  const slug = tab.sampleSlug ?? null;
  const isWhitepaper = tab.documentId === WHITEPAPER_ID || slug === WHITEPAPER_SLUGS.zh || slug === WHITEPAPER_SLUGS.en;
  if (!isWhitepaper) return null;
  if (slug === WHITEPAPER_SLUGS.en) return "en";
  if (slug === WHITEPAPER_SLUGS.zh) return "zh";
  const first = tab.languages?.[0];
  return typeof first === "string" && first.startsWith("en") ? "en" : "zh";
}

function createLanguageSwitch(options: LanguageSwitchOptions) {
  // Replaces the open whitepaper by the edition of the new language; answers
  // whether it did.
  async function swapWhitepaper(language: Language): Promise<boolean> {
    const edition = whitepaperLanguage(options.activeWhitepaper?.());
    if (edition === null || edition === language) return false;
    const slug = WHITEPAPER_SLUGS[language];
    const slugs = options.sampleSlugs?.() ?? [];
    const samples = slugs.includes(WHITEPAPER_SLUGS.zh) && slugs.includes(WHITEPAPER_SLUGS.en);
    if (options.openOfficialWhitepaper && options.openFile && options.closeActiveTab) {
      const reply = await options.openOfficialWhitepaper(language === "en" ? "en" : "zh-CN");
      const file = reply.status === "available" ? reply.data?.file : undefined;
      if (file !== undefined && file !== null) {
        await options.closeActiveTab();
        await options.openFile(file, { sampleSlug: slug, focus: false });
        return true;
      }
    }
    if (samples && options.openSample && options.closeActiveTab) {
      await options.closeActiveTab();
      await options.openSample(slug);
      return true;
    }
    return false;
  }

  async function applyLanguage(language: Language, { fromMenu = false }: { fromMenu?: boolean } = {}) {
    const { persisted } = options.updateLanguage(language);
    options.clearNotice?.();
    options.cancelTranslations?.(language);
    options.localizeChrome();
    options.refreshSettingsForm?.();
    let swapped = false;
    try {
      swapped = await swapWhitepaper(language);
    } catch {
      swapped = false;
    }
    if (!swapped) await options.rerender();
    if (!persisted && fromMenu) options.notice?.(options.t("语言已切换，但未能保存；仅在当前页面生效。"));
    return { persisted, swapped };
  }

  return Object.freeze({ applyLanguage });
}

type LanguageSwitch = ReturnType<typeof createLanguageSwitch>;

export {
  localizeChrome,
  createLanguageSwitch,
  whitepaperLanguage,
  type ChromeOptions,
  type LanguageSwitch,
  type LanguageSwitchOptions,
  type WhitepaperTab,
};
