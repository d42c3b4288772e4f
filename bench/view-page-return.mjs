// Prints what a return to the view page costs in the real reader once the
// near-limit writer document is open: the reader switches to the judgment
// page and back several times, and each return is timed from the click on
// the view page's tab to its page drawn with the status line clear, beside
// the longest stall of the page's own thread meanwhile (a 1 ms timer chain);
// the time until the page's content is in the document is printed apart, as
// the atlas drawn over the view page then holds the thread for a while.
// The view page needs the whole-asset model (about 10 MB for this document);
// the figure shows whether a return reads it again. Given a second binary
// (a build of the code before a change) the two readers run alternately and
// the ratio is the first one's median time to the content over the second's.
// Run: node bench/view-page-return.mjs [runs] [path/to/velm-reader] [path/to/baseline-velm-reader]
import { rmSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { startReader } from "../e2e/webdriver.mjs";
import { openThroughDialog, stalls, waitForShell } from "./support/reader-process.mjs";
import { writeNearLimitDocument } from "./support/near-limit.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const runs = Number(process.argv[2] ?? 2);
const binaries = [resolve(process.argv[3] ?? join(here, "../build/release/velm-reader"))];
if (process.argv[4] !== undefined) binaries.push(resolve(process.argv[4]));
const RETURNS = 4;
const MiB = 1_048_576;

const { doc, dir, path } = await writeNearLimitDocument("view-page-return.mjs", "velm-bench-return-");

// One round trip: to the judgment page, settled, then back to the view page
// (the mode switch returns to the last asset page, the view page here),
// timed until its content is there and the status line is empty.
const ROUND_TRIP = `
  const done = arguments[arguments.length - 1];
  const wait = (test) => new Promise((resolve) => {
    const poll = () => (test() ? resolve(performance.now()) : setTimeout(poll, 2));
    poll();
  });
  const frames = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  (async () => {
    document.querySelector("#page-overview").click();
    await wait(() => document.querySelector("#issueReadingContent h2") !== null);
    await frames();
    await new Promise((resolve) => setTimeout(resolve, 300));
    const gaps = [];
    let running = true;
    let last = performance.now();
    const tick = () => {
      const now = performance.now();
      gaps.push(now - last);
      last = now;
      if (running) setTimeout(tick, 1);
    };
    setTimeout(tick, 1);
    // The moment the view page's content enters the document, before the
    // atlas over it draws its first frames.
    let content = null;
    const observer = new MutationObserver(() => {
      if (content === null && document.querySelector('[data-reader-content="view"]') !== null) content = performance.now();
    });
    observer.observe(document.querySelector("#app"), { childList: true, subtree: true });
    const start = performance.now();
    document.querySelector("#mode-asset").click();
    const drawn = await wait(() =>
      document.querySelector('[data-reader-content="view"]') !== null &&
      (document.querySelector("#readerStatus")?.textContent ?? "") === "");
    await frames();
    running = false;
    observer.disconnect();
    done({ ms: drawn - start, content: (content ?? drawn) - start, gaps });
  })().catch((error) => done({ error: String(error) }));
`;

async function readerOnce(binary) {
  const reader = await startReader(binary, { env: { VELM_TEST_OPEN_PATHS: path } });
  try {
    await waitForShell(reader.session);
    await openThroughDialog(reader.session);
    const returns = [];
    for (let i = 0; i < RETURNS; i += 1) {
      const result = await reader.session.executeAsync(ROUND_TRIP);
      if (result.error) throw new Error(result.error);
      returns.push({ ms: result.ms, content: result.content, stall: stalls(result.gaps).longest });
    }
    return returns;
  } finally {
    await reader.stop();
  }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

try {
  const results = binaries.map(() => []);
  for (let run = 0; run < runs; run += 1) {
    for (const [index, binary] of binaries.entries()) results[index].push(...(await readerOnce(binary)));
  }
  console.log(`document: ${(doc.bytes.length / MiB).toFixed(2)} MiB; ${runs} reader(s) per binary, ${RETURNS} returns each`);
  const medians = results.map((list, index) => {
    const ms = list.map((r) => r.ms);
    const content = list.map((r) => r.content);
    const stall = list.map((r) => r.stall);
    const range = (values) => `median ${median(values).toFixed(0)} ms (min ${Math.min(...values).toFixed(0)}, max ${Math.max(...values).toFixed(0)})`;
    console.log(
      `${index === 0 ? "binary  " : "baseline"} return to the view page: content in ${range(content)}, drawn and settled in ${range(ms)}; longest stall ${range(stall)}`,
    );
    return median(content);
  });
  if (medians.length === 2) console.log(`ratio: ${(medians[0] / medians[1]).toFixed(2)}`);
} finally {
  rmSync(dir, { recursive: true, force: true });
}
