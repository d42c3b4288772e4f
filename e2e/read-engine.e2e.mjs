// End-to-end test of the reading engine in the real web view: the engine
// worker served from the app origin starts as a module worker, reports ready,
// and admits a document that the command line staged and the page claimed.
//   node e2e/read-engine.e2e.mjs [path/to/velm-reader]
// Prints one line per test and a closing "N passed, N failed" line.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

import { build } from "esbuild";

import { instanceDir, runSuite, startReader } from "./webdriver.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, "..");
const binary = resolve(process.argv[2] ?? join(root, "build/release/velm-reader"));

/** The writer's sample document, written by bundling the writer for node. */
async function writerDocument(dir) {
  const bundled = await build({
    stdin: {
      contents: `
        import { writePayloadDocument } from "./tools/velm-writer/payload-document";
        import { samplePayload } from "./tools/velm-writer/sample-payload";
        export const bytes = writePayloadDocument(samplePayload()).bytes;`,
      resolveDir: root,
      loader: "ts",
    },
    bundle: true,
    format: "esm",
    platform: "node",
    write: false,
  });
  const module = join(dir, "writer.mjs");
  writeFileSync(module, bundled.outputFiles[0].contents);
  return (await import(pathToFileURL(module).href)).bytes;
}

// Starts the engine worker beside the page, claims the staged document as a
// binary frame, and opens it in the worker with its bytes transferred.
const OPEN_IN_WORKER = `
  const [selectionId, done] = arguments;
  const fail = (step, error) => done({ ok: false, step, message: String(error && error.message || error) });
  (async () => {
    const worker = new Worker("./public-read-worker", { type: "module", name: "VELM Public Read" });
    const answers = new Map();
    const ready = new Promise((resolve, reject) => {
      worker.addEventListener("error", (e) => reject(new Error("worker error: " + (e.message || "unknown"))));
      worker.addEventListener("message", (event) => {
        if (event.data && event.data.ready === true) resolve(event.data.policy);
        else if (event.data && answers.has(event.data.id)) answers.get(event.data.id)(event.data.result);
      });
      setTimeout(() => reject(new Error("no ready message within 8 s")), 8000);
    });
    let next = 0;
    const call = (method, args, transfer = []) => new Promise((resolve) => {
      next += 1;
      answers.set(next, resolve);
      worker.postMessage({ id: next, method, args, options: { permission: "explicit-file-selection" } }, transfer);
    });
    const policy = await ready;
    const frame = await window.__VELM__.invoke("claim_selection_bytes", { selectionId });
    const n = new DataView(frame).getUint32(0, true);
    const header = JSON.parse(new TextDecoder().decode(new Uint8Array(frame, 4, n)));
    const bytes = new Uint8Array(frame.slice(4 + n));
    const opened = await call("open", [{ name: header.name, bytes }], [bytes.buffer]);
    const catalog = opened.status === "available" ? await call("catalog", [opened.data.sessionId]) : null;
    await window.__VELM__.invoke("release_session", { nativeSessionId: header.nativeSessionId });
    worker.terminate();
    done({ ok: true, policy, transferred: bytes.byteLength === 0, opened: { status: opened.status, error: opened.error }, catalog });
  })().catch((error) => fail("script", error));
`;

// The fallback: the engine module imported into the page itself.
const OPEN_IN_PAGE = `
  const [selectionId, done] = arguments;
  (async () => {
    const engine = await import(new URL("./public-read", document.baseURI).href);
    const source = engine.createPublicReadSource({ policy: { fileBytes: 16777216 } });
    const frame = await window.__VELM__.invoke("claim_selection_bytes", { selectionId });
    const n = new DataView(frame).getUint32(0, true);
    const header = JSON.parse(new TextDecoder().decode(new Uint8Array(frame, 4, n)));
    const opened = await source.open({ name: header.name, bytes: new Uint8Array(frame, 4 + n) }, { permission: "explicit-file-selection" });
    const catalog = opened.status === "available" ? await source.catalog(opened.data.sessionId) : null;
    await window.__VELM__.invoke("release_session", { nativeSessionId: header.nativeSessionId });
    done({ ok: true, opened: { status: opened.status, error: opened.error }, catalog });
  })().catch((error) => done({ ok: false, step: "script", message: String(error && error.message || error) }));
`;

// Takes the documents the command line staged: name → selection identifier.
const TAKE_PENDING = `
  const [done] = arguments;
  window.__VELM__.invoke("take_pending_open", {}).then(
    (reply) => done({ ok: true, files: reply.data.files }),
    (error) => done({ ok: false, message: String(error) }),
  );
`;

const tests = [];
const selections = new Map();
const test = (testName, body) => tests.push({ name: testName, body });
const name = "weather.velm";
const pageName = "weather-in-page.velm";

test("the engine worker starts in the web view and admits a writer document", async ({ session }) => {
  const result = await session.executeAsync(OPEN_IN_WORKER, [selections.get(name)]);
  assert.equal(result.ok, true, `${result.step}: ${result.message}`);
  assert.equal(result.policy.fileBytes, 16_777_216);
  assert.equal(result.transferred, true);
  assert.equal(result.opened.status, "available", JSON.stringify(result.opened));
  assert.deepEqual(
    result.catalog.data.map((item) => item.id),
    ["judgment-rain", "judgment-umbrella"],
  );
});

test("the engine module loads into the page and admits a writer document there", async ({ session }) => {
  const result = await session.executeAsync(OPEN_IN_PAGE, [selections.get(pageName)]);
  assert.equal(result.ok, true, `${result.step}: ${result.message}`);
  assert.equal(result.opened.status, "available", JSON.stringify(result.opened));
  assert.deepEqual(
    result.catalog.data.map((item) => item.id),
    ["judgment-rain", "judgment-umbrella"],
  );
});

const docs = mkdtempSync(join(tmpdir(), "velm-e2e-engine-"));
await runSuite(tests, {
  start: async () => {
    const bytes = await writerDocument(docs);
    writeFileSync(join(docs, name), bytes);
    writeFileSync(join(docs, pageName), bytes);
    return startReader(binary, { args: [join(docs, name), join(docs, pageName)] });
  },
  setup: async (reader) => {
    await reader.session.setTimeouts({ script: 30_000 });
    const pending = await reader.session.executeAsync(TAKE_PENDING);
    assert.equal(pending.ok, true, pending.message);
    for (const file of pending.files) selections.set(file.name, file.selectionId);
  },
  cleanup: (home) => {
    if (home) rmSync(instanceDir(home), { recursive: true, force: true });
    rmSync(docs, { recursive: true, force: true });
  },
});
