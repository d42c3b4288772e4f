// The topology scene of the canvas helix: a tapered, double-twisting spine
// with one crest node per judgment, silk strands, sub nodes, feather canopies
// at a few anchors, a lattice, facets, particles, relation paths and orbits.
// Every random choice comes from one generator seeded by the document, in a
// fixed order, so the same document always gives the same scene.

import type { AtlasModel, AtlasRow } from "./atlas-model";
import { add, clamp, cross, dot, fnv1a, length, mulberry32, normalize, rotateVector, scale, sub, type Vec3 } from "./helix-geometry";

type Role = 0 | 1 | 2;

interface Frame {
  readonly s: number;
  readonly pos: Vec3;
  readonly phi: number;
  readonly R: number;
  readonly taper: number;
  readonly halfWidth: number;
  readonly rsn: number;
  readonly trd: number;
  readonly tangent: Vec3;
  readonly radial: Vec3;
  readonly binormal: Vec3;
  readonly across: Vec3;
  readonly normal: Vec3;
  readonly zoneRole: Role;
}

interface StrandPoint {
  readonly s: number;
  readonly p: Vec3;
  readonly role: Role;
}

interface Strand {
  readonly f: number;
  readonly core: boolean;
  readonly points: readonly StrandPoint[];
}

interface Wisp {
  readonly s: number;
  readonly p: Vec3;
  readonly r: number;
  readonly opacity: number;
  readonly role: Role;
}

interface CrestNode {
  readonly idx: number;
  readonly ch: number;
  readonly s: number;
  readonly phi: number;
  readonly R: number;
  readonly role: Role;
  readonly isHub: boolean;
  readonly kernel: boolean;
  readonly weight: number;
  readonly deg: number;
  readonly isCanopy: boolean;
  readonly lane: number;
  readonly p: Vec3;
  readonly radial: Vec3;
}

interface SubNode {
  readonly idx: number;
  readonly s: number;
  readonly p: Vec3;
  readonly radial: Vec3;
  readonly role: Role;
  readonly r: number;
  readonly guard: boolean;
  readonly tip: boolean;
}

interface FeatherCurve {
  readonly idx: number;
  readonly primary: boolean;
  readonly role: Role;
  readonly p0: Vec3;
  readonly p1: Vec3;
  readonly p2: Vec3;
  readonly p3: Vec3;
}

interface LatticeEdge {
  readonly a: number;
  readonly b: number;
  readonly strength: number;
  readonly role: Role;
  readonly idxA: number;
  readonly idxB: number;
}

interface Facet {
  readonly a: Vec3;
  readonly b: Vec3;
  readonly c: Vec3;
  readonly s: number;
  readonly regularity: number;
  readonly role: Role;
}

interface Particle {
  readonly s0: number;
  readonly lane: number;
  readonly speed: number;
  readonly size: number;
  readonly role: Role;
}

interface StreamRelation {
  readonly f: number;
  readonly t: number;
  readonly k: string;
  readonly chA: number;
  readonly chB: number;
  readonly role: Role;
  readonly pulsePhase: number;
  readonly points: readonly Vec3[];
}

interface OuterOrbit {
  readonly start: number;
  readonly span: number;
  readonly radiusScale: number;
  readonly side: number;
  readonly satellites: number;
  readonly speed: number;
  readonly role: Role;
  readonly dots: ReadonlyArray<{ readonly s: number; readonly p: Vec3 }>;
}

interface SceneRow extends AtlasRow {
  readonly subTotal: number;
  readonly guardDepth: number;
  readonly kernel: boolean;
  readonly role: Role;
}

