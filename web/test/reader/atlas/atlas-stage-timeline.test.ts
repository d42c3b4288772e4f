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

const catalog = ["a", "b", "c"].map((k) => ({ id: `judgment:${k}`, question: `问题${k}` }));
const cache = new Map<string, unknown>(catalog.map((c) => [c.id, judgment(c.id)]));
const whole = { relations: [] };
const asset = { id: "asset:arrival", title: "到场", catalog, file: { name: "arrival.velm", sha256: "fedcba9876543210" } };

/** Page services on a hand-set clock, with frames run on request. */
function stageServices(reducedMotion = false, engine: StageEngine | null = null) {
  const pending = new Map<number, () => void>();
  const clock = { now: 0 };
  let next = 1;
  const env: Partial<StageEnvironment> = {
    requestFrame: (cb) => {
      const id = next++;
      pending.set(id, () => cb(clock.now));
      return id;
    },
    cancelFrame: (id) => void pending.delete(id),
    now: () => clock.now,
    acquireEngine: () => engine,
    releaseEngine: () => undefined,
    reducedMotion: () => reducedMotion,
  };
  const runFrames = () => {
    const batch = [...pending.values()];
    pending.clear();
    for (const frame of batch) frame();
  };
  return { env, clock, runFrames };
}

function mountArriving(env: Partial<StageEnvironment>) {
  document.body.innerHTML = renderSpecimenPage(asset, whole, { deferOverview: true });
  return mountSpecimenView(document.body, { asset, whole, deferOverview: true, animateArrival: true }, {}, env);
}

beforeEach(() => {
  useLanguage("zh");
  vi.spyOn(document, "hasFocus").mockReturnValue(true);
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "visible" });
});
afterEach(() => {
  vi.restoreAllMocks();
  document.body.innerHTML = "";
});

describe("arrival and overview reveal", () => {
  it("holds a finished overview until the arrival sketch has drawn, then shows it on the next frame", () => {
    const { env, clock, runFrames } = stageServices();
    const stage = mountArriving(env);
    clock.now = 100;
    stage.finishOverview({ asset, whole, cachedJudgments: cache });
    runFrames();
    expect(stage.overviewPending).toBe(true);
    expect(stage.hydrationQueue()).toEqual(["judgment:a", "judgment:b", "judgment:c"]);
    clock.now = 5_000;
    runFrames();
    expect(stage.overviewPending).toBe(false);
    expect(stage.hydrationQueue()).toEqual([]);
    stage.dispose();
  });

  it("merges snapshots sent while the overview is held into the one it shows", () => {
    const { env, clock, runFrames } = stageServices();
    const stage = mountArriving(env);
    stage.finishOverview({ asset, whole });
    stage.updateSnapshot({ asset, whole, cachedJudgments: cache });
    expect(stage.overviewPending).toBe(true);
    clock.now = 5_000;
    runFrames();
    expect(stage.overviewPending).toBe(false);
    expect(stage.hydrationQueue()).toEqual([]);
    stage.dispose();
  });

  it("starts the reveal when the overview arrives, not when a sketch that ended earlier did", () => {
    const arrivals: number[] = [];
    const engine: StageEngine = {
      renderBackdrop: () => true,
      renderScene: (...args) => {
        arrivals.push(args[10] ?? 1);
        return [];
      },
    };
    // The scene canvas needs a 2D context to hand the engine; the test page has none.
    const sceneContext = {} as CanvasRenderingContext2D;
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(function (this: HTMLCanvasElement) {
      return this.id === "specimenHelixCanvas" ? sceneContext : null;
    } as typeof HTMLCanvasElement.prototype.getContext);
    const { env, clock, runFrames } = stageServices(false, engine);
    const stage = mountArriving(env);
    clock.now = 5_000;
    runFrames();
    expect(stage.overviewPending).toBe(true);
    clock.now = 6_000;
    stage.finishOverview({ asset, whole, cachedJudgments: cache });
    runFrames();
    expect(stage.overviewPending).toBe(false);
    expect(arrivals.at(-1)).toBeCloseTo(0.78, 6);
    clock.now = 7_000;
    runFrames();
    expect(arrivals.at(-1)).toBe(1);
    stage.dispose();
  });

  it("under reduced motion skips the sketch and shows a finished overview at once", () => {
    const { env, runFrames } = stageServices(true);
    const stage = mountArriving(env);
    stage.finishOverview({ asset, whole, cachedJudgments: cache });
    runFrames();
    expect(stage.overviewPending).toBe(false);
    expect(stage.hydrationQueue()).toEqual([]);
    stage.dispose();
  });
});
