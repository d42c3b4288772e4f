// @vitest-environment happy-dom
import { describe, expect, it, vi } from "vitest";
import { createTranslator } from "../../../src/reader/settings/i18n";
import {
  createLanguageSwitch,
  localizeChrome,
  whitepaperLanguage,
  type LanguageSwitchOptions,
} from "../../../src/reader/settings/language-switch";
import type { Language } from "../../../src/reader/settings/settings";

describe("stating the chrome", () => {
  function scaffold() {
    document.body.innerHTML = `
      <header class="reader-bar" data-i18n-label="判断资产阅读器工具栏">
        <button id="newTabButton"></button>
        <button id="themeToggle"></button>
        <div role="menu"><button data-menu-language="zh" role="menuitemradio"></button><button data-menu-language="en" role="menuitemradio"></button></div>
        <span id="title" data-i18n="设置">设置</span>
        <input id="search" data-i18n-placeholder="语言">
        <button id="close" data-i18n-title="关闭面板"></button>
      </header>`;
  }

  it("states every text again in the new language and back", () => {
    scaffold();
    const en = createTranslator(() => "en");
    localizeChrome(document, { t: en.t, language: "en", theme: "dark" });
    const $ = (s: string) => document.querySelector(s) as Element;
    expect(document.documentElement.getAttribute("lang")).toBe("en");
    expect($(".reader-bar").getAttribute("aria-label")).toBe("Judgment asset reader toolbar");
    expect($("#title").textContent).toBe("Settings");
    expect($("#search").getAttribute("placeholder")).toBe("Language");
    expect($("#close").getAttribute("title")).toBe("Close panel");
    expect($("#newTabButton").getAttribute("aria-label")).toBe("Open a judgment asset file");
    expect($("#newTabButton").getAttribute("title")).toBe("Open a .velm file");
    expect($("#themeToggle").getAttribute("aria-label")).toBe("Switch to light theme");
    expect($("#themeToggle").getAttribute("data-theme-state")).toBe("dark");
    expect($('[data-menu-language="en"]').getAttribute("aria-checked")).toBe("true");
    expect($('[data-menu-language="zh"]').getAttribute("aria-checked")).toBe("false");

    const zh = createTranslator(() => "zh");
    const extra = vi.fn();
    localizeChrome(document, { t: zh.t, language: "zh", theme: "light", extra });
    expect(document.documentElement.getAttribute("lang")).toBe("zh-CN");
    expect($("#title").textContent).toBe("设置");
    expect($("#themeToggle").getAttribute("aria-label")).toBe("切换到深色主题");
    expect($("#themeToggle").getAttribute("data-theme-state")).toBe("light");
    expect($('[data-menu-language="zh"]').getAttribute("aria-checked")).toBe("true");
    expect(extra).toHaveBeenCalledWith(document);
  });
});

describe("whitepaper editions", () => {
  it.each([
    [{ sampleSlug: "velm-whitepaper-en" }, "en"],
    [{ sampleSlug: "velm-whitepaper", languages: ["en-US"] }, "zh"],
    [{ documentId: "velm-whitepaper", languages: ["en-GB"] }, "en"],
    [{ documentId: "velm-whitepaper", languages: ["zh-CN"] }, "zh"],
    [{ documentId: "velm-whitepaper" }, "zh"],
    [{ documentId: "other", sampleSlug: "sample-a", languages: ["en"] }, null],
    [null, null],
  ])("reads %j as %s", (tab, expected) => {
    expect(whitepaperLanguage(tab)).toBe(expected);
  });
});

function harness(overrides: Partial<LanguageSwitchOptions> = {}, persisted = true) {
  const calls: string[] = [];
  const options: LanguageSwitchOptions = {
    updateLanguage: vi.fn(() => {
      calls.push("store");
      return { persisted };
    }),
    localizeChrome: vi.fn(() => calls.push("chrome")),
    clearNotice: vi.fn(() => calls.push("clear")),
    notice: vi.fn(),
    t: createTranslator(() => "en").t,
    cancelTranslations: vi.fn(),
    refreshSettingsForm: vi.fn(() => calls.push("form")),
    rerender: vi.fn(() => {
      calls.push("render");
    }),
    activeWhitepaper: () => ({ sampleSlug: "velm-whitepaper", documentId: "velm-whitepaper" }),
    sampleSlugs: () => ["velm-whitepaper", "velm-whitepaper-en", "other"],
    closeActiveTab: vi.fn(() => {
      calls.push("close");
    }),
    openSample: vi.fn((slug: string) => calls.push(`sample:${slug}`)),
    openFile: vi.fn((_file: unknown, o: { sampleSlug: string }) => calls.push(`file:${o.sampleSlug}`)),
    ...overrides,
  };
  return { options, calls, languageSwitch: createLanguageSwitch(options) };
}

