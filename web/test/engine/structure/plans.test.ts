import { describe, expect, it } from "vitest";
import { end, text, withPlan } from "../plan-fixture";
import { run, type Json } from "../structure-fixture";

const PLAN = "/payload/judgments/2/method/plan";
const plan = (p: Json): Json => p.judgments[2].method.plan;
const method = (p: Json): Json => p.judgments[2].method;

describe("plans", () => {
  it("admits a composite judgment of two methods in sequence", () => {
    const { graph, code, field } = run(withPlan());
    expect({ code, field }).toEqual({ code: undefined, field: undefined });
    const closure = graph!.mandatory_closures.find((c) => c.selection.judgment_id === "judgment-walk")!;
    const kinds = new Set(closure.node_ids.map((id) => graph!.nodes.find((n) => n.id === id)!.target.kind));
    expect([...kinds]).toEqual(expect.arrayContaining(["plan", "plan_node", "unit", "component"]));
  });

  const CASES: ReadonlyArray<[string, (p: Json) => void, string?]> = [
    ["a link between two children of a parallel node", (p) => (plan(p).nodes[0].kind = "parallel")],
    ["a link from a later child of a sequence to an earlier one", (p) => (plan(p).nodes[0].children = ["node-infer", "node-look"])],
    ["two nodes with one id", (p) => plan(p).nodes.push({ id: "node-look", kind: "use", unit_ref: "unit-look", input_bindings: [] }), `${PLAN}/nodes/3`],
    ["a node with two parents", (p) => plan(p).nodes.push({ id: "node-more", kind: "sequence", children: ["node-look"] })],
    ["a node the root does not reach", (p) => plan(p).nodes.push({ id: "node-alone", kind: "sequence", children: [] })],
    ["an input port nothing supplies", (p) => (plan(p).links = [])],
    ["an input supplied twice as a whole", (p) => plan(p).links.push(plan(p).links[0])],
    [
      "a link whose contracts do not fit",
      (p) => {
        p.contracts.push({ ...text("contract-walk-number"), shape: { kind: "scalar", scalar_type: "number" }, form: { term: "number" }, allowed_result_types: [{ term: "number" }] });
        method(p).units[0].outputs[0].contract_ref = "contract-walk-number";
      },
    ],
    ["a result binding from a missing port", (p) => (plan(p).result_bindings[0].from.port = "verdict")],
    ["no result binding", (p) => (plan(p).result_bindings = [])],
    [
      "a literal input that breaks its port's contract",
      (p) => {
        plan(p).links = [];
        plan(p).nodes[2].input_bindings = [{ port: "sky", from: { value: { kind: "number", value: 3 } } }];
      },
    ],
    [
      "a composite plan whose two units share one method",
      (p) => {
        const m = method(p);
        m.components[0] = { id: "component-walk-basis", role: "premise", method: { term: "inference" }, statement: "The sky is high." };
        m.components.push({ id: "component-walk-step", role: "derivation", method: { term: "inference" }, statement: "So it stays dry." });
        m.units[0].method = { term: "inference" };
        m.units[0].component_refs = ["component-walk-basis", "component-walk-step"];
      },
    ],
    ["a plan without units", (p) => (method(p).units = []), "/payload/judgments/2/method/units"],
    [
      "a component outside every unit",
      (p) => method(p).components.push({ id: "component-walk-extra", role: "criteria", method: { term: "observation" }, statement: "x" }),
      "/payload/judgments/2/method/components",
    ],
    ["a unit of the composite method", (p) => (method(p).units[0].method = { term: "composite" }), "/payload/judgments/2/method/units"],
    [
      "a feedback node without state",
      (p) => {
        plan(p).nodes[0].children = ["node-loop", "node-infer"];
        plan(p).nodes.push({ id: "node-loop", kind: "feedback", body: "node-look", state: [], updates: [], output: end("node-look", "sky"), termination: { kind: "ongoing", handling: "stop" }, on_missing_feedback: "stop" });
        plan(p).links = [{ from: end("node-loop", "result"), to: end("node-infer", "sky") }];
      },
    ],
  ];

  it.each(CASES)("refuses %s", (_name, change, field = PLAN) => {
    const payload = withPlan();
    change(payload);
    expect(run(payload)).toMatchObject({ code: "READ_CORE_INVALID", field });
  });

  it("lets a composite judgment with one local method rest on another document's judgment", () => {
    const payload = withPlan();
    const p = plan(payload);
    const far = { asset: { asset_id: "asset:far-skies", asset_version: "3.0.0", judgment_version: "1" }, judgment_id: "judgment-far" };
    p.nodes[0].children = ["node-far", "node-infer"];
    p.nodes[1] = { id: "node-far", kind: "judgment_use", judgment_ref: far, input_bindings: [] };
    p.links = [{ from: end("node-far", "sky"), to: end("node-infer", "sky") }];
    const { graph, code } = run(payload);
    expect(code).toBeUndefined();
    expect(graph!.unresolved_external).toEqual([{ source: { kind: "plan_node", id: "node-far" }, target: { kind: "judgment", id: "judgment-far", asset: far.asset }, mandatory: true }]);
    p.nodes[1] = { id: "node-far", kind: "use", unit_ref: "unit-infer", input_bindings: [{ port: "sky", from: { value: { kind: "text", value: "Grey." } } }] };
    p.links = [{ from: end("node-far", "answer"), to: end("node-infer", "sky") }];
    expect(run(payload)).toMatchObject({ code: "READ_CORE_INVALID", field: PLAN, subject: "judgment-walk" });
  });

  /** A feedback round over the look step: its last reading feeds the next look. */
  function withFeedback(): Json {
    const payload = withPlan();
    const p = plan(payload);
    p.nodes[0].children = ["node-loop", "node-infer"];
    method(payload).units[0].inputs = [{ name: "previous", contract_ref: "contract-walk-text" }];
    p.nodes[1].input_bindings = [{ port: "previous", from: { feedback_ref: "node-loop", slot: "last" } }];
    p.nodes.push({
      id: "node-loop",
      kind: "feedback",
      body: "node-look",
      state: [{ name: "last", contract_ref: "contract-walk-text", initial: { kind: "text", value: "Clear." } }],
      updates: [{ from: end("node-look", "sky"), state_slot: "last", next_input: end("node-look", "previous") }],
      output: end("node-look", "sky"),
      termination: { kind: "condition", when: "condition-wind", handling: "stop" },
      on_missing_feedback: "keep",
    });
    p.links = [{ from: end("node-loop", "result"), to: end("node-infer", "sky") }];
    return payload;
  }
  const loop = (p: Json): Json => plan(p).nodes[3];

  it("admits a feedback round whose output feeds the next step", () => {
    expect(run(withFeedback()).code).toBeUndefined();
  });

  it.each<[string, (p: Json) => void]>([
    ["a link from inside the round to a step after it", (p) => (plan(p).links = [{ from: end("node-look", "sky"), to: end("node-infer", "sky") }])],
    ["an initial state that breaks its contract", (p) => (loop(p).state[0].initial = { kind: "number", value: 1 })],
    ["an update of a slot it does not have", (p) => (loop(p).updates[0].state_slot = "first")],
    ["more slots than updates", (p) => loop(p).state.push({ name: "first", contract_ref: "contract-walk-text", initial: { kind: "text", value: "x" } })],
    ["an output outside the body", (p) => (loop(p).output = end("node-infer", "answer"))],
    ["a state binding whose update feeds another port", (p) => (loop(p).updates[0].next_input = end("node-look", "sky"))],
    [
      "a result binding from inside the round",
      (p) => {
        plan(p).result_bindings = [{ from: end("node-look", "sky"), field_path: [] }];
      },
    ],
  ])("refuses %s", (_name, change) => {
    const payload = withFeedback();
    change(payload);
    expect(run(payload)).toMatchObject({ code: "READ_CORE_INVALID", field: PLAN });
  });
});

