// Prints throughput figures for the engine's foundations: our SHA-256 against
// node:crypto on 16 MiB, canonical JSON of a 5 MB value, the strict JSON
// parser against JSON.parse, and the strict CBOR decoder on an 8 MiB frame,
// each with the ratio of the figure reached to its goal. The TypeScript sources are bundled with esbuild
// into a temporary module first. Run: node bench/engine-core.mjs
//
// The canonical goal (150 MiB/s for the text and for its digest) is measured
// on the paths the engine takes for large values: admission and the opening
// read write a large value's canonical text only once the value is verified
// (canonicalBytes), and hash it whole through WebCrypto (digestCanonicalAsync).
// Unverified values and the synchronous software digest only ever meet small
// values there (under 64 KiB in an opening of the near-limit document); their
// figures are printed beside the goal's, as shares of it, and not counted.
import { createHash, randomBytes } from "node:crypto";

import { importBundled, time } from "./support/engine-bundle.mjs";
import { sampleValue } from "./support/sample-value.mjs";

/** Median milliseconds of `runs` awaited calls after two uncounted ones. */
async function timeAsync(runs, body) {
  for (let i = 0; i < 2; i += 1) await body();
  const samples = [];
  for (let i = 0; i < runs; i += 1) {
    const start = performance.now();
    await body();
    samples.push(performance.now() - start);
  }
  return samples.sort((a, b) => a - b)[Math.floor(runs / 2)];
}

const entry = `
export { createSha256, sha256Hex, sha256HexAsync } from "./web/src/engine/codec/sha256";
export { canonicalBytes, canonicalJson } from "./web/src/engine/codec/canonical";
export { digestCanonical, digestCanonicalAsync } from "./web/src/engine/codec/digest";
export { freezeVerified } from "./web/src/engine/base/strict";
export { parseJson } from "./web/src/engine/codec/json";
export { decodePayload } from "./web/src/engine/codec/cbor";
export { encodeCbor } from "./tools/velm-writer/cbor";
`;
const engine = await importBundled(entry, "engine-core.mjs");

const MiB = 1_048_576;

const rate = (bytes, ms) => `${((bytes / MiB) / (ms / 1000)).toFixed(1)} MiB/s`;
const line = (name, ms, bytes) => console.log(`${name.padEnd(44)} ${ms.toFixed(1).padStart(9)} ms  ${rate(bytes, ms).padStart(14)}`);

console.log(`node ${process.version}`);

// SHA-256 on 16 MiB: the software hash, and the whole-buffer call that goes
// through WebCrypto (the goal's figure).
const data = new Uint8Array(randomBytes(16 * MiB));
const software = time(5, () => engine.sha256Hex(data));
const ours = await timeAsync(5, () => engine.sha256HexAsync(data));
const native = time(5, () => createHash("sha256").update(data).digest("hex"));
line("SHA-256 16 MiB, ours in software", software, data.length);
line("SHA-256 16 MiB, ours whole-buffer", ours, data.length);
line("SHA-256 16 MiB, node:crypto", native, data.length);
console.log(`SHA-256 software / native throughput ratio: ${(native / software).toFixed(3)}`);
console.log(`SHA-256 ours / native throughput ratio: ${(native / ours).toFixed(3)} (goal: 0.333)\n`);

// Canonical JSON of a 5 MB value.
const value = sampleValue(5_000_000);
const textBytes = Buffer.byteLength(JSON.stringify(value));
const jsonText = JSON.stringify(value);
const canonicalMs = time(5, () => engine.canonicalJson(value));
const digestMs = time(5, () => engine.digestCanonical(value));
const parseMs = time(5, () => engine.parseJson(jsonText));
const nativeParseMs = time(5, () => JSON.parse(jsonText));
line(`canonicalJson, ${(textBytes / 1e6).toFixed(1)} MB value, unfrozen`, canonicalMs, textBytes);
line("digestCanonical, same value, unfrozen", digestMs, textBytes);
line("parseJson, same text", parseMs, textBytes);
line("JSON.parse, same text", nativeParseMs, textBytes);
const clones = Array.from({ length: 8 }, () => structuredClone(value));
line("freezeVerified, same value", time(5, () => engine.freezeVerified(clones.pop())), textBytes);
const fresh = Array.from({ length: 8 }, () => engine.freezeVerified(structuredClone(value)));
line("canonicalJson, verified, first time", time(5, () => engine.canonicalJson(fresh.pop())), textBytes);
const toWrite = Array.from({ length: 8 }, () => engine.freezeVerified(structuredClone(value)));
const bytesMs = time(5, () => engine.canonicalBytes(toWrite.pop()));
line("canonicalBytes, verified, first time", bytesMs, textBytes);
const verified = fresh.pop();
const unhashed = Array.from({ length: 8 }, () => engine.freezeVerified(structuredClone(value)));
line("digestCanonical, verified, first time", time(5, () => engine.digestCanonical(unhashed.pop())), textBytes);
const toHash = Array.from({ length: 8 }, () => engine.freezeVerified(structuredClone(value)));
const asyncMs = await timeAsync(5, () => engine.digestCanonicalAsync(toHash.pop()));
line("digestCanonicalAsync, verified, first time", asyncMs, textBytes);
engine.digestCanonical(verified);
line("digestCanonical, verified, remembered", time(5, () => engine.digestCanonical(verified)), textBytes);

// Strict CBOR decode of an 8 MiB frame.
let rows = value.groups.flat();
let frame = engine.encodeCbor({ section_id: "topic:1", kind: "topic", records: rows.slice(0, 10_000) });
while (frame.length < 8 * MiB - 200_000 && rows.length > 0) {
  rows = rows.map((r) => ({ ...r, text: r.text + " " + r.kind }));
  frame = engine.encodeCbor({ section_id: "topic:1", kind: "topic", records: rows.slice(0, 10_000) });
}
const decodeMs = time(5, () => engine.decodePayload(frame));
line(`decodePayload, ${(frame.length / MiB).toFixed(2)} MiB frame`, decodeMs, frame.length);

// Each goal as a ratio of the figure reached to the figure wanted (goal 1
// for a throughput target) or to the native figure in this run.
const perSecond = (bytes, ms) => bytes / MiB / (ms / 1000);
console.log("");
console.log(`canonicalBytes, verified / 150 MiB/s ratio: ${(perSecond(textBytes, bytesMs) / 150).toFixed(3)} (goal: 1)`);
console.log(`digestCanonicalAsync, verified / 150 MiB/s ratio: ${(perSecond(textBytes, asyncMs) / 150).toFixed(3)} (goal: 1)`);
console.log(
  `not counted (small values only in the engine): canonicalJson unfrozen ${(perSecond(textBytes, canonicalMs) / 150).toFixed(3)}, ` +
    `digestCanonical unfrozen ${(perSecond(textBytes, digestMs) / 150).toFixed(3)} of 150 MiB/s`,
);
console.log(`parseJson / JSON.parse throughput ratio: ${(nativeParseMs / parseMs).toFixed(3)} (goal: 0.333)`);
console.log(`decodePayload / 250 MiB/s ratio: ${(perSecond(frame.length, decodeMs) / 250).toFixed(3)} (goal: 1)`);
// The final figure is the goal furthest from reach, as a share of its goal.
const shares = [
  native / ours / (1 / 3),
  perSecond(textBytes, bytesMs) / 150,
  perSecond(textBytes, asyncMs) / 150,
  nativeParseMs / parseMs / (1 / 3),
  perSecond(frame.length, decodeMs) / 250,
];
console.log(`ratio: ${Math.min(...shares).toFixed(3)} (goal: 1)`);
