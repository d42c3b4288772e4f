// The tail of drawers after a judgment's mechanism: conditions and
// boundaries, related questions, then the further references.

import { rec } from "../language/reading-language-text";
import { boundaryDrawer, type FormationView } from "./boundaries";
import { relationsDrawer } from "../relations";
import { furtherReferences } from "../references";

interface ContextOptions {
  /** The declared result is already on the page. */
  readonly resultShown?: boolean;
  /** The conditions renderer of the mechanism views; a plain reading otherwise. */
  readonly formationView?: FormationView;
}

function judgmentContextView(j: unknown, asset: unknown, { resultShown = false, formationView }: ContextOptions = {}): string {
  const judgment = rec(j);
  const a = rec(asset);
  const boundary = boundaryDrawer(judgment, a, formationView === undefined ? { resultShown } : { resultShown, formationView });
  return boundary.markup + relationsDrawer(judgment, a) + furtherReferences(judgment, a, boundary.sharedShown, boundary.shownStatements);
}

export { judgmentContextView };
export type { ContextOptions };
