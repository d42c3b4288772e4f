// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Reply } from "../../../src/reader/session/read-session";
import { DOCS, mount } from "../controller-fixture";
import { createTranslator } from "../../../src/reader/settings/i18n";
import { workspaceMarkup } from "../../../src/reader/reading/workspace";

const flush = async (rounds = 5) => {
  for (let i = 0; i < rounds; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
};

function press(target: EventTarget, init: KeyboardEventInit) {
  const event = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(event);
  return event;
}

const THREE = { "q.velm": { id: "asset-q", title: "Questions", sha256: "d".repeat(64), judgments: ["j1", "j2", "j3"] } };

afterEach(() => {
  vi.useRealTimers();
});

describe("global shortcuts", () => {
  it.each([
    ["wide", false, "overview"],
    ["compact", true, "view"],
  ])("Command+4 in the %s layout (compact %s) leads to %s", async (_label, compact, page) => {
    const { controller } = await mount({ matchMedia: () => ({ matches: compact }) });
    await controller.open({ name: "a.velm", selectionId: "1" });
    press(document, { key: "4", metaKey: true });
    await flush();
    expect(controller.snapshot()?.state.page).toBe(page);
  });

  it("] and j step through the questions, stopping at the ends; Alt+Up steps back", async () => {
    const { controller } = await mount({}, THREE);
    await controller.open({ name: "q.velm", selectionId: "1" });
    await controller.navigate("overview");
    const judgment = () => controller.snapshot()?.state.judgmentId;
    expect(judgment()).toBe("j1");
    press(document.body, { key: "]" });
    await flush();
    expect(judgment()).toBe("j2");
    press(document.body, { key: "j" });
    await flush();
    press(document.body, { key: "j" });
    await flush();
    expect(judgment()).toBe("j3");
    press(document.body, { key: "ArrowUp", altKey: true });
    await flush();
    expect(judgment()).toBe("j2");
  });

  it("Command+W closes the active tab, but not from a text field nor while a reader dialog is open", async () => {
    const { controller, container, tabTitles } = await mount();
    await controller.open({ name: "a.velm", selectionId: "1" });
    await controller.open({ name: "b.velm", selectionId: "2" });
    const field = document.createElement("input");
    container.querySelector("#app")?.appendChild(field);
    press(field, { key: "w", metaKey: true });
    container.querySelector("#settingsDialog")?.setAttribute("open", "");
    press(document.body, { key: "w", ctrlKey: true });
    await flush();
    expect(tabTitles()).toEqual(["Alpha", "Beta"]);
    container.querySelector("#settingsDialog")?.removeAttribute("open");
    press(document.body, { key: "w", ctrlKey: true });
    await flush();
    expect(tabTitles()).toEqual(["Alpha"]);
  });
});

describe("judgments and expansions", () => {
  it("shows the question loading notice only when an uncached read takes longer than 120 ms", async () => {
    const { controller, source, status } = await mount({}, THREE);
    await controller.open({ name: "q.velm", selectionId: "1" });
    await controller.navigate("overview");
    vi.useFakeTimers();
    let finish!: (reply: Reply) => void;
    source.select.mockImplementationOnce(() => new Promise<Reply>((resolve) => (finish = resolve)));
    const selecting = controller.select("j3");
    await vi.advanceTimersByTimeAsync(119);
    expect(status()).not.toBe("正在读取问题…");
    await vi.advanceTimersByTimeAsync(1);
    expect(status()).toBe("正在读取问题…");
    finish({ status: "available", data: { id: "j3", question: "Question j3" } });
    await vi.advanceTimersByTimeAsync(0);
    await selecting;
    expect(status()).toBe("");
    // j1 is cached now: no notice, however long the read.
    source.select.mockImplementationOnce(() => new Promise<Reply>((resolve) => setTimeout(() => resolve({ status: "available", data: { id: "j1" } }), 500)));
    const again = controller.select("j1");
    await vi.advanceTimersByTimeAsync(300);
    expect(status()).toBe("");
    await vi.advanceTimersByTimeAsync(300);
    await again;
  });

  it("a failed select keeps the document open and shows the failure", async () => {
    const { controller, source, status } = await mount({}, THREE);
    await controller.open({ name: "q.velm", selectionId: "1" });
    source.select.mockResolvedValueOnce({ status: "failed", error: { code: "x", message: "问题读取失败" } });
    const answer = await controller.select("j2");
    expect(answer?.status).toBe("failed");
    expect(status()).toBe("问题读取失败");
    expect(controller.snapshot()?.opened).not.toBeNull();
  });

  it("ignores a second click on a loading expansion control and restores the control after a failure", async () => {
    const { controller, container, source, status } = await mount();
    await controller.open({ name: "a.velm", selectionId: "1" });
    let finish!: (reply: Reply) => void;
    source.expand.mockImplementationOnce(() => new Promise<Reply>((resolve) => (finish = resolve)));
    container.querySelector(".reader-content")?.insertAdjacentHTML("beforeend", '<button type="button" data-expand="e1">读取</button>');
    const control = container.querySelector<HTMLElement>("[data-expand]");
    control?.click();
    control?.click();
    await flush(1);
    expect(source.expand).toHaveBeenCalledTimes(1);
    expect(control?.getAttribute("aria-disabled")).toBe("true");
    expect(control?.textContent).toBe("读取…");
    finish({ status: "failed", error: { code: "x", message: "展开失败" } });
    await flush();
    expect(control?.hasAttribute("aria-disabled")).toBe(false);
    expect(control?.textContent).toBe("读取");
    expect(status()).toBe("展开失败");
  });
});

describe("workspace markup", () => {
  it("sets the reading flags and the document title, and lists the file information", async () => {
    document.body.innerHTML = "";
    const { controller, container } = await mount();
    await controller.open({ name: "a.velm", selectionId: "1" });
    expect(container.getAttribute("data-reader-mode")).toBe("reading");
    expect(container.getAttribute("data-reader-intro")).toBe("visible");
    const info = [...container.querySelectorAll(".asset-file dd")].map((node) => node.textContent);
    expect(info.slice(1)).toEqual(["2 条判断", "本地文件", "a.velm"]);
    expect(container.querySelector('#page-view[aria-selected="true"]')?.getAttribute("href")).toBe("#page=view&asset=asset-a&question=q1");
    await controller.navigate("overview");
    expect(container.getAttribute("data-reader-section-mode")).toBe("issues");
    expect(container.getAttribute("data-reader-intro")).toBe("hidden");
    expect(container.querySelector("#mode-asset")?.getAttribute("data-page")).toBe("view");
  });
});

describe("neighbouring services", () => {
  it("hands agent and account controls to their services", async () => {
    const services = { openAgentConnectDialog: vi.fn(), enterAccount: vi.fn() };
    const { container } = await mount({ services });
    container.querySelector<HTMLElement>('#accountMenu [data-menu-item="account"]')?.click();
    container.querySelector<HTMLElement>('#accountMenu [data-menu-item="agent-connect"]')?.click();
    expect(services.enterAccount).toHaveBeenCalledTimes(1);
    expect(services.openAgentConnectDialog).toHaveBeenCalledTimes(1);
  });

  it("opens the hub explorer dialog from the toolbar, loading the index through the shell, and closes it at unmount", async () => {
    const fetchIndex = vi.fn(async () => ({ status: "failed", error: { code: "reader.hub.offline" } }));
    const { controller, container } = await mount({ shell: { hub: { fetchIndex } } as never });
    const dialog = container.querySelector<HTMLDialogElement>("#hubExplorerDialog");
    container.querySelector<HTMLElement>("#hubExplorerButton")?.click();
    await flush();
    expect(dialog?.open).toBe(true);
    expect(fetchIndex).toHaveBeenCalledTimes(1);
    await controller.unmount();
    expect(dialog?.open).toBe(false);
  });

  it("runs a silent update check 1.5 s after mount, and none after an early unmount", async () => {
    vi.useFakeTimers();
    const runUpdateCheck = vi.fn();
    const loadUpdateInfo = vi.fn();
    const shell = { updates: { check: vi.fn() } };
    const first = await mount({ shell, services: { runUpdateCheck, loadUpdateInfo } });
    await vi.advanceTimersByTimeAsync(1499);
    expect(runUpdateCheck).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(runUpdateCheck).toHaveBeenCalledWith({ silent: true });
    expect(loadUpdateInfo).toHaveBeenCalledTimes(1);
    await first.controller.unmount();
    runUpdateCheck.mockClear();
    const second = await mount({ shell, services: { runUpdateCheck, loadUpdateInfo } });
    await second.controller.unmount();
    await vi.advanceTimersByTimeAsync(5000);
    expect(runUpdateCheck).not.toHaveBeenCalled();
  });

  it("removes the translation and LLM sections unless translation is enabled", async () => {
    const off = await mount();
    expect(off.container.querySelector("#settingsTranslationSection, #settingsLlmSection")).toBeNull();
    await off.controller.unmount();
    const on = await mount({ translationMode: "enabled" });
    const kept = on.container.querySelectorAll("#settingsTranslationSection, #settingsLlmSection").length;
    const scaffoldHas = document.createElement("div");
    const { settingsDialogMarkup } = await import("../../../src/reader/settings/settings-dialog");
    scaffoldHas.innerHTML = settingsDialogMarkup((text) => text);
    expect(kept).toBe(scaffoldHas.querySelectorAll("#settingsTranslationSection, #settingsLlmSection").length);
  });
});

describe("account view", () => {
  it("queues the files of a pick that returns while the account view is up and opens them on return", async () => {
    let host: { returnToReading(): Promise<void> } | null = null;
    const enterAccount = vi.fn((given: { returnToReading(): Promise<void> }) => {
      host = given;
    });
    const { container, shell, tabTitles, opened } = await mount({ services: { enterAccount } });
    let answer!: (reply: Reply) => void;
    vi.mocked(shell.pickFiles!).mockImplementationOnce(() => new Promise<Reply>((resolve) => (answer = resolve)));
    container.querySelector<HTMLElement>("#app [data-pick-file]")?.click();
    await flush(1);
    container.querySelector<HTMLElement>('#accountMenu [data-menu-item="account"]')?.click();
    expect(container.getAttribute("data-reader-mode")).toBe("account");
    answer({ status: "available", data: { files: [{ name: "b.velm", selectionId: "2" }, { name: "a.velm", selectionId: "1" }] } });
    await flush();
    expect(opened).toEqual([]);
    expect(tabTitles()).toEqual([]);
    await host!.returnToReading();
    await flush();
    expect(opened).toEqual(["b.velm", "a.velm"]);
    expect(tabTitles()).toEqual(["Beta", "Alpha"]);
    expect(container.getAttribute("data-reader-mode")).toBe("reading");
  });

  it("an open from the account view leaves it and opens at once", async () => {
    const { controller, container, tabTitles } = await mount({ services: { enterAccount: vi.fn() } });
    container.querySelector<HTMLElement>('#accountMenu [data-menu-item="account"]')?.click();
    expect(container.getAttribute("data-reader-access")).toBe("account");
    await controller.open({ name: "a.velm", selectionId: "1" });
    expect(tabTitles()).toEqual(["Alpha"]);
    expect(container.getAttribute("data-reader-access")).toBe("reading");
  });
});

describe("reading ahead and focus", () => {
  it("reads the next and previous questions after a selection, skipping cached ones", async () => {
    const docs = { "f.velm": { id: "asset-f", title: "Four", sha256: "e".repeat(64), judgments: ["j1", "j2", "j3", "j4"] } };
    const { controller, source } = await mount({}, docs);
    await controller.open({ name: "f.velm", selectionId: "1" });
    // Leaving the atlas before its first paint keeps it from reading the other judgments.
    await controller.navigate("overview");
    await flush();
    source.select.mockClear();
    await controller.select("j3");
    await flush(10);
    const read = source.select.mock.calls.map((call) => call[1]);
    expect(read[0]).toBe("j3");
    expect(read.slice(1).sort()).toEqual(["j2", "j4"]);
    source.select.mockClear();
    await controller.select("j2");
    await flush(10);
    // Both neighbours of j2 are known now: j1 from the opening, j3 from its own selection.
    expect(source.select.mock.calls.map((call) => call[1])).toEqual(["j2"]);
  });

  it("moves focus to the clicked page link after the page is drawn", async () => {
    const { controller, container } = await mount();
    await controller.open({ name: "a.velm", selectionId: "1" });
    const link = container.querySelector<HTMLElement>("#page-kernel");
    link?.focus();
    link?.click();
    await flush(10);
    const now = container.querySelector("#page-kernel");
    expect(now).not.toBe(link);
    expect(document.activeElement).toBe(now);
  });
});

describe("free library view and example filter", () => {
  it("shows the free library, keeps a cancelled pick silent there, and leaves it for an open", async () => {
    const library = { listCatalog: vi.fn(async (): Promise<Reply> => ({ status: "failed", error: { code: "reader.library.catalog-unavailable" } })) };
    const shell = {
      library,
      pickFiles: vi.fn(async (): Promise<Reply> => ({ status: "cancelled" })),
      saveOriginal: vi.fn(async (): Promise<Reply> => ({ status: "available" })),
    };
    const { controller, container, status, tabTitles } = await mount({ shell });
    await controller.open({ name: "a.velm", selectionId: "1" });
    const button = container.querySelector<HTMLElement>("#freeLibraryButton");
    expect(button?.hidden).toBe(false);
    button?.click();
    await flush();
    expect(library.listCatalog).toHaveBeenCalled();
    expect(container.querySelector("[data-free-library-page]")).not.toBeNull();
    expect(button?.getAttribute("aria-pressed")).toBe("true");
    expect(container.getAttribute("data-reader-mode")).toBe("library");
    expect((await controller.navigate("kernel"))?.status).toBe("unavailable");
    status();
    container.querySelector("#app")?.insertAdjacentHTML("beforeend", "<button type='button' data-pick-file>pick</button>");
    container.querySelector<HTMLElement>("#app [data-pick-file]")?.click();
    await flush();
    expect(shell.pickFiles).toHaveBeenCalled();
    expect(status()).not.toBe("已取消");
    await controller.open({ name: "b.velm", selectionId: "2" });
    expect(container.querySelector("[data-free-library-page]")).toBeNull();
    expect(tabTitles()).toEqual(["Alpha", "Beta"]);
    expect(button?.getAttribute("aria-pressed")).toBe("false");
  });

  it("redraws the free library and the hub dialog in the new language", async () => {
    const library = { listCatalog: vi.fn(async (): Promise<Reply> => ({ status: "failed", error: { code: "reader.library.catalog-unavailable" } })) };
    const fetchIndex = vi.fn(async () => ({ status: "failed", error: { code: "reader.hub.offline" } }));
    const { controller, container, setLanguage } = await mount({ shell: { library, hub: { fetchIndex } } as never });
    const switchTo = async (language: "zh" | "en") => {
      setLanguage(language);
      container.querySelector("#app")?.insertAdjacentHTML("beforeend", `<button type="button" data-menu-language="${language}">l</button>`);
      container.querySelector<HTMLElement>(`#app [data-menu-language="${language}"]`)?.click();
      await flush();
    };
    try {
      await controller.open({ name: "a.velm", selectionId: "1" });
      container.querySelector<HTMLElement>("#freeLibraryButton")?.click();
      container.querySelector<HTMLElement>("#hubExplorerButton")?.click();
      await flush();
      const dialog = container.querySelector<HTMLDialogElement>("#hubExplorerDialog")!;
      const zhDialog = dialog.textContent;
      expect(container.querySelector("#freeLibraryTitle")?.textContent).toBe("判断资产库");
      await switchTo("en");
      expect(container.querySelector("#freeLibraryTitle")?.textContent).toBe("Asset Library");
      expect(dialog.open).toBe(true);
      expect(dialog.textContent).not.toBe(zhDialog);
      expect(fetchIndex).toHaveBeenCalledTimes(1);
    } finally {
      await switchTo("zh");
    }
  });

  it("keeps the free library hidden when the shell has no catalog", async () => {
    const { container } = await mount();
    expect(container.querySelector<HTMLElement>("#freeLibraryButton")?.hidden).toBe(true);
  });

  it("filters example cards by kind and shows the empty note when none match", async () => {
    const { container } = await mount();
    container.querySelector("#app")!.innerHTML =
      '<div role="group"><button data-example-filter="all">all</button><button data-example-filter="case">case</button>' +
      '<button data-example-filter="none">none</button></div>' +
      '<div class="reading-cases"><article data-current-target="example:1" data-example-kind="case"></article>' +
      '<article data-current-target="example:2" data-example-kind="story"></article></div>' +
      "<p data-example-filter-empty hidden>empty</p>";
    const shown = () => [...container.querySelectorAll<HTMLElement>(".reading-cases article")].map((card) => !card.hidden);
    const empty = () => container.querySelector<HTMLElement>("[data-example-filter-empty]")?.hidden;
    container.querySelector<HTMLElement>('[data-example-filter="case"]')?.click();
    expect(shown()).toEqual([true, false]);
    expect(container.querySelector('[data-example-filter="case"]')?.getAttribute("aria-pressed")).toBe("true");
    expect(container.querySelector('[data-example-filter="case"]')?.classList.contains("is-active")).toBe(true);
    container.querySelector<HTMLElement>('[data-example-filter="none"]')?.click();
    expect(shown()).toEqual([false, false]);
    expect(empty()).toBe(false);
    expect(container.querySelector('[data-example-filter="case"]')?.getAttribute("aria-pressed")).toBe("false");
    container.querySelector<HTMLElement>('[data-example-filter="all"]')?.click();
    expect(shown()).toEqual([true, true]);
    expect(empty()).toBe(true);
  });
});

describe("reading pages in the workspace", () => {
  it("draws the judgment page with its question list, and the reading pages by page", async () => {
    const { controller, container } = await mount({}, THREE);
    await controller.open({ name: "q.velm", selectionId: "1" });
    expect(container.querySelector("#assetViewPanel.specimen-view")).not.toBeNull();
    await controller.navigate("overview");
    expect(container.querySelectorAll("#problemIssueList [data-question]")).toHaveLength(3);
    expect(container.querySelector('#problemIssueList [aria-selected="true"]')?.getAttribute("data-question")).toBe("j1");
    expect(container.querySelector('#issueReadingContent[data-reading-issue="j1"]')).not.toBeNull();
    // The summary of the selected judgment sits in its reading region.
    expect(container.querySelector("#issueReadingContent .judgment-summary")).not.toBeNull();
    await controller.navigate("kernel");
    expect(container.querySelector("#assetViewPanel.kernel-view")).not.toBeNull();
    expect(container.querySelector('#page-kernel[aria-selected="true"]')).not.toBeNull();
  });

  it("places the judgment views around a currently read and another judgment", async () => {
    const { controller, container, source } = await mount({}, THREE);
    source.select.mockImplementation(
      async (_session: string, id: string): Promise<Reply> => ({
        status: "available",
        data: {
          id,
          question: `Question ${id}`,
          currentRead: id === "j1",
          statement: "The lease may be ended early.",
          result: { kind: "text", text: "Declared outcome" },
          components: [{ id: "c1", role: "premise", title: "Notice given", statement: "Notice was served in time." }],
          formation: { kind: "all", conditions: [{ statement: "When the lease ends", level: "required" }] },
          boundaries: { state: "provided", items: [{ id: "b1", statement: "Only for residential leases" }] },
          runtime: { label: "跟随条件" },
          states: { basicReadability: "complete" },
        },
      }),
    );
    await controller.open({ name: "q.velm", selectionId: "1" });
    await controller.navigate("overview");
    const region = () => container.querySelector("#issueReadingContent")!;
    const drawers = () => [...region().querySelectorAll("[data-judgment-drawer]")].map((drawer) => drawer.getAttribute("data-judgment-drawer"));
    // Currently read: declared result, mechanism, then the context drawers with the formation renderer's conditions.
    expect(region().getAttribute("data-reading-issue")).toBe("j1");
    expect(region().querySelector("[data-judgment-result]")?.textContent).toContain("Declared outcome");
    expect(drawers()).toEqual(["mechanism", "boundary"]);
    expect(region().querySelector('[data-judgment-drawer="mechanism"]')?.textContent).toContain("Notice was served in time.");
    const boundary = region().querySelector('[data-judgment-drawer="boundary"]');
    expect(boundary?.querySelector('[data-judgment-conditions] .reading-condition[data-condition-index="1"]')).not.toBeNull();
    expect(boundary?.querySelector('[data-judgment-limit="b1"]')?.textContent).toBe("Only for residential leases");
    // Another judgment: the conditions column with its reading help and the formation, then the supply status.
    container.querySelector<HTMLElement>('[data-question="j2"]')?.click();
    await flush();
    expect(region().getAttribute("data-reading-issue")).toBe("j2");
    expect(drawers()).toEqual([]);
    expect(region().querySelector("h3 + [data-judgment-info]")).not.toBeNull();
    expect(region().querySelector('.reading-condition[data-condition-index="1"]')).not.toBeNull();
    expect(region().querySelectorAll(".reading-fact")).toHaveLength(3);
  });

  it.each([
    ["wide", false],
    ["compact", true],
  ])("the view page's atlas in the %s layout counts the judgments read so far", async (_label, compact) => {
    const matchMedia = (query: string) => ({ matches: compact && !query.includes("reduced") });
    const { controller, container, source } = await mount({ matchMedia }, THREE);
    source.select.mockImplementation(
      async (_session: string, id: string): Promise<Reply> => ({
        status: "available",
        data: { id, question: `Question ${id}`, form: { term: "rule" }, method: { term: "direct" }, reasons: [{ statement: "a" }, { statement: "b" }] },
      }),
    );
    await controller.open({ name: "q.velm", selectionId: "1" });
    await controller.navigate("view");
    await flush();
    const rows = [...container.querySelectorAll("[data-specimen-select]")].map((row) => row.getAttribute("title"));
    expect(rows).toHaveLength(3);
    // Only j1 has been read: its two reasons show on its row, the others stay at zero.
    expect(rows[0]).toContain("理由 02");
    expect(rows[1]).toContain("理由 00");
  });

  it("mounts the atlas stage on the view page: it reads the unknown judgments, a pressed position is selected, a double click opens it", async () => {
    // Reduced motion: no arrival animation holds the overview back.
    const reduced = (query: string) => ({ matches: query.includes("reduced") });
    const { controller, container, source } = await mount({ matchMedia: reduced }, THREE);
    await controller.open({ name: "q.velm", selectionId: "1" });
    // The opening read j1; the atlas reads the other two after its first paint, once each.
    expect(source.select.mock.calls.map((call) => call[1])).toEqual(["j1"]);
    await vi.waitFor(() => expect(source.select.mock.calls.map((call) => call[1])).toEqual(["j1", "j2", "j3"]));
    await flush();
    const bar = container.querySelector<HTMLElement>('.specimen-index [data-specimen-idx="2"]')!;
    bar.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true }));
    bar.dispatchEvent(new PointerEvent("pointerup", { bubbles: true }));
    bar.click();
    await flush();
    expect(controller.snapshot()?.state).toMatchObject({ page: "view", judgmentId: "j2" });
    bar.dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
    await flush();
    expect(controller.snapshot()?.state).toMatchObject({ page: "overview", judgmentId: "j2" });
    expect(container.querySelector("#issueReadingContent")?.getAttribute("data-reading-issue")).toBe("j2");
  });

  it("Command+K opens the question filter and focuses it", async () => {
    const { controller, container } = await mount({}, THREE);
    await controller.open({ name: "q.velm", selectionId: "1" });
    await controller.navigate("overview");
    const bar = container.querySelector<HTMLElement>("[data-issue-filter-bar]");
    expect(bar?.hidden).toBe(true);
    press(document.body, { key: "k", metaKey: true });
    expect(bar?.hidden).toBe(false);
    expect(document.activeElement).toBe(container.querySelector("[data-issue-filter]"));
  });
});

