// Prints the time to parse a container of 12 MiB decoded content (the whole
// parse: every member located, checked, inflated and CRC-checked) beside the
// time Node's native zlib needs to inflate and CRC the same members, and
// Node's crypto to hash the container, in the same run. The ratio of the
// parse to the native floor is the figure to watch (goal: within 2).
// Run: node bench/container.mjs
import { createHash } from "node:crypto";
import { crc32, inflateRawSync } from "node:zlib";

import pako from "pako";

import { importBundled, time } from "./support/engine-bundle.mjs";

const entry = `
export { parseSectionContainer } from "./web/src/engine/container/container";
export { openOwnedSectionCapture } from "./web/src/engine/container/container-capture";
export { inflate } from "./web/src/engine/container/inflate";
export { writeZipWithLayout } from "./tools/velm-writer/zip";
export { restoreWholeFrames } from "./web/src/engine/frames/frames-restore";
export { reconstructPayload } from "./web/src/engine/frames/frames-payload";
export { parseJson } from "./web/src/engine/codec/json";
export { writeDocument } from "./tools/velm-writer/document";
export { buildLiteralGraph } from "./tools/velm-writer/graph";
`;
const engine = await importBundled(entry, "container.mjs");

const MiB = 1_048_576;
const encoder = new TextEncoder();

/** Text-like content that deflates at a few-to-one ratio, as manifests and JSON do. */
function prose(bytes, seed) {
  const words = ["cloud", "wind", "rain", "pressure", "falling", "veering", "cirrus", "front", "judgment", "evening"];
  let x = seed;
  const parts = [];
  let length = 0;
  while (length < bytes) {
    x = (x * 1103515245 + 12345) & 0x7fffffff;
    const word = `${words[x % words.length]}-${x % 977} `;
    parts.push(word);
    length += word.length;
  }
  return encoder.encode(parts.join("")).subarray(0, bytes);
}

/** Incompressible-looking bytes, as CBOR frames with digests and ids are. */
function noise(bytes, seed) {
  const out = new Uint8Array(bytes);
  let x = seed;
  for (let i = 0; i < bytes; i += 1) {
    x = (x * 1664525 + 1013904223) >>> 0;
    out[i] = x >>> 24;
  }
  return out;
}

// 12 MiB decoded: a stored mimetype, a deflated manifest, eight stored packs
// and three deflated attachments.
const members = [
  { name: "mimetype", data: encoder.encode("application/vnd.velm.asset") },
  { name: "velm.json", data: prose(768 * 1024, 1), method: 8 },
];
for (let i = 0; i < 8; i += 1) members.push({ name: `sections/pack-${i}.velmb`, data: noise(1 * MiB, 10 + i) });
const used = members.reduce((sum, m) => sum + m.data.length, 0);
const rest = 12 * MiB - used;
for (let i = 0; i < 3; i += 1) {
  const size = i < 2 ? Math.floor(rest / 3) : rest - 2 * Math.floor(rest / 3);
  members.push({ name: `attachments/notes-${i}.txt`, data: prose(size, 100 + i), method: 8 });
}
const { bytes, layout } = engine.writeZipWithLayout(members);

const RUNS = 9;
const parse = time(RUNS, () => engine.parseSectionContainer(bytes, engine.inflate));
const capture = time(RUNS, () => engine.openOwnedSectionCapture(bytes, []));
const zlib = time(RUNS, () => {
  members.forEach((m, i) => {
    const placed = layout.members[i];
    const raw = bytes.subarray(placed.dataStart, placed.dataEnd);
    const data = m.method === 8 ? inflateRawSync(raw) : raw.slice();
    crc32(data);
  });
});
const sha = time(RUNS, () => createHash("sha256").update(bytes).digest());

const decoded = members.reduce((sum, m) => sum + m.data.length, 0);
console.log(`container: ${(bytes.length / MiB).toFixed(2)} MiB on disk, ${(decoded / MiB).toFixed(2)} MiB decoded, ${members.length} members`);
console.log(`whole parse (CRC-32 + inflate):      ${parse.toFixed(1)} ms`);
console.log(`staged capture (metadata, manifest): ${capture.toFixed(1)} ms`);
console.log(`node zlib inflate + crc32:           ${zlib.toFixed(1)} ms`);
console.log(`node crypto sha256 of the container: ${sha.toFixed(1)} ms`);
console.log(`ratio parse / (zlib + crypto):       ${(parse / (zlib + sha)).toFixed(2)}`);

