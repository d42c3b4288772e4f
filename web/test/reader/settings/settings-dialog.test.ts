// @vitest-environment happy-dom
import { replyFixture } from "../../support/reply-fixtures";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createTranslator } from "../../../src/reader/settings/i18n";
import { readFileSync } from "node:fs";
import { createSettingsDialog, LICENCES, settingsDialogMarkup } from "../../../src/reader/settings/settings-dialog";
import { createSettingsStore, type Language } from "../../../src/reader/settings/settings";
import {
  createReaderStorage,
  LEGACY_SETTINGS_KEY,
  MARKER_PREFIX,
  SETTINGS_KEY,
  TRANSLATION_PREFIX,
} from "../../../src/reader/settings/storage";
import { createThemeController } from "../../../src/reader/settings/themes";
import { createFakeStorage, type FakeStorage } from "../fake-storage";

// Dialogs listen on the document; each test's dialog is destroyed after it.
const created: Array<{ destroy(): void }> = [];
afterEach(() => {
  for (const dialog of created.splice(0)) dialog.destroy();
});

function setup(initial: Record<string, string> = {}, fake: FakeStorage = createFakeStorage(initial)) {
  const storage = createReaderStorage(fake);
  const settings = createSettingsStore({ storage, navigator: { language: "zh-CN" } });
  const i18n = createTranslator(() => settings.getSessionSettings().language);
  const themes = createThemeController({ document, settings, matchMedia: null });
  document.body.innerHTML =
    settingsDialogMarkup(i18n.t) + '<div class="reader-notices"><button id="storageNotice" data-storage-settings hidden></button></div>';
  const notice = vi.fn();
  const applyLanguage = vi.fn((language: Language) => {
    const result = settings.updateSettings({ language });
    return { persisted: result.persisted };
  });
  const hooks = { cancelTranslations: vi.fn(), dropCachedTranslations: vi.fn() };
  const dialog = createSettingsDialog({
    root: document,
    settings,
    storage,
    themes,
    t: i18n.t,
    applyLanguage,
    getLanguage: () => settings.getSessionSettings().language,
    notice,
    ...hooks,
  });
  created.push(dialog);
  return { fake, storage, settings, themes, dialog, notice, applyLanguage, hooks, t: i18n.t };
}

const $ = <E extends Element = HTMLElement>(selector: string) => document.querySelector(selector) as E;
const click = (selector: string) => $(selector).dispatchEvent(new Event("click", { bubbles: true }));
function choose(selector: string) {
  const input = $<HTMLInputElement>(selector);
  input.checked = true;
  input.dispatchEvent(new Event("change", { bubbles: true }));
}
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
const stored = (fake: FakeStorage) => JSON.parse(fake.data.get(SETTINGS_KEY) ?? "null");

beforeEach(() => {
  document.documentElement.removeAttribute("data-theme");
  document.documentElement.removeAttribute("data-view-style");
});

describe("settings dialog markup", () => {
  it("shows four cards per theme with code, name, swatches and description in the current language", () => {
    const english = createTranslator(() => "en");
    document.body.innerHTML = settingsDialogMarkup(english.t);
    const light = [...document.querySelectorAll('[data-view-style-theme="light"]')];
    const dark = [...document.querySelectorAll('[data-view-style-theme="dark"]')];
    expect(light.map((c) => c.getAttribute("data-view-style-choice"))).toEqual([
      "silk-glass",
      "optical-crystal",
      "silk-ink",
      "warm-paper",
    ]);
    expect(dark).toHaveLength(4);
    const card = dark[1] as Element;
    expect(card.querySelector(".view-style-code")?.textContent).toBe("D2");
    expect(card.querySelector(".view-style-name")?.textContent).toBe("Violet Mirror");
    expect(card.querySelectorAll(".view-style-swatch")).toHaveLength(3);
    expect(card.querySelector(".view-style-description [data-i18n]")?.getAttribute("data-i18n")).toBe(
      "暗镜颗粒透光，靛紫与玫红紫晶",
    );
    expect($("#settingsTitle").textContent).toBe("Settings");
    expect($("#settingsStorageSection").hidden).toBe(true);
  });
});

