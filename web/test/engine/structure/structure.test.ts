import { describe, expect, it } from "vitest";
import { writePayloadDocument } from "../../../../tools/velm-writer/payload-document";
import { admitBrowserSectionRequestJson, createNativeBrowserSectionReadAuthority } from "../../../src/engine/admission/admission-tokens";
import { admitSectionBytesBrowser } from "../../../src/engine/admission/admission";
import { digest } from "../../../src/engine/codec/digest";
import type { Payload } from "../../../src/engine/model/model";
import { TUPLE_06 } from "../../../src/engine/schemas/representation-catalogue";
import { checkStructure } from "../../../src/engine/structure/structure";
import { declare, item, policyCarrier, staticPolicy } from "../carriers-fixture";
import { closureOf, run, structuredPayload, type Json } from "../structure-fixture";

const J0 = "/payload/judgments/0";
const J1 = "/payload/judgments/1";

function rain(p: Json): Json {
  return p.judgments[0];
}
function umbrella(p: Json): Json {
  return p.judgments[1];
}

interface Case {
  readonly name: string;
  readonly change: (payload: Json) => void;
  readonly field: string;
}

const REFUSED: readonly Case[] = [
  { name: "a declared worldview on the document", change: (p) => (p.declarations.worldview = { state: "provided", value: "x" }), field: "/payload/declarations/worldview" },
  { name: "a reading order naming a judgment twice", change: (p) => (p.reading_order = ["judgment-rain", "judgment-rain"]), field: "/payload/reading_order" },
  { name: "a reading order naming no judgment", change: (p) => (p.reading_order = ["judgment-snow"]), field: "/payload/reading_order" },
  { name: "a kernel foundation that is an example material", change: (p) => (p.kernel.foundation_refs = ["material-barometer"]), field: "/payload/kernel/foundation_refs" },
  {
    name: "a list contract whose maximum is below its minimum",
    change: (p) => (p.contracts = [{ id: "contract-list", form: { term: "list" }, shape: { kind: "list", item_shape: { kind: "scalar", scalar_type: "text" }, minimum: 2, maximum: 1 }, minimum: 1, maximum: 1, allowed_result_types: [{ term: "list" }] }]),
    field: "/payload/contracts/0",
  },
  {
    name: "two definitions of one term",
    change: (p) => p.materials.push({ ...p.materials[0], id: "material-cloud-base-2" }),
    field: "/payload/materials/2/term",
  },
  { name: "a material naming a missing source", change: (p) => (p.materials[1].source_refs = ["source-none"]), field: "/payload/materials/1/source_refs" },
  {
    name: "a role declaration with no provided member",
    change: (p) =>
      (p.shared_declarations = [{ id: "decl-role", kind: "role", subject: { actor_ids: [], statement: "x" }, applies_to: { kind: "asset" }, value: { acts_as: { state: "none", value: null } } }]),
    field: "/payload/shared_declarations/0/value",
  },
  {
    name: "a component with both a statement and a content reference",
    change: (p) => (rain(p).method.components[0].content_ref = { kind: "material", id: "material-cloud-base" }),
    field: `${J0}/method/components/0`,
  },
  {
    name: "a component whose content is another judgment's result",
    change: (p) => {
      const c = umbrella(p).method.components[0];
      delete c.statement;
      c.content_ref = { kind: "result", id: "judgment-rain" };
    },
    field: `${J1}/method/components/0/content_ref`,
  },
  {
    name: "components whose contents name each other",
    change: (p) => {
      const [a, b] = umbrella(p).method.components;
      delete a.statement;
      delete b.statement;
      a.content_ref = { kind: "component", id: b.id };
      b.content_ref = { kind: "component", id: a.id };
    },
    field: `${J1}/method/components/0/content_ref`,
  },
  { name: "a reason naming a missing component", change: (p) => (p.reasons[0].component_refs = ["component-none"]), field: "/payload/reasons/0/component_refs" },
  {
    name: "a judgment naming a reason of another judgment",
    change: (p) => (umbrella(p).reason_refs = ["reason-west"]),
    field: `${J1}/reason_refs`,
  },
  {
    name: "a judgment's boundary applying to another judgment too",
    change: (p) => (rain(p).boundaries.value[0].applies_to.judgment_refs = ["judgment-rain", "judgment-umbrella"]),
    field: `${J0}/boundaries/value/0/applies_to`,
  },
  {
    name: "an applies-to set naming a missing judgment",
    change: (p) => (p.declarations.boundaries.value[0].applies_to = { kind: "judgments", judgment_refs: ["judgment-snow"] }),
    field: "/payload/declarations/boundaries/value/0/applies_to",
  },
  {
    name: "a boundary listing an exception that points elsewhere",
    change: (p) => {
      p.declarations.boundaries.value.push({ ...p.declarations.boundaries.value[0], id: "boundary-hail", exception_refs: [] });
      p.declarations.boundaries.value[0].exception_refs = ["exception-calm"];
      p.exceptions = [exception("boundary-hail", { kind: "asset" })];
    },
    field: "/payload/declarations/boundaries/value/0/exception_refs",
  },
  {
    name: "an exception whose boundary does not list it",
    change: (p) => (p.exceptions = [exception("boundary-storms", { kind: "asset" })]),
    field: "/payload/exceptions/0/boundary_ref",
  },
  {
    name: "an exception wider than its boundary",
    change: (p) => {
      const boundary = p.declarations.boundaries.value[0];
      boundary.applies_to = { kind: "judgments", judgment_refs: ["judgment-rain"] };
      boundary.exception_refs = ["exception-calm"];
      p.exceptions = [exception("boundary-storms", { kind: "judgments", judgment_refs: ["judgment-rain", "judgment-umbrella"] })];
    },
    field: "/payload/exceptions/0/applies_to",
  },
  {
    name: "a replacement boundary with another applies-to set",
    change: (p) => {
      p.declarations.boundaries.value[0].exception_refs = ["exception-calm"];
      const e = exception("boundary-storms", { kind: "asset" });
      e.effect = { kind: "replace_limit", replacement: { id: "boundary-light", statement: "Only light rain.", effect: "limit", applies_to: { kind: "judgments", judgment_refs: ["judgment-rain"] }, declared_by: "actor-observer" } };
      p.exceptions = [e];
    },
    field: "/payload/exceptions/0/effect/replacement",
  },
  { name: "a result text expression on a rule", change: (p) => (umbrella(p).core_expression = { kind: "result_text" }), field: `${J1}/core_expression` },
  { name: "an unknown answer kind", change: (p) => (rain(p).answer_kind = "forecast"), field: `${J0}/answer_kind` },
  { name: "answer parts on a plain answer", change: (p) => (rain(p).answer_parts = [{ id: "a", kind: "status", output_field: "a" }, { id: "b", kind: "estimate", output_field: "b" }]), field: `${J0}/answer_parts` },
  { name: "an other answer without its definition", change: (p) => (rain(p).answer_kind = "other"), field: `${J0}/answer_other` },
  {
    name: "an inference with a premise only",
    change: (p) => umbrella(p).method.components.pop(),
    field: `${J1}/method/components`,
  },
  {
    name: "two components with the premise role",
    change: (p) => (umbrella(p).method.components[1].role = "premise"),
    field: `${J1}/method/components`,
  },
  {
    name: "a component whose method is not the judgment's",
    change: (p) => (umbrella(p).method.components[1].method = { term: "observation" }),
    field: `${J1}/method/components`,
  },
  { name: "a composite method without a plan", change: (p) => (rain(p).method.method = { term: "composite" }), field: `${J0}/method/plan` },
  {
    name: "units without a plan",
    change: (p) => (rain(p).method.units = [{ id: "unit-a", method: { term: "observation" }, component_refs: ["component-rain-basis"], inputs: [], outputs: [] }]),
    field: `${J0}/method/plan`,
  },
  {
    name: "a binding of another judgment's component",
    change: (p) => (rain(p).method.bindings = [{ component_ref: "component-umbrella-premise", role: "r", target_ref: "judgment-rain" }]),
    field: `${J0}/method/bindings`,
  },
  {
    name: "the same binding twice",
    change: (p) => {
      const binding = { component_ref: "component-rain-basis", role: "uses", target: { kind: "material", id: "material-cloud-base" } };
      rain(p).method.bindings = [binding, { ...binding }];
    },
    field: `${J0}/method/bindings`,
  },
  {
    name: "an input port without its input",
    change: (p) => (rain(p).ports = [{ name: "in", direction: "input", contract_ref: "contract-rain", meaning: "x", input_role: "sky" }]),
    field: `${J0}/ports/0`,
  },
  {
    name: "an output port of a field the result does not have",
    change: (p) => (rain(p).ports = [{ name: "out", direction: "output", contract_ref: "contract-rain", meaning: "x", result_field: "chance" }]),
    field: `${J0}/ports/0`,
  },
  {
    name: "a content use adopting and opposing one material",
    change: (p) => {
      const target = { kind: "material", id: "material-barometer" };
      rain(p).content_uses = [{ target, role: "adopt", statement: "x" }, { target, role: "oppose", statement: "y" }];
    },
    field: `${J0}/content_uses/1`,
  },
  {
    name: "adopting a definition that applies to another judgment only",
    change: (p) => {
      p.materials[0].applies_to = { kind: "judgments", judgment_refs: ["judgment-umbrella"] };
      rain(p).content_uses = [{ target: { kind: "material", id: "material-cloud-base" }, role: "adopt", statement: "x" }];
    },
    field: `${J0}/content_uses/0`,
  },
  {
    name: "a support relationship of a judgment with itself",
    change: (p) => (p.relationships = [relationship("support", "supports", "offers_support", ["supporter", "judgment-rain"], ["claim", "judgment-rain"])]),
    field: "/payload/relationships/0/participants",
  },
  {
    name: "a support relationship with the conflict operator",
    change: (p) => (p.relationships = [relationship("support", "conflicts_with", "offers_support", ["supporter", "judgment-rain"], ["claim", "judgment-umbrella"])]),
    field: "/payload/relationships/0/operator",
  },
  {
    name: "a dependency on a port the consumer does not have",
    change: (p) => (p.dependencies = [dependency(false)]),
    field: "/payload/dependencies/0/consumer_port",
  },
  {
    name: "an observed result in an illustrative example",
    change: (p) => (p.examples = [example("illustrative", [{ id: "result-seen", kind: "observed", contract_ref: "contract-rain", value: { kind: "text", value: "Rain." } }])]),
    field: "/payload/examples/0/results/0",
  },
  {
    name: "an expected result that breaks its contract",
    change: (p) => (p.examples = [example("observed", [{ id: "result-expected", kind: "expected", contract_ref: "contract-rain", value: { kind: "number", value: 1 } }])]),
    field: "/payload/examples/0/results/0/value",
  },
  {
    name: "a comparison with another observed result",
    change: (p) =>
      (p.examples = [
        example("observed", [
          { id: "result-a", kind: "observed", contract_ref: "contract-rain", value: { kind: "text", value: "a" } },
          { id: "result-b", kind: "observed", contract_ref: "contract-rain", value: { kind: "text", value: "b" }, comparison_ref: "result-a" },
        ]),
      ]),
    field: "/payload/examples/0/results/1/comparison_ref",
  },
];

