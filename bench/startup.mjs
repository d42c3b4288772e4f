// Cold start of the reader up to the page's first command, beside a bare
// WebKitGTK program that loads one module script from a custom scheme
// (bench/startup/reference.cpp). Runs alternate between the two, each with a
// fresh HOME, and the script prints both medians and their ratio.
//
//   xvfb-run -a node bench/startup.mjs [runs] [build dir]
//
// Build first with ./scripts/build.sh release.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const runs = Number(process.argv[2] ?? 9);
const build = resolve(process.argv[3] ?? join(root, "build/release"));

if (!process.env.DISPLAY) {
  console.error("bench/startup.mjs needs a display; run it as: xvfb-run -a node bench/startup.mjs");
  process.exit(2);
}

// Milliseconds from spawn until the program prints "first-command".
function timeOnce(binary) {
  return new Promise((resolveRun, reject) => {
    const home = mkdtempSync(join(tmpdir(), "velm-bench-home-"));
    const started = process.hrtime.bigint();
    const child = spawn(binary, [], {
      env: { ...process.env, HOME: home, XDG_CACHE_HOME: join(home, ".cache"), XDG_DATA_HOME: join(home, ".local/share"), VELM_BENCH_FIRST_COMMAND: "1" },
      stdio: ["ignore", "pipe", "ignore"],
    });
    let elapsed = null;
    let out = "";
    const timer = setTimeout(() => child.kill("SIGKILL"), 30_000);
    child.stdout.on("data", (chunk) => {
      out += chunk;
      if (elapsed === null && out.includes("first-command")) {
        elapsed = Number(process.hrtime.bigint() - started) / 1e6;
        child.kill("SIGTERM");
      }
    });
    child.on("exit", () => {
      clearTimeout(timer);
      rmSync(home, { recursive: true, force: true });
      if (elapsed === null) reject(new Error(`${binary} never reached its first command`));
      else resolveRun(elapsed);
    });
    child.on("error", reject);
  });
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

const programs = [
  { name: "velm-reader", binary: join(build, "velm-reader"), times: [] },
  { name: "bare reference", binary: join(build, "bench_startup_reference"), times: [] },
];

// One unmeasured run each warms the page cache of the binaries and libraries.
for (const p of programs) await timeOnce(p.binary);
for (let i = 0; i < runs; i++) {
  for (const p of programs) p.times.push(await timeOnce(p.binary));
}

for (const p of programs) {
  const ms = p.times.map((t) => t.toFixed(0)).join(" ");
  console.log(`${p.name.padEnd(16)} median ${median(p.times).toFixed(1)} ms  (runs: ${ms})`);
}
const ratio = median(programs[0].times) / median(programs[1].times);
console.log(`ratio of medians (reader / reference): ${ratio.toFixed(3)}`);
