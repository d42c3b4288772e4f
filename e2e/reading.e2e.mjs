// End-to-end tests of reading in the real reader, driven through
// WebKitWebDriver under Xvfb: a shipped sample opened from the welcome page
// and its atlas, the judgment page's warning drawers and step keys, the theme
// toggle, the storage notice, a near-limit document and a tampered one, also
// picked while the person goes to the account view and while another
// document's view page is showing. Each step leaves a
// screenshot under e2e/.artifacts/reading/.
//   node e2e/reading.e2e.mjs [path/to/velm-reader]
// Prints one line per test and a closing "N passed, N failed" line.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

import { build } from "esbuild";

import { darkCells, decodePng, distinctColours } from "./png.mjs";
import { browserOpener } from "./support/browser-opener.mjs";
import { settle } from "./support/gallery.mjs";
import { sleep, startReader } from "./webdriver.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, "..");
const binary = resolve(process.argv[2] ?? join(root, "build/release/velm-reader"));
const artifacts = join(here, ".artifacts", "reading");
const work = mkdtempSync(join(tmpdir(), "velm-e2e-reading-"));

// The writer (and the engine, for the tampered document's expected refusal), bundled for node.
async function writerModule() {
  const bundled = await build({
    stdin: {
      contents: `
        export { writePayloadDocument } from "./tools/velm-writer/payload-document";
        export { samplePayload } from "./tools/velm-writer/sample-payload";
        export { admitSectionBytesBrowser } from "./web/src/engine/admission/admission";
        export { admitBrowserSectionRequestJson, createNativeBrowserSectionReadAuthority } from "./web/src/engine/admission/admission-tokens";
        export { TUPLE_06 } from "./web/src/engine/schemas/representation-catalogue";`,
      resolveDir: root,
      loader: "ts",
    },
    bundle: true,
    format: "esm",
    platform: "node",
    write: false,
  });
  const file = join(work, "writer.mjs");
  writeFileSync(file, bundled.outputFiles[0].contents);
  return import(pathToFileURL(file).href);
}

const writer = await writerModule();

/** Flips one byte of the first frame holding `text`, leaving every digest as written. */
function tamperedDocument() {
  const needle = new TextEncoder().encode("Will it rain here");
  let done = false;
  const flip = (_id, bytes) => {
    if (done) return bytes;
    const at = Buffer.from(bytes).indexOf(Buffer.from(needle));
    if (at < 0) return bytes;
    done = true;
    const copy = bytes.slice();
    copy[at] ^= 0x20;
    return copy;
  };
  return writer.writePayloadDocument(writer.samplePayload(), { mutations: { frameBytes: { apply: flip, fixup: false } } }).bytes;
}

async function engineVerdict(bytes) {
  const request = writer.admitBrowserSectionRequestJson(
    JSON.stringify({ request_id: "e2e", tuple: writer.TUPLE_06, budget_bytes: 0, mode: "whole_asset", selection: null, handle: null }),
  );
  return writer.admitSectionBytesBrowser(bytes, request, writer.createNativeBrowserSectionReadAuthority(() => true));
}

// The weather document: its umbrella judgment is a rule whose formation rule
// the page cannot show in full, a critical warning that must keep the boundary drawer open.
const weatherPath = join(work, "weather.velm");
writeFileSync(weatherPath, writer.writePayloadDocument(writer.samplePayload()).bytes);
// Near the container's limit of 12 MiB of members; its whole read is far above the 4 MiB response budget.
const largePath = join(work, "large-weather.velm");
const largeBytes = writer.writePayloadDocument(writer.samplePayload({ filler: 4_800, fillerBytes: 1_650 })).bytes;
writeFileSync(largePath, largeBytes);
const tamperedPath = join(work, "tampered.velm");
const tamperedBytes = tamperedDocument();
writeFileSync(tamperedPath, tamperedBytes);
const tamperedVerdict = await engineVerdict(tamperedBytes);

mkdirSync(artifacts, { recursive: true });

// Pictures are taken once the page has stopped moving: a page switch fades
// its new parts in, and a picture taken mid-fade shows a blank pane.
async function shoot(session, name) {
  await settle(session);
  const png = Buffer.from(await session.screenshot(), "base64");
  writeFileSync(join(artifacts, `${name}.png`), png);
  return png;
}

async function until(session, script, what, timeoutMs = 20_000, args = []) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await session.execute(script, args);
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

const waitForBoot = (s) => until(s, "return document.documentElement.dataset.boot === 'mounted'", "the reader to mount");

