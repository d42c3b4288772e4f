#!/usr/bin/env node
// Runs the engine's fuzz targets, each in its own node process, at most --jobs
// at once. A target that does not finish within its time plus a minute is ended
// and counted as a hang (its last input is <out>/web_<target>/current).
//   node web/test/fuzz/run.mjs --seconds 60 --jobs 4 --out build/fuzz-out [--replay] [--targets a,b]
import { spawn } from "node:child_process";
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "esbuild";

const root = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "..");
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(`--${name}`);
  return at >= 0 ? args[at + 1] : fallback;
};
const seconds = Number(option("seconds", "60"));
const jobs = Math.max(1, Number(option("jobs", "4")));
const out = option("out", join(root, "build", "fuzz-out"));
const replay = args.includes("--replay");

const bundleDir = join(root, "build", "fuzz-web");
mkdirSync(bundleDir, { recursive: true });
const bundle = join(bundleDir, "worker.mjs");
await build({
  entryPoints: [join(root, "web", "test", "fuzz", "worker.ts")],
  bundle: true,
  platform: "node",
  format: "esm",
  target: "node20",
  outfile: bundle,
  logLevel: "error",
  banner: { js: "import { createRequire } from 'node:module'; const require = createRequire(import.meta.url);" },
});
const { TARGETS: ALL } = await import(join(root, "web", "test", "fuzz", "names.mjs"));
const only = option("targets", "");
const TARGETS = only ? ALL.filter((name) => only.split(",").includes(name)) : ALL;

function runTarget(name) {
  return new Promise((resolve) => {
    const child = spawn(
      process.execPath,
      ["--stack-size=984", bundle, name, String(seconds), out, join(root, "fuzz", "corpus"), replay ? "replay" : "fuzz"],
      { stdio: ["ignore", "pipe", "inherit"] },
    );
    let line = "";
    child.stdout.on("data", (chunk) => (line += chunk));
    const limit = setTimeout(() => child.kill("SIGKILL"), (seconds + 60) * 1000);
    child.on("exit", (code, signal) => {
      clearTimeout(limit);
      if (code === 0 && line.trim()) resolve(line.trim());
      else resolve(`web\t${name}\t0\t${seconds}\t1\t0\t${signal === "SIGKILL" ? "hang" : `exit-${code ?? signal}`}`);
    });
  });
}

const queue = [...TARGETS];
const lines = new Map();
await Promise.all(
  Array.from({ length: Math.min(jobs, queue.length) }, async () => {
    for (let name = queue.shift(); name; name = queue.shift()) lines.set(name, await runTarget(name));
  }),
);
for (const name of TARGETS) console.log(lines.get(name));
