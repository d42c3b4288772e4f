// The structural atlas page: the panel the controller inserts before the
// interactive stage mounts on its canvases.

import { escapeHtml } from "../ui/html";
import { t } from "../settings/i18n";
import { buildSpecimenModel, type AtlasModel, type JudgmentCache } from "./atlas-model";
import { spectrumInnerHTML } from "./atlas-spectrum";
import { headerKicker, headerTitle, lowerPanelInnerHTML, modeHint, overviewNeedsDetails, statusText, topbarStats, waveLegendHTML } from "./atlas-panels";
import { tp, two, tx } from "./atlas-format";

interface SpecimenPageOptions {
  readonly snap?: unknown;
  readonly cachedJudgments?: JudgmentCache;
  readonly activeChapterId?: number;
  readonly focusedIdx?: number | null;
  readonly deferOverview?: boolean;
}

const PANEL_OPEN =
  '<div id="assetViewPanel" class="asset-view-panel reading-page view-view specimen-view" role="tabpanel" aria-labelledby="page-view">';

function verificationPill(model: AtlasModel): string {
  const valid = model.coreState === "valid";
  const text = valid ? t("文件完整可读") : tp("文件校验：{state}", { state: model.coreState.toUpperCase() });
  return `<span class="specimen-verify${valid ? "" : " is-warning"}">${escapeHtml(text)}</span>`;
}

function stageOpen(model: AtlasModel): string {
  return (
    `<section class="specimen-stage" data-specimen-stage data-specimen-archetype="${model.archetype}" ` +
    `data-specimen-count="${model.n}" aria-label="${escapeHtml(t("整份资产结构图谱"))}">`
  );
}

function topBar(model: AtlasModel): string {
  return (
    `<header class="specimen-topbar"><div class="specimen-topbar-drag" data-specimen-topbar-drag>` +
    `<h2 class="specimen-title">${escapeHtml(model.assetTitle)}</h2>` +
    `<span class="specimen-stats">${escapeHtml(topbarStats(model))}</span>${verificationPill(model)}</div>` +
    `<span class="specimen-sha">SHA ${escapeHtml(model.shortSha)}</span>` +
    `<button type="button" class="specimen-fullscreen" data-specimen-fullscreen aria-pressed="false" aria-label="${escapeHtml(t("全屏查看视图"))}">${tx("全屏")}</button>` +
    `</header>`
  );
}

function positionIndex(model: AtlasModel, focusedIdx: number | null): string {
  const total = two(model.n);
  const bars = model.rows
    .map((row) => {
      const width = Math.round(28 + (row.weight / model.maxWeight) * 72);
      const classes = ["specimen-index-bar"];
      if (row.isHub) classes.push("is-hub");
      if (row.idx === focusedIdx) classes.push("is-active");
      const label = tp("第 {idx}/{total} 条 · 关联 {deg} · 理由 {reasons} · 误用提醒 {misuses}", {
        idx: two(row.idx),
        total,
        deg: two(row.deg),
        reasons: two(row.reasonCount),
        misuses: two(row.misuseCount),
      });
      return (
        `<button type="button" role="option" class="${classes.join(" ")}" style="width:${width}%" ` +
        `data-specimen-select="${escapeHtml(row.id)}" data-specimen-idx="${row.idx}" aria-selected="${row.idx === focusedIdx}" ` +
        `title="${escapeHtml(label)}" aria-label="${escapeHtml(label)}"></button>`
      );
    })
    .join("");
  return `<div class="specimen-index" role="listbox" aria-label="${escapeHtml(t("条目位置索引"))}">${bars}</div>`;
}

