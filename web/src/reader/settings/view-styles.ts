// The atlas view styles: four per theme. The Chinese name and description are
// interface strings (looked up through `t`); the English texts live in the
// English table.

type ViewStyleTheme = "light" | "dark";

interface ViewStyle {
  id: string;
  theme: ViewStyleTheme;
  code: string;
  name: string;
  description: string;
  swatches: readonly [string, string, string];
}

const style = (
  id: string,
  theme: ViewStyleTheme,
  code: string,
  name: string,
  description: string,
  swatches: [string, string, string],
): ViewStyle => Object.freeze({ id, theme, code, name, description, swatches: Object.freeze(swatches) });

const VIEW_STYLES: readonly ViewStyle[] = Object.freeze([
  style("silk-glass", "light", "L1", "丝绸琉璃", "纯白微格，钴蓝与柿橙丝绸琉璃", ["#ffffff", "#002fa7", "#ea580c"]),
  style("optical-crystal", "light", "L2", "光学水晶", "日光折射，方位环内蓝橙焦散", ["#ffffff", "#2563eb", "#f97316"]),
  style("silk-ink", "light", "L3", "极细游丝", "瑞士墨刻细轨，零摩尔纹游丝", ["#11141a", "#002fa7", "#ea580c"]),
  style("warm-paper", "light", "L4", "暖白纸面", "暖白纸面，玉瓷玻璃与蓝橙折边", ["#f6f3ec", "#002fa7", "#ea580c"]),
  style("cyan-amber", "dark", "D1", "蓝橙星环", "极夜双色背光，冰青与日琥珀星环", ["#04060b", "#14c8ff", "#ff741f"]),
  style("violet-rose", "dark", "D2", "紫电暗镜", "暗镜颗粒透光，靛紫与玫红紫晶", ["#06050d", "#5c3bff", "#f25587"]),
  style("spectral-fiber", "dark", "D3", "深空极光", "微纹深空玻璃，蓝紫珊瑚三段极光", ["#08aeea", "#7b3fe4", "#e84d4e"]),
  style("aurora-laser", "dark", "D4", "极光激光", "午夜激光流丝，银青辉光与琥珀焦点", ["#050910", "#8beaf8", "#ffb866"]),
]);

const LIGHT_VIEW_STYLES: readonly string[] = Object.freeze(
  VIEW_STYLES.filter((s) => s.theme === "light").map((s) => s.id),
);
const DARK_VIEW_STYLES: readonly string[] = Object.freeze(
  VIEW_STYLES.filter((s) => s.theme === "dark").map((s) => s.id),
);
const DEFAULT_LIGHT_VIEW_STYLE = "silk-glass";
const DEFAULT_DARK_VIEW_STYLE = "cyan-amber";

function normalizeLightViewStyle(value: unknown): string {
  return typeof value === "string" && LIGHT_VIEW_STYLES.includes(value) ? value : DEFAULT_LIGHT_VIEW_STYLE;
}

function normalizeDarkViewStyle(value: unknown): string {
  return typeof value === "string" && DARK_VIEW_STYLES.includes(value) ? value : DEFAULT_DARK_VIEW_STYLE;
}

// The style that applies under a theme: the dark one for "dark", else the
// light one, each normalised.
function resolveViewStyle(
  theme: unknown,
  settings: { lightViewStyle?: unknown; darkViewStyle?: unknown } | null | undefined,
): string {
  return theme === "dark"
    ? normalizeDarkViewStyle(settings?.darkViewStyle)
    : normalizeLightViewStyle(settings?.lightViewStyle);
}

export {
  VIEW_STYLES,
  LIGHT_VIEW_STYLES,
  DARK_VIEW_STYLES,
  DEFAULT_LIGHT_VIEW_STYLE,
  DEFAULT_DARK_VIEW_STYLE,
  normalizeLightViewStyle,
  normalizeDarkViewStyle,
  resolveViewStyle,
  type ViewStyle,
  type ViewStyleTheme,
};