interface TopologyScene {
  readonly n: number;
  readonly turns: number;
  readonly initialRotY: number;
  readonly evalFrame: (s: number) => Frame;
  readonly locusS: readonly number[];
  readonly asset: {
    readonly n: number;
    readonly turns: number;
    readonly chapters: AtlasModel["chapters"];
    readonly relations: ReadonlyArray<{ readonly fromIdx: number; readonly toIdx: number; readonly kind: string }>;
    readonly maxReasoning: number;
    readonly rows: readonly SceneRow[];
  };
  readonly strands: readonly Strand[];
  readonly tipWisps: readonly Wisp[];
  readonly crestNodes: readonly CrestNode[];
  readonly subNodes: readonly SubNode[];
  readonly featherCurves: readonly FeatherCurve[];
  readonly knnEdges: readonly LatticeEdge[];
  readonly facets: readonly Facet[];
  readonly particles: readonly Particle[];
  readonly streamRelations: readonly StreamRelation[];
  readonly outerOrbits: readonly OuterOrbit[];
}

const GUIDANCE_ANSWERS = new Set(["guidance", "stance", "recommendation", "procedure"]);
const CREST_LANES = [0.76, -0.64, 0.3, -0.84, 0.9, -0.26] as const;
const STRANDS = 36;
const STRAND_SAMPLES = 137;
const PARTICLES = 380;
const MAX_FACETS = 132;
const ORBITS: ReadonlyArray<readonly [number, number, number, number, number, number, number, Role]> = [
  [0.08, 0.36, 1.28, 0.04, 42, 2, 0.025, 0],
  [0.28, 0.42, 1.4, -0.05, 48, 2, -0.02, 1],
  [0.52, 0.38, 1.32, 0.06, 44, 1, 0.022, 2],
  [0.16, 0.34, 1.46, -0.03, 38, 1, -0.018, 0],
];
const POSE_SAMPLES = [0.12, 0.24, 0.36, 0.48, 0.6, 0.72, 0.84, 0.88] as const;

function gaussian(d: number, sigma: number): number {
  return Math.exp(-(d * d) / (2 * sigma * sigma));
}

/** Focal slots, roles and per-row figures the scene draws from. */
function sceneRows(model: AtlasModel): SceneRow[] {
  const n = model.n;
  const focal = new Set<number>();
  if (model.kernelTotal > 0 && n > 0) {
    const cap = Math.min(model.kernelTotal, Math.max(1, Math.ceil(0.28 * n)));
    const ranked = [...model.rows].sort(
      (a, b) =>
        Number(b.isHub) - Number(a.isHub) ||
        Number(b.method === "tradeoff") - Number(a.method === "tradeoff") ||
        b.weight - a.weight ||
        b.coupling - a.coupling ||
        b.reasoningDepth - a.reasoningDepth ||
        a.idx - b.idx,
    );
    for (const row of ranked.slice(0, cap)) focal.add(row.idx);
  }
  const tradeoffDegree = n <= 16 ? 2 : 3;
  return model.rows.map((row) => {
    const isFocal = focal.has(row.idx) || row.isHub || (row.method === "tradeoff" && row.deg >= tradeoffDegree);
    const role: Role = isFocal ? 2 : GUIDANCE_ANSWERS.has(row.answer) ? 0 : 1;
    return {
      ...row,
      subTotal: row.compCount + row.reasonCount + row.boundCount + row.misuseCount + (row.exceptionProvided ? 1 : 0),
      guardDepth: row.boundCount + row.misuseCount,
      kernel: focal.has(row.idx),
      role,
    };
  });
}

function turnsFor(rows: readonly SceneRow[], maxReasoning: number): number {
  const n = rows.length;
  if (n === 0) return 0;
  if (n <= 1) return 1;
  const base = Math.min(2.25, 1 + (0.76 * Math.log(n)) / Math.log(45));
  const values = rows.map((r) => r.reasoningDepth / maxReasoning);
  const mean = values.reduce((s, v) => s + v, 0) / n;
  const sigma = Math.sqrt(values.reduce((s, v) => s + (v - mean) ** 2, 0) / n);
  const boost = clamp((sigma - 0.22) / 0.2, 0, 1);
  return Math.round((base + 0.38 * boost) * 100) / 100;
}

