// The page's client of the hub: it validates and cleans the hub index, decides
// which download URLs may be used, picks editions, filters documents and
// verifies downloaded bytes. The flows call the native side when its functions
// are given and otherwise talk to the hub through the page's fetch. Nothing
// here keeps state or touches the page; every check is repeated natively, and
// the native checks are the ones that bind.

const HUB_HOST = "hub.velm-reader.app";
const HUB_WEBSITE_URL = `https://${HUB_HOST}`;
const HUB_INDEX_URL = `${HUB_WEBSITE_URL}/index.json`;
const HUB_INDEX_SCHEMA = "velm.hub.index/1";
const MAX_HUB_INDEX_BYTES = 1_048_576;
const MAX_HUB_ASSET_BYTES = 16_777_216;

const DOWNLOAD_HOST = "dl.velm-reader.app";
const CODE_HOST = "github.com";
const MIRROR_A = "objects.githubusercontent.com";
const MIRROR_B = "release-assets.githubusercontent.com";
const RAW_CONTENT_HOST = "raw.githubusercontent.com";
const DOMESTIC_HOST = "library.velm-reader.cn";

const HUB_ALLOWED_DOWNLOAD_HOSTS: readonly string[] = Object.freeze([
  DOWNLOAD_HOST,
  CODE_HOST,
  MIRROR_A,
  MIRROR_B,
  RAW_CONTENT_HOST,
]);
const HUB_CATEGORIES: readonly string[] = Object.freeze([
  "all",
  "engineering-fde",
  "personal-taste",
  "curated-reference",
]);

const MAX_DOWNLOAD_URL_LENGTH = 4096;
const MAX_DIRECT_REDIRECTS = 4;
const MAX_INDEX_ENTRIES = 256;
const MAX_TAGS = 12;
const REDIRECT_STATUSES: ReadonlySet<number> = new Set([301, 302, 303, 307, 308]);
const SHA256_PATTERN = /^[0-9a-f]{64}$/;
const FILE_NAME_PATTERN = /^[A-Za-z0-9][A-Za-z0-9._-]{0,159}\.velm$/;
const ZIP_SIGNATURE = [0x50, 0x4b, 0x03, 0x04] as const;

type Localized = { readonly en: string; readonly zh: string };

type HubEdition = {
  readonly lang: string;
  readonly filename: string;
  readonly url: string;
  readonly github_fallback_url: string;
  readonly sha256: string;
  readonly size_bytes: number;
};

type HubAsset = {
  readonly owner: string;
  readonly slug: string;
  readonly asset_id: string;
  readonly version: string;
  readonly status: string;
  readonly release_state: string;
  readonly category: string;
  readonly trust_tier: string;
  readonly badge_label: string;
  readonly license: string;
  readonly author: { readonly name: string; readonly github: string; readonly url: string };
  readonly title: Localized;
  readonly summary: Localized;
  readonly tags: readonly string[];
  readonly verified_metrics: {
    readonly container_version: string;
    readonly judgment_count: number;
    readonly closure_status: string;
  };
  readonly editions: readonly HubEdition[];
};

type HubIndex = {
  readonly schema: string;
  readonly site: string;
  readonly generated_at: string;
  readonly verification_notice: string;
  readonly categories: readonly string[];
  readonly count: number;
  readonly assets: readonly HubAsset[];
};

type ParseResult = { ok: true; index: HubIndex } | { ok: false; code: string };

type VerifyResult =
  | { ok: true; sha256: string; bytesLength: number }
  | { ok: false; code: string; expected?: string; actual?: string };

type HubFailure = {
  status: "failed";
  code: string;
  offline?: boolean;
  httpStatus?: number;
  expected?: string;
  actual?: string;
};
type HubCancelled = { status: "cancelled" };

type FetchIndexResult = { status: "available"; data: { index: HubIndex } } | HubFailure | HubCancelled;

