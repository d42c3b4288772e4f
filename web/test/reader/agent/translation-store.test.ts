import { describe, expect, it } from "vitest";
import {
  createCopyStore,
  hasStoredTranslation,
  loadTranslation,
  removeTranslation,
  saveTranslation,
  translationStorageState,
  type CopyStore,
} from "../../../src/reader/agent/translation-store";
import { createReaderStorage } from "../../../src/reader/settings/storage";

const PREFIX = "velm-reader.translation:";

function memoryStore(failWrites = 0) {
  const data = new Map<string, string>();
  let failures = failWrites;
  const store: CopyStore = {
    read: (key) => ({ ok: true, code: "storage-ready", raw: data.get(key) ?? null }),
    write: (key, raw) => {
      if (failures > 0) {
        failures -= 1;
        return { ok: false, code: "storage-failed" };
      }
      data.set(key, raw);
      return { ok: true, code: "storage-ready" };
    },
    erase: (key) => ({ ok: data.delete(key), code: "storage-ready" }),
    copyKeys: () => [...data.keys()].map((k) => k.slice(PREFIX.length)),
  };
  return { store, data };
}

describe("stored translation copies", () => {
  it("saves and loads a complete copy; a copy missing a current source loads as null and stays stored", () => {
    const { store, data } = memoryStore();
    const saved = saveTranslation(store, "a@1:en", { 一: "One", 二: "Two" }, "en", ["二", "一", "一"], 5);
    expect(saved).toMatchObject({ persisted: true, completion: { sources: ["一", "二"], sourceCount: 2 } });
    expect(loadTranslation(store, "a@1:en", ["一", "二"])?.map).toEqual({ 一: "One", 二: "Two" });
    expect(loadTranslation(store, "a@1:en", ["一", "二", "三"])).toBeNull();
    expect(data.has(`${PREFIX}a@1:en`)).toBe(true);
  });

  it("accepts a legacy copy without completion and refuses a wrong target", () => {
    const { store, data } = memoryStore();
    data.set(`${PREFIX}a@1:en`, JSON.stringify({ targetLang: "en", createdAt: 1, map: { 一: "One" } }));
    expect(loadTranslation(store, "a@1:en", ["一"])?.restoredFromLegacy).toBe(true);
    data.set(`${PREFIX}a@1:fr`, JSON.stringify({ targetLang: "en", createdAt: 1, map: { 一: "One" } }));
    expect(loadTranslation(store, "a@1:fr", ["一"])).toBeNull();
  });

  it.each([
    ["an incomplete map", { 一: "One" }, ["一", "二"], "translation-incomplete"],
    ["a blank translation", { 一: " " }, ["一"], "translation-cache-invalid"],
    ["no sources", { 一: "One" }, [], "translation-cache-invalid"],
  ])("refuses to save %s", (_name, map, strings, code) => {
    const { store, data } = memoryStore();
    expect(() => saveTranslation(store, "a@1:en", map, "en", strings)).toThrow(code);
    expect(data.size).toBe(0);
  });

  it("erases the oldest copy for the 21st, an unreadable createdAt counting as oldest, and retries a failed write", () => {
    const { store, data } = memoryStore();
    data.set(`${PREFIX}broken@1:en`, "{not json");
    for (let i = 0; i < 19; i += 1) saveTranslation(store, `d${i}@1:en`, { 一: "One" }, "en", ["一"], 100 + i);
    saveTranslation(store, "new@1:en", { 一: "One" }, "en", ["一"], 1000);
    expect(data.size).toBe(20);
    expect(data.has(`${PREFIX}broken@1:en`)).toBe(false);
    expect(data.has(`${PREFIX}d0@1:en`)).toBe(true);

    const failing = memoryStore(1);
    failing.data.set(`${PREFIX}old@1:en`, JSON.stringify({ targetLang: "en", createdAt: 1, map: { 一: "One" } }));
    const saved = saveTranslation(failing.store, "a@1:en", { 一: "One" }, "en", ["一"]);
    expect(saved.persisted).toBe(true);
    expect(failing.data.has(`${PREFIX}old@1:en`)).toBe(false);
  });
});

describe("the stored copy's presence, state and removal", () => {
  it("tells an existing entry apart, also an invalid one, and removes it", () => {
    const { store, data } = memoryStore();
    expect(hasStoredTranslation(store, "a@1:en")).toBe(false);
    data.set(`${PREFIX}a@1:en`, "not json");
    expect(hasStoredTranslation(store, "a@1:en")).toBe(true);
    expect(removeTranslation(store, "a@1:en")).toEqual({ removed: true, storageCode: "storage-ready" });
    expect(hasStoredTranslation(store, "a@1:en")).toBe(false);
    expect(removeTranslation(store, "a@1:en").removed).toBe(false);
  });

  it("reads the entry state through the reader storage and lists only copy keys", () => {
    const data = new Map<string, string>([
      [`${PREFIX}a@1:en`, "{}"],
      ["velm-reader.settings", "{}"],
      [`${PREFIX}b@2:en`, "{}"],
    ]);
    const storage = createReaderStorage({
      getItem: (k: string) => data.get(k) ?? null,
      setItem: (k: string, v: string) => void data.set(k, v),
      removeItem: (k: string) => void data.delete(k),
    } as never);
    const store = createCopyStore(storage, () => [...data.keys()]);
    expect([...store.copyKeys()].sort()).toEqual(["a@1:en", "b@2:en"]);
    expect(translationStorageState(store, "a@1:en")).toEqual({ hasLegacy: false, pendingDeletion: false });
    expect(translationStorageState(memoryStore().store, "a@1:en")).toEqual({ hasLegacy: false, pendingDeletion: false });
  });
});
