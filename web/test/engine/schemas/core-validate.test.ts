import { describe, expect, it } from "vitest";
import { validateCore } from "../../../src/engine/schemas/core-validate";
import { writeDocument } from "../../../../tools/velm-writer/document";
import { buildLiteralGraph } from "../../../../tools/velm-writer/graph";
import { refusalWithField as refusal } from "../refusals";

type Json = Record<string, unknown>;

/** A small payload of our own: one conclusion about tides, one rule under it. */
function payload(): Json {
  const contract = (id: string) => ({
    id,
    form: { term: "text" },
    shape: { kind: "scalar", scalar_type: "text" },
    minimum: 1,
    maximum: 1,
    allowed_result_types: [{ term: "text" }],
  });
  return {
    profile: "velm.payload.judgment",
    profile_version: "0.5.1",
    asset: { asset_id: "asset:tides", asset_version: "2", judgment_version: "1" },
    asset_capability: "mixed",
    scope: { statement: "One harbour over one day." },
    kernel: { purpose: { kind: "authored", statement: "Read the tide table." }, foundation_refs: ["material-table"] },
    declarations: { highest_question: { state: "provided", value: "When is the harbour safe to leave?" } },
    judgments: [
      {
        id: "judgment-high-water",
        focus: "When is high water today?",
        subject: { actor_ids: ["actor-harbour-master"], statement: "The harbour mouth." },
        scope: { statement: "Today.", dimensions: [{ name: "place", value: { kind: "text", value: "harbour" } }] },
        form: "conclusion",
        answer_kind: "estimate",
        core_expression: { kind: "result_text" },
        method: { method: { term: "calculation" }, components: [], bindings: [] },
        result_contract: contract("contract-high-water"),
        result: { contract_ref: "contract-high-water", result_type: { term: "text" }, value: { kind: "text", value: "14:20" } },
        parent_ref: null,
        material_refs: ["material-table"],
        reason_refs: [],
        ports: [],
        inputs: [],
        content_uses: [],
      },
      {
        id: "judgment-leave",
        focus: "Should a small boat leave now?",
        subject: { actor_ids: [], statement: "Small boats." },
        scope: { statement: "Today." },
        form: "rule",
        answer_kind: "guidance",
        core_expression: { kind: "authored", statement: "Leave on the ebb.", qualification_refs: [{ kind: "condition", id: "condition-ebb" }] },
        method: { method: { term: "inference" }, components: [], bindings: [] },
        result_contract: contract("contract-leave"),
        formation_rule: { statement: "Leave within two hours after high water.", condition_refs: ["condition-ebb"], output_contract_ref: "contract-leave" },
        parent_ref: "judgment-high-water",
        material_refs: [],
        reason_refs: [],
        ports: [],
        inputs: [],
        content_uses: [],
        misuse: { state: "none", value: null },
      },
    ],
    actors: [{ id: "actor-harbour-master", kind: "person" }],
    materials: [
      { id: "material-table", kind: "definition", term: "tide table", statement: "Printed times of high and low water.", applies_to: { kind: "asset" }, source_refs: [] },
    ],
    reasons: [],
    sources: [],
    source_uses: [],
    resources: [{ id: "resource-chart", entry: "attachments/chart.png", media_type: "image/png", digest: `sha256:${"0".repeat(64)}` }],
    relationships: [],
    dependencies: [],
    contracts: [{ id: "contract-list", kind: "emission_list", policy_ref: "policy-x" }],
    conditions: [{ id: "condition-ebb", owner_ref: { kind: "judgment", id: "judgment-leave" }, expression: { statement: "The tide is falling." } }],
    shared_declarations: [],
    examples: [],
    exceptions: [],
    misuse: [],
    content_risk: "ordinary",
  };
}

const judgment = (p: Json, i: number) => (p.judgments as Json[])[i]!;

