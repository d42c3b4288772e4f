import { describe, expect, it } from "vitest";
import {
  createReaderStorage,
  LEGACY_SETTINGS_KEY,
  LEGACY_TRANSLATION_PREFIX,
  MARKER_PREFIX,
  SETTINGS_KEY,
  TRANSLATION_PREFIX,
  type ReaderStorage,
} from "../../../src/reader/settings/storage";
import { createFakeStorage } from "../fake-storage";

const T = TRANSLATION_PREFIX + "doc-1";
const T_LEGACY = LEGACY_TRANSLATION_PREFIX + "doc-1";
const marker = (key: string) => MARKER_PREFIX + key;

describe("reader storage: reads and writes", () => {
  it("reads the stored text, null when absent, and refuses while a deletion is pending", () => {
    const fake = createFakeStorage({ [SETTINGS_KEY]: '{"language":"en"}', [marker(T)]: "delete", [T]: "x" });
    const storage = createReaderStorage(fake);
    expect(storage.read(SETTINGS_KEY)).toEqual({ ok: true, code: "storage-ready", raw: '{"language":"en"}' });
    expect(storage.read(TRANSLATION_PREFIX + "other")).toEqual({ ok: true, code: "storage-ready", raw: null });
    expect(storage.read(T)).toEqual({ ok: false, code: "storage-delete-pending", raw: null });
  });

  it("never falls back to the legacy key on a read", () => {
    const storage = createReaderStorage(createFakeStorage({ [LEGACY_SETTINGS_KEY]: '{"language":"en"}' }));
    expect(storage.read(SETTINGS_KEY)).toEqual({ ok: true, code: "storage-ready", raw: null });
  });

  it.each([
    ["an invalid marker", { [marker(SETTINGS_KEY)]: "gone" }, "storage-marker-invalid"],
    ["a legacy copy", { [LEGACY_SETTINGS_KEY]: "{}" }, "storage-migration-pending"],
  ])("refuses a write over %s and leaves the store alone", (_name, initial, code) => {
    const fake = createFakeStorage(initial);
    const before = new Map(fake.data);
    expect(createReaderStorage(fake).write(SETTINGS_KEY, '{"theme":"dark"}')).toEqual({ ok: false, code });
    expect(fake.data).toEqual(before);
  });

  it("compares with the value the caller read", () => {
    const fake = createFakeStorage({ [SETTINGS_KEY]: "new from another page" });
    const storage = createReaderStorage(fake);
    expect(storage.write(SETTINGS_KEY, "mine", { expectedRaw: "what I read" }).code).toBe("storage-changed");
    expect(storage.write(SETTINGS_KEY, "mine", { expectedRaw: null }).code).toBe("storage-changed");
    expect(fake.data.get(SETTINGS_KEY)).toBe("new from another page");
    expect(storage.write(SETTINGS_KEY, "mine", { expectedRaw: "new from another page" }).ok).toBe(true);
    expect(fake.data.get(SETTINGS_KEY)).toBe("mine");
  });

  it("turns a requested deletion into a retired marker when a new value is written", () => {
    const fake = createFakeStorage({ [marker(T)]: "delete" });
    expect(createReaderStorage(fake).write(T, "fresh")).toEqual({ ok: true, code: "storage-ready" });
    expect(fake.data.get(marker(T))).toBe("retired");
    expect(fake.data.get(T)).toBe("fresh");
  });

  it("answers storage-failed for a full store and keeps the old value", () => {
    const fake = createFakeStorage({ [SETTINGS_KEY]: "old" });
    fake.quota = () => true;
    expect(createReaderStorage(fake).write(SETTINGS_KEY, "new")).toEqual({ ok: false, code: "storage-failed" });
    expect(fake.data.get(SETTINGS_KEY)).toBe("old");
  });

  it("answers storage-changed when another page writes a legacy copy during the write", () => {
    const fake = createFakeStorage();
    fake.beforeSet = (key) => {
      if (key === SETTINGS_KEY) fake.data.set(LEGACY_SETTINGS_KEY, "{}");
    };
    expect(createReaderStorage(fake).write(SETTINGS_KEY, "{}").code).toBe("storage-changed");
  });

  it("answers storage-failed for a key the layer does not own", () => {
    const fake = createFakeStorage({ other: "x" });
    const storage = createReaderStorage(fake);
    expect(storage.read("other").code).toBe("storage-failed");
    expect(storage.write(LEGACY_SETTINGS_KEY, "{}").code).toBe("storage-failed");
    expect(storage.erase("other").code).toBe("storage-failed");
    expect(fake.data.get("other")).toBe("x");
    expect(fake.data.has(LEGACY_SETTINGS_KEY)).toBe(false);
  });

  it("answers storage-busy to a call made while another runs", () => {
    const fake = createFakeStorage({ [SETTINGS_KEY]: "{}" });
    const storage = createReaderStorage(fake);
    let inner: unknown;
    fake.onGet = () => {
      fake.onGet = null;
      inner = storage.write(SETTINGS_KEY, "re-entered");
    };
    expect(storage.read(SETTINGS_KEY).ok).toBe(true);
    expect(inner).toEqual({ ok: false, code: "storage-busy" });
    expect(fake.data.get(SETTINGS_KEY)).toBe("{}");
    // The guard is released afterwards.
    expect(storage.write(SETTINGS_KEY, "later").ok).toBe(true);
  });

  it("answers storage-unavailable for every operation without local storage", () => {
    const storage = createReaderStorage(null);
    const results = [
      storage.read(SETTINGS_KEY),
      storage.write(SETTINGS_KEY, "{}"),
      storage.erase(SETTINGS_KEY),
      storage.inspect(),
      storage.inspectEntry(SETTINGS_KEY),
      storage.migrate({ otherReadersClosed: true }),
      storage.finishDeletions({ otherReadersClosed: true }),
    ];
    for (const result of results) expect(result).toMatchObject({ ok: false, code: "storage-unavailable" });
  });

  it("treats a page whose storage access throws as having none", () => {
    const saved = Object.getOwnPropertyDescriptor(globalThis, "localStorage");
    Object.defineProperty(globalThis, "localStorage", {
      configurable: true,
      get() {
        throw new Error("SecurityError");
      },
    });
    try {
      expect(createReaderStorage().read(SETTINGS_KEY).code).toBe("storage-unavailable");
    } finally {
      if (saved) Object.defineProperty(globalThis, "localStorage", saved);
      else delete (globalThis as { localStorage?: unknown }).localStorage;
    }
  });
});

