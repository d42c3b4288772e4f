// The painter of the canvas helix: draws one frame of a topology scene
// through a 2D context and returns the crest-node hit list, far to near.

import { clamp, projectPoint, type Projected, type Vec3 } from "./helix-geometry";
import { bezierPoint, type CrestNode, type Role, type TopologyScene } from "./helix-scene";
import { canvasFont } from "./atlas-fonts";

type HelixContext = Pick<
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
  | "fillStyle"
  | "strokeStyle"
  | "lineWidth"
  | "globalAlpha"
  | "globalCompositeOperation"
  | "font"
  | "textAlign"
  | "textBaseline"
>;

interface HelixState {
  readonly theme?: string;
  readonly rotY?: number;
  readonly tiltX?: number;
  readonly activeChapterId?: number;
  readonly focusIdx?: number | null;
  readonly focusMix?: number;
  readonly focusWeights?: readonly number[] | null;
  readonly arrival?: number;
  readonly arrivalScene?: TopologyScene | null;
}

interface Hit {
  readonly idx: number;
  readonly sx: number;
  readonly sy: number;
  readonly r: number;
}

type RGB = readonly [number, number, number];

interface Palette {
  readonly dark: boolean;
  readonly background: string;
  readonly mist: RGB;
  readonly ink: RGB;
  readonly primary: RGB;
  readonly accent: RGB;
  readonly ring: string;
  readonly tick: string;
  readonly text: string;
}

const LIGHT: Palette = {
  dark: false,
  background: "#ffffff",
  mist: [164, 180, 206],
  ink: [23, 25, 28],
  primary: [0, 47, 167],
  accent: [234, 88, 12],
  ring: "rgba(23, 25, 28, 0.13)",
  tick: "rgba(23, 25, 28, 0.36)",
  text: "rgba(23, 25, 28, 0.52)",
};

const DARK: Palette = {
  dark: true,
  background: "#060913",
  mist: [49, 46, 129],
  ink: [224, 231, 255],
  primary: [34, 211, 238],
  accent: [192, 132, 252],
  ring: "rgba(165, 180, 252, 0.13)",
  tick: "rgba(165, 180, 252, 0.36)",
  text: "rgba(165, 180, 252, 0.52)",
};

const SKETCH_STRANDS = [3, 9, 15, 21, 27, 33] as const;

function smoothstep(x: number): number {
  const t = clamp(x, 0, 1);
  return t * t * (3 - 2 * t);
}

function roleColour(palette: Palette, role: Role): RGB {
  return role === 2 ? palette.accent : role === 0 ? palette.primary : palette.ink;
}

function rgba(colour: RGB, alpha: number): string {
  return `rgba(${Math.round(colour[0])}, ${Math.round(colour[1])}, ${Math.round(colour[2])}, ${clamp(alpha, 0, 1).toFixed(3)})`;
}

class Painter {
  readonly #ctx: HelixContext;
  readonly #scene: TopologyScene;
  readonly #palette: Palette;
  readonly #yaw: number;
  readonly #tilt: number;
  readonly #cx: number;
  readonly #cy: number;
  readonly #scale: number;
  readonly #time: number;
  readonly #alpha: number;

  constructor(ctx: HelixContext, scene: TopologyScene, palette: Palette, view: { yaw: number; tilt: number; cx: number; cy: number; scale: number; time: number; alpha: number }) {
    this.#ctx = ctx;
    this.#scene = scene;
    this.#palette = palette;
    this.#yaw = view.yaw;
    this.#tilt = view.tilt;
    this.#cx = view.cx;
    this.#cy = view.cy;
    this.#scale = view.scale;
    this.#time = view.time;
    this.#alpha = view.alpha;
  }