function exception(boundary: string, applies: Json): Json {
  return { id: "exception-calm", statement: "Unless the air is calm.", boundary_ref: boundary, when: "condition-wind", applies_to: applies, effect: { kind: "waive" } };
}

function relationship(kind: string, operator: string, effect: string, first: [string, string], second: [string, string]): Json {
  return {
    id: "relationship-1",
    kind: { term: kind },
    direction: kind === "conflict" ? "undirected" : "directed",
    participants: [
      { role: { term: first[0] }, judgment_ref: first[1] },
      { role: { term: second[0] }, judgment_ref: second[1] },
    ],
    operator: { term: operator },
    effect: { term: effect },
    statement: "How the two answers meet.",
  };
}

/** The umbrella rule consumes the rain answer through a port named "rain". */
function dependency(required: boolean): Json {
  return {
    id: "dependency-rain",
    consumer_judgment_ref: "judgment-umbrella",
    consumer_port: "rain",
    input_role: "rain-chance",
    data_type: "text",
    purpose: "The rule needs the rain answer.",
    required,
    producer: { kind: "judgment_result", judgment_ref: "judgment-rain", result_contract_ref: "contract-rain" },
    producer_port: "answer",
  };
}

function withPorts(p: Json): void {
  rain(p).ports = [{ name: "answer", direction: "output", contract_ref: "contract-rain", meaning: "The rain answer.", result_field: null }];
  p.contracts = [{ id: "contract-rain-in", form: { term: "text" }, shape: { kind: "scalar", scalar_type: "text" }, minimum: 1, maximum: 1, allowed_result_types: [{ term: "text" }] }];
  umbrella(p).inputs = [{ name: "rain-chance", contract_ref: "contract-rain-in" }];
  umbrella(p).ports = [{ name: "rain", direction: "input", contract_ref: "contract-rain-in", meaning: "The rain answer.", input_role: "rain-chance" }];
}

