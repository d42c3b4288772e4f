// Prints the engine's core figures (bench/engine-core.mjs), the admission
// of the near-limit document (bench/admission.mjs) and the open of
// bench/read-worker.mjs's document to its first judgment (with its opening
// read and its first judgment alone) as the real web view's
// JavaScript engine runs them, warm and cold, for this tree's engine and,
// when given, a second (baseline) tree's engine side by side. Node's figures
// do not carry over: the web view's engine tiers its code differently, and a
// change that wins in Node can lose there, most of all in the first calls of
// a fresh worker, which is when a document opens.
//
// The reader is started under Xvfb through WebKitWebDriver. The page's
// content security policy allows neither workers from blob: URLs nor eval,
// so each engine, bundled with esbuild into one classic script together with
// bench/support/webview-tasks.mjs, runs in the page itself, injected and
// called through WebDriver's script execution. Inputs are made in Node and
// fetched by the page from a loopback server (the policy lets the page reach
// http://127.0.0.1:*), never timed.
//   warm: the best call after three uncounted ones, engines alternating each round
//   cold: the first call after a page reload (a fresh realm) and a settling
//         second, median over rounds
// JSON.parse, crypto.subtle.digest and DecompressionStream are the web view's
// native references. The canonical goal counts the paths the engine takes
// for large values, as in bench/engine-core.mjs: the text of a verified value
// and its digest through WebCrypto; the unverified writer and the software
// digest are printed beside it. The admission floor is Node's native
// SHA-256, CRC-32 and inflate on the same bytes in this run (the web view has
// no native CRC-32), as in bench/admission.mjs.
// Run: node bench/webview-engine.mjs [--baseline=<tree>] [--rounds=5] [--cold=3]
//        [--tasks=name,name] [--binary=build/release/velm-reader]
import { createHash, generateKeyPairSync, randomBytes } from "node:crypto";
import { readFileSync } from "node:fs";
import { createServer } from "node:http";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { crc32, deflateRawSync, inflateRawSync } from "node:zlib";

import { startReader } from "../e2e/webdriver.mjs";
import { importBundled, pageScript } from "./support/engine-bundle.mjs";
import { processTree, readerPid, waitForShell } from "./support/reader-process.mjs";
import { sampleValue } from "./support/sample-value.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, "..");
const options = Object.fromEntries(
  process.argv.slice(2).map((arg) => {
    const match = /^--([a-z]+)=(.*)$/.exec(arg);
    if (match === null) throw new Error(`unknown argument ${arg}`);
    return [match[1], match[2]];
  }),
);
const rounds = Number(options.rounds ?? 5);
const coldRounds = Number(options.cold ?? 3);
const binary = resolve(options.binary ?? join(root, "build/release/velm-reader"));
const MiB = 1_048_576;
/** Pause after a reload before a cold call. */
const SETTLE_MS = 1_000;
/**
 * How long the reader's processes get to end by themselves once the session
 * is closed: JavaScriptCore writes its sampling profiler's report
 * (JSC_useSamplingProfiler) only as the web process ends.
 */
const EXIT_GRACE_MS = 10_000;

const variants = [];
if (options.baseline) variants.push({ name: "baseline", tree: resolve(options.baseline) });
variants.push({ name: "this tree", tree: root });

