// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { createTranslator } from "../../../src/reader/settings/i18n";
import { bindConceptSearch } from "../../../src/reader/reading/workspace-search";

function page() {
  const root = document.createElement("div");
  root.innerHTML =
    '<input data-concept-search><button data-clear-concept-search hidden>x</button><p data-concept-search-status></p>' +
    "<article data-filter-entry>Market Price</article><article data-filter-entry>Reserve price</article>" +
    "<article data-filter-entry>Tenure</article>";
  document.body.replaceChildren(root);
  const field = root.querySelector<HTMLInputElement>("[data-concept-search]")!;
  const shown = () => [...root.querySelectorAll<HTMLElement>("[data-filter-entry]")].map((entry) => !entry.hidden);
  const status = () => root.querySelector("[data-concept-search-status]")?.textContent;
  const clear = root.querySelector<HTMLElement>("[data-clear-concept-search]")!;
  const type = (value: string, init: InputEventInit = {}) => {
    field.value = value;
    field.dispatchEvent(new InputEvent("input", { bubbles: true, ...init }));
  };
  return { root, field, shown, status, clear, type };
}

describe("concept search", () => {
  it("filters entries by trimmed, case-insensitive text and counts them", () => {
    const { root, shown, status, clear, type } = page();
    bindConceptSearch(root, createTranslator(() => "zh").t, new AbortController().signal);
    expect(status()).toBe("显示 3 / 3 个条目");
    type("  PRICE ");
    expect(shown()).toEqual([true, true, false]);
    expect(status()).toBe("显示 2 / 3 个条目");
    expect(clear.hidden).toBe(false);
    clear.click();
    expect(shown()).toEqual([true, true, true]);
    expect(clear.hidden).toBe(true);
  });

  it("counts in English when the interface is in English", () => {
    const { root, status, type } = page();
    bindConceptSearch(root, createTranslator(() => "en").t, new AbortController().signal);
    type("price");
    expect(status()).toBe("Showing 2 / 3 entries");
  });

  it("waits for the end of a composition and clears on Escape", () => {
    const { root, field, shown, status, type } = page();
    bindConceptSearch(root, createTranslator(() => "zh").t, new AbortController().signal);
    field.dispatchEvent(new CompositionEvent("compositionstart"));
    type("tenure");
    expect(shown()).toEqual([true, true, true]);
    field.dispatchEvent(new CompositionEvent("compositionend"));
    expect(shown()).toEqual([false, false, true]);
    expect(status()).toBe("显示 1 / 3 个条目");
    field.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
    expect(field.value).toBe("");
    expect(shown()).toEqual([true, true, true]);
  });

  it("stops listening when its signal aborts", () => {
    const { root, shown, type } = page();
    const abort = new AbortController();
    bindConceptSearch(root, createTranslator(() => "zh").t, abort.signal);
    abort.abort();
    type("tenure");
    expect(shown()).toEqual([true, true, true]);
  });
});
