import { describe, expect, it } from "vitest";
import {
  AGENT_HOSTS,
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
  resolveAssetPaths,
  sanitizeFileName,
} from "../../../src/reader/agent/agent-connect";

describe("platforms", () => {
  it.each([
    [" Darwin ", "macos"],
    ["OSX", "macos"],
    ["win32", "windows"],
    ["Linux", "linux"],
    ["freebsd", "macos"],
    [undefined, "macos"],
  ])("normalizePlatform(%j) is %s", (input, expected) => {
    expect(normalizePlatform(input)).toBe(expected);
  });

  it.each([
    ["linux", "Mozilla (Windows NT 10.0)", "Win32", "linux"],
    ["", "Mozilla (Windows NT 10.0)", "", "windows"],
    ["", "Mozilla (X11; Linux x86_64)", "", "linux"],
    ["", "Mozilla (Linux; Android 14)", "Linux armv8", "macos"],
    ["beos", "Mozilla (Macintosh)", "MacIntel", "macos"],
  ])("detectHostPlatform(%j, %j, %j) is %s", (declared, ua, platform, expected) => {
    expect(detectHostPlatform(declared, ua, platform)).toBe(expected);
  });
});

describe("file names and paths", () => {
  it.each([
    ["  a/b\\c\u0001.VELM ", "abc.VELM"],
    ["report", "report.velm"],
    [" /\\ ", "work.velm"],
  ])("sanitizeFileName(%j) is %j", (input, expected) => {
    expect(sanitizeFileName(input)).toBe(expected);
  });

  it("places the placeholder in the platform's documents folder", () => {
    expect(defaultPlaceholderPath("case", "linux")).toBe("~/Documents/case.velm");
    expect(defaultPlaceholderPath("case", "windows")).toBe("C:\\Users\\<username>\\Documents\\case.velm");
  });

  it.each([
    ["/home/u/case.velm", true],
    ["  /home/u/Case.VELM  ", true],
    ["C:\\Users\\u\\case.velm", true],
    ["\\\\server\\share\\case.velm", true],
    ["~/case.velm", false],
    ["docs/case.velm", false],
    ["/home/u/../case.velm", false],
    ["C:\\a\\..\\case.velm", false],
    ["/home/u/case.txt", false],
    ["/home/u/.velm", false],
    ["/home/u/.x.velm", false],
    ["/home/u/a\nb.velm", false],
    ["\\\\?\\share\\case.velm", false],
    ["\\\\.\\share\\case.velm", false],
    [`/${"a".repeat(4096)}.velm`, false],
    ["/", false],
  ])("isValidAbsoluteVelmPath(%j) is %s", (path, expected) => {
    expect(isValidAbsoluteVelmPath(path)).toBe(expected);
  });

  it("puts the single path first, drops blanks and repeats, and keeps sixteen", () => {
    const many = Array.from({ length: 20 }, (_, i) => `/d/${i}.velm`);
    const resolved = resolveAssetPaths([" /d/0.velm ", "", ...many], "/d/0.velm", "x", "linux");
    expect(resolved.isPlaceholder).toBe(false);
    expect(resolved.paths).toHaveLength(16);
    expect(resolved.paths[0]).toBe("/d/0.velm");
    expect(new Set(resolved.paths).size).toBe(16);
    expect(resolveAssetPaths([" ", "\n"], "", "doc", "linux")).toEqual({
      paths: ["~/Documents/doc.velm"],
      isPlaceholder: true,
    });
  });
});

describe("quoting", () => {
  it("quotes a single quote per shell", () => {
    expect(quoteShellPath("/a/it's.velm", "linux")).toBe("'/a/it'\\''s.velm'");
    expect(quoteShellPath("C:\\it's.velm", "windows")).toBe("'C:\\it''s.velm'");
  });

  it("escapes TOML basic-string characters", () => {
    expect(escapeTomlString('a\\b"c\td\re\nf')).toBe('a\\\\b\\"c\\td\\re\\nf');
  });
});

