// The test seams for outside services in the real reader: its HTTPS requests
// reach a loopback fake under their compiled-in host names, trusted through
// the run's CA, and the URLs it hands to the system browser reach the test
// opener as one argument each.
//   node e2e/seams.e2e.mjs [path/to/velm-reader]
import assert from "node:assert/strict";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { browserOpener } from "./support/browser-opener.mjs";
import { startFakeHttps } from "./support/fake-https.mjs";
import { invoke, waitForBoot } from "./support/page.mjs";
import { readerEnv } from "./support/reader-env.mjs";
import { runSuite, startReader } from "./webdriver.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const binary = resolve(process.argv[2] ?? join(here, "../build/release/velm-reader"));

const HUB = "https://hub.velm-reader.app";
const server = await startFakeHttps({ hosts: [new URL(HUB).hostname] });
const opener = browserOpener();

const tests = [];
const test = (name, body) => tests.push({ name, body });

test("an HTTPS request of the reader reaches the fake under its public host name", async (s) => {
  server.route("GET", "/index.json", () => ({ status: 503, body: "down for the test" }));
  const reply = await invoke(s, "fetch_hub_index");
  assert.equal(reply.ok, true, reply.message);
  const seen = server.received("GET", "/index.json", "hub.velm-reader.app");
  assert.equal(seen.length, 1, "the fake saw the hub index request");
  // The fake answered 503, so the reader reports the hub as unreachable.
  assert.equal(reply.value.status, "failed");
});

test("a URL meant for the system browser reaches the test opener", async (s) => {
  const reply = await invoke(s, "open_hub_website");
  assert.equal(reply.ok, true, reply.message);
  assert.deepEqual(reply.value, { opened: true });
  assert.deepEqual(await opener.waitForOpened(1), [HUB]);

  // A launcher that fails is reported as not opened.
  opener.behave({ exitCode: 1 });
  const failed = await invoke(s, "open_hub_website");
  assert.equal(failed.value.opened, false);
  opener.behave({});
});

await runSuite(tests, {
  start: () => startReader(binary, { env: { ...readerEnv(server, [HUB]), ...opener.env } }),
  use: (reader) => reader.session,
  setup: async (reader) => {
    await reader.session.setTimeouts({ script: 30_000 });
    await waitForBoot(reader.session);
  },
  cleanup: async () => {
    await server.close();
    opener.remove();
  },
});
