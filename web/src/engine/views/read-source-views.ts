// The view-model builders and the asset overview the public read source
// hands its envelopes to, gathered into one injectable record so that tests
// can watch the source's wiring.

import { projectAssetOverview } from "./asset-overview";
import {
  buildAssetViewModel,
  buildExpansionViewModel,
  buildJudgmentSearchResults,
  buildJudgmentViewModel,
  buildWholeAssetViewModel,
} from "./view-model";

type Json = Record<string, unknown>;

interface FileRecord {
  readonly name: string;
  readonly bytes: number;
  readonly sha256: string;
}

interface ReadViews {
  asset(envelope: Json, file: FileRecord, expiresAt: number): Json;
  judgment(envelope: Json, asset: Json): Json;
  wholeAsset(envelope: Json): Json;
  expansion(envelope: Json, asset: Json, target: unknown): Json;
  search(envelope: Json, asset: Json): Json[];
  /** The asset overview of an envelope with the caller's options; without it the source has no overview to give. */
  overview?(envelope: Json, options: Json): unknown;
}

const engineViews: ReadViews = Object.freeze({
  asset: (envelope: Json, file: FileRecord, expiresAt: number) => buildAssetViewModel(envelope, file, expiresAt),
  judgment: (envelope: Json, asset: Json) => buildJudgmentViewModel(envelope, asset),
  wholeAsset: (envelope: Json) => buildWholeAssetViewModel(envelope),
  expansion: (envelope: Json, asset: Json, target: unknown) => buildExpansionViewModel(envelope, asset, target),
  search: (envelope: Json, asset: Json) => buildJudgmentSearchResults(envelope, asset),
  overview: (envelope: Json, options: Json) => projectAssetOverview(envelope, overviewOptions(options)),
});

/** Only the overview's own options reach it; a caller's other options (a signal, a budget) do not. */
function overviewOptions(options: Json): Json {
  const picked: Json = {};
  for (const key of ["maxBytes", "budgetStrategy", "includeHandles", "orientation"]) {
    if (options[key] !== undefined) picked[key] = options[key];
  }
  return picked;
}

export { engineViews };
export type { ReadViews, FileRecord };
