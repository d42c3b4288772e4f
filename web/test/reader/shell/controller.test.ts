// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { mountReader } from "../../../src/reader/shell/controller";
import type { Reply } from "../../../src/reader/session/read-session";
import { deferred, mount, SHA_A } from "../controller-fixture";

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

function click(element: Element | null, init: MouseEventInit = {}) {
  if (element === null) throw new Error("no element to click");
  element.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, button: 0, ...init }));
}

afterEach(() => {
  vi.useRealTimers();
});

describe("mountReader", () => {
  it("refuses a non-element, a missing read source and a second mount", async () => {
    const element = document.createElement("div");
    const source = (await mount()).source;
    await expect(mountReader({}, { readSource: source })).rejects.toThrow("reader-container-required");
    await expect(mountReader(element, {} as never)).rejects.toThrow("read-source-required");
    const first = await mountReader(element, { readSource: source, matchMedia: null });
    await expect(mountReader(element, { readSource: source, matchMedia: null })).rejects.toThrow("reader-already-mounted");
    await first.unmount();
    const again = await mountReader(element, { readSource: source, matchMedia: null });
    expect(element.querySelector("#app .reader-welcome")).not.toBeNull();
    await again.unmount();
  });

  it("writes the scaffold and the welcome page into an empty container", async () => {
    const { container } = await mount();
    expect(container.querySelector('#tabList[role="tablist"]')).not.toBeNull();
    expect(container.querySelector('#readerStatus[role="status"]')?.getAttribute("aria-live")).toBe("polite");
    expect(container.querySelector("#app [data-pick-file]")).not.toBeNull();
    expect(container.getAttribute("data-reader-mode")).toBe("library");
    // Menu items added at mount sit before the settings item.
    const items = [...container.querySelectorAll("#accountMenu [data-menu-item]")].map((item) => item.getAttribute("data-menu-item"));
    expect(items).toEqual(["account", "free-library", "agent-connect", "save-original", "settings"]);
  });

  it("opens the initial files in order, the last one active", async () => {
    const { tabTitles, activeTitle, opened } = await mount({
      initialFiles: [
        { name: "a.velm", selectionId: "sel-a" },
        { name: "b.velm", selectionId: "sel-b" },
      ],
    });
    expect(opened).toEqual(["a.velm", "b.velm"]);
    expect(tabTitles()).toEqual(["Alpha", "Beta"]);
    expect(activeTitle()).toBe("Beta");
  });
});

