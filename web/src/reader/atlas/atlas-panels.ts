// The atlas panels refreshed in place by the stage: the lower panel (global
// card or focus card), the status text, the header, the wave legend, the
// top-bar statistics and whether the overview still waits for details.

import { escapeHtml } from "../ui/html";
import { t } from "../settings/i18n";
import type { AtlasModel, AtlasRow } from "./atlas-model";
import { average, clamp, relationLabel, scopeOf, tp, two, tx, type Scope } from "./atlas-format";

interface Metric {
  readonly label: string;
  readonly value: string;
  readonly percent: number;
  readonly tick?: number;
}

const DOT = " · ";

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function badgeText(scope: Scope): string {
  const decoded = scope.rows.filter((r) => r.decoded).length;
  if (decoded < scope.rows.length) return tp("{decoded}/{total} 已读取", { decoded, total: scope.rows.length });
  if (scope.chapterId > 0) return tp("段落 {num}", { num: scope.chapterId });
  return t("整份资产");
}

function firstMetric(model: AtlasModel, scope: Scope): Metric {
  const total = scope.rows.length;
  const chapter = scope.chapterId > 0;
  if (scope.relations.length > 0) {
    const connected = scope.rows.filter((r) => r.deg > 0).length;
    const hubs = scope.rows.filter((r) => r.isHub).length;
    const value =
      hubs > 0
        ? tp("{connected}/{total} 连通 · {hubs} 枢纽", { connected, total, hubs })
        : tp("{connected}/{total} 连通", { connected, total });
    return { label: t(chapter ? "段落连通" : "议题连通率"), value, percent: total > 0 ? Math.round((connected / total) * 100) : 0 };
  }
  const parents = scope.rows.filter((r) => r.parentIdx > 0).length;
  if (parents > 0) {
    return { label: t("层级派生"), value: tp("{parents}/{total} 派生关系", { parents, total }), percent: Math.round((parents / total) * 100) };
  }
  const n = model.n;
  const percent = n === 0 ? 0 : clamp(Math.round(((Math.min(n, model.exampleCount) + Math.min(13, model.kernelTotal)) / (n + 13)) * 100), 14, 100);
  return { label: t("结构组成"), value: tp("{kernel} 共同内核 · {examples} 示例", { kernel: model.kernelTotal, examples: model.exampleCount }), percent };
}

function depthPercent(value: number, maximum: number): number {
  return value > 0 ? clamp(Math.round((value / maximum) * 100), 10, 100) : 0;
}

function meanOf(rows: readonly AtlasRow[], pick: (r: AtlasRow) => number): number {
  return rows.reduce((s, r) => s + pick(r), 0) / Math.max(1, rows.length);
}

function groundsMetric(model: AtlasModel, scope: Scope): Metric {
  const reasons = meanOf(scope.rows, (r) => r.reasonCount);
  const components = meanOf(scope.rows, (r) => r.compCount);
  return {
    label: t(scope.chapterId > 0 ? "段落依据" : "平均依据厚度"),
    value: tp("均值 {reasons} 理由 · {components} 组件", { reasons: average(reasons), components: average(components) }),
    percent: depthPercent(reasons + components, model.maxReasonDepth),
  };
}

function boundsMetric(model: AtlasModel, scope: Scope): Metric {
  const limits = meanOf(scope.rows, (r) => r.boundCount);
  const misuses = meanOf(scope.rows, (r) => r.misuseCount);
  return {
    label: t(scope.chapterId > 0 ? "段落边界" : "平均边界密度"),
    value: tp("均值 {limits} 限制 · {misuses} 提醒", { limits: average(limits), misuses: average(misuses) }),
    percent: depthPercent(limits + misuses, model.maxGuardDepth),
  };
}

function metricHTML(metric: Metric, key: string): string {
  const tick =
    metric.tick !== undefined
      ? `<span class="specimen-metric-tick" style="left:${metric.tick}%" title="${escapeHtml(t("全资产均值"))}"></span>`
      : "";
  return (
    `<div class="specimen-metric" data-specimen-metric="${key}">` +
    `<span class="specimen-metric-label">${escapeHtml(metric.label)}</span>` +
    `<span class="specimen-metric-value">${escapeHtml(metric.value)}</span>` +
    `<span class="specimen-metric-bar" role="presentation"><span class="specimen-metric-fill" style="width:${metric.percent}%"></span>${tick}</span>` +
    `<span class="specimen-metric-percent">${metric.percent}%</span></div>`
  );
}