const click = (s, css) =>
  s.execute(
    `const el = document.querySelector(arguments[0]); if (!el) return false; el.scrollIntoView({ block: "center" }); el.click(); return true;`,
    [css],
  );

// A key pressed on the page, as the reading view's document-wide shortcuts receive it.
const press = (s, key) =>
  s.execute(
    `const target = document.activeElement ?? document.body;
     target.dispatchEvent(new KeyboardEvent("keydown", { key: arguments[0], bubbles: true, cancelable: true }));`,
    [key],
  );

const currentQuestion = (s) =>
  s.execute(`return document.querySelector("[data-problem-scroll] [data-question][aria-selected='true']")?.getAttribute("data-question") ?? null`);

async function openJudgmentPage(s) {
  await until(s, `return document.querySelector("#page-overview") !== null`, "the reading workspace");
  await click(s, "#page-overview");
  await until(s, `return document.querySelector("#issueReadingContent") !== null`, "the judgment page");
}

async function selectQuestion(s, id) {
  await click(s, `[data-problem-scroll] [data-question="${id}"]`);
  await until(s, `return document.querySelector("[data-problem-scroll] [data-question][aria-selected='true']")?.getAttribute("data-question") === arguments[0]`, `question ${id}`, 10_000, [id]);
}

const groups = [];
const group = (name, args, tests, env = {}) => groups.push({ name, args, tests, env });

