// Prints how long the judgment structure rules and the graph build take on
// documents of growing size: each judgment a conclusion with an observation
// component, a reason and a boundary of its own, and asset-wide foundations
// and shared declarations that apply to every judgment. "rules" is the
// registry and the structure rules alone; "graph build" adds node and
// reference identities, closures and expansion targets. The TypeScript
// sources are bundled with esbuild into a temporary module first.
// Run: node bench/structure.mjs

import { importBundled, time } from "./support/engine-bundle.mjs";

const entry = `
export { buildIR } from "./web/src/engine/model/ir";
export { registerDocument } from "./web/src/engine/model/ir-register";
export { checkStructure } from "./web/src/engine/structure/structure";
export { samplePayload } from "./tools/velm-writer/sample-payload";
`;
const engine = await importBundled(entry, "structure.mjs");

const manifest = { asset_id: "asset:weather-signs", asset_uid: "weather-signs-0001", version: "1.0.0", judgment_version: "1", history: { coverage: "complete", statement: "x", entries: [] } };

function payloadOf(judgments, shared) {
  const payload = engine.samplePayload();
  const rain = payload.judgments[0];
  payload.judgments = [];
  payload.reasons = [];
  payload.materials = [];
  payload.shared_declarations = [];
  payload.reading_order = [];
  payload.conditions = [];
  for (let i = 0; i < shared; i += 1) {
    payload.materials.push({ id: `material-f-${i}`, kind: "foundation", statement: "x", applies_to: { kind: "asset" }, source_refs: [] });
    payload.shared_declarations.push({ id: `decl-${i}`, kind: "worldview", subject: { actor_ids: [], statement: "x" }, applies_to: { kind: "asset" }, value: "x" });
  }
  for (let i = 0; i < judgments; i += 1) {
    const id = `judgment-${i}`;
    const judgment = structuredClone(rain);
    judgment.id = id;
    judgment.method.components[0].id = `component-${i}`;
    judgment.result_contract.id = `contract-${i}`;
    judgment.result.contract_ref = `contract-${i}`;
    judgment.reason_refs = [`reason-${i}`];
    judgment.material_refs = [];
    judgment.boundaries.value[0].id = `boundary-${i}`;
    judgment.boundaries.value[0].applies_to = { kind: "judgments", judgment_refs: [id] };
    payload.judgments.push(judgment);
    payload.reasons.push({ id: `reason-${i}`, judgment_ref: id, role: "support", statement: "x", component_refs: [] });
  }
  return payload;
}

console.log(`${"judgments".padStart(10)} ${"shared".padStart(7)} ${"edges".padStart(8)} ${"rules".padStart(12)} ${"graph build".padStart(12)}`);
for (const [judgments, shared] of [
  [100, 50],
  [1000, 200],
  [1000, 0],
  [1000, 20],
]) {
  const payload = payloadOf(judgments, shared);
  const document = { manifest, payload, entries: new Map() };
  const rules = time(3, () => engine.checkStructure(engine.registerDocument(manifest, payload), document), 1);
  const whole = time(3, () => engine.buildIR(manifest, payload, new Map(), { structure: engine.checkStructure }), 1);
  const edges = engine.buildIR(manifest, payload, new Map(), { structure: engine.checkStructure }).references.length;
  console.log(`${String(judgments).padStart(10)} ${String(shared).padStart(7)} ${String(edges).padStart(8)} ${`${rules.toFixed(1)} ms`.padStart(12)} ${`${whole.toFixed(1)} ms`.padStart(12)}`);
}
