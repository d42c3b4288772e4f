// The settings dialog: its markup (a pure function of the current language)
// and its behaviour (form synchronisation, choices, and the legacy-data
// actions). Texts are Chinese sources kept in data-i18n attributes so that a
// language switch states them again.

import { escapeHtml } from "../ui/html";
import type { Language, LlmSettings, SettingsStore } from "./settings";
import type { ReaderStorage } from "./storage";
import { setSourceText, storageMessage, syncStorageStatus, type Translate } from "./storage-status";
import type { AppliedTheme, ThemeController } from "./themes";
import { VIEW_STYLES, type ViewStyleTheme } from "./view-styles";

interface LanguageOutcome {
  persisted: boolean;
}

interface SettingsDialogOptions {
  // The element holding `#settingsDialog` and the storage notice.
  root: ParentNode;
  settings: Pick<SettingsStore, "getSessionSettings" | "refreshSettings" | "finishRequestedDeletions"> &
    Partial<Pick<SettingsStore, "getSettings" | "saveLlmSettings" | "clearLlmKey">>;
  storage: ReaderStorage;
  themes: Pick<ThemeController, "currentTheme" | "applyTheme" | "chooseViewStyle">;
  t: Translate;
  // Stores and applies an interface language (the language switch).
  applyLanguage: (language: Language) => LanguageOutcome | Promise<LanguageOutcome>;
  getLanguage: () => Language;
  notice: (text: string) => void;
  // Stops translation work and drops the tabs' cached translations.
  cancelTranslations?: () => void;
  dropCachedTranslations?: () => void;
  // Synchronises the sections other parts of the reader own (updates).
  onSync?: (dialog: HTMLElement) => void;
}

// Open components the application is built on, with their licences: the
// libraries the native side is built with. The web interface's bundles carry
// no third-party code; the npm packages are used by the build and the tests only.
const LICENCES: ReadonlyArray<readonly [string, string]> = [
  ["GTK", "LGPL-2.1-or-later"],
  ["WebKitGTK", "LGPL-2.1-or-later, BSD-2-Clause"],
  ["{fmt}", "MIT"],
  ["JSON for Modern C++", "MIT"],
  ["Brotli", "MIT"],
  ["OpenSSL", "Apache-2.0"],
  ["libcurl", "curl"],
  ["libarchive", "BSD-2-Clause"],
  ["libsecret", "LGPL-2.1-or-later"],
];

// Each language is named in itself, whatever the interface language.
const LANGUAGES: ReadonlyArray<readonly [Language, string, string]> = [
  ["zh", "中文", "zh-CN"],
  ["en", "English", "en"],
];

const THEMES: ReadonlyArray<readonly [AppliedTheme, string]> = [
  ["light", "浅色"],
  ["dark", "深色"],
];

const text = (t: Translate, source: string): string => `<span data-i18n="${escapeHtml(source)}">${escapeHtml(t(source))}</span>`;

function viewStyleCards(t: Translate, theme: ViewStyleTheme): string {
  return VIEW_STYLES.filter((style) => style.theme === theme)
    .map(
      (style) => `<button type="button" class="view-style-card" data-view-style-choice="${escapeHtml(style.id)}" data-view-style-theme="${theme}" aria-pressed="false">
<span class="view-style-code">${escapeHtml(style.code)}</span>
<strong class="view-style-name">${text(t, style.name)}</strong>
<span class="view-style-swatches" aria-hidden="true">${style.swatches
        .map((colour) => `<span class="view-style-swatch" style="background:${escapeHtml(colour)}"></span>`)
        .join("")}</span>
<span class="view-style-description">${text(t, style.description)}</span>
</button>`,
    )
    .join("");
}

function viewStyleGroup(t: Translate, theme: ViewStyleTheme, title: string): string {
  return `<div class="view-style-group" data-view-style-group="${theme}">
<p class="view-style-group-title">${text(t, title)}<span class="view-style-badge" data-view-style-badge="${theme}" hidden>${text(t, "当前生效")}</span></p>
<div class="view-style-cards">${viewStyleCards(t, theme)}</div>
</div>`;
}

function radios(
  t: Translate,
  name: string,
  choices: ReadonlyArray<readonly [string, string, string?]>,
  labelSource: string,
): string {
  const items = choices
    .map(([value, label, lang]) => {
      const langAttr = lang === undefined ? "" : ` lang="${escapeHtml(lang)}"`;
      return `<label class="settings-choice"${langAttr}><input type="radio" name="${name}" value="${escapeHtml(value)}"> ${text(t, label)}</label>`;
    })
    .join("");
  return `<div class="settings-choices" role="radiogroup" aria-label="${escapeHtml(t(labelSource))}" data-i18n-label="${escapeHtml(labelSource)}">${items}</div>`;
}

