// Builds the web interface into web-dist/: static files from web/public, then
// each bundle of the entry table. Bundles under assets/ carry a content hash.
import { build } from "esbuild";
import { createHash } from "node:crypto";
import { cpSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { basename, dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { writeEngineManifest } from "./engine-manifest.mjs";
import { writeSamples } from "../samples/write-samples.mjs";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const out = join(root, "web-dist");

// name: the path under web-dist; hashed: gets "-<hash>". Bundles carry no
// extension: the app origin serves extension-less files as JavaScript.
const entries = [
  { entry: "web/src/boot/main.ts", name: "assets/index", hashed: true },
  { entry: "web/src/boot/worker-check.ts", name: "assets/worker-check", hashed: false },
  { entry: "web/src/engine/serve/public-read.ts", name: "public-read", hashed: false },
  // The worker wrapper imports the engine module beside it at run time.
  { entry: "web/src/engine/serve/worker-entry.ts", name: "public-read-worker", hashed: false, external: ["./public-read"] },
  // The reader module, loaded by the boot at run time. Its style loader is a
  // module of its own so the style sheets resolve beside it.
  { entry: "web/src/reader/index.ts", name: "reader/index", hashed: false, external: ["./ui/resources"] },
  { entry: "web/src/reader/ui/resources.ts", name: "reader/ui/resources", hashed: false },
];

rmSync(out, { recursive: true, force: true });
mkdirSync(out, { recursive: true });
cpSync(join(root, "web/public"), out, { recursive: true });
// The sample documents are written by the document writer, beside the
// sample index copied from web/public/samples/.
await writeSamples(join(out, "samples"));

const outputs = {};
// For each file shipped under reader/, the source file it was made from.
const shippedSources = {};
for (const e of entries) {
  const result = await build({
    entryPoints: [join(root, e.entry)],
    bundle: true,
    format: "esm",
    target: "es2022",
    platform: "browser",
    write: false,
    minify: true,
    legalComments: "none",
    external: e.external ?? [],
  });
  const code = result.outputFiles[0].contents;
  const hash = createHash("sha256").update(code).digest("hex").slice(0, 8);
  const path = e.hashed ? `${e.name}-${hash}` : e.name;
  mkdirSync(dirname(join(out, path)), { recursive: true });
  writeFileSync(join(out, path), code);
  outputs[e.name] = path;
  if (path.startsWith("reader/")) shippedSources[path.slice("reader/".length)] = e.entry;
}

// The reader's style sheets live beside the feature they style and ship
// together beside the style loader, so it finds them by name.
const readerSources = join(root, "web/src/reader");
mkdirSync(join(out, "reader/ui"), { recursive: true });
for (const path of readdirSync(readerSources, { recursive: true }).filter((n) => n.endsWith(".css")).sort()) {
  cpSync(join(readerSources, path), join(out, "reader/ui", basename(path)));
  shippedSources[`ui/${basename(path)}`] = join("web/src/reader", path);
}

// index.html names the hashed boot bundle.
const template = readFileSync(join(root, "web/index.html"), "utf8");
writeFileSync(join(out, "index.html"), template.replaceAll("%BOOT%", "./" + outputs["assets/index"]));

await writeEngineManifest(root, out);
writeReaderManifest();

// The distribution record "reader/manifest.json": every file shipped under
// reader/ with its size and digest, and the source file it was made from.
// Bundles are not byte copies of their entry sources, so each entry states
// both digests and the algorithm says the record is of the shipped bytes.
function writeReaderManifest() {
  const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");
  const files = Object.keys(shippedSources)
    .sort()
    .map((path) => {
      const shipped = readFileSync(join(out, "reader", path));
      const source = shippedSources[path];
      return {
        source,
        path,
        bytes: shipped.length,
        sourceSha256: sha256(readFileSync(join(root, source))),
        sha256: sha256(shipped),
      };
    });
  const record = {
    format: "velm-reader-private-distribution/1",
    algorithm: "shipped-bytes-sha256/1",
    generator: { path: "web/build.mjs", sha256: sha256(readFileSync(fileURLToPath(import.meta.url))) },
    files,
    aggregateSha256: sha256(JSON.stringify(files)),
    excludes: ["manifest.json (self)", "evidence", "dev", "private runtime inputs"],
  };
  writeFileSync(join(out, "reader/manifest.json"), JSON.stringify(record, null, 2) + "\n");
}
