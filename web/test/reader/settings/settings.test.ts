import { describe, expect, it, vi } from "vitest";
import { replyFixture } from "../../support/reply-fixtures";
import {
  createSettingsStore,
  normalizeSkippedUpdateVersion,
  resolveDefaultLanguage,
  resolveViewStyle,
  type LlmSecrets,
  type Settings,
} from "../../../src/reader/settings/settings";
import {
  createReaderStorage,
  LEGACY_SETTINGS_KEY,
  MARKER_PREFIX,
  SETTINGS_KEY,
} from "../../../src/reader/settings/storage";
import { createFakeStorage, type FakeStorage } from "../fake-storage";

const english = { language: "en-GB", languages: ["en-GB"] };

function setup(initial: Record<string, string> = {}, navigator: object | null = english) {
  const fake = createFakeStorage(initial);
  const storage = createReaderStorage(fake);
  const settings = createSettingsStore({ storage, navigator });
  return { fake, storage, settings };
}

const stored = (fake: FakeStorage): unknown => JSON.parse(fake.data.get(SETTINGS_KEY) ?? "null");

describe("settings values", () => {
  it.each([
    [{ language: "zh-TW" }, "zh"],
    [{ language: "ZH" }, "zh"],
    [{ language: "zhx" }, "en"],
    [{ language: "en-US" }, "en"],
    [{ language: "", languages: ["zh-CN", "en"] }, "zh"],
    [{ languages: ["fr"] }, "en"],
    [{ language: "", languages: [] }, "zh"],
    [null, "zh"],
  ])("takes the default language of %j as %s", (navigator, expected) => {
    expect(resolveDefaultLanguage(navigator)).toBe(expected);
  });

  it.each([
    ["0.3.10+37", "0.3.10+37"],
    ["v0.3.10", ""],
    ["0.3.10", ""],
    ["0.3+37", ""],
    [`1.2.3+${"9".repeat(27)}`, ""],
    [`1.2.3+${"9".repeat(26)}`, `1.2.3+${"9".repeat(26)}`],
    [37, ""],
  ])("keeps the skipped version %j as %j", (input, expected) => {
    expect(normalizeSkippedUpdateVersion(input)).toBe(expected);
  });

  it("resolves the view style of a theme, with defaults for unknown ids", () => {
    expect(resolveViewStyle("dark", { darkViewStyle: "violet-rose", lightViewStyle: "warm-paper" })).toBe("violet-rose");
    expect(resolveViewStyle("light", { darkViewStyle: "violet-rose", lightViewStyle: "warm-paper" })).toBe("warm-paper");
    expect(resolveViewStyle("dark", { darkViewStyle: "silk-glass" })).toBe("cyan-amber");
    expect(resolveViewStyle("", {})).toBe("silk-glass");
  });
});

describe("reading settings", () => {
  it("normalises what is stored and fills defaults", () => {
    const { settings } = setup({
      [SETTINGS_KEY]: JSON.stringify({ theme: "sepia", darkViewStyle: "aurora-laser", llm: { provider: "openai", model: 3 } }),
    });
    expect(settings.getSettings()).toEqual({
      language: "en",
      theme: "",
      lightViewStyle: "silk-glass",
      darkViewStyle: "aurora-laser",
      skippedUpdateVersion: "",
      llm: { provider: "openai", baseUrl: "", model: "", key: "" },
    });
  });

  it.each([
    ["corrupt JSON", "{not json"],
    ["an array", "[1,2]"],
    ["a number", "7"],
  ])("reads %s as defaults", (_name, raw) => {
    const { settings } = setup({ [SETTINGS_KEY]: raw }, { language: "zh-CN" });
    expect(settings.getSettings()).toMatchObject({ language: "zh", theme: "", darkViewStyle: "cyan-amber" });
  });
});

