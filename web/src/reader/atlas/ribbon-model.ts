// The atlas ribbon: a twisted band along a spine with one node site per
// judgment and every relation drawn as a curve over its surface. The WebGL
// engine and the detail overlay share this geometry. All randomness comes
// from the document, so a document always gives the same ribbon.

import type { AtlasModel } from "./atlas-model";
import { clamp, cross, fnv1a, normalize, type Vec3 } from "./helix-geometry";

type RibbonEdgeKind = "qualify" | "support" | "complement" | "conflict";

interface RibbonNode {
  readonly index: number;
  readonly idx: number;
  readonly ch: number;
  readonly degree: number;
}

interface RibbonEdge {
  readonly endpoints: readonly [number, number];
  readonly kind: RibbonEdgeKind;
  readonly qualifies: boolean;
  readonly index: number;
  readonly span: number;
  readonly pts: readonly Vec3[];
  readonly chA: number;
  readonly chB: number;
}

interface RibbonSite {
  readonly index: number;
  readonly idx: number;
  readonly ch: number;
  readonly s: number;
  readonly lane: number;
  readonly degree: number;
  readonly isHub: boolean;
  readonly isMajorHub: boolean;
}

interface RibbonSection {
  readonly s: number;
  readonly center: Vec3;
  readonly tangent: Vec3;
  readonly radial: Vec3;
  readonly across: Vec3;
  readonly normal: Vec3;
  readonly radius: number;
  readonly taper: number;
  readonly curvature: number;
}

interface SurfacePoint {
  readonly pos: Vec3;
  readonly normal: Vec3;
  readonly radial: Vec3;
  readonly across: Vec3;
  readonly taper: number;
  readonly radius: number;
  readonly curvature: number;
}

interface NodeAnchor extends RibbonSite {
  readonly pos: Vec3;
  readonly normal: Vec3;
  readonly radial: Vec3;
  readonly across: Vec3;
  readonly taper: number;
}

interface OrderedParticle {
  readonly track: number;
  readonly s: number;
  readonly lane: number;
  readonly lift: number;
  readonly outward: number;
  readonly speed: number;
  readonly size: number;
  readonly tier: number;
  readonly warm: boolean;
  readonly phase: number;
}

interface BokehParticle {
  readonly s: number;
  readonly lane: number;
  readonly lift: number;
  readonly outward: number;
  readonly speed: number;
  readonly size: number;
  readonly warm: boolean;
  readonly phase: number;
  readonly tight: boolean;
  readonly extra: boolean;
}

interface AmbientComet {
  readonly s: number;
  readonly lane: number;
  readonly dir: number;
  readonly speed: number;
  readonly tail: number;
  readonly role: number;
  readonly width: number;
  readonly headScale: number;
}

interface RibbonModel {
  readonly count: number;
  readonly turns: number;
  readonly initialYaw: number;
  readonly nodes: readonly RibbonNode[];
  readonly degrees: readonly number[];
  readonly adjEdges: readonly (readonly number[])[];
  readonly adjNeighbors: readonly ReadonlySet<number>[];
  readonly edges: readonly RibbonEdge[];
  readonly sites: readonly RibbonSite[];
  readonly nodeAnchors: readonly NodeAnchor[];
  readonly sections: readonly RibbonSection[];
  readonly surface: (s: number, lane: number, lift?: number) => SurfacePoint;
  readonly sampleSection: (s: number) => RibbonSection;
  readonly U_STEPS: number;
  readonly V_STEPS: number;
  readonly vCols: number;
  readonly ribbonVerts: Float32Array;
  readonly stripCenters: Float32Array;
  readonly orderedParticles: readonly OrderedParticle[];
  readonly bokehParticles: readonly BokehParticle[];
  readonly ambientComets: readonly AmbientComet[];
}

const U_STEPS = 224;
const V_STEPS = 14;
const V_COLS = V_STEPS + 1;
const FLOATS_PER_VERTEX = 10;
const EMPTY_YAW = 3.82;
const LANES = [0.67, -0.62, 0.21, -0.84, 0.86, -0.24];
const CIRCUIT_LANES = [-0.74, -0.5, -0.25, 0, 0.25, 0.5, 0.74];
const YAW_PROBES = [0.16, 0.26, 0.36, 0.47, 0.58, 0.69, 0.8, 0.88];
const EDGE_KINDS: readonly RibbonEdgeKind[] = ["qualify", "support", "complement", "conflict"];