describe("tabs", () => {
  it("keeps one tab for one document and closes the second session", async () => {
    const { controller, tabTitles, activeTitle, closed, source } = await mount();
    await controller.open({ name: "a.velm", selectionId: "1" });
    await controller.open({ name: "b.velm", selectionId: "2" });
    await controller.open({ name: "a-copy.velm", selectionId: "3" });
    await flush();
    expect(tabTitles()).toEqual(["Alpha", "Beta"]);
    expect(activeTitle()).toBe("Alpha");
    expect(closed).toEqual(["s3-a-copy.velm"]);
    expect(source.open).toHaveBeenCalledTimes(3);
  });

  it.each([
    ["digests that agree only in their first 16 characters", SHA_A.slice(0, 16) + "f".repeat(48)],
    ["equal digests shorter than 16 characters", "abc"],
  ])("keeps two tabs for %s", async (_label, second) => {
    const first = second.length < 16 ? second : SHA_A;
    const { controller, tabTitles } = await mount({}, {
      "x.velm": { id: "x", title: "X", sha256: first },
      "y.velm": { id: "y", title: "Y", sha256: second },
    });
    await controller.open({ name: "x.velm", selectionId: "1" });
    await controller.open({ name: "y.velm", selectionId: "2" });
    expect(tabTitles()).toEqual(["X", "Y"]);
  });

  it.each([
    ["the active middle tab", "b", ["a", "c"], "Gamma"],
    ["the active last tab", "c", ["a", "b"], "Beta"],
  ])("closing %s activates its neighbour", async (_label, closing, rest, expected) => {
    const { controller, container, tabTitles, activeTitle } = await mount();
    for (const name of ["a", "b", "c"]) await controller.open({ name: `${name}.velm`, selectionId: name });
    const id = [...container.querySelectorAll("#tabList [data-tab]")]
      .find((tab) => tab.textContent?.endsWith({ a: "Alpha", b: "Beta", c: "Gamma" }[closing] ?? ""))
      ?.getAttribute("data-tab");
    click(container.querySelector(`[data-tab="${id}"]`));
    await flush();
    click(container.querySelector(`[data-close-tab="${id}"]`));
    await flush();
    expect(tabTitles()).toEqual(rest.map((name) => ({ a: "Alpha", b: "Beta", c: "Gamma" })[name]));
    expect(activeTitle()).toBe(expected);
  });

  it("closing the only tab shows the welcome page and releases the session", async () => {
    const { controller, container, closed } = await mount();
    await controller.open({ name: "a.velm", selectionId: "1" });
    expect(container.querySelector("#app .reader-workspace")).not.toBeNull();
    await controller.close();
    expect(container.querySelector("#app .reader-welcome")).not.toBeNull();
    expect(closed).toEqual(["s1-a.velm"]);
    expect(controller.snapshot()).toBeUndefined();
  });

  it("Delete on a tab closes it and arrows move focus with wrap-around", async () => {
    const { controller, container, tabTitles } = await mount();
    await controller.open({ name: "a.velm", selectionId: "1" });
    await controller.open({ name: "b.velm", selectionId: "2" });
    const tabs = () => [...container.querySelectorAll<HTMLElement>("#tabList [data-tab]")];
    tabs()[1]?.focus();
    tabs()[1]?.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight", bubbles: true, cancelable: true }));
    expect(document.activeElement).toBe(tabs()[0]);
    expect(tabs().map((tab) => tab.tabIndex)).toEqual([0, -1]);
    tabs()[0]?.dispatchEvent(new KeyboardEvent("keydown", { key: "Delete", bubbles: true, cancelable: true, repeat: true }));
    await flush();
    expect(tabTitles()).toEqual(["Alpha", "Beta"]);
    tabs()[0]?.dispatchEvent(new KeyboardEvent("keydown", { key: "Delete", bubbles: true, cancelable: true }));
    await flush();
    expect(tabTitles()).toEqual(["Beta"]);
  });
});

describe("late results", () => {
  it("an open that finishes after its tab closed adds nothing and releases the late session", async () => {
    const { controller, container, hold, closed, tabTitles, status } = await mount();
    const release = hold("a.velm");
    const opening = controller.open({ name: "a.velm", selectionId: "1" });
    await flush();
    expect(tabTitles()).toEqual(["正在打开"]);
    const id = container.querySelector("#tabList [data-tab]")?.getAttribute("data-tab") ?? "";
    await controller.close(id);
    release();
    await opening;
    await flush();
    expect(tabTitles()).toEqual([]);
    expect(closed).toEqual(["s1-a.velm"]);
    expect(container.querySelector("#app .reader-welcome")).not.toBeNull();
    expect(status()).toBe("已关闭阅读会话，原文件保留。");
  });

  it("an open that finishes after unmount shows nothing", async () => {
    const { controller, container, hold, closed } = await mount();
    const release = hold("a.velm");
    const opening = controller.open({ name: "a.velm", selectionId: "1" });
    await flush();
    await controller.unmount();
    release();
    expect(await opening).toBeUndefined();
    await flush();
    expect(container.innerHTML).toBe("");
    expect(closed).toEqual(["s1-a.velm"]);
    expect(await controller.open({ name: "b.velm" })).toEqual({ status: "unavailable", data: null });
  });

  it("a page read that returns after another page was chosen is dropped", async () => {
    const { controller, container, source } = await mount();
    await controller.open({ name: "a.velm", selectionId: "1" });
    let finish!: (reply: Reply) => void;
    source.readAsset.mockImplementationOnce(() => new Promise<Reply>((resolve) => (finish = resolve)));
    const first = controller.navigate("kernel");
    await controller.navigate("overview", { state: { page: "overview", assetId: "asset-a" } });
    finish({ status: "failed", error: { code: "x", message: "late failure" } });
    await first;
    expect(container.querySelector("[data-reader-content]")?.getAttribute("data-reader-content")).toBe("overview");
    expect(container.querySelector("#readerStatus")?.textContent).not.toBe("late failure");
  });
});

