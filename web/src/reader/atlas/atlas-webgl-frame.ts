// The per-frame streams of the ribbon engine, built on the CPU: the strip
// order of the band, node sprites, relation bands with their pulses and the
// particles, each sorted into far, middle and near depth bands.

import type { Vec3 } from "./helix-geometry";
import type { RibbonCamera } from "./ribbon-camera";
import type { RibbonModel } from "./ribbon-model";
import type { Rgb, ViewStyleProfile } from "./ribbon-styles";

const NODE_FLOATS = 13;
const PARTICLE_FLOATS = 8;
const BAND_FLOATS = 9;
const STRIP_COUNT = 224;

type Bands<T> = [T, T, T];

function clamp(v: number, lo: number, hi: number): number {
  return Math.min(hi, Math.max(lo, v));
}

function arrivalSweep(arrival: number): number {
  return arrival < 1 ? 1 - (1 - Math.max(0, arrival)) ** 3 : 1;
}

/** 0 far (depth above 0.14), 1 middle, 2 near (below -0.14). */
function depthBand(depth: number): 0 | 1 | 2 {
  return depth > 0.14 ? 0 : depth < -0.14 ? 2 : 1;
}

/** The strips to draw during a sweep, far to near, split into depth bands. */
function orderStrips(ribbon: RibbonModel, camera: RibbonCamera, sweep: number): Bands<number[]> {
  const out: Bands<number[]> = [[], [], []];
  if (ribbon.count === 0) return out;
  const limit = sweep >= 1 ? STRIP_COUNT : Math.max(1, Math.round(STRIP_COUNT * sweep));
  const strips: { i: number; depth: number }[] = [];
  for (let i = 0; i < Math.min(limit, STRIP_COUNT); i += 1) {
    const c = ribbon.stripCenters;
    const p: Vec3 = [c[i * 3] ?? 0, c[i * 3 + 1] ?? 0, c[i * 3 + 2] ?? 0];
    strips.push({ i, depth: camera.project(p).depth });
  }
  strips.sort((a, b) => b.depth - a.depth);
  for (const s of strips) out[depthBand(s.depth)].push(s.i);
  return out;
}

/** Two triangles for each of the 14 quads of every strip, in the given order. */
function stripIndices(strips: readonly number[], vCols: number): Uint16Array {
  const quads = vCols - 1;
  const out = new Uint16Array(strips.length * quads * 6);
  let o = 0;
  for (const i of strips) {
    for (let j = 0; j < quads; j += 1) {
      const a = i * vCols + j;
      const b = a + vCols;
      out.set([a, b, a + 1, a + 1, b, b + 1], o);
      o += 6;
    }
  }
  return out;
}

interface FrameFocus {
  readonly focused: number;
  readonly hovered: number;
  readonly chapter: number;
  readonly sweep: number;
  readonly time: number;
}

interface Hit {
  readonly idx: number;
  readonly sx: number;
  readonly sy: number;
  readonly r: number;
  readonly near: number;
}

interface NodeFrame {
  readonly bands: Bands<number[]>;
  readonly hero: number[];
  readonly hits: Hit[];
  /** Alpha of each node after reveal and dimming, by node index. */
  readonly alpha: number[];
}

function pushNode(out: number[], x: number, y: number, size: number, gem: Rgb, halo: Rgb, alpha: number, ring: number, focus: number, reticle: number): void {
  out.push(x, y, size, gem[0], gem[1], gem[2], halo[0], halo[1], halo[2], alpha, ring, focus, reticle);
}

