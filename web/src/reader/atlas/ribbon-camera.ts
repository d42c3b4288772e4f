// The ribbon camera and the framing of the ribbon inside the stage's reticle.

import { rotateVector, type Vec3 } from "./helix-geometry";

const FOV = 3.65;

interface RibbonProjection {
  readonly x: number;
  readonly y: number;
  readonly cx: number;
  readonly cy: number;
  readonly depth: number;
  readonly persp: number;
  readonly near: number;
}

interface RibbonCamera {
  readonly rotMat3: Float32Array;
  readonly target: Vec3;
  readonly scale: number;
  readonly cx: number;
  readonly cyCenter: number;
  readonly fovDist: number;
  readonly w: number;
  readonly h: number;
  readonly yaw: number;
  readonly pitch: number;
  readonly zoom: number;
  readonly project: (point: Vec3) => RibbonProjection;
}

function makeRibbonCamera(
  yaw: number,
  pitch: number,
  zoom: number,
  width: number,
  height: number,
  target: Vec3 | null = null,
): RibbonCamera {
  const focus: Vec3 = target ?? [0, 0, 0];
  // Columns are the images of the unit axes, so the matrix is column-major.
  const ex = rotateVector(1, 0, 0, yaw, pitch);
  const ey = rotateVector(0, 1, 0, yaw, pitch);
  const ez = rotateVector(0, 0, 1, yaw, pitch);
  const rotMat3 = new Float32Array([...ex, ...ey, ...ez]);
  const scale = Math.min(0.59 * width, 0.5 * height) * zoom;
  const cx = width / 2;
  const cyCenter = height / 2;
  const project = (point: Vec3): RibbonProjection => {
    const [rx, ry, rz] = rotateVector(point[0] - focus[0], point[1] - focus[1], point[2] - focus[2], yaw, pitch);
    const persp = FOV / Math.max(0.35, FOV + rz);
    return {
      x: cx + rx * scale * persp,
      y: cyCenter + ry * scale * persp,
      cx: rx,
      cy: ry,
      depth: rz,
      persp,
      near: Math.min(1, Math.max(0, (0.72 - rz) / 1.44)),
    };
  };
  return { rotMat3, target: focus, scale, cx, cyCenter, fovDist: FOV, w: width, h: height, yaw, pitch, zoom, project };
}

function computeRibbonFraming(width: number, height: number): { reticleR: number; zoomFactor: number } {
  const reticleR = Math.min(0.375 * width, 0.412 * height);
  const base = Math.min(0.59 * width, 0.5 * height);
  const raw = base > 0 ? (1.055 * reticleR) / base : 0.86;
  return { reticleR, zoomFactor: Math.min(0.86, Math.max(0.72, raw)) };
}

export type { RibbonCamera, RibbonProjection };
export { makeRibbonCamera, computeRibbonFraming };
