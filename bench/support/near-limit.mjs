// The near-limit writer document the real-reader benchmarks open: written
// once per run into a scratch folder, with the writer's engine kept for
// benchmarks that write more documents beside it.

import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { importBundled } from "./engine-bundle.mjs";

async function writeNearLimitDocument(name, folderPrefix) {
  const engine = await importBundled(
    `export { writePayloadDocument } from "./tools/velm-writer/payload-document";
     export { samplePayload } from "./tools/velm-writer/sample-payload";`,
    name,
  );
  const doc = engine.writePayloadDocument(engine.samplePayload({ filler: 4_800, fillerBytes: 1_650 }));
  const dir = mkdtempSync(join(tmpdir(), folderPrefix));
  const path = join(dir, "near-limit.velm");
  writeFileSync(path, doc.bytes);
  return { engine, doc, dir, path };
}

export { writeNearLimitDocument };