describe("licences", () => {
  // The name shown for each library the native build finds and links into the
  // application; test and benchmark frameworks and build-time tools ship nothing.
  const shown: Record<string, string | null> = {
    nlohmann_json: "JSON for Modern C++",
    fmt: "{fmt}",
    OpenSSL: "OpenSSL",
    CURL: "libcurl",
    LIBSECRET: "libsecret",
    LIBARCHIVE: "libarchive",
    BROTLIDEC: "Brotli",
    GTK3: "GTK",
    WEBKIT: "WebKitGTK",
    WEBKIT_WEB_EXTENSION: "WebKitGTK",
    PkgConfig: null,
    Threads: null,
    GTest: null,
    benchmark: null,
    GDK_PIXBUF: null,
  };
  // The tests run from the repository's root.
  const read = (path: string) => readFileSync(path, "utf8");

  it("names exactly the libraries the native build links, and no npm package the bundles leave out", () => {
    const cmake = ["CMakeLists.txt", "cmake/app.cmake", "cmake/embed.cmake", "cmake/desktop.cmake", "cmake/tests.cmake", "cmake/bench.cmake"].map(read).join("\n");
    const found = [...cmake.matchAll(/(?:find_package|pkg_check_modules)\((\w+)/g)].map((m) => m[1]!);
    const unknown = found.filter((name) => !(name in shown));
    expect(unknown, "a library without a licence entry").toEqual([]);
    const names = LICENCES.map(([name]) => name);
    expect(new Set(names)).toEqual(new Set(found.map((name) => shown[name]).filter((name) => name !== null)));
    // The web bundles carry no third-party package, so none is listed.
    const pkg = JSON.parse(read("package.json")) as { dependencies?: Record<string, string>; devDependencies: Record<string, string> };
    expect(pkg.dependencies ?? {}).toEqual({});
    for (const name of Object.keys(pkg.devDependencies)) expect(names).not.toContain(name);
  });
});

describe("synchronising the form", () => {
  it("checks the session language and current theme and marks the chosen styles and the active badge", () => {
    const { dialog } = setup({
      [SETTINGS_KEY]: JSON.stringify({ language: "en", theme: "dark", lightViewStyle: "silk-ink", darkViewStyle: "aurora-laser" }),
    });
    dialog.open();
    expect(dialog.isOpen()).toBe(true);
    expect($<HTMLInputElement>('input[name="settingsLanguage"][value="en"]').checked).toBe(true);
    expect($<HTMLInputElement>('input[name="settingsTheme"][value="dark"]').checked).toBe(true);
    const selected = [...document.querySelectorAll(".view-style-card.is-selected")].map((c) =>
      c.getAttribute("data-view-style-choice"),
    );
    expect(selected).toEqual(["silk-ink", "aurora-laser"]);
    expect($('[data-view-style-badge="dark"]').hidden).toBe(false);
    expect($('[data-view-style-badge="light"]').hidden).toBe(true);
    dialog.close();
    expect(dialog.isOpen()).toBe(false);
  });

  it("refreshes the form only while the dialog is open", () => {
    const { dialog, settings } = setup({ [SETTINGS_KEY]: '{"language":"zh"}' });
    dialog.open();
    settings.updateSettings({ language: "en" });
    dialog.refresh();
    expect($<HTMLInputElement>('input[name="settingsLanguage"][value="en"]').checked).toBe(true);
    dialog.close();
    settings.updateSettings({ language: "zh" });
    dialog.refresh();
    expect($<HTMLInputElement>('input[name="settingsLanguage"][value="en"]').checked).toBe(true);
  });
});

describe("choices", () => {
  it("reports a language that could not be saved in the section's status", async () => {
    const { dialog, applyLanguage } = setup({ [LEGACY_SETTINGS_KEY]: "{}" });
    dialog.open();
    choose('input[name="settingsLanguage"][value="en"]');
    await flush();
    expect(applyLanguage).toHaveBeenCalledWith("en");
    expect($("#settingsLanguageStatus").textContent).toBe("Language switched but not saved; it applies to this page only.");
  });

  it("leaves the language status empty when the language was saved", async () => {
    const { dialog, fake } = setup();
    dialog.open();
    choose('input[name="settingsLanguage"][value="en"]');
    await flush();
    expect(stored(fake)).toEqual({ language: "en" });
    expect($("#settingsLanguageStatus").textContent).toBe("");
  });

  it("applies and stores a theme", () => {
    const { dialog, fake } = setup();
    dialog.open();
    choose('input[name="settingsTheme"][value="dark"]');
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
    expect(stored(fake)).toEqual({ theme: "dark" });
  });

  it("stores a chosen view style, marks its card, and reports a failed store", () => {
    const fake = createFakeStorage({ [SETTINGS_KEY]: "{}" });
    const { dialog } = setup({}, fake);
    dialog.open();
    click('[data-view-style-choice="warm-paper"] .view-style-name');
    expect(stored(fake)).toEqual({ lightViewStyle: "warm-paper" });
    expect($('[data-view-style-choice="warm-paper"]').classList.contains("is-selected")).toBe(true);
    expect($('[data-view-style-choice="silk-glass"]').classList.contains("is-selected")).toBe(false);
    expect(document.documentElement.getAttribute("data-view-style")).toBe("warm-paper");
    expect($("#settingsViewStyleStatus").textContent).toBe("");

    fake.quota = () => true;
    click('[data-view-style-choice="silk-ink"]');
    expect($("#settingsViewStyleStatus").textContent).toBe("视图风格已切换，但未能保存；仅在当前页面生效。");
    expect($('[data-view-style-choice="silk-ink"]').classList.contains("is-selected")).toBe(true);
  });
});

describe("legacy local data", () => {
  it("stays hidden, with the notice, while storage needs nothing", () => {
    const { dialog } = setup({ [SETTINGS_KEY]: "{}" });
    dialog.open();
    expect($("#settingsStorageSection").hidden).toBe(true);
    expect($("#storageNotice").hidden).toBe(true);
  });

  it.each([
    [
      "a legacy copy",
      { [LEGACY_SETTINGS_KEY]: "{}" },
      "旧设置和译文尚待迁移 · 打开设置",
      "旧设置和译文仍在原位置，尚未用于当前页面。请关闭其他 Reader 页面和窗口，再迁移。",
      true,
    ],
    [
      "a conflicting copy",
      { [LEGACY_SETTINGS_KEY]: "{}", [SETTINGS_KEY]: '{"theme":"dark"}' },
      "本地存储需要处理 · 打开设置",
      "旧数据与现有数据不同，均已保留。请先保留所需数据，再清除不需要的密钥或译文。",
      true,
    ],
    [
      "a pending deletion",
      { [MARKER_PREFIX + SETTINGS_KEY]: "delete", [SETTINGS_KEY]: "{}" },
      "本地存储需要处理 · 打开设置",
      "本地清除尚有残留，旧副本不会恢复。请关闭其他页面，重试清除密钥或相应译文。",
      false,
    ],
  ])("explains %s and offers the finish button only for deletions", (_name, initial, noticeText, message, finishHidden) => {
    const { dialog } = setup(initial);
    dialog.open();
    expect($("#storageNotice").hidden).toBe(false);
    expect($("#storageNotice").textContent).toBe(noticeText);
    expect($("#settingsStorageSection").hidden).toBe(false);
    expect($("#settingsStorageStatus").textContent).toBe(message);
    expect($("[data-storage-finish]").hidden).toBe(finishHidden);
  });

  it("migrates only after the confirmation, then applies the moved settings and resets the form", async () => {
    const legacy = JSON.stringify({ language: "en", theme: "dark" });
    const { dialog, fake, notice, applyLanguage, hooks } = setup({
      [LEGACY_SETTINGS_KEY]: legacy,
      [LEGACY_SETTINGS_KEY.replace("settings.v1", "translation.v1:") + "doc"]: "text",
    });
    dialog.open();
    expect($<HTMLButtonElement>("[data-storage-migrate]").disabled).toBe(true);
    click("[data-storage-migrate]");
    await flush();
    expect(fake.data.has(SETTINGS_KEY)).toBe(false);

    choose("#settingsStorageConfirm");
    expect($<HTMLButtonElement>("[data-storage-migrate]").disabled).toBe(false);
    click("[data-storage-migrate]");
    await flush();

    expect(hooks.cancelTranslations).toHaveBeenCalled();
    expect(hooks.dropCachedTranslations).toHaveBeenCalled();
    expect(fake.data.get(SETTINGS_KEY)).toBe(legacy);
    expect(fake.data.get(TRANSLATION_PREFIX + "doc")).toBe("text");
    expect(applyLanguage).toHaveBeenLastCalledWith("en");
    expect(notice).toHaveBeenLastCalledWith(
      "Old settings and translations have been migrated. Reopen the work; old translations are used only after they pass the integrity check.",
    );
    expect($("#settingsStorageSection").hidden).toBe(true);
    expect($("#storageNotice").hidden).toBe(true);
    expect($<HTMLInputElement>("#settingsStorageConfirm").checked).toBe(false);
    expect($<HTMLButtonElement>("[data-storage-migrate]").disabled).toBe(true);
  });

  it("notices the conflict and changes nothing", async () => {
    const initial = { [LEGACY_SETTINGS_KEY]: '{"language":"en"}', [SETTINGS_KEY]: '{"language":"zh"}' };
    const { dialog, fake, notice, hooks } = setup(initial);
    dialog.open();
    choose("#settingsStorageConfirm");
    click("[data-storage-migrate]");
    await flush();
    expect(Object.fromEntries(fake.data)).toEqual(initial);
    expect(hooks.dropCachedTranslations).not.toHaveBeenCalled();
    expect(notice).toHaveBeenLastCalledWith("旧数据与现有数据不同，均已保留。请先保留所需数据，再清除不需要的密钥或译文。");
  });

  it("finishes a requested deletion and says so", async () => {
    const { dialog, fake, notice } = setup({
      [MARKER_PREFIX + TRANSLATION_PREFIX + "doc"]: "delete",
      [TRANSLATION_PREFIX + "doc"]: "stale translation",
    });
    dialog.open();
    choose("#settingsStorageConfirm");
    click("[data-storage-finish]");
    await flush();
    expect(fake.data.has(TRANSLATION_PREFIX + "doc")).toBe(false);
    expect(notice).toHaveBeenLastCalledWith("已完成先前请求的清除。");
    expect($("#settingsStorageSection").hidden).toBe(true);
  });

  it("stops listening once destroyed", () => {
    const { dialog, fake } = setup();
    dialog.open();
    dialog.destroy();
    choose('input[name="settingsTheme"][value="dark"]');
    expect(fake.data.has(SETTINGS_KEY)).toBe(false);
  });
});

describe("the language-model section", () => {
  // A keychain facet answering with the native replies of the shared fixtures.
  function keychain(reachable: boolean) {
    const failed = replyFixture<{ status: string; code: string }>("agent_config", "llm-key-set-failed");
    const state = { key: "" };
    return {
      state,
      facet: {
        get: async () => (reachable ? { status: "available", hasKey: state.key !== "", key: state.key } : failed),
        set: async (key: string) => {
          if (!reachable) return failed;
          state.key = key;
          return replyFixture<{ status: string; hasKey: boolean }>("agent_config", "llm-key-set");
        },
        clear: async () => ((state.key = ""), { status: "available", hasKey: false }),
      },
    };
  }

  function fill(values: Record<string, string>) {
    for (const [id, value] of Object.entries(values)) $<HTMLInputElement | HTMLSelectElement>(`#${id}`).value = value;
  }

  it("saves the form, keeps the key out of storage and shows that a key is kept", async () => {
    const h = setup();
    const chain = keychain(true);
    h.settings.registerNativeLlmSecrets(chain.facet);
    await h.settings.hydrateNativeLlmKey();
    h.dialog.open();
    expect($("#settingsLlmKeyState").textContent).toBe("未配置");
    fill({ settingsLlmProvider: "openai", settingsLlmBaseUrl: " http://127.0.0.1:9/v1 ", settingsLlmModel: "m", settingsLlmKey: " sk-1 " });
    click("#settingsLlmSave");
    await flush();
    expect(chain.state.key).toBe("sk-1");
    expect(stored(h.fake).llm).toEqual({ provider: "openai", baseUrl: "http://127.0.0.1:9/v1", model: "m", key: "" });
    expect($("#settingsLlmStatus").textContent).toBe("已保存");
    expect($("#settingsLlmKeyState").textContent).toBe("已保存密钥");
    expect($<HTMLInputElement>("#settingsLlmKey").value).toBe("");
    expect($<HTMLInputElement>("#settingsLlmKey").placeholder).toBe("已保存密钥；输入新值可替换");
    expect(h.hooks.cancelTranslations).toHaveBeenCalled();

    click("#settingsLlmClear");
    await flush();
    expect(chain.state.key).toBe("");
    expect($("#settingsLlmStatus").textContent).toBe("本地密钥已清除。");
    expect($("#settingsLlmKeyState").textContent).toBe("未配置");
  });

  it("says a key was not saved when the keychain refuses it, and the kept key stays", async () => {
    const h = setup({ [SETTINGS_KEY]: JSON.stringify({ llm: { key: "sk-kept" } }) });
    h.settings.registerNativeLlmSecrets(keychain(false).facet);
    await h.settings.hydrateNativeLlmKey();
    h.dialog.open();
    expect($("#settingsLlmKeyState").textContent).toBe("已保存密钥");
    fill({ settingsLlmKey: "sk-new" });
    click("#settingsLlmSave");
    await flush();
    expect($("#settingsLlmStatus").textContent).toBe("密钥未能存入系统钥匙串，未保存；之前保存的密钥仍然有效。");
    expect(stored(h.fake).llm.key).toBe("sk-kept");
    expect(h.settings.getSettings().llm.key).toBe("sk-kept");
  });
});
