import { describe, expect, it } from "vitest";
import { samplePayload } from "../../../../tools/velm-writer/sample-payload";
import type { Payload } from "../../../src/engine/model/model";
import { checkStructure } from "../../../src/engine/structure/structure";
import * as builders from "../../../src/engine/views/view-model";
import { readEnvelope } from "../view-envelopes";
import { structuredPayload } from "../structure-fixture";
import { envelopeFromGraph, richGraph, type Json } from "../view-fixtures";
import { buildIR } from "../../../src/engine/model/ir";
import { baseManifest } from "../../../../tools/velm-writer/payload-document";

// The builders with their models typed loosely, as the tests read deep members.
const buildAssetViewModel = (...args: Parameters<typeof builders.buildAssetViewModel>): Json => builders.buildAssetViewModel(...args);
const buildJudgmentViewModel = (...args: Parameters<typeof builders.buildJudgmentViewModel>): Json => builders.buildJudgmentViewModel(...args);
const buildWholeAssetViewModel = (...args: Parameters<typeof builders.buildWholeAssetViewModel>): Json => builders.buildWholeAssetViewModel(...args);
const buildExpansionViewModel = (...args: Parameters<typeof builders.buildExpansionViewModel>): Json => builders.buildExpansionViewModel(...args);
const buildJudgmentSearchResults = (...args: Parameters<typeof builders.buildJudgmentSearchResults>): Json[] => builders.buildJudgmentSearchResults(...args);

const selection = (...ids: string[]) => ({ asset_id: "asset:weather-signs", asset_version: "1.0.0", judgment_ids: ids });
const rowsOf = (node: Json) => Object.fromEntries(node.rows.map((r: Json) => [r.label, r.value]));

/** A graph of a changed sample payload, built with no edges. */
function graphOf(change: (payload: Json) => void, changeManifest: (manifest: Json) => void = () => undefined) {
  const payload = samplePayload({ assetBoundary: true }) as Json;
  change(payload);
  const manifest = baseManifest(payload as Payload);
  changeManifest(manifest);
  return buildIR(manifest as any, payload as Payload, new Map());
}

