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
}

// The reader's style sheets live beside the feature they style and ship
// together beside the style loader, so it finds them by name.
const readerSources = join(root, "web/src/reader");
mkdirSync(join(out, "reader/ui"), { recursive: true });
for (const path of readdirSync(readerSources, { recursive: true }).filter((n) => n.endsWith(".css")).sort()) {
  cpSync(join(readerSources, path), join(out, "reader/ui", basename(path)));
}

// index.html names the hashed boot bundle.
const template = readFileSync(join(root, "web/index.html"), "utf8");
writeFileSync(join(out, "index.html"), template.replaceAll("%BOOT%", "./" + outputs["assets/index"]));

await writeEngineManifest(root, out);
