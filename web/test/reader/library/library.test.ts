// @vitest-environment happy-dom
import { describe, expect, it, vi } from "vitest";
import { createTranslator } from "../../../src/reader/settings/i18n";
import {
  formatLibraryBytes,
  libraryCategoryLabel,
  localizedCatalogField,
  matchesFreeLibraryWorkFilter,
  selectedEditionLangForWork,
  splitLibraryEditionKey,
  type LibraryWork,
} from "../../../src/reader/library/library-format";
import { freeLibraryMarkup, type FreeLibraryViewInput } from "../../../src/reader/library/library-view";
import { catalogReply, createHarness, deferred, work } from "../library-fixture";

const zh = createTranslator(() => "zh").t;
const en = createTranslator(() => "en").t;

describe("library helpers", () => {
  it.each([
    [0, "1 KB"],
    [-20, "1 KB"],
    ["12", "1 KB"],
    [1536, "2 KB"],
    [1_048_575, "1024 KB"],
    [1_048_576, "1.0 MB"],
    [1_572_864, "1.5 MB"],
  ])("formats %s bytes as %s", (raw, text) => {
    expect(formatLibraryBytes(raw)).toBe(text);
  });

  it.each([
    ["w:en-GB", "zh-CN", { slug: "w", lang: "en" }],
    [" w:EN ", "zh-CN", { slug: "w", lang: "en" }],
    ["w:fr", "en", { slug: "w", lang: "zh-CN" }],
    ["a:b:en", "zh-CN", { slug: "a:b", lang: "en" }],
    ["w", "en", { slug: "w", lang: "en" }],
    [":en", "zh-CN", { slug: ":en", lang: "zh-CN" }],
  ])("splits the edition key %j", (key, fallback, expected) => {
    expect(splitLibraryEditionKey(key, fallback as "zh-CN" | "en")).toEqual(expected);
  });

  it("chooses the edition: the chosen one, else the default, else Chinese, English, the first", () => {
    const both = work("w") as unknown as LibraryWork;
    const englishOnly = work("e", { editions: { en: { bytes: 1 } } }) as unknown as LibraryWork;
    const other = work("o", { editions: { fr: { bytes: 1 } } }) as unknown as LibraryWork;
    expect(selectedEditionLangForWork(both, "en", "zh-CN")).toBe("en");
    expect(selectedEditionLangForWork(both, undefined, "en")).toBe("en");
    expect(selectedEditionLangForWork(englishOnly, undefined, "zh-CN")).toBe("en");
    expect(selectedEditionLangForWork(other, "en", "en")).toBe("fr");
    expect(selectedEditionLangForWork(work("n", { editions: {} }) as unknown as LibraryWork, undefined, "en")).toBe("zh-CN");
  });

  it("localizes catalog fields with fallbacks to the other language and the first value", () => {
    expect(localizedCatalogField({ "zh-CN": "中", en: "En" }, "en")).toBe("En");
    expect(localizedCatalogField({ en: "En" }, "zh-CN")).toBe("En");
    expect(localizedCatalogField({ fr: "Fr" }, "zh-CN")).toBe("Fr");
    expect(localizedCatalogField("plain", "en")).toBe("plain");
    expect(localizedCatalogField(null, "en")).toBe("");
  });

  it("labels categories by custom label, built-in name or as written", () => {
    expect(libraryCategoryLabel(" Official ", undefined, "en", en)).toBe(en("官方示范"));
    expect(libraryCategoryLabel("research", undefined, "zh", zh)).toBe(zh("研究方法"));
    expect(libraryCategoryLabel("official", { "zh-CN": "自定", en: "Custom" }, "en", en)).toBe("Custom");
    expect(libraryCategoryLabel("poetry", undefined, "zh", zh)).toBe("poetry");
    expect(libraryCategoryLabel(undefined, undefined, "zh", zh)).toBe("");
  });

  it("filters by readiness and by the trimmed category", () => {
    const ready = work("r", { category: " strategy ", editions: { en: { downloaded: true } } }) as unknown as LibraryWork;
    const notReady = work("n") as unknown as LibraryWork;
    expect(matchesFreeLibraryWorkFilter(ready, "ready")).toBe(true);
    expect(matchesFreeLibraryWorkFilter(notReady, "ready")).toBe(false);
    expect(matchesFreeLibraryWorkFilter(ready, "strategy")).toBe(true);
    expect(matchesFreeLibraryWorkFilter(ready, "Strategy")).toBe(false);
    expect(matchesFreeLibraryWorkFilter(null, "all")).toBe(false);
  });
});