function lociFor(n: number): number[] {
  if (n === 1) return [0.5];
  return Array.from({ length: n }, (_, i) => 0.065 + (0.87 * i) / (n - 1));
}

function makeSpine(rows: readonly SceneRow[], loci: readonly number[], turns: number, maxReasoning: number) {
  const n = rows.length;
  const rsnValues = rows.map((r) => r.reasoningDepth / maxReasoning);
  const trdValues = rows.map((r) => (r.role === 2 ? 1 : 0.15));
  const baseRadius = n <= 16 ? 0.61 : 0.6;

  const profile = (s: number): { rsn: number; trd: number; zone: Role } => {
    if (n === 0) return { rsn: 0, trd: 0.15, zone: 1 };
    let w = 0;
    let rsn = 0;
    let trd = 0;
    const byRole = [0, 0, 0];
    loci.forEach((locus, i) => {
      const g = gaussian(s - locus, 0.085);
      w += g;
      rsn += g * (rsnValues[i] as number);
      trd += g * (trdValues[i] as number);
      const role = (rows[i] as SceneRow).role;
      byRole[role] = (byRole[role] as number) + gaussian(s - locus, 0.075);
    });
    let zone: Role = 2;
    for (const role of [2, 0, 1] as const) if ((byRole[role] as number) > (byRole[zone] as number)) zone = role;
    return w > 0 ? { rsn: rsn / w, trd: trd / w, zone } : { rsn: 0, trd: 0.15, zone };
  };

  const at = (s: number) => {
    const { rsn, trd, zone } = profile(s);
    const taper = Math.max(0.0005, Math.sin(Math.PI * clamp(s, 0.001, 0.999))) ** 0.6;
    const phi = s * turns * 2 * Math.PI - 0.36 * Math.PI;
    const flare = n >= 60 ? 0.42 + 0.92 * rsn : 0.76 + 0.32 * rsn;
    const R = baseRadius * taper * clamp(flare + 0.12 * trd, 0.38, 1.3);
    const pos: Vec3 = [Math.cos(phi) * R, -0.88 + 1.76 * s, Math.sin(phi) * R];
    const halfWidth = (0.068 + 0.175 * rsn) * (0.22 + 0.78 * Math.abs(Math.sin(phi / 2 + 0.42)) ** 0.68) * taper ** 0.58;
    return { pos, phi, R, taper, halfWidth, rsn, trd, zone };
  };

  const evalFrame = (s: number): Frame => {
    const here = at(s);
    const tangent = normalize(sub(at(s + 0.003).pos, at(s - 0.003).pos));
    const radial: Vec3 = [Math.cos(here.phi), 0, Math.sin(here.phi)];
    const binormal = normalize(cross(tangent, radial));
    const turn = 0.44 * Math.sin(here.phi / 2 + 0.6);
    const across = normalize(add(scale(binormal, Math.cos(turn)), scale(radial, Math.sin(turn))));
    const normal = normalize(cross(tangent, across));
    return { s, pos: here.pos, phi: here.phi, R: here.R, taper: here.taper, halfWidth: here.halfWidth, rsn: here.rsn, trd: here.trd, tangent, radial, binormal, across, normal, zoneRole: here.zone };
  };
  return evalFrame;
}

/** A point on the ribbon: lane across the half-width, lifted along the normal and outwards. */
function ribbonPoint(frame: Frame, lane: number, lift = 0, outward = 0, vertical = 0): Vec3 {
  let p = add(frame.pos, scale(frame.across, lane * frame.halfWidth));
  p = add(p, scale(frame.normal, lift));
  p = add(p, scale(frame.radial, outward));
  return add(p, [0, vertical, 0]);
}

