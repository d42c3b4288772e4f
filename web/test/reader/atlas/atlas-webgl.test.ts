import { describe, expect, it, vi } from "vitest";
import type { AtlasModel } from "../../../src/reader/atlas/atlas-model";
import { createRibbonEngine, type EngineSurface } from "../../../src/reader/atlas/atlas-webgl";
import { arrivalSweep, buildComets, buildEdgeBands, buildNodeSprites, orderStrips, stripIndices } from "../../../src/reader/atlas/atlas-webgl-frame";
import { makeRibbonCamera } from "../../../src/reader/atlas/ribbon-camera";
import { buildRibbonModel } from "../../../src/reader/atlas/ribbon-model";
import { viewStyleProfile } from "../../../src/reader/atlas/ribbon-styles";
import { PROGRAM_SOURCES, SHADER_TIME_PERIOD } from "../../../src/reader/atlas/atlas-webgl-shaders";

interface Call {
  name: string;
  args: unknown[];
}

// A WebGL context that records every call; constants are their own names.
function recordingGL(options: { failCompile?: boolean } = {}) {
  const calls: Call[] = [];
  let lost = false;
  let next = 1;
  const gl = new Proxy(
    {},
    {
      get(_target, prop: string) {
        if (/^[A-Z_0-9]+$/.test(prop)) return prop;
        return (...args: unknown[]) => {
          calls.push({ name: prop, args });
          switch (prop) {
            case "isContextLost":
              return lost;
            case "getShaderParameter":
              return !options.failCompile;
            case "getProgramParameter":
              return true;
            case "getAttribLocation":
              return 0;
            case "getUniformLocation":
              return { name: args[1] };
            case "getExtension":
              return { loseContext: () => calls.push({ name: "loseContext", args: [] }) };
            default:
              return prop.startsWith("create") ? { id: next++ } : undefined;
          }
        };
      },
    },
  ) as WebGLRenderingContext;
  const listeners = new Map<string, (e: Event) => void>();
  const surface: EngineSurface = { width: 0, height: 0, addEventListener: (type, l) => listeners.set(type, l) };
  return {
    gl,
    calls,
    surface,
    loseContext() {
      lost = true;
      listeners.get("webglcontextlost")?.({ preventDefault() {} } as Event);
    },
  };
}

function recording2D() {
  const calls: Call[] = [];
  const ctx = new Proxy(
    {},
    {
      get: (_t, prop: string) => (prop === "canvas" ? undefined : (...args: unknown[]) => void calls.push({ name: prop, args })),
      set: () => true,
    },
  ) as CanvasRenderingContext2D;
  return { ctx, calls };
}

function atlas(n: number, relations: { fromIdx: number; toIdx: number; kind: string }[] = []): AtlasModel {
  const rows = Array.from({ length: n }, (_, i) => ({ idx: i + 1, id: `j${i + 1}`, deg: 0, ch: 1 }));
  return { n, rows, relations, parentLinks: [], shortSha: "0123abcd", assetIdLabel: "a" } as unknown as AtlasModel;
}

const metrics = { stageW: 400, stageH: 300, helixCx: 200, helixCy: 150, causticR: 100 };
const drawn = (calls: Call[], name: string) => calls.filter((c) => c.name === name);

describe("engine creation", () => {
  it("is absent without a context or when a program does not compile", () => {
    expect(createRibbonEngine(() => null)).toBeNull();
    const failing = recordingGL({ failCompile: true });
    expect(createRibbonEngine(() => ({ surface: failing.surface, gl: failing.gl }))).toBeNull();
    const ok = recordingGL();
    expect(createRibbonEngine(() => ({ surface: ok.surface, gl: ok.gl }))).not.toBeNull();
    expect(drawn(ok.calls, "linkProgram").length).toBe(7);
  });
});

