// The stage's timeline: the arrival sketch and the reveal of the overview once
// its judgments have been hydrated, and the animation-frame loop that eases
// the camera, focus and zoom. The loop runs only while the stage can be seen:
// not under reduced motion, in a hidden or unfocused window, or behind an open
// dialog.

import { TILT_REST, ease, focusWeightTarget, shortestAngle } from "./atlas-stage-math";
import type { SpecimenSnapshot } from "./atlas-stage-types";
import { active, anchorOf, focused, listen, rebuild, type StageRuntime } from "./atlas-stage-runtime";

/** How long the arrival sketch draws before the overview may be revealed. */
const SKETCH_MS = 2460;
/** How long the reveal takes to finish the arrival once it starts. */
const REVEAL_MS = 540;

/**
 * How far the arrival has come, 0 to 1: the sketch reaches `sketchShare` over
 * SKETCH_MS, then the reveal runs from `revealFrom` to the end over REVEAL_MS.
 */
function arrivalAt(rt: StageRuntime, now: number, sketchShare: number, revealFrom: number, revealShare: number): number {
  const { revealAt } = rt.state;
  return revealAt === null
    ? (sketchShare * (now - rt.start)) / SKETCH_MS
    : Math.min(1, revealFrom + (revealShare * (now - revealAt)) / REVEAL_MS);
}

/** Starts the reveal once the sketch is done and the overview is in, applying any held snapshot. */
function reveal(rt: StageRuntime, now: number): void {
  const st = rt.state;
  if (st.revealAt !== null) return;
  const sketchDone = !rt.animateArrival || now - rt.start >= SKETCH_MS;
  if (sketchDone && (!st.overviewPending || st.finishedArrived)) {
    st.revealAt = now;
    if (st.pendingSnapshot) {
      const snapshot = st.pendingSnapshot;
      st.pendingSnapshot = null;
      st.overviewPending = false;
      rebuild(rt, snapshot);
      rt.hooks.applySelection();
    }
  }
}

/** The hydrated overview has arrived; it shows now, or when the sketch is done. */
function finishOverview(rt: StageRuntime, snapshot: SpecimenSnapshot): void {
  const st = rt.state;
  if (!st.alive) return;
  st.pendingSnapshot = snapshot;
  st.finishedArrived = true;
  if (!rt.animateArrival || st.revealAt !== null) {
    st.pendingSnapshot = null;
    st.overviewPending = false;
    rebuild(rt, snapshot);
    st.revealAt ??= rt.env.now();
    rt.hooks.applySelection();
  }
}

/** A newer snapshot; while the overview is pending it is merged into the held one. */
function updateSnapshot(rt: StageRuntime, snapshot: SpecimenSnapshot, opts: { paint?: boolean }): void {
  const st = rt.state;
  if (!st.alive) return;
  if (st.overviewPending) {
    st.pendingSnapshot = { ...(st.pendingSnapshot ?? {}), ...snapshot };
    return;
  }
  rebuild(rt, snapshot);
  if (opts.paint !== false) rt.hooks.applySelection();
}

function dialogOpen(doc: Document): boolean {
  return doc.querySelector("dialog[open]") !== null;
}

function canAnimate(rt: StageRuntime): boolean {
  const { doc, canvas } = rt;
  return (
    rt.state.alive &&
    !rt.env.reducedMotion() &&
    canvas !== null &&
    canvas.isConnected &&
    doc.visibilityState === "visible" &&
    doc.hasFocus() &&
    !dialogOpen(doc)
  );
}

