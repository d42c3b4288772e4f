// One mounted atlas stage as its parts share it: the page elements and
// services it was mounted with, the state the parts read and move, and the
// hooks through which a part reaches a part that is wired after it.

import { buildSpecimenModel, type AtlasModel, type AtlasRow } from "./atlas-model";
import { buildTopologyScene, type TopologyScene } from "./helix-scene";
import { buildRibbonModel, type RibbonModel } from "./ribbon-model";
import type { RibbonCamera } from "./ribbon-camera";
import { TILT_REST, type SceneHit } from "./atlas-stage-math";
import type { MountOptions, SpecimenSnapshot, StageCallbacks, StageEngine, StageEnvironment } from "./atlas-stage-types";

type ViewSettings = ReturnType<NonNullable<StageEnvironment["settings"]>>;

/** The camera and state a frame of the engine began with. */
interface FrameStart {
  readonly camera: RibbonCamera;
  readonly selected: number | null;
  readonly zoom: number;
  readonly time: number;
  readonly dim: number;
  readonly arrival: number;
}

/** Everything about a mounted stage that changes while it lives. */
interface StageState {
  model: AtlasModel;
  scene: TopologyScene;
  ribbon: RibbonModel;
  /** The scene the arrival sketch grows from, until the arrival is complete. */
  arrivalScene: TopologyScene | null;
  overviewPending: boolean;
  /** The latest snapshot held back while the overview is still arriving. */
  pendingSnapshot: SpecimenSnapshot | null;
  finishedArrived: boolean;
  revealAt: number | null;
  assetId: string;
  activeChapter: number;
  locked: number | null;
  hoveredIndex: number | null;
  hoveredScene: number | null;
  /** A position just released by a press; hovering it does not preview it again. */
  ignoreHoverOn: number | null;
  fullscreen: boolean;
  lastBackdropKey: string;
  alive: boolean;
  spectrumKey: string;
  viewSettings: ViewSettings;
  yaw: number;
  tilt: number;
  spin: number;
  targetYaw: number | null;
  targetTilt: number;
  focusMix: number;
  lockDim: number;
  weights: number[];
  zoom: number;
  targetZoom: number;
  focusTarget: [number, number, number];
  readonly card: { x: number; y: number; init: boolean };
  dragging: boolean;
  hits: SceneHit[];
  frame: number | null;
  /** A frame is queued to go on with a scene the cold engine draws in steps. */
  warming: boolean;
  /** The first scene was drawn in steps and its backdrop is not drawn yet. */
  steppedScene: boolean;
  /** A paint was asked for while the engine's frame was under way. */
  repaint: boolean;
  /** What the engine's frame under way (or last drawn) began with. */
  drawing: FrameStart | null;
}

/** Calls a part makes into parts that are wired after it. */
interface StageHooks {
  paintScene(forceBackdrop?: boolean): void;
  paintCurve(sweep?: number): void;
  applySelection(): void;
  setFullscreen(on: boolean, options?: { restoreFocus?: boolean }): void;
}

interface StageRuntime {
  readonly env: StageEnvironment;
  readonly engine: StageEngine | null;
  readonly doc: Document;
  readonly win: Document["defaultView"];
  readonly stage: HTMLElement;
  readonly canvas: HTMLCanvasElement | null;
  readonly backdrop: HTMLCanvasElement | null;
  readonly chrom: HTMLCanvasElement | null;
  readonly callbacks: StageCallbacks;
  readonly animateArrival: boolean;
  readonly start: number;
  readonly idleSpin: number;
  readonly state: StageState;
  readonly hooks: StageHooks;
  /** Removers of every listener the parts added, run on dispose. */
  readonly listeners: Array<() => void>;
}

function initialYaw(engine: StageEngine | null, ribbon: RibbonModel, scene: TopologyScene): number {
  return engine ? ribbon.initialYaw : scene.initialRotY || 0.68;
}

