// End-to-end tests of the reader's limits on what comes from outside: a command
// body above the cap is refused with a clear message before it is read to the
// end; a hub index nested far too deep is refused instead of taking the reader
// down; a library redirect to a relative location is followed.
//   node e2e/reliability.e2e.mjs [path/to/velm-reader]
// Prints one line per test and a closing "N passed, N failed" line.
import assert from "node:assert/strict";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { startFakeHttps } from "./support/fake-https.mjs";
import { invoke, waitFor, waitForBoot } from "./support/page.mjs";
import { readerEnv } from "./support/reader-env.mjs";
import { instanceDir, runSuite, sleep, startReader } from "./webdriver.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const binary = resolve(process.argv[2] ?? join(here, "../build/release/velm-reader"));
const artifacts = join(here, ".artifacts", "reliability");
const CAP = 1_048_576;

const HUB = "https://hub.velm-reader.app";
const LIBRARY = ["https://library.velm-reader.app", "https://library.velm-reader.cn"];
const server = await startFakeHttps({ hosts: [HUB, ...LIBRARY].map((origin) => new URL(origin).hostname) });

// Sends a raw body to a command over the page's own transport and reports the
// HTTP status and text, exactly as the page sees them.
const SEND = `
  const [command, size, done] = arguments;
  const pad = " ".repeat(Math.max(0, size - 2));
  fetch("ipc://localhost/" + command, { method: "POST", body: "{" + pad + "}" })
    .then(async (response) => done({ status: response.status, text: await response.text() }),
          (error) => done({ status: 0, text: String(error) }));
`;

const tests = [];
const test = (name, body) => tests.push({ name, body });

const shot = async (session, name) => {
  await sleep(400);
  mkdirSync(artifacts, { recursive: true });
  writeFileSync(join(artifacts, `${name}.png`), Buffer.from(await session.screenshot(), "base64"));
};

test("a body one byte over the cap is refused with 413 and a clear message", async (s) => {
  const reply = await s.executeAsync(SEND, ["list_bundled_samples", CAP + 1]);
  assert.equal(reply.status, 413, JSON.stringify(reply).slice(0, 200));
  assert.equal(reply.text, "Request body too large");
  const huge = await s.executeAsync(SEND, ["list_bundled_samples", 8 * CAP]);
  assert.equal(huge.status, 413);
});

test("a body of exactly the cap still reaches its command", async (s) => {
  const reply = await s.executeAsync(SEND, ["list_bundled_samples", CAP]);
  assert.equal(reply.status, 200, reply.text.slice(0, 200));
  assert.ok(JSON.parse(reply.text), "the reply is JSON");
});

test("the page's own call is rejected with the message and the page keeps working", async (s) => {
  const refused = await invoke(s, "list_bundled_samples", { pad: "x".repeat(CAP) });
  assert.equal(refused.ok, false);
  assert.match(refused.message, /Request body too large/);
  const after = await invoke(s, "list_bundled_samples");
  assert.equal(after.ok, true, after.message);
  assert.equal(await waitForBoot(s), "mounted");
  await shot(s, "after-refused-body");
});

test("a hub index nested 150,000 levels deep is refused and the reader keeps running", async (s) => {
  const depth = 150_000;
  const body = `{"schema":"velm.hub.index/1","assets":[],"site":${"[".repeat(depth)}${"]".repeat(depth)}}`;
  server.route("GET", "/index.json", () => ({ status: 200, headers: { "content-type": "application/json" }, body }));
  const reply = await invoke(s, "fetch_hub_index");
  assert.equal(reply.ok, true, reply.message);
  assert.deepEqual(reply.value, { status: "failed", error: { code: "reader.hub.invalid-json" } });

  // The same index through the hub explorer: the dialog opens and says so.
  await s.execute(`document.getElementById("hubExplorerButton").click();`);
  await waitFor(() => s.execute(`return document.querySelector("#hubExplorerDialog[open]") !== null`), "the hub explorer");
  await sleep(1500);
  await shot(s, "hub-deep-index");
  const alive = await invoke(s, "list_bundled_samples");
  assert.equal(alive.ok, true, "the reader still answers");
  await s.execute(`document.querySelector("#hubExplorerDialog[open]")?.close();`);
});

test("a library redirect to a relative location is followed and checked", async (s) => {
  server.clearRoutes();
  const catalog = {
    schema: "velm.library.catalog/2.0.0",
    updatedAt: "2026-12-01T00:00:00Z",
    works: [
      {
        workSlug: "field-notes",
        title: { "zh-CN": "田野笔记", en: "Field notes" },
        editions: {
          en: {
            fileName: "field-notes.en.velm",
            bytes: 1024,
            sha256: "c".repeat(64),
            urls: { overseas: "https://library.velm-reader.app/downloads/library/v1/field-notes.en.velm" },
          },
        },
      },
    ],
  };
  const asked = new Map();
  server.route("GET", "/library/catalog-v1.json", ({ host }) => {
    asked.set(host, (asked.get(host) ?? 0) + 1);
    // Each host's first answer points at the same file by a relative name.
    if (asked.get(host) === 1) return { status: 302, headers: { location: "catalog-v1.json" }, body: "" };
    return { status: 200, headers: { "content-type": "application/json" }, json: catalog };
  });
  const reply = await invoke(s, "fetch_library_catalog");
  assert.equal(reply.ok, true, reply.message);
  const [host, count] = [...asked.entries()][0] ?? [];
  assert.equal(count, 2, `the redirect was followed on ${host}: ${JSON.stringify([...asked])}`);
  assert.equal(reply.value.status, "available", JSON.stringify(reply.value).slice(0, 300));
  assert.equal(reply.value.data.catalog.source, "remote", JSON.stringify(reply.value.data).slice(0, 300));
  assert.ok(reply.value.data.catalog.works.some((work) => work.workSlug === "field-notes"), "the fetched work is listed");
});

await runSuite(tests, {
  start: () => startReader(binary, { env: readerEnv(server, [HUB, ...LIBRARY]) }),
  use: (reader) => reader.session,
  setup: async (reader) => {
    await reader.session.setTimeouts({ script: 30_000 });
    await waitForBoot(reader.session);
  },
  cleanup: async (home) => {
    if (home) rmSync(instanceDir(home), { recursive: true, force: true });
    await server.close();
  },
});
