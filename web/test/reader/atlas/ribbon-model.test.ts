import { describe, expect, it } from "vitest";
import type { AtlasModel } from "../../../src/reader/atlas/atlas-model";
import { buildRibbonModel, lcg, ribbonSeed } from "../../../src/reader/atlas/ribbon-model";
import { computeRibbonFraming, makeRibbonCamera } from "../../../src/reader/atlas/ribbon-camera";
import { resolveActiveViewStyle, viewStyleProfile, VIEW_STYLE_PROFILES } from "../../../src/reader/atlas/ribbon-styles";
import { fnv1a } from "../../../src/reader/atlas/helix-geometry";

interface Spec {
  n: number;
  relations?: { fromIdx: number; toIdx: number; kind: string }[];
  parentLinks?: { fromIdx: number; toIdx: number }[];
  deg?: number[];
  shortSha?: string;
  label?: string;
}

// Only the fields the ribbon reads.
function atlas(spec: Spec): AtlasModel {
  const rows = Array.from({ length: spec.n }, (_, i) => ({ idx: i + 1, id: `j${i + 1}`, deg: spec.deg?.[i] ?? 0, ch: i < spec.n / 2 ? 1 : 2 }));
  return {
    n: spec.n,
    rows,
    relations: spec.relations ?? [],
    parentLinks: spec.parentLinks ?? [],
    shortSha: spec.shortSha ?? "",
    assetIdLabel: spec.label ?? "asset-x",
  } as unknown as AtlasModel;
}

describe("buildRibbonModel edges", () => {
  it.each([
    {
      name: "relations win over parent links; unknown kind becomes complement",
      spec: { n: 4, relations: [{ fromIdx: 1, toIdx: 3, kind: "conflict" }, { fromIdx: 2, toIdx: 4, kind: "rivalry" }], parentLinks: [{ fromIdx: 1, toIdx: 2 }] },
      edges: [[0, 2, "conflict", true], [1, 3, "complement", false]],
    },
    {
      name: "parent links become support edges without relations",
      spec: { n: 3, parentLinks: [{ fromIdx: 2, toIdx: 1 }, { fromIdx: 3, toIdx: 1 }] },
      edges: [[1, 0, "support", false], [2, 0, "support", false]],
    },
    {
      name: "self links and positions outside the catalog are dropped",
      spec: { n: 3, relations: [{ fromIdx: 2, toIdx: 2, kind: "support" }, { fromIdx: 1, toIdx: 9, kind: "support" }, { fromIdx: 0, toIdx: 1, kind: "qualify" }, { fromIdx: 3, toIdx: 1, kind: "qualify" }] },
      edges: [[2, 0, "qualify", true]],
    },
    { name: "neither relations nor parents gives no edges", spec: { n: 5 }, edges: [] },
  ])("$name", ({ spec, edges }) => {
    const ribbon = buildRibbonModel(atlas(spec));
    expect(ribbon.edges.map((e) => [...e.endpoints, e.kind, e.qualifies])).toEqual(edges);
    for (const e of ribbon.edges) {
      expect(e.span).toBe(Math.abs(e.endpoints[1] - e.endpoints[0]));
      expect(ribbon.adjNeighbors[e.endpoints[0]]?.has(e.endpoints[1])).toBe(true);
      expect(ribbon.adjEdges[e.endpoints[1]]).toContain(e.index);
    }
  });

  it("takes the larger of the atlas degree and the incident edges; hubs from three", () => {
    const ribbon = buildRibbonModel(atlas({ n: 4, deg: [5, 0, 0, 1], relations: [{ fromIdx: 2, toIdx: 3, kind: "support" }, { fromIdx: 2, toIdx: 4, kind: "support" }, { fromIdx: 2, toIdx: 1, kind: "support" }] }));
    expect(ribbon.degrees).toEqual([5, 3, 1, 1]);
    expect(ribbon.sites.map((s) => [s.isHub, s.isMajorHub])).toEqual([[true, true], [true, false], [false, false], [false, false]]);
  });

  it("edge curves start and end on the two node anchors and keep the step floor", () => {
    const ribbon = buildRibbonModel(atlas({ n: 12, relations: [{ fromIdx: 1, toIdx: 12, kind: "support" }, { fromIdx: 5, toIdx: 6, kind: "qualify" }] }));
    const [long, short] = ribbon.edges;
    expect(long?.pts.length).toBe(Math.ceil(160 * 0.87) + 1);
    expect(short?.pts.length).toBe(29);
    // At the ends the bend is zero, so the curve sits on the site's lane.
    const start = long?.pts[0] ?? [0, 0, 0];
    const anchor = ribbon.nodeAnchors[0]?.pos ?? [9, 9, 9];
    start.forEach((v, k) => expect(v).toBeCloseTo(anchor[k] ?? NaN, 6));
  });
});