function buildStrands(evalFrame: (s: number) => Frame): Strand[] {
  const frames = Array.from({ length: STRAND_SAMPLES }, (_, j) => evalFrame(j / (STRAND_SAMPLES - 1)));
  return Array.from({ length: STRANDS }, (_, f) => {
    const u = Math.sin((f / (STRANDS - 1) - 0.5) * Math.PI);
    const drift = (2 * Math.PI * f) / STRANDS;
    const points = frames.map((frame) => {
      const s = frame.s;
      const lane = clamp(u + 0.17 * Math.cos(3 * Math.PI * s + drift) * (1 - 0.4 * Math.abs(u)), -1.04, 1.04);
      const lift = (0.014 * Math.sin(4 * Math.PI * s + drift) + 0.028 * Math.cos((Math.PI * lane) / 2) * Math.sin(drift + 2.2 * Math.PI * s)) * frame.taper;
      return { s, p: ribbonPoint(frame, lane, lift), role: frame.zoneRole };
    });
    return { f, core: Math.abs(u) < 0.36, points };
  });
}

function canopyAnchors(rows: readonly SceneRow[], loci: readonly number[]): Set<number> {
  const n = rows.length;
  const budget = n === 1 ? 1 : n <= 16 ? 4 : n >= 60 ? 11 : 9;
  const spacing = n <= 16 ? 0.17 : n >= 60 ? 0.075 : 0.085;
  const candidates = rows
    .map((row, i) => ({ row, s: loci[i] as number, score: (row.isHub ? 24 : 0) + 2.2 * row.subTotal + 2.8 * row.deg + (row.role === 2 ? 6 : 0) }))
    .filter((c) => n <= 2 || (c.s >= 0.14 && c.s <= 0.87));
  const taken: typeof candidates = [];
  while (taken.length < budget) {
    let best: (typeof candidates)[number] | null = null;
    let bestScore = -Infinity;
    for (const c of candidates) {
      if (taken.includes(c) || taken.some((t) => Math.abs(t.s - c.s) < spacing)) continue;
      const adjusted = c.score - 14 * taken.filter((t) => t.row.role === c.row.role).length;
      if (adjusted > bestScore) {
        bestScore = adjusted;
        best = c;
      }
    }
    if (!best) break;
    taken.push(best);
  }
  return new Set(taken.map((t) => t.row.idx));
}

function bezierPoint(c: FeatherCurve, t: number): Vec3 {
  const u = 1 - t;
  return add(add(scale(c.p0, u * u * u), scale(c.p1, 3 * u * u * t)), add(scale(c.p2, 3 * u * t * t), scale(c.p3, t * t * t)));
}

function horizontalRadius(p: Vec3): number {
  return Math.hypot(p[0], p[2]);
}

interface LatticeNode {
  readonly s: number;
  readonly p: Vec3;
  readonly radial: Vec3;
  readonly role: Role;
  readonly crest: boolean;
  readonly idx: number;
}

function buildLattice(nodes: readonly LatticeNode[], n: number, meanRadius: number): LatticeEdge[] {
  const ds = Math.max(0.105, n > 1 ? (0.87 / (n - 1)) * 2.45 : 0);
  const dMax = n <= 16 ? 0.38 : n >= 60 ? 0.24 : 0.28;
  const edges = new Map<string, LatticeEdge>();
  nodes.forEach((node, i) => {
    const candidates: Array<{ j: number; d: number }> = [];
    nodes.forEach((other, j) => {
      if (i === j || Math.abs(node.s - other.s) > ds || dot(node.radial, other.radial) < 0.35) return;
      const d = length(sub(node.p, other.p));
      if (d < 0.008 || d > dMax) return;
      if (horizontalRadius(scale(add(node.p, other.p), 0.5)) < 0.68 * meanRadius) return;
      candidates.push({ j, d });
    });
    candidates.sort((a, b) => a.d - b.d || a.j - b.j);
    for (const { j, d } of candidates.slice(0, node.crest ? 6 : 4)) {
      const a = Math.min(i, j);
      const b = Math.max(i, j);
      const key = `${a}:${b}`;
      if (edges.has(key)) continue;
      const na = nodes[a] as LatticeNode;
      const nb = nodes[b] as LatticeNode;
      const role: Role = na.role === 2 || nb.role === 2 ? 2 : na.role;
      edges.set(key, { a, b, strength: clamp(1 - d / dMax, 0.2, 1), role, idxA: na.idx, idxB: nb.idx });
    }
  });
  return [...edges.values()];
}