describe("updating settings", () => {
  it("keeps unknown stored keys, drops an empty theme and stores patched values normalised", () => {
    const { fake, settings } = setup({ [SETTINGS_KEY]: JSON.stringify({ theme: "", extra: { keep: true } }) });
    const result = settings.updateSettings({ darkViewStyle: "nope", skippedUpdateVersion: "v1" });
    expect(result).toMatchObject({ persisted: true, storageCode: "storage-ready", darkViewStyle: "cyan-amber" });
    expect(stored(fake)).toEqual({ extra: { keep: true }, darkViewStyle: "cyan-amber" });

    settings.updateSettings({ skippedUpdateVersion: "0.3.10+37", theme: "dark" });
    expect(stored(fake)).toEqual({
      extra: { keep: true },
      darkViewStyle: "cyan-amber",
      skippedUpdateVersion: "0.3.10+37",
      theme: "dark",
    });
    settings.updateSettings({ skippedUpdateVersion: "", theme: "" });
    expect(stored(fake)).toEqual({ extra: { keep: true }, darkViewStyle: "cyan-amber" });
  });

  it("merges llm field by field and leaves it out when neither side has one", () => {
    const { fake, settings } = setup({ [SETTINGS_KEY]: "{}" });
    settings.updateSettings({ language: "zh" });
    expect(stored(fake)).toEqual({ language: "zh" });
    settings.updateSettings({ llm: { model: "m1" } });
    settings.updateSettings({ llm: { baseUrl: "https://llm.example" } });
    expect(stored(fake)).toEqual({ language: "zh", llm: { model: "m1", baseUrl: "https://llm.example" } });
    expect(settings.getSettings().llm).toEqual({
      provider: "anthropic",
      baseUrl: "https://llm.example",
      model: "m1",
      key: "",
    });
  });

  it("does not overwrite a corrupt stored value but changes the session", () => {
    const { fake, settings } = setup({ [SETTINGS_KEY]: "{broken" });
    const seen: Settings[] = [];
    settings.onSettingsChange((s) => seen.push(s));
    const result = settings.updateSettings({ language: "zh" });
    expect(result).toMatchObject({ language: "zh", persisted: false, storageCode: "storage-invalid-settings" });
    expect(fake.data.get(SETTINGS_KEY)).toBe("{broken");
    expect(seen.map((s) => s.language)).toEqual(["zh"]);
    expect(settings.getSessionSettings().language).toBe("zh");
  });

  it("applies a language for the session only while a legacy copy waits, and migration then moves it", () => {
    const legacy = JSON.stringify({ language: "zh", darkViewStyle: "violet-rose" });
    const { fake, storage, settings } = setup({ [LEGACY_SETTINGS_KEY]: legacy });
    const result = settings.updateSettings({ language: "en" });
    expect(result).toMatchObject({ language: "en", persisted: false, storageCode: "storage-migration-pending" });
    expect(fake.data.has(SETTINGS_KEY)).toBe(false);
    expect(settings.getSessionSettings().language).toBe("en");

    expect(storage.migrate({ otherReadersClosed: true }).ok).toBe(true);
    expect(fake.data.has(LEGACY_SETTINGS_KEY)).toBe(false);
    expect(fake.data.get(SETTINGS_KEY)).toBe(legacy);
    expect(settings.refreshSettings()).toMatchObject({ language: "zh", darkViewStyle: "violet-rose" });
  });

  it("answers storage-changed when another page wrote after the read, keeping that page's value", () => {
    const { fake, settings } = setup({ [SETTINGS_KEY]: '{"theme":"light"}' });
    let reads = 0;
    fake.onGet = (key) => {
      if (key === SETTINGS_KEY && ++reads === 1) fake.data.set(SETTINGS_KEY, '{"theme":"dark","other":1}');
    };
    const result = settings.updateSettings({ language: "zh" });
    expect(result).toMatchObject({ persisted: false, storageCode: "storage-changed", language: "zh" });
    expect(stored(fake)).toEqual({ theme: "dark", other: 1 });
  });

  it.each([
    ["a full store", (fake: FakeStorage) => (fake.quota = () => true), "storage-failed"],
    ["no local storage", null, "storage-unavailable"],
  ])("keeps changes for the session with %s", (_name, arrange, code) => {
    const fake = createFakeStorage({ [SETTINGS_KEY]: "{}" });
    arrange?.(fake);
    const storage = createReaderStorage(arrange ? fake : null);
    const settings = createSettingsStore({ storage, navigator: english });
    const result = settings.updateSettings({ theme: "dark", lightViewStyle: "warm-paper" });
    expect(result).toMatchObject({ persisted: false, storageCode: code, theme: "dark", lightViewStyle: "warm-paper" });
    // A later change keeps the earlier session choices.
    expect(settings.updateSettings({ language: "zh" })).toMatchObject({ theme: "dark", lightViewStyle: "warm-paper" });
    expect(fake.data.get(SETTINGS_KEY)).toBe("{}");
  });

  it("writes into a store whose requested deletion left nothing behind", () => {
    const { fake, settings } = setup({ [MARKER_PREFIX + SETTINGS_KEY]: "delete" });
    expect(settings.updateSettings({ theme: "dark" })).toMatchObject({ persisted: true, storageCode: "storage-ready" });
    expect(stored(fake)).toEqual({ theme: "dark" });
    expect(fake.data.get(MARKER_PREFIX + SETTINGS_KEY)).toBe("retired");
  });

  it("does not write while a deletion of stored values is pending", () => {
    const { fake, settings } = setup({ [MARKER_PREFIX + SETTINGS_KEY]: "delete", [SETTINGS_KEY]: '{"llm":{"key":"sk"}}' });
    expect(settings.updateSettings({ theme: "dark" })).toMatchObject({
      persisted: false,
      storageCode: "storage-delete-pending",
      theme: "dark",
    });
    expect(fake.data.get(SETTINGS_KEY)).toBe('{"llm":{"key":"sk"}}');
  });
});