/** One engine and the page harness as a classic script that registers itself under `key`. */
async function pageBundle(tree, key) {
  const harness = join(here, "support/webview-tasks.mjs");
  const entry = `
    import * as tasks from ${JSON.stringify(harness)};
    import * as sha from "./web/src/engine/codec/sha256";
    import * as digest from "./web/src/engine/codec/digest";
    import { canonicalBytes, canonicalJson } from "./web/src/engine/codec/canonical";
    import { freezeVerified } from "./web/src/engine/base/strict";
    import { parseJson } from "./web/src/engine/codec/json";
    import { decodePayload } from "./web/src/engine/codec/cbor";
    import { inflate } from "./web/src/engine/container/inflate";
    import { crc32 } from "./web/src/engine/container/crc32";
    import { admitSectionBytesBrowser } from "./web/src/engine/admission/admission";
    import { admitBrowserSectionRequestJson, createNativeBrowserSectionReadAuthority } from "./web/src/engine/admission/admission-tokens";
    import { TUPLE_06 } from "./web/src/engine/schemas/representation-catalogue";
    import { nodeIdOfText, referenceIdOfTexts } from "./web/src/engine/model/ir-identity";
    import { createPublicReadSource } from "./web/src/engine/serve/public-read";
    import { createPublicReadHost } from "./web/src/engine/read/public-read-host";
    import { engineViews } from "./web/src/engine/views/read-source-views";
    const engine = {
      sha256Hex: sha.sha256Hex, sha256HexAsync: sha.sha256HexAsync,
      digestCanonical: digest.digestCanonical, digestCanonicalAsync: digest.digestCanonicalAsync,
      canonicalJson, canonicalBytes, freezeVerified, parseJson, decodePayload, inflate, crc32,
      admitSectionBytesBrowser, admitBrowserSectionRequestJson, createNativeBrowserSectionReadAuthority, TUPLE_06,
      nodeIdOfText, referenceIdOfTexts,
      createPublicReadSource, createPublicReadHost, engineViews,
    };
    globalThis.__velmBench = globalThis.__velmBench ?? {};
    globalThis.__velmBench[${JSON.stringify(key)}] = {
      run: (base, name, calls) => tasks.run(engine, base, name, calls),
      names: () => tasks.taskNames(engine),
    };
  `;
  return pageScript(entry, tree);
}

// Inputs, made as bench/engine-core.mjs and bench/admission.mjs make theirs.
const writer = await importBundled(
  `export { encodeCbor } from "./tools/velm-writer/cbor";
   export { writePayloadDocument } from "./tools/velm-writer/payload-document";
   export { samplePayload } from "./tools/velm-writer/sample-payload";`,
  "webview-engine.mjs",
);


const value = sampleValue(5_000_000);
const text = JSON.stringify(value);
let rows = value.groups.flat();
let frame = writer.encodeCbor({ section_id: "topic:1", kind: "topic", records: rows.slice(0, 10_000) });
while (frame.length < 8 * MiB - 200_000 && rows.length > 0) {
  rows = rows.map((r) => ({ ...r, text: r.text + " " + r.kind }));
  frame = writer.encodeCbor({ section_id: "topic:1", kind: "topic", records: rows.slice(0, 10_000) });
}
const textBytes = Buffer.from(text);
const inflatedSize = Buffer.alloc(4);
inflatedSize.writeUInt32LE(textBytes.length);
const { privateKey, publicKey } = generateKeyPairSync("ed25519");
const publicHex = Buffer.from(publicKey.export({ format: "jwk" }).x, "base64url").toString("hex");
const doc = writer.writePayloadDocument(writer.samplePayload({ filler: 3_600, fillerBytes: 2_400 }), {
  writer: { encoding: "strict-cbor-frames-compressed/1" },
  signWith: { privateKey, publicHex },
});
// bench/read-worker.mjs's document: about 4.58 MiB, near the largest whose opening read fits the default read budget.
const readDoc = writer.writePayloadDocument(writer.samplePayload({ filler: 1_500, fillerBytes: 2_400 }));
const files = {
  readDocument: readDoc.bytes,
  random: new Uint8Array(randomBytes(16 * MiB)),
  text: textBytes,
  frame,
  deflated: deflateRawSync(textBytes),
  inflatedSize,
  document: doc.bytes,
  graph: Buffer.from(JSON.stringify(doc.graph)),
};

function admissionFloor() {
  const start = performance.now();
  createHash("sha256").update(doc.bytes).digest();
  for (const member of doc.members) crc32(member.data);
  for (const f of doc.frames) {
    const bytes = f.compression === "deflate-raw" ? inflateRawSync(f.stored) : f.stored;
    createHash("sha256").update(bytes).digest();
  }
  return performance.now() - start;
}

const server = createServer((request, response) => {
  const body = files[request.url.slice(1)];
  response.setHeader("access-control-allow-origin", "*");
  if (body === undefined) {
    response.writeHead(404).end();
    return;
  }
  response.writeHead(200, { "content-type": "application/octet-stream", "content-length": body.length }).end(body);
});
await new Promise((ready) => server.listen(0, "127.0.0.1", ready));
const base = `http://127.0.0.1:${server.address().port}`;

