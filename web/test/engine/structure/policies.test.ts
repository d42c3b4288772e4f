import { describe, expect, it } from "vitest";
import { run, structuredPayload, type Json } from "../structure-fixture";

const POLICY = "/payload/judgments/1/formation_rule/policy";
const textValue = (value: string): Json => ({ kind: "text", value });
const disposition = (code: string): Json => ({ kind: "disposition", code, statement: `The rule says ${code}.` });

/** The umbrella rule with a first-match policy over two candidates. */
function withPolicy(): Json {
  const payload = structuredPayload();
  payload.conditions.push({ id: "condition-clouds", owner_ref: { kind: "judgment", id: "judgment-umbrella" }, expression: { statement: "Low clouds thicken." } });
  payload.judgments[1].formation_rule.policy = {
    id: "policy-umbrella",
    match: "first_match",
    entries: [
      { id: "entry-wind", when: "condition-wind", then: { kind: "candidate", candidate_ref: "candidate-take" }, priority: 1 },
      { id: "entry-clouds", when: "condition-clouds", then: { kind: "candidate", candidate_ref: "candidate-leave" }, priority: 2 },
    ],
    candidates: [
      { id: "candidate-take", contract_ref: "contract-umbrella", value: textValue("Take it.") },
      { id: "candidate-leave", contract_ref: "contract-umbrella", value: textValue("Leave it.") },
    ],
    exclusive_sets: [],
    on_conflict: disposition("conflict"),
    on_no_match: disposition("not_applicable"),
    on_undetermined: { kind: "defer" },
    result_contract_ref: "contract-umbrella",
  };
  return payload;
}

/** The same rule collecting every match into a list, undetermined entries left partial. */
function collecting(): Json {
  const payload = withPolicy();
  const umbrella = payload.judgments[1];
  umbrella.result_contract.shape = { kind: "list", item_shape: { kind: "scalar", scalar_type: "text" }, minimum: 0, maximum: null };
  umbrella.result_contract.minimum = 0;
  umbrella.result_contract.maximum = null;
  umbrella.result_contract.allowed_result_types = [{ term: "list" }];
  payload.contracts = [
    { id: "contract-advice", form: { term: "text" }, shape: { kind: "scalar", scalar_type: "text" }, minimum: 1, maximum: 1, allowed_result_types: [{ term: "text" }] },
  ];
  const policy = umbrella.formation_rule.policy;
  policy.match = "all_matches";
  policy.combine = { kind: "collect", item_contract_ref: "contract-advice", duplicates: "preserve", order: "declaration" };
  policy.on_undetermined = { kind: "partial", independence: "independent" };
  for (const candidate of policy.candidates) candidate.contract_ref = "contract-advice";
  policy.entries.push({ id: "entry-late", when: "condition-wind", then: { kind: "candidate", candidate_ref: "candidate-take" } });
  for (const entry of policy.entries) delete entry.priority;
  return payload;
}

const policy = (p: Json): Json => p.judgments[1].formation_rule.policy;

