// @vitest-environment happy-dom
import { beforeEach, describe, expect, it, vi } from "vitest";
import { createTranslationController, type TranslationControllerContext } from "../../../src/reader/agent/translation-controller";
import { saveTranslation, type CopyStore } from "../../../src/reader/agent/translation-store";
import type { Tab } from "../../../src/reader/shell/controller-types";
import type { Language } from "../../../src/reader/settings/settings";

const PREFIX = "velm-reader.translation:";
const KEY = "asset:x@1:en";

// A tab whose read session answers a small document: the opened record, the
// whole document, the context pages and one judgment.
function tab(overrides: Record<string, { status: string; data?: unknown }> = {}): Tab {
  const opened = { asset: { id: "asset:x", version: "1", title: "示例资产", catalog: [{ id: "j1", question: "问题一" }] } };
  const answers: Record<string, { status: string; data?: unknown }> = {
    whole: { status: "available", data: { summary: "全文摘要" } },
    "context:kernel": { status: "available", data: { text: "内核说明" } },
    "context:boundary": { status: "available", data: {} },
    "context:experience": { status: "available", data: {} },
    "context:file": { status: "available", data: {} },
    "judgment:j1": { status: "available", data: { id: "j1", question: "问题一" } },
    ...overrides,
  };
  const answer = async (key: string) => answers[key] ?? { status: "failed" };
  const session = {
    snapshot: () => ({ opened, state: {}, current: null }),
    readAsset: () => answer("whole"),
    readAssetContext: (page: string) => answer(`context:${page}`),
    readJudgment: (id: string) => answer(`judgment:${id}`),
    readExpansion: (id: string) => answer(`expansion:${id}`),
  };
  return { id: "t1", title: "", session, lastAssetPage: "view", pagePositions: new Map(), openedSha256: "", presentedJudgmentId: null } as unknown as Tab;
}

const SOURCES = ["示例资产", "问题一", "全文摘要", "内核说明"];

function memoryStore(): { store: CopyStore; data: Map<string, string> } {
  const data = new Map<string, string>();
  return {
    data,
    store: {
      read: (key) => ({ ok: true, code: "storage-ready", raw: data.get(key) ?? null }),
      write: (key, raw) => (data.set(key, raw), { ok: true, code: "storage-ready" }),
      erase: (key) => ({ ok: data.delete(key), code: data.has(key) ? "storage-failed" : "storage-ready" }),
      copyKeys: () => [...data.keys()].map((k) => k.slice(PREFIX.length)),
      inspectEntry: () => ({ ok: true, code: "storage-ready", hasLegacy: false, pendingDeletion: false }),
    },
  };
}

// An OpenAI-compatible provider: "EN " before each string, leaving out `omit`;
// `hold` keeps every reply waiting until released.
function provider(options: { omit?: string; hold?: boolean } = {}) {
  let release: () => void = () => undefined;
  const gate = new Promise<void>((resolve) => (release = resolve));
  const fetch = vi.fn(async (_url: string, init: { body: string }) => {
    if (options.hold) await gate;
    const sent = JSON.parse(JSON.parse(init.body).messages[1].content) as string[];
    const answer = Object.fromEntries(sent.flatMap((text, index) => (text === options.omit ? [] : [[String(index), `EN ${text}`]])));
    return { ok: true, status: 200, json: async () => ({ choices: [{ message: { content: JSON.stringify(answer) } }] }) };
  });
  return { fetch, release: () => release() };
}

function setup(options: { mode?: string; key?: string; language?: Language; fetch?: ReturnType<typeof provider>["fetch"]; tab?: Tab } = {}) {
  document.body.innerHTML =
    '<section id="settingsTranslationSection" hidden><h3>当前作品的译文副本</h3><div id="settingsTranslationBody"></div></section>';
  const the = options.tab ?? tab();
  const { store, data } = memoryStore();
  let language: Language = options.language ?? "en";
  const notices: string[] = [];
  const context: TranslationControllerContext = {
    container: document,
    mode: "mode" in options ? options.mode : "enabled",
    t: (source) => source,
    getLanguage: () => language,
    mounted: () => true,
    active: () => the,
    hasTab: () => true,
    tabs: () => [the],
    readingShown: () => true,
    notice: (text) => void notices.push(text),
    render: vi.fn(async () => undefined),
    llm: () => ({ provider: "openai", baseUrl: "http://127.0.0.1:9/v1", model: "m", key: options.key ?? "sk-test" }),
    store,
    openKeySettings: vi.fn(),
    ...(options.fetch ? { fetch: options.fetch } : {}),
  };
  const controller = createTranslationController(context);
  const section = document.querySelector<HTMLElement>("#settingsTranslationSection")!;
  const click = (selector: string): void => {
    const control = section.querySelector(selector);
    expect(control, selector).not.toBeNull();
    expect(controller.handleClick(control!)).toBe(true);
  };
  const buttons = (): string[] => [...section.querySelectorAll("button")].map((b) => `${b.textContent}${b.disabled ? " (disabled)" : ""}`);
  const view = { asset: { id: "asset:x", title: "示例资产" } };
  return {
    controller,
    context,
    the,
    data,
    store,
    notices,
    section,
    click,
    buttons,
    shown: () => controller.overlay(the, view).asset.title,
    setLanguage: (value: Language) => (language = value),
  };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => {
  document.body.innerHTML = "";
});

