// Stored English display copies of opened documents, keyed by asset id,
// version and target language. Loading never changes storage; saving keeps
// at most 20 copies within a byte budget, erasing the oldest first.

import { TranslationError } from "./translation-client";

const TRANSLATION_PREFIX = "velm-reader.translation:";
const TRANSLATION_CACHE_MAX_BYTES = 1536 * 1024;
const TRANSLATION_CACHE_MAX_ENTRIES = 20;

interface CopyStore {
  read(key: string): { ok: boolean; code: string; raw: string | null };
  write(key: string, raw: string): { ok: boolean; code: string };
  erase(key: string): { ok: boolean; code: string };
  // Every stored copy key (without the prefix).
  copyKeys(): readonly string[];
  // The storage's state of one entry: an older copy left beside it, or a deletion not yet finished.
  inspectEntry?(key: string): { ok: boolean; code: string; hasLegacy: boolean; pendingDeletion: boolean };
}

interface EntryState {
  readonly hasLegacy: boolean;
  readonly pendingDeletion: boolean;
}

interface Completion {
  readonly state: "complete";
  readonly cacheKey: string;
  readonly sources: readonly string[];
  readonly sourceCount: number;
  readonly translatedCount: number;
}

interface LoadedCopy {
  readonly targetLang: string;
  readonly createdAt: number;
  readonly map: Readonly<Record<string, string>>;
  readonly completion: Completion;
  readonly persisted: boolean;
  readonly restoredFromLegacy?: boolean;
  readonly storageCode?: string;
}

function sourceSet(strings: unknown): string[] | null {
  if (strings === null || typeof strings !== "object" || typeof (strings as Iterable<unknown>)[Symbol.iterator] !== "function") return null;
  const values = [...(strings as Iterable<unknown>)];
  if (values.length === 0 || values.some((s) => typeof s !== "string" || s.trim() === "")) return null;
  return [...new Set(values as string[])].sort();
}

function validMap(map: unknown): map is Record<string, string> {
  if (typeof map !== "object" || map === null || Array.isArray(map)) return false;
  const entries = Object.entries(map);
  return entries.length > 0 && entries.every(([k, v]) => k.trim() !== "" && typeof v === "string" && v.trim() !== "");
}

const targetOf = (key: string): string => key.slice(key.lastIndexOf(":") + 1);

function completionFor(key: string, sources: readonly string[]): Completion {
  return { state: "complete", cacheKey: key, sources, sourceCount: sources.length, translatedCount: sources.length };
}

function loadTranslation(store: CopyStore, key: string, strings: unknown): LoadedCopy | null {
  const sources = sourceSet(strings);
  if (sources === null) return null;
  const entry = store.read(TRANSLATION_PREFIX + key);
  if (!entry.ok || entry.raw === null) return null;
  try {
    const parsed = JSON.parse(entry.raw) as Record<string, unknown>;
    if (typeof parsed !== "object" || parsed === null) return null;
    const target = parsed.targetLang;
    if (typeof target !== "string" || target === "" || target !== target.trim() || target !== targetOf(key)) return null;
    if (!validMap(parsed.map) || !sources.every((s) => Object.hasOwn(parsed.map as object, s))) return null;
    const completion = parsed.completion as Record<string, unknown> | undefined;
    if (completion !== undefined) {
      if (
        completion === null ||
        completion.state !== "complete" ||
        completion.cacheKey !== key ||
        completion.sourceCount !== sources.length ||
        completion.translatedCount !== sources.length ||
        JSON.stringify(completion.sources) !== JSON.stringify(sources)
      ) {
        return null;
      }
    }
    return {
      targetLang: target,
      createdAt: typeof parsed.createdAt === "number" ? parsed.createdAt : 0,
      map: parsed.map,
      completion: completionFor(key, sources),
      persisted: true,
      ...(completion === undefined ? { restoredFromLegacy: true } : {}),
    };
  } catch {
    return null;
  }
}