function viewInput(): FreeLibraryViewInput {
  return {
    catalog: null,
    loading: false,
    error: "",
    filter: "all",
    selectedEditions: new Map(),
    downloading: new Set(),
    openingKey: "",
    language: "zh",
    defaultLang: "zh-CN",
    hasOpenDocument: false,
    canExport: false,
    t: zh,
  };
}

function view(works: unknown[], overrides: Partial<FreeLibraryViewInput> = {}): HTMLElement {
  const host = document.createElement("div");
  host.innerHTML = freeLibraryMarkup({
    ...viewInput(),
    catalog: { source: "remote", works: works as LibraryWork[] },
    canExport: true,
    ...overrides,
  });
  return host;
}

const filters = (page: HTMLElement) =>
  [...page.querySelectorAll("[data-library-filter]")].map((b) => [
    b.getAttribute("data-library-filter"),
    b.querySelector(".free-library-filter-count")?.textContent,
  ]);

describe("free library page markup", () => {
  it("shows the filter row only for at least three works in at least two categories", () => {
    const two = [work("a"), work("b", { category: "strategy" })];
    expect(filters(view(two))).toEqual([]);
    expect(filters(view([work("a"), work("b"), work("c")]))).toEqual([]);
    const three = [...two, work("c", { category: "strategy", editions: { en: { builtIn: true } } })];
    expect(filters(view(three))).toEqual([
      ["all", "3"],
      ["engineering", "1"],
      ["strategy", "2"],
      ["ready", "1"],
    ]);
    const page = view(three, { filter: "strategy" });
    expect([...page.querySelectorAll("[data-library-card]")].map((c) => c.getAttribute("data-library-card"))).toEqual(["b", "c"]);
    // Without a filter row the stored filter does not hide works.
    expect(view(two, { filter: "strategy" }).querySelectorAll("[data-library-card]")).toHaveLength(2);
  });

  it("escapes catalog values in text and attributes", () => {
    const hostile = work('x"><img src=x onerror=alert(1)>', { title: "<script>t()</script>", author: "<b>A</b>" });
    const page = view([hostile]);
    expect(page.querySelector("img, script, b")).toBeNull();
    const card = page.querySelector("[data-library-card]");
    expect(card?.getAttribute("data-library-card")).toBe('x"><img src=x onerror=alert(1)>');
    expect(card?.querySelector(".free-library-card-title")?.textContent).toBe("<script>t()</script>");
  });

  it.each([
    ["loading with no works", { loading: true }, "data-library-loading", "status"],
    ["an error with no works", { error: "reader.library.http-failed" }, "data-library-error", "alert"],
  ])("shows a state box for %s", (_case, state, attribute, role) => {
    const host = document.createElement("div");
    host.innerHTML = freeLibraryMarkup({ ...(viewInput()), catalog: null, ...state });
    expect(host.querySelector(`[${attribute}]`)?.getAttribute("role")).toBe(role);
    expect(host.querySelector("[data-library-card]")).toBeNull();
    expect(host.querySelector("[data-library-pick][data-pick-file]")).not.toBeNull();
  });

  it("localizes the card in the edition's language and shows the actions of its readiness", () => {
    const builtIn = work("b", { editions: { "zh-CN": { bytes: 0, builtIn: true } } });
    const englishOnly = work("e", { editions: { en: { bytes: 1_572_864 } }, license: "MIT" });
    const page = view([builtIn, englishOnly], { downloading: new Set(["e:en"]) });
    const [first, second] = [...page.querySelectorAll("[data-library-card]")];
    expect(first?.getAttribute("data-ready")).toBe("true");
    expect(first?.querySelector("[data-builtin-badge='b:zh-CN']")).not.toBeNull();
    expect(first?.querySelector("[data-library-read='b:zh-CN']")?.textContent).toBe("打开");
    expect(first?.querySelector("[data-library-export='b:zh-CN']")).not.toBeNull();
    expect(first?.querySelector(".free-library-card-meta")?.textContent).toBe("3 条判断 · 中文 · 1 KB · CC-BY-4.0");
    expect(second?.getAttribute("data-selected-edition")).toBe("en");
    expect(second?.querySelector(".free-library-card-title")?.textContent).toBe("e English");
    const download = second?.querySelector<HTMLButtonElement>("[data-library-download='e:en']");
    expect(download?.disabled).toBe(true);
    expect(download?.getAttribute("aria-busy")).toBe("true");
    expect(second?.querySelector(".free-library-card-meta")?.textContent).toBe("3 条判断 · English · 1.5 MB · MIT");
  });

  it("marks the chosen edition in the switch and hides export without the bridge's save", () => {
    const page = view([work("w")], { selectedEditions: new Map([["w", "en"]]), canExport: false });
    const pressed = page.querySelectorAll("[data-library-edition][aria-pressed='true']");
    expect([...pressed].map((b) => b.getAttribute("data-library-edition"))).toEqual(["w:en"]);
    expect(page.querySelector("[data-library-download]")?.textContent).toBe("下载英文版");
    const ready = view([work("w", { editions: { en: { downloaded: true } } })], { canExport: false });
    expect(ready.querySelector("[data-library-export]")).toBeNull();
    expect(ready.querySelector("[data-downloaded-badge='w:en']")).not.toBeNull();
  });
});

