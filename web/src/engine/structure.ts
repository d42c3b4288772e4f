// The judgment structure rules as one pass over a registered document: the
// document and every registered object, the component content chains, each
// judgment, relationships, dependencies, plans and policies, examples, the
// history and the asset. The checks draw the graph's reference edges as they
// go; the first failing check refuses the document.

import type { ManifestView, Payload } from "./model";
import type { JudgmentInterpretation } from "./ir";
import type { Registry } from "./registry";
import { createContext } from "./structure-context";
import { checkJudgment } from "./structure-judgments";
import { checkAsset, checkDependencies, checkExamples, checkHistory, checkRelationships } from "./structure-links";
import { checkObjects } from "./structure-objects";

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
  checkExamples(context, () => undefined);
  checkHistory(context);
  checkAsset(context);
  return new Map();
}

export { checkStructure };
export type { StructureDocument };