function openButton(label: string, id: string, title = ""): string {
  const titleAttr = title !== "" ? ` title="${escapeHtml(title)}"` : "";
  return `<button type="button" class="specimen-open" data-specimen-open="${escapeHtml(id)}"${titleAttr}>${tx(label)} →</button>`;
}

function globalCard(model: AtlasModel, scope: Scope): string {
  const hubs = scope.rows
    .filter((r) => r.isHub)
    .slice(0, 4)
    .map(
      (r) =>
        `<button type="button" class="specimen-chip is-hub" data-specimen-select="${escapeHtml(r.id)}" data-specimen-idx="${r.idx}">` +
        `#${two(r.idx)} <span>${tx("{count} 条关联", { count: r.deg })}</span></button>`,
    )
    .join("");
  const first = scope.rows[0];
  return (
    `<div class="specimen-card is-global">` +
    `<header class="specimen-card-head"><h3>${tx("规模与边界概览")}</h3><span class="specimen-badge">${escapeHtml(badgeText(scope))}</span></header>` +
    metricHTML(firstMetric(model, scope), "first") +
    (hubs !== "" ? `<div class="specimen-chips">${hubs}</div>` : "") +
    `<p class="specimen-hint">${tx("滑过左侧条纹、波形或分布条带均可实时预览，点击锁定；拖拽中间螺旋可自由旋转")}</p>` +
    `<div class="specimen-dock">${metricHTML(groundsMetric(model, scope), "grounds")}${metricHTML(boundsMetric(model, scope), "bounds")}</div>` +
    `<footer class="specimen-card-foot"><span>${tx("{n} 条判断 · {edges} 条关联", { n: scope.rows.length, edges: scope.relations.length })}</span>` +
    (first ? openButton("进入判断阅读", first.id) : "") +
    `</footer></div>`
  );
}

function focusCard(model: AtlasModel, row: AtlasRow, locked: boolean): string {
  const chapter = model.chapters.find((c) => c.id === row.ch);
  const chapterText = chapter ? `${two(chapter.id)} · ${chapter.title}` : two(row.ch);
  const control = locked
    ? `<button type="button" class="specimen-unlock" data-specimen-unlock aria-label="${escapeHtml(t("取消锁定"))}">×</button>`
    : `<span class="specimen-lock-hint">${tx("点击锁定")}</span>`;
  const chips = row.neighbors
    .slice(0, 3)
    .map(
      (nb) =>
        `<button type="button" class="specimen-chip" data-specimen-select="${escapeHtml(nb.id)}" data-specimen-idx="${nb.idx}" ` +
        `aria-label="${escapeHtml(tp("跳转至第 {idx} 条议题", { idx: nb.idx }))}">${escapeHtml(relationLabel(nb.kind))} #${two(nb.idx)}</button>`,
    )
    .join("");
  const more = row.neighbors.length > 3 ? `<span class="specimen-chip-more">+${row.neighbors.length - 3}</span>` : "";
  const neighbours = chips !== "" ? `<div class="specimen-chips">${chips}${more}</div>` : `<p class="specimen-none">${tx("无直接跨议题关联")}</p>`;
  const groundsAverage = meanOf(model.rows, (r) => r.reasonCount + r.compCount);
  const boundsAverage = meanOf(model.rows, (r) => r.boundCount + r.misuseCount);
  const grounds: Metric = {
    label: t("本条依据"),
    value: tp("{reasons} 理由 · {components} 组件", { reasons: row.reasonCount, components: row.compCount }),
    percent: depthPercent(row.reasonCount + row.compCount, model.maxReasonDepth),
    tick: depthPercent(groundsAverage, model.maxReasonDepth),
  };
  const bounds: Metric = {
    label: t("本条边界"),
    value: tp("{limits} 限制 · {misuses} 提醒", { limits: row.boundCount, misuses: row.misuseCount }),
    percent: depthPercent(row.boundCount + row.misuseCount, model.maxGuardDepth),
    tick: depthPercent(boundsAverage, model.maxGuardDepth),
  };
  return (
    `<div class="specimen-card is-focus" data-specimen-focus-idx="${row.idx}">` +
    `<header class="specimen-card-head"><span class="specimen-focus-pos">#${two(row.idx)} / ${two(model.n)}</span>` +
    `<span class="specimen-focus-chapter">${escapeHtml(chapterText)}</span>` +
    (row.isHub ? `<span class="specimen-badge is-hub">${tx("核心枢纽")}</span>` : "") +
    control +
    `</header>` +
    `<h3 class="specimen-focus-question">${escapeHtml(row.question !== "" ? row.question : `#${two(row.idx)}`)}</h3>` +
    (row.statementLead !== "" ? `<p class="specimen-focus-lead">${escapeHtml(row.statementLead)}</p>` : "") +
    neighbours +
    `<div class="specimen-dock">${metricHTML(grounds, "grounds")}${metricHTML(bounds, "bounds")}</div>` +
    `<footer class="specimen-card-foot"><span>${tx(locked ? "已锁定 · Esc 返回" : "点击条纹锁定")}</span>` +
    openButton("阅读此判断", row.id, t("点击进入判断全文")) +
    `</footer></div>`
  );
}