// The frame restore of a writer document: tables, layout, every frame read,
// hashed, decoded and checked, and the payload view derived.
const graph = engine.buildLiteralGraph({ judgments: 200, ownedPerJudgment: 3, assetMaterials: 1000 });
const velm = engine.writeDocument(graph).bytes;
const entries = engine.parseSectionContainer(velm, engine.inflate);
const restore = time(5, () =>
  engine.reconstructPayload(engine.restoreWholeFrames(entries, engine.parseJson(entries.get("velm.json"))).ir),
);
console.log(
  `frame restore + payload view, ${graph.nodes.length} nodes, ${(velm.length / MiB).toFixed(2)} MiB: ${restore.toFixed(1)} ms`,
);
// A hostile stream: very many empty dynamic blocks (a literal 0 and the
// end-of-block code, one bit each; no distances), then the data stored.
// Each block costs the decoder its table builds and nothing else, so this
// is the per-block cost against pako's and zlib's on the same input.
function emptyBlocksThenStored(data, count) {
  const bytes = [];
  let acc = 0;
  let n = 0;
  const put = (value, width) => {
    for (let b = 0; b < width; b += 1) {
      acc |= ((value >>> b) & 1) << n;
      if (++n === 8) {
        bytes.push(acc);
        acc = 0;
        n = 0;
      }
    }
  };
  // Code-length code: symbols 0 and 1 two bits (codes 10, 11), 18 one bit (code 0).
  const codeLength = { 0: [0b10, 2], 1: [0b11, 2], 18: [0, 1] };
  const send = (symbol) => {
    const [code, width] = codeLength[symbol];
    for (let b = width - 1; b >= 0; b -= 1) put((code >>> b) & 1, 1);
  };
  const order = [16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15];
  for (let block = 0; block < count; block += 1) {
    put(0, 1);
    put(2, 2);
    put(29, 5); // 286 literal/length codes
    put(29, 5); // 30 distance codes
    put(15, 4); // 19 code-length codes
    for (const symbol of order) put(symbol === 18 ? 1 : symbol === 0 || symbol === 1 ? 2 : 0, 3);
    // Lengths: 1, then 255 zeros, 1 (end of block), then 59 zeros.
    send(1);
    send(18), put(138 - 11, 7);
    send(18), put(117 - 11, 7);
    send(1);
    send(18), put(59 - 11, 7);
    put(1, 1); // the end-of-block code (literal 0 is 0, end of block 1)
  }
  put(1, 1);
  put(0, 2);
  if (n) bytes.push(acc);
  acc = 0;
  n = 0;
  bytes.push(data.length & 0xff, data.length >>> 8, ~data.length & 0xff, (~data.length >>> 8) & 0xff, ...data);
  return Uint8Array.from(bytes);
}
const BLOCKS = 100_000;
const hostileData = prose(4096, 7);
const hostile = emptyBlocksThenStored(hostileData, BLOCKS);
const hostileOurs = time(RUNS, () => engine.inflate(hostile, hostileData.length));
const hostilePako = time(RUNS, () => pako.inflateRaw(hostile));
const hostileZlib = time(RUNS, () => inflateRawSync(hostile));
const same = (a) => a.length === hostileData.length && a.every((v, i) => v === hostileData[i]);
if (![engine.inflate(hostile, hostileData.length), pako.inflateRaw(hostile), inflateRawSync(hostile)].every(same)) {
  throw new Error("the hostile stream did not inflate to its data");
}
const perBlock = (ms) => ((ms * 1000) / BLOCKS).toFixed(2);
console.log(`${BLOCKS} empty dynamic blocks, ${(hostile.length / MiB).toFixed(2)} MiB, per block:`);
console.log(`  ours ${perBlock(hostileOurs)} µs, pako ${perBlock(hostilePako)} µs, node zlib ${perBlock(hostileZlib)} µs`);
console.log(`  ratio ours / pako: ${(hostileOurs / hostilePako).toFixed(2)} (goal: at most 1)`);
console.log(`ratio: ${(parse / zlib).toFixed(2)} (goal: within 2 of zlib inflate + crc32)`);
