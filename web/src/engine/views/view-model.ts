// The view-model builders in one place: the read source turns every read
// envelope into one of these before anything reaches the reading views.

import { buildAssetViewModel } from "./view-model-asset";
import { buildJudgmentSearchResults, buildJudgmentViewModel } from "./view-model-judgment";
import { buildExpansionViewModel, buildWholeAssetViewModel } from "./view-model-whole";

export { buildAssetViewModel, buildJudgmentViewModel, buildWholeAssetViewModel, buildExpansionViewModel, buildJudgmentSearchResults };
