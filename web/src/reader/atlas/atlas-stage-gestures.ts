// The stage's pointer and keyboard input: hovering, pressing and scrubbing
// the position bars, spectrum and curve; dragging the scene to rotate it,
// picking in it and zooming it with the wheel or a pinch; the stage's buttons;
// and Escape.

import {
  bandIndexAt,
  barIndexAt,
  curveIndexAt,
  dragRotate,
  gestureZoomTarget,
  pickHit,
  stepChapter,
  wheelZoomTarget,
} from "./atlas-stage-math";
import { listen, rowOf, type StageRuntime } from "./atlas-stage-runtime";
import { schedule, settleAtOnce } from "./atlas-stage-timeline";
import { paintScene } from "./atlas-stage-scene";
import { clearLock, lock, preview, selectChapter } from "./atlas-stage-selection";

/** A click this soon after a press on a position source belongs to the press. */
const CLICK_AFTER_PRESS_MS = 350;
/** A scene press that moves less than this far is a click, not a drag. */
const CLICK_SLOP_PX = 5;

/** The position under the pointer on one of the position sources. */
function indexAt(rt: StageRuntime, source: HTMLElement, event: PointerEvent | MouseEvent): number {
  const n = rt.state.model.n;
  const rect = source.getBoundingClientRect();
  if (source === rt.chrom) return curveIndexAt(event.clientX - rect.left, rect.width, n);
  const ratio = rect.height > 0 ? (event.clientY - rect.top) / rect.height : 0;
  if (source.matches("[data-specimen-spectrum]")) return bandIndexAt(ratio, n);
  const bar = (event.target as Element | null)?.closest?.("[data-specimen-idx]");
  const fromBar = bar ? Number(bar.getAttribute("data-specimen-idx")) : NaN;
  return Number.isInteger(fromBar) && fromBar >= 1 ? fromBar : barIndexAt(ratio, n);
}

/** Bars, spectrum and curve: hover previews, a press locks, scrubbing locks each position passed. */
function wirePositionSources(rt: StageRuntime): void {
  const { env, stage, chrom, callbacks } = rt;
  const st = rt.state;
  let pressTime = -Infinity;
  let indexPressed: { source: HTMLElement; idx: number; moved: boolean; wasLocked: boolean } | null = null;

  const sources = [stage.querySelector<HTMLElement>(".specimen-index"), stage.querySelector<HTMLElement>("[data-specimen-spectrum]"), chrom].filter(
    (el): el is HTMLElement => el !== null,
  );
  for (const source of sources) {
    listen<PointerEvent>(rt, source, "pointermove", (event) => {
      const idx = indexAt(rt, source, event);
      if (idx < 1) return;
      if (indexPressed && indexPressed.source === source) {
        if (idx !== indexPressed.idx) {
          indexPressed.moved = true;
          indexPressed.idx = idx;
          lock(rt, idx, true);
        }
        return;
      }
      preview(rt, idx);
    });
    listen<PointerEvent>(rt, source, "pointerdown", (event) => {
      if (event.button !== 0) return;
      const idx = indexAt(rt, source, event);
      if (idx < 1) return;
      pressTime = env.now();
      indexPressed = { source, idx, moved: false, wasLocked: st.locked === idx };
      if (st.locked !== idx) lock(rt, idx, true);
      source.setPointerCapture?.(event.pointerId);
    });
    listen<PointerEvent>(rt, source, "pointerup", () => {
      const press = indexPressed;
      indexPressed = null;
      if (press && !press.moved && press.wasLocked) {
        st.ignoreHoverOn = press.idx;
        lock(rt, press.idx);
      }
    });
    listen<PointerEvent>(rt, source, "pointerleave", () => {
      if (!indexPressed) preview(rt, null);
    });
    listen<MouseEvent>(rt, source, "click", (event) => {
      if (env.now() - pressTime < CLICK_AFTER_PRESS_MS) event.preventDefault();
    });
  }
  listen<MouseEvent>(rt, stage.querySelector(".specimen-index"), "dblclick", (event) => {
    const bar = (event.target as Element | null)?.closest?.("[data-specimen-idx]");
    const row = bar ? rowOf(st, Number(bar.getAttribute("data-specimen-idx"))) : undefined;
    if (row) callbacks.onOpenJudgment?.(row.id);
  });
}

