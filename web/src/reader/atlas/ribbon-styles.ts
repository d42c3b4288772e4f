// The eight view styles of the ribbon: colours (linear RGB, 0 to 1) and the
// shading parameters the WebGL engine reads, and the choice of the style that
// applies to the current theme.

import { DARK_VIEW_STYLES, LIGHT_VIEW_STYLES } from "../settings/view-styles";

type Rgb = readonly [number, number, number];
type Pos = readonly [number, number];

interface ViewStyleProfile {
  readonly id: string;
  readonly isDark: 0 | 1;
  readonly styleMode: number;
  readonly bgMode: number;
  readonly bgCenter: Rgb;
  readonly bgMid: Rgb;
  readonly bgEdge: Rgb;
  readonly backGlowA: Rgb;
  readonly backPosA: Pos;
  readonly backGlowB: Rgb;
  readonly backPosB: Pos;
  readonly grainStrength: number;
  readonly shadowStrength: number;
  readonly bodyColor: Rgb;
  readonly shadeColor: Rgb;
  readonly rimColor: Rgb;
  readonly specColor: Rgb;
  readonly iriColor: Rgb;
  readonly iriStrength: number;
  readonly streamCount: number;
  readonly streamColor: Rgb;
  readonly streamGlint: Rgb;
  readonly streamAlpha: number;
  readonly bodyOpacity: number;
  readonly backFade: number;
  readonly causticBoost: number;
  readonly bloomGain: number;
  readonly partPrimary: Rgb;
  readonly partWarm: Rgb;
  readonly partAlpha: number;
  readonly extraParticles: boolean;
  readonly edgeQualRest: Rgb;
  readonly edgeNormRest: Rgb;
  readonly edgeRestAlpha: number;
  readonly edgeQualFocus: Rgb;
  readonly edgeSuppFocus: Rgb;
  readonly edgeCompFocus: Rgb;
  readonly nodeCore: Rgb;
  readonly nodeGem: Rgb;
  readonly nodeHubGem: Rgb;
  readonly nodeFocusGem: Rgb;
  readonly nodeNeighGem: Rgb;
  readonly nodeHalo: Rgb;
  readonly cometCool: Rgb;
  readonly cometWarm: Rgb;
  readonly reticleMode: number;
  readonly reticleInk: Rgb;
  readonly cardinalFill: string;
}

type Scalars = Pick<
  ViewStyleProfile,
  | "isDark"
  | "styleMode"
  | "bgMode"
  | "grainStrength"
  | "shadowStrength"
  | "iriStrength"
  | "streamCount"
  | "streamAlpha"
  | "bodyOpacity"
  | "backFade"
  | "causticBoost"
  | "bloomGain"
  | "partAlpha"
  | "extraParticles"
  | "edgeRestAlpha"
  | "reticleMode"
>;

// id, isDark, styleMode, bgMode, grain, shadow, iri, streams, streamAlpha,
// bodyOpacity, backFade, caustic, bloom, partAlpha, extraParticles,
// edgeRestAlpha, reticleMode
type ScalarRow = readonly [string, 0 | 1, number, number, number, number, number, number, number, number, number, number, number, number, boolean, number, number];
const SCALARS: readonly ScalarRow[] = [
  ["cyan-amber", 1, 0, 0, 0.024, 0, 0.85, 7, 0.62, 0.34, 0.19, 0.24, 0.88, 0.9, false, 0.22, 0.35],
  ["violet-rose", 1, 1, 0, 0.034, 0, 0.76, 7, 0.54, 0.38, 0.2, 0.25, 0.74, 0.88, false, 0.23, 0.28],
  ["spectral-fiber", 1, 2, 0, 0.026, 0, 0.9, 9, 0.66, 0.38, 0.19, 0.34, 0.84, 0.94, true, 0.22, 0.32],
  ["aurora-laser", 1, 3, 0, 0.024, 0, 0.34, 9, 0.86, 0.22, 0.17, 0.72, 0.78, 0.92, true, 0.23, 1.0],
  ["silk-glass", 0, 4, 0, 0.004, 0.03, 0.9, 7, 0.38, 0.44, 0.52, 0.28, 0.14, 0.88, true, 0.21, 0.48],
  ["optical-crystal", 0, 5, 1, 0.005, 0.04, 0.96, 7, 0.46, 0.44, 0.38, 0.44, 0.24, 0.9, true, 0.21, 0.42],
  ["silk-ink", 0, 6, 2, 0.005, 0.025, 0.22, 5, 0.3, 0.38, 0.32, 0, 0, 0.84, false, 0.19, 0.36],
  ["warm-paper", 0, 7, 3, 0.009, 0.04, 0.9, 7, 0.42, 0.46, 0.42, 0.34, 0.2, 0.86, true, 0.2, 0.4],
];