describe("asset view model", () => {
  it("describes an admitted document from its whole-document read", async () => {
    const envelope = await readEnvelope({ mode: "whole_asset" });
    const model = buildAssetViewModel(envelope, { name: "weather.velm", bytes: new Uint8Array(12) }, Date.UTC(2025, 0, 2));
    expect(model).toMatchObject({
      publicRead: true,
      line: "current",
      scope: "asset",
      id: "asset:weather-signs",
      version: "1.0.0",
      title: "Reading the weather from the sky",
      titleOrigin: "public.asset_declaration.title",
      summary: "When clouds and wind say rain is near.",
      file: { name: "weather.velm", bytes: 12 },
      readPermission: { state: "allowed", expiresAt: "2025-01-02T00:00:00.000Z" },
      runtime: { state: "not-run" },
      contentRisk: { state: "absent", value: null, label: "未声明内容风险" },
    });
    expect(model.catalog.map((c: Json) => [c.id, c.question, c.parentRef])).toEqual([
      ["judgment-rain", "Will it rain here before evening?", null],
      ["judgment-umbrella", "When should I carry an umbrella?", "judgment-rain"],
      ["judgment-clouds", "Are the clouds lowering?", null],
    ]);
    expect(model.actors).toEqual([{ id: "actor-observer", kind: "person", name: "A valley observer" }]);
    expect(model.declarations.highestQuestion.statements).toEqual(["Will it rain here within the next hours?"]);
    expect(model.declarations.misuse).toMatchObject({ state: "provided", label: "已提供", deferredCount: 0, bodyState: "supplied" });
    expect(model.declarations.misuse.items.map((m: Json) => m.id)).toEqual(["misuse-climate"]);
    expect(model.coordinates).toMatchObject({ assetId: "asset:weather-signs", snapshotId: envelope.snapshot_id, A: envelope.digests.A.observed });
    expect(model.data.assetIndex).toEqual(envelope.content.asset_index);
  });

  it("fails without the asset declaration node", () => {
    const envelope = envelopeFromGraph(richGraph(), { keep: (n) => n.role !== "asset_declaration" });
    expect(() => buildAssetViewModel(envelope)).toThrow("current-asset-declaration-unavailable");
  });

  it("falls back to the asset id for the title", () => {
    const graph = graphOf(() => undefined, (m) => delete m.title);
    const model = buildAssetViewModel(envelopeFromGraph(graph));
    expect(model).toMatchObject({ title: "asset:weather-signs", titleOrigin: "asset_id" });
  });

  it("lists asset-wide boundaries and leaves out boundaries of single judgments", () => {
    const model = buildAssetViewModel(envelopeFromGraph(graphOf(() => undefined)));
    const boundaries = model.declarations.boundaries;
    expect(boundaries.items.map((b: Json) => b.id)).toEqual(["boundary-storms"]);
    expect(boundaries.bodyState).toBe("supplied");
    expect(rowsOf(boundaries.items[0].content)["生效方式"]).toEqual({ kind: "text", text: "常驻限制" });
  });

  it("says read boundaries apply only to named judgments when no asset-wide one is present", () => {
    const graph = graphOf((p) => {
      p.declarations.boundaries.value[0].applies_to = { kind: "judgments", judgment_refs: ["judgment-rain"] };
    });
    const boundaries = buildAssetViewModel(envelopeFromGraph(graph)).declarations.boundaries;
    expect(boundaries.items).toEqual([]);
    expect(boundaries.content).toEqual({ kind: "text", text: "已读取的限制仅适用于指定判断" });
  });

  it("counts asset boundaries still deferred in the index", () => {
    const graph = graphOf(() => undefined);
    const envelope = envelopeFromGraph(graph, { keep: (n) => n.role !== "boundary" });
    const boundaries = buildAssetViewModel(envelope).declarations.boundaries;
    expect(boundaries).toMatchObject({ deferredCount: 1, bodyState: "not-fetched", content: { kind: "text", text: "限制正文尚未完整读取" } });
  });

  it.each([
    ["present", () => true, "whole_asset", "provided", "已提供"],
    ["deferred", (n: Json) => n.role !== "misuse", "whole_asset", "deferred", "正文与适用范围尚未完整读取"],
  ])("reads misuse that is %s", (_name, keep, mode, state, stateLabel) => {
    const misuse = buildAssetViewModel(envelopeFromGraph(graphOf(() => undefined), { keep: keep as any, mode })).declarations.misuse;
    expect(misuse).toMatchObject({ state, label: stateLabel });
  });

  it("reads an empty exception collection of a whole-document read as having no global entries", () => {
    const exceptions = buildAssetViewModel(envelopeFromGraph(graphOf(() => undefined))).declarations.exceptions;
    expect(exceptions).toMatchObject({ state: "empty", label: "没有全局条目", bodyState: "supplied" });
  });

  it("names the creators from the attributions", () => {
    const graph = graphOf((p) => {
      p.attributions = { state: "provided", value: [{ role: "creator", actor_ids: ["actor-observer"], statement: "Wrote it." }, { role: "rights_holder", actor_ids: ["actor-observer"], statement: "Holds it." }] };
    });
    const model = buildAssetViewModel(envelopeFromGraph(graph));
    expect(model.creator).toEqual({ state: "provided", label: "A valley observer", actorIds: ["actor-observer"], claims: ["Wrote it."] });
    expect(model.declarations.rightsHolders.state).toBe("provided");
    expect(model.declarations.representationClaims.state).toBe("absent");
  });
});

