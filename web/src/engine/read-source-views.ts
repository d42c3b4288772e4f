// The view-model builders the public read source hands its envelopes to,
// gathered into one injectable record so that tests can watch the source's
// wiring and the overview projection can join without touching the source.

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
  /** The asset overview of an envelope with the caller's options; absent when no overview projection is wired. */
  overview?(envelope: Json, options: Json): unknown;
}

const engineViews: ReadViews = Object.freeze({
  asset: (envelope: Json, file: FileRecord, expiresAt: number) => buildAssetViewModel(envelope, file, expiresAt),
  judgment: (envelope: Json, asset: Json) => buildJudgmentViewModel(envelope, asset),
  wholeAsset: (envelope: Json) => buildWholeAssetViewModel(envelope),
  expansion: (envelope: Json, asset: Json, target: unknown) => buildExpansionViewModel(envelope, asset, target),
  search: (envelope: Json, asset: Json) => buildJudgmentSearchResults(envelope, asset),
});

export { engineViews };
export type { ReadViews, FileRecord };