describe("judgment page in place", () => {
  it("switches the reading region in place in the wide layout and keeps the list", async () => {
    const { controller, container } = await mount({}, THREE);
    await controller.open({ name: "q.velm", selectionId: "1" });
    await controller.navigate("overview");
    const list = container.querySelector("#problemIssueList");
    container.querySelector<HTMLElement>('[data-question="j2"]')?.click();
    await flush();
    expect(container.querySelector("#problemIssueList")).toBe(list);
    expect(container.querySelector("#issueReadingContent")?.getAttribute("data-reading-issue")).toBe("j2");
    expect(container.querySelector('#problemIssueList [aria-selected="true"]')?.getAttribute("data-question")).toBe("j2");
  });

  it("draws compact screens in the compact layout and switches pages through them", async () => {
    const compactOnly = (query: string) => ({ matches: !query.includes("reduced") });
    const { controller, container } = await mount({ matchMedia: compactOnly }, THREE);
    await controller.open({ name: "q.velm", selectionId: "1" });
    expect(container.querySelector(".reader-sidebar")).toBeNull();
    expect(container.querySelector("[data-mobile-screen]")?.getAttribute("data-mobile-screen")).toBe("asset");
    expect(controller.snapshot()?.state.mobile?.screen).toBe("asset");
    container.querySelector("#app")?.insertAdjacentHTML("beforeend", '<button type="button" data-page="overview">j</button>');
    container.querySelector<HTMLElement>('#app [data-page="overview"]')?.click();
    await flush();
    expect(controller.snapshot()?.state).toMatchObject({ page: "overview", mobile: { screen: "judgment" } });
    expect(container.querySelector("[data-mobile-screen]")?.getAttribute("data-mobile-screen")).toBe("judgment");
    expect(container.querySelector("#mobileAssetTitle")?.textContent).toBe("Questions");
  });

  it("routes the compact action sheet to the controller: tabs, saving and the free library", async () => {
    const compactOnly = (query: string) => ({ matches: !query.includes("reduced") });
    const library = { listCatalog: vi.fn(async (): Promise<Reply> => ({ status: "failed", error: { code: "reader.library.catalog-unavailable" } })) };
    const saveOriginal = vi.fn(async (): Promise<Reply> => ({ status: "available" }));
    const { controller, container, activeTitle } = await mount({ matchMedia: compactOnly, shell: { library, saveOriginal } });
    await controller.open({ name: "a.velm", selectionId: "1" });
    await controller.open({ name: "b.velm", selectionId: "2" });
    const actions = async (name: string) => {
      container.querySelector<HTMLElement>("#mobileReaderInfo")?.click();
      await flush();
      container.querySelector<HTMLElement>(`[data-mobile-sheet-action="${name}"]`)?.click();
      await flush();
    };
    await actions("tabs");
    const rows = [...container.querySelectorAll<HTMLElement>("[data-mobile-sheet-tab]")];
    expect(rows.map((row) => row.getAttribute("aria-current"))).toEqual([null, "true"]);
    rows[0]?.click();
    await flush();
    expect(activeTitle()).toBe("Alpha");
    await actions("save");
    expect(saveOriginal).toHaveBeenCalledTimes(1);
    await actions("free-library");
    expect(library.listCatalog).toHaveBeenCalledTimes(1);
    expect(container.querySelector("[data-free-library-page]")).not.toBeNull();
  });

  it("presentation mode steps with the arrow keys and ends with Escape", async () => {
    const { controller, container } = await mount({}, THREE);
    await controller.open({ name: "q.velm", selectionId: "1" });
    await controller.navigate("overview");
    container.querySelector("#app")?.insertAdjacentHTML("beforeend", "<button data-toggle-presentation>p</button>");
    container.querySelector<HTMLElement>("[data-toggle-presentation]")?.click();
    expect(container.getAttribute("data-reader-presentation")).toBe("true");
    press(document.body, { key: "ArrowRight" });
    await flush();
    expect(controller.snapshot()?.state.judgmentId).toBe("j2");
    press(document.body, { key: "PageUp" });
    await flush();
    expect(controller.snapshot()?.state.judgmentId).toBe("j1");
    press(document.body, { key: "Escape" });
    expect(container.hasAttribute("data-reader-presentation")).toBe(false);
    press(document.body, { key: "ArrowRight" });
    await flush();
    expect(controller.snapshot()?.state.judgmentId).toBe("j1");
  });
});

