import { describe, expect, it, vi } from "vitest";
import { createNativeShell, type Invoke, type NativeShell } from "../../src/boot/native-shell";

const notFound = (command: string) => Promise.reject(new Error(`Command ${command} not found`));

function shellWith(invoke: Invoke, readSource: object = {}) {
  const base = { theme: { toggle: vi.fn() }, navigation: { marker: true }, pickFiles: vi.fn(), saveOriginal: vi.fn() };
  const spy = vi.fn(invoke);
  const shell = createNativeShell({ baseShell: base, invoke: spy, readSource });
  return { shell, invoke: spy, base };
}

/** Every member that reaches a native command, called with harmless arguments. */
const MEMBERS: [string, (shell: NativeShell) => Promise<unknown>][] = [
  ["pickFiles", (s) => s.pickFiles()],
  ["openOfficialWebsite", (s) => s.openOfficialWebsite("en")],
  ["agentConfig.preview", (s) => s.agentConfig.preview({ agentId: "a", assetPaths: ["/a.velm"] })],
  ["agentConfig.apply", (s) => s.agentConfig.apply({ agentId: "a", assetPaths: ["/a.velm"], expectedAfterSha256: "x" })],
  ["llmSecrets.get", (s) => s.llmSecrets.get()],
  ["llmSecrets.set", (s) => s.llmSecrets.set("k")],
  ["llmSecrets.clear", (s) => s.llmSecrets.clear()],
  ["updates.getInfo", (s) => s.updates.getInfo()],
  ["updates.check", (s) => s.updates.check({ force: true })],
  ["updates.openDownload", (s) => s.updates.openDownload("page", "zh")],
  ["updates.installAndRelaunch", (s) => s.updates.installAndRelaunch()],
];

describe("native shell common rules", () => {
  it("keeps the page shell's other members", () => {
    const { shell, base } = shellWith(notFound);
    expect(shell["navigation"]).toBe(base.navigation);
    expect(shell["theme"]).toBe(base.theme);
    expect(shell.pickFiles).not.toBe(base.pickFiles);
  });

  it.each(MEMBERS)("%s answers cancelled without invoking once the shell is disposed", async (_name, call) => {
    const { shell, invoke } = shellWith(() => Promise.resolve({ status: "available", data: {}, opened: true }));
    shell.dispose();
    expect(await call(shell)).toEqual({ status: "cancelled" });
    expect(invoke).not.toHaveBeenCalled();
  });

  it.each(MEMBERS)("%s answers cancelled when the shell was disposed while the command ran", async (_name, call) => {
    let finish!: (value: unknown) => void;
    const { shell } = shellWith(() => new Promise((resolve) => (finish = resolve)));
    const pending = call(shell);
    shell.dispose();
    finish({ status: "available", data: {}, opened: true });
    expect(await pending).toEqual({ status: "cancelled" });
  });

  it.each([
    ["pickFiles", { status: "failed", error: { code: "reader.native-picker-failed", message: "原生文件选取未完成。" } }],
    ["openOfficialWebsite", { status: "failed", error: { code: "reader.external-link-unavailable" } }],
    ["agentConfig.preview", { status: "failed", error: { code: "agent_config.io_failed" } }],
    ["agentConfig.apply", { status: "failed", error: { code: "agent_config.io_failed" } }],
    ["llmSecrets.get", { status: "unavailable" }],
    ["llmSecrets.set", { status: "unavailable" }],
    ["llmSecrets.clear", { status: "unavailable" }],
    ["updates.getInfo", { status: "unavailable" }],
    ["updates.check", { status: "unavailable" }],
    ["updates.openDownload", { status: "failed", error: { code: "reader.external-link-unavailable" } }],
    ["updates.installAndRelaunch", { status: "failed", error: { code: "reader.update.install-failed" } }],
  ])("%s turns a command the native side does not know into its fallback", async (name, expected) => {
    const { shell } = shellWith((command) => notFound(command));
    const call = MEMBERS.find(([member]) => member === name)![1];
    expect(await call(shell)).toEqual(expected);
  });
});

