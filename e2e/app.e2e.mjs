// End-to-end tests of the real reader, driven through WebKitWebDriver under Xvfb.
//   node e2e/app.e2e.mjs [path/to/velm-reader]
// Prints one line per test and a closing "N passed, N failed" line.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { inflateSync } from "node:zlib";

import { runSuite, sleep, startReader } from "./webdriver.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const binary = resolve(process.argv[2] ?? join(here, "../build/release/velm-reader"));
const artifacts = join(here, ".artifacts");

const POLICY =
  "default-src 'self'; script-src 'self'; connect-src ipc: http://ipc.localhost https: http://127.0.0.1:* http://localhost:*; " +
  "style-src 'self' 'unsafe-inline'; img-src 'self' data:; object-src 'none'; base-uri 'none'; frame-src 'none'";
const SHA256_ABC = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

// The same checks as web/src/boot/platform-report.ts, for the page's own thread.
const PAGE_REPORT = `
  const done = arguments[arguments.length - 1];
  const hex = (b) => [...new Uint8Array(b)].map((x) => x.toString(16).padStart(2, "0")).join("");
  const unhex = (t) => new Uint8Array(t.match(/../g).map((x) => parseInt(x, 16)));
  (async () => {
    const report = { sha256: null, ed25519: null, uuid: null };
    try {
      report.uuid = typeof crypto.randomUUID === "function" ? crypto.randomUUID() : null;
      if (crypto.subtle) {
        report.sha256 = hex(await crypto.subtle.digest("SHA-256", new TextEncoder().encode("abc")));
        const key = await crypto.subtle.importKey("raw",
          unhex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"), { name: "Ed25519" }, false, ["verify"]);
        report.ed25519 = await crypto.subtle.verify({ name: "Ed25519" }, key,
          unhex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"),
          new Uint8Array(0));
      }
    } catch (error) { report.error = String(error); }
    return report;
  })().then(done);
`;

// Invokes a command through the page's bridge; answers {ok, value} or {ok: false, message}.
const INVOKE = `
  const [command, args, done] = arguments;
  window.__VELM__.invoke(command, args).then(
    (value) => {
      if (!(value instanceof ArrayBuffer)) return done({ ok: true, value });
      // A claim frame: 4-byte little-endian header length, the JSON header, the document.
      const view = new DataView(value);
      const headerLength = value.byteLength >= 4 ? view.getUint32(0, true) : -1;
      const header = new TextDecoder().decode(new Uint8Array(value, 4, Math.max(0, Math.min(headerLength, value.byteLength - 4))));
      done({ ok: true, value: { byteLength: value.byteLength, headerLength, header } });
    },
    (error) => done({ ok: false, message: error instanceof Error ? error.message : String(error), isError: error instanceof Error }));
`;

const tests = [];
const test = (name, body) => tests.push({ name, body });

async function waitForBoot(session) {
  for (let i = 0; i < 100; i++) {
    const state = await session.execute("return document.documentElement.dataset.boot ?? null");
    if (state) return state;
    await sleep(100);
  }
  throw new Error("the boot script never finished");
}

test("the page loads from the app origin and boots", async (s) => {
  // Every style sheet and the read source ship, so anything short of a mounted
  // reader (web/src/boot/main.ts writes the stage to data-boot) is a fault.
  assert.equal(await waitForBoot(s), "mounted");
  assert.equal(await s.url(), "velm-reader://localhost/index.html");
  // The mounted reader names the page after its welcome view.
  assert.equal(await s.title(), "VELM Judgment Asset Reader");
  const page = await s.execute(`
    const script = document.querySelector("head script");
    return {
      lang: document.documentElement.lang,
      charset: document.characterSet,
      viewport: document.querySelector('meta[name="viewport"]')?.content,
      type: script?.type, crossorigin: script?.getAttribute("crossorigin"), src: script?.getAttribute("src"),
      shellClass: document.documentElement.classList.contains("native-shell"),
      platform: document.documentElement.dataset.platform,
      origin: location.origin, secure: window.isSecureContext,
    };`);
  assert.equal(page.lang, "en");
  assert.equal(page.charset, "UTF-8");
  assert.equal(page.viewport, "width=device-width,initial-scale=1");
  assert.equal(page.type, "module");
  assert.equal(page.crossorigin, "");
  assert.match(page.src, /^\.\/assets\/index-[0-9a-f]+$/);
  assert.equal(page.shellClass, true);
  assert.equal(page.platform, "linux");
  assert.equal(page.secure, true);
});

