import { describe, expect, it } from "vitest";
import { inspectBrowserSectionSnapshot } from "../../../src/engine/admission/admission-tokens";
import { createTrustedHostReadProviderJson, readRetainedSection } from "../../../src/engine/read/read-provider";
import { refusalCode } from "../../../src/engine/base/refusal";
import { hasUnresolvedReadDependencies, selectedContext } from "../../../src/engine/read/retained-plan";
import {
  closePreparation,
  consumePreparation,
  createRetainedSectionReadAuthorityJson,
  getRetainedSectionBrowserContract,
  inspectRetainedSectionPreparation,
  prepareRetainedSectionRead,
} from "../../../src/engine/read/retained-prepare";
import { admitRetainedSectionRequestJson } from "../../../src/engine/read/retained-request";
import { admitted, decisionFor, requestJson, selection, type Json, type RequestShape } from "../read-fixtures";
import { catchOf } from "../refusals";

const allow = createRetainedSectionReadAuthorityJson(() => true);
const shared = admitted();

function requestToken(shape: RequestShape): object {
  const result = admitRetainedSectionRequestJson(requestJson(shape)) as Json;
  if (result.status !== "admitted_request") throw new Error(JSON.stringify(result));
  return result.request;
}

async function prepare(shape: RequestShape, authority: object = allow, snapshot?: object): Promise<Json> {
  return (await prepareRetainedSectionRead(snapshot ?? (await shared).snapshot, requestToken(shape), authority)) as Json;
}

function failureOf(result: Json): { detail: string; code: string; stage: string } {
  expect(result.status).toBe("rejected");
  return { detail: result.detail, code: result.diagnostic.code, stage: result.diagnostic.stage };
}

function nodeIds(snapshot: object): Map<string, string> {
  const data = inspectBrowserSectionSnapshot(snapshot) as Json;
  return new Map(data.ir.nodes.map((n: Json) => [`${n.target.kind}/${n.target.id}`, n.id]));
}

describe("selection", () => {
  it("reads a judgment selected twice once, in catalog order", async () => {
    const result = await prepare({ mode: "exact_selection", selection: selection("judgment-clouds", "judgment-rain", "judgment-clouds") });
    expect(result.status).toBe("prepared");
    const data = inspectRetainedSectionPreparation(result.prepared) as Json;
    expect(data.request.selection.judgment_ids).toEqual(["judgment-rain", "judgment-clouds"]);
    expect(data.intent).toMatchObject({ operation: "read_retained", mode: "exact_selection", physical_reads: "none", protected_operation: false });
    expect(data.intent.operation_id).toMatch(/^retained:[0-9a-f-]{36}$/);
    expect(data.signature_policy_check).toMatchObject({ basis: "immutable_origin_signature_receipt", result: "satisfied", new_signature_verification: false });
  });

  it.each([
    ["an unknown judgment", selection("judgment-snow"), "READ_SELECTION_NOT_FOUND"],
    ["another document", { ...selection("judgment-rain"), asset_id: "asset:other" }, "READ_ASSET_MISMATCH"],
    ["another version", { ...selection("judgment-rain"), asset_version: "2.0.0" }, "READ_ASSET_VERSION_MISMATCH"],
  ])("naming %s is refused at the selection stage", async (_name, chosen, code) => {
    expect(failureOf(await prepare({ mode: "exact_selection", selection: chosen }))).toEqual({ detail: "input_invalid", code, stage: "selection" });
  });

  it("plans the closure of the selected judgments and the handles it may issue", async () => {
    const { snapshot } = await shared;
    const ids = nodeIds(snapshot);
    const result = await prepare({ mode: "exact_selection", selection: selection("judgment-rain") });
    const intent = (inspectRetainedSectionPreparation(result.prepared) as Json).intent;
    expect(new Set(intent.projection_node_ids)).toEqual(
      new Set([ids.get("asset/weather-signs-0001"), ids.get("judgment/judgment-rain"), ids.get("judgment/judgment-clouds"), ids.get("reason/reason-west")]),
    );
    // Clouds is projected but not selected, so a handle may be issued for it; the definition rain points at is reachable too.
    const targets = intent.issuable_handle_scopes.map((t: Json) => t.target.id);
    expect(targets).toContain("judgment-clouds");
    expect(targets).toContain("material-cloud-base");
    for (const t of intent.issuable_handle_scopes) expect(t.anchor).toEqual({ kind: "selection_set", selection: selection("judgment-rain") });
  });

  it("a whole read may issue a handle for every target anchored at the asset, and only for those", async () => {
    const { snapshot } = await shared;
    const graph = (inspectBrowserSectionSnapshot(snapshot) as Json).ir;
    const result = await prepare({ mode: "whole_asset" });
    const intent = (inspectRetainedSectionPreparation(result.prepared) as Json).intent;
    const atAsset = graph.expansion_targets.filter((t: Json) => t.anchor.kind === "asset");
    expect(graph.expansion_targets.length).toBeGreaterThan(atAsset.length);
    // Every projected node is described inline, so each remaining target is issuable, in graph order.
    const projected = new Set(intent.projection_node_ids);
    const described = atAsset.filter((t: Json) => !projected.has(nodeIds(snapshot).get(`${t.target.kind}/${t.target.id}`)));
    expect(intent.issuable_handle_scopes).toEqual(described.map((t: Json) => ({ anchor: { kind: "asset" }, target: t.target, scope: t.scope })));
  });

  it("a catalog read plans no projection and needs no handle", async () => {
    const result = await prepare({ mode: "catalog" });
    const intent = (inspectRetainedSectionPreparation(result.prepared) as Json).intent;
    expect(intent.projection_node_ids).toEqual([]);
    expect(intent.issuable_handle_scopes).toEqual([]);
    expect(intent.descriptor_node_ids.length).toBeGreaterThan(0);
  });
});

