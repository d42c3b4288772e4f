// The interactive atlas stage: brings the rendered atlas page to life. It
// paints the scene (the WebGL ribbon when the shared engine exists, else the
// canvas helix) and the distribution curve, follows hover, lock, scrubbing,
// drag rotation, wheel and pinch zoom, chapters and full screen, and runs its
// animation-frame loop only while the stage can be seen.

import { buildSpecimenModel, type AtlasModel, type JudgmentCache } from "./atlas-model";
import { buildTopologyScene, type TopologyScene } from "./helix-scene";
import { renderTopologicalHelix, type HelixContext } from "./helix-paint";
import { buildRibbonModel, type RibbonModel } from "./ribbon-model";
import { computeRibbonFraming, makeRibbonCamera, type RibbonCamera } from "./ribbon-camera";
import { resolveActiveViewStyle } from "./ribbon-styles";
import type { StageEngine, StageMetrics } from "./atlas-stage-types";
import { lowerPanelInnerHTML, headerKicker, headerTitle, statusText, topbarStats, waveLegendHTML } from "./atlas-panels";
import { spectrumInnerHTML } from "./atlas-spectrum";
import { t } from "../settings/i18n";
import { two } from "./atlas-format";
import { getSharedWebGLHelixEngine, releaseSpecimenResources } from "./atlas-webgl";
import { drawSemanticLodOverlay } from "./atlas-overlay";
import { getSettings, onSettingsChange } from "../settings/settings";
import {
  TILT_REST,
  bandIndexAt,
  barIndexAt,
  curveIndexAt,
  curveX,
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
  type SceneHit,
} from "./atlas-stage-math";

const SKETCH_MS = 2460;
const REVEAL_MS = 540;
const CLICK_AFTER_PRESS_MS = 350;
const RELEASE_DELAY_MS = 15_000;

type OverlayPainter = (
  ctx: CanvasRenderingContext2D,
  width: number,
  height: number,
  ratio: number,
  theme: string,
  model: AtlasModel,
  ribbon: RibbonModel,
  camera: RibbonCamera,
  focusedIndex: number,
  zoom: number,
  time: number,
  lockAlpha: number,
  card: { x: number; y: number; init: boolean },
) => void;

/** The page services the stage runs on; tests pass fakes. */
interface StageEnvironment {
  readonly requestFrame: (callback: (time: number) => void) => number;
  readonly cancelFrame: (handle: number) => void;
  readonly now: () => number;
  readonly acquireEngine: () => StageEngine | null;
  readonly releaseEngine: () => void;
  readonly reducedMotion: () => boolean;
  readonly onReducedMotionChange?: (listener: () => void) => () => void;
  readonly drawOverlay?: OverlayPainter;
  readonly pixelRatio?: () => number;
  readonly settings?: () => { lightViewStyle?: unknown; darkViewStyle?: unknown } | null;
  readonly onSettingsChange?: (listener: () => void) => () => void;
}

interface SpecimenSnapshot {
  readonly asset: unknown;
  readonly snap?: unknown;
  readonly whole: unknown;
  readonly cachedJudgments?: JudgmentCache;
}

interface MountOptions extends SpecimenSnapshot {
  readonly deferOverview?: boolean;
  readonly animateArrival?: boolean;
}

interface StageCallbacks {
  readonly onInspectJudgment?: (id: string) => void;
  readonly onOpenJudgment?: (id: string) => void;
}

interface SpecimenStage {
  readonly overviewPending: boolean;
  hydrationQueue(): string[];
  finishOverview(snapshot: SpecimenSnapshot): void;
  updateSnapshot(snapshot: SpecimenSnapshot, options?: { paint?: boolean }): void;
  setFullscreen(on: boolean, options?: { restoreFocus?: boolean }): void;
  setZoom(multiplier: number, position?: number | null): void;
  getZoom(): { zoomMult: number; targetZoomMult: number; focusedIdx: number | null };
  updateTheme(): void;
  dispose(): void;
}

let mountCount = 0;
let releaseTimer: ReturnType<typeof setTimeout> | null = null;

