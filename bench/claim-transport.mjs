// Claims a 16 MiB document through the real transport (the reader under Xvfb,
// driven by WebKitWebDriver) and prints the median time from the page's call
// of `claim_selection_bytes` to the ArrayBuffer in its hands, and the native
// process's peak resident memory. Two readers run one after the other: one with
// every body through the ipc scheme (VELM_TEST_SCHEME_BODIES=1), then the
// reader as it ships, which hands large bodies over through its web process
// extension. The shell's trace of each request (VELM_BENCH_TRANSPORT_TRACE)
// gives the native side's times; in the scheme run, alternate rounds make the
// request with the bridge's own fetch, timed step by step. Together they show
// where the time goes.
//   node bench/claim-transport.mjs [path/to/velm-reader] [rounds] [MiB, default 16]
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { createHash, randomFillSync } from "node:crypto";

import { startReader } from "../e2e/webdriver.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const binary = resolve(process.argv[2] ?? join(here, "../build/release/velm-reader"));
const rounds = Number(process.argv[3] ?? 15);
const MIB = Number(process.argv[4] ?? 16);
const SIZE = Math.max(4, Math.round(MIB * 1024 * 1024));

// The reader's own process (not the web process): its command line names the binary.
function readerPid() {
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const argv = readFileSync(`/proc/${entry}/cmdline`, "utf8").split("\0");
      if (resolve(argv[0] ?? "") === binary && argv.includes("--automation")) return Number(entry);
    } catch {}
  }
  return null;
}

function memory(pid) {
  const status = readFileSync(`/proc/${pid}/status`, "utf8");
  const kib = (key) => Number(status.match(new RegExp(`^${key}:\\s+(\\d+) kB`, "m"))?.[1] ?? NaN);
  return { rssMiB: kib("VmRSS") / 1024, peakMiB: kib("VmHWM") / 1024 };
}

// One claim, timed in the page: the session id and byte length come back, the
// bytes stay in the page.
const CLAIM = `
  const [selectionId, done] = arguments;
  const start = performance.now();
  window.__VELM__.invoke("claim_selection_bytes", { selectionId }).then((reply) => {
    const ms = performance.now() - start;
    if (!(reply instanceof ArrayBuffer)) return done({ error: JSON.stringify(reply) });
    const n = new DataView(reply).getUint32(0, true);
    const header = JSON.parse(new TextDecoder().decode(new Uint8Array(reply, 4, n)));
    done({ ms, byteLength: reply.byteLength, n, header });
  }, (error) => done({ error: String(error) }));
`;

// The same claim by hand, as the bridge makes it, with wall-clock times (ms
// since the epoch) at each step, and the copy that used to hand the document
// to the worker.
const CLAIM_STEPS = `
  const [selectionId, done] = arguments;
  const now = () => performance.timeOrigin + performance.now();
  (async () => {
    const start = now();
    const response = await fetch("ipc://localhost/claim_selection_bytes", {
      method: "POST",
      body: JSON.stringify({ selectionId }),
    });
    const headers = now();
    const reply = await response.arrayBuffer();
    const body = now();
    const n = new DataView(reply).getUint32(0, true);
    const header = JSON.parse(new TextDecoder().decode(new Uint8Array(reply, 4, n)));
    const copyStart = now();
    const copy = new Uint8Array(reply, 4 + n).slice();
    const copied = now();
    return { start, headers, body, copyMs: copied - copyStart, copyLength: copy.byteLength,
      byteLength: reply.byteLength, n, header };
  })().then(done, (error) => done({ error: String(error) }));
`;

const INVOKE = `
  const [command, args, done] = arguments;
  window.__VELM__.invoke(command, args).then(done, (error) => done({ error: String(error) }));
`;

const work = mkdtempSync(join(tmpdir(), "velm-claim-bench-"));
const document = join(work, "bench.velm");
const bytes = Buffer.alloc(SIZE);
randomFillSync(bytes);
bytes.set([0x50, 0x4b, 0x03, 0x04], 0);
writeFileSync(document, bytes);


const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

const timedOpen = `
  const [itemId, done] = arguments;
  const start = performance.now();
  window.__VELM__.invoke("open_local_asset_item", { itemId }).then(
    (reply) => done({ ms: performance.now() - start, reply }), (error) => done({ error: String(error) }));
`;

