// Snippets for binding opened documents to a local agent host: command lines
// for the command-line tool and the MCP configuration entry of each host.
// Pure functions over the texts they are given; nothing here reads files or
// directories.

const VELM_CLI_PACKAGE = "@tarsel/velm-cli@0.47.8";
const VELM_MCP_PACKAGE = "@tarsel/velm-mcp-server@0.9.0";
const MAX_MCP_ASSETS = 16;
const MAX_JUDGMENT_IDS = 3;
const MAX_PATH_LENGTH = 4096;

type AgentPlatform = "macos" | "windows" | "linux";
type AgentFormat = "json" | "toml";

interface PlatformInfo {
  readonly id: AgentPlatform;
  readonly label: string;
  readonly shellZh: string;
  readonly shellEn: string;
}

interface AgentHost {
  readonly id: string;
  readonly name: string;
  readonly format: AgentFormat;
  readonly configPath: Readonly<Record<AgentPlatform, string>>;
  readonly exportFileName: string;
  readonly noteZh: string;
  readonly noteEn: string;
}

const AGENT_PLATFORMS: readonly PlatformInfo[] = Object.freeze([
  Object.freeze({ id: "macos", label: "macOS", shellZh: "macOS 终端", shellEn: "macOS Terminal" }),
  Object.freeze({ id: "windows", label: "Windows", shellZh: "Windows PowerShell", shellEn: "Windows PowerShell" }),
  Object.freeze({ id: "linux", label: "Linux", shellZh: "Linux 终端", shellEn: "Linux Shell" }),
] as const);

function host(
  id: string,
  name: string,
  format: AgentFormat,
  posixPath: string,
  windowsPath: string,
  exportFileName: string,
  noteZh: string,
  noteEn: string,
): AgentHost {
  return Object.freeze({
    id,
    name,
    format,
    configPath: Object.freeze({ macos: posixPath, linux: posixPath, windows: windowsPath }),
    exportFileName,
    noteZh,
    noteEn,
  });
}

const AGENT_HOSTS: readonly AgentHost[] = Object.freeze([
  host(
    "opencode",
    "OpenCode",
    "json",
    "~/.config/opencode/opencode.json",
    "%USERPROFILE%\\.config\\opencode\\opencode.json",
    "opencode.velm-mcp.json",
    "粘贴到全局 ~/.config/opencode/opencode.json（或项目 opencode.json）的 mcp 字段中。",
    "Merge into the mcp field of global ~/.config/opencode/opencode.json (or project opencode.json).",
  ),
  host(
    "claude-code",
    "Claude Code",
    "json",
    "~/.claude.json",
    "%USERPROFILE%\\.claude.json",
    "claude-code.mcp.json",
    "合并到全局 ~/.claude.json 的 mcpServers（或保存为项目根目录的 .mcp.json）。",
    "Merge into mcpServers in global ~/.claude.json (or save as project-root .mcp.json).",
  ),
  host(
    "codex",
    "Codex",
    "toml",
    "~/.codex/config.toml",
    "%USERPROFILE%\\.codex\\config.toml",
    "codex-velm-mcp.toml",
    "追加到全局 ~/.codex/config.toml（或项目级 .codex/config.toml）。",
    "Append to global ~/.codex/config.toml (or project .codex/config.toml).",
  ),
  host(
    "antigravity",
    "Antigravity",
    "json",
    "~/.gemini/antigravity/mcp_config.json",
    "%USERPROFILE%\\.gemini\\antigravity\\mcp_config.json",
    "antigravity.mcp_config.json",
    "合并到 ~/.gemini/antigravity/mcp_config.json（Windows 为 %USERPROFILE%\\.gemini\\antigravity\\mcp_config.json）。",
    "Merge into ~/.gemini/antigravity/mcp_config.json (or %USERPROFILE%\\.gemini\\antigravity\\mcp_config.json on Windows).",
  ),
  host(
    "cursor",
    "Cursor",
    "json",
    "~/.cursor/mcp.json",
    "%USERPROFILE%\\.cursor\\mcp.json",
    "cursor.mcp.json",
    "合并到全局 ~/.cursor/mcp.json（或保存为项目级 .cursor/mcp.json）。",
    "Merge into global ~/.cursor/mcp.json (or save to project .cursor/mcp.json).",
  ),
  host(
    "workbuddy",
    "WorkBuddy",
    "json",
    "~/.workbuddy/mcp.json",
    "%USERPROFILE%\\.workbuddy\\mcp.json",
    "mcp.json",
    "保存或合并到 ~/.workbuddy/mcp.json（Windows 为 %USERPROFILE%\\.workbuddy\\mcp.json）。",
    "Save or merge into ~/.workbuddy/mcp.json (or %USERPROFILE%\\.workbuddy\\mcp.json on Windows).",
  ),
]);