describe("pickFiles", () => {
  it("reduces the picked files to name and selection id", async () => {
    const { shell, invoke } = shellWith(async () => ({
      status: "available",
      data: { files: [{ name: "a.velm", selectionId: "selection-1", bytes: [1, 2], path: "/home/x/a.velm" }] },
    }));
    expect(await shell.pickFiles()).toEqual({ status: "available", data: { files: [{ name: "a.velm", selectionId: "selection-1" }] } });
    expect(invoke).toHaveBeenCalledWith("pick_files", undefined);
  });

  it("passes a non-available reply on unchanged", async () => {
    const reply = { status: "failed", error: { code: "reader.native-too-many-files" } };
    const { shell } = shellWith(async () => reply);
    expect(await shell.pickFiles()).toBe(reply);
  });

  it("refuses an overlapping pick and allows the next one after the first ends", async () => {
    let finish!: (value: unknown) => void;
    const { shell, invoke } = shellWith(() => new Promise((resolve) => (finish = resolve)));
    const first = shell.pickFiles();
    expect(await shell.pickFiles()).toEqual({ status: "cancelled" });
    expect(invoke).toHaveBeenCalledTimes(1);
    finish({ status: "cancelled" });
    await first;
    void shell.pickFiles();
    expect(invoke).toHaveBeenCalledTimes(2);
  });
});

describe("read-source members", () => {
  it("hands the export object itself to the read source's save", async () => {
    const saveOriginal = vi.fn(async (_exported: unknown) => ({ status: "available", data: { saved: true } }));
    const { shell } = shellWith(notFound, { saveOriginal });
    const exported = { name: "a.velm" };
    expect(await shell.saveOriginal(exported)).toEqual({ status: "available", data: { saved: true } });
    expect(saveOriginal.mock.calls[0]![0]).toBe(exported);
    expect(await shellWith(notFound).shell.saveOriginal(exported)).toEqual({ status: "unavailable" });
  });

  it.each([
    ["an empty id", "", { status: "available", data: { path: "/p", fileName: "p", isLocalFile: true } }],
    ["a non-text id", 7, { status: "available", data: { path: "/p", fileName: "p", isLocalFile: true } }],
    ["a reply without data", "s1", { status: "available" }],
    ["a denied reply", "s1", { status: "denied" }],
  ])("getSessionLocalPath answers unavailable for %s", async (_case, id, reply) => {
    const { shell } = shellWith(notFound, { getLocalPath: async () => reply });
    expect(await shell.getSessionLocalPath(id)).toEqual({ status: "unavailable" });
  });

  it("getSessionLocalPath passes on the path record only", async () => {
    const getLocalPath = vi.fn(async () => ({ status: "available", data: { path: "/d/a.velm", fileName: "a.velm", isLocalFile: true, extra: 1 } }));
    const { shell } = shellWith(notFound, { getLocalPath });
    expect(await shell.getSessionLocalPath("s1")).toEqual({
      status: "available",
      data: { path: "/d/a.velm", fileName: "a.velm", isLocalFile: true },
    });
    const thrower = shellWith(notFound, { getLocalPath: () => Promise.reject(new Error("x")) }).shell;
    expect(await thrower.getSessionLocalPath("s1")).toEqual({ status: "unavailable" });
    shell.dispose();
    expect(await shell.getSessionLocalPath("s1")).toEqual({ status: "unavailable" });
  });
});

