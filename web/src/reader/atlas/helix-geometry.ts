// Small vector helpers, the seeded random source and the view projection of
// the canvas helix.

type Vec3 = readonly [number, number, number];

const ROLL = -0.21;
const PITCH = 0.17;

function add(a: Vec3, b: Vec3): Vec3 {
  return [a[0] + b[0], a[1] + b[1], a[2] + b[2]];
}

function sub(a: Vec3, b: Vec3): Vec3 {
  return [a[0] - b[0], a[1] - b[1], a[2] - b[2]];
}

function scale(a: Vec3, k: number): Vec3 {
  return [a[0] * k, a[1] * k, a[2] * k];
}

function dot(a: Vec3, b: Vec3): number {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

function cross(a: Vec3, b: Vec3): Vec3 {
  return [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]];
}

function length(a: Vec3): number {
  return Math.hypot(a[0], a[1], a[2]);
}

function normalize(a: Vec3): Vec3 {
  const l = length(a);
  return l > 1e-12 ? scale(a, 1 / l) : [0, 0, 0];
}

function clamp(value: number, low: number, high: number): number {
  return Math.min(high, Math.max(low, value));
}

/** FNV-1a over the UTF-16 code units of a text, as an unsigned 32-bit number. */
function fnv1a(text: string): number {
  let hash = 0x811c9dc5;
  for (let i = 0; i < text.length; i += 1) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 0x01000193) >>> 0;
  }
  return hash >>> 0;
}

/** The mulberry32 generator: numbers in [0, 1) from a 32-bit seed (zero becomes one). */
function mulberry32(seed: number): () => number {
  let state = seed >>> 0 || 1;
  return () => {
    state = (state + 0x6d2b79f5) | 0;
    let t = Math.imul(state ^ (state >>> 15), 1 | state);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

/** Yaw about the vertical axis, a fixed roll about the view axis, then the pitch plus tilt. */
function rotateVector(x: number, y: number, z: number, yaw: number, tilt: number): Vec3 {
  const cy = Math.cos(yaw);
  const sy = Math.sin(yaw);
  const x1 = x * cy + z * sy;
  const z1 = -x * sy + z * cy;
  const cr = Math.cos(ROLL);
  const sr = Math.sin(ROLL);
  const x2 = x1 * cr - y * sr;
  const y2 = x1 * sr + y * cr;
  const pitch = PITCH + tilt;
  const cp = Math.cos(pitch);
  const sp = Math.sin(pitch);
  return [x2, y2 * cp - z1 * sp, y2 * sp + z1 * cp];
}

interface Projected {
  readonly sx: number;
  readonly sy: number;
  readonly z: number;
  readonly p: number;
}

function projectPoint(x: number, y: number, z: number, yaw: number, tilt: number, cx: number, cy: number, scaleBy: number, fov = 3.65): Projected {
  const [rx, ry, rz] = rotateVector(x, y, z, yaw, tilt);
  const p = fov / (fov + rz);
  return { sx: cx + rx * scaleBy * p, sy: cy + ry * scaleBy * p, z: rz, p };
}

export type { Vec3, Projected };
export { add, sub, scale, dot, cross, length, normalize, clamp, fnv1a, mulberry32, rotateVector, projectPoint };