type DirectDownload = {
  status: "available";
  data: {
    file: { name: string; bytes: Uint8Array };
    sha256: string;
    bytesLength: number;
    sourceUrl: string;
  };
};
// On the native path the native reply is handed back as it came.
type NativeReply = { status?: unknown; data?: unknown; error?: { code?: unknown } | null } & Record<string, unknown>;
type DownloadResult = DirectDownload | NativeReply | HubFailure | HubCancelled;

type NativeDownloadArgs = {
  url: string;
  fallbackUrl: string | null;
  fileName: string;
  expectedSha256: string;
  mode: "save" | "open";
};

type FetchLike = (input: string, init?: RequestInit) => Promise<Response>;

type FetchIndexOptions = {
  // `null` stands for a page without a fetch interface.
  fetchImpl?: FetchLike | null | undefined;
  nativeFetch?: (() => Promise<unknown>) | undefined;
  signal?: AbortSignal | undefined;
};

type DownloadOptions = {
  fetchImpl?: FetchLike | null | undefined;
  nativeDownload?: ((args: NativeDownloadArgs) => Promise<unknown>) | undefined;
  mode?: string | undefined;
  signal?: AbortSignal | undefined;
  requireZipHeader?: boolean | undefined;
};

// ---------------------------------------------------------------------------
// Text and URL checks.

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

// Text of any value: controls removed, trimmed, cut to `limit` characters.
function cleanText(value: unknown, limit = 500): string {
  if (value === undefined || value === null) return "";
  // eslint-disable-next-line no-control-regex
  const text = String(value).replace(/[\u0000-\u001F\u007F]/g, "").trim();
  const characters = Array.from(text);
  return characters.length > limit ? characters.slice(0, limit).join("") : text;
}

function pathHasTraversal(path: string): boolean {
  const lower = path.toLowerCase();
  return (
    lower.includes("..") ||
    lower.includes("%2e") ||
    lower.includes("%2f") ||
    lower.includes("%5c") ||
    path.includes("\\")
  );
}

function isValidSha256Hex(value: unknown): boolean {
  return typeof value === "string" && SHA256_PATTERN.test(value);
}

function isValidHubFileName(value: unknown): boolean {
  return (
    typeof value === "string" &&
    !value.includes("..") &&
    !value.includes("/") &&
    !value.includes("\\") &&
    FILE_NAME_PATTERN.test(value)
  );
}

function isPrivateOrLoopbackHost(host: unknown): boolean {
  let text = String(host ?? "")
    .trim()
    .toLowerCase();
  if (text.startsWith("[")) text = text.slice(1);
  if (text.endsWith("]")) text = text.slice(0, -1);
  return (
    text === "" ||
    text === "localhost" ||
    text.endsWith(".localhost") ||
    text.endsWith(".local") ||
    text === "::1" ||
    /^\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(text) ||
    text.includes(":")
  );
}

function isAllowedHubIndexUrl(value: unknown): boolean {
  return typeof value === "string" && value.trim() === HUB_INDEX_URL;
}