describe("failures and notices", () => {
  it.each([
    [{ status: "failed", error: { code: "reader.x", message: "文件损坏" } }, "文件损坏"],
    [{ status: "cancelled" }, "已取消"],
    [{ status: "denied" }, "无权读取"],
    [{ status: "unavailable" }, "不可用"],
  ])("a refused open removes its tab and shows %j", async (reply, text) => {
    const { controller, tabTitles, status } = await mount({}, { "bad.velm": reply as Reply });
    await controller.open({ name: "bad.velm", selectionId: "1" });
    expect(tabTitles()).toEqual([]);
    expect(status()).toBe(text);
  });

  // A document that no read line accepted: its lines' codes stay in view even when no line said why in words.
  const NO_LINE = "这份文件没有任何一条已声明读取线能够读取。";
  const attempt = (code: string | null) => ({ line: "public-read", status: "failed", code, reason: null });
  it.each([
    ["zh", [attempt("reader.line-operation-failed")], `${NO_LINE}（诊断代码：reader.line-operation-failed）`],
    ["en", [attempt("reader.line-operation-failed")], "None of the read lines this file declares can read it. (diagnostic code: reader.line-operation-failed)"],
    ["zh", [attempt("grammar.unsupported"), attempt("READ_CORE_INVALID"), attempt("READ_CORE_INVALID")], `${NO_LINE}（诊断代码：grammar.unsupported,READ_CORE_INVALID）`],
    ["en", [attempt(null)], "None of the read lines this file declares can read it. (diagnostic code: reader.no-supported-line)"],
    ["en", [], "None of the read lines this file declares can read it. (diagnostic code: reader.no-supported-line)"],
  ] as const)("a document no line reads, in %s, shows the codes of %j", async (language, attempts, text) => {
    const reply = { status: "failed", error: { code: "reader.no-supported-line", message: NO_LINE, attempts } };
    const { controller, status, setLanguage } = await mount({}, { "bad.velm": reply as Reply });
    setLanguage(language);
    await controller.open({ name: "bad.velm", selectionId: "1" });
    expect(status()).toBe(text);
  });

  it("keeps the code a line's own reason already ends with", async () => {
    const message = "这个文件未通过 VELM 格式校验，无法打开。（诊断代码：READ_CORE_INVALID）";
    const reply = { status: "failed", error: { code: "reader.no-supported-line", message, attempts: [attempt("READ_CORE_INVALID")] } };
    const { controller, status } = await mount({}, { "bad.velm": reply as Reply });
    await controller.open({ name: "bad.velm", selectionId: "1" });
    expect(status()).toBe(message);
  });

  it("a temporary notice clears itself after 3 seconds and a newer notice cancels the timer", async () => {
    vi.useFakeTimers();
    const { controller, container, status } = await mount();
    controller.notifyOpenError({ code: "read-failed" });
    expect(status()).toBe("所选的 .velm 文件未能读取：文件为空、无法访问或已不存在。");
    await vi.advanceTimersByTimeAsync(2999);
    expect(status()).toBe("所选的 .velm 文件未能读取：文件为空、无法访问或已不存在。");
    await vi.advanceTimersByTimeAsync(1);
    expect(status()).toBe("");
    controller.notifyOpenError({ code: "read-failed" });
    await vi.advanceTimersByTimeAsync(1500);
    container.querySelector("#app")?.insertAdjacentHTML("beforeend", "<button data-save-original>save</button>");
    click(container.querySelector("[data-save-original]"));
    await vi.advanceTimersByTimeAsync(0);
    expect(status()).toBe("当前没有可取回的原文件。返回首页可选择作品。");
    await vi.advanceTimersByTimeAsync(5000);
    expect(status()).toBe("当前没有可取回的原文件。返回首页可选择作品。");
  });

  it.each([
    ["zh", { code: "too-large", name: "big.velm" }, "仅支持打开 .velm 文件或不超过 16 MiB 的文件（big.velm）。"],
    ["zh", { rejected: [{ name: "a.txt", reason: "not-velm" }, { name: "b.pdf", reason: "too-large" }] }, "仅支持打开 .velm 文件或不超过 16 MiB 的文件（a.txt、b.pdf）。"],
    ["zh", { rejected: [{ name: "x.velm", reason: "read-failed" }, { name: "y.velm", reason: "read-failed" }] }, "部分拖入或打开的文件未能读取：x.velm、y.velm"],
    ["en", { code: "unsupported-file", name: "x.txt" }, "Only .velm files up to 16 MiB are supported (x.txt)."],
    ["en", { rejected: [{ name: "x.txt", reason: "not-velm" }, { name: "y.bin", reason: "too-large" }] }, "Only .velm files up to 16 MiB are supported (x.txt, y.bin)."],
    ["zh", { code: "read-failed" }, "所选的 .velm 文件未能读取：文件为空、无法访问或已不存在。"],
    ["en", { code: "read-failed" }, "The chosen .velm file could not be read: it is empty, cannot be accessed or no longer exists."],
    ["zh", { code: "something-else" }, "仅支持打开 .velm 文件。"],
    ["zh", {}, ""],
  ] as const)("open error in %s: %j", async (language, payload, text) => {
    const { controller, status, setLanguage } = await mount();
    setLanguage(language);
    controller.notifyOpenError(payload);
    expect(status()).toBe(text);
  });

  it("shows no notice after unmount", async () => {
    const { controller, container } = await mount();
    await controller.unmount();
    controller.notifyOpenError({ code: "too-large", name: "x.velm" });
    expect(container.textContent).toBe("");
  });
});

