import { describe, expect, it } from "vitest";
import { compactReadResult, COMPACT_READ_CONTRACT } from "../../../src/engine/views/compact-read";
import { MODEL_VIEW_CONTRACT, projectModelView } from "../../../src/engine/views/model-view";
import { byteSize } from "../../../src/engine/views/projection-common";
import { readEnvelope, readResult } from "../view-envelopes";
import { richGraph, type Json } from "../view-fixtures";
import { thrown } from "../refusals";

const selection = (...ids: string[]) => ({ asset_id: "asset:weather-signs", asset_version: "1.0.0", judgment_ids: ids });
const resultOf = (envelope: Json) => ({ channel: "read_envelope", envelope, admission_rejection: null, control: null, transport_failure: null });
const compact = (view: unknown, options = {}) => compactReadResult(view, options) as Json;

async function selectionView(...ids: string[]): Promise<Json> {
  return projectModelView(resultOf(await readEnvelope({ mode: "exact_selection", selection: selection(...ids) }))) as Json;
}

/**
 * A body model view made by hand from a graph with three judgments: rain and
 * umbrella in conflict, umbrella complementing clouds. Selecting rain puts
 * umbrella one brake hop away and clouds two hops away.
 */
function relationView(): Json {
  const graph = richGraph({ conflict: true });
  const rain = graph.nodes.find((n) => n.role === "judgment" && n.target.id === "judgment-rain")!;
  const clouds = structuredClone(rain);
  clouds.id = "judgment:clouds";
  clouds.target = { kind: "judgment", id: "judgment-clouds" };
  clouds.value = { ...clouds.value, id: "judgment-clouds", focus: "Are the clouds lowering?" };
  const relationships = [
    ...(graph.relationships as Json[]),
    {
      id: "relationship-complement",
      kind: { term: "complement" },
      direction: "undirected",
      participants: [
        { judgment_ref: "judgment-umbrella", role: { term: "supplement" } },
        { judgment_ref: "judgment-clouds", role: { term: "base" } },
      ],
      operator: { term: "complements" },
      effect: { term: "adds_perspective" },
      statement: "Clouds add to the umbrella rule.",
    },
  ];
  return {
    view_contract: MODEL_VIEW_CONTRACT,
    view: "body",
    status: "ready",
    fingerprint: { asset: graph.asset, snapshot_id: "section-snapshot:x", request_id: "request-x" },
    content: {
      declarations: graph.nodes.filter((n) => n.role === "asset_declaration"),
      catalog: graph.catalog,
      selected: selection("judgment-rain"),
      closure: [...graph.nodes.filter((n) => n.role !== "asset_declaration"), clouds],
      references: [],
      relationships,
      missing: [],
    },
  };
}

describe("compact read inputs", () => {
  it("returns anything but a body model view unchanged", () => {
    for (const input of [null, { view_contract: MODEL_VIEW_CONTRACT, view: "full", status: "ready", content: {} }, resultOf({})]) {
      expect(compactReadResult(input)).toBe(input);
    }
  });

  it.each([
    [{ maxBytes: -1 }, "maxBytes must be a non-negative safe integer"],
    [{ maxBytes: 1.5 }, "maxBytes must be a non-negative safe integer"],
    [{ budgetStrategy: "trim" }, "budgetStrategy must be 'reject' or 'degrade'"],
    [{ includeHandles: "yes" }, "includeHandles must be a boolean"],
    [{ maxInlineBrakeHops: 0 }, "maxInlineBrakeHops must be a positive safe integer"],
    [{ target: { kind: "judgment", id: "" } }, "target must be an object with non-empty string kind and id"],
  ])("refuses the option %j", (options, message) => {
    const error = thrown(() => compactReadResult(null, options as never));
    expect(error).toBeInstanceOf(TypeError);
    expect(error.message).toBe(message);
  });
});

