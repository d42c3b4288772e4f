// Prints the resident memory the real reader needs to hold a writer document
// near the container's size limit open: the reader process and every process
// below it (the WebKit web and network processes), summed, found through
// /proc by parent. The idle figure is taken on the welcome screen once the
// reader has settled; the document is then opened through the open dialog
// (as a person opens one) and the sum is sampled every 5 ms until the first
// judgment page is drawn and for a second after; then once the sum settles,
// and again some seconds later, to tell memory the engine still holds from
// memory it gives back late. The figure to watch is the peak above idle as a
// multiple of the document's size.
//
// To show how much of it is admission, the same document is then admitted
// alone in a fresh reader's page (this tree's engine bundled and injected
// through WebDriver, the bytes fetched from a loopback server, as
// bench/webview-engine.mjs does): the web process's peak above its idle
// figure during the call and what it still holds once it settles. The page
// runs the same JavaScript engine the worker does.
//
// Last, three other near-limit documents are opened at once in three tabs of
// one reader: the run fails unless each reaches its judgment page and the
// web process is the same throughout (its memory limit must make it
// collect, never end it).
//
// Where the peak falls: in each run the page marks the open's steps (its
// calls to the engine's worker and their answers, seen by wrapping the
// worker's postMessage and message data in the page, and the view page and
// the first judgment page appearing), and the script prints, for the median
// run, the peak of the sum and of each process within each step: the open
// call (admission and the opening read, in the worker), the whole-asset
// model's read, the view page's drawing, the judgment page's, and the second
// after it.
//
// With --gc, one more open runs with JavaScriptCore's collection log on
// (JSC_logGC=1, written by the web process to its standard error) and the
// script prints, for each engine heap that grew past 32 MiB (the worker's,
// where the document is admitted and read, and the page's), its size
// before each collection and what each left: the largest size tells the
// peak of the heap, the size after a full collection what is truly live
// (an eden collection keeps whatever the old generation holds, dead or
// not).
// Run: node bench/open-memory.mjs [runs] [path/to/velm-reader] [--gc]
import { rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { sleep, startReader } from "../e2e/webdriver.mjs";
import { pageScript } from "./support/engine-bundle.mjs";
import { openThroughDialog, readerPid, residentMemory, sampleResident, waitForShell } from "./support/reader-process.mjs";
import { writeNearLimitDocument } from "./support/near-limit.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const positional = process.argv.slice(2).filter((arg) => !arg.startsWith("--"));
const withGcLog = process.argv.includes("--gc");
const runs = Number(positional[0] ?? 3);
const binary = resolve(positional[1] ?? join(here, "../build/release/velm-reader"));
const MiB = 1_048_576;
const GOAL = 6;
const LATER_MS = 15_000;

const { engine, doc, dir, path } = await writeNearLimitDocument("open-memory.mjs", "velm-bench-memory-");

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

/** This tree's admission as a classic script that defines `__velmAdmitOnce(url)` in the page. */
async function admissionBundle() {
  return pageScript(`
        import { admitSectionBytesBrowser } from "./web/src/engine/admission/admission";
        import { admitBrowserSectionRequestJson, createNativeBrowserSectionReadAuthority } from "./web/src/engine/admission/admission-tokens";
        import { TUPLE_06 } from "./web/src/engine/schemas/representation-catalogue";
        globalThis.__velmAdmitOnce = async (url) => {
          const bytes = new Uint8Array(await (await fetch(url)).arrayBuffer());
          const request = admitBrowserSectionRequestJson(JSON.stringify({ request_id: "memory", tuple: TUPLE_06, budget_bytes: 0, mode: "whole_asset", selection: null, handle: null }));
          const authority = createNativeBrowserSectionReadAuthority(() => true);
          const start = performance.now();
          const outcome = await admitSectionBytesBrowser(bytes, request, authority);
          // The snapshot stays referenced, as an open document's does.
          globalThis.__velmAdmitted = outcome;
          return { status: outcome.status, reason: outcome.reason ?? null, ms: performance.now() - start };
        };`);
}

/** The web process of a reader tree. */
function webProcess(root) {
  const found = residentMemory(root).byProcess.find((p) => p.name.startsWith("WebKitWebProces"));
  if (found === undefined) throw new Error("no web process below the reader");
  return found.pid;
}

/** Admits the document alone in a fresh reader's page: the web process's idle, peak and settled resident memory. */
async function admissionAlone(script, url) {
  const reader = await startReader(binary);
  try {
    await waitForShell(reader.session);
    await reader.session.setTimeouts({ script: 600_000 });
    const web = webProcess(readerPid(binary, reader.home));
    await reader.session.execute(`${script}\nreturn true;`);
    const idle = await settled(web);
    const sampler = sampleResident(web);
    const outcome = await reader.session.executeAsync(
      "const [url, done] = arguments; globalThis.__velmAdmitOnce(url).then(done, (e) => done({ status: String(e) }));",
      [url],
    );
    const peak = sampler.stop();
    if (outcome.status !== "accepted") throw new Error(`admission alone: ${outcome.status} ${outcome.reason ?? ""}`);
    const after = await settled(web);
    return { idle: idle.total, peak: peak.total, after: after.total, ms: outcome.ms };
  } finally {
    await reader.stop();
  }
}

/**
 * The collections of each engine heap in a log written with JSC_logGC=1, in
 * order: { kind, before, after } in bytes, by heap. A collection's record
 * opens with "GC<heap>: START M <size>kb => <kind>" (C instead of M where the
 * collector's own thread started it) and its end, "=> <size>kb,
 * p=", may come lines later, after other heaps' records; each part names its
 * heap first, so an end belongs to the heap named last before it.
 */
function collections(log) {
  const byHeap = new Map();
  let heap = null;
  for (const match of log.matchAll(/GC<(0x[0-9a-f]+)>|START [MC] (\d+)kb => (\w+)|=> (\d+)kb, p=/g)) {
    if (match[1] !== undefined) {
      heap = match[1];
      if (!byHeap.has(heap)) byHeap.set(heap, []);
    } else if (heap === null) {
      continue;
    } else if (match[2] !== undefined) {
      byHeap.get(heap).push({ kind: match[3], before: Number(match[2]) * 1024, after: null });
    } else {
      const list = byHeap.get(heap);
      const open = list.findLast((c) => c.after === null);
      if (open !== undefined) open.after = Number(match[4]) * 1024;
    }
  }
  return byHeap;
}

// Installed in the page before the open: the times (page clock, epoch ms) of
// the page's first call of each kind to the engine's worker and its answer,
// and of the view page and the judgment page appearing.
const INSTALL_MARKS = `
  const marks = (window.__velmOpenMarks = {});
  const at = () => performance.timeOrigin + performance.now();
  const calls = new Map();
  const post = Worker.prototype.postMessage;
  Worker.prototype.postMessage = function (message, transfer) {
    if (message && typeof message.method === "string" && !(message.method in marks)) {
      marks[message.method] = at();
      calls.set(message.id, message.method);
    }
    return post.call(this, message, transfer);
  };
  const data = Object.getOwnPropertyDescriptor(MessageEvent.prototype, "data");
  Object.defineProperty(MessageEvent.prototype, "data", {
    configurable: true,
    get() {
      const value = data.get.call(this);
      const method = value && calls.get(value.id);
      if (this.target instanceof Worker && method !== undefined) {
        calls.delete(value.id);
        marks[method + " answered"] = at();
      }
      return value;
    },
  });
  const watch = [["#page-overview", "view page"], ["#issueReadingContent h2", "judgment page"]];
  const poll = () => {
    for (const [selector, name] of watch) if (!(name in marks) && document.querySelector(selector)) marks[name] = at();
    if (!("judgment page" in marks)) requestAnimationFrame(poll);
  };
  poll();
  return true;
`;

async function once(env = {}) {
  const reader = await startReader(binary, { env: { VELM_TEST_OPEN_PATHS: path, ...env } });
  try {
    await waitForShell(reader.session);
    const root = readerPid(binary, reader.home);
    const idle = await settled(root);
    await reader.session.execute(INSTALL_MARKS);
    const series = [];
    const start = Date.now();
    const sampler = sampleResident(root, 5, series);
    const opened = await openThroughDialog(reader.session);
    await sleep(1_000);
    const peak = sampler.stop();
    const marks = await reader.session.execute("return window.__velmOpenMarks;");
    const after = await settled(root);
    // Whether the engine gives memory back late rather than never.
    await sleep(LATER_MS);
    const later = residentMemory(root);
    return { idle, peak, after, later, opened, steps: steps(start, marks, series), log: reader.log() };
  } finally {
    await reader.stop();
  }
}

/**
 * The open cut into its steps at the page's marks, each with its span and the
 * sample of its largest sum: [{ name, from, to, peak }] (ms from the start of
 * sampling). A step whose marks are missing is left out.
 */
function steps(start, marks, series) {
  const cuts = [
    ["open call (admission, opening read)", marks["open"], marks["open answered"]],
    ["whole-asset model", marks["readAsset"], marks["readAsset answered"]],
    ["view page drawn", marks["readAsset answered"], marks["view page"]],
    ["judgment page drawn", marks["view page"], marks["judgment page"]],
    ["the second after", marks["judgment page"], Infinity],
  ];
  const found = [];
  for (const [name, from, to] of cuts) {
    if (typeof from !== "number" || (typeof to !== "number" && to !== Infinity) || to < from) continue;
    const within = series.filter((s) => s.at >= from && s.at <= to);
    if (within.length === 0) continue;
    const peak = within.reduce((a, b) => (b.total > a.total ? b : a));
    found.push({ name, from: from - start, to: to === Infinity ? null : to - start, peak });
  }
  return found;
}

// Three more documents like the first (each its own digest), opened at once
// in three tabs of one reader: the web process must stay the same and alive
// (its memory limit only makes it collect, never ends it), and every tab must
// reach its judgment page.
const several = [4_790, 4_780, 4_770].map((filler, i) => {
  const file = join(dir, `several-${i}.velm`);
  writeFileSync(file, engine.writePayloadDocument(engine.samplePayload({ filler, fillerBytes: 1_650 })).bytes);
  return file;
});

/** Opens the three documents in one reader; the web process's pid before and after, and the tree's memory. */
async function severalTabs() {
  const reader = await startReader(binary, { env: { VELM_TEST_OPEN_PATHS: several.join(":") } });
  try {
    await waitForShell(reader.session);
    await reader.session.setTimeouts({ script: 300_000 });
    const root = readerPid(binary, reader.home);
    const before = webProcess(root);
    const idle = await settled(root);
    const sampler = sampleResident(root);
    const reached = await reader.session.executeAsync(`
      const done = arguments[arguments.length - 1];
      const wait = (test) => new Promise((resolve) => {
        const poll = () => (test() ? resolve() : setTimeout(poll, 20));
        poll();
      });
      (async () => {
        document.querySelector("#newTabButton").click();
        await wait(() => document.querySelectorAll('#tabList [role="tab"]').length === ${several.length});
        const visible = (selector) => [...document.querySelectorAll(selector)].find((e) => e.offsetParent !== null) ?? null;
        const ids = [...document.querySelectorAll('#tabList [data-tab]')].map((tab) => tab.dataset.tab);
        let reached = 0;
        for (const id of ids) {
          const tab = () => document.querySelector(\`#tabList [data-tab="\${CSS.escape(id)}"]\`);
          tab().click();
          await wait(() => tab()?.getAttribute("aria-selected") === "true" && visible("#page-overview") !== null);
          visible("#page-overview").click();
          await wait(() => visible("#issueReadingContent h2") !== null);
          reached += 1;
        }
        done(reached);
      })().catch((error) => done(String(error)));
    `);
    const peak = sampler.stop();
    const after = await settled(root);
    const web = residentMemory(root).byProcess.find((p) => p.name.startsWith("WebKitWebProces"));
    return { reached, sameWebProcess: web?.pid === before, idle: idle.total, peak: peak.total, after: after.total };
  } finally {
    await reader.stop();
  }
}

const server = createServer((request, response) => {
  response.setHeader("access-control-allow-origin", "*");
  response.writeHead(200, { "content-type": "application/octet-stream", "content-length": doc.bytes.length }).end(doc.bytes);
});
await new Promise((ready) => server.listen(0, "127.0.0.1", ready));

try {
  const results = [];
  for (let i = 0; i < runs; i += 1) results.push(await once());
  const script = await admissionBundle();
  const alone = [];
  for (let i = 0; i < runs; i += 1) alone.push(await admissionAlone(script, `http://127.0.0.1:${server.address().port}/near-limit.velm`));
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
  console.log(
    `peak above idle: ${mib(above)} (${(above / doc.bytes.length).toFixed(2)}x the document); settled above idle: ${mib(median.after.total - median.idle.total)};` +
      ` ${LATER_MS / 1000} s later: ${mib(median.later.total - median.idle.total)}`,
  );
  console.log("where the peak falls in that run (peak of the sum above idle in each step; the web process's part):");
  const webIdle = median.idle.byProcess.find((p) => p.name.startsWith("WebKitWebProces"))?.rss ?? 0;
  for (const step of median.steps) {
    const web = step.peak.byProcess.find((p) => p.name.startsWith("WebKitWebProces"))?.rss ?? 0;
    const span = `${step.from.toFixed(0)}–${step.to === null ? "" : step.to.toFixed(0)} ms`;
    console.log(`  ${step.name.padEnd(36)} ${span.padEnd(14)} ${mib(step.peak.total - median.idle.total).padStart(10)}   web process ${mib(web - webIdle).padStart(10)}`);
  }
  const from = results.every((r) => r.opened.fromClaim) ? "claim" : "open click";
  console.log(`${from} to first judgment page in these runs: ${results.map((r) => r.opened.ms.toFixed(0)).join(", ")} ms`);
  alone.sort((a, b) => a.peak - a.idle - (b.peak - b.idle));
  const a = alone[Math.floor(alone.length / 2)];
  console.log(
    `admission alone in a fresh page (web process, median of ${runs} by peak): peak above idle ${mib(a.peak - a.idle)}` +
      ` (${((a.peak - a.idle) / doc.bytes.length).toFixed(2)}x the document), settled above idle ${mib(a.after - a.idle)}, ${a.ms.toFixed(0)} ms`,
  );
  const tabs = await severalTabs();
  console.log(
    `${several.length} documents in ${several.length} tabs of one reader: ${tabs.reached} reached their judgment page,` +
      ` web process ${tabs.sameWebProcess ? "the same throughout" : "REPLACED OR GONE"};` +
      ` peak above idle ${mib(tabs.peak - tabs.idle)}, settled above idle ${mib(tabs.after - tabs.idle)}`,
  );
  if (tabs.reached !== several.length || !tabs.sameWebProcess) process.exitCode = 1;
  if (withGcLog) {
    const logged = await once({ JSC_logGC: "1" });
    const heaps = [...collections(logged.log).values()].filter((list) => list.some((c) => c.before >= 32 * MiB));
    console.log(`engine heaps in one more open with the collection log on (peak above idle ${mib(logged.peak.total - logged.idle.total)}):`);
    if (heaps.length === 0) console.log("  no collection records found in the web process's log");
    heaps.sort((a, b) => Math.max(...b.map((c) => c.before)) - Math.max(...a.map((c) => c.before)));
    for (const [i, list] of heaps.entries()) {
      const largest = Math.max(...list.map((c) => c.before));
      const full = list.filter((c) => c.kind === "FullCollection" && c.after !== null).at(-1);
      console.log(
        `  heap ${i + 1}: largest ${mib(largest)} before a collection; after the last full one ${full === undefined ? "none" : mib(full.after)}`,
      );
      console.log(`    ${list.map((c) => `${c.kind === "FullCollection" ? "full" : "eden"} ${(c.before / MiB).toFixed(0)}→${c.after === null ? "?" : (c.after / MiB).toFixed(0)}`).join(", ")} MiB`);
    }
  }
  console.log(`ratio: ${(above / doc.bytes.length).toFixed(2)} (goal: ${GOAL})`);
} finally {
  server.close();
  rmSync(dir, { recursive: true, force: true });
}
