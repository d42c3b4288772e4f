import { describe, expect, it } from "vitest";
import { writePayloadDocument } from "../../../../tools/velm-writer/payload-document";
import { OVERVIEW_READ_CONTRACT, projectAssetOverview } from "../../../src/engine/views/asset-overview";
import { projectModelView } from "../../../src/engine/views/model-view";
import { byteSize } from "../../../src/engine/views/projection-common";
import { admitted } from "../read-fixtures";
import { readEnvelope, viewEdges } from "../view-envelopes";
import { richPayload, type Json } from "../view-fixtures";
import { thrown } from "../refusals";

const resultOf = (envelope: Json) => ({ channel: "read_envelope", envelope, admission_rejection: null, control: null, transport_failure: null });
const overviewOf = (input: unknown, options = {}) => projectAssetOverview(input, options) as Json;

const rich = () => richPayload({ worldview: true, conflict: true, examples: 2, assetBoundary: true });
/** Enough examples that their header prose outweighs the truncation diagnostic. */
const many = () => richPayload({ worldview: true, conflict: true, examples: 30 });

describe("asset overview", () => {
  it("returns inputs it cannot summarise unchanged", () => {
    for (const input of [null, {}, resultOf({ status: "rejected" }), { channel: "no_body_control" }]) expect(projectAssetOverview(input)).toBe(input);
  });

  it("summarises a whole-document read: header, catalog and counts, with no worldview member when there is none", async () => {
    const envelope = await readEnvelope({ mode: "whole_asset" });
    const overview = overviewOf(resultOf(envelope));
    expect(overview).toMatchObject({
      overview: OVERVIEW_READ_CONTRACT,
      status: "ready",
      request_id: envelope.request_id,
      snapshot_id: envelope.snapshot_id,
      asset: { asset_id: "asset:weather-signs", title: "Reading the weather from the sky" },
      highest_question: "Will it rain here within the next hours?",
      misuse: [{ id: "misuse-climate", statement: "Not a statement about climate." }],
      counts: { judgments: 3, sections: 0, revisions: 0, shared_declarations: 0, sources: 0, examples: 0, conflicts: 0 },
    });
    expect(overview).not.toHaveProperty("worldview");
    expect(overview).not.toHaveProperty("conflicts");
    expect(overview.catalog.map((c: Json) => c.judgment_id)).toEqual(["judgment-rain", "judgment-umbrella", "judgment-clouds"]);
    expect(overviewOf(envelope)).toEqual(overview);
    expect(overviewOf(projectModelView(resultOf(envelope)))).toMatchObject({ counts: overview.counts, catalog: overview.catalog });
  });

  it("summarises an admitted snapshot from its graph", async () => {
    const payload = rich();
    const { snapshot } = await admitted(viewEdges, writePayloadDocument(payload, { structure: viewEdges }).bytes);
    const overview = overviewOf(snapshot);
    expect(overview).toMatchObject({
      worldview: ["Weather comes from the west."],
      value_order: ["safety", "comfort"],
      conflicts: [{ id: "relationship-disagree", participants: ["judgment-rain", "judgment-umbrella"] }],
      boundaries: [{ id: "boundary-storms", effect: "limit", statement: "Says nothing about thunderstorms." }],
      counts: { judgments: 2, examples: 2, shared_declarations: 2, conflicts: 1 },
      trust: { semantic_status: "verified_whole_graph" },
    });
    expect(overview.examples.every((e: Json) => e.handle_id === undefined)).toBe(true);
  });

  it("gives deferred headers their handles unless handles are left out", async () => {
    const envelope = await readEnvelope({ mode: "whole_asset" }, rich());
    const withHandles = overviewOf(resultOf(envelope));
    const handles = new Map(envelope.content.expansion_handles.map((h: Json) => [`${h.target.kind}|${h.target.id}`, h.handle_id]));
    for (const example of withHandles.examples) expect(example.handle_id).toBe(handles.get(`example|${example.id}`));
    const without = overviewOf(resultOf(envelope), { includeHandles: false });
    expect(without.examples.every((e: Json) => e.handle_id === undefined)).toBe(true);
  });
});

describe("overview budget", () => {
  it("refuses an overview over its budget with the required and limit bytes", async () => {
    const input = resultOf(await readEnvelope({ mode: "whole_asset" }, many()));
    const size = byteSize(overviewOf(input));
    const error = thrown(() => overviewOf(input, { maxBytes: size - 1 }));
    expect(error).toBeInstanceOf(RangeError);
    expect(error).toMatchObject({ code: "READ_BUDGET_INSUFFICIENT", message: "Asset overview exceeds maxBytes", requiredBytes: size, limitBytes: size - 1 });
  });

  it("drops the auxiliary headers one at a time and stops as soon as it fits", async () => {
    const input = resultOf(await readEnvelope({ mode: "whole_asset" }, many()));
    const full = overviewOf(input);
    const tiersAt = (maxBytes: number): string[] => {
      try {
        return overviewOf(input, { maxBytes, budgetStrategy: "degrade" }).truncation_diagnostic.tiers_applied;
      } catch {
        return ["floor"];
      }
    };
    // The smallest budget that the header prose tier alone satisfies.
    let low = 0;
    let high = byteSize(full) - 1;
    while (low < high) {
      const mid = Math.floor((low + high) / 2);
      if (tiersAt(mid).length === 1) high = mid;
      else low = mid + 1;
    }
    const prose = overviewOf(input, { maxBytes: low, budgetStrategy: "degrade" });
    expect(prose.truncation_diagnostic.tiers_applied).toEqual(["tier5_auxiliary_header_prose"]);
    for (const example of prose.examples) expect(Object.keys(example).sort()).toEqual(["adopted_judgment_ids", "example_kind", "id"]);
    expect(prose.truncation_diagnostic.actual_bytes).toBe(byteSize(prose));
    const headers = overviewOf(input, { maxBytes: low - 1, budgetStrategy: "degrade" });
    expect(headers.truncation_diagnostic.tiers_applied).toEqual(["tier5_auxiliary_header_prose", "tier5_auxiliary_headers"]);
    expect(headers.truncation_diagnostic.omitted[1].fields).toEqual(["examples"]);
    expect(headers).not.toHaveProperty("examples");
    expect(headers.sources ?? headers.shared_declarations).toBeDefined();
  });

  it("fails at the floor with the catalog reduced to its judgment ids", async () => {
    const input = resultOf(await readEnvelope({ mode: "whole_asset" }, many()));
    const error = thrown(() => overviewOf(input, { maxBytes: 100, budgetStrategy: "degrade" }));
    expect(error).toMatchObject({ code: "READ_BUDGET_INSUFFICIENT", message: "Asset overview safety floor exceeds maxBytes", limitBytes: 100 });
    expect(error.truncation_diagnostic.omitted.at(-1)).toEqual({ tier: "tier1_catalog_focus", fields: ["catalog[].focus"] });
    const floor = overviewOf(input, { maxBytes: error.floorBytes, budgetStrategy: "degrade" });
    expect(byteSize(floor)).toBeLessThanOrEqual(error.floorBytes);
    expect(floor.catalog.map((c: Json) => c.judgment_id)).toEqual(["judgment-rain", "judgment-umbrella"]);
    expect(floor.misuse).toBeDefined();
    expect(floor.counts.examples).toBe(30);
  });
});
