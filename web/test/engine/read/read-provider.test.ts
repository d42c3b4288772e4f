import { describe, expect, it } from "vitest";
import { inspectBrowserSectionSnapshot } from "../../../src/engine/admission/admission-tokens";
import type { StructureChecks } from "../../../src/engine/model/ir";
import { stageOf } from "../../../src/engine/read/read-envelope";
import { foldOmissions } from "../../../src/engine/read/read-projection";
import { getAssetOverviewMetadata, getCatalogOrientation } from "../../../src/engine/model/reading-aids";
import { createTrustedHostReadProviderJson, readRetainedSection, registeredHandleIds } from "../../../src/engine/read/read-provider";
import { fixed, jcs, size } from "../../../src/engine/read/read-protocol-text";
import { refusalCode } from "../../../src/engine/base/refusal";
import { createRetainedSectionReadAuthorityJson, prepareRetainedSectionRead } from "../../../src/engine/read/retained-prepare";
import { admitRetainedSectionRequestJson } from "../../../src/engine/read/retained-request";
import { admitted, decisionFor, edges, requestJson, selection, type Json, type RequestShape } from "../read-fixtures";
import { catchOf } from "../refusals";

type Observe = (input: Json) => unknown;

const allowAll = createRetainedSectionReadAuthorityJson(() => true);

async function prepared(snapshot: object, shape: RequestShape): Promise<object> {
  const admittedRequest = admitRetainedSectionRequestJson(requestJson(shape)) as Json;
  if (admittedRequest.status !== "admitted_request") throw new Error(JSON.stringify(admittedRequest));
  const result = (await prepareRetainedSectionRead(snapshot, admittedRequest.request, allowAll)) as Json;
  if (result.status !== "prepared") throw new Error(JSON.stringify(result));
  return result.prepared;
}

function provider(observe: Observe = (input) => decisionFor(input), deliver: (r: unknown) => unknown = () => true): object {
  return createTrustedHostReadProviderJson(observe, deliver);
}

async function read(snapshot: object, shape: RequestShape, p: object = provider()): Promise<Json> {
  return (await readRetainedSection(await prepared(snapshot, shape), p)) as Json;
}

function nodeIdOf(snapshot: object, kind: string, id: string): string {
  const data = inspectBrowserSectionSnapshot(snapshot) as Json;
  return data.ir.nodes.find((n: Json) => n.target.kind === kind && n.target.id === id).id;
}

function rejection(result: Json): { code: string; stage: string; detail: string } {
  expect(result.channel).toBe("read_envelope");
  expect(result.envelope.status).toBe("rejected");
  expect(result.envelope.diagnostics).toHaveLength(1);
  const [d] = result.envelope.diagnostics;
  return { code: d.code, stage: d.stage, detail: result.envelope.retained_detail };
}

const shared = admitted();

