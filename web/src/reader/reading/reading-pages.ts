// The asset-wide reading pages: one HTML string per page from the asset view
// model and the whole-asset view model. The renderer holds no state.

import { boundaryPage } from "./reading-pages-boundary";
import { emptyBlock, isInternalIdTitle } from "./reading-pages-common";
import { applyExampleFilter, experiencePage, mobileExamples } from "./reading-pages-experience";
import { kernelPage } from "./reading-pages-kernel";
import { rec } from "./language/reading-language-text";

type ReadingPage = "kernel" | "boundary" | "experience" | "file";
type PageBody = (asset: Record<string, unknown>, whole: Record<string, unknown>) => string;

interface RenderOptions {
  // The file page is drawn by its own view, which uses the common rules.
  readonly filePage?: PageBody;
}

const BODIES: Readonly<Record<Exclude<ReadingPage, "file">, PageBody>> = {
  kernel: kernelPage,
  boundary: boundaryPage,
  experience: experiencePage,
};

function renderPage(page: ReadingPage, asset: unknown, whole: unknown, options: RenderOptions = {}): string {
  const body = page === "file" ? options.filePage : BODIES[page];
  const inner =
    whole === null || whole === undefined || typeof whole !== "object" || body === undefined
      ? emptyBlock("本页材料尚未读取成功。请重新打开文件后再试。")
      : body(rec(asset), rec(whole));
  return (
    `<div id="assetViewPanel" class="asset-view-panel reading-page current-reading ${page}-view" role="tabpanel" aria-labelledby="page-${page}">` +
    `<div class="reading-document">${inner}</div></div>`
  );
}

export { renderPage, mobileExamples, applyExampleFilter, isInternalIdTitle };
export type { ReadingPage, RenderOptions, PageBody };