function buildFacets(nodes: readonly LatticeNode[], edges: readonly LatticeEdge[], meanRadius: number): Facet[] {
  const adjacent = new Map<number, Set<number>>();
  for (const e of edges) {
    if (!adjacent.has(e.a)) adjacent.set(e.a, new Set());
    if (!adjacent.has(e.b)) adjacent.set(e.b, new Set());
    adjacent.get(e.a)?.add(e.b);
    adjacent.get(e.b)?.add(e.a);
  }
  const buckets: Facet[][] = Array.from({ length: 8 }, () => []);
  for (const e of edges) {
    for (const c of adjacent.get(e.a) ?? []) {
      if (c <= e.b || !adjacent.get(e.b)?.has(c)) continue;
      const [na, nb, nc] = [nodes[e.a], nodes[e.b], nodes[c]] as [LatticeNode, LatticeNode, LatticeNode];
      const area = length(cross(sub(nb.p, na.p), sub(nc.p, na.p))) / 2;
      const longest = Math.max(length(sub(nb.p, na.p)), length(sub(nc.p, nb.p)), length(sub(na.p, nc.p)));
      const regularity = area / (longest * longest);
      const centroid = scale(add(add(na.p, nb.p), nc.p), 1 / 3);
      if (area < 0.0007 || regularity < 0.14 || horizontalRadius(centroid) < 0.65 * meanRadius) continue;
      const s = (na.s + nb.s + nc.s) / 3;
      const role: Role = [na, nb, nc].some((x) => x.role === 2) ? 2 : na.role;
      buckets[clamp(Math.floor(s * 8), 0, 7)]?.push({ a: na.p, b: nb.p, c: nc.p, s, regularity, role });
    }
  }
  for (const bucket of buckets) bucket.sort((x, y) => y.regularity - x.regularity);
  const facets: Facet[] = [];
  for (let round = 0; facets.length < MAX_FACETS; round += 1) {
    let added = false;
    for (const bucket of buckets) {
      const facet = bucket[round];
      if (facet && facets.length < MAX_FACETS) {
        facets.push(facet);
        added = true;
      }
    }
    if (!added) break;
  }
  return facets;
}

function emptyScene(model: AtlasModel): TopologyScene {
  const frame: Frame = {
    s: 0.5,
    pos: [0, 0, 0],
    phi: 0,
    R: 0,
    taper: 1,
    halfWidth: 0,
    rsn: 0,
    trd: 0,
    tangent: [0, 1, 0],
    radial: [1, 0, 0],
    binormal: [0, 0, 1],
    across: [0, 0, 1],
    normal: [1, 0, 0],
    zoneRole: 1,
  };
  return {
    n: 0,
    turns: 0,
    initialRotY: 0,
    evalFrame: (s) => ({ ...frame, s }),
    locusS: [],
    asset: { n: 0, turns: 0, chapters: model.chapters, relations: [], maxReasoning: model.maxReasoning, rows: [] },
    strands: [],
    tipWisps: [],
    crestNodes: [],
    subNodes: [],
    featherCurves: [],
    knnEdges: [],
    facets: [],
    particles: [],
    streamRelations: [],
    outerOrbits: [],
  };
}