describe("exceptions", () => {
  /** An asset-wide exception that waives or replaces the storm boundary when a condition holds. */
  function withException(effect: Json, condition: boolean) {
    return graphOf((p) => {
      p.declarations.boundaries.value[0].exception_refs = ["exception-calm"];
      p.exceptions = [{ id: "exception-calm", statement: "Calm days.", boundary_ref: "boundary-storms", when: "condition-calm", applies_to: { kind: "asset" }, effect }];
      if (condition) p.conditions.push({ id: "condition-calm", owner_ref: { kind: "exception", id: "exception-calm" }, expression: { statement: "No wind at all." } });
    });
  }

  it("shows that the condition was not read, and that it is never evaluated", () => {
    const model = buildAssetViewModel(envelopeFromGraph(withException({ kind: "waive" }, false)));
    const rows = rowsOf(model.declarations.exceptions.items[0].content);
    expect(rows["何时可以适用"]).toEqual({ kind: "text", text: "条件正文尚未读取" });
    expect(rows["作用"]).toEqual({ kind: "text", text: "豁免目标限制；其他限制继续适用" });
    expect(rows["条件评价"]).toEqual({ kind: "text", text: "当前尚未评价；不能据此认定例外已经生效" });
  });

  it("reads the condition and the replacement boundary when both are present", () => {
    const replacement = { id: "boundary-calm", statement: "Only light showers.", effect: "limit", applies_to: { kind: "asset" }, declared_by: "actor-observer" };
    const model = buildAssetViewModel(envelopeFromGraph(withException({ kind: "replace_limit", replacement }, true)));
    expect(model.declarations.boundaries.items.map((b: Json) => b.id)).toEqual(["boundary-storms"]);
    const rows = rowsOf(model.declarations.exceptions.items[0].content);
    expect(rows["何时可以适用"]).toEqual({ kind: "text", text: "No wind at all." });
    expect(rowsOf(rows["替代限制"])["生效方式"]).toEqual({ kind: "text", text: "仅在具名例外成立时适用；当前尚未评价" });
    expect(model.conditions.map((c: Json) => c.id)).toEqual(["condition-calm"]);
  });
});

