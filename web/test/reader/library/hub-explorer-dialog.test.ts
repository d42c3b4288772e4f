// @vitest-environment happy-dom
import { describe, expect, it, vi } from "vitest";
import { createNativeShell } from "../../../src/boot/native-shell";
import { HUB_ALLOWED_DOWNLOAD_HOSTS, HUB_INDEX_URL } from "../../../src/reader/library/hub-explorer";
import { createHubExplorer, type HubShell } from "../../../src/reader/library/hub-explorer-dialog";
import { createTranslator } from "../../../src/reader/settings/i18n";

const HOST = HUB_ALLOWED_DOWNLOAD_HOSTS[0] as string;
const edition = (lang: string, name: string, digit: string, size: number) => ({
  lang,
  filename: name,
  sha256: digit.repeat(64),
  size_bytes: size,
  url: `https://${HOST}/hub/${name}`,
});

const INDEX = {
  schema: "velm.hub.index/1",
  verification_notice: "Structure verified by the hub only.",
  categories: ["poetry"],
  assets: [
    {
      owner: "ana",
      slug: "fde-kit",
      category: "engineering-fde",
      badge_label: "Featured",
      license: "CC-BY-4.0",
      version: "1.2",
      author: { name: "Ana", github: "ana-gh" },
      title: { en: "FDE Kit", zh: "FDE 工具包" },
      summary: { en: "A kit", zh: "一套工具" },
      tags: ["deploy"],
      verified_metrics: { judgment_count: 12 },
      editions: [edition("zh-CN", "fde-kit-zh.velm", "a", 1_572_864), edition("en", "fde-kit-en.velm", "b", 2048)],
    },
    {
      owner: "bo",
      slug: "taste",
      category: "personal-taste",
      title: { en: "Only <img src=x onerror=alert(1)> English" },
      editions: [edition("en", "taste.velm", "c", 0)],
    },
    { owner: "cy", slug: "odd", category: "poetry", title: "Odd one", editions: [edition("en", "odd.velm", "d", 10)] },
  ],
};

interface Setup {
  readonly answers?: Record<string, (args: Record<string, unknown> | undefined) => unknown>;
  readonly language?: "zh" | "en";
  readonly shell?: HubShell;
}

function setup(options: Setup = {}) {
  document.body.innerHTML = '<dialog id="hubExplorerDialog"></dialog>';
  const dialog = document.getElementById("hubExplorerDialog") as HTMLDialogElement;
  const invoke = vi.fn(async (command: string, args?: Record<string, unknown>) => {
    const answer = options.answers?.[command];
    if (answer === undefined) throw new Error(`Command ${command} not found`);
    return answer(args);
  });
  const shell = options.shell ?? createNativeShell({ baseShell: {}, invoke, readSource: {} });
  const state = { mounted: true, language: options.language ?? ("zh" as "zh" | "en") };
  const { t } = createTranslator(() => state.language);
  const notices: { text: string; temporary: boolean }[] = [];
  const opened: { input: unknown; focus: boolean }[] = [];
  const windows: string[] = [];
  const mount = new AbortController();
  const hub = createHubExplorer({
    dialog,
    signal: mount.signal,
    shell,
    t,
    getLanguage: () => state.language,
    mounted: () => state.mounted,
    notice: (text, o = {}) => notices.push({ text, temporary: o.temporary === true }),
    openFile: (input, o) => opened.push({ input, focus: o.focus }),
    openWindow: (url) => windows.push(url),
  });
  const click = (selector: string) => dialog.querySelector<HTMLElement>(selector)?.click();
  const all = (selector: string) => [...dialog.querySelectorAll<HTMLElement>(selector)];
  const status = () => dialog.querySelector("#hubExplorerStatus")?.textContent;
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
  return { dialog, invoke, hub, state, notices, opened, windows, click, all, status, settle, mount };
}

const indexReply = () => ({ status: "available", data: { index: INDEX } });
const cards = (all: (s: string) => HTMLElement[]) => all("[data-hub-asset]").map((card) => card.getAttribute("data-hub-asset"));