// U+0000..U+001F and U+007F.
const CONTROL = /[\u0000-\u001f\u007f]/g;
const HAS_CONTROL = /[\u0000-\u001f\u007f]/;
const UNSAFE_JUDGMENT_ID = /[\s"'`$;&|<>]/;
const SERVER_NAME = /^[A-Za-z0-9_-]{1,32}$/;

function normalizePlatform(value: unknown): AgentPlatform {
  const text = typeof value === "string" ? value.trim().toLowerCase() : "";
  if (text === "macos" || text === "windows" || text === "linux") return text;
  if (text === "darwin" || text === "mac" || text === "osx") return "macos";
  if (text === "win32" || text === "win") return "windows";
  return "macos";
}

function detectHostPlatform(dataPlatform: unknown, userAgent: unknown, platform: unknown): AgentPlatform {
  const declared = typeof dataPlatform === "string" ? dataPlatform.trim().toLowerCase() : "";
  if (declared === "macos" || declared === "windows" || declared === "linux") return declared;
  const text = `${typeof userAgent === "string" ? userAgent : ""} ${typeof platform === "string" ? platform : ""}`;
  if (/windows|win32|win64/i.test(text)) return "windows";
  if (/linux|x11/i.test(text) && !/android/i.test(text)) return "linux";
  return "macos";
}

function sanitizeFileName(value: unknown): string {
  const name = (typeof value === "string" ? value : "").trim().replace(/[/\\]/g, "").replace(CONTROL, "");
  if (name === "") return "work.velm";
  return /\.velm$/i.test(name) ? name : `${name}.velm`;
}

function defaultPlaceholderPath(fileName: unknown, platform: unknown): string {
  const name = sanitizeFileName(fileName);
  return normalizePlatform(platform) === "windows" ? `C:\\Users\\<username>\\Documents\\${name}` : `~/Documents/${name}`;
}

function isAbsoluteForm(path: string): boolean {
  if (path.startsWith("/")) return path.length > 1;
  if (/^[A-Za-z]:[\\/]/.test(path)) return path.length > 3;
  // A UNC path: \\server\share\more.
  return /^\\\\[^\\?.][^\\]*\\[^\\]+\\./.test(path);
}

function isValidAbsoluteVelmPath(value: unknown): boolean {
  if (typeof value !== "string") return false;
  const path = value.trim();
  if (path === "" || path.length > MAX_PATH_LENGTH || HAS_CONTROL.test(path) || path.startsWith("~")) return false;
  const pieces = path.split(/[\\/]/);
  if (pieces.includes("..")) return false;
  if (!isAbsoluteForm(path)) return false;
  const last = pieces[pieces.length - 1] ?? "";
  return last.length > 5 && !last.startsWith(".") && /\.velm$/i.test(last);
}

function cleanPath(value: unknown): string {
  return typeof value === "string" ? value.trim().replace(CONTROL, "") : "";
}

interface ResolvedPath {
  readonly path: string;
  readonly isPlaceholder: boolean;
}

interface ResolvedPaths {
  readonly paths: readonly string[];
  readonly isPlaceholder: boolean;
}

function resolveAssetPath(path: unknown, fileName: unknown, platform: unknown): ResolvedPath {
  const cleaned = cleanPath(path);
  if (cleaned !== "") return { path: cleaned, isPlaceholder: false };
  return { path: defaultPlaceholderPath(fileName, platform), isPlaceholder: true };
}

function resolveAssetPaths(paths: unknown, single: unknown, fileName: unknown, platform: unknown): ResolvedPaths {
  const out: string[] = [];
  const list = Array.isArray(paths) ? (paths as unknown[]) : [];
  for (const entry of [single, ...list]) {
    const cleaned = cleanPath(entry);
    if (cleaned === "" || out.includes(cleaned)) continue;
    out.push(cleaned);
    if (out.length >= MAX_MCP_ASSETS) break;
  }
  if (out.length === 0) return { paths: [defaultPlaceholderPath(fileName, platform)], isPlaceholder: true };
  return { paths: out, isPlaceholder: false };
}

function quoteShellPath(path: string, platform: unknown): string {
  const inner = normalizePlatform(platform) === "windows" ? path.replace(/'/g, "''") : path.replace(/'/g, "'\\''");
  return `'${inner}'`;
}

function escapeTomlString(value: string): string {
  return value.replace(/[\\"\t\r\n]/g, (c) => {
    switch (c) {
      case "\\":
        return "\\\\";
      case '"':
        return '\\"';
      case "\t":
        return "\\t";
      case "\r":
        return "\\r";
      default:
        return "\\n";
    }
  });
}

function runnerFor(platform: unknown): string {
  return normalizePlatform(platform) === "windows" ? "npx.cmd" : "npx";
}

interface CliCommands {
  readonly inspect: string;
  readonly catalog: string;
  readonly overview: string;
  readonly selective: string;
  readonly combined: string;
}

function buildCliCommands(path: unknown, platform: unknown, judgmentIds: unknown): CliCommands {
  const os = normalizePlatform(platform);
  const resolved = resolveAssetPath(path, "", os);
  const quoted = quoteShellPath(resolved.path, os);
  const ids = (Array.isArray(judgmentIds) ? (judgmentIds as unknown[]) : [])
    .map((id) => (typeof id === "string" ? id.trim() : ""))
    .filter((id) => id !== "" && !UNSAFE_JUDGMENT_ID.test(id))
    .slice(0, MAX_JUDGMENT_IDS);
  const idText = ids.length > 0 ? ids.join(",") : "<judgment-id>";
  const base = `${runnerFor(os)} -y ${VELM_CLI_PACKAGE}`;
  const inspect = `${base} inspect ${quoted} --format human`;
  const catalog = `${base} read ${quoted} --mode catalog --allow-read --format human`;
  const overview = `${base} read ${quoted} --mode overview --budget-strategy degrade --allow-read --format human`;
  const selective = `${base} read ${quoted} --mode exact_selection --judgment-id ${idText} --allow-read --format human`;
  const combined = [
    "# 1. Inspect metadata & catalog",
    inspect,
    catalog,
    "# 2. Selective read (1-5 governing judgments)",
    selective,
  ].join("\n");
  return { inspect, catalog, overview, selective, combined };
}

interface McpConfig {
  readonly agentId: string;
  readonly agentName: string;
  readonly os: AgentPlatform;
  readonly format: AgentFormat;
  readonly configPath: string;
  readonly exportFileName: string;
  readonly assetPaths: readonly string[];
  readonly content: string;
}

function findHost(id: unknown): AgentHost {
  return AGENT_HOSTS.find((entry) => entry.id === id) ?? (AGENT_HOSTS[0] as AgentHost);
}

function buildMcpConfig(
  hostId: unknown,
  path: unknown,
  paths: unknown,
  platform: unknown,
  serverName?: unknown,
): McpConfig {
  const agent = findHost(hostId);
  const os = normalizePlatform(platform);
  const resolved = resolveAssetPaths(paths, path, "", os);
  const name = typeof serverName === "string" && SERVER_NAME.test(serverName) ? serverName : "velm";
  const runner = runnerFor(os);
  const args = ["-y", VELM_MCP_PACKAGE, ...resolved.paths.flatMap((p) => ["--asset", p]), "--allow-read"];
  let content: string;
  if (agent.format === "toml") {
    content = [
      `[mcp_servers.${name}]`,
      `command = "${escapeTomlString(runner)}"`,
      "args = [",
      args.map((arg) => `  "${escapeTomlString(arg)}"`).join(",\n"),
      "]",
      "required = true",
    ].join("\n");
  } else if (agent.id === "opencode") {
    content = JSON.stringify({ mcp: { [name]: { type: "local", command: [runner, ...args], enabled: true } } }, null, 2);
  } else {
    content = JSON.stringify({ mcpServers: { [name]: { command: runner, args } } }, null, 2);
  }
  return {
    agentId: agent.id,
    agentName: agent.name,
    os,
    format: agent.format,
    configPath: agent.configPath[os] ?? agent.configPath.macos,
    exportFileName: agent.exportFileName,
    assetPaths: resolved.paths,
    content,
  };
}

interface AgentConnectBundle {
  readonly host: AgentHost;
  readonly os: AgentPlatform;
  readonly assetPaths: readonly string[];
  readonly assetPath: string;
  readonly isPlaceholder: boolean;
  readonly cli: CliCommands;
  readonly mcp: McpConfig;
}

function buildAgentConnectBundle(
  hostId: unknown,
  platform: unknown,
  path: unknown,
  paths: unknown,
  fileName: unknown,
  judgmentIds: unknown,
): AgentConnectBundle {
  const agent = findHost(hostId);
  const os = normalizePlatform(platform);
  const resolved = resolveAssetPaths(paths, path, fileName, os);
  const assetPath = resolved.paths[0] as string;
  return {
    host: agent,
    os,
    assetPaths: resolved.paths,
    assetPath,
    isPlaceholder: resolved.isPlaceholder,
    cli: buildCliCommands(assetPath, os, judgmentIds),
    mcp: buildMcpConfig(agent.id, assetPath, resolved.paths, os),
  };
}

export {
  AGENT_HOSTS,
  AGENT_PLATFORMS,
  MAX_MCP_ASSETS,
  VELM_CLI_PACKAGE,
  VELM_MCP_PACKAGE,
  buildAgentConnectBundle,
  buildCliCommands,
  buildMcpConfig,
  defaultPlaceholderPath,
  detectHostPlatform,
  escapeTomlString,
  isValidAbsoluteVelmPath,
  normalizePlatform,
  quoteShellPath,
  resolveAssetPath,
  resolveAssetPaths,
  sanitizeFileName,
};
export type { AgentConnectBundle, AgentFormat, AgentHost, AgentPlatform, CliCommands, McpConfig, PlatformInfo };