type Colours = Omit<ViewStyleProfile, keyof Scalars | "id">;

const CYAN_AMBER: Colours = {
  bgCenter: [0.024, 0.036, 0.068], bgMid: [0.015, 0.022, 0.042], bgEdge: [0.008, 0.012, 0.022],
  backGlowA: [0.04, 0.34, 0.68], backPosA: [0.3, 0.66], backGlowB: [0.76, 0.24, 0.04], backPosB: [0.74, 0.3],
  bodyColor: [0.05, 0.14, 0.26], shadeColor: [0.015, 0.03, 0.06],
  rimColor: [0.08, 0.78, 1.0], specColor: [0.94, 0.99, 1.0], iriColor: [1.0, 0.45, 0.12],
  streamColor: [0.24, 0.84, 1.0], streamGlint: [1.0, 0.88, 0.66],
  partPrimary: [0.52, 0.9, 1.0], partWarm: [1.0, 0.56, 0.18],
  edgeQualRest: [1.0, 0.56, 0.2], edgeNormRest: [0.16, 0.72, 1.0],
  edgeQualFocus: [1.0, 0.54, 0.14], edgeSuppFocus: [0.12, 0.84, 1.0], edgeCompFocus: [0.38, 0.88, 1.0],
  nodeCore: [1.0, 0.99, 0.96], nodeGem: [0.22, 0.8, 1.0], nodeHubGem: [0.48, 0.92, 1.0],
  nodeFocusGem: [1.0, 0.54, 0.14], nodeNeighGem: [0.34, 0.88, 1.0], nodeHalo: [1.0, 0.76, 0.42],
  cometCool: [0.24, 0.9, 1.0], cometWarm: [1.0, 0.58, 0.18],
  reticleInk: [0.56, 0.78, 0.92], cardinalFill: "rgba(168, 212, 238, 0.56)",
};

const SILK_GLASS: Colours = {
  bgCenter: [1, 1, 1], bgMid: [0.994, 0.996, 0.999], bgEdge: [0.976, 0.98, 0.988],
  backGlowA: [0.85, 0.9, 1.0], backPosA: [0.32, 0.64], backGlowB: [1.0, 0.93, 0.87], backPosB: [0.7, 0.34],
  bodyColor: [0.98, 0.987, 0.998], shadeColor: [0.73, 0.79, 0.91],
  rimColor: [0, 0.184, 0.655], specColor: [1, 1, 1], iriColor: [0.918, 0.345, 0.047],
  streamColor: [0.114, 0.306, 0.847], streamGlint: [1, 1, 1],
  partPrimary: [0.08, 0.28, 0.84], partWarm: [0.918, 0.345, 0.047],
  edgeQualRest: [0.88, 0.44, 0.22], edgeNormRest: [0.18, 0.34, 0.72],
  edgeQualFocus: [0.918, 0.345, 0.047], edgeSuppFocus: [0, 0.184, 0.655], edgeCompFocus: [0.114, 0.306, 0.847],
  nodeCore: [1, 1, 1], nodeGem: [0.09, 0.098, 0.11], nodeHubGem: [0, 0.184, 0.655],
  nodeFocusGem: [0.918, 0.345, 0.047], nodeNeighGem: [0.114, 0.306, 0.847], nodeHalo: [0.976, 0.451, 0.086],
  cometCool: [0.055, 0.275, 0.84], cometWarm: [0.93, 0.365, 0.065],
  reticleInk: [0.09, 0.098, 0.11], cardinalFill: "rgba(23, 25, 28, 0.52)",
};