describe("reads by mode", () => {
  it("a whole-document read delivers the asset closure and defers every judgment behind a handle", async () => {
    const { snapshot } = await shared;
    const result = await read(snapshot, { mode: "whole_asset" });
    expect(result.channel).toBe("read_envelope");
    const envelope = result.envelope;
    expect(envelope).toMatchObject({ status: "ready", mode: "whole_asset", diagnostics: [] });
    const data = inspectBrowserSectionSnapshot(snapshot) as Json;
    const closureIds = envelope.content.closure.map((n: Json) => n.id);
    for (const id of data.ir.asset_closure) expect(closureIds).toContain(id);
    const judgments = envelope.content.asset_index.filter((d: Json) => d.target.kind === "judgment");
    expect(judgments).toHaveLength(3);
    for (const d of judgments) {
      expect(d.body_delivery).toBe("deferred");
      expect(d.handle_id).toMatch(/^retained-handle:/);
    }
    const judgmentOmissions = envelope.omissions.filter((o: Json) => o.field === "judgment");
    expect(judgmentOmissions).toHaveLength(3);
    for (const o of judgmentOmissions) expect(o).toMatchObject({ reason: "not_requested", expandable: true });
    const handleIds = envelope.content.expansion_handles.map((h: Json) => h.handle_id);
    expect(judgmentOmissions.every((o: Json) => handleIds.includes(o.handle_id))).toBe(true);
    expect(envelope.budget.actual_bytes).toBe(fixed(size(envelope)));
    expect(envelope.budget.required_bytes).toBe(envelope.budget.actual_bytes);
    expect(Object.isFrozen(result)).toBe(true);
  });

  it("a catalog read has no handles and no omissions", async () => {
    const { snapshot } = await shared;
    const result = await read(snapshot, { mode: "catalog" });
    const envelope = result.envelope;
    expect(envelope.status).toBe("catalog_only");
    expect(envelope.omissions).toEqual([]);
    expect(envelope.content.expansion_handles).toBeUndefined();
    expect(envelope.content.catalog.map((c: Json) => c.judgment_id)).toEqual(["judgment-rain", "judgment-umbrella", "judgment-clouds"]);
    expect(envelope.content.catalog_overview).toMatchObject({
      title: "Reading the weather from the sky",
      version: "1.0.0",
      highest_question: "Will it rain here within the next hours?",
    });
    // The orientation and overview records ride beside the content, outside its text.
    const orientation = getCatalogOrientation(envelope.content) as Json;
    expect(orientation).toMatchObject({ asset_uid: "weather-signs-0001" });
    expect(typeof orientation.summary).toBe("string");
    expect(getAssetOverviewMetadata(envelope.content)).not.toBeNull();
    expect(jcs(envelope)).not.toContain(orientation.summary);
  });

  it("whole and selection reads carry the overview metadata beside their content; expansions do not", async () => {
    const { snapshot } = await shared;
    const p = provider();
    const whole = (await read(snapshot, { mode: "whole_asset" }, p)).envelope;
    expect(getAssetOverviewMetadata(whole.content)).toMatchObject({ highest_question: "Will it rain here within the next hours?" });
    const one = (await read(snapshot, { mode: "exact_selection", selection: selection("judgment-rain") }, p)).envelope;
    expect(getAssetOverviewMetadata(one.content)).not.toBeNull();
    const handle = whole.content.expansion_handles[0];
    const expanded = (await read(snapshot, { mode: "expand", handle }, p)).envelope;
    expect(getAssetOverviewMetadata(expanded.content)).toBeNull();
    expect(getCatalogOrientation(whole.content)).toBeNull();
  });

  it("selected judgments whose closure holds a third deliver it but describe it as deferred with a handle", async () => {
    const { snapshot } = await shared;
    const result = await read(snapshot, { mode: "exact_selection", selection: selection("judgment-umbrella", "judgment-rain") });
    const envelope = result.envelope;
    expect(envelope.status).toBe("ready");
    expect(envelope.content.selected.judgment_ids).toEqual(["judgment-rain", "judgment-umbrella"]);
    const clouds = nodeIdOf(snapshot, "judgment", "judgment-clouds");
    expect(envelope.content.closure.map((n: Json) => n.id)).toContain(clouds);
    const byId = new Map(envelope.content.asset_index.map((d: Json) => [d.target.id, d]));
    expect(byId.get("judgment-clouds")).toMatchObject({ body_delivery: "deferred", node_ref: clouds });
    expect((byId.get("judgment-clouds") as Json).handle_id).toMatch(/^retained-handle:/);
    expect(byId.get("judgment-rain")).toMatchObject({ body_delivery: "inline" });
    expect((byId.get("judgment-rain") as Json).handle_id).toBeUndefined();
    // The asset declaration loses its reading order in a selection.
    const declaration = envelope.content.declarations[0];
    expect(declaration.value.reading_order).toBeUndefined();
    expect(envelope.omissions).toContainEqual(
      expect.objectContaining({ field: "reading_order", reason: "not_in_mode", target: declaration.id, expandable: false }),
    );
  });

  it("a handle from a whole read expands to its target's scope", async () => {
    const { snapshot } = await shared;
    const p = provider();
    const whole = await read(snapshot, { mode: "whole_asset" }, p);
    const handle = whole.envelope.content.expansion_handles.find((h: Json) => h.target.id === "judgment-rain");
    const result = await read(snapshot, { mode: "expand", handle }, p);
    expect(result.envelope).toMatchObject({ status: "ready", mode: "expand" });
    expect(result.envelope.content.closure.map((n: Json) => n.id)).toEqual(handle.scope);
    expect(result.envelope.content.expansion_handles).toEqual([]);
  });
});

