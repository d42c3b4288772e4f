import { describe, expect, it } from "vitest";
import { MODEL_VIEW_CONTRACT, projectModelView } from "../../../src/engine/views/model-view";
import { getAssetOverviewMetadata, setAssetOverviewMetadata } from "../../../src/engine/model/reading-aids";
import { size } from "../../../src/engine/read/read-protocol-text";
import { readEnvelope } from "../view-envelopes";
import type { Json } from "../view-fixtures";
import { thrown } from "../refusals";

const selection = (...ids: string[]) => ({ asset_id: "asset:weather-signs", asset_version: "1.0.0", judgment_ids: ids });
const resultOf = (envelope: Json) => ({ channel: "read_envelope", envelope, admission_rejection: null, control: null, transport_failure: null });
const view = (envelope: Json, options = {}) => projectModelView(resultOf(envelope), options) as Json;

describe("model view inputs", () => {
  it("returns inputs that are not a ready or catalog-only envelope unchanged", async () => {
    const control = { channel: "no_body_control", envelope: null, control: { code: "READ_RESPONSE_BUDGET_TOO_SMALL" } };
    const rejected = resultOf({ status: "rejected" });
    for (const input of [control, rejected, "text", null]) expect(projectModelView(input)).toBe(input);
  });

  it("refuses an unknown view and an unserved contract with their codes", async () => {
    const envelope = await readEnvelope({ mode: "whole_asset" });
    expect(thrown(() => view(envelope, { view: "summary" }))).toMatchObject({ code: "READ_MODEL_VIEW_UNAVAILABLE", message: "unknown view: summary" });
    const old = thrown(() => view(envelope, { accept: "velm.read.model-view/0.1.0" }));
    expect(old).toMatchObject({
      code: "READ_MODEL_VIEW_UNSUPPORTED_VERSION",
      message: "model view contract is not served: velm.read.model-view/0.1.0",
      guidance: { requires: MODEL_VIEW_CONTRACT },
    });
  });

  it.each([
    ["an extra envelope member", (e: Json) => (e.extra = 1), "unexpected read envelope shape"],
    ["a missing envelope member", (e: Json) => delete e.receipt, "unexpected read envelope shape"],
    ["an unknown content member", (e: Json) => (e.content.extra = []), "unexpected read content shape"],
  ])("refuses %s", async (_name, change, message) => {
    const envelope = await readEnvelope({ mode: "whole_asset" });
    change(envelope);
    expect(thrown(() => view(envelope))).toMatchObject({ code: "READ_MODEL_VIEW_UNAVAILABLE", message });
  });
});