describe("reader storage: two-phase deletion", () => {
  it("leaves the marker at delete after a plain erase until the deletion is finished", () => {
    const fake = createFakeStorage({ [T]: "translation", [T_LEGACY]: "old translation" });
    const storage = createReaderStorage(fake);
    expect(storage.erase(T)).toEqual({ ok: true, code: "storage-ready" });
    expect(fake.data.get(marker(T))).toBe("delete");
    expect(fake.data.has(T)).toBe(false);
    expect(fake.data.has(T_LEGACY)).toBe(false);
    expect(storage.read(T)).toEqual({ ok: false, code: "storage-delete-pending", raw: null });
    expect(storage.inspectEntry(T)).toEqual({ ok: true, code: "storage-ready", hasLegacy: false, pendingDeletion: false });
  });

  it("finishes an interrupted deletion, keeps the marker, and never revives the value by migration", () => {
    // The state an erase leaves when the page closes right after its first step.
    const fake = createFakeStorage({ [marker(T)]: "delete", [T]: "secret text", [T_LEGACY]: "old secret" });
    const storage = createReaderStorage(fake);
    expect(storage.inspectEntry(T)).toMatchObject({ ok: true, hasLegacy: true, pendingDeletion: true });
    expect(storage.inspect()).toMatchObject({ ok: false, code: "storage-retired", deletions: 1, retired: 1 });

    expect(storage.finishDeletions({ otherReadersClosed: false }).code).toBe("storage-close-readers");
    expect(fake.data.get(T)).toBe("secret text");

    expect(storage.finishDeletions({ otherReadersClosed: true })).toEqual({ ok: true, code: "storage-ready" });
    expect([...fake.data.entries()]).toEqual([[marker(T), "delete"]]);

    // An old reader page writes its copy again: migration refuses it.
    fake.data.set(T_LEGACY, "old secret");
    expect(storage.migrate({ otherReadersClosed: true })).toEqual({ ok: false, code: "storage-retired", moved: 0 });
    expect(fake.data.has(T)).toBe(false);
  });

  it("writes a replacement computed from the current and legacy values and retires the key", () => {
    const fake = createFakeStorage({ [SETTINGS_KEY]: '{"a":1}', [LEGACY_SETTINGS_KEY]: '{"b":2}' });
    const seen: unknown[] = [];
    const result = createReaderStorage(fake).erase(SETTINGS_KEY, (current, legacy) => {
      seen.push(current, legacy);
      return '{"replaced":true}';
    });
    expect(result.ok).toBe(true);
    expect(seen).toEqual(['{"a":1}', '{"b":2}']);
    expect(Object.fromEntries(fake.data)).toEqual({
      [SETTINGS_KEY]: '{"replaced":true}',
      [marker(SETTINGS_KEY)]: "retired",
    });
  });

  it("keeps the delete marker when the replacement cannot be written", () => {
    const fake = createFakeStorage({ [SETTINGS_KEY]: '{"llm":{"key":"sk"}}' });
    fake.quota = (key) => key === SETTINGS_KEY;
    const storage = createReaderStorage(fake);
    expect(storage.erase(SETTINGS_KEY, "{}").code).toBe("storage-failed");
    expect(fake.data.get(marker(SETTINGS_KEY))).toBe("delete");
    // The old value stays hidden from normal reads.
    expect(storage.read(SETTINGS_KEY).code).toBe("storage-delete-pending");
  });

  it("fails finishing when a marker holds an unknown value", () => {
    const fake = createFakeStorage({ [marker(T)]: "maybe", [T]: "x" });
    expect(createReaderStorage(fake).finishDeletions({ otherReadersClosed: true }).code).toBe("storage-changed");
    expect(fake.data.get(T)).toBe("x");
  });

  it("removes only the legacy copy for a retired key", () => {
    const fake = createFakeStorage({ [marker(T)]: "retired", [T]: "current", [T_LEGACY]: "old" });
    expect(createReaderStorage(fake).finishDeletions({ otherReadersClosed: true }).ok).toBe(true);
    expect(Object.fromEntries(fake.data)).toEqual({ [marker(T)]: "retired", [T]: "current" });
  });
});

