import { describe, expect, it } from "vitest";
import { createHash } from "node:crypto";
import { createPublicReadSource, type SourceOptions } from "../../../src/engine/serve/public-read-source";
import type { ReadViews } from "../../../src/engine/views/read-source-views";
import { sampleBytes, type Json } from "../read-fixtures";

const grant = { permission: "explicit-file-selection" };
const bytes = sampleBytes();

/** Builders that record what the source hands them, so the tests see the source's wiring. */
function recordingViews(): ReadViews & { calls: Json[] } {
  const calls: Json[] = [];
  const selected = (envelope: Json): string[] => envelope.content.selected?.judgment_ids ?? [];
  return {
    calls,
    asset: (envelope, file, expiresAt) => (calls.push({ builder: "asset" }), { built: "asset", mode: envelope.mode, file, expiresAt }),
    judgment: (envelope, asset) => (calls.push({ builder: "judgment" }), { built: "judgment", ids: selected(envelope), asset: asset.built }),
    wholeAsset: (envelope) => (calls.push({ builder: "wholeAsset" }), { built: "wholeAsset", mode: envelope.mode }),
    expansion: (envelope, asset, target) => (calls.push({ builder: "expansion" }), { built: "expansion", mode: envelope.mode, target, asset: asset.built }),
    search: (envelope, asset) => selected(envelope).map((id) => ({ built: "search", id, asset: asset.built })),
  };
}

async function opened(options: SourceOptions = {}, source = createPublicReadSource({ views: recordingViews(), ...options })) {
  const outcome = (await source.open({ name: "weather.velm", bytes }, grant)) as Json;
  if (outcome.status !== "available") throw new Error(JSON.stringify(outcome));
  return { source, sessionId: outcome.data.sessionId as string, asset: outcome.data.asset as Json };
}

function errorOf(outcome: Json): { status: string; code: string } {
  expect(outcome.error.message).toContain(`（诊断代码：${outcome.error.code}）`);
  return { status: outcome.status, code: outcome.error.code };
}

describe("opening", () => {
  it("opens a document whose whole read exceeds the response budget; the other reads keep that budget", async () => {
    const { source, sessionId, asset } = await opened({ policy: { readBudgetBytes: 4_000 } });
    expect(asset).toMatchObject({ built: "asset", mode: "whole_asset" });
    const answer = (await source.select(sessionId, "judgment-rain")) as Json;
    expect(answer.status).not.toBe("available");
    expect(["READ_BUDGET_INSUFFICIENT", "READ_RESPONSE_BUDGET_TOO_SMALL"]).toContain(answer.error.code);
  });

  it("opens a document, builds its asset view and answers its catalog", async () => {
    const { source, sessionId, asset } = await opened();
    expect(sessionId).toMatch(/^session:[0-9a-f-]{36}$/);
    expect(asset).toMatchObject({
      built: "asset",
      mode: "whole_asset",
      file: { name: "weather.velm", bytes: bytes.length, sha256: createHash("sha256").update(bytes).digest("hex") },
    });
    expect(asset.expiresAt).toBeGreaterThan(Date.now());
    expect(await source.catalog(sessionId)).toEqual({
      status: "available",
      data: [
        { id: "judgment-rain", question: "Will it rain here before evening?" },
        { id: "judgment-umbrella", question: "When should I carry an umbrella?" },
        { id: "judgment-clouds", question: "Are the clouds lowering?" },
      ],
    });
    expect(source.kind).toBe("public-read");
    expect(Object.isFrozen(source)).toBe(true);
  });

  it.each([
    ["a zero-byte file", { bytes: new Uint8Array(0) }, grant, "failed", "reader.file-size-or-type"],
    ["a file without a grant", { bytes }, {}, "denied", "reader.explicit-file-selection-required"],
    ["text instead of a document", { bytes: new TextEncoder().encode("x".repeat(100)) }, grant, "failed", "READ_INPUT_INVALID"],
    ["no file at all", null, grant, "failed", "reader.file-size-or-type"],
  ])("refuses %s", async (_name, file, options, status, code) => {
    expect(errorOf((await createPublicReadSource().open(file, options)) as Json)).toEqual({ status, code });
  });

  it("names an unnamed file and refuses invalid crypto adapters", async () => {
    const outcome = (await createPublicReadSource({ views: recordingViews() }).open({ bytes }, grant)) as Json;
    expect(outcome.data.asset.file.name).toBe("selected.velm");
    expect(() => createPublicReadSource({ cryptoAdapter: 3 as never })).toThrow("invalid-crypto-adapter");
    expect(() => createPublicReadSource({ cryptoAdapter: { sha256: "x" } as never })).toThrow("invalid-crypto-adapter");
  });

  it("hands the page the asset model without its index copy, while the judgment views still get the index", async () => {
    const seen: Json[] = [];
    const views: ReadViews = {
      ...recordingViews(),
      asset: () => ({ built: "asset", title: "T", data: { nodes: [{ id: "n1" }], assetIndex: [{ handle_id: "h1" }] } }),
      judgment: (_envelope, asset) => (seen.push(asset), { built: "judgment" }),
    };
    const { source, sessionId, asset } = await opened({ views });
    expect(asset).toEqual({ built: "asset", title: "T", data: { nodes: [{ id: "n1" }] } });
    expect(((await source.select(sessionId, "judgment-rain")) as Json).status).toBe("available");
    expect(seen).toEqual([{ built: "asset", title: "T", data: { nodes: [{ id: "n1" }], assetIndex: [{ handle_id: "h1" }] } }]);
  });

  it("aborting the opening signal closes the session", async () => {
    const controller = new AbortController();
    const source = createPublicReadSource();
    const outcome = (await source.open({ bytes }, { ...grant, signal: controller.signal })) as Json;
    expect(outcome.status).toBe("available");
    controller.abort();
    expect(errorOf((await source.catalog(outcome.data.sessionId)) as Json)).toEqual({ status: "unavailable", code: "reader.session-closed" });
  });
});

