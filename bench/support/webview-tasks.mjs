// The page's half of bench/webview-engine.mjs: bundled with one engine's
// sources into a classic script, run in the web view through WebDriver. Each
// task times one call of an engine function (or of its native reference) on
// inputs fetched once from the bench's loopback server; anything a call
// consumes (a value to freeze, a request token, an admitted document) is made
// before its clock starts. Engine functions a version lacks fall back to what that version
// used in their place, and the task says so.

const inputs = {};

async function fetchBytes(base, name) {
  const response = await fetch(`${base}/${name}`);
  if (!response.ok) throw new Error(`${name}: HTTP ${response.status}`);
  return new Uint8Array(await response.arrayBuffer());
}

/** Fetches the inputs `names` needs that this realm does not hold yet. */
async function load(base, names) {
  for (const name of names) {
    if (inputs[name] !== undefined) continue;
    if (name === "text") inputs.text = new TextDecoder().decode(await fetchBytes(base, "text"));
    else if (name === "value") inputs.value = JSON.parse((await load(base, ["text"]), inputs.text));
    else if (name === "graphValue") inputs.graphValue = JSON.parse(new TextDecoder().decode((await load(base, ["graph"]), inputs.graph)));
    else inputs[name] = await fetchBytes(base, name);
  }
}

const GRANT = "explicit-file-selection";

function makeTasks(engine) {
  /** A read host holding read-worker.mjs's document, admitted. */
  const grantedHost = async () => {
    const host = engine.createPublicReadHost({ policy: { fileBytes: 16_777_216 } });
    const granted = await host.grantSelectedFile(inputs.readDocument, { permission: GRANT });
    if (granted.status !== "available") throw new Error(`grant: ${granted.code}`);
    const file = { name: "bench.velm", bytes: inputs.readDocument.length, sha256: granted.data.sha256 };
    return { host, file, expiresAt: granted.data.expiresAt };
  };
  const wholeHash = engine.sha256HexAsync ?? ((bytes) => engine.sha256Hex(bytes));
  const digestAsync = engine.digestCanonicalAsync ?? ((value) => engine.digestCanonical(value));
  const fresh = () => engine.freezeVerified(structuredClone(inputs.value));
  const freshGraph = () => engine.freezeVerified(structuredClone(inputs.graphValue));
  const admissionRequest = () => ({
    request: engine.admitBrowserSectionRequestJson(
      JSON.stringify({ request_id: "bench", tuple: engine.TUPLE_06, budget_bytes: 0, mode: "whole_asset", selection: null, handle: null }),
    ),
    authority: engine.createNativeBrowserSectionReadAuthority(() => true),
  });
  return {
    "sha256 software": { needs: ["random"], bytes: () => inputs.random.length, run: () => engine.sha256Hex(inputs.random) },
    "sha256 whole-buffer call": {
      needs: ["random"],
      note: engine.sha256HexAsync ? "" : "no async call in this version: the software hash",
      bytes: () => inputs.random.length,
      run: () => wholeHash(inputs.random),
    },
    "crypto.subtle.digest": {
      needs: ["random"],
      native: true,
      bytes: () => inputs.random.length,
      run: () => crypto.subtle.digest("SHA-256", inputs.random),
    },
    "canonicalJson unfrozen": { needs: ["value", "text"], bytes: () => inputs.text.length, run: () => engine.canonicalJson(inputs.value) },
    "digestCanonical unfrozen": { needs: ["value", "text"], bytes: () => inputs.text.length, run: () => engine.digestCanonical(inputs.value) },
    "digestCanonical verified": {
      needs: ["value", "text"],
      bytes: () => inputs.text.length,
      prepare: fresh,
      run: (value) => engine.digestCanonical(value),
    },
    "canonicalBytes verified": {
      needs: ["value", "text"],
      bytes: () => inputs.text.length,
      prepare: fresh,
      run: (value) => engine.canonicalBytes(value),
    },
    "digestCanonicalAsync verified": {
      needs: ["value", "text"],
      note: engine.digestCanonicalAsync ? "" : "no async digest in this version: digestCanonical",
      bytes: () => inputs.text.length,
      prepare: fresh,
      run: (value) => digestAsync(value),
    },
    // The graph of admission.mjs's document, whose canonical text admission
    // writes whole and hands to WebCrypto: nearly all of it long ASCII texts.
    "canonicalBytes graph": {
      needs: ["graphValue", "graph"],
      bytes: () => inputs.graph.length,
      prepare: freshGraph,
      run: (value) => engine.canonicalBytes(value),
    },
    "digestCanonicalAsync graph": {
      needs: ["graphValue", "graph"],
      note: engine.digestCanonicalAsync ? "" : "no async digest in this version: digestCanonical",
      bytes: () => inputs.graph.length,
      prepare: freshGraph,
      run: (value) => digestAsync(value),
    },
    "freezeVerified": {
      needs: ["value", "text"],
      bytes: () => inputs.text.length,
      prepare: () => structuredClone(inputs.value),
      run: (value) => engine.freezeVerified(value),
    },
    "parseJson": { needs: ["text"], bytes: () => inputs.text.length, run: () => engine.parseJson(inputs.text) },
    "JSON.parse": { needs: ["text"], native: true, bytes: () => inputs.text.length, run: () => JSON.parse(inputs.text) },
    "decodePayload": { needs: ["frame"], bytes: () => inputs.frame.length, run: () => engine.decodePayload(inputs.frame) },
    "inflate": {
      needs: ["deflated", "inflatedSize"],
      bytes: () => inflatedSize(),
      run: () => {
        const out = engine.inflate(inputs.deflated, inflatedSize());
        if (out.length !== inflatedSize()) throw new Error(`inflate gave ${out.length} bytes`);
      },
    },
    "DecompressionStream deflate-raw": {
      needs: ["deflated", "inflatedSize"],
      native: true,
      bytes: () => inflatedSize(),
      run: async () => {
        const stream = new Blob([inputs.deflated]).stream().pipeThrough(new DecompressionStream("deflate-raw"));
        const out = await new Response(stream).arrayBuffer();
        if (out.byteLength !== inflatedSize()) throw new Error(`decompression gave ${out.byteLength} bytes`);
      },
    },
    "crc32": { needs: ["random"], bytes: () => inputs.random.length, run: () => engine.crc32(inputs.random) },
    // The graph's ids of admission.mjs's document: one per node, one per reference.
    "node and reference ids": {
      needs: [],
      bytes: () => idTexts().bytes,
      run: () => {
        const { asset, targets } = idTexts();
        let last = "";
        for (let i = 0; i < targets.length; i += 1) last = engine.nodeIdOfText("section", asset, targets[i]);
        for (let i = 1; i < targets.length; i += 1) last = engine.referenceIdOfTexts(asset, targets[i - 1], targets[i], true, null);
        if (last.length === 0) throw new Error("no id");
      },
    },
    // The reader's open of read-worker.mjs's document as its engine worker runs
    // it: admission, the opening whole read with its asset model, the first
    // judgment's read and model; the two reads alone on a granted host; and the
    // view page's whole-asset model of the opening read.
    "open to first judgment": {
      needs: ["readDocument"],
      bytes: () => inputs.readDocument.length,
      prepare: () => ({ source: engine.createPublicReadSource({ policy: { fileBytes: 16_777_216 } }), bytes: inputs.readDocument.slice() }),
      run: async ({ source, bytes }) => {
        const opened = await source.open({ name: "bench.velm", bytes }, { permission: GRANT, bytesHandedOver: true });
        if (opened.status !== "available") throw new Error(`open: ${JSON.stringify(opened.error)}`);
        const selected = await source.select(opened.data.sessionId, opened.data.asset.catalog[0].id);
        if (selected.status !== "available") throw new Error(`select: ${JSON.stringify(selected.error)}`);
        source.dispose();
      },
    },
    "opening read and asset model": {
      needs: ["readDocument"],
      bytes: () => inputs.readDocument.length,
      prepare: grantedHost,
      run: async ({ host, file, expiresAt }) => {
        const whole = await host.read("whole_asset", { budgetBytes: 1 << 30 });
        if (whole.envelope?.status !== "ready") throw new Error("whole read refused");
        engine.engineViews.asset(whole.envelope, file, expiresAt);
        host.close();
      },
    },
    // The view page's model of the whole document, built in the worker and sent to the page.
    "whole-asset model": {
      needs: ["readDocument"],
      bytes: () => inputs.readDocument.length,
      prepare: async () => {
        const granted = await grantedHost();
        const whole = await granted.host.read("whole_asset", { budgetBytes: 1 << 30 });
        granted.host.close();
        return whole.envelope;
      },
      run: (envelope) => {
        if (engine.engineViews.wholeAsset(envelope).data === undefined) throw new Error("no whole-asset model");
      },
    },
    "first judgment": {
      needs: ["readDocument"],
      bytes: () => inputs.readDocument.length,
      prepare: async () => {
        const granted = await grantedHost();
        const whole = await granted.host.read("whole_asset", { budgetBytes: 1 << 30 });
        return { ...granted, asset: engine.engineViews.asset(whole.envelope, granted.file, granted.expiresAt) };
      },
      run: async ({ host, asset }) => {
        const selected = await host.read("exact_selection", { judgmentId: asset.catalog[0].id });
        if (selected.envelope?.status !== "ready") throw new Error("selection read refused");
        engine.engineViews.judgment(selected.envelope, asset);
        host.close();
      },
    },
    "admission": {
      needs: ["document"],
      bytes: () => inputs.document.length,
      prepare: admissionRequest,
      run: async ({ request, authority }) => {
        const outcome = await engine.admitSectionBytesBrowser(inputs.document, request, authority);
        if (outcome.status !== "accepted") throw new Error(`refused: ${outcome.reason} at ${outcome.stage}`);
      },
    },
  };
}