describe("judgment view model", () => {
  it("builds the selected rule judgment with its condition, misuse and the related judgment beside it", async () => {
    const envelope = await readEnvelope({ mode: "exact_selection", selection: selection("judgment-umbrella") });
    const asset = buildAssetViewModel(await readEnvelope({ mode: "whole_asset" }));
    const model = buildJudgmentViewModel(envelope, asset);
    expect(model).toMatchObject({
      id: "judgment-umbrella",
      question: "When should I carry an umbrella?",
      statement: "Carry one when the rain judgment says likely.",
      statementSource: "public.core_expression.statement",
      form: { term: "rule", label: "规则" },
      answer: { term: "guidance", label: "指导" },
      method: { term: "inference", label: "推断" },
      selectedJudgmentIds: ["judgment-umbrella"],
      misuse: { state: "provided", statements: [] },
      boundaries: { state: "absent" },
      result: null,
    });
    expect(model.conditions.map((c: Json) => [c.id, c.level, c.reading])).toEqual([["condition-wind", "解释型条件（未评价）", "The wind backs to the south-west."]]);
    expect(model.formation.kind).toBe("qualifications");
    expect(model.relatedJudgments.map((j: Json) => j.id)).toEqual(expect.arrayContaining(["judgment-rain"]));
    expect(model.relatedJudgments.every((j: Json) => j.data.nodes === undefined)).toBe(true);
    expect(model.data.nodes.length).toBeGreaterThan(0);
  });

  it("takes a conclusion's text result as its statement and notes the repetition", async () => {
    const envelope = await readEnvelope({ mode: "exact_selection", selection: selection("judgment-rain") });
    const model = buildJudgmentViewModel(envelope);
    expect(model).toMatchObject({
      statement: "Likely, when low clouds thicken from the west.",
      statementSource: "public.result.value.value",
      resultRepeatsStatement: true,
      boundaries: { state: "provided" },
    });
    expect(model.reasons).toEqual([expect.objectContaining({ id: "reason-west", label: "支持理由", statement: "Weather here mostly arrives from the west." })]);
    expect(model.materials.map((m: Json) => m.id)).toEqual(["material-cloud-base"]);
    expect(model.components[0]).toMatchObject({ id: "component-rain-basis", title: "observed_basis", stateLabel: "已提供方法声明" });
  });

  it.each([
    ["nothing selected", null, "current-selection-unavailable"],
    ["a selected judgment without its node", ["judgment-gone"], "current-selection-body-unavailable"],
  ])("fails with %s", (_name, selected, message) => {
    expect(() => buildJudgmentViewModel(envelopeFromGraph(richGraph(), { selected: selected as string[] | null }))).toThrow(message);
  });

  it("fails when a result_text core expression has a record result", () => {
    const graph = graphOf((p) => {
      p.judgments[0].result.value = { kind: "record", fields: [{ name: "chance", value: { kind: "number", value: 0.7 } }] };
    });
    expect(() => buildJudgmentViewModel(envelopeFromGraph(graph, { selected: ["judgment-rain"] }))).toThrow("current-core-expression-body-unavailable");
  });

  it("marks a result contract the read did not deliver as not fetched, with its handle when one was issued", async () => {
    // A selection's mandatory closure does not carry the judgment's contract.
    const read = buildJudgmentViewModel(await readEnvelope({ mode: "exact_selection", selection: selection("judgment-rain") }));
    expect(read.resultContract).toMatchObject({
      id: "contract-rain",
      target: { kind: "contract", id: "contract-rain" },
      state: "not-fetched",
      content: { kind: "text", text: "结果合同正文尚未读取" },
    });
    const model = (keep: (n: Json) => boolean, handles: Json[] = []) =>
      buildJudgmentViewModel(envelopeFromGraph(richGraph(), { selected: ["judgment-rain"], keep, handles })).resultContract;
    expect(model(() => true)).toMatchObject({ id: "contract-rain", state: "supplied" });
    const handle = { handle_id: "retained-handle:contract", target: { kind: "contract", id: "contract-rain" }, anchor: { kind: "asset" } };
    expect(model((n) => n.role !== "result_contract")).toMatchObject({ state: "not-fetched", expansionId: null });
    expect(model((n) => n.role !== "result_contract", [handle])).toMatchObject({ state: "not-fetched", expansionId: "retained-handle:contract" });
  });

  it("fails when a named condition is not in the read", () => {
    const envelope = envelopeFromGraph(richGraph(), { selected: ["judgment-umbrella"], keep: (n) => n.role !== "condition" });
    expect(() => buildJudgmentViewModel(envelope)).toThrow("current-condition-body-unavailable");
  });

  it.each([
    [
      "a condition without its expression",
      "judgment-umbrella",
      (nodes: Json[]) => delete nodes.find((n) => n.role === "condition")!.value.expression,
      "current-condition-expression-unavailable",
    ],
    [
      "a method interpretation that leaves a component out",
      "judgment-rain",
      (nodes: Json[]) => {
        nodes.find((n) => n.target.id === "judgment-rain" && n.role === "judgment")!.method_interpretation = { component_interpretations: [] };
      },
      "public-component-interpretation-unavailable",
    ],
  ])("fails for %s", (_name, selected, change, message) => {
    const graph = richGraph();
    change(graph.nodes as unknown as Json[]);
    expect(() => buildJudgmentViewModel(envelopeFromGraph(graph, { selected: [selected] }))).toThrow(message);
  });

  it("titles a component by its interpreted type and gives it a public-component body", async () => {
    const graph = richGraph();
    const rain = graph.nodes.find((n) => n.role === "judgment" && n.target.id === "judgment-rain")!;
    const interpretation = (status: string, type: string | null, body: unknown) => ({
      declaration: rain.value.method,
      declaration_presence: { components_state: "declared", bindings_state: "declared" },
      component_interpretations: [{ component_ref: "component-rain-basis", status, component_type: type, body, statement_origin: "authored", content_digest: "sha256:ab" }],
    });
    rain.method_interpretation = interpretation("supported", "taxonomy", { items: [{ key: "cloud" }] });
    const supported = buildJudgmentViewModel(envelopeFromGraph(graph, { selected: ["judgment-rain"] })).components[0];
    expect(supported).toMatchObject({ title: "分类体系", stateLabel: "已提供组件正文", body: { kind: "public-component", interpreted: { items: [{ key: "cloud" }] } } });
    expect(rowsOf(supported.body.identity)["定义摘要"]).toEqual({ kind: "text", text: "未声明" });

    rain.method_interpretation = interpretation("undeclared", null, null);
    const undeclared = buildJudgmentViewModel(envelopeFromGraph(graph, { selected: ["judgment-rain"] })).components[0];
    expect(undeclared).toMatchObject({ title: "observed_basis", stateLabel: "已提供原文；未声明解释方式", body: { kind: "public-method" } });

    rain.method_interpretation = interpretation("refused", null, null);
    expect(() => buildJudgmentViewModel(envelopeFromGraph(graph, { selected: ["judgment-rain"] }))).toThrow("public-component-interpretation-unsupported");
  });

  it("builds search records for the selected judgments present in the read", async () => {
    const envelope = await readEnvelope({ mode: "exact_selection", selection: selection("judgment-rain", "judgment-umbrella") });
    const results = buildJudgmentSearchResults(envelope);
    expect(results.map((r) => [r.id, r.statement])).toEqual([
      ["judgment-rain", "Likely, when low clouds thicken from the west."],
      ["judgment-umbrella", "Carry one when the rain judgment says likely."],
    ]);
    expect(results[0]!.reasons).toEqual([{ statement: "Weather here mostly arrives from the west." }]);
    expect(Object.keys(results[1]!)).toEqual(["id", "question", "statement", "conditions", "reasons", "scope", "boundaries", "exceptions", "misuse", "components", "result", "resultRepeatsStatement"]);
  });

  it("reads a document that passes the full structure rules, with component interpretations", async () => {
    const payload = structuredPayload(false) as Payload;
    const envelope = await readEnvelope({ mode: "exact_selection", selection: selection("judgment-umbrella") }, payload, checkStructure);
    const model = buildJudgmentViewModel(envelope);
    expect(model.components.map((c: Json) => c.id)).toEqual(["component-umbrella-premise", "component-umbrella-derivation"]);
    expect(model.components.every((c: Json) => c.interpretation !== null && c.state === "supplied")).toBe(true);
  });
});

