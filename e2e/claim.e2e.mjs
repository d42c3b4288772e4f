// End-to-end tests of the binary claim: a document named on the command line is
// claimed by the page through the real ipc transport and arrives as one
// ArrayBuffer holding the frame.
//   node e2e/claim.e2e.mjs [path/to/velm-reader]
// Prints one line per test and a closing "N passed, N failed" line.
import assert from "node:assert/strict";
import { createHash, randomBytes } from "node:crypto";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { instanceDir, runSuite, startReader } from "./webdriver.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const binary = resolve(process.argv[2] ?? join(here, "../build/release/velm-reader"));

const docs = mkdtempSync(join(tmpdir(), "velm-e2e-claim-"));
const name = "判决 “样本”.velm";
const content = Buffer.concat([Buffer.from("PK\u0003\u0004"), randomBytes(300_000)]);
writeFileSync(join(docs, name), content);

// Invokes a command; a binary reply is reported by its frame: length, header
// text and the SHA-256 of what follows the header, computed in the page.
const INVOKE = `
  const [command, args, done] = arguments;
  const hex = (b) => [...new Uint8Array(b)].map((x) => x.toString(16).padStart(2, "0")).join("");
  window.__VELM__.invoke(command, args).then(async (value) => {
    if (!(value instanceof ArrayBuffer)) return done({ ok: true, value });
    const n = new DataView(value).getUint32(0, true);
    const header = new TextDecoder().decode(new Uint8Array(value, 4, n));
    const rest = value.slice(4 + n);
    done({ ok: true, frame: { byteLength: value.byteLength, n, header, restLength: rest.byteLength,
      restSha256: hex(await crypto.subtle.digest("SHA-256", rest)) } });
  }, (error) => done({ ok: false, message: String(error) }));
`;

// A document large enough that its body goes to the page through the web
// process extension, picked through the open dialog (VELM_TEST_OPEN_PATHS) so
// every pick stages it again.
const largeName = "large.velm";
const largeContent = Buffer.concat([Buffer.from("PK\u0003\u0004"), randomBytes(3 * 1024 * 1024)]);
writeFileSync(join(docs, largeName), largeContent);

// The claim as the bridge fetches it, without the bridge: what the response
// itself carries (the hand-over header, the body's length).
const RAW_CLAIM = `
  const [selectionId, done] = arguments;
  fetch("ipc://localhost/claim_selection_bytes", { method: "POST", body: JSON.stringify({ selectionId }) })
    .then(async (response) => done({ ok: true, status: response.status, token: response.headers.get("x-velm-body"),
      bodyLength: (await response.arrayBuffer()).byteLength }), (error) => done({ ok: false, message: String(error) }));
`;

const PICK = `
  const [done] = arguments;
  window.__VELM__.invoke("pick_files", {}).then((value) => done(value?.data?.files?.[0]?.selectionId ?? JSON.stringify(value)));
`;

const tests = [];
const test = (testName, body) => tests.push({ name: testName, body });
const state = {};

test("a staged document arrives as one ArrayBuffer of 4 + N + size bytes", async ({ session }) => {
  const pending = await session.executeAsync(INVOKE, ["take_pending_open", {}]);
  assert.equal(pending.ok, true, pending.message);
  const file = pending.value?.data?.files?.find((f) => f.name === name);
  assert.ok(file, `the document was not pending: ${JSON.stringify(pending.value)}`);
  state.selectionId = file.selectionId;

  const reply = await session.executeAsync(INVOKE, ["claim_selection_bytes", { selectionId: file.selectionId }]);
  assert.equal(reply.ok, true, reply.message);
  const { frame } = reply;
  assert.ok(frame, `not a binary reply: ${JSON.stringify(reply)}`);
  assert.equal(frame.byteLength, 4 + frame.n + content.length);
  // Keys in byte order, the name as raw UTF-8, no local path.
  const header = JSON.parse(frame.header);
  assert.match(header.nativeSessionId, /^native-/);
  assert.equal(frame.header, JSON.stringify({ name, nativeSessionId: header.nativeSessionId, status: "available" }));
  assert.equal(Buffer.byteLength(frame.header), frame.n);
  assert.equal(frame.restLength, content.length);
  assert.equal(frame.restSha256, createHash("sha256").update(content).digest("hex"));
  state.nativeSessionId = header.nativeSessionId;
});

