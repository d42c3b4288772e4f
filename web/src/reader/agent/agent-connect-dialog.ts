// The "Connect Local Agent" dialog: binds the opened document (and optionally
// other local documents) to a local agent host. It shows the generated
// command lines and MCP snippet and, when the shell offers the agent
// configuration commands, previews the change to the host's file and applies
// it after the user confirms. Any change of host, platform or paths drops a
// held preview, so a confirm always writes exactly what was previewed.

import { escapeHtml } from "../ui/html";
import { redrawKeepingFocus } from "../ui/dialog-focus";
import {
  AGENT_HOSTS,
  AGENT_PLATFORMS,
  MAX_MCP_ASSETS,
  VELM_CLI_PACKAGE,
  buildAgentConnectBundle,
  detectHostPlatform,
  isValidAbsoluteVelmPath,
  type AgentConnectBundle,
  type AgentPlatform,
} from "./agent-connect";
import type { Translate } from "../library/library-format";

interface AgentReply {
  readonly status?: unknown;
  readonly data?: unknown;
  readonly error?: { readonly code?: unknown; readonly message?: unknown } | null;
}

interface AgentConfigRequest {
  readonly agentId: string;
  readonly assetPaths: readonly string[];
  readonly expectedAfterSha256?: string;
}

interface AgentShell {
  readonly agentConfig?: {
    preview?(request: AgentConfigRequest): Promise<unknown>;
    apply?(request: AgentConfigRequest): Promise<unknown>;
  };
  getSessionLocalPath?(sessionId: unknown): Promise<unknown>;
  // Saves a file the page made where the person chooses (the desktop shell).
  readonly downloads?: { save?(blob: Blob, fileName: string): Promise<SaveOutcome> };
}

/** How saving a file ended: written, dismissed by the person, or not written. */
type SaveOutcome = "saved" | "cancelled" | "failed";

/** What the dialog needs to know of one opened document. */
interface AgentDocument {
  readonly tabId: string;
  readonly title: string;
  readonly sessionId: unknown;
  readonly fileName: string;
  readonly assetId: string;
  readonly documentTitle: string;
  readonly judgmentIds: readonly string[];
}

interface AgentConnectContext {
  readonly dialog: HTMLDialogElement | null;
  readonly signal: AbortSignal;
  readonly shell: AgentShell;
  readonly t: Translate;
  getLanguage(): string;
  mounted(): boolean;
  notice(text: string, options?: { temporary?: boolean }): void;
  // The active tab's document, or null; and the other tabs with a document.
  activeDocument(): AgentDocument | null;
  otherDocuments(): readonly AgentDocument[];
  // Starts the reader's action that saves the document's file.
  save(): void;
  // The three values platform detection reads; default to the page's own.
  platformHints?(): { dataPlatform: unknown; userAgent: unknown; platform: unknown };
  // Saves a file; defaults to the shell's downloads, else a temporary link.
  download?(blob: Blob, name: string): Promise<SaveOutcome>;
}

interface PreviewRecord {
  readonly after_sha256?: unknown;
  readonly target_path?: unknown;
  readonly existed?: unknown;
  readonly backup_path?: unknown;
  readonly warnings?: unknown;
  readonly before_preview?: unknown;
  readonly after_preview?: unknown;
}

interface TabEntry {
  readonly tabId: string;
  readonly title: string;
  readonly fileName: string;
  readonly path: string;
  selected: boolean;
}

interface AgentConnectState {
  agentId: string;
  os: AgentPlatform;
  localPath: string;
  customPath: string | null;
  fileName: string;
  isLocalFile: boolean;
  judgmentIds: readonly string[];
  openTabEntries: TabEntry[];
  extraPaths: string[];
  applyPreview: PreviewRecord | null;
  applyBusy: boolean;
  statusText: string;
}