describe("conditional policies", () => {
  it.each([
    ["first match", withPolicy],
    ["collect", collecting],
  ])("admits a %s policy and links its entries", (_name, build) => {
    const { graph, code, field } = run(build());
    expect({ code, field }).toEqual({ code: undefined, field: undefined });
    const closure = graph!.mandatory_closures.find((c) => c.selection.judgment_id === "judgment-umbrella")!;
    const targets = closure.node_ids.map((id) => graph!.nodes.find((n) => n.id === id)!.target);
    expect(targets).toEqual(expect.arrayContaining([{ kind: "branch_entry", id: "entry-clouds" }, { kind: "condition", id: "condition-clouds" }, { kind: "candidate", id: "candidate-leave" }]));
  });

  const CASES: ReadonlyArray<[string, () => Json]> = [
    [
      "a first-match policy with two entries of equal priority",
      () => {
        const p = withPolicy();
        policy(p).entries[1].priority = 1;
        return p;
      },
    ],
    [
      "a first-match policy without priorities",
      () => {
        const p = withPolicy();
        delete policy(p).entries[0].priority;
        return p;
      },
    ],
    [
      "a first-match policy with a combine",
      () => {
        const p = withPolicy();
        policy(p).combine = { kind: "collect", item_contract_ref: "contract-umbrella", duplicates: "preserve", order: "declaration" };
        return p;
      },
    ],
    [
      "an all-matches policy without a combine",
      () => {
        const p = withPolicy();
        policy(p).match = "all_matches";
        return p;
      },
    ],
    [
      "an output entry without a plan",
      () => {
        const p = withPolicy();
        policy(p).entries[0].then = { kind: "output", from: { node_ref: "node-x", port: "out", field_path: [] }, contract_ref: "contract-umbrella" };
        return p;
      },
    ],
    [
      "an exclusive set of one producer",
      () => {
        const p = withPolicy();
        policy(p).exclusive_sets = [[{ kind: "candidate", candidate_ref: "candidate-take" }]];
        return p;
      },
    ],
    [
      "an exclusive set naming a stranger",
      () => {
        const p = withPolicy();
        policy(p).exclusive_sets = [[{ kind: "candidate", candidate_ref: "candidate-take" }, { kind: "candidate", candidate_ref: "candidate-wait" }]];
        return p;
      },
    ],
    [
      "a no-match value of another type",
      () => {
        const p = withPolicy();
        policy(p).on_no_match = { contract_ref: "contract-umbrella", value: { kind: "number", value: 0 } };
        return p;
      },
    ],
    [
      "a candidate whose value breaks its contract",
      () => {
        const p = withPolicy();
        policy(p).candidates[0].value = { kind: "boolean", value: true };
        return p;
      },
    ],
    [
      "a collect whose result list has a minimum",
      () => {
        const p = collecting();
        p.judgments[1].result_contract.shape.minimum = 1;
        p.judgments[1].result_contract.minimum = 1;
        return p;
      },
    ],
    [
      "a collect whose list maximum is below the number of entries",
      () => {
        const p = collecting();
        p.judgments[1].result_contract.shape.maximum = 2;
        p.judgments[1].result_contract.maximum = 2;
        return p;
      },
    ],
    [
      "a partial undetermined disposition with exclusive sets",
      () => {
        const p = collecting();
        policy(p).exclusive_sets = [[{ kind: "candidate", candidate_ref: "candidate-take" }, { kind: "candidate", candidate_ref: "candidate-leave" }]];
        return p;
      },
    ],
  ];

  it.each(CASES)("refuses %s", (_name, build) => {
    expect(run(build())).toMatchObject({ code: "READ_CORE_INVALID", field: POLICY });
  });

  it("refuses an entry naming a candidate the policy does not have", () => {
    const p = withPolicy();
    policy(p).entries[0].then.candidate_ref = "candidate-wait";
    expect(run(p).code).toBe("READ_CORE_INVALID");
  });
});

describe("partial example results", () => {
  const EXAMPLE = "/payload/examples/0";
  const emission = (candidate: string, entries: string[], value: string): Json => ({
    producer: { kind: "candidate", candidate_ref: candidate },
    entry_refs: entries,
    value: textValue(value),
  });
  function withPartial(outcome: Json, kind = "observed"): Json {
    const p = collecting();
    p.examples = [
      {
        id: "example-morning",
        title: "A windy morning",
        kind,
        context: "Wind backing, clouds not yet low.",
        application: "What the rule has settled so far.",
        input_refs: [],
        adopted_judgments: [],
        results: [{ id: "result-partial", kind: "partial", observation_kind: "observed", statement: "Only the wind is known.", outcome }],
      },
    ];
    return p;
  }
  const outcome = (confirmed: Json[], pending: string[]): Json => ({ policy_ref: "policy-umbrella", item_contract_ref: "contract-advice", confirmed, pending });

  it.each([
    ["a confirmed entry beside pending ones", [emission("candidate-take", ["entry-wind"], "Take it.")], ["entry-clouds", "entry-late"]],
    ["emissions in declaration order", [emission("candidate-take", ["entry-wind"], "Take it."), emission("candidate-leave", ["entry-clouds"], "Leave it.")], ["entry-late"]],
  ])("admits %s", (_name, confirmed, pending) => {
    expect(run(withPartial(outcome(confirmed, pending))).code).toBeUndefined();
  });

  it.each([
    ["no pending entry", outcome([emission("candidate-take", ["entry-wind"], "Take it.")], [])],
    ["an entry both confirmed and pending", outcome([emission("candidate-take", ["entry-wind"], "Take it.")], ["entry-wind"])],
    ["a value other than the candidate's", outcome([emission("candidate-take", ["entry-wind"], "Stay in.")], ["entry-clouds"])],
    ["an entry produced by another producer", outcome([emission("candidate-leave", ["entry-wind"], "Leave it.")], ["entry-clouds"])],
    ["emissions out of declaration order", outcome([emission("candidate-leave", ["entry-clouds"], "Leave it."), emission("candidate-take", ["entry-wind"], "Take it.")], ["entry-late"])],
    [
      "an item contract other than the collect's",
      { ...outcome([emission("candidate-take", ["entry-wind"], "Take it.")], ["entry-clouds"]), item_contract_ref: "contract-umbrella" },
    ],
  ])("refuses %s", (_name, value) => {
    expect(run(withPartial(value))).toMatchObject({ code: "READ_CORE_INVALID", field: EXAMPLE });
  });

  it("refuses an observed partial result in an illustrative example", () => {
    const p = withPartial(outcome([emission("candidate-take", ["entry-wind"], "Take it.")], ["entry-clouds"]), "illustrative");
    expect(run(p)).toMatchObject({ code: "READ_CORE_INVALID", field: `${EXAMPLE}/results/0` });
  });
});
