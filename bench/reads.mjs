// Prints the median time of each kind of read through a document's read host
// on a writer document with many asset-owned objects (the asset index grows
// with them), with the size of each read's envelope: a whole-document read,
// a catalog read, a selection of one judgment and an expansion of one handle.
// Every read is measured on its canonical text twice at most, so the figure
// to watch is the time per read against the envelope's size.
// Run: node bench/reads.mjs [materials] [runs]

import { importBundled } from "./support/engine-bundle.mjs";

const entry = `
export { createPublicReadHost } from "./web/src/engine/read/public-read-host";
export { writePayloadDocument } from "./tools/velm-writer/payload-document";
export { samplePayload } from "./tools/velm-writer/sample-payload";
`;
const engine = await importBundled(entry, "reads.mjs");

const materials = Number(process.argv[2] ?? 2_000);
const runs = Number(process.argv[3] ?? 7);
const doc = engine.writePayloadDocument(engine.samplePayload({ filler: materials, fillerBytes: 200 }));
const grant = { permission: "explicit-file-selection" };

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

const bytesOf = (value) => Buffer.byteLength(JSON.stringify(value));

const host = engine.createPublicReadHost();
let start = performance.now();
const granted = await host.grantSelectedFile(doc.bytes, grant);
const grantMs = performance.now() - start;
if (granted.status !== "available") throw new Error(granted.code);
const first = await host.read("whole_asset");
const handle = first.envelope.content.expansion_handles[0];

const kinds = {
  whole_asset: () => host.read("whole_asset"),
  catalog: () => host.read("catalog"),
  exact_selection: () => host.read("exact_selection", { judgmentId: "judgment-rain" }),
  expand: () => host.read("expand", { handle }),
};

console.log(`document: ${doc.bytes.length} bytes, ${materials} extra materials; grant with admission: ${grantMs.toFixed(1)} ms`);
for (const [name, run] of Object.entries(kinds)) {
  const times = [];
  let last = null;
  for (let i = 0; i < runs; i += 1) {
    start = performance.now();
    last = await run();
    times.push(performance.now() - start);
  }
  if (last.channel !== "read_envelope" || last.envelope.status === "rejected") throw new Error(`${name}: ${JSON.stringify(last)}`);
  console.log(`${name}: median ${median(times).toFixed(1)} ms over ${runs} reads, envelope ${bytesOf(last.envelope)} bytes`);
}
host.close();