test("the reader module and its style loader load from the app origin", async (s) => {
  const result = await s.executeAsync(`
    const done = arguments[arguments.length - 1];
    import("/reader/index").then(
      (reader) => done({
        exports: Object.keys(reader).sort(),
        styles: reader.readerStyleUrls,
        state: reader.readingState({ page: "kernel", scrollY: -1 }),
      }),
      (e) => done({ error: String(e) }));`);
  assert.equal(result.error, undefined, result.error);
  for (const name of ["MAX_READER_FILE_BYTES", "createBrowserShell", "createReadSession", "loadReaderStyles", "readerStyleUrls", "readingState"]) {
    assert.ok(result.exports.includes(name), `${name} missing from ${result.exports}`);
  }
  assert.deepEqual(result.styles, ["styles.css", "reading-pages.css", "overview.css", "mobile-reader.css", "account.css", "agent-tools.css"]
    .map((name) => `velm-reader://localhost/reader/ui/${name}`));
  assert.deepEqual(result.state, { page: "kernel", assetId: null, judgmentId: null, scrollY: 0, expanded: [], issueQuery: "" });
});

test("the window is laid out to fill the screen's work area", async (s) => {
  const size = await s.execute("return [window.innerWidth, window.innerHeight, screen.availWidth, screen.availHeight]");
  assert.deepEqual(size.slice(0, 2), size.slice(2));
});

test("the app origin serves its files, 404 for unknown paths, and the policy keeps fetch off it", async (s) => {
  const result = await s.executeAsync(`
    const done = arguments[arguments.length - 1];
    const load = (src) => import(src).then(() => "loaded", () => "failed");
    (async () => ({
      boot: await load(document.querySelector("head script").src),
      missing: await load("/no/such/module"),
      upper: await load("/ASSETS/WORKER-CHECK"),
      fetchSelf: await fetch("/index.html").then((r) => "fetched " + r.status, () => "refused"),
    }))().then(done, (e) => done({ error: String(e) }));`);
  assert.deepEqual(result, { boot: "loaded", missing: "failed", upper: "failed", fetchSelf: "refused" });
});

test("the policy refuses scripts from other origins, inline scripts and frames", async (s) => {
  const result = await s.executeAsync(`
    const done = arguments[arguments.length - 1];
    const violations = [];
    document.addEventListener("securitypolicyviolation", (e) =>
      violations.push({ directive: e.effectiveDirective, blocked: e.blockedURI }));
    const script = document.createElement("script");
    const loaded = new Promise((resolve) => {
      script.onload = () => resolve("loaded");
      script.onerror = () => resolve("error");
    });
    script.src = "https://example.com/evil.js";
    document.head.appendChild(script);
    const inline = document.createElement("script");
    inline.textContent = "window.__inlineRan = true;";
    document.head.appendChild(inline);
    const frame = document.createElement("iframe");
    frame.src = "velm-reader://localhost/index.html";
    document.body.appendChild(frame);
    loaded.then(async (outcome) => {
      await new Promise((r) => setTimeout(r, 300));
      frame.remove();
      done({ outcome, inlineRan: window.__inlineRan === true, violations });
    });`);
  assert.equal(result.outcome, "error");
  assert.equal(result.inlineRan, false);
  const directives = result.violations.map((v) => v.directive);
  assert.ok(
    result.violations.some((v) => v.directive === "script-src-elem" || v.directive === "script-src")
      && result.violations.some((v) => v.blocked.startsWith("https://example.com")),
    JSON.stringify(result.violations));
  assert.ok(directives.includes("frame-src"), JSON.stringify(result.violations));
});

test("crypto.subtle (SHA-256, Ed25519) and randomUUID work in the page and in a module worker", async (s) => {
  const page = await s.executeAsync(PAGE_REPORT);
  const worker = await s.executeAsync(`
    const done = arguments[arguments.length - 1];
    const worker = new Worker("/assets/worker-check", { type: "module" });
    const timer = setTimeout(() => done({ error: "the worker did not answer" }), 10000);
    worker.onmessage = (e) => { clearTimeout(timer); worker.terminate(); done(e.data); };
    worker.onerror = (e) => { clearTimeout(timer); done({ error: "worker error: " + (e.message || "load") }); };
    worker.postMessage("report");`);
  for (const [where, report] of [["page", page], ["worker", worker]]) {
    assert.equal(report.error, undefined, `${where}: ${report.error}`);
    assert.equal(report.sha256, SHA256_ABC, where);
    assert.equal(report.ed25519, true, where);
    assert.match(report.uuid, UUID_V4, where);
  }
});

