// The test's side of opener.mjs: the environment that makes the reader use it,
// what it was asked to open, and whether it plays the browser.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const OPENER = join(dirname(fileURLToPath(import.meta.url)), "opener.mjs");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function readLines(file) {
  try {
    return readFileSync(file, "utf8").split("\n").filter(Boolean).map((line) => JSON.parse(line));
  } catch {
    return [];
  }
}

function browserOpener() {
  const dir = mkdtempSync(join(tmpdir(), "velm-e2e-opener-"));
  const set = (behaviour) => writeFileSync(join(dir, "behaviour.json"), JSON.stringify(behaviour));
  set({});
  return {
    env: { VELM_TEST_OPENER: OPENER, VELM_E2E_OPENER_DIR: dir },
    /** follow: load each URL and its redirects; exitCode: what the launcher answers. */
    behave: set,
    opened: () => readLines(join(dir, "opened.jsonl")).map((r) => r.url),
    followed: () => readLines(join(dir, "followed.jsonl")),
    /** Waits until `count` URLs were opened (10 s at most) and returns them. */
    async waitForOpened(count, timeoutMs = 10_000) {
      const deadline = Date.now() + timeoutMs;
      for (;;) {
        const urls = this.opened();
        if (urls.length >= count) return urls;
        if (Date.now() > deadline) throw new Error(`the reader opened ${urls.length} of ${count} URLs: ${urls.join(" ")}`);
        await sleep(100);
      }
    },
    remove: () => rmSync(dir, { recursive: true, force: true }),
  };
}

export { browserOpener };