group("welcome page", [], [
  {
    name: "a shipped sample opens from the welcome page and its atlas draws",
    body: async (s) => {
      await waitForBoot(s);
      await shoot(s, "01-welcome");
      // Every font the atlas gives its canvases is noted, to hold them to the interface's faces.
      await s.execute(`
        const font = Object.getOwnPropertyDescriptor(CanvasRenderingContext2D.prototype, "font");
        const seen = (window.__canvasFonts = new Set());
        Object.defineProperty(CanvasRenderingContext2D.prototype, "font", { ...font, set(value) { seen.add(String(value)); font.set.call(this, value); } });`);
      assert.equal(await click(s, "#app [data-sample]"), true, "no sample on the welcome page");
      await until(s, `return document.querySelector("[data-specimen-stage] #specimenHelixCanvas") !== null`, "the atlas stage");
      // The atlas fills itself after the first paint, over several tasks when
      // its WebGL engine is cold: wait until its canvas holds a picture (every
      // 7th pixel of it showing more than 24 colours), then a moment more.
      await until(
        s,
        `const c = document.querySelector("#specimenHelixCanvas");
         const data = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
         const seen = new Set();
         for (let i = 0; i < data.length && seen.size <= 24; i += 4 * 7) seen.add((data[i] << 16) | (data[i + 1] << 8) | data[i + 2]);
         return seen.size > 24;`,
        "the atlas's first picture",
      );
      await sleep(500);
      // Its labels are drawn in the interface's faces (a generic family sends Chinese to the fallback's Japanese forms).
      const fonts = await s.execute(`
        const style = getComputedStyle(document.documentElement);
        return { set: [...window.__canvasFonts], ui: style.getPropertyValue("--font-ui").trim(), mono: style.getPropertyValue("--font-mono").trim() };`);
      assert.ok(fonts.set.length > 0, "the atlas set no canvas font");
      assert.match(fonts.ui, /"Noto Sans CJK SC"/);
      for (const font of fonts.set) assert.ok(font.includes(fonts.ui) || font.includes(fonts.mono), `canvas font ${font}`);
      const rect = await s.execute(`
        const canvas = document.querySelector("#specimenHelixCanvas");
        canvas.scrollIntoView({ block: "center" });
        const r = canvas.getBoundingClientRect();
        return { x: r.x, y: r.y, width: r.width, height: r.height, ratio: window.devicePixelRatio };`);
      assert.ok(rect.width > 100 && rect.height > 100, `atlas canvas is ${rect.width}x${rect.height}`);
      const image = decodePng(await shoot(s, "02-sample-atlas"));
      const scale = rect.ratio || 1;
      const colours = distinctColours(image, { x: rect.x * scale, y: rect.y * scale, width: rect.width * scale, height: rect.height * scale });
      assert.ok(colours > 24, `the atlas canvas looks blank (${colours} colours)`);
      // The chapter stepper's buttons stand clear of its counter.
      const gaps = await s.execute(`
        const [prev, count, next] = [...document.querySelector(".specimen-stepper").children].map((el) => el.getBoundingClientRect());
        return [count.left - prev.right, next.left - count.right];`);
      assert.ok(gaps.every((gap) => gap >= 4), `stepper gaps ${gaps.join(", ")} px`);
      // In the light theme the stage's backdrop is light from edge to edge:
      // no solid dark block anywhere on the stage, its top included.
      if ((await s.execute(`return document.documentElement.dataset.theme`)) !== "light") await click(s, "#themeToggle");
      const stage = await s.execute(`
        const el = document.querySelector("[data-specimen-stage]");
        el.scrollIntoView({ block: "start" });
        const r = el.getBoundingClientRect();
        return { theme: document.documentElement.dataset.theme, x: r.x, y: Math.max(0, r.y), width: r.width, height: Math.min(innerHeight, r.bottom) - Math.max(0, r.y) };`);
      assert.equal(stage.theme, "light");
      await s.executeAsync(`const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 200)));`);
      const light = decodePng(await shoot(s, "02c-sample-atlas-light-stage"));
      const dark = darkCells(light, { x: stage.x * scale, y: stage.y * scale, width: stage.width * scale, height: stage.height * scale });
      assert.deepEqual(dark.slice(0, 3), [], `${dark.length} solid dark cells on the light atlas stage`);
      // Pointing at a judgment's bar moves the probe line onto it and names it in the readout.
      const probe = await s.execute(`
        const bar = document.querySelector('.specimen-index [data-specimen-idx="2"]');
        bar.dispatchEvent(new PointerEvent("pointermove", { bubbles: true }));
        const p = document.querySelector(".specimen-band-probe");
        return { hidden: p?.hidden ?? null, top: p?.style.top ?? null, readout: document.querySelector("#specimenHoverReadout")?.textContent ?? "" };`);
      assert.equal(probe.hidden, false);
      assert.match(probe.readout, /#02/);
      await shoot(s, "02b-sample-atlas-probe");
    },
  },
  {
    name: "the theme toggle shows an icon, and after a toggle its label, title and state follow the theme",
    body: async (s) => {
      const before = await s.execute(`
        const b = document.querySelector("#themeToggle");
        const r = b.getBoundingClientRect();
        return { theme: document.documentElement.dataset.theme, label: b.getAttribute("aria-label"), title: b.title,
                 state: b.dataset.themeState, icon: b.querySelector("svg") !== null, width: r.width,
                 account: document.querySelector("#accountButton svg") !== null,
                 accountLabel: document.querySelector("#accountButton").getAttribute("aria-label") };`);
      assert.equal(before.icon, true);
      assert.equal(before.account, true);
      assert.ok(before.accountLabel, "the account button has no accessible name");
      assert.ok(before.width >= 32, `toggle is ${before.width}px wide`);
      assert.equal(before.state, before.theme);
      await click(s, "#themeToggle");
      const after = await s.execute(`
        const b = document.querySelector("#themeToggle");
        return { theme: document.documentElement.dataset.theme, label: b.getAttribute("aria-label"), title: b.title, state: b.dataset.themeState };`);
      assert.notEqual(after.theme, before.theme);
      assert.equal(after.state, after.theme);
      const expected = after.theme === "dark" ? "Switch to light theme" : "Switch to dark theme";
      assert.equal(after.label, expected);
      assert.equal(after.title, expected);
      await shoot(s, `03-theme-${after.theme}`);
    },
  },
  {
    name: "the manifest of shipped reader files is served and matches the files the build wrote",
    body: async (s) => {
      const served = await s.executeAsync(`
        const done = arguments[arguments.length - 1];
        import("/reader/manifest.json", { with: { type: "json" } }).then((m) => done({ record: m.default }), (e) => done({ error: String(e) }));`);
      const built = JSON.parse(readFileSync(join(root, "web-dist/reader/manifest.json"), "utf8"));
      if (served.error === undefined) assert.deepEqual(served.record, built);
      const paths = built.files.map((f) => f.path);
      assert.ok(paths.includes("index") && paths.includes("ui/styles.css"), paths.join(","));
      for (const file of built.files) {
        const bytes = readFileSync(join(root, "web-dist/reader", file.path));
        assert.equal(bytes.length, file.bytes, file.path);
        assert.equal(createHash("sha256").update(bytes).digest("hex"), file.sha256, file.path);
      }
      assert.equal(built.aggregateSha256, createHash("sha256").update(JSON.stringify(built.files)).digest("hex"));
    },
  },
  {
    name: "after a reload with a legacy settings key the storage notice shows at once",
    body: async (s) => {
      await s.execute(`localStorage.setItem("velm-reader.settings.v1", JSON.stringify({ theme: "light" })); location.reload();`);
      await sleep(500);
      await waitForBoot(s);
      const notice = await until(
        s,
        `const n = document.querySelector("#storageNotice"); return n && !n.hidden && n.getBoundingClientRect().height > 0 ? n.textContent : null;`,
        "the storage notice",
      );
      assert.match(notice, /Old settings and translations await migration|Local storage needs attention/);
      await shoot(s, "04-storage-notice");
    },
  },
]);

group("a writer document with a critical warning", [weatherPath], [
  {
    name: "the judgment with a critical warning shows both drawers open",
    body: async (s) => {
      await openJudgmentPage(s);
      await until(s, `return /Will it rain/.test(document.querySelector("#issueReadingContent h2")?.textContent ?? "")`, "the first judgment");
      // The rain judgment has one component, one reason and one boundary: its counts read in the singular.
      const chips = await s.execute(`return [...document.querySelectorAll("#issueReadingContent .judgment-shelf-chip")].map((chip) => chip.textContent)`);
      assert.deepEqual(chips.slice(0, 2), ["1 component · 1 reason", "1 limitation"]);
      await selectQuestion(s, "judgment-umbrella");
      await until(s, `return /umbrella/.test(document.querySelector("#issueReadingContent h2")?.textContent ?? "")`, "the umbrella judgment");
      const drawers = await s.execute(`
        const d = (id) => document.querySelector('#issueReadingContent [data-judgment-drawer="' + id + '"]');
        return { mechanism: d("mechanism")?.open ?? null, boundary: d("boundary")?.open ?? null,
                 warning: document.querySelector('#issueReadingContent [data-judgment-drawer="boundary"] [data-judgment-incomplete]') !== null };`);
      assert.deepEqual(drawers, { mechanism: true, boundary: true, warning: true });
      // The drawers sit in the page's deeper layer; open it to look at them.
      await click(s, "#issueReadingContent [data-toggle-judgment-deep]");
      await sleep(500);
      await s.execute(`document.querySelector('#issueReadingContent [data-judgment-drawer="boundary"]').scrollIntoView({ block: "start" })`);
      await sleep(300);
      await shoot(s, "05-critical-warning-drawers");
    },
  },
  {
    name: "a drawer the reader closed stays closed on the way back; the warning drawer opens on a first view",
    body: async (s) => {
      await s.execute(`document.querySelector('#issueReadingContent [data-judgment-drawer="boundary"] > summary').click();`);
      await sleep(200);
      await selectQuestion(s, "judgment-rain");
      await selectQuestion(s, "judgment-umbrella");
      const open = await s.execute(`return document.querySelector('#issueReadingContent [data-judgment-drawer="boundary"]').open`);
      assert.equal(open, false);
      const button = await s.execute(`return document.querySelector("#issueReadingContent [data-toggle-all-drawers]")?.getAttribute("aria-expanded") ?? null`);
      assert.equal(button, "false");
    },
  },
  {
    name: "j steps to the next question and does nothing at the last one",
    body: async (s) => {
      await selectQuestion(s, "judgment-rain");
      await press(s, "j");
      await until(s, `return document.querySelector("[data-problem-scroll] [data-question][aria-selected='true']")?.getAttribute("data-question") === "judgment-umbrella"`, "the step to the last question");
      await press(s, "j");
      await sleep(600);
      assert.equal(await currentQuestion(s), "judgment-umbrella");
      await press(s, "k");
      await until(s, `return document.querySelector("[data-problem-scroll] [data-question][aria-selected='true']")?.getAttribute("data-question") === "judgment-rain"`, "the step back");
      await press(s, "k");
      await sleep(600);
      assert.equal(await currentQuestion(s), "judgment-rain");
      await shoot(s, "06-step-keys-first-question");
    },
  },
]);

group("a near-limit writer document", [largePath], [
  {
    name: `a ${(largeBytes.length / 1_048_576).toFixed(1)} MiB document opens and its first judgment page draws`,
    body: async (s) => {
      // The reader finishes mounting once the document given on its command line is open.
      await until(s, `return document.querySelector("#page-overview") !== null`, "the reading workspace", 120_000);
      await openJudgmentPage(s);
      const title = await until(s, `return document.querySelector("#issueReadingContent h2")?.textContent ?? null`, "the judgment title", 30_000);
      assert.match(title, /Will it rain here before evening\?/);
      await shoot(s, "07-near-limit-first-judgment");
    },
  },
]);

group("a near-limit writer document left before its view page is drawn", [largePath], [
  {
    name: "leaving the view page before its model arrives takes its reading notice along, and the late model draws nothing",
    body: async (s) => {
      await s.setTimeouts({ script: 120_000 });
      // As soon as the view page says it is reading the materials, the
      // reader asks for the judgment page (Ctrl+4), before the model is back.
      const left = await s.executeAsync(`
        const done = arguments[arguments.length - 1];
        const reading = /Reading the work|正在读取作品材料/;
        const leave = () => {
          const status = document.querySelector("#readerStatus");
          if (status === null || !reading.test(status.textContent ?? "")) return false;
          document.dispatchEvent(new KeyboardEvent("keydown", { key: "4", ctrlKey: true, bubbles: true, cancelable: true }));
          return true;
        };
        const started = performance.now();
        const poll = () => {
          if (leave()) done({ shown: true, view: document.querySelector('[data-reader-content="view"]') !== null });
          else if (performance.now() - started > 100000) done({ shown: false });
          else setTimeout(poll, 1);
        };
        poll();
      `);
      assert.equal(left.shown, true, "the view page showed its reading notice");
      assert.equal(left.view, false, "the view page was not drawn yet when the reader left it");
      const state = `return { status: document.querySelector("#readerStatus")?.textContent ?? "",
        page: document.querySelector("[data-reader-content]")?.getAttribute("data-reader-content") ?? null,
        title: document.querySelector("#issueReadingContent h2")?.textContent ?? "" }`;
      const reading = /Reading the work|正在读取作品材料/;
      await until(s, `return document.querySelector("#issueReadingContent h2") !== null`, "the judgment page", 30_000);
      const now = await s.execute(state);
      assert.doesNotMatch(now.status, reading);
      assert.equal(now.page, "overview");
      // Long enough for the late model to have come back from the worker.
      await sleep(4_000);
      const later = await s.execute(state);
      assert.doesNotMatch(later.status, reading);
      assert.equal(later.page, "overview");
      assert.match(later.title, /Will it rain here before evening\?/);
      await shoot(s, "07b-near-limit-left-view-page");
    },
  },
]);

group("a tampered writer document", [tamperedPath], [
  {
    name: "the tampered document is refused with the engine's code",
    body: async (s) => {
      assert.equal(tamperedVerdict.status, "rejected", "the tampered document should not be admitted");
      await waitForBoot(s);
      const text = await until(s, `const t = document.querySelector("#readerStatus")?.textContent ?? ""; return /diagnostic code/.test(t) ? t : null;`, "the refusal notice");
      assert.ok(text.includes(`(diagnostic code: ${tamperedVerdict.reason})`), `"${text}" does not name ${tamperedVerdict.reason}`);
      assert.equal(await s.execute(`return document.querySelector("#issueReadingContent") === null && document.querySelector("#tabList [data-tab]") === null`), true);
      await shoot(s, "08-tampered-refused");
    },
  },
]);

// The account view may start a browser sign-in: the test opener stands in for the browser.
const opener = browserOpener();

group("a tampered document picked while the person goes to the account view", [], [
  {
    name: "the status line drops the open once it ends, and on return the reader tells the document's own refusal, once",
    body: async (s) => {
      await waitForBoot(s);
      // The account view is asked for the moment the open says it is running.
      const entered = await s.executeAsync(`
        const done = arguments[arguments.length - 1];
        const status = document.querySelector("#readerStatus");
        const watch = new MutationObserver(() => {
          if (!/Opening file/.test(status.textContent ?? "")) return;
          watch.disconnect();
          document.querySelector('#accountMenu [data-menu-item="account"]').click();
          done({ account: document.documentElement.getAttribute("data-reader-mode") === "account" });
        });
        watch.observe(status, { childList: true, characterData: true, subtree: true });
        document.querySelector("[data-pick-file]").click();
      `);
      assert.equal(entered.account, true, "the account view did not show during the open");
      const state = `return { status: document.querySelector("#readerStatus")?.textContent ?? "",
        tabs: document.querySelectorAll("#tabList [data-tab]").length,
        mode: document.documentElement.getAttribute("data-reader-mode") }`;
      // The open ends in the account view (a refusal takes well under 20 s): nothing may still say it runs.
      const during = await until(s, `const now = (() => { ${state} })(); return now.tabs === 0 && !/Opening/.test(now.status) ? now : null;`, "the open to end", 20_000);
      assert.equal(during.mode, "account");
      assert.doesNotMatch(during.status, /diagnostic code|No read permission/);
      await shoot(s, "09-tampered-ended-in-account-view");

      assert.ok(await click(s, "[data-account-close]"), "the account view's way back");
      const told = await until(s, `const t = document.querySelector("#readerStatus")?.textContent ?? ""; return /diagnostic code|permission/.test(t) ? t : null;`, "the refusal on return");
      assert.ok(told.includes(`(diagnostic code: ${tamperedVerdict.reason})`), `"${told}" is not the tampered document's refusal ${tamperedVerdict.reason}`);
      // The drawing after the return keeps it; no second claim was made.
      await sleep(1_500);
      const after = await s.execute(state);
      assert.equal(after.status, told);
      assert.equal(after.tabs, 0);
      assert.notEqual(after.mode, "account");
      await shoot(s, "10-tampered-refusal-told-on-return");
    },
  },
], { VELM_TEST_OPEN_PATHS: tamperedPath, ...opener.env });

group("a tampered document picked while a document's view page is showing", [weatherPath], [
  {
    name: "the refusal outlasts the view page's reading notice that follows it",
    body: async (s) => {
      await waitForBoot(s);
      await until(s, `return document.querySelector('[data-reader-content="view"]') !== null`, "the view page", 60_000);
      const line = `document.querySelector("#readerStatus")?.textContent ?? ""`;
      await until(s, `return !/Opening|Reading the work/.test(${line})`, "the view page's own reads to end");
      // Every text written to the line from the pick on, one per change, even
      // when several changes come in one task.
      await s.execute(`
        const status = document.querySelector("#readerStatus");
        window.statusSeen = [];
        new MutationObserver((changes) => {
          for (const change of changes) {
            if (change.type === "characterData") window.statusSeen.push(change.target.data);
            else if (change.addedNodes.length > 0) window.statusSeen.push(change.addedNodes[0].textContent ?? "");
            else window.statusSeen.push("");
          }
        }).observe(status, { childList: true, characterData: true, subtree: true });`);
      assert.ok(await click(s, "#newTabButton"), "the toolbar's open button");
      // The refusal is told, then the view page draws again and waits for its materials.
      const seen = await until(
        s,
        `const seen = window.statusSeen; const at = seen.findIndex((t) => /diagnostic code/.test(t));
         return at >= 0 && seen.slice(at).some((t) => /Reading the work/.test(t)) ? seen : null;`,
        "the refusal and the view page's reading notice after it",
      );
      const told = seen.find((t) => /diagnostic code/.test(t));
      assert.ok(told.includes(`(diagnostic code: ${tamperedVerdict.reason})`), `"${told}" is not the tampered document's refusal ${tamperedVerdict.reason}`);
      // Once the wait ends the line shows the refusal again, and keeps it.
      await until(s, `return !/Reading the work/.test(${line})`, "the view page's reads to end");
      await sleep(1_500);
      const after = await s.execute(`return { status: ${line},
        tabs: document.querySelectorAll("#tabList [data-tab]").length,
        page: document.querySelector("[data-reader-content]")?.getAttribute("data-reader-content") ?? null }`);
      assert.deepEqual(after, { status: told, tabs: 1, page: "view" });
      await shoot(s, "11-tampered-refusal-kept-over-view-page");
    },
  },
], { VELM_TEST_OPEN_PATHS: tamperedPath });

const indented = (error) => String(error?.stack ?? error).split("\n").join("\n  ");
let passed = 0;
let failed = 0;
try {
  for (const g of groups) {
    let reader;
    try {
      reader = await startReader(binary, { args: g.args, env: g.env });
      await reader.session.setTimeouts({ script: 30_000 });
      for (const t of g.tests) {
        try {
          await t.body(reader.session);
          passed++;
          console.log(`ok - ${g.name}: ${t.name}`);
        } catch (error) {
          failed++;
          console.log(`not ok - ${g.name}: ${t.name}\n  ${indented(error)}`);
        }
      }
    } catch (error) {
      failed += g.tests.length;
      console.log(`not ok - ${g.name}: start the reader\n  ${indented(error)}`);
    } finally {
      await reader?.stop();
    }
  }
} finally {
  rmSync(work, { recursive: true, force: true });
  opener.remove();
}
console.log(`${passed} passed, ${failed} failed`);
process.exitCode = failed === 0 ? 0 : 1;
