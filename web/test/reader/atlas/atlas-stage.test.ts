// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { renderSpecimenPage } from "../../../src/reader/atlas/atlas-page";
import { mountSpecimenView, type StageEngine, type StageEnvironment } from "../../../src/reader/atlas/atlas-stage";
import { useLanguage } from "../dom";

const judgment = (id: string) => ({
  id,
  statement: `${id} 的判断。`,
  form: { term: "conclusion" },
  answer: { term: "status" },
  method: { term: "inference", componentCount: 1 },
  boundaries: { state: "absent" },
  misuse: { state: "absent" },
  exceptions: { state: "absent" },
  specimenCounts: { boundaries: 0, misuses: 0, reasons: 1 },
});

const catalog = ["a", "b", "c", "d"].map((k) => ({ id: `judgment:${k}`, question: `问题${k}` }));
const cache = new Map<string, unknown>(catalog.map((c) => [c.id, judgment(c.id)]));
const whole = {
  relations: [{ data: { kind: { term: "support" }, participants: [{ judgment_ref: "judgment:a" }, { judgment_ref: "judgment:b" }] } }],
};
const asset = { id: "asset:demo", title: "演示", catalog, file: { name: "demo.velm", sha256: "0123456789abcdef" } };

interface FakeFrames {
  env: Partial<StageEnvironment>;
  pending: Map<number, (time: number) => void>;
  cancelled: number[];
  run(): void;
  reduced: { value: boolean };
}

function fakeFrames(engine: StageEngine | null = null): FakeFrames {
  const pending = new Map<number, (time: number) => void>();
  const cancelled: number[] = [];
  const reduced = { value: false };
  let next = 1;
  let clock = 0;
  return {
    pending,
    cancelled,
    reduced,
    run() {
      const batch = [...pending.entries()];
      pending.clear();
      clock += 16;
      for (const [, cb] of batch) cb(clock);
    },
    env: {
      requestFrame: (cb) => {
        const id = next++;
        pending.set(id, cb);
        return id;
      },
      cancelFrame: (id) => {
        cancelled.push(id);
        pending.delete(id);
      },
      queueTask: (run) => void setTimeout(run, 0),
      now: () => clock,
      acquireEngine: () => engine,
      releaseEngine: () => undefined,
      reducedMotion: () => reduced.value,
    },
  };
}

function recordingEngine(): StageEngine & { scenes: number } {
  const engine = {
    scenes: 0,
    renderBackdrop: () => true,
    renderScene: () => {
      engine.scenes += 1;
      return [];
    },
  };
  return engine;
}

function mount(frames: FakeFrames, callbacks = {}) {
  document.body.innerHTML = renderSpecimenPage(asset, whole, { cachedJudgments: cache });
  return mountSpecimenView(document.body, { asset, whole, cachedJudgments: cache }, callbacks, frames.env);
}

const readout = () => document.querySelector("#specimenHoverReadout")?.textContent;
const bar = (idx: number) => document.querySelector(`.specimen-index [data-specimen-idx="${idx}"]`) as HTMLElement;
const pointer = (el: Element, type: string, init: PointerEventInit = {}) =>
  el.dispatchEvent(new PointerEvent(type, { bubbles: true, button: 0, ...init }));
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

let visibility: DocumentVisibilityState = "visible";
beforeEach(() => {
  useLanguage("zh");
  visibility = "visible";
  vi.spyOn(document, "hasFocus").mockReturnValue(true);
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => visibility });
});
afterEach(() => {
  vi.restoreAllMocks();
  document.body.innerHTML = "";
});


