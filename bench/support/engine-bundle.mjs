// Helpers for the benchmark scripts: the repository's TypeScript sources
// bundled with esbuild into a temporary module and imported, and a median
// timer.
import { build } from "esbuild";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "../..");

/**
 * Bundles `entry` (module source resolved from the repository root) for Node
 * into a temporary file named `name`, imports it and removes the file.
 */
async function importBundled(entry, name) {
  const result = await build({
    stdin: { contents: entry, resolveDir: root, loader: "ts" },
    bundle: true,
    format: "esm",
    platform: "node",
    write: false,
  });
  const dir = mkdtempSync(join(tmpdir(), "velm-bench-"));
  const file = join(dir, name);
  writeFileSync(file, result.outputFiles[0].contents);
  const module = await import(pathToFileURL(file).href);
  rmSync(dir, { recursive: true, force: true });
  return module;
}

/** Median milliseconds of `runs` calls after `warmups` uncounted calls. */
function time(runs, body, warmups = 2) {
  for (let i = 0; i < warmups; i += 1) body();
  const samples = [];
  for (let i = 0; i < runs; i += 1) {
    const start = performance.now();
    body();
    samples.push(performance.now() - start);
  }
  samples.sort((a, b) => a - b);
  return samples[Math.floor(samples.length / 2)];
}

/**
 * Bundles `entry` (module source resolved from `resolveDir`) into a classic
 * script for the reader's page, answered as text for WebDriver to run there.
 */
async function pageScript(entry, resolveDir = root) {
  const result = await build({
    stdin: { contents: entry, resolveDir, loader: "ts" },
    bundle: true,
    format: "iife",
    platform: "browser",
    target: "es2022",
    logLevel: "error",
    write: false,
  });
  return result.outputFiles[0].text;
}

export { importBundled, pageScript, time };