describe("the translation section", () => {
  it("is hidden and does nothing when translation is disabled", async () => {
    const { fetch } = provider();
    for (const mode of [undefined, "disabled"]) {
      const env = setup({ mode, fetch });
      saveTranslation(env.store, KEY, Object.fromEntries(SOURCES.map((s) => [s, `EN ${s}`])), "en", SOURCES);
      env.controller.documentOpened(env.the);
      env.controller.refreshSection();
      await env.controller.start();
      await flush();
      expect(env.section.hidden).toBe(true);
      expect(env.controller.handleClick(document.createElement("button"))).toBe(false);
      expect(env.shown()).toBe("示例资产");
    }
    expect(fetch).not.toHaveBeenCalled();
  });

  it("stays hidden while the interface is Chinese", () => {
    const env = setup({ language: "zh" });
    env.controller.refreshSection();
    expect(env.section.hidden).toBe(true);
  });

  it("translates, shows the copy, switches back to the original and deletes the copy", async () => {
    const { fetch } = provider();
    const env = setup({ fetch });
    env.controller.refreshSection();
    expect(env.section.hidden).toBe(false);
    expect(env.buttons()).toEqual(["翻译为英文副本"]);
    env.click("[data-translation-start]");
    expect(env.buttons()).toEqual(["正在翻译… (disabled)", "取消翻译"]);
    await vi.waitFor(() => expect(env.buttons()).toEqual(["原文", "English", "删除译文副本"]));
    expect(env.notices).toContain("正在采集作品文本…");
    expect(env.notices).toContain("正在翻译 1/1…");
    expect(env.notices.at(-1)).toBe("译文副本已生成 (4 条).");
    expect(env.section.querySelector('[data-translation-mode="copy"]')?.getAttribute("aria-pressed")).toBe("true");
    expect(env.shown()).toBe("EN 示例资产");
    expect(env.data.has(PREFIX + KEY)).toBe(true);
    const sent = fetch.mock.calls.flatMap(([, init]) => JSON.parse(JSON.parse(init.body).messages[1].content) as string[]);
    expect(sent.sort()).toEqual([...SOURCES].sort());

    env.click('[data-translation-mode="source"]');
    expect(env.shown()).toBe("示例资产");
    expect(env.section.querySelector('[data-translation-mode="source"]')?.getAttribute("aria-pressed")).toBe("true");
    env.click('[data-translation-mode="copy"]');
    expect(env.shown()).toBe("EN 示例资产");

    env.click("[data-translation-delete]");
    expect(env.data.has(PREFIX + KEY)).toBe(false);
    expect(env.shown()).toBe("示例资产");
    expect(env.buttons()).toEqual(["翻译为英文副本"]);
  });

  it("asks for a key first and calls no provider without one", async () => {
    const { fetch } = provider();
    const env = setup({ fetch, key: "  " });
    env.controller.refreshSection();
    env.click("[data-translation-start]");
    await flush();
    expect(env.context.openKeySettings).toHaveBeenCalledTimes(1);
    expect(env.notices).toEqual(["请先在设置中配置翻译服务的 API 密钥。"]);
    expect(fetch).not.toHaveBeenCalled();
  });

  it("keeps the original when a running translation is cancelled or goes stale", async () => {
    for (const stop of ["cancel", "language"] as const) {
      const held = provider({ hold: true });
      const env = setup({ fetch: held.fetch });
      env.controller.refreshSection();
      env.click("[data-translation-start]");
      await vi.waitFor(() => expect(held.fetch).toHaveBeenCalled());
      if (stop === "cancel") env.click("[data-translation-cancel]");
      else env.setLanguage("zh");
      held.release();
      await flush();
      await flush();
      expect(env.data.size, stop).toBe(0);
      expect(env.shown()).toBe("示例资产");
      const last = env.notices.at(-1);
      if (stop === "cancel") expect(last).toBe("翻译已取消，原文保留。");
      else expect(last).toBe("正在采集作品文本…");
    }
  });

  it.each([
    ["an incomplete reply", { omit: "内核说明" }, {}, "翻译返回不完整，未保存译文。请重试。"],
    ["an unreadable page", {}, { "context:kernel": { status: "failed" } }, "未能读取全部作品文本，未生成译文。请重新打开文件后重试。"],
  ])("reports %s and stores nothing", async (_name, reply, reads, message) => {
    const { fetch } = provider(reply);
    const env = setup({ fetch, tab: tab(reads) });
    env.controller.refreshSection();
    env.click("[data-translation-start]");
    await vi.waitFor(() => expect(env.notices.at(-1)).toBe(message));
    expect(env.data.size).toBe(0);
    expect(env.buttons()).toEqual(["翻译为英文副本"]);
  });
});