function buildNodeSprites(style: ViewStyleProfile, ribbon: RibbonModel, camera: RibbonCamera, f: FrameFocus): NodeFrame {
  const n = ribbon.count;
  const hasFocus = f.focused >= 0 && f.focused < n;
  const neighbours = hasFocus ? (ribbon.adjNeighbors[f.focused] ?? new Set<number>()) : new Set<number>();
  const dark = style.isDark === 1;
  const baseSize = style.id === "silk-ink" ? 10.2 : 11.4;
  const items = ribbon.nodeAnchors.map((anchor, i) => ({ i, anchor, p: camera.project(anchor.pos) }));
  items.sort((a, b) => b.p.depth - a.p.depth);
  const bands: Bands<number[]> = [[], [], []];
  const hero: number[] = [];
  const hits: Hit[] = [];
  const alphaOf: number[] = new Array<number>(n).fill(0);
  const heroes: { i: number; data: number[] }[] = [];
  for (const { i, anchor, p } of items) {
    const reveal = clamp((f.sweep * n - 0.85 * i) / Math.max(1, 0.18 * n) + 0.18, 0, 1);
    const vis = (0.24 + 0.76 * p.near ** 1.55) * reveal;
    const grow = 0.75 + 0.25 * reveal;
    const isFocus = hasFocus && i === f.focused;
    const isNeighbour = hasFocus && neighbours.has(i);
    const isHover = i === f.hovered && !isFocus;
    const data: number[] = [];
    if (isFocus) {
      const alpha = (0.8 + 0.2 * p.near) * reveal;
      pushNode(data, p.x, p.y, (28 + 1.6 * Math.sin(2.5 * f.time)) * grow, style.nodeFocusGem, style.nodeHalo, alpha, 0.92, 1, 0.88);
      alphaOf[i] = alpha;
    } else if (isNeighbour) {
      const alpha = (0.76 + 0.24 * p.near) * reveal;
      pushNode(data, p.x, p.y, (18.5 + 1.5 * Math.min(2, anchor.degree - 1)) * grow, style.nodeNeighGem, style.nodeHalo, alpha, 0.84, 0, 0.65 * style.reticleMode);
      alphaOf[i] = alpha;
    } else if (isHover) {
      const alpha = 0.96 * reveal;
      pushNode(data, p.x, p.y, 20.5 * grow, style.nodeHubGem, style.nodeHalo, alpha, 0.84, 0, 0.65);
      alphaOf[i] = alpha;
    }
    if (data.length > 0) {
      heroes.push({ i, data });
    } else {
      const hub = anchor.degree >= 3;
      let dim = hasFocus ? 0.56 : 1;
      if (f.chapter !== 0 && anchor.ch !== f.chapter) dim *= 0.24;
      const alpha = (hub ? 0.96 : 0.88) * vis * dim;
      const size = (baseSize + 2.8 * Math.min(3, Math.max(0, anchor.degree - 1))) * (0.64 + 0.42 * p.near) * (0.6 + 0.4 * reveal);
      const ring = hub ? (dark ? 0.65 : 0.86) * vis : 0.18 * vis;
      const reticle = hub ? 0.82 * style.reticleMode * vis : 0;
      pushNode(bands[depthBand(p.depth)], p.x, p.y, size, hub ? style.nodeHubGem : style.nodeGem, hub ? style.nodeHalo : style.nodeGem, alpha, ring, 0, reticle);
      alphaOf[i] = alpha;
    }
    if (reveal > 0) hits.push({ idx: anchor.idx, sx: p.x, sy: p.y, r: 16, near: p.near });
  }
  for (const h of heroes) hero.push(...h.data);
  return { bands, hero, hits, alpha: alphaOf };
}

interface EdgeFrame {
  readonly bands: Bands<number[]>;
  readonly focus: Bands<number[]>;
  readonly bloom: number[];
  readonly pulses: number[];
}

const CONFLICT_DARK: Rgb = [0.98, 0.44, 0.2];
const CONFLICT_LIGHT: Rgb = [0.91, 0.36, 0.15];

/** Appends screen-space quads along a projected polyline, two triangles each. */
function bandStrip(
  out: Bands<number[]>,
  pts: readonly Vec3[],
  camera: RibbonCamera,
  base: number,
  colour: Rgb,
  alpha: number,
  sharp: number,
  depthScaled: boolean,
  range: [number, number] = [0, 1],
): void {
  const proj = pts.map((p) => camera.project(p));
  const last = proj.length - 1;
  for (let k = 0; k < last; k += 1) {
    const a = proj[k];
    const b = proj[k + 1];
    if (!a || !b) continue;
    const t0 = range[0] + (range[1] - range[0]) * (k / last);
    const t1 = range[0] + (range[1] - range[0]) * ((k + 1) / last);
    const dx = b.x - a.x;
    const dy = b.y - a.y;
    const len = Math.hypot(dx, dy) || 1;
    const nx = -dy / len;
    const ny = dx / len;
    const near = (a.near + b.near) / 2;
    const half = (t: number) => base * (0.62 + 0.38 * Math.sin(Math.PI * t)) * (0.7 + 0.36 * near);
    const fade = depthScaled ? 0.16 + 0.84 * near ** 1.5 : 0.34 + 0.66 * near ** 1.15;
    const aa = alpha * fade;
    const band = out[depthBand((a.depth + b.depth) / 2)];
    const v = (p: { x: number; y: number }, side: number, t: number) =>
      band.push(p.x + nx * half(t) * side, p.y + ny * half(t) * side, side, t, colour[0], colour[1], colour[2], aa, sharp);
    v(a, -1, t0); v(b, -1, t1); v(a, 1, t0);
    v(a, 1, t0); v(b, -1, t1); v(b, 1, t1);
  }
}

