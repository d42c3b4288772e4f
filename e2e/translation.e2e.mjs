// End-to-end tests of the translated copy in the real reader, mounted with
// translation on through VELM_TEST_TRANSLATION_MODE: a fake OpenAI-compatible
// provider on loopback, the key kept in a private keyring, the Chinese sample
// picked through the open dialog (VELM_TEST_OPEN_PATHS) in the English
// interface. Translate, show the copy, reopen and find it checked and shown
// without a new request, switch back to the original, delete it.
//   node e2e/translation.e2e.mjs [path/to/velm-reader]
// Prints one line per test and a closing "N passed, N failed" line; the
// screenshots go to e2e/.artifacts/translation/.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createServer } from "node:http";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { startKeyring } from "./support/keyring.mjs";
import { waitForBoot } from "./support/page.mjs";
import { runSuite, sleep, startReader } from "./webdriver.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, "..");
const binary = resolve(process.argv[2] ?? join(root, "build/release/velm-reader"));
const artifacts = join(here, ".artifacts", "translation");

const work = mkdtempSync(join(tmpdir(), "velm-e2e-translation-"));
execFileSync(process.execPath, [join(root, "samples/write-samples.mjs"), join(work, "samples")], { stdio: "ignore" });
const chineseSample = join(work, "samples", "velm-whitepaper-2.2.0.zh-CN.velm");
const KEY = "sk-e2e-translation";

// The fake provider: every string comes back as "[EN] text N" (one N per
// distinct string), so the copy is easy to find on screen.
const labels = new Map();
const requests = [];
const provider = createServer((request, response) => {
  let body = "";
  request.on("data", (chunk) => (body += chunk));
  request.on("end", () => {
    // The page's fetch comes from the app origin: answer its preflight too.
    response.setHeader("access-control-allow-origin", "*");
    response.setHeader("access-control-allow-headers", "content-type, authorization");
    if (request.method === "OPTIONS") return void response.writeHead(204).end();
    requests.push({ path: request.url, authorization: request.headers.authorization, body });
    const sent = JSON.parse(JSON.parse(body).messages[1].content);
    const answer = {};
    sent.forEach((text, index) => {
      if (!labels.has(text)) labels.set(text, `[EN] text ${labels.size + 1}`);
      answer[String(index)] = labels.get(text);
    });
    response.writeHead(200, { "content-type": "application/json" });
    response.end(JSON.stringify({ choices: [{ message: { content: "```json\n" + JSON.stringify(answer) + "\n```" } }] }));
  });
});
await new Promise((done) => provider.listen(0, "127.0.0.1", done));
const endpoint = `http://127.0.0.1:${provider.address().port}/v1`;
const keyring = await startKeyring();

const tests = [];
const test = (name, body) => tests.push({ name, body });

// Polls a page script until it answers something truthy.
async function waitFor(session, script, what, { timeoutMs = 15_000 } = {}) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await session.execute(script);
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

const click = (session, selector) =>
  session
    .execute(`const el = document.querySelector(arguments[0]); if (!el) return false; el.click(); return true;`, [selector])
    .then((found) => assert.ok(found, `no element ${selector}`));

async function shot(session, name, { section = false } = {}) {
  if (section) await session.execute(`document.querySelector("#settingsTranslationSection")?.scrollIntoView({ block: "center" })`);
  await session.executeAsync(
    "const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));",
  );
  await sleep(400);
  mkdirSync(artifacts, { recursive: true });
  writeFileSync(join(artifacts, `${name}.png`), Buffer.from(await session.screenshot(), "base64"));
}

async function openSettings(s) {
  await click(s, '[data-menu-item="settings"]');
  await waitFor(s, `return document.querySelector("#settingsDialog")?.open === true`, "the settings dialog");
}

async function closeSettings(s) {
  await click(s, "#settingsDialog [data-settings-close]");
  await waitFor(s, `return document.querySelector("#settingsDialog")?.open !== true`, "the settings dialog closed");
}

const sectionText = (s) => s.execute(`return document.querySelector("#settingsTranslationSection")?.innerText ?? null`);
const mainText = (s) => s.execute(`return document.querySelector("#app")?.innerText ?? ""`);
const storedCopies = (s) =>
  s.execute(`return Object.keys(localStorage).filter((k) => k.startsWith("velm-reader.translation:"))`);

async function openChineseSample(s) {
  await click(s, "[data-pick-file]");
  await waitFor(s, `return (document.querySelector("#assetTitle, #judgmentTitle, #mechanismTitle")?.textContent ?? "") !== ""`, "the opened sample", {
    timeoutMs: 20_000,
  });
}

test("the language-model section saves the provider and the key; no translation section without a document", async (s) => {
  await openSettings(s);
  assert.equal(await s.execute(`return document.querySelector("#settingsLlmSection")?.hidden`), false);
  assert.equal(await s.execute(`return document.querySelector("#settingsTranslationSection")?.hidden`), true);
  await s.execute(
    `document.querySelector("#settingsLlmProvider").value = "openai";
     document.querySelector("#settingsLlmBaseUrl").value = arguments[0];
     document.querySelector("#settingsLlmModel").value = "e2e-model";
     document.querySelector("#settingsLlmKey").value = arguments[1];`,
    [endpoint + "/", KEY],
  );
  await click(s, "#settingsLlmSave");
  await waitFor(s, `return document.querySelector("#settingsLlmStatus")?.textContent === "Saved"`, "the saved status");
  assert.equal(await s.execute(`return document.querySelector("#settingsLlmKeyState").textContent`), "Key saved");
  assert.equal(await s.execute(`return document.querySelector("#settingsLlmKey").value`), "");
  // The key lives in the keyring, never in local storage.
  assert.doesNotMatch(await s.execute(`return localStorage.getItem("velm-reader.settings") ?? ""`), new RegExp(KEY));
  await shot(s, "01-settings-llm");
  await closeSettings(s);
});

