// Light and dark themes and the atlas view style of each. The theme lives on
// the document element (`data-theme`), the active view style beside it
// (`data-view-style`); both are kept in the settings.

import { DARK_SCHEME_MEDIA_QUERY } from "../ui/breakpoints";
import type { SessionCopy, UpdateResult } from "./settings";
import { normalizeDarkViewStyle, normalizeLightViewStyle, resolveViewStyle } from "./view-styles";

type AppliedTheme = "light" | "dark";

interface ThemeSettings {
  getSessionSettings(): SessionCopy;
  updateSettings(patch: Record<string, unknown>): UpdateResult;
}

interface ThemeOptions {
  document: Document;
  settings: ThemeSettings;
  matchMedia?: ((query: string) => { matches: boolean }) | null;
  // Tells the atlas that its theme or view style changed.
  onViewStyle?: (style: string, theme: AppliedTheme) => void;
  // Re-states the chrome (the toggle's label and state among it).
  onChrome?: () => void;
  // Refreshes the settings form when it is open.
  onSettingsForm?: () => void;
}

interface ThemeChange {
  theme: AppliedTheme;
  persisted: boolean | null;
  storageCode: string | null;
}

interface ViewStyleChange {
  style: string;
  persisted: boolean;
  storageCode: string;
}

const THEME_COLORS: Readonly<Record<AppliedTheme, string>> = Object.freeze({ dark: "#111214", light: "#ffffff" });

function createThemeController(options: ThemeOptions) {
  const { document, settings } = options;
  const root = document.documentElement;
  const matchMedia =
    options.matchMedia !== undefined
      ? options.matchMedia
      : typeof globalThis.matchMedia === "function"
        ? (query: string) => globalThis.matchMedia(query)
        : null;

  function documentTheme(): AppliedTheme | null {
    const value = root.getAttribute("data-theme");
    return value === "light" || value === "dark" ? value : null;
  }

  // The chosen theme (stored, or chosen in this session), else the one the
  // document already shows, else the system's preference.
  function currentTheme(): AppliedTheme {
    const chosen = settings.getSessionSettings().theme;
    if (chosen === "light" || chosen === "dark") return chosen;
    const shown = documentTheme();
    if (shown) return shown;
    return matchMedia?.(DARK_SCHEME_MEDIA_QUERY).matches ? "dark" : "light";
  }

  function activeViewStyle(theme: AppliedTheme = currentTheme()): string {
    return resolveViewStyle(theme, settings.getSessionSettings());
  }

  function applyViewStyle(theme: AppliedTheme): string {
    const style = activeViewStyle(theme);
    root.setAttribute("data-view-style", style);
    options.onViewStyle?.(style, theme);
    return style;
  }

  function applyTheme(value: unknown, { persist = false }: { persist?: boolean } = {}): ThemeChange {
    const theme: AppliedTheme = value === "dark" ? "dark" : "light";
    root.setAttribute("data-theme", theme);
    const meta = document.getElementById("themeColor");
    if (meta) meta.setAttribute("content", THEME_COLORS[theme]);
    let change: ThemeChange = { theme, persisted: null, storageCode: null };
    if (persist) {
      const result = settings.updateSettings({ theme });
      change = { theme, persisted: result.persisted, storageCode: result.storageCode };
    }
    applyViewStyle(theme);
    options.onChrome?.();
    options.onSettingsForm?.();
    return change;
  }

  // The toolbar toggle: the shell flips `data-theme` itself (when it has a
  // toggle); the flipped value is then applied and stored. When the shell
  // changed nothing, the opposite of the current theme is used.
  function toggleTheme(shellToggle?: (() => void) | null): ThemeChange {
    const before = documentTheme();
    shellToggle?.();
    const after = documentTheme();
    const next = after !== null && after !== before ? after : currentTheme() === "dark" ? "light" : "dark";
    return applyTheme(next, { persist: true });
  }

  function chooseViewStyle(theme: AppliedTheme, style: unknown): ViewStyleChange {
    const field = theme === "dark" ? "darkViewStyle" : "lightViewStyle";
    const normalized = theme === "dark" ? normalizeDarkViewStyle(style) : normalizeLightViewStyle(style);
    const result = settings.updateSettings({ [field]: normalized });
    applyViewStyle(currentTheme());
    options.onSettingsForm?.();
    return { style: normalized, persisted: result.persisted, storageCode: result.storageCode };
  }

  return Object.freeze({ currentTheme, activeViewStyle, applyTheme, toggleTheme, chooseViewStyle });
}

type ThemeController = ReturnType<typeof createThemeController>;

export {
  createThemeController,
  THEME_COLORS,
  type ThemeController,
  type ThemeOptions,
  type ThemeChange,
  type ViewStyleChange,
  type AppliedTheme,
};
