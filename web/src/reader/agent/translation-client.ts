// Translates collected prose strings with the user's own language-model
// provider: bounded chunks (shortest strings first), one repair request per
// chunk for missing indices, and a hard failure when a chunk stays
// incomplete. The provider receives only the strings and the user's key.

const CHUNK_SIZE = 28;
const CHUNK_CHARS = 3200;
const DEFAULT_ENDPOINTS = Object.freeze({ anthropic: "https://api.anthropic.com", openai: "https://api.openai.com/v1" });
const REPAIR_NOTE = "Return every requested index; omit none.";

class TranslationError extends Error {
  readonly code: string;
  readonly chunkIndex?: number;
  readonly missingCount?: number;
  readonly totalCount?: number;

  constructor(code: string, extra: { chunkIndex?: number; missingCount?: number; totalCount?: number } = {}) {
    super(code);
    this.name = "TranslationError";
    this.code = code;
    Object.assign(this, extra);
  }
}

interface LlmSettings {
  readonly provider: string;
  readonly baseUrl: string;
  readonly model: string;
  readonly key: string;
}

type Fetch = (url: string, init: { method: string; headers: Record<string, string>; body: string; signal?: AbortSignal }) => Promise<{
  ok: boolean;
  status: number;
  json(): Promise<unknown>;
}>;

interface TranslateOptions {
  readonly strings: Iterable<string>;
  readonly targetLang?: string;
  readonly signal?: AbortSignal;
  readonly onProgress?: (progress: { done: number; total: number }) => void;
  // Seams: the settings' llm record and the HTTP client.
  readonly llm: () => LlmSettings;
  readonly fetch?: Fetch;
}

function chunkStrings(strings: readonly string[]): string[][] {
  const ordered = strings.map((text, index) => ({ text, index })).sort((a, b) => a.text.length - b.text.length || a.index - b.index);
  const chunks: string[][] = [];
  let current: string[] = [];
  let chars = 0;
  for (const { text } of ordered) {
    if (current.length > 0 && (current.length >= CHUNK_SIZE || chars + text.length > CHUNK_CHARS)) {
      chunks.push(current);
      current = [];
      chars = 0;
    }
    current.push(text);
    chars += text.length;
  }
  if (current.length > 0) chunks.push(current);
  return chunks;
}

function systemText(targetLang: string): string {
  const name = targetLang === "en" ? "English" : targetLang;
  return (
    `You translate text from a Chinese judgment document into ${name}. You receive a JSON array of strings. ` +
    `Reply with ONLY a JSON object: keys are the array indices as strings, values are the ${name} translations. ` +
    "Translate every string faithfully and completely; keep domain terms consistent; never add explanations or commentary."
  );
}

function parseReply(text: string, sent: readonly string[]): Map<string, string> {
  let body = text.trim().replace(/^```(?:json)?/, "").replace(/```$/, "");
  const start = body.indexOf("{");
  const end = body.lastIndexOf("}");
  if (start < 0 || end < start) throw new Error("translation-response-not-json");
  body = body.slice(start, end + 1);
  const parsed: unknown = JSON.parse(body);
  if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) throw new Error("translation-response-not-object");
  const out = new Map<string, string>();
  sent.forEach((source, index) => {
    const value = (parsed as Record<string, unknown>)[String(index)];
    if (typeof value === "string" && value.trim() !== "") out.set(source, value);
  });
  return out;
}

function record(value: unknown): Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

async function request(llm: LlmSettings, fetcher: Fetch, system: string, strings: readonly string[], signal?: AbortSignal): Promise<string> {
  const anthropic = llm.provider !== "openai";
  const base = (llm.baseUrl.trim() || (anthropic ? DEFAULT_ENDPOINTS.anthropic : DEFAULT_ENDPOINTS.openai)).replace(/\/+$/, "");
  const content = JSON.stringify(strings);
  const init: { url: string; headers: Record<string, string>; body: unknown } = anthropic
    ? {
        url: `${base}/v1/messages`,
        headers: {
          "content-type": "application/json",
          "x-api-key": llm.key,
          "anthropic-version": "2023-06-01",
          "anthropic-dangerous-direct-browser-access": "true",
        },
        body: { model: llm.model, max_tokens: 8192, system, messages: [{ role: "user", content }] },
      }
    : {
        url: `${base}/chat/completions`,
        headers: { "content-type": "application/json", authorization: `Bearer ${llm.key}` },
        body: { model: llm.model, temperature: 0, messages: [{ role: "system", content: system }, { role: "user", content }] },
      };
  let response: Awaited<ReturnType<Fetch>>;
  try {
    response = await fetcher(init.url, { method: "POST", headers: init.headers, body: JSON.stringify(init.body), ...(signal ? { signal } : {}) });
  } catch (error) {
    if (signal?.aborted) throw new TranslationError("translation-aborted");
    throw error;
  }
  if (!response.ok) throw new Error(`translation-endpoint-${response.status}`);
  const reply = record(await response.json());
  if (anthropic) {
    const parts = Array.isArray(reply.content) ? reply.content.map(record) : [];
    return parts.filter((part) => part.type === "text").map((part) => (typeof part.text === "string" ? part.text : "")).join("");
  }
  const first = Array.isArray(reply.choices) ? record(reply.choices[0]) : {};
  const message = record(first.message);
  return typeof message.content === "string" ? message.content : "";
}

async function translateStrings(options: TranslateOptions): Promise<Map<string, string>> {
  const { signal } = options;
  const checkAbort = (): void => {
    if (signal?.aborted) throw new TranslationError("translation-aborted");
  };
  checkAbort();
  const llm = options.llm();
  if (llm.key.trim() === "") throw new Error("translation-key-missing");
  const fetcher = options.fetch ?? (globalThis.fetch as unknown as Fetch);
  const targetLang = options.targetLang ?? "en";
  const system = systemText(targetLang);
  const chunks = chunkStrings([...options.strings]);
  const result = new Map<string, string>();
  for (const [chunkIndex, chunk] of chunks.entries()) {
    const found = new Map<string, string>();
    for (const attempt of [0, 1]) {
      const asked = attempt === 0 ? chunk : chunk.filter((text) => !found.has(text));
      if (asked.length === 0) break;
      checkAbort();
      const text = await request(llm, fetcher, attempt === 0 ? system : `${system}\n${REPAIR_NOTE}`, asked, signal);
      checkAbort();
      try {
        for (const [source, translation] of parseReply(text, asked)) found.set(source, translation);
      } catch {
        // An unreadable reply counts as an empty answer.
      }
    }
    const missing = chunk.filter((text) => !found.has(text)).length;
    if (missing > 0) throw new TranslationError("translation-incomplete", { chunkIndex, missingCount: missing, totalCount: chunk.length });
    for (const [source, translation] of found) result.set(source, translation);
    options.onProgress?.({ done: chunkIndex + 1, total: chunks.length });
  }
  return result;
}

export { CHUNK_CHARS, CHUNK_SIZE, TranslationError, chunkStrings, parseReply, translateStrings };
export type { LlmSettings, TranslateOptions };