describe("free library catalog loading", () => {
  it("shows the built-in catalog first, then the remote one, and fetches the built-in one only once", async () => {
    const remote = deferred<unknown>();
    const library = {
      listBundledCatalog: vi.fn(async () => catalogReply([work("velm-whitepaper")], "builtin")),
      listCatalog: vi.fn(() => remote.promise as Promise<never>),
    };
    const h = createHarness({ library });
    const opening = h.library.openFreeLibrary({ focus: true });
    await vi.waitFor(() => expect(h.all("[data-library-card]")).toHaveLength(1));
    expect(h.app().querySelector<HTMLButtonElement>("[data-refresh-free-library]")?.disabled).toBe(true);
    expect(document.documentElement.getAttribute("data-reader-mode")).toBe("library");
    expect(h.container.querySelector("#freeLibraryButton")?.getAttribute("aria-pressed")).toBe("true");
    remote.resolve(catalogReply([work("velm-whitepaper"), work("b")], "cache"));
    await opening;
    expect(h.all("[data-library-card]")).toHaveLength(2);
    expect(h.app().querySelector("[data-library-source='cache']")).not.toBeNull();
    library.listCatalog.mockResolvedValueOnce({ status: "failed", error: { code: "reader.library.http-failed" } } as never);
    await h.library.loadFreeLibraryCatalog({ force: true });
    expect(library.listBundledCatalog).toHaveBeenCalledTimes(1);
    // A failed reload with works held keeps the cards and shows no error.
    expect(h.all("[data-library-card]")).toHaveLength(2);
    expect(h.app().querySelector("[data-library-error]")).toBeNull();
  });

  it.each([
    ["a failed reply", async () => ({ status: "failed", error: { code: "reader.library.http-failed" } })],
    ["an exception", () => Promise.reject(new Error("boom"))],
  ])("shows the error box for %s with no works held", async (_case, listCatalog) => {
    const h = createHarness({ library: { listCatalog: listCatalog as never } });
    await h.library.openFreeLibrary();
    expect(h.app().querySelector("[data-library-error]")?.getAttribute("role")).toBe("alert");
    expect(h.app().querySelector<HTMLButtonElement>("[data-refresh-free-library]")?.disabled).toBe(false);
  });

  it("leaves nothing shown for a cancelled load and skips a second load that is not forced", async () => {
    const first = deferred<unknown>();
    const listCatalog = vi.fn(() => first.promise as Promise<never>);
    const h = createHarness({ library: { listCatalog } });
    const opening = h.library.openFreeLibrary();
    await h.library.loadFreeLibraryCatalog();
    expect(listCatalog).toHaveBeenCalledTimes(1);
    first.resolve({ status: "cancelled" });
    await opening;
    expect(h.app().querySelector("[data-library-error]")).toBeNull();
    expect(h.app().querySelector("[data-library-empty]")).not.toBeNull();
  });

  it("keeps a newer load's catalog when an older load finishes after it", async () => {
    const older = deferred<unknown>();
    const newer = deferred<unknown>();
    const listCatalog = vi.fn().mockReturnValueOnce(older.promise).mockReturnValueOnce(newer.promise);
    const h = createHarness({ library: { listCatalog: listCatalog as never } });
    const first = h.library.openFreeLibrary();
    const second = h.library.loadFreeLibraryCatalog({ force: true });
    newer.resolve(catalogReply([work("fresh-a"), work("fresh-b")]));
    await second;
    older.resolve(catalogReply([work("stale")]));
    await first;
    expect(h.all("[data-library-card]").map((card) => card.getAttribute("data-library-card"))).toEqual(["fresh-a", "fresh-b"]);
    expect(h.app().querySelector<HTMLButtonElement>("[data-refresh-free-library]")?.disabled).toBe(false);
  });

  it("drops a result that arrives after unmount", async () => {
    const reply = deferred<unknown>();
    const h = createHarness({ library: { listCatalog: () => reply.promise as Promise<never> } });
    const opening = h.library.openFreeLibrary();
    h.state.mounted = false;
    reply.resolve(catalogReply([work("a")]));
    await opening;
    expect(h.all("[data-library-card]")).toHaveLength(0);
  });

  it("forgets the chosen editions and the filter on each showing but keeps the catalog", async () => {
    const works = [work("a"), work("b", { category: "strategy" }), work("c", { category: "strategy" })];
    const h = createHarness({ library: { listCatalog: async () => catalogReply(works) } });
    await h.library.openFreeLibrary();
    h.library.setFreeLibraryFilter("strategy");
    h.library.setFreeLibraryEditionFromKey("b:en");
    expect(h.all("[data-library-card]").map((c) => c.getAttribute("data-selected-edition"))).toEqual(["en", "zh-CN"]);
    h.library.closeFreeLibrary(false);
    expect(h.welcomeShown.count).toBe(1);
    expect(h.container.querySelector("#freeLibraryButton")?.getAttribute("aria-pressed")).toBe("false");
    const reopening = h.library.openFreeLibrary();
    expect(h.all("[data-library-card]").map((c) => c.getAttribute("data-selected-edition"))).toEqual(["zh-CN", "zh-CN", "zh-CN"]);
    await reopening;
    expect(h.viewChanges).toEqual([true, false, true]);
  });

  it("leaves the account view instead of recording the position when it shows", async () => {
    const h = createHarness({ library: { listCatalog: async () => catalogReply([]) } });
    h.state.account = true;
    await h.library.openFreeLibrary();
    expect(h.leftAccount.count).toBe(1);
  });
});