describe("expansions on the judgment page", () => {
  it("fills the component's region in place, removes the control and moves its focus to the new view", async () => {
    const { controller, container, source } = await mount({}, THREE);
    source.select.mockImplementation(async (_session: string, judgmentId: string) => ({
      status: "available",
      data: {
        id: judgmentId,
        question: `Question ${judgmentId}`,
        components: [{ id: "c1", title: "Component one", expansionId: "exp-1", stateLabel: "未读取" }],
      },
    }));
    await controller.open({ name: "q.velm", selectionId: "1" });
    await controller.navigate("overview");
    const control = container.querySelector<HTMLElement>('[data-expand="exp-1"]');
    expect(control).not.toBeNull();
    const list = container.querySelector("#problemIssueList");
    control?.focus();
    control?.click();
    await flush();
    expect(container.querySelector('[data-expand="exp-1"]')).toBeNull();
    const receiver = container.querySelector('[data-expansion-content="exp-1"]');
    expect(receiver?.querySelector("details[data-expansion-read]")).not.toBeNull();
    expect(document.activeElement).toBe(receiver?.querySelector("summary"));
    // Nothing else was drawn again.
    expect(container.querySelector("#problemIssueList")).toBe(list);
  });
});

describe("file information", () => {
  const state = { page: "view", assetId: "x", judgmentId: null, scrollY: 0, expanded: [], issueQuery: "" } as const;
  const draw = (asset: Record<string, unknown>, whole: Record<string, unknown> | null = null, language: "zh" | "en" = "zh") => {
    const t = createTranslator(() => language);
    const host = document.createElement("div");
    host.innerHTML = workspaceMarkup({
      opened: { asset: { catalog: [{ id: "a" }, { id: "b" }], file: { name: "f.velm" }, ...asset } },
      state,
      lastAssetPage: "view",
      current: null,
      whole,
      t: t.t,
      pageLabel: t.pageLabel,
      compact: false,
      language,
      count: t.uiCount,
    });
    return [...host.querySelectorAll(".asset-file dt")].map((dt) => `${dt.textContent}=${dt.nextElementSibling?.textContent}`);
  };

  it.each([
    ["no relations", {}, null, "判断数量=2 条判断"],
    ["relations of the whole view, counted once per id", { relationships: [{ id: "r1" }] }, { relations: [{ id: "r1" }, { id: "r2" }] }, "判断规模=2 条判断 · 2 条关联"],
    ["the document's relations without a whole view", { relations: [{ id: "r9" }] }, null, "判断规模=2 条判断 · 1 条关联"],
    ["no relations, in English", {}, null, "Number of judgments=2 judgments", "en"],
    ["relations, in English", { relations: [{ id: "r9" }] }, null, "Judgment scale=2 judgments · 1 relation", "en"],
  ] as const)("states the judgment count with %s", (_label, asset, whole, expected, language: "zh" | "en" = "zh") => {
    expect(draw(asset, whole, language)).toContain(expected);
  });

  it("takes the licence identifier row, else the declaration's, and escapes it", () => {
    const row = { license: { kind: "record", rows: [{ label: "identifier", value: { kind: "text", text: "<i>CC-0</i>" } }] } };
    expect(draw(row)).toContain("许可标识=<i>CC-0</i>");
    expect(draw({ data: { assetDeclaration: { license: { identifier: "MIT" } } } })).toContain("许可标识=MIT");
    expect(draw({}).some((entry) => entry.startsWith("许可标识"))).toBe(false);
  });
});