describe("core Payload validation", () => {
  it("accepts a payload of every common shape", () => {
    expect(refusal(() => validateCore("Payload", payload()))).toBeNull();
  });

  it.each<[string, (p: Json) => void, string | null]>([
    ["no judgments", (p) => (p.judgments = []), "/payload/judgments"],
    ["a missing kernel", (p) => delete p.kernel, "/payload/kernel"],
    ["an unknown judgment member", (p) => (judgment(p, 0).colour = "red"), "/payload/judgments/0"],
    ["an unknown answer kind", (p) => (judgment(p, 1).answer_kind = "hunch"), "/payload/judgments/1/answer_kind"],
    ["a definition without its term", (p) => delete (p.materials as Json[])[0]!.term, "/payload/materials/0/term"],
    ["a list shape without bounds", (p) => ((judgment(p, 0).result_contract as Json).shape = { kind: "list", item_shape: { kind: "scalar", scalar_type: "text" } }), "/payload/judgments/0/result_contract/shape"],
    ["a semantic value of an unknown kind", (p) => ((judgment(p, 0).result as Json).value = { kind: "date", value: "x" }), "/payload/judgments/0/result/value"],
    ["a provided declaration with no value", (p) => (judgment(p, 1).misuse = { state: "provided", value: [] }), "/payload/judgments/1/misuse"],
    ["a resource outside the container rule", (p) => ((p.resources as Json[])[0]!.digest = "sha256:XYZ"), "/payload/resources/0/digest"],
    ["an identifier of 257 UTF-8 bytes", (p) => ((p.actors as Json[])[0]!.id = `${"é".repeat(128)}x`), null],
    ["an unpaired surrogate in free text", (p) => ((judgment(p, 0).scope as Json).statement = "tide \ud800"), null],
    ["an entry name with a dot segment", (p) => ((p.resources as Json[])[0]!.entry = "attachments/./chart.png"), null],
  ])("refuses %s", (_label, change, field) => {
    const p = payload();
    change(p);
    const result = refusal(() => validateCore("Payload", p));
    expect(result?.code).toBe("READ_CORE_INVALID");
    if (field === null) expect(result?.field).toBeNull();
    else expect(result?.field?.startsWith(field)).toBe(true);
  });

  it("skips the free-text rule with the scalars-only flag but keeps typed rules", () => {
    const p = payload();
    (judgment(p, 0).scope as Json).statement = "tide \ud800";
    expect(refusal(() => validateCore("Payload", p, true))).toBeNull();
    (p.actors as Json[])[0]!.id = `${"é".repeat(128)}x`;
    expect(refusal(() => validateCore("Payload", p, true))?.code).toBe("READ_CORE_INVALID");
  });
});

describe("core carriers", () => {
  const digest = `sha256:${"a".repeat(64)}`;
  const policy = {
    contract_id: "velm.static-policy/2",
    contract_version: "2.0.0",
    definition_digest: digest,
    judgment_ref: "judgment-leave",
    rule_digest: digest,
    rule: {
      output_contract_ref: "contract-leave",
      candidates: [{ key: "go", title: "Go", meaning: "Leave now.", result_type: { term: "text" }, value: { kind: "text", value: "go" } }],
      strategy: { kind: "priority", direction: "higher-first" },
      entries: [{ key: "ebb", condition: { kind: "interpreted", statement: "The tide falls." }, priority: 1, candidate_key: "go" }],
      fallback: { kind: "no_match", statement: "Stay in." },
    },
  };

  it("accepts a static policy carrier and refuses one with a bad item key", () => {
    expect(refusal(() => validateCore("StaticPolicyCarrier", policy))).toBeNull();
    const bad = structuredClone(policy);
    bad.rule.candidates[0]!.key = "Go";
    expect(refusal(() => validateCore("StaticPolicyCarrier", bad))).toEqual({
      code: "READ_CORE_INVALID",
      field: "/StaticPolicyCarrier/rule/candidates/0/key",
    });
  });

  it("wants at least two contrasts per discriminator item", () => {
    const item = { key: "cloud", title: "Cloud", prompt: "Is it cloudy?", contrasts: [{ candidateKey: "rain", criterion: "Low and dark." }] };
    expect(refusal(() => validateCore("DiscriminatorContent", { candidateSetRef: "c", items: [item] }))?.code).toBe("READ_CORE_INVALID");
    item.contrasts.push({ candidateKey: "dry", criterion: "High and thin." });
    expect(refusal(() => validateCore("DiscriminatorContent", { candidateSetRef: "c", items: [item] }))).toBeNull();
  });
});

describe("core Manifest of the single-payload layout", () => {
  function manifest(): Json {
    const m = structuredClone(writeDocument(buildLiteralGraph()).manifest);
    delete m.representation_metadata;
    m.format_version = "0.5.0";
    m.payload = { path: "payload.velmb", encoding: "cbor", encrypted: false };
    return m;
  }

  it("accepts a 0.5.0 manifest", () => {
    expect(refusal(() => validateCore("Manifest", manifest()))).toBeNull();
  });

  it.each<[string, (m: Json) => void, { code: string; field: string | null }]>([
    ["format 0.6.0", (m) => (m.format_version = "0.6.0"), { code: "READ_UNSUPPORTED_VERSION", field: null }],
    ["payload profile version 0.5.0", (m) => ((m.compatibility as Json).profile_version = "0.5.0"), { code: "READ_UNSUPPORTED_VERSION", field: null }],
    ["a format version that is no string", (m) => (m.format_version = 5), { code: "READ_CORE_INVALID", field: "/manifest/format_version" }],
    ["no summary", (m) => delete m.summary, { code: "READ_CORE_INVALID", field: "/manifest/summary" }],
  ])("gives %s its code", (_label, change, expected) => {
    const m = manifest();
    change(m);
    expect(refusal(() => validateCore("Manifest", m))).toEqual(expected);
  });
});