describe("scene frames", () => {
  it("draws only the backdrop and returns no hits for an empty model", () => {
    const fake = recordingGL();
    const engine = createRibbonEngine(() => ({ surface: fake.surface, gl: fake.gl }));
    const target = recording2D();
    const camera = makeRibbonCamera(0, 0, 1, 400, 300);
    const hits = engine?.renderScene(target.ctx, "cyan-amber", buildRibbonModel(atlas(0)), camera, metrics, 1, 0, -1, -1, 0);
    expect(hits).toEqual([]);
    expect(drawn(fake.calls, "drawElements")).toEqual([]);
    expect(drawn(fake.calls, "drawArrays").length).toBe(1);
    expect(drawn(target.calls, "drawImage").length).toBe(1);
  });

  it("uploads the ribbon once and draws 196 of 224 strips at arrival 0.5", () => {
    const fake = recordingGL();
    const engine = createRibbonEngine(() => ({ surface: fake.surface, gl: fake.gl }));
    const ribbon = buildRibbonModel(atlas(6, [{ fromIdx: 1, toIdx: 4, kind: "support" }]));
    const camera = makeRibbonCamera(ribbon.initialYaw, 0.04, 0.8, 400, 300);
    const target = recording2D();
    const before = fake.calls.length;
    const hits = engine?.renderScene(target.ctx, "silk-ink", ribbon, camera, metrics, 1, 0.2, -1, -1, 0, 0.5, 0) ?? [];
    const frameCalls = fake.calls.slice(before);
    const mainRibbon = drawn(frameCalls, "drawElements").reduce((sum, c) => sum + (c.args[1] as number), 0);
    // silk-ink has no bloom, so every strip index belongs to the main pass.
    expect(arrivalSweep(0.5)).toBe(0.875);
    expect(mainRibbon).toBe(196 * 14 * 6);
    const uploads = drawn(frameCalls, "bufferData").filter((c) => c.args[1] === ribbon.ribbonVerts);
    expect(uploads.length).toBe(1);
    engine?.renderScene(target.ctx, "silk-ink", ribbon, camera, metrics, 1, 0.3, -1, -1, 0);
    expect(drawn(fake.calls, "bufferData").filter((c) => c.args[1] === ribbon.ribbonVerts).length).toBe(1);
    expect(hits.length).toBeGreaterThan(0);
    expect(hits.every((h) => h.r === 16 && h.idx >= 1 && h.idx <= 6)).toBe(true);
    expect(drawn(target.calls, "fillText").map((c) => c.args[0])).toEqual(["0° N", "180° S", "90°", "270°", "0° N", "180° S", "90°", "270°"]);
  });

  it("returns nothing once the context is lost", () => {
    const fake = recordingGL();
    const engine = createRibbonEngine(() => ({ surface: fake.surface, gl: fake.gl }));
    const ribbon = buildRibbonModel(atlas(3));
    const camera = makeRibbonCamera(0, 0, 1, 400, 300);
    fake.loseContext();
    expect(engine?.renderScene(recording2D().ctx, "cyan-amber", ribbon, camera, metrics, 1, 0, -1, -1, 0)).toBeNull();
    expect(engine?.renderBackdrop(recording2D().ctx, "cyan-amber", metrics, 1)).toBe(false);
  });

  it("dispose deletes its resources and asks the context to lose itself", () => {
    const fake = recordingGL();
    const engine = createRibbonEngine(() => ({ surface: fake.surface, gl: fake.gl }));
    engine?.renderScene(recording2D().ctx, "cyan-amber", buildRibbonModel(atlas(3)), makeRibbonCamera(0, 0, 1, 400, 300), metrics, 1, 0, -1, -1, 0);
    engine?.dispose();
    expect(drawn(fake.calls, "deleteProgram").length).toBe(7);
    expect(drawn(fake.calls, "deleteFramebuffer").length).toBe(2);
    expect(drawn(fake.calls, "loseContext").length).toBe(1);
    expect([fake.surface.width, fake.surface.height]).toEqual([0, 0]);
  });
});