describe("the snapshot", () => {
  it("is the same value after reads of every mode", async () => {
    const { snapshot } = await shared;
    const data = inspectBrowserSectionSnapshot(snapshot) as Json;
    const before = structuredClone(data);
    const p = provider();
    const whole = await read(snapshot, { mode: "whole_asset" }, p);
    await read(snapshot, { mode: "exact_selection", selection: selection("judgment-rain", "judgment-umbrella") }, p);
    await read(snapshot, { mode: "expand", handle: whole.envelope.content.expansion_handles[0] }, p);
    await read(snapshot, { mode: "catalog" }, p);
    expect(inspectBrowserSectionSnapshot(snapshot)).toEqual(before);
  });
});

describe("handles", () => {
  it("are registered only after a confirmed delivery", async () => {
    const { snapshot } = await shared;
    const refusing = provider(undefined, () => false);
    const result = await read(snapshot, { mode: "whole_asset" }, refusing);
    expect(result).toMatchObject({
      channel: "transport_failure",
      envelope: null,
      transport_failure: { code: "READ_TRANSPORT_FAILURE", semantic_cause: null, correlation: { state: "validated" }, delivery: "not_confirmed" },
    });
    expect(registeredHandleIds(refusing)).toEqual([]);
    const throwing = provider(undefined, () => {
      throw new Error("gone");
    });
    expect((await read(snapshot, { mode: "whole_asset" }, throwing)).channel).toBe("transport_failure");
    expect(registeredHandleIds(throwing)).toEqual([]);
    const confirming = provider();
    const ok = await read(snapshot, { mode: "whole_asset" }, confirming);
    expect(registeredHandleIds(confirming)).toHaveLength(ok.envelope.content.expansion_handles.length);
  });

  it("are refused by a provider that did not issue them, or when changed", async () => {
    const { snapshot } = await shared;
    const issuer = provider();
    const handle = (await read(snapshot, { mode: "whole_asset" }, issuer)).envelope.content.expansion_handles[0];
    const stranger = await read(snapshot, { mode: "expand", handle }, provider());
    expect(rejection(stranger)).toMatchObject({ code: "READ_HANDLE_UNTRUSTED", stage: "handle", detail: "handle_invalid" });
    const changed = await read(snapshot, { mode: "expand", handle: { ...handle, expires_at: handle.expires_at + 1 } }, issuer);
    expect(rejection(changed).code).toBe("READ_HANDLE_UNTRUSTED");
  });

  it("are refused under another host epoch and after they expire", async () => {
    const { snapshot } = await shared;
    let epoch = "epoch:test";
    let clock = 1_000_000;
    const p = provider((input) => decisionFor(input, {}, { id: "reader:test", epoch }, clock));
    const handle = (await read(snapshot, { mode: "whole_asset" }, p)).envelope.content.expansion_handles[0];
    expect(handle.expires_at).toBe(clock + 3_000_000);
    epoch = "epoch:restarted";
    expect(rejection(await read(snapshot, { mode: "expand", handle }, p))).toMatchObject({ code: "READ_HOST_EPOCH_MISMATCH", stage: "host" });
    epoch = "epoch:test";
    clock = handle.expires_at;
    expect(rejection(await read(snapshot, { mode: "expand", handle }, p))).toMatchObject({ code: "READ_HANDLE_EXPIRED", stage: "host" });
  });

  it("expire with the decision when it ends first", async () => {
    const { snapshot } = await shared;
    const p = provider((input) => decisionFor(input, { expires_at: 1_000_500 }));
    const handle = (await read(snapshot, { mode: "whole_asset" }, p)).envelope.content.expansion_handles[0];
    expect(handle.expires_at).toBe(1_000_500);
  });
});