function example(kind: string, results: Json[]): Json {
  return { id: "example-1", title: "A grey morning", kind, context: "x", application: "y", input_refs: [], adopted_judgments: [], results };
}

describe("judgment structure rules", () => {
  it("admits the structured sample", () => {
    expect(run(structuredPayload()).code).toBeUndefined();
  });

  it.each(REFUSED)("refuses $name", ({ change, field }) => {
    const payload = structuredPayload();
    change(payload);
    const outcome = run(payload);
    expect(outcome.code).toBe("READ_CORE_INVALID");
    expect(outcome.field).toBe(field);
  });
});

describe("edges and closures", () => {
  it("puts the supporter into the claim's closure", () => {
    const payload = structuredPayload();
    payload.relationships = [relationship("support", "supports", "offers_support", ["supporter", "judgment-umbrella"], ["claim", "judgment-rain"])];
    const { graph } = run(payload);
    expect(closureOf(graph!, "judgment-rain")).toContain("judgment:judgment-umbrella");
    expect(closureOf(graph!, "judgment-umbrella")).not.toContain("judgment:judgment-rain");
  });

  it("links a conflict both ways", () => {
    const payload = structuredPayload();
    payload.relationships = [relationship("conflict", "conflicts_with", "preserves_disagreement", ["side_a", "judgment-umbrella"], ["side_b", "judgment-rain"])];
    const { graph } = run(payload);
    expect(closureOf(graph!, "judgment-rain")).toContain("judgment:judgment-umbrella");
    expect(closureOf(graph!, "judgment-umbrella")).toContain("judgment:judgment-rain");
  });

  it.each([
    [true, true],
    [false, false],
  ])("a dependency with required %s is in the consumer's closure: %s", (required, inClosure) => {
    const payload = structuredPayload();
    withPorts(payload);
    payload.dependencies = [dependency(required)];
    const closure = closureOf(run(payload).graph!, "judgment-umbrella");
    expect(closure.includes("dependency:dependency-rain")).toBe(inClosure);
    expect(closure.includes("judgment:judgment-rain")).toBe(inClosure);
  });

  it("refuses a producer port whose contract does not fit the consumer's", () => {
    const payload = structuredPayload();
    withPorts(payload);
    payload.contracts[0] = { ...payload.contracts[0], form: { term: "number" }, shape: { kind: "scalar", scalar_type: "number" }, allowed_result_types: [{ term: "number" }] };
    payload.dependencies = [dependency(true)];
    expect(run(payload).field).toBe("/payload/dependencies/0/producer_port");
  });

  it("records a judgment of another document as unresolved, not an error", () => {
    const payload = structuredPayload();
    const other = { asset_id: "asset:other", asset_version: "2.0.0", judgment_version: "1" };
    payload.examples = [{ ...example("observed", []), adopted_judgments: [{ kind: "judgment", id: "judgment-far", asset: other }] }];
    const { graph } = run(payload);
    expect(graph!.unresolved_external).toEqual([
      { source: { kind: "example", id: "example-1" }, target: { kind: "judgment", id: "judgment-far", asset: other }, mandatory: false },
    ]);
  });

  it("allows an exception narrower than its boundary but not one reaching outside it", () => {
    const payload = structuredPayload();
    const boundary = payload.declarations.boundaries.value[0];
    boundary.applies_to = { kind: "judgments", judgment_refs: ["judgment-rain", "judgment-umbrella"] };
    boundary.exception_refs = ["exception-calm"];
    payload.exceptions = [exception("boundary-storms", { kind: "judgments", judgment_refs: ["judgment-rain"] })];
    expect(run(payload).code).toBeUndefined();
    boundary.applies_to = { kind: "judgments", judgment_refs: ["judgment-rain"] };
    payload.exceptions[0].applies_to = { kind: "judgments", judgment_refs: ["judgment-umbrella"] };
    expect(run(payload).field).toBe("/payload/exceptions/0/applies_to");
  });

  it("links a lifecycle replacement with its declared role", () => {
    const payload = structuredPayload();
    umbrella(payload).lifecycle = { status: "superseded", superseded_by: [{ asset: payload.asset, judgment_id: "judgment-rain" }], statement: "Use the rain answer." };
    const { graph } = run(payload);
    expect(graph!.references.filter((r) => r.role === "lifecycle_replacement")).toHaveLength(1);
  });
});