describe("body view", () => {
  it("keeps the body, fingerprints the rest and summarises what stayed behind handles", async () => {
    const envelope = await readEnvelope({ mode: "whole_asset" });
    const model = view(envelope);
    expect(Object.isFrozen(model)).toBe(true);
    expect(model).toMatchObject({ view_contract: MODEL_VIEW_CONTRACT, view: "body", status: "ready" });
    expect(Object.keys(model.content)).not.toContain("asset_index");
    expect(Object.keys(model.content)).not.toContain("expansion_handles");
    expect(model.fingerprint).toMatchObject({
      asset: envelope.asset,
      snapshot_id: envelope.snapshot_id,
      request_id: envelope.request_id,
      omitted: { content: ["asset_index", "expansion_handles"] },
      recovery: { view: "full", mode: "whole_asset" },
      attested: { A: envelope.digests.A.observed, C: envelope.digests.C.observed, E: envelope.digests.E.observed },
      trust: { confirmation: envelope.states.confirmation, semantic_status: "verified_whole_graph" },
    });
    expect(model.fingerprint.omitted.envelope).toEqual(expect.arrayContaining(["contract", "budget", "receipt", "verification", "mode"]));
    const deferred = envelope.content.asset_index.filter((e: Json) => e.body_delivery === "deferred");
    expect(model.content.deferred_summary.total).toBe(deferred.length);
    expect(model.content.deferred_summary.counts_by_kind.judgment).toBe(3);
    expect(Object.keys(model.content.deferred_summary.counts_by_kind)).toEqual([...Object.keys(model.content.deferred_summary.counts_by_kind)].sort());
  });

  it("lists 64 of 70 deferred entries, examples first", async () => {
    const envelope = await readEnvelope({ mode: "whole_asset" });
    const owner = { kind: "asset", id: "weather-signs-0001" };
    envelope.content.asset_index = [
      ...Array.from({ length: 66 }, (_, i) => ({ target: { kind: "material", id: `m${i}` }, owner, display_name: `m${i}`, body_delivery: "deferred" })),
      ...Array.from({ length: 4 }, (_, i) => ({ target: { kind: "example", id: `x${i}` }, owner, display_name: `example:example:x${i}`, body_delivery: "deferred" })),
    ];
    const summary = view(envelope).content.deferred_summary;
    expect(summary).toMatchObject({ total: 70, truncated: true, counts_by_kind: { example: 4, material: 66 } });
    expect(summary.items).toHaveLength(64);
    expect(summary.items.slice(0, 4).map((i: Json) => i.display_name)).toEqual(["example:x0", "example:x1", "example:x2", "example:x3"]);
  });

  it("reduces a selection's neighbour that came behind a handle and drops what hangs on it", async () => {
    const envelope = await readEnvelope({ mode: "exact_selection", selection: selection("judgment-umbrella") });
    const rainNode = envelope.content.closure.find((n: Json) => n.role === "judgment" && n.target.id === "judgment-rain");
    expect(rainNode).toBeDefined();
    const model = view(envelope);
    const rain = model.content.closure.find((n: Json) => n.target.id === "judgment-rain" && n.role === "judgment");
    expect(rain).toMatchObject({
      id: rainNode.id,
      state: "reduced",
      body_delivery: "deferred",
      value: { id: "judgment-rain", focus: "Will it rain here before evening?", markers: { answer_kind: "prediction", form: "conclusion", method_term: "observation", boundaries: "provided", exceptions: "none", undecided: false } },
    });
    expect(rain.handle_id).toMatch(/^retained-handle:/);
    const owners = model.content.closure.filter((n: Json) => n.owner_judgment_id === "judgment-rain").map((n: Json) => n.role);
    expect(owners).not.toContain("method_component");
    expect(owners).not.toContain("result_contract");
    const dropped = new Set(envelope.content.closure.filter((n: Json) => n.owner_judgment_id === "judgment-rain" && ["method_component", "result_contract", "result"].includes(n.role)).map((n: Json) => n.id));
    dropped.add(rainNode.id);
    for (const r of model.content.references) expect(dropped.has(r.source_node) || dropped.has(r.target_node)).toBe(false);
    const items = (model.content.deferred_summary?.items ?? []) as Json[];
    expect(items.some((i) => i.id === "judgment-rain" && i.kind === "judgment")).toBe(false);
  });

  it("keeps neighbours whole when none of them has a handle, and refuses a mixture", async () => {
    const envelope = await readEnvelope({ mode: "exact_selection", selection: selection("judgment-umbrella") });
    const unhandled = structuredClone(envelope);
    for (const e of unhandled.content.asset_index) delete e.handle_id;
    unhandled.content.expansion_handles = [];
    const model = view(unhandled);
    const rain = model.content.closure.find((n: Json) => n.role === "judgment" && n.target.id === "judgment-rain");
    expect(rain.state).toBeUndefined();
    expect(rain.value.result).toBeDefined();

    const mixed = structuredClone(envelope);
    mixed.content.closure.push({ ...mixed.content.closure.find((n: Json) => n.target.id === "judgment-rain"), id: "judgment:other", target: { kind: "judgment", id: "judgment-other" } });
    expect(thrown(() => view(mixed))).toMatchObject({ code: "READ_MODEL_VIEW_UNAVAILABLE", message: "exact_selection members delivered by a mixture of handles and inline bodies" });
  });

  it("gives a catalog read a catalog overview and carries the hidden overview metadata over", async () => {
    const envelope = await readEnvelope({ mode: "catalog" });
    delete envelope.content.catalog_overview;
    setAssetOverviewMetadata(envelope.content, { worldview: ["w"] });
    const model = view(envelope);
    expect(model.status).toBe("catalog_only");
    expect(model.content.catalog_overview).toMatchObject({ title: "Reading the weather from the sky", version: "1.0.0", deferred_counts: { total: 0 } });
    expect(getAssetOverviewMetadata(model.content)).toEqual({ worldview: ["w"] });
  });
});

describe("full view", () => {
  it("delivers a selection's neighbours inline and measures the envelope again", async () => {
    const envelope = await readEnvelope({ mode: "exact_selection", selection: selection("judgment-umbrella") });
    const result = projectModelView(resultOf(envelope), { view: "full" }) as Json;
    expect(result.channel).toBe("read_envelope");
    const rain = result.envelope.content.asset_index.find((e: Json) => e.target.kind === "judgment" && e.target.id === "judgment-rain");
    expect(rain).toMatchObject({ body_delivery: "inline" });
    expect(rain.handle_id).toBeUndefined();
    expect(result.envelope.content.expansion_handles.some((h: Json) => h.target.id === "judgment-rain" && h.target.kind === "judgment")).toBe(false);
    expect(Number(result.envelope.budget.actual_bytes)).toBe(size(result.envelope));
    expect(envelope.content.asset_index.find((e: Json) => e.target.id === "judgment-rain").body_delivery).toBe("deferred");
  });

  it("returns other reads unchanged", async () => {
    const input = resultOf(await readEnvelope({ mode: "whole_asset" }));
    expect(projectModelView(input, { view: "full" })).toBe(input);
  });
});