/** The scene: drag rotates, a click picks or clears, the wheel and a pinch zoom. */
function wireScene(rt: StageRuntime): void {
  const { env, canvas, callbacks } = rt;
  const st = rt.state;
  if (!canvas) return;
  let dragMoved = 0;
  let lastX = 0;
  let lastY = 0;
  let gestureStart = 1;

  listen<PointerEvent>(rt, canvas, "pointerdown", (event) => {
    st.dragging = true;
    dragMoved = 0;
    lastX = event.clientX;
    lastY = event.clientY;
    st.targetYaw = null;
  });
  listen<PointerEvent>(rt, canvas, "pointermove", (event) => {
    if (st.dragging) {
      const dx = event.clientX - lastX;
      const dy = event.clientY - lastY;
      lastX = event.clientX;
      lastY = event.clientY;
      dragMoved += Math.hypot(dx, dy);
      const r = dragRotate(st.yaw, st.tilt, dx, dy);
      st.yaw = r.yaw;
      st.tilt = r.tilt;
      st.spin = r.spin;
      paintScene(rt);
      return;
    }
    const rect = canvas.getBoundingClientRect();
    const hit = pickHit(st.hits, event.clientX - rect.left, event.clientY - rect.top);
    canvas.style.cursor = hit ? "pointer" : "grab";
    const idx = hit?.idx ?? null;
    if (idx !== st.hoveredScene) {
      st.hoveredScene = idx;
      paintScene(rt);
    }
  });
  listen<PointerEvent>(rt, canvas, "pointerup", (event) => {
    if (!st.dragging) return;
    st.dragging = false;
    if (dragMoved < CLICK_SLOP_PX) {
      const rect = canvas.getBoundingClientRect();
      const hit = pickHit(st.hits, event.clientX - rect.left, event.clientY - rect.top);
      if (hit) lock(rt, hit.idx);
      else clearLock(rt);
    }
  });
  listen<PointerEvent>(rt, canvas, "pointerleave", () => {
    st.dragging = false;
    if (st.hoveredScene !== null) {
      st.hoveredScene = null;
      paintScene(rt);
    }
  });
  listen<MouseEvent>(rt, canvas, "dblclick", () => {
    const row = rowOf(st, st.hoveredScene ?? st.locked);
    if (row) callbacks.onOpenJudgment?.(row.id);
  });

  // Zoom needs the ribbon engine; without it the wheel is left to scroll the page.
  const zoomable = (): boolean => rt.engine !== null && st.model.n > 0;
  listen<WheelEvent>(
    rt,
    canvas,
    "wheel",
    (event) => {
      if (!zoomable()) return;
      event.preventDefault();
      st.targetZoom = wheelZoomTarget(st.targetZoom, event.deltaY, event.ctrlKey, st.locked !== null);
      if (env.reducedMotion()) {
        settleAtOnce(rt);
        paintScene(rt);
      }
      schedule(rt);
    },
    { passive: false },
  );
  listen<Event & { scale?: number }>(rt, canvas, "gesturestart", (event) => {
    if (!zoomable()) return;
    event.preventDefault();
    gestureStart = st.targetZoom;
  });
  listen<Event & { scale?: number }>(rt, canvas, "gesturechange", (event) => {
    if (!zoomable()) return;
    event.preventDefault();
    st.targetZoom = gestureZoomTarget(gestureStart, event.scale ?? 1, st.locked !== null);
    if (env.reducedMotion()) {
      settleAtOnce(rt);
      paintScene(rt);
    }
  });
}

/** The stage's buttons, and Escape: first out of full screen, then out of the lock. */
function wireCommands(rt: StageRuntime): void {
  const { stage, doc, callbacks, hooks } = rt;
  const st = rt.state;
  listen<MouseEvent>(rt, stage, "click", (event) => {
    const target = (event.target as Element | null)?.closest?.(
      "[data-specimen-fullscreen], [data-specimen-unlock], [data-specimen-open], [data-specimen-select], [data-specimen-chapter-jump], [data-specimen-chapter]",
    );
    if (!target || event.defaultPrevented) return;
    if (target.hasAttribute("data-specimen-fullscreen")) hooks.setFullscreen(!st.fullscreen);
    else if (target.hasAttribute("data-specimen-unlock")) clearLock(rt);
    else if (target.hasAttribute("data-specimen-open")) {
      hooks.setFullscreen(false);
      const id = target.getAttribute("data-specimen-open");
      if (id) callbacks.onOpenJudgment?.(id);
    } else if (target.hasAttribute("data-specimen-select")) {
      if (target.closest(".specimen-index")) return;
      const idx = Number(target.getAttribute("data-specimen-idx"));
      if (rowOf(st, idx)) lock(rt, idx, true);
    } else if (target.hasAttribute("data-specimen-chapter-jump")) selectChapter(rt, Number(target.getAttribute("data-specimen-chapter-jump")));
    else if (target.hasAttribute("data-specimen-chapter")) {
      const direction = Number(target.getAttribute("data-specimen-chapter")) < 0 ? -1 : 1;
      selectChapter(rt, stepChapter(st.activeChapter, st.model.chapters.map((c) => c.id), direction));
    }
  });

  listen<KeyboardEvent>(rt, doc, "keydown", (event) => {
    if (event.key !== "Escape") return;
    if (st.fullscreen) hooks.setFullscreen(false, { restoreFocus: true });
    else if (st.locked !== null || st.hoveredIndex !== null) clearLock(rt);
  });
}

function wireGestures(rt: StageRuntime): void {
  wirePositionSources(rt);
  wireScene(rt);
  wireCommands(rt);
}

export { wireGestures };