describe("free library downloads", () => {
  it("disables only the downloading edition, replaces the work and takes the bookshelf list", async () => {
    const reply = deferred<unknown>();
    const downloadAsset = vi.fn(() => reply.promise as Promise<never>);
    const h = createHarness({ library: { listCatalog: async () => catalogReply([work("w")]), downloadAsset } });
    await h.library.openFreeLibrary();
    const pending = h.library.downloadFreeLibraryAssetFromKey("w:zh-CN");
    await h.library.downloadFreeLibraryAssetFromKey("w:zh-CN");
    expect(downloadAsset).toHaveBeenCalledTimes(1);
    expect(downloadAsset).toHaveBeenCalledWith("w", "zh-CN");
    expect(h.app().querySelector<HTMLButtonElement>("[data-library-download='w:zh-CN']")?.disabled).toBe(true);
    h.library.setFreeLibraryEditionFromKey("w:en");
    expect(h.app().querySelector<HTMLButtonElement>("[data-library-download='w:en']")?.disabled).toBe(false);
    h.library.setFreeLibraryEditionFromKey("w:zh-CN");
    const fresh = work("w", { editions: { "zh-CN": { bytes: 1, downloaded: true }, en: { bytes: 1 } } });
    reply.resolve({ status: "available", data: { work: fresh, items: [{ itemId: "i1", title: "W", fileName: "w.velm" }] } });
    await pending;
    expect(h.app().querySelector("[data-library-read='w:zh-CN']")).not.toBeNull();
    expect(h.bookshelf.items()).toEqual([{ itemId: "i1", title: "W", fileName: "w.velm" }]);
    expect(h.notices).toEqual([{ text: "已下载《w 中文》至本机，离线可读。", temporary: true }]);
  });

  it.each([
    ["a failure", async () => ({ status: "failed", error: { code: "reader.library.sha256-mismatch" } })],
    ["an available reply without a work", async () => ({ status: "available", data: {} })],
    ["an exception", () => Promise.reject(new Error("x"))],
  ])("answers %s with the download message and an enabled button", async (_case, downloadAsset) => {
    const h = createHarness({ library: { listCatalog: async () => catalogReply([work("w")]), downloadAsset: downloadAsset as never } });
    await h.library.openFreeLibrary();
    await h.library.downloadFreeLibraryAssetFromKey("w:en");
    expect(h.notices.map((n) => n.text)).toEqual(["下载未能完成，请检查网络后重试。"]);
    h.library.setFreeLibraryEditionFromKey("w:en");
    expect(h.app().querySelector<HTMLButtonElement>("[data-library-download='w:en']")?.disabled).toBe(false);
  });
});

