// Dangling and confused references must refuse the document, never crash
// the checks: identifiers are swapped for other identifiers of the document
// and array items dropped or repeated, and every outcome must be a graph or
// a refusal.

import { describe, expect, it } from "vitest";
import { declare, item } from "../carriers-fixture";
import { withPlan } from "../plan-fixture";
import { createRandom } from "../random";
import { run, type Json } from "../structure-fixture";

/** The composite walk judgment, the umbrella rule with a collecting policy, and one declared component. */
function richPayload(): Json {
  const payload = withPlan();
  payload.judgments[0].method.components.push({ id: "component-rain-limits", role: "observation_limits", method: { term: "observation" }, statement: "Cloud kinds." });
  declare(payload, [{ judgment: 0, component: "component-rain-limits", type: "taxonomy", content: { items: [item("low"), item("cloud")], broader: [{ narrowerKey: "low", broaderKey: "cloud" }] } }]);
  payload.judgments[1].formation_rule.policy = {
    id: "policy-umbrella",
    match: "first_match",
    entries: [{ id: "entry-wind", when: "condition-wind", then: { kind: "candidate", candidate_ref: "candidate-take" }, priority: 1 }],
    candidates: [{ id: "candidate-take", contract_ref: "contract-umbrella", value: { kind: "text", value: "Take it." } }],
    exclusive_sets: [],
    on_conflict: { kind: "disposition", code: "conflict", statement: "x" },
    on_no_match: { kind: "disposition", code: "not_applicable", statement: "y" },
    on_undetermined: { kind: "defer" },
    result_contract_ref: "contract-umbrella",
  };
  payload.relationships = [
    {
      id: "relationship-1",
      kind: { term: "support" },
      direction: "directed",
      participants: [
        { role: { term: "supporter" }, judgment_ref: "judgment-umbrella" },
        { role: { term: "claim" }, judgment_ref: "judgment-rain" },
      ],
      operator: { term: "supports" },
      effect: { term: "offers_support" },
      statement: "The rule leans on the forecast.",
    },
  ];
  return payload;
}

function identifiers(value: unknown, out: Set<string>): Set<string> {
  if (Array.isArray(value)) value.forEach((v) => identifiers(v, out));
  else if (typeof value === "object" && value !== null) {
    for (const [key, member] of Object.entries(value)) {
      if (typeof member === "string" && (key === "id" || key.endsWith("_ref") || /^[a-z]+-[a-z-]+$/.test(member))) out.add(member);
      identifiers(member, out);
    }
  }
  return out;
}

/** Every place that holds a string identifier or an array, as [container, key]. */
function places(value: unknown, ids: ReadonlySet<string>, out: Array<[Json, string | number]> = []): Array<[Json, string | number]> {
  if (typeof value !== "object" || value === null) return out;
  for (const [key, member] of Object.entries(value)) {
    const k = Array.isArray(value) ? Number(key) : key;
    if ((typeof member === "string" && ids.has(member)) || Array.isArray(member)) out.push([value as Json, k]);
    places(member, ids, out);
  }
  return out;
}

describe("structure rules on confused references", () => {
  it("the rich payload is admitted as it stands", () => {
    expect(run(richPayload()).code).toBeUndefined();
  });

  it("answers every mutation with a graph or a refusal", () => {
    const random = createRandom(0x5eed);
    const codes = new Set<string>();
    for (let round = 0; round < 400; round += 1) {
      const payload = richPayload();
      const ids = [...identifiers(payload, new Set())];
      for (let n = 1 + random.int(3); n > 0; n -= 1) {
        const found = places(payload, new Set(ids));
        const [container, key] = random.pick(found);
        const member = container[key as string];
        if (typeof member === "string") container[key as string] = random.pick(ids);
        else if (Array.isArray(member) && member.length > 0) {
          if (random.int(2) === 0) member.splice(random.int(member.length), 1);
          else member.push(structuredClone(member[random.int(member.length)]));
        }
      }
      const outcome = run(payload);
      if (outcome.code !== undefined) codes.add(outcome.code);
    }
    expect(codes.has("READ_CORE_INVALID")).toBe(true);
  });
});