/** The pose score of a yaw: crest nodes mid-spine facing the viewer and a wide silhouette. */
function poseScorer(crest: readonly CrestNode[], anchors: ReadonlySet<number>, evalFrame: (s: number) => Frame) {
  const spineAt = POSE_SAMPLES.map((s) => evalFrame(s).pos);
  const rmsX = (yaw: number): number => Math.sqrt(spineAt.reduce((sum, p) => sum + rotateVector(p[0], p[1], p[2], yaw, 0.04)[0] ** 2, 0) / spineAt.length);
  let widest = 0;
  for (let k = 0; k < 72; k += 1) widest = Math.max(widest, rmsX((k * 2 * Math.PI) / 72));
  const weights = crest.map((c) => Math.exp(-(((c.s - 0.46) / 0.25) ** 2)) * (1 + 1.3 * Number(c.isHub) + 1.0 * Number(anchors.has(c.idx)) + 0.6 * Number(c.role === 2)));
  return (yaw: number): number => {
    let facing = 0;
    let total = 0;
    let depth = 0;
    let depthWeight = 0;
    crest.forEach((c, i) => {
      const w = weights[i] as number;
      const rz = rotateVector(c.radial[0], c.radial[1], c.radial[2], yaw, 0.04)[2];
      facing += w * Math.max(0, -rz);
      total += w;
      if (c.s >= 0.24 && c.s <= 0.68) {
        depth += w * rotateVector(c.p[0], c.p[1], c.p[2], yaw, 0.04)[2];
        depthWeight += w;
      }
    });
    const foreground = total > 0 ? facing / total : 0;
    const spread = widest > 0 ? rmsX(yaw) / widest : 0;
    let score = foreground * (0.65 + 0.35 * spread) + 0.25 * spread;
    if (depthWeight > 0) {
      const z = depth / depthWeight;
      if (z >= -0.08) score -= 8 + 10 * (z + 0.08);
    }
    if (spread < 0.84) score -= 4 * (0.84 - spread);
    return score;
  };
}