describe("composite answers", () => {
  /** The rain judgment answering two parts: whether it rains and when. */
  function twoParts(): Json {
    const payload = structuredPayload();
    const judgment = rain(payload);
    judgment.answer_kind = "composite";
    judgment.core_expression = { kind: "authored", statement: "Rain, and its hour.", qualification_refs: [] };
    judgment.answer_parts = [
      { id: "part-rain", kind: "prediction", output_field: "rain" },
      { id: "part-hour", kind: "estimate", output_field: "hour" },
    ];
    judgment.result_contract.shape = {
      kind: "record",
      fields: [
        { name: "rain", required: true, shape: { kind: "scalar", scalar_type: "boolean" } },
        { name: "hour", required: true, shape: { kind: "scalar", scalar_type: "number" } },
        { name: "note", required: false, shape: { kind: "scalar", scalar_type: "text" } },
      ],
    };
    judgment.result_contract.allowed_result_types = [{ term: "record" }];
    judgment.result = {
      contract_ref: "contract-rain",
      result_type: { term: "record" },
      value: { kind: "record", fields: [{ name: "rain", value: { kind: "boolean", value: true } }, { name: "hour", value: { kind: "number", value: 15 } }] },
    };
    return payload;
  }

  it("admits two parts of different kinds over required fields", () => {
    expect(run(twoParts()).code).toBeUndefined();
  });

  it.each<[string, (parts: Json[]) => void]>([
    ["a part over an optional field", (parts) => (parts[1]!.output_field = "note")],
    ["two parts of one kind", (parts) => (parts[1]!.kind = "prediction")],
    ["a composite part", (parts) => (parts[1]!.kind = "composite")],
    ["two parts over one field", (parts) => (parts[1]!.output_field = "rain")],
    ["an other part without its definition", (parts) => (parts[1]!.kind = "other")],
    ["a single part", (parts) => parts.pop()],
  ])("refuses %s", (_name, change) => {
    const payload = twoParts();
    change(rain(payload).answer_parts);
    expect(run(payload).field).toBe(`${J0}/answer_parts`);
  });

  it("refuses a result text expression over a record", () => {
    const payload = twoParts();
    rain(payload).core_expression = { kind: "result_text" };
    expect(run(payload).field).toBe(`${J0}/core_expression`);
  });
});

