// End-to-end tests of the agent tools in the real reader: the configuration
// preview and apply in a temporary HOME, exports saved through the native save
// dialog (answered by VELM_TEST_SAVE_PATH), and the visual diff against a local
// file picked through the open dialog (answered by VELM_TEST_OPEN_PATHS).
//   node e2e/agent.e2e.mjs [path/to/velm-reader]
// Prints one line per test and a closing "N passed, N failed" line; the
// screenshots go to e2e/.artifacts/agent/.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { runSuite, sleep, startReader } from "./webdriver.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, "..");
const binary = resolve(process.argv[2] ?? join(root, "build/release/velm-reader"));
const artifacts = join(here, ".artifacts", "agent");

// The samples, written as local files: the English one is the file the diff
// picks and the path the agent configuration binds.
const work = mkdtempSync(join(tmpdir(), "velm-e2e-agent-"));
execFileSync(process.execPath, [join(root, "samples/write-samples.mjs"), join(work, "samples")], { stdio: "ignore" });
const localSample = join(work, "samples", "velm-whitepaper-2.2.0.en.velm");
const savePath = join(work, "saved", "export.out");
mkdirSync(dirname(savePath), { recursive: true });

const tests = [];
const test = (name, body) => tests.push({ name, body });

async function until(session, script, { args = [], timeoutMs = 10_000, what = script } = {}) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await session.execute(script, args);
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for: ${what}`);
    await sleep(100);
  }
}

const click = (session, selector) =>
  session.execute(
    `const el = document.querySelector(arguments[0]); if (!el) return false; el.click(); return true;`,
    [selector],
  ).then((found) => assert.ok(found, `no element ${selector}`));

async function shot(session, name) {
  // Let the web view paint what the test just waited for.
  await session.executeAsync(
    "const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));",
  );
  await sleep(400);
  mkdirSync(artifacts, { recursive: true });
  writeFileSync(join(artifacts, `${name}.png`), Buffer.from(await session.screenshot(), "base64"));
}

// Waits for the save seam's file to hold something other than `before`.
async function savedBytes(before = null, timeoutMs = 10_000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    if (existsSync(savePath)) {
      const bytes = readFileSync(savePath);
      if (before === null || !bytes.equals(before)) return bytes;
    }
    if (Date.now() > deadline) throw new Error("nothing was saved at the save path");
    await sleep(100);
  }
}

const SETUP_HOME = async (reader) => {
  const s = reader.session;
  await until(s, "return document.documentElement.dataset.boot === 'mounted'", { timeoutMs: 20_000 });
  await click(s, '[data-sample="velm-whitepaper"]');
  await until(s, "const b = document.querySelector('[data-open-agent-connect]'); return b !== null && !b.hidden && b.offsetParent !== null", {
    timeoutMs: 20_000,
    what: "the agent tools of an opened document",
  });
};

test("the agent configuration preview shows both texts and apply writes the file", async ({ session: s, home }) => {
  const existing = '{"mcpServers": {"other": {"command": "other-tool"}}}\n';
  mkdirSync(join(home, ".cursor"), { recursive: true });
  writeFileSync(join(home, ".cursor", "mcp.json"), existing);

  await click(s, "[data-open-agent-connect]");
  await until(s, "return document.querySelector('#agentConnectDialog')?.open === true");
  await click(s, '[data-agent-host="cursor"]');
  await s.execute(
    `const field = document.querySelector("#agentConnectPathInput");
     field.value = arguments[0];
     field.dispatchEvent(new Event("input", { bubbles: true }));`,
    [localSample],
  );
  await until(s, "return document.querySelector('[data-agent-preview]')?.disabled === false", { what: "an enabled preview button" });
  await click(s, "[data-agent-preview]");
  const panes = await until(
    s,
    `const pres = document.querySelectorAll("#agentConnectPreview pre");
     return pres.length === 2 ? [...pres].map((p) => p.textContent) : null;`,
    { what: "the preview panel" },
  );
  assert.equal(panes[0], existing);
  const after = JSON.parse(panes[1]);
  assert.equal(after.mcpServers.other.command, "other-tool");
  assert.ok(after.mcpServers.velm.args.includes(localSample), panes[1]);
  await s.execute(`const d = document.querySelector("#agentConnectDialog");
    d.scrollTop = document.querySelector("#agentConnectPreview").offsetTop - 24;`);
  await shot(s, "agent-preview");

  await click(s, "[data-agent-confirm]");
  await until(s, "return document.querySelector('#agentConnectPreview') === null && /mcp\\.json/.test(document.querySelector('#agentConnectStatus')?.textContent ?? '')", {
    what: "the apply status",
  });
  assert.equal(readFileSync(join(home, ".cursor", "mcp.json"), "utf8"), panes[1]);
  assert.equal(readFileSync(join(home, ".cursor", "mcp.json.bak"), "utf8"), existing);
  await shot(s, "agent-applied");
});

test("exporting the snippet saves exactly the snippet at the chosen path", async ({ session: s }) => {
  rmSync(savePath, { force: true });
  await click(s, '[data-agent-host="codex"]');
  const snippet = await s.execute("return document.querySelector('#agentConnectMcp')?.textContent ?? null");
  assert.match(snippet, /\[mcp_servers\.velm\]/);
  await click(s, "[data-agent-export]");
  const bytes = await savedBytes();
  assert.equal(bytes.toString("utf8"), `${snippet}\n`);
  const status = await until(s, "return document.querySelector('#agentConnectStatus')?.textContent || null", { what: "the export status" });
  assert.match(status, /已导出配置文件|Exported config snippet/);
  await shot(s, "agent-exported");
  await click(s, "[data-agent-close]");
});

test("exporting velm.lock saves the lock the dialog shows", async ({ session: s }) => {
  rmSync(savePath, { force: true });
  await click(s, "[data-open-health-check]");
  await until(s, "return document.querySelector('[data-health-export]:not([disabled])') !== null", {
    timeoutMs: 20_000,
    what: "the health check report",
  });
  const lock = await s.execute("return document.querySelector('#healthLockPreview').textContent");
  await click(s, "[data-health-export]");
  const bytes = await savedBytes();
  assert.equal(bytes.toString("utf8"), lock);
  assert.equal(JSON.parse(lock).schema, "velm.lock/1.0.0");
  const status = await until(s, "return document.querySelector('#healthCheckStatus')?.textContent || null", { what: "the export status" });
  assert.match(status, /velm\.lock/);
  await shot(s, "health-exported");
  await click(s, "[data-health-close]");
});

test("a plain download link of a page blob is saved with its exact bytes", async ({ session: s }) => {
  rmSync(savePath, { force: true });
  const expected = await s.execute(`
    const bytes = new Uint8Array(4096);
    crypto.getRandomValues(bytes);
    const url = URL.createObjectURL(new Blob([bytes], { type: "application/octet-stream" }));
    const link = document.createElement("a");
    link.href = url;
    link.download = "random.bin";
    document.body.append(link);
    link.click();
    link.remove();
    return [...bytes];`);
  const bytes = await savedBytes();
  assert.deepEqual([...bytes], expected);
  assert.ok((await s.url()).startsWith("velm-reader://localhost/index.html"));
});

test("the visual diff compares the open sample with a picked local file", async ({ session: s }) => {
  await click(s, "[data-open-visual-diff]");
  await until(s, "return document.querySelector('#visualDiffDialog')?.open === true && document.querySelector('[data-diff-pick]') !== null");
  await click(s, "[data-diff-pick]");
  await until(s, "return document.querySelector('[data-diff-copy]:not([disabled])') !== null", {
    timeoutMs: 20_000,
    what: "a computed diff",
  });
  const text = await s.execute("return document.querySelector('#visualDiffDialog').textContent");
  assert.doesNotMatch(text, /无法打开该文件|Cannot open this file/);
  await shot(s, "visual-diff-local");
  await click(s, "[data-diff-close]");
});

test("the configuration preview in the dark theme and in Chinese", async ({ session: s }) => {
  await click(s, "#themeToggle");
  await click(s, '[data-menu-language="zh"]');
  await until(s, "return document.documentElement.dataset.theme === 'dark' && document.documentElement.lang.startsWith('zh')", {
    what: "the dark theme in Chinese",
  });
  await click(s, "[data-open-agent-connect]");
  await click(s, '[data-agent-host="cursor"]');
  await s.execute(
    `const field = document.querySelector("#agentConnectPathInput");
     field.value = arguments[0];
     field.dispatchEvent(new Event("input", { bubbles: true }));`,
    [localSample],
  );
  await click(s, "[data-agent-preview]");
  const heading = await until(s, "return document.querySelector('#agentConnectPreview h3')?.textContent ?? null", { what: "the preview panel" });
  assert.equal(heading, "本机配置变更预览（尚未写入磁盘）");
  await s.execute(`const d = document.querySelector("#agentConnectDialog");
    d.scrollTop = document.querySelector("#agentConnectPreview").offsetTop - 24;`);
  await shot(s, "agent-preview-dark-zh");
  await click(s, "[data-agent-close]");
});

process.env.VELM_TEST_SAVE_PATH = savePath;
process.env.VELM_TEST_OPEN_PATHS = localSample;

await runSuite(tests, {
  start: () => startReader(binary),
  setup: SETUP_HOME,
  cleanup: () => rmSync(work, { recursive: true, force: true }),
});
