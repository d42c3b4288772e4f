// Prints the time the real reader needs, for a writer document near the
// container's size limit, from the page's claim of the document's bytes to
// its first judgment page drawn: the claim, admission and the opening read,
// the first page, then the judgment page of the first judgment. Beside it
// stands the admission floor: what Node's native SHA-256, CRC-32 and inflate
// need for the same bytes in this run. It also prints how long the page's
// own thread stalls meanwhile: the longest gap of a 1 ms timer chain and of
// the frame callbacks, and how many gaps passed 16 ms (WebKit has no long
// task entries). The reader runs under Xvfb through WebKitWebDriver, started
// once per run; the document is opened through the open dialog (answered by
// VELM_TEST_OPEN_PATHS) after the stall meter is in place, once the shell has
// been painted, as a person clicks what the window shows: the reader's own
// first frame (printed apart, from the page's start) takes the software
// renderer here over a second, during which no frame callback runs however
// idle the page's thread is. `--at-once` clicks as soon as the button is in
// the document instead, as this benchmark did before.
// Run: node bench/first-judgment-page.mjs [--at-once] [runs] [path/to/velm-reader]
import { createHash } from "node:crypto";
import { rmSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { crc32, inflateRawSync } from "node:zlib";

import { startReader } from "../e2e/webdriver.mjs";
import { openThroughDialog, waitForShell } from "./support/reader-process.mjs";
import { writeNearLimitDocument } from "./support/near-limit.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const atOnce = process.argv.includes("--at-once");
const positional = process.argv.slice(2).filter((arg) => arg !== "--at-once");
const runs = Number(positional[0] ?? 3);
const binary = resolve(positional[1] ?? join(here, "../build/release/velm-reader"));
const MiB = 1_048_576;

const { doc, dir, path } = await writeNearLimitDocument("first-judgment-page.mjs", "velm-bench-page-");

const SHELL_PAINTED = `
  const done = arguments[arguments.length - 1];
  requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now())));
`;

async function pageOnce() {
  const reader = await startReader(binary, { env: { VELM_TEST_OPEN_PATHS: path } });
  try {
    await waitForShell(reader.session);
    // Two frame callbacks: the shell's first frame has been painted.
    const shellPainted = atOnce ? null : await reader.session.executeAsync(SHELL_PAINTED);
    // Without a resource entry for the claim, the figure counts from the click that opens the dialog.
    return { ...(await openThroughDialog(reader.session)), shellPainted };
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
  for (let i = 0; i < runs; i += 1) {
    pages.push(await pageOnce());
    floor.push(floorOnce());
  }
  const fromClaim = pages.every((page) => page.fromClaim);
  const p = median(pages.map((page) => page.ms));
  const f = median(floor);
  const stall = (key, field) => median(pages.map((page) => page[key][field]));
  console.log(`document: ${(doc.bytes.length / MiB).toFixed(2)} MiB, ${doc.frames.length} frames, ${doc.graph.nodes.length} nodes`);
  console.log(`${fromClaim ? "claim" : "open click"} to workspace (median of ${runs}): ${median(pages.map((page) => page.workspaceMs)).toFixed(0)} ms`);
  console.log(`${fromClaim ? "claim" : "open click"} to first judgment page drawn (median of ${runs}): ${p.toFixed(0)} ms`);
  console.log(`page stalls meanwhile (medians): timer longest ${stall("timer", "longest").toFixed(0)} ms, ${stall("timer", "over")} gaps over 16 ms; frames longest ${stall("frames", "longest").toFixed(0)} ms, ${stall("frames", "over")} frame gaps over 16 ms of ${stall("frames", "count")}`);
  if (!atOnce) console.log(`shell painted (median of ${runs}): ${median(pages.map((page) => page.shellPainted)).toFixed(0)} ms after the page's start; the open began then`);
  else console.log("the open began as soon as the shell's button was in the document (--at-once)");
  console.log(`admission floor: SHA-256 + CRC-32 + inflate (median of ${runs}): ${f.toFixed(1)} ms`);
  console.log(`ratio: ${(p / f).toFixed(1)}`);
} finally {
  rmSync(dir, { recursive: true, force: true });
}