describe("buildRibbonModel geometry", () => {
  it("places sites along the band on the six-lane cycle", () => {
    const ribbon = buildRibbonModel(atlas({ n: 8 }));
    expect(ribbon.sites.map((s) => s.lane)).toEqual([0.67, -0.62, 0.21, -0.84, 0.86, -0.24, 0.67, -0.62]);
    expect(ribbon.sites[0]?.s).toBeCloseTo(0.065);
    expect(ribbon.sites[7]?.s).toBeCloseTo(0.935);
    expect(buildRibbonModel(atlas({ n: 1 })).sites[0]?.s).toBe(0.5);
  });

  it.each([
    [1, 1],
    [45, 1.76],
    [2000, 2.25],
  ])("a catalog of %i judgments turns %f times", (n, turns) => {
    expect(buildRibbonModel(atlas({ n })).turns).toBeCloseTo(turns, 6);
  });

  it("fills the vertex grid s-major with lanes from -1 to 1 and the strip midpoints", () => {
    const ribbon = buildRibbonModel(atlas({ n: 6 }));
    expect(ribbon.sections.length).toBe(225);
    expect(ribbon.ribbonVerts.length).toBe(225 * 15 * 10);
    expect(ribbon.stripCenters.length).toBe(224 * 3);
    const vert = (i: number, j: number): Float32Array => ribbon.ribbonVerts.subarray((i * 15 + j) * 10, (i * 15 + j + 1) * 10);
    expect(vert(0, 0)[7]).toBeCloseTo(-1);
    expect(vert(0, 14)[7]).toBeCloseTo(1);
    expect(vert(112, 7)[6]).toBeCloseTo(0.5);
    expect(vert(224, 3)[6]).toBeCloseTo(1);
    // Normals are unit length; the spine climbs from -0.88 to 0.88.
    const n = vert(50, 4);
    expect(Math.hypot(n[3] ?? 0, n[4] ?? 0, n[5] ?? 0)).toBeCloseTo(1, 5);
    expect(ribbon.sections[0]?.center[1]).toBeCloseTo(-0.88);
    expect(ribbon.sections[224]?.center[1]).toBeCloseTo(0.88);
    const a = ribbon.sections[10]?.center ?? [0, 0, 0];
    const b = ribbon.sections[11]?.center ?? [0, 0, 0];
    expect(ribbon.stripCenters[30]).toBeCloseTo((a[0] + b[0]) / 2, 5);
  });

  it("is identical for the same document and differs in particles for another digest", () => {
    const spec = { n: 9, shortSha: "0a1b2c3d99", relations: [{ fromIdx: 1, toIdx: 4, kind: "support" }] };
    const one = buildRibbonModel(atlas(spec));
    const two = buildRibbonModel(atlas(spec));
    expect(two.ribbonVerts).toEqual(one.ribbonVerts);
    expect(two.bokehParticles).toEqual(one.bokehParticles);
    expect(two.initialYaw).toBe(one.initialYaw);
    const other = buildRibbonModel(atlas({ ...spec, shortSha: "ffffffff00" }));
    expect(other.bokehParticles).not.toEqual(one.bokehParticles);
  });

  it("counts its particles and marks the extra bokeh from the 111th on", () => {
    const ribbon = buildRibbonModel(atlas({ n: 3 }));
    expect(ribbon.orderedParticles.length).toBe(78 * 2 + 64 * 2 + 52 * 2);
    expect(ribbon.bokehParticles.length).toBe(180);
    expect(ribbon.bokehParticles.findIndex((p) => p.extra)).toBe(110);
    expect(ribbon.ambientComets.length).toBe(6);
    for (const p of ribbon.bokehParticles) {
      expect(p.speed).toBeGreaterThanOrEqual(0.004);
      expect(p.speed).toBeLessThan(0.014);
      expect(Math.abs(p.lane)).toBeLessThanOrEqual(p.tight ? 1.3 : 2.1);
    }
  });

  it("chooses an initial yaw from the 48 steps", () => {
    for (const n of [2, 7, 40]) {
      const k = (buildRibbonModel(atlas({ n })).initialYaw * 24) / Math.PI;
      expect(k).toBeCloseTo(Math.round(k), 9);
      expect(k).toBeGreaterThanOrEqual(0);
      expect(k).toBeLessThan(48);
    }
  });

  it("gives an empty model for an empty catalog", () => {
    const ribbon = buildRibbonModel(atlas({ n: 0 }));
    expect([ribbon.count, ribbon.initialYaw, ribbon.edges.length, ribbon.ribbonVerts.length, ribbon.bokehParticles.length]).toEqual([0, 3.82, 0, 0, 0]);
  });
});

