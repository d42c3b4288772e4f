// End-to-end tests of start-up and shutdown: documents named on the command
// line, a second launch handing its documents over, and closing the window.
//   node e2e/startup.e2e.mjs [path/to/velm-reader]
// Prints one line per test and a closing "N passed, N failed" line.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { instanceDir, runSuite, sleep, startReader } from "./webdriver.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const binary = resolve(process.argv[2] ?? join(here, "../build/release/velm-reader"));

// The documents are copies of two different samples the build ships in
// web-dist/, so the page opens them for real, each in a tab of its own.
const samples = join(here, "../web-dist/samples");
const [coldSample, secondSample] = JSON.parse(readFileSync(join(samples, "index.json"), "utf8")).samples;
const docs = mkdtempSync(join(tmpdir(), "velm-e2e-docs-"));
const document = (name, sample) => {
  const path = join(docs, name);
  writeFileSync(path, readFileSync(join(samples, sample.fileName)));
  return path;
};
const cold = document("cold.velm", coldSample);
const second = document("second.velm", secondSample);

// Invokes a command through the page's bridge; answers {ok, value} or {ok: false, message}.
const INVOKE = `
  const [command, args, done] = arguments;
  window.__VELM__.invoke(command, args).then(
    (value) => done({ ok: true, value }),
    (error) => done({ ok: false, message: String(error) }));
`;

// Starts the reader binary as a second launch with the first one's HOME and no
// display at all; answers its exit code and output.
function launchAgain(home, args) {
  const env = { ...process.env, HOME: home };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  return new Promise((resolvePromise, reject) => {
    const child = spawn(binary, args, { env, stdio: ["ignore", "pipe", "pipe"] });
    let output = "";
    child.stdout.on("data", (chunk) => (output += chunk));
    child.stderr.on("data", (chunk) => (output += chunk));
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error(`the second launch did not end: ${output}`));
    }, 10_000);
    child.on("exit", (code) => {
      clearTimeout(timer);
      resolvePromise({ code, output });
    });
  });
}

// Process ids of readers running with `home` as their HOME.
function readersWithHome(home) {
  const pids = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const cmdline = readFileSync(`/proc/${entry}/cmdline`, "latin1").split("\0");
      if (resolve(cmdline[0] ?? "") !== binary) continue;
      const environ = readFileSync(`/proc/${entry}/environ`, "latin1").split("\0");
      if (environ.includes(`HOME=${home}`)) pids.push(Number(entry));
    } catch {}
  }
  return pids;
}

async function until(what, check, timeoutMs = 10_000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting: ${what}`);
    await sleep(100);
  }
}

// What the reader shows: the boot stage, the document tabs and the file name of
// the document on screen (its file information).
const SHOWN = `
  const tabs = [...document.querySelectorAll('#tabList [role="tab"]')].map((t) => t.textContent.trim());
  const names = [...document.querySelectorAll("dt")]
    .filter((dt) => dt.textContent.trim() === "File name")
    .map((dt) => dt.nextElementSibling?.textContent.trim());
  return { boot: document.documentElement.dataset.boot ?? null, tabs, fileName: names[0] ?? null };
`;

const pendingFiles = async (session) => {
  const reply = await session.executeAsync(INVOKE, ["take_pending_open", {}]);
  assert.equal(reply.ok, true, reply.message);
  assert.equal(reply.value.status, "available");
  return reply.value.data.files;
};

const tests = [];
const test = (name, body) => tests.push({ name, body });

test("a cold start with a .velm argument opens it in the page", async ({ session }) => {
  const shown = await until("the cold document on screen", async () => {
    const now = await session.execute(SHOWN);
    return now.fileName === "cold.velm" && now.boot ? now : null;
  });
  assert.equal(shown.boot, "mounted");
  assert.equal(shown.tabs.length, 1);
  // The boot took the pending list: nothing is left for a second taker.
  assert.deepEqual(await pendingFiles(session), []);
});

test("a second launch hands its document over and exits 0 without a window", async ({ session, home }) => {
  await session.execute(`
    window.__opened = [];
    window.__VELM__.listen("reader://opened-files", (message) => window.__opened.push(message.payload));`);
  const { code, output } = await launchAgain(home, [second, "--some-option"]);
  assert.equal(code, 0, output);
  const payloads = await until("reader://opened-files", async () => {
    const seen = await session.execute("return window.__opened");
    return seen.length > 0 ? seen : null;
  });
  assert.equal(payloads.length, 1);
  const files = (typeof payloads[0] === "string" ? JSON.parse(payloads[0]) : payloads[0]).files;
  assert.deepEqual(files.map((f) => f.name), ["second.velm"]);
  assert.match(files[0].selectionId, /^opened-0-\d+-[0-9a-f]{16}$/);

  // The announcement makes the page take the pending list and open the document
  // beside the cold one.
  const shown = await until("the handed-over document on screen", async () => {
    const now = await session.execute(SHOWN);
    return now.fileName === "second.velm" ? now : null;
  });
  assert.equal(shown.tabs.length, 2);
  assert.deepEqual(await pendingFiles(session), []);
});

test("a second launch without documents stages nothing", async ({ session, home }) => {
  const { code, output } = await launchAgain(home, ["--only-options"]);
  assert.equal(code, 0, output);
  await sleep(500);
  assert.equal((await session.execute("return window.__opened.length")), 1);
  assert.deepEqual(await pendingFiles(session), []);
  assert.equal((await session.execute(SHOWN)).tabs.length, 2);
});

test("closing the window ends the process and removes the socket", async ({ session, home }) => {
  const socket = join(instanceDir(home), "i.sock");
  assert.ok(existsSync(socket), "the running reader holds no socket");
  assert.equal(readersWithHome(home).length, 1);
  await session.execute("window.__VELM__.destroyWindow().catch(() => {}); return true;").catch(() => {});
  await until("the socket to go", () => !existsSync(socket));
  await until("the reader to end", () => readersWithHome(home).length === 0);
  // Nobody listens any more: a new launch becomes the primary itself (and,
  // without a display, gives up).
  const { code } = await launchAgain(home, [second]);
  assert.notEqual(code, 0);
  assert.ok(!existsSync(socket));
});

await runSuite(tests, {
  start: () => startReader(binary, { args: [cold] }),
  setup: (reader) => reader.session.setTimeouts({ script: 20_000 }),
  cleanup: (home) => {
    if (home) rmSync(instanceDir(home), { recursive: true, force: true });
    rmSync(docs, { recursive: true, force: true });
  },
});
