// @vitest-environment happy-dom
import { describe, expect, it, vi } from "vitest";
import { createNativeShell } from "../../../src/boot/native-shell";
import { createAgentConnect, mapAgentApplyError, type AgentDocument, type AgentShell } from "../../../src/reader/agent/agent-connect-dialog";
import { createTranslator } from "../../../src/reader/settings/i18n";
import { replyFixture } from "../../support/reply-fixtures";

type ReplyRecord = { status: string; data: Record<string, unknown> };
const PREVIEW_EXISTING = replyFixture<ReplyRecord>("agent_config", "preview-existing");
const PREVIEW_NEW = replyFixture<ReplyRecord>("agent_config", "preview-new");
const APPLY_UPDATED = replyFixture<ReplyRecord>("agent_config", "apply-updated");
const APPLY_CREATED = replyFixture<ReplyRecord>("agent_config", "apply-created");
const APPLY_STALE = replyFixture("agent_config", "apply-stale");

const DIGEST = "ab".repeat(32);

function doc(overrides: Partial<AgentDocument> = {}): AgentDocument {
  return {
    tabId: "t1",
    title: "Main",
    sessionId: "s1",
    fileName: "main.velm",
    assetId: "asset",
    documentTitle: "Main work",
    judgmentIds: ["J1", "J2", "J3"],
    ...overrides,
  };
}

interface Setup {
  readonly answers?: Record<string, (args: Record<string, unknown> | undefined) => unknown>;
  readonly localPaths?: Record<string, { path: string; fileName: string; isLocalFile: boolean }>;
  readonly active?: AgentDocument | null;
  readonly others?: AgentDocument[];
  readonly shell?: AgentShell;
  readonly language?: "zh" | "en";
  readonly outcomes?: ("saved" | "cancelled" | "failed")[];
}

function setup(options: Setup = {}) {
  document.body.innerHTML = '<dialog id="agentConnectDialog"></dialog>';
  const dialog = document.getElementById("agentConnectDialog") as HTMLDialogElement;
  const invoke = vi.fn(async (command: string, args?: Record<string, unknown>) => {
    const answer = options.answers?.[command];
    if (answer === undefined) throw new Error(`Command ${command} not found`);
    return answer(args);
  });
  const readSource = {
    getLocalPath: async (sessionId: string) => {
      const found = options.localPaths?.[sessionId];
      return found ? { status: "available", data: found } : { status: "unavailable" };
    },
  };
  const shell = options.shell ?? createNativeShell({ baseShell: {}, invoke, readSource: readSource as never });
  const state = { mounted: true, language: options.language ?? ("zh" as "zh" | "en") };
  const { t } = createTranslator(() => state.language);
  const notices: { text: string; temporary: boolean }[] = [];
  const saves: number[] = [];
  const downloads: { name: string; type: string; text: Promise<string> }[] = [];
  const mount = new AbortController();
  const agent = createAgentConnect({
    dialog,
    signal: mount.signal,
    shell,
    t,
    getLanguage: () => state.language,
    mounted: () => state.mounted,
    notice: (text, o = {}) => notices.push({ text, temporary: o.temporary === true }),
    activeDocument: () => (options.active === undefined ? doc() : options.active),
    otherDocuments: () => options.others ?? [],
    save: () => saves.push(1),
    platformHints: () => ({ dataPlatform: "linux", userAgent: "", platform: "" }),
    download: async (blob, name) => {
      downloads.push({ name, type: blob.type, text: blob.text() });
      return options.outcomes?.shift() ?? "saved";
    },
  });
  const q = <T extends Element = HTMLElement>(selector: string) => dialog.querySelector<T>(selector);
  const click = (selector: string) => q(selector)?.click();
  const status = () => q("#agentConnectStatus")?.textContent;
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
  const type = (selector: string, value: string) => {
    const field = q<HTMLInputElement>(selector) as HTMLInputElement;
    field.value = value;
    field.dispatchEvent(new Event("input", { bubbles: true }));
  };
  return { dialog, invoke, agent, state, notices, saves, downloads, q, click, status, settle, type, mount };
}

