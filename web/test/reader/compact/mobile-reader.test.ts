// @vitest-environment happy-dom
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { COMPACT_MEDIA_QUERY } from "../../../src/reader/ui/breakpoints";
import { mobileScreen } from "../../../src/reader/compact/compact-screens";
import { createMobileReader, type MobileHost, type MobileReader, type MobileSnapshot } from "../../../src/reader/compact/mobile-reader";
import { readingState, type MobileState, type ReadingState } from "../../../src/reader/view-model/state-model";
import { HOSTILE, isInert, texts, useLanguage } from "../dom";

const PAGES = [
  { id: "view", label: "视图" },
  { id: "kernel", label: "内核" },
  { id: "boundary", label: "边界" },
  { id: "experience", label: "示例" },
  { id: "file", label: "文件" },
];

const SCAFFOLD =
  '<main id="app"></main>' +
  '<header class="mobile-reader-header"><h1 id="mobileAssetTitle"></h1><button type="button" id="mobileReaderInfo">i</button></header>' +
  '<nav class="mobile-reader-toolbar"><button type="button" data-mobile-action="open">open</button><span id="mobileOpenCount">0</span></nav>' +
  '<dialog id="mobileReaderDialog"><h2 id="mobileDialogTitle"></h2><div id="mobileDialogBody"></div><button type="button" data-mobile-dismiss>x</button></dialog>';

function catalog(n: number, question = (i: number) => `问题 ${i + 1}`) {
  return Array.from({ length: n }, (_, i) => ({ id: `judgment:${i + 1}`, question: question(i) }));
}

interface Harness {
  readonly host: MobileHost;
  readonly reader: MobileReader;
  readonly calls: unknown[][];
  state: ReadingState;
  current: Record<string, unknown> | null;
  opened: MobileSnapshot["opened"];
  compact: boolean;
  allowed: boolean;
  render(): void;
  select: ReturnType<typeof vi.fn>;
}

function harness(options: { questions?: number; state?: Omit<Partial<ReadingState>, "mobile"> & { mobile?: Partial<MobileState> }; currentId?: string | null } = {}): Harness {
  document.body.innerHTML = SCAFFOLD;
  const asset = { id: "asset:a", title: "示例资产", catalog: catalog(options.questions ?? 3) };
  const calls: unknown[][] = [];
  const record = (name: string) => (...args: unknown[]) => {
    calls.push([name, ...args]);
  };
  const h = {
    calls,
    state: readingState({ page: "overview", assetId: "asset:a", judgmentId: options.currentId ?? null, ...options.state }),
    current: options.currentId ? { id: options.currentId } : null,
    opened: { sessionId: "s1", asset } as MobileSnapshot["opened"],
    compact: true,
    allowed: true,
  } as Harness;
  const select = vi.fn(async (id: string, _options?: unknown) => {
    calls.push(["select", id]);
    return { status: "available" };
  });
  const host: MobileHost = {
    container: document.body,
    compact: () => h.compact,
    pages: PAGES,
    current: () => ({ opened: h.opened, current: h.current, state: h.state }),
    tabs: () => [
      { id: "t1", title: "甲", active: true },
      { id: "t2", title: HOSTILE, active: false },
    ],
    access: () => ({ allowed: h.allowed, view: "reading", held: 2 }),
    present: (screen, patch, opts) => {
      calls.push(["present", screen, patch, opts]);
      const page = opts?.page ?? (screen === "issues" || screen === "judgment" ? "overview" : h.state.page);
      h.state = readingState({ ...h.state, page, mobile: { ...(h.state.mobile ?? {}), ...patch, screen } });
      h.render();
    },
    mobileState: (patch) => {
      calls.push(["mobileState", patch]);
      h.state = readingState({ ...h.state, mobile: { ...(h.state.mobile ?? { screen: mobileScreen(h.state) }), ...patch } });
    },
    capture: record("capture"),
    select: (id, opts) => select(id, opts),
    setIssueQuery: (text) => {
      calls.push(["setIssueQuery", text]);
      h.state = readingState({ ...h.state, issueQuery: text });
    },
    activate: record("activate"),
    close: record("close"),
    pick: record("pick"),
    save: record("save"),
    theme: record("theme"),
    settings: record("settings"),
    account: record("account"),
    files: [],
    sampleMenuMarkup: () => '<button type="button" data-mobile-sample="demo">示范</button>',
    openSample: record("openSample"),
    freeLibraryAvailable: () => true,
    openFreeLibrary: record("openFreeLibrary"),
    officialWebsiteAvailable: () => false,
    openOfficialWebsite: record("openOfficialWebsite"),
    accountHidden: false,
  };
  const reader = createMobileReader(host);
  Object.assign(h, {
    host,
    reader,
    select,
    render() {
      const snap = host.current() as MobileSnapshot;
      (document.querySelector("#app") as HTMLElement).innerHTML = reader.render(
        asset,
        snap,
        {},
        () => `<article id="issueReadingContent">${String(h.current?.["id"])}</article>`,
        () => `<div id="assetViewPanel" class="asset-view-panel" role="tabpanel" aria-labelledby="page-${snap.state.page}">panel</div>`,
        (id) => `<section class="examples">${id ?? "list"}</section>`,
      );
      reader.bind();
      reader.update();
    },
  });
  return h;
}