describe("hub explorer loading", () => {
  it("fetches nothing before the first opening, then shows the index and reuses it on reopening", async () => {
    const h = setup({ answers: { fetch_hub_index: indexReply } });
    expect(h.invoke).not.toHaveBeenCalled();
    h.hub.openHubExplorerDialog();
    expect(h.dialog.open).toBe(true);
    expect(h.dialog.querySelector(".hub-state-box[role='status']")?.textContent).toBe("正在获取 VELM Hub 公开目录…");
    expect(h.dialog.querySelector<HTMLButtonElement>("[data-hub-refresh].hub-refresh-btn")?.disabled).toBe(true);
    await h.settle();
    expect(cards(h.all)).toEqual(["ana/fde-kit", "bo/taste", "cy/odd"]);
    expect(h.dialog.getAttribute("aria-labelledby")).toBe("hubExplorerTitle");
    h.dialog.close();
    h.hub.openHubExplorerDialog();
    await h.settle();
    expect(h.invoke).toHaveBeenCalledTimes(1);
    h.click(".hub-refresh-btn");
    await h.settle();
    expect(h.invoke).toHaveBeenCalledTimes(2);
    expect(h.invoke).toHaveBeenCalledWith("fetch_hub_index", undefined);
  });

  it("keeps a newer load's index when an older load finishes after it", async () => {
    let finishOlder!: (value: unknown) => void;
    const replies = [() => new Promise((resolve) => (finishOlder = resolve)), indexReply];
    const h = setup({ answers: { fetch_hub_index: () => replies.shift()!() } });
    h.hub.openHubExplorerDialog();
    await h.settle();
    void h.hub.loadHubIndexOnDemand({ force: true });
    await h.settle();
    expect(cards(h.all)).toEqual(["ana/fde-kit", "bo/taste", "cy/odd"]);
    finishOlder({ status: "failed", error: { code: "reader.hub.network-failed" } });
    await h.settle();
    expect(cards(h.all)).toEqual(["ana/fde-kit", "bo/taste", "cy/odd"]);
    expect(h.dialog.querySelector("[role='alert']")).toBeNull();
  });

  it("shows the alert after a failed load and, on reopening, again without fetching; Retry fetches", async () => {
    const replies: unknown[] = [{ status: "failed", error: { code: "reader.hub.http-failed" } }, indexReply()];
    const h = setup({ answers: { fetch_hub_index: () => replies.shift() } });
    h.hub.openHubExplorerDialog();
    await h.settle();
    const alert = h.dialog.querySelector(".hub-state-box[role='alert']");
    expect(alert?.textContent).toContain(new URL(HUB_INDEX_URL).host);
    h.dialog.close();
    h.hub.openHubExplorerDialog();
    await h.settle();
    expect(h.invoke).toHaveBeenCalledTimes(1);
    expect(h.dialog.querySelector("[role='alert']")).not.toBeNull();
    h.click(".hub-state-box [data-hub-refresh]");
    await h.settle();
    expect(h.invoke).toHaveBeenCalledTimes(2);
    expect(cards(h.all)).toHaveLength(3);
  });

  it("drops a load that ends after unmount", async () => {
    let finish!: (value: unknown) => void;
    const h = setup({ answers: { fetch_hub_index: () => new Promise((resolve) => (finish = resolve)) } });
    h.hub.openHubExplorerDialog();
    h.state.mounted = false;
    finish(indexReply());
    await h.settle();
    expect(h.dialog.querySelector("[data-hub-asset]")).toBeNull();
  });
});