describe("state a frame sends", () => {
  // Replays recorded calls over the bits of context state the engine skips
  // repeats of, and lists what each ribbon draw takes from its index buffer.
  function replay(calls: Call[]) {
    let program: unknown = null;
    let arrayBuffer: unknown = null;
    let elements: Uint16Array = new Uint16Array(0);
    const repeats: string[] = [];
    const ribbonDraws: number[][] = [];
    for (const { name, args } of calls) {
      if (name === "useProgram") {
        if (args[0] === program) repeats.push("useProgram");
        program = args[0];
      } else if (name === "bindBuffer" && args[0] === "ARRAY_BUFFER") {
        if (args[1] === arrayBuffer) repeats.push("bindBuffer");
        arrayBuffer = args[1];
      } else if (name === "bufferData" && args[0] === "ELEMENT_ARRAY_BUFFER") {
        elements = args[1] as Uint16Array;
      } else if (name === "drawElements") {
        const first = (args[3] as number) / 2;
        ribbonDraws.push([...elements.subarray(first, first + (args[1] as number))]);
      }
    }
    return { repeats, ribbonDraws };
  }

  it.each(["cyan-amber", "silk-ink"])("draws each ribbon pass from its own band's indices and repeats no state, in %s", (styleId) => {
    const fake = recordingGL();
    const engine = createRibbonEngine(() => ({ surface: fake.surface, gl: fake.gl }));
    const ribbon = buildRibbonModel(atlas(6, [{ fromIdx: 1, toIdx: 4, kind: "support" }]));
    const target = recording2D();
    for (const yaw of [ribbon.initialYaw, ribbon.initialYaw + 1.3]) {
      const camera = makeRibbonCamera(yaw, 0.04, 0.8, 400, 300);
      const before = fake.calls.length;
      engine?.renderScene(target.ctx, styleId, ribbon, camera, metrics, 1, 0.2, -1, -1, 0);
      const strips = orderStrips(ribbon, camera, 1);
      const bands = strips.map((band) => [...stripIndices(band, ribbon.vCols)]).filter((band) => band.length > 0);
      const expected = styleId === "silk-ink" ? bands : [[...stripIndices(strips.flat(), ribbon.vCols)], ...bands];
      expect(replay(fake.calls.slice(before)).ribbonDraws).toEqual(expected);
    }
    expect(replay(fake.calls).repeats).toEqual([]);
  });

  it.each(["cyan-amber", "silk-ink"])("draws each stream from its place in the frame's one upload, in %s", (styleId) => {
    const fake = recordingGL();
    const engine = createRibbonEngine(() => ({ surface: fake.surface, gl: fake.gl }));
    const ribbon = buildRibbonModel(atlas(6, [{ fromIdx: 1, toIdx: 4, kind: "support" }]));
    const camera = makeRibbonCamera(ribbon.initialYaw, 0.04, 0.8, 400, 300);
    // Judgment 3 hovered, so the hero stream is drawn too.
    engine?.renderScene(recording2D().ctx, styleId, ribbon, camera, metrics, 1, 0.2, -1, 2, 0);
    const before = fake.calls.length;
    engine?.renderScene(recording2D().ctx, styleId, ribbon, camera, metrics, 1, 0.2, -1, 2, 0);
    // Follows the array buffer binding and each draw's first attribute, its position.
    let bound: unknown = null;
    const uploads = new Map<unknown, Float32Array>();
    let pos: { stride: number; offset: number } | null = null;
    const streamDraws: string[] = [];
    for (const { name, args } of fake.calls) {
      if (name === "bindBuffer" && args[0] === "ARRAY_BUFFER") bound = args[1];
      else if (name === "bufferData" && args[0] === "ARRAY_BUFFER") uploads.set(bound, args[1] as Float32Array);
      else if (name === "vertexAttribPointer") pos ??= { stride: args[4] as number, offset: args[5] as number };
      else if (name === "drawArrays") {
        const data = uploads.get(bound);
        // The quad's 12 floats are the full-screen passes.
        if (data && pos && data.length > 12) streamDraws.push(data.subarray(pos.offset / 4, pos.offset / 4 + (args[2] as number) * (pos.stride / 4)).join());
        pos = null;
      } else if (name === "drawElements") pos = null;
    }
    const second = fake.calls.slice(before);
    expect(drawn(second, "bufferData").length).toBe(1);
    const style = viewStyleProfile(styleId);
    const focus = { focused: -1, hovered: 2, chapter: 0, sweep: 1, time: 0.2 };
    const heads = buildComets(style, ribbon, camera, 0.2, 0).heads;
    const hero = buildNodeSprites(style, ribbon, camera, focus).hero;
    const bands = buildEdgeBands(style, ribbon, camera, focus).bands.filter((b) => b.length > 0);
    const expected = (data: number[]) => new Float32Array(data).join();
    expect(hero.length).toBe(13);
    expect(streamDraws.slice(-2)).toEqual([heads, hero].map(expected));
    expect(bands.length).toBeGreaterThan(0);
    for (const band of bands) expect(streamDraws).toContain(expected(band));
  });

  it("looks nothing up and uploads no indices again in a frame of a still camera", () => {
    const fake = recordingGL();
    const engine = createRibbonEngine(() => ({ surface: fake.surface, gl: fake.gl }));
    const ribbon = buildRibbonModel(atlas(6, [{ fromIdx: 1, toIdx: 4, kind: "support" }]));
    const camera = makeRibbonCamera(ribbon.initialYaw, 0.04, 0.8, 400, 300);
    const target = recording2D();
    engine?.renderScene(target.ctx, "cyan-amber", ribbon, camera, metrics, 1, 0.2, -1, -1, 0);
    const before = fake.calls.length;
    engine?.renderScene(target.ctx, "cyan-amber", ribbon, camera, metrics, 1, 0.3, -1, -1, 0);
    const second = fake.calls.slice(before);
    for (const name of ["getUniformLocation", "getAttribLocation", "enableVertexAttribArray"]) expect(drawn(second, name)).toEqual([]);
    expect(drawn(second, "bufferData").filter((c) => c.args[0] === "ELEMENT_ARRAY_BUFFER")).toEqual([]);
    // The same number of draws as the first frame, each ribbon pass still drawn.
    expect(drawn(second, "drawElements").length).toBe(4);
    expect(drawn(second, "uniform1f").length).toBeGreaterThan(0);
    // The same frame again sets no uniform to the value it already holds
    // but those that change within a frame: the bloom passes' half ratio
    // and the main passes' whole one, the ribbon's bloom flag on then off,
    // the blur's step across then down.
    const again = fake.calls.length;
    engine?.renderScene(target.ctx, "cyan-amber", ribbon, camera, metrics, 1, 0.3, -1, -1, 0);
    const third = fake.calls.slice(again);
    expect(drawn(third, "uniform3f")).toEqual([]);
    expect(drawn(third, "uniform2f").map((c) => (c.args[1] as number) > 0)).toEqual([true, false, true, false]);
    expect(new Set(drawn(third, "uniform1f").map((c) => c.args[1]))).toEqual(new Set([0, 0.5, 1]));
    expect(drawn(third, "drawElements").length).toBe(4);
  });
});

