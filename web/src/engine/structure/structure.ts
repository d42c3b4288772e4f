// The judgment structure rules as one pass over a registered document: the
// document and every registered object, the component content chains, each
// judgment, relationships, dependencies, plans and policies, examples, the
// history and the asset; then component semantics and static policies,
// which give each judgment its interpretations. The checks draw the graph's
// reference edges as they go; the first failing check refuses the document.

import { interpretComponents } from "./components";
import type { JudgmentInterpretation } from "../model/ir";
import type { Registry } from "../model/registry";
import { createContext } from "./structure-context";
import { checkJudgment } from "./structure-judgments";
import { checkAsset, checkDependencies, checkExamples, checkHistory, checkRelationships } from "./structure-links";
import { checkObjects } from "./structure-objects";
import { checkPartialResult, checkPolicy } from "./policies";
import { checkEmissionContracts, closePlan, openPlan, type PlanModel } from "./plans";
import { isRecord, type ManifestView, type Payload } from "../model/model";
import { interpretStaticPolicies } from "./static-policy";
import { placedExtensions } from "./carriers";

interface StructureDocument {
  readonly manifest: ManifestView;
  readonly payload: Payload;
  readonly entries: ReadonlyMap<string, Uint8Array>;
}

/** Validates the registered document and draws its edges; returns the interpretations per judgment id. */
function checkStructure(registry: Registry, document: StructureDocument): ReadonlyMap<string, JudgmentInterpretation> {
  const context = createContext(registry, document);
  checkObjects(context);
  for (const entry of context.judgments) checkJudgment(context, entry);
  checkRelationships(context);
  checkDependencies(context);
  const models = new Map<string, PlanModel>();
  for (const entry of context.judgments) {
    const method = isRecord(entry.value.method) ? entry.value.method : {};
    const model = isRecord(method.plan) ? openPlan(context, entry) : null;
    if (model !== null) models.set(entry.id, model);
    const rule = entry.value.formation_rule;
    if (isRecord(rule) && isRecord(rule.policy)) checkPolicy(context, entry, model);
  }
  for (const model of models.values()) closePlan(context, model, models);
  checkEmissionContracts(context, models);
  checkExamples(context, checkPartialResult);
  checkHistory(context);
  checkAsset(context);
  // Both interpretations read the same list of extensions; it is found once.
  const extensions = placedExtensions(document.manifest, document.payload);
  const methods = interpretComponents(document.manifest, document.payload, extensions);
  const policies = interpretStaticPolicies(document.manifest, document.payload, extensions);
  const out = new Map<string, JudgmentInterpretation>();
  for (const entry of context.judgments) {
    const method_interpretation = methods.get(entry.id);
    const static_policy_interpretation = policies.get(entry.id);
    out.set(entry.id, {
      ...(method_interpretation === undefined ? {} : { method_interpretation }),
      ...(static_policy_interpretation === undefined ? {} : { static_policy_interpretation }),
    });
  }
  return out;
}

export { checkStructure };
export type { StructureDocument };
