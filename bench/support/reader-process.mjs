// Helpers for the benchmarks that drive the real reader: its processes found
// through /proc (the reader started for a given HOME, and every process
// below it: the WebKit web and network processes), their resident memory,
// a document opened through the open dialog the way a person opens one, and
// a meter of the page's stalls installed before the open starts.
import { readdirSync, readFileSync } from "node:fs";

const KiB = 1024;

function procEntries() {
  return readdirSync("/proc").filter((name) => /^\d+$/.test(name));
}

function parentOf(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
  } catch {
    return -1;
  }
}

/** The pid of the reader process `binary` started with HOME set to `home`. */
function readerPid(binary, home) {
  for (const pid of procEntries()) {
    try {
      const exe = readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0")[0];
      if (exe !== binary) continue;
      const env = readFileSync(`/proc/${pid}/environ`, "utf8").split("\0");
      if (env.includes(`HOME=${home}`)) return Number(pid);
    } catch {
      // The process ended while it was being read.
    }
  }
  throw new Error(`no reader process runs with HOME=${home}`);
}

/** `root` and every process below it, by parent. */
function processTree(root) {
  const children = new Map();
  for (const pid of procEntries()) {
    const parent = parentOf(pid);
    if (!children.has(parent)) children.set(parent, []);
    children.get(parent).push(Number(pid));
  }
  const tree = [];
  const stack = [root];
  while (stack.length > 0) {
    const pid = stack.pop();
    tree.push(pid);
    stack.push(...(children.get(pid) ?? []));
  }
  return tree;
}

function statusField(pid, field) {
  try {
    const line = readFileSync(`/proc/${pid}/status`, "utf8")
      .split("\n")
      .find((l) => l.startsWith(`${field}:`));
    return line === undefined ? 0 : Number(line.split(/\s+/)[1]) * KiB;
  } catch {
    return 0;
  }
}

function nameOf(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return "?";
  }
}

/** Resident bytes of each process of the tree: { total, byProcess: [{ pid, name, rss, hwm }] }. */
function residentMemory(root) {
  const byProcess = processTree(root).map((pid) => ({ pid, name: nameOf(pid), rss: statusField(pid, "VmRSS"), hwm: statusField(pid, "VmHWM") }));
  return { total: byProcess.reduce((sum, p) => sum + p.rss, 0), byProcess };
}

/**
 * Samples the tree's resident memory every `everyMs` until `stop()`; answers
 * the largest sum seen and the sample it was. With `series`, every sample is
 * also kept, stamped with Date.now(), in `series` (the same clock as a page's
 * performance.timeOrigin + performance.now()).
 */
function sampleResident(root, everyMs = 5, series = null) {
  let peak = residentMemory(root);
  const timer = setInterval(() => {
    const now = residentMemory(root);
    if (series !== null) series.push({ at: Date.now(), ...now });
    if (now.total > peak.total) peak = now;
  }, everyMs);
  return {
    stop() {
      clearInterval(timer);
      const last = residentMemory(root);
      return last.total > peak.total ? last : peak;
    },
  };
}

/** Waits in the page until the welcome screen's new-tab button is there. */
async function waitForShell(session) {
  await session.setTimeouts({ script: 120_000 });
  await session.executeAsync(`
    const done = arguments[arguments.length - 1];
    const poll = () => (document.querySelector("#newTabButton") ? done(true) : setTimeout(poll, 20));
    poll();
  `);
}

// Installs the stall meter in the page: a 1 ms timer chain (the engine runs
// in its worker, so the page's own thread should answer every few ms) and a
// frame callback chain. Each records the gaps between its calls.
const INSTALL_METER = `
  const meter = { timer: [], frames: [], running: true };
  window.__velmStallMeter = meter;
  let lastTick = performance.now();
  const tick = () => {
    const now = performance.now();
    meter.timer.push(now - lastTick);
    lastTick = now;
    if (meter.running) setTimeout(tick, 1);
  };
  setTimeout(tick, 1);
  let lastFrame = performance.now();
  const frame = (now) => {
    meter.frames.push(now - lastFrame);
    lastFrame = now;
    if (meter.running) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  return true;
`;

// Clicks the new-tab button (the open dialog answers VELM_TEST_OPEN_PATHS),
// waits for the opened document's workspace, asks for the judgment page and
// answers the milliseconds from the claim's request to the judgment page
// drawn, with the stall meter's figures over that span.
const OPEN_AND_MEASURE = `
  const done = arguments[arguments.length - 1];
  const meter = window.__velmStallMeter;
  const wait = (test) => new Promise((resolve) => {
    const poll = () => (test() ? resolve(performance.now()) : requestAnimationFrame(poll));
    poll();
  });
  (async () => {
    const clicked = performance.now();
    document.querySelector("#newTabButton").click();
    const workspace = await wait(() => document.querySelector("#page-overview") !== null);
    document.querySelector("#page-overview").click();
    const drawn = await wait(() => document.querySelector("#issueReadingContent h2") !== null);
    // Two more frames, so a stall of the first paint counts too.
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    meter.running = false;
    const claim = performance.getEntriesByType("resource").find((entry) => entry.name.includes("claim_selection_bytes"));
    done({ clicked, workspace, drawn, claim: claim ? claim.startTime : null, timer: meter.timer, frames: meter.frames });
  })().catch((error) => done({ error: String(error) }));
`;

/** The longest gap and the count of gaps over `limitMs` in a list of gaps. */
function stalls(gaps, limitMs = 16) {
  return { longest: gaps.reduce((a, b) => Math.max(a, b), 0), over: gaps.filter((g) => g > limitMs).length, count: gaps.length };
}

/**
 * Opens the document the reader's open dialog answers and measures the open:
 * { ms, workspaceMs, fromClaim, timer, frames }: the milliseconds to the
 * judgment page and to the workspace, and the timer and frame stalls.
 */
async function openThroughDialog(session) {
  await session.execute(INSTALL_METER);
  const result = await session.executeAsync(OPEN_AND_MEASURE);
  if (result.error) throw new Error(result.error);
  const start = result.claim ?? result.clicked;
  return {
    ms: result.drawn - start,
    workspaceMs: result.workspace - start,
    fromClaim: result.claim !== null,
    timer: stalls(result.timer),
    frames: stalls(result.frames),
  };
}

export { readerPid, processTree, residentMemory, sampleResident, waitForShell, openThroughDialog, stalls };
