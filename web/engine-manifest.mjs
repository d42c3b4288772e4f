// The engine's build manifest, public-read-manifest.json: what went into the
// engine bundle and what came out, each with its size and SHA-256. It is data
// for people and release checks; nothing at run time reads it.
import { build } from "esbuild";
import { createHash } from "node:crypto";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

const FORMAT = "velm-reader-public-browser/2";
const ALGORITHM = "esbuild-bundle-minify-esm-sha256/1";
const SHIPPED = ["public-read", "public-read-worker"];
const ENGINE_ENTRIES = ["web/src/engine/serve/public-read.ts", "web/src/engine/serve/worker-entry.ts"];
const BUILD_INPUTS = ["package.json", "package-lock.json", "tsconfig.json", "web/build.mjs", "web/engine-manifest.mjs"];
const EXCLUDES = ["public-read-manifest.json", "index.html", "assets/", "reader/", "samples/", "node_modules/ (other than bundled modules)"];

/** One {path, bytes, sha256} record. */
function fileRecord(path, bytes) {
  return { path, bytes: bytes.length, sha256: createHash("sha256").update(bytes).digest("hex") };
}

/** The manifest for the given inputs and shipped files, each [{path, bytes}], sorted by path. */
function engineManifest(inputs, files) {
  const sorted = (list) => list.map(({ path, bytes }) => fileRecord(path, bytes)).sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));
  return { format: FORMAT, algorithm: ALGORITHM, inputs: sorted(inputs), files: sorted(files), excludes: [...EXCLUDES] };
}

/** Every source module esbuild reads for the engine entries, as paths relative to `root`. */
async function engineInputs(root) {
  const result = await build({
    entryPoints: ENGINE_ENTRIES.map((entry) => join(root, entry)),
    bundle: true,
    format: "esm",
    target: "es2022",
    platform: "browser",
    write: false,
    outdir: "unused",
    metafile: true,
    absWorkingDir: root,
  });
  return Object.keys(result.metafile.inputs);
}

/** Writes out/public-read-manifest.json for the engine files already in `out`. */
async function writeEngineManifest(root, out) {
  const paths = [...new Set([...(await engineInputs(root)), ...BUILD_INPUTS])];
  const inputs = paths.map((path) => ({ path, bytes: readFileSync(join(root, path)) }));
  const files = SHIPPED.map((path) => ({ path, bytes: readFileSync(join(out, path)) }));
  writeFileSync(join(out, "public-read-manifest.json"), JSON.stringify(engineManifest(inputs, files), null, 2) + "\n");
}

export { engineManifest, writeEngineManifest, FORMAT, ALGORITHM };
