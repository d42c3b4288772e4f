import { describe, expect, it, vi } from "vitest";
import { collectAssetStrings, produceTranslation, validateStoredTranslation, type CollectSession } from "../../../src/reader/agent/translation-flow";
import { saveTranslation, type CopyStore } from "../../../src/reader/agent/translation-store";

const PREFIX = "velm-reader.translation:";

// A small document as its read session answers it: the opened record with a
// two-row catalog, the whole document, the four context pages, two judgments
// and one deferred row whose body comes from its expansion (listed twice).
function session(overrides: Partial<Record<string, { status: string; data?: unknown }>> = {}) {
  const opened = {
    asset: { id: "asset:x", version: "1", title: "示例资产", catalog: [{ id: "j1", question: "问题一" }, { id: "j2", question: "问题二" }] },
  };
  const answers: Record<string, { status: string; data?: unknown }> = {
    whole: { status: "available", data: { summary: "全文摘要", components: [{ expansionId: "e1", label: "组件" }] } },
    "context:kernel": { status: "available", data: { text: "内核说明" } },
    "context:boundary": { status: "available", data: { text: "边界说明" } },
    "context:experience": { status: "available", data: { text: "经验说明" } },
    "context:file": { status: "available", data: { note: "文件说明", code: "不是正文" } },
    "judgment:j1": { status: "available", data: { id: "j1", question: "问题一", statement: "陈述一" } },
    "judgment:j2": { status: "available", data: { id: "j2", question: "问题二", sources: [{ expansionId: "e1" }] } },
    "expansion:e1": { status: "available", data: { text: "展开正文" } },
    ...overrides,
  } as Record<string, { status: string; data?: unknown }>;
  const calls: string[] = [];
  const answer = async (key: string) => {
    calls.push(key);
    return answers[key] ?? { status: "failed" };
  };
  const fake: CollectSession = {
    snapshot: () => ({ opened }),
    readAsset: () => answer("whole"),
    readAssetContext: (page) => answer(`context:${page}`),
    readJudgment: (id) => answer(`judgment:${id}`),
    readExpansion: (id) => answer(`expansion:${id}`),
  };
  return { fake, calls };
}

const EXPECTED = ["示例资产", "问题一", "问题二", "全文摘要", "内核说明", "边界说明", "经验说明", "文件说明", "陈述一", "展开正文"].sort();

function memoryStore(): { store: CopyStore; data: Map<string, string> } {
  const data = new Map<string, string>();
  return {
    data,
    store: {
      read: (key) => ({ ok: true, code: "storage-ready", raw: data.get(key) ?? null }),
      write: (key, raw) => (data.set(key, raw), { ok: true, code: "storage-ready" }),
      erase: (key) => ({ ok: data.delete(key), code: "storage-ready" }),
      copyKeys: () => [...data.keys()].map((k) => k.slice(PREFIX.length)),
    },
  };
}

// An OpenAI-compatible provider that answers every index with "EN " and the string.
function provider() {
  const requests: string[][] = [];
  const fetch = vi.fn(async (_url: string, init: { body: string }) => {
    const sent = JSON.parse(JSON.parse(init.body).messages[1].content) as string[];
    requests.push(sent);
    const answer = Object.fromEntries(sent.map((text, index) => [String(index), `EN ${text}`]));
    return { ok: true, status: 200, json: async () => ({ choices: [{ message: { content: JSON.stringify(answer) } }] }) };
  });
  return { fetch, requests };
}

const llm = () => ({ provider: "openai", baseUrl: "http://127.0.0.1:9/v1", model: "m", key: "sk" });

describe("collecting a document's prose", () => {
  it("reads the whole document, the context pages, each judgment and each expansion once, in order", async () => {
    const { fake, calls } = session();
    const strings = await collectAssetStrings(fake);
    expect([...strings].sort()).toEqual(EXPECTED);
    expect(calls).toEqual([
      "whole",
      "context:kernel",
      "context:boundary",
      "context:experience",
      "context:file",
      "judgment:j1",
      "judgment:j2",
      "expansion:e1",
    ]);
  });

  it.each([
    ["a cancelled read", { status: "cancelled" }, "translation-aborted"],
    ["an unavailable read", { status: "unavailable" }, "translation-read-unavailable"],
  ])("stops at %s", async (_label, reply, code) => {
    const { fake } = session({ "context:boundary": reply });
    await expect(collectAssetStrings(fake)).rejects.toMatchObject({ code });
  });

  it("stops as soon as the tab's check fails, before the next read", async () => {
    const { fake, calls } = session();
    let reads = 0;
    const check = () => {
      if (reads++ > 2) throw Object.assign(new Error("translation-aborted"), { code: "translation-aborted" });
    };
    await expect(collectAssetStrings(fake, { check })).rejects.toMatchObject({ code: "translation-aborted" });
    expect(calls.length).toBeLessThan(3);
  });
});

describe("producing and checking a stored copy", () => {
  it("translates every string, stores the copy and finds it valid afterwards", async () => {
    const { fake } = session();
    const { store, data } = memoryStore();
    const { fetch } = provider();
    const copy = await produceTranslation({ session: fake, store, key: "asset:x@1:en", targetLang: "en", llm, fetch });
    expect(copy?.persisted).toBe(true);
    expect(copy?.map["展开正文"]).toBe("EN 展开正文");
    expect(Object.keys(copy?.map ?? {}).sort()).toEqual(EXPECTED);
    expect(data.has(`${PREFIX}asset:x@1:en`)).toBe(true);

    const checked = await validateStoredTranslation({ session: session().fake, store, key: "asset:x@1:en" });
    expect(checked).not.toBe("invalid");
    expect(checked).not.toBeNull();
  });

  it("calls a copy invalid once the document shows a string it does not cover, and null without a copy", async () => {
    const { store } = memoryStore();
    expect(await validateStoredTranslation({ session: session().fake, store, key: "asset:x@1:en" })).toBeNull();
    saveTranslation(store, "asset:x@1:en", Object.fromEntries(EXPECTED.map((s) => [s, `EN ${s}`])), "en", EXPECTED);
    const changed = session({ "context:file": { status: "available", data: { note: "新的文件说明" } } }).fake;
    expect(await validateStoredTranslation({ session: changed, store, key: "asset:x@1:en" })).toBe("invalid");
  });

  it("answers null for a document without Chinese prose and asks no provider", async () => {
    const plain = session({
      whole: { status: "available", data: { summary: "plain" } },
      "context:kernel": { status: "available", data: {} },
      "context:boundary": { status: "available", data: {} },
      "context:experience": { status: "available", data: {} },
      "context:file": { status: "available", data: {} },
      "judgment:j1": { status: "available", data: {} },
      "judgment:j2": { status: "available", data: {} },
    });
    const opened = plain.fake.snapshot().opened as { asset: { title: string; catalog: { question: string }[] } };
    opened.asset.title = "Plain";
    for (const row of opened.asset.catalog) row.question = "Q";
    const { fetch } = provider();
    expect(await produceTranslation({ session: plain.fake, store: memoryStore().store, key: "k@1:en", targetLang: "en", llm, fetch })).toBeNull();
    expect(fetch).not.toHaveBeenCalled();
  });
});