test("commands make the round trip through the ipc transport", async (s) => {
  const ready = await s.executeAsync(INVOKE, ["reader_window_ready", {}]);
  assert.deepEqual(ready, { ok: true, value: { platform: "linux", status: "available" } });
  const pending = await s.executeAsync(INVOKE, ["take_pending_open", {}]);
  assert.equal(pending.ok, true, pending.message);
  assert.equal(pending.value.status, "available");
  // The bridge's own command answers through the same transport.
  const own = await s.executeAsync(INVOKE, ["__shell_watch_close", { active: false }]);
  assert.deepEqual(own, { ok: true, value: null });
});

test("a raw-byte reply arrives as an ArrayBuffer of the right length", async (s) => {
  // An unknown selection answers the unavailable claim frame from the worker pool.
  const reply = await s.executeAsync(INVOKE, ["claim_selection_bytes", { selectionId: "selection-0-0-0000000000000000" }]);
  assert.equal(reply.ok, true, reply.message);
  const header = '{"error":{"code":"reader.native-selection-unavailable"},"status":"denied"}';
  assert.deepEqual(reply.value, { byteLength: 4 + header.length, headerLength: header.length, header });
});

test("an argument the command needs is checked before it runs", async (s) => {
  const reply = await s.executeAsync(INVOKE, ["prepare_export", {}]);
  assert.deepEqual(reply, {
    ok: false,
    isError: true,
    message: "invalid args `nativeSessionId` for command `prepare_export`: command prepare_export missing required key nativeSessionId",
  });
});

test("an unknown command is rejected with the exact message", async (s) => {
  for (const name of ["no_such_command", "Take_Pending_Open", "reader window"]) {
    const reply = await s.executeAsync(INVOKE, [name, {}]);
    assert.deepEqual(reply, { ok: false, message: `Command ${name} not found`, isError: true });
  }
});

test("the ipc scheme refuses other hosts", async (s) => {
  const status = await s.executeAsync(`
    const done = arguments[arguments.length - 1];
    fetch("ipc://elsewhere/take_pending_open", { method: "POST", body: "{}" })
      .then((r) => done(r.status), (e) => done("network error"));`);
  assert.ok(status === 403 || status === "network error", String(status));
});

test("the main frame stays on the app origin and no new window opens", async (s) => {
  const result = await s.executeAsync(`
    const done = arguments[arguments.length - 1];
    window.__stayed = "yes";
    let opened;
    try { opened = window.open("velm-reader://localhost/index.html", "_blank"); } catch (e) { opened = null; }
    const link = document.createElement("a");
    link.href = "velm-reader://localhost/index.html";
    link.target = "_blank";
    document.body.appendChild(link);
    link.click();
    link.remove();
    location.assign("https://example.com/");
    setTimeout(() => done({ opened: opened === null ? null : "window" }), 500);`);
  assert.deepEqual(result, { opened: null });
  await sleep(300);
  assert.equal(await s.url(), "velm-reader://localhost/index.html");
  assert.equal(await s.execute("return window.__stayed ?? null"), "yes");
  const handles = await s.windowHandles();
  assert.equal(handles.length, 1);
});

test("a screenshot shows the page", async (s) => {
  await waitForBoot(s);
  await sleep(300);
  const png = Buffer.from(await s.screenshot(), "base64");
  mkdirSync(artifacts, { recursive: true });
  writeFileSync(join(artifacts, "main-window.png"), png);
  assert.equal(png.subarray(0, 8).toString("hex"), "89504e470d0a1a0a");
  const width = png.readUInt32BE(16);
  const height = png.readUInt32BE(20);
  assert.ok(width >= 360 && height >= 600, `${width}x${height}`);
  // A blank capture filters to almost nothing but zeros; text and edges do not.
  const chunks = [];
  for (let at = 8; at < png.length; ) {
    const length = png.readUInt32BE(at);
    const type = png.subarray(at + 4, at + 8).toString("latin1");
    if (type === "IDAT") chunks.push(png.subarray(at + 8, at + 8 + length));
    at += 12 + length;
  }
  const pixels = inflateSync(Buffer.concat(chunks));
  const distinct = new Set(pixels).size;
  assert.ok(distinct > 16, `the capture looks blank (${distinct} distinct byte values)`);
});

await runSuite(tests, {
  start: () => startReader(binary),
  setup: (reader) => reader.session.setTimeouts({ script: 20_000 }),
  use: (reader) => reader.session,
});
