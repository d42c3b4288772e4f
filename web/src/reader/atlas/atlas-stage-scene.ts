// Paints the stage's scene: the WebGL ribbon with its backdrop and close-up
// overlay when the shared engine exists, else the canvas helix. Each paint
// also keeps the hit areas that pointer picking reads.

import { renderTopologicalHelix, type HelixContext } from "./helix-paint";
import { computeRibbonFraming, makeRibbonCamera } from "./ribbon-camera";
import { resolveActiveViewStyle } from "./ribbon-styles";
import type { StageMetrics } from "./atlas-stage-types";
import { active, canvasSize, focused, pixelRatio, themeOf, type StageRuntime } from "./atlas-stage-runtime";
import { arrivalAt, reveal } from "./atlas-stage-timeline";

/**
 * Comes back in a moment to go on with a scene the engine draws in steps: a
 * task, not a frame, since a frame can wait long on a busy page. These tasks
 * go on with a frame under way, one slice each; a paint from a frame or an
 * observer meanwhile leaves it to them, so no task runs two slices (a
 * frame's callbacks and observers run back to back), and the task that
 * mounts the stage runs none of a cold engine's.
 */
function finishLater(rt: StageRuntime, afterFrame = false): void {
  const st = rt.state;
  if (st.warming) return;
  st.warming = true;
  const queue = rt.env.queueTask ?? ((run: () => void) => void setTimeout(run, 0));
  const run = () => {
    st.warming = false;
    paintScene(rt, false, true);
  };
  // After the page's next frame, its drawing (a newly mounted page's first
  // layout and paint) is not in the same stall as the slice.
  if (afterFrame) rt.env.requestFrame(() => queue(run));
  else queue(run);
}