// Canvases answer with a 2D context that takes every call and property read.
function stubCanvasContext(): void {
  const context: object = new Proxy(() => context, {
    get: (_target, key) => (key === "then" ? undefined : key === Symbol.toPrimitive ? () => 0 : context),
    apply: () => context,
  });
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(context as unknown as CanvasRenderingContext2D);
}
describe("animation loop", () => {
  it("keeps one frame queued while visible and stops on dispose", () => {
    const frames = fakeFrames();
    const stage = mount(frames);
    expect(frames.pending.size).toBe(1);
    frames.run();
    frames.run();
    expect(frames.pending.size).toBe(1);
    stage.dispose();
    expect(frames.pending.size).toBe(0);
    stage.updateSnapshot({ asset, whole });
    expect(frames.pending.size).toBe(0);
  });

  it("stops while the document is hidden or unfocused and resumes on return", () => {
    const frames = fakeFrames();
    const stage = mount(frames);
    visibility = "hidden";
    document.dispatchEvent(new Event("visibilitychange"));
    expect(frames.pending.size).toBe(0);
    frames.run();
    expect(frames.pending.size).toBe(0);
    visibility = "visible";
    document.dispatchEvent(new Event("visibilitychange"));
    expect(frames.pending.size).toBe(1);
    vi.mocked(document.hasFocus).mockReturnValue(false);
    window.dispatchEvent(new Event("blur"));
    expect(frames.pending.size).toBe(0);
    vi.mocked(document.hasFocus).mockReturnValue(true);
    window.dispatchEvent(new Event("focus"));
    expect(frames.pending.size).toBe(1);
    stage.dispose();
  });

  it("stops while a dialog is open anywhere and resumes when it closes", async () => {
    const frames = fakeFrames();
    const stage = mount(frames);
    const dialog = document.createElement("dialog");
    dialog.setAttribute("open", "");
    document.body.append(dialog);
    await flush();
    expect(frames.pending.size).toBe(0);
    dialog.removeAttribute("open");
    await flush();
    expect(frames.pending.size).toBe(1);
    stage.dispose();
  });

  it("does not run under reduced motion", () => {
    const frames = fakeFrames();
    frames.reduced.value = true;
    const stage = mount(frames);
    expect(frames.pending.size).toBe(0);
    stage.dispose();
  });
});

describe("position bars", () => {
  it("locks on press, releases on a second press of the locked bar without previewing it again", () => {
    const frames = fakeFrames();
    const stage = mount(frames);
    pointer(bar(2), "pointermove");
    expect(readout()).toBe("预览 #02 · 点击锁定焦点 · 捏合/滚轮可缩放");
    pointer(bar(2), "pointerdown");
    pointer(bar(2), "pointerup");
    expect(readout()).toBe("已锁定 #02 · 捏合/滚轮缩放微距 · Esc 或点空白返回全局");
    expect(stage.getZoom().focusedIdx).toBe(2);
    pointer(bar(2), "pointerdown");
    pointer(bar(2), "pointerup");
    pointer(bar(2), "pointermove");
    expect(stage.getZoom().focusedIdx).toBeNull();
    expect(readout()).toBe("拖拽旋转 · 捏合/滚轮缩放 · 滑过左侧条纹预览，点击锁定");
    pointer(bar(3), "pointermove");
    expect(stage.getZoom().focusedIdx).toBe(3);
    stage.dispose();
  });

  it("scrubbing locks each bar passed and keeps the last", () => {
    const frames = fakeFrames();
    const stage = mount(frames);
    pointer(bar(1), "pointerdown");
    pointer(bar(2), "pointermove");
    pointer(bar(4), "pointermove");
    pointer(bar(4), "pointerup");
    pointer(bar(4), "pointerleave");
    expect(stage.getZoom().focusedIdx).toBe(4);
    expect(bar(4).getAttribute("aria-selected")).toBe("true");
    expect(bar(1).getAttribute("aria-selected")).toBe("false");
    stage.dispose();
  });

  it("opens a judgment on double click and asks for details of an undecoded one", () => {
    const frames = fakeFrames();
    const open = vi.fn();
    const inspect = vi.fn();
    document.body.innerHTML = renderSpecimenPage(asset, whole, {});
    const stage = mountSpecimenView(document.body, { asset, whole }, { onOpenJudgment: open, onInspectJudgment: inspect }, frames.env);
    pointer(bar(3), "pointermove");
    expect(inspect).toHaveBeenCalledWith("judgment:c");
    bar(3).dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
    expect(open).toHaveBeenCalledWith("judgment:c");
    expect(stage.hydrationQueue()).toEqual(["judgment:a", "judgment:b", "judgment:c", "judgment:d"]);
    stage.dispose();
  });
});