describe("the first frame of a cold engine", () => {
  // Each draw of the fake context takes 10 ms of a fake clock, more than a
  // slice may hold the page, so each slice ends after one draw.
  function slowDraws(fake: ReturnType<typeof recordingGL>) {
    vi.spyOn(performance, "now").mockImplementation(() => 10 * fake.calls.filter((c) => c.name === "drawArrays" || c.name === "drawElements").length);
  }

  // Replays recorded calls over the state a software renderer builds code
  // for at a draw: the program, the target, blending. Each draw is listed
  // with that state, the viewport it was drawn in and how much it drew.
  function drawStates(calls: Call[]) {
    let program: unknown = null;
    let target: unknown = null;
    let blend = "off";
    let func = "";
    let viewport = "";
    const out: { state: string; viewport: string; count: number; mode: unknown; args: unknown[]; offscreen: boolean; blended: boolean }[] = [];
    for (const { name, args } of calls) {
      if (name === "useProgram") program = args[0];
      else if (name === "bindFramebuffer") target = args[1];
      else if (name === "enable" && args[0] === "BLEND") blend = "on";
      else if (name === "disable" && args[0] === "BLEND") blend = "off";
      else if (name === "blendFunc") func = args.join(",");
      else if (name === "viewport") viewport = args.join(",");
      else if (name === "drawArrays" || name === "drawElements") {
        const state = JSON.stringify([program, target, blend === "on" ? func : "off", args[0]]);
        out.push({ state, viewport, count: args[name === "drawArrays" ? 2 : 1] as number, mode: args[0], args, offscreen: target !== null, blended: blend === "on" });
      }
    }
    return out;
  }

  it.each(["cyan-amber", "silk-glass", "silk-ink"])("rehearses in one pixel, draws a first frame without bloom one draw per slice, then rehearses the bloom passes before the frames that have them, in %s", (styleId) => {
    const ribbon = buildRibbonModel(atlas(6, [{ fromIdx: 1, toIdx: 4, kind: "support" }]));
    const camera = makeRibbonCamera(ribbon.initialYaw, 0.04, 0.8, 400, 300);
    const args = [styleId, ribbon, camera, metrics, 1, 0.2, -1, -1, 0, 1, 0] as const;
    const draws = (calls: Call[]) => calls.filter((c) => c.name === "drawArrays" || c.name === "drawElements");

    // The same frame drawn at once by another engine, for reference; without
    // bloom it is its draws into the page's target but the composite (the
    // quad blended over it).
    const reference = recordingGL();
    const whole = createRibbonEngine(() => ({ surface: reference.surface, gl: reference.gl }));
    const expected = whole?.renderScene(recording2D().ctx, ...args);
    const full = drawStates(reference.calls).map((d) => d.args);
    const withoutBloom = drawStates(reference.calls)
      .filter((d) => !d.offscreen && !(d.blended && d.mode === "TRIANGLES" && d.count === 6))
      .map((d) => d.args);
    expect(withoutBloom.length < full.length).toBe(styleId !== "silk-ink");

    const fake = recordingGL();
    slowDraws(fake);
    const engine = createRibbonEngine(() => ({ surface: fake.surface, gl: fake.gl }));
    // The target's document gives a rehearsal a canvas of its own to copy into.
    const target = recording2D();
    const scratch = recording2D();
    const scratchCanvas = { width: 0, height: 0, getContext: () => scratch.ctx };
    const page = { ownerDocument: { createElement: () => scratchCanvas } };
    const ctx = new Proxy(target.ctx, { get: (t, prop) => (prop === "canvas" ? page : Reflect.get(t, prop)) });
    expect(engine?.warm).toBe(false);
    let between: Call[] = [];
    // Calls the engine until a frame is done; nothing is copied into the
    // target before the frame's last slice, and while cold a slice draws at
    // most once, each draw taking longer than a slice may.
    const frameInSlices = (onSlice: (slice: number) => void = () => undefined) => {
      const cold = engine?.warm === false;
      const from = fake.calls.length;
      const copies = drawn(target.calls, "drawImage").length;
      let answer: unknown;
      let slices = 0;
      for (; slices < 200 && answer === undefined; slices += 1) {
        const before = draws(fake.calls).length;
        answer = engine?.renderSceneInSteps(ctx, ...args);
        if (cold) expect(draws(fake.calls).length - before).toBeLessThanOrEqual(1);
        if (answer === undefined) expect(drawn(target.calls, "drawImage").length).toBe(copies);
        onSlice(slices);
      }
      expect(answer).toEqual(expected);
      expect(drawn(target.calls, "drawImage").length).toBe(copies + 1);
      const all = drawStates(fake.calls.slice(from).filter((c) => !between.includes(c)));
      const firstReal = all.findIndex((d) => d.viewport !== "0,0,1,1");
      return { slices, rehearsal: all.slice(0, firstReal), frame: all.slice(firstReal) };
    };

    const first = frameInSlices((slice) => {
      if (slice !== 1) return;
      // The stage's backdrop drawn between two slices is drawn whole.
      const at = fake.calls.length;
      engine?.renderBackdrop(recording2D().ctx, styleId, metrics, 1);
      between = fake.calls.slice(at);
      expect(drawStates(between).map((d) => [d.viewport, d.count])).toEqual([["0,0,400,300", 6]]);
    });
    expect(engine?.warm).toBe(true);
    expect(first.frame.map((d) => d.args)).toEqual(withoutBloom);
    expect(first.slices).toBe(first.rehearsal.length + first.frame.length + 1);
    const second = frameInSlices();
    expect(second.frame.map((d) => d.args)).toEqual(full);

    // Each rehearsed draw is one point or triangle in one pixel, and no frame
    // meets a program and state its rehearsals did not draw.
    for (const d of [...first.rehearsal, ...second.rehearsal]) {
      expect(d.viewport).toBe("0,0,1,1");
      expect(d.count).toBe(d.mode === "POINTS" ? 1 : 3);
    }
    const rehearsedFirst = new Set(first.rehearsal.map((d) => d.state));
    const rehearsed = new Set([...rehearsedFirst, ...second.rehearsal.map((d) => d.state)]);
    for (const d of first.frame) expect(rehearsedFirst.has(d.state), d.state).toBe(true);
    for (const d of second.frame) expect(rehearsed.has(d.state), d.state).toBe(true);
    // The rehearsals' copies went to one pixel.
    expect(drawn(scratch.calls, "drawImage").map((c) => c.args.slice(1))).toEqual([[0, 0, 1, 1], [0, 0, 1, 1]]);
    expect([scratchCanvas.width, scratchCanvas.height]).toEqual([1, 1]);

    // A later frame with a judgment focused and hovered draws passes whose
    // streams were empty in the first (pulses, the hero node): rehearsed too.
    const later = fake.calls.length;
    engine?.renderScene(ctx, styleId, ribbon, camera, metrics, 1, 0.4, 0, 0, 0, 1, 0);
    const focused = drawStates(fake.calls.slice(later));
    expect(focused.length).toBeGreaterThan(second.frame.length);
    for (const d of focused) expect(rehearsed.has(d.state), d.state).toBe(true);
    vi.restoreAllMocks();
  });

  it("stays cold when the context is lost before its first frame is done", () => {
    const fake = recordingGL();
    slowDraws(fake);
    const engine = createRibbonEngine(() => ({ surface: fake.surface, gl: fake.gl }));
    const ribbon = buildRibbonModel(atlas(3));
    const camera = makeRibbonCamera(0, 0, 1, 400, 300);
    const target = recording2D();
    expect(engine?.renderSceneInSteps(target.ctx, "cyan-amber", ribbon, camera, metrics, 1, 0, -1, -1, 0)).toBeUndefined();
    fake.loseContext();
    expect(engine?.renderSceneInSteps(target.ctx, "cyan-amber", ribbon, camera, metrics, 1, 0, -1, -1, 0)).toBeNull();
    expect(engine?.warm).toBe(false);
    expect(drawn(target.calls, "drawImage")).toEqual([]);
    vi.restoreAllMocks();
  });
});