describe("authored combine", () => {
  /** The walk judgment as a rule: the sky reading is emitted and the inference unit merges the emissions. */
  function authored(): Json {
    const payload = withPlan();
    payload.contracts.push({ id: "contract-walk-emissions", kind: "emission_list", policy_ref: "policy-walk" });
    const walk = payload.judgments[2];
    walk.form = "rule";
    delete walk.result;
    const m = walk.method;
    m.units[1].inputs = [{ name: "emitted", contract_ref: "contract-walk-emissions" }];
    m.plan.nodes = [
      { id: "node-steps", kind: "sequence", children: ["node-look", "node-branch"] },
      { id: "node-look", kind: "use", unit_ref: "unit-look", input_bindings: [] },
      { id: "node-branch", kind: "branch", policy_ref: "policy-walk" },
      { id: "node-infer", kind: "use", unit_ref: "unit-infer", input_bindings: [] },
    ];
    m.plan.links = [];
    m.plan.result_bindings = [{ from: end("node-branch", "result"), field_path: [] }];
    walk.formation_rule = {
      statement: "Walk when the sky reading says so.",
      condition_refs: [],
      output_contract_ref: "contract-walk",
      policy: {
        id: "policy-walk",
        match: "all_matches",
        entries: [{ id: "entry-sky", when: "condition-wind", then: { kind: "output", from: end("node-look", "sky"), contract_ref: "contract-walk-text" } }],
        candidates: [],
        combine: { kind: "authored", merge_node_ref: "node-infer", input_port: "emitted", output_port: "answer", duplicates: "preserve", order: "declaration" },
        exclusive_sets: [],
        on_conflict: { kind: "disposition", code: "conflict", statement: "Readings disagree." },
        on_no_match: { kind: "disposition", code: "not_applicable", statement: "No reading." },
        on_undetermined: { kind: "defer" },
        result_contract_ref: "contract-walk",
      },
    };
    return payload;
  }

  it("admits a merge unit fed by the policy's emissions", () => {
    const { code, field } = run(authored());
    expect({ code, field }).toEqual({ code: undefined, field: undefined });
  });

  it.each<[string, (p: Json) => void, string]>([
    [
      "a merge node that already has a parent",
      (p) => {
        const nodes = plan(p).nodes;
        nodes[0].children.push("node-infer");
        p.judgments[2].formation_rule.policy.combine.merge_node_ref = "node-look";
      },
      PLAN,
    ],
    ["an undetermined partial disposition", (p) => (p.judgments[2].formation_rule.policy.on_undetermined = { kind: "partial", independence: "independent" }), "/payload/judgments/2/formation_rule/policy"],
    [
      "an emission list typing a second port",
      (p) => method(p).units[0].inputs.push({ name: "echo", contract_ref: "contract-walk-emissions" }),
      PLAN,
    ],
  ])("refuses %s", (_name, change, field) => {
    const payload = authored();
    change(payload);
    expect(run(payload)).toMatchObject({ code: "READ_CORE_INVALID", field });
  });
});