function isAllowedHubDownloadUrl(value: unknown): boolean {
  if (typeof value !== "string") return false;
  const text = value.trim();
  if (text.length < 1 || text.length > MAX_DOWNLOAD_URL_LENGTH) return false;
  // eslint-disable-next-line no-control-regex
  if (/[\u0000-\u001F\u007F\s]/.test(text)) return false;
  if (!/^https:\/\//i.test(text)) return false;
  const beforeQuery = text.slice(8).split(/[?#]/, 1)[0] ?? "";
  if (beforeQuery.includes("\\")) return false;
  const slash = beforeQuery.indexOf("/");
  if (slash < 0 || pathHasTraversal(beforeQuery.slice(slash))) return false;

  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return false;
  }
  if (url.protocol !== "https:" || url.username !== "" || url.password !== "" || url.port !== "") return false;
  const host = url.hostname.toLowerCase();
  if (host === DOMESTIC_HOST || host.endsWith(`.${DOMESTIC_HOST}`)) return false;
  if (isPrivateOrLoopbackHost(host)) return false;
  if (!HUB_ALLOWED_DOWNLOAD_HOSTS.includes(host)) return false;
  const path = url.pathname;
  if (!path.startsWith("/") || path.length < 2 || pathHasTraversal(path)) return false;
  const lowerPath = path.toLowerCase();
  if (host === DOWNLOAD_HOST || host === RAW_CONTENT_HOST) return lowerPath.endsWith(".velm");
  if (host === CODE_HOST) {
    const pieces = path.split("/").filter((piece) => piece !== "");
    const release = pieces[2] === "releases" && pieces[3] === "download";
    return pieces.length >= 5 && (release || pieces[2] === "raw") && lowerPath.endsWith(".velm");
  }
  return host === MIRROR_A || host === MIRROR_B;
}

function normalizeEditionLang(value: unknown): string {
  const lower = String(value ?? "")
    .trim()
    .toLowerCase();
  if (lower === "en" || lower.startsWith("en-")) return "en";
  if (lower === "zh" || lower.startsWith("zh-")) return "zh-CN";
  return cleanText(value, 24) || "en";
}

// ---------------------------------------------------------------------------
// The index.

function localized(value: unknown, limit: number): Localized {
  if (isRecord(value)) {
    const en = cleanText(value["en"], limit);
    const zh = cleanText(value["zh"] ?? value["zh-CN"], limit);
    return Object.freeze({ en: en || zh, zh: zh || en });
  }
  const text = cleanText(value, limit);
  return Object.freeze({ en: text, zh: text });
}

function sanitizeEdition(entry: unknown): HubEdition | null {
  if (!isRecord(entry)) return null;
  const filename = cleanText(entry["filename"] ?? entry["file_name"], 160);
  if (!isValidHubFileName(filename)) return null;
  const sha256 = cleanText(entry["sha256"]).toLowerCase();
  if (!isValidSha256Hex(sha256)) return null;
  const size = entry["size_bytes"] ?? entry["bytes"] ?? 0;
  if (typeof size !== "number" || !Number.isFinite(size) || size < 0 || size > MAX_HUB_ASSET_BYTES) return null;
  const primary = typeof entry["url"] === "string" ? entry["url"].trim() : "";
  const fallback = typeof entry["github_fallback_url"] === "string" ? entry["github_fallback_url"].trim() : "";
  const primaryAllowed = isAllowedHubDownloadUrl(primary);
  const fallbackAllowed = isAllowedHubDownloadUrl(fallback);
  if (!primaryAllowed && !fallbackAllowed) return null;
  const url = primaryAllowed ? primary : fallback;
  return Object.freeze({
    lang: normalizeEditionLang(entry["lang"]),
    filename,
    url,
    github_fallback_url: fallbackAllowed && fallback !== url ? fallback : "",
    sha256,
    size_bytes: Math.floor(size),
  });
}

function sanitizeAsset(entry: unknown): HubAsset | null {
  if (!isRecord(entry)) return null;
  const rawSlug = cleanText(entry["slug"], 100);
  const rawAssetId = cleanText(entry["asset_id"], 140);
  if (!rawSlug && !rawAssetId) return null;
  const editions = (Array.isArray(entry["editions"]) ? entry["editions"] : [])
    .map(sanitizeEdition)
    .filter((edition): edition is HubEdition => edition !== null);
  if (editions.length === 0) return null;
  const title = localized(entry["title"], 160);
  if (!title.en && !title.zh) return null;

  const author = isRecord(entry["author"]) ? entry["author"] : {};
  const authorUrl = cleanText(author["url"], 240);
  const metrics = isRecord(entry["verified_metrics"]) ? entry["verified_metrics"] : {};
  const count = metrics["judgment_count"];
  const tags = (Array.isArray(entry["tags"]) ? entry["tags"] : [])
    .map((tag) => cleanText(tag, 48))
    .filter((tag) => tag !== "")
    .slice(0, MAX_TAGS);
  return Object.freeze({
    owner: cleanText(entry["owner"], 80),
    slug: rawSlug || rawAssetId,
    asset_id: rawAssetId || rawSlug,
    version: cleanText(entry["version"], 48),
    status: cleanText(entry["status"], 40),
    release_state: cleanText(entry["release_state"], 40),
    category: cleanText(entry["category"], 60) || "curated-reference",
    trust_tier: cleanText(entry["trust_tier"], 60),
    badge_label: cleanText(entry["badge_label"], 80),
    license: cleanText(entry["license"], 64),
    author: Object.freeze({
      name: cleanText(author["name"], 100),
      github: cleanText(author["github"], 80),
      url: /^https:\/\//i.test(authorUrl) ? authorUrl : "",
    }),
    title,
    summary: localized(entry["summary"], 420),
    tags: Object.freeze(tags),
    verified_metrics: Object.freeze({
      container_version: cleanText(metrics["container_version"], 32),
      judgment_count: typeof count === "number" && Number.isFinite(count) ? Math.max(0, Math.floor(count)) : 0,
      closure_status: cleanText(metrics["closure_status"], 64),
    }),
    editions: Object.freeze(editions),
  });
}

function indexCategories(value: unknown, assets: readonly HubAsset[]): string[] {
  if (Array.isArray(value)) {
    return value
      .map((entry) => {
        if (typeof entry === "string") return cleanText(entry, 60);
        if (isRecord(entry)) return cleanText(entry["id"], 60) || cleanText(entry["slug"], 60);
        return "";
      })
      .filter((category) => category !== "");
  }
  return [...new Set(assets.map((asset) => asset.category))];
}

function parseHubIndex(input: unknown): ParseResult {
  let value = input;
  if (typeof input === "string") {
    if (input.length > MAX_HUB_INDEX_BYTES) return { ok: false, code: "hub.index-too-large" };
    try {
      value = JSON.parse(input);
    } catch {
      return { ok: false, code: "hub.index-invalid-json" };
    }
  }
  if (!isRecord(value)) return { ok: false, code: "hub.index-invalid-shape" };
  if (value["schema"] !== HUB_INDEX_SCHEMA) return { ok: false, code: "hub.index-unsupported-schema" };
  const entries = value["assets"];
  if (!Array.isArray(entries)) return { ok: false, code: "hub.index-invalid-assets" };

  const assets: HubAsset[] = [];
  const keys = new Set<string>();
  for (const entry of entries.slice(0, MAX_INDEX_ENTRIES)) {
    const asset = sanitizeAsset(entry);
    if (!asset) continue;
    const key = `${asset.owner}/${asset.slug}`;
    if (keys.has(key)) continue;
    keys.add(key);
    assets.push(asset);
  }
  const index: HubIndex = Object.freeze({
    schema: HUB_INDEX_SCHEMA,
    site: cleanText(value["site"], 120) || HUB_WEBSITE_URL,
    generated_at: cleanText(value["generated_at"], 64),
    verification_notice: cleanText(value["verification_notice"], 320),
    categories: Object.freeze(indexCategories(value["categories"], assets)),
    count: assets.length,
    assets: Object.freeze(assets),
  });
  return { ok: true, index };
}

function pickPreferredEdition(asset: { editions?: readonly HubEdition[] } | null | undefined, language = "zh") {
  const editions = asset?.editions ?? [];
  if (editions.length === 0) return null;
  const english = String(language).toLowerCase().startsWith("en");
  const exact = english ? "en" : "zh-CN";
  const prefix = english ? "en" : "zh";
  return (
    editions.find((edition) => edition.lang === exact) ??
    editions.find((edition) => edition.lang.toLowerCase().startsWith(prefix)) ??
    editions[0] ??
    null
  );
}

function filterHubAssets(
  assets: readonly HubAsset[],
  { category = "all", query = "" }: { category?: string; query?: string } = {},
): HubAsset[] {
  const wanted = category.trim().toLowerCase();
  const needle = query.trim().toLowerCase();
  return assets.filter((asset) => {
    if (wanted !== "" && wanted !== "all" && wanted !== asset.category.toLowerCase()) return false;
    if (needle === "") return true;
    const haystack = [
      asset.slug,
      asset.asset_id,
      asset.owner,
      asset.title.en,
      asset.title.zh,
      asset.summary.en,
      asset.summary.zh,
      asset.author.name,
      asset.author.github,
      ...asset.tags,
    ]
      .join(" ")
      .toLowerCase();
    return haystack.includes(needle);
  });
}

// ---------------------------------------------------------------------------
// Verification.

async function sha256Hex(bytes: Uint8Array): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes as Uint8Array<ArrayBuffer>));
  return Array.from(digest, (byte) => byte.toString(16).padStart(2, "0")).join("");
}