function buildEdgeBands(style: ViewStyleProfile, ribbon: RibbonModel, camera: RibbonCamera, f: FrameFocus): EdgeFrame {
  const bands: Bands<number[]> = [[], [], []];
  const focus: Bands<number[]> = [[], [], []];
  const bloomBands: Bands<number[]> = [[], [], []];
  const pulses: number[] = [];
  const dark = style.isDark === 1;
  const hasFocus = f.focused >= 0 && f.focused < ribbon.count;
  let order = 0;
  for (const edge of ribbon.edges) {
    const [u, v] = edge.endpoints;
    const touches = hasFocus && (u === f.focused || v === f.focused);
    if (!touches) {
      const colour = edge.qualifies ? style.edgeQualRest : style.edgeNormRest;
      let alpha = style.edgeRestAlpha;
      if (hasFocus) alpha *= 0.16;
      if (f.chapter !== 0 && edge.chA !== f.chapter && edge.chB !== f.chapter) alpha *= 0.28;
      bandStrip(bands, edge.pts, camera, 1.32, colour, alpha, 0, true);
      continue;
    }
    const colour =
      edge.kind === "conflict" ? (dark ? CONFLICT_DARK : CONFLICT_LIGHT)
      : edge.kind === "qualify" ? style.edgeQualFocus
      : edge.kind === "support" ? style.edgeSuppFocus
      : style.edgeCompFocus;
    bandStrip(focus, edge.pts, camera, dark ? 3.8 : 3.2, colour, dark ? 0.32 : 0.22, 0, false);
    bandStrip(focus, edge.pts, camera, 1.62, colour, 0.96, 1, false);
    if (style.bloomGain > 0.1) bandStrip(bloomBands, edge.pts, camera, 4.0, colour, 1, 0, false);
    // Pulses travel away from the focused judgment.
    const away = u === f.focused ? edge.pts : [...edge.pts].reverse();
    for (let pulse = 0; pulse < 2; pulse += 1) {
      const head = (0.28 * f.time + 0.31 * order + 0.5 * pulse) % 1;
      for (let k = 0; k <= 8; k += 1) {
        const t = head - 0.012 * k;
        if (t < 0) break;
        const at = away[Math.round(t * (away.length - 1))];
        if (!at) continue;
        const p = camera.project(at);
        const energy = (1 - k / 8) ** 1.25 * (0.35 + 0.65 * p.near);
        pulses.push(p.x, p.y, k === 0 ? 6 : 4.2 - 0.35 * k, colour[0], colour[1], colour[2], energy, 0);
      }
    }
    order += 1;
  }
  return { bands, focus, bloom: bloomBands.flat(), pulses };
}

interface ParticleFrame {
  readonly bands: Bands<number[]>;
  readonly bloom: number[];
}