describe("compact record", () => {
  it("keeps the selected judgment's pruned body and reduces its neighbour", async () => {
    const record = compact(await selectionView("judgment-umbrella"));
    expect(record).toMatchObject({ compact: COMPACT_READ_CONTRACT, view_contract: MODEL_VIEW_CONTRACT, view: "body", status: "ready" });
    expect(record.asset).toMatchObject({ asset_id: "asset:weather-signs", title: "Reading the weather from the sky", summary: "When clouds and wind say rain is near." });
    expect(record.judgments.map((j: Json) => j.id)).toEqual(["judgment-umbrella"]);
    const body = record.judgments[0].body;
    for (const key of ["result_contract", "method_interpretation", "id", "focus"]) expect(body).not.toHaveProperty(key);
    expect(body.formation_rule.condition_refs).toEqual(["condition-wind"]);
    expect(record.related_judgments).toEqual([expect.objectContaining({ id: "judgment-rain", state: "reduced" })]);
    expect(record.related_judgments[0].handle_id).toMatch(/^retained-handle:/);
    expect(record.loaded_judgment_ids).toEqual(["judgment-umbrella", "judgment-rain"]);
    expect(record.declarations.misuse).toEqual({ state: "provided", value: [{ id: "misuse-climate", statement: "Not a statement about climate." }] });
    expect(record).not.toHaveProperty("local_restrictions");
    const withoutHandles = compact(await selectionView("judgment-umbrella"), { includeHandles: false });
    expect(withoutHandles.related_judgments[0]).not.toHaveProperty("handle_id");
  });

  it("drops a text result that only repeats the core statement", async () => {
    const record = compact(await selectionView("judgment-rain"));
    const body = record.judgments[0].body;
    expect(body).not.toHaveProperty("result");
    expect(body.boundaries.state).toBe("provided");
    expect(record.reasons.map((r: Json) => r.id)).toEqual(["reason-west"]);
    expect(record.materials.map((m: Json) => m.id)).toEqual(["material-cloud-base"]);
  });

  it("lists the catalog of a catalog read with the document's orientation", async () => {
    const view = projectModelView(await readResult({ mode: "catalog" })) as Json;
    const record = compact(view);
    expect(record.status).toBe("catalog_only");
    expect(record).not.toHaveProperty("judgments");
    expect(record.highest_question).toBe("Will it rain here within the next hours?");
    expect(record.catalog).toEqual([
      { judgment_id: "judgment-rain", focus: "Will it rain here before evening?" },
      { judgment_id: "judgment-umbrella", focus: "When should I carry an umbrella?" },
      { judgment_id: "judgment-clouds", focus: "Are the clouds lowering?" },
    ]);
    expect(record.asset).toMatchObject({ title: "Reading the weather from the sky", asset_uid: "weather-signs-0001", history: { coverage: "complete" } });
  });

  it("folds related judgments beyond the brake hop limit", () => {
    const record = compact(relationView(), { maxInlineBrakeHops: 1 });
    expect(record.judgments.map((j: Json) => j.id)).toEqual(["judgment-rain"]);
    expect(record.related_judgments.map((j: Json) => j.id)).toEqual(["judgment-umbrella"]);
    expect(record.folded_transitive_judgments).toEqual([{ id: "judgment-clouds", focus: "Are the clouds lowering?", hop: 2 }]);
    const unlimited = compact(relationView());
    expect(unlimited.related_judgments.map((j: Json) => j.id)).toEqual(["judgment-umbrella", "judgment-clouds"]);
    expect(unlimited.relationships.map((r: Json) => r.id)).toEqual(["relationship-disagree"]);
  });

  it("builds a targeted record, and names a target not in the view as missing", async () => {
    const view = await selectionView("judgment-rain");
    const judgment = compact(view, { target: { kind: "judgment", id: "judgment-rain" } });
    expect(judgment.expanded_target).toEqual({ kind: "judgment", id: "judgment-rain" });
    expect(judgment.judgments.map((j: Json) => j.id)).toEqual(["judgment-rain"]);
    expect(judgment.reasons.map((r: Json) => r.id)).toEqual(["reason-west"]);
    const missing = compact(view, { target: { kind: "example", id: "example-none" } });
    expect(missing.missing).toEqual([{ target: { kind: "example", id: "example-none" }, reason: "not_in_view" }]);
    const material = compact(view, { target: { kind: "material", id: "material-cloud-base" } });
    expect(material.materials).toEqual([expect.objectContaining({ id: "material-cloud-base", term: "cloud base" })]);
  });
});