describe("facets", () => {
  it("sends the agent server name only when it is not blank", async () => {
    const { shell, invoke } = shellWith(async () => ({ status: "ok" }));
    await shell.agentConfig.preview({ agentId: "claude", assetPaths: ["/a"], serverName: "  " });
    await shell.agentConfig.apply({ agentId: "claude", assetPaths: ["/a"], expectedAfterSha256: "ab", serverName: "velm" });
    expect(invoke.mock.calls).toEqual([
      ["preview_local_agent_config", { agentId: "claude", assetPaths: ["/a"] }],
      ["apply_local_agent_config", { agentId: "claude", assetPaths: ["/a"], expectedAfterSha256: "ab", serverName: "velm" }],
    ]);
  });

  it("checks an agent request before any call and trims what it sends", async () => {
    const { shell, invoke } = shellWith(async () => ({ status: "available", data: {} }));
    const refused: [string, () => Promise<unknown>][] = [
      ["blank host", () => shell.agentConfig.preview({ agentId: "", assetPaths: ["/a.velm"] })],
      ["no paths", () => shell.agentConfig.preview({ agentId: "cursor", assetPaths: [] })],
      ["paths not a list", () => shell.agentConfig.preview({ agentId: "cursor", assetPaths: "/a.velm" as never })],
      ["blank digest", () => shell.agentConfig.apply({ agentId: "cursor", assetPaths: ["/a.velm"], expectedAfterSha256: "  " })],
      ["no digest", () => shell.agentConfig.apply({ agentId: "cursor", assetPaths: ["/a.velm"] })],
    ];
    for (const [label, call] of refused) expect([label, await call()]).toEqual([label, { status: "unavailable" }]);
    expect(invoke).not.toHaveBeenCalled();

    await shell.agentConfig.apply({ agentId: "cursor", assetPaths: ["/a.velm"], expectedAfterSha256: " ab ", serverName: " velm " });
    expect(invoke.mock.calls).toEqual([
      ["apply_local_agent_config", { agentId: "cursor", assetPaths: ["/a.velm"], expectedAfterSha256: "ab", serverName: "velm" }],
    ]);
  });

  it("turns an empty agent reply into the failure fallback", async () => {
    const { shell } = shellWith(async () => null);
    expect(await shell.agentConfig.preview({ agentId: "cursor", assetPaths: ["/a.velm"] })).toEqual({
      status: "failed",
      error: { code: "agent_config.io_failed" },
    });
  });

  it("opens the website with the interface language and reads `opened`", async () => {
    const replies = [{ opened: true }, { opened: false }];
    const { shell, invoke } = shellWith(async () => replies.shift());
    expect(await shell.openOfficialWebsite("en")).toEqual({ status: "available" });
    expect(await shell.openOfficialWebsite("fr")).toEqual({ status: "failed", error: { code: "reader.external-link-unavailable" } });
    expect(invoke.mock.calls).toEqual([
      ["account_open_website", { language: "en" }],
      ["account_open_website", { language: "zh" }],
    ]);
  });

  it("maps the update commands' arguments and replies", async () => {
    const answers: Record<string, unknown> = {
      reader_app_info: { status: "denied" },
      check_for_updates: { status: "up-to-date", data: { version: "0.3.10" } },
      open_update_download: { opened: true },
      install_update_and_relaunch: "relaunching",
    };
    const { shell, invoke } = shellWith(async (command) => answers[command]);
    expect(await shell.updates.getInfo()).toEqual({ status: "unavailable" });
    expect(await shell.updates.check()).toEqual({ status: "up-to-date", data: { version: "0.3.10" } });
    await shell.updates.check({ force: true });
    expect(await shell.updates.openDownload("elsewhere", "en")).toEqual({ status: "available" });
    expect(await shell.updates.installAndRelaunch()).toEqual({ status: "failed", error: { code: "reader.update.install-failed" } });
    expect(invoke.mock.calls.slice(1, 4)).toEqual([
      ["check_for_updates", undefined],
      ["check_for_updates", { force: true }],
      ["open_update_download", { target: "installer", language: "en" }],
    ]);
    answers["check_for_updates"] = { status: "busy" };
    expect(await shell.updates.check()).toEqual({ status: "unavailable" });
  });

  it("passes the LLM key replies on", async () => {
    const { shell, invoke } = shellWith(async (command) =>
      command === "llm_key_get" ? { status: "available", hasKey: true, key: "sk" } : { status: "error", code: "keychain" });
    expect(await shell.llmSecrets.get()).toEqual({ status: "available", hasKey: true, key: "sk" });
    expect(await shell.llmSecrets.set("new")).toEqual({ status: "error", code: "keychain" });
    expect(invoke).toHaveBeenCalledWith("llm_key_set", { key: "new" });
  });
});