describe("hub explorer rendering", () => {
  it.each([
    ["zh", "结构已校验 · VELM Hub 仅核验容器完整性、SHA-256 摘要与闭合检查；世界观、立场与使用责任归各判断文件原作者所有。"],
    ["en", "Structure verified by the hub only."],
  ] as const)("shows the verification notice for the %s interface", async (language, text) => {
    const h = setup({ language, answers: { fetch_hub_index: indexReply } });
    h.hub.openHubExplorerDialog();
    await h.settle();
    expect(h.dialog.querySelector(".hub-notice")?.textContent).toBe(text);
  });

  it("shows no notice paragraph when the index has none", async () => {
    const h = setup({ answers: { fetch_hub_index: () => ({ status: "available", data: { index: { ...INDEX, verification_notice: "" } } }) } });
    h.hub.openHubExplorerDialog();
    await h.settle();
    expect(h.dialog.querySelector(".hub-notice")).toBeNull();
  });

  it("renders cards with fallback titles, escaped values, edition switch and meta", async () => {
    const h = setup({ answers: { fetch_hub_index: indexReply } });
    h.hub.openHubExplorerDialog();
    await h.settle();
    expect(h.dialog.querySelector("img")).toBeNull();
    const [kit, taste] = h.all(".hub-card");
    expect(taste?.querySelector(".hub-card-title")?.textContent).toBe("Only <img src=x onerror=alert(1)> English");
    expect(taste?.querySelector(".free-library-edition-switch")).toBeNull();
    expect(kit?.querySelector(".hub-card-author")?.textContent).toBe("Ana (@ana-gh)");
    expect(kit?.querySelector(".agent-connect-path-badge")?.textContent).toBe("Featured");
    expect(kit?.querySelector(".hub-card-meta")?.textContent).toBe("已校验 · 12 条判断 · v1.2 · 1.5 MB · CC-BY-4.0");
    expect(taste?.querySelector(".hub-card-meta")?.textContent).toBe("");
    h.click("[data-hub-edition='ana/fde-kit::en']");
    const switched = h.dialog.querySelector("[data-hub-asset='ana/fde-kit']");
    expect(switched?.querySelector("[aria-pressed='true']")?.textContent).toBe("English");
    expect(switched?.querySelector(".hub-card-meta")?.textContent).toBe("已校验 · 12 条判断 · v1.2 · 2 KB · CC-BY-4.0");
  });

  it("always offers the four fixed categories; an unknown category shows only under all", async () => {
    const h = setup({ answers: { fetch_hub_index: indexReply } });
    h.hub.openHubExplorerDialog();
    await h.settle();
    expect(h.all("[data-hub-cat]").map((pill) => pill.getAttribute("data-hub-cat"))).toEqual([
      "all",
      "engineering-fde",
      "personal-taste",
      "curated-reference",
    ]);
    h.click("[data-hub-cat='personal-taste']");
    expect(cards(h.all)).toEqual(["bo/taste"]);
    expect(h.dialog.querySelector("[data-hub-cat='personal-taste']")?.getAttribute("aria-pressed")).toBe("true");
    h.click("[data-hub-cat='curated-reference']");
    expect(h.dialog.querySelector(".hub-state-box")?.textContent).toBe("当前筛选下暂无公开作品。");
  });

  it("filters as the user types and keeps the caret at the end of the new field", async () => {
    const h = setup({ answers: { fetch_hub_index: indexReply } });
    h.hub.openHubExplorerDialog();
    await h.settle();
    const field = h.dialog.querySelector<HTMLInputElement>("#hubSearchInput") as HTMLInputElement;
    field.value = "deploy";
    field.dispatchEvent(new Event("input", { bubbles: true }));
    expect(cards(h.all)).toEqual(["ana/fde-kit"]);
    const fresh = h.dialog.querySelector<HTMLInputElement>("#hubSearchInput");
    expect(fresh).not.toBe(field);
    expect(document.activeElement).toBe(fresh);
    expect(fresh?.selectionStart).toBe(6);
    expect(h.invoke).toHaveBeenCalledTimes(1);
  });
});

