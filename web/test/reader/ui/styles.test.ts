// @vitest-environment happy-dom
// The application style sheet as the page cascades it: tokens per theme and
// view mode, and the toolbar's window-button lane.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { beforeEach, describe, expect, it } from "vitest";
import { COMPACT_MEDIA_QUERY } from "../../../src/reader/ui/breakpoints";

const sheet = readFileSync(join(__dirname, "../../../src/reader/ui/styles.css"), "utf8");
const root = () => document.documentElement;
const token = (element: Element, name: string) => getComputedStyle(element).getPropertyValue(name).trim();

beforeEach(() => {
  for (const name of [...root().attributes].map((a) => a.name)) root().removeAttribute(name);
  document.head.innerHTML = `<style>${sheet}</style>`;
  document.body.innerHTML =
    '<header class="reader-bar"><nav class="tabs-viewport"></nav></header><main id="app"><div class="frame"></div></main>';
});

describe("window-button lane", () => {
  it.each([
    ["a plain browser page", {}, "12px"],
    ["the desktop shell", { class: "native-shell", "data-platform": "macos" }, "84px"],
    ["the desktop shell in full screen", { class: "native-shell", "data-platform": "macos", "data-fullscreen": "true" }, "12px"],
    ["the desktop shell leaving full screen", { class: "native-shell", "data-fullscreen": "false" }, "84px"],
    ["the desktop shell on Linux", { class: "native-shell", "data-platform": "linux" }, "12px"],
    ["the desktop shell on Windows", { class: "native-shell", "data-platform": "windows" }, "12px"],
  ])("starts the tab strip after the lane in %s", (_name, attributes, expected) => {
    for (const [name, value] of Object.entries(attributes)) root().setAttribute(name, value);
    expect(getComputedStyle(document.querySelector(".reader-bar") as Element).paddingLeft).toBe(expected);
  });
});

describe("tokens", () => {
  it.each([
    ["light", "--page", "#fff"],
    ["light", "--accent", "#002fa7"],
    ["light", "--bar-height", "46px"],
    ["dark", "--page", "#111214"],
    ["dark", "--accent", "#91aaff"],
    ["dark", "--reader-brand-orange", "#ff9a61"],
    ["dark", "--bar-height", "46px"],
  ])("in the %s theme %s is %s", (theme, name, value) => {
    root().setAttribute("data-theme", theme);
    expect(token(root(), name)).toBe(value);
  });

  it("declares the colour scheme of the theme", () => {
    expect(getComputedStyle(root()).colorScheme).toBe("light");
    root().setAttribute("data-theme", "dark");
    expect(getComputedStyle(root()).colorScheme).toBe("dark");
  });

  it.each([
    ["light", "reading", "--line-strong", "#b9bbc1"],
    ["light", "library", "--line-strong", "#c2c5cb"],
    ["dark", "reading", "--line-strong", "#626670"],
    ["dark", "reading", "--panel-raised", "#15171a"],
    ["dark", "account", "--panel-raised", "#1b1d21"],
    ["light", "library", "--library-emerald", "#235747"],
    ["dark", "library", "--library-emerald-border", "#2a5948"],
  ])("in the %s theme the %s mode has %s %s", (theme, mode, name, value) => {
    root().setAttribute("data-theme", theme);
    // The mode may sit on the document element or on the reader's container.
    root().setAttribute("data-reader-mode", mode);
    expect(token(root(), name)).toBe(value);
    root().removeAttribute("data-reader-mode");
    const container = document.querySelector("#app") as Element;
    container.setAttribute("data-reader-mode", mode);
    expect(token(container, name)).toBe(value);
  });
});

describe("breakpoints", () => {
  it("uses the script's compact query", () => {
    expect(sheet).toContain(`@media ${COMPACT_MEDIA_QUERY} {`);
  });
});

describe("faces per language", () => {
  const lead = (element: Element) => getComputedStyle(element).fontFamily.split(",")[0]?.trim();
  it.each([
    ["English", "en", "", '"Noto Sans"'],
    ["Chinese", "zh-CN", "", '"Noto Sans CJK SC"'],
    ["English with a Chinese name in it", "en", "zh-CN", '"Noto Sans CJK SC"'],
    ["Chinese with an English name in it", "zh-CN", "en", '"Noto Sans"'],
  ])("leads %s text with its script's face", (_name, interfaceLang, ownLang, expected) => {
    root().setAttribute("lang", interfaceLang);
    document.body.innerHTML = `<p><span${ownLang ? ` lang="${ownLang}"` : ""}>name</span></p>`;
    expect(lead(document.querySelector("span") as Element)).toBe(expected);
  });
});