/** The lower panel: the focus card for a focused row, else the global card. */
function lowerPanelInnerHTML(model: AtlasModel, { activeChapterId = 0, focusedIdx = null as number | null, locked = false } = {}): string {
  const row = focusedIdx !== null ? model.rows[focusedIdx - 1] : undefined;
  return row ? focusCard(model, row, locked) : globalCard(model, scopeOf(model, activeChapterId));
}

function statusText(model: AtlasModel, { activeChapterId = 0, focusedIdx = null as number | null, pending = false } = {}): string {
  if (pending) return t("正在整理结构…");
  if (focusedIdx !== null && model.rows[focusedIdx - 1]) return tp("#{idx} 特征", { idx: focusedIdx });
  const scope = scopeOf(model, activeChapterId);
  if (scope.chapterId > 0) return tp("段落 {num} · {count} 条", { num: scope.chapterId, count: scope.rows.length });
  return t("内容分布");
}

const ARCHETYPE_TITLES = { prism: "层级结构视图", helix: "议题关联网络", astrolabe: "独立判断条目" } as const;

function headerKicker(model: AtlasModel, activeChapterId = 0): string {
  const scope = scopeOf(model, activeChapterId);
  const tail = scope.chapterId > 0 ? tp("段落 {num} / {total}", { num: scope.chapterId, total: model.chapters.length }) : t("全局总览");
  return `${t("整份资产结构")} // ${tail}`;
}

function headerTitle(model: AtlasModel, activeChapterId = 0): string {
  const chapter = activeChapterId > 0 ? model.chapters.find((c) => c.id === activeChapterId) : undefined;
  return chapter ? chapter.title : t(ARCHETYPE_TITLES[model.archetype]);
}

function modeHint(model: AtlasModel): string {
  if (model.archetype === "prism") return tp("层级结构视图 · {parents} 个层级关系", { parents: model.parentLinks.length });
  if (model.archetype === "helix") return tp("关联网络 · {edges} 条议题关联", { edges: model.relations.length });
  return tp("独立条目 · {count} 条判断", { count: model.n });
}

function waveLegendHTML(model: AtlasModel, focusedIdx: number | null = null): string {
  const row = focusedIdx !== null ? model.rows[focusedIdx - 1] : undefined;
  const items = row
    ? [
        ["is-grounds", `${t("本条依据")} ${row.reasonCount + row.compCount}`],
        ["is-bounds", `${t("本条边界")} ${row.boundCount + row.misuseCount}`],
      ]
    : [
        ["is-grounds", t("蓝=依据")],
        ["is-bounds", t("灰=边界")],
      ];
  return items
    .map(([tone, text]) => `<span class="specimen-legend-item"><span class="specimen-legend-dot ${tone}" aria-hidden="true"></span>${escapeHtml(text)}</span>`)
    .join(DOT);
}

function topbarStats(model: AtlasModel): string {
  const parts = [tp("{count} 判断", { count: model.n }), tp("{count} 关联", { count: model.relations.length })];
  if (model.totalReasons > 0) parts.push(tp("{count} 理由", { count: model.totalReasons }));
  if (model.totalGuards > 0) parts.push(tp("{count} 边界与提醒", { count: model.totalGuards }));
  return parts.join(DOT);
}

/** Whether a deferred overview still waits for judgments or entries to be read. */
function overviewNeedsDetails(model: AtlasModel, whole: unknown, deferOverview: boolean): boolean {
  if (!deferOverview) return false;
  if (model.rows.some((r) => !r.decoded)) return true;
  const w = isRecord(whole) ? whole : {};
  const entries = [w.materialEntries, w.assetMaterials, w.sharedDeclarations].flatMap((v) => (Array.isArray(v) ? v : []));
  return entries.some((e) => isRecord(e) && (e.expansionId ?? e.expansion) != null && e.body == null);
}

export { lowerPanelInnerHTML, statusText, headerKicker, headerTitle, modeHint, waveLegendHTML, topbarStats, overviewNeedsDetails };