// lane, lift, outward offset, count, speed, tier
const ORBIT_TRACKS: readonly (readonly [number, number, number, number, number, number])[] = [
  [1.16, 0.045, 0.045, 78, 0.0085, 0],
  [-1.16, -0.04, 0.045, 78, 0.0078, 0],
  [1.38, 0.095, 0.095, 64, 0.0062, 1],
  [-1.38, -0.09, 0.095, 64, 0.0056, 1],
  [0.86, 0.115, 0.06, 52, 0.0102, 2],
  [-0.86, -0.11, 0.06, 52, 0.0094, 2],
];
const TIER_SIZES = [1.55, 1.15, 1.05];
const BOKEH_COUNT = 180;
const BOKEH_BASE = 110;

// start s, lane, direction, speed, tail length, role, width, head scale
const COMETS: readonly (readonly [number, number, number, number, number, number, number, number])[] = [
  [0.24, -0.52, 1, 0.052, 0.078, 0, 1.55, 1.15],
  [0.44, 0.46, -1, 0.046, 0.086, 1, 1.65, 1.24],
  [0.62, -0.18, 1, 0.06, 0.07, 0, 1.48, 1.08],
  [0.78, 0.6, -1, 0.048, 0.074, 1, 1.52, 1.12],
  [0.15, 0.24, 1, 0.055, 0.064, 1, 1.42, 1.02],
  [0.87, -0.56, -1, 0.044, 0.076, 0, 1.46, 1.06],
];

/** The linear congruential source of the ribbon: numbers in [0, 1). */
function lcg(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state / 4294967296;
  };
}

function ribbonSeed(model: Pick<AtlasModel, "shortSha" | "assetIdLabel">, count: number): number {
  const lead = /^[0-9a-fA-F]{8}/.exec(model.shortSha ?? "");
  if (lead) return Number.parseInt(lead[0], 16) >>> 0;
  const text = `${model.assetIdLabel ?? ""}:${count}`;
  return fnv1a(text === "" ? "e344944a" : text);
}

function lerp(a: number, b: number, t: number): number {
  return a + (b - a) * t;
}

function lerpVec(a: Vec3, b: Vec3, t: number): Vec3 {
  return [lerp(a[0], b[0], t), lerp(a[1], b[1], t), lerp(a[2], b[2], t)];
}

function taperAt(s: number): number {
  return Math.max(0.0005, Math.sin(Math.PI * clamp(s, 0.001, 0.999))) ** 0.6;
}

function edgeKind(kind: string): RibbonEdgeKind {
  return (EDGE_KINDS as readonly string[]).includes(kind) ? (kind as RibbonEdgeKind) : "complement";
}

function rawEdges(model: AtlasModel): { u: number; v: number; kind: RibbonEdgeKind }[] {
  const n = model.n;
  const inRange = (i: number): boolean => Number.isInteger(i) && i >= 1 && i <= n;
  const source =
    model.relations.length > 0
      ? model.relations.map((r) => ({ from: r.fromIdx, to: r.toIdx, kind: edgeKind(r.kind) }))
      : model.parentLinks.map((l) => ({ from: l.fromIdx, to: l.toIdx, kind: "support" as RibbonEdgeKind }));
  return source
    .filter((e) => inRange(e.from) && inRange(e.to) && e.from !== e.to)
    .map((e) => ({ u: e.from - 1, v: e.to - 1, kind: e.kind }));
}

function emptyModel(): RibbonModel {
  const flat: RibbonSection = {
    s: 0,
    center: [0, 0, 0],
    tangent: [0, 1, 0],
    radial: [1, 0, 0],
    across: [1, 0, 0],
    normal: [0, 0, 1],
    radius: 0,
    taper: 0,
    curvature: 0,
  };
  return {
    count: 0,
    turns: 0,
    initialYaw: EMPTY_YAW,
    nodes: [],
    degrees: [],
    adjEdges: [],
    adjNeighbors: [],
    edges: [],
    sites: [],
    nodeAnchors: [],
    sections: [],
    surface: () => ({ pos: [0, 0, 0], normal: [0, 0, 1], radial: [1, 0, 0], across: [1, 0, 0], taper: 0, radius: 0, curvature: 0 }),
    sampleSection: () => flat,
    U_STEPS,
    V_STEPS,
    vCols: V_COLS,
    ribbonVerts: new Float32Array(0),
    stripCenters: new Float32Array(0),
    orderedParticles: [],
    bokehParticles: [],
    ambientComets: [],
  };
}

