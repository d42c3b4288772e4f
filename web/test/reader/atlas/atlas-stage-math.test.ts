import { describe, expect, it } from "vitest";
import type { AtlasModel } from "../../../src/reader/atlas/atlas-model";
import {
  bandIndexAt,
  barIndexAt,
  clampZoomTarget,
  curveIndexAt,
  dragRotate,
  ease,
  focusWeightTarget,
  gestureZoomTarget,
  hydrationOrder,
  pickHit,
  readoutText,
  rotationTowards,
  shortestAngle,
  stepChapter,
  wheelZoomTarget,
} from "../../../src/reader/atlas/atlas-stage-math";

describe("zoom", () => {
  it.each([
    { from: 1, dy: -100, ctrl: false, locked: false, to: Math.exp(0.42) },
    { from: 1, dy: -100, ctrl: true, locked: false, to: 1.85 },
    { from: 1, dy: -1000, ctrl: true, locked: true, to: 2.15 },
    { from: 1.8, dy: -1000, ctrl: false, locked: false, to: 1.85 },
    { from: 1.03, dy: 5, ctrl: false, locked: false, to: 1.0 },
    { from: 2.1, dy: 400, ctrl: false, locked: true, to: 2.1 * Math.exp(-160 * 0.0042) },
  ])("wheel $dy from $from (ctrl $ctrl, locked $locked)", ({ from, dy, ctrl, locked, to }) => {
    expect(wheelZoomTarget(from, dy, ctrl, locked)).toBeCloseTo(to, 9);
  });

  it("repeated wheel steps stop at 1.85, or 2.15 while locked", () => {
    let free = 1;
    let locked = 1;
    for (let i = 0; i < 50; i += 1) {
      free = wheelZoomTarget(free, -120, false, false);
      locked = wheelZoomTarget(locked, -120, false, true);
    }
    expect([free, locked]).toEqual([1.85, 2.15]);
  });

  it("pinch scales from the start value and snaps near 1", () => {
    expect(gestureZoomTarget(1.2, 1.5, false)).toBeCloseTo(1.8);
    expect(gestureZoomTarget(1.2, 0.84, false)).toBe(1.0);
    expect(clampZoomTarget(0.5, true)).toBe(1.0);
  });
});

describe("drag and hit test", () => {
  it("rotates, clamps the tilt and the spin", () => {
    const r = dragRotate(0.5, 0.5, 10, 40);
    expect(r.yaw).toBeCloseTo(0.585);
    expect(r.tilt).toBe(0.55);
    expect(r.spin).toBeCloseTo(0.028);
    const back = dragRotate(0, -0.4, -100, -100);
    expect(back.yaw).toBeCloseTo(-0.85, 9);
    expect([back.tilt, back.spin]).toEqual([-0.45, -0.045]);
  });

  it("picks among hits within their radius, favouring near ones", () => {
    const hits = [
      { idx: 1, sx: 100, sy: 100, r: 16, near: 0 },
      { idx: 2, sx: 104, sy: 100, r: 16, near: 1 },
      { idx: 3, sx: 10, sy: 10, r: 16 },
    ];
    // idx 1 is 2px closer but far (6.5 penalty); idx 2 wins.
    expect(pickHit(hits, 102, 100)?.idx).toBe(2);
    expect(pickHit(hits, 12, 10)?.idx).toBe(3);
    expect(pickHit(hits, 300, 300)).toBeNull();
  });
});

describe("position under the pointer", () => {
  it.each([
    ["bar", barIndexAt(0, 10), 1],
    ["bar", barIndexAt(1, 10), 10],
    ["bar", barIndexAt(0.5, 10), 6],
    ["band", bandIndexAt(0.5, 10), 6],
    ["band", bandIndexAt(0.09, 10), 1],
    ["band", bandIndexAt(1, 10), 10],
    ["curve", curveIndexAt(8, 216, 5), 1],
    ["curve", curveIndexAt(0, 216, 5), 1],
    ["curve", curveIndexAt(208, 216, 5), 5],
    ["curve", curveIndexAt(108, 216, 5), 3],
  ])("%s gives %i (expected %i)", (_kind, got, expected) => {
    expect(got).toBe(expected);
  });
});

describe("easing and rotation", () => {
  it("eases and snaps within 0.002", () => {
    expect(ease(0, 1, 0.16)).toBeCloseTo(0.16);
    expect(ease(0.999, 1, 0.16)).toBe(1);
  });

  it.each([
    [0, 3, 3],
    [0, 4, 4 - 2 * Math.PI],
    [6, 0.5, 0.5 - 6 + 2 * Math.PI],
  ])("shortest angle from %f to %f", (from, to, d) => {
    expect(shortestAngle(from, to)).toBeCloseTo(d, 9);
  });

  it("turns towards a point on either renderer and holds the yaw on the axis", () => {
    expect(rotationTowards([1, 2, 0], true)).toEqual({ yaw: Math.PI / 2, tilt: -0.28 });
    expect(rotationTowards([0, -10, 1], false)).toEqual({ yaw: Math.PI / 2 + 0.52, tilt: 0.45 });
    expect(rotationTowards([0, 1, 0], true).yaw).toBeNull();
  });

  it.each([
    [true, false, 1],
    [false, false, 0.16],
    [true, true, 0.34],
    [false, true, 0.08],
  ])("focus weight in chapter %s, other active %s", (inChapter, other, w) => {
    expect(focusWeightTarget(inChapter, other)).toBeCloseTo(w, 9);
  });
});

describe("chapters, hydration, readout", () => {
  it("steps through global and chapters, wrapping both ways", () => {
    expect(stepChapter(0, [1, 2, 3], 1)).toBe(1);
    expect(stepChapter(3, [1, 2, 3], 1)).toBe(0);
    expect(stepChapter(0, [1, 2, 3], -1)).toBe(3);
    expect(stepChapter(9, [1, 2], 1)).toBe(1);
  });

  it("reads the first ten, then hubs and related by degree, then the rest, each once, undecoded only", () => {
    const rows = Array.from({ length: 16 }, (_, i) => ({ idx: i + 1, id: `j${i + 1}`, decoded: false, deg: 0, isHub: false }));
    const set = (idx: number, patch: object): void => void Object.assign(rows[idx - 1] as object, patch);
    set(3, { decoded: true });
    set(14, { deg: 2 });
    set(12, { deg: 4, isHub: true });
    set(16, { deg: 4, isHub: true });
    set(5, { deg: 6 });
    const order = hydrationOrder({ rows } as unknown as AtlasModel);
    expect(order).toEqual(["j1", "j2", "j4", "j5", "j6", "j7", "j8", "j9", "j10", "j12", "j16", "j14", "j11", "j13", "j15"]);
  });

  it.each([
    [7, 7, "已锁定 #07 · 捏合/滚轮缩放微距 · Esc 或点空白返回全局"],
    [12, 7, "预览 #12 · 点击锁定焦点 · 捏合/滚轮可缩放"],
    [null, null, "拖拽旋转 · 捏合/滚轮缩放 · 滑过左侧条纹预览，点击锁定"],
  ])("readout for active %s locked %s", (active, locked, text) => {
    expect(readoutText(active, locked)).toBe(text);
  });
});