describe("the WebGL backdrop", () => {
  it("draws into a backdrop canvas of the stage's pixel size, and again when the stage is resized", () => {
    const drawn: Array<{ canvas: [number, number]; stage: [number, number] }> = [];
    const engine: StageEngine = {
      renderBackdrop: (_target, _style, m, ratio) => {
        const backdrop = document.querySelector("#specimenBackdropCanvas") as HTMLCanvasElement;
        drawn.push({ canvas: [backdrop.width, backdrop.height], stage: [Math.round(m.stageW * ratio), Math.round(m.stageH * ratio)] });
        return true;
      },
      renderScene: () => [],
    };
    stubCanvasContext();
    const box = { width: 1052, height: 841 };
    const frames = fakeFrames(engine);
    frames.env = { ...frames.env, pixelRatio: () => 1.5 };
    document.body.innerHTML = renderSpecimenPage(asset, whole, { cachedJudgments: cache });
    const stageEl = document.querySelector("[data-specimen-stage]") as HTMLElement;
    vi.spyOn(stageEl, "getBoundingClientRect").mockImplementation(() => ({ x: 0, y: 0, left: 0, top: 0, right: box.width, bottom: box.height, ...box, toJSON: () => ({}) }) as DOMRect);
    const stage = mountSpecimenView(document.body, { asset, whole, cachedJudgments: cache }, {}, frames.env);
    try {
      frames.run();
      expect(drawn.at(-1)).toEqual({ canvas: [1578, 1262], stage: [1578, 1262] });
      const count = drawn.length;
      frames.run();
      expect(drawn.length).toBe(count);
      box.width = 350;
      box.height = 1981;
      frames.run();
      expect(drawn.at(-1)).toEqual({ canvas: [525, 2972], stage: [525, 2972] });
    } finally {
      stage.dispose();
    }
  });
});

describe("the scene canvas", () => {
  it("is resized only when its size changes, since each resize clears and reallocates it", () => {
    const engine: StageEngine = { renderBackdrop: () => true, renderScene: () => [] };
    stubCanvasContext();
    const frames = fakeFrames(engine);
    document.body.innerHTML = renderSpecimenPage(asset, whole, { cachedJudgments: cache });
    const canvas = document.querySelector("#specimenHelixCanvas") as HTMLCanvasElement;
    const box = { width: 400, height: 300 };
    vi.spyOn(canvas, "getBoundingClientRect").mockImplementation(() => ({ x: 0, y: 0, left: 0, top: 0, right: box.width, bottom: box.height, ...box, toJSON: () => ({}) }) as DOMRect);
    const sizes: string[] = [];
    for (const key of ["width", "height"] as const) {
      const own = Object.getOwnPropertyDescriptor(HTMLCanvasElement.prototype, key);
      Object.defineProperty(canvas, key, {
        configurable: true,
        get: () => own?.get?.call(canvas) as number,
        set: (value: number) => {
          sizes.push(`${key}=${value}`);
          own?.set?.call(canvas, value);
        },
      });
    }
    const stage = mountSpecimenView(document.body, { asset, whole, cachedJudgments: cache }, {}, frames.env);
    try {
      frames.run();
      frames.run();
      frames.run();
      expect(sizes).toEqual(["width=400", "height=300"]);
      box.width = 360;
      frames.run();
      frames.run();
      expect(sizes).toEqual(["width=400", "height=300", "width=360"]);
      expect([canvas.width, canvas.height]).toEqual([360, 300]);
    } finally {
      stage.dispose();
    }
  });
});

