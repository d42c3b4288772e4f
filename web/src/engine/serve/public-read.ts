// The reading engine's public module: the read source and its hosts, the
// read policy, the outcome mapping, and the model view, compact read and
// asset overview projections of read results.

import { OVERVIEW_READ_CONTRACT, projectAssetOverview } from "../views/asset-overview";
import { compactReadResult, COMPACT_READ_CONTRACT } from "../views/compact-read";
import { MODEL_VIEW_CONTRACT, projectModelView } from "../views/model-view";
import { createPublicReadHost } from "../read/public-read-host";
import { PUBLIC_READ_POLICY } from "../read/public-read-policy";
import { createPublicReadSource } from "./public-read-source";
import { readOutcome } from "../read/read-outcome";

export {
  createPublicReadSource,
  createPublicReadHost,
  PUBLIC_READ_POLICY,
  readOutcome,
  compactReadResult,
  projectAssetOverview,
  projectModelView,
  COMPACT_READ_CONTRACT,
  OVERVIEW_READ_CONTRACT,
  MODEL_VIEW_CONTRACT,
};
