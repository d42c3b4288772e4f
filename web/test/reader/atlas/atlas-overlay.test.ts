import { describe, expect, it } from "vitest";
import type { AtlasModel } from "../../../src/reader/atlas/atlas-model";
import { chooseCardCorner, dialCounts, drawSemanticLodOverlay, overlayLevels, wrapTwoLines, type OverlayContext } from "../../../src/reader/atlas/atlas-overlay";
import { makeRibbonCamera } from "../../../src/reader/atlas/ribbon-camera";
import { buildRibbonModel } from "../../../src/reader/atlas/ribbon-model";

// A 2D context that records text and arcs; every character measures 7 pixels.
function recorder() {
  const texts: string[] = [];
  const arcs: number[][] = [];
  const rects: number[][] = [];
  const ctx = new Proxy({} as Record<string, unknown>, {
    get(target, prop: string) {
      if (prop in target) return target[prop];
      if (prop === "measureText") return (s: string) => ({ width: [...s].length * 7 });
      if (prop === "fillText") return (s: string) => void texts.push(s);
      if (prop === "arc") return (...a: number[]) => void arcs.push(a);
      if (prop === "roundRect") return (...a: number[]) => void rects.push(a);
      return () => undefined;
    },
    set(target, prop: string, value) {
      target[prop] = value;
      return true;
    },
  }) as unknown as OverlayContext;
  return { ctx, texts, arcs, rects };
}

function model(rowPatch: Record<string, unknown> = {}, relations: { fromIdx: number; toIdx: number; kind: string }[] = []): AtlasModel {
  const rows = Array.from({ length: 6 }, (_, i) => ({
    idx: i + 1,
    id: `j${i + 1}`,
    question: `问题 ${i + 1}`,
    deg: 0,
    ch: 1,
    reasonCount: 2,
    compCount: 1,
    boundCount: 1,
    misuseCount: 0,
    exceptionProvided: false,
    ...(i === 0 ? rowPatch : {}),
  }));
  return { n: 6, rows, relations, parentLinks: [], shortSha: "ABCDEF01", assetIdLabel: "a" } as unknown as AtlasModel;
}

function draw(m: AtlasModel, zoom: number, lock = 1, size: [number, number] = [800, 600], cameraZoom = 0.8) {
  const rec = recorder();
  const ribbon = buildRibbonModel(m);
  const camera = makeRibbonCamera(ribbon.initialYaw, 0.04, cameraZoom * zoom, size[0], size[1]);
  const card = { x: 0, y: 0, init: false };
  drawSemanticLodOverlay(rec.ctx, size[0], size[1], 1, "light", m, ribbon, camera, 0, zoom, 0, lock, card);
  return { ...rec, card };
}

describe("detail levels", () => {
  it.each([
    { lock: 1, zoom: 1, level1: 0.76, level2: 0 },
    { lock: 1, zoom: 1.95, level1: 1, level2: 1 },
    { lock: 0.5, zoom: 1.55, level1: 0.5, level2: 0.5 * (1 / 9) * (3 - 2 / 3) },
  ])("lock $lock at zoom $zoom", ({ lock, zoom, level1, level2 }) => {
    const l = overlayLevels(lock, zoom);
    expect(l.level1).toBeCloseTo(level1, 6);
    expect(l.level2).toBeCloseTo(level2, 6);
  });

  it("caps the dial marks", () => {
    expect(dialCounts({ reasonCount: 15, compCount: 9, boundCount: 11, misuseCount: 12 })).toEqual({ reasons: 12, components: 8, limitations: 8, misuses: 10 });
  });
});

describe("overlay drawing", () => {
  const relations = [
    { fromIdx: 1, toIdx: 2, kind: "support" },
    { fromIdx: 1, toIdx: 3, kind: "conflict" },
  ];

  it("without zoom shows the viewfinder, related labels and the card, but no dial", () => {
    const out = draw(model({ misuseCount: 3, exceptionProvided: true }, relations), 1);
    expect(out.texts.some((t) => t.startsWith("02  "))).toBe(true);
    expect(out.texts.some((t) => t.startsWith("03  ") && t.endsWith("  ||"))).toBe(true);
    expect(out.texts).toContain("问题 1");
    expect(out.texts.some((t) => t.startsWith("#01  ·  关联2  ·  分歧 ×1"))).toBe(true);
    expect(out.texts.some((t) => t.startsWith("误用锚点") || t === "例外闸门" || t.startsWith("CONFLICT"))).toBe(false);
    expect(out.card.init).toBe(true);
  });

  it("zoomed in draws the dial with capped counts, exception gate and conflict brake", () => {
    const out = draw(model({ reasonCount: 15, misuseCount: 12, exceptionProvided: true }, relations), 2.0);
    expect(out.texts).toContain("误用锚点 ×10");
    expect(out.texts).toContain("例外闸门");
    expect(out.texts).toContain("CONFLICT BRAKE || #03");
    expect(out.texts).toContain("理由15 · 边界1");
  });

  it("draws nothing below the lock threshold or for a focus outside the model, and no card on a narrow canvas", () => {
    expect(draw(model({}, relations), 1, 0.03).texts).toEqual([]);
    const narrow = draw(model({}, relations), 1, 1, [340, 600]);
    expect(narrow.rects).toEqual([]);
    expect(narrow.card.init).toBe(false);
  });

  it("a related judgment outside the canvas becomes a portal tick, never a clipped label", () => {
    // A large camera zoom pushes the far end of the long edge off screen.
    const m = model({}, [{ fromIdx: 1, toIdx: 6, kind: "conflict" }]);
    const out = draw(m, 1, 1, [800, 600], 6);
    expect(out.texts).toContain("06 ||");
    expect(out.texts.some((t) => t.startsWith("06  "))).toBe(false);
  });
});

describe("card layout helpers", () => {
  it("wraps by characters into two lines and ends an overflow with an ellipsis", () => {
    const { ctx } = recorder();
    expect(wrapTwoLines(ctx, "甲乙丙丁", 70)).toEqual(["甲乙丙丁"]);
    expect(wrapTwoLines(ctx, "一二三四五六七八", 28)).toEqual(["一二三四", "五六七八"]);
    expect(wrapTwoLines(ctx, "一二三四五六七八九", 28)).toEqual(["一二三四", "五六七…"]);
  });

  it("prefers bottom-left and moves away from obstacles", () => {
    expect(chooseCardCorner(800, 600, 200, 66, [])).toMatchObject({ x: 16, y: 600 - 14 - 66 });
    const blocked = chooseCardCorner(800, 600, 200, 66, [{ x: 100, y: 560, r: 46 }]);
    expect(blocked).toMatchObject({ x: 800 - 16 - 200, y: 14 });
  });
});
