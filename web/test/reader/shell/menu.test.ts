// @vitest-environment happy-dom
import { describe, expect, it, vi } from "vitest";
import { mount } from "../controller-fixture";

function key(target: Element | null, init: KeyboardEventInit) {
  if (target === null) throw new Error("no key target");
  target.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init }));
}

async function mountWithMenu(overrides: Parameters<typeof mount>[0] = {}) {
  const reader = await mount(overrides);
  const button = reader.container.querySelector<HTMLElement>("#accountButton");
  const menu = reader.container.querySelector<HTMLElement>("#accountMenu");
  if (button === null || menu === null) throw new Error("scaffold without a menu");
  const visible = () =>
    [...menu.querySelectorAll<HTMLElement>('[role="menuitem"], [role="menuitemradio"]')]
      .filter((item) => !item.hidden && item.closest("[hidden]") === null)
      .map((item) => item.getAttribute("data-menu-item") ?? item.getAttribute("data-menu-language") ?? item.getAttribute("data-sample"));
  return { ...reader, button, menu, visible };
}

describe("account menu", () => {
  it("ArrowUp on the button opens the menu on its last item; Tab closes it and focuses the button", async () => {
    const { button, menu } = await mountWithMenu();
    button.focus();
    key(button, { key: "ArrowUp" });
    expect(menu.hidden).toBe(false);
    expect(button.getAttribute("aria-expanded")).toBe("true");
    expect(document.activeElement?.getAttribute("data-menu-item")).toBe("settings");
    key(document.activeElement, { key: "Tab" });
    expect(menu.hidden).toBe(true);
    expect(button.getAttribute("aria-expanded")).toBe("false");
    expect(document.activeElement).toBe(button);
  });

  it("arrow keys move among visible items with wrap-around; Escape closes", async () => {
    const { button, menu } = await mountWithMenu();
    button.click();
    expect(document.activeElement?.getAttribute("data-menu-item")).toBe("account");
    key(document.activeElement, { key: "ArrowUp" });
    expect(document.activeElement?.getAttribute("data-menu-item")).toBe("settings");
    key(document.activeElement, { key: "ArrowDown" });
    expect(document.activeElement?.getAttribute("data-menu-item")).toBe("account");
    key(document.activeElement, { key: "End" });
    key(document.activeElement, { key: "Home" });
    key(document.activeElement, { key: "ArrowDown" });
    expect(document.activeElement?.getAttribute("data-menu-language")).toBe("zh");
    const escape = new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true });
    document.activeElement?.dispatchEvent(escape);
    expect(escape.defaultPrevented).toBe(true);
    expect(menu.hidden).toBe(true);
  });

  it("offers saving only while a document is shown, and the samples only when there are any", async () => {
    const samples = { entries: [{ slug: "one", title: "一" }], open: () => undefined };
    const { controller, button, visible, container } = await mountWithMenu({ samples });
    button.click();
    expect(visible()).toEqual(["account", "zh", "en", "one", "settings"]);
    button.click();
    await controller.open({ name: "a.velm", selectionId: "1" });
    button.click();
    expect(visible()).toEqual(["account", "zh", "en", "one", "agent-connect", "save-original", "settings"]);
    // A click elsewhere in the reader closes the menu.
    container.querySelector<HTMLElement>("#app")?.click();
    expect(container.querySelector<HTMLElement>("#accountMenu")?.hidden).toBe(true);
  });

  it("hides the sample slot without samples and checks the current language", async () => {
    const { menu } = await mountWithMenu();
    expect(menu.querySelector<HTMLElement>("#accountMenuSamples")?.hidden).toBe(true);
    expect(menu.querySelector('[data-menu-language="zh"]')?.getAttribute("aria-checked")).toBe("true");
    expect(menu.querySelector('[data-menu-language="en"]')?.getAttribute("aria-checked")).toBe("false");
  });

  it("the save menu item hands the active document to the shell", async () => {
    const { controller, button, menu, shell, exported } = await mountWithMenu();
    await controller.open({ name: "a.velm", selectionId: "1" });
    button.click();
    menu.querySelector<HTMLElement>('[data-menu-item="save-original"]')?.click();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(menu.hidden).toBe(true);
    expect(shell.saveOriginal).toHaveBeenCalledWith(exported);
  });
});

describe("language items", () => {
  it("switching the language states the chrome again and moves the check mark", async () => {
    const { container, menu, button } = await mountWithMenu({ translator: undefined });
    button.click();
    menu.querySelector<HTMLElement>('[data-menu-language="en"]')?.click();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(menu.hidden).toBe(true);
    expect(menu.querySelector('[data-menu-item="settings"]')?.textContent).toBe("Settings");
    expect(menu.querySelector('[data-menu-language="en"]')?.getAttribute("aria-checked")).toBe("true");
    expect(container.querySelector("#app [data-pick-file]")?.textContent).toBe("Open a .velm file");
    menu.querySelector<HTMLElement>('[data-menu-language="zh"]')?.click();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(menu.querySelector('[data-menu-item="settings"]')?.textContent).toBe("设置");
  });
});

describe("language switch with the whitepaper open", () => {
  it("replaces the open whitepaper by the edition of the new language", async () => {
    const docs = {
      "wp.velm": { id: "velm-whitepaper", title: "白皮书", sha256: "1".repeat(64) },
      "wp-en.velm": { id: "velm-whitepaper", title: "Whitepaper", sha256: "2".repeat(64) },
    };
    const openOfficialWhitepaper = vi.fn(async () => ({ status: "available", data: { file: { name: "wp-en.velm", selectionId: "sel-en" } } }));
    const reader = await mount({ translator: undefined, shell: { library: { openOfficialWhitepaper } } as never }, docs);
    await reader.controller.open({ name: "wp.velm", selectionId: "sel-zh", sampleSlug: "velm-whitepaper" });
    reader.container.querySelector<HTMLElement>('#accountMenu [data-menu-language="en"]')?.click();
    for (let i = 0; i < 10; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
    expect(openOfficialWhitepaper).toHaveBeenCalledWith("en");
    expect(reader.tabTitles()).toEqual(["Whitepaper"]);
    expect(reader.closed).toEqual(["s1-wp.velm"]);
    // Back to Chinese for the tests that follow; the switch settles before the test ends.
    reader.container.querySelector<HTMLElement>('#accountMenu [data-menu-language="zh"]')?.click();
    for (let i = 0; i < 10; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
    expect(openOfficialWhitepaper).toHaveBeenLastCalledWith("zh-CN");
  });
});