describe("a cold engine", () => {
  // Each slice of the first scene is a step the engine logs; the third ends it.
  function steppingEngine(log: string[]): StageEngine {
    let steps = 0;
    return {
      get warm() {
        return steps >= 3;
      },
      renderBackdrop: () => {
        log.push("backdrop");
        return true;
      },
      renderScene: () => {
        log.push("scene");
        return [];
      },
      renderSceneInSteps: () => {
        if (steps >= 3) {
          log.push("scene");
          return [];
        }
        steps += 1;
        log.push(`step ${steps}`);
        return steps < 3 ? undefined : [];
      },
    };
  }

  it.each([true, false])("draws one step per task, none in the mount, before the page's next frame or in a frame, then the backdrop and the scene in tasks of their own (reduced motion: %s)", async (reduced) => {
    const log: string[] = [];
    stubCanvasContext();
    const frames = fakeFrames(steppingEngine(log));
    frames.reduced.value = reduced;
    const stage = mount(frames);
    try {
      expect(log).toEqual([]);
      // The first step waits for the page's next frame (its first drawing).
      await flush();
      expect(log).toEqual([]);
      // A frame, then the task that was queued before the next; without
      // reduced motion frames keep coming and leave the steps to the tasks.
      for (let i = 0; i < 7; i += 1) {
        log.push("|");
        frames.run();
        log.push("|");
        await flush();
      }
      const tasks = log.join(" ").split("|").map((t) => t.trim()).filter((t) => t !== "");
      expect(tasks.slice(0, 5)).toEqual(["step 1", "step 2", "step 3", "backdrop", "scene"]);
      const before = log.length;
      stage.updateTheme();
      expect(log.slice(before)).toEqual(["backdrop", "scene"]);
    } finally {
      stage.dispose();
    }
  });
});

describe("a warm engine drawing a frame in steps", () => {
  it("is left to finish its frame; a paint asked for meanwhile is drawn by the next frame, also under reduced motion", async () => {
    const log: string[] = [];
    let slicesLeft = 0;
    const engine: StageEngine = {
      warm: true,
      get busy() {
        return slicesLeft > 0;
      },
      renderBackdrop: () => {
        log.push("backdrop");
        return true;
      },
      renderScene: () => {
        throw new Error("a frame is drawn in steps");
      },
      renderSceneInSteps: (_ctx, styleId) => {
        if (slicesLeft === 0) {
          slicesLeft = 3;
          log.push(`frame ${styleId}`);
        }
        slicesLeft -= 1;
        log.push("slice");
        return slicesLeft > 0 ? undefined : [];
      },
    };
    stubCanvasContext();
    const frames = fakeFrames(engine);
    frames.reduced.value = true;
    const stage = mount(frames);
    try {
      // The mount's paint begins a frame; a theme change in the middle of it
      // waits for it, then has a frame of its own.
      expect(log).toEqual(["backdrop", "frame silk-glass", "slice"]);
      document.documentElement.setAttribute("data-theme", "dark");
      stage.updateTheme();
      expect(log.slice(3)).toEqual([]);
      for (let i = 0; i < 8; i += 1) await flush();
      expect(log.slice(3)).toEqual(["slice", "slice", "backdrop", "frame cyan-amber", "slice", "slice", "slice"]);
    } finally {
      stage.dispose();
      document.documentElement.removeAttribute("data-theme");
    }
  });

  it("draws the locked judgment's readout for the camera and lock its frame began with", async () => {
    const begun: Array<{ camera: unknown; focused: number }> = [];
    let slicesLeft = 0;
    const engine: StageEngine = {
      warm: true,
      get busy() {
        return slicesLeft > 0;
      },
      renderBackdrop: () => true,
      renderScene: () => [],
      renderSceneInSteps: (...args: unknown[]) => {
        if (slicesLeft === 0) {
          slicesLeft = 2;
          begun.push({ camera: args[3], focused: args[7] as number });
        }
        slicesLeft -= 1;
        return slicesLeft > 0 ? undefined : [];
      },
    };
    const overlays: Array<{ camera: unknown; focused: number }> = [];
    stubCanvasContext();
    const frames = fakeFrames(engine);
    frames.reduced.value = true;
    Object.assign(frames.env, { drawOverlay: (...args: unknown[]) => void overlays.push({ camera: args[7], focused: args[8] as number }) });
    const stage = mount(frames);
    try {
      for (let i = 0; i < 4; i += 1) await flush();
      // Judgment 2 locked: its frame begins; judgment 3 locked before that
      // frame is done.
      pointer(bar(2), "pointerdown");
      pointer(bar(2), "pointerup");
      pointer(bar(2), "pointerleave");
      expect(begun.at(-1)?.focused).toBe(1);
      pointer(bar(3), "pointerdown");
      pointer(bar(3), "pointerup");
      pointer(bar(3), "pointerleave");
      for (let i = 0; i < 6; i += 1) await flush();
      expect(begun.map((b) => b.focused)).toEqual([-1, 1, 2]);
      expect(overlays.map((o) => o.focused)).toEqual([1, 2]);
      expect(overlays[0]?.camera).toBe(begun[1]?.camera);
      expect(overlays[1]?.camera).toBe(begun[2]?.camera);
    } finally {
      stage.dispose();
    }
  });
});