describe("announcements", () => {
  it("announces refreshes, keeps the session language when asked, and stops after unsubscribe", () => {
    const { fake, settings } = setup({ [SETTINGS_KEY]: '{"language":"zh"}' });
    expect(settings.getSettings().language).toBe("zh");
    settings.updateSettings({ language: "en" });
    fake.data.set(SETTINGS_KEY, '{"language":"zh","theme":"dark"}');
    const seen: Settings[] = [];
    const stop = settings.onSettingsChange((s) => seen.push(s));
    expect(settings.refreshSettings({ preserveLanguage: true })).toMatchObject({ language: "en", theme: "dark" });
    expect(settings.refreshSettings()).toMatchObject({ language: "zh" });
    stop();
    settings.updateSettings({ theme: "light" });
    expect(seen.map((s) => [s.language, s.theme])).toEqual([
      ["en", "dark"],
      ["zh", "dark"],
    ]);
  });

  it("seeds the session copy on the first read only", () => {
    const { fake, settings } = setup({ [SETTINGS_KEY]: '{"language":"zh"}' });
    settings.getSettings();
    fake.data.set(SETTINGS_KEY, '{"language":"en"}');
    expect(settings.getSettings().language).toBe("en");
    expect(settings.getSessionSettings().language).toBe("zh");
  });
});

function fakeSecrets(initialKey = "", failClear = false) {
  let key = initialKey;
  const facet: LlmSecrets = {
    get: vi.fn(async () => ({ status: "available", hasKey: key !== "", key })),
    set: vi.fn(async (next: string) => {
      key = next;
      return { status: "available", hasKey: key !== "" };
    }),
    clear: vi.fn(async () => {
      if (failClear) return { status: "error", code: "credential-store-locked" };
      key = "";
      return { status: "available", hasKey: false };
    }),
  };
  return { facet, current: () => key };
}

describe("the LLM key and requested deletions", () => {
  it("moves a key kept in local storage into the native store and blanks it", async () => {
    const { fake, settings } = setup({ [SETTINGS_KEY]: JSON.stringify({ llm: { key: "sk-local", model: "m" } }) });
    const secrets = fakeSecrets();
    settings.registerNativeLlmSecrets(secrets.facet);
    const result = await settings.hydrateNativeLlmKey();
    expect(secrets.current()).toBe("sk-local");
    expect(stored(fake)).toEqual({ llm: { key: "", model: "m" } });
    expect(result.llm).toMatchObject({ key: "sk-local", model: "m" });
  });

  it("needs the confirmation before finishing deletions", async () => {
    const { settings } = setup();
    expect(await settings.finishRequestedDeletions()).toEqual({ ok: false, code: "storage-close-readers" });
  });

  it("clears the native key first, then finishes a pending deletion of the settings entry", async () => {
    const { fake, settings } = setup({
      [MARKER_PREFIX + SETTINGS_KEY]: "delete",
      [SETTINGS_KEY]: JSON.stringify({ language: "en", llm: { key: "sk-old" } }),
      [LEGACY_SETTINGS_KEY]: JSON.stringify({ llm: { key: "sk-older" } }),
    });
    const secrets = fakeSecrets("sk-native");
    settings.registerNativeLlmSecrets(secrets.facet);
    expect(await settings.finishRequestedDeletions({ otherReadersClosed: true })).toEqual({
      ok: true,
      code: "storage-ready",
    });
    expect(secrets.current()).toBe("");
    expect(Object.fromEntries(fake.data)).toEqual({
      [MARKER_PREFIX + SETTINGS_KEY]: "retired",
      [SETTINGS_KEY]: JSON.stringify({ language: "en", llm: { key: "" } }),
    });
  });

  it("answers the key store's code and leaves storage alone when the native clear fails", async () => {
    const initial = {
      [MARKER_PREFIX + SETTINGS_KEY]: "delete",
      [SETTINGS_KEY]: JSON.stringify({ llm: { key: "sk-old" } }),
    };
    const { fake, settings } = setup(initial);
    settings.registerNativeLlmSecrets(fakeSecrets("sk", true).facet);
    expect(await settings.finishRequestedDeletions({ otherReadersClosed: true })).toEqual({
      ok: false,
      code: "credential-store-locked",
    });
    expect(Object.fromEntries(fake.data)).toEqual(initial);
  });

  it("erases a stored key without a native store", async () => {
    const { fake, settings } = setup({ [SETTINGS_KEY]: JSON.stringify({ theme: "dark", llm: { key: "sk" } }) });
    const result = await settings.clearLlmKey();
    expect(result).toMatchObject({ cleared: true, storageCode: "storage-ready", theme: "dark" });
    expect(stored(fake)).toEqual({ theme: "dark", llm: { key: "" } });
  });
});

