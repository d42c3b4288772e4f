// Prints what opening a document to its first judgment page costs in the
// engine's worker: for a writer document of about 4.58 MiB (near the largest
// whose opening whole-document read fits the default 4 MiB read budget), the
// time to open it through the worker client (bytes copied once and
// transferred) and read its first judgment, as the reader does before it
// draws the judgment page, and the same in the page's own thread. Beside each
// stands the longest stall of the page's event loop during it (a 1 ms
// interval timer measures it): the worker's should stay near the timer's own
// resolution while the in-page stall is the whole open. A split of the
// in-page open into admission, the opening read with its asset view model,
// and the first judgment shows where the time goes. A Node worker thread
// stands in for the module worker. The ratio is the worker's time to the
// first judgment over the 250 ms goal.
// Run: node bench/read-worker.mjs [runs]
import { build } from "esbuild";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { Worker } from "node:worker_threads";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const dir = mkdtempSync(join(tmpdir(), "velm-bench-worker-"));

async function bundle(name, contents) {
  const result = await build({
    stdin: { contents, resolveDir: root, loader: "ts" },
    bundle: true,
    format: "esm",
    platform: "node",
    write: false,
  });
  const file = join(dir, name);
  writeFileSync(file, result.outputFiles[0].contents);
  return file;
}

const workerFile = await bundle(
  "worker.mjs",
  `
import { parentPort } from "node:worker_threads";
import { createPublicReadSource } from "./web/src/engine/serve/public-read";
import { serveReadSource } from "./web/src/engine/serve/worker-serve";
const handle = serveReadSource(createPublicReadSource({ policy: { fileBytes: 16_777_216 } }), (m, t) => parentPort.postMessage(m, t));
parentPort.on("message", (m) => void handle(m));
`,
);
const pageFile = await bundle(
  "page.mjs",
  `
export { createPublicReadWorker } from "./web/src/boot/read-worker-client";
export { createPublicReadSource } from "./web/src/engine/serve/public-read";
export { createPublicReadHost } from "./web/src/engine/read/public-read-host";
export { engineViews } from "./web/src/engine/views/read-source-views";
export { writePayloadDocument } from "./tools/velm-writer/payload-document";
export { samplePayload } from "./tools/velm-writer/sample-payload";
`,
);
const page = await import(pathToFileURL(pageFile).href);

const MiB = 1_048_576;
const GOAL_MS = 250;
const runs = Number(process.argv[2] ?? 5);
const GRANT = { permission: "explicit-file-selection" };
const doc = page.writePayloadDocument(page.samplePayload({ filler: 1_500, fillerBytes: 2_400 })).bytes;

/** Runs `body` while a 1 ms timer records the longest gap between its ticks. */
async function withStallMeter(body) {
  let last = performance.now();
  let longest = 0;
  const timer = setInterval(() => {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
  }, 1);
  const start = performance.now();
  try {
    const outcome = await body();
    if (outcome.status !== "available") throw new Error(`open refused: ${JSON.stringify(outcome.error)}`);
    return { elapsed: performance.now() - start, stall: Math.max(longest, performance.now() - last) };
  } finally {
    clearInterval(timer);
  }
}

function workerPort(worker) {
  return {
    postMessage: (message, transfer) => worker.postMessage(message, transfer),
    terminate: () => void worker.terminate(),
    addEventListener: (type, listener) => worker.on(type === "message" ? "message" : "error", (data) => listener({ data })),
  };
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

/** Opens the document through `source`, reads its first judgment and closes it. */
async function toFirstJudgment(source, bytes, options) {
  const opened = await source.open({ name: "bench.velm", bytes }, options);
  if (opened.status !== "available") return opened;
  const first = opened.data.asset.catalog[0]?.id;
  const selected = first === undefined ? { status: "failed", error: "no judgment" } : await source.select(opened.data.sessionId, first);
  await source.close(opened.data.sessionId);
  return selected;
}

/** The in-page open in its steps: admission, opening read with its asset model, first judgment. */
async function split() {
  const host = page.createPublicReadHost({ policy: { fileBytes: 16_777_216 } });
  let start = performance.now();
  const granted = await host.grantSelectedFile(doc, GRANT);
  if (granted.status !== "available") throw new Error(`grant refused: ${granted.code}`);
  const admission = performance.now() - start;
  start = performance.now();
  const whole = await host.read("whole_asset", { budgetBytes: 1 << 30 });
  const file = { name: "bench.velm", bytes: doc.length, sha256: granted.data.sha256 };
  const asset = page.engineViews.asset(whole.envelope, file, granted.data.expiresAt);
  const opening = performance.now() - start;
  start = performance.now();
  const selected = await host.read("exact_selection", { judgmentId: asset.catalog[0].id });
  page.engineViews.judgment(selected.envelope, asset);
  const judgment = performance.now() - start;
  host.close();
  return { admission, opening, judgment };
}

const client = await page.createPublicReadWorker("unused", { createWorker: () => workerPort(new Worker(workerFile)) });
const inPage = page.createPublicReadSource({ policy: { fileBytes: 16_777_216 } });
const results = { worker: [], page: [] };
const steps = [];
for (let run = 0; run < runs; run += 1) {
  results.worker.push(
    await withStallMeter(() => {
      const copy = doc.slice();
      return toFirstJudgment(client, copy, { ...GRANT, transfer: [copy.buffer] });
    }),
  );
  results.page.push(await withStallMeter(() => toFirstJudgment(inPage, doc, GRANT)));
  steps.push(await split());
}
await client.dispose();
rmSync(dir, { recursive: true, force: true });

const best = (values) => Math.min(...values);
console.log(`document: ${(doc.length / MiB).toFixed(2)} MiB, ${runs} runs (median, best)`);
for (const [name, list] of Object.entries(results)) {
  const elapsed = list.map((r) => r.elapsed);
  const stall = median(list.map((r) => r.stall));
  const figures = `${median(elapsed).toFixed(1).padStart(8)} ms, best ${best(elapsed).toFixed(1).padStart(8)} ms`;
  console.log(`${name.padEnd(7)} open to first judgment ${figures}   longest page stall ${stall.toFixed(1).padStart(8)} ms`);
}
const step = (key) => `${median(steps.map((s) => s[key])).toFixed(1)} (best ${best(steps.map((s) => s[key])).toFixed(1)})`;
console.log(`in-page steps, ms: admission ${step("admission")}, opening read and asset model ${step("opening")}, first judgment ${step("judgment")}`);
console.log(`goal: the worker's open to first judgment within ${GOAL_MS} ms; the ratio is its time over ${GOAL_MS} ms`);
console.log(`ratio: ${(median(results.worker.map((r) => r.elapsed)) / GOAL_MS).toFixed(2)} (goal: 1)`);
