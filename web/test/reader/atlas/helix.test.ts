import { describe, expect, it } from "vitest";
import { buildSpecimenModel } from "../../../src/reader/atlas/atlas-model";
import { buildTopologyScene } from "../../../src/reader/atlas/helix-scene";
import { renderTopologicalHelix, type HelixContext } from "../../../src/reader/atlas/helix-paint";
import { fnv1a, length, mulberry32, projectPoint, rotateVector } from "../../../src/reader/atlas/helix-geometry";

interface Call {
  readonly name: string;
  readonly args: readonly unknown[];
}

/** A 2D context that records every call and property write. */
function recordingContext(): { ctx: HelixContext; calls: Call[] } {
  const calls: Call[] = [];
  const target: Record<string, unknown> = {};
  const ctx = new Proxy(target, {
    get(_t, name: string) {
      if (name in target) return target[name];
      return (...args: unknown[]) => {
        calls.push({ name, args });
      };
    },
    set(_t, name: string, value: unknown) {
      target[name] = value;
      calls.push({ name: `set:${name}`, args: [value] });
      return true;
    },
  }) as unknown as HelixContext;
  return { ctx, calls };
}

const catalogOf = (n: number) => Array.from({ length: n }, (_, i) => ({ id: `judgment:${i + 1}`, question: `q${i + 1}` }));
const relation = (a: number, b: number, kind = "support") => ({ data: { kind: { term: kind }, participants: [{ judgment_ref: `judgment:${a}` }, { judgment_ref: `judgment:${b}` }] } });
const asset = (n: number, sha = "aa11bb22cc33") => ({ id: "asset:helix", catalog: catalogOf(n), file: { sha256: sha } });

describe("helix geometry", () => {
  it("seeds from FNV-1a and mulberry32 deterministically", () => {
    expect(fnv1a("")).toBe(0x811c9dc5);
    expect(fnv1a("a")).toBe(0xe40c292c);
    const a = mulberry32(7);
    const b = mulberry32(7);
    const first = [a(), a(), a()];
    expect([b(), b(), b()]).toEqual(first);
    expect(first.every((x) => x >= 0 && x < 1)).toBe(true);
    expect(mulberry32(0)()).toBe(mulberry32(1)());
  });

  it("rotates without stretching and projects with perspective", () => {
    const v = rotateVector(0.3, -0.5, 0.7, 1.1, 0.04);
    expect(length(v)).toBeCloseTo(Math.hypot(0.3, -0.5, 0.7), 10);
    expect(projectPoint(0, 0, 0, 0.4, 0.04, 100, 80, 200)).toEqual({ sx: 100, sy: 80, z: 0, p: 1 });
    const near = projectPoint(0.5, 0, -0.5, 0, -0.17, 0, 0, 100);
    const far = projectPoint(0.5, 0, 0.5, 0, -0.17, 0, 0, 100);
    expect(near.p).toBeGreaterThan(1);
    expect(far.p).toBeLessThan(1);
  });
});

describe("topology scene", () => {
  it("is the same for the same document and differs for another digest", () => {
    const whole = { relations: [relation(1, 2), relation(2, 5)] };
    const one = buildTopologyScene(buildSpecimenModel(asset(8), null, whole));
    const two = buildTopologyScene(buildSpecimenModel(asset(8), null, whole));
    expect(two.initialRotY).toBe(one.initialRotY);
    expect(two.crestNodes.map((c) => c.p)).toEqual(one.crestNodes.map((c) => c.p));
    expect(two.particles).toEqual(one.particles);
    const other = buildTopologyScene(buildSpecimenModel(asset(8, "ff99ee88"), null, whole));
    expect(other.crestNodes.map((c) => c.p)).not.toEqual(one.crestNodes.map((c) => c.p));
    expect(Math.round(one.initialRotY * 10000) / 10000).toBe(one.initialRotY);
  });

  it("places a single judgment mid-spine with one turn", () => {
    const scene = buildTopologyScene(buildSpecimenModel(asset(1), null, {}));
    expect(scene.locusS).toEqual([0.5]);
    expect(scene.turns).toBe(1);
    expect(scene.crestNodes).toHaveLength(1);
    expect(scene.crestNodes[0]?.isCanopy).toBe(true);
  });

  it.each([
    [45, 1.76],
    [2, Math.round((1 + (0.76 * Math.log(2)) / Math.log(45)) * 100) / 100],
  ])("gives %i judgments without reasoning variance %d turns", (n, turns) => {
    const scene = buildTopologyScene(buildSpecimenModel(asset(n), null, {}));
    expect(scene.turns).toBe(turns);
    expect(scene.locusS[0]).toBeCloseTo(0.065, 10);
    expect(scene.locusS[n - 1]).toBeCloseTo(0.935, 10);
    expect(scene.strands).toHaveLength(36);
    expect(scene.strands.every((s) => s.points.length === 137)).toBe(true);
    expect(scene.particles).toHaveLength(380);
    expect(scene.facets.length).toBeLessThanOrEqual(132);
  });

  it("gives an empty catalog an empty scene", () => {
    const scene = buildTopologyScene(buildSpecimenModel({ catalog: [] }, null, {}));
    expect(scene.turns).toBe(0);
    for (const layer of [scene.strands, scene.crestNodes, scene.subNodes, scene.knnEdges, scene.particles, scene.streamRelations, scene.outerOrbits]) {
      expect(layer).toEqual([]);
    }
  });

  it("draws relations for a network, relations and parents for a hierarchy, none for independent entries", () => {
    const whole = { relations: [relation(1, 4, "complement"), relation(2, 3, "")] };
    const network = buildTopologyScene(buildSpecimenModel(asset(6), null, whole));
    expect(network.streamRelations.map((r) => [r.f, r.t, r.k, r.role])).toEqual([
      [1, 4, "complement", 1],
      [2, 3, "complement", 1],
    ]);
    const first = network.streamRelations[0];
    const ds = Math.abs((network.locusS[3] as number) - (network.locusS[0] as number));
    expect(first?.points).toHaveLength(Math.max(16, Math.min(48, Math.round(85 * ds) + 12)) + 1);
    expect(first?.points[0]).toEqual(network.crestNodes[0]?.p);

    const withParent = { ...asset(3), catalog: [...catalogOf(2), { id: "judgment:3", question: "c", parentRef: "judgment:1" }] };
    const prism = buildTopologyScene(buildSpecimenModel(withParent, null, whole));
    expect(prism.streamRelations.map((r) => r.k)).toContain("parent");

    expect(buildTopologyScene(buildSpecimenModel(asset(6), null, {})).streamRelations).toEqual([]);
  });

  it("gives focal roles to hubs and capped kernel slots, guidance to guidance answers", () => {
    const cache = new Map([["judgment:5", { id: "judgment:5", answer: { term: "guidance" }, form: { term: "conclusion" } }]]);
    const whole = { relations: [relation(1, 2), relation(1, 3), relation(1, 4)], sharedDeclarations: [{}] };
    const scene = buildTopologyScene(buildSpecimenModel(asset(6), null, whole, cache));
    expect(scene.crestNodes.map((c) => c.role)).toEqual([2, 1, 1, 1, 0, 1]);
    expect(scene.asset.rows.filter((r) => r.kernel).map((r) => r.idx)).toEqual([1]);
  });
});