describe("hovering the scene", () => {
  it("passes a judgment hovered in the scene as the hover, never as the focus; a locked one is the focus", () => {
    const calls: Array<{ focused: number; hovered: number }> = [];
    const engine: StageEngine = {
      renderBackdrop: () => true,
      renderScene: (...args: unknown[]) => {
        calls.push({ focused: args[7] as number, hovered: args[8] as number });
        return [{ idx: 3, sx: 40, sy: 40, r: 20, near: 1 }];
      },
    };
    // A 2D context that accepts every call, so the stage paints under happy-dom.
    stubCanvasContext();
    const frames = fakeFrames(engine);
    const stage = mount(frames);
    try {
      const canvas = document.querySelector("#specimenHelixCanvas") as HTMLCanvasElement;
      frames.run();
      pointer(canvas, "pointermove", { clientX: 40, clientY: 40 });
      expect(calls.at(-1)).toEqual({ focused: -1, hovered: 2 });
      pointer(bar(2), "pointerdown");
      pointer(bar(2), "pointerup");
      pointer(bar(2), "pointerleave");
      frames.run();
      expect(calls.at(-1)?.focused).toBe(1);
    } finally {
      stage.dispose();
    }
  });
});

describe("the probe and the callouts", () => {
  it("follow the hovered judgment and the locked one without a rebuild", () => {
    const frames = fakeFrames();
    const stage = mount(frames);
    try {
      const probe = () => document.querySelector<HTMLElement>(".specimen-band-probe");
      const callouts = () => document.querySelector(".specimen-callouts")?.textContent ?? "";
      expect(probe()?.hidden).toBe(true);
      const global = callouts();
      pointer(bar(2), "pointermove");
      const second = { top: probe()?.style.top, hidden: probe()?.hidden, text: callouts() };
      pointer(bar(3), "pointermove");
      const third = { top: probe()?.style.top, hidden: probe()?.hidden, text: callouts() };
      expect(second.hidden).toBe(false);
      expect(third.hidden).toBe(false);
      expect(third.top).not.toBe(second.top);
      expect(second.text).not.toBe(global);
      pointer(bar(3), "pointerdown");
      pointer(bar(3), "pointerup");
      pointer(bar(3), "pointerleave");
      expect(probe()?.style.top).toBe(third.top);
    } finally {
      stage.dispose();
    }
  });
});