describe("bookshelf facet", () => {
  it("sends the item id and reads the list of an available reply", async () => {
    const items = [{ itemId: "i1", title: "A", fileName: "a.velm" }];
    const { shell, invoke } = shellWith(async (command) =>
      command === "list_local_assets" ? { status: "available", data: { items } } : { status: "available", data: { items: [] } });
    expect(await shell.localAssets.list()).toEqual(items);
    expect(await shell.localAssets.removeItem("i1")).toEqual([]);
    expect(invoke.mock.calls).toEqual([
      ["list_local_assets", undefined],
      ["remove_local_asset_item", { itemId: "i1" }],
    ]);
  });

  it.each([
    ["a denied reply", async () => ({ status: "denied" })],
    ["items that are not a list", async () => ({ status: "available", data: { items: { 0: "x" } } })],
    ["a rejected call", (command: string) => notFound(command)],
    ["a failed write", async () => ({ status: "failed", error: { code: "reader.native-save-failed" } })],
  ])("answers no list for %s, never an empty one", async (_case, invoke) => {
    const { shell } = shellWith(invoke as Invoke);
    expect(await shell.localAssets.list()).toBeNull();
    expect(await shell.localAssets.removeItem("i1")).toBeNull();
  });

  it("checks item ids before invoking", async () => {
    const { shell, invoke } = shellWith(async () => ({ status: "available", data: { items: [1] } }));
    expect(await shell.localAssets.openItem("")).toEqual({ status: "unavailable" });
    expect(await shell.localAssets.openItem(3)).toEqual({ status: "unavailable" });
    expect(await shell.localAssets.removeItem(null)).toBeNull();
    expect(invoke).not.toHaveBeenCalled();
    shell.dispose();
    expect(await shell.localAssets.list()).toBeNull();
    expect(await shell.localAssets.openItem("i1")).toEqual({ status: "unavailable" });
    expect(invoke).not.toHaveBeenCalled();
  });

  it.each([
    [
      "an available file, reduced to name and selection id",
      { status: "available", data: { file: { name: "a.velm", selectionId: "s1", path: "/home/u/a.velm" }, items: [] } },
      { status: "available", data: { file: { name: "a.velm", selectionId: "s1" } } },
    ],
    ["a failure, unchanged", { status: "failed", error: { code: "reader.bookshelf.missing" } }, { status: "failed", error: { code: "reader.bookshelf.missing" } }],
    ["no reply", undefined, { status: "failed" }],
  ])("openItem passes on %s", async (_case, reply, expected) => {
    const { shell, invoke } = shellWith(async () => reply);
    expect(await shell.localAssets.openItem("i1")).toEqual(expected);
    expect(invoke).toHaveBeenCalledWith("open_local_asset_item", { itemId: "i1" });
  });

  it("openItem turns a rejected call into the file fallback and keeps a reply that lands after dispose", async () => {
    expect(await shellWith(notFound).shell.localAssets.openItem("i1")).toEqual({
      status: "failed",
      error: { code: "reader.native-file-unavailable" },
    });
    let finish!: (value: unknown) => void;
    const { shell } = shellWith(() => new Promise((resolve) => (finish = resolve)));
    const pending = shell.localAssets.openItem("i1");
    shell.dispose();
    finish({ status: "available", data: { file: { name: "a.velm", selectionId: "s1" } } });
    expect(await pending).toEqual({ status: "available", data: { file: { name: "a.velm", selectionId: "s1" } } });
  });

  it("records an open through the read source and answers its list", async () => {
    const recordLocalAsset = vi.fn(async () => ({ status: "available", data: { items: [{ itemId: "i9" }] } }));
    const { shell, invoke } = shellWith(notFound, { recordLocalAsset });
    expect(await shell.localAssets.recordOpen({ sessionId: "s1", sampleSlug: "velm-whitepaper", title: "T" })).toEqual([{ itemId: "i9" }]);
    expect(recordLocalAsset).toHaveBeenCalledWith("s1", { sampleSlug: "velm-whitepaper", title: "T" });
    expect(invoke).not.toHaveBeenCalled();
    expect(await shellWith(notFound).shell.localAssets.recordOpen({ sessionId: "s1" })).toBeNull();
    const failing = shellWith(notFound, { recordLocalAsset: () => Promise.reject(new Error("x")) }).shell;
    expect(await failing.localAssets.recordOpen({ sessionId: "s1" })).toBeNull();
  });
});