async function verifyHubAssetBytes(
  bytes: unknown,
  expected: unknown,
  { requireZipHeader = true }: { requireZipHeader?: boolean } = {},
): Promise<VerifyResult> {
  const wanted = String(expected ?? "")
    .trim()
    .toLowerCase();
  if (!isValidSha256Hex(wanted)) return { ok: false, code: "hub.sha256-invalid" };
  if (!(bytes instanceof Uint8Array) || bytes.length < 4 || bytes.length > MAX_HUB_ASSET_BYTES) {
    return { ok: false, code: "hub.size-limit" };
  }
  if (requireZipHeader && !ZIP_SIGNATURE.every((byte, at) => bytes[at] === byte)) {
    return { ok: false, code: "hub.container-invalid" };
  }
  const actual = await sha256Hex(bytes);
  if (actual !== wanted) return { ok: false, code: "hub.sha256-mismatch", expected: wanted, actual };
  return { ok: true, sha256: actual, bytesLength: bytes.length };
}

// ---------------------------------------------------------------------------
// Flows.

function isAbort(error: unknown, signal: AbortSignal | undefined): boolean {
  const name = typeof error === "object" && error !== null ? (error as { name?: unknown }).name : undefined;
  return name === "AbortError" || signal?.aborted === true;
}

function failure(code: string, offline: boolean, extra: Partial<HubFailure> = {}): HubFailure {
  return { status: "failed", offline, code, ...extra };
}

