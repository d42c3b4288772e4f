// Reader settings over the storage layer: normalised reads, updates that
// compare with the value they read, a session copy that keeps the chosen
// language, theme and view styles when a write fails, and announcements to
// listeners.

import { readerStorage, SETTINGS_KEY, type ReaderStorage, type StorageCode } from "./storage";
import {
  DARK_VIEW_STYLES,
  DEFAULT_DARK_VIEW_STYLE,
  DEFAULT_LIGHT_VIEW_STYLE,
  LIGHT_VIEW_STYLES,
  normalizeDarkViewStyle,
  normalizeLightViewStyle,
  resolveViewStyle,
} from "./view-styles";

type Language = "zh" | "en";
type Theme = "light" | "dark" | "";
type LlmProvider = "anthropic" | "openai";

interface LlmSettings {
  provider: LlmProvider;
  baseUrl: string;
  model: string;
  key: string;
}

interface Settings {
  language: Language;
  theme: Theme;
  lightViewStyle: string;
  darkViewStyle: string;
  skippedUpdateVersion: string;
  llm: LlmSettings;
}

type SettingsPatch = Partial<Omit<Settings, "llm">> & { llm?: Partial<LlmSettings> } & Record<string, unknown>;

interface UpdateResult extends Settings {
  persisted: boolean;
  storageCode: StorageCode;
}

interface LlmSaveResult extends UpdateResult {
  // Whether a key typed in the form is now stored; false leaves the key as it was.
  keySaved: boolean;
  keyCode?: string;
}

interface ClearResult extends Settings {
  cleared: boolean;
  storageCode: string;
}

type SessionCopy = Pick<Settings, "language" | "theme" | "lightViewStyle" | "darkViewStyle" | "skippedUpdateVersion">;

// The shell's facet over the native key store (llm_key_get/set/clear).
interface LlmSecretReply {
  status: string;
  hasKey?: boolean;
  key?: string;
  code?: string;
}
interface LlmSecrets {
  get(): Promise<LlmSecretReply>;
  set(key: string): Promise<LlmSecretReply>;
  clear(): Promise<LlmSecretReply>;
}

interface LanguageSource {
  language?: unknown;
  languages?: readonly unknown[];
}

interface SettingsOptions {
  storage?: ReaderStorage;
  navigator?: LanguageSource | null;
}

type Listener = (settings: Settings) => void;

const SKIPPED_VERSION = /^\d+\.\d+\.\d+\+\d+$/;

function resolveDefaultLanguage(source: LanguageSource | null | undefined): Language {
  const first = source?.languages?.[0];
  const tag = typeof source?.language === "string" && source.language !== "" ? source.language : first;
  if (typeof tag !== "string" || tag === "") return "zh";
  const lower = tag.toLowerCase();
  return lower === "zh" || lower.startsWith("zh-") ? "zh" : "en";
}

function normalizeSkippedUpdateVersion(value: unknown): string {
  return typeof value === "string" && value.length <= 32 && SKIPPED_VERSION.test(value) ? value : "";
}

