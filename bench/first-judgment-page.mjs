// Prints the time the real reader needs, for a writer document near the
// container's size limit, from the page's claim of the document's bytes to
// its first judgment page drawn: the claim, admission and the opening read,
// the first page, then the judgment page of the first judgment. Beside it
// stands the admission floor: what Node's native SHA-256, CRC-32 and inflate
// need for the same bytes in this run. The reader runs under Xvfb through
// WebKitWebDriver, started once per run with the document on its command line.
// Run: node bench/first-judgment-page.mjs [runs] [path/to/velm-reader]
import { createHash } from "node:crypto";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { crc32, inflateRawSync } from "node:zlib";

import { startReader } from "../e2e/webdriver.mjs";
import { importBundled } from "./support/engine-bundle.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const runs = Number(process.argv[2] ?? 3);
const binary = resolve(process.argv[3] ?? join(here, "../build/release/velm-reader"));
const MiB = 1_048_576;

const engine = await importBundled(
  `export { writePayloadDocument } from "./tools/velm-writer/payload-document";
   export { samplePayload } from "./tools/velm-writer/sample-payload";`,
  "first-judgment-page.mjs",
);
const doc = engine.writePayloadDocument(engine.samplePayload({ filler: 4_800, fillerBytes: 1_650 }));
const dir = mkdtempSync(join(tmpdir(), "velm-bench-page-"));
const path = join(dir, "near-limit.velm");
writeFileSync(path, doc.bytes);

// In the page: waits for the workspace of the opened document, asks for the
// judgment page and answers the milliseconds from the claim's request to the
// judgment page on screen (both on the page's own clock).
const MEASURE = `
  const done = arguments[arguments.length - 1];
  const wait = (test) => new Promise((resolve) => {
    const poll = () => (test() ? resolve(performance.now()) : requestAnimationFrame(poll));
    poll();
  });
  (async () => {
    await wait(() => document.querySelector("#page-overview") !== null);
    document.querySelector("#page-overview").click();
    const drawn = await wait(() => document.querySelector("#issueReadingContent h2") !== null);
    const claim = performance.getEntriesByType("resource").find((entry) => entry.name.includes("claim_selection_bytes"));
    done({ drawn, claim: claim ? claim.startTime : null });
  })().catch((error) => done({ error: String(error) }));
`;

async function pageOnce() {
  const reader = await startReader(binary, { args: [path] });
  try {
    await reader.session.setTimeouts({ script: 120_000 });
    const result = await reader.session.executeAsync(MEASURE);
    if (result.error) throw new Error(result.error);
    // Without a resource entry for the claim, the figure counts from the page's start.
    return { ms: result.drawn - (result.claim ?? 0), fromClaim: result.claim !== null };
  } finally {
    await reader.stop();
  }
}

function floorOnce() {
  const start = performance.now();
  createHash("sha256").update(doc.bytes).digest();
  for (const member of doc.members) crc32(member.data);
  for (const frame of doc.frames) {
    const bytes = frame.compression === "deflate-raw" ? inflateRawSync(frame.stored) : frame.stored;
    createHash("sha256").update(bytes).digest();
  }
  return performance.now() - start;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

try {
  const pages = [];
  const floor = [];
  let fromClaim = true;
  for (let i = 0; i < runs; i += 1) {
    const page = await pageOnce();
    pages.push(page.ms);
    fromClaim &&= page.fromClaim;
    floor.push(floorOnce());
  }
  const p = median(pages);
  const f = median(floor);
  console.log(`document: ${(doc.bytes.length / MiB).toFixed(2)} MiB, ${doc.frames.length} frames, ${doc.graph.nodes.length} nodes`);
  console.log(`${fromClaim ? "claim" : "page start"} to first judgment page drawn (median of ${runs}): ${p.toFixed(0)} ms`);
  console.log(`admission floor: SHA-256 + CRC-32 + inflate (median of ${runs}): ${f.toFixed(1)} ms`);
  console.log(`ratio: ${(p / f).toFixed(1)}`);
} finally {
  rmSync(dir, { recursive: true, force: true });
}