describe("host decisions", () => {
  const cases: Array<[string, Observe, string, string]> = [
    ["an hour and one millisecond of validity", (i) => decisionFor(i, { issued_at: 0, expires_at: 3_600_001, current_ms: 10 }), "READ_HOST_CONTEXT_UNTRUSTED", "host_invalid"],
    ["another request id", (i) => decisionFor(i, { request_id: "request-other" }), "READ_HOST_CONTEXT_UNTRUSTED", "host_invalid"],
    ["text that is not JSON", () => "{", "READ_HOST_CONTEXT_UNTRUSTED", "host_invalid"],
    ["an extra member", (i) => decisionFor(i, { note: "x" }), "READ_HOST_CONTEXT_UNTRUSTED", "host_invalid"],
    ["a clock before the issue time", (i) => decisionFor(i, { issued_at: 2_000_000, expires_at: 2_500_000 }), "READ_HOST_TIME_INVALID", "host_invalid"],
    ["a clock at the expiry", (i) => decisionFor(i, { issued_at: 0, expires_at: 1_000_000 }), "READ_HOST_CONTEXT_EXPIRED", "host_invalid"],
    ["a scope without the projected nodes", (i) => decisionFor(i, { scope: [] }), "READ_SCOPE_DENIED", "host_invalid"],
    ["a denial", (i) => decisionFor(i, { decision: "deny" }), "READ_HOST_DENIED", "host_invalid"],
    [
      "a callback that throws",
      () => {
        throw new Error("host down");
      },
      "READ_CORE_CAPABILITY_UNAVAILABLE",
      "internal_capability_unavailable",
    ],
  ];

  it.each(cases)("%s is refused", async (_name, observe, code, detail) => {
    const { snapshot } = await shared;
    const result = await read(snapshot, { mode: "whole_asset" }, provider(observe));
    expect(rejection(result)).toMatchObject({ code, detail });
    expect(result.envelope.receipt).toMatchObject({ receipt_id: "receipt:request-1", delivery: "not_delivered", disclosed_at: null });
    expect(result.envelope.states.read_permission).toBe(code === "READ_HOST_DENIED" ? "denied" : "not_evaluated");
    if (code === "READ_CORE_CAPABILITY_UNAVAILABLE") expect(result.envelope.diagnostics[0].stage).toBe("core");
  });

  it.each([
    ["drops a node the projection needs", (scope: string[]) => scope.slice(1), "READ_SCOPE_DENIED"],
    // Every node of the host's scope is one the read needs; the last are added for its descriptors and issuable targets.
    ["drops its last node", (scope: string[]) => scope.slice(0, -1), "READ_SCOPE_DENIED"],
    ["drops a node in its middle", (scope: string[]) => scope.filter((_, i) => i !== Math.floor(scope.length / 2)), "READ_SCOPE_DENIED"],
    ["lists the same nodes in another order", (scope: string[]) => [...scope].reverse(), "ready"],
  ])("a second decision whose scope %s is checked again", async (_name, change, expected) => {
    const { snapshot } = await shared;
    let decisions = 0;
    const p = provider((input) => {
      decisions += 1;
      const text = decisionFor(input);
      if (decisions === 1) return text;
      const decision = JSON.parse(text);
      return JSON.stringify({ ...decision, scope: change(decision.scope) });
    });
    const result = await read(snapshot, { mode: "whole_asset" }, p);
    expect(decisions).toBe(2);
    if (expected === "ready") expect(result.envelope.status).toBe("ready");
    else expect(rejection(result)).toMatchObject({ code: expected, detail: "host_invalid" });
  });

  it("a denial lasts for the document, host and epoch until a decision lifts it", async () => {
    const { snapshot } = await shared;
    let extra: Json = { decision: "deny" };
    const p = provider((input) => decisionFor(input, extra));
    expect(rejection(await read(snapshot, { mode: "catalog" }, p)).code).toBe("READ_HOST_DENIED");
    extra = {};
    expect(rejection(await read(snapshot, { mode: "catalog" }, p)).code).toBe("READ_HOST_DENIED");
    expect(rejection(await read(snapshot, { mode: "whole_asset" }, p)).code).toBe("READ_HOST_DENIED");
    extra = { lift_denial: true };
    expect((await read(snapshot, { mode: "catalog" }, p)).envelope.status).toBe("catalog_only");
    extra = {};
    expect((await read(snapshot, { mode: "catalog" }, p)).envelope.status).toBe("catalog_only");
  });
});

/** Objects reachable from `value` that are not frozen, by path. */
function unfrozen(value: unknown, path = "$", out: string[] = []): string[] {
  if (typeof value !== "object" || value === null) return out;
  if (!Object.isFrozen(value)) out.push(path);
  for (const [key, item] of Object.entries(value)) unfrozen(item, `${path}.${key}`, out);
  return out;
}