// A keychain that answers with the replies the native side gives (the shared
// fixtures) and can be made unreachable, as in a session without a keyring.
function keychain(options: { key?: string; reachable?: boolean } = {}) {
  const state = { key: options.key ?? "", reachable: options.reachable ?? true };
  const setFailed = replyFixture<{ status: string; code: string }>("agent_config", "llm-key-set-failed");
  const getFailed = replyFixture<{ status: string; code: string }>("agent_config", "llm-key-get-unavailable");
  const facet: LlmSecrets = {
    get: vi.fn(async () => (state.reachable ? { status: "available", hasKey: state.key !== "", key: state.key } : getFailed)),
    set: vi.fn(async (next: string) => {
      if (!state.reachable) return setFailed;
      state.key = next;
      return { ...replyFixture<{ status: string; hasKey: boolean }>("agent_config", "llm-key-set"), hasKey: next !== "" };
    }),
    clear: vi.fn(async () => {
      state.key = "";
      return { status: "available", hasKey: false };
    }),
  };
  return { facet, state };
}

describe("saving the language-model key", () => {
  it("stores a typed key only once the keychain took it and keeps storage blank", async () => {
    const { fake, settings } = setup({ [SETTINGS_KEY]: JSON.stringify({ llm: { model: "m" } }) });
    const chain = keychain();
    settings.registerNativeLlmSecrets(chain.facet);
    await settings.hydrateNativeLlmKey();
    const result = await settings.saveLlmSettings({ provider: "openai", model: "m2", key: "  sk-new  " });
    expect(result).toMatchObject({ keySaved: true, persisted: true });
    expect(chain.state.key).toBe("sk-new");
    expect(settings.getSettings().llm).toMatchObject({ provider: "openai", model: "m2", key: "sk-new" });
    expect(stored(fake)).toMatchObject({ llm: { key: "", model: "m2", provider: "openai" } });
  });

  it("reports a key the keychain refused as not saved and keeps the key stored before", async () => {
    const { fake, settings } = setup({ [SETTINGS_KEY]: JSON.stringify({ llm: { key: "sk-kept", model: "m" } }) });
    const chain = keychain({ reachable: false });
    settings.registerNativeLlmSecrets(chain.facet);
    const hydrated = await settings.hydrateNativeLlmKey();
    // Without a keychain the key kept in storage serves the page.
    expect(hydrated.llm.key).toBe("sk-kept");

    const result = await settings.saveLlmSettings({ model: "m2", key: "sk-typed" });
    expect(result).toMatchObject({ keySaved: false, keyCode: "credential-store-write-failed" });
    expect(stored(fake)).toEqual({ llm: { key: "sk-kept", model: "m2" } });
    expect(settings.getSettings().llm).toMatchObject({ key: "sk-kept", model: "m2" });
  });

  it("keeps the stored key for the page when the keychain answers but refuses the move", async () => {
    const { fake, settings } = setup({ [SETTINGS_KEY]: JSON.stringify({ llm: { key: "sk-local" } }) });
    const chain = keychain();
    chain.facet.set = vi.fn(async () => replyFixture<{ status: string }>("agent_config", "llm-key-set-failed"));
    settings.registerNativeLlmSecrets(chain.facet);
    expect((await settings.hydrateNativeLlmKey()).llm.key).toBe("sk-local");
    expect(stored(fake)).toEqual({ llm: { key: "sk-local" } });
  });

  it("keeps the current key when the key field is left empty", async () => {
    const { settings } = setup();
    const chain = keychain({ key: "sk-native" });
    settings.registerNativeLlmSecrets(chain.facet);
    await settings.hydrateNativeLlmKey();
    const result = await settings.saveLlmSettings({ model: "m3", key: "   " });
    expect(result.keySaved).toBe(true);
    expect(chain.facet.set).not.toHaveBeenCalled();
    expect(settings.getSettings().llm).toMatchObject({ key: "sk-native", model: "m3" });
  });
});