describe("with the engine's view-model builders", () => {
  it("opens, selects and expands into view models", async () => {
    const source = createPublicReadSource();
    const opened = (await source.open({ name: "weather.velm", bytes }, grant)) as Json;
    expect(opened.data.asset).toMatchObject({ publicRead: true, title: "Reading the weather from the sky", file: { name: "weather.velm" } });
    const sessionId = opened.data.sessionId;
    const rain = (await source.select(sessionId, "judgment-rain")) as Json;
    expect(rain.data).toMatchObject({ id: "judgment-rain", question: "Will it rain here before evening?" });
    const whole = (await source.readWholeEnvelope(sessionId)) as Json;
    const handle = whole.data.content.expansion_handles.find((h: Json) => h.target.id === "judgment-clouds");
    const expanded = (await source.expand(sessionId, handle.handle_id)) as Json;
    expect(expanded.data.body.kind).toBe("public-current-expansion");
    expect(((await source.readAsset(sessionId)) as Json).data.publicRead).toBe(true);
  });

  it("answers the asset overview within its byte budget, or the budget failure with its counts", async () => {
    const { source, sessionId } = await opened({}, createPublicReadSource());
    const overview = (await source.readOverview(sessionId)) as Json;
    expect(overview.data).toMatchObject({ overview: "velm.read.overview/1.0.0", status: "ready" });
    expect(overview.data.catalog.map((c: Json) => c.judgment_id)).toEqual(["judgment-rain", "judgment-umbrella", "judgment-clouds"]);
    const tight = (await source.readOverview(sessionId, { maxBytes: 10 })) as Json;
    expect(errorOf(tight)).toEqual({ status: "failed", code: "READ_BUDGET_INSUFFICIENT" });
    expect(tight.error).toMatchObject({ channel: "read_envelope", limitBytes: 10 });
    expect(tight.error.requiredBytes).toBeGreaterThan(10);
    expect(errorOf((await source.readOverview(sessionId, { maxBytes: -1 })) as Json).code).toBe("READ_INPUT_INVALID");
  });
});