describe("hub explorer actions", () => {
  const opened = { status: "available", data: { file: { name: "fde-kit-zh.velm", selectionId: "sel-1" }, sha256: "a".repeat(64), bytes: 9 } };

  it("opens the shown edition through the verified download and closes the dialog", async () => {
    const h = setup({ answers: { fetch_hub_index: indexReply, download_hub_asset_verified: () => opened } });
    h.hub.openHubExplorerDialog();
    await h.settle();
    h.click("[data-hub-open='ana/fde-kit']");
    await h.settle();
    expect(h.invoke).toHaveBeenCalledWith("download_hub_asset_verified", {
      url: `https://${HOST}/hub/fde-kit-zh.velm`,
      fallbackUrl: null,
      fileName: "fde-kit-zh.velm",
      expectedSha256: "a".repeat(64),
      mode: "open",
    });
    expect(h.dialog.open).toBe(false);
    expect(h.opened).toEqual([{ input: { name: "fde-kit-zh.velm", selectionId: "sel-1" }, focus: true }]);
    // The hub vouches for the download only; whether it opened is the reader's to say.
    expect(h.notices).toEqual([{ text: "已通过 SHA-256 校验，正在打开…", temporary: true }]);
  });

  it("runs one action at a time and marks the busy card", async () => {
    let finish!: (value: unknown) => void;
    const h = setup({
      answers: { fetch_hub_index: indexReply, download_hub_asset_verified: () => new Promise((resolve) => (finish = resolve)) },
    });
    h.hub.openHubExplorerDialog();
    await h.settle();
    h.click("[data-hub-save='ana/fde-kit']");
    void h.hub.handleHubAssetAction("bo/taste", "open");
    const busy = h.dialog.querySelector("[data-hub-asset='ana/fde-kit']");
    const save = busy?.querySelector<HTMLButtonElement>("[data-hub-save]");
    expect([save?.disabled, save?.getAttribute("aria-busy"), save?.textContent]).toEqual([true, "true", "正在校验并下载…"]);
    expect(busy?.querySelector<HTMLButtonElement>("[data-hub-open]")?.disabled).toBe(true);
    expect(h.dialog.querySelector<HTMLButtonElement>("[data-hub-open='bo/taste']")?.disabled).toBe(false);
    expect(h.invoke.mock.calls.filter(([command]) => command === "download_hub_asset_verified")).toHaveLength(1);
    finish({ status: "available", data: { saved: true } });
    await h.settle();
    expect(h.status()).toBe("已通过 SHA-256 校验并保存到本地。");
    expect(h.dialog.querySelector<HTMLButtonElement>("[data-hub-save='ana/fde-kit']")?.disabled).toBe(false);
  });

  it.each([
    ["a digest refusal", () => ({ status: "failed", error: { code: "reader.hub.sha256-invalid" } }), "SHA-256 校验未通过，已拒绝加载该文件。"],
    ["an allow-list refusal", () => ({ status: "failed", error: { code: "reader.hub.url-disallowed" } }), "下载地址不在受信任 HTTPS 白名单内，已拦截。"],
    ["an HTTP failure", () => ({ status: "failed", error: { code: "reader.hub.http-failed" } }), "下载未能完成，请检查网络后重试。"],
    ["a failed IPC call", () => Promise.reject(new Error("gone")), "下载未能完成，请检查网络后重试。"],
    ["a dismissed save dialog", () => ({ status: "cancelled" }), ""],
  ])("shows the status for %s", async (_case, answer, text) => {
    const h = setup({ answers: { fetch_hub_index: indexReply, download_hub_asset_verified: answer } });
    h.hub.openHubExplorerDialog();
    await h.settle();
    h.click("[data-hub-save='cy/odd']");
    await h.settle();
    expect(h.status()).toBe(text);
    expect(h.dialog.open).toBe(true);
    expect(h.opened).toEqual([]);
  });

  it("still opens the document when the dialog was closed during the download", async () => {
    let finish!: (value: unknown) => void;
    const h = setup({
      answers: { fetch_hub_index: indexReply, download_hub_asset_verified: () => new Promise((resolve) => (finish = resolve)) },
    });
    h.hub.openHubExplorerDialog();
    await h.settle();
    h.click("[data-hub-open='ana/fde-kit']");
    h.click("[data-hub-dismiss]");
    expect(h.dialog.open).toBe(false);
    finish(opened);
    await h.settle();
    expect(h.opened).toHaveLength(1);
    expect(h.notices.map((n) => n.text)).toEqual(["已通过 SHA-256 校验，正在打开…"]);
  });

  it("visits the hub website through the shell, else in a new window", async () => {
    const h = setup({ answers: { open_hub_website: () => ({ opened: false }) } });
    h.hub.openHubExplorerDialog();
    h.click("[data-hub-visit]");
    await h.settle();
    expect(h.invoke).toHaveBeenCalledWith("open_hub_website", undefined);
    expect(h.windows).toEqual([]);
    const plain = setup({ shell: { hub: { fetchIndex: async () => indexReply() } } });
    plain.hub.openHubExplorerDialog();
    plain.click("[data-hub-visit]");
    expect(plain.windows).toEqual([new URL(HUB_INDEX_URL).origin]);
  });

  it("hands a direct-path download to the shell's save", async () => {
    const bytes = new Uint8Array([0x50, 0x4b, 0x03, 0x04, 1, 2, 3]);
    const digest = Array.from(new Uint8Array(await crypto.subtle.digest("SHA-256", bytes)), (b) => b.toString(16).padStart(2, "0")).join("");
    const index = { ...INDEX, assets: [{ ...INDEX.assets[2], editions: [{ ...edition("en", "odd.velm", "d", 7), sha256: digest }] }] };
    const saveOriginal = vi.fn(async (_input: { name: string; bytes: Uint8Array }) => ({ status: "available" }));
    const fetchStub = vi.fn(async () => new Response(bytes, { status: 200 }));
    vi.stubGlobal("fetch", fetchStub);
    try {
      const h = setup({ shell: { hub: { fetchIndex: async () => ({ status: "available", data: { index } }) }, saveOriginal } });
      h.hub.openHubExplorerDialog();
      await h.settle();
      await h.hub.handleHubAssetAction("cy/odd", "save");
      expect(saveOriginal).toHaveBeenCalledTimes(1);
      expect(saveOriginal.mock.calls[0]?.[0].name).toBe("odd.velm");
      expect(h.status()).toBe("已通过 SHA-256 校验并保存到本地。");
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