test("the claimed session is live and the selection is gone", async ({ session }) => {
  assert.ok(state.selectionId, "needs the claim above");
  const again = await session.executeAsync(INVOKE, ["claim_selection_bytes", { selectionId: state.selectionId }]);
  assert.equal(again.ok, true, again.message);
  assert.equal(again.frame?.byteLength, 78);
  assert.equal(again.frame.header, '{"error":{"code":"reader.native-selection-unavailable"},"status":"denied"}');

  const path = await session.executeAsync(INVOKE, ["get_session_local_path", { nativeSessionId: state.nativeSessionId }]);
  assert.equal(path.value?.status, "available", JSON.stringify(path));
  assert.equal(path.value.data.fileName, name);
});

test("a claim without a selection identifier is rejected before it runs", async ({ session }) => {
  const reply = await session.executeAsync(INVOKE, ["claim_selection_bytes", { selectionId: 7 }]);
  assert.equal(reply.ok, false);
  assert.match(reply.message, /invalid args `selectionId` for command `claim_selection_bytes`: /);
});

test("a large document arrives whole through the web process, and through the scheme when the page refuses it", async ({ session }) => {
  const digest = createHash("sha256").update(largeContent).digest("hex");
  const claim = async () => {
    const selectionId = await session.executeAsync(PICK, []);
    assert.match(selectionId, /^selected-/);
    return selectionId;
  };
  const viaBridge = async () => {
    const reply = await session.executeAsync(INVOKE, ["claim_selection_bytes", { selectionId: await claim() }]);
    assert.equal(reply.ok, true, reply.message);
    assert.equal(reply.frame?.restLength, largeContent.length);
    assert.equal(reply.frame.restSha256, digest);
  };

  await viaBridge();
  // Without the bridge the response shows how the body travelled: a token
  // and no body of its own.
  const handed = await session.executeAsync(RAW_CLAIM, [await claim()]);
  assert.equal(handed.ok, true, handed.message);
  assert.equal(handed.status, 200);
  assert.match(handed.token ?? "", /^[0-9]+$/);
  assert.equal(handed.bodyLength, 0);

  // The bridge takes one body per token, and only an ArrayBuffer; a token it
  // already holds makes the web process refuse the next hand-over, and the
  // body then comes through the scheme.
  const next = String(Number(handed.token) + 1);
  const taken = await session.execute(`
    const [next] = arguments;
    const take = window.__VELM__.__takeBody;
    return [take(next, new ArrayBuffer(1)), take(next, new ArrayBuffer(1)), take("x", new Uint8Array(1)), take(7, new ArrayBuffer(1))];
  `, [next]);
  assert.deepEqual(taken, [true, false, false, false]);
  const refused = await session.executeAsync(RAW_CLAIM, [await claim()]);
  assert.equal(refused.ok, true, refused.message);
  assert.equal(refused.token, null);
  assert.ok(refused.bodyLength > largeContent.length, `a body of ${refused.bodyLength} bytes`);

  await viaBridge();
});

await runSuite(tests, {
  start: () => startReader(binary, { args: [join(docs, name)], env: { VELM_TEST_OPEN_PATHS: join(docs, largeName) } }),
  setup: (reader) => reader.session.setTimeouts({ script: 20_000 }),
  cleanup: (home) => {
    // The instance directory the reader made for that HOME.
    if (home) rmSync(instanceDir(home), { recursive: true, force: true });
    rmSync(docs, { recursive: true, force: true });
  },
});