function buildParticles(style: ViewStyleProfile, ribbon: RibbonModel, camera: RibbonCamera, time: number): ParticleFrame {
  const bands: Bands<number[]> = [[], [], []];
  const bloom: number[] = [];
  if (ribbon.count === 0) return { bands, bloom };
  const dark = style.isDark === 1;
  const lightScale = style.id === "silk-ink" ? 0.84 : 0.92;
  const sizeScale = dark ? 2.15 : style.id === "silk-ink" ? 1.36 : 1.62;
  const place = (s: number, lane: number, lift: number, outward: number) => {
    const pt = ribbon.surface(s, lane, lift);
    const pos: Vec3 = [pt.pos[0] + pt.radial[0] * outward, pt.pos[1] + pt.radial[1] * outward, pt.pos[2] + pt.radial[2] * outward];
    return { p: camera.project(pos), taper: pt.taper };
  };
  for (const o of ribbon.orderedParticles) {
    if (o.tier === 2 && !style.extraParticles) continue;
    const s = (o.s + time * o.speed) % 1;
    const { p, taper } = place(s, o.lane, o.lift, o.outward);
    const envelope = Math.sin(Math.PI * s);
    let alpha = style.partAlpha * (0.14 + 0.86 * p.near ** 1.45) * envelope * (0.76 + 0.24 * Math.sin(1.8 * time + o.phase));
    if (!dark) alpha *= lightScale * (p.near > 0.72 ? 1.24 : 1);
    if (alpha < 0.025) continue;
    const size = o.size * (0.65 + 1.5 * p.near ** 1.45) * (0.65 + 0.35 * taper) * sizeScale;
    const c = o.warm ? style.partWarm : style.partPrimary;
    bands[depthBand(p.depth)].push(p.x, p.y, size, c[0], c[1], c[2], Math.min(1, alpha), 0);
    if (dark && o.warm && p.near > 0.6) bloom.push(p.x, p.y, size * 2.2, c[0], c[1], c[2], alpha * 0.6, 1);
  }
  for (const b of ribbon.bokehParticles) {
    if (b.extra && !style.extraParticles) continue;
    const s = (b.s + time * b.speed) % 1;
    const { p } = place(s, b.lane, b.lift, b.outward);
    const far = p.near < 0.38;
    const alpha = style.partAlpha * 0.5 * Math.sin(Math.PI * s) * (far ? 0.6 : 1) * (0.8 + 0.2 * Math.sin(time + b.phase));
    if (alpha < 0.02) continue;
    const size = b.size * (far ? 2.2 : 1.2);
    const c = b.warm ? style.partWarm : style.partPrimary;
    bands[depthBand(p.depth)].push(p.x, p.y, size, c[0], c[1], c[2], alpha, far ? 1 : 0.35);
    if (dark && p.near > 0.6) bloom.push(p.x, p.y, size * 2, c[0], c[1], c[2], alpha * 0.5, 1);
  }
  return { bands, bloom };
}

interface CometFrame {
  readonly bands: Bands<number[]>;
  readonly bloom: number[];
  readonly heads: number[];
}

/** The six ambient comets: heads running along the band with a tail of 18 steps. */
function buildComets(style: ViewStyleProfile, ribbon: RibbonModel, camera: RibbonCamera, time: number, lockAnneal: number): CometFrame {
  const bands: Bands<number[]> = [[], [], []];
  const bloomBands: Bands<number[]> = [[], [], []];
  const heads: number[] = [];
  const visibility = clamp(1 - 1.4 * lockAnneal, 0, 1);
  if (ribbon.count === 0 || visibility <= 0) return { bands, bloom: [], heads };
  const dark = style.isDark === 1;
  const wrap = (s: number) => ((s % 1) + 1) % 1;
  for (const comet of ribbon.ambientComets) {
    const head = wrap(comet.s + comet.dir * comet.speed * time);
    const edgeFade = clamp((head - 0.025) / 0.08, 0, 1) * clamp((0.975 - head) / 0.08, 0, 1);
    const alpha = visibility * edgeFade;
    if (alpha <= 0.01) continue;
    const pts: Vec3[] = [];
    for (let k = 18; k >= 0; k -= 1) {
      const s = head - comet.dir * comet.tail * (k / 18);
      if (s < 0 || s > 1) continue;
      pts.push(ribbon.surface(s, comet.lane, 0.01).pos);
    }
    if (pts.length < 2) continue;
    const tailColour = comet.role === 0 ? style.cometCool : style.cometWarm;
    const headColour: Rgb = dark ? [0.96, 0.98, 1] : tailColour;
    bandStrip(bands, pts, camera, 2.6 * comet.width, tailColour, 0.32 * alpha, 0, false);
    bandStrip(bands, pts, camera, 0.9 * comet.width, headColour, 0.85 * alpha, 1, false);
    if (style.bloomGain > 0.05) bandStrip(bloomBands, pts, camera, 3.4 * comet.width, tailColour, 0.7 * alpha, 0, false);
    const p = camera.project(pts[pts.length - 1] as Vec3);
    heads.push(p.x, p.y, 9 * comet.headScale, tailColour[0], tailColour[1], tailColour[2], 0.45 * alpha, 1);
    heads.push(p.x, p.y, 3.2 * comet.headScale, headColour[0], headColour[1], headColour[2], 0.95 * alpha, 0);
  }
  return { bands, bloom: bloomBands.flat(), heads };
}

export type { CometFrame };
export type { Bands, FrameFocus, Hit, NodeFrame, EdgeFrame, ParticleFrame };
export {
  NODE_FLOATS,
  PARTICLE_FLOATS,
  BAND_FLOATS,
  STRIP_COUNT,
  arrivalSweep,
  depthBand,
  orderStrips,
  stripIndices,
  buildNodeSprites,
  buildEdgeBands,
  buildParticles,
  buildComets,
};
