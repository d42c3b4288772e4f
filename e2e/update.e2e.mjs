// Self-update of an installed reader: version A is installed into a temporary
// prefix with `cmake --install`; a fake release server (reached through the
// test seams) offers version B, signed with the build folder's release key.
// A refuses a tampered archive and an archive signed with another key and
// keeps running unchanged, then installs B through the settings section and
// relaunches; the program now in the tree reports B.
//   node e2e/update.e2e.mjs [path/to/build/velm-reader]
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { cpSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { startFakeHttps } from "./support/fake-https.mjs";
import { galleryPass, until } from "./support/gallery.mjs";
import { invoke, waitFor, waitForBoot } from "./support/page.mjs";
import { readerEnv } from "./support/reader-env.mjs";
import { runSuite, sleep, startReader } from "./webdriver.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const built = resolve(process.argv[2] ?? join(here, "../build/release/velm-reader"));
const build = dirname(built);
const release = join(here, "../tools/release/velm-release.mjs");
const artifacts = join(here, ".artifacts/update");
mkdirSync(artifacts, { recursive: true });

const DOWNLOAD_HOST = "https://dl.velm-reader.app";
const MANIFEST_ORIGINS = [DOWNLOAD_HOST, "https://velm-reader.app", "https://github.com"];

// Version A, installed as a person would install it.
const work = mkdtempSync(join(tmpdir(), "velm-e2e-update-"));
const parent = join(work, "opt");
const tree = join(parent, "velm-reader");
const program = join(tree, "bin/velm-reader");
execFileSync("cmake", ["--install", build, "--prefix", tree], { stdio: "ignore" });
const releaseA = JSON.parse(readFileSync(join(tree, "release.json"), "utf8"));
const [major, minor, patch] = releaseA.version.split(".").map(Number);
const releaseB = { ...releaseA, version: `${major}.${minor}.${patch + 1}`, build: releaseA.build + 1 };

// Version B: the same tree with the next program and its release record,
// packed and signed by the release script, once with the build's key and once
// with a key of its own.
function packB(key, out) {
  const source = join(work, `b-${out}`);
  cpSync(tree, source, { recursive: true });
  cpSync(join(build, "velm-reader-next"), join(source, "bin/velm-reader"));
  const manifest = join(work, `${out}/latest.json`);
  execFileSync("node", [release, "pack", source, "--key", key, "--out", join(work, out), "--url-base", `${DOWNLOAD_HOST}/reader`,
    "--manifest", manifest, "--version", releaseB.version, "--build", String(releaseB.build)], { stdio: "ignore" });
  const entry = JSON.parse(readFileSync(manifest, "utf8")).platforms[releaseA.platform];
  return { manifest: readFileSync(manifest), fileName: entry.fileName, archive: readFileSync(join(work, out, entry.fileName)) };
}
const signed = packB(join(build, "release-key/private.pem"), "signed");
execFileSync("node", [release, "keygen", "--out", join(work, "other-key")]);
const otherKey = packB(join(work, "other-key/private.pem"), "other");
const tampered = Buffer.from(signed.archive);
tampered[tampered.length >> 1] ^= 0xff;

const server = await startFakeHttps({ hosts: MANIFEST_ORIGINS.map((o) => new URL(o).hostname) });
let offered = signed;
let served = signed.archive;
server.route("GET", "/reader/latest.json", () => ({ status: 200, headers: { "content-type": "application/json" }, body: offered.manifest }),
  { host: "dl.velm-reader.app" });
server.route("GET", `/reader/${signed.fileName}`, () => ({ status: 200, body: served }), { host: "dl.velm-reader.app" });

const env = readerEnv(server, MANIFEST_ORIGINS);
const tests = [];
const test = (name, body) => tests.push({ name, body });

async function screenshot(session, name) {
  // Let the page paint what it just changed before the picture is taken.
  await session.executeAsync("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));");
  await sleep(500);
  writeFileSync(join(artifacts, `${name}.png`), Buffer.from(await session.screenshot(), "base64"));
}

const treeListing = () => readdirSync(parent).sort();
const treeVersion = () => JSON.parse(readFileSync(join(tree, "release.json"), "utf8")).version;

// The processes whose program is the one in the tree.
function treeProcesses() {
  const found = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (readlinkSync(`/proc/${name}/exe`) === program) found.push(Number(name));
    } catch {}
  }
  return found;
}

