// The reader as a desktop citizen: the desktop entry, the .velm type and the
// icons that `cmake --install` lays out, a document opened through the entry,
// and the window's accelerators (F11 full screen, Ctrl+W close).
//   node e2e/desktop.e2e.mjs [path/to/velm-reader]
// The build folder is the binary's folder. Prints one line per test and a
// closing "N passed, N failed" line.
import assert from "node:assert/strict";
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { copyFileSync, existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { runSuite, sleep, startReader } from "./webdriver.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const binary = resolve(process.argv[2] ?? join(here, "../build/release/velm-reader"));
const buildDir = dirname(binary);
const APP_ID = "private.velm.reader";
const TYPE = "application/vnd.velm.asset";

const work = mkdtempSync(join(tmpdir(), "velm-e2e-desktop-"));
const prefix = join(work, "prefix");
const samples = join(here, "../web-dist/samples");
const [sample] = JSON.parse(readFileSync(join(samples, "index.json"), "utf8")).samples;
const documentPath = join(work, "From the file manager.velm");
copyFileSync(join(samples, sample.fileName), documentPath);

// Desktop tools look in the prefix first, as a session whose XDG_DATA_DIRS
// names it would; XDG_CURRENT_DESKTOP makes xdg-mime ask GIO.
const desktopEnv = {
  ...process.env,
  XDG_DATA_DIRS: `${join(prefix, "share")}:/usr/share`,
  XDG_DATA_HOME: join(work, "data-home"),
  XDG_CURRENT_DESKTOP: "GNOME",
  // The entry is offered only where velm-reader is on the PATH (its TryExec).
  PATH: `${buildDir}:${process.env.PATH}`,
};

const run = (program, args, env = desktopEnv) => {
  const result = spawnSync(program, args, { env, encoding: "utf8" });
  return { code: result.status, out: (result.stdout ?? "").trim(), err: (result.stderr ?? "").trim() };
};

async function until(what, check, timeoutMs = 15_000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting: ${what}`);
    await sleep(100);
  }
}

// The environment of the reader running with `home` (its display among it).
function readerEnvironment(home) {
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const cmdline = readFileSync(`/proc/${entry}/cmdline`, "latin1").split("\0");
      if (resolve(cmdline[0] ?? "") !== binary) continue;
      const environ = readFileSync(`/proc/${entry}/environ`, "latin1").split("\0").filter(Boolean);
      if (!environ.includes(`HOME=${home}`)) continue;
      return { pid: Number(entry), env: Object.fromEntries(environ.map((line) => [line.slice(0, line.indexOf("=")), line.slice(line.indexOf("=") + 1)])) };
    } catch {}
  }
  return null;
}

const tests = [];
const test = (name, body) => tests.push({ name, body });

test("the desktop entry passes desktop-file-validate and launches velm-reader with files", async () => {
  const entry = join(here, `../data/linux/${APP_ID}.desktop`);
  const result = run("desktop-file-validate", [entry]);
  assert.equal(result.code, 0, result.out + result.err);
  const text = readFileSync(entry, "utf8");
  assert.match(text, /^Exec=velm-reader %F$/m);
  assert.match(text, new RegExp(`^MimeType=${TYPE.replaceAll(".", "\\.")};$`, "m"));
  assert.match(text, new RegExp(`^Icon=${APP_ID.replaceAll(".", "\\.")}$`, "m"));
});

test("cmake --install lays out the entry, the type and the icons under any prefix", async () => {
  execFileSync("cmake", ["--install", buildDir, "--prefix", prefix], { stdio: "pipe" });
  const share = join(prefix, "share");
  const expected = [
    `applications/${APP_ID}.desktop`,
    `mime/packages/${APP_ID}.xml`,
    `icons/hicolor/scalable/apps/${APP_ID}.svg`,
    ...[16, 24, 32, 48, 64, 128, 256, 512].map((size) => `icons/hicolor/${size}x${size}/apps/${APP_ID}.png`),
  ];
  for (const path of expected) assert.ok(existsSync(join(share, path)), `missing ${path}`);
  // Each PNG is the size its folder says.
  for (const size of [16, 256]) {
    const png = readFileSync(join(share, `icons/hicolor/${size}x${size}/apps/${APP_ID}.png`));
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [size, size]);
  }
  // The direct install refreshed the prefix's type database.
  assert.ok(existsSync(join(share, "mime/mime.cache")), "no mime.cache in the prefix");
});

test("the installed type names .velm documents by glob and by content", async () => {
  const plainZip = join(work, "plain.zip");
  // A ZIP whose first member is not our mimetype member.
  writeFileSync(plainZip, Buffer.concat([Buffer.from("PK\x03\x04", "latin1"), Buffer.alloc(26), Buffer.from("hello.txthello")]));
  const renamed = join(work, "no-extension");
  copyFileSync(documentPath, renamed);
  const cases = [
    [documentPath, TYPE],
    [renamed, TYPE],
    [plainZip, "application/zip"],
  ];
  for (const [file, type] of cases) {
    const result = run("xdg-mime", ["query", "filetype", file]);
    assert.equal(result.out, type, `${file}: ${result.err}`);
  }
});

test("gio names our desktop entry for the type", async () => {
  const result = run("gio", ["mime", TYPE]);
  assert.equal(result.code, 0, result.err);
  assert.match(result.out, new RegExp(`${APP_ID.replaceAll(".", "\\.")}\\.desktop`));
});

test("gtk-launch of the entry with a document opens it in the running reader", async ({ session, home }) => {
  const reader = readerEnvironment(home);
  assert.ok(reader, "the running reader was not found");
  const env = {
    ...desktopEnv,
    HOME: home,
    DISPLAY: reader.env.DISPLAY,
    XAUTHORITY: reader.env.XAUTHORITY ?? "",
  };
  const result = run("gtk-launch", [APP_ID, documentPath], env);
  assert.equal(result.code, 0, result.err);
  const shown = await until("the launched document in the page", async () => {
    const now = await session.execute(`
      const tabs = [...document.querySelectorAll('#tabList [role="tab"]')].map((t) => t.textContent.trim());
      const names = [...document.querySelectorAll(".asset-file dd, .asset-file-details dd")].map((dd) => dd.textContent.trim());
      return { tabs, names };`);
    return now.names.includes("From the file manager.velm") ? now : null;
  });
  assert.equal(shown.tabs.length, 1);
});

// Full screen needs a window manager, and the accelerators need real key
// presses (WebDriver's keys go to the page, not to the window): a small window
// manager runs on the reader's display and xdotool types through XTEST.
let windowManager = null;

async function desktopKeys(home, keys) {
  const reader = readerEnvironment(home);
  assert.ok(reader, "the running reader was not found");
  const env = { ...process.env, DISPLAY: reader.env.DISPLAY, XAUTHORITY: reader.env.XAUTHORITY ?? "" };
  if (!windowManager) {
    windowManager = spawn("matchbox-window-manager", ["-use_titlebar", "no"], { env, stdio: "ignore" });
    await sleep(500);
  }
  const window = run("xdotool", ["search", "--sync", "--pid", String(reader.pid)], env).out.split("\n").filter(Boolean).at(-1);
  assert.ok(window, "no X window of the reader");
  run("xdotool", ["windowactivate", "--sync", window], env);
  const result = run("xdotool", ["key", "--clearmodifiers", ...keys], env);
  assert.equal(result.code, 0, result.err);
}

test("F11 enters and leaves full screen, and the page's fullscreen state follows", async ({ session, home }) => {
  const state = () => session.execute("return document.documentElement.dataset.fullscreen ?? null");
  assert.equal(await state(), "false");
  await desktopKeys(home, ["F11"]);
  await until("data-fullscreen true", async () => (await state()) === "true");
  await desktopKeys(home, ["F11"]);
  await until("data-fullscreen false", async () => (await state()) === "false");
});

test("Ctrl+W closes the open document's tab first, then the window through the page's close road", async ({ session, home }) => {
  const tabs = () => session.execute(`return document.querySelectorAll('#tabList [role="tab"]').length;`);
  assert.equal(await tabs(), 1, "the launched document is not open");
  await desktopKeys(home, ["ctrl+w"]);
  await until("the tab to close", async () => (await tabs()) === 0);
  await sleep(500);
  assert.ok(readerEnvironment(home), "the window closed with the tab");

  await desktopKeys(home, ["ctrl+w"]);
  await until("the reader to end", () => readerEnvironment(home) === null);
});

await runSuite(tests, {
  start: () => startReader(binary),
  setup: async ({ session }) => {
    await until("the mounted reader", async () => (await session.execute("return document.documentElement.dataset.boot ?? null")) === "mounted", 30_000);
  },
  cleanup: () => {
    windowManager?.kill();
    rmSync(work, { recursive: true, force: true });
  },
});