describe("what storage holds around a copy", () => {
  it("keeps a copy it cannot store for this page and says so", async () => {
    const { fetch } = provider();
    const env = setup({ fetch });
    env.store.write = () => ({ ok: false, code: "storage-unavailable" });
    env.controller.refreshSection();
    env.click("[data-translation-start]");
    await vi.waitFor(() => expect(env.buttons()).toEqual(["原文", "English", "删除译文副本"]));
    expect(env.notices.at(-1)).toBe("译文已生成，但未能保存；仅在当前页面使用。");
    expect(env.section.querySelector('[role="status"]')?.textContent).toBe("译文已生成，但未能保存；仅在当前页面使用。");
    expect(env.shown()).toBe("EN 示例资产");
  });

  it.each([
    [{ hasLegacy: false, pendingDeletion: false }, false],
    [{ hasLegacy: true, pendingDeletion: false }, true],
    [{ hasLegacy: false, pendingDeletion: true }, true],
  ])("offers to clear leftovers when the storage reports %j", (entry, offered) => {
    const env = setup();
    const erase = vi.fn(() => ({ ok: true, code: "storage-ready" }));
    env.store.inspectEntry = () => ({ ok: true, code: "storage-ready", ...entry });
    env.store.erase = erase;
    env.controller.refreshSection();
    expect(env.buttons()).toEqual(offered ? ["翻译为英文副本", "清除本地译文残留"] : ["翻译为英文副本"]);
    if (!offered) return;
    env.store.inspectEntry = () => ({ ok: true, code: "storage-ready", hasLegacy: false, pendingDeletion: false });
    env.click("[data-translation-delete]");
    expect(erase).toHaveBeenCalledWith(PREFIX + KEY);
    expect(env.buttons()).toEqual(["翻译为英文副本"]);
  });

  it("reports a failed removal with the storage message and keeps the copy", async () => {
    const { fetch } = provider();
    const env = setup({ fetch });
    env.controller.refreshSection();
    env.click("[data-translation-start]");
    await vi.waitFor(() => expect(env.buttons()).toContain("删除译文副本"));
    env.store.erase = () => ({ ok: false, code: "storage-delete-pending" });
    env.click("[data-translation-delete]");
    expect(env.notices.at(-1)).toBe("本地清除尚有残留，旧副本不会恢复。请关闭其他页面，重试清除密钥或相应译文。");
    expect(env.shown()).toBe("EN 示例资产");
  });
});

describe("a stored copy when a document opens", () => {
  it.each([
    ["a copy that covers the document is shown", SOURCES, "EN 示例资产", null],
    ["a copy missing one string is kept in storage but not shown", SOURCES.slice(1), "示例资产", "旧译文未通过完整性检查，请重新生成。原文保留。"],
  ])("%s", async (_name, covered, title, notice) => {
    const env = setup();
    env.data.set(PREFIX + KEY, JSON.stringify({ targetLang: "en", createdAt: 1, map: Object.fromEntries(covered.map((s) => [s, `EN ${s}`])) }));
    env.controller.documentOpened(env.the);
    await vi.waitFor(() => expect(env.shown() !== "示例资产" || env.notices.length > 0).toBe(true));
    expect(env.shown()).toBe(title);
    expect(env.notices).toEqual(notice === null ? [] : [notice]);
    expect(env.data.has(PREFIX + KEY)).toBe(true);
    if (notice === null) expect(env.context.render).toHaveBeenCalled();
  });

  it("shows the original with a notice when the document cannot be read to check the copy", async () => {
    const env = setup({ tab: tab({ whole: { status: "failed" } }) });
    saveTranslation(env.store, KEY, Object.fromEntries(SOURCES.map((s) => [s, `EN ${s}`])), "en", SOURCES);
    env.controller.documentOpened(env.the);
    await vi.waitFor(() => expect(env.notices).toEqual(["旧译文尚未完成核验，当前显示原文。"]));
    expect(env.shown()).toBe("示例资产");
  });
});