function stageColumn(model: AtlasModel, activeChapterId: number, focusedIdx: number | null): string {
  const counter = `${activeChapterId > 0 ? two(activeChapterId) : escapeHtml(t("全局"))} / ${two(model.chapters.length)}`;
  return (
    `<div class="specimen-stage-col">` +
    `<div class="specimen-stepper" aria-label="${escapeHtml(modeHint(model))}">` +
    `<button type="button" data-specimen-chapter="-1" aria-label="${escapeHtml(t("上一结构段"))}">◀</button>` +
    `<span class="specimen-stepper-count" data-specimen-chapter-count>${counter}</span>` +
    `<button type="button" data-specimen-chapter="1" aria-label="${escapeHtml(t("下一结构段"))}">▶</button></div>` +
    `<p class="specimen-kicker" data-specimen-kicker>${escapeHtml(headerKicker(model, activeChapterId))}</p>` +
    `<h3 class="specimen-heading" data-specimen-heading>${escapeHtml(headerTitle(model, activeChapterId))}</h3>` +
    `<div class="specimen-canvas-row">${positionIndex(model, focusedIdx)}` +
    `<div id="specimenStageBox" class="specimen-stage-box"><canvas id="specimenHelixCanvas"></canvas></div></div>` +
    `<p id="specimenHoverReadout" class="specimen-readout">${tx("拖拽旋转 · 捏合/滚轮缩放 · 滑过左侧条纹预览，点击锁定")}</p>` +
    `</div>`
  );
}

function chapterStrip(model: AtlasModel, activeChapterId: number): string {
  const all =
    `<button type="button" class="specimen-chapter${activeChapterId === 0 ? " is-active" : ""}" data-specimen-chapter-jump="0" ` +
    `title="${escapeHtml(tp("全局视图（全部 {total} 项判断）", { total: model.n }))}">${tx("全局")}</button>`;
  const chapters = model.chapters
    .map(
      (c) =>
        `<button type="button" class="specimen-chapter${c.id === activeChapterId ? " is-active" : ""}" data-specimen-chapter-jump="${c.id}" ` +
        `title="${escapeHtml(`${two(c.id)} ${c.title}`)}">${two(c.id)}</button>`,
    )
    .join("");
  return `<div class="specimen-chapter-strip">${all}${chapters}</div>`;
}

function panelColumn(model: AtlasModel, activeChapterId: number, focusedIdx: number | null, pending: boolean): string {
  return (
    `<div class="specimen-panel-col">` +
    `<div class="specimen-lower" data-specimen-lower-panel>${lowerPanelInnerHTML(model, { activeChapterId, focusedIdx })}</div>` +
    `<section class="specimen-module"><header><h3>${tx("结构概览")}</h3>` +
    `<span class="specimen-status" data-specimen-overview-status>${escapeHtml(statusText(model, { activeChapterId, focusedIdx, pending }))}</span></header>` +
    `<div class="specimen-spectrum" data-specimen-spectrum aria-busy="${pending}">${spectrumInnerHTML(model, { activeChapterId, focusedIdx, pending })}</div></section>` +
    `<section class="specimen-module"><header><h3>${tx("依据与边界分布")}</h3>` +
    `<span class="specimen-legend" data-specimen-wave-legend>${waveLegendHTML(model, focusedIdx)}</span></header>` +
    `<div class="specimen-chrom-box"><canvas id="specimenChromCanvas"></canvas></div>${chapterStrip(model, activeChapterId)}</section>` +
    `</div>`
  );
}

function renderSpecimenPage(asset: unknown, whole: unknown, options: SpecimenPageOptions = {}): string {
  const { snap = null, cachedJudgments, activeChapterId = 0, deferOverview = false } = options;
  const model = buildSpecimenModel(asset, snap, whole, cachedJudgments);
  if (model.n === 0) {
    return (
      `${PANEL_OPEN}${stageOpen(model)}<header class="specimen-topbar"><div class="specimen-topbar-drag" data-specimen-topbar-drag>` +
      `<h2 class="specimen-title">${escapeHtml(model.assetTitle)}</h2><span class="specimen-stats">0</span></div></header></section></div>`
    );
  }
  const chapter = model.chapters.some((c) => c.id === activeChapterId) ? activeChapterId : 0;
  const focused = options.focusedIdx ?? null;
  const focusedIdx = focused !== null && model.rows[focused - 1] ? focused : null;
  const pending = overviewNeedsDetails(model, whole, deferOverview);
  return (
    `${PANEL_OPEN}${stageOpen(model)}` +
    `<canvas id="specimenBackdropCanvas" class="specimen-backdrop" aria-hidden="true"></canvas>` +
    topBar(model) +
    `<div class="specimen-body">${stageColumn(model, chapter, focusedIdx)}${panelColumn(model, chapter, focusedIdx, pending)}</div>` +
    `</section></div>`
  );
}

export type { SpecimenPageOptions };
export { renderSpecimenPage };
