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
  ["agentConfig.preview", (s) => s.agentConfig.preview({ agentId: "a", assetPaths: [] })],
  ["agentConfig.apply", (s) => s.agentConfig.apply({ agentId: "a", assetPaths: [], expectedAfterSha256: "x" })],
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