function paintScene(rt: StageRuntime, forceBackdrop = false, stepping = false): void {
  const { env, engine, doc, stage, canvas, backdrop } = rt;
  const st = rt.state;
  if (!st.alive || !canvas) return;
  const now = env.now();
  reveal(rt, now);
  const reduced = env.reducedMotion();
  const ratio = pixelRatio(env);
  const { w, h } = canvasSize(canvas, 120, 120, 520, 448);
  // A canvas's size is set only when it changes: each assignment, even of
  // the same value, reallocates and clears its bitmap. Every paint below
  // covers the whole bitmap (the engine clears before its copy).
  const cw = Math.round(w * ratio);
  const ch = Math.round(h * ratio);
  if (canvas.width !== cw) canvas.width = cw;
  if (canvas.height !== ch) canvas.height = ch;
  const ctx = canvas.getContext("2d");
  if (!ctx) return;
  const time = reduced ? 0 : (now - rt.start) / 1000;
  const theme = themeOf(doc);
  const focus = focused(st);
  const noArrival = !rt.animateArrival || reduced;

  if (engine) {
    const styleId = resolveActiveViewStyle(theme, { root: doc.documentElement, settings: st.viewSettings });
    const framing = computeRibbonFraming(w, h);
    const stageBox = stage.getBoundingClientRect();
    const canvasBox = canvas.getBoundingClientRect();
    const offX = canvasBox.left - stageBox.left;
    const offY = canvasBox.top - stageBox.top;
    const metrics: StageMetrics = {
      stageW: stageBox.width || w,
      stageH: stageBox.height || h,
      helixCx: offX + w / 2,
      helixCy: offY + h / 2,
      causticR: framing.reticleR,
      subW: w,
      subH: h,
      offX,
      offY,
    };
    // The backdrop canvas covers the whole stage, so its bitmap takes the
    // stage's pixel size; left at the default 300×150 it would show only the
    // corner of the frame the engine draws, stretched over the stage.
    if (backdrop) {
      const bw = Math.max(1, Math.round(metrics.stageW * ratio));
      const bh = Math.max(1, Math.round(metrics.stageH * ratio));
      if (backdrop.width !== bw) backdrop.width = bw;
      if (backdrop.height !== bh) backdrop.height = bh;
    }
    const key = [styleId, backdrop?.width, backdrop?.height, metrics.helixCx.toFixed(1), metrics.helixCy.toFixed(1), framing.reticleR.toFixed(1), ratio].join("|");
    // A cold engine draws its first scene over several frames; the stage's
    // backdrop waits for it, so no frame pays for both.
    const cold = engine.warm === false;
    // A frame under way is finished first; whatever asked for this paint is
    // drawn by the frame after it.
    const busy = engine.busy === true;
    if (engine.renderSceneInSteps && (cold || busy) && !stepping) {
      if (cold) st.lastBackdropKey = "";
      if (busy) st.repaint = true;
      // A cold engine with nothing under way begins once the page has drawn.
      finishLater(rt, cold && !busy);
      return;
    }
    if (cold) st.lastBackdropKey = "";
    else if (!busy && backdrop && (forceBackdrop || key !== st.lastBackdropKey)) {
      const bctx = backdrop.getContext("2d");
      if (bctx && engine.renderBackdrop(bctx, styleId, metrics, ratio)) {
        st.lastBackdropKey = key;
        stage.classList.add("has-webgl-backdrop");
        // The backdrop after a first scene drawn in steps is the engine's
        // first copy of the stage's size; the scene goes on in a task of its
        // own.
        if (st.steppedScene) {
          st.steppedScene = false;
          finishLater(rt);
          return;
        }
      }
    }
    const arrival = noArrival ? 1 : arrivalAt(rt, now, 0.78, 0.78, 0.22);
    const dim = reduced ? (st.locked !== null ? 1 : 0) : st.lockDim;
    const breathe = !st.dragging && focus === null && st.activeChapter === 0 && st.zoom <= 1.06 ? 0.02 * Math.sin(0.62 * time) : 0;
    const camera = makeRibbonCamera(st.yaw, st.tilt + breathe, framing.zoomFactor * st.zoom, w, h, st.focusTarget);
    // The engine's focus is the judgment pointed at in the bars or locked; a
    // judgment hovered in the scene itself is only its hover.
    const selected = active(st);
    const hoverIdx = st.dragging ? -1 : (st.hoveredScene ?? st.hoveredIndex ?? 0) - 1;
    const args = [ctx, styleId, st.ribbon, camera, metrics, ratio, time, (selected ?? 0) - 1, hoverIdx, st.activeChapter, arrival, dim] as const;
    // A frame drawn in steps ends in a later paint; the readout over it is
    // drawn for the camera and state the frame began with.
    if (engine.busy !== true) st.drawing = { camera, selected, zoom: st.zoom, time, dim, arrival };
    const drawing = st.drawing ?? { camera, selected, zoom: st.zoom, time, dim, arrival };
    const result = engine.renderSceneInSteps ? engine.renderSceneInSteps(...args) : engine.renderScene(...args);
    if (result === undefined) {
      finishLater(rt);
      return;
    }
    if (st.repaint) {
      st.repaint = false;
      finishLater(rt);
    }
    if (cold && result) {
      // The first scene is there; its backdrop follows in a task of its own,
      // also when no frame is coming (reduced motion).
      st.steppedScene = true;
      finishLater(rt);
    }
    if (result) {
      if (drawing.selected !== null && drawing.dim > 0.04 && env.drawOverlay) {
        ctx.save();
        ctx.scale(ratio, ratio);
        env.drawOverlay(ctx, w, h, ratio, theme, st.model, st.ribbon, drawing.camera, drawing.selected - 1, drawing.zoom, drawing.time, drawing.dim, st.card);
        ctx.restore();
      } else {
        st.card.init = false;
      }
      st.hits = result;
      if (drawing.arrival >= 1) st.arrivalScene = null;
      return;
    }
  }
  stage.classList.remove("has-webgl-backdrop");
  const arrival = noArrival ? 1 : arrivalAt(rt, now, 0.65, 0.66, 0.34);
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.clearRect(0, 0, cw, ch);
  ctx.save();
  ctx.scale(ratio, ratio);
  st.hits = renderTopologicalHelix(ctx as unknown as HelixContext, w, h, st.scene, {
    theme,
    rotY: st.yaw,
    tiltX: st.tilt,
    activeChapterId: st.activeChapter,
    focusIdx: focus,
    focusMix: st.focusMix,
    focusWeights: st.weights,
    arrival,
    arrivalScene: st.arrivalScene,
  }, time);
  ctx.restore();
}

export { paintScene };
