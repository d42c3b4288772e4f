// What the stage has selected: the previewed and locked positions and the
// active chapter, and where the camera turns to show them. Every change asks
// for the details of a position not yet decoded and refreshes the readouts.

import { TILT_REST, rotationTowards } from "./atlas-stage-math";
import { active, anchorOf, rowOf, type StageRuntime } from "./atlas-stage-runtime";
import { applySelection } from "./atlas-stage-readouts";
import { settleAtOnce } from "./atlas-stage-timeline";

function rotateTo(rt: StageRuntime, idx: number): void {
  const point = anchorOf(rt, idx);
  if (!point) return;
  const r = rotationTowards(point, rt.engine !== null);
  if (r.yaw !== null) rt.state.targetYaw = r.yaw;
  rt.state.targetTilt = r.tilt;
}

function afterChange(rt: StageRuntime): void {
  const st = rt.state;
  const a = active(st);
  if (a !== null) rotateTo(rt, a);
  else if (st.activeChapter === 0) {
    st.targetYaw = null;
    st.targetTilt = TILT_REST;
  }
  // Under reduced motion the active judgment is turned into view at once.
  if (rt.env.reducedMotion()) settleAtOnce(rt);
  const row = rowOf(st, a);
  if (row && (!row.decoded || row.statementLead === "")) rt.callbacks.onInspectJudgment?.(row.id);
  applySelection(rt);
}

/** Previews a position under the pointer, or ends the preview with null. */
function preview(rt: StageRuntime, idx: number | null): void {
  const st = rt.state;
  if (idx !== null && idx === st.ignoreHoverOn) return;
  if (idx !== st.ignoreHoverOn) st.ignoreHoverOn = null;
  if (st.hoveredIndex === idx) return;
  st.hoveredIndex = idx;
  afterChange(rt);
}

/** Locks a position; locking the locked one again releases it, unless forced. */
function lock(rt: StageRuntime, idx: number, force = false): void {
  const st = rt.state;
  if (st.locked === idx && !force) {
    st.locked = null;
    st.hoveredIndex = null;
  } else {
    st.locked = idx;
  }
  afterChange(rt);
}

/** Back to the whole view at rest zoom, keeping the active chapter. */
function clearLock(rt: StageRuntime): void {
  const st = rt.state;
  st.locked = null;
  st.hoveredIndex = null;
  if (st.activeChapter === 0) st.targetYaw = null;
  st.targetZoom = 1;
  afterChange(rt);
}

/** Shows one chapter, or the whole document for an id that is not a chapter. */
function selectChapter(rt: StageRuntime, id: number): void {
  const st = rt.state;
  st.activeChapter = st.model.chapters.some((c) => c.id === id) ? id : 0;
  st.hoveredIndex = null;
  st.locked = null;
  const chapter = st.model.chapters.find((c) => c.id === st.activeChapter);
  if (chapter) rotateTo(rt, Math.round((chapter.start + chapter.end) / 2));
  else {
    st.targetYaw = null;
    st.targetTilt = TILT_REST;
  }
  applySelection(rt);
}

export { clearLock, lock, preview, selectChapter };