const LOCAL = { s1: { path: "/home/u/main.velm", fileName: "main.velm", isLocalFile: true } };
// The native preview reply, with the digest and warnings a test wants.
const previewData = (overrides: Record<string, unknown> = {}) => ({
  ...PREVIEW_EXISTING.data,
  after_sha256: DIGEST,
  warnings: ["Existing velm entry will be updated."],
  ...overrides,
});

describe("agent connection dialog: opening", () => {
  it("refuses without an opened document", async () => {
    const h = setup({ active: null });
    await h.agent.openAgentConnectDialog();
    expect(h.dialog.open).toBe(false);
    expect(h.notices).toEqual([{ text: "仅支持在已打开作品时生成连接配置。", temporary: false }]);
  });

  it("shows the placeholder path, the save hint and a disabled preview for a document without disk path", async () => {
    const h = setup({ active: doc({ sessionId: null, fileName: "", assetId: "sample" }), answers: {} });
    await h.agent.openAgentConnectDialog();
    expect(h.dialog.open).toBe(true);
    expect(h.q<HTMLInputElement>("#agentConnectPathInput")?.value).toBe("~/Documents/sample.velm");
    expect(h.q("#agentConnectPathNote")?.textContent).toContain("尚无磁盘路径");
    const preview = h.q<HTMLButtonElement>("[data-agent-preview]") as HTMLButtonElement;
    expect(preview.disabled).toBe(true);
    expect(preview.title).toBe("请先保存原文件到本地或在上方填入有效磁盘路径后再应用。");
    h.click("[data-agent-save]");
    expect(h.saves).toHaveLength(1);
    expect(h.dialog.open).toBe(false);
  });

  it("reads local paths of this and other tabs; selected tabs and extra paths become --asset pairs", async () => {
    const h = setup({
      localPaths: {
        ...LOCAL,
        s2: { path: "/w/two.velm", fileName: "two.velm", isLocalFile: true },
        s3: { path: "/w/three.velm", fileName: "three.velm", isLocalFile: true },
        s4: { path: "/w/memory.velm", fileName: "memory.velm", isLocalFile: false },
      },
      others: [doc({ tabId: "t2", sessionId: "s2", title: "" }), doc({ tabId: "t3", sessionId: "s3" }), doc({ tabId: "t4", sessionId: "s4" })],
    });
    await h.agent.openAgentConnectDialog();
    expect(h.q<HTMLInputElement>("#agentConnectPathInput")?.value).toBe("/home/u/main.velm");
    expect(h.agent.state.openTabEntries.map((e) => [e.title, e.path])).toEqual([
      ["two.velm", "/w/two.velm"],
      ["Main", "/w/three.velm"],
    ]);
    h.click('[data-agent-tab="0"]');
    h.click('[data-agent-tab="1"]');
    h.click("[data-agent-add]");
    h.type('[data-agent-extra="0"]', "/w/two.velm");
    h.click("[data-agent-add]");
    h.type('[data-agent-extra="1"]', "/w/extra.velm");
    const mcp = h.q("#agentConnectMcp")?.textContent ?? "";
    expect(mcp.match(/"--asset"/g)).toHaveLength(4);
    expect(h.q("#agentConnectCli")?.textContent).toContain("--judgment-id J1,J2 ");
  });

  it("escapes hostile tab titles and paths", async () => {
    const hostile = '<img src=x onerror="alert(1)">';
    const h = setup({
      localPaths: { ...LOCAL, s2: { path: `/w/${hostile}.velm`, fileName: "x.velm", isLocalFile: true } },
      others: [doc({ tabId: "t2", sessionId: "s2", title: hostile })],
    });
    await h.agent.openAgentConnectDialog();
    h.click('[data-agent-tab="0"]');
    expect(h.dialog.querySelector("img")).toBeNull();
    expect(h.q('[data-agent-tab="0"]')?.textContent).toBe(`✓ ${hostile}`);
    expect(h.q("#agentConnectMcp")?.textContent).toContain(hostile.replace(/"/g, '\\"'));
  });
});

describe("agent connection dialog: preview and apply", () => {
  it("previews, shows the panel, and applies with the previewed digest", async () => {
    const h = setup({
      localPaths: LOCAL,
      answers: {
        preview_local_agent_config: () => ({ status: "available", data: previewData() }),
        apply_local_agent_config: () => APPLY_UPDATED,
      },
    });
    await h.agent.openAgentConnectDialog();
    h.click("[data-agent-preview]");
    expect(h.status()).toBe("正在生成本机配置预览…");
    await h.settle();
    expect(h.invoke).toHaveBeenCalledWith("preview_local_agent_config", {
      agentId: "opencode",
      assetPaths: ["/home/u/main.velm"],
    });
    const panel = h.q("#agentConnectPreview")?.textContent ?? "";
    expect(panel).toContain(`SHA-256: ${DIGEST.slice(0, 16)}…`);
    expect(panel).toContain("Existing velm entry will be updated.");
    expect(panel).toContain(String(PREVIEW_EXISTING.data.backup_path));
    // Both texts of the native reply are shown: the file as it is and as it will be.
    const [before, after] = [...(h.q("#agentConnectPreview")?.querySelectorAll("pre") ?? [])].map((pre) => pre.textContent);
    expect(before).toBe(PREVIEW_EXISTING.data.before_preview);
    expect(after).toBe(PREVIEW_EXISTING.data.after_preview);
    h.click("[data-agent-confirm]");
    expect(h.q("[data-agent-confirm]")?.textContent).toBe("正在写入本机配置…");
    await h.settle();
    expect(h.invoke).toHaveBeenLastCalledWith("apply_local_agent_config", {
      agentId: "opencode",
      assetPaths: ["/home/u/main.velm"],
      expectedAfterSha256: DIGEST,
    });
    const done = `已写入本机配置：${String(APPLY_UPDATED.data.target_path)}（原配置已备份至 ${String(APPLY_UPDATED.data.backup_path)}）`;
    expect(h.status()).toBe(done);
    expect(h.notices).toEqual([{ text: done, temporary: true }]);
    expect(h.q("#agentConnectPreview")).toBeNull();
  });

  it("shows the new-file texts for a config that does not exist yet", async () => {
    const h = setup({
      localPaths: LOCAL,
      answers: {
        preview_local_agent_config: () => PREVIEW_NEW,
        apply_local_agent_config: () => APPLY_CREATED,
      },
    });
    await h.agent.openAgentConnectDialog();
    h.click("[data-agent-preview]");
    await h.settle();
    expect(h.q("#agentConnectPreview")?.textContent).toContain("（新建文件）");
    expect(h.q("#agentConnectPreview")?.textContent).toContain("目标配置文件尚不存在");
    expect(h.q("#agentConnectPreview")?.querySelectorAll("pre")[1]?.textContent).toBe(PREVIEW_NEW.data.after_preview);
    h.click("[data-agent-confirm]");
    await h.settle();
    expect(h.status()).toBe(`已新建并写入本机配置：${String(APPLY_CREATED.data.target_path)}`);
  });

  it("drops the held preview when the host changes or the path is typed", async () => {
    const h = setup({
      localPaths: LOCAL,
      answers: { preview_local_agent_config: () => ({ status: "available", data: previewData() }) },
    });
    await h.agent.openAgentConnectDialog();
    h.click("[data-agent-preview]");
    await h.settle();
    h.type("#agentConnectPathInput", "relative/main.velm");
    expect(h.q("#agentConnectPreview")).toBeNull();
    expect(h.agent.state.applyPreview).toBeNull();
    expect(h.q<HTMLButtonElement>("[data-agent-preview]")?.disabled).toBe(true);
    expect(h.q("#agentConnectCli")?.textContent).toContain("'relative/main.velm'");
    h.type("#agentConnectPathInput", "/home/u/main.velm");
    h.click("[data-agent-preview]");
    await h.settle();
    h.click('[data-agent-host="codex"]');
    expect(h.agent.state.applyPreview).toBeNull();
    expect(h.q("#agentConnectMcp")?.textContent).toContain("[mcp_servers.velm]");
  });

  it.each([
    [
      (APPLY_STALE.error as { code: string }).code,
      (APPLY_STALE.error as { message: string }).message,
      "写入前校验未通过：预览摘要已过期，请重新预览后再写入。",
    ],
    ["agent_config.symlink_refused", "x", "安全拦截：目标路径或其父目录包含符号链接，已拒绝读写。"],
    ["agent_config.malformed_config", "", "现有配置文件格式异常，已拒绝覆盖以保护你的原有配置。"],
    ["agent_config.invalid_asset_paths", "", "请填写本机绝对 .velm 路径（不支持 ~ 缩写、相对路径、.. 越界或非 .velm 文件）。"],
    ["agent_config.too_large", "Existing config file exceeds 2 MiB safety limit.", "Existing config file exceeds 2 MiB safety limit."],
    ["agent_config.other", "", "写入本机配置失败，请检查文件权限后重试。"],
  ])("maps an apply failure %s to its text", async (code, message, expected) => {
    const h = setup({
      localPaths: LOCAL,
      answers: {
        preview_local_agent_config: () => ({ status: "available", data: previewData() }),
        apply_local_agent_config: () => ({ status: "failed", error: { code, message } }),
      },
    });
    await h.agent.openAgentConnectDialog();
    h.click("[data-agent-preview]");
    await h.settle();
    h.click("[data-agent-confirm]");
    await h.settle();
    expect(h.status()).toBe(expected);
    expect(h.agent.state.applyBusy).toBe(false);
  });

  it("maps an undeliverable preview to the generic text and translates into English", () => {
    const { t } = createTranslator(() => "en");
    expect(mapAgentApplyError("agent_config.sha256_mismatch", "", t)).toBe(
      "Pre-write verification failed: preview digest is stale. Please re-preview before applying.",
    );
    expect(mapAgentApplyError(undefined, undefined, t)).toBe("Could not apply local config. Check file permissions and retry.");
  });

  it("drops a reply that arrives after unmount", async () => {
    let finish: (value: unknown) => void = () => undefined;
    const h = setup({
      localPaths: LOCAL,
      answers: { preview_local_agent_config: () => new Promise((resolve) => (finish = resolve)) },
    });
    await h.agent.openAgentConnectDialog();
    h.click("[data-agent-preview]");
    await h.settle();
    h.state.mounted = false;
    finish({ status: "available", data: previewData() });
    await h.settle();
    expect(h.agent.state.applyPreview).toBeNull();
    expect(h.q("#agentConnectPreview")).toBeNull();
  });

  it("offers only copy and export without the native facet", async () => {
    const h = setup({ shell: {} });
    await h.agent.openAgentConnectDialog();
    expect(h.q("[data-agent-preview]")).toBeNull();
    expect(h.q('[data-agent-copy="mcp"]')?.classList.contains("primary")).toBe(true);
    h.click('[data-agent-host="codex"]');
    h.click("[data-agent-export]");
    await h.settle();
    expect(h.downloads.map((d) => [d.name, d.type])).toEqual([["codex-velm-mcp.toml", "application/toml;charset=utf-8"]]);
    expect(await h.downloads[0]?.text).toMatch(/required = true\n$/);
    expect(h.status()).toBe("已导出配置文件。");
  });

  it("says the snippet was exported only when the file was saved", async () => {
    const h = setup({ shell: {}, outcomes: ["failed", "cancelled"] });
    await h.agent.openAgentConnectDialog();
    h.click("[data-agent-export]");
    await h.settle();
    expect(h.status()).toBe("无法保存文件。");
    h.click("[data-agent-export]");
    await h.settle();
    expect(h.status()).toBe("");
  });

});