type BoundedRead = { ok: true; bytes: Uint8Array } | { ok: false; code: string };

// Reads a body without ever holding much more than `limit` bytes of it.
async function readBounded(response: Response, limit: number, signal: AbortSignal | undefined): Promise<BoundedRead> {
  const declared = Number(response.headers?.get("content-length") ?? "");
  if (Number.isFinite(declared) && declared > limit) return { ok: false, code: "hub.size-limit" };
  const body = response.body;
  if (body && typeof body.getReader === "function") {
    const reader = body.getReader();
    const pieces: Uint8Array[] = [];
    let total = 0;
    try {
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        total += value.byteLength;
        if (total > limit) {
          await reader.cancel().catch(() => undefined);
          return { ok: false, code: "hub.size-limit" };
        }
        pieces.push(value);
      }
    } catch (error) {
      if (isAbort(error, signal)) throw error;
      return { ok: false, code: "hub.network-failed" };
    }
    const bytes = new Uint8Array(total);
    let at = 0;
    for (const piece of pieces) {
      bytes.set(piece, at);
      at += piece.byteLength;
    }
    return { ok: true, bytes };
  }
  let whole: ArrayBuffer;
  try {
    whole = await response.arrayBuffer();
  } catch (error) {
    if (isAbort(error, signal)) throw error;
    return { ok: false, code: "hub.network-failed" };
  }
  if (whole.byteLength > limit) return { ok: false, code: "hub.size-limit" };
  return { ok: true, bytes: new Uint8Array(whole) };
}

