// Claims a 16 MiB document through the real transport (the reader under Xvfb,
// driven by WebKitWebDriver) and prints the median time from the page's call
// of `claim_selection_bytes` to the ArrayBuffer in its hands, and the native
// process's peak resident memory.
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

const reader = await startReader(binary, { args: [document] });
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

  const times = [];
  for (let i = 0; i < rounds; i++) {
    const opened = await invoke("open_local_asset_item", { itemId });
    const selectionId = opened?.data?.file?.selectionId;
    if (!selectionId) throw new Error(`no selection: ${JSON.stringify(opened)}`);
    const claim = await session.executeAsync(CLAIM, [selectionId]);
    if (claim.error) throw new Error(claim.error);
    if (claim.byteLength !== 4 + claim.n + SIZE) throw new Error(`frame of ${claim.byteLength} bytes`);
    times.push(claim.ms);
    await invoke("release_session", { nativeSessionId: claim.header.nativeSessionId });
  }
  times.sort((a, b) => a - b);
  const after = pid ? memory(pid) : null;
  console.log(`claim_selection_bytes, ${MIB} MiB document, ${rounds} rounds`);
  console.log(`  median ${times[Math.floor(times.length / 2)].toFixed(1)} ms` +
    `  (min ${times[0].toFixed(1)} ms, max ${times[times.length - 1].toFixed(1)} ms)`);
  if (before && after) {
    console.log(`  native RSS before the rounds ${before.rssMiB.toFixed(1)} MiB, after ${after.rssMiB.toFixed(1)} MiB`);
    console.log(`  native peak RSS ${after.peakMiB.toFixed(1)} MiB (before the rounds ${before.peakMiB.toFixed(1)} MiB)`);
  } else {
    console.log("  native memory: reader process not found");
  }
} finally {
  await reader.stop();
  // The instance directory the reader made for its temporary HOME.
  const instance = `/tmp/velm-reader-${createHash("sha256").update(reader.home).digest("hex").slice(0, 12)}`;
  rmSync(instance, { recursive: true, force: true });
  rmSync(work, { recursive: true, force: true });
}
