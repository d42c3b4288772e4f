import { describe, expect, it } from "vitest";
import { buildIR } from "../../../src/engine/model/ir";
import type { Payload } from "../../../src/engine/model/model";
import { COMPONENT_SEMANTICS } from "../../../src/engine/schemas/core-definitions";
import { checkStructure } from "../../../src/engine/structure/structure";
import { carrier, declare, item, DECLARATION_TEXT, type Declaration } from "../carriers-fixture";
import { MANIFEST, run, structuredPayload, type Json } from "../structure-fixture";

/** The rain judgment with three observation components: a candidate set, a discriminator set and a taxonomy. */
function payloadWithComponents(): Json {
  const payload = structuredPayload();
  payload.judgments[0].method.components.push(
    { id: "component-rain-criteria", role: "判定口径", method: { term: "observation" }, statement: "How the cloud kinds are told apart." },
    { id: "component-rain-limits", role: "observation_limits", method: { term: "observation" }, statement: "Kinds of cloud by height." },
  );
  return payload;
}

const CANDIDATES: Declaration = {
  judgment: 0,
  component: "component-rain-basis",
  type: "candidate-set",
  content: { items: [item("stratus"), item("cumulus"), item("nimbostratus")] },
};

const DISCRIMINATOR: Declaration = {
  judgment: 0,
  component: "component-rain-criteria",
  type: "discriminator-set",
  content: {
    candidateSetRef: "component-rain-basis",
    items: [
      {
        key: "height",
        title: "Cloud height",
        prompt: "How high is the base?",
        contrasts: [
          { candidateKey: "stratus", criterion: "Low and even." },
          { candidateKey: "cumulus", criterion: "Heaped, middle height." },
        ],
      },
    ],
  },
};

function taxonomy(edges: Array<[string, string]>, keys: string[] = ["low", "middle", "high", "cloud"]): Declaration {
  return {
    judgment: 0,
    component: "component-rain-limits",
    type: "taxonomy",
    content: { items: keys.map((key) => item(key)), broader: edges.map(([narrowerKey, broaderKey]) => ({ narrowerKey, broaderKey })) },
  };
}

const TAXONOMY = taxonomy([
  ["middle", "cloud"],
  ["low", "cloud"],
]);

function interpretations(payload: Json, judgmentId = "judgment-rain"): Json[] {
  const outcome = run(payload);
  if (outcome.graph === undefined) throw new Error(`refused: ${outcome.code} at ${outcome.field}`);
  const node = outcome.graph.nodes.find((n) => n.target.kind === "judgment" && n.target.id === judgmentId)!;
  return (node.method_interpretation as Json).component_interpretations;
}