describe("authority and origin", () => {
  it.each([
    ["raises", () => {
      throw new Error("no");
    }],
    ["answers a truthy value other than true", () => "yes"],
    ["answers false", async () => false],
  ])("an authority callback that %s denies the read", async (_name, callback) => {
    const result = await prepare({ mode: "catalog" }, createRetainedSectionReadAuthorityJson(callback));
    expect(failureOf(result)).toEqual({ detail: "authority_denied", code: "READ_CORE_CAPABILITY_UNAVAILABLE", stage: "core" });
  });

  it("the callback sees the request, the intent and its digest", async () => {
    let seen: Json | null = null;
    await prepare({ mode: "whole_asset" }, createRetainedSectionReadAuthorityJson((context: Json) => ((seen = context), true)));
    expect(seen).not.toBeNull();
    expect(Object.keys(seen as unknown as Json).sort()).toEqual(
      ["asset", "contract", "intent", "intent_digest", "request", "signature_policy", "signature_policy_digest", "tuple"],
    );
    expect((seen as unknown as Json).intent_digest).toMatch(/^sha256:[0-9a-f]{64}$/);
    expect(Object.isFrozen(seen)).toBe(true);
  });

  it("refuses tokens it did not issue", async () => {
    const { snapshot } = await shared;
    const request = requestToken({ mode: "catalog" });
    expect(failureOf((await prepareRetainedSectionRead(snapshot, {}, allow)) as Json)).toEqual({ detail: "input_invalid", code: "READ_INPUT_INVALID", stage: "input" });
    expect(failureOf((await prepareRetainedSectionRead({}, request, allow)) as Json)).toEqual({ detail: "origin_untrusted", code: "READ_SNAPSHOT_UNATTESTED", stage: "core" });
    expect(failureOf((await prepareRetainedSectionRead(snapshot, request, {})) as Json)).toEqual({ detail: "authority_untrusted", code: "READ_CORE_CAPABILITY_UNAVAILABLE", stage: "core" });
  });

  it("a policy that requires a signature is not satisfied by an unsigned document", async () => {
    const strict = createRetainedSectionReadAuthorityJson(() => true, JSON.stringify({ requireSignature: true, expectedPublicKeyHex: null }));
    expect(failureOf(await prepare({ mode: "catalog" }, strict))).toEqual({
      detail: "signature_policy_unsatisfied",
      code: "READ_CORE_INVALID",
      stage: "core",
    });
  });

  it("an authority needs a function and a valid policy", () => {
    expect(refusalCode(catchOf(() => createRetainedSectionReadAuthorityJson("yes")))).toBe("RETAINED_AUTHORITY_CALLBACK");
    expect(refusalCode(catchOf(() => createRetainedSectionReadAuthorityJson(() => true, '{"requireSignature":1}')))).toBe("SECTION_TYPED_SHAPE");
    expect(getRetainedSectionBrowserContract().id).toBe("velm.retained-sections-browser");
  });
});