function buildRibbonModel(model: AtlasModel): RibbonModel {
  const count = model.rows.length;
  if (count === 0) return emptyModel();

  const edgeList = rawEdges(model);
  const incident = new Array<number>(count).fill(0);
  for (const e of edgeList) {
    incident[e.u] = (incident[e.u] ?? 0) + 1;
    incident[e.v] = (incident[e.v] ?? 0) + 1;
  }
  const degrees = model.rows.map((row, i) => Math.max(row.deg ?? 0, incident[i] ?? 0));
  const maxDegree = Math.max(1, ...degrees);
  const chapterOf = (i: number): number => model.rows[i]?.ch ?? 0;

  const nodes: RibbonNode[] = model.rows.map((row, i) => ({ index: i, idx: row.idx, ch: row.ch, degree: degrees[i] ?? 0 }));
  const sites: RibbonSite[] = nodes.map((node, i) => ({
    index: i,
    idx: node.idx,
    ch: node.ch,
    s: count === 1 ? 0.5 : 0.065 + (0.87 * i) / (count - 1),
    lane: LANES[i % LANES.length] ?? 0,
    degree: node.degree,
    isHub: node.degree >= 3,
    isMajorHub: node.degree >= 5,
  }));

  const turns = count === 1 ? 1 : Math.min(2.25, 1 + (0.76 * Math.log(count)) / Math.log(45));
  const twist = turns * 2 * Math.PI;
  const phase = (s: number): number => s * twist - 0.36 * Math.PI;
  const sigma = Math.max(0.086, 0.85 / count);
  const siteWeight = sites.map((site) => Math.sqrt(site.degree / maxDegree));
  const density = (s: number): number => {
    let sum = 0;
    let weight = 0;
    sites.forEach((site, i) => {
      const w = Math.exp(-((s - site.s) ** 2) / (2 * sigma * sigma));
      sum += w * (siteWeight[i] ?? 0);
      weight += w;
    });
    return weight > 0 ? sum / weight : 0;
  };
  const spine = (s: number): Vec3 => {
    const p = phase(s);
    const spread = 0.71 * taperAt(s) * (0.86 + 0.23 * density(s));
    return [Math.cos(p) * spread, -0.88 + 1.76 * s, Math.sin(p) * spread];
  };

  const pinchBase = 0.06 ** 0.34;
  const pinchSpan = 1.06 ** 0.34 - pinchBase;
  const sections: RibbonSection[] = [];
  for (let i = 0; i <= U_STEPS; i += 1) {
    const s = i / U_STEPS;
    const p = phase(s);
    const center = spine(s);
    const ahead = spine(s + 0.003);
    const behind = spine(s - 0.003);
    const tangent = normalize([ahead[0] - behind[0], ahead[1] - behind[1], ahead[2] - behind[2]]);
    const radial: Vec3 = [Math.cos(p), 0, Math.sin(p)];
    const binormal = normalize(cross(tangent, radial));
    const bank = 0.44 * Math.sin(p / 2 + 0.6);
    const across = normalize([
      binormal[0] * Math.cos(bank) + radial[0] * Math.sin(bank),
      binormal[1] * Math.cos(bank) + radial[1] * Math.sin(bank),
      binormal[2] * Math.cos(bank) + radial[2] * Math.sin(bank),
    ]);
    const normal = normalize(cross(tangent, across));
    const pinch = 0.37 + (0.63 * ((Math.sin(p / 2 + 0.42) ** 2 + 0.06) ** 0.34 - pinchBase)) / pinchSpan;
    const taper = taperAt(s);
    const radius = (0.17 + 0.15 * density(s)) * pinch * taper ** 0.58;
    const curvature = Math.sqrt(Math.cos(p / 2) ** 2 + 0.04);
    sections.push({ s, center, tangent, radial, across, normal, radius, taper, curvature });
  }

  const sampleSection = (s: number): RibbonSection => {
    const f = clamp(s, 0, 1) * U_STEPS;
    const i = Math.min(U_STEPS - 1, Math.floor(f));
    const t = f - i;
    const a = sections[i] as RibbonSection;
    const b = sections[i + 1] as RibbonSection;
    return {
      s: clamp(s, 0, 1),
      center: lerpVec(a.center, b.center, t),
      tangent: normalize(lerpVec(a.tangent, b.tangent, t)),
      radial: normalize(lerpVec(a.radial, b.radial, t)),
      across: normalize(lerpVec(a.across, b.across, t)),
      normal: normalize(lerpVec(a.normal, b.normal, t)),
      radius: lerp(a.radius, b.radius, t),
      taper: lerp(a.taper, b.taper, t),
      curvature: lerp(a.curvature, b.curvature, t),
    };
  };

  const pointOn = (sec: RibbonSection, lane: number, lift: number): Vec3 => {
    const off = 0.032 * (1 - lane * lane) + lift;
    return [
      sec.center[0] + sec.across[0] * lane * sec.radius + sec.normal[0] * off,
      sec.center[1] + sec.across[1] * lane * sec.radius + sec.normal[1] * off,
      sec.center[2] + sec.across[2] * lane * sec.radius + sec.normal[2] * off,
    ];
  };
  const normalOn = (sec: RibbonSection, lane: number): Vec3 => {
    const tilt = clamp((0.064 * lane) / Math.max(0.028, sec.radius), -1.2, 1.2) * 0.72;
    return normalize([
      sec.normal[0] + sec.across[0] * tilt,
      sec.normal[1] + sec.across[1] * tilt,
      sec.normal[2] + sec.across[2] * tilt,
    ]);
  };

  const surface = (s: number, lane: number, lift = 0): SurfacePoint => {
    const f = clamp(s, 0, 1) * U_STEPS;
    const i = Math.min(U_STEPS - 1, Math.floor(f));
    const t = f - i;
    const a = sections[i] as RibbonSection;
    const b = sections[i + 1] as RibbonSection;
    return {
      pos: lerpVec(pointOn(a, lane, lift), pointOn(b, lane, lift), t),
      normal: normalize(lerpVec(normalOn(a, lane), normalOn(b, lane), t)),
      radial: normalize(lerpVec(a.radial, b.radial, t)),
      across: normalize(lerpVec(a.across, b.across, t)),
      taper: lerp(a.taper, b.taper, t),
      radius: lerp(a.radius, b.radius, t),
      curvature: lerp(a.curvature, b.curvature, t),
    };
  };

  const ribbonVerts = new Float32Array((U_STEPS + 1) * V_COLS * FLOATS_PER_VERTEX);
  let o = 0;
  for (let i = 0; i <= U_STEPS; i += 1) {
    const sec = sections[i] as RibbonSection;
    for (let j = 0; j < V_COLS; j += 1) {
      const lane = -1 + (2 * j) / V_STEPS;
      const pos = pointOn(sec, lane, 0);
      const nrm = normalOn(sec, lane);
      ribbonVerts.set([pos[0], pos[1], pos[2], nrm[0], nrm[1], nrm[2], sec.s, lane, sec.taper, sec.curvature], o);
      o += FLOATS_PER_VERTEX;
    }
  }
  const stripCenters = new Float32Array(U_STEPS * 3);
  for (let i = 0; i < U_STEPS; i += 1) {
    const a = (sections[i] as RibbonSection).center;
    const b = (sections[i + 1] as RibbonSection).center;
    stripCenters.set(lerpVec(a, b, 0.5), i * 3);
  }

  const nodeAnchors: NodeAnchor[] = sites.map((site) => {
    const point = surface(site.s, site.lane);
    return { ...site, pos: point.pos, normal: point.normal, radial: point.radial, across: point.across, taper: point.taper };
  });

  const adjEdges: number[][] = sites.map(() => []);
  const adjNeighbors: Set<number>[] = sites.map(() => new Set<number>());
  const edges: RibbonEdge[] = edgeList.map((e, k) => {
    const su = (sites[e.u] as RibbonSite).s;
    const sv = (sites[e.v] as RibbonSite).s;
    const lu = (sites[e.u] as RibbonSite).lane;
    const lv = (sites[e.v] as RibbonSite).lane;
    const slot = (3 * k + e.u + e.v) % CIRCUIT_LANES.length;
    const target = clamp(0.82 * (CIRCUIT_LANES[slot] ?? 0) + 0.18 * ((lu + lv) / 2), -0.8, 0.8);
    const steps = Math.max(28, Math.ceil(160 * Math.abs(sv - su)));
    const pts: Vec3[] = [];
    for (let step = 0; step <= steps; step += 1) {
      const t = step / steps;
      const bend = Math.sin(Math.PI * t) ** 0.75 * 0.78;
      const lane = clamp(lerp(lu, lv, t) * (1 - bend) + target * bend, -0.86, 0.86);
      pts.push(surface(lerp(su, sv, t), lane).pos);
    }
    adjEdges[e.u]?.push(k);
    adjEdges[e.v]?.push(k);
    adjNeighbors[e.u]?.add(e.v);
    adjNeighbors[e.v]?.add(e.u);
    return {
      endpoints: [e.u, e.v] as const,
      kind: e.kind,
      qualifies: e.kind === "qualify" || e.kind === "conflict",
      index: k,
      span: Math.abs(e.v - e.u),
      pts,
      chA: chapterOf(e.u),
      chB: chapterOf(e.v),
    };
  });

  const initialYaw = chooseInitialYaw(spine, count);

  const random = lcg(ribbonSeed(model, count));
  const orderedParticles: OrderedParticle[] = [];
  ORBIT_TRACKS.forEach(([lane, lift, outward, n, speed, tier], r) => {
    for (let k = 0; k < n; k += 1) {
      orderedParticles.push({
        track: r,
        s: (k + 0.37 * r) / n,
        lane,
        lift,
        outward,
        speed,
        size: TIER_SIZES[tier] ?? 1,
        tier,
        warm: (k + r) % 7 === 0,
        phase: (6 * Math.PI * k) / n + 1.4 * r,
      });
    }
  });
  const bokehParticles: BokehParticle[] = [];
  for (let k = 0; k < BOKEH_COUNT; k += 1) {
    const tight = random() < 0.65;
    const sign = (): number => (random() < 0.5 ? -1 : 1);
    bokehParticles.push({
      s: random(),
      lane: sign() * random() * (tight ? 1.3 : 2.1),
      lift: sign() * random() * (tight ? 0.12 : 0.26),
      outward: (random() - 0.35) * (tight ? 0.2 : 0.44),
      speed: 0.004 + random() * 0.01,
      size: 1 + random() * 2.1,
      warm: k % 6 === 0,
      phase: random() * Math.PI * 2,
      tight,
      extra: k >= BOKEH_BASE,
    });
  }
  const ambientComets: AmbientComet[] = COMETS.map(([s, lane, dir, speed, tail, role, width, headScale]) => ({
    s,
    lane,
    dir,
    speed,
    tail,
    role,
    width,
    headScale,
  }));

  return {
    count,
    turns,
    initialYaw,
    nodes,
    degrees,
    adjEdges,
    adjNeighbors,
    edges,
    sites,
    nodeAnchors,
    sections,
    surface,
    sampleSection,
    U_STEPS,
    V_STEPS,
    vCols: V_COLS,
    ribbonVerts,
    stripCenters,
    orderedParticles,
    bokehParticles,
    ambientComets,
  };
}

