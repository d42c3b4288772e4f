// @vitest-environment happy-dom
import { beforeEach, describe, expect, it, vi } from "vitest";
import { createSettingsStore } from "../../../src/reader/settings/settings";
import { createReaderStorage, SETTINGS_KEY } from "../../../src/reader/settings/storage";
import { createThemeController } from "../../../src/reader/settings/themes";
import { createFakeStorage, type FakeStorage } from "../fake-storage";

function setup(stored: Record<string, unknown> | null, systemDark = false, fake?: FakeStorage) {
  const storage = fake ?? createFakeStorage(stored ? { [SETTINGS_KEY]: JSON.stringify(stored) } : {});
  const settings = createSettingsStore({ storage: createReaderStorage(storage), navigator: { language: "en" } });
  const hooks = { onViewStyle: vi.fn(), onChrome: vi.fn(), onSettingsForm: vi.fn() };
  const themes = createThemeController({
    document,
    settings,
    matchMedia: (query) => ({ matches: systemDark && query === "(prefers-color-scheme: dark)" }),
    ...hooks,
  });
  const saved = () => JSON.parse(storage.data.get(SETTINGS_KEY) ?? "null");
  return { themes, settings, hooks, storage, saved };
}

const root = () => document.documentElement;
// The browser shell's toggle.
const shellToggle = () =>
  root().setAttribute("data-theme", root().getAttribute("data-theme") === "dark" ? "light" : "dark");

beforeEach(() => {
  root().removeAttribute("data-theme");
  root().removeAttribute("data-view-style");
  document.head.innerHTML = '<meta id="themeColor" name="theme-color" content="">';
});

describe("current theme", () => {
  it("starts dark on a dark system without storing, and a toggle stores light", () => {
    const { themes, saved } = setup(null, true);
    expect(themes.currentTheme()).toBe("dark");
    themes.applyTheme(themes.currentTheme());
    expect(root().getAttribute("data-theme")).toBe("dark");
    expect(saved()).toBeNull();

    expect(themes.toggleTheme(shellToggle)).toMatchObject({ theme: "light", persisted: true });
    expect(root().getAttribute("data-theme")).toBe("light");
    expect(saved()).toEqual({ theme: "light" });
  });

  it("prefers the stored theme, then the document's, then the system's", () => {
    expect(setup({ theme: "light" }, true).themes.currentTheme()).toBe("light");
    root().setAttribute("data-theme", "dark");
    expect(setup({ theme: "" }, false).themes.currentTheme()).toBe("dark");
    root().setAttribute("data-theme", "sepia");
    expect(setup({}, false).themes.currentTheme()).toBe("light");
  });

  it("toggles to the opposite of the current theme when the shell changes nothing", () => {
    const { themes, saved } = setup({ theme: "dark" });
    themes.applyTheme("dark");
    expect(themes.toggleTheme(() => undefined).theme).toBe("light");
    expect(themes.toggleTheme().theme).toBe("dark");
    expect(saved()).toEqual({ theme: "dark" });
  });
});

describe("applying a theme", () => {
  it("treats anything but dark as light and sets the theme colour and the hooks", () => {
    const { themes, hooks } = setup({ lightViewStyle: "warm-paper" });
    expect(themes.applyTheme("sepia").theme).toBe("light");
    expect(document.getElementById("themeColor")?.getAttribute("content")).toBe("#ffffff");
    expect(root().getAttribute("data-view-style")).toBe("warm-paper");
    expect(hooks.onViewStyle).toHaveBeenLastCalledWith("warm-paper", "light");
    expect(hooks.onChrome).toHaveBeenCalledTimes(1);
    expect(hooks.onSettingsForm).toHaveBeenCalledTimes(1);
    themes.applyTheme("dark");
    expect(document.getElementById("themeColor")?.getAttribute("content")).toBe("#111214");
  });

  it("applies cyan-amber for a stored unknown dark view style", () => {
    const { themes } = setup({ theme: "dark", darkViewStyle: "neon-pink" });
    themes.applyTheme(themes.currentTheme());
    expect(root().getAttribute("data-view-style")).toBe("cyan-amber");
  });

  it("keeps a theme for the session when it cannot be stored", () => {
    const fake = createFakeStorage({ [SETTINGS_KEY]: "{}" });
    fake.quota = () => true;
    const { themes } = setup(null, false, fake);
    expect(themes.applyTheme("dark", { persist: true })).toEqual({
      theme: "dark",
      persisted: false,
      storageCode: "storage-failed",
    });
    root().removeAttribute("data-theme");
    expect(themes.currentTheme()).toBe("dark");
  });
});

describe("choosing a view style", () => {
  it("stores the style of its theme and shows it only while that theme is active", () => {
    const { themes, saved } = setup({ theme: "dark" });
    themes.applyTheme("dark");
    expect(themes.chooseViewStyle("light", "optical-crystal")).toMatchObject({ style: "optical-crystal", persisted: true });
    expect(root().getAttribute("data-view-style")).toBe("cyan-amber");
    themes.chooseViewStyle("dark", "spectral-fiber");
    expect(root().getAttribute("data-view-style")).toBe("spectral-fiber");
    expect(saved()).toEqual({ theme: "dark", lightViewStyle: "optical-crystal", darkViewStyle: "spectral-fiber" });
  });

  it("normalises a style for its own theme", () => {
    const { themes } = setup({});
    expect(themes.chooseViewStyle("dark", "silk-glass").style).toBe("cyan-amber");
    expect(themes.chooseViewStyle("light", "aurora-laser").style).toBe("silk-glass");
  });

  it("reports a failed store and still shows the chosen style", () => {
    const { themes } = setup(null, false, createFakeStorage({ [SETTINGS_KEY]: "{oops" }));
    themes.applyTheme("light");
    expect(themes.chooseViewStyle("light", "silk-ink")).toEqual({
      style: "silk-ink",
      persisted: false,
      storageCode: "storage-invalid-settings",
    });
    expect(root().getAttribute("data-view-style")).toBe("silk-ink");
  });
});
