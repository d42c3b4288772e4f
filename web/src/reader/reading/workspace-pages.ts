// What the workspace shows for each page: the judgment page with its question
// list in the sidebar, the reading pages of the document, and the question
// list's binding after the markup is in place.

import { renderSpecimenPage } from "../atlas/atlas-page";
import { filePage } from "./dossier";
import { judgmentContextView } from "./boundaries/boundaries-context";
import { judgmentPageMarkup, type JudgmentViews } from "./judgment-page";
import { judgmentMechanismView } from "./mechanism";
import { branchReadingHelp, formationView } from "./mechanism-formation";
import { declaredResultView, judgmentSummaryView, supplyStatusView } from "./summary";
import { questionListMarkup } from "./question-list";
import { bindQuestionList, type QuestionListBinding } from "./question-list-binding";
import { renderPage, type ReadingPage } from "./reading-pages";
import type { PageId, ReadingState } from "../view-model/state-model";

interface PagesInput {
  readonly page: PageId;
  readonly asset: Record<string, unknown>;
  readonly current: Record<string, unknown> | null;
  readonly whole: Record<string, unknown> | null;
  readonly state: ReadingState;
  readonly compact: boolean;
  readonly viewportWidth: number;
  // The session snapshot and the judgments read so far, for the atlas.
  readonly snapshot?: unknown;
  readonly judgments?: ReadonlyMap<string, unknown>;
}

interface PageDrawing {
  // The content region; undefined leaves the workspace's own heading.
  readonly content?: string;
  // The sidebar's question index on the judgment page.
  readonly questionIndex?: string;
}

// The views the judgment page places around the selected judgment.
const JUDGMENT_VIEWS: JudgmentViews = Object.freeze<JudgmentViews>({
  summary: (judgment) => judgmentSummaryView(judgment),
  declaredResult: (judgment) => declaredResultView(judgment),
  mechanism: (judgment) => judgmentMechanismView(judgment),
  context: (judgment, asset, { showResult }) => judgmentContextView(judgment, asset, { resultShown: showResult, formationView }),
  branchHelp: (judgment) => branchReadingHelp(judgment["runtime"]),
  formation: (judgment) => formationView(judgment["formation"]),
  supplyStatus: (judgment) => supplyStatusView(judgment),
});

const READING_PAGES: ReadonlySet<string> = new Set(["kernel", "boundary", "experience", "file"]);

function drawPage(input: PagesInput): PageDrawing {
  const { page, asset, current, whole, state } = input;
  if (page === "overview") {
    return {
      content: judgmentPageMarkup({ asset, judgment: current, compact: input.compact, views: JUDGMENT_VIEWS }),
      questionIndex: questionListMarkup({
        asset,
        selectedId: state.judgmentId,
        query: state.issueQuery,
        viewportWidth: input.viewportWidth,
        judgment: current,
        whole,
      }),
    };
  }
  if (READING_PAGES.has(page)) return { content: renderPage(page as ReadingPage, asset, whole, { filePage }) };
  if (page === "view") {
    return {
      content: renderSpecimenPage(asset, whole, {
        snap: input.snapshot ?? null,
        ...(input.judgments !== undefined ? { cachedJudgments: input.judgments } : {}),
      }),
    };
  }
  return {};
}

interface ListHooks {
  readonly asset: Record<string, unknown>;
  readonly current: Record<string, unknown> | null;
  readonly whole: Record<string, unknown> | null;
  state(): ReadingState;
  setQuery(query: string): void;
  select(judgmentId: string): Promise<unknown>;
  viewportWidth(): number;
  reducedMotion(): boolean;
}

function bindJudgmentList(root: HTMLElement, hooks: ListHooks): QuestionListBinding | null {
  if (root.querySelector("[data-problem-scroll]") === null) return null;
  return bindQuestionList(root, {
    asset: hooks.asset,
    judgment: hooks.current,
    whole: hooks.whole,
    state: () => {
      const state = hooks.state();
      return { judgmentId: state.judgmentId, issueQuery: state.issueQuery };
    },
    setQuery: hooks.setQuery,
    select: hooks.select,
    viewportWidth: hooks.viewportWidth,
    reducedMotion: hooks.reducedMotion,
  });
}

export { drawPage, bindJudgmentList, JUDGMENT_VIEWS, type PagesInput, type PageDrawing, type ListHooks };