describe("reduced motion", () => {
  it("repaints a wheel zoom and setZoom at once, and turns a locked judgment into view at once", () => {
    const cameras: Array<{ zoom: unknown; yaw: unknown }> = [];
    const engine: StageEngine = {
      renderBackdrop: () => true,
      renderScene: (...args: unknown[]) => {
        const camera = args[3] as Record<string, unknown>;
        cameras.push({ zoom: camera["zoom"] ?? camera["scale"], yaw: camera["yaw"] });
        return [];
      },
    };
    stubCanvasContext();
    const frames = fakeFrames(engine);
    frames.reduced.value = true;
    const stage = mount(frames);
    try {
      const canvas = document.querySelector("#specimenHelixCanvas") as HTMLCanvasElement;
      const before = cameras.length;
      canvas.dispatchEvent(new WheelEvent("wheel", { deltaY: -160, bubbles: true, cancelable: true }));
      expect(stage.getZoom().zoomMult).toBe(stage.getZoom().targetZoomMult);
      expect(stage.getZoom().zoomMult).toBeGreaterThan(1);
      expect(cameras.length).toBeGreaterThan(before);
      expect(frames.pending.size).toBe(0);

      const yawBefore = cameras.at(-1)?.yaw;
      stage.setZoom(2, 3);
      expect(stage.getZoom()).toMatchObject({ zoomMult: 2, targetZoomMult: 2, focusedIdx: 3 });
      expect(cameras.at(-1)?.yaw).not.toEqual(yawBefore);
    } finally {
      stage.dispose();
    }
  });
});

describe("zoom, escape and full screen", () => {
  it("wheel zoom stops at 1.85, or 2.15 while locked, and is prevented from scrolling", () => {
    const frames = fakeFrames(recordingEngine());
    const stage = mount(frames);
    const canvas = document.querySelector("#specimenHelixCanvas") as HTMLCanvasElement;
    const wheel = () => {
      const event = new WheelEvent("wheel", { deltaY: -160, bubbles: true, cancelable: true });
      canvas.dispatchEvent(event);
      return event.defaultPrevented;
    };
    for (let i = 0; i < 20; i += 1) expect(wheel()).toBe(true);
    expect(stage.getZoom().targetZoomMult).toBe(1.85);
    pointer(bar(1), "pointerdown");
    pointer(bar(1), "pointerup");
    for (let i = 0; i < 20; i += 1) wheel();
    expect(stage.getZoom().targetZoomMult).toBe(2.15);
    stage.dispose();
  });

  it("without WebGL the wheel does not zoom and the page may scroll", () => {
    const frames = fakeFrames(null);
    const stage = mount(frames);
    const event = new WheelEvent("wheel", { deltaY: -160, bubbles: true, cancelable: true });
    document.querySelector("#specimenHelixCanvas")?.dispatchEvent(event);
    expect([event.defaultPrevented, stage.getZoom().targetZoomMult]).toEqual([false, 1]);
    stage.dispose();
  });

  it("Escape leaves full screen keeping the lock, then clears the lock", () => {
    const frames = fakeFrames();
    const stage = mount(frames);
    pointer(bar(2), "pointerdown");
    pointer(bar(2), "pointerup");
    (document.querySelector("[data-specimen-fullscreen]") as HTMLElement).click();
    const stageEl = document.querySelector("[data-specimen-stage]");
    expect(stageEl?.classList.contains("is-fullscreen")).toBe(true);
    expect(document.documentElement.getAttribute("data-specimen-fs")).toBe("true");
    expect(document.querySelector("[data-specimen-fullscreen]")?.textContent).toBe("退出全屏");
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    expect(stageEl?.classList.contains("is-fullscreen")).toBe(false);
    expect(document.documentElement.hasAttribute("data-specimen-fs")).toBe(false);
    expect(stage.getZoom().focusedIdx).toBe(2);
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    expect(stage.getZoom().focusedIdx).toBeNull();
    stage.dispose();
  });

  it("setZoom above 1.18 with nothing focused locks the first hub or position 1", () => {
    const frames = fakeFrames(recordingEngine());
    const stage = mount(frames);
    stage.setZoom(3);
    expect(stage.getZoom()).toMatchObject({ targetZoomMult: 2.15, focusedIdx: 1 });
    stage.dispose();
  });
});