  /** Projects a point after the radial breathing of its spine position. */
  project(p: Vec3, s: number): Projected {
    const breathe = 1 + 0.014 * Math.sin(1.2 * this.#time - 4.5 * s);
    return projectPoint(p[0] * breathe, p[1], p[2] * breathe, this.#yaw, this.#tilt, this.#cx, this.#cy, this.#scale);
  }

  depth(z: number): { opacity: number; width: number; mist: number } {
    const dT = clamp((0.68 - z) / 1.36, 0, 1);
    const dark = this.#palette.dark;
    return {
      opacity: dark ? 0.22 + 0.78 * dT ** 1.35 : 0.58 + 0.42 * dT ** 0.95,
      width: dark ? 0.55 + 0.65 * dT : 0.82 + 0.3 * dT,
      mist: (1 - dT) * (dark ? 0.56 : 0.26),
    };
  }

  colour(role: Role, z: number, alpha: number): string {
    const base = roleColour(this.#palette, role);
    const d = this.depth(z);
    const mist = this.#palette.mist;
    const mixed: RGB = [base[0] + (mist[0] - base[0]) * d.mist, base[1] + (mist[1] - base[1]) * d.mist, base[2] + (mist[2] - base[2]) * d.mist];
    return rgba(mixed, alpha * d.opacity * this.#alpha);
  }

  shimmer(s: number): number {
    const centre = ((0.13 * this.#time) % 1.35) - 0.17;
    return Math.exp(-(((s - centre) / 0.11) ** 2));
  }

  polyline(points: ReadonlyArray<{ p: Vec3; s: number }>, role: Role, alpha: number, width: number): void {
    if (points.length < 2) return;
    const ctx = this.#ctx;
    const first = this.project((points[0] as { p: Vec3 }).p, (points[0] as { s: number }).s);
    let zSum = 0;
    ctx.beginPath();
    ctx.moveTo(first.sx, first.sy);
    for (const point of points) {
      const q = this.project(point.p, point.s);
      zSum += q.z;
      ctx.lineTo(q.sx, q.sy);
    }
    const z = zSum / points.length;
    ctx.strokeStyle = this.colour(role, z, alpha);
    ctx.lineWidth = width * this.depth(z).width;
    ctx.stroke();
  }

  dot(p: Vec3, s: number, radius: number, role: Role, alpha: number): Projected {
    const q = this.project(p, s);
    const ctx = this.#ctx;
    ctx.beginPath();
    ctx.arc(q.sx, q.sy, Math.max(0.3, radius * clamp(0.94 * q.p, 0.78, 1.18)), 0, Math.PI * 2);
    ctx.fillStyle = this.colour(role, q.z, alpha);
    ctx.fill();
    return q;
  }

  get ctx(): HelixContext {
    return this.#ctx;
  }

  get scene(): TopologyScene {
    return this.#scene;
  }
}

function drawReticle(ctx: HelixContext, palette: Palette, cx: number, cy: number, radius: number): void {
  ctx.save();
  ctx.strokeStyle = palette.ring;
  ctx.lineWidth = 1;
  ctx.beginPath();
  ctx.arc(cx, cy, radius, 0, Math.PI * 2);
  ctx.stroke();
  ctx.setLineDash([2.5, 4]);
  ctx.beginPath();
  ctx.arc(cx, cy, radius * 0.72, 0, Math.PI * 2);
  ctx.stroke();
  ctx.setLineDash([]);
  const cross = radius * 0.16;
  ctx.beginPath();
  ctx.moveTo(cx - cross, cy);
  ctx.lineTo(cx + cross, cy);
  ctx.moveTo(cx, cy - cross);
  ctx.lineTo(cx, cy + cross);
  ctx.stroke();
  ctx.strokeStyle = palette.tick;
  for (let k = 0; k < 72; k += 1) {
    const major = k % 9 === 0;
    const inner = major ? 5.5 : 2.5;
    const outer = major ? 4 : 1;
    const a = (k / 72) * Math.PI * 2 - Math.PI / 2;
    ctx.beginPath();
    ctx.moveTo(cx + Math.cos(a) * (radius - inner), cy + Math.sin(a) * (radius - inner));
    ctx.lineTo(cx + Math.cos(a) * (radius + outer), cy + Math.sin(a) * (radius + outer));
    ctx.stroke();
  }
  ctx.fillStyle = palette.text;
  ctx.font = canvasFont("9.5px", "mono");
  ctx.textBaseline = "middle";
  ctx.textAlign = "center";
  ctx.fillText("0° N", cx, cy - radius - 12);
  ctx.fillText("180° S", cx, cy + radius + 12);
  ctx.textAlign = "left";
  ctx.fillText("90°", cx + radius + 8, cy);
  ctx.textAlign = "right";
  ctx.fillText("270°", cx - radius - 8, cy);
  ctx.restore();
}

function drawSketch(painter: Painter, scene: TopologyScene, arrival: number): void {
  const front = smoothstep(arrival / 0.74);
  const fade = arrival < 0.66 ? 1 : clamp(1 - (arrival - 0.66) / 0.34, 0, 1);
  for (const f of SKETCH_STRANDS) {
    const strand = scene.strands[f];
    if (!strand) continue;
    const middle = Math.floor(strand.points.length / 2);
    const reach = Math.round(front * middle);
    if (reach < 1) continue;
    for (const direction of [-1, 1]) {
      const run = Array.from({ length: reach + 1 }, (_, j) => strand.points[middle + direction * j]).filter((p) => p !== undefined);
      painter.polyline(run, 1, 0.8 * fade, 1);
      const head = run[run.length - 1];
      if (head) painter.dot(head.p, head.s, 1.8, 2, fade);
    }
  }
}

function gainsFor(scene: TopologyScene, state: HelixState): (idx: number) => number {
  const weights = state.focusWeights;
  const mix = clamp(state.focusMix ?? (state.focusIdx != null ? 1 : 0), 0, 1);
  const active = state.activeChapterId ?? 0;
  return (idx: number): number => {
    if (weights && weights.length > 0) return clamp(weights[idx - 1] ?? 1, 0.08, 1.32);
    let gain = 1;
    const node = scene.crestNodes[idx - 1];
    if (active > 0 && node && node.ch !== active) gain *= 0.16;
    if (state.focusIdx != null && idx !== state.focusIdx) gain *= 1 - 0.66 * mix;
    return gain;
  };
}

function crestRadius(node: CrestNode, p: number, focused: boolean): number {
  const base = node.isHub ? clamp(3.3 + 0.14 * node.deg, 3.4, 4.2) : clamp(2.05 + 0.06 * node.weight, 2.1, 3.05);
  return base * clamp(0.94 * p, 0.78, 1.18) * (focused ? 1.24 : 1);
}

function renderTopologicalHelix(ctx: HelixContext, width: number, height: number, scene: TopologyScene, state: HelixState = {}, time = 0): Hit[] {
  const palette = state.theme === "dark" ? DARK : LIGHT;
  const cx = width / 2;
  const cy = height / 2;
  const m = Math.min(width, height);
  const tight = width < 360;
  const reticle = (tight ? 0.36 : 0.432) * m;
  const scaleBy = (tight ? 0.37 : 0.445) * m;
  ctx.save();
  ctx.globalAlpha = 1;
  ctx.globalCompositeOperation = "source-over";
  ctx.fillStyle = palette.background;
  ctx.fillRect(0, 0, width, height);
  drawReticle(ctx, palette, cx, cy, reticle);

  const arrival = clamp(state.arrival ?? 1, 0, 1);
  const yaw = state.rotY ?? scene.initialRotY;
  const tilt = state.tiltX ?? 0.04;
  const view = { yaw, tilt, cx, cy, scale: scaleBy, time };
  if (arrival < 1) {
    const sketchScene = state.arrivalScene ?? scene;
    drawSketch(new Painter(ctx, sketchScene, palette, { ...view, alpha: 1 }), sketchScene, arrival);
    if (arrival <= 0.66) {
      ctx.restore();
      return [];
    }
  }
  const painter = new Painter(ctx, scene, palette, { ...view, alpha: arrival < 1 ? (arrival - 0.66) / 0.34 : 1 });
  const gain = gainsFor(scene, state);
  const focusIdx = state.focusIdx ?? null;
  const focusMix = clamp(state.focusMix ?? (focusIdx !== null ? 1 : 0), 0, 1);
  const active = state.activeChapterId ?? 0;
  const chapter = scene.asset.chapters.find((c) => c.id === active);
  const span = chapter && active > 0 ? [scene.locusS[chapter.start - 1] ?? 0, scene.locusS[chapter.end - 1] ?? 1] : null;

  // Outer orbits: dotted arcs with satellites in role colours.
  for (const orbit of scene.outerOrbits) {
    for (const d of orbit.dots) painter.dot(d.p, d.s, 0.55, 1, 0.28);
    for (let k = 0; k < orbit.satellites; k += 1) {
      const phase = (((time * orbit.speed + k / orbit.satellites) % 1) + 1) % 1;
      const d = orbit.dots[Math.floor(phase * (orbit.dots.length - 1))];
      if (d) painter.dot(d.p, d.s, 1.6, orbit.role, 0.9);
    }
  }

  if (palette.dark) ctx.globalCompositeOperation = "lighter";
  // Strands in segments of eight samples.
  for (const strand of scene.strands) {
    for (let j = 0; j < strand.points.length - 1; j += 8) {
      const segment = strand.points.slice(j, j + 9);
      const s = (segment[0] as { s: number }).s;
      let alpha = (strand.core ? 0.42 : 0.2) * (1 + 0.6 * painter.shimmer(s));
      if (span) alpha *= s >= (span[0] as number) - 0.02 && s <= (span[1] as number) + 0.02 ? 1.38 : 0.24;
      alpha *= 1 - 0.45 * focusMix;
      painter.polyline(segment, (segment[0] as { role: Role }).role, alpha, strand.core ? 0.9 : 0.6);
    }
  }
  for (const facet of scene.facets) {
    const [a, b, c] = [painter.project(facet.a, facet.s), painter.project(facet.b, facet.s), painter.project(facet.c, facet.s)];
    ctx.beginPath();
    ctx.moveTo(a.sx, a.sy);
    ctx.lineTo(b.sx, b.sy);
    ctx.lineTo(c.sx, c.sy);
    ctx.closePath();
    ctx.fillStyle = painter.colour(facet.role, (a.z + b.z + c.z) / 3, 0.06);
    ctx.fill();
  }
  for (const rel of scene.streamRelations) {
    const touches = focusIdx !== null && (rel.f === focusIdx || rel.t === focusIdx);
    const inChapter = active <= 0 || rel.chA === active || rel.chB === active;
    let alpha = 0.5;
    if (focusIdx !== null) alpha *= touches ? 1.6 : 1 - 0.7 * focusMix;
    if (!inChapter) alpha *= 0.2;
    const points = rel.points.map((p, j) => ({ p, s: (scene.locusS[rel.f - 1] ?? 0.5) + (((scene.locusS[rel.t - 1] ?? 0.5) - (scene.locusS[rel.f - 1] ?? 0.5)) * j) / Math.max(1, rel.points.length - 1) }));
    painter.polyline(points, rel.role, alpha, touches ? 1.4 : 0.9);
    const pulsing = focusIdx !== null ? touches : inChapter;
    if (!pulsing) continue;
    const rate = touches ? 0.42 : 0.22;
    const head = (time * rate + rel.pulsePhase) % 1;
    const tail = points.filter((_, j) => {
      const at = j / Math.max(1, points.length - 1);
      return at <= head && at >= head - 0.16;
    });
    for (let k = 0; k < tail.length - 1; k += Math.max(1, Math.floor(tail.length / 10))) painter.polyline(tail.slice(k, k + 2), rel.role, (k + 1) / tail.length, 1.6);
    const last = points[Math.round(head * (points.length - 1))];
    if (last) painter.dot(last.p, last.s, 2.2, rel.role, 0.95);
    if (head < 0.18) {
      const target = scene.crestNodes[rel.t - 1];
      if (target) {
        const q = painter.project(target.p, target.s);
        ctx.beginPath();
        ctx.arc(q.sx, q.sy, 6 + 30 * head, 0, Math.PI * 2);
        ctx.strokeStyle = painter.colour(rel.role, q.z, 1 - head / 0.18);
        ctx.lineWidth = 1;
        ctx.stroke();
      }
    }
  }
  for (const particle of scene.particles) {
    const s = 0.02 + ((((particle.s0 - 0.02 + time * particle.speed) % 0.96) + 0.96) % 0.96);
    const frame = scene.evalFrame(s);
    const p: Vec3 = [frame.pos[0] + frame.across[0] * particle.lane * frame.halfWidth, frame.pos[1] + frame.across[1] * particle.lane * frame.halfWidth, frame.pos[2] + frame.across[2] * particle.lane * frame.halfWidth];
    painter.dot(p, s, particle.size, particle.role, 0.45);
  }
  for (const curve of scene.featherCurves) {
    const points = Array.from({ length: 9 }, (_, j) => ({ p: bezierPoint(curve, j / 8), s: scene.crestNodes[curve.idx - 1]?.s ?? 0.5 }));
    painter.polyline(points, curve.role, (curve.primary ? 0.7 : 0.4) * gain(curve.idx), curve.primary ? 0.9 : 0.6);
  }
  drawLattice(painter, scene, gain, focusIdx);
  for (const wisp of scene.tipWisps) painter.dot(wisp.p, wisp.s, wisp.r, wisp.role, wisp.opacity);
  ctx.globalCompositeOperation = "source-over";
  for (const node of scene.subNodes) painter.dot(node.p, node.s, node.r, node.role, (node.guard ? 0.8 : 0.6) * gain(node.idx));

  // Crest nodes far to near; each adds its hit area.
  const hits: Hit[] = [];
  const projected = scene.crestNodes.map((node) => ({ node, q: painter.project(node.p, node.s) })).sort((a, b) => b.q.z - a.q.z || a.node.idx - b.node.idx);
  for (const { node, q } of projected) {
    const focused = node.idx === focusIdx;
    const radius = crestRadius(node, q.p, focused);
    const g = gain(node.idx);
    if (node.isHub || node.role === 2) {
      ctx.beginPath();
      ctx.arc(q.sx, q.sy, radius * 2.4, 0, Math.PI * 2);
      ctx.fillStyle = painter.colour(node.role, q.z, 0.12 * g);
      ctx.fill();
      ctx.beginPath();
      ctx.arc(q.sx, q.sy, radius * (1.6 + 0.12 * Math.sin(2 * time + node.idx)), 0, Math.PI * 2);
      ctx.strokeStyle = painter.colour(node.role, q.z, 0.5 * g);
      ctx.lineWidth = 0.6;
      ctx.stroke();
    }
    ctx.beginPath();
    ctx.arc(q.sx, q.sy, radius, 0, Math.PI * 2);
    ctx.fillStyle = painter.colour(node.role, q.z, g);
    ctx.fill();
    if (focused) {
      ctx.beginPath();
      ctx.arc(q.sx, q.sy, radius + 4, 0, Math.PI * 2);
      ctx.strokeStyle = painter.colour(2, q.z, 1);
      ctx.lineWidth = 1.6;
      ctx.stroke();
    }
    hits.push({ idx: node.idx, sx: q.sx, sy: q.sy, r: Math.max(8, radius + 5) });
  }
  ctx.restore();
  return hits;
}

/** Lattice edges between crest and sub nodes, fainter when neither end is focused. */
function drawLattice(painter: Painter, scene: TopologyScene, gain: (idx: number) => number, focusIdx: number | null): void {
  const nodes = [...scene.crestNodes.map((c) => ({ p: c.p, s: c.s })), ...scene.subNodes.filter((x) => !x.tip).map((x) => ({ p: x.p, s: x.s }))];
  for (const edge of scene.knnEdges) {
    const a = nodes[edge.a];
    const b = nodes[edge.b];
    if (!a || !b) continue;
    const focused = focusIdx !== null && (edge.idxA === focusIdx || edge.idxB === focusIdx);
    const g = Math.min(gain(edge.idxA), gain(edge.idxB)) * (focused ? 1 : 0.78);
    painter.polyline([a, b], edge.role, 0.35 * edge.strength * g, 0.5 + 0.4 * edge.strength);
  }
}

export type { HelixContext, HelixState, Hit };
export { renderTopologicalHelix };