/** An asset's canonical text and 3,617 references' texts, as identifiers hash them. */
function idTexts() {
  if (inputs.ids === undefined) {
    const asset = '{"asset_id":"asset:weather-signs","asset_version":"1.0.0","judgment_version":"1"}';
    const targets = Array.from({ length: 3_617 }, (_, i) => `{"id":"filler-${String(i).padStart(5, "0")}","kind":"section"}`);
    const bytes = targets.reduce((n, t) => n + 2 * (asset.length + 3) + t.length * 3, 0);
    inputs.ids = { asset, targets, bytes };
  }
  return inputs.ids;
}

function inflatedSize() {
  return new DataView(inputs.inflatedSize.buffer).getUint32(0, true);
}

/**
 * Runs task `name` `calls` times (each after its own preparation) and
 * returns the milliseconds of each call. The first call of a fresh page is
 * the cold figure.
 */
async function run(engine, base, name, calls) {
  const task = makeTasks(engine)[name];
  if (task === undefined) throw new Error(`no task ${name}`);
  await load(base, task.needs);
  const times = [];
  for (let i = 0; i < calls; i += 1) {
    const prepared = await task.prepare?.();
    const start = performance.now();
    await task.run(prepared);
    times.push(performance.now() - start);
  }
  return { times, bytes: task.bytes(), note: task.note ?? "", native: task.native === true };
}

function taskNames(engine) {
  return Object.keys(makeTasks(engine));
}

export { run, taskNames };