function normalizeTheme(value: unknown): Theme {
  return value === "light" || value === "dark" ? value : "";
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

const text = (value: unknown): string => (typeof value === "string" ? value : "");

function normalizeLlm(value: unknown): LlmSettings {
  const llm = isRecord(value) ? value : {};
  return {
    provider: llm.provider === "openai" ? "openai" : "anthropic",
    baseUrl: text(llm.baseUrl),
    model: text(llm.model),
    key: text(llm.key),
  };
}

function normalizeSettings(value: Record<string, unknown>, fallbackLanguage: Language): Settings {
  return {
    language: value.language === "zh" || value.language === "en" ? value.language : fallbackLanguage,
    theme: normalizeTheme(value.theme),
    lightViewStyle: normalizeLightViewStyle(value.lightViewStyle),
    darkViewStyle: normalizeDarkViewStyle(value.darkViewStyle),
    skippedUpdateVersion: normalizeSkippedUpdateVersion(value.skippedUpdateVersion),
    llm: normalizeLlm(value.llm),
  };
}

// The stored text as an object: {} when nothing is stored, null when the text
// is not a JSON object.
function parseStored(raw: string | null): Record<string, unknown> | null {
  if (raw === null) return {};
  try {
    const value: unknown = JSON.parse(raw);
    return isRecord(value) ? value : null;
  } catch {
    return null;
  }
}

function sessionOf(settings: Settings): SessionCopy {
  const { language, theme, lightViewStyle, darkViewStyle, skippedUpdateVersion } = settings;
  return { language, theme, lightViewStyle, darkViewStyle, skippedUpdateVersion };
}

function createSettingsStore(options: SettingsOptions = {}) {
  const storage = options.storage ?? readerStorage;
  const languageSource = (): LanguageSource | null =>
    options.navigator !== undefined ? options.navigator : ((globalThis as { navigator?: LanguageSource }).navigator ?? null);
  const listeners = new Set<Listener>();
  let session: SessionCopy | null = null;
  let secrets: LlmSecrets | null = null;
  // The key in the keychain; null while the keychain has not answered (or
  // cannot), and the key kept in local storage serves the page.
  let nativeKey: string | null = null;
  const keychainHoldsKey = (): boolean => secrets !== null && nativeKey !== null;

  const withKey = (settings: Settings): Settings =>
    keychainHoldsKey() ? { ...settings, llm: { ...settings.llm, key: nativeKey ?? "" } } : settings;

  function readStored(): Settings {
    const fallback = resolveDefaultLanguage(languageSource());
    const read = storage.read(SETTINGS_KEY);
    const stored = read.ok ? parseStored(read.raw) : null;
    return withKey(normalizeSettings(stored ?? {}, fallback));
  }

  function announce(settings: Settings): void {
    session = sessionOf(settings);
    for (const listener of [...listeners]) listener(settings);
  }

  function getSettings(): Settings {
    const settings = readStored();
    if (session === null) session = sessionOf(settings);
    return settings;
  }

  function getSessionSettings(): SessionCopy {
    return session ?? sessionOf(getSettings());
  }

  function updateSettings(patch: SettingsPatch = {}): UpdateResult {
    let read = storage.read(SETTINGS_KEY);
    if (!read.ok && read.code === "storage-delete-pending") {
      // A deletion whose values are already gone leaves an empty store.
      const entry = storage.inspectEntry(SETTINGS_KEY);
      if (entry.ok && !entry.pendingDeletion && !entry.hasLegacy) read = { ok: true, code: "storage-ready", raw: null };
    }
    const stored = read.ok ? parseStored(read.raw) : null;
    const current = normalizeSettings(stored ?? {}, resolveDefaultLanguage(languageSource()));
    const mergedLlm = { ...current.llm, ...(isRecord(patch.llm) ? patch.llm : {}) };
    const next = withKey(
      normalizeSettings({ ...current, ...(session ?? {}), ...patch, llm: mergedLlm }, current.language),
    );
    if (keychainHoldsKey() && isRecord(patch.llm) && typeof patch.llm.key === "string") {
      const facet = secrets as LlmSecrets;
      nativeKey = patch.llm.key;
      next.llm.key = nativeKey;
      void (nativeKey === "" ? facet.clear() : facet.set(nativeKey)).catch(() => undefined);
    }

    let persisted = false;
    let storageCode: StorageCode = read.code;
    if (read.ok && stored === null) {
      storageCode = "storage-invalid-settings";
    } else if (read.ok && stored !== null) {
      const value: Record<string, unknown> = { ...stored, ...patch };
      if ("theme" in patch) value.theme = normalizeTheme(patch.theme);
      if (value.theme === "") delete value.theme;
      if ("lightViewStyle" in patch) value.lightViewStyle = normalizeLightViewStyle(patch.lightViewStyle);
      if ("darkViewStyle" in patch) value.darkViewStyle = normalizeDarkViewStyle(patch.darkViewStyle);
      if ("skippedUpdateVersion" in patch) {
        const version = normalizeSkippedUpdateVersion(patch.skippedUpdateVersion);
        if (version === "") delete value.skippedUpdateVersion;
        else value.skippedUpdateVersion = version;
      }
      if (isRecord(patch.llm) || isRecord(stored.llm)) {
        const llm = { ...(isRecord(stored.llm) ? stored.llm : {}), ...(isRecord(patch.llm) ? patch.llm : {}) };
        // The keychain holds the key; storage keeps a blank. While the
        // keychain is out of reach, the key kept in storage stays.
        if (keychainHoldsKey()) llm.key = "";
        else if (secrets && isRecord(patch.llm) && "key" in patch.llm) llm.key = isRecord(stored.llm) ? text(stored.llm.key) : "";
        value.llm = llm;
      } else {
        delete value.llm;
      }
      const write = storage.write(SETTINGS_KEY, JSON.stringify(value), { expectedRaw: read.raw });
      persisted = write.ok;
      storageCode = write.code;
    }

    announce(next);
    return { ...next, persisted, storageCode };
  }

  function refreshSettings({ preserveLanguage = false }: { preserveLanguage?: boolean } = {}): Settings {
    const settings = readStored();
    if (preserveLanguage && session) settings.language = session.language;
    announce(settings);
    return settings;
  }

  function onSettingsChange(listener: Listener): () => void {
    listeners.add(listener);
    return () => {
      listeners.delete(listener);
    };
  }

  function registerNativeLlmSecrets(facet: LlmSecrets | null | undefined): void {
    if (facet && typeof facet.get === "function") secrets = facet;
  }

  // Reads the key from the native store and moves a key still kept in local
  // storage into it, then announces the settings.
  async function hydrateNativeLlmKey(): Promise<Settings> {
    if (!secrets) return getSettings();
    const facet = secrets;
    const reply = await facet.get().catch((): LlmSecretReply => ({ status: "unavailable" }));
    if (reply.status === "available") nativeKey = text(reply.key);
    else nativeKey = null;
    const read = storage.read(SETTINGS_KEY);
    const stored = read.ok ? parseStored(read.raw) : null;
    const storedKey = stored && isRecord(stored.llm) ? text(stored.llm.key) : "";
    if (storedKey !== "" && reply.status === "available") {
      const moved = reply.hasKey ? { status: "available" } : await facet.set(storedKey).catch(() => ({ status: "failed" }));
      if (moved.status === "available") {
        if (!reply.hasKey) nativeKey = storedKey;
        const value = { ...stored, llm: { ...(stored?.llm as object), key: "" } };
        storage.write(SETTINGS_KEY, JSON.stringify(value), { expectedRaw: read.raw });
      } else {
        // The keychain would not take it: the stored key stays and serves the page.
        nativeKey = null;
      }
    }
    return refreshSettings({ preserveLanguage: true });
  }

  // Saves the language-model form: provider, endpoint and model at once, and a
  // typed key only once the keychain has taken it. A key the keychain refuses
  // is not saved, and the key stored before stays in use. Without a keychain
  // facet (a plain page) the key goes to local storage as typed.
  async function saveLlmSettings(llm: Partial<LlmSettings>): Promise<LlmSaveResult> {
    const { key, ...rest } = llm;
    const typed = typeof key === "string" ? key.trim() : "";
    if (typed === "" || !secrets) {
      const result = updateSettings({ llm: typed === "" ? rest : { ...rest, key: typed } });
      return { ...result, keySaved: true };
    }
    const reply = await secrets.set(typed).catch((): LlmSecretReply => ({ status: "unavailable" }));
    if (reply.status !== "available") {
      const result = updateSettings({ llm: rest });
      return { ...result, keySaved: false, keyCode: reply.code ?? reply.status };
    }
    nativeKey = typed;
    const result = updateSettings({ llm: rest });
    return { ...result, keySaved: true };
  }

  // Clears the native key and erases the stored one: the settings entry is
  // rewritten with a blank key through the two-phase erase.
  async function clearLlmKey(): Promise<ClearResult> {
    if (secrets) {
      const reply = await secrets.clear().catch((): LlmSecretReply => ({ status: "unavailable" }));
      if (reply.status !== "available") {
        return { ...getSettings(), cleared: false, storageCode: reply.code ?? "storage-failed" };
      }
      nativeKey = "";
    }
    const erased = storage.erase(SETTINGS_KEY, (current, legacy) => {
      const source = (current !== null ? parseStored(current) : null) ?? (legacy !== null ? parseStored(legacy) : null) ?? {};
      const llm = isRecord(source.llm) ? source.llm : {};
      return JSON.stringify({ ...source, llm: { ...llm, key: "" } });
    });
    const settings = refreshSettings({ preserveLanguage: true });
    return { ...settings, cleared: erased.ok, storageCode: erased.code };
  }

  async function finishRequestedDeletions({
    otherReadersClosed = false,
  }: { otherReadersClosed?: boolean } = {}): Promise<{ ok: boolean; code: string }> {
    if (otherReadersClosed !== true) return { ok: false, code: "storage-close-readers" };
    const entry = storage.inspectEntry(SETTINGS_KEY);
    if (!entry.ok) return { ok: false, code: entry.code };
    if (entry.pendingDeletion) {
      const cleared = await clearLlmKey();
      if (!cleared.cleared) return { ok: false, code: cleared.storageCode };
    }
    const finished = storage.finishDeletions({ otherReadersClosed: true });
    if (!finished.ok) return finished;
    refreshSettings({ preserveLanguage: true });
    return { ok: true, code: "storage-ready" };
  }

  return Object.freeze({
    getSettings,
    getSessionSettings,
    updateSettings,
    refreshSettings,
    onSettingsChange,
    finishRequestedDeletions,
    registerNativeLlmSecrets,
    hydrateNativeLlmKey,
    saveLlmSettings,
    clearLlmKey,
  });
}

type SettingsStore = ReturnType<typeof createSettingsStore>;

// The page's own settings, over the page's storage.
const readerSettings = createSettingsStore();
const {
  getSettings,
  getSessionSettings,
  updateSettings,
  refreshSettings,
  onSettingsChange,
  finishRequestedDeletions,
  registerNativeLlmSecrets,
  hydrateNativeLlmKey,
  clearLlmKey,
} = readerSettings;

export {
  createSettingsStore,
  readerSettings,
  getSettings,
  getSessionSettings,
  updateSettings,
  refreshSettings,
  onSettingsChange,
  finishRequestedDeletions,
  registerNativeLlmSecrets,
  hydrateNativeLlmKey,
  clearLlmKey,
  normalizeLightViewStyle,
  normalizeDarkViewStyle,
  resolveViewStyle,
  normalizeSkippedUpdateVersion,
  resolveDefaultLanguage,
  LIGHT_VIEW_STYLES,
  DARK_VIEW_STYLES,
  DEFAULT_LIGHT_VIEW_STYLE,
  DEFAULT_DARK_VIEW_STYLE,
  type Settings,
  type SettingsPatch,
  type SessionCopy,
  type UpdateResult,
  type ClearResult,
  type LlmSaveResult,
  type Language,
  type Theme,
  type LlmSettings,
  type LlmSecrets,
  type SettingsStore,
};
