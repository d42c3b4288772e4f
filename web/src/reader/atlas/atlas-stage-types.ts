// What the atlas stage and the shared WebGL ribbon engine agree on: the
// stage's measurements and the engine's drawing calls.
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
}

export type { StageEngine, StageMetrics };