describe("shared declarations", () => {
  const role = (applies: Json): Json => ({
    id: "decl-observer",
    kind: "role",
    subject: { actor_ids: ["actor-observer"], statement: "The valley observer." },
    applies_to: applies,
    value: { acts_as: { state: "provided", value: ["A watcher of the sky."] } },
  });

  it("puts a declaration into the closure of each judgment it applies to", () => {
    const payload = structuredPayload();
    payload.shared_declarations = [role({ kind: "judgments", judgment_refs: ["judgment-umbrella"] })];
    const { graph } = run(payload);
    expect(closureOf(graph!, "judgment-umbrella")).toContain("shared_declaration:decl-observer");
    expect(closureOf(graph!, "judgment-rain")).not.toContain("shared_declaration:decl-observer");
  });

  it.each([
    ["applies to the judgment", { kind: "asset" }, `${J0}/content_uses/0`],
    ["applies elsewhere", { kind: "judgments", judgment_refs: ["judgment-umbrella"] }, undefined],
  ])("opposing a declaration that %s", (_name, applies, field) => {
    const payload = structuredPayload();
    payload.shared_declarations = [role(applies)];
    rain(payload).content_uses = [{ target: { kind: "shared_declaration", id: "decl-observer" }, role: "oppose", statement: "Not here." }];
    expect(run(payload).field).toBe(field);
  });
});