describe("picking and saving", () => {
  it("a cancelled pick says so; a pick of two files opens both in order", async () => {
    const { container, shell, status, tabTitles } = await mount();
    click(container.querySelector("#app [data-pick-file]"));
    await flush();
    expect(status()).toBe("已取消");
    vi.mocked(shell.pickFiles!).mockResolvedValueOnce({
      status: "available",
      data: { files: [{ name: "b.velm", selectionId: "s-b" }, { name: "a.velm", selectionId: "s-a" }] },
    });
    container.dispatchEvent(new KeyboardEvent("keydown", { key: "o", ctrlKey: true, bubbles: true, cancelable: true }));
    for (let i = 0; i < 10; i += 1) await flush();
    expect(tabTitles()).toEqual(["Beta", "Alpha"]);
  });

  it("hands the session's export object unchanged to the shell and reports the outcome", async () => {
    const { controller, container, shell, status, exported } = await mount();
    await controller.open({ name: "a.velm", selectionId: "1" });
    container.querySelector("#app")?.insertAdjacentHTML("beforeend", '<button type="button" data-save-original>save</button>');
    click(container.querySelector("[data-save-original]"));
    await flush();
    expect(shell.saveOriginal).toHaveBeenCalledWith(exported);
    expect(status()).toBe("原文件已交给宿主保存。");
    vi.mocked(shell.saveOriginal!).mockResolvedValueOnce({ status: "cancelled" });
    click(container.querySelector("[data-save-original]"));
    await flush();
    expect(status()).toBe("已取消");
  });
});

