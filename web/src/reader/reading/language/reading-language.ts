// The reading language: the shared presentation layer that turns the engine's
// view models into HTML for every reading view.

import { E, externalUrl, sentence, para, roleText, nodeText } from "./reading-language-text";
import { tree, currentTree, scopeStatementView, declarationView, expansionReadView, expansionBody, exampleReading } from "./reading-language-content";
import { statementView } from "./reading-language-statement";
import { relationCardView, formatCreatorLabel } from "./reading-language-cards";

export {
  E,
  externalUrl,
  sentence,
  para,
  roleText,
  nodeText,
  tree,
  currentTree,
  scopeStatementView,
  declarationView,
  expansionReadView,
  expansionBody,
  exampleReading,
  statementView,
  relationCardView,
  formatCreatorLabel,
};
