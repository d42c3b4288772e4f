// Prints the resident memory the real reader needs to hold a writer document
// near the container's size limit open: the reader process and every process
// below it (the WebKit web and network processes), summed, found through
// /proc by parent. The idle figure is taken on the welcome screen once the
// reader has settled; the document is then opened through the open dialog
// (as a person opens one) and the sum is sampled every 5 ms until the first
// judgment page is drawn and for a second after. The figure to watch is the
// peak above idle as a multiple of the document's size.
// Run: node bench/open-memory.mjs [runs] [path/to/velm-reader]
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { sleep, startReader } from "../e2e/webdriver.mjs";
import { importBundled } from "./support/engine-bundle.mjs";
import { openThroughDialog, readerPid, residentMemory, sampleResident, waitForShell } from "./support/reader-process.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const runs = Number(process.argv[2] ?? 3);
const binary = resolve(process.argv[3] ?? join(here, "../build/release/velm-reader"));
const MiB = 1_048_576;
const GOAL = 6;

const engine = await importBundled(
  `export { writePayloadDocument } from "./tools/velm-writer/payload-document";
   export { samplePayload } from "./tools/velm-writer/sample-payload";`,
  "open-memory.mjs",
);
const doc = engine.writePayloadDocument(engine.samplePayload({ filler: 4_800, fillerBytes: 1_650 }));
const dir = mkdtempSync(join(tmpdir(), "velm-bench-memory-"));
const path = join(dir, "near-limit.velm");
writeFileSync(path, doc.bytes);

/** Waits until the tree's resident sum moves by less than 1 % over half a second. */
async function settled(root) {
  let last = residentMemory(root).total;
  for (let i = 0; i < 20; i += 1) {
    await sleep(500);
    const now = residentMemory(root).total;
    if (Math.abs(now - last) < last / 100) return residentMemory(root);
    last = now;
  }
  return residentMemory(root);
}

const mib = (bytes) => `${(bytes / MiB).toFixed(1)} MiB`;

async function once() {
  const reader = await startReader(binary, { env: { VELM_TEST_OPEN_PATHS: path } });
  try {
    await waitForShell(reader.session);
    const root = readerPid(binary, reader.home);
    const idle = await settled(root);
    const sampler = sampleResident(root);
    const opened = await openThroughDialog(reader.session);
    await sleep(1_000);
    const peak = sampler.stop();
    const after = await settled(root);
    return { idle, peak, after, opened };
  } finally {
    await reader.stop();
  }
}

try {
  const results = [];
  for (let i = 0; i < runs; i += 1) results.push(await once());
  // The run whose peak above idle is the median one.
  results.sort((a, b) => a.peak.total - a.idle.total - (b.peak.total - b.idle.total));
  const median = results[Math.floor(results.length / 2)];
  const above = median.peak.total - median.idle.total;
  console.log(`document: ${mib(doc.bytes.length)}, ${doc.frames.length} frames, ${doc.graph.nodes.length} nodes; ${runs} runs (median by peak above idle)`);
  for (const p of median.peak.byProcess) {
    const idle = median.idle.byProcess.find((q) => q.pid === p.pid)?.rss ?? 0;
    const after = median.after.byProcess.find((q) => q.pid === p.pid)?.rss ?? 0;
    console.log(`  ${p.name.padEnd(16)} idle ${mib(idle).padStart(10)}   peak ${mib(p.rss).padStart(10)}   settled open ${mib(after).padStart(10)}`);
  }
  console.log(`idle reader: ${mib(median.idle.total)}; peak while opening: ${mib(median.peak.total)}; settled with the document open: ${mib(median.after.total)}`);
  console.log(`peak above idle: ${mib(above)} (${(above / doc.bytes.length).toFixed(2)}x the document); settled above idle: ${mib(median.after.total - median.idle.total)}`);
  const from = results.every((r) => r.opened.fromClaim) ? "claim" : "open click";
  console.log(`${from} to first judgment page in these runs: ${results.map((r) => r.opened.ms.toFixed(0)).join(", ")} ms`);
  console.log(`ratio: ${(above / doc.bytes.length).toFixed(2)} (goal: ${GOAL})`);
} finally {
  rmSync(dir, { recursive: true, force: true });
}