describe("examples", () => {
  it("keeps only a fixed reference to another document's adopted judgment", () => {
    const graph = graphOf((p) => {
      p.examples.push({
        id: "example-far",
        title: "Far valley",
        kind: "observed",
        context: "Another valley.",
        application: "Compare.",
        input_refs: [],
        adopted_judgments: [
          "judgment-rain",
          { kind: "judgment", id: "judgment-far", asset: { asset_id: "asset:other", asset_version: "2.0.0", judgment_version: "1" } },
        ],
        results: [
          { id: "result-far", kind: "disposition", statement: "Kept for comparison." },
          { id: "result-expected", kind: "expected", contract_ref: "contract-rain", value: { kind: "text", value: "rain" } },
          { id: "result-seen", kind: "observed", contract_ref: "contract-rain", comparison_ref: "result-expected", value: { kind: "text", value: "drizzle" } },
          { id: "result-lost", kind: "observed", contract_ref: "contract-rain", comparison_ref: "result-gone", value: { kind: "text", value: "fog" } },
          {
            id: "result-part",
            kind: "partial",
            observation_kind: "observed",
            statement: "Only the first branch has answered.",
            outcome: { policy_ref: "policy-x", item_contract_ref: "contract-item", pending: ["entry-b"], confirmed: [{ producer: { kind: "candidate" }, entry_refs: ["entry-a"], value: { kind: "text", value: "wet" } }] },
          },
        ],
      });
    });
    const whole = buildWholeAssetViewModel(envelopeFromGraph(graph));
    const example = whole.examples.find((e: Json) => e.id === "example-far");
    expect(example.adoptions.map((a: Json) => [a.judgmentId, a.local, a.question])).toEqual([
      ["judgment-rain", true, "Will it rain here before evening?"],
      ["judgment-far", false, null],
    ]);
    const adopted = rowsOf(example.content)["关联判断"].items;
    expect(rowsOf(adopted[0])).not.toHaveProperty("外部判断正文");
    expect(rowsOf(adopted[1])["外部判断正文"]).toEqual({ kind: "text", text: "未读取外部判断；这里只保留作者采用的固定版本引用" });
    expect(rowsOf(example.resultEntries[0].content)["处置说明"]).toEqual({ kind: "text", text: "Kept for comparison." });
    expect(rowsOf(example.resultEntries[2].content)["对照的预期"]).toEqual({ kind: "text", text: "rain", source: "public.semantic-value" });
    expect(rowsOf(example.resultEntries[3].content)["对照的预期"]).toEqual({ kind: "text", text: "对应预期结果尚未读取" });
    expect(example.resultEntries.map((r: Json) => r.label)).toEqual(["处置说明", "预期结果", "观察结果", "观察结果", "部分结果"]);
    const partial = example.resultEntries[4];
    expect(partial).toMatchObject({ policyRef: "policy-x", itemContract: "contract-item", pending: ["entry-b"], confirmed: [{ entryRefs: ["entry-a"] }] });
    const partialRows = rowsOf(partial.content);
    expect(partialRows["结果性质"]).toEqual({ kind: "text", text: "观察结果" });
    expect(rowsOf(partialRows["此声明已给出的条目"].items[0])["内容"]).toEqual({ kind: "text", text: "wet", source: "public.semantic-value" });
  });
});