describe("component semantics", () => {
  it("leaves every component undeclared without carriers", () => {
    const found = interpretations(payloadWithComponents());
    expect(found.map((c) => c.status)).toEqual(["undeclared", "undeclared", "undeclared"]);
    expect(found[0]).toMatchObject({ component_type: null, body: null, definition_digest: COMPONENT_SEMANTICS.definition_digest });
  });

  it("interprets declared components with normalised bodies", () => {
    const payload = payloadWithComponents();
    declare(payload, [CANDIDATES, DISCRIMINATOR, TAXONOMY]);
    const [candidates, discriminator, kinds] = interpretations(payload);
    expect(candidates).toMatchObject({ status: "supported", component_type: "candidate-set", profile_id: "candidate-set/1" });
    expect(candidates!.body.items.map((i: Json) => i.key)).toEqual(["cumulus", "nimbostratus", "stratus"]);
    expect(candidates!.authored_content.items.map((i: Json) => i.key)).toEqual(["stratus", "cumulus", "nimbostratus"]);
    expect(discriminator!.body.candidateIndex.map((i: Json) => i.key)).toEqual(["cumulus", "nimbostratus", "stratus"]);
    expect(discriminator!.body.items[0].contrasts.map((c: Json) => c.candidateKey)).toEqual(["cumulus", "stratus"]);
    expect(kinds!.body.broader).toEqual([
      { narrowerKey: "low", broaderKey: "cloud" },
      { narrowerKey: "middle", broaderKey: "cloud" },
    ]);
  });

  it("accepts a mechanical statement that is the content's canonical JSON", () => {
    const payload = payloadWithComponents();
    payload.judgments[0].method.components[0].statement = '{"items":[{"key":"a","meaning":"A.","title":"A"}]}';
    declare(payload, [{ ...CANDIDATES, content: { items: [item("a", "A", "A.")] }, origin: "mechanical_content_representation" }]);
    expect(interpretations(payload)[0]!.status).toBe("supported");
  });

  it("accepts a declared component bound to its judgment", () => {
    const payload = payloadWithComponents();
    payload.judgments[0].method.bindings = [
      { component_ref: "component-rain-basis", role: "options", target_ref: "judgment-rain" },
      { component_ref: "component-rain-basis", role: "basis", target_ref: "judgment-rain" },
    ];
    declare(payload, [CANDIDATES]);
    expect(interpretations(payload)[0]!.status).toBe("supported");
  });

  interface Case {
    readonly name: string;
    readonly build: (payload: Json) => void;
    readonly code: string;
  }

  const chain = Array.from({ length: 66 }, (_, i) => `k${i}`);
  const CASES: readonly Case[] = [
    { name: "a declaration without an adoption record", build: (p) => declare(p, [CANDIDATES], { adoption: null }), code: "READ_COMPONENT_ADOPTION_INVALID" },
    {
      name: "an adoption record without declarations",
      build: (p) => {
        declare(p, [CANDIDATES]);
        p.judgments[0].extensions = [];
      },
      code: "READ_COMPONENT_ADOPTION_INVALID",
    },
    { name: "a wrong declaration set digest", build: (p) => declare(p, [CANDIDATES], { adoption: (a) => (a.declaration_set_digest = a.proposal_set_digest) }), code: "READ_COMPONENT_ADOPTION_INVALID" },
    { name: "a taxonomy edge from a key to itself", build: (p) => declare(p, [taxonomy([["low", "low"]])]), code: "READ_COMPONENT_GRAPH_CYCLE" },
    {
      name: "a taxonomy cycle of two keys",
      build: (p) =>
        declare(p, [
          taxonomy([
            ["low", "cloud"],
            ["cloud", "low"],
          ]),
        ]),
      code: "READ_COMPONENT_GRAPH_CYCLE",
    },
    {
      name: "a taxonomy chain of 65 edges",
      build: (p) => declare(p, [taxonomy(chain.slice(1).map((key, i) => [chain[i]!, key] as [string, string]), chain)]),
      code: "READ_COMPONENT_LIMIT_EXCEEDED",
    },
    { name: "a taxonomy edge to an unknown key", build: (p) => declare(p, [taxonomy([["low", "sky"]])]), code: "READ_COMPONENT_REFERENCE_INVALID" },
    {
      name: "a taxonomy edge twice",
      build: (p) =>
        declare(p, [
          taxonomy([
            ["low", "cloud"],
            ["low", "cloud"],
          ]),
        ]),
      code: "READ_COMPONENT_CONTENT_INVALID",
    },
    { name: "a title with surrounding spaces", build: (p) => declare(p, [{ ...CANDIDATES, content: { items: [item("a", " A")] } }]), code: "READ_COMPONENT_CONTENT_INVALID" },
    { name: "an item key with a capital letter", build: (p) => declare(p, [{ ...CANDIDATES, content: { items: [item("Cloud")] } }]), code: "READ_COMPONENT_CONTENT_INVALID" },
    {
      name: "129 items",
      build: (p) => declare(p, [{ ...CANDIDATES, content: { items: Array.from({ length: 129 }, (_, i) => item(`k${i}`)) } }]),
      code: "READ_COMPONENT_LIMIT_EXCEEDED",
    },
    {
      name: "a discriminator over a candidate set of another judgment",
      build: (p) => {
        p.judgments[1].method.components[0].id = "component-umbrella-set";
        declare(p, [{ ...CANDIDATES, judgment: 1, component: "component-umbrella-set" }, { ...DISCRIMINATOR, content: { ...DISCRIMINATOR.content, candidateSetRef: "component-umbrella-set" } }]);
      },
      code: "READ_COMPONENT_REFERENCE_INVALID",
    },
    {
      name: "a discriminator contrasting a key outside its candidate set",
      build: (p) => {
        const content = structuredClone(DISCRIMINATOR.content);
        content.items[0].contrasts[1].candidateKey = "cirrus";
        declare(p, [CANDIDATES, { ...DISCRIMINATOR, content }]);
      },
      code: "READ_COMPONENT_REFERENCE_INVALID",
    },
    { name: "a declaration of a missing component", build: (p) => declare(p, [CANDIDATES], { record: (r) => (r.component_ref = "component-none") }), code: "READ_COMPONENT_REFERENCE_INVALID" },
    { name: "a profile of another type", build: (p) => declare(p, [CANDIDATES], { record: (r) => (r.profile_id = "taxonomy-set/1") }), code: "READ_COMPONENT_DECLARATION_INVALID" },
    { name: "a component declared twice", build: (p) => declare(p, [CANDIDATES, CANDIDATES]), code: "READ_COMPONENT_DECLARATION_INVALID" },
    {
      name: "a mechanical statement that differs from the content",
      build: (p) => declare(p, [{ ...CANDIDATES, origin: "mechanical_content_representation" }]),
      code: "READ_COMPONENT_DECLARATION_INVALID",
    },
    { name: "a wrong content digest", build: (p) => declare(p, [CANDIDATES], { record: (r) => (r.content_digest = r.bindings_digest) }), code: "READ_COMPONENT_BINDING_INVALID" },
    {
      name: "a binding to the judgment from an undeclared component",
      build: (p) => (p.judgments[0].method.bindings = [{ component_ref: "component-rain-limits", role: "kinds", target_ref: "judgment-rain" }]),
      code: "READ_COMPONENT_BINDING_INVALID",
    },
    {
      name: "a declaration that is not critical",
      build: (p) => {
        declare(p, [CANDIDATES]);
        p.judgments[0].extensions[0].critical = false;
      },
      code: "READ_COMPONENT_DECLARATION_INVALID",
    },
    {
      name: "a declaration on the payload",
      build: (p) => {
        declare(p, [CANDIDATES]);
        p.extensions.push(p.judgments[0].extensions.pop());
      },
      code: "READ_COMPONENT_DECLARATION_INVALID",
    },
    {
      name: "a declaration with a field twice",
      build: (p) => {
        declare(p, [CANDIDATES]);
        const fields = p.judgments[0].extensions[0].value.fields;
        fields.push(fields[0]);
      },
      code: "READ_COMPONENT_DECLARATION_INVALID",
    },
    {
      name: "an adoption record on a judgment",
      build: (p) => {
        declare(p, [CANDIDATES]);
        p.judgments[0].extensions.push(p.extensions.pop());
      },
      code: "READ_COMPONENT_ADOPTION_INVALID",
    },
  ];

  it.each(CASES)("refuses $name", ({ build, code }) => {
    const payload = payloadWithComponents();
    build(payload);
    expect(run(payload).code).toBe(code);
  });

  it("accepts a taxonomy chain of 64 edges", () => {
    const payload = payloadWithComponents();
    const keys = chain.slice(0, 65);
    declare(payload, [taxonomy(keys.slice(1).map((key, i) => [keys[i]!, key] as [string, string]), keys)]);
    expect(interpretations(payload)[2]!.status).toBe("supported");
  });

  it("names the failing component on the refusal", () => {
    const payload = payloadWithComponents();
    declare(payload, [taxonomy([["low", "low"]])]);
    const error = (() => {
      try {
        buildIR(MANIFEST, payload as Payload, new Map(), { structure: checkStructure });
      } catch (caught) {
        return caught as Json;
      }
      throw new Error("admitted");
    })();
    expect(error.reason).toBe("cycle");
    expect(error.component_failure).toEqual({
      judgment_ref: "judgment-rain",
      component_ref: "component-rain-limits",
      status: "invalid",
      body: null,
      code: "READ_COMPONENT_GRAPH_CYCLE",
    });
  });

  it("refuses an extension that only claims the declaration's definition text", () => {
    const payload = payloadWithComponents();
    declare(payload, [CANDIDATES]);
    payload.judgments[0].extensions[0] = carrier("velm.component-semantics/2", `${DECLARATION_TEXT} `, { judgment_ref: "judgment-rain" });
    expect(run(payload).code).toBe("READ_COMPONENT_DECLARATION_INVALID");
  });
});
