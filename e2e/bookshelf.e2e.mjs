// The bookshelf on the welcome page, in the real application: a document
// opened from the welcome page is listed there, and a removal that cannot be
// written keeps the list as it was and says so.
// Run: node e2e/bookshelf.e2e.mjs build/release/velm-reader
import assert from "node:assert/strict";
import { mkdirSync, renameSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { runSuite, sleep, startReader } from "./webdriver.mjs";

const binary = process.argv[2] ?? "build/release/velm-reader";
const artifacts = join(import.meta.dirname, ".artifacts", "bookshelf");
const tests = [];
const test = (name, body) => tests.push({ name, body });

async function until(what, check, tries = 150) {
  for (let i = 0; i < tries; i++) {
    const value = await check();
    if (value) return value;
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what}`);
}

async function screenshot(session, name) {
  mkdirSync(artifacts, { recursive: true });
  writeFileSync(join(artifacts, `${name}.png`), Buffer.from(await session.screenshot(), "base64"));
}

const shelfIds = (session) =>
  session.execute("return [...document.querySelectorAll('[data-local-asset-remove]')].map((b) => b.dataset.localAssetRemove)");

test("a removal that cannot be written keeps the list and says it failed", async ({ session, home }) => {
  await until("the mounted reader", () => session.execute("return document.documentElement.dataset.boot === 'mounted'"));
  const sample = await until("a sample button", () =>
    session.execute("const b = document.querySelector('[data-sample]'); return b ? b.dataset.sample : null"));
  await session.execute("document.querySelector(`[data-sample]`).click()");
  // The bookshelf records a document once it is admitted and its page shows.
  await until("the opened document", () =>
    session.execute("return document.querySelector('[data-close-tab]') !== null && document.title.includes(' · ')"));
  await session.execute("document.querySelector('[data-close-tab]').click()");
  const ids = await until("the bookshelf entry on the welcome page", async () => {
    const found = await shelfIds(session);
    return found.length > 0 ? found : null;
  });
  assert.deepEqual(ids, [`sample-${sample}`]);
  await screenshot(session, "1-listed");

  // The folder behind a link: still readable, never rewritten.
  const shelf = join(home, "Library", "Application Support", "VELM Reader", "Bookshelf");
  renameSync(shelf, `${shelf}.real`);
  symlinkSync(`${shelf}.real`, shelf);

  await session.execute(`document.querySelector('[data-local-asset-remove]').click()`);
  const status = await until("the failure notice", async () => {
    const text = await session.execute("return document.querySelector('#readerStatus')?.textContent ?? ''");
    return text.includes("未能从列表移除") || text.includes("Could not remove") ? text : null;
  });
  assert.ok(status);
  await sleep(200);
  assert.deepEqual(await shelfIds(session), ids);
  await screenshot(session, "2-removal-failed");
});

await runSuite(tests, {
  start: () => startReader(binary),
  setup: (reader) => reader.session.setTimeouts({ script: 20_000 }),
});
