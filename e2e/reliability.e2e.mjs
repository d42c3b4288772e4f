// End-to-end tests of the reader's limits on what the page sends: a command
// body above the cap is refused with a clear message before it is read to the
// end, one just below it still reaches its command, and the page goes on working.
//   node e2e/reliability.e2e.mjs [path/to/velm-reader]
// Prints one line per test and a closing "N passed, N failed" line.
import assert from "node:assert/strict";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { instanceDir, runSuite, sleep, startReader } from "./webdriver.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const binary = resolve(process.argv[2] ?? join(here, "../build/release/velm-reader"));
const artifacts = join(here, ".artifacts", "reliability");
const CAP = 1_048_576;

// Sends a raw body to a command over the page's own transport and reports the
// HTTP status and text, so the test sees exactly what the page would.
const SEND = `
  const [command, size, done] = arguments;
  const pad = " ".repeat(Math.max(0, size - 2));
  fetch("ipc://localhost/" + command, { method: "POST", body: "{" + pad + "}" })
    .then(async (response) => done({ status: response.status, text: await response.text() }),
          (error) => done({ status: 0, text: String(error) }));
`;
const INVOKE = `
  const [command, args, done] = arguments;
  window.__VELM__.invoke(command, args).then((value) => done({ ok: true, value }),
    (error) => done({ ok: false, message: String(error) }));
`;

async function waitForBoot(session) {
  for (let i = 0; i < 150; i++) {
    const state = await session.execute("return document.documentElement.dataset.boot ?? null");
    if (state) return state;
    await sleep(100);
  }
  throw new Error("the boot script never finished");
}

const tests = [];
const test = (name, body) => tests.push({ name, body });

const shot = async (session, name) => {
  mkdirSync(artifacts, { recursive: true });
  writeFileSync(join(artifacts, `${name}.png`), Buffer.from(await session.screenshot(), "base64"));
};

test("a body one byte over the cap is refused with 413 and a clear message", async ({ session }) => {
  const reply = await session.executeAsync(SEND, ["list_bundled_samples", CAP + 1]);
  assert.equal(reply.status, 413, JSON.stringify(reply).slice(0, 200));
  assert.equal(reply.text, "Request body too large");
  const huge = await session.executeAsync(SEND, ["list_bundled_samples", 8 * CAP]);
  assert.equal(huge.status, 413);
});

test("a body of exactly the cap still reaches its command", async ({ session }) => {
  const reply = await session.executeAsync(SEND, ["list_bundled_samples", CAP]);
  assert.equal(reply.status, 200, reply.text.slice(0, 200));
  assert.ok(JSON.parse(reply.text), "the reply is JSON");
});

test("the page's own call is rejected with the message and the page keeps working", async ({ session }) => {
  const refused = await session.executeAsync(INVOKE, ["list_bundled_samples", { pad: "x".repeat(CAP) }]);
  assert.equal(refused.ok, false);
  assert.match(refused.message, /Request body too large/);
  const after = await session.executeAsync(INVOKE, ["list_bundled_samples", {}]);
  assert.equal(after.ok, true, after.message);
  assert.equal(await waitForBoot(session), "mounted");
  await sleep(500);
  await shot(session, "after-refused-body");
});

await runSuite(tests, {
  start: () => startReader(binary),
  setup: async (reader) => {
    await reader.session.setTimeouts({ script: 20_000 });
    await waitForBoot(reader.session);
  },
  cleanup: (home) => {
    if (home) rmSync(instanceDir(home), { recursive: true, force: true });
  },
});