function replyCode(reply: unknown): string {
  if (!isRecord(reply)) return "";
  const error = reply["error"];
  if (!isRecord(error)) return "";
  return typeof error["code"] === "string" ? error["code"] : "";
}

function defaultFetch(): FetchLike | undefined {
  return typeof globalThis.fetch === "function" ? globalThis.fetch.bind(globalThis) : undefined;
}

async function fetchHubIndex(options: FetchIndexOptions = {}): Promise<FetchIndexResult> {
  const { nativeFetch, signal } = options;
  if (nativeFetch) {
    let reply: unknown;
    try {
      reply = await nativeFetch();
    } catch {
      return failure("hub.offline", true);
    }
    if (isRecord(reply) && reply["status"] === "cancelled") return { status: "cancelled" };
    if (isRecord(reply) && reply["status"] === "available" && isRecord(reply["data"]) && "index" in reply["data"]) {
      const parsed = parseHubIndex(reply["data"]["index"]);
      return parsed.ok ? { status: "available", data: { index: parsed.index } } : failure(parsed.code, false);
    }
    const code = replyCode(reply) || "hub.offline";
    return failure(code, code.includes("offline") || code.includes("network"));
  }

  const fetchImpl = options.fetchImpl === undefined ? defaultFetch() : options.fetchImpl;
  if (!fetchImpl) return failure("hub.offline", true);
  try {
    const response = await fetchImpl(HUB_INDEX_URL, {
      method: "GET",
      credentials: "omit",
      redirect: "error",
      headers: { Accept: "application/json" },
      signal: signal ?? null,
    });
    if (response.status < 200 || response.status > 299) {
      return failure("hub.http-failed", false, { httpStatus: response.status });
    }
    const read = await readBounded(response, MAX_HUB_INDEX_BYTES, signal);
    if (!read.ok) return failure(read.code, read.code === "hub.network-failed");
    const parsed = parseHubIndex(new TextDecoder("utf-8").decode(read.bytes));
    return parsed.ok ? { status: "available", data: { index: parsed.index } } : failure(parsed.code, false);
  } catch (error) {
    if (isAbort(error, signal)) return { status: "cancelled" };
    return failure("hub.offline", true);
  }
}

type Fetched = { ok: true; response: Response } | { ok: false; failure: HubFailure };

// Requests `start` and follows its redirects by hand, each target checked
// before it is asked for.
async function fetchFollowingRedirects(
  fetchImpl: FetchLike,
  start: string,
  signal: AbortSignal | undefined,
): Promise<Fetched> {
  const refused: Fetched = { ok: false, failure: failure("hub.url-disallowed", false) };
  let current = start;
  for (let redirects = 0; ; redirects += 1) {
    if (!isAllowedHubDownloadUrl(current)) return refused;
    const response = await fetchImpl(current, {
      method: "GET",
      credentials: "omit",
      redirect: "manual",
      signal: signal ?? null,
    });
    if (response.type === "opaqueredirect") return refused;
    if (!REDIRECT_STATUSES.has(response.status)) {
      const finalUrl = response.url || current;
      if (!isAllowedHubDownloadUrl(finalUrl)) return refused;
      return { ok: true, response };
    }
    const location = response.headers?.get("location");
    if (!location || redirects >= MAX_DIRECT_REDIRECTS) return refused;
    try {
      current = new URL(location, current).href;
    } catch {
      return refused;
    }
  }
}

