// An in-memory Web Storage with fault injection: a quota that refuses
// writes, and hooks that run inside a call (to act as another page or to
// re-enter the layer).

import type { StorageProvider } from "../../src/reader/settings/storage";

interface FakeStorage extends StorageProvider {
  readonly data: Map<string, string>;
  // Throws a quota error from setItem for keys the predicate accepts.
  quota: ((key: string, value: string) => boolean) | null;
  // Runs before each setItem; may change data behind the caller's back.
  beforeSet: ((key: string, value: string) => void) | null;
  // Runs on each getItem, after the value is fetched.
  onGet: ((key: string) => void) | null;
}

function createFakeStorage(initial: Record<string, string> = {}): FakeStorage {
  const data = new Map(Object.entries(initial));
  const fake: FakeStorage = {
    data,
    quota: null,
    beforeSet: null,
    onGet: null,
    get length() {
      return data.size;
    },
    key(index: number) {
      return [...data.keys()][index] ?? null;
    },
    getItem(key: string) {
      const value = data.get(key) ?? null;
      fake.onGet?.(key);
      return value;
    },
    setItem(key: string, value: string) {
      fake.beforeSet?.(key, value);
      if (fake.quota?.(key, value)) {
        const error = new Error("The quota has been exceeded.");
        error.name = "QuotaExceededError";
        throw error;
      }
      data.set(key, String(value));
    },
    removeItem(key: string) {
      data.delete(key);
    },
  };
  return fake;
}

export { createFakeStorage, type FakeStorage };