async function openUpdateSettings(s) {
  await s.click(await s.find("#accountButton"));
  await s.click(await s.find('[data-menu-item="settings"]'));
  await waitFor(() => s.execute("return !document.querySelector('#settingsUpdateSection')?.hidden"), "the update section");
}

async function showUpdateSection(s) {
  // The settings dialog scrolls inside its own box.
  await s.execute(`
    const section = document.querySelector("#settingsUpdateSection");
    let box = section.parentElement;
    while (box && box.scrollHeight <= box.clientHeight) box = box.parentElement;
    if (box) box.scrollTop += section.getBoundingClientRect().top - box.getBoundingClientRect().top - 24;`);
  await sleep(300);
}

async function choose(s, name, value) {
  await s.click(await s.find(`input[name="${name}"][value="${value}"]`));
  await sleep(300);
}

async function offerAndCheck(s, release, bytes) {
  offered = release;
  served = bytes;
  const checked = await invoke(s, "check_for_updates", { force: true });
  assert.equal(checked.ok, true, checked.message);
  assert.equal(checked.value.data.state, "update-available");
  assert.equal(checked.value.data.latest.version, releaseB.version);
}

test("the installed reader knows its version and may update itself", async (s) => {
  const info = await invoke(s, "reader_app_info");
  assert.deepEqual(info.value, {
    status: "available",
    data: { version: releaseA.version, build: releaseA.build, platform: releaseA.platform, canInAppInstall: true },
  });
});

test("a tampered archive is refused and the reader keeps running unchanged", async (s) => {
  await offerAndCheck(s, signed, tampered);
  const reply = await invoke(s, "install_update_and_relaunch");
  assert.deepEqual(reply.value, { status: "failed", error: { code: "reader.update.checksum-mismatch" } });
  assert.deepEqual(treeListing(), ["velm-reader"]);
  assert.equal(treeVersion(), releaseA.version);

  // The settings section says so in words.
  await openUpdateSettings(s);
  await waitFor(() => s.execute("return !document.querySelector('#settingsUpdateCard')?.hidden"), "the update card");
  await s.click(await s.find("#settingsUpdateDownload"));
  // The reader's status line says so, above the dialog.
  await showUpdateSection(s);
  const line = () => s.execute("return document.querySelector('#readerStatus')?.textContent ?? ''");
  await waitFor(async () => /verification failed|校验未通过/.test(await line()), "the verification message");
  await waitFor(() => s.execute("return !document.querySelector('#settingsUpdateDownload')?.disabled"), "the button back");
  await screenshot(s, "refused-tampered");
  assert.deepEqual(treeListing(), ["velm-reader"]);
});

test("an archive signed with another key is refused", async (s) => {
  await offerAndCheck(s, otherKey, otherKey.archive);
  const reply = await invoke(s, "install_update_and_relaunch");
  assert.deepEqual(reply.value, { status: "failed", error: { code: "reader.update.identity-mismatch" } });
  assert.deepEqual(treeListing(), ["velm-reader"]);
  assert.equal(treeVersion(), releaseA.version);
  const info = await invoke(s, "reader_app_info");
  assert.equal(info.value.data.version, releaseA.version);
});