// The other six follow the same roles with their own hues.
const OTHER_COLOURS: Readonly<Record<string, Colours>> = {
  "violet-rose": {
    ...CYAN_AMBER,
    bgCenter: [0.04, 0.028, 0.07], bgMid: [0.026, 0.018, 0.046], bgEdge: [0.012, 0.009, 0.024],
    backGlowA: [0.36, 0.23, 1.0], backGlowB: [0.95, 0.33, 0.53],
    bodyColor: [0.12, 0.08, 0.26], shadeColor: [0.03, 0.02, 0.07],
    rimColor: [0.55, 0.42, 1.0], iriColor: [0.95, 0.33, 0.53], streamColor: [0.62, 0.5, 1.0], streamGlint: [1.0, 0.8, 0.9],
    partPrimary: [0.7, 0.6, 1.0], partWarm: [1.0, 0.45, 0.62],
    edgeQualRest: [0.98, 0.42, 0.6], edgeNormRest: [0.52, 0.44, 1.0],
    edgeQualFocus: [1.0, 0.4, 0.58], edgeSuppFocus: [0.56, 0.46, 1.0], edgeCompFocus: [0.72, 0.62, 1.0],
    nodeGem: [0.6, 0.48, 1.0], nodeHubGem: [0.76, 0.66, 1.0], nodeFocusGem: [1.0, 0.4, 0.58], nodeNeighGem: [0.68, 0.58, 1.0], nodeHalo: [1.0, 0.7, 0.82],
    cometCool: [0.6, 0.5, 1.0], cometWarm: [1.0, 0.45, 0.62],
    reticleInk: [0.7, 0.64, 0.92], cardinalFill: "rgba(204, 190, 240, 0.56)",
  },
  "spectral-fiber": {
    ...CYAN_AMBER,
    backGlowA: [0.03, 0.68, 0.92], backGlowB: [0.91, 0.3, 0.31],
    rimColor: [0.03, 0.68, 0.92], iriColor: [0.91, 0.3, 0.31], streamColor: [0.48, 0.25, 0.89],
    partWarm: [0.91, 0.3, 0.31], edgeQualRest: [0.91, 0.3, 0.31], edgeQualFocus: [0.95, 0.32, 0.3],
    nodeFocusGem: [0.95, 0.32, 0.3], nodeHalo: [1.0, 0.6, 0.56], cometWarm: [0.91, 0.3, 0.31],
  },
  "aurora-laser": {
    ...CYAN_AMBER,
    bgCenter: [0.02, 0.035, 0.063], bodyColor: [0.03, 0.1, 0.14],
    rimColor: [0.55, 0.92, 0.97], iriColor: [1.0, 0.72, 0.4], streamColor: [0.55, 0.92, 0.97], streamGlint: [1.0, 0.85, 0.6],
    partPrimary: [0.6, 0.95, 1.0], partWarm: [1.0, 0.72, 0.4],
    edgeQualRest: [1.0, 0.72, 0.4], edgeNormRest: [0.55, 0.92, 0.97],
    edgeQualFocus: [1.0, 0.7, 0.36], edgeSuppFocus: [0.55, 0.92, 0.97], edgeCompFocus: [0.7, 0.96, 1.0],
    nodeFocusGem: [1.0, 0.7, 0.36], nodeHalo: [1.0, 0.82, 0.56], cometWarm: [1.0, 0.72, 0.4],
  },
  "optical-crystal": {
    ...SILK_GLASS,
    rimColor: [0.145, 0.388, 0.922], iriColor: [0.976, 0.451, 0.086], streamColor: [0.145, 0.388, 0.922],
    edgeSuppFocus: [0.145, 0.388, 0.922], edgeQualFocus: [0.976, 0.451, 0.086],
    nodeHubGem: [0.145, 0.388, 0.922], nodeFocusGem: [0.976, 0.451, 0.086],
  },
  "silk-ink": {
    ...SILK_GLASS,
    bodyColor: [0.99, 0.99, 0.99], shadeColor: [0.82, 0.83, 0.85],
    rimColor: [0.067, 0.078, 0.102], iriColor: [0.067, 0.078, 0.102], streamColor: [0.067, 0.078, 0.102], streamGlint: [0.5, 0.5, 0.52],
    partPrimary: [0.067, 0.078, 0.102], edgeNormRest: [0.2, 0.22, 0.26],
  },
  "warm-paper": {
    ...SILK_GLASS,
    bgCenter: [0.965, 0.953, 0.925], bgMid: [0.955, 0.94, 0.91], bgEdge: [0.93, 0.915, 0.88],
    backGlowA: [0.86, 0.9, 0.98], backGlowB: [1.0, 0.9, 0.8],
    bodyColor: [0.975, 0.97, 0.955], shadeColor: [0.78, 0.8, 0.84],
    reticleInk: [0.22, 0.2, 0.17], cardinalFill: "rgba(56, 50, 42, 0.52)",
  },
};

