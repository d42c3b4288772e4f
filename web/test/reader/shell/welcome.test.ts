// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { createTranslator } from "../../../src/reader/settings/i18n";
import { menuSampleItems, sampleMenuMarkup, welcomeMarkup } from "../../../src/reader/shell/welcome";

const zh = createTranslator(() => "zh").t;
const en = createTranslator(() => "en").t;

const SAMPLES = {
  entries: [
    { slug: "zh-featured", title: "中文作品", titleEn: "Chinese Work", language: "zh-CN", featured: true, fileName: "x.velm" },
    { slug: "en-plain", title: "Plain Work", language: "en" },
  ],
  open: () => undefined,
};

function render(markup: string): HTMLElement {
  const host = document.createElement("div");
  host.innerHTML = markup;
  return host;
}

describe("welcome page samples", () => {
  it("in English shows the English sample first in the row and the featured one as a showcase button", () => {
    const page = render(welcomeMarkup({ samples: SAMPLES, language: "en", t: en }));
    const showcase = [...page.querySelectorAll("[data-showcase-sample]")];
    expect(showcase.map((button) => button.getAttribute("data-sample"))).toEqual(["zh-featured"]);
    expect(showcase[0]?.textContent).toBe("Open Showcase Work: Chinese Work");
    const row = [...page.querySelectorAll(".welcome-samples [data-sample]")].map((button) => button.textContent);
    expect(row).toEqual(["Plain Work"]);
  });

  it("orders by interface language, then index, in the menu and the compact panel", () => {
    const samples = {
      entries: [
        { slug: "e1", title: "English One", language: "EN-us" },
        { slug: "z1", title: "中文一", language: "zh" },
        { slug: "e2", title: "English Two", language: "en" },
      ],
      open: () => undefined,
    };
    const slugs = (markup: string, attribute: string) =>
      [...render(markup).querySelectorAll(`[${attribute}]`)].map((node) => node.getAttribute(attribute));
    expect(slugs(menuSampleItems(samples, "zh", zh), "data-sample")).toEqual(["z1", "e1", "e2"]);
    expect(slugs(menuSampleItems(samples, "en", en), "data-sample")).toEqual(["e1", "e2", "z1"]);
    expect(slugs(sampleMenuMarkup(samples, "en", en), "data-mobile-sample")).toEqual(["e1", "e2", "z1"]);
    // A Chinese title in a Chinese menu is wrapped in book-title marks; a Latin one is not.
    const labels = [...render(menuSampleItems(samples, "zh", zh)).querySelectorAll("[data-sample]")].map((n) => n.textContent);
    expect(labels).toEqual(["《中文一》", "English One", "English Two"]);
  });

  it("words a Chinese showcase without book-title marks when its title has no ideograph", () => {
    const samples = { entries: [{ slug: "s", title: "Latin Title", featured: true }], open: () => undefined };
    const page = render(welcomeMarkup({ samples, language: "zh", t: zh }));
    expect(page.querySelector("[data-showcase-sample]")?.textContent).toBe("打开示范作品：Latin Title");
    const cjk = { entries: [{ slug: "s", title: "判断", featured: true }], open: () => undefined };
    expect(render(sampleMenuMarkup(cjk, "zh", zh)).textContent).toBe("打开示范作品：《判断》");
  });

  it.each([
    ["no samples option", null],
    ["an empty list", { entries: [], open: () => undefined }],
    ["entries without an open function", { entries: SAMPLES.entries, open: undefined as never }],
  ])("shows neither showcase buttons nor a sample row with %s", (_label, samples) => {
    const page = render(welcomeMarkup({ samples, language: "zh", t: zh }));
    expect(page.querySelector("[data-sample]")).toBeNull();
    expect(page.querySelector(".welcome-samples")).toBeNull();
    expect(menuSampleItems(samples, "zh", zh)).toBe("");
  });

  it("escapes hostile sample titles and slugs", () => {
    const samples = {
      entries: [
        { slug: '"><img src=x>', title: "<script>x</script>", featured: true },
        { slug: "s2", title: "<b onclick=1>t</b>" },
      ],
      open: () => undefined,
    };
    const page = render(welcomeMarkup({ samples, language: "en", t: en }) + menuSampleItems(samples, "en", en));
    expect(page.querySelector("img, script, b")).toBeNull();
    expect(page.querySelector("[data-showcase-sample]")?.getAttribute("data-sample")).toBe('"><img src=x>');
    expect(page.querySelector('.welcome-samples [data-sample="s2"]')?.textContent).toBe("<b onclick=1>t</b>");
  });

  it("keeps the heading's line break and lists the five reading pages", () => {
    const page = render(welcomeMarkup({ samples: null, language: "zh", t: zh }));
    const heading = page.querySelector("#libraryTitle");
    expect(heading?.querySelectorAll("br")).toHaveLength(1);
    expect(heading?.textContent).toBe("打开一份VELM作品，探索其中的判断。");
    expect([...page.querySelectorAll(".welcome-guide li strong")].map((n) => n.textContent)).toEqual(["概述", "内核", "边界", "示例", "文件"]);
    expect(page.querySelector('#filePicker[accept=".velm"]')).not.toBeNull();
  });
});