describe("click dispatcher and escaping", () => {
  const HOSTILE = '<img src=x onerror="alert(1)">"&';

  it("escapes hostile document titles in the tab strip, the close label and the workspace", async () => {
    const { controller, container } = await mount({}, { "h.velm": { id: 'id"><b>', title: HOSTILE, sha256: SHA_A, judgments: ["<q>"] } });
    await controller.open({ name: "h.velm", selectionId: "1" });
    expect(container.querySelector("img")).toBeNull();
    expect(container.querySelector("b")).toBeNull();
    expect(container.querySelector("#tabList .tab-title")?.textContent).toBe(HOSTILE);
    expect(container.querySelector("#tabList [data-close-tab]")?.getAttribute("aria-label")).toBe(`关闭 ${HOSTILE}`);
    expect(container.querySelector("#assetTitle")?.textContent).toBe(HOSTILE);
  });

  it("page links follow primary clicks only, and a question click switches to the judgment page", async () => {
    const { controller, container } = await mount();
    await controller.open({ name: "a.velm", selectionId: "1" });
    const content = () => container.querySelector("[data-reader-content]")?.getAttribute("data-reader-content");
    expect(content()).toBe("view");
    click(container.querySelector("#page-kernel"), { ctrlKey: true });
    await flush();
    expect(content()).toBe("view");
    click(container.querySelector("#page-kernel"));
    await flush();
    expect(content()).toBe("kernel");
    expect(document.documentElement.getAttribute("data-reader-section-mode")).toBeNull();
    expect(container.getAttribute("data-reader-section-mode")).toBe("asset");
    click(container.querySelector("#page-overview"));
    await flush();
    click(container.querySelector('[data-question="q2"]'));
    for (let i = 0; i < 5; i += 1) await flush();
    expect(content()).toBe("overview");
    expect(controller.snapshot()?.state.judgmentId).toBe("q2");
  });

  const ENTRIES = [
    "openAgentConnectDialog",
    "openHealthCheckDialog",
    "openVisualDiffDialog",
    "openOfficialWebsite",
    "runUpdateCheck",
    "triggerPrimaryUpdateAction",
    "openUpdateDownloadAction",
    "skipCurrentUpdate",
    "dismissUpdateNotice",
  ];

  it.each([
    ["data-open-agent-connect", "openAgentConnectDialog", []],
    ["data-open-health-check", "openHealthCheckDialog", []],
    ["data-open-visual-diff", "openVisualDiffDialog", []],
    ["data-open-official-website", "openOfficialWebsite", []],
    ["data-update-check", "runUpdateCheck", [{ silent: false }]],
    ["data-update-download", "triggerPrimaryUpdateAction", []],
    ["data-update-mirror", "openUpdateDownloadAction", ["mirror"]],
    ["data-update-page", "openUpdateDownloadAction", ["page"]],
    ["data-update-skip", "skipCurrentUpdate", []],
    ["data-update-dismiss", "dismissUpdateNotice", []],
    // A button with two routed attributes goes where the first in the dispatcher's order leads.
    ["data-update-check data-open-visual-diff", "openVisualDiffDialog", []],
    ["data-update-skip data-open-official-website", "openOfficialWebsite", []],
  ])("a button with %s reaches only the caller's %s", async (attributes, entry, args) => {
    const services = Object.fromEntries(ENTRIES.map((name) => [name, vi.fn()]));
    const { container } = await mount({ services });
    container.insertAdjacentHTML("beforeend", `<button type="button" ${attributes}>x</button>`);
    click(container.lastElementChild);
    const called = Object.entries(services).filter(([, fn]) => fn.mock.calls.length > 0);
    expect(called.map(([name, fn]) => [name, fn.mock.calls])).toEqual([[entry, [args]]]);
  });

  it("opens a sample by slug and reports a refused sample", async () => {
    const open = vi.fn(async (slug: string) => {
      if (slug === "broken") throw new Error("sample-unavailable");
    });
    const samples = { entries: [{ slug: "ok", title: "好" }, { slug: "broken", title: "坏" }], open };
    const { container, status } = await mount({ samples });
    click(container.querySelector('#app [data-sample="ok"]'));
    await flush();
    expect(open).toHaveBeenCalledWith("ok");
    expect(status()).toBe("");
    click(container.querySelector('#accountMenu [data-sample="broken"]'));
    await flush();
    expect(status()).toBe("示例暂时无法打开。");
  });

  it("unmount empties the container, closes every session and forgets the listeners", async () => {
    const { controller, container, closed, shell } = await mount();
    await controller.open({ name: "a.velm", selectionId: "1" });
    await controller.open({ name: "b.velm", selectionId: "2" });
    const stale = container.querySelector("#app");
    await controller.unmount();
    await controller.dispose();
    expect(container.innerHTML).toBe("");
    expect(closed.sort()).toEqual(["s1-a.velm", "s2-b.velm"]);
    container.appendChild(stale as Node);
    container.insertAdjacentHTML("beforeend", "<button data-pick-file>pick</button>");
    click(container.querySelector("[data-pick-file]"));
    await flush();
    expect(shell.pickFiles).not.toHaveBeenCalled();
  });
});