test("the update notice and the settings card pass the gallery checks at both sizes in both themes", async (s) => {
  offered = signed;
  served = signed.archive;
  const folder = join(artifacts, "gallery");
  rmSync(folder, { recursive: true, force: true });
  mkdirSync(folder, { recursive: true });
  // The page's own check, from the settings section, fills the notice and the card.
  const openSettings = async () => {
    await s.execute(`document.querySelector('[data-menu-item="settings"]').click();`);
    await until(s, "the update section", `document.querySelector("#settingsDialog[open]") && !document.querySelector("#settingsUpdateSection")?.hidden`);
  };
  const closeSettings = async () => {
    await s.execute(`document.querySelector("[data-settings-close]")?.click();`);
    await until(s, "the settings closed", `!document.querySelector("#settingsDialog[open]")`);
  };
  await openSettings();
  await s.execute(`document.querySelector("#settingsUpdateCheck").click();`);
  await until(s, "the update card", `!document.querySelector("#settingsUpdateCard").hidden`);
  await closeSettings();

  const problems = [
    ...(await galleryPass(s, folder, "update-notice", async () => {
      await until(s, "the update notice", `document.querySelector("#updateNotice")?.checkVisibility()`);
    })),
    ...(await galleryPass(s, folder, "update-card", async () => {
      if (!(await s.execute(`return Boolean(document.querySelector("#settingsDialog[open]"));`))) await openSettings();
      await until(s, "the update card", `!document.querySelector("#settingsUpdateCard").hidden`);
      await showUpdateSection(s);
    })),
  ];
  await closeSettings();
  assert.deepEqual(problems, []);
});

test("the signed release installs, relaunches and reports its version", async (s) => {
  await offerAndCheck(s, signed, signed.archive);
  await s.execute("document.querySelector('[data-settings-close]')?.click()");
  await openUpdateSettings(s);
  await waitFor(() => s.execute("return !document.querySelector('#settingsUpdateCard')?.hidden"), "the update card");
  // The offer in both languages and both themes.
  await showUpdateSection(s);
  await screenshot(s, "update-offered-en-light");
  await choose(s, "settingsLanguage", "zh");
  await choose(s, "settingsTheme", "dark");
  await showUpdateSection(s);
  await screenshot(s, "update-offered-zh-dark");
  assert.match(await s.execute("return document.querySelector('#settingsUpdateHint').textContent"), /替换当前安装目录/);
  const before = treeProcesses();
  await s.click(await s.find("#settingsUpdateDownload"));

  // A ends, the helper removes the old tree and starts B from the same place.
  const relaunched = await waitFor(() => {
    const now = treeProcesses().filter((pid) => !before.includes(pid));
    return now.length > 0 && existsSync(join(tree, "release.json")) ? now : null;
  }, "the relaunched reader", 40_000);
  await waitFor(() => treeListing().length === 1, "the old tree to go", 20_000);
  assert.deepEqual(treeListing(), ["velm-reader"]);
  assert.equal(treeVersion(), releaseB.version);
  for (const pid of before) assert.equal(existsSync(`/proc/${pid}/exe`) && readlinkSync(`/proc/${pid}/exe`) === program, false);
  // What runs now is the program of release B.
  const digest = (path) => createHash("sha256").update(readFileSync(path)).digest("hex");
  for (const pid of relaunched) assert.equal(digest(`/proc/${pid}/exe`), digest(join(build, "velm-reader-next")));

  // The relaunched reader runs outside the test's session: end it, and ask
  // the program in the tree again under a session of its own.
  for (const pid of relaunched) process.kill(pid, "SIGTERM");
  await waitFor(() => treeProcesses().length === 0, "the relaunched reader to end");
  const again = await startReader(program, { env });
  try {
    await again.session.setTimeouts({ script: 30_000 });
    await waitForBoot(again.session);
    const info = await invoke(again.session, "reader_app_info");
    assert.deepEqual(info.value.data, {
      version: releaseB.version, build: releaseB.build, platform: releaseA.platform, canInAppInstall: true,
    });
    await openUpdateSettings(again.session);
    await showUpdateSection(again.session);
    await screenshot(again.session, "after-relaunch");
  } finally {
    await again.stop();
  }
});

await runSuite(tests, {
  start: () => startReader(program, { env }),
  use: (reader) => reader.session,
  setup: async (reader) => {
    await reader.session.setTimeouts({ script: 60_000 });
    await waitForBoot(reader.session);
  },
  cleanup: async () => {
    for (const pid of treeProcesses()) {
      try {
        process.kill(pid, "SIGTERM");
      } catch {}
    }
    await server.close();
    rmSync(work, { recursive: true, force: true });
  },
});