function profile(row: ScalarRow): ViewStyleProfile {
  const [id, isDark, styleMode, bgMode, grainStrength, shadowStrength, iriStrength, streamCount, streamAlpha, bodyOpacity, backFade, causticBoost, bloomGain, partAlpha, extraParticles, edgeRestAlpha, reticleMode] = row;
  const colours = id === "cyan-amber" ? CYAN_AMBER : id === "silk-glass" ? SILK_GLASS : (OTHER_COLOURS[id] as Colours);
  return Object.freeze({
    id, isDark, styleMode, bgMode, grainStrength, shadowStrength, iriStrength, streamCount, streamAlpha, bodyOpacity,
    backFade, causticBoost, bloomGain, partAlpha, extraParticles, edgeRestAlpha, reticleMode, ...colours,
  });
}

const VIEW_STYLE_PROFILES: Readonly<Record<string, ViewStyleProfile>> = Object.freeze(
  Object.fromEntries(SCALARS.map((row) => [row[0], profile(row)])),
);

/** The profile of a style id; an unknown id gets the light default. */
function viewStyleProfile(id: string): ViewStyleProfile {
  return VIEW_STYLE_PROFILES[id] ?? (VIEW_STYLE_PROFILES["silk-glass"] as ViewStyleProfile);
}

interface ViewStyleSources {
  readonly root?: { getAttribute(name: string): string | null } | null;
  readonly settings?: { lightViewStyle?: unknown; darkViewStyle?: unknown } | null;
}

/**
 * The style in force: the document root's view-style attribute when it names
 * a style of the theme's darkness, else the setting for the theme when it is
 * one, else the default of the theme.
 */
function resolveActiveViewStyle(theme: string, sources: ViewStyleSources = {}): string {
  const dark = theme === "dark";
  const allowed = dark ? DARK_VIEW_STYLES : LIGHT_VIEW_STYLES;
  const root = sources.root === undefined ? (typeof document === "undefined" ? null : document.documentElement) : sources.root;
  const attribute = root?.getAttribute("data-view-style") ?? null;
  if (attribute !== null && allowed.includes(attribute)) return attribute;
  const chosen = dark ? sources.settings?.darkViewStyle : sources.settings?.lightViewStyle;
  if (typeof chosen === "string" && allowed.includes(chosen)) return chosen;
  return dark ? "cyan-amber" : "silk-glass";
}

export type { ViewStyleProfile, Rgb };
export { VIEW_STYLE_PROFILES, viewStyleProfile, resolveActiveViewStyle };