async function downloadHubEditionVerified(edition: unknown, options: DownloadOptions = {}): Promise<DownloadResult> {
  const { nativeDownload, mode = "open", signal, requireZipHeader = true } = options;
  if (!isRecord(edition)) return { status: "failed", code: "hub.edition-invalid" };
  const fileName = cleanText(edition["filename"] ?? edition["file_name"], 160);
  const expectedSha256 = cleanText(edition["sha256"]).toLowerCase();
  if (!isValidHubFileName(fileName)) return { status: "failed", code: "hub.filename-invalid" };
  if (!isValidSha256Hex(expectedSha256)) return { status: "failed", code: "hub.sha256-invalid" };
  const candidates = [edition["url"], edition["github_fallback_url"]]
    .filter((url): url is string => typeof url === "string" && url !== "")
    .map((url) => url.trim())
    .filter((url) => isAllowedHubDownloadUrl(url));
  if (candidates.length === 0) return { status: "failed", code: "hub.url-disallowed" };

  if (nativeDownload) {
    let reply: unknown;
    try {
      reply = await nativeDownload({
        url: candidates[0] as string,
        fallbackUrl: candidates[1] ?? null,
        fileName,
        expectedSha256,
        mode: mode === "save" ? "save" : "open",
      });
    } catch {
      return failure("hub.offline", true);
    }
    if (isRecord(reply) && reply["status"] === "cancelled") return { status: "cancelled" };
    if (isRecord(reply) && reply["status"] === "available") return reply as NativeReply;
    return { status: "failed", code: replyCode(reply) || "hub.download-failed" };
  }

  const fetchImpl = options.fetchImpl === undefined ? defaultFetch() : options.fetchImpl;
  if (!fetchImpl) return failure("hub.offline", true);
  let last: HubFailure = failure("hub.offline", true);
  for (const candidate of candidates) {
    try {
      const fetched = await fetchFollowingRedirects(fetchImpl, candidate, signal);
      if (!fetched.ok) {
        last = fetched.failure;
        continue;
      }
      const { response } = fetched;
      if (response.status < 200 || response.status > 299) {
        last = failure("hub.http-failed", false, { httpStatus: response.status });
        continue;
      }
      const read = await readBounded(response, MAX_HUB_ASSET_BYTES, signal);
      if (!read.ok) {
        if (read.code === "hub.size-limit") return failure(read.code, false);
        last = failure(read.code, read.code === "hub.network-failed");
        continue;
      }
      const verified = await verifyHubAssetBytes(read.bytes, expectedSha256, { requireZipHeader });
      if (!verified.ok) {
        const detail: Partial<HubFailure> = {};
        if (verified.expected !== undefined) detail.expected = verified.expected;
        if (verified.actual !== undefined) detail.actual = verified.actual;
        return failure(verified.code, false, detail);
      }
      return {
        status: "available",
        data: {
          file: { name: fileName, bytes: read.bytes },
          sha256: verified.sha256,
          bytesLength: verified.bytesLength,
          sourceUrl: candidate,
        },
      };
    } catch (error) {
      if (isAbort(error, signal)) return { status: "cancelled" };
      last = failure("hub.offline", true);
    }
  }
  return last;
}

export {
  HUB_ALLOWED_DOWNLOAD_HOSTS,
  HUB_CATEGORIES,
  HUB_INDEX_SCHEMA,
  HUB_INDEX_URL,
  MAX_HUB_ASSET_BYTES,
  MAX_HUB_INDEX_BYTES,
  downloadHubEditionVerified,
  fetchHubIndex,
  filterHubAssets,
  isAllowedHubDownloadUrl,
  isAllowedHubIndexUrl,
  isPrivateOrLoopbackHost,
  isValidHubFileName,
  isValidSha256Hex,
  normalizeEditionLang,
  parseHubIndex,
  pickPreferredEdition,
  sha256Hex,
  verifyHubAssetBytes,
  type DownloadOptions,
  type DownloadResult,
  type FetchIndexOptions,
  type FetchIndexResult,
  type HubAsset,
  type HubEdition,
  type HubFailure,
  type HubIndex,
  type NativeDownloadArgs,
  type ParseResult,
  type VerifyResult,
};
