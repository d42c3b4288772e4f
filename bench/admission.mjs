// Prints the time to admit a writer document near the size limits (about
// 12 MiB decoded, compressed frame encoding, with checksums and a signature)
// beside the time Node's native SHA-256, CRC-32 and inflate need for the same
// bytes in the same run: hashing the container, CRC-ing every member,
// inflating every deflated frame and hashing every decoded frame. The ratio
// of admission to that floor is the figure to watch (goal: within 8).
// Run: node bench/admission.mjs [runs]
import { createHash, generateKeyPairSync } from "node:crypto";
import { crc32, inflateRawSync } from "node:zlib";

import { importBundled } from "./support/engine-bundle.mjs";

const entry = `
export { admitSectionBytesBrowser } from "./web/src/engine/admission/admission";
export { admitBrowserSectionRequestJson, createNativeBrowserSectionReadAuthority } from "./web/src/engine/admission/admission-tokens";
export { TUPLE_06 } from "./web/src/engine/schemas/representation-catalogue";
export { writePayloadDocument } from "./tools/velm-writer/payload-document";
export { samplePayload } from "./tools/velm-writer/sample-payload";
`;
const engine = await importBundled(entry, "admission.mjs");

const MiB = 1_048_576;
const runs = Number(process.argv[2] ?? 5);

const { privateKey, publicKey } = generateKeyPairSync("ed25519");
const publicHex = Buffer.from(publicKey.export({ format: "jwk" }).x, "base64url").toString("hex");
const payload = engine.samplePayload({ filler: 3_600, fillerBytes: 2_400 });
const doc = engine.writePayloadDocument(payload, {
  writer: { encoding: "strict-cbor-frames-compressed/1" },
  signWith: { privateKey, publicHex },
});

let decoded = 0;
for (const bytes of doc.memberBytes.values()) decoded += bytes.length;
let frameBytes = 0;
for (const frame of doc.frames) frameBytes += frame.bytes.length;

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

async function admitOnce() {
  const request = engine.admitBrowserSectionRequestJson(
    JSON.stringify({ request_id: "bench", tuple: engine.TUPLE_06, budget_bytes: 0, mode: "whole_asset", selection: null, handle: null }),
  );
  const authority = engine.createNativeBrowserSectionReadAuthority(() => true);
  const start = performance.now();
  const outcome = await engine.admitSectionBytesBrowser(doc.bytes, request, authority);
  const elapsed = performance.now() - start;
  if (outcome.status !== "accepted") throw new Error(`refused: ${outcome.reason} at ${outcome.stage}`);
  return elapsed;
}

function floorOnce() {
  const start = performance.now();
  createHash("sha256").update(doc.bytes).digest();
  for (const member of doc.members) crc32(member.data);
  for (const frame of doc.frames) {
    const bytes = frame.compression === "deflate-raw" ? inflateRawSync(frame.stored) : frame.stored;
    createHash("sha256").update(bytes).digest();
  }
  return performance.now() - start;
}

await admitOnce();
floorOnce();
const admission = [];
const floor = [];
for (let i = 0; i < runs; i += 1) {
  admission.push(await admitOnce());
  floor.push(floorOnce());
}

const a = median(admission);
const f = median(floor);
console.log(`document: ${(doc.bytes.length / MiB).toFixed(2)} MiB stored, ${(decoded / MiB).toFixed(2)} MiB of members, ${(frameBytes / MiB).toFixed(2)} MiB of decoded frames, ${doc.frames.length} frames, ${doc.graph.nodes.length} nodes`);
console.log(`admission (median of ${runs}): ${a.toFixed(1)} ms`);
console.log(`native floor: SHA-256 + CRC-32 + inflate (median of ${runs}): ${f.toFixed(1)} ms`);
console.log(`ratio: ${(a / f).toFixed(1)} (goal: within 8)`);