function settingsDialogMarkup(t: Translate): string {
  const licences = LICENCES.map(([name, licence]) => `<li>${escapeHtml(name)} — ${escapeHtml(licence)}</li>`).join("");
  return `<dialog id="settingsDialog" aria-labelledby="settingsTitle">
<div class="settings-header">
<h2 id="settingsTitle" data-i18n="设置">${escapeHtml(t("设置"))}</h2>
<button type="button" class="settings-close" data-settings-close>${text(t, "关闭设置")}</button>
</div>
<div class="settings-body">
<section class="settings-section" id="settingsLanguageSection">
<h3>${text(t, "界面语言")}</h3>
<p class="settings-note">${text(t, "切换后界面文字立即生效；作品内容始终按作者原文显示。")}</p>
${radios(t, "settingsLanguage", LANGUAGES, "界面语言")}
<p class="settings-status" id="settingsLanguageStatus" role="status"></p>
</section>
<section class="settings-section" id="settingsThemeSection">
<h3>${text(t, "界面主题")}</h3>
<p class="settings-note">${text(t, "在浅色与深色阅读界面之间切换，设置会自动保留。")}</p>
${radios(t, "settingsTheme", THEMES, "界面主题")}
</section>
<section class="settings-section" id="settingsViewStyleSection">
<h3>${text(t, "视图风格")}</h3>
<p class="settings-note">${text(t, "仅改变「资产 → 视图」的背景与 3D 螺旋，其余界面保持不变。")}</p>
${viewStyleGroup(t, "light", "浅色模式风格")}
${viewStyleGroup(t, "dark", "深色模式风格")}
<p class="settings-status" id="settingsViewStyleStatus" role="status"></p>
</section>
<section class="settings-section" id="settingsLlmSection" hidden>
<h3>${text(t, "翻译服务（LLM）")}</h3>
<p class="settings-note">${text(t, "使用翻译时，作品文字与密钥会发送至你选择的模型服务。密钥保存在本机；作品原文不会被替换。")}</p>
<label class="settings-field">${text(t, "服务")}
<select id="settingsLlmProvider">
<option value="anthropic" data-i18n="Anthropic（Claude）">${escapeHtml(t("Anthropic（Claude）"))}</option>
<option value="openai" data-i18n="OpenAI 兼容接口">${escapeHtml(t("OpenAI 兼容接口"))}</option>
</select></label>
<label class="settings-field">${text(t, "接口地址")}
<input type="url" id="settingsLlmBaseUrl" autocomplete="off" spellcheck="false" placeholder="${escapeHtml(t("留空使用默认地址；兼容接口请填写完整地址"))}" data-i18n-placeholder="留空使用默认地址；兼容接口请填写完整地址"></label>
<label class="settings-field">${text(t, "模型名称")}
<input type="text" id="settingsLlmModel" autocomplete="off" spellcheck="false" placeholder="${escapeHtml(t("例如 claude-sonnet-5-5 或 deepseek-chat"))}" data-i18n-placeholder="例如 claude-sonnet-5-5 或 deepseek-chat"></label>
<label class="settings-field">${text(t, "API 密钥")}
<input type="password" id="settingsLlmKey" autocomplete="off" spellcheck="false"></label>
<p class="settings-status" id="settingsLlmKeyState"></p>
<div class="settings-actions">
<button type="button" id="settingsLlmSave" data-settings-llm-save>${text(t, "保存")}</button>
<button type="button" id="settingsLlmClear" data-settings-llm-clear>${text(t, "清除密钥")}</button>
</div>
<p class="settings-status" id="settingsLlmStatus" role="status"></p>
</section>
<section class="settings-section" id="settingsTranslationSection" hidden>
<h3>${text(t, "当前作品的译文副本")}</h3>
<div id="settingsTranslationBody"></div>
</section>
<section class="settings-section" id="settingsStorageSection" hidden>
<h3>${text(t, "旧版本地数据")}</h3>
<p class="settings-status" id="settingsStorageStatus" role="status"></p>
<label class="settings-confirm"><input type="checkbox" id="settingsStorageConfirm"> ${text(t, "我已关闭共享此存储空间的其他 Reader 页面和窗口，包括旧版。")}</label>
<div class="settings-actions">
<button type="button" data-storage-migrate disabled>${text(t, "迁移旧设置和译文")}</button>
<button type="button" data-storage-finish disabled hidden>${text(t, "完成已请求的清除")}</button>
</div>
</section>
<section class="settings-section" id="settingsUpdateSection" hidden>
<h3>${text(t, "版本与更新")}</h3>
</section>
<section class="settings-section settings-licences" id="settingsLicenceSection">
<details>
<summary>${text(t, "第三方许可")}</summary>
<p class="settings-note">${text(t, "VELM Reader 基于以下开源组件构建（均采用宽松开源许可 MIT / Apache-2.0 / ISC）：")}</p>
<ul>${licences}</ul>
</details>
</section>
</div>
</dialog>`;
}