describe("free library opening and export", () => {
  const whitepaper = (downloaded = false) =>
    work("velm-whitepaper", { editions: { "zh-CN": { builtIn: true, downloaded }, en: { builtIn: true } } });

  it("opens the Chinese whitepaper through the official path with its sample slug", async () => {
    const openOfficialWhitepaper = vi.fn(async () => ({
      status: "available",
      data: { file: { name: "w.velm", selectionId: "sel-1" }, items: [{ itemId: "i", title: "", fileName: "w.velm" }] },
    }));
    const openAsset = vi.fn();
    const h = createHarness({ library: { listCatalog: async () => catalogReply([whitepaper()]), openOfficialWhitepaper, openAsset } });
    await h.library.openFreeLibrary();
    const trigger = h.app().querySelector("[data-library-read]") as HTMLElement;
    h.library.handleLibraryControl(trigger, "data-library-read");
    await vi.waitFor(() => expect(h.opened).toHaveLength(1));
    expect(openOfficialWhitepaper).toHaveBeenCalledWith("zh-CN");
    expect(openAsset).not.toHaveBeenCalled();
    expect(h.opened[0]).toEqual({ input: { name: "w.velm", selectionId: "sel-1", sampleSlug: "velm-whitepaper" }, focus: true });
    expect(h.library.freeLibraryShown()).toBe(false);
    expect(h.bookshelf.items()).toHaveLength(1);
  });

  it("opens a downloaded whitepaper edition as a library asset", async () => {
    const openAsset = vi.fn(async () => ({ status: "available", data: { file: { name: "w.velm", selectionId: "s" } } }));
    const openOfficialWhitepaper = vi.fn();
    const h = createHarness({ library: { listCatalog: async () => catalogReply([whitepaper(true)]), openAsset, openOfficialWhitepaper } });
    await h.library.openFreeLibrary();
    await h.library.readFreeLibraryAssetFromKey("velm-whitepaper:zh-CN", null);
    expect(openOfficialWhitepaper).not.toHaveBeenCalled();
    expect(openAsset).toHaveBeenCalledWith("velm-whitepaper", "zh-CN");
    expect(h.opened[0]?.input).toEqual({ name: "w.velm", selectionId: "s", sampleSlug: "velm-whitepaper" });
  });

  it.each([
    ["with the sample present it opens the sample silently", ["velm-whitepaper-en"], [], ["velm-whitepaper-en"]],
    ["without the sample it shows the whitepaper message", [], ["白皮书暂时无法打开。"], []],
  ])("a failed whitepaper open: %s", async (_case, samples, notices, opened) => {
    const h = createHarness({
      samples,
      library: { listCatalog: async () => catalogReply([whitepaper()]), openOfficialWhitepaper: async () => ({ status: "failed" }) },
    });
    await h.library.openFreeLibrary();
    await h.library.readFreeLibraryAssetFromKey("velm-whitepaper:en-US", null);
    expect(h.samplesOpened).toEqual(opened);
    expect(h.notices.map((n) => n.text)).toEqual(notices);
    expect(h.app().querySelector<HTMLButtonElement>("[data-library-read]")?.disabled).toBe(false);
  });

  it("opens one edition at a time and shows the asset message when another work fails", async () => {
    const reply = deferred<unknown>();
    const openAsset = vi.fn(() => reply.promise as Promise<never>);
    const ready = { "zh-CN": { downloaded: true }, en: { downloaded: true } };
    const h = createHarness({
      library: { listCatalog: async () => catalogReply([work("a", { editions: ready }), work("b", { editions: ready })]), openAsset },
    });
    await h.library.openFreeLibrary();
    const first = h.library.readFreeLibraryAssetFromKey("a:zh-CN", null);
    await h.library.readFreeLibraryAssetFromKey("b:zh-CN", null);
    expect(openAsset).toHaveBeenCalledTimes(1);
    const opening = h.app().querySelector<HTMLButtonElement>("[data-library-read='a:zh-CN']");
    expect([opening?.disabled, opening?.textContent]).toEqual([true, "正在打开…"]);
    reply.reject(new Error("gone"));
    await first;
    expect(h.notices.map((n) => n.text)).toEqual(["未能打开该本地资产，请重新下载后重试。"]);
    expect(h.app().querySelector<HTMLButtonElement>("[data-library-read='a:zh-CN']")?.disabled).toBe(false);
  });

  it.each([
    [{ status: "available" }, [{ text: "副本已导出至所选位置，可供本地 AI Agent 调用。", temporary: true }]],
    [{ status: "cancelled" }, []],
    [{ status: "failed", error: { code: "reader.native-save-failed" } }, [{ text: "导出未完成，请重试。", temporary: false }]],
  ])("export answered %j", async (reply, notices) => {
    const saveAsset = vi.fn(async () => reply);
    const h = createHarness({ library: { listCatalog: async () => catalogReply([]), saveAsset } });
    await h.library.exportFreeLibraryAssetFromKey("w:en");
    expect(saveAsset).toHaveBeenCalledWith("w", "en");
    expect(h.notices).toEqual(notices);
  });
});