describe("reader storage: inspection", () => {
  it.each([
    ["an empty store", {}, { ok: true, code: "storage-ready", pending: 0, conflicts: 0, retired: 0, deletions: 0 }],
    [
      "a legacy copy alone",
      { [LEGACY_SETTINGS_KEY]: "{}" },
      { ok: false, code: "storage-migration-pending", pending: 1, conflicts: 0, retired: 0, deletions: 0 },
    ],
    [
      "a legacy copy equal to the current value",
      { [LEGACY_SETTINGS_KEY]: "{}", [SETTINGS_KEY]: "{}" },
      { ok: false, code: "storage-migration-pending", pending: 1, conflicts: 0, retired: 0, deletions: 0 },
    ],
    [
      "a legacy copy that differs",
      { [T_LEGACY]: "a", [T]: "b", [LEGACY_SETTINGS_KEY]: "{}" },
      { ok: false, code: "storage-conflict", pending: 2, conflicts: 1, retired: 0, deletions: 0 },
    ],
    [
      "a legacy copy of a retired key",
      { [T_LEGACY]: "a", [marker(T)]: "retired" },
      { ok: false, code: "storage-retired", pending: 1, conflicts: 0, retired: 1, deletions: 0 },
    ],
    [
      "a requested deletion with its value still there",
      { [marker(T)]: "delete", [T]: "x" },
      { ok: false, code: "storage-delete-pending", pending: 0, conflicts: 0, retired: 0, deletions: 1 },
    ],
    [
      "finished deletions and foreign keys",
      { [marker(T)]: "delete", [marker("foreign")]: "delete", foreign: "y" },
      { ok: true, code: "storage-ready", pending: 0, conflicts: 0, retired: 0, deletions: 0 },
    ],
  ])("reports %s", (_name, initial, expected) => {
    expect(createReaderStorage(createFakeStorage(initial)).inspect()).toEqual(expected);
  });

  it("refuses a key list that changes while it is enumerated", () => {
    const fake = createFakeStorage({ a: "1", b: "2" });
    const provider = {
      ...fake,
      get length() {
        return fake.data.size;
      },
      key(index: number) {
        fake.data.set("c" + index, "grows");
        return fake.key(index);
      },
    };
    expect(createReaderStorage(provider).inspect().code).toBe("storage-changed");
  });
});