describe("command lines", () => {
  it("uses the platform runner, quotes the path and keeps three safe judgment ids", () => {
    const cli = buildCliCommands("/w/a b.velm", "linux", [" J1 ", "J2;rm", "J$3", "J 4", "J5", "J6", "J7"]);
    expect(cli.selective).toBe(
      `npx -y ${VELM_CLI_PACKAGE} read '/w/a b.velm' --mode exact_selection --judgment-id J1,J5,J6 --allow-read --format human`,
    );
    expect(cli.combined.split("\n")).toEqual([
      "# 1. Inspect metadata & catalog",
      cli.inspect,
      cli.catalog,
      "# 2. Selective read (1-5 governing judgments)",
      cli.selective,
    ]);
    const win = buildCliCommands("", "windows", ["a`b"]);
    expect(win.inspect).toBe(`npx.cmd -y ${VELM_CLI_PACKAGE} inspect 'C:\\Users\\<username>\\Documents\\work.velm' --format human`);
    expect(win.selective).toContain("--judgment-id <judgment-id> ");
  });
});

describe("MCP snippets", () => {
  const paths = ["/w/one.velm", "/w/two.velm"];

  it("writes the opencode form with members in order", () => {
    const config = buildMcpConfig("opencode", paths[0], paths, "linux");
    expect(config.content).toBe(
      JSON.stringify(
        {
          mcp: {
            velm: {
              type: "local",
              command: ["npx", "-y", VELM_MCP_PACKAGE, "--asset", paths[0], "--asset", paths[1], "--allow-read"],
              enabled: true,
            },
          },
        },
        null,
        2,
      ),
    );
    expect(config.configPath).toBe("~/.config/opencode/opencode.json");
  });

  it("writes the TOML host's table with escaped arguments", () => {
    const config = buildMcpConfig("codex", 'C:\\w\\"q".velm', [], "windows", "my_srv");
    expect(config.content).toBe(
      [
        "[mcp_servers.my_srv]",
        'command = "npx.cmd"',
        "args = [",
        `  "-y",\n  "${VELM_MCP_PACKAGE}",\n  "--asset",\n  "C:\\\\w\\\\\\"q\\".velm",\n  "--allow-read"`,
        "]",
        "required = true",
      ].join("\n"),
    );
    expect(config.configPath).toBe("%USERPROFILE%\\.codex\\config.toml");
    expect(config.exportFileName).toBe("codex-velm-mcp.toml");
  });

  it("falls back to the first host and to the default server name", () => {
    const config = buildMcpConfig("nobody", "/w/one.velm", [], "linux", "bad name!");
    expect(config.agentId).toBe("opencode");
    expect(Object.keys((JSON.parse(config.content) as { mcp: object }).mcp)).toEqual(["velm"]);
  });

  it("writes the mcpServers form for the other hosts", () => {
    for (const host of AGENT_HOSTS.filter((h) => h.id !== "opencode" && h.format === "json")) {
      const parsed = JSON.parse(buildMcpConfig(host.id, "/w/one.velm", [], "macos").content) as unknown;
      expect(parsed).toEqual({
        mcpServers: { velm: { command: "npx", args: ["-y", VELM_MCP_PACKAGE, "--asset", "/w/one.velm", "--allow-read"] } },
      });
    }
  });

  it("bundles tabs and extra paths into one asset list, repeated paths once", () => {
    const bundle = buildAgentConnectBundle(
      "cursor",
      "linux",
      "/w/main.velm",
      ["/w/main.velm", "/w/tab1.velm", "/w/tab2.velm", "/w/extra.velm", "/w/tab1.velm"],
      "main.velm",
      ["J1"],
    );
    expect(bundle.assetPaths).toEqual(["/w/main.velm", "/w/tab1.velm", "/w/tab2.velm", "/w/extra.velm"]);
    expect(bundle.mcp.content.match(/--asset/g)).toHaveLength(4);
    expect(bundle.cli.inspect).toContain("'/w/main.velm'");
    const placeholder = buildAgentConnectBundle("codex", "linux", "", [], "sample", []);
    expect(placeholder.isPlaceholder).toBe(true);
    expect(placeholder.assetPath).toBe("~/Documents/sample.velm");
  });
});