function saveTranslation(store: CopyStore, key: string, map: unknown, target: unknown, strings: unknown, now = Date.now()): LoadedCopy {
  const sources = sourceSet(strings);
  if (sources === null || !validMap(map) || typeof target !== "string" || target === "" || target !== target.trim() || target !== targetOf(key)) {
    throw new TranslationError("translation-cache-invalid");
  }
  const missing = sources.filter((s) => !Object.hasOwn(map, s)).length;
  if (missing > 0) throw new TranslationError("translation-incomplete", { missingCount: missing, totalCount: sources.length });
  const copy = { targetLang: target, createdAt: now, map, completion: completionFor(key, sources) };
  const raw = JSON.stringify(copy);

  const others = store
    .copyKeys()
    .filter((k) => k !== key)
    .map((k) => {
      const entry = store.read(TRANSLATION_PREFIX + k);
      const text = entry.raw ?? "";
      let createdAt = 0;
      try {
        const value = (JSON.parse(text) as { createdAt?: unknown }).createdAt;
        if (typeof value === "number") createdAt = value;
      } catch {
        createdAt = 0;
      }
      return { key: k, size: 2 * text.length, createdAt };
    })
    .sort((a, b) => a.createdAt - b.createdAt);
  let total = 2 * raw.length + others.reduce((sum, o) => sum + o.size, 0);
  let count = others.length + 1;
  const eraseOldest = (): boolean => {
    const oldest = others.shift();
    if (oldest === undefined) return false;
    if (!store.erase(TRANSLATION_PREFIX + oldest.key).ok) return false;
    total -= oldest.size;
    count -= 1;
    return true;
  };
  while ((total > TRANSLATION_CACHE_MAX_BYTES || count > TRANSLATION_CACHE_MAX_ENTRIES) && others.length > 0) {
    if (!eraseOldest()) continue;
  }
  let result = store.write(TRANSLATION_PREFIX + key, raw);
  while (!result.ok && (result.code === "storage-failed" || result.code === "storage-unavailable") && eraseOldest()) {
    while ((total > TRANSLATION_CACHE_MAX_BYTES || count > TRANSLATION_CACHE_MAX_ENTRIES) && others.length > 0 && eraseOldest()) {
      // Keep erasing until the budget holds.
    }
    result = store.write(TRANSLATION_PREFIX + key, raw);
  }
  return { ...copy, persisted: result.ok, storageCode: result.code };
}

/** Whether an entry exists for the copy key (it may still fail validation). */
function hasStoredTranslation(store: CopyStore, key: string): boolean {
  const entry = store.read(TRANSLATION_PREFIX + key);
  return entry.ok && entry.raw !== null;
}

/** What the storage holds around the copy: a legacy entry, a pending deletion. */
function translationStorageState(store: CopyStore, key: string): EntryState {
  const entry = store.inspectEntry?.(TRANSLATION_PREFIX + key);
  return entry?.ok === true
    ? { hasLegacy: entry.hasLegacy, pendingDeletion: entry.pendingDeletion }
    : { hasLegacy: false, pendingDeletion: false };
}

/** Erases the stored copy (and what the storage keeps beside it). */
function removeTranslation(store: CopyStore, key: string): { removed: boolean; storageCode: string } {
  const erased = store.erase(TRANSLATION_PREFIX + key);
  return { removed: erased.ok, storageCode: erased.code };
}

/**
 * The copy store over the reader storage: `listKeys` names every key of the
 * underlying storage (localStorage's keys in the page).
 */
function createCopyStore(
  storage: Pick<CopyStore, "read" | "write" | "erase"> & Pick<Required<CopyStore>, "inspectEntry">,
  listKeys: () => readonly string[],
): CopyStore {
  return {
    read: (key) => storage.read(key),
    write: (key, raw) => storage.write(key, raw),
    erase: (key) => storage.erase(key),
    inspectEntry: (key) => storage.inspectEntry(key),
    copyKeys: () => listKeys().filter((k) => k.startsWith(TRANSLATION_PREFIX)).map((k) => k.slice(TRANSLATION_PREFIX.length)),
  };
}

export {
  TRANSLATION_CACHE_MAX_BYTES,
  TRANSLATION_CACHE_MAX_ENTRIES,
  TRANSLATION_PREFIX,
  createCopyStore,
  hasStoredTranslation,
  loadTranslation,
  removeTranslation,
  saveTranslation,
  translationStorageState,
};
export type { CopyStore, EntryState, LoadedCopy };