function defaultEnvironment(): StageEnvironment {
  const media = typeof matchMedia === "function" ? matchMedia("(prefers-reduced-motion: reduce)") : null;
  return {
    requestFrame: (cb) => requestAnimationFrame(cb),
    cancelFrame: (h) => cancelAnimationFrame(h),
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

function themeOf(doc: Document): string {
  return doc.documentElement.getAttribute("data-theme") === "dark" ? "dark" : "light";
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
  const doc = stage.ownerDocument;
  const win = doc.defaultView;
  const canvas = stage.querySelector<HTMLCanvasElement>("#specimenHelixCanvas");
  const backdrop = stage.querySelector<HTMLCanvasElement>("#specimenBackdropCanvas");
  const chrom = stage.querySelector<HTMLCanvasElement>("#specimenChromCanvas");

  if (releaseTimer !== null) {
    clearTimeout(releaseTimer);
    releaseTimer = null;
  }
  mountCount += 1;
  const engine = env.acquireEngine();

  let model = buildSpecimenModel(options.asset, options.snap ?? null, options.whole, options.cachedJudgments);
  let scene: TopologyScene = buildTopologyScene(model);
  let ribbon: RibbonModel = buildRibbonModel(model);
  let arrivalScene: TopologyScene | null = options.animateArrival ? scene : null;
  let overviewPending = options.deferOverview === true;
  let pendingSnapshot: SpecimenSnapshot | null = null;
  let finishedArrived = !overviewPending;
  const animateArrival = options.animateArrival === true && !env.reducedMotion();
  const start = env.now();
  let revealAt: number | null = null;
  let assetId = model.assetIdLabel;
  let activeChapter = 0;
  let locked: number | null = null;
  let hoveredIndex: number | null = null;
  let hoveredScene: number | null = null;
  let ignoreHoverOn: number | null = null;
  let fullscreen = false;
  let lastBackdropKey = "";
  let alive = true;
  let spectrumKey = "";
  let viewSettings = env.settings?.() ?? null;

  let yaw = engine ? ribbon.initialYaw : scene.initialRotY || 0.68;
  let tilt = TILT_REST;
  let spin = engine ? 0.0018 : 0.0032;
  const idleSpin = spin;
  let targetYaw: number | null = null;
  let targetTilt = TILT_REST;
  let focusMix = 0;
  let lockDim = 0;
  let weights = new Array<number>(Math.max(128, model.n + 4)).fill(1);
  let zoom = 1;
  let targetZoom = 1;
  let focusTarget: [number, number, number] = [0, 0, 0];
  const card = { x: 0, y: 0, init: false };
  let dragging = false;
  let dragMoved = 0;
  let lastX = 0;
  let lastY = 0;
  let hits: SceneHit[] = [];
  let frame: number | null = null;
  let gestureStart = 1;

  const active = (): number | null => hoveredIndex ?? locked;
  const focused = (): number | null => active() ?? hoveredScene;
  const rowOf = (idx: number | null) => (idx === null ? undefined : model.rows[idx - 1]);

  // ---- painting ----------------------------------------------------------

  function canvasSize(el: HTMLCanvasElement | null, minW: number, minH: number, fallbackW: number, fallbackH: number) {
    const box = el?.getBoundingClientRect();
    const w = box && box.width > 0 ? Math.max(minW, box.width) : fallbackW;
    const h = box && box.height > 0 ? Math.max(minH, box.height) : fallbackH;
    return { w, h };
  }

  function reveal(now: number): void {
    if (revealAt !== null) return;
    const sketchDone = !animateArrival || now - start >= SKETCH_MS;
    if (sketchDone && (!overviewPending || finishedArrived)) {
      revealAt = now;
      if (pendingSnapshot) {
        const snapshot = pendingSnapshot;
        pendingSnapshot = null;
        overviewPending = false;
        rebuild(snapshot);
        applySelectionDOM();
      }
    }
  }

  function paintHelix(forceBackdrop = false): void {
    if (!alive || !canvas) return;
    const now = env.now();
    reveal(now);
    const reduced = env.reducedMotion();
    const ratio = Math.min(2, env.pixelRatio?.() ?? 1);
    const { w, h } = canvasSize(canvas, 120, 120, 520, 448);
    canvas.width = Math.round(w * ratio);
    canvas.height = Math.round(h * ratio);
    const ctx = canvas.getContext("2d");
    if (!ctx) return;
    const time = reduced ? 0 : (now - start) / 1000;
    const theme = themeOf(doc);
    const focus = focused();
    const noArrival = !animateArrival || reduced;

    if (engine) {
      const styleId = resolveActiveViewStyle(theme, { root: doc.documentElement, settings: viewSettings });
      const framing = computeRibbonFraming(w, h);
      const stageBox = stage!.getBoundingClientRect();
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
      const key = [styleId, backdrop?.width, backdrop?.height, metrics.helixCx.toFixed(1), metrics.helixCy.toFixed(1), framing.reticleR.toFixed(1), ratio].join("|");
      if (backdrop && (forceBackdrop || key !== lastBackdropKey)) {
        const bctx = backdrop.getContext("2d");
        if (bctx && engine.renderBackdrop(bctx, styleId, metrics, ratio)) {
          lastBackdropKey = key;
          stage!.classList.add("has-webgl-backdrop");
        }
      }
      const arrival = noArrival
        ? 1
        : revealAt === null
          ? (0.78 * (now - start)) / SKETCH_MS
          : Math.min(1, 0.78 + (0.22 * (now - revealAt)) / REVEAL_MS);
      const dim = reduced ? (locked !== null ? 1 : 0) : lockDim;
      const breathe = !dragging && focus === null && activeChapter === 0 && zoom <= 1.06 ? 0.02 * Math.sin(0.62 * time) : 0;
      const camera = makeRibbonCamera(yaw, tilt + breathe, framing.zoomFactor * zoom, w, h, focusTarget);
      const hoverIdx = dragging ? -1 : (hoveredScene ?? hoveredIndex ?? 0) - 1;
      const result = engine.renderScene(ctx, styleId, ribbon, camera, metrics, ratio, time, (focus ?? 0) - 1, hoverIdx, activeChapter, arrival, dim);
      if (result) {
        if (focus !== null && dim > 0.04 && env.drawOverlay) {
          ctx.save();
          ctx.scale(ratio, ratio);
          env.drawOverlay(ctx, w, h, ratio, theme, model, ribbon, camera, focus - 1, zoom, time, dim, card);
          ctx.restore();
        } else {
          card.init = false;
        }
        hits = result;
        if (arrival >= 1) arrivalScene = null;
        return;
      }
    }
    stage!.classList.remove("has-webgl-backdrop");
    const arrival = noArrival
      ? 1
      : revealAt === null
        ? (0.65 * (now - start)) / SKETCH_MS
        : Math.min(1, 0.66 + (0.34 * (now - revealAt)) / REVEAL_MS);
    ctx.save();
    ctx.scale(ratio, ratio);
    hits = renderTopologicalHelix(ctx as unknown as HelixContext, w, h, scene, {
      theme,
      rotY: yaw,
      tiltX: tilt,
      activeChapterId: activeChapter,
      focusIdx: focus,
      focusMix,
      focusWeights: weights,
      arrival,
      arrivalScene,
    }, time);
    ctx.restore();
  }

  function paintChromatogram(sweep = 1): void {
    if (!chrom || model.n === 0) return;
    const ctx = chrom.getContext("2d");
    if (!ctx) return;
    const ratio = Math.min(2, env.pixelRatio?.() ?? 1);
    const { w, h } = canvasSize(chrom, 160, 64, 160, 64);
    chrom.width = Math.round(w * ratio);
    chrom.height = Math.round(h * ratio);
    ctx.save();
    ctx.scale(ratio, ratio);
    ctx.clearRect(0, 0, w, h);
    const clipW = Math.max(8, (1 - (1 - sweep) ** 3) * w);
    ctx.beginPath();
    ctx.rect(0, 0, clipW, h);
    ctx.clip();
    const top = 9;
    const bottom = h - 9;
    const usable = bottom - top;
    const n = model.n;
    const maxReason = Math.max(1, model.maxReasoning);
    const maxCoupling = Math.max(1, model.maxCoupling);
    const dark = themeOf(doc) === "dark";
    const ink = dark ? "rgba(244,246,251,0.86)" : "rgba(15,23,42,0.86)";
    const accent = dark ? "#6EA8FF" : "#0F38C4";
    const orange = dark ? "#FF7A45" : "#E85D26";
    ctx.strokeStyle = dark ? "rgba(148,163,184,0.28)" : "rgba(15,23,42,0.18)";
    ctx.lineWidth = 1;
    for (let i = 1; i < n; i += 1) {
      const a = model.rows[i - 1];
      const b = model.rows[i];
      if (a && b && a.ch !== b.ch) {
        const x = (curveX(i - 1, n, w) + curveX(i, n, w)) / 2;
        ctx.beginPath();
        ctx.moveTo(x, top);
        ctx.lineTo(x, bottom);
        ctx.stroke();
      }
    }
    const chapter = model.chapters.find((c) => c.id === activeChapter);
    if (chapter) {
      const x0 = curveX(chapter.start - 1, n, w) - 4;
      const x1 = curveX(chapter.end - 1, n, w) + 4;
      ctx.fillStyle = dark ? "rgba(110,168,255,0.12)" : "rgba(15,56,196,0.08)";
      ctx.fillRect(x0, top, x1 - x0, usable);
    }
    const focus = focused();
    if (focus !== null) {
      const x = curveX(focus - 1, n, w);
      ctx.fillStyle = dark ? "rgba(255,122,69,0.14)" : "rgba(232,93,38,0.10)";
      ctx.fillRect(x - 6, top, 12, usable);
      ctx.strokeStyle = orange;
      ctx.beginPath();
      ctx.moveTo(x, top);
      ctx.lineTo(x, bottom);
      ctx.stroke();
    }
    const groundsY = (i: number) => bottom - ((model.rows[i]?.reasoningDepth ?? 0) / maxReason) * 0.86 * usable;
    const guardY = (i: number) => bottom - ((model.rows[i]?.coupling ?? 0) / maxCoupling) * 0.86 * usable;
    if (n === 1) {
      for (const [y, colour] of [[groundsY(0), accent], [guardY(0), ink]] as const) {
        ctx.fillStyle = colour;
        ctx.beginPath();
        ctx.arc(curveX(0, 1, w), y, 2.5, 0, Math.PI * 2);
        ctx.fill();
      }
    } else {
      ctx.beginPath();
      ctx.moveTo(curveX(0, n, w), bottom);
      for (let i = 0; i < n; i += 1) ctx.lineTo(curveX(i, n, w), groundsY(i));
      ctx.lineTo(curveX(n - 1, n, w), bottom);
      ctx.closePath();
      ctx.fillStyle = dark ? "rgba(110,168,255,0.14)" : "rgba(15,56,196,0.08)";
      ctx.fill();
      for (const [y, colour, width] of [[groundsY, accent, 1.75], [guardY, ink, 1.35]] as const) {
        ctx.beginPath();
        for (let i = 0; i < n; i += 1) (i === 0 ? ctx.moveTo : ctx.lineTo).call(ctx, curveX(i, n, w), y(i));
        ctx.strokeStyle = colour;
        ctx.lineWidth = width;
        ctx.stroke();
      }
    }
    if (focus !== null) {
      for (const [y, colour] of [[guardY(focus - 1), ink], [groundsY(focus - 1), orange]] as const) {
        ctx.fillStyle = colour;
        ctx.beginPath();
        ctx.arc(curveX(focus - 1, n, w), y, 3, 0, Math.PI * 2);
        ctx.fill();
      }
    }
    ctx.restore();
  }

  // ---- selection ---------------------------------------------------------

  function anchorOf(idx: number): [number, number, number] | null {
    if (engine) {
      const a = ribbon.nodeAnchors[idx - 1];
      return a ? [a.pos[0], a.pos[1], a.pos[2]] : null;
    }
    const c = scene.crestNodes.find((node) => node.idx === idx);
    return c ? [c.p[0], c.p[1], c.p[2]] : null;
  }

  function rotateTo(idx: number): void {
    const point = anchorOf(idx);
    if (!point) return;
    const r = rotationTowards(point, engine !== null);
    if (r.yaw !== null) targetYaw = r.yaw;
    targetTilt = r.tilt;
  }

  function afterChange(): void {
    const a = active();
    if (a !== null) rotateTo(a);
    else if (activeChapter === 0) {
      targetYaw = null;
      targetTilt = TILT_REST;
    }
    const row = rowOf(a);
    if (row && (!row.decoded || row.statementLead === "")) callbacks.onInspectJudgment?.(row.id);
    applySelectionDOM();
  }

  function preview(idx: number | null): void {
    if (idx !== null && idx === ignoreHoverOn) return;
    if (idx !== ignoreHoverOn) ignoreHoverOn = null;
    if (hoveredIndex === idx) return;
    hoveredIndex = idx;
    afterChange();
  }

  function lock(idx: number, force = false): void {
    if (locked === idx && !force) {
      locked = null;
      hoveredIndex = null;
    } else {
      locked = idx;
    }
    afterChange();
  }

  function clearLock(): void {
    locked = null;
    hoveredIndex = null;
    if (activeChapter === 0) targetYaw = null;
    targetZoom = 1;
    afterChange();
  }

  function selectChapter(id: number): void {
    activeChapter = model.chapters.some((c) => c.id === id) ? id : 0;
    hoveredIndex = null;
    locked = null;
    const chapter = model.chapters.find((c) => c.id === activeChapter);
    if (chapter) rotateTo(Math.round((chapter.start + chapter.end) / 2));
    else {
      targetYaw = null;
      targetTilt = TILT_REST;
    }
    applySelectionDOM();
  }

  function applySelectionDOM(): void {
    if (!alive) return;
    const a = active();
    stage!.setAttribute("data-specimen-archetype", model.archetype);
    stage!.classList.toggle("has-focus-locus", a !== null);
    for (const bar of stage!.querySelectorAll<HTMLElement>(".specimen-index [data-specimen-idx]")) {
      const on = Number(bar.getAttribute("data-specimen-idx")) === a;
      bar.classList.toggle("is-active", on);
      bar.setAttribute("aria-selected", String(on));
    }
    const focusRow = rowOf(a);
    for (const button of stage!.querySelectorAll<HTMLElement>("[data-specimen-chapter-jump]")) {
      const id = Number(button.getAttribute("data-specimen-chapter-jump"));
      button.classList.toggle("is-active", id === activeChapter);
      button.classList.toggle("is-locus-chapter", activeChapter === 0 && focusRow !== undefined && focusRow.ch === id && id !== 0);
    }
    const lower = stage!.querySelector<HTMLElement>("[data-specimen-lower-panel]");
    if (lower) lower.innerHTML = lowerPanelInnerHTML(model, { activeChapterId: activeChapter, focusedIdx: a, locked: a !== null && a === locked });
    const kicker = stage!.querySelector<HTMLElement>("[data-specimen-kicker]");
    if (kicker) kicker.textContent = headerKicker(model, activeChapter);
    const heading = stage!.querySelector<HTMLElement>("[data-specimen-heading]");
    if (heading) heading.textContent = headerTitle(model, activeChapter);
    const pending = overviewPending;
    const spectrum = stage!.querySelector<HTMLElement>("[data-specimen-spectrum]");
    if (spectrum) {
      // Callouts and bands are rebuilt only when their structure changes.
      const key = [model.assetIdLabel, model.n, activeChapter, pending, model.decodedCount].join("|");
      if (key !== spectrumKey) {
        spectrumKey = key;
        spectrum.innerHTML = spectrumInnerHTML(model, { activeChapterId: activeChapter, focusedIdx: a, pending });
        spectrum.setAttribute("aria-busy", String(pending));
      }
    }
    for (const band of stage!.querySelectorAll<HTMLElement>("[data-specimen-band-idx]")) {
      band.classList.toggle("is-focused", Number(band.getAttribute("data-specimen-band-idx")) === a);
    }
    const status = stage!.querySelector<HTMLElement>("[data-specimen-overview-status]");
    if (status) {
      status.textContent = statusText(model, { activeChapterId: activeChapter, focusedIdx: a, pending });
      status.classList.toggle("is-focus-badge", a !== null && !pending);
    }
    const legend = stage!.querySelector<HTMLElement>("[data-specimen-wave-legend]");
    if (legend) legend.innerHTML = waveLegendHTML(model, a);
    const stats = stage!.querySelector<HTMLElement>(".specimen-stats");
    if (stats) stats.textContent = topbarStats(model);
    const counter = stage!.querySelector<HTMLElement>("[data-specimen-chapter-count]");
    if (counter && model.chapters.length > 0) {
      counter.textContent = `${activeChapter > 0 ? two(activeChapter) : t("全局")} / ${two(model.chapters.length)}`;
    }
    const readout = stage!.querySelector<HTMLElement>("#specimenHoverReadout");
    if (readout) readout.textContent = t(readoutText(a, locked));
    paintChromatogram();
    paintHelix();
  }

  // ---- snapshots ---------------------------------------------------------

  function rebuild(snapshot: SpecimenSnapshot): void {
    model = buildSpecimenModel(snapshot.asset, snapshot.snap ?? null, snapshot.whole, snapshot.cachedJudgments);
    scene = buildTopologyScene(model);
    ribbon = buildRibbonModel(model);
    if (weights.length < model.n + 4) weights = new Array<number>(model.n + 4).fill(1);
    if (model.assetIdLabel !== assetId) {
      assetId = model.assetIdLabel;
      yaw = engine ? ribbon.initialYaw : scene.initialRotY || 0.68;
      targetYaw = null;
      tilt = TILT_REST;
      targetTilt = TILT_REST;
      zoom = 1;
      targetZoom = 1;
      focusTarget = [0, 0, 0];
    }
    if (locked !== null && !model.rows[locked - 1]) locked = null;
    if (hoveredIndex !== null && !model.rows[hoveredIndex - 1]) hoveredIndex = null;
  }

  // ---- animation loop ----------------------------------------------------

  function dialogOpen(): boolean {
    return doc.querySelector("dialog[open]") !== null;
  }

  function canAnimate(): boolean {
    return (
      alive &&
      !env.reducedMotion() &&
      canvas !== null &&
      canvas.isConnected &&
      doc.visibilityState === "visible" &&
      doc.hasFocus() &&
      !dialogOpen()
    );
  }

  function step(): void {
    frame = null;
    if (!canAnimate()) return;
    focusMix = ease(focusMix, focused() !== null ? 1 : 0, 0.16);
    lockDim = ease(lockDim, locked !== null ? 1 : 0, 0.14);
    zoom = ease(zoom, targetZoom, 0.16);
    const f = focused();
    const anchor = f !== null ? anchorOf(f) : null;
    const pull = Math.min(1, Math.max(0, (zoom - 1) / 1.15));
    for (let k = 0; k < 3; k += 1) focusTarget[k] = ease(focusTarget[k] ?? 0, (anchor?.[k] ?? 0) * pull, 0.18);
    const a = active();
    const chapter = model.chapters.find((c) => c.id === activeChapter);
    for (let i = 0; i < weights.length; i += 1) {
      const idx = i + 1;
      const inChapter = !chapter || (idx >= chapter.start && idx <= chapter.end);
      weights[i] = ease(weights[i] ?? 1, focusWeightTarget(inChapter, a !== null && a !== idx), 0.16);
    }
    if (!dragging) {
      const idleGlobal = a === null && activeChapter === 0;
      if (targetYaw !== null) {
        const d = shortestAngle(yaw, targetYaw);
        yaw += d * 0.16;
        tilt += (targetTilt - tilt) * 0.14;
        if (idleGlobal && Math.abs(d) < 0.002) targetYaw = null;
      } else if (idleGlobal) {
        yaw += spin;
        spin = 0.94 * spin + 0.06 * idleSpin;
        tilt += (TILT_REST - tilt) * 0.05;
      } else {
        tilt += (targetTilt - tilt) * 0.14;
      }
    }
    const elapsed = env.now() - start;
    paintChromatogram(animateArrival && elapsed < SKETCH_MS ? Math.max(0.12, elapsed / SKETCH_MS) : 1);
    paintHelix();
    schedule();
  }

  function schedule(): void {
    if (frame !== null || !canAnimate()) return;
    frame = env.requestFrame(step);
  }

  function reevaluate(): void {
    if (canAnimate()) schedule();
    else if (frame !== null) {
      env.cancelFrame(frame);
      frame = null;
    }
  }

  // ---- input -------------------------------------------------------------

  let pressTime = -Infinity;
  let indexPressed: { source: HTMLElement; idx: number; moved: boolean; wasLocked: boolean } | null = null;

  function indexAt(source: HTMLElement, event: PointerEvent | MouseEvent): number {
    const n = model.n;
    const rect = source.getBoundingClientRect();
    if (source === chrom) return curveIndexAt(event.clientX - rect.left, rect.width, n);
    const ratio = rect.height > 0 ? (event.clientY - rect.top) / rect.height : 0;
    if (source.matches("[data-specimen-spectrum]")) return bandIndexAt(ratio, n);
    const bar = (event.target as Element | null)?.closest?.("[data-specimen-idx]");
    const fromBar = bar ? Number(bar.getAttribute("data-specimen-idx")) : NaN;
    return Number.isInteger(fromBar) && fromBar >= 1 ? fromBar : barIndexAt(ratio, n);
  }

  const listeners: Array<() => void> = [];
  function on<T extends Event>(target: EventTarget | null | undefined, type: string, handler: (event: T) => void, opts?: AddEventListenerOptions): void {
    if (!target) return;
    const wrapped = handler as EventListener;
    target.addEventListener(type, wrapped, opts);
    listeners.push(() => target.removeEventListener(type, wrapped, opts));
  }

  const sources = [stage.querySelector<HTMLElement>(".specimen-index"), stage.querySelector<HTMLElement>("[data-specimen-spectrum]"), chrom].filter(
    (el): el is HTMLElement => el !== null,
  );
  for (const source of sources) {
    on<PointerEvent>(source, "pointermove", (event) => {
      const idx = indexAt(source, event);
      if (idx < 1) return;
      if (indexPressed && indexPressed.source === source) {
        if (idx !== indexPressed.idx) {
          indexPressed.moved = true;
          indexPressed.idx = idx;
          lock(idx, true);
        }
        return;
      }
      preview(idx);
    });
    on<PointerEvent>(source, "pointerdown", (event) => {
      if (event.button !== 0) return;
      const idx = indexAt(source, event);
      if (idx < 1) return;
      pressTime = env.now();
      indexPressed = { source, idx, moved: false, wasLocked: locked === idx };
      if (locked !== idx) lock(idx, true);
      source.setPointerCapture?.(event.pointerId);
    });
    on<PointerEvent>(source, "pointerup", () => {
      const press = indexPressed;
      indexPressed = null;
      if (press && !press.moved && press.wasLocked) {
        ignoreHoverOn = press.idx;
        lock(press.idx);
      }
    });
    on<PointerEvent>(source, "pointerleave", () => {
      if (!indexPressed) preview(null);
    });
    on<MouseEvent>(source, "click", (event) => {
      if (env.now() - pressTime < CLICK_AFTER_PRESS_MS) event.preventDefault();
    });
  }
  on<MouseEvent>(stage.querySelector(".specimen-index"), "dblclick", (event) => {
    const bar = (event.target as Element | null)?.closest?.("[data-specimen-idx]");
    const row = bar ? rowOf(Number(bar.getAttribute("data-specimen-idx"))) : undefined;
    if (row) callbacks.onOpenJudgment?.(row.id);
  });

  on<PointerEvent>(canvas, "pointerdown", (event) => {
    dragging = true;
    dragMoved = 0;
    lastX = event.clientX;
    lastY = event.clientY;
    targetYaw = null;
  });
  on<PointerEvent>(canvas, "pointermove", (event) => {
    if (dragging) {
      const dx = event.clientX - lastX;
      const dy = event.clientY - lastY;
      lastX = event.clientX;
      lastY = event.clientY;
      dragMoved += Math.hypot(dx, dy);
      const r = dragRotate(yaw, tilt, dx, dy);
      yaw = r.yaw;
      tilt = r.tilt;
      spin = r.spin;
      paintHelix();
      return;
    }
    const rect = canvas!.getBoundingClientRect();
    const hit = pickHit(hits, event.clientX - rect.left, event.clientY - rect.top);
    canvas!.style.cursor = hit ? "pointer" : "grab";
    const idx = hit?.idx ?? null;
    if (idx !== hoveredScene) {
      hoveredScene = idx;
      paintHelix();
    }
  });
  on<PointerEvent>(canvas, "pointerup", (event) => {
    if (!dragging) return;
    dragging = false;
    if (dragMoved < 5) {
      const rect = canvas!.getBoundingClientRect();
      const hit = pickHit(hits, event.clientX - rect.left, event.clientY - rect.top);
      if (hit) lock(hit.idx);
      else clearLock();
    }
  });
  on<PointerEvent>(canvas, "pointerleave", () => {
    dragging = false;
    if (hoveredScene !== null) {
      hoveredScene = null;
      paintHelix();
    }
  });
  on<MouseEvent>(canvas, "dblclick", () => {
    const row = rowOf(hoveredScene ?? locked);
    if (row) callbacks.onOpenJudgment?.(row.id);
  });

  const zoomable = (): boolean => engine !== null && model.n > 0;
  on<WheelEvent>(
    canvas,
    "wheel",
    (event) => {
      if (!zoomable()) return;
      event.preventDefault();
      targetZoom = wheelZoomTarget(targetZoom, event.deltaY, event.ctrlKey, locked !== null);
      if (env.reducedMotion()) zoom = targetZoom;
      schedule();
    },
    { passive: false },
  );
  on<Event & { scale?: number }>(canvas, "gesturestart", (event) => {
    if (!zoomable()) return;
    event.preventDefault();
    gestureStart = targetZoom;
  });
  on<Event & { scale?: number }>(canvas, "gesturechange", (event) => {
    if (!zoomable()) return;
    event.preventDefault();
    targetZoom = gestureZoomTarget(gestureStart, event.scale ?? 1, locked !== null);
    if (env.reducedMotion()) zoom = targetZoom;
  });

  on<MouseEvent>(stage, "click", (event) => {
    const target = (event.target as Element | null)?.closest?.(
      "[data-specimen-fullscreen], [data-specimen-unlock], [data-specimen-open], [data-specimen-select], [data-specimen-chapter-jump], [data-specimen-chapter]",
    );
    if (!target || event.defaultPrevented) return;
    if (target.hasAttribute("data-specimen-fullscreen")) controller.setFullscreen(!fullscreen);
    else if (target.hasAttribute("data-specimen-unlock")) clearLock();
    else if (target.hasAttribute("data-specimen-open")) {
      controller.setFullscreen(false);
      const id = target.getAttribute("data-specimen-open");
      if (id) callbacks.onOpenJudgment?.(id);
    } else if (target.hasAttribute("data-specimen-select")) {
      if (target.closest(".specimen-index")) return;
      const idx = Number(target.getAttribute("data-specimen-idx"));
      if (rowOf(idx)) lock(idx, true);
    } else if (target.hasAttribute("data-specimen-chapter-jump")) selectChapter(Number(target.getAttribute("data-specimen-chapter-jump")));
    else if (target.hasAttribute("data-specimen-chapter")) {
      const direction = Number(target.getAttribute("data-specimen-chapter")) < 0 ? -1 : 1;
      selectChapter(stepChapter(activeChapter, model.chapters.map((c) => c.id), direction));
    }
  });

  on<KeyboardEvent>(doc, "keydown", (event) => {
    if (event.key !== "Escape") return;
    if (fullscreen) controller.setFullscreen(false, { restoreFocus: true });
    else if (locked !== null || hoveredIndex !== null) clearLock();
  });

  on(doc, "visibilitychange", reevaluate);
  on(win, "blur", reevaluate);
  on(win, "focus", () => {
    reevaluate();
    paintHelix();
  });
  const stopReduced = env.onReducedMotionChange?.(() => {
    if (env.reducedMotion()) weights = weights.map(() => 1);
    reevaluate();
    paintHelix();
  });
  const stopSettings = env.onSettingsChange?.(() => {
    viewSettings = env.settings?.() ?? null;
    paintHelix(true);
  });
  const MutationObs = win?.MutationObserver;
  const dialogs = MutationObs && doc.body ? new MutationObs(reevaluate) : null;
  if (dialogs && doc.body) dialogs.observe(doc.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["open"] });
  const themeObserver = MutationObs ? new MutationObs(() => paintHelix(true)) : null;
  themeObserver?.observe(doc.documentElement, { attributes: true, attributeFilter: ["data-theme", "data-view-style"] });
  const ResizeObs = (win as (Window & { ResizeObserver?: typeof ResizeObserver }) | null)?.ResizeObserver;
  const resize = ResizeObs ? new ResizeObs(() => paintHelix(true)) : null;
  resize?.observe(stage);

  // ---- controller --------------------------------------------------------

  const controller: SpecimenStage = {
    get overviewPending() {
      return overviewPending;
    },
    hydrationQueue: () => hydrationOrder(model),
    finishOverview(snapshot) {
      if (!alive) return;
      pendingSnapshot = snapshot;
      finishedArrived = true;
      if (!animateArrival || revealAt !== null) {
        pendingSnapshot = null;
        overviewPending = false;
        rebuild(snapshot);
        revealAt ??= env.now();
        applySelectionDOM();
      }
    },
    updateSnapshot(snapshot, opts = {}) {
      if (!alive) return;
      if (overviewPending) {
        pendingSnapshot = { ...(pendingSnapshot ?? {}), ...snapshot };
        return;
      }
      rebuild(snapshot);
      if (opts.paint !== false) applySelectionDOM();
    },
    setFullscreen(onOff, opts = {}) {
      if (!alive || fullscreen === onOff) return;
      fullscreen = onOff;
      stage.classList.toggle("is-fullscreen", onOff);
      if (onOff) doc.documentElement.setAttribute("data-specimen-fs", "true");
      else doc.documentElement.removeAttribute("data-specimen-fs");
      for (const drag of stage.querySelectorAll<HTMLElement>("[data-specimen-topbar-drag]")) {
        if (onOff) drag.setAttribute("data-velm-drag-region", "");
        else drag.removeAttribute("data-velm-drag-region");
      }
      const button = stage.querySelector<HTMLElement>("[data-specimen-fullscreen]");
      if (button) {
        button.textContent = t(onOff ? "退出全屏" : "全屏");
        const label = t(onOff ? "退出全屏视图" : "全屏查看视图");
        button.setAttribute("aria-label", label);
        button.setAttribute("title", label);
        button.setAttribute("aria-pressed", String(onOff));
        if (!onOff && opts.restoreFocus) button.focus();
      }
      env.requestFrame(() => paintHelix(true));
    },
    setZoom(multiplier, position = null) {
      if (!alive) return;
      targetZoom = Math.min(2.15, Math.max(1, multiplier));
      if (position !== null && rowOf(position)) lock(position, true);
      else if (targetZoom > 1.18 && active() === null && model.n > 0) {
        const hub = model.rows.find((row) => row.isHub);
        lock(hub?.idx ?? 1, true);
      }
      if (env.reducedMotion()) zoom = targetZoom;
      schedule();
    },
    getZoom: () => ({ zoomMult: zoom, targetZoomMult: targetZoom, focusedIdx: active() }),
    updateTheme() {
      if (!alive) return;
      paintChromatogram();
      paintHelix(true);
    },
    dispose() {
      if (!alive) return;
      controller.setFullscreen(false);
      alive = false;
      if (frame !== null) env.cancelFrame(frame);
      frame = null;
      for (const off of listeners) off();
      stopReduced?.();
      stopSettings?.();
      dialogs?.disconnect();
      themeObserver?.disconnect();
      resize?.disconnect();
      mountCount = Math.max(0, mountCount - 1);
      if (mountCount === 0) {
        releaseTimer = setTimeout(() => {
          releaseTimer = null;
          env.releaseEngine();
        }, RELEASE_DELAY_MS);
      }
    },
  };

  applySelectionDOM();
  schedule();
  return controller;
}

export type { SpecimenStage, StageEngine, StageEnvironment, StageMetrics, SpecimenSnapshot, MountOptions, StageCallbacks, OverlayPainter };
export { mountSpecimenView };