const bundles = [];
for (const [i, variant] of variants.entries()) bundles.push(await pageBundle(variant.tree, `v${i}`));

const RUN = `
  const [key, base, name, calls, done] = arguments;
  globalThis.__velmBench[key].run(base, name, calls).then(
    (result) => done({ ok: true, ...result }),
    (error) => done({ ok: false, message: String(error && error.stack || error) }),
  );
`;

async function runInPage(session, key, name, calls) {
  const result = await session.executeAsync(RUN, [key, base, name, calls]);
  if (!result.ok) throw new Error(`${name} (${key}): ${result.message}`);
  return result;
}

async function inject(session, index) {
  await session.execute(`${bundles[index]}\nreturn true;`);
}

/** Reloads the page and waits until the reader has started and settled, so its own start-up does not fall into a cold call. */
async function reload(session) {
  await session.execute("location.reload(); return true;");
  await new Promise((r) => setTimeout(r, 200));
  await waitForShell(session);
  await new Promise((r) => setTimeout(r, SETTLE_MS));
  await session.setTimeouts({ script: 600_000 });
}

const reader = await startReader(binary);
const results = new Map(); // name -> [{ warm: [], cold: [], bytes, note, native }] per variant
try {
  const session = reader.session;
  await waitForShell(session);
  await session.setTimeouts({ script: 600_000 });
  for (let i = 0; i < variants.length; i += 1) await inject(session, i);
  const agent = await session.execute("return navigator.userAgent;");
  let names = await session.execute("return globalThis.__velmBench.v0.names();");
  if (options.tasks) names = names.filter((name) => options.tasks.split(",").includes(name));
  for (const name of names) results.set(name, variants.map(() => ({ warm: [], cold: [] })));

  // Warm: three uncounted calls, then rounds with the engines alternating.
  for (const name of names) {
    for (let i = 0; i < variants.length; i += 1) await runInPage(session, `v${i}`, name, 3);
    for (let round = 0; round < rounds; round += 1) {
      const order = variants.map((_, i) => i);
      if (round % 2 === 1) order.reverse();
      for (const i of order) {
        const r = await runInPage(session, `v${i}`, name, 1);
        Object.assign(results.get(name)[i], { bytes: r.bytes, note: r.note, native: r.native });
        results.get(name)[i].warm.push(...r.times);
      }
    }
  }

  // Cold: the first call of each task in a freshly loaded page.
  for (let round = 0; round < coldRounds; round += 1) {
    for (const name of names) {
      for (let i = 0; i < variants.length; i += 1) {
        await reload(session);
        await inject(session, i);
        const r = await runInPage(session, `v${i}`, name, 1);
        results.get(name)[i].cold.push(r.times[0]);
      }
    }
  }

  // The report.
  const floor = [];
  for (let i = 0; i < 5; i += 1) floor.push(admissionFloor());
  // Neither has a figure for an empty list (--cold=0, --rounds=0).
  const best = (list) => (list.length === 0 ? undefined : Math.min(...list));
  const median = (list) => (list.length === 0 ? undefined : [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)]);
  const rate = (bytes, ms) => bytes / MiB / (ms / 1000);
  console.log(`web view: ${agent}`);
  console.log(`where: in the page, through WebDriver's script execution (the page's policy refuses workers from blob: URLs)`);
  console.log(`engines: ${variants.map((v) => `${v.name} = ${v.tree}`).join("; ")}`);
  console.log(`warm: best of ${rounds} after 3 uncounted calls; cold: median of ${coldRounds} first calls after a reload and ${SETTLE_MS} ms of rest`);
  console.log(`document: ${(doc.bytes.length / MiB).toFixed(2)} MiB stored, ${doc.frames.length} frames, ${doc.graph.nodes.length} nodes\n`);
  const header = variants.map((v) => `${v.name} warm`.padStart(24) + `${v.name} cold`.padStart(24)).join("");
  console.log(`${"figure".padEnd(32)}${header}`);
  for (const [name, perVariant] of results) {
    const cells = perVariant
      .map((r) => {
        const cell = (ms) => (ms === undefined ? "—" : `${ms.toFixed(1)} ms ${rate(r.bytes, ms).toFixed(0).padStart(5)} MiB/s`).padStart(24);
        return cell(best(r.warm)) + cell(median(r.cold));
      })
      .join("");
    const notes = perVariant.map((r, i) => (r.note ? `  [${variants[i].name}: ${r.note}]` : "")).join("");
    console.log(`${name.padEnd(32)}${cells}${notes}`);
  }
  const f = median(floor);
  console.log(`\nadmission floor in Node (SHA-256 + CRC-32 + inflate, median of 5): ${f.toFixed(1)} ms`);

  // The goals, per engine, warm and cold, as in bench/engine-core.mjs and bench/admission.mjs.
  const last = variants.length - 1;
  let finalShares = [];
  for (const [i, variant] of variants.entries()) {
    for (const kind of ["warm", "cold"]) {
      const ms = (name) => {
        const list = results.get(name)?.[i]?.[kind];
        return list === undefined ? undefined : kind === "warm" ? best(list) : median(list);
      };
      const bytes = (name) => results.get(name)[i].bytes;
      const shares = [];
      const say = (label, share, figure, goal) => {
        if (share === undefined || Number.isNaN(share)) return;
        shares.push(share);
        console.log(`${variant.name}, ${kind}: ${label} ratio: ${figure.toFixed(3)} (goal: ${goal})`);
      };
      const pair = (a, b) => (ms(a) !== undefined && ms(b) !== undefined ? ms(b) / ms(a) : undefined);
      const sha = pair("sha256 whole-buffer call", "crypto.subtle.digest");
      say("SHA-256 whole-buffer / crypto.subtle", sha === undefined ? undefined : sha * 3, sha ?? 0, "0.333");
      for (const [name, goal] of [["canonicalBytes verified", 150], ["digestCanonicalAsync verified", 150], ["decodePayload", 250]]) {
        if (ms(name) === undefined) continue;
        const figure = rate(bytes(name), ms(name)) / goal;
        say(`${name} / ${goal} MiB/s`, figure, figure, "1");
      }
      // Printed, not counted: the engine writes and hashes only small values these ways.
      const shown = ["canonicalJson unfrozen", "digestCanonical unfrozen"].filter((name) => ms(name) !== undefined);
      if (shown.length > 0) {
        const shares = shown.map((name) => `${name} ${(rate(bytes(name), ms(name)) / 150).toFixed(3)}`).join(", ");
        console.log(`${variant.name}, ${kind}: not counted (small values only in the engine): ${shares} of 150 MiB/s`);
      }
      const parse = pair("parseJson", "JSON.parse");
      say("parseJson / JSON.parse", parse === undefined ? undefined : parse * 3, parse ?? 0, "0.333");
      if (ms("admission") !== undefined) {
        const figure = ms("admission") / f;
        console.log(`${variant.name}, ${kind}: admission / Node floor ratio: ${figure.toFixed(1)} (goal: within 8)`);
        shares.push(8 / figure);
      }
      if (i === last && kind === "warm") finalShares = shares;
    }
  }
  // The final figure: this tree's goal furthest from reach, warm, as a share of its goal.
  if (finalShares.length > 0) console.log(`ratio: ${Math.min(...finalShares).toFixed(3)} (goal: 1)`);
} finally {
  await stopGently(reader);
  server.close();
}

/**
 * Closes the session and gives the reader's processes time to end by
 * themselves before they are killed, so the web process can write what it
 * writes on its way out (the sampling profiler's report).
 */
async function stopGently(reader) {
  let pids = [];
  try {
    pids = processTree(readerPid(binary, reader.home));
  } catch {
    // The reader is already gone.
  }
  await reader.session.close().catch(() => {});
  // An ended process not yet reaped by its parent counts as ended.
  const alive = (pid) => {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      return stat[stat.lastIndexOf(")") + 2] !== "Z";
    } catch {
      return false;
    }
  };
  const deadline = Date.now() + EXIT_GRACE_MS;
  while (pids.some(alive) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
  await reader.stop();
}