describe("judgment examples", () => {
  it("lists present examples adopting the judgment and deferred ones of a selection containing it", () => {
    const graph = richGraph({ examples: 2 });
    const handle = (id: string, judgments: string[]) => ({
      handle_id: `retained-handle:${id}`,
      target: { kind: "example", id },
      anchor: { kind: "selection_set", selection: { judgment_ids: judgments } },
    });
    const envelope = envelopeFromGraph(graph, {
      selected: ["judgment-rain"],
      keep: (n) => !(n.role === "example" && n.target.id === "example-1"),
      handles: [handle("example-1", ["judgment-rain"]), handle("example-9", ["judgment-umbrella"])],
    });
    const examples = buildJudgmentViewModel(envelope).examples;
    expect(examples.map((e: Json) => [e.id, e.state, e.expansionId])).toEqual([
      ["example-0", "supplied", null],
      ["example-1", "not-fetched", "retained-handle:example-1"],
    ]);
    expect(examples[1].title).toBe("Example example-1");
  });
});

describe("whole-asset and expansion view models", () => {
  it("lists the document's shared material and the deferred entries behind handles, each once", async () => {
    const envelope = await readEnvelope({ mode: "whole_asset" });
    const whole = buildWholeAssetViewModel(envelope);
    const materials = whole.materialEntries.map((m: Json) => [m.id, m.state]);
    expect(materials).toEqual([
      ["material-cloud-base", "supplied"],
      ["material-barometer", "not-fetched"],
    ]);
    expect(whole.materialEntries[1].expansionId).toMatch(/^retained-handle:/);
    expect(whole.definitions.map((m: Json) => m.id)).toEqual(["material-cloud-base"]);
    expect(whole.restrictions.misuse.items.map((m: Json) => m.id)).toEqual(["misuse-climate"]);
    expect(whole.expansions).toHaveLength(envelope.content.expansion_handles.length);
    expect(whole.indexSummary).toEqual({ sources: 0, sourceUses: 0, deferredMaterials: 1, deferredSharedDeclarations: 0 });
  });

  it("gives its entries one unfrozen copy of the read's origin, which a structured clone keeps shared", async () => {
    const envelope = await readEnvelope({ mode: "whole_asset" });
    const handle = envelope.content.expansion_handles[0];
    const whole = buildWholeAssetViewModel(envelope);
    const carriers = [...whole.expansions, ...whole.materialEntries.filter((m: Json) => m.origin !== undefined)];
    expect(carriers.length).toBeGreaterThan(2);
    const [first] = carriers;
    expect(first.origin).toEqual(handle.origin);
    expect(first.anchor).toEqual(handle.anchor);
    expect(first.origin).not.toBe(handle.origin);
    expect(Object.isFrozen(first.origin)).toBe(false);
    // Every handle of a read carries the read's one origin record.
    for (const entry of carriers) {
      expect(entry.origin).toBe(first.origin);
      expect(entry.anchor).toEqual(handle.anchor);
    }
    const sent = structuredClone(whole);
    expect(sent.expansions[1].origin).toBe(sent.expansions[0].origin);
    // Another model of the same read gets copies of its own.
    expect(buildWholeAssetViewModel(envelope).expansions[0].origin).not.toBe(first.origin);
  });

  it("shows an expanded judgment as its summary and fails for a target not in the read", async () => {
    const envelope = await readEnvelope({ mode: "exact_selection", selection: selection("judgment-rain") });
    const expansion = buildExpansionViewModel(envelope, null, { kind: "judgment", id: "judgment-rain" });
    expect(expansion.kind).toBe("public-current-expansion");
    const rows = rowsOf(expansion.content);
    expect(rows["问题"]).toEqual({ kind: "text", text: "Will it rain here before evening?" });
    expect(rows["边界"].kind).toBe("list");
    expect(expansion.entries).toEqual([expansion.content]);
    expect(() => buildExpansionViewModel(envelope, null, { kind: "material", id: "material-barometer" })).toThrow("current-expansion-target-body-unavailable");
  });

  it("shows a dependency expansion with the producer judgment's summary when it is in the read", () => {
    const graph = graphOf((p) => {
      p.dependencies.push({
        id: "dependency-rain",
        consumer_judgment_ref: "judgment-umbrella",
        consumer_port: "rain",
        input_role: "premise",
        data_type: "text",
        purpose: "The umbrella rule reads the rain answer.",
        required: true,
        producer: { kind: "judgment_result", judgment_ref: { judgment_id: "judgment-rain" } },
      });
    });
    const expansion = buildExpansionViewModel(envelopeFromGraph(graph, { selected: ["judgment-umbrella"] }), null, { kind: "dependency", id: "dependency-rain" });
    const dependency = expansion.dependencies[0];
    expect(dependency).toMatchObject({
      title: "Will it rain here before evening? → When should I carry an umbrella?",
      producerJudgmentId: "judgment-rain",
      consumerJudgmentId: "judgment-umbrella",
      state: "declared",
    });
    const rows = rowsOf(expansion.content);
    expect(rowsOf(rows["依赖声明"])["读取要求"]).toEqual({ kind: "text", text: "必要上下文" });
    expect(rowsOf(rows["已读取的提供方判断"])["问题"]).toEqual({ kind: "text", text: "Will it rain here before evening?" });
    const withoutProducer = envelopeFromGraph(graph, { selected: ["judgment-umbrella"], keep: (n) => !(n.role === "judgment" && n.target.id === "judgment-rain") });
    expect(rowsOf(buildExpansionViewModel(withoutProducer, null, { kind: "dependency", id: "dependency-rain" }).content)).not.toHaveProperty("已读取的提供方判断");
  });

  it("shows a material expansion through its generic entry", () => {
    const envelope = envelopeFromGraph(richGraph(), { selected: ["judgment-rain"] });
    const expansion = buildExpansionViewModel(envelope, null, { kind: "material", id: "material-barometer" });
    expect(expansion.assetEntry).toMatchObject({ id: "material-barometer", state: "supplied", bodyDelivery: "inline", expansionId: null });
    expect(rowsOf(expansion.content)["材料类别"]).toEqual({ kind: "text", text: "示例材料" });
  });
});