const click = (el: Element | null, init: MouseEventInit = {}) =>
  el?.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, button: 0, ...init }));
const key = (el: Element | null, k: string) => el?.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true }));
const type = (input: HTMLInputElement, value: string) => {
  input.value = value;
  input.dispatchEvent(new Event("input", { bubbles: true }));
};
const sheet = () => document.querySelector("#mobileReaderDialog") as HTMLDialogElement;
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

let current: Harness | null = null;
beforeEach(() => useLanguage("zh"));
afterEach(() => {
  current?.reader.destroy();
  current = null;
});

describe("screen of a reading state", () => {
  it.each([
    ["overview", undefined, "issues"],
    ["overview", "issues", "issues"],
    ["overview", "judgment", "judgment"],
    ["overview", "asset", "judgment"],
    ["kernel", undefined, "asset"],
    ["kernel", "assets", "assets"],
    ["experience", "example", "example"],
    ["file", "judgment", "asset"],
  ] as const)("page %s with stored %s shows %s", (page, screen, expected) => {
    expect(mobileScreen(readingState({ page, mobile: screen === undefined ? undefined : { screen } }))).toBe(expected);
  });
});

describe("screens", () => {
  it.each([
    [9, false],
    [10, true],
  ])("a catalog of %i questions shows a search field: %s", (n, shown) => {
    current = harness({ questions: n });
    current.render();
    expect(document.querySelector("[data-mobile-issue-query]") !== null).toBe(shown);
    expect(document.querySelector(".mobile-workspace")?.getAttribute("data-mobile-screen")).toBe("issues");
  });

  it("lists the pages on the asset directory and turns the page panel into a labelled region", () => {
    current = harness({ state: { page: "view", mobile: { screen: "assets" } } });
    current.render();
    expect(texts(document, "[data-mobile-page] .mobile-row-text")).toEqual(["视图", "内核", "边界", "示例", "文件"]);
    click(document.querySelector('[data-mobile-page="kernel"]'));
    const panel = document.querySelector("#assetViewPanel");
    expect(panel?.getAttribute("role")).toBe("region");
    expect(panel?.getAttribute("aria-labelledby")).toBe("mobilePageTitle");
    expect(document.querySelector("h2#mobilePageTitle")?.textContent).toBe("内核");
  });

  it("shows the example list or one example on the examples page", () => {
    current = harness({ state: { page: "experience", mobile: { screen: "asset" } } });
    current.render();
    expect(document.querySelector(".examples")?.textContent).toBe("list");
    click(document.querySelector(".mobile-back-button"));
    expect(current.calls.at(-1)?.slice(0, 2)).toEqual(["present", "assets"]);
    current.state = readingState({ page: "experience", mobile: { screen: "example", exampleId: "example:7" } });
    current.render();
    expect(document.querySelector(".examples")?.textContent).toBe("example:7");
  });
});