function buildTopologyScene(model: AtlasModel): TopologyScene {
  const n = model.n;
  if (n === 0) return emptyScene(model);
  const random = mulberry32(fnv1a(`${model.shortSha}:${model.assetIdLabel}:${n}`));
  const rows = sceneRows(model);
  const maxReasoning = Math.max(1, model.maxReasoning);
  const turns = turnsFor(rows, maxReasoning);
  const loci = lociFor(n);
  const evalFrame = makeSpine(rows, loci, turns, maxReasoning);
  const strands = buildStrands(evalFrame);

  const tipWisps: Wisp[] = [];
  for (const end of [0, 1] as const) {
    for (let d = 0; d < 4; d += 1) {
      const s = end === 0 ? 0.048 - 0.014 * d : 0.952 + 0.014 * d;
      const jitter: Vec3 = [(random() - 0.5) * 0.016, (random() - 0.5) * 0.016, (random() - 0.5) * 0.016];
      const row = (end === 0 ? rows[0] : rows[n - 1]) as SceneRow;
      tipWisps.push({ s, p: add(evalFrame(s).pos, jitter), r: 1.55 - 0.28 * d, opacity: 0.72 - 0.16 * d, role: row.role });
    }
  }

  const anchors = canopyAnchors(rows, loci);
  const crestNodes: CrestNode[] = [];
  const subNodes: SubNode[] = [];
  const featherCurves: FeatherCurve[] = [];
  rows.forEach((row, i) => {
    const s = loci[i] as number;
    const frame = evalFrame(s);
    const isCanopy = anchors.has(row.idx);
    const lane = isCanopy
      ? (0.48 + 0.42 * random()) * (i % 2 === 0 ? 1 : -1)
      : clamp((CREST_LANES[i % 6] as number) + 0.22 * (random() - 0.5), -0.92, 0.96);
    const lift = 0.032 * (random() - 0.5) * frame.taper;
    const crest = ribbonPoint(frame, lane, lift, isCanopy ? 0.022 : 0.008, (s - 0.5) * 0.008);
    crestNodes.push({
      idx: row.idx,
      ch: row.ch,
      s,
      phi: frame.phi,
      R: frame.R,
      role: row.role,
      isHub: row.isHub,
      kernel: row.kernel,
      weight: row.weight,
      deg: row.deg,
      isCanopy,
      lane,
      p: crest,
      radial: frame.radial,
    });

    const count = isCanopy || n >= 60 ? 4 : n <= 16 ? 6 : 5;
    for (let k = 0; k < count; k += 1) {
      const subLane = clamp(-0.92 + (1.86 * k) / Math.max(1, count - 1) + 0.24 * (random() - 0.5), -0.95, 0.98);
      const subS = clamp(s + 0.03 * (random() - 0.5), 0.03, 0.97);
      const subFrame = evalFrame(subS);
      const normalShift = 0.056 * (random() - 0.5) * subFrame.taper;
      const vertical = 0.016 * (random() - 0.5);
      const outward = 0.006 + 0.02 * random();
      const role: Role = random() < 0.72 ? row.role : subFrame.zoneRole;
      const r = 0.72 + 0.44 * random();
      subNodes.push({ idx: row.idx, s: subS, p: ribbonPoint(subFrame, subLane, normalShift, outward, vertical), radial: subFrame.radial, role, r, guard: k === count - 1, tip: false });
    }

    if (!isCanopy) return;
    const fan = Math.max(7, Math.min(11, Math.round(0.85 * row.subTotal) + (row.isHub ? 2 : 1)));
    const ribs = Math.max(6, Math.min(9, Math.round(0.8 * fan)));
    const pole = s < 0.09 || s > 0.91;
    const reach = 0.8 * (0.165 + 0.082 * clamp(row.guardDepth / 6, 0.2, 1) + (row.isHub ? 0.025 : 0)) * (0.68 + 0.32 * frame.taper) * (pole ? 0.78 : 1);
    const flow = normalize(add(scale(frame.tangent, 0.72), scale(frame.radial, 0.28)));
    const side = normalize(cross(flow, frame.normal));
    for (let k = 0; k < ribs; k += 1) {
      const frac = k / (ribs - 1) - 0.5;
      const sweep = 0.48 * frac + 0.08 * (random() - 0.5);
      const len = reach * (0.38 + 0.62 * (0.35 + 0.65 * random())) * (0.82 + 0.18 * Math.cos(Math.PI * frac));
      const dir = normalize(add(scale(flow, Math.cos(sweep)), scale(side, Math.sin(sweep))));
      const tip = add(crest, scale(dir, len));
      const curve: FeatherCurve = {
        idx: row.idx,
        primary: Math.abs(frac) < 0.22,
        role: row.role,
        p0: crest,
        p1: add(add(crest, scale(dir, len * 0.35)), scale(frame.radial, len * 0.14)),
        p2: add(sub(tip, scale(dir, len * 0.3)), scale(frame.radial, len * 0.08)),
        p3: tip,
      };
      featherCurves.push(curve);
      subNodes.push({ idx: row.idx, s, p: bezierPoint(curve, 1), radial: frame.radial, role: row.role, r: 0.7, guard: k >= Math.ceil(ribs * 0.65), tip: true });
    }
  });

  const meanRadius = crestNodes.reduce((sum, c) => sum + c.R, 0) / n;
  const latticeNodes: LatticeNode[] = [
    ...crestNodes.map((c) => ({ s: c.s, p: c.p, radial: c.radial, role: c.role, crest: true, idx: c.idx })),
    ...subNodes.filter((x) => !x.tip).map((x) => ({ s: x.s, p: x.p, radial: x.radial, role: x.role, crest: false, idx: x.idx })),
  ];
  const knnEdges = buildLattice(latticeNodes, n, meanRadius);
  const facets = buildFacets(latticeNodes, knnEdges, meanRadius);

  const particles: Particle[] = Array.from({ length: PARTICLES }, () => {
    const s0 = 0.02 + 0.96 * random();
    const lane = 0.72 * Math.sin(Math.PI * (random() - 0.5));
    const speed = 0.022 + 0.022 * random();
    const size = 0.52 + 0.44 * random();
    let nearest = 0;
    loci.forEach((locus, i) => {
      if (Math.abs(locus - s0) < Math.abs((loci[nearest] as number) - s0)) nearest = i;
    });
    return { s0, lane, speed, size, role: (rows[nearest] as SceneRow).role };
  });

  const drawn =
    model.archetype === "astrolabe"
      ? []
      : model.archetype === "prism"
        ? [...model.relations, ...model.parentLinks.map((l) => ({ ...l, kind: "parent" }))]
        : [...model.relations];
  const streamRelations: StreamRelation[] = drawn.map((rel, k) => {
    const kind = rel.kind || "support";
    const a = crestNodes[rel.fromIdx - 1] as CrestNode;
    const b = crestNodes[rel.toIdx - 1] as CrestNode;
    const steps = Math.max(16, Math.min(48, Math.round(85 * Math.abs(b.s - a.s)) + 12));
    const sideways = ((k % 5) - 2) * 0.25;
    const startOffset = sub(a.p, ribbonPoint(evalFrame(a.s), a.lane));
    const endOffset = sub(b.p, ribbonPoint(evalFrame(b.s), b.lane));
    const points = Array.from({ length: steps + 1 }, (_, j) => {
      const frac = j / steps;
      const frame = evalFrame(a.s + (b.s - a.s) * frac);
      const bulge = Math.sin(Math.PI * frac);
      const lane = a.lane + (b.lane - a.lane) * frac + sideways * bulge;
      const base = ribbonPoint(frame, lane, 0, 0.022 * bulge);
      return add(base, add(scale(startOffset, 1 - frac), scale(endOffset, frac)));
    });
    const role: Role = a.role === 2 || b.role === 2 ? 2 : kind === "complement" || kind === "parent" ? 1 : 0;
    return { f: rel.fromIdx, t: rel.toIdx, k: kind, chA: a.ch, chB: b.ch, role, pulsePhase: random(), points };
  });

  const outerOrbits: OuterOrbit[] = ORBITS.map(([start, span, radiusScale, side, count, satellites, speed, role]) => ({
    start,
    span,
    radiusScale,
    side,
    satellites,
    speed,
    role,
    dots: Array.from({ length: count }, (_, j) => {
      const s = start + (span * j) / (count - 1);
      const frame = evalFrame(s);
      const p: Vec3 = [Math.cos(frame.phi) * frame.R * radiusScale, frame.pos[1], Math.sin(frame.phi) * frame.R * radiusScale];
      return { s, p: add(p, scale(frame.across, side)) };
    }),
  }));

  const score = poseScorer(crestNodes, anchors, evalFrame);
  let bestYaw = 0;
  let bestScore = -Infinity;
  for (let k = 0; k < 72; k += 1) {
    const yaw = (k * 2 * Math.PI) / 72;
    const pose = 0.56 * score(yaw) + 0.28 * score(yaw + 0.5) + 0.16 * score(yaw + 1.05);
    if (pose > bestScore) {
      bestScore = pose;
      bestYaw = yaw;
    }
  }

  return {
    n,
    turns,
    initialRotY: Math.round(bestYaw * 10000) / 10000,
    evalFrame,
    locusS: loci,
    asset: { n, turns, chapters: model.chapters, relations: drawn, maxReasoning, rows },
    strands,
    tipWisps,
    crestNodes,
    subNodes,
    featherCurves,
    knnEdges,
    facets,
    particles,
    streamRelations,
    outerOrbits,
  };
}

export type { TopologyScene, Frame, CrestNode, SubNode, FeatherCurve, LatticeEdge, Facet, Particle, StreamRelation, OuterOrbit, Strand, Wisp, SceneRow, Role };
export { buildTopologyScene, bezierPoint };