interface AgentConnect {
  readonly state: AgentConnectState;
  openAgentConnectDialog(): Promise<void>;
  renderAgentConnectDialog(): void;
  currentAgentConnectBundle(): AgentConnectBundle;
  hasNativeAgentApply(): boolean;
  copyAgentText(text: string): Promise<boolean>;
  exportAgentMcpSnippet(): Promise<void>;
  closeAgentConnectDialog(): void;
}

const GENERIC_FAILURE = "写入本机配置失败，请检查文件权限后重试。";
const SAVE_HINT = "请先保存原文件到本地或在上方填入有效磁盘路径后再应用。";
const INVALID_PATH = "请填写本机绝对 .velm 路径（不支持 ~ 缩写、相对路径、.. 越界或非 .velm 文件）。";
const MAX_EXTRA_PATHS = 15;

const MAPPED_ERRORS: Readonly<Record<string, string>> = Object.freeze({
  "agent_config.sha256_mismatch": "写入前校验未通过：预览摘要已过期，请重新预览后再写入。",
  "agent_config.symlink_refused": "安全拦截：目标路径或其父目录包含符号链接，已拒绝读写。",
  "agent_config.malformed_config": "现有配置文件格式异常，已拒绝覆盖以保护你的原有配置。",
  "agent_config.invalid_asset_paths": INVALID_PATH,
});

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

/** The text shown for a failed preview or apply. */
function mapAgentApplyError(code: unknown, message: unknown, t: Translate): string {
  const mapped = typeof code === "string" ? MAPPED_ERRORS[code] : undefined;
  if (mapped !== undefined) return t(mapped);
  const native = text(message).trim();
  return native !== "" ? native : t(GENERIC_FAILURE);
}

function replyError(reply: unknown): { code: unknown; message: unknown } {
  const error = isRecord(reply) && isRecord(reply.error) ? reply.error : {};
  return { code: error.code, message: error.message };
}

function defaultHints(): { dataPlatform: unknown; userAgent: unknown; platform: unknown } {
  const doc = typeof document === "undefined" ? null : document;
  const nav = typeof navigator === "undefined" ? null : navigator;
  return {
    dataPlatform: doc?.documentElement.getAttribute("data-platform") ?? "",
    userAgent: nav?.userAgent ?? "",
    platform: nav?.platform ?? "",
  };
}

/** A plain page (no desktop shell) hands the file to the browser, which keeps it. */
function linkDownload(blob: Blob, name: string): SaveOutcome {
  try {
    const url = URL.createObjectURL(blob);
    const link = document.createElement("a");
    link.href = url;
    link.download = name;
    link.hidden = true;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 1000);
    return "saved";
  } catch {
    return "failed";
  }
}

/** Saves through the shell when it can save files, else through a link. */
function saveFile(shell: AgentShell, blob: Blob, name: string): Promise<SaveOutcome> {
  const save = shell.downloads?.save;
  if (typeof save !== "function") return Promise.resolve(linkDownload(blob, name));
  return save.call(shell.downloads, blob, name).catch((): SaveOutcome => "failed");
}

/** The status text of an export's outcome; a dismissed save dialog says nothing. */
function saveStatus(outcome: SaveOutcome, savedText: string, t: (key: string) => string): string {
  if (outcome === "saved") return t(savedText);
  return outcome === "failed" ? t("无法保存文件。") : "";
}

