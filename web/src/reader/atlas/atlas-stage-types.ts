// What the atlas stage agrees on with its neighbours: with the shared WebGL
// ribbon engine, the stage's measurements and the engine's drawing calls; with
// the page that mounts it, the services it runs on, the snapshots it is fed and
// the controller it hands back.
import type { AtlasModel, JudgmentCache } from "./atlas-model-types";
import type { SceneHit } from "./atlas-stage-math";
import type { RibbonCamera } from "./ribbon-camera";
import type { RibbonModel } from "./ribbon-model";

interface StageMetrics {
  readonly stageW: number;
  readonly stageH: number;
  readonly helixCx: number;
  readonly helixCy: number;
  readonly causticR: number;
  readonly subW?: number;
  readonly subH?: number;
  readonly offX?: number;
  readonly offY?: number;
}

/** What the stage needs of the shared WebGL ribbon engine. */
interface StageEngine {
  renderBackdrop(target: CanvasRenderingContext2D, styleId: string, metrics: StageMetrics, ratio: number): boolean;
  renderScene(
    target: CanvasRenderingContext2D,
    styleId: string,
    ribbon: RibbonModel,
    camera: RibbonCamera,
    metrics: StageMetrics,
    ratio: number,
    time: number,
    focusedIndex: number,
    hoveredIndex: number,
    activeChapter: number,
    arrival?: number,
    lockDim?: number,
  ): SceneHit[] | null;
  /** False until the engine has drawn a frame: its programs are still cold. */
  readonly warm?: boolean;
  /** A frame drawn in steps is under way. */
  readonly busy?: boolean;
  /**
   * Draws a frame a slice at a time, the frame of the call that began it;
   * answers undefined until its last slice has copied it out, then as
   * renderScene does. A cold engine's slices rehearse its programs first.
   */
  renderSceneInSteps?(...args: Parameters<StageEngine["renderScene"]>): SceneHit[] | null | undefined;
}

/** Draws the close-up readout over a locked position of the ribbon. */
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
  /** Runs `run` in a task of its own soon, ahead of any timer's clamp. */
  readonly queueTask?: (run: () => void) => void;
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

export type {
  MountOptions,
  OverlayPainter,
  SpecimenSnapshot,
  SpecimenStage,
  StageCallbacks,
  StageEngine,
  StageEnvironment,
  StageMetrics,
};