describe("ribbon seed", () => {
  it.each([
    { sha: "deadBEEF12", label: "a", count: 3, seed: 0xdeadbeef },
    { sha: "xyz12345678", label: "asset-7", count: 4, seed: fnv1a("asset-7:4") },
    { sha: "1234567", label: "b", count: 2, seed: fnv1a("b:2") },
  ])("$sha seeds $seed", ({ sha, label, count, seed }) => {
    expect(ribbonSeed({ shortSha: sha, assetIdLabel: label }, count)).toBe(seed);
  });

  it("steps the linear congruential generator", () => {
    const next = lcg(0);
    expect(next()).toBe(1013904223 / 2 ** 32);
    expect(next()).toBe(((1013904223 * 1664525 + 1013904223) % 2 ** 32) / 2 ** 32);
  });
});

describe("ribbon camera and framing", () => {
  it("projects the target to the canvas centre and scales by the smaller side", () => {
    const cam = makeRibbonCamera(0.4, 0.1, 1.5, 800, 400, [0.1, 0.2, 0.3]);
    expect(cam.scale).toBeCloseTo(Math.min(0.59 * 800, 0.5 * 400) * 1.5);
    const p = cam.project([0.1, 0.2, 0.3]);
    expect([p.x, p.y, p.depth, p.persp, p.near]).toEqual([400, 200, 0, 1, 0.5]);
  });

  it("uses the rotation matrix columns for the rotated point and gives nearer points more perspective", () => {
    const cam = makeRibbonCamera(1.1, -0.2, 1, 500, 500);
    const point = [0.3, -0.5, 0.7] as const;
    const p = cam.project(point);
    const m = cam.rotMat3;
    const rz = (m[2] ?? 0) * point[0] + (m[5] ?? 0) * point[1] + (m[8] ?? 0) * point[2];
    expect(p.depth).toBeCloseTo(rz, 6);
    expect(p.persp).toBeCloseTo(3.65 / (3.65 + rz), 6);
    expect(p.near).toBeCloseTo(Math.min(1, Math.max(0, (0.72 - rz) / 1.44)), 6);
  });

  it.each([
    [1000, 600, 247.2, 0.86],
    [600, 1000, 225, 0.72],
    [400, 400, 150, 0.79125],
  ])("framing of %i by %i", (w, h, r, zoom) => {
    const f = computeRibbonFraming(w, h);
    expect(f.reticleR).toBeCloseTo(r, 6);
    expect(f.zoomFactor).toBeCloseTo(zoom, 6);
  });
});

describe("view styles", () => {
  const root = (value: string | null) => ({ getAttribute: () => value });
  it.each([
    { theme: "dark", attr: "violet-rose", settings: {}, style: "violet-rose" },
    { theme: "dark", attr: "silk-ink", settings: { darkViewStyle: "aurora-laser" }, style: "aurora-laser" },
    { theme: "dark", attr: null, settings: { darkViewStyle: "warm-paper" }, style: "cyan-amber" },
    { theme: "light", attr: null, settings: { lightViewStyle: "warm-paper" }, style: "warm-paper" },
    { theme: "light", attr: "bogus", settings: { lightViewStyle: "cyan-amber" }, style: "silk-glass" },
  ])("$theme with attribute $attr and $settings resolves to $style", ({ theme, attr, settings, style }) => {
    expect(resolveActiveViewStyle(theme, { root: root(attr), settings })).toBe(style);
  });

  it("has eight profiles whose darkness matches their theme and falls back to silk-glass", () => {
    expect(Object.keys(VIEW_STYLE_PROFILES).sort()).toEqual(
      ["aurora-laser", "cyan-amber", "optical-crystal", "silk-glass", "silk-ink", "spectral-fiber", "violet-rose", "warm-paper"],
    );
    expect(Object.values(VIEW_STYLE_PROFILES).map((p) => [p.id, p.isDark, p.styleMode])).toEqual(
      expect.arrayContaining([["cyan-amber", 1, 0], ["aurora-laser", 1, 3], ["silk-glass", 0, 4], ["warm-paper", 0, 7]]),
    );
    expect(viewStyleProfile("nope").id).toBe("silk-glass");
    for (const p of Object.values(VIEW_STYLE_PROFILES)) {
      for (const value of [p.bgCenter, p.rimColor, p.nodeGem, p.edgeQualFocus]) {
        for (const c of value) expect(c >= 0 && c <= 1).toBe(true);
      }
    }
  });
});