describe("helix painter", () => {
  const scene = buildTopologyScene(buildSpecimenModel(asset(10), null, { relations: [relation(1, 9), relation(3, 4)] }));
  const arcs = (calls: Call[]) => calls.filter((c) => c.name === "arc");

  it.each([
    [800, 600, 0.432 * 600],
    [320, 600, 0.36 * 320],
  ])("draws the reticle of a %ix%i canvas with radius %d", (width, height, radius) => {
    const { ctx, calls } = recordingContext();
    renderTopologicalHelix(ctx, width, height, scene, {}, 0);
    const ring = arcs(calls)[0];
    expect(ring?.args.slice(0, 3)).toEqual([width / 2, height / 2, radius]);
    expect(calls.filter((c) => c.name === "fillText").map((c) => c.args[0])).toEqual(["0° N", "180° S", "90°", "270°"]);
  });

  it("returns one hit per judgment, far to near, with a generous radius", () => {
    const { ctx } = recordingContext();
    const hits = renderTopologicalHelix(ctx, 800, 600, scene, { focusIdx: 3 }, 1.5);
    expect(hits.map((h) => h.idx).sort((a, b) => a - b)).toEqual(Array.from({ length: 10 }, (_, i) => i + 1));
    expect(hits.every((h) => h.r >= 8)).toBe(true);
    const yaw = scene.initialRotY;
    const depth = (idx: number) => {
      const p = scene.crestNodes[idx - 1]?.p ?? [0, 0, 0];
      return rotateVector(p[0], p[1], p[2], yaw, 0.04)[2];
    };
    const depths = hits.map((h) => depth(h.idx));
    for (let i = 1; i < depths.length; i += 1) expect(depths[i]).toBeLessThanOrEqual((depths[i - 1] as number) + 0.05);
    // The focused node alone gets the 1.6px outer ring.
    const ringWidths = (calls: Call[]) => calls.filter((c) => c.name === "set:lineWidth" && c.args[0] === 1.6).length;
    const focused = recordingContext();
    renderTopologicalHelix(focused.ctx, 800, 600, scene, { focusIdx: 3 }, 1.5);
    const plain = recordingContext();
    renderTopologicalHelix(plain.ctx, 800, 600, scene, {}, 1.5);
    expect(ringWidths(focused.calls)).toBe(1);
    expect(ringWidths(plain.calls)).toBe(0);
  });

  it("draws only the arrival sketch until two thirds of the arrival, then the scene", () => {
    const early = recordingContext();
    expect(renderTopologicalHelix(early.ctx, 800, 600, scene, { arrival: 0.4 }, 0)).toEqual([]);
    const sketchArcs = arcs(early.calls).length;
    expect(sketchArcs).toBeGreaterThan(2);
    const late = recordingContext();
    expect(renderTopologicalHelix(late.ctx, 800, 600, scene, { arrival: 0.9 }, 0)).toHaveLength(10);
    expect(arcs(late.calls).length).toBeGreaterThan(sketchArcs + 100);
  });

  it("paints nothing but the reticle for an empty scene", () => {
    const empty = buildTopologyScene(buildSpecimenModel({ catalog: [] }, null, {}));
    const { ctx, calls } = recordingContext();
    expect(renderTopologicalHelix(ctx, 400, 400, empty, { theme: "dark" }, 0)).toEqual([]);
    expect(arcs(calls)).toHaveLength(2);
    expect(calls.find((c) => c.name === "set:fillStyle")?.args[0]).toBe("#060913");
  });
});
