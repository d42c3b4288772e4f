// Prints what running the engine in a worker buys the page: for a writer
// document of about 4.5 MiB (near the largest whose opening whole-document
// read fits the default 4 MiB read budget), the time to open it through the worker client
// (bytes copied once and transferred) and in the page's own thread, and the
// longest stall of the page's event loop during each open (a 1 ms interval
// timer measures it). The worker's stall is the figure to watch: it should
// stay near the timer's own resolution while the in-page stall is the whole
// admission. A Node worker thread stands in for the module worker.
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
export { writePayloadDocument } from "./tools/velm-writer/payload-document";
export { samplePayload } from "./tools/velm-writer/sample-payload";
`,
);
const page = await import(pathToFileURL(pageFile).href);

const MiB = 1_048_576;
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

const client = await page.createPublicReadWorker("unused", { createWorker: () => workerPort(new Worker(workerFile)) });
const inPage = page.createPublicReadSource({ policy: { fileBytes: 16_777_216 } });
const results = { worker: [], page: [] };
for (let run = 0; run < runs; run += 1) {
  results.worker.push(
    await withStallMeter(async () => {
      const copy = doc.slice();
      const opened = await client.open({ name: "bench.velm", bytes: copy }, { ...GRANT, transfer: [copy.buffer] });
      if (opened.status === "available") await client.close(opened.data.sessionId);
      return opened;
    }),
  );
  results.page.push(
    await withStallMeter(async () => {
      const opened = await inPage.open({ name: "bench.velm", bytes: doc }, GRANT);
      if (opened.status === "available") await inPage.close(opened.data.sessionId);
      return opened;
    }),
  );
}
await client.dispose();
rmSync(dir, { recursive: true, force: true });

console.log(`document: ${(doc.length / MiB).toFixed(2)} MiB, ${runs} runs (medians)`);
for (const [name, list] of Object.entries(results)) {
  const elapsed = median(list.map((r) => r.elapsed));
  const stall = median(list.map((r) => r.stall));
  console.log(`${name.padEnd(7)} open ${elapsed.toFixed(1).padStart(8)} ms   longest page stall ${stall.toFixed(1).padStart(8)} ms`);
}
