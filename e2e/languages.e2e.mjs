// End-to-end test of the two interface languages in the real reader: in
// English every screen a person visits (welcome, atlas, judgment page with its
// drawers open, the asset pages and the file dossier, the library, the hub
// dialog, the settings and a failed open) shows no Chinese text but the name
// of the Chinese language itself; the English sample's own words are English,
// so anything else Chinese is the interface's. Back in Chinese the same
// screens read in Chinese. Screenshots go to e2e/.artifacts/languages/.
//   node e2e/languages.e2e.mjs [path/to/velm-reader]
// Prints one line per test and a closing "N passed, N failed" line.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { runSuite, sleep, startReader } from "./webdriver.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const binary = resolve(process.argv[2] ?? join(here, "../build/release/velm-reader"));
const shots = join(here, ".artifacts/languages");
const HAN = /[\u3400-\u9fff]/;
const ENGLISH_SAMPLE = "velm-whitepaper-en";



const tests = [];
const test = (name, body) => tests.push({ name, body });

async function waitFor(session, script, what, { tries = 150, args = [] } = {}) {
  for (let i = 0; i < tries; i++) {
    const value = await session.execute(script, args);
    if (value) return value;
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what}`);
}

async function shoot(session, name) {
  mkdirSync(shots, { recursive: true });
  writeFileSync(join(shots, `${name}.png`), Buffer.from(await session.screenshot(), "base64"));
}

const click = (session, css) =>
  session.execute(
    `const el = document.querySelector(arguments[0]);
     if (!el) return false;
     el.click();
     return true;`,
    [css],
  );

// The visible text of the page, less the elements that name a language in
// itself (marked with their own lang). Answers the runs of Chinese left, each
// with a little context.
const CHINESE_LEFT = `
  const root = document.body.cloneNode(true);
  const live = document.body.querySelectorAll("*");
  const copies = root.querySelectorAll("*");
  // innerText of a detached copy ignores styles, so hidden elements go first.
  for (let i = copies.length - 1; i >= 0; i--) {
    const style = getComputedStyle(live[i]);
    if (style.display === "none" || style.visibility === "hidden" || live[i].hidden) copies[i].remove();
  }
  for (const el of root.querySelectorAll('[lang^="zh"]')) el.remove();
  const text = root.textContent;
  const runs = [];
  for (const m of text.matchAll(/[\\u3400-\\u9fff][^\\n]{0,40}/g)) runs.push(text.slice(Math.max(0, m.index - 20), m.index) + m[0]);
  return runs;
`;

/** Chinese runs of the visible text. */
async function chineseLeft(session) {
  return session.execute(CHINESE_LEFT);
}

async function setLanguage(session, language) {
  assert.ok(await click(session, `[data-menu-language="${language}"]`), "language menu item");
  await waitFor(
    session,
    `return document.documentElement.lang === arguments[0]`,
    `the document language ${language}`,
    { args: [language === "en" ? "en" : "zh-CN"] },
  );
  await sleep(200);
}

async function visitPage(session, page) {
  // The asset pages' tabs show in the asset mode.
  if (page !== "overview" && !(await session.execute(`return !!document.querySelector('a[data-page="' + arguments[0] + '"]')`, [page]))) {
    assert.ok(await click(session, "#mode-asset"), "the asset mode");
    await sleep(400);
  }
  assert.ok(await click(session, `[data-page="${page}"]`), `page tab ${page}`);
  await waitFor(
    session,
    `const el = document.querySelector('[data-page="' + arguments[0] + '"][aria-selected="true"], [data-page="' + arguments[0] + '"][aria-pressed="true"]');
     return !!el && !document.querySelector('[aria-busy="true"]');`,
    `the ${page} page`,
    { args: [page] },
  );
  await sleep(400);
}

// Raises the judgment's deep layer, opens all its drawers, then every other
// disclosure in the reading area, so drawers and technical details show.
const OPEN_ALL = `
  const deep = document.querySelector("[data-toggle-judgment-deep][aria-expanded='false']");
  if (deep) deep.click();
  const all = document.querySelector("[data-toggle-all-drawers][aria-expanded='false']");
  if (all) all.click();
  let n = 0;
  for (const d of document.querySelectorAll("main details:not([open])")) { d.open = true; n++; }
  return n;
`;

test("the English interface shows no Chinese on the welcome page and the settings", async (s) => {
  await waitFor(s, `return document.documentElement.dataset.boot === "mounted"`, "the mounted reader");
  await setLanguage(s, "en");
  assert.deepEqual(await chineseLeft(s), []);
  await shoot(s, "en-01-welcome");

  assert.ok(await click(s, `[data-menu-item="settings"]`), "settings item");
  await waitFor(s, `return document.querySelector("#settingsDialog")?.open === true`, "the settings dialog");
  await sleep(200);
  const settings = await s.execute(`return document.querySelector("#settingsDialog").innerText`);
  assert.match(settings, /Interface language/);
  assert.deepEqual(await chineseLeft(s), []);
  await shoot(s, "en-02-settings");
  await s.execute(`document.querySelector("#settingsDialog [data-settings-close]").click()`);
});

test("the English sample reads in English on the atlas, judgment, asset and file pages", async (s) => {
  assert.ok(await click(s, `[data-sample="${ENGLISH_SAMPLE}"]`), "the English sample button");
  await waitFor(s, `return document.querySelector('[data-page="view"]') !== null`, "the open document");
  await sleep(2500);
  assert.deepEqual(await chineseLeft(s), []);
  await shoot(s, "en-03-atlas");
  // Locking a judgment draws its overlay on the canvas and its focus card.
  const locked = await s.execute(`
    const bar = document.querySelector(".specimen-index [data-specimen-idx]");
    if (!bar) return false;
    const box = bar.getBoundingClientRect();
    const at = { bubbles: true, button: 0, pointerId: 1, clientX: box.x + box.width / 2, clientY: box.y + box.height / 2 };
    bar.dispatchEvent(new PointerEvent("pointerdown", at));
    bar.dispatchEvent(new PointerEvent("pointerup", at));
    return true;`);
  assert.ok(locked, "a judgment of the position index");
  await sleep(1500);
  assert.deepEqual(await chineseLeft(s), []);
  await s.execute(`document.querySelector("[data-specimen-stage]")?.scrollIntoView()`);
  await sleep(300);
  await shoot(s, "en-03-atlas-locked");
  await s.execute(`window.scrollTo(0, 0)`);

  await visitPage(s, "overview");
  await s.execute(OPEN_ALL);
  await sleep(600);
  assert.deepEqual(await chineseLeft(s), []);
  const judgment = await s.execute(`return document.querySelector("main").innerText`);
  assert.match(judgment, /[A-Za-z]{4,}/);
  await shoot(s, "en-04-judgment");
  await s.execute(`document.querySelector("#judgmentDeepLayer")?.scrollIntoView()`);
  await sleep(300);
  await shoot(s, "en-04-judgment-drawers");
  await s.execute(`window.scrollTo(0, 0)`);

  for (const page of ["kernel", "boundary", "experience", "file"]) {
    await visitPage(s, page);
    await s.execute(OPEN_ALL);
    await sleep(400);
    assert.deepEqual(await chineseLeft(s), [], `the ${page} page`);
    await shoot(s, `en-05-${page}`);
  }
  const dossier = await s.execute(`return document.querySelector("main").innerText`);
  assert.match(dossier, /Access mode\nLocal file/);
  assert.match(dossier, /Usage permission/);
});

test("the English library and hub dialog show no Chinese", async (s) => {
  assert.ok(await click(s, "#freeLibraryButton"), "the library button");
  await waitFor(s, `return document.querySelector("#freeLibraryTitle") !== null`, "the library");
  await sleep(500);
  assert.equal(await s.execute(`return document.querySelector("#freeLibraryTitle").textContent`), "Asset Library");
  assert.deepEqual(await chineseLeft(s), []);
  await shoot(s, "en-06-library");

  assert.ok(await click(s, "#hubExplorerButton"), "the hub button");
  await waitFor(s, `return document.querySelector("#hubExplorerDialog")?.open === true`, "the hub dialog");
  await sleep(1500);
  assert.match(await s.execute(`return document.querySelector("#hubExplorerTitle").textContent`), /^Explore Hub/);
  assert.deepEqual(await chineseLeft(s), []);
  await shoot(s, "en-07-hub");
  await click(s, "#hubExplorerDialog [data-hub-dismiss]");
  await sleep(200);
});

test("the compact layout reads in English", async (s) => {
  await s.setWindowRect({ width: 640, height: 900 });
  try {
    await sleep(800);
    assert.ok(await click(s, "[data-tab]"), "the document tab");
    await sleep(1500);
    assert.deepEqual(await chineseLeft(s), []);
    await shoot(s, "en-09-compact");
  } finally {
    await s.setWindowRect({ width: 1440, height: 960 });
    await sleep(800);
  }
});

test("switching back to Chinese shows the Chinese texts", async (s) => {
  await setLanguage(s, "zh");
  const text = await s.execute(`return document.body.innerText`);
  assert.match(text, /判断资产库/);
  // The same check that found nothing in English finds the Chinese now.
  assert.ok((await chineseLeft(s)).length > 5, "Chinese runs on the Chinese screen");
  assert.ok(await click(s, `[data-menu-item="settings"]`), "settings item");
  await waitFor(s, `return document.querySelector("#settingsDialog")?.open === true`, "the settings dialog");
  await sleep(200);
  assert.match(await s.execute(`return document.querySelector("#settingsDialog").innerText`), /界面语言/);
  await shoot(s, "zh-01-settings");
  await s.execute(`document.querySelector("#settingsDialog [data-settings-close]").click()`);
  assert.ok(await click(s, `[data-tab]`), "the document tab");
  await sleep(300);
  await visitPage(s, "view");
  await sleep(2000);
  assert.match(await s.execute(`return document.querySelector("main").innerText`), /整份资产结构/);
  await shoot(s, "zh-02-atlas");
  await visitPage(s, "file");
  assert.match(await s.execute(`return document.querySelector("main").innerText`), /访问方式/);
  await shoot(s, "zh-03-file");
});

test("a document that fails to open is reported in English", async () => {
  // A .velm name over bytes that are no VELM container, handed over on the
  // command line of a reader whose first language is English.
  const scratch = mkdtempSync(join(tmpdir(), "velm-languages-"));
  const broken = join(scratch, "broken.velm");
  writeFileSync(broken, Buffer.concat([Buffer.from("PK\x03\x04"), Buffer.alloc(2048, 0x5a)]));
  const reader = await startReader(binary, { args: [broken], env: { LANG: "en_US.UTF-8", LANGUAGE: "en_US" } });
  try {
    const s = reader.session;
    await s.setWindowRect({ width: 1440, height: 960 });
    const status = await waitFor(
      s,
      `const text = document.querySelector("#readerStatus")?.textContent ?? "";
       return text !== "" && !text.startsWith("Opening") && document.querySelectorAll("[data-tab]").length === 0 ? text : null`,
      "the failure notice",
    ).catch(async (error) => {
      const seen = await s.execute(`return [document.documentElement.lang, document.querySelector("#readerStatus")?.textContent, document.body.innerText.slice(0, 300)]`);
      await shoot(s, "en-08-open-failure");
      throw new Error(`${error.message}: ${JSON.stringify(seen)}`);
    });
    assert.doesNotMatch(status, HAN);
    assert.match(status, /^[A-Z][^]*[.)]$/);
    // A code, when the failure has one, follows in the English form.
    if (status.includes("code")) assert.match(status, / \(diagnostic code: [A-Za-z0-9_.,-]+\)$/);
    await shoot(s, "en-08-open-failure");
  } finally {
    await reader.stop();
    rmSync(scratch, { recursive: true, force: true });
  }
});

await runSuite(tests, {
  start: () => startReader(binary),
  setup: async (reader) => {
    await reader.session.setWindowRect({ width: 1440, height: 960 });
  },
  use: (reader) => reader.session,
});