describe("resources", () => {
  const bytes = new TextEncoder().encode("a sky photograph");
  const resource = (declared: string): Json => ({ id: "resource-photo", entry: "assets/sky.txt", media_type: "text/plain", digest: declared });

  it.each([
    ["its member's digest", digest(bytes), undefined],
    ["another digest", digest(new Uint8Array([1])), "/payload/resources/0/digest"],
  ])("a resource stating %s", (_name, declared, field) => {
    const payload = structuredPayload();
    payload.resources = [resource(declared)];
    expect(run(payload, new Map([["assets/sky.txt", bytes]])).field).toBe(field);
  });

  it("refuses a resource whose member is missing", () => {
    const payload = structuredPayload();
    payload.resources = [resource(digest(bytes))];
    expect(run(payload).field).toBe("/payload/resources/0/entry");
  });
});

describe("admission with the structure rules", () => {
  const request = () =>
    admitBrowserSectionRequestJson(JSON.stringify({ request_id: "request-1", tuple: TUPLE_06, budget_bytes: 0, mode: "whole_asset", selection: null, handle: null }));
  const authority = () => createNativeBrowserSectionReadAuthority(() => true);

  it("accepts a written document whose graph carries the structure edges", async () => {
    const doc = writePayloadDocument(structuredPayload(false) as Payload, { structure: checkStructure });
    const outcome = await admitSectionBytesBrowser(doc.bytes, request(), authority(), { structure: checkStructure });
    expect(outcome).toMatchObject({ status: "accepted" });
  });

  it("accepts a written document with a declared component and a static policy", async () => {
    const payload = structuredPayload(false);
    payload.judgments[0].method.components.push({ id: "component-rain-limits", role: "observation_limits", method: { term: "observation" }, statement: "Cloud kinds." });
    declare(payload, [{ judgment: 0, component: "component-rain-limits", type: "taxonomy", content: { items: [item("low"), item("cloud")], broader: [{ narrowerKey: "low", broaderKey: "cloud" }] } }]);
    umbrella(payload).formation_rule.condition_refs = [];
    umbrella(payload).extensions = [
      policyCarrier(
        staticPolicy("judgment-umbrella", {
          output_contract_ref: "contract-umbrella",
          candidates: [{ key: "take", title: "Take it", meaning: "Carry one.", result_type: { term: "text" }, value: { kind: "text", value: "Take it." } }],
          strategy: { kind: "priority", direction: "higher-first" },
          entries: [{ key: "wind", condition: { kind: "interpreted", statement: "The wind backs." }, priority: 1, candidate_key: "take" }],
          fallback: { kind: "no_match", statement: "Nothing to say." },
        }),
      ),
    ];
    const doc = writePayloadDocument(payload as Payload, { structure: checkStructure });
    const outcome = await admitSectionBytesBrowser(doc.bytes, request(), authority(), { structure: checkStructure });
    expect(outcome).toMatchObject({ status: "accepted" });
    const judgments = doc.graph.nodes.filter((node) => node.role === "judgment") as Json[];
    expect(judgments[0]!.method_interpretation.component_interpretations[1].status).toBe("supported");
    expect(judgments[1]!.static_policy_interpretation.status).toBe("supported");
  });

  it("refuses a document that breaks a rule at the semantic stage", async () => {
    const payload = structuredPayload(false);
    umbrella(payload).method.components.pop();
    const doc = writePayloadDocument(payload as Payload, { structure: () => undefined });
    const outcome = await admitSectionBytesBrowser(doc.bytes, request(), authority(), { structure: checkStructure });
    expect(outcome).toMatchObject({ status: "rejected", reason: "READ_CORE_INVALID", stage: "semantic" });
  });

  it("refuses a stored graph drawn without the edges", async () => {
    const doc = writePayloadDocument(structuredPayload(false) as Payload, { structure: () => undefined });
    const outcome = await admitSectionBytesBrowser(doc.bytes, request(), authority(), { structure: checkStructure });
    expect(outcome).toMatchObject({ status: "rejected", reason: "SECTION_DERIVED_IR_MISMATCH", stage: "semantic" });
  });
});