describe("question list", () => {
  it("pages 61 questions by 30, clamps a stored page and marks the current question", () => {
    current = harness({ questions: 61, currentId: "judgment:61", state: { mobile: { screen: "issues", issuePage: 9 } } });
    current.render();
    expect(document.querySelector(".mobile-page-number")?.textContent).toBe("3 / 3");
    expect(texts(document, "[data-mobile-question] .mobile-row-number")).toEqual(["61"]);
    const row = document.querySelector("[data-mobile-question]");
    expect(row?.getAttribute("aria-current")).toBe("true");
    expect(row?.querySelector(".mobile-row-mark")?.textContent).toBe("✓");
    expect((document.querySelector('[data-mobile-issue-page="3"]') as HTMLButtonElement).disabled).toBe(true);
    expect(document.querySelector("[data-mobile-issue-status]")?.textContent).toBe("共 61 个问题");
  });

  it("filters on typing, resets the page and clears on Escape", () => {
    current = harness({ questions: 12, state: { mobile: { screen: "issues", issuePage: 1, issueScroll: 80 } } });
    current.render();
    const input = document.querySelector("[data-mobile-issue-query]") as HTMLInputElement;
    type(input, "问题 1");
    expect(current.state.issueQuery).toBe("问题 1");
    expect(current.state.mobile).toMatchObject({ issuePage: 0, issueScroll: 0 });
    expect(texts(document, "[data-mobile-question] .mobile-row-number")).toEqual(["01", "10", "11", "12"]);
    expect((document.querySelector("[data-mobile-issue-clear]") as HTMLElement).hidden).toBe(false);
    key(input, "Escape");
    expect(current.state.issueQuery).toBe("");
    expect(document.querySelectorAll("[data-mobile-question]")).toHaveLength(12);
    type(input, "不存在");
    expect(document.querySelector(".mobile-empty")?.textContent).toBe("没有找到匹配的问题。");
  });

  it("ignores typing during an input-method composition", () => {
    current = harness({ questions: 12 });
    current.render();
    const input = document.querySelector("[data-mobile-issue-query]") as HTMLInputElement;
    input.value = "问";
    input.dispatchEvent(new InputEvent("input", { bubbles: true, isComposing: true }));
    expect(current.state.issueQuery).toBe("");
    input.dispatchEvent(new Event("compositionend", { bubbles: true }));
    expect(current.state.issueQuery).toBe("问");
  });
});

describe("choosing", () => {
  it("shows only the later of two quick choices", async () => {
    current = harness({ questions: 5 });
    const h = current;
    h.render();
    const pending: ((value: unknown) => void)[] = [];
    h.select.mockImplementation((id: string) => new Promise((resolve) => pending.push(() => { h.current = { id }; resolve({ status: "available" }); })));
    const first = h.reader.choose("judgment:1");
    const second = h.reader.choose("judgment:2");
    pending[1]?.(null);
    await second;
    pending[0]?.(null);
    await first;
    const presented = h.calls.filter((c) => c[0] === "present");
    expect(presented).toHaveLength(1);
    expect(document.querySelector("#issueReadingContent")?.textContent).toBe("judgment:2");
  });

  it.each([
    ["no document", (h: Harness) => { h.opened = null; }],
    ["reading not allowed", (h: Harness) => { h.allowed = false; }],
  ])("ignores a choice with %s", async (_name, arrange) => {
    current = harness();
    arrange(current);
    await current.reader.choose("judgment:1");
    expect(current.select).not.toHaveBeenCalled();
  });

  it("drops a choice whose document changed meanwhile", async () => {
    current = harness();
    const h = current;
    h.select.mockImplementation(async () => {
      h.opened = { sessionId: "s2", asset: {} };
      return { status: "available" };
    });
    await h.reader.choose("judgment:1");
    expect(h.calls.some((c) => c[0] === "present")).toBe(false);
  });

  it("chooses from a row click only on a plain primary click", async () => {
    current = harness();
    current.render();
    click(document.querySelector('[data-mobile-question="judgment:2"]'), { metaKey: true });
    expect(current.select).not.toHaveBeenCalled();
    click(document.querySelector('[data-mobile-question="judgment:2"]'));
    await flush();
    expect(current.select).toHaveBeenCalledWith("judgment:2", { focus: false, captureCurrent: false, renderCurrent: false });
  });
});