describe("switching the language", () => {
  it("replaces the Chinese whitepaper sample by the English one", async () => {
    const { languageSwitch, calls, options } = harness();
    expect(await languageSwitch.applyLanguage("en")).toEqual({ persisted: true, swapped: true });
    expect(calls).toEqual(["store", "clear", "chrome", "form", "close", "sample:velm-whitepaper-en"]);
    expect(options.cancelTranslations).toHaveBeenCalledWith("en");
    expect(options.rerender).not.toHaveBeenCalled();
  });

  it("only re-renders while another document or the matching edition is open", async () => {
    for (const tab of [{ documentId: "doc-1", sampleSlug: null }, { sampleSlug: "velm-whitepaper-en" }]) {
      const { languageSwitch, calls } = harness({ activeWhitepaper: () => tab });
      await languageSwitch.applyLanguage("en");
      expect(calls).toEqual(["store", "clear", "chrome", "form", "render"]);
    }
  });

  it("opens the library's edition without focus when the library offers it", async () => {
    const file = { name: "whitepaper-en.velm", selectionId: "sel-1" };
    const openOfficialWhitepaper = vi.fn(async () => ({ status: "available", data: { file } }));
    const { languageSwitch, calls, options } = harness({ openOfficialWhitepaper, sampleSlugs: () => [] });
    await languageSwitch.applyLanguage("en");
    expect(openOfficialWhitepaper).toHaveBeenCalledWith("en");
    expect(options.openFile).toHaveBeenCalledWith(file, { sampleSlug: "velm-whitepaper-en", focus: false });
    expect(calls.slice(-2)).toEqual(["close", "file:velm-whitepaper-en"]);
  });

  it("asks the library for zh-CN when switching to Chinese", async () => {
    const openOfficialWhitepaper = vi.fn(async () => ({ status: "failed" }));
    const { languageSwitch, calls } = harness({
      openOfficialWhitepaper,
      activeWhitepaper: () => ({ sampleSlug: "velm-whitepaper-en" }),
    });
    await languageSwitch.applyLanguage("zh");
    expect(openOfficialWhitepaper).toHaveBeenCalledWith("zh-CN");
    // A library refusal falls back to the samples.
    expect(calls.slice(-2)).toEqual(["close", "sample:velm-whitepaper"]);
  });

  it.each([
    ["the library refuses and a sample is missing", { openOfficialWhitepaper: async () => ({ status: "failed" }), sampleSlugs: () => ["velm-whitepaper"] }],
    ["the library throws", { openOfficialWhitepaper: async () => Promise.reject(new Error("ipc")) }],
    ["opening the sample throws", { openSample: () => Promise.reject(new Error("sample-unavailable")) }],
  ])("ends in a plain re-render when %s", async (_name, overrides) => {
    const { languageSwitch, options } = harness(overrides as Partial<LanguageSwitchOptions>);
    expect((await languageSwitch.applyLanguage("en")).swapped).toBe(false);
    expect(options.rerender).toHaveBeenCalledTimes(1);
  });

  it("notices an unsaved switch from the menu only", async () => {
    const fromMenu = harness({}, false);
    await fromMenu.languageSwitch.applyLanguage("en" as Language, { fromMenu: true });
    expect(fromMenu.options.notice).toHaveBeenCalledWith("Language switched but not saved; it applies to this page only.");
    const fromDialog = harness({}, false);
    expect((await fromDialog.languageSwitch.applyLanguage("en")).persisted).toBe(false);
    expect(fromDialog.options.notice).not.toHaveBeenCalled();
  });
});