describe("requests", () => {
  it("selects a judgment once and answers the cached view model after", async () => {
    const views = recordingViews();
    const { source, sessionId } = await opened({ views });
    const first = (await source.select(sessionId, "judgment-umbrella")) as Json;
    expect(first.data).toEqual({ built: "judgment", ids: ["judgment-umbrella"], asset: "asset" });
    const second = (await source.select(sessionId, "judgment-umbrella")) as Json;
    expect(second.data).toBe(first.data);
    expect(views.calls.filter((c) => c.builder === "judgment")).toHaveLength(1);
    expect(errorOf((await source.select(sessionId, "judgment-snow")) as Json)).toEqual({ status: "denied", code: "READ_SELECTION_NOT_FOUND" });
  });

  it("expands its own handles, and no other session's", async () => {
    const a = await opened();
    const b = await opened();
    const whole = (await a.source.readWholeEnvelope(a.sessionId)) as Json;
    const handle = whole.data.content.expansion_handles.find((h: Json) => h.target.id === "judgment-clouds");
    const expanded = (await a.source.expand(a.sessionId, handle.handle_id)) as Json;
    expect(expanded.status).toBe("available");
    expect(expanded.data.expansionContext).toEqual({
      handleId: handle.handle_id,
      anchor: { kind: "asset" },
      target: { kind: "judgment", id: "judgment-clouds" },
      snapshotId: whole.data.snapshot_id,
    });
    expect(expanded.data.body).toEqual({ built: "expansion", mode: "expand", target: { kind: "judgment", id: "judgment-clouds" }, asset: "asset" });
    const envelope = (await a.source.expandEnvelope(a.sessionId, handle.handle_id)) as Json;
    expect(envelope.data.envelope.mode).toBe("expand");
    expect(errorOf((await b.source.expand(b.sessionId, handle.handle_id)) as Json)).toEqual({
      status: "unavailable",
      code: "reader.expansion-handle-unavailable",
    });
    expect(errorOf((await a.source.expand("session:unknown", handle.handle_id)) as Json).code).toBe("reader.expansion-handle-unavailable");
    a.source.close(a.sessionId);
    expect(errorOf((await a.source.expand(a.sessionId, handle.handle_id)) as Json).code).toBe("reader.expansion-handle-unavailable");
  });

  it("an expired handle is issued again while the permission lasts, and keeps its id", async () => {
    let clock = Date.now();
    const source = createPublicReadSource({ views: recordingViews(), now: () => clock });
    const { sessionId } = await opened({}, source);
    const whole = (await source.readWholeEnvelope(sessionId)) as Json;
    const assetHandle = whole.data.content.expansion_handles.find((h: Json) => h.target.id === "judgment-clouds");
    const materialHandle = whole.data.content.expansion_handles.find((h: Json) => h.target.kind === "material");

    clock += 2 * 3_600_000;
    for (const handle of [assetHandle, materialHandle]) {
      const expanded = (await source.expand(sessionId, handle.handle_id)) as Json;
      expect(expanded.status, JSON.stringify(expanded.error ?? null)).toBe("available");
      expect(expanded.data.expansionContext).toMatchObject({ handleId: handle.handle_id, anchor: handle.anchor, target: handle.target });
      expect(expanded.data.body.target).toEqual(handle.target);
    }

    // Once the file's permission has lapsed nothing is issued again.
    clock += 2 * 86_400_000;
    expect(((await source.expand(sessionId, assetHandle.handle_id)) as Json).status).not.toBe("available");
  });

  it("exports a copy of the original with its digest", async () => {
    const { source, sessionId } = await opened();
    const exported = (await source.exportOriginal(sessionId)) as Json;
    expect(exported.data.name).toBe("weather.velm");
    expect(exported.data.bytes).toEqual(bytes);
    expect(exported.data.bytes).not.toBe(bytes);
    expect(exported.data.sha256).toBe(createHash("sha256").update(bytes).digest("hex"));
  });

  it("keeps reading its own copy when the caller's bytes change after opening", async () => {
    const mine = bytes.slice();
    const source = createPublicReadSource({ views: recordingViews() });
    const outcome = (await source.open({ bytes: mine }, grant)) as Json;
    mine.fill(0);
    const sessionId = outcome.data.sessionId;
    expect(((await source.select(sessionId, "judgment-rain")) as Json).status).toBe("available");
    const exported = (await source.exportOriginal(sessionId)) as Json;
    expect(exported.data.bytes).toEqual(bytes);
    exported.data.bytes.fill(1);
    expect(((await source.exportOriginal(sessionId)) as Json).data.bytes).toEqual(bytes);
  });

  it("checks selection ids before reading and the selected set after", async () => {
    const { source, sessionId } = await opened();
    for (const ids of [[], ["judgment-rain", "judgment-rain"], ["judgment-snow"], "judgment-rain", [7]]) {
      expect(errorOf((await source.readSelection(sessionId, ids)) as Json)).toEqual({ status: "failed", code: "READ_INPUT_INVALID" });
    }
    const found = (await source.searchJudgments(sessionId, ["judgment-clouds", "judgment-rain"])) as Json;
    expect(found.data).toEqual([
      { built: "search", id: "judgment-rain", asset: "asset" },
      { built: "search", id: "judgment-clouds", asset: "asset" },
    ]);
  });

  it("answers the whole-asset view model and the catalog envelope", async () => {
    const { source, sessionId } = await opened();
    expect(((await source.readAsset(sessionId)) as Json).data).toEqual({ built: "wholeAsset", mode: "whole_asset" });
    expect(((await source.readCatalogEnvelope(sessionId)) as Json).data.status).toBe("catalog_only");
    // Without an overview builder there is no overview to answer.
    expect(errorOf((await source.readOverview(sessionId)) as Json).code).toBe("READ_CORE_CAPABILITY_UNAVAILABLE");
  });

  it("an overview budget failure carries its byte counts", async () => {
    const overview = () => {
      throw Object.assign(new RangeError("Asset overview exceeds maxBytes"), { code: "READ_BUDGET_INSUFFICIENT", requiredBytes: 900, limitBytes: 100 });
    };
    const { source, sessionId } = await opened({ views: { ...recordingViews(), overview } });
    expect(await source.readOverview(sessionId, { maxBytes: 100 })).toMatchObject({
      status: "failed",
      error: { code: "READ_BUDGET_INSUFFICIENT", channel: "read_envelope", requiredBytes: 900, limitBytes: 100 },
    });
    const refusing = (error: unknown) => async () => {
      const views = { ...recordingViews(), overview: () => { throw error; } };
      const { source: s, sessionId: id } = await opened({ views });
      return errorOf((await s.readOverview(id)) as Json).code;
    };
    expect(await refusing(new TypeError("maxBytes must be a non-negative safe integer"))()).toBe("READ_INPUT_INVALID");
    expect(await refusing(new Error("unexpected read envelope shape"))()).toBe("READ_CORE_CAPABILITY_UNAVAILABLE");
    let given: Json | null = null;
    const views = { ...recordingViews(), overview: (envelope: Json, options: Json) => ((given = options), { mode: envelope.mode }) };
    const { source: s, sessionId: id } = await opened({ views });
    expect(await s.readOverview(id, { maxBytes: 500, budgetStrategy: "degrade" })).toEqual({ status: "available", data: { mode: "whole_asset" } });
    expect(given).toEqual({ maxBytes: 500, budgetStrategy: "degrade" });
  });
});

