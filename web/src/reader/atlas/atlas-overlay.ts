// The detail overlay drawn over a locked ribbon frame: a viewfinder around
// the judgment, its related judgments labelled by relation kind, a dial with
// its declared counts once zoomed in, and a callout card with the question
// placed in the emptiest corner. Every mark is a declared count or relation.

import type { AtlasModel, AtlasRow } from "./atlas-model";
import { relationLabel } from "./atlas-format";
import { t } from "../settings/i18n";
import type { RibbonCamera } from "./ribbon-camera";
import type { RibbonModel } from "./ribbon-model";
import { canvasFont } from "./atlas-fonts";

type OverlayContext = Pick<
  CanvasRenderingContext2D,
  | "save"
  | "restore"
  | "beginPath"
  | "closePath"
  | "moveTo"
  | "lineTo"
  | "arc"
  | "stroke"
  | "fill"
  | "fillRect"
  | "fillText"
  | "setLineDash"
  | "measureText"
  | "translate"
  | "rotate"
  | "roundRect"
  | "fillStyle"
  | "strokeStyle"
  | "lineWidth"
  | "globalAlpha"
  | "font"
  | "textAlign"
  | "textBaseline"
>;

interface CardPosition {
  x: number;
  y: number;
  init: boolean;
}

interface Palette {
  blue: string;
  cyan: string;
  brake: string;
  silver: string;
  hairline: string;
  ink: string;
  frost: string;
}

const LIGHT: Palette = {
  blue: "#0F38C4",
  cyan: "#0284C7",
  brake: "#E85D26",
  silver: "rgba(30,41,59,0.58)",
  hairline: "rgba(15,23,42,0.18)",
  ink: "rgba(15,23,42,0.92)",
  frost: "rgba(255,255,255,0.86)",
};
const DARK: Palette = {
  blue: "#6EA8FF",
  cyan: "#7DD3FC",
  brake: "#FF7A45",
  silver: "rgba(226,232,240,0.68)",
  hairline: "rgba(148,163,184,0.28)",
  ink: "rgba(244,246,251,0.94)",
  frost: "rgba(12,16,26,0.78)",
};

interface Box {
  x: number;
  y: number;
  w: number;
  h: number;
}

function clamp(v: number, lo: number, hi: number): number {
  return Math.min(hi, Math.max(lo, v));
}

function smoothstep(a: number, b: number, x: number): number {
  const t = clamp((x - a) / (b - a), 0, 1);
  return t * t * (3 - 2 * t);
}

function two(n: number): string {
  return String(n).padStart(2, "0");
}

/** The three detail levels for a lock strength and zoom. */
function overlayLevels(lockAlpha: number, zoom: number): { selection: number; level1: number; level2: number } {
  const selection = clamp(lockAlpha, 0, 1);
  return {
    selection,
    level1: selection * (0.76 + 0.24 * smoothstep(1.1, 1.55, zoom)),
    level2: selection * smoothstep(1.35, 1.95, zoom),
  };
}

/** Ticks drawn on the dial: at most 12 reasons, 8 components, 8 limitations, 10 misuse sparks. */
function dialCounts(row: Pick<AtlasRow, "reasonCount" | "compCount" | "boundCount" | "misuseCount">) {
  return {
    reasons: Math.min(12, row.reasonCount),
    components: Math.min(8, row.compCount),
    limitations: Math.min(8, row.boundCount),
    misuses: Math.min(10, row.misuseCount),
  };
}

/** Splits a text by characters into at most two lines of the given width. */
function wrapTwoLines(ctx: Pick<OverlayContext, "measureText">, text: string, width: number): string[] {
  const chars = [...text];
  const lines: string[] = [];
  let line = "";
  for (let i = 0; i < chars.length; i += 1) {
    const next = line + chars[i];
    if (ctx.measureText(next).width > width && line !== "") {
      lines.push(line);
      line = chars[i] ?? "";
      if (lines.length === 1) continue;
    } else {
      line = next;
    }
    if (lines.length === 2) break;
  }
  if (lines.length < 2 && line !== "") lines.push(line);
  const consumed = lines.join("").length;
  if (lines.length === 2 && consumed < chars.length) {
    let last = lines[1] ?? "";
    while (last.length > 0 && ctx.measureText(`${last}…`).width > width) last = [...last].slice(0, -1).join("");
    lines[1] = `${last}…`;
  }
  return lines.length > 0 ? lines : [""];
}