describe("a warm engine's frames", () => {
  const ribbon = buildRibbonModel(atlas(6, [{ fromIdx: 1, toIdx: 4, kind: "support" }]));
  const camera = makeRibbonCamera(ribbon.initialYaw, 0.04, 0.8, 400, 300);

  /** An engine that has drawn its first frame, and the calls of one more. */
  function warmEngine() {
    const fake = recordingGL();
    const engine = createRibbonEngine(() => ({ surface: fake.surface, gl: fake.gl }));
    const ctx = recording2D().ctx;
    // The first frame (without bloom), then the bloom passes' rehearsal and a frame with them.
    for (const _frame of [1, 2]) {
      for (let i = 0; i < 500 && engine?.renderSceneInSteps(ctx, "cyan-amber", ribbon, camera, metrics, 1, 0.1, -1, -1, 0) === undefined; i += 1);
    }
    expect(engine?.warm).toBe(true);
    return { fake, engine };
  }

  it.each(["cyan-amber", "silk-glass", "silk-ink"])("are drawn in slices that each end with a flush, and a pass reading pixels starts a slice, in %s", (styleId) => {
    const reference = recordingGL();
    const expected = createRibbonEngine(() => ({ surface: reference.surface, gl: reference.gl }))?.renderScene(recording2D().ctx, styleId, ribbon, camera, metrics, 1, 0.2, -1, 2, 0);
    const { fake, engine } = warmEngine();
    const target = recording2D();
    const slices: Call[][] = [];
    let answer: unknown;
    while (answer === undefined && slices.length < 50) {
      const before = fake.calls.length;
      answer = engine?.renderSceneInSteps(target.ctx, styleId, ribbon, camera, metrics, 1, 0.2, -1, 2, 0);
      slices.push(fake.calls.slice(before));
      if (answer === undefined) {
        expect(engine?.busy).toBe(true);
        expect(slices.at(-1)?.at(-1)?.name).toBe("flush");
        expect(drawn(target.calls, "drawImage")).toEqual([]);
      }
    }
    expect(answer).toEqual(expected);
    expect(engine?.busy).toBe(false);
    expect(drawn(target.calls, "drawImage").length).toBe(1);
    // The same draws as the frame drawn at once.
    const draws = (calls: Call[]) => calls.filter((c) => c.name === "drawArrays" || c.name === "drawElements").map((c) => c.args);
    expect(slices.flatMap(draws)).toEqual(draws(reference.calls));
    // The backdrop has a slice of its own; a pass that reads an offscreen
    // target (each blur pass, the composite) reads what earlier slices drew
    // and flushed: no draw into a target precedes it in its own slice.
    expect(draws(slices[0] ?? [])).toEqual([["TRIANGLES", 0, 6]]);
    for (const slice of slices) {
      let offscreen = false;
      let drewOffscreen = false;
      for (const { name, args } of slice) {
        if (name === "bindFramebuffer") offscreen = args[1] !== null;
        else if ((name === "drawArrays" || name === "drawElements") && offscreen) drewOffscreen = true;
        else if (name === "bindTexture") expect(drewOffscreen).toBe(false);
      }
    }
    expect(slices.length).toBeGreaterThan(styleId === "cyan-amber" ? 6 : 1);
  });

  it.each([
    ["the next call is for another target", true],
    ["the stage's backdrop is drawn over the surface meanwhile", false],
  ])("begins a frame left unfinished again when %s", (_case, otherTarget) => {
    const { fake, engine } = warmEngine();
    const first = recording2D();
    const second = otherTarget ? recording2D() : first;
    expect(engine?.renderSceneInSteps(first.ctx, "cyan-amber", ribbon, camera, metrics, 1, 0.2, -1, -1, 0)).toBeUndefined();
    if (!otherTarget) engine?.renderBackdrop(recording2D().ctx, "cyan-amber", metrics, 1);
    const before = fake.calls.length;
    let answer: unknown;
    for (let i = 0; i < 50 && answer === undefined; i += 1) answer = engine?.renderSceneInSteps(second.ctx, "cyan-amber", ribbon, camera, metrics, 1, 0.2, -1, -1, 0);
    expect(answer).not.toBeUndefined();
    // The frame began anew, from its backdrop, and was copied out once.
    expect(fake.calls.slice(before).find((c) => c.name === "drawArrays" || c.name === "drawElements")?.args).toEqual(["TRIANGLES", 0, 6]);
    if (otherTarget) expect(drawn(first.calls, "drawImage")).toEqual([]);
    expect(drawn(second.calls, "drawImage").length).toBe(1);
  });
});