describe("header and toolbar", () => {
  it("steps between questions on the judgment screen and disables the ends", async () => {
    current = harness({ questions: 4, currentId: "judgment:1", state: { mobile: { screen: "judgment" } } });
    current.render();
    const prev = document.querySelector('[data-mobile-step="-1"]') as HTMLButtonElement;
    expect(prev.disabled).toBe(true);
    expect(document.querySelector(".mobile-directory-position")?.textContent).toBe("1 / 4");
    expect(document.querySelector(".mobile-back-button")?.textContent).toBe("‹ 议题");
    click(document.querySelector('[data-mobile-step="1"]'));
    await flush();
    expect(current.select).toHaveBeenCalledWith("judgment:2", expect.anything());
    current.current = { id: "judgment:4" };
    current.render();
    expect((document.querySelector('[data-mobile-step="1"]') as HTMLButtonElement).disabled).toBe(true);
  });

  it.each([
    [{ page: "overview", mobile: { screen: "issues" } }, "issues", "示例资产", false],
    [{ page: "view", mobile: { screen: "assets" } }, "assets", "示例资产", false],
    [{ page: "kernel", mobile: { screen: "asset" } }, "asset", "内核 ⌄", true],
    [{ page: "experience", mobile: { screen: "example", exampleId: "e" } }, "example", "示例", true],
  ] as const)("sets the pane, title and toolbar for %j", (state, pane, title, toolbarHidden) => {
    current = harness({ state: state as Partial<ReadingState> });
    current.render();
    expect(document.body.getAttribute("data-mobile-pane")).toBe(pane);
    expect(document.querySelector("#mobileAssetTitle")?.textContent).toBe(title);
    expect((document.querySelector(".mobile-reader-toolbar") as HTMLElement).hidden).toBe(toolbarHidden);
    expect(document.querySelector("#mobileOpenCount")?.textContent).toBe("2");
  });

  it("marks the active root link and presents the other root", () => {
    current = harness({ state: { page: "overview", mobile: { screen: "issues" } } });
    current.render();
    expect(document.querySelector('[data-mobile-root="issues"]')?.getAttribute("aria-current")).toBe("page");
    click(document.querySelector('[data-mobile-root="assets"]'));
    expect(current.calls.at(-1)?.slice(0, 3)).toEqual(["present", "assets", { exampleId: null }]);
  });

  it("leaves clicks to the wide layout", () => {
    current = harness();
    current.render();
    current.compact = false;
    click(document.querySelector('[data-mobile-question="judgment:1"]'));
    expect(current.select).not.toHaveBeenCalled();
  });
});