interface Obstacle {
  x: number;
  y: number;
  r: number;
}

/** Picks the corner whose card overlaps the fewest obstacles, with a bias per corner. */
function chooseCardCorner(width: number, height: number, cardW: number, cardH: number, obstacles: readonly Obstacle[]): Box {
  const corners: [number, number, number][] = [
    [16, height - 14 - cardH, 0],
    [width - 16 - cardW, 14, 0.15],
    [width - 16 - cardW, height - 14 - cardH, 0.35],
    [16, 26, 0.45],
  ];
  let best: Box = { x: corners[0]?.[0] ?? 16, y: corners[0]?.[1] ?? 14, w: cardW, h: cardH };
  let bestScore = Infinity;
  for (const [x, y, bias] of corners) {
    let score = bias;
    for (const o of obstacles) {
      const nx = clamp(o.x, x, x + cardW);
      const ny = clamp(o.y, y, y + cardH);
      const depth = o.r + 8 - Math.hypot(o.x - nx, o.y - ny);
      if (depth > 0) score += 2.2 * depth;
    }
    if (score < bestScore) {
      bestScore = score;
      best = { x, y, w: cardW, h: cardH };
    }
  }
  return best;
}

function drawSemanticLodOverlay(
  ctx: OverlayContext,
  width: number,
  height: number,
  _ratio: number,
  theme: string,
  model: AtlasModel,
  ribbon: RibbonModel,
  camera: RibbonCamera,
  focusedIndex: number,
  zoom: number,
  time: number,
  lockAlpha: number,
  card: CardPosition,
): void {
  const row = model.rows[focusedIndex];
  const anchor = ribbon.nodeAnchors[focusedIndex];
  if (!row || !anchor || lockAlpha < 0.04) return;
  const pal = theme === "dark" ? DARK : LIGHT;
  const { selection, level1, level2 } = overlayLevels(lockAlpha, zoom);
  const focus = camera.project(anchor.pos);
  const fx = focus.x;
  const fy = focus.y;
  const side = Math.min(width, height);
  ctx.save();

  // Viewfinder.
  const finderR = 14 + 6 * level1;
  ctx.globalAlpha = Math.max(selection, level1) * (1 - 0.65 * level2);
  ctx.strokeStyle = pal.blue;
  ctx.lineWidth = 1;
  ctx.beginPath();
  ctx.arc(fx, fy, finderR, 0, Math.PI * 2);
  ctx.stroke();
  for (let k = 0; k < 4; k += 1) {
    const a = (k * Math.PI) / 2;
    ctx.beginPath();
    ctx.moveTo(fx + Math.cos(a) * (finderR + 3), fy + Math.sin(a) * (finderR + 3));
    ctx.lineTo(fx + Math.cos(a) * (finderR + 9), fy + Math.sin(a) * (finderR + 9));
    ctx.stroke();
  }

  // Related judgments.
  const placed: Box[] = [{ x: fx - 46, y: fy - 28, w: 92, h: 56 }];
  const obstacles: Obstacle[] = [{ x: fx, y: fy, r: 46 + 56 * level2 }];
  const conflicts: number[] = [];
  const related = level1 * (1 - 0.45 * level2);
  ctx.font = canvasFont("10.5px", "mono");
  ctx.textBaseline = "middle";
  for (const k of ribbon.adjEdges[focusedIndex] ?? []) {
    const edge = ribbon.edges[k];
    if (!edge) continue;
    const other = edge.endpoints[0] === focusedIndex ? edge.endpoints[1] : edge.endpoints[0];
    const otherAnchor = ribbon.nodeAnchors[other];
    if (!otherAnchor) continue;
    const conflict = edge.kind === "conflict";
    if (conflict) conflicts.push(otherAnchor.idx);
    const colour = conflict ? pal.brake : edge.kind === "qualify" ? pal.cyan : pal.blue;
    const p = camera.project(otherAnchor.pos);
    const mid = edge.pts[Math.floor(edge.pts.length / 2)];
    if (mid) {
      const mp = camera.project(mid);
      obstacles.push({ x: mp.x, y: mp.y, r: 26 });
    }
    const outside = p.x < 28 || p.x > width - 28 || p.y < 28 || p.y > height - 42;
    if (outside) {
      const angle = Math.atan2(p.y - height / 2, p.x - width / 2);
      const rim = 0.415 * side;
      const rx = width / 2 + Math.cos(angle) * rim;
      const ry = height / 2 + Math.sin(angle) * rim;
      ctx.globalAlpha = 0.82 * selection;
      ctx.fillStyle = colour;
      ctx.strokeStyle = colour;
      ctx.beginPath();
      ctx.arc(rx, ry, 2, 0, Math.PI * 2);
      ctx.fill();
      ctx.beginPath();
      ctx.moveTo(rx, ry);
      ctx.lineTo(rx + Math.cos(angle) * 9, ry + Math.sin(angle) * 9);
      ctx.stroke();
      ctx.font = canvasFont("9.5px", "mono");
      ctx.textAlign = Math.cos(angle) < 0 ? "right" : "left";
      ctx.fillText(`${two(otherAnchor.idx)}${conflict ? " ||" : ""}`, rx + Math.cos(angle) * 14, ry + Math.sin(angle) * 14);
      ctx.font = canvasFont("10.5px", "mono");
      continue;
    }
    obstacles.push({ x: p.x, y: p.y, r: 38 });
    if (related < 0.04) continue;
    ctx.globalAlpha = related;
    ctx.strokeStyle = colour;
    ctx.lineWidth = 1.2;
    const ringR = conflict ? 11 * (1 + 0.12 * Math.sin(3.2 * time)) : 8.5;
    ctx.beginPath();
    ctx.arc(p.x, p.y, ringR, 0, Math.PI * 2);
    ctx.stroke();
    if (conflict) {
      const dx = fx - p.x;
      const dy = fy - p.y;
      const len = Math.hypot(dx, dy) || 1;
      const bx = p.x + (dx / len) * 16;
      const by = p.y + (dy / len) * 16;
      for (const off of [-2, 2]) {
        ctx.beginPath();
        ctx.moveTo(bx + (-dy / len) * 5 + (dx / len) * off, by + (dx / len) * 5 + (dy / len) * off);
        ctx.lineTo(bx - (-dy / len) * 5 + (dx / len) * off, by - (dx / len) * 5 + (dy / len) * off);
        ctx.stroke();
      }
    }
    const label = conflict ? `${two(otherAnchor.idx)}  ${relationLabel(edge.kind).toUpperCase()}  ||` : `${two(otherAnchor.idx)}  ${relationLabel(edge.kind)}`;
    const labelW = ctx.measureText(label).width;
    const toRight = p.x >= fx;
    let lx = clamp(toRight ? p.x + 20 : p.x - 20 - labelW, 18, width - 18 - labelW);
    let ly = clamp(p.y, 26, height - 74);
    for (let guard = 0; guard < 20 && placed.some((b) => lx < b.x + b.w + 8 && lx + labelW > b.x - 8 && Math.abs(ly - (b.y + b.h / 2)) < 18 + b.h / 2 - 9); guard += 1) ly += 20;
    lx = clamp(lx, 18, width - 18 - labelW);
    placed.push({ x: lx, y: ly - 9, w: labelW, h: 18 });
    obstacles.push({ x: lx + labelW / 2, y: ly, r: 24 });
    ctx.strokeStyle = pal.hairline;
    ctx.beginPath();
    ctx.moveTo(p.x + (toRight ? ringR : -ringR), p.y);
    ctx.lineTo(toRight ? lx - 3 : lx + labelW + 3, ly);
    ctx.stroke();
    ctx.fillStyle = colour;
    ctx.textAlign = "left";
    ctx.fillText(label, lx, ly);
  }

  // Dial.
  const inner = Math.min(72, 0.145 * side);
  const shield = Math.min(108, 0.22 * side);
  const orbit = Math.min(138, 0.285 * side);
  if (level2 > 0.03) {
    const counts = dialCounts(row);
    ctx.globalAlpha = level2;
    ctx.strokeStyle = pal.hairline;
    ctx.lineWidth = 1;
    ctx.beginPath();
    ctx.arc(fx, fy, inner, 0, Math.PI * 2);
    ctx.stroke();
    ctx.setLineDash([2, 5]);
    ctx.beginPath();
    ctx.arc(fx, fy, orbit, 0, Math.PI * 2);
    ctx.stroke();
    ctx.setLineDash([]);
    const tick = (angle: number, rIn: number, rOut: number, colour: string, w: number) => {
      ctx.strokeStyle = colour;
      ctx.lineWidth = w;
      ctx.beginPath();
      ctx.moveTo(fx + Math.cos(angle) * (inner - rIn), fy + Math.sin(angle) * (inner - rIn));
      ctx.lineTo(fx + Math.cos(angle) * (inner + rOut), fy + Math.sin(angle) * (inner + rOut));
      ctx.stroke();
    };
    for (let i = 0; i < counts.reasons; i += 1) tick(-Math.PI / 2 + (i / counts.reasons) * Math.PI * 2, 11, 6, pal.blue, 1.5);
    for (let i = 0; i < counts.components; i += 1) tick(-Math.PI / 2 + ((i + 0.5) / counts.components) * Math.PI * 2, 6, 3, pal.silver, 0.9);
    const arcLen = counts.limitations > 0 ? (Math.PI * 2 - 0.22 * counts.limitations) / Math.max(counts.limitations, 4) : 0;
    for (let i = 0; i < counts.limitations; i += 1) {
      const a0 = -0.42 * Math.PI + i * (arcLen + 0.22);
      const colour = i === 0 && conflicts.length > 0 ? pal.brake : pal.blue;
      for (const [w, alpha] of [[5, 0.18], [1.6, 1]] as const) {
        ctx.globalAlpha = level2 * alpha;
        ctx.strokeStyle = colour;
        ctx.lineWidth = w;
        ctx.beginPath();
        ctx.arc(fx, fy, shield, a0, a0 + arcLen);
        ctx.stroke();
      }
    }
    ctx.globalAlpha = level2;
    ctx.font = canvasFont("10px");
    ctx.textAlign = "left";
    if (row.exceptionProvided) {
      const a = -0.2 * Math.PI;
      const ex = fx + Math.cos(a) * shield;
      const ey = fy + Math.sin(a) * shield;
      ctx.save();
      ctx.translate(ex, ey);
      ctx.rotate(Math.PI / 4);
      ctx.strokeStyle = pal.cyan;
      ctx.lineWidth = 1.2;
      ctx.beginPath();
      ctx.moveTo(-4, -4);
      ctx.lineTo(4, -4);
      ctx.lineTo(4, 4);
      ctx.lineTo(-4, 4);
      ctx.closePath();
      ctx.stroke();
      ctx.restore();
      ctx.strokeStyle = pal.hairline;
      ctx.beginPath();
      ctx.moveTo(ex + 6, ey);
      ctx.lineTo(ex + 22, ey - 10);
      ctx.stroke();
      ctx.fillStyle = pal.cyan;
      ctx.fillText(t("例外闸门"), ex + 25, ey - 10);
    }
    if (counts.misuses > 0) {
      for (let i = 0; i < counts.misuses; i += 1) {
        const a = 0.66 * Math.PI + (counts.misuses === 1 ? 0.32 : i / (counts.misuses - 1)) * 0.64 * Math.PI;
        const sx = fx + Math.cos(a) * orbit;
        const sy = fy + Math.sin(a) * orbit;
        ctx.strokeStyle = pal.hairline;
        ctx.beginPath();
        ctx.moveTo(fx + Math.cos(a) * shield, fy + Math.sin(a) * shield);
        ctx.lineTo(sx, sy);
        ctx.stroke();
        ctx.fillStyle = pal.brake;
        ctx.beginPath();
        ctx.arc(sx, sy, 2.2, 0, Math.PI * 2);
        ctx.fill();
      }
      ctx.fillStyle = pal.brake;
      ctx.textAlign = "right";
      ctx.fillText(t("误用锚点 ×{count}", { count: counts.misuses }), fx + Math.cos(0.98 * Math.PI) * orbit - 6, fy + Math.sin(0.98 * Math.PI) * orbit + 14);
    }
    if (conflicts.length > 0) {
      const a = -0.76 * Math.PI;
      const sx = fx + Math.cos(a) * shield;
      const sy = fy + Math.sin(a) * shield;
      ctx.strokeStyle = pal.brake;
      ctx.beginPath();
      ctx.moveTo(sx, sy);
      ctx.lineTo(sx - 18, sy - 14);
      ctx.stroke();
      ctx.fillStyle = pal.brake;
      ctx.textAlign = "right";
      ctx.fillText(`CONFLICT BRAKE || ${conflicts.slice(0, 2).map((i) => `#${two(i)}`).join(" · ")}`, sx - 21, sy - 14);
    }
    if (row.reasonCount > 0) {
      const a = 0.18 * Math.PI;
      ctx.fillStyle = pal.blue;
      ctx.textAlign = "left";
      ctx.fillText(t("理由{reasons} · 边界{bounds}", { reasons: row.reasonCount, bounds: row.boundCount }), fx + Math.cos(a) * (shield + 8), fy + Math.sin(a) * (shield + 8));
    }
  }

  // Callout card.
  if (selection > 0.06 && width >= 360 && height >= 260) {
    const cardW = Math.min(246, Math.round(0.34 * width));
    ctx.font = canvasFont("12px");
    const lines = wrapTwoLines(ctx, row.question || row.id, cardW - 24);
    const cardH = 32 + 17 * lines.length;
    const goal = chooseCardCorner(width, height, cardW, cardH, obstacles);
    if (!card.init) {
      card.x = goal.x;
      card.y = goal.y;
      card.init = true;
    } else {
      card.x += (goal.x - card.x) * 0.12;
      card.y += (goal.y - card.y) * 0.12;
    }
    const accent = conflicts.length > 0 ? pal.brake : pal.blue;
    ctx.globalAlpha = selection;
    const start = level2 > 0.25 ? orbit * 0.5 + inner * 0.5 : finderR + 4;
    const nearX = card.x + cardW / 2 < fx ? card.x + cardW : card.x;
    const nearY = card.y + cardH / 2;
    const dirX = Math.sign(nearX - fx) || 1;
    ctx.strokeStyle = pal.hairline;
    ctx.lineWidth = 1;
    ctx.beginPath();
    ctx.moveTo(fx + dirX * start, fy);
    ctx.lineTo(nearX - dirX * 18, nearY);
    ctx.lineTo(nearX, nearY);
    ctx.stroke();
    ctx.fillStyle = pal.frost;
    ctx.beginPath();
    ctx.roundRect(card.x, card.y, cardW, cardH, 6);
    ctx.fill();
    ctx.fillStyle = accent;
    ctx.fillRect(card.x, card.y + 6, 2, cardH - 12);
    const degree = ribbon.degrees[focusedIndex] ?? row.deg;
    const tail = conflicts.length > 0 ? t("分歧 ×{count}", { count: conflicts.length }) : t("理由{count}", { count: row.reasonCount });
    ctx.font = canvasFont("10px", "mono");
    ctx.textAlign = "left";
    ctx.textBaseline = "top";
    ctx.fillText(t("#{idx}  ·  关联{degree}  ·  {tail}", { idx: two(row.idx), degree, tail }), card.x + 12, card.y + 10);
    ctx.fillStyle = pal.ink;
    ctx.font = canvasFont("12px");
    lines.forEach((line, i) => ctx.fillText(line, card.x + 12, card.y + 28 + 17 * i));
  }
  ctx.restore();
}

export type { CardPosition, OverlayContext };
export { drawSemanticLodOverlay, overlayLevels, dialCounts, wrapTwoLines, chooseCardCorner };
