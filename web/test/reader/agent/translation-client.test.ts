import { describe, expect, it, vi } from "vitest";
import { chunkStrings, parseReply, translateStrings, type LlmSettings } from "../../../src/reader/agent/translation-client";

const LLM: LlmSettings = { provider: "anthropic", baseUrl: "https://llm.test/", model: "m", key: "k" };

function reply(text: string) {
  return { ok: true, status: 200, json: async () => ({ content: [{ type: "text", text }] }) };
}

describe("chunks and replies", () => {
  it("orders shortest first and bounds chunks by count and size; a long string stands alone", () => {
    const many = Array.from({ length: 30 }, (_, i) => `s${String(i).padStart(2, "0")}`);
    expect(chunkStrings(many).map((c) => c.length)).toEqual([28, 2]);
    const long = "长".repeat(5000);
    expect(chunkStrings([long, "bb", "a"])).toEqual([["a", "bb"], [long]]);
  });

  it("parses fenced JSON and ignores blank members", () => {
    expect([...parseReply('```json\n{"0": "One", "1": " "}\n```', ["一", "二"])]).toEqual([["一", "One"]]);
    expect(() => parseReply("no braces", ["一"])).toThrow("translation-response-not-json");
    expect(() => parseReply("{}", ["一"])).not.toThrow();
  });
});

describe("translating", () => {
  it("sends one request per chunk to the messages endpoint without a double slash, repairing missing indices", async () => {
    const fetch = vi
      .fn()
      .mockResolvedValueOnce(reply("not json at all"))
      .mockResolvedValueOnce(reply('{"0": "One", "1": "Two"}'));
    const progress: unknown[] = [];
    const map = await translateStrings({ strings: ["一", "二"], llm: () => LLM, fetch, onProgress: (p) => progress.push(p) });
    expect([...map]).toEqual([["一", "One"], ["二", "Two"]]);
    expect(fetch.mock.calls[0]?.[0]).toBe("https://llm.test/v1/messages");
    const repair = JSON.parse(fetch.mock.calls[1]?.[1].body as string);
    expect(repair.system.endsWith("\nReturn every requested index; omit none.")).toBe(true);
    expect(progress).toEqual([{ done: 1, total: 1 }]);
  });

  it.each([
    ["an incomplete repair", [reply('{"0": "One"}'), reply("{}")], "translation-incomplete"],
    ["an HTTP failure", [{ ok: false, status: 401, json: async () => ({}) }], "translation-endpoint-401"],
  ])("fails on %s", async (_name, answers, message) => {
    const fetch = vi.fn();
    for (const answer of answers) fetch.mockResolvedValueOnce(answer);
    await expect(translateStrings({ strings: ["一", "二"], llm: () => LLM, fetch })).rejects.toThrow(message);
  });

  it("needs a key and uses the chat-completions form for the second provider", async () => {
    await expect(translateStrings({ strings: ["一"], llm: () => ({ ...LLM, key: "" }), fetch: vi.fn() })).rejects.toThrow(
      "translation-key-missing",
    );
    const fetch = vi.fn().mockResolvedValue({ ok: true, status: 200, json: async () => ({ choices: [{ message: { content: '{"0":"One"}' } }] }) });
    await translateStrings({ strings: ["一"], llm: () => ({ ...LLM, provider: "openai", baseUrl: "https://c.test/v1//" }), fetch });
    expect(fetch.mock.calls[0]?.[0]).toBe("https://c.test/v1/chat/completions");
    expect(fetch.mock.calls[0]?.[1].headers.authorization).toBe("Bearer k");
  });
});