describe("results are frozen all the way down on every channel", () => {
  it.each([
    ["a whole read", { mode: "whole_asset" }, undefined, "read_envelope"],
    ["a read over its budget", { mode: "whole_asset", budget_bytes: 0 }, undefined, "no_body_control"],
    ["a denied read", { mode: "catalog" }, (i: Json) => decisionFor(i, { decision: "deny" }), "read_envelope"],
  ] as const)("%s", async (_name, shape, observe, channel) => {
    const { snapshot } = await shared;
    const result = await read(snapshot, shape, observe === undefined ? provider() : provider(observe));
    expect(result.channel).toBe(channel);
    expect(unfrozen(result)).toEqual([]);
  });

  it("a delivery nobody confirms", async () => {
    const { snapshot } = await shared;
    const result = await read(snapshot, { mode: "catalog" }, provider(undefined, () => false));
    expect(result.channel).toBe("transport_failure");
    expect(unfrozen(result)).toEqual([]);
  });
});

describe("budget", () => {
  it("with a budget of 0 only the no-body control comes back", async () => {
    const { snapshot } = await shared;
    const result = await read(snapshot, { mode: "whole_asset", budget_bytes: 0 });
    expect(result).toEqual({
      channel: "no_body_control",
      envelope: null,
      admission_rejection: null,
      control: {
        code: "READ_RESPONSE_BUDGET_TOO_SMALL",
        semantic_cause: "READ_BUDGET_INSUFFICIENT",
        correlation: { state: "validated", request_id: "request-1" },
        body_bytes: 0,
      },
      transport_failure: null,
    });
  });

  it("a body is delivered whole at its exact size and replaced by its rejection one byte below", async () => {
    const { snapshot } = await shared;
    const shape = { mode: "exact_selection", selection: selection("judgment-rain") };
    const first = (await read(snapshot, shape)).envelope;
    // The limit is part of the measured text, so settle the size at a limit of its own width first.
    const settled = (await read(snapshot, { ...shape, budget_bytes: Number(first.budget.actual_bytes) })).envelope;
    const n = Number(settled.budget.actual_bytes);
    const exact = (await read(snapshot, { ...shape, budget_bytes: n })).envelope;
    expect(exact.status).toBe("ready");
    expect(exact.budget).toEqual({ limit_bytes: n, required_bytes: fixed(n), actual_bytes: fixed(n) });
    const below = await read(snapshot, { ...shape, budget_bytes: n - 1 });
    expect(rejection(below)).toMatchObject({ code: "READ_BUDGET_INSUFFICIENT", stage: "budget", detail: "budget_insufficient" });
    expect(below.envelope.budget).toEqual({ limit_bytes: n - 1, required_bytes: fixed(n), actual_bytes: fixed(size(below.envelope)) });
    expect(below.envelope.states).toEqual(first.states);
    expect(below.envelope.content).toBeNull();
  });
});

describe("execution", () => {
  it("a prepared read runs once; a second run is a transport failure without correlation", async () => {
    const { snapshot } = await shared;
    const token = await prepared(snapshot, { mode: "catalog" });
    const p = provider();
    expect(((await readRetainedSection(token, p)) as Json).channel).toBe("read_envelope");
    expect(await readRetainedSection(token, p)).toEqual({
      channel: "transport_failure",
      envelope: null,
      admission_rejection: null,
      control: null,
      transport_failure: {
        code: "READ_TRANSPORT_FAILURE",
        semantic_cause: "READ_INPUT_INVALID",
        correlation: { state: "unavailable", request_id: null },
        delivery: "not_confirmed",
      },
    });
  });

  it("two concurrent runs of one preparation: one reads, the other fails", async () => {
    const { snapshot } = await shared;
    const token = await prepared(snapshot, { mode: "whole_asset" });
    const p = provider();
    const results = (await Promise.all([readRetainedSection(token, p), readRetainedSection(token, p)])) as Json[];
    expect(results.map((r) => r.channel).sort()).toEqual(["read_envelope", "transport_failure"]);
  });

  it("a provider needs function callbacks", () => {
    for (const [observe, deliver] of [[null, undefined], [() => "", "yes"]] as const) {
      expect(refusalCode(catchOf(() => createTrustedHostReadProviderJson(observe, deliver)))).toBe("RETAINED_HOST_CALLBACKS");
    }
  });

  it("an unknown provider is an untrusted host context", async () => {
    const { snapshot } = await shared;
    const result = await read(snapshot, { mode: "catalog" }, {});
    expect(result.channel).toBe("transport_failure");
    expect(result.transport_failure.semantic_cause).toBe("READ_HOST_CONTEXT_UNTRUSTED");
  });

  it("a selection with a mandatory edge into another document is refused", async () => {
    const external: StructureChecks = (registry, document) => {
      edges(registry, document);
      registry.link(
        { kind: "reason", id: "reason-west" },
        { kind: "judgment", id: "far", asset: { asset_id: "asset:elsewhere", asset_version: "1", judgment_version: "1" } },
        true,
        [],
        "/payload",
      );
    };
    const { snapshot } = await admitted(external);
    const result = await read(snapshot, { mode: "exact_selection", selection: selection("judgment-rain") });
    expect(rejection(result)).toMatchObject({ code: "READ_UNRESOLVED_EXTERNAL", stage: "projection", detail: "input_invalid" });
    // The umbrella's closure does not reach the reason, so it reads.
    const umbrella = await read(snapshot, { mode: "exact_selection", selection: selection("judgment-umbrella") });
    expect(umbrella.envelope.status).toBe("ready");
  });
});

