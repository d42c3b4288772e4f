// Writes the shipped sample documents into a folder (web-dist/samples/ in the
// web build). The writer is TypeScript, so its sources are bundled with
// esbuild into a temporary module first.
import { build } from "esbuild";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));

/** Writes each sample document into `folder`; returns their file names. */
export async function writeSamples(folder) {
  const result = await build({
    entryPoints: [join(here, "catalog.ts")],
    bundle: true,
    format: "esm",
    platform: "node",
    write: false,
  });
  const dir = mkdtempSync(join(tmpdir(), "velm-samples-"));
  try {
    const file = join(dir, "catalog.mjs");
    writeFileSync(file, result.outputFiles[0].contents);
    const { sampleFiles } = await import(pathToFileURL(file).href);
    mkdirSync(folder, { recursive: true });
    const names = [];
    for (const { fileName, bytes } of sampleFiles()) {
      writeFileSync(join(folder, fileName), bytes);
      names.push(fileName);
    }
    return names;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const folder = process.argv[2] ?? join(here, "..", "web-dist", "samples");
  for (const name of await writeSamples(folder)) console.log(join(folder, name));
}