/** Library members, each with the command and arguments it sends and its fallback code. */
const LIBRARY: [string, (shell: NativeShell) => Promise<unknown>, string, Record<string, unknown> | undefined, string][] = [
  ["listCatalog", (s) => s.library.listCatalog(), "fetch_library_catalog", undefined, "reader.library.catalog-unavailable"],
  ["listBundledCatalog", (s) => s.library.listBundledCatalog(), "fetch_library_catalog", { bundledOnly: true }, "reader.library.catalog-unavailable"],
  ["downloadAsset", (s) => s.library.downloadAsset("w"), "download_library_asset", { workSlug: "w", lang: "zh-CN" }, "reader.library.download-failed"],
  ["openAsset", (s) => s.library.openAsset("w", "en"), "open_library_asset", { workSlug: "w", lang: "en" }, "reader.library.open-failed"],
  ["saveAsset", (s) => s.library.saveAsset("w", "en"), "save_library_asset", { workSlug: "w", lang: "en" }, "reader.native-save-failed"],
  ["openOfficialWhitepaper", (s) => s.library.openOfficialWhitepaper(), "open_official_whitepaper", { lang: "zh-CN" }, "reader.library.open-failed"],
  ["syncOfficialWhitepaper", (s) => s.library.syncOfficialWhitepaper("en"), "sync_official_whitepaper", { lang: "en" }, "reader.library.download-failed"],
];

describe("library facet", () => {
  it.each(LIBRARY)("%s sends its command and turns a rejected call into its fallback", async (_name, member, command, args, code) => {
    const { shell, invoke } = shellWith(notFound);
    expect(await member(shell)).toEqual({ status: "failed", error: { code } });
    expect(invoke).toHaveBeenCalledWith(command, args);
    const silent = shellWith(async () => undefined).shell;
    expect(await member(silent)).toEqual({ status: "failed", error: { code } });
  });

  it.each(LIBRARY)("%s answers cancelled when the shell was disposed while the command ran", async (_name, member) => {
    let finish!: (value: unknown) => void;
    const { shell } = shellWith(() => new Promise((resolve) => (finish = resolve)));
    const pending = member(shell);
    shell.dispose();
    finish({ status: "available", data: { catalog: {}, file: { name: "a", selectionId: "b" } } });
    expect(await pending).toEqual({ status: "cancelled" });
  });

  it("answers a disposed shell without invoking: cancelled for the catalog, unavailable for the others", async () => {
    const { shell, invoke } = shellWith(async () => ({ status: "available" }));
    shell.dispose();
    for (const [name, member] of LIBRARY) {
      const expected = name.endsWith("Catalog") ? "cancelled" : "unavailable";
      expect(await member(shell), name).toEqual({ status: expected });
    }
    expect(invoke).not.toHaveBeenCalled();
  });

  it.each([
    ["an empty slug", (s: NativeShell) => s.library.openAsset("", "en")],
    ["a non-text slug", (s: NativeShell) => s.library.downloadAsset(7)],
    ["an empty language", (s: NativeShell) => s.library.saveAsset("w", "")],
    ["a non-text language", (s: NativeShell) => s.library.openOfficialWhitepaper(1)],
  ])("refuses %s without invoking", async (_case, member) => {
    const { shell, invoke } = shellWith(async () => ({ status: "available" }));
    expect(await member(shell)).toEqual({ status: "unavailable" });
    expect(invoke).not.toHaveBeenCalled();
  });

  it("keeps only the catalog of an available catalog reply and passes others on", async () => {
    const replies: unknown[] = [
      { status: "available", data: { catalog: { source: "cache", works: [] }, etag: "x" } },
      { status: "denied" },
    ];
    const { shell } = shellWith(async () => replies.shift());
    expect(await shell.library.listCatalog()).toEqual({ status: "available", data: { catalog: { source: "cache", works: [] } } });
    expect(await shell.library.listBundledCatalog()).toEqual({ status: "denied" });
  });

  it("shapes opened files: items only when a list, whitepaper version and source kept", async () => {
    const file = { name: "w.velm", selectionId: "s1", path: "/secret" };
    const replies: unknown[] = [
      { status: "available", data: { file, items: "not a list" } },
      { status: "available", data: { file, items: [{ itemId: "i" }], path: "/x" } },
      { status: "available", data: { file, version: "2", source: "builtin", items: [] } },
    ];
    const { shell } = shellWith(async () => replies.shift());
    const shaped = { name: "w.velm", selectionId: "s1" };
    expect(await shell.library.openAsset("w")).toEqual({ status: "available", data: { file: shaped } });
    expect(await shell.library.openAsset("w")).toEqual({ status: "available", data: { file: shaped, items: [{ itemId: "i" }] } });
    expect(await shell.library.openOfficialWhitepaper("en")).toEqual({
      status: "available",
      data: { file: shaped, version: "2", source: "builtin", items: [] },
    });
  });
});