test("translating the Chinese sample shows the English copy and stores it", async (s) => {
  await openChineseSample(s);
  const original = await mainText(s);
  assert.doesNotMatch(original, /\[EN\]/);
  await openSettings(s);
  await waitFor(s, `return document.querySelector("#settingsTranslationSection")?.hidden === false`, "the translation section");
  assert.match(await sectionText(s), /No translated copy yet\.[\s\S]*Translate into an English copy/);
  await shot(s, "02-section-before", { section: true });
  await click(s, "[data-translation-start]");
  await waitFor(s, `return document.querySelector('[data-translation-mode="copy"][aria-pressed="true"]') !== null`, "the copy shown", {
    timeoutMs: 30_000,
  });
  assert.match(await sectionText(s), /Translated copy created \(English\)\.[\s\S]*Delete the translated copy/);
  assert.match(await s.execute(`return document.querySelector("#readerStatus").textContent`), /^Translated copy created \(\d+ items\)\.$/);
  await shot(s, "03-section-copy", { section: true });
  await click(s, "#themeToggle");
  await waitFor(s, `return document.documentElement.dataset.theme === "dark"`, "the dark theme");
  await shot(s, "03-section-copy-dark", { section: true });
  await click(s, "#themeToggle");
  await waitFor(s, `return document.documentElement.dataset.theme !== "dark"`, "the light theme");
  await closeSettings(s);
  await waitFor(s, `return document.querySelector("#app").innerText.includes("[EN] text")`, "the copy in the reading view");
  await shot(s, "04-reading-copy");

  // The judgment page, and a judgment chosen in place, draw the copy too.
  await click(s, "#page-overview");
  await waitFor(s, `return document.querySelector("#issueReadingContent")?.innerText.includes("[EN] text")`, "the judgment page in the copy");
  const second = await s.execute(
    `return [...document.querySelectorAll("[data-problem-scroll] [data-question]")].map((el) => el.getAttribute("data-question"))[1] ?? null`,
  );
  assert.ok(second, "a second judgment in the list");
  await click(s, `[data-problem-scroll] [data-question="${second}"]`);
  await waitFor(
    s,
    `const selected = document.querySelector("[data-problem-scroll] [data-question][aria-selected='true']")?.getAttribute("data-question");
     return selected === ${JSON.stringify(second)} && document.querySelector("#issueReadingContent")?.innerText.includes("[EN] text");`,
    "the second judgment in the copy",
  );
  await shot(s, "04b-judgment-copy");
  await click(s, '[data-page="view"]');
  await waitFor(s, `return document.querySelector("#assetTitle") !== null`, "the asset view");

  assert.ok(requests.length > 0);
  for (const request of requests) {
    assert.equal(request.path, "/v1/chat/completions");
    assert.equal(request.authorization, `Bearer ${KEY}`);
    // Only prose goes out: no judgment ids, digests or file names.
    assert.doesNotMatch(request.body, /velm-whitepaper|sha256|\.velm/);
  }
  assert.equal((await storedCopies(s)).length, 1);
});

test("reopening the sample checks the stored copy and shows it without asking the provider again", async (s) => {
  const before = requests.length;
  await click(s, "[data-close-tab]");
  await waitFor(s, `return document.querySelector("[data-pick-file]") !== null`, "the welcome page");
  await openChineseSample(s);
  await waitFor(s, `return document.querySelector("#app").innerText.includes("[EN] text")`, "the checked copy", { timeoutMs: 20_000 });
  assert.equal(requests.length, before);
  await shot(s, "05-reopened-copy");
});

test("the original can be shown again, and deleting the copy removes it from storage", async (s) => {
  await openSettings(s);
  await click(s, '[data-translation-mode="source"]');
  await waitFor(s, `return document.querySelector('[data-translation-mode="source"][aria-pressed="true"]') !== null`, "the original chosen");
  await closeSettings(s);
  await waitFor(s, `return !document.querySelector("#app").innerText.includes("[EN] text")`, "the original in the reading view");
  await openSettings(s);
  await click(s, "[data-translation-delete]");
  await waitFor(s, `return document.querySelector("[data-translation-start]") !== null`, "the start button again");
  assert.deepEqual(await storedCopies(s), []);
  await shot(s, "06-section-deleted", { section: true });
  await closeSettings(s);
  assert.doesNotMatch(await mainText(s), /\[EN\]/);
});

await runSuite(tests, {
  start: () =>
    startReader(binary, {
      env: { ...keyring.env, VELM_TEST_TRANSLATION_MODE: "enabled", VELM_TEST_OPEN_PATHS: chineseSample },
    }),
  use: (reader) => reader.session,
  setup: async (reader) => {
    await reader.session.setTimeouts({ script: 30_000 });
    await reader.session.setWindowRect({ width: 1280, height: 860 });
    await waitForBoot(reader.session);
    await click(reader.session, '[data-menu-language="en"]');
    await waitFor(reader.session, `return document.documentElement.lang === "en"`, "the English interface");
  },
  cleanup: async () => {
    await new Promise((done) => provider.close(done));
    await keyring.stop();
    rmSync(work, { recursive: true, force: true });
  },
});
