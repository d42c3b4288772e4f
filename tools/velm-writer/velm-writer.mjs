#!/usr/bin/env node
// Runs the document writer's command line: bundles the TypeScript sources
// with esbuild into a temporary module, then calls its main.
import { build } from "esbuild";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const result = await build({
  entryPoints: [join(here, "cli.ts")],
  bundle: true,
  format: "esm",
  platform: "node",
  write: false,
});
const dir = mkdtempSync(join(tmpdir(), "velm-writer-"));
const file = join(dir, "cli.mjs");
writeFileSync(file, result.outputFiles[0].contents);
try {
  const cli = await import(pathToFileURL(file).href);
  cli.main();
} finally {
  rmSync(dir, { recursive: true, force: true });
}