// A claim timed from the page's call of invoke, with wall-clock start and end,
// and the longest the page's main thread went without running a task while
// the claim was under way (a message-channel ping that answers itself).
const CLAIM_WALL = `
  const [selectionId, done] = arguments;
  const now = () => performance.timeOrigin + performance.now();
  const channel = new MessageChannel();
  let last = now();
  let stall = 0;
  let running = true;
  channel.port1.onmessage = () => {
    const t = now();
    stall = Math.max(stall, t - last);
    last = t;
    if (running) channel.port2.postMessage(0);
  };
  channel.port2.postMessage(0);
  const start = now();
  window.__VELM__.invoke("claim_selection_bytes", { selectionId }).then((reply) => {
    const body = now();
    running = false;
    stall = Math.max(stall, body - last);
    if (!(reply instanceof ArrayBuffer)) return done({ error: JSON.stringify(reply) });
    const n = new DataView(reply).getUint32(0, true);
    const header = JSON.parse(new TextDecoder().decode(new Uint8Array(reply, 4, n)));
    done({ ms: body - start, start, body, stall, byteLength: reply.byteLength, n, header });
  }, (error) => done({ error: String(error) }));
`;

// One reader, `rounds` timed claims (and as many by hand when `byHand`).
async function run({ schemeBodies }) {
  const traceFile = join(work, `trace-${schemeBodies ? "scheme" : "handover"}.txt`);
  const env = { VELM_BENCH_TRANSPORT_TRACE: traceFile, ...(schemeBodies ? { VELM_TEST_SCHEME_BODIES: "1" } : {}) };
  const reader = await startReader(binary, { args: [document], env });
  // The shell's trace events of one command, in order: { received, ..., finished, released } in ms.
  const traced = (command) => {
    let text = "";
    try {
      text = readFileSync(traceFile, "utf8");
    } catch {
      return [];
    }
    const requests = [];
    for (const line of text.split("\n")) {
      const [name, event, micros] = line.split(" ");
      if (name !== command) continue;
      if (event === "received") requests.push({});
      const last = requests.at(-1);
      if (last) last[event] = Number(micros) / 1000;
    }
    return requests;
  };
  try {
    const { session } = reader;
    await session.setTimeouts({ script: 60_000 });
    const pid = readerPid();
    const invoke = (command, args = {}) => session.executeAsync(INVOKE, [command, args]);

    let pending = null;
    for (let i = 0; i < 50 && !pending; i++) {
      const reply = await invoke("take_pending_open");
      pending = reply?.data?.files?.[0] ?? null;
      if (!pending) await new Promise((r) => setTimeout(r, 100));
    }
    if (!pending) throw new Error("the document given on the command line never became a pending open");

    // The first claim gives a session with a local path; the bookshelf entry it
    // records re-stages the same file for every further round.
    const first = await session.executeAsync(CLAIM, [pending.selectionId]);
    if (first.error) throw new Error(first.error);
    const shelf = await invoke("record_local_asset_open", { nativeSessionId: first.header.nativeSessionId });
    const itemId = shelf?.data?.items?.[0]?.itemId;
    if (!itemId) throw new Error(`no bookshelf item: ${JSON.stringify(shelf)}`);
    await invoke("release_session", { nativeSessionId: first.header.nativeSessionId });
    const before = pid ? memory(pid) : null;

    const claims = [];
    const staging = [];
    const steps = [];
    const total = schemeBodies ? 2 * rounds : rounds;
    for (let i = 0; i < total; i++) {
      // Reading the file and staging it happen before the claim: timed apart.
      const opened = await session.executeAsync(timedOpen, [itemId]);
      const selectionId = opened?.reply?.data?.file?.selectionId;
      if (!selectionId) throw new Error(`no selection: ${JSON.stringify(opened)}`);
      staging.push(opened.ms);
      const byHand = schemeBodies && i % 2 === 1;
      const claim = await session.executeAsync(byHand ? CLAIM_STEPS : CLAIM_WALL, [selectionId]);
      if (claim.error) throw new Error(claim.error);
      if (claim.byteLength !== 4 + claim.n + SIZE) throw new Error(`frame of ${claim.byteLength} bytes`);
      const native = traced("claim_selection_bytes").at(-1);
      (byHand ? steps : claims).push({ ...claim, native });
      await invoke("release_session", { nativeSessionId: claim.header.nativeSessionId });
    }
    const after = pid ? memory(pid) : null;
    return { claims, staging, steps, before, after };
  } finally {
    await reader.stop();
    // The instance directory the reader made for its temporary HOME.
    const instance = `/tmp/velm-reader-${createHash("sha256").update(reader.home).digest("hex").slice(0, 12)}`;
    rmSync(instance, { recursive: true, force: true });
  }
}

