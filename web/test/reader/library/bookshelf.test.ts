// @vitest-environment happy-dom
import { describe, expect, it, vi } from "vitest";
import { createNativeShell } from "../../../src/boot/native-shell";
import { localAssetsSectionMarkup } from "../../../src/reader/library/bookshelf";
import { createTranslator } from "../../../src/reader/settings/i18n";
import { createHarness } from "../library-fixture";

const zh = createTranslator(() => "zh").t;
const en = createTranslator(() => "en").t;

function section(markup: string): HTMLElement {
  const host = document.createElement("div");
  host.innerHTML = markup;
  return host;
}

/** The bookshelf over the real native shell, with the IPC invoke as a spy. */
function shelfOverIpc(answers: Record<string, (args: unknown) => unknown>) {
  const invoke = vi.fn(async (command: string, args?: Record<string, unknown>) => answers[command]?.(args));
  const shell = createNativeShell({ baseShell: {}, invoke, readSource: {} });
  const harness = createHarness({ localAssets: shell.localAssets });
  return { invoke, harness };
}

const ITEMS = [
  { itemId: "i1", title: "第一份", fileName: "one.velm", lastOpenedAt: 2 },
  { itemId: "i2", title: "", fileName: "two.velm", lastOpenedAt: 1 },
];

describe("bookshelf section", () => {
  it("is empty without items", () => {
    expect(localAssetsSectionMarkup([], zh)).toBe("");
  });

  it("lists items in order, with the file name standing in for a missing title", () => {
    const page = section(localAssetsSectionMarkup(ITEMS, en));
    const cards = [...page.querySelectorAll(".reader-local-assets-card")];
    expect(cards.map((card) => card.querySelector("strong")?.textContent)).toEqual(["第一份", "two.velm"]);
    expect(cards.map((card) => card.querySelector("[data-local-asset-open]")?.getAttribute("data-local-asset-open"))).toEqual(["i1", "i2"]);
    const remove = page.querySelector("[data-local-asset-remove='i2']");
    expect(remove?.getAttribute("aria-label")).toBe(en("从列表移除"));
    expect(page.querySelector("#localAssetsTitle")?.textContent).toBe(en("本地判断资产"));
  });

  it("escapes hostile titles, file names and ids", () => {
    const hostile = { itemId: '"><img src=x onerror=alert(1)>', title: "<img src=y onerror=alert(2)>", fileName: "<svg onload=alert(3)>.velm" };
    const page = section(localAssetsSectionMarkup([hostile], zh));
    expect(page.querySelector("img, svg")).toBeNull();
    expect(page.querySelector("strong")?.textContent).toBe(hostile.title);
    expect(page.querySelector("small")?.textContent).toBe(hostile.fileName);
    expect(page.querySelector("[data-local-asset-remove]")?.getAttribute("data-local-asset-remove")).toBe(hostile.itemId);
  });
});