describe("handles against snapshots", () => {
  it("a handle issued for one admission is stale after the same file is admitted again", async () => {
    const first = await shared;
    const second = await admitted(undefined, first.bytes);
    const provider = createTrustedHostReadProviderJson((input: Json) => decisionFor(input), () => true);
    const prepared = (await prepare({ mode: "whole_asset" })).prepared;
    const whole = (await readRetainedSection(prepared, provider)) as Json;
    const handle = whole.envelope.content.expansion_handles[0];
    expect(failureOf(await prepare({ mode: "expand", handle }, allow, second.snapshot))).toEqual({
      detail: "handle_invalid",
      code: "READ_HANDLE_STALE",
      stage: "handle",
    });
    const tampered = { ...handle, scope: handle.scope.slice(0, 1) };
    expect(failureOf(await prepare({ mode: "expand", handle: tampered }))).toMatchObject({ code: "READ_HANDLE_SCOPE_MISMATCH", stage: "handle" });
    // A handle anchored on the asset, sent with a selection, no longer matches the read's anchor.
    expect(failureOf(await prepare({ mode: "expand", handle, selection: selection("judgment-rain") }))).toMatchObject({
      code: "READ_HANDLE_ASSET_MISMATCH",
    });
  });

  it("a preparation is consumed once and closing drops its data", async () => {
    const { prepared } = await prepare({ mode: "catalog" });
    expect(consumePreparation(prepared)?.phase).toBe("reserved");
    expect(consumePreparation(prepared)).toBeUndefined();
    closePreparation(prepared);
    expect(inspectRetainedSectionPreparation(prepared)).toBeUndefined();
  });
});

describe("selected context and unresolved dependencies", () => {
  it("trims the asset declaration and lists what lies outside the selection", async () => {
    const { snapshot } = await shared;
    const graph = (inspectBrowserSectionSnapshot(snapshot) as Json).ir;
    const ids = nodeIds(snapshot);
    const context = selectedContext(graph, [ids.get("asset/weather-signs-0001") as string, ids.get("judgment/judgment-rain") as string]);
    expect(context.closure[0]?.value.reading_order).toBeUndefined();
    expect(graph.nodes[0].value.reading_order).toBeDefined();
    expect(context.catalog.map((c) => c.judgment_id)).toEqual(["judgment-rain"]);
    expect(context.omissions).toEqual([
      { state: "explicitly_omitted", target: ids.get("asset/weather-signs-0001"), field: "reading_order", reason: "not_in_mode", expandable: false, handle_id: null },
    ]);
    expect(() => selectedContext(graph, [ids.get("judgment/judgment-rain") as string, ids.get("judgment/judgment-rain") as string])).toThrow(
      "Invalid selected context nodes",
    );
    expect(() => selectedContext(graph, ["judgment:nowhere"])).toThrow("Invalid selected context nodes");
  });

  it("a judgment may point at the judgment of another document that replaces it", () => {
    const other = { asset_id: "asset:other", asset_version: "1", judgment_version: "1" };
    const node = (role: string, lifecycle?: Json): Json => ({
      id: `${role}:1`,
      role,
      target: { kind: role, id: "x" },
      value: lifecycle === undefined ? {} : { lifecycle },
    });
    const entry = (mandatory: boolean, kind = "judgment") => ({ source: { kind: "judgment", id: "x" }, target: { kind, id: "far", asset: other }, mandatory });
    const replaced = { status: "superseded", superseded_by: [{ asset: other, judgment_id: "far" }], statement: "Moved." };
    const cases: Array<[Json[], Json[], boolean]> = [
      [[entry(false)], [node("judgment")], false],
      [[entry(true)], [node("judgment")], true],
      [[entry(true)], [node("judgment", replaced)], false],
      [[entry(true, "material")], [node("judgment", replaced)], true],
      [[entry(true)], [], false],
    ];
    for (const [entries, nodes, expected] of cases) expect(hasUnresolvedReadDependencies(entries, nodes as never)).toBe(expected);
  });
});