describe("closing a tab that is not active", () => {
  it("keeps the active tab and its page, and keeps focus in the tab strip", async () => {
    const { controller, container, tabTitles, activeTitle } = await mount();
    await controller.open({ name: "a.velm", selectionId: "1" });
    await controller.open({ name: "b.velm", selectionId: "2" });
    const workspace = container.querySelector(".reader-workspace");
    const alpha = container.querySelector("#tabList [data-tab]")?.getAttribute("data-tab") ?? "";
    const closeButton = container.querySelector<HTMLElement>(`[data-close-tab="${alpha}"]`);
    closeButton?.focus();
    closeButton?.click();
    await flush();
    expect(tabTitles()).toEqual(["Beta"]);
    expect(activeTitle()).toBe("Beta");
    expect(container.querySelector(".reader-workspace")).toBe(workspace);
    expect(document.activeElement?.getAttribute("data-tab")).toBe(container.querySelector("#tabList [data-tab]")?.getAttribute("data-tab"));
  });
});

describe("agent tools", () => {
  const TOOL_BUTTONS = ["#connectAgentButton", "#healthCheckButton", "#visualDiffButton"];

  it("shows the three tool buttons only in the reading view with an opened document", async () => {
    let host: { returnToReading(): Promise<void> } | null = null;
    const enterAccount = vi.fn((given: { returnToReading(): Promise<void> }) => {
      host = given;
    });
    const { controller, container } = await mount({ services: { enterAccount } });
    const shown = () => TOOL_BUTTONS.map((selector) => container.querySelector<HTMLElement>(selector)?.hidden === false);
    const hub = () => container.querySelector<HTMLElement>("#hubExplorerButton")?.hidden;
    expect(shown()).toEqual([false, false, false]);
    await controller.open({ name: "a.velm", selectionId: "1" });
    expect(shown()).toEqual([true, true, true]);
    click(container.querySelector('#accountMenu [data-menu-item="account"]'));
    expect(enterAccount).toHaveBeenCalledTimes(1);
    expect(shown()).toEqual([false, false, false]);
    expect(hub()).toBe(false);
    await host!.returnToReading();
    expect(shown()).toEqual([true, true, true]);
    await controller.close();
    expect(shown()).toEqual([false, false, false]);
    expect(hub()).toBe(false);
  });

  it("opens the health check from the toolbar, and a caller's own entry wins", async () => {
    const reader = await mount();
    await reader.controller.open({ name: "a.velm", selectionId: "1" });
    click(reader.container.querySelector("[data-open-health-check]"));
    const dialog = reader.container.querySelector<HTMLDialogElement>("#healthCheckDialog");
    expect(dialog?.open).toBe(true);
    for (let i = 0; i < 5; i += 1) await flush();
    expect(dialog?.textContent).toContain("健康体检与 velm.lock");

    const openHealthCheckDialog = vi.fn();
    const own = await mount({ services: { openHealthCheckDialog } });
    await own.controller.open({ name: "a.velm", selectionId: "1" });
    click(own.container.querySelector("[data-open-health-check]"));
    expect(openHealthCheckDialog).toHaveBeenCalledTimes(1);
    expect(own.container.querySelector<HTMLDialogElement>("#healthCheckDialog")?.open).toBe(false);
  });

  it("draws an open tool dialog again after a language switch", async () => {
    const { controller, container, setLanguage } = await mount();
    await controller.open({ name: "a.velm", selectionId: "1" });
    click(container.querySelector("[data-open-health-check]"));
    for (let i = 0; i < 5; i += 1) await flush();
    const dialog = container.querySelector<HTMLDialogElement>("#healthCheckDialog");
    expect(dialog?.textContent).toContain("健康体检与 velm.lock");
    setLanguage("en");
    click(container.querySelector('[data-menu-language="en"]'));
    for (let i = 0; i < 5; i += 1) await flush();
    expect(dialog?.open).toBe(true);
    expect(dialog?.textContent).toContain("Health Check & velm.lock");
  });

  it("unmount waits for the caller's cleanup of temporary resources", async () => {
    const gate = deferred<void>();
    const cleanupDiffTempResources = vi.fn(() => gate.promise);
    const { controller } = await mount({ services: { cleanupDiffTempResources } });
    await controller.open({ name: "a.velm", selectionId: "1" });
    let done = false;
    const unmounted = controller.unmount().then(() => {
      done = true;
    });
    for (let i = 0; i < 5; i += 1) await flush();
    expect(cleanupDiffTempResources).toHaveBeenCalledTimes(1);
    expect(done).toBe(false);
    gate.resolve();
    await unmounted;
    expect(done).toBe(true);
  });
});