describe("gates", () => {
  it("an aborted request is cancelled and leaves the session usable", async () => {
    const { source, sessionId } = await opened();
    const controller = new AbortController();
    controller.abort();
    expect(await source.catalog(sessionId, { signal: controller.signal })).toEqual({ status: "cancelled" });
    expect(((await source.catalog(sessionId)) as Json).status).toBe("available");
  });

  it("a request that races a close answers cancelled", async () => {
    const { source, sessionId } = await opened();
    const pending = source.catalog(sessionId);
    source.close(sessionId);
    expect(await pending).toEqual({ status: "cancelled" });
  });

  it("after the permission ends every request answers the permission control", async () => {
    let t = 1_700_000_000_000;
    const { source, sessionId } = await opened({ now: () => t });
    t += 86_400_000;
    expect(errorOf((await source.catalog(sessionId)) as Json)).toEqual({ status: "denied", code: "reader.permission-unavailable" });
    expect(errorOf((await source.exportOriginal(sessionId)) as Json)).toEqual({ status: "denied", code: "reader.permission-unavailable" });
  });

  it("confirming a session refuses exactly where reading its whole-asset model does, and carries no model", async () => {
    let t = 1_700_000_000_000;
    const aborted = new AbortController();
    aborted.abort();
    const cases: [string, (s: ReturnType<typeof createPublicReadSource>, id: string) => void, Json, Json?][] = [
      ["a live session", () => undefined, { status: "available", data: null }],
      ["an aborted call", () => undefined, { status: "cancelled" }, { signal: aborted.signal }],
      ["a closed session", (s, id) => void s.close(id), { status: "unavailable", code: "reader.session-closed" }],
      ["a disposed source", (s) => void s.dispose(), { status: "unavailable", code: "reader.session-closed" }],
      ["an ended permission", () => void (t += 86_400_000), { status: "denied", code: "reader.permission-unavailable" }],
    ];
    for (const [name, change, expected, options] of cases) {
      const { source, sessionId } = await opened({ now: () => t });
      change(source, sessionId);
      const confirmed = (await source.confirmSession(sessionId, options)) as Json;
      const read = (await source.readAsset(sessionId, options)) as Json;
      const brief = (o: Json): Json => (o.error === undefined ? o : { status: o.status, code: o.error.code });
      expect(brief(confirmed), name).toEqual(expected);
      expect(confirmed.error, name).toEqual(read.error);
      expect(confirmed.status, name).toBe(read.status);
    }
    expect(errorOf((await createPublicReadSource().confirmSession("session:unknown")) as Json).code).toBe("reader.session-closed");
  });

  it("a view builder that fails closes the opening session and answers a failure", async () => {
    const views: ReadViews = {
      ...recordingViews(),
      asset: () => {
        throw new Error("current-asset-declaration-unavailable");
      },
    };
    expect(errorOf((await createPublicReadSource({ views }).open({ bytes }, grant)) as Json)).toEqual({
      status: "failed",
      code: "READ_CORE_CAPABILITY_UNAVAILABLE",
    });
  });

  it("after dispose, open is refused and earlier sessions are closed", async () => {
    const { source, sessionId } = await opened();
    expect(source.dispose()).toEqual({ status: "available" });
    expect(errorOf((await source.open({ bytes }, grant)) as Json)).toEqual({ status: "unavailable", code: "reader.source-disposed" });
    expect(errorOf((await source.catalog(sessionId)) as Json)).toEqual({ status: "unavailable", code: "reader.session-closed" });
    expect(errorOf((await source.select(sessionId, "judgment-rain")) as Json).code).toBe("reader.session-closed");
    expect(source.close(sessionId)).toEqual({ status: "available" });
  });
});