function openStage(
  stage: HTMLElement,
  options: MountOptions,
  callbacks: StageCallbacks,
  env: StageEnvironment,
  engine: StageEngine | null,
  hooks: StageHooks,
): StageRuntime {
  const doc = stage.ownerDocument;
  const model = buildSpecimenModel(options.asset, options.snap ?? null, options.whole, options.cachedJudgments);
  const scene = buildTopologyScene(model);
  const ribbon = buildRibbonModel(model);
  const overviewPending = options.deferOverview === true;
  const animateArrival = options.animateArrival === true && !env.reducedMotion();
  const start = env.now();
  const spin = engine ? 0.0018 : 0.0032;
  const state: StageState = {
    model,
    scene,
    ribbon,
    arrivalScene: options.animateArrival ? scene : null,
    overviewPending,
    pendingSnapshot: null,
    finishedArrived: !overviewPending,
    revealAt: null,
    assetId: model.assetIdLabel,
    activeChapter: 0,
    locked: null,
    hoveredIndex: null,
    hoveredScene: null,
    ignoreHoverOn: null,
    fullscreen: false,
    lastBackdropKey: "",
    alive: true,
    spectrumKey: "",
    viewSettings: env.settings?.() ?? null,
    yaw: initialYaw(engine, ribbon, scene),
    tilt: TILT_REST,
    spin,
    targetYaw: null,
    targetTilt: TILT_REST,
    focusMix: 0,
    lockDim: 0,
    weights: new Array<number>(Math.max(128, model.n + 4)).fill(1),
    zoom: 1,
    targetZoom: 1,
    focusTarget: [0, 0, 0],
    card: { x: 0, y: 0, init: false },
    dragging: false,
    hits: [],
    frame: null,
    warming: false,
    steppedScene: false,
    repaint: false,
    drawing: null,
  };
  return {
    env,
    engine,
    doc,
    win: doc.defaultView,
    stage,
    canvas: stage.querySelector<HTMLCanvasElement>("#specimenHelixCanvas"),
    backdrop: stage.querySelector<HTMLCanvasElement>("#specimenBackdropCanvas"),
    chrom: stage.querySelector<HTMLCanvasElement>("#specimenChromCanvas"),
    callbacks,
    animateArrival,
    start,
    idleSpin: spin,
    state,
    hooks,
    listeners: [],
  };
}

function listen<T extends Event>(
  rt: StageRuntime,
  target: EventTarget | null | undefined,
  type: string,
  handler: (event: T) => void,
  opts?: AddEventListenerOptions,
): void {
  if (!target) return;
  const wrapped = handler as EventListener;
  target.addEventListener(type, wrapped, opts);
  rt.listeners.push(() => target.removeEventListener(type, wrapped, opts));
}

/** The position the reader points at or, failing that, the locked one. */
function active(st: StageState): number | null {
  return st.hoveredIndex ?? st.locked;
}

/** The active position or, failing that, the one hovered in the scene. */
function focused(st: StageState): number | null {
  return active(st) ?? st.hoveredScene;
}

function rowOf(st: StageState, idx: number | null): AtlasRow | undefined {
  return idx === null ? undefined : st.model.rows[idx - 1];
}

/** Where a position sits in the scene being drawn. */
function anchorOf(rt: StageRuntime, idx: number): [number, number, number] | null {
  if (rt.engine) {
    const a = rt.state.ribbon.nodeAnchors[idx - 1];
    return a ? [a.pos[0], a.pos[1], a.pos[2]] : null;
  }
  const c = rt.state.scene.crestNodes.find((node) => node.idx === idx);
  return c ? [c.p[0], c.p[1], c.p[2]] : null;
}

/** Takes in a new snapshot; a different document puts the camera back at rest. */
function rebuild(rt: StageRuntime, snapshot: SpecimenSnapshot): void {
  const st = rt.state;
  st.model = buildSpecimenModel(snapshot.asset, snapshot.snap ?? null, snapshot.whole, snapshot.cachedJudgments);
  st.scene = buildTopologyScene(st.model);
  st.ribbon = buildRibbonModel(st.model);
  if (st.weights.length < st.model.n + 4) st.weights = new Array<number>(st.model.n + 4).fill(1);
  if (st.model.assetIdLabel !== st.assetId) {
    st.assetId = st.model.assetIdLabel;
    st.yaw = initialYaw(rt.engine, st.ribbon, st.scene);
    st.targetYaw = null;
    st.tilt = TILT_REST;
    st.targetTilt = TILT_REST;
    st.zoom = 1;
    st.targetZoom = 1;
    st.focusTarget = [0, 0, 0];
  }
  if (st.locked !== null && !st.model.rows[st.locked - 1]) st.locked = null;
  if (st.hoveredIndex !== null && !st.model.rows[st.hoveredIndex - 1]) st.hoveredIndex = null;
}

function themeOf(doc: Document): string {
  return doc.documentElement.getAttribute("data-theme") === "dark" ? "dark" : "light";
}

function pixelRatio(env: StageEnvironment): number {
  return Math.min(2, env.pixelRatio?.() ?? 1);
}

/** A canvas's laid-out size, kept above a minimum, or a fallback before layout. */
function canvasSize(el: HTMLCanvasElement | null, minW: number, minH: number, fallbackW: number, fallbackH: number) {
  const box = el?.getBoundingClientRect();
  const w = box && box.width > 0 ? Math.max(minW, box.width) : fallbackW;
  const h = box && box.height > 0 ? Math.max(minH, box.height) : fallbackH;
  return { w, h };
}

export type { StageHooks, StageRuntime, StageState };
export { active, anchorOf, canvasSize, focused, listen, openStage, pixelRatio, rebuild, rowOf, themeOf };