describe("chapters and page parts", () => {
  it("steps through every chapter and back to the global view, keeping the bands unless their structure changes", () => {
    const frames = fakeFrames();
    const stage = mount(frames);
    const counter = () => document.querySelector("[data-specimen-chapter-count]")?.textContent;
    const chapters = document.querySelectorAll("[data-specimen-chapter-jump]").length - 1;
    expect(chapters).toBeGreaterThan(0);
    const global = counter();
    const next = document.querySelector('[data-specimen-chapter="1"]') as HTMLElement;
    const seen: (string | null | undefined)[] = [];
    for (let i = 0; i < chapters; i += 1) {
      next.click();
      seen.push(counter());
    }
    expect(seen.at(-1)).toBe(`${String(chapters).padStart(2, "0")} / ${String(chapters).padStart(2, "0")}`);
    next.click();
    expect(counter()).toBe(global);
    const band = document.querySelector("[data-specimen-band-idx]");
    pointer(bar(2), "pointermove");
    expect(document.querySelector("[data-specimen-band-idx]")).toBe(band);
    expect(document.querySelector('[data-specimen-band-idx="2"]')?.classList.contains("is-focused")).toBe(true);
    expect(document.querySelector("[data-specimen-overview-status]")?.classList.contains("is-focus-badge")).toBe(true);
    stage.dispose();
  });
});

describe("scene clicks, overview and the shared engine", () => {
  it("a click on empty scene clears the lock; a drag rotates instead", () => {
    const frames = fakeFrames();
    const stage = mount(frames);
    const canvas = document.querySelector("#specimenHelixCanvas") as HTMLCanvasElement;
    pointer(bar(2), "pointerdown");
    pointer(bar(2), "pointerup");
    pointer(canvas, "pointerdown", { clientX: 10, clientY: 10 });
    pointer(canvas, "pointermove", { clientX: 60, clientY: 10 });
    pointer(canvas, "pointerup", { clientX: 60, clientY: 10 });
    expect(stage.getZoom().focusedIdx).toBe(2);
    pointer(canvas, "pointerdown", { clientX: 10, clientY: 10 });
    pointer(canvas, "pointerup", { clientX: 12, clientY: 11 });
    expect(stage.getZoom().focusedIdx).toBeNull();
    stage.dispose();
  });

  it("holds a deferred overview until it is finished, merging updates meanwhile", () => {
    const frames = fakeFrames();
    document.body.innerHTML = renderSpecimenPage(asset, whole, { deferOverview: true });
    const stage = mountSpecimenView(document.body, { asset, whole, deferOverview: true }, {}, frames.env);
    expect(stage.overviewPending).toBe(true);
    expect(stage.hydrationQueue()).toHaveLength(4);
    stage.updateSnapshot({ asset, whole, cachedJudgments: cache });
    expect(stage.overviewPending).toBe(true);
    stage.finishOverview({ asset, whole, cachedJudgments: cache });
    expect(stage.overviewPending).toBe(false);
    expect(stage.hydrationQueue()).toEqual([]);
    stage.dispose();
  });

  it("releases the shared engine 15 s after the last stage goes, unless a new stage takes it first", () => {
    vi.useFakeTimers();
    try {
      const frames = fakeFrames(recordingEngine());
      const release = vi.fn();
      const env = { ...frames.env, releaseEngine: release };
      document.body.innerHTML = renderSpecimenPage(asset, whole, { cachedJudgments: cache });
      const one = mountSpecimenView(document.body, { asset, whole, cachedJudgments: cache }, {}, env);
      const two = mountSpecimenView(document.body, { asset, whole, cachedJudgments: cache }, {}, env);
      one.dispose();
      two.dispose();
      vi.advanceTimersByTime(14_000);
      const three = mountSpecimenView(document.body, { asset, whole, cachedJudgments: cache }, {}, env);
      vi.advanceTimersByTime(5_000);
      expect(release).not.toHaveBeenCalled();
      three.dispose();
      vi.advanceTimersByTime(15_000);
      expect(release).toHaveBeenCalledTimes(1);
    } finally {
      vi.useRealTimers();
    }
  });
});

it("an element without a stage gives a controller that does nothing", () => {
  const host = document.createElement("div");
  const stage = mountSpecimenView(host, { asset, whole }, {}, fakeFrames().env);
  expect(stage.hydrationQueue()).toEqual([]);
  expect(stage.overviewPending).toBe(false);
});