function createSettingsDialog(options: SettingsDialogOptions) {
  const { root, settings, storage, themes, t } = options;
  const dialog = (): HTMLDialogElement | null => root.querySelector<HTMLDialogElement>("#settingsDialog");
  const inDialog = <E extends Element>(selector: string): E | null => dialog()?.querySelector<E>(selector) ?? null;
  const abort = new AbortController();

  function isOpen(): boolean {
    return dialog()?.hasAttribute("open") ?? false;
  }

  function setStatus(id: string, source: string): void {
    const status = inDialog<HTMLElement>(`#${id}`);
    if (status) setSourceText(status, source, t);
  }

  function resetStorageForm(): void {
    const confirm = inDialog<HTMLInputElement>("#settingsStorageConfirm");
    if (confirm) confirm.checked = false;
    for (const button of dialog()?.querySelectorAll<HTMLButtonElement>("[data-storage-migrate], [data-storage-finish]") ?? []) {
      button.disabled = true;
    }
  }

  function syncStorage(): void {
    syncStorageStatus(root, storage, t);
  }

  function sync(): void {
    const element = dialog();
    if (!element) return;
    const session = settings.getSessionSettings();
    const theme = themes.currentTheme();
    for (const input of element.querySelectorAll<HTMLInputElement>('input[name="settingsLanguage"]')) {
      input.checked = input.value === session.language;
    }
    for (const input of element.querySelectorAll<HTMLInputElement>('input[name="settingsTheme"]')) {
      input.checked = input.value === theme;
    }
    const chosen: Record<ViewStyleTheme, string> = { light: session.lightViewStyle, dark: session.darkViewStyle };
    for (const card of element.querySelectorAll<HTMLElement>("[data-view-style-choice]")) {
      const group = card.getAttribute("data-view-style-theme") === "dark" ? "dark" : "light";
      const selected = card.getAttribute("data-view-style-choice") === chosen[group];
      card.classList.toggle("is-selected", selected);
      card.setAttribute("aria-pressed", String(selected));
    }
    for (const badge of element.querySelectorAll<HTMLElement>("[data-view-style-badge]")) {
      badge.hidden = badge.getAttribute("data-view-style-badge") !== theme;
    }
    syncLlm();
    syncStorage();
    options.onSync?.(element);
  }

  // The language-model form: the key field is always emptied, its placeholder
  // and the state line say whether a key is kept.
  function syncLlm(): void {
    if (!inDialog("#settingsLlmSection") || !settings.getSettings) return;
    const llm: LlmSettings = settings.getSettings().llm;
    const provider = inDialog<HTMLSelectElement>("#settingsLlmProvider");
    if (provider) provider.value = llm.provider;
    const baseUrl = inDialog<HTMLInputElement>("#settingsLlmBaseUrl");
    if (baseUrl) baseUrl.value = llm.baseUrl;
    const model = inDialog<HTMLInputElement>("#settingsLlmModel");
    if (model) model.value = llm.model;
    const key = inDialog<HTMLInputElement>("#settingsLlmKey");
    const hasKey = llm.key !== "";
    if (key) {
      key.value = "";
      key.placeholder = t(hasKey ? "已保存密钥；输入新值可替换" : "粘贴你的 API 密钥");
      key.setAttribute("data-i18n-placeholder", hasKey ? "已保存密钥；输入新值可替换" : "粘贴你的 API 密钥");
    }
    setStatus("settingsLlmKeyState", hasKey ? "已保存密钥" : "未配置");
  }

  async function saveLlm(): Promise<void> {
    if (!settings.saveLlmSettings) return;
    options.cancelTranslations?.();
    const provider = inDialog<HTMLSelectElement>("#settingsLlmProvider")?.value === "openai" ? "openai" : "anthropic";
    const result = await settings.saveLlmSettings({
      provider,
      baseUrl: (inDialog<HTMLInputElement>("#settingsLlmBaseUrl")?.value ?? "").trim(),
      model: (inDialog<HTMLInputElement>("#settingsLlmModel")?.value ?? "").trim(),
      key: inDialog<HTMLInputElement>("#settingsLlmKey")?.value ?? "",
    });
    syncLlm();
    if (!result.keySaved) setStatus("settingsLlmStatus", "密钥未能存入系统钥匙串，未保存；之前保存的密钥仍然有效。");
    else setStatus("settingsLlmStatus", result.persisted ? "已保存" : storageMessage(result.storageCode));
  }

  async function clearLlm(): Promise<void> {
    if (!settings.clearLlmKey) return;
    options.cancelTranslations?.();
    const result = await settings.clearLlmKey();
    syncLlm();
    setStatus("settingsLlmStatus", result.cleared ? "本地密钥已清除。" : storageMessage(result.storageCode));
  }

  // Synchronises the form only while the dialog is open (after a theme,
  // language or key change made elsewhere).
  function refresh(): void {
    if (isOpen()) sync();
  }

  function open(): void {
    const element = dialog();
    if (!element) return;
    sync();
    if (element.hasAttribute("open")) return;
    if (typeof element.showModal === "function") element.showModal();
    else element.setAttribute("open", "");
  }

  function close(): void {
    const element = dialog();
    if (!element || !element.hasAttribute("open")) return;
    if (typeof element.close === "function") element.close();
    else element.removeAttribute("open");
  }

  async function chooseLanguage(language: Language): Promise<void> {
    setStatus("settingsLanguageStatus", "");
    const outcome = await options.applyLanguage(language);
    if (!outcome.persisted) setStatus("settingsLanguageStatus", "语言已切换，但未能保存；仅在当前页面生效。");
  }

  function chooseViewStyle(theme: ViewStyleTheme, style: string): void {
    const outcome = themes.chooseViewStyle(theme, style);
    sync();
    setStatus("settingsViewStyleStatus", outcome.persisted ? "" : "视图风格已切换，但未能保存；仅在当前页面生效。");
  }

  async function afterStorageAction(ok: boolean): Promise<void> {
    if (ok) {
      options.dropCachedTranslations?.();
      await options.applyLanguage(options.getLanguage());
    }
    syncStorage();
    resetStorageForm();
  }

  async function migrate(): Promise<void> {
    const confirmed = inDialog<HTMLInputElement>("#settingsStorageConfirm")?.checked === true;
    options.cancelTranslations?.();
    const result = storage.migrate({ otherReadersClosed: confirmed });
    if (result.ok) settings.refreshSettings();
    await afterStorageAction(result.ok);
    options.notice(t(storageMessage(result.code)));
  }

  async function finish(): Promise<void> {
    const confirmed = inDialog<HTMLInputElement>("#settingsStorageConfirm")?.checked === true;
    options.cancelTranslations?.();
    const result = await settings.finishRequestedDeletions({ otherReadersClosed: confirmed });
    await afterStorageAction(result.ok);
    options.notice(t(result.ok ? "已完成先前请求的清除。" : storageMessage(result.code)));
  }

  function onChange(event: Event): void {
    const target = event.target as HTMLInputElement | null;
    if (!target || !dialog()?.contains(target)) return;
    if (target.name === "settingsLanguage" && (target.value === "zh" || target.value === "en")) {
      void chooseLanguage(target.value);
    } else if (target.name === "settingsTheme") {
      themes.applyTheme(target.value, { persist: true });
    } else if (target.id === "settingsStorageConfirm") {
      for (const button of dialog()?.querySelectorAll<HTMLButtonElement>("[data-storage-migrate], [data-storage-finish]") ?? []) {
        button.disabled = !target.checked;
      }
    }
  }

  function onClick(event: Event): void {
    const target = event.target as Element | null;
    const element = dialog();
    if (!target || !element || !element.contains(target)) return;
    const control = target.closest(
      "[data-settings-close], [data-view-style-choice], [data-storage-migrate], [data-storage-finish], [data-settings-llm-save], [data-settings-llm-clear]",
    );
    if (!control || (control as HTMLButtonElement).disabled) return;
    if (control.hasAttribute("data-settings-close")) close();
    else if (control.hasAttribute("data-view-style-choice")) {
      const theme = control.getAttribute("data-view-style-theme") === "dark" ? "dark" : "light";
      chooseViewStyle(theme, control.getAttribute("data-view-style-choice") ?? "");
    } else if (control.hasAttribute("data-storage-migrate")) void migrate();
    else if (control.hasAttribute("data-storage-finish")) void finish();
    else if (control.hasAttribute("data-settings-llm-save")) void saveLlm();
    else if (control.hasAttribute("data-settings-llm-clear")) void clearLlm();
  }

  const listenerTarget = root as unknown as EventTarget;
  listenerTarget.addEventListener("change", onChange, { signal: abort.signal });
  listenerTarget.addEventListener("click", onClick, { signal: abort.signal });

  function destroy(): void {
    abort.abort();
  }

  return Object.freeze({ open, close, isOpen, sync, refresh, syncStorage, migrate, finish, saveLlm, clearLlm, destroy });
}

type SettingsDialog = ReturnType<typeof createSettingsDialog>;

export { settingsDialogMarkup, createSettingsDialog, LICENCES, type SettingsDialog, type SettingsDialogOptions };