describe("reader storage: migration", () => {
  const legacyStore = () =>
    createFakeStorage({
      [LEGACY_SETTINGS_KEY]: '{"language":"en"}',
      [T_LEGACY]: "translated",
      [T]: "translated",
      unrelated: "kept",
    });

  it("needs the confirmation that other reader pages are closed", () => {
    const fake = legacyStore();
    const before = new Map(fake.data);
    expect(createReaderStorage(fake).migrate()).toEqual({ ok: false, code: "storage-close-readers", moved: 0 });
    expect(fake.data).toEqual(before);
  });

  it("moves every legacy copy to its key and removes the legacy keys", () => {
    const fake = legacyStore();
    const storage: ReaderStorage = createReaderStorage(fake);
    expect(storage.migrate({ otherReadersClosed: true })).toEqual({ ok: true, code: "storage-ready", moved: 2 });
    expect(Object.fromEntries(fake.data)).toEqual({
      [SETTINGS_KEY]: '{"language":"en"}',
      [T]: "translated",
      unrelated: "kept",
    });
    expect(storage.inspect().ok).toBe(true);
  });

  it("changes nothing when a legacy value conflicts with the current one", () => {
    const fake = legacyStore();
    fake.data.set(SETTINGS_KEY, '{"language":"zh"}');
    const before = new Map(fake.data);
    expect(createReaderStorage(fake).migrate({ otherReadersClosed: true })).toEqual({
      ok: false,
      code: "storage-conflict",
      moved: 0,
    });
    expect(fake.data).toEqual(before);
  });

  it("stops with storage-changed when another page changes a legacy value mid-way", () => {
    const fake = createFakeStorage({ [LEGACY_SETTINGS_KEY]: "{}", [T_LEGACY]: "a" });
    fake.beforeSet = (key) => {
      if (key === SETTINGS_KEY) fake.data.set(T_LEGACY, "changed by another page");
    };
    const result = createReaderStorage(fake).migrate({ otherReadersClosed: true });
    expect(result.code).toBe("storage-changed");
    expect(fake.data.get(T_LEGACY)).toBe("changed by another page");
    expect(fake.data.has(T)).toBe(false);
  });

  it("reports a deletion still pending after moving", () => {
    const fake = createFakeStorage({ [LEGACY_SETTINGS_KEY]: "{}", [marker(T)]: "delete", [T]: "x" });
    expect(createReaderStorage(fake).migrate({ otherReadersClosed: true })).toEqual({
      ok: false,
      code: "storage-delete-pending",
      moved: 1,
    });
    expect(fake.data.get(SETTINGS_KEY)).toBe("{}");
  });
});
