import { describe, expect, it } from "vitest";
import { H, policyCarrier, semantic, staticPolicy } from "../carriers-fixture";
import { run, structuredPayload, type Json } from "../structure-fixture";

function rule(priorities: number[] = [1, 5, 3], direction = "higher-first"): Json {
  return {
    output_contract_ref: "contract-umbrella",
    candidates: [
      { key: "take", title: "Take it", meaning: "Carry the umbrella.", result_type: { term: "text" }, value: { kind: "text", value: "Take the umbrella." } },
      { key: "leave", title: "Leave it", meaning: "Leave it at home.", result_type: { term: "text" }, value: { kind: "text", value: "Leave it." } },
    ],
    strategy: { kind: "priority", direction },
    entries: priorities.map((priority, i) => ({
      key: `entry-${i}`,
      condition: { kind: "interpreted", statement: `Sign ${i} is seen.` },
      priority,
      candidate_key: i % 2 === 0 ? "take" : "leave",
    })),
    fallback: { kind: "candidate", candidate_key: "leave" },
  };
}

/** The umbrella rule without formation conditions, carrying the static policy. */
function payloadWith(record: Json, change?: (payload: Json) => void): Json {
  const payload = structuredPayload();
  payload.judgments[1].formation_rule.condition_refs = [];
  payload.judgments[1].extensions = [policyCarrier(record)];
  change?.(payload);
  return payload;
}

function interpretation(payload: Json): Json {
  const outcome = run(payload);
  if (outcome.graph === undefined) throw new Error(`refused: ${outcome.code} at ${outcome.field}`);
  return outcome.graph.nodes.find((n) => n.target.id === "judgment-umbrella" && n.target.kind === "judgment")!.static_policy_interpretation as Json;
}

describe("static policy", () => {
  it.each([
    ["higher-first", [5, 3, 1]],
    ["lower-first", [1, 3, 5]],
  ])("orders entries %s", (direction, order) => {
    const record = staticPolicy("judgment-umbrella", rule([1, 5, 3], direction));
    const found = interpretation(payloadWith(record));
    expect(found.rule.entries.map((e: Json) => e.priority)).toEqual(order);
    expect(found.rule.candidates.map((c: Json) => c.key)).toEqual(["leave", "take"]);
    expect(found.authored_rule.entries.map((e: Json) => e.priority)).toEqual([1, 5, 3]);
    expect(found).toMatchObject({ status: "supported", judgment_ref: "judgment-umbrella", rule_digest: H(record.rule), declaration_digest: H(record) });
  });

  it("gives judgments without the carrier no interpretation", () => {
    const outcome = run(structuredPayload());
    expect(outcome.graph!.nodes.every((n) => n.static_policy_interpretation === undefined)).toBe(true);
  });

  const CASES: ReadonlyArray<[string, () => Json]> = [
    ["a formation rule listing a condition", () => payloadWith(staticPolicy("judgment-umbrella", rule()), (p) => (p.judgments[1].formation_rule.condition_refs = ["condition-wind"]))],
    ["two entries of one priority", () => payloadWith(staticPolicy("judgment-umbrella", rule([2, 2])))],
    ["a rule digest of another rule", () => payloadWith({ ...staticPolicy("judgment-umbrella", rule()), rule_digest: H(rule([9])) })],
    ["a carrier naming another judgment", () => payloadWith(staticPolicy("judgment-rain", rule()))],
    ["another output contract", () => payloadWith(staticPolicy("judgment-umbrella", { ...rule(), output_contract_ref: "contract-rain" }))],
    [
      "a candidate whose value breaks the result contract",
      () => {
        const r = rule();
        r.candidates[0].value = { kind: "number", value: 1 };
        return payloadWith(staticPolicy("judgment-umbrella", r));
      },
    ],
    [
      "an entry naming a missing candidate",
      () => {
        const r = rule();
        r.entries[0].candidate_key = "wait";
        return payloadWith(staticPolicy("judgment-umbrella", r));
      },
    ],
    ["a fallback naming a missing candidate", () => payloadWith(staticPolicy("judgment-umbrella", { ...rule(), fallback: { kind: "candidate", candidate_key: "wait" } }))],
    [
      "two carriers on one judgment",
      () => payloadWith(staticPolicy("judgment-umbrella", rule()), (p) => p.judgments[1].extensions.push(p.judgments[1].extensions[0])),
    ],
    [
      "a carrier on the payload",
      () =>
        payloadWith(staticPolicy("judgment-umbrella", rule()), (p) => {
          p.extensions = p.judgments[1].extensions;
          delete p.judgments[1].extensions;
        }),
    ],
    ["a carrier that is not critical", () => payloadWith(staticPolicy("judgment-umbrella", rule()), (p) => (p.judgments[1].extensions[0].critical = false))],
    [
      "a carrier value with a field twice",
      () =>
        payloadWith(staticPolicy("judgment-umbrella", rule()), (p) => {
          const fields = p.judgments[1].extensions[0].value.fields;
          fields.push(fields[0]);
        }),
    ],
    [
      "a carrier of another contract version",
      () =>
        payloadWith(staticPolicy("judgment-umbrella", rule()), (p) => {
          p.judgments[1].extensions[0].value = semantic({ ...staticPolicy("judgment-umbrella", rule()), contract_version: "2.0.1" });
        }),
    ],
  ];

  it.each(CASES)("refuses %s", (_name, build) => {
    expect(run(build()).code).toBe("READ_STATIC_POLICY_INVALID");
  });
});