describe("frame streams", () => {
  it("orders strips far to near and builds two triangles per quad", () => {
    const ribbon = buildRibbonModel(atlas(5));
    const camera = makeRibbonCamera(1, 0, 1, 400, 300);
    const bands = orderStrips(ribbon, camera, 1);
    expect(bands.flat().sort((a, b) => a - b)).toEqual(Array.from({ length: 224 }, (_, i) => i));
    const depth = (i: number) => camera.project([ribbon.stripCenters[i * 3] ?? 0, ribbon.stripCenters[i * 3 + 1] ?? 0, ribbon.stripCenters[i * 3 + 2] ?? 0]).depth;
    const flat = bands.flat();
    for (let k = 1; k < flat.length; k += 1) expect(depth(flat[k - 1] ?? 0)).toBeGreaterThanOrEqual(depth(flat[k] ?? 0));
    expect([...stripIndices([3], 15).slice(0, 6)]).toEqual([45, 60, 46, 46, 60, 61]);
    expect(orderStrips(ribbon, camera, 0.001).flat().length).toBe(1);
  });

  it("a focused judgment without edges dims every other node to 0.56 and draws no pulses", () => {
    const ribbon = buildRibbonModel(atlas(4, [{ fromIdx: 2, toIdx: 3, kind: "support" }]));
    const camera = makeRibbonCamera(0.5, 0, 1, 400, 300);
    const style = viewStyleProfile("cyan-amber");
    const free = buildNodeSprites(style, ribbon, camera, { focused: -1, hovered: -1, chapter: 0, sweep: 1, time: 0 });
    const focused = buildNodeSprites(style, ribbon, camera, { focused: 0, hovered: -1, chapter: 0, sweep: 1, time: 0 });
    for (const i of [1, 2, 3]) expect(focused.alpha[i]).toBeCloseTo((free.alpha[i] ?? 0) * 0.56, 9);
    expect(focused.hero.length).toBe(13);
    expect(buildEdgeBands(style, ribbon, camera, { focused: 0, hovered: -1, chapter: 0, sweep: 1, time: 1 }).pulses).toEqual([]);
    const withEdge = buildEdgeBands(style, ribbon, camera, { focused: 1, hovered: -1, chapter: 0, sweep: 1, time: 1 });
    expect(withEdge.pulses.length).toBeGreaterThan(0);
    expect(withEdge.focus.flat().length).toBeGreaterThan(0);
  });

  it("draws the six comets at rest and hides them as the lock anneals", () => {
    const ribbon = buildRibbonModel(atlas(8));
    const camera = makeRibbonCamera(0, 0, 1, 400, 300);
    const style = viewStyleProfile("cyan-amber");
    const rest = buildComets(style, ribbon, camera, 0, 0);
    expect(rest.heads.length).toBe(6 * 2 * 8);
    expect(rest.bands.flat().length).toBeGreaterThan(0);
    expect(buildComets(style, ribbon, camera, 0, 0.8).heads).toEqual([]);
    const half = buildComets(style, ribbon, camera, 0, 0.5).heads;
    // Visibility 1 - 1.4 * 0.5 = 0.3 scales each head's alpha.
    expect(half[6]).toBeCloseTo((rest.heads[6] ?? 0) * 0.3, 9);
  });

  it("keeps later nodes fading in during the sweep", () => {
    const ribbon = buildRibbonModel(atlas(10));
    const camera = makeRibbonCamera(0, 0, 1, 400, 300);
    const frame = buildNodeSprites(viewStyleProfile("silk-glass"), ribbon, camera, { focused: -1, hovered: -1, chapter: 0, sweep: 0.5, time: 0 });
    expect(frame.alpha[9]).toBe(0);
    expect(frame.alpha[0]).toBeGreaterThan(0);
    expect(frame.hits.map((h) => h.idx)).not.toContain(10);
  });
});