describe("hub facet", () => {
  const request = { url: "https://h/a.velm", fileName: "a.velm", expectedSha256: "ab".repeat(32) };

  it("reads the index of an available reply and passes other replies on", async () => {
    const replies: unknown[] = [{ status: "available", data: { index: { schema: "s" }, extra: 1 } }, { status: "failed", error: { code: "reader.hub.http-failed" } }];
    const { shell, invoke } = shellWith(async () => replies.shift());
    expect(await shell.hub.fetchIndex()).toEqual({ status: "available", data: { index: { schema: "s" } } });
    expect(await shell.hub.fetchIndex()).toEqual({ status: "failed", error: { code: "reader.hub.http-failed" } });
    expect(invoke).toHaveBeenCalledWith("fetch_hub_index", undefined);
    expect(await shellWith(notFound).shell.hub.fetchIndex()).toEqual({ status: "failed", error: { code: "reader.hub.offline" } });
  });

  it("sends the download arguments with a null fallback and open as the default mode", async () => {
    const { shell, invoke } = shellWith(async () => ({ status: "cancelled" }));
    await shell.hub.downloadVerified({ ...request, fallbackUrl: "" });
    await shell.hub.downloadVerified({ ...request, fallbackUrl: "https://g/a.velm", mode: "save" });
    await shell.hub.downloadVerified({ ...request, mode: "delete" });
    expect(invoke.mock.calls).toEqual([
      ["download_hub_asset_verified", { ...request, fallbackUrl: null, mode: "open" }],
      ["download_hub_asset_verified", { ...request, fallbackUrl: "https://g/a.velm", mode: "save" }],
      ["download_hub_asset_verified", { ...request, fallbackUrl: null, mode: "open" }],
    ]);
  });

  it.each([
    ["url", { ...request, url: "" }],
    ["fileName", { ...request, fileName: 5 }],
    ["expectedSha256", { url: "https://h/a.velm", fileName: "a.velm" }],
  ])("refuses a download without a usable %s", async (_field, bad) => {
    const { shell, invoke } = shellWith(async () => ({ status: "available" }));
    expect(await shell.hub.downloadVerified(bad)).toEqual({ status: "unavailable" });
    expect(invoke).not.toHaveBeenCalled();
  });

  it("shapes an opened download, passes a save reply on and answers a disposed shell", async () => {
    const data = { file: { name: "a.velm", selectionId: "s1", path: "/p" }, sha256: "ab", bytes: 9, saved: false };
    const { shell } = shellWith(async () => ({ status: "available", data }));
    expect(await shell.hub.downloadVerified(request)).toEqual({
      status: "available",
      data: { file: { name: "a.velm", selectionId: "s1" }, sha256: "ab", bytes: 9 },
    });
    expect(await shell.hub.downloadVerified({ ...request, mode: "save" })).toEqual({ status: "available", data });
    expect(await shellWith(notFound).shell.hub.downloadVerified(request)).toEqual({ status: "failed", error: { code: "reader.hub.offline" } });
    shell.dispose();
    expect(await shell.hub.downloadVerified(request)).toEqual({ status: "unavailable" });
    expect(await shell.hub.fetchIndex()).toEqual({ status: "cancelled" });
    expect(await shell.openHubWebsite()).toEqual({ status: "cancelled" });
  });

  it("opens the hub website and reads `opened`", async () => {
    const replies: unknown[] = [{ opened: true }, { opened: "yes" }];
    const { shell, invoke } = shellWith(async () => replies.shift());
    expect(await shell.openHubWebsite()).toEqual({ status: "available" });
    expect(await shell.openHubWebsite()).toEqual({ status: "failed", error: { code: "reader.external-link-unavailable" } });
    expect(invoke).toHaveBeenCalledWith("open_hub_website", undefined);
  });
});