describe("bookshelf actions", () => {
  it("reopens an item through open_local_asset_item and opens its file with the trigger's focus", async () => {
    const { invoke, harness } = shelfOverIpc({
      open_local_asset_item: () => ({ status: "available", data: { file: { name: "one.velm", selectionId: "sel-7", path: "/p" } } }),
    });
    const trigger = document.createElement("button");
    trigger.setAttribute("data-local-asset-open", "i1");
    harness.library.handleLibraryControl(trigger, "data-local-asset-open");
    await vi.waitFor(() => expect(harness.opened).toHaveLength(1));
    expect(invoke).toHaveBeenCalledWith("open_local_asset_item", { itemId: "i1" });
    expect(harness.opened[0]).toEqual({ input: { name: "one.velm", selectionId: "sel-7" }, focus: true });
    expect(harness.notices).toEqual([]);
  });

  it("tells the user a moved file cannot be read and fetches the list again", async () => {
    const { invoke, harness } = shelfOverIpc({
      open_local_asset_item: () => ({ status: "failed", error: { code: "reader.bookshelf.file-missing" } }),
      list_local_assets: () => ({ status: "available", data: { items: ITEMS } }),
    });
    await harness.bookshelf.openLocalAssetEntry("i1", null);
    expect(harness.notices.map((n) => n.text)).toEqual(["原文件已移动或不可读取，可从列表移除后重新打开。"]);
    expect(invoke.mock.calls.map(([command]) => command)).toEqual(["open_local_asset_item", "list_local_assets"]);
    expect(harness.bookshelf.items().map((item) => item.itemId)).toEqual(["i1", "i2"]);
    expect(harness.welcomeShown.count).toBe(1);
  });

  it("removes through remove_local_asset_item and takes the answered list", async () => {
    const { invoke, harness } = shelfOverIpc({ remove_local_asset_item: () => ({ status: "available", data: { items: [ITEMS[1]] } }) });
    harness.bookshelf.setItems(ITEMS);
    await harness.bookshelf.removeLocalAssetEntry("i1");
    expect(invoke).toHaveBeenCalledWith("remove_local_asset_item", { itemId: "i1" });
    expect(harness.bookshelf.items().map((item) => item.itemId)).toEqual(["i2"]);
    expect(harness.welcomeShown.count).toBe(1);
    expect(harness.notices).toEqual([]);
  });

  it.each([
    ["a failed write", () => ({ status: "failed", error: { code: "reader.native-save-failed" } })],
    ["a denied call", () => ({ status: "denied" })],
    ["a broken call", () => Promise.reject(new Error("gone"))],
  ])("keeps the shown list and says so after %s", async (_case, answer) => {
    const { harness } = shelfOverIpc({
      remove_local_asset_item: answer,
      list_local_assets: () => Promise.reject(new Error("gone")),
    });
    harness.bookshelf.setItems(ITEMS);
    await harness.bookshelf.removeLocalAssetEntry("i1");
    expect(harness.bookshelf.items().map((item) => item.itemId)).toEqual(["i1", "i2"]);
    expect(harness.notices.map((n) => n.text)).toEqual(["未能从列表移除，请稍后重试。"]);
    // A list or record call that fails keeps it as well.
    await harness.bookshelf.refreshLocalAssets();
    await harness.bookshelf.recordTabInLocalAssets({ sessionId: "s1", title: "Doc" });
    expect(harness.bookshelf.items().map((item) => item.itemId)).toEqual(["i1", "i2"]);
    expect(harness.welcomeShown.count).toBe(0);
  });

  it("does not redraw the welcome page while a document or the free library shows", async () => {
    const { harness } = shelfOverIpc({ remove_local_asset_item: () => ({ status: "available", data: { items: [] } }) });
    harness.state.openDocument = true;
    await harness.bookshelf.removeLocalAssetEntry("i1");
    expect(harness.welcomeShown.count).toBe(0);
  });

  it("records an opened tab with its session, sample slug and title, falling back to the document's title", async () => {
    const recordOpen = vi.fn(async (_input: unknown) => [{ itemId: "r1", title: "Doc", fileName: "d.velm" }]);
    const harness = createHarness({ localAssets: { recordOpen } });
    await harness.bookshelf.recordTabInLocalAssets({ sessionId: null, title: "x" });
    expect(recordOpen).not.toHaveBeenCalled();
    await harness.bookshelf.recordTabInLocalAssets({ sessionId: "s1", sampleSlug: "velm-whitepaper", title: "", documentTitle: "Doc" });
    expect(recordOpen).toHaveBeenCalledWith({ sessionId: "s1", sampleSlug: "velm-whitepaper", title: "Doc" });
    expect(harness.bookshelf.items()).toEqual([{ itemId: "r1", title: "Doc", fileName: "d.velm" }]);
    expect(harness.welcomeShown.count).toBe(0);
  });

  it("drops answers that arrive after unmount", async () => {
    let finish!: (value: unknown) => void;
    const harness = createHarness({ localAssets: { list: () => new Promise((resolve) => (finish = resolve)) } });
    const refreshing = harness.bookshelf.refreshLocalAssets();
    harness.state.mounted = false;
    finish(ITEMS);
    await refreshing;
    expect(harness.bookshelf.items()).toEqual([]);
    expect(harness.welcomeShown.count).toBe(0);
  });
});