describe("shader sources", () => {
  // The exponent of each pow() call, found by matching its parentheses.
  function powExponents(source: string): string[] {
    const found: string[] = [];
    for (let at = source.indexOf("pow("); at >= 0; at = source.indexOf("pow(", at + 4)) {
      let depth = 0;
      let comma = -1;
      for (let i = at + 3; i < source.length; i += 1) {
        const ch = source[i];
        if (ch === "(") depth += 1;
        else if (ch === "," && depth === 1) comma = i;
        else if (ch === ")" && (depth -= 1) === 0) {
          found.push(source.slice(comma + 1, i).trim());
          break;
        }
      }
    }
    return found;
  }

  it("writes whole powers as products, since pow() has no value for a negative base", () => {
    expect(powExponents("x = pow(a - b, 2.0) + pow(max(c, 0.0), 1.5);")).toEqual(["2.0", "1.5"]);
    for (const [name, pair] of Object.entries(PROGRAM_SOURCES)) {
      for (const exponent of powExponents(pair.join("\n"))) {
        const value = Number(exponent);
        expect(Number.isInteger(value), `${name}: pow(…, ${exponent})`).toBe(false);
      }
    }
  });
});

describe("shader time", () => {
  it("turns every phase rate in the shaders a whole number of times in its period", () => {
    const sources = Object.values(PROGRAM_SOURCES).flat().join("\n");
    const uses = sources.match(/uTime(?!;)/g) ?? [];
    const phases = [...sources.matchAll(/uTime \* (\([^)]*\)|[0-9.]+)/g)];
    // Time is read only as `uTime * rate`, so wrapping it keeps each phase.
    expect(phases.length).toBe(uses.length);
    const rates = phases.flatMap((m) => (m[1] ?? "").match(/\d+\.\d+/g) ?? []).map(Number);
    expect(rates.length).toBeGreaterThanOrEqual(4);
    for (const rate of rates) {
      const turns = (rate * SHADER_TIME_PERIOD) / (2 * Math.PI);
      expect(Math.abs(turns - Math.round(turns)), `rate ${rate}`).toBeLessThan(1e-9);
    }
  });

  it("sends the time within the period, so a stage running for hours keeps its step", () => {
    const fake = recordingGL();
    const engine = createRibbonEngine(() => ({ surface: fake.surface, gl: fake.gl }));
    const ribbon = buildRibbonModel(atlas(6));
    const camera = makeRibbonCamera(ribbon.initialYaw, 0.04, 0.8, 400, 300);
    const sent = (time: number) => {
      const before = fake.calls.length;
      engine?.renderScene(recording2D().ctx, "cyan-amber", ribbon, camera, metrics, 1, time, -1, -1, 0);
      const values = fake.calls.slice(before).filter((c) => c.name === "uniform1f" && (c.args[0] as { name?: string }).name === "uTime");
      return values.map((c) => c.args[1] as number);
    };
    expect(sent(0.25)).toEqual([0.25]);
    const twelveHours = 12 * 3600 + 0.25;
    const [late] = sent(twelveHours);
    expect(late).toBeGreaterThanOrEqual(0);
    expect(late).toBeLessThan(SHADER_TIME_PERIOD);
    expect(late).toBeCloseTo(twelveHours - Math.floor(twelveHours / SHADER_TIME_PERIOD) * SHADER_TIME_PERIOD, 9);
    expect(sent(0.25 + 40 * SHADER_TIME_PERIOD)[0]).toBeCloseTo(0.25, 9);
  });
});
