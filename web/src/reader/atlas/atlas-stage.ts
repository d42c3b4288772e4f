// The interactive atlas stage: brings the rendered atlas page to life. It
// paints the scene (the WebGL ribbon when the shared engine exists, else the
// canvas helix) and the distribution curve, follows hover, lock, scrubbing,
// drag rotation, wheel and pinch zoom, chapters and full screen, and runs its
// animation-frame loop only while the stage can be seen.
//
// This module mounts a stage and hands back its controller; the parts live
// beside it: the shared state (atlas-stage-runtime), the arrival and frame
// loop (atlas-stage-timeline), scene painting (atlas-stage-scene), the curve
// and markup readouts (atlas-stage-readouts), the selection
// (atlas-stage-selection) and input (atlas-stage-gestures).

import { hydrationOrder } from "./atlas-stage-math";
import { getSharedWebGLHelixEngine, releaseSpecimenResources } from "./atlas-webgl";
import { drawSemanticLodOverlay } from "./atlas-overlay";
import { getSettings, onSettingsChange } from "../settings/settings";
import type {
  MountOptions,
  OverlayPainter,
  SpecimenSnapshot,
  SpecimenStage,
  StageCallbacks,
  StageEngine,
  StageEnvironment,
  StageMetrics,
} from "./atlas-stage-types";
import { active, openStage, rowOf, type StageRuntime } from "./atlas-stage-runtime";
import { finishOverview, schedule, settleAtOnce, updateSnapshot, watchVisibility } from "./atlas-stage-timeline";
import { paintScene } from "./atlas-stage-scene";
import { applySelection, paintCurve, setFullscreen } from "./atlas-stage-readouts";
import { lock } from "./atlas-stage-selection";
import { wireGestures } from "./atlas-stage-gestures";

/** How long the shared engine is kept after the last stage goes, for a stage that follows soon. */
const RELEASE_DELAY_MS = 15_000;

let mountCount = 0;
let releaseTimer: ReturnType<typeof setTimeout> | null = null;

// Tasks posted through a message channel: a chain of timers of 0 ms is held
// to 4 ms a link once it is a few links deep, idle time a frame drawn over
// several tasks would wait out at each of them.
let posted: { port: MessagePort; runs: Array<() => void> } | null = null;
function postedTask(run: () => void): void {
  if (typeof MessageChannel !== "function") {
    setTimeout(run, 0);
    return;
  }
  if (posted === null) {
    const channel = new MessageChannel();
    const runs: Array<() => void> = [];
    channel.port1.onmessage = () => runs.shift()?.();
    posted = { port: channel.port2, runs };
  }
  posted.runs.push(run);
  posted.port.postMessage(null);
}

function defaultEnvironment(): StageEnvironment {
  const media = typeof matchMedia === "function" ? matchMedia("(prefers-reduced-motion: reduce)") : null;
  return {
    requestFrame: (cb) => requestAnimationFrame(cb),
    cancelFrame: (h) => cancelAnimationFrame(h),
    queueTask: postedTask,
    now: () => performance.now(),
    acquireEngine: getSharedWebGLHelixEngine,
    releaseEngine: releaseSpecimenResources,
    reducedMotion: () => media?.matches ?? false,
    onReducedMotionChange: (listener) => {
      media?.addEventListener("change", listener);
      return () => media?.removeEventListener("change", listener);
    },
    pixelRatio: () => Math.min(2, globalThis.devicePixelRatio || 1),
    drawOverlay: drawSemanticLodOverlay,
    settings: getSettings,
    onSettingsChange: (listener) => onSettingsChange(listener),
  };
}

const NOOP_STAGE: SpecimenStage = Object.freeze({
  overviewPending: false,
  hydrationQueue: () => [],
  finishOverview: () => undefined,
  updateSnapshot: () => undefined,
  setFullscreen: () => undefined,
  setZoom: () => undefined,
  getZoom: () => ({ zoomMult: 1, targetZoomMult: 1, focusedIdx: null }),
  updateTheme: () => undefined,
  dispose: () => undefined,
});

/** Takes the shared engine for a new stage, keeping it from a pending release. */
function leaseEngine(env: StageEnvironment): StageEngine | null {
  if (releaseTimer !== null) {
    clearTimeout(releaseTimer);
    releaseTimer = null;
  }
  mountCount += 1;
  return env.acquireEngine();
}