describe("canonical text and omission folding", () => {
  it.each([
    ["READ_INPUT_INVALID", "input"],
    ["READ_SNAPSHOT_UNATTESTED", "input"],
    ["READ_CORE_CAPABILITY_UNAVAILABLE", "input"],
    ["READ_UNSUPPORTED_VERSION", "version"],
    ["READ_MIXED_VERSION_TUPLE", "version"],
    ["READ_CORE_INVALID", "core"],
    ["READ_STATIC_POLICY_INVALID", "core"],
    ["READ_UNSUPPORTED_CRITICAL", "core"],
    ["READ_ASSET_VERSION_MISMATCH", "selection"],
    ["READ_SELECTION_AMBIGUOUS", "selection"],
    ["READ_HANDLE_ASSET_MISMATCH", "handle"],
    ["READ_HANDLE_UNTRUSTED", "handle"],
    ["READ_HANDLE_EXPIRED", "host"],
    ["READ_UNRESOLVED_EXTERNAL", "projection"],
    ["READ_BUDGET_INSUFFICIENT", "budget"],
    ["READ_SCOPE_DENIED", "host"],
  ])("%s belongs to the %s stage", (code, stage) => {
    expect(stageOf(code)).toBe(stage);
  });

  it("measures UTF-8 bytes of sorted-key text and writes fixed counts", () => {
    expect(jcs({ b: 1, a: "é" })).toBe('{"a":"é","b":1}');
    expect(size({ b: 1, a: "é" })).toBe(16);
    expect(fixed(0)).toBe("0000000000000000");
    expect(fixed(9_007_199_254_740_991)).toBe("9007199254740991");
    for (const bad of [-1, 1.5, 10 ** 16, "7"]) expect(refusalCode(catchOf(() => fixed(bad)))).toBe("INVALID_COUNT");
    const nested = (levels: number): unknown => (levels === 0 ? 1 : [nested(levels - 1)]);
    const tooLarge: unknown[] = [
      { n: Number.NaN },
      new Array(10_001).fill(0),
      nested(65),
      "\ud800",
      "x".repeat(1_048_577),
      Array.from({ length: 9 }, () => "x".repeat(1_048_000)),
    ];
    for (const value of tooLarge) expect(refusalCode(catchOf(() => jcs(value)))).toBe("INVALID_JSON");
    for (const value of [new Array(10_000).fill(0), nested(64), "x".repeat(1_048_576)]) expect(() => jcs(value)).not.toThrow();
  });

  it("folds repeated omissions into a batch at the first one's place and leaves the rest", () => {
    const o = (target: string, field: string, reason: string, expandable = false, handle_id: string | null = null) => ({
      state: "explicitly_omitted",
      target,
      field,
      reason,
      expandable,
      handle_id,
    });
    const folded = foldOmissions([
      o("n1", "reading_order", "not_in_mode"),
      o("n2", "judgment", "outside_selection"),
      o("n3", "judgment", "not_requested", true, "retained-handle:1"),
      o("n4", "judgment", "outside_selection"),
      o("n5", "material", "outside_selection"),
      o("n6", "judgment", "not_requested", true, "retained-handle:1"),
    ]);
    expect(folded).toEqual([
      o("n1", "reading_order", "not_in_mode"),
      {
        state: "explicitly_omitted_batch",
        target_kind: "judgment",
        field: "judgment",
        reason: "outside_selection",
        count: 2,
        expandable: false,
        handle_id: null,
      },
      o("n3", "judgment", "not_requested", true, "retained-handle:1"),
      o("n5", "material", "outside_selection"),
      o("n6", "judgment", "not_requested", true, "retained-handle:1"),
    ]);
  });
});