describe("compact budget", () => {
  it("refuses a record one byte over its budget, naming its size", async () => {
    const view = await selectionView("judgment-rain");
    const size = byteSize(compact(view));
    expect(compact(view, { maxBytes: size })).toEqual(compact(view));
    const error = thrown(() => compact(view, { maxBytes: size - 1 }));
    expect(error).toBeInstanceOf(RangeError);
    expect(error).toMatchObject({ code: "READ_BUDGET_INSUFFICIENT", message: "Compact read exceeds maxBytes", requiredBytes: size });
  });

  it("stops after the auxiliary tier when that is enough, keeping the reasons", async () => {
    const view = structuredClone(await selectionView("judgment-rain"));
    const items = Array.from({ length: 40 }, (_, i) => ({ id: `material-${i}`, kind: "material", display_name: `A deferred material ${i}` }));
    view.content.deferred_summary = { total: 40, counts_by_kind: { material: 40 }, items };
    const size = byteSize(compact(view));
    const onlyTier5 = (bytes: number): boolean => {
      try {
        return compact(view, { maxBytes: bytes, budgetStrategy: "degrade" }).truncation_diagnostic.tiers_applied.length === 1;
      } catch {
        return false;
      }
    };
    let low = 0;
    let high = size - 1;
    while (low < high) {
      const mid = Math.floor((low + high) / 2);
      if (onlyTier5(mid)) high = mid;
      else low = mid + 1;
    }
    const record = compact(view, { maxBytes: low, budgetStrategy: "degrade" });
    expect(record.truncation_diagnostic).toMatchObject({
      code: "READ_COMPACT_DEGRADED",
      policy: "rfc-0005-safety-first",
      budget_bytes: low,
      untruncated_bytes: size,
      tiers_applied: ["tier5_auxiliary"],
      safety_floor_preserved: true,
      actual_bytes: byteSize(record),
    });
    expect(record.truncation_diagnostic.omitted[0].fields).toEqual(expect.arrayContaining(["asset.summary", "asset.created_at"]));
    expect(record.reasons.map((r: Json) => r.id)).toEqual(["reason-west"]);
    expect(byteSize(record)).toBeLessThanOrEqual(low);
    expect(compact(view, { maxBytes: low - 1, budgetStrategy: "degrade" }).truncation_diagnostic.tiers_applied.length).toBeGreaterThan(1);
  });

  it("refuses when even the safety floor does not fit, and never drops the selected body", async () => {
    const view = await selectionView("judgment-rain");
    const error = thrown(() => compact(view, { maxBytes: 50, budgetStrategy: "degrade" }));
    expect(error).toMatchObject({ code: "READ_BUDGET_INSUFFICIENT", message: "Compact read safety floor exceeds maxBytes" });
    expect(error.floorBytes).toBeGreaterThan(50);
    expect(error.truncation_diagnostic.tiers_applied).toEqual([
      "tier5_auxiliary",
      "tier4_examples_and_background_materials",
      "tier3_reasons_and_method_components",
      "tier2_support_and_complement_peers",
      "tier1_worldview_and_peer_scope",
    ]);
    const floor = compact(view, { maxBytes: error.floorBytes, budgetStrategy: "degrade" });
    expect(floor.judgments[0].body.boundaries.state).toBe("provided");
    expect(floor.judgments[0].body.scope).toBeDefined();
    expect(floor.declarations.misuse.value).toHaveLength(1);
  });
});