// The opening yaw: the one of 48 that spreads the middle of the ribbon
// widest across the screen and keeps its upper middle towards the viewer.
function chooseInitialYaw(spine: (s: number) => Vec3, count: number): number {
  const probes = YAW_PROBES.map((u) => spine(Math.floor(u * 112) / 112));
  let best = 0;
  let bestScore = -Infinity;
  for (let k = 0; k < 48; k += 1) {
    const yaw = (k * Math.PI) / 24;
    const c = Math.cos(yaw);
    const s = Math.sin(yaw);
    const xs = probes.map((p) => p[0] * c + p[2] * s);
    const zs = probes.map((p) => -p[0] * s + p[2] * c);
    const spread = xs.reduce((sum, x) => sum + x * x, 0);
    const facing = zs.slice(2, 6).reduce((sum, z) => sum + z, 0);
    const mean = xs.reduce((sum, x) => sum + x, 0) / xs.length;
    const score = spread - 0.48 * Math.max(-0.35, facing) - (count <= 5 ? 1.8 * mean * mean : 0);
    if (score > bestScore) {
      bestScore = score;
      best = yaw;
    }
  }
  return best;
}

export type {
  RibbonModel,
  RibbonNode,
  RibbonEdge,
  RibbonEdgeKind,
  RibbonSite,
  RibbonSection,
  SurfacePoint,
  NodeAnchor,
  OrderedParticle,
  BokehParticle,
  AmbientComet,
};
export { buildRibbonModel, ribbonSeed, lcg, FLOATS_PER_VERTEX };
