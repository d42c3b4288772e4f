// The arithmetic of the interactive atlas stage: zoom from wheel and pinch,
// rotation from drags, the judgment under a pointer on each position index,
// the hit test of the scene, easing and the hydration order.

import type { AtlasModel } from "./atlas-model";
import { t } from "../settings/i18n";

const ZOOM_MIN = 1.0;
const ZOOM_MAX = 1.85;
const ZOOM_MAX_LOCKED = 2.15;
const TILT_REST = 0.04;

function clamp(value: number, low: number, high: number): number {
  return Math.min(high, Math.max(low, value));
}

/** The zoom target after zooming, clamped by lock state; just above 1 snaps to 1. */
function clampZoomTarget(value: number, locked: boolean): number {
  const next = clamp(value, ZOOM_MIN, locked ? ZOOM_MAX_LOCKED : ZOOM_MAX);
  return next < 1.02 ? 1.0 : next;
}

/** A wheel step: control held means a trackpad pinch, which zooms faster. */
function wheelZoomTarget(current: number, deltaY: number, ctrlKey: boolean, locked: boolean): number {
  const gain = ctrlKey ? 0.014 : 0.0042;
  return clampZoomTarget(current * Math.exp(-clamp(deltaY, -160, 160) * gain), locked);
}

/** A pinch gesture scales the zoom it started from. */
function gestureZoomTarget(startZoom: number, scale: number, locked: boolean): number {
  return clampZoomTarget(startZoom * scale, locked);
}

interface DragRotation {
  readonly yaw: number;
  readonly tilt: number;
  readonly spin: number;
}

function dragRotate(yaw: number, tilt: number, dx: number, dy: number): DragRotation {
  return {
    yaw: yaw + 0.0085 * dx,
    tilt: clamp(tilt + 0.0055 * dy, -0.45, 0.55),
    spin: clamp(0.0028 * dx, -0.045, 0.045),
  };
}

interface SceneHit {
  readonly idx: number;
  readonly sx: number;
  readonly sy: number;
  readonly r: number;
  readonly near?: number;
}

/** Among the hits within their radius, the nearest one, weighting far ones down. */
function pickHit(hits: readonly SceneHit[], x: number, y: number): SceneHit | null {
  let best: SceneHit | null = null;
  let bestScore = Infinity;
  for (const hit of hits) {
    const d = Math.hypot(hit.sx - x, hit.sy - y);
    if (d > hit.r) continue;
    const score = d + (1 - (hit.near ?? 0.5)) * 6.5;
    if (score < bestScore) {
      bestScore = score;
      best = hit;
    }
  }
  return best;
}

/** Position bars: the judgment at a vertical ratio of the column. */
function barIndexAt(ratio: number, n: number): number {
  return n <= 0 ? 0 : Math.round(clamp(ratio, 0, 1) * (n - 1)) + 1;
}

/** Bands: equal slices of the column. */
function bandIndexAt(ratio: number, n: number): number {
  return n <= 0 ? 0 : Math.min(n, Math.floor(clamp(ratio, 0, 1) * n) + 1);
}

/** Distribution curve: eight pixels of inset on each side. */
function curveIndexAt(x: number, width: number, n: number): number {
  if (n <= 0) return 0;
  return Math.round(clamp((x - 8) / Math.max(1, width - 16), 0, 1) * (n - 1)) + 1;
}

/** The x of judgment i (0-based) on the distribution curve. */
function curveX(i: number, n: number, width: number, inset = 8): number {
  const usable = width - 2 * inset;
  return n <= 1 ? inset + usable / 2 : inset + (i / (n - 1)) * usable;
}

/** Eases towards a target, snapping when within 0.002. */
function ease(value: number, target: number, rate: number): number {
  const next = value + (target - value) * rate;
  return Math.abs(target - next) < 0.002 ? target : next;
}

/** The signed shortest angle from one yaw to another, in (-π, π]. */
function shortestAngle(from: number, to: number): number {
  let d = (to - from) % (2 * Math.PI);
  if (d > Math.PI) d -= 2 * Math.PI;
  if (d <= -Math.PI) d += 2 * Math.PI;
  return d;
}

/** The rotation that brings a point of the scene to the front. */
function rotationTowards(point: readonly [number, number, number], webgl: boolean): { yaw: number | null; tilt: number } {
  const [x, y, z] = point;
  const onAxis = Math.hypot(x, z) < 1e-6;
  if (webgl) return { yaw: onAxis ? null : Math.atan2(z, x) + Math.PI / 2, tilt: clamp(-0.14 * y, -0.35, 0.35) };
  return { yaw: onAxis ? null : Math.atan2(z, x) + 0.52, tilt: clamp(0.04 - 0.075 * y, -0.35, 0.45) };
}

/** The per-judgment weight the scene eases towards. */
function focusWeightTarget(inChapter: boolean, otherActive: boolean): number {
  let w = 1;
  if (!inChapter) w *= 0.16;
  if (otherActive) w *= 0.34;
  return clamp(w, 0.08, 1.32);
}

/** Next chapter of the stepper: global (0), then each chapter, wrapping. */
function stepChapter(current: number, chapterIds: readonly number[], direction: 1 | -1): number {
  const cycle = [0, ...chapterIds];
  const at = Math.max(0, cycle.indexOf(current));
  return cycle[(at + direction + cycle.length) % cycle.length] ?? 0;
}

/** Ids to read in the background: the first ten, then by degree, then the rest; undecoded only. */
function hydrationOrder(model: Pick<AtlasModel, "rows">): string[] {
  const open = model.rows.filter((row) => !row.decoded);
  const seen = new Set<string>();
  const out: string[] = [];
  const push = (id: string): void => {
    if (!seen.has(id)) {
      seen.add(id);
      out.push(id);
    }
  };
  for (const row of open) if (row.idx <= 10) push(row.id);
  const linked = open.filter((row) => row.isHub || row.deg > 0).sort((a, b) => b.deg - a.deg || a.idx - b.idx);
  for (const row of linked) push(row.id);
  for (const row of open) push(row.id);
  return out;
}

/** "#" and the two-digit position. */
function positionTag(idx: number): string {
  return `#${String(idx).padStart(2, "0")}`;
}

function readoutText(active: number | null, locked: number | null): string {
  if (active !== null && active === locked) return t("已锁定 {position} · 捏合/滚轮缩放微距 · Esc 或点空白返回全局", { position: positionTag(active) });
  if (active !== null) return t("预览 {position} · 点击锁定焦点 · 捏合/滚轮可缩放", { position: positionTag(active) });
  return t("拖拽旋转 · 捏合/滚轮缩放 · 滑过左侧条纹预览，点击锁定");
}

export type { DragRotation, SceneHit };
export {
  TILT_REST,
  clampZoomTarget,
  wheelZoomTarget,
  gestureZoomTarget,
  dragRotate,
  pickHit,
  barIndexAt,
  bandIndexAt,
  curveIndexAt,
  curveX,
  ease,
  shortestAngle,
  rotationTowards,
  focusWeightTarget,
  stepChapter,
  hydrationOrder,
  positionTag,
  readoutText,
};