describe("sheets", () => {
  it.each([
    ["issues", "切换问题"],
    ["library", "资产库"],
    ["tabs", "已打开的资产"],
    ["info", "阅读器操作"],
    ["pages", "资产内容"],
    ["other", "打开文件"],
  ])("%s sheet is titled %s", (kind, title) => {
    current = harness();
    current.render();
    current.reader.show(kind);
    expect(sheet().open).toBe(true);
    expect(document.querySelector("#mobileDialogTitle")?.textContent).toBe(title);
    expect(document.activeElement?.hasAttribute("data-mobile-dismiss")).toBe(true);
  });

  it("opens the question sheet on the page of the current question", () => {
    current = harness({ questions: 61, currentId: "judgment:45" });
    current.render();
    current.reader.show("issues");
    const body = document.querySelector("#mobileDialogBody") as HTMLElement;
    expect(body.querySelector(".mobile-page-number")?.textContent).toBe("2 / 3");
    expect(body.querySelector('[aria-current="true"]')?.getAttribute("data-mobile-sheet-question")).toBe("judgment:45");
  });

  it("clears the query on the first Escape and closes on the second", () => {
    current = harness({ questions: 12 });
    current.render();
    const trigger = document.querySelector("#mobileReaderInfo") as HTMLElement;
    current.reader.show("issues", trigger);
    const input = document.querySelector("[data-mobile-sheet-query]") as HTMLInputElement;
    type(input, "问题 2");
    expect(document.querySelectorAll("[data-mobile-sheet-question]")).toHaveLength(1);
    key(input, "Escape");
    expect(input.value).toBe("");
    expect(sheet().open).toBe(true);
    key(input, "Escape");
    expect(sheet().open).toBe(false);
    expect(document.activeElement).toBe(trigger);
  });

  it("moves the selection with the arrow keys on a row, wrapping", async () => {
    current = harness({ questions: 3, currentId: "judgment:1" });
    current.render();
    current.reader.show("issues");
    key(document.querySelector('[data-mobile-sheet-question="judgment:1"]'), "ArrowUp");
    await flush();
    expect(current.select).toHaveBeenCalledWith("judgment:3", { focus: false });
    expect(document.activeElement?.getAttribute("data-mobile-sheet-question")).toBe("judgment:3");
  });

  it("closes and chooses a question clicked in the sheet", async () => {
    current = harness({ questions: 3 });
    current.render();
    current.reader.show("issues");
    click(document.querySelector('[data-mobile-sheet-question="judgment:2"]'));
    await flush();
    expect(sheet().open).toBe(false);
    expect(current.select).toHaveBeenCalledWith("judgment:2", { focus: false, captureCurrent: false, renderCurrent: false });
  });

  it("refuses the question, file and open-document sheets while reading is not allowed", () => {
    current = harness();
    current.render();
    current.allowed = false;
    for (const kind of ["issues", "library", "tabs"]) {
      current.reader.show(kind);
      expect(sheet().open).toBe(false);
    }
    current.reader.show("info");
    expect(sheet().open).toBe(true);
  });

  it("lists open documents with escaped titles and acts on them", () => {
    current = harness();
    current.render();
    current.reader.show("tabs");
    const body = document.querySelector("#mobileDialogBody") as HTMLElement;
    expect(isInert(body)).toBe(true);
    expect(texts(body, ".mobile-row-note")).toEqual(["正在阅读"]);
    expect(body.querySelector('[data-mobile-sheet-close="t2"]')?.getAttribute("aria-label")).toBe("关闭" + HOSTILE);
    click(body.querySelector('[data-mobile-sheet-tab="t2"]'));
    expect(current.calls.at(-1)).toEqual(["activate", "t2"]);
    expect(sheet().open).toBe(false);
  });

  it("groups the reader actions and keeps the sheet open for the theme", () => {
    current = harness();
    current.render();
    click(document.querySelector("#mobileReaderInfo"));
    const body = document.querySelector("#mobileDialogBody") as HTMLElement;
    expect(texts(body, "button")).toEqual(["打开 .velm 文件", "判断资产库", "示范", "已打开的资产", "保存原文件", "关闭当前资产", "账号", "设置", "切换深浅主题"]);
    expect(texts(body, "h3")).toEqual(["当前作品", "账号与偏好"]);
    click(body.querySelector('[data-mobile-sheet-action="theme"]'));
    expect(sheet().open).toBe(true);
    click(body.querySelector('[data-mobile-sheet-action="save"]'));
    expect(current.calls.at(-1)).toEqual(["save", "t1"]);
    expect(sheet().open).toBe(false);
  });

  it("drops the handlers of an older sheet after a reset", () => {
    current = harness();
    current.render();
    current.reader.show("tabs");
    const row = document.querySelector('[data-mobile-sheet-tab="t2"]');
    current.reader.resetView();
    expect(sheet().open).toBe(false);
    expect(document.querySelector("#mobileDialogBody")?.innerHTML).toBe("");
    click(row);
    expect(current.calls.some((c) => c[0] === "activate")).toBe(false);
  });
});