const row = (label, values) => {
  const usable = values.filter((v) => Number.isFinite(v));
  console.log(`    ${label.padEnd(62)} ${usable.length ? median(usable).toFixed(1).padStart(7) : "      -"}`);
};

function report(title, { claims, staging, steps, before, after }) {
  const times = claims.map((c) => c.ms).sort((a, b) => a - b);
  console.log(`${title}: claim_selection_bytes, ${MIB} MiB document, ${times.length} rounds`);
  console.log(`  median ${median(times).toFixed(1)} ms  (min ${times[0].toFixed(1)} ms, max ${times.at(-1).toFixed(1)} ms)`);
  console.log(`  file read and staging (open_local_asset_item, before the claim): median ${median(staging).toFixed(1)} ms`);
  const stalls = claims.map((c) => c.stall).sort((a, b) => a - b);
  console.log(`  longest stall of the page's main thread during a claim: median ${median(stalls).toFixed(1)} ms, ` +
    `max ${stalls.at(-1).toFixed(1)} ms`);
  console.log("  where the time goes (medians, ms):");
  const traced = claims.every((c) => c.native?.finished);
  if (!traced) console.log("    (no native trace: the shell did not write VELM_BENCH_TRANSPORT_TRACE)");
  const handedOver = traced && claims.every((c) => c.native.sent);
  if (traced) {
    row("page's call to the shell's scheme handler", claims.map((c) => c.native.received - c.start));
    if (handedOver) {
      row("claim and frame (pool job)", claims.map((c) => c.native.writing - c.native.received));
      row("frame into a memory file (pool job)", claims.map((c) => c.native.written - c.native.writing));
      row("back to the main thread, sent to the web process", claims.map((c) => c.native.sent - c.native.written));
      row("web process maps it, copies it into the page's ArrayBuffer", claims.map((c) => c.native.finished - c.native.sent));
      row("empty response to the ArrayBuffer in the page's hands", claims.map((c) => c.body - c.native.finished));
    } else {
      row("claim and frame (pool job, back to the main thread)", claims.map((c) => c.native.finished - c.native.received));
      row("web view reads the body from the shell (8 KiB reads)", claims.map((c) => c.native.released - c.native.finished));
      row("last read to the ArrayBuffer in the page", claims.map((c) => c.body - c.native.released));
    }
  }
  if (steps.length) {
    console.log("  the same claim by hand with the bridge's fetch (medians, ms):");
    row("whole claim (fetch to ArrayBuffer)", steps.map((s) => s.body - s.start));
    row("response headers in the page after the shell finished", steps.map((s) => s.headers - s.native?.finished));
    row("headers to ArrayBuffer (the page waits for the body)", steps.map((s) => s.body - s.headers));
    row("copy of the document out of the frame (hand-over to the worker)", steps.map((s) => s.copyMs));
  }
  if (before && after) {
    console.log(`  native RSS before the rounds ${before.rssMiB.toFixed(1)} MiB, after ${after.rssMiB.toFixed(1)} MiB`);
    console.log(`  native peak RSS ${after.peakMiB.toFixed(1)} MiB (before the rounds ${before.peakMiB.toFixed(1)} MiB)`);
  } else {
    console.log("  native memory: reader process not found");
  }
  return median(times);
}

try {
  const scheme = report("Through the ipc scheme", await run({ schemeBodies: true }));
  const shipped = report("As shipped (large bodies through the web process extension)", await run({ schemeBodies: false }));
  console.log(`as shipped against the scheme alone: x${(scheme / shipped).toFixed(2)} faster`);
  console.log(`ratio: ${(shipped / 50).toFixed(2)} (goal: 1, i.e. at most 50 ms)`);
} finally {
  rmSync(work, { recursive: true, force: true });
}
