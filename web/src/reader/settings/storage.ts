// The reader's local-storage layer. It owns the settings key and the
// translation copies, keeps legacy keys of earlier reader versions apart until
// the user migrates them, and deletes in two phases behind a marker so that an
// interrupted deletion never comes back. Every operation answers a result
// code; nothing here throws to its caller.

// The part of the Web Storage interface the layer uses.
interface StorageProvider {
  readonly length: number;
  key(index: number): string | null;
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

type StorageCode =
  | "storage-ready"
  | "storage-busy"
  | "storage-unavailable"
  | "storage-failed"
  | "storage-changed"
  | "storage-marker-invalid"
  | "storage-delete-pending"
  | "storage-migration-pending"
  | "storage-retired"
  | "storage-conflict"
  | "storage-close-readers"
  | "storage-invalid-settings";

type Marker = "delete" | "retired";

interface StorageResult {
  ok: boolean;
  code: StorageCode;
}

interface ReadResult extends StorageResult {
  raw: string | null;
}

interface InspectResult extends StorageResult {
  pending: number;
  conflicts: number;
  retired: number;
  deletions: number;
}

interface EntryResult extends StorageResult {
  hasLegacy: boolean;
  pendingDeletion: boolean;
}

interface MigrateResult extends StorageResult {
  moved: number;
}

interface Confirmation {
  otherReadersClosed?: boolean;
}

type Replacement = string | null | ((current: string | null, legacy: string | null) => string | null);

interface ReaderStorage {
  read(key: string): ReadResult;
  write(key: string, raw: string, options?: { expectedRaw?: string | null }): StorageResult;
  erase(key: string, replacement?: Replacement): StorageResult;
  inspect(): InspectResult;
  inspectEntry(key: string): EntryResult;
  migrate(options?: Confirmation): MigrateResult;
  finishDeletions(options?: Confirmation): StorageResult;
}

const SETTINGS_KEY = "velm-reader.settings";
const TRANSLATION_PREFIX = "velm-reader.translation:";
const LEGACY_SETTINGS_KEY = "velm-reader.settings.v1";
const LEGACY_TRANSLATION_PREFIX = "velm-reader.translation.v1:";
const MARKER_PREFIX = "velm-reader.retired:";

// A failure with its own storage code; any other thrown value is reported as
// "storage-failed".
class StorageFault extends Error {
  readonly code: StorageCode;
  constructor(code: StorageCode) {
    super(code);
    this.code = code;
  }
}

function isOwnedKey(key: unknown): key is string {
  return typeof key === "string" && (key === SETTINGS_KEY || key.startsWith(TRANSLATION_PREFIX));
}

function legacyKeyOf(key: string): string {
  return key === SETTINGS_KEY ? LEGACY_SETTINGS_KEY : LEGACY_TRANSLATION_PREFIX + key.slice(TRANSLATION_PREFIX.length);
}

function markerKeyOf(key: string): string {
  return MARKER_PREFIX + key;
}

// The canonical key a legacy key migrates to, or null for any other key.
function targetOfLegacy(key: string): string | null {
  if (key === LEGACY_SETTINGS_KEY) return SETTINGS_KEY;
  if (key.startsWith(LEGACY_TRANSLATION_PREFIX)) return TRANSLATION_PREFIX + key.slice(LEGACY_TRANSLATION_PREFIX.length);
  return null;
}

function requireOwned(key: unknown): string {
  if (!isOwnedKey(key)) throw new Error("unowned-storage-key");
  return key;
}

function verify(condition: boolean): void {
  if (!condition) throw new StorageFault("storage-changed");
}

function readMarker(provider: StorageProvider, key: string): Marker | null {
  const value = provider.getItem(markerKeyOf(key));
  if (value === null || value === "delete" || value === "retired") return value;
  throw new StorageFault("storage-marker-invalid");
}

// Every key at one moment, sorted. Removing a key can shift the order of the
// others, so callers enumerate once before they change anything.
function snapshotKeys(provider: StorageProvider): string[] {
  const length = provider.length;
  const keys: string[] = [];
  for (let i = 0; i < length; i += 1) {
    const key = provider.key(i);
    verify(key !== null);
    keys.push(key as string);
  }
  verify(provider.length === length && new Set(keys).size === keys.length);
  return keys.sort();
}

function ownedMarkers(keys: readonly string[]): string[] {
  return keys
    .filter((key) => key.startsWith(MARKER_PREFIX) && isOwnedKey(key.slice(MARKER_PREFIX.length)))
    .map((key) => key.slice(MARKER_PREFIX.length));
}

function pageStorage(): StorageProvider | null {
  try {
    const storage = (globalThis as { localStorage?: StorageProvider }).localStorage;
    return storage ?? null;
  } catch {
    // A page whose storage is blocked throws on access.
    return null;
  }
}

function createReaderStorage(provider?: StorageProvider | null): ReaderStorage {
  let busy = false;
  const resolve = (): StorageProvider | null => (provider === undefined ? pageStorage() : provider);

  function run<T extends StorageResult>(fail: (code: StorageCode) => T, body: (p: StorageProvider) => T): T {
    const p = resolve();
    if (!p) return fail("storage-unavailable");
    if (busy) return fail("storage-busy");
    busy = true;
    try {
      return body(p);
    } catch (error) {
      return fail(error instanceof StorageFault ? error.code : "storage-failed");
    } finally {
      busy = false;
    }
  }

  const plain = (code: StorageCode): StorageResult => ({ ok: false, code });
  const ready: StorageResult = Object.freeze({ ok: true, code: "storage-ready" as const });

  function read(key: string): ReadResult {
    return run<ReadResult>(
      (code) => ({ ok: false, code, raw: null }),
      (p) => {
        const owned = requireOwned(key);
        if (readMarker(p, owned) === "delete") return { ok: false, code: "storage-delete-pending", raw: null };
        return { ok: true, code: "storage-ready", raw: p.getItem(owned) };
      },
    );
  }

  function write(key: string, raw: string, options: { expectedRaw?: string | null } = {}): StorageResult {
    return run<StorageResult>(plain, (p) => {
      const owned = requireOwned(key);
      if (typeof raw !== "string") throw new Error("storage-value-not-text");
      const legacy = legacyKeyOf(owned);
      const marker = readMarker(p, owned);
      if (p.getItem(legacy) !== null) return plain("storage-migration-pending");
      if (options.expectedRaw !== undefined && p.getItem(owned) !== options.expectedRaw) return plain("storage-changed");

      p.setItem(owned, raw);
      verify(p.getItem(owned) === raw && p.getItem(legacy) === null && readMarker(p, owned) === marker);
      if (marker === "delete") {
        p.setItem(markerKeyOf(owned), "retired");
        verify(p.getItem(owned) === raw && p.getItem(legacy) === null && readMarker(p, owned) === "retired");
      }
      return { ...ready };
    });
  }

  function erase(key: string, replacement: Replacement = null): StorageResult {
    return run<StorageResult>(plain, (p) => {
      const owned = requireOwned(key);
      const legacy = legacyKeyOf(owned);
      readMarker(p, owned);

      p.setItem(markerKeyOf(owned), "delete");
      verify(readMarker(p, owned) === "delete");

      const value =
        typeof replacement === "function" ? replacement(p.getItem(owned), p.getItem(legacy)) : replacement;
      if (value !== null && value !== undefined && typeof value !== "string") throw new Error("storage-value-not-text");
      const next = value ?? null;

      if (next !== null) {
        p.setItem(owned, next);
        verify(p.getItem(owned) === next && readMarker(p, owned) === "delete");
      }
      p.removeItem(legacy);
      verify(p.getItem(legacy) === null && readMarker(p, owned) === "delete");
      if (next === null) {
        p.removeItem(owned);
        verify(p.getItem(owned) === null && readMarker(p, owned) === "delete");
      } else {
        p.setItem(markerKeyOf(owned), "retired");
        verify(readMarker(p, owned) === "retired" && p.getItem(owned) === next && p.getItem(legacy) === null);
      }
      return { ...ready };
    });
  }

  function inspect(): InspectResult {
    return run<InspectResult>(
      (code) => ({ ok: false, code, pending: 0, conflicts: 0, retired: 0, deletions: 0 }),
      (p) => {
        const keys = snapshotKeys(p);
        let pending = 0;
        let conflicts = 0;
        let retired = 0;
        let deletions = 0;
        for (const key of keys) {
          const target = targetOfLegacy(key);
          if (target === null) continue;
          pending += 1;
          const targetRaw = p.getItem(target);
          if (p.getItem(markerKeyOf(target)) !== null) retired += 1;
          else if (targetRaw !== null && targetRaw !== p.getItem(key)) conflicts += 1;
        }
        for (const owned of ownedMarkers(keys)) {
          if (p.getItem(markerKeyOf(owned)) === "delete" && p.getItem(owned) !== null) deletions += 1;
        }
        const code: StorageCode =
          retired > 0
            ? "storage-retired"
            : conflicts > 0
              ? "storage-conflict"
              : deletions > 0
                ? "storage-delete-pending"
                : pending > 0
                  ? "storage-migration-pending"
                  : "storage-ready";
        return { ok: pending === 0 && deletions === 0, code, pending, conflicts, retired, deletions };
      },
    );
  }

  function inspectEntry(key: string): EntryResult {
    return run<EntryResult>(
      (code) => ({ ok: false, code, hasLegacy: false, pendingDeletion: false }),
      (p) => {
        const owned = requireOwned(key);
        const marker = readMarker(p, owned);
        const hasLegacy = p.getItem(legacyKeyOf(owned)) !== null;
        const pendingDeletion = marker === "delete" && (hasLegacy || p.getItem(owned) !== null);
        return { ok: true, code: "storage-ready", hasLegacy, pendingDeletion };
      },
    );
  }

  function migrate(options: Confirmation = {}): MigrateResult {
    let moved = 0;
    return run<MigrateResult>(
      (code) => ({ ok: false, code, moved }),
      (p) => {
        if (options.otherReadersClosed !== true) return { ok: false, code: "storage-close-readers", moved: 0 };
        const entries = snapshotKeys(p).flatMap((legacy) => {
          const target = targetOfLegacy(legacy);
          if (target === null) return [];
          return [
            {
              legacy,
              target,
              legacyRaw: p.getItem(legacy),
              targetRaw: p.getItem(target),
              marker: p.getItem(markerKeyOf(target)),
            },
          ];
        });
        // Every refusal is decided before the first write.
        if (entries.some((e) => e.marker !== null)) return { ok: false, code: "storage-retired", moved: 0 };
        if (entries.some((e) => e.targetRaw !== null && e.targetRaw !== e.legacyRaw)) {
          return { ok: false, code: "storage-conflict", moved: 0 };
        }

        for (const e of entries) {
          const unchanged = (target: string | null): boolean =>
            p.getItem(e.legacy) === e.legacyRaw &&
            p.getItem(e.target) === target &&
            p.getItem(markerKeyOf(e.target)) === null;
          verify(e.legacyRaw !== null && unchanged(e.targetRaw));
          if (e.targetRaw === null) p.setItem(e.target, e.legacyRaw as string);
          verify(p.getItem(e.target) === e.legacyRaw);
          verify(unchanged(e.legacyRaw));
          p.removeItem(e.legacy);
          verify(p.getItem(e.legacy) === null && p.getItem(e.target) === e.legacyRaw);
          moved += 1;
        }

        const after = snapshotKeys(p);
        verify(!after.some((key) => targetOfLegacy(key) !== null));
        const deletionLeft = ownedMarkers(after).some(
          (owned) => p.getItem(markerKeyOf(owned)) === "delete" && p.getItem(owned) !== null,
        );
        return deletionLeft
          ? { ok: false, code: "storage-delete-pending", moved }
          : { ok: true, code: "storage-ready", moved };
      },
    );
  }

  function finishDeletions(options: Confirmation = {}): StorageResult {
    return run<StorageResult>(plain, (p) => {
      if (options.otherReadersClosed !== true) return plain("storage-close-readers");
      const entries = ownedMarkers(snapshotKeys(p)).map((owned) => ({
        owned,
        legacy: legacyKeyOf(owned),
        marker: p.getItem(markerKeyOf(owned)),
        raw: p.getItem(owned),
        legacyRaw: p.getItem(legacyKeyOf(owned)),
      }));
      for (const e of entries) {
        verify(e.marker === "delete" || e.marker === "retired");
        verify(
          p.getItem(markerKeyOf(e.owned)) === e.marker &&
            p.getItem(e.owned) === e.raw &&
            p.getItem(e.legacy) === e.legacyRaw,
        );
        p.removeItem(e.legacy);
        if (e.marker === "delete") p.removeItem(e.owned);
        verify(
          p.getItem(e.legacy) === null &&
            p.getItem(e.owned) === (e.marker === "delete" ? null : e.raw) &&
            p.getItem(markerKeyOf(e.owned)) === e.marker,
        );
      }
      return { ...ready };
    });
  }

  return Object.freeze({ read, write, erase, inspect, inspectEntry, migrate, finishDeletions });
}

const readerStorage = createReaderStorage();

export {
  createReaderStorage,
  readerStorage,
  SETTINGS_KEY,
  TRANSLATION_PREFIX,
  LEGACY_SETTINGS_KEY,
  LEGACY_TRANSLATION_PREFIX,
  MARKER_PREFIX,
  type StorageProvider,
  type StorageCode,
  type StorageResult,
  type ReadResult,
  type InspectResult,
  type EntryResult,
  type MigrateResult,
  type ReaderStorage,
  type Replacement,
};
