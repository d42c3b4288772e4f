// A composite judgment for plan and policy tests: look at the sky (an
// observation unit), then infer (an inference unit), in sequence.

import { structuredPayload, type Json } from "./structure-fixture";

const text = (id: string): Json => ({ id, form: { term: "text" }, shape: { kind: "scalar", scalar_type: "text" }, minimum: 1, maximum: 1, allowed_result_types: [{ term: "text" }] });
const end = (node: string, port: string, path: string[] = []): Json => ({ node_ref: node, port, field_path: path });

function withPlan(): Json {
  const payload = structuredPayload();
  payload.contracts = [text("contract-walk-text")];
  payload.judgments.push({
    id: "judgment-walk",
    focus: "Is it a good day for a long walk?",
    subject: { actor_ids: [], statement: "A walker in the valley." },
    scope: { statement: "Today." },
    form: "conclusion",
    answer_kind: "evaluation",
    core_expression: { kind: "authored", statement: "Walk when the sky stays high.", qualification_refs: [] },
    method: {
      method: { term: "composite" },
      components: [
        { id: "component-walk-basis", role: "observed_basis", method: { term: "observation" }, statement: "High thin cloud only." },
        { id: "component-walk-premise", role: "premise", method: { term: "inference" }, statement: "High cloud brings no rain today." },
        { id: "component-walk-derivation", role: "derivation", method: { term: "inference" }, statement: "No rain means a good walk." },
      ],
      bindings: [],
      units: [
        { id: "unit-look", method: { term: "observation" }, component_refs: ["component-walk-basis"], inputs: [], outputs: [{ name: "sky", contract_ref: "contract-walk-text" }] },
        {
          id: "unit-infer",
          method: { term: "inference" },
          component_refs: ["component-walk-premise", "component-walk-derivation"],
          inputs: [{ name: "sky", contract_ref: "contract-walk-text" }],
          outputs: [{ name: "answer", contract_ref: "contract-walk-text" }],
        },
      ],
      plan: {
        id: "plan-walk",
        root: "node-steps",
        nodes: [
          { id: "node-steps", kind: "sequence", children: ["node-look", "node-infer"] },
          { id: "node-look", kind: "use", unit_ref: "unit-look", input_bindings: [] },
          { id: "node-infer", kind: "use", unit_ref: "unit-infer", input_bindings: [] },
        ],
        links: [{ from: end("node-look", "sky"), to: end("node-infer", "sky") }],
        result_bindings: [{ from: end("node-infer", "answer"), field_path: [] }],
      },
    },
    result_contract: text("contract-walk"),
    result: { contract_ref: "contract-walk", result_type: { term: "text" }, value: { kind: "text", value: "Yes, go." } },
    parent_ref: null,
    material_refs: [],
    reason_refs: [],
    ports: [],
    inputs: [],
    content_uses: [],
  });
  return payload;
}

export { withPlan, text, end };