function createAgentConnect(context: AgentConnectContext): AgentConnect {
  const { dialog, t } = context;
  const state: AgentConnectState = {
    agentId: "opencode",
    os: "macos",
    localPath: "",
    customPath: null,
    fileName: "work.velm",
    isLocalFile: false,
    judgmentIds: [],
    openTabEntries: [],
    extraPaths: [],
    applyPreview: null,
    applyBusy: false,
    statusText: "",
  };

  const english = (): boolean => context.getLanguage() === "en";
  const isOpen = (): boolean => dialog?.open === true;

  function hasNativeAgentApply(): boolean {
    const facet = context.shell.agentConfig;
    return typeof facet?.preview === "function" && typeof facet.apply === "function";
  }

  function currentAgentConnectBundle(): AgentConnectBundle {
    const primary = state.customPath !== null ? state.customPath : state.localPath;
    const list: string[] = [];
    if (primary.trim() !== "") list.push(primary.trim());
    for (const entry of state.openTabEntries) if (entry.selected) list.push(entry.path);
    for (const extra of state.extraPaths) if (extra.trim() !== "") list.push(extra.trim());
    return buildAgentConnectBundle(state.agentId, state.os, primary, list, state.fileName, state.judgmentIds);
  }

  function pathProblem(bundle: AgentConnectBundle): string {
    if (bundle.isPlaceholder || bundle.assetPaths.length === 0) return SAVE_HINT;
    if (!bundle.assetPaths.every((path) => isValidAbsoluteVelmPath(path))) return INVALID_PATH;
    return "";
  }

  function previewButtonMarkup(bundle: AgentConnectBundle): string {
    const problem = pathProblem(bundle);
    const disabled = problem !== "" || state.applyBusy;
    const title = problem !== "" ? t(problem) : t("预览并应用到本机");
    return (
      `<button type="button" class="agent-preview" data-agent-preview${disabled ? " disabled" : ""} ` +
      `title="${escapeHtml(title)}">${escapeHtml(t("预览并应用到本机"))}</button>`
    );
  }

  function pathNoteMarkup(bundle: AgentConnectBundle): string {
    if (bundle.isPlaceholder) {
      return (
        `<p class="agent-path-note">${escapeHtml(
          t("此作品来自内置或内存加载，尚无磁盘路径。可先「保存原文件」到本地，或在下方填入保存后的真实路径："),
        )} <button type="button" data-agent-save>${escapeHtml(t("保存原文件"))}</button></p>`
      );
    }
    if (!bundle.assetPaths.every((path) => isValidAbsoluteVelmPath(path))) {
      return `<p class="agent-path-note agent-path-invalid">${escapeHtml(t(INVALID_PATH))}</p>`;
    }
    const count =
      bundle.assetPaths.length > 1
        ? ` <span class="agent-badge">${escapeHtml(t("已绑定 {count} 个资产", { count: bundle.assetPaths.length }))}</span>`
        : "";
    return `<p class="agent-path-note"><span class="agent-badge">✓ ${escapeHtml(t("已读取本机磁盘路径"))}</span>${count}</p>`;
  }

  function previewPanelMarkup(preview: PreviewRecord): string {
    const existed = preview.existed === true;
    const warnings = Array.isArray(preview.warnings) ? preview.warnings.map(text).filter((w) => w !== "") : [];
    const busy = state.applyBusy ? " disabled" : "";
    return (
      '<section class="agent-preview-panel" id="agentConnectPreview">' +
      `<h3>${escapeHtml(t("本机配置变更预览（尚未写入磁盘）"))}</h3>` +
      `<p class="agent-digest">SHA-256: ${escapeHtml(text(preview.after_sha256).slice(0, 16))}…</p>` +
      `<p>${escapeHtml(t("目标配置文件"))}: <code>${escapeHtml(text(preview.target_path))}</code></p>` +
      `<p>${escapeHtml(
        existed
          ? t("写入前将把原配置文件原子备份至 {path}，仅无损更新 velm 条目，保留你原有的其他配置。", {
              path: text(preview.backup_path),
            })
          : t("目标配置文件尚不存在，确认后将安全新建该文件。"),
      )}</p>` +
      (warnings.length > 0 ? `<ul class="agent-warnings">${warnings.map((w) => `<li>${escapeHtml(w)}</li>`).join("")}</ul>` : "") +
      '<div class="agent-diff">' +
      `<figure><figcaption>${escapeHtml(t("变更前（原文件）"))}</figcaption><pre tabindex="0">${escapeHtml(
        existed ? text(preview.before_preview) : t("（新建文件）"),
      )}</pre></figure>` +
      `<figure><figcaption>${escapeHtml(t("变更后（待写入）"))}</figcaption><pre tabindex="0">${escapeHtml(text(preview.after_preview))}</pre></figure>` +
      "</div>" +
      `<button type="button" data-agent-cancel-preview${busy}>${escapeHtml(t("取消预览"))}</button>` +
      `<button type="button" data-agent-confirm${busy}>${escapeHtml(
        state.applyBusy ? t("正在写入本机配置…") : t("确认写入（自动备份 .bak）"),
      )}</button>` +
      "</section>"
    );
  }

  function dialogMarkup(): string {
    const bundle = currentAgentConnectBundle();
    const native = hasNativeAgentApply();
    const hosts = AGENT_HOSTS.map(
      (host) =>
        `<button type="button" data-agent-host="${escapeHtml(host.id)}" aria-pressed="${host.id === bundle.host.id}">${escapeHtml(host.name)}</button>`,
    ).join("");
    const platforms = AGENT_PLATFORMS.map(
      (p) =>
        `<button type="button" data-agent-os="${p.id}" aria-pressed="${p.id === state.os}">${escapeHtml(english() ? p.shellEn : p.shellZh)}</button>`,
    ).join("");
    const canAdd = bundle.assetPaths.length < MAX_MCP_ASSETS && state.extraPaths.length < MAX_EXTRA_PATHS;
    const tabs = state.openTabEntries
      .map(
        (entry, index) =>
          `<button type="button" data-agent-tab="${index}" aria-pressed="${entry.selected}" title="${escapeHtml(entry.path)}">${
            entry.selected ? "✓ " : "+ "
          }${escapeHtml(entry.title)}</button>`,
      )
      .join("");
    const extras = state.extraPaths
      .map(
        (value, index) =>
          `<div class="agent-extra"><input type="text" data-agent-extra="${index}" value="${escapeHtml(value)}">` +
          `<button type="button" data-agent-remove="${index}" aria-label="${escapeHtml(t("移除路径"))}" title="${escapeHtml(t("移除路径"))}">×</button></div>`,
      )
      .join("");
    const host = bundle.host;
    return (
      '<div class="agent-connect">' +
      `<header><h2>${escapeHtml(t("连接本机 Agent"))}</h2>` +
      `<button type="button" data-agent-close aria-label="${escapeHtml(t("关闭连接本机 Agent 窗口"))}">×</button></header>` +
      `<p class="agent-lead">${escapeHtml(
        t("将当前作品通过本地 CLI 或只读 MCP 接入本机 Agent。仅绑定你显式选中的文件路径，绝不扫描目录或上传文件。"),
      )}</p>` +
      `<h3>${escapeHtml(t("选择目标 Agent"))}</h3><div class="agent-hosts">${hosts}</div>` +
      `<h3>${escapeHtml(t("运行环境"))}</h3><div class="agent-platforms">${platforms}</div>` +
      `<label>${escapeHtml(t("本机文件路径"))}<input type="text" id="agentConnectPathInput" value="${escapeHtml(bundle.assetPath)}"></label>` +
      `<div id="agentConnectPathNote">${pathNoteMarkup(bundle)}</div>` +
      `<section class="agent-multi"><h3>${escapeHtml(t("多作品 MCP 绑定（最多 16 个）"))}</h3>` +
      `<p>${escapeHtml(t("勾选其他已打开的本机标签页或追加本机 .velm 路径，自动合并为多 --asset 只读 MCP 配置。"))}</p>` +
      (canAdd ? `<button type="button" data-agent-add>${escapeHtml(t("添加其他 .velm 路径"))}</button>` : "") +
      tabs +
      extras +
      "</section>" +
      `<section class="agent-cli"><h3>${escapeHtml(t("CLI 按需读取命令"))}</h3><code>${escapeHtml(VELM_CLI_PACKAGE)}</code>` +
      `<button type="button" data-agent-copy="cli">${escapeHtml(t("复制命令"))}</button>` +
      `<pre id="agentConnectCli" tabindex="0">${escapeHtml(bundle.cli.combined)}</pre></section>` +
      `<section class="agent-mcp"><h3>${escapeHtml(host.name)} · ${escapeHtml(t("MCP 配置片段"))} <code>${escapeHtml(
        bundle.mcp.configPath,
      )}</code></h3>` +
      `<span id="agentConnectPreviewSlot">${native ? previewButtonMarkup(bundle) : ""}</span>` +
      `<button type="button" data-agent-export>${escapeHtml(t("导出配置"))}</button>` +
      `<button type="button" data-agent-copy="mcp"${native ? "" : ' class="primary"'}>${escapeHtml(t("复制配置"))}</button>` +
      `<pre id="agentConnectMcp" tabindex="0">${escapeHtml(bundle.mcp.content)}</pre>` +
      `<p class="agent-note">${escapeHtml(english() ? host.noteEn : host.noteZh)}</p></section>` +
      (state.applyPreview !== null ? previewPanelMarkup(state.applyPreview) : "") +
      `<p id="agentConnectStatus" role="status" aria-live="polite">${escapeHtml(state.statusText)}</p>` +
      "</div>"
    );
  }

  function renderAgentConnectDialog(): void {
    if (dialog === null) return;
    redrawKeepingFocus(dialog, dialogMarkup());
  }

  function setStatus(value: string): void {
    state.statusText = value;
    const line = dialog?.querySelector("#agentConnectStatus");
    if (line) line.textContent = value;
  }

  function updateAgentConnectSnippetsInPlace(): void {
    if (dialog === null) return;
    const bundle = currentAgentConnectBundle();
    const cli = dialog.querySelector("#agentConnectCli");
    if (cli) cli.textContent = bundle.cli.combined;
    const mcp = dialog.querySelector("#agentConnectMcp");
    if (mcp) mcp.textContent = bundle.mcp.content;
    const slot = dialog.querySelector("#agentConnectPreviewSlot");
    if (slot && hasNativeAgentApply()) slot.innerHTML = previewButtonMarkup(bundle);
    dialog.querySelector("#agentConnectPreview")?.remove();
  }

  function dropPreview(): void {
    state.applyPreview = null;
    state.statusText = "";
  }

  function closeAgentConnectDialog(): void {
    if (dialog?.open === true) dialog.close();
  }

  async function openAgentConnectDialog(): Promise<void> {
    const current = context.activeDocument();
    if (current === null) {
      context.notice(t("仅支持在已打开作品时生成连接配置。"));
      return;
    }
    const hints = (context.platformHints ?? defaultHints)();
    Object.assign(state, {
      os: detectHostPlatform(hints.dataPlatform, hints.userAgent, hints.platform),
      localPath: "",
      customPath: null,
      fileName: current.fileName || (current.assetId ? `${current.assetId}.velm` : "work.velm"),
      isLocalFile: false,
      judgmentIds: current.judgmentIds.slice(0, 2),
      openTabEntries: [],
      extraPaths: [],
      applyPreview: null,
      applyBusy: false,
      statusText: "",
    });
    const lookup = context.shell.getSessionLocalPath?.bind(context.shell);
    if (lookup !== undefined && current.sessionId != null) {
      const local = await localPathOf(lookup, current.sessionId);
      if (local !== null) {
        if (local.fileName !== "") state.fileName = local.fileName;
        state.localPath = local.path;
        state.isLocalFile = true;
      }
      for (const other of context.otherDocuments()) {
        const found = await localPathOf(lookup, other.sessionId);
        if (found === null) continue;
        state.openTabEntries.push({
          tabId: other.tabId,
          title: other.title || found.fileName || other.documentTitle || "work.velm",
          fileName: found.fileName,
          path: found.path,
          selected: false,
        });
      }
    }
    if (!context.mounted() || dialog === null) return;
    renderAgentConnectDialog();
    if (!dialog.open) dialog.showModal();
  }

  async function localPathOf(
    lookup: (sessionId: unknown) => Promise<unknown>,
    sessionId: unknown,
  ): Promise<{ path: string; fileName: string } | null> {
    try {
      const reply = (await lookup(sessionId)) as AgentReply;
      if (!isRecord(reply) || reply.status !== "available") return null;
      const data = isRecord(reply.data) ? reply.data : reply;
      const path = text(data.path);
      if (data.isLocalFile !== true || path === "") return null;
      return { path, fileName: text(data.fileName) };
    } catch {
      return null;
    }
  }

  async function runPreview(): Promise<void> {
    if (!hasNativeAgentApply() || state.applyBusy) return;
    const bundle = currentAgentConnectBundle();
    const problem = pathProblem(bundle);
    if (problem !== "") {
      setStatus(t(problem));
      return;
    }
    state.applyBusy = true;
    state.applyPreview = null;
    state.statusText = t("正在生成本机配置预览…");
    renderAgentConnectDialog();
    let status: string;
    let preview: PreviewRecord | null = null;
    try {
      const reply = await context.shell.agentConfig!.preview!({ agentId: bundle.host.id, assetPaths: [...bundle.assetPaths] });
      if (!context.mounted()) return;
      if (isRecord(reply) && reply.status === "available" && isRecord(reply.data)) {
        preview = reply.data as PreviewRecord;
        status = "";
      } else {
        const error = replyError(reply);
        status = mapAgentApplyError(error.code, error.message, t);
      }
    } catch {
      if (!context.mounted()) return;
      status = t(GENERIC_FAILURE);
    }
    state.applyBusy = false;
    state.applyPreview = preview;
    state.statusText = status;
    if (isOpen()) renderAgentConnectDialog();
  }

  async function runApply(): Promise<void> {
    const held = state.applyPreview;
    if (!hasNativeAgentApply() || state.applyBusy || held === null) return;
    const bundle = currentAgentConnectBundle();
    state.applyBusy = true;
    state.statusText = t("正在写入本机配置…");
    renderAgentConnectDialog();
    let status: string;
    try {
      const reply = await context.shell.agentConfig!.apply!({
        agentId: bundle.host.id,
        assetPaths: [...bundle.assetPaths],
        expectedAfterSha256: text(held.after_sha256),
      });
      if (!context.mounted()) return;
      if (isRecord(reply) && reply.status === "available") {
        const data = isRecord(reply.data) ? reply.data : {};
        const path = text(data.target_path) || text(held.target_path);
        const backup = text(data.backup_path);
        status =
          data.backup_created === true && backup !== ""
            ? t("已写入本机配置：{path}（原配置已备份至 {backup}）", { path, backup })
            : t("已新建并写入本机配置：{path}", { path });
        state.applyPreview = null;
        context.notice(status, { temporary: true });
      } else {
        const error = replyError(reply);
        status = mapAgentApplyError(error.code, error.message, t);
      }
    } catch {
      if (!context.mounted()) return;
      status = t(GENERIC_FAILURE);
    }
    state.applyBusy = false;
    state.statusText = status;
    if (isOpen()) renderAgentConnectDialog();
  }

  async function copyAgentText(value: string): Promise<boolean> {
    try {
      const clipboard = typeof navigator === "undefined" ? undefined : navigator.clipboard;
      if (clipboard?.writeText) {
        await clipboard.writeText(value);
        return true;
      }
    } catch {
      // Fall back to selecting the text below.
    }
    const host = (typeof document === "undefined" ? null : document.querySelector("dialog[open]")) ?? document?.body;
    if (!host) return false;
    const area = document.createElement("textarea");
    area.readOnly = true;
    area.value = value;
    area.style.position = "fixed";
    area.style.opacity = "0";
    host.append(area);
    try {
      area.select();
      return typeof document.execCommand === "function" && document.execCommand("copy");
    } catch {
      return false;
    } finally {
      area.remove();
    }
  }

  async function exportAgentMcpSnippet(): Promise<void> {
    const bundle = currentAgentConnectBundle();
    const type = bundle.mcp.format === "toml" ? "application/toml;charset=utf-8" : "application/json;charset=utf-8";
    const blob = new Blob([`${bundle.mcp.content}\n`], { type });
    const outcome = await (context.download ? context.download(blob, bundle.mcp.exportFileName) : saveFile(context.shell, blob, bundle.mcp.exportFileName));
    if (context.mounted()) setStatus(saveStatus(outcome, "已导出配置文件。", t));
  }

  function onClick(event: Event): void {
    if (dialog === null) return;
    const target = event.target as Element | null;
    if (target === dialog) {
      closeAgentConnectDialog();
      return;
    }
    const button = target?.closest?.("button");
    if (!button || !dialog.contains(button) || button.hasAttribute("disabled")) return;
    const attr = (name: string): string | null => button.getAttribute(name);
    if (button.hasAttribute("data-agent-close")) {
      closeAgentConnectDialog();
    } else if (attr("data-agent-host") !== null) {
      state.agentId = attr("data-agent-host") as string;
      dropPreview();
      renderAgentConnectDialog();
    } else if (attr("data-agent-os") !== null) {
      state.os = attr("data-agent-os") as AgentPlatform;
      if (!state.isLocalFile && state.customPath === null) state.localPath = "";
      dropPreview();
      renderAgentConnectDialog();
    } else if (attr("data-agent-tab") !== null) {
      const entry = state.openTabEntries[Number(attr("data-agent-tab"))];
      if (entry) entry.selected = !entry.selected;
      dropPreview();
      renderAgentConnectDialog();
    } else if (button.hasAttribute("data-agent-add")) {
      if (state.extraPaths.length < MAX_EXTRA_PATHS) state.extraPaths.push("");
      state.applyPreview = null;
      renderAgentConnectDialog();
    } else if (attr("data-agent-remove") !== null) {
      state.extraPaths.splice(Number(attr("data-agent-remove")), 1);
      state.applyPreview = null;
      renderAgentConnectDialog();
    } else if (button.hasAttribute("data-agent-save")) {
      closeAgentConnectDialog();
      context.save();
    } else if (button.hasAttribute("data-agent-preview")) {
      void runPreview();
    } else if (button.hasAttribute("data-agent-cancel-preview")) {
      dropPreview();
      renderAgentConnectDialog();
    } else if (button.hasAttribute("data-agent-confirm")) {
      void runApply();
    } else if (attr("data-agent-copy") !== null) {
      const bundle = currentAgentConnectBundle();
      const value = attr("data-agent-copy") === "cli" ? bundle.cli.combined : bundle.mcp.content;
      void copyAgentText(value).then((ok) => {
        if (context.mounted()) setStatus(ok ? t("已复制到剪贴板。") : t("复制失败，请手动选中并复制。"));
      });
    } else if (button.hasAttribute("data-agent-export")) {
      void exportAgentMcpSnippet();
    }
  }

  function onInput(event: Event): void {
    const field = event.target as HTMLInputElement | null;
    if (!field || dialog === null || !dialog.contains(field)) return;
    if (field.id === "agentConnectPathInput") {
      state.customPath = field.value;
    } else if (field.hasAttribute("data-agent-extra")) {
      const index = Number(field.getAttribute("data-agent-extra"));
      if (index >= 0 && index < state.extraPaths.length) state.extraPaths[index] = field.value;
    } else {
      return;
    }
    state.applyPreview = null;
    updateAgentConnectSnippetsInPlace();
  }

  dialog?.addEventListener("click", onClick, { signal: context.signal });
  dialog?.addEventListener("input", onInput, { signal: context.signal });

  return {
    state,
    openAgentConnectDialog,
    renderAgentConnectDialog,
    currentAgentConnectBundle,
    hasNativeAgentApply,
    copyAgentText,
    exportAgentMcpSnippet,
    closeAgentConnectDialog,
  };
}

export { createAgentConnect, mapAgentApplyError, saveFile, saveStatus };
export type { AgentConnect, AgentConnectContext, AgentDocument, AgentShell, SaveOutcome };