function step(rt: StageRuntime): void {
  const st = rt.state;
  st.frame = null;
  if (!canAnimate(rt)) return;
  st.focusMix = ease(st.focusMix, focused(st) !== null ? 1 : 0, 0.16);
  st.lockDim = ease(st.lockDim, st.locked !== null ? 1 : 0, 0.14);
  st.zoom = ease(st.zoom, st.targetZoom, 0.16);
  const f = focused(st);
  const anchor = f !== null ? anchorOf(rt, f) : null;
  const pull = Math.min(1, Math.max(0, (st.zoom - 1) / 1.15));
  for (let k = 0; k < 3; k += 1) st.focusTarget[k] = ease(st.focusTarget[k] ?? 0, (anchor?.[k] ?? 0) * pull, 0.18);
  const a = active(st);
  const chapter = st.model.chapters.find((c) => c.id === st.activeChapter);
  const { weights } = st;
  for (let i = 0; i < weights.length; i += 1) {
    const idx = i + 1;
    const inChapter = !chapter || (idx >= chapter.start && idx <= chapter.end);
    weights[i] = ease(weights[i] ?? 1, focusWeightTarget(inChapter, a !== null && a !== idx), 0.16);
  }
  if (!st.dragging) {
    const idleGlobal = a === null && st.activeChapter === 0;
    if (st.targetYaw !== null) {
      const d = shortestAngle(st.yaw, st.targetYaw);
      st.yaw += d * 0.16;
      st.tilt += (st.targetTilt - st.tilt) * 0.14;
      if (idleGlobal && Math.abs(d) < 0.002) st.targetYaw = null;
    } else if (idleGlobal) {
      st.yaw += st.spin;
      st.spin = 0.94 * st.spin + 0.06 * rt.idleSpin;
      st.tilt += (TILT_REST - st.tilt) * 0.05;
    } else {
      st.tilt += (st.targetTilt - st.tilt) * 0.14;
    }
  }
  const elapsed = rt.env.now() - rt.start;
  rt.hooks.paintCurve(rt.animateArrival && elapsed < SKETCH_MS ? Math.max(0.12, elapsed / SKETCH_MS) : 1);
  rt.hooks.paintScene();
  schedule(rt);
}

/** Queues the next frame, unless one is queued or the stage cannot be seen. */
function schedule(rt: StageRuntime): void {
  if (rt.state.frame !== null || !canAnimate(rt)) return;
  rt.state.frame = rt.env.requestFrame(() => step(rt));
}

/** Resumes the loop if the stage can be seen again, else drops the queued frame. */
function reevaluate(rt: StageRuntime): void {
  if (canAnimate(rt)) schedule(rt);
  else if (rt.state.frame !== null) {
    rt.env.cancelFrame(rt.state.frame);
    rt.state.frame = null;
  }
}

/** Follows whatever decides whether the stage can be seen; returns the stopper for the rest. */
function watchVisibility(rt: StageRuntime): () => void {
  const { doc, win, env } = rt;
  const recheck = () => reevaluate(rt);
  listen(rt, doc, "visibilitychange", recheck);
  listen(rt, win, "blur", recheck);
  listen(rt, win, "focus", () => {
    recheck();
    rt.hooks.paintScene();
  });
  const stopReduced = env.onReducedMotionChange?.(() => {
    if (env.reducedMotion()) rt.state.weights = rt.state.weights.map(() => 1);
    recheck();
    rt.hooks.paintScene();
  });
  const MutationObs = win?.MutationObserver;
  const dialogs = MutationObs && doc.body ? new MutationObs(recheck) : null;
  if (dialogs && doc.body) dialogs.observe(doc.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["open"] });
  return () => {
    stopReduced?.();
    dialogs?.disconnect();
  };
}

/**
 * Under reduced motion nothing eases: the zoom, the turn towards the active
 * judgment and the focus point take their targets at once, for the next paint.
 */
function settleAtOnce(rt: StageRuntime): void {
  const st = rt.state;
  st.zoom = st.targetZoom;
  if (st.targetYaw !== null) st.yaw = st.targetYaw;
  st.tilt = st.targetTilt;
  const f = focused(st);
  const anchor = f !== null ? anchorOf(rt, f) : null;
  const pull = Math.min(1, Math.max(0, (st.zoom - 1) / 1.15));
  for (let k = 0; k < 3; k += 1) st.focusTarget[k] = (anchor?.[k] ?? 0) * pull;
}

export { SKETCH_MS, arrivalAt, finishOverview, reveal, schedule, settleAtOnce, updateSnapshot, watchVisibility };
