// @vitest-environment happy-dom
import { describe, expect, it, vi } from "vitest";
import { createVisualDiff, type DiffTab, type TemporarySession } from "../../../src/reader/agent/semantic-diff-dialog";
import type { DiffReadSession } from "../../../src/reader/agent/semantic-diff-session";
import { createTranslator } from "../../../src/reader/settings/i18n";

function session(version: string, boundaries: unknown[], fail = false): DiffReadSession {
  const opened = { sessionId: version, asset: { id: "a", title: "<img src=x>", version, catalog: [{ id: "j1", question: "Q" }] } };
  return {
    snapshot: () => ({ opened, whole: { relations: [] } }),
    readAsset: async () => ({ status: "failed" }),
    readJudgment: async () => {
      if (fail) throw new Error("boom");
      return { status: "available", data: { id: "j1", question: "Q", boundaries } };
    },
    cachedJudgments: () => new Map(),
  };
}

const B = [{ id: "b1", statement: "Small teams" }];

function setup(tabs: DiffTab[], pick?: () => Promise<TemporarySession | null>) {
  document.body.innerHTML = '<dialog id="visualDiffDialog"></dialog>';
  const dialog = document.getElementById("visualDiffDialog") as HTMLDialogElement;
  const { t } = createTranslator(() => "zh");
  const notices: string[] = [];
  const copied: string[] = [];
  const diff = createVisualDiff({
    dialog,
    signal: new AbortController().signal,
    t,
    getLanguage: () => "zh",
    mounted: () => true,
    notice: (text) => notices.push(text),
    openedTabs: () => tabs,
    ...(pick ? { pickTemporarySession: pick } : {}),
    copyText: async (text) => (copied.push(text), true),
  });
  const click = (selector: string) => dialog.querySelector<HTMLElement>(selector)?.click();
  return { dialog, diff, notices, copied, click };
}

describe("visual diff dialog", () => {
  it("refuses without an opened document", async () => {
    const h = setup([]);
    await h.diff.openVisualDiffDialog();
    expect(h.notices).toEqual(["仅支持在已打开作品时进行版本对比。"]);
  });

  it("compares with the first other tab, flags a removed boundary, swaps, and copies the summary", async () => {
    const h = setup([
      { tabId: "t1", title: "One", active: true, session: session("1", B) },
      { tabId: "t2", title: "<b>Two</b>", active: false, session: session("2", []) },
    ]);
    await h.diff.openVisualDiffDialog();
    await vi.waitFor(() => expect(h.diff.state.diff).not.toBeNull());
    expect(h.diff.state.diff?.summary.brakeRegressionCount).toBe(1);
    expect(h.dialog.textContent).toContain("检测到 1 处刹车回退风险");
    expect(h.dialog.querySelector("img, b")).toBeNull();
    h.click('[data-diff-filter="judgments"]');
    expect(h.dialog.querySelector(".diff-brakes")).toBeNull();
    expect(h.dialog.querySelector(".diff-judgments")).not.toBeNull();
    h.click("[data-diff-swap]");
    expect(h.diff.state.diff?.summary.brakeRegressionCount).toBe(0);
    expect(h.diff.state.diff?.summary.boundariesAdded).toBe(1);
    h.click("[data-diff-copy]");
    await vi.waitFor(() => expect(h.copied).toHaveLength(1));
    expect(h.copied[0]?.startsWith("## VELM 版本差异审阅摘要")).toBe(true);
    expect(h.dialog.querySelector("#visualDiffStatus")?.textContent).toBe("已复制 Markdown 审阅摘要。");
  });

  it("keeps the focus on the chosen filter when the dialog draws itself again", async () => {
    const h = setup([
      { tabId: "t1", title: "One", active: true, session: session("1", B) },
      { tabId: "t2", title: "Two", active: false, session: session("2", []) },
    ]);
    await h.diff.openVisualDiffDialog();
    await vi.waitFor(() => expect(h.diff.state.diff).not.toBeNull());
    const filter = h.dialog.querySelector<HTMLElement>('[data-diff-filter="judgments"]');
    filter?.focus();
    h.click('[data-diff-filter="judgments"]');
    expect(h.dialog.querySelector(".diff-judgments")).not.toBeNull();
    expect(document.activeElement).not.toBe(filter);
    expect(document.activeElement).toBe(h.dialog.querySelector('[data-diff-filter="judgments"]'));
  });

  it("keeps a changed boundary's before and after values inside its own list item", async () => {
    const h = setup([
      { tabId: "t1", title: "One", active: true, session: session("1", B) },
      { tabId: "t2", title: "Two", active: false, session: session("2", [{ id: "b1", statement: "Large teams" }]) },
    ]);
    await h.diff.openVisualDiffDialog();
    await vi.waitFor(() => expect(h.diff.state.diff).not.toBeNull());
    const list = h.dialog.querySelector(".diff-brakes ul");
    expect([...(list?.children ?? [])].map((child) => child.tagName)).toEqual(["LI"]);
    const pair = list?.querySelector("li > .diff-pair");
    expect(pair?.textContent).toContain("Small teams");
    expect(pair?.textContent).toContain("Large teams");
    expect(list?.querySelector("li code")?.textContent).toBe("~ BOUNDARY");
  });

  it("keeps a file picked while the current document is still being read, and compares the two", async () => {
    let release: () => void = () => undefined;
    const gate = new Promise<void>((resolve) => (release = resolve));
    const slow = session("1", B);
    const read = slow.readJudgment.bind(slow);
    slow.readJudgment = async (...args) => (await gate, read(...args));
    const h = setup([{ tabId: "t1", title: "One", active: true, session: slow }], async () => ({ session: session("2", []), close: () => undefined }));
    const opening = h.diff.openVisualDiffDialog();
    h.click("[data-diff-pick]");
    await vi.waitFor(() => expect(h.diff.state.target).not.toBeNull());
    expect(h.dialog.querySelector("[role='status']")?.textContent).toBe("正在读取并计算版本差异…");
    release();
    await opening;
    expect(h.diff.state.diff?.summary.brakeRegressionCount).toBe(1);
    expect(h.dialog.querySelector(".diff-brakes")).not.toBeNull();
  });

  it("shows the failure texts for an unreadable target or picked file and closes the temporary session", async () => {
    const close = vi.fn();
    const h = setup(
      [
        { tabId: "t1", title: "One", active: true, session: session("1", B) },
        { tabId: "t2", title: "Two", active: false, session: session("2", [], true) },
      ],
      async () => ({ session: session("3", [], true), close }),
    );
    await h.diff.openVisualDiffDialog();
    await vi.waitFor(() => expect(h.dialog.querySelector("[role='alert']")?.textContent).toBe("无法读取目标作品进行对比。"));
    h.click("[data-diff-pick]");
    await vi.waitFor(() =>
      expect(h.dialog.querySelector("[role='alert']")?.textContent).toBe("无法打开该文件：请选择有效的 .velm 作品文件。"),
    );
    h.click("[data-diff-close]");
    expect(close).toHaveBeenCalledTimes(1);
    expect(h.dialog.open).toBe(false);
  });
});