describe("reading flags", () => {
  it("keeps presentation mode across redraws of the judgment page and drops it on an asset page", async () => {
    const { controller, container } = await mount({}, THREE);
    await controller.open({ name: "q.velm", selectionId: "1" });
    await controller.navigate("overview");
    container.querySelector("#app")?.insertAdjacentHTML("beforeend", "<button data-toggle-presentation>p</button>");
    container.querySelector<HTMLElement>("[data-toggle-presentation]")?.click();
    await controller.restoreViewState({ assetId: "asset-q", page: "overview", judgmentId: "j3" });
    expect(container.querySelector("#issueReadingContent")?.getAttribute("data-reading-issue")).toBe("j3");
    expect(container.getAttribute("data-reader-presentation")).toBe("true");
    await controller.navigate("kernel");
    expect(container.hasAttribute("data-reader-presentation")).toBe(false);
  });
});

describe("bookshelf", () => {
  it("shows the bookshelf on the welcome page, escaped, and records an admitted document with its session", async () => {
    const localAssets = {
      list: vi.fn(async () => [{ itemId: "i1", title: "<b>Kept</b>", fileName: "kept.velm" }]),
      recordOpen: vi.fn(async () => ({ status: "available" })),
    };
    const { controller, container } = await mount({ shell: { localAssets } as never });
    const card = container.querySelector('#app [data-local-asset-open="i1"]');
    expect(card?.querySelector("strong")?.textContent).toBe("<b>Kept</b>");
    expect(container.querySelector("#app b")).toBeNull();
    await controller.open({ name: "a.velm", selectionId: "1", sampleSlug: "alpha" });
    await flush();
    expect(localAssets.recordOpen).toHaveBeenCalledWith(expect.objectContaining({ sessionId: "s1-a.velm", sampleSlug: "alpha", title: "Alpha" }));
  });
});