/** Gives the engine back; the last stage to go releases it after a delay. */
function returnEngine(env: StageEnvironment): void {
  mountCount = Math.max(0, mountCount - 1);
  if (mountCount === 0) {
    releaseTimer = setTimeout(() => {
      releaseTimer = null;
      env.releaseEngine();
    }, RELEASE_DELAY_MS);
  }
}

/** Repaints on theme, view style, settings and size changes; returns the stopper. */
function watchAppearance(rt: StageRuntime): () => void {
  const { doc, win, env, stage } = rt;
  const stopSettings = env.onSettingsChange?.(() => {
    rt.state.viewSettings = env.settings?.() ?? null;
    paintScene(rt, true);
  });
  const MutationObs = win?.MutationObserver;
  const themeObserver = MutationObs ? new MutationObs(() => paintScene(rt, true)) : null;
  themeObserver?.observe(doc.documentElement, { attributes: true, attributeFilter: ["data-theme", "data-view-style"] });
  const ResizeObs = (win as (Window & { ResizeObserver?: typeof ResizeObserver }) | null)?.ResizeObserver;
  const resize = ResizeObs ? new ResizeObs(() => paintScene(rt, true)) : null;
  resize?.observe(stage);
  return () => {
    stopSettings?.();
    themeObserver?.disconnect();
    resize?.disconnect();
  };
}

function mountSpecimenView(
  root: ParentNode,
  options: MountOptions,
  callbacks: StageCallbacks = {},
  environment: Partial<StageEnvironment> = {},
): SpecimenStage {
  const stage = root.querySelector<HTMLElement>("[data-specimen-stage]");
  if (!stage) return NOOP_STAGE;
  const env: StageEnvironment = { ...defaultEnvironment(), ...environment };
  const engine = leaseEngine(env);
  const rt: StageRuntime = openStage(stage, options, callbacks, env, engine, {
    paintScene: (forceBackdrop) => paintScene(rt, forceBackdrop),
    paintCurve: (sweep) => paintCurve(rt, sweep),
    applySelection: () => applySelection(rt),
    setFullscreen: (on, opts) => controller.setFullscreen(on, opts),
  });
  const st = rt.state;

  wireGestures(rt);
  const stopVisibility = watchVisibility(rt);
  const stopAppearance = watchAppearance(rt);

  const controller: SpecimenStage = {
    get overviewPending() {
      return st.overviewPending;
    },
    hydrationQueue: () => hydrationOrder(st.model),
    finishOverview: (snapshot) => finishOverview(rt, snapshot),
    updateSnapshot: (snapshot, opts = {}) => updateSnapshot(rt, snapshot, opts),
    setFullscreen: (onOff, opts = {}) => setFullscreen(rt, onOff, opts),
    setZoom(multiplier, position = null) {
      if (!st.alive) return;
      st.targetZoom = Math.min(2.15, Math.max(1, multiplier));
      if (position !== null && rowOf(st, position)) lock(rt, position, true);
      else if (st.targetZoom > 1.18 && active(st) === null && st.model.n > 0) {
        const hub = st.model.rows.find((row) => row.isHub);
        lock(rt, hub?.idx ?? 1, true);
      }
      if (env.reducedMotion()) {
        settleAtOnce(rt);
        paintScene(rt);
      }
      schedule(rt);
    },
    getZoom: () => ({ zoomMult: st.zoom, targetZoomMult: st.targetZoom, focusedIdx: active(st) }),
    updateTheme() {
      if (!st.alive) return;
      paintCurve(rt);
      paintScene(rt, true);
    },
    dispose() {
      if (!st.alive) return;
      controller.setFullscreen(false);
      st.alive = false;
      if (st.frame !== null) env.cancelFrame(st.frame);
      st.frame = null;
      for (const off of rt.listeners) off();
      stopVisibility();
      stopAppearance();
      returnEngine(env);
    },
  };

  applySelection(rt);
  schedule(rt);
  return controller;
}

export type { SpecimenStage, StageEngine, StageEnvironment, StageMetrics, SpecimenSnapshot, MountOptions, StageCallbacks, OverlayPainter };
export { mountSpecimenView };