describe("positions and lifecycle", () => {
  it.each([
    [{ page: "overview", mobile: { screen: "issues" } }, "issueScroll"],
    [{ page: "view", mobile: { screen: "assets" } }, "assetsScroll"],
    [{ page: "experience", mobile: { screen: "example", exampleId: "e" } }, "entryScroll"],
    [{ page: "experience", mobile: { screen: "asset" } }, "examplesScroll"],
  ] as const)("stores the offset of %j under %s", (input, field) => {
    current = harness();
    const state = readingState(input);
    const captured = current.reader.capturePosition(state, 240, ["asset:x"]);
    expect(captured.mobile?.[field]).toBe(240);
    expect(captured.expanded).toEqual(["asset:x"]);
    expect(current.reader.visibleScroll(captured)).toBe(240);
  });

  it("leaves the judgment and page screens to the controller's offset", () => {
    current = harness();
    const state = readingState({ page: "kernel", scrollY: 55, mobile: { screen: "asset" } });
    expect(current.reader.capturePosition(state, 240, [])).toBe(state);
    expect(current.reader.visibleScroll(state)).toBe(55);
  });

  it("removes its listeners on destroy", () => {
    current = harness();
    current.render();
    current.reader.destroy();
    click(document.querySelector("#mobileReaderInfo"));
    expect(sheet().open).toBe(false);
  });
});

describe("compact query", () => {
  const sheets = ["compact/mobile-reader.css", "ui/styles.css"].map((name) => readFileSync(join(__dirname, "../../../src/reader", name), "utf8"));

  it("is the one query of the style sheets", () => {
    for (const text of sheets) expect(text).toContain(`@media ${COMPACT_MEDIA_QUERY} {`);
  });

  interface Device {
    width: number;
    height: number;
    pointer: "fine" | "coarse";
  }

  // Evaluates the comma-separated, "and"-joined feature lists the query uses.
  function fakeMatchMedia(device: Device) {
    const feature = (name: string, value: string): boolean => {
      if (name === "max-width") return device.width <= parseFloat(value);
      if (name === "max-height") return device.height <= parseFloat(value);
      if (name === "pointer") return device.pointer === value;
      throw new Error(`unexpected feature ${name}`);
    };
    return (query: string) => ({
      matches: query.split(",").some((part) => [...part.matchAll(/\(([a-z-]+):\s*([^)]+)\)/g)].every(([, name = "", value = ""]) => feature(name, value.trim()))),
    });
  }

  it.each([
    [{ width: 1000, height: 560, pointer: "coarse" }, true],
    [{ width: 1000, height: 560, pointer: "fine" }, false],
    [{ width: 760, height: 900, pointer: "fine" }, true],
    [{ width: 761, height: 900, pointer: "fine" }, false],
    [{ width: 1025, height: 560, pointer: "coarse" }, false],
    [{ width: 1000, height: 601, pointer: "coarse" }, false],
  ] as const)("%j is compact: %s", (device, compact) => {
    expect(fakeMatchMedia(device)(COMPACT_MEDIA_QUERY).matches).toBe(compact);
  });

  it("switches the chrome with the window", () => {
    const device: Device = { width: 1000, height: 560, pointer: "coarse" };
    current = harness({ currentId: "judgment:1", state: { mobile: { screen: "judgment" } } });
    const h = current;
    Object.assign(h.host, { compact: () => fakeMatchMedia(device)(COMPACT_MEDIA_QUERY).matches });
    h.render();
    const back = document.querySelector(".mobile-back-button") as HTMLElement;
    expect(back.hidden).toBe(false);
    device.pointer = "fine";
    h.reader.update();
    expect(back.hidden).toBe(true);
    click(document.querySelector('[data-mobile-step="1"]'));
    expect(h.select).not.toHaveBeenCalled();
  });
});