describe("an open that straddles a view change", () => {
  type Host = { returnToReading(): Promise<void> };
  const SPENT: Reply = { status: "denied", error: { code: "reader.native-selection-unavailable" } };

  // The fixture with one-shot selections, as the desktop broker hands them out:
  // a selection's second claim is refused whatever its first one met.
  async function straddle(docs: Record<string, Reply>) {
    let host: Host | null = null;
    const reader = await mount({ services: { enterAccount: (given: Host) => (host = given) } }, { ...DOCS, ...docs });
    const open = reader.source.open.getMockImplementation()!;
    const claimed = new Set<unknown>();
    reader.source.open.mockImplementation(async (file: unknown) => {
      const id = (file as { selectionId?: unknown }).selectionId;
      if (typeof id === "string") {
        if (claimed.has(id)) return SPENT;
        claimed.add(id);
      }
      return open(file);
    });
    const enterAccount = () => reader.container.querySelector<HTMLElement>('#accountMenu [data-menu-item="account"]')?.click();
    return { ...reader, enterAccount, host: () => host! };
  }

  // The refusal the open met is what the person reads on return, once; a spent selection is never claimed again.
  it.each([
    ["a failed document", { status: "failed", error: { code: "x", message: "坏文件" } }, "坏文件"],
    [
      "a document no read line accepted",
      { status: "failed", error: { code: "reader.no-supported-line", message: "无法读取", attempts: [{ code: "READ_DIGEST_MISMATCH" }] } },
      "无法读取（诊断代码：READ_DIGEST_MISMATCH）",
    ],
    ["a denied claim", { status: "denied", error: { code: "reader.native-selection-unavailable" } }, "无权读取"],
    ["an open cancelled after its claim", { status: "cancelled" }, "已取消"],
  ] as [string, Reply, string][])("%s: told on return, not retried", async (_label, reply, told) => {
    const { controller, hold, opened, status, tabTitles, enterAccount, host } = await straddle({ "bad.velm": reply });
    const release = hold("bad.velm");
    const opening = controller.open({ name: "bad.velm", selectionId: "1" });
    await flush(1);
    expect(status()).toBe("正在打开文件…");
    enterAccount();
    release();
    await opening;
    expect(tabTitles()).toEqual([]);
    expect(status()).toBe("");
    await host().returnToReading();
    await flush();
    expect(opened).toEqual(["bad.velm"]);
    expect(status()).toBe(told);
    // Told once: the next trip to the account view and back says nothing more.
    (document.querySelector("#readerStatus") as HTMLElement).textContent = "";
    enterAccount();
    await host().returnToReading();
    await flush();
    expect(status()).toBe("");
  });

  it("an open cancelled while its input still holds its own bytes is opened again on return", async () => {
    const { controller, source, hold, opened, status, tabTitles, enterAccount, host } = await straddle({ "late.velm": { status: "cancelled" } });
    const release = hold("late.velm");
    const opening = controller.open({ name: "late.velm" });
    await flush(1);
    enterAccount();
    release();
    await opening;
    expect(status()).toBe("");
    source.open.mockImplementation(async () => ({
      status: "available",
      data: { sessionId: "s-late", asset: { id: "asset-late", title: "Late", file: { name: "late.velm", sha256: "e".repeat(64) }, catalog: [{ id: "q1", question: "Q" }] } },
    }));
    await host().returnToReading();
    await flush();
    expect(opened).toEqual(["late.velm"]);
    expect(source.open).toHaveBeenCalledTimes(2);
    expect(tabTitles()).toEqual(["Late"]);
    // The reopened document's own notice, given back after its page's wait.
    expect(status()).toBe("文件已打开。");
  });

  it("an open that ends after the person is back in reading tells its refusal at once", async () => {
    const { controller, hold, status, tabTitles, enterAccount, host } = await straddle({ "bad.velm": { status: "failed", error: { code: "x", message: "坏文件" } } });
    await controller.open({ name: "a.velm", selectionId: "0" });
    const release = hold("bad.velm");
    const opening = controller.open({ name: "bad.velm", selectionId: "1" });
    await flush(1);
    enterAccount();
    await host().returnToReading();
    release();
    await opening;
    await flush();
    expect(tabTitles()).toEqual(["Alpha"]);
    expect(status()).toBe("坏文件");
  });

  it.each([
    ["opens in the account view", "a.velm", ["Alpha"]],
    ["is the same document as an open tab", "a-copy.velm", ["Alpha"]],
  ])("the opening notice goes when a document %s", async (_label, name, titles) => {
    const { controller, hold, status, tabTitles, enterAccount } = await straddle({});
    if (name === "a-copy.velm") await controller.open({ name: "a.velm", selectionId: "0" });
    const release = hold(name);
    const opening = controller.open({ name, selectionId: "1" });
    await flush(1);
    if (name === "a.velm") enterAccount();
    release();
    await opening;
    await flush();
    expect(tabTitles()).toEqual(titles);
    expect(status()).not.toBe("正在打开文件…");
  });
});
