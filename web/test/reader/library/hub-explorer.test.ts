import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import { describe, expect, it, vi } from "vitest";
import {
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
  verifyHubAssetBytes,
  type HubAsset,
} from "../../../src/reader/library/hub-explorer";

const PRIMARY = "https://github.com/o/r/releases/download/v1/work.velm";
const FALLBACK = "https://raw.githubusercontent.com/o/r/main/work.velm";
const MIRROR = "https://objects.githubusercontent.com/store/1";

const DOC = new Uint8Array([0x50, 0x4b, 0x03, 0x04, ...new TextEncoder().encode("document body")]);
const DOC_SHA = createHash("sha256").update(DOC).digest("hex");

function edition(overrides: Record<string, unknown> = {}): Record<string, unknown> {
  return { lang: "en", filename: "work.velm", sha256: DOC_SHA, size_bytes: DOC.length, url: PRIMARY, ...overrides };
}

function asset(overrides: Record<string, unknown> = {}): Record<string, unknown> {
  return { owner: "ann", slug: "work", title: { en: "Work", zh: "作品" }, editions: [edition()], ...overrides };
}

function indexWith(assets: unknown[], extra: Record<string, unknown> = {}) {
  return { schema: "velm.hub.index/1", assets, ...extra };
}

function parsedAssets(assets: unknown[]): readonly HubAsset[] {
  const result = parseHubIndex(indexWith(assets));
  if (!result.ok) throw new Error(result.code);
  return result.index.assets;
}

describe("download allow-list", () => {
  const cases: [string, boolean][] = [
    ["https://dl.velm-reader.app/works/a.velm", true],
    ["https://dl.velm-reader.app/works/a.zip", false],
    [FALLBACK, true],
    ["https://raw.githubusercontent.com/o/r/main/a.json", false],
    [PRIMARY, true],
    ["https://github.com/o/releases/download/a.velm", false],
    ["https://github.com/o/r/raw/main/a.velm", true],
    ["https://github.com/o/r/RAW/main/a.velm", false],
    ["https://github.com/o/r/blob/main/a.velm", false],
    ["https://github.com/o/r/releases/download/v1/A.VELM", true],
    [`${MIRROR}?sig=${"x".repeat(3000)}`, true],
    ["https://release-assets.githubusercontent.com/any/path", true],
    ["https://example.com/a.velm", false],
    // The page takes any letter case of the scheme.
    ["HtTpS://dl.velm-reader.app/a.velm", true],
    ["http://dl.velm-reader.app/a.velm", false],
    ["  https://dl.velm-reader.app/a.velm  ", true],
    ["https://dl.velm-reader.app/a b.velm", false],
    ["https://dl.velm-reader.app/a\uFEFFb.velm", false],
    ["https://dl.velm-reader.app/a\u0001.velm", false],
    ["https://dl.velm-reader.app:8443/a.velm", false],
    ["https://dl.velm-reader.app:443/a.velm", true],
    ["https://user@dl.velm-reader.app/a.velm", false],
    ["https://u:p@dl.velm-reader.app/a.velm", false],
    ["https://localhost/a.velm", false],
    ["https://127.0.0.1/a.velm", false],
    ["https://[::1]/a.velm", false],
    ["https://library.velm-reader.cn/a.velm", false],
    ["https://cdn.library.velm-reader.cn/a.velm", false],
    ["https://dl.velm-reader.app/a/../b.velm", false],
    ["https://dl.velm-reader.app/a/%2e%2e/b.velm", false],
    ["https://dl.velm-reader.app/a%2Fb.velm", false],
    ["https://dl.velm-reader.app/a%5cb.velm", false],
    ["https://dl.velm-reader.app\\a.velm", false],
    ["https://dl.velm-reader.app", false],
    ["https://objects.githubusercontent.com/", false],
    ["https://dl.velm-reader.app@example.com/a.velm", false],
    [`https://dl.velm-reader.app/${"a".repeat(4090)}.velm`, false],
    ["", false],
  ];
  it.each(cases)("%s -> %s", (url, allowed) => {
    expect(isAllowedHubDownloadUrl(url)).toBe(allowed);
  });

  it("agrees with the shared verdicts", () => {
    const vectors = JSON.parse(
      readFileSync(new URL("../../../../tests/vectors/hub/download_urls.json", import.meta.url), "utf8"),
    ) as { cases: { url: string; page: boolean }[] };
    expect(vectors.cases.length).toBeGreaterThan(0);
    for (const { url, page } of vectors.cases) {
      expect(isAllowedHubDownloadUrl(url), url.slice(0, 200)).toBe(page);
    }
  });

  it("refuses anything that is not text", () => {
    for (const value of [null, undefined, 42, { href: PRIMARY }, new URL(PRIMARY)]) {
      expect(isAllowedHubDownloadUrl(value)).toBe(false);
    }
  });

  it("takes only the index URL as the index", () => {
    expect(isAllowedHubIndexUrl(` ${HUB_INDEX_URL}\n`)).toBe(true);
    expect(isAllowedHubIndexUrl(`${HUB_INDEX_URL}?v=2`)).toBe(false);
    expect(isAllowedHubIndexUrl(HUB_INDEX_URL.toUpperCase())).toBe(false);
  });
});

describe("host, name and digest rules", () => {
  it.each([
    ["", true],
    ["localhost", true],
    ["Files.LOCALHOST", true],
    ["nas.local", true],
    ["[::1]", true],
    ["fe80::1", true],
    ["192.168.0.1", true],
    ["dl.velm-reader.app", false],
    ["1.2.3.example", false],
  ])("private or loopback %s -> %s", (host, refused) => {
    expect(isPrivateOrLoopbackHost(host)).toBe(refused);
  });

  it.each([
    ["a.velm", true],
    ["Work_1.2-en.velm", true],
    [`${"a".repeat(160)}.velm`, true],
    [`${"a".repeat(161)}.velm`, false],
    ["-a.velm", false],
    [".velm", false],
    [".a.velm", false],
    ["a.VELM", false],
    ["a b.velm", false],
    ["a..b.velm", false],
    ["dir/a.velm", false],
    ["a\\b.velm", false],
  ])("file name %s -> %s", (name, valid) => {
    expect(isValidHubFileName(name)).toBe(valid);
  });

  it("takes only 64 lower-case hex digits as a digest", () => {
    expect(isValidSha256Hex(DOC_SHA)).toBe(true);
    expect(isValidSha256Hex(DOC_SHA.toUpperCase())).toBe(false);
    expect(isValidSha256Hex(DOC_SHA.slice(1))).toBe(false);
    expect(isValidSha256Hex(`${DOC_SHA.slice(1)}g`)).toBe(false);
    expect(isValidSha256Hex(null)).toBe(false);
  });

  it.each([
    ["en", "en"],
    [" EN-gb ", "en"],
    ["zh", "zh-CN"],
    ["zh-Hant", "zh-CN"],
    ["english", "english"],
    ["fr-CA-x-" + "y".repeat(40), "fr-CA-x-" + "y".repeat(16)],
    ["", "en"],
    [undefined, "en"],
  ])("language %s -> %s", (value, expected) => {
    expect(normalizeEditionLang(value)).toBe(expected);
  });
});

describe("parseHubIndex", () => {
  it.each([
    ["x".repeat(MAX_HUB_INDEX_BYTES + 1), "hub.index-too-large"],
    ["{not json", "hub.index-invalid-json"],
    [[], "hub.index-invalid-shape"],
    ["[]", "hub.index-invalid-shape"],
    [null, "hub.index-invalid-shape"],
    [42, "hub.index-invalid-shape"],
    [{ schema: "velm.hub.index/2", assets: [] }, "hub.index-unsupported-schema"],
    [{ assets: [] }, "hub.index-unsupported-schema"],
    [{ schema: "velm.hub.index/1" }, "hub.index-invalid-assets"],
    [{ schema: "velm.hub.index/1", assets: {} }, "hub.index-invalid-assets"],
  ])("refuses a bad document (%#)", (input, code) => {
    expect(parseHubIndex(input)).toEqual({ ok: false, code });
  });

  it("reads text and objects alike and freezes the result", () => {
    const fromText = parseHubIndex(JSON.stringify(indexWith([asset()])));
    const fromObject = parseHubIndex(indexWith([asset()]));
    expect(fromText).toEqual(fromObject);
    if (!fromText.ok) throw new Error("expected a parsed index");
    const { index } = fromText;
    expect(index.count).toBe(1);
    expect(index.site).toBe("https://hub.velm-reader.app");
    expect(Object.isFrozen(index)).toBe(true);
    expect(Object.isFrozen(index.assets[0]?.editions)).toBe(true);
    expect(index.assets[0]?.editions[0]).toEqual({
      lang: "en",
      filename: "work.velm",
      url: PRIMARY,
      github_fallback_url: "",
      sha256: DOC_SHA,
      size_bytes: DOC.length,
    });
  });

  it("looks at the first 256 entries only and keeps the first of equal keys", () => {
    const entries: unknown[] = Array.from({ length: 300 }, (_, i) => asset({ slug: `w${i}` }));
    entries[10] = asset({ slug: "w0", title: "Second" });
    entries[11] = "not an object";
    const assets = parsedAssets(entries);
    expect(assets).toHaveLength(254);
    expect(assets[0]?.title.en).toBe("Work");
    expect(assets.at(-1)?.slug).toBe("w255");
  });

  it("drops assets without a key, a title or a surviving edition", () => {
    const assets = parsedAssets([
      asset({ slug: "", asset_id: "" }),
      asset({ slug: "a", title: { en: " ", zh: "" } }),
      asset({ slug: "b", editions: [edition({ filename: "-b.velm" })] }),
      asset({ slug: "c", editions: [edition({ url: "https://library.velm-reader.cn/c.velm" })] }),
      asset({ slug: "d", editions: [edition({ sha256: "abc" }), edition({ size_bytes: MAX_HUB_ASSET_BYTES + 1 })] }),
      asset({ slug: "e", editions: [edition({ size_bytes: -1 }), edition({ size_bytes: "12" }), null] }),
      asset({ slug: "", asset_id: "only-id" }),
    ]);
    expect(assets.map((a) => [a.slug, a.asset_id])).toEqual([["only-id", "only-id"]]);
  });

  it("cleans edition fields and picks the usable URLs", () => {
    const [kept] = parsedAssets([
      asset({
        editions: [
          edition({ url: "https://example.com/x.velm", github_fallback_url: ` ${FALLBACK} ` }),
          edition({ lang: "zh-Hans", filename: undefined, file_name: "b.velm", sha256: ` ${DOC_SHA.toUpperCase()} ` }),
          edition({ github_fallback_url: PRIMARY, bytes: 9, size_bytes: undefined }),
          edition({ github_fallback_url: MIRROR, size_bytes: 10.9 }),
        ],
      }),
    ]);
    expect(kept?.editions.map((e) => [e.lang, e.filename, e.url, e.github_fallback_url, e.sha256, e.size_bytes])).toEqual([
      ["en", "work.velm", FALLBACK, "", DOC_SHA, DOC.length],
      ["zh-CN", "b.velm", PRIMARY, "", DOC_SHA, DOC.length],
      ["en", "work.velm", PRIMARY, "", DOC_SHA, 9],
      ["en", "work.velm", PRIMARY, MIRROR, DOC_SHA, 10],
    ]);
  });

  it("cleans asset texts to their limits", () => {
    const [kept, second] = parsedAssets([
      asset({
        owner: ` a\u0000n\u001Fn${"x".repeat(100)}`,
        title: "Only\u0007 one",
        summary: { "zh-CN": "摘要" },
        tags: ["  ", ...Array.from({ length: 20 }, (_, i) => `tag${i}`), "z".repeat(60)],
        author: { name: "Ann", github: "ann", url: "javascript:alert(1)" },
        verified_metrics: { judgment_count: -3.5, container_version: 7 },
      }),
      asset({ slug: "two", category: "", author: { url: " HTTPS://ann.example/" }, verified_metrics: { judgment_count: 12.7 } }),
    ]);
    expect(kept?.owner).toBe(`ann${"x".repeat(77)}`);
    expect(kept?.title).toEqual({ en: "Only one", zh: "Only one" });
    expect(kept?.summary).toEqual({ en: "摘要", zh: "摘要" });
    expect(kept?.tags).toEqual(Array.from({ length: 12 }, (_, i) => `tag${i}`));
    expect(kept?.author.url).toBe("");
    expect(kept?.verified_metrics).toEqual({ container_version: "7", judgment_count: 0, closure_status: "" });
    expect(second?.category).toBe("curated-reference");
    expect(second?.author.url).toBe("HTTPS://ann.example/");
    expect(second?.verified_metrics.judgment_count).toBe(12);
  });

  it("takes the index's categories, else those of its assets", () => {
    const given = parseHubIndex(indexWith([asset()], { categories: ["a", { id: "b" }, { slug: "c" }, "", { id: "" }, 5] }));
    expect(given.ok && given.index.categories).toEqual(["a", "b", "c"]);
    const derived = parseHubIndex(
      indexWith([asset({ category: "x" }), asset({ slug: "2", category: "y" }), asset({ slug: "3", category: "x" })]),
    );
    expect(derived.ok && derived.index.categories).toEqual(["x", "y"]);
  });
});

describe("choosing and filtering", () => {
  const assets = parsedAssets([
    asset({
      slug: "alpha",
      category: "Engineering-FDE",
      tags: ["Contracts"],
      editions: [edition({ lang: "fr" }), edition({ lang: "zh-TW" }), edition({ lang: "en" }), edition({ lang: "zh-CN" })],
    }),
    asset({ slug: "beta", category: "personal-taste", author: { name: "Bo", github: "bo-gh" } }),
  ]);

  it("picks the edition for the interface language", () => {
    const alpha = assets[0];
    expect(pickPreferredEdition(alpha, "en-US")?.lang).toBe("en");
    expect(pickPreferredEdition(alpha, "zh")?.lang).toBe("zh-CN");
    expect(pickPreferredEdition(alpha)?.lang).toBe("zh-CN");
    expect(pickPreferredEdition({ editions: [edition({ lang: "fr" }), edition({ lang: "en-GB" })] as never }, "EN")?.lang).toBe("en-GB");
    expect(pickPreferredEdition({ editions: [edition({ lang: "fr" })] as never }, "zh")?.lang).toBe("fr");
    expect(pickPreferredEdition({ editions: [] }, "en")).toBeNull();
    expect(pickPreferredEdition(null)).toBeNull();
  });

  it("filters by category and by text in any letter case", () => {
    const slugs = (options: { category?: string; query?: string }) => filterHubAssets(assets, options).map((a) => a.slug);
    expect(slugs({})).toEqual(["alpha", "beta"]);
    expect(slugs({ category: " engineering-fde " })).toEqual(["alpha"]);
    expect(slugs({ category: "curated-reference" })).toEqual([]);
    expect(slugs({ query: "contracts" })).toEqual(["alpha"]);
    expect(slugs({ query: "BO-GH" })).toEqual(["beta"]);
    expect(slugs({ query: "作品" })).toEqual(["alpha", "beta"]);
    expect(slugs({ category: "personal-taste", query: "alpha" })).toEqual([]);
  });
});

describe("verifyHubAssetBytes", () => {
  const other = createHash("sha256").update("other").digest("hex");
  it.each([
    ["a good document", DOC, ` ${DOC_SHA.toUpperCase()} `, {}, { ok: true, sha256: DOC_SHA, bytesLength: DOC.length }],
    ["a bad digest", DOC, DOC_SHA.slice(2), {}, { ok: false, code: "hub.sha256-invalid" }],
    ["three bytes", DOC.slice(0, 3), DOC_SHA, {}, { ok: false, code: "hub.size-limit" }],
    ["not bytes", [0x50, 0x4b, 3, 4], DOC_SHA, {}, { ok: false, code: "hub.size-limit" }],
    ["not a ZIP", new Uint8Array([1, 2, 3, 4, 5]), DOC_SHA, {}, { ok: false, code: "hub.container-invalid" }],
    ["a changed document", DOC, other, {}, { ok: false, code: "hub.sha256-mismatch", expected: other, actual: DOC_SHA }],
  ])("%s", async (_name, bytes, expected, options, result) => {
    expect(await verifyHubAssetBytes(bytes, expected, options)).toEqual(result);
  });

  it("skips the header check when asked", async () => {
    const plain = new TextEncoder().encode("plain");
    const digest = createHash("sha256").update(plain).digest("hex");
    expect(await verifyHubAssetBytes(plain, digest, { requireZipHeader: false })).toMatchObject({ ok: true });
  });

  it("refuses a file over the asset limit", async () => {
    const big = new Uint8Array(MAX_HUB_ASSET_BYTES + 1);
    big.set([0x50, 0x4b, 3, 4]);
    expect(await verifyHubAssetBytes(big, DOC_SHA)).toEqual({ ok: false, code: "hub.size-limit" });
  });
});

// A fetch whose answers come from a table by URL; unknown URLs fail as if
// the network were down.
function fakeFetch(routes: Record<string, () => Response>) {
  const calls: { url: string; init: RequestInit | undefined }[] = [];
  const fetchImpl = vi.fn(async (url: string, init?: RequestInit) => {
    calls.push({ url, init });
    if (init?.signal?.aborted) throw new DOMException("aborted", "AbortError");
    const route = routes[url];
    if (!route) throw new TypeError("fetch failed");
    return route();
  });
  return { fetchImpl, calls };
}

const redirect = (location: string, status = 302) => () =>
  new Response(null, { status, headers: { location } });
const ok = (body: BodyInit, headers: Record<string, string> = {}) => () => new Response(body, { status: 200, headers });

describe("fetchHubIndex", () => {
  const goodIndex = JSON.stringify(indexWith([asset()]));

  it("parses what the native side hands over and passes its codes on", async () => {
    const native = (reply: unknown) => fetchHubIndex({ nativeFetch: async () => reply, fetchImpl: null });
    const available = await native({ status: "available", data: { index: indexWith([asset()]) } });
    expect(available.status === "available" && available.data.index.count).toBe(1);
    expect(await native({ status: "available", data: { index: [] } })).toEqual({
      status: "failed",
      offline: false,
      code: "hub.index-invalid-shape",
    });
    expect(await native({ status: "cancelled" })).toEqual({ status: "cancelled" });
    expect(await native({ status: "failed", error: { code: "reader.hub.offline" } })).toEqual({
      status: "failed",
      offline: true,
      code: "reader.hub.offline",
    });
    expect(await native({ status: "failed", error: { code: "reader.hub.sha256-invalid" } })).toMatchObject({
      offline: false,
      code: "reader.hub.sha256-invalid",
    });
    expect(await native({ status: "denied" })).toEqual({ status: "failed", offline: true, code: "hub.offline" });
    expect(
      await fetchHubIndex({
        nativeFetch: async () => {
          throw new Error("bridge gone");
        },
      }),
    ).toEqual({ status: "failed", offline: true, code: "hub.offline" });
  });

  it("fetches the index directly without credentials or redirects", async () => {
    const { fetchImpl, calls } = fakeFetch({ [HUB_INDEX_URL]: ok(goodIndex) });
    const result = await fetchHubIndex({ fetchImpl });
    expect(result.status).toBe("available");
    expect(calls).toHaveLength(1);
    expect(calls[0]?.init).toMatchObject({ credentials: "omit", redirect: "error", headers: { Accept: "application/json" } });
  });

  it("reports the direct path's failures", async () => {
    const cases: [string, () => Response, unknown][] = [
      ["a 503", () => new Response("busy", { status: 503 }), { status: "failed", offline: false, code: "hub.http-failed", httpStatus: 503 }],
      ["a declared size over the bound", ok("{}", { "content-length": String(MAX_HUB_INDEX_BYTES + 1) }), { status: "failed", offline: false, code: "hub.size-limit" }],
      ["not JSON", ok("<html>"), { status: "failed", offline: false, code: "hub.index-invalid-json" }],
      ["an array", ok("[]"), { status: "failed", offline: false, code: "hub.index-invalid-shape" }],
    ];
    for (const [name, route, expected] of cases) {
      const { fetchImpl } = fakeFetch({ [HUB_INDEX_URL]: route });
      expect(await fetchHubIndex({ fetchImpl }), name).toEqual(expected);
    }
    expect(await fetchHubIndex({ fetchImpl: fakeFetch({}).fetchImpl })).toEqual({ status: "failed", offline: true, code: "hub.offline" });
    expect(await fetchHubIndex({ fetchImpl: null })).toEqual({ status: "failed", offline: true, code: "hub.offline" });
  });

  it("stops reading a stream that passes the bound and cancels it", async () => {
    let pulled = 0;
    const cancel = vi.fn();
    const chunk = new Uint8Array(256 * 1024);
    const stream = new ReadableStream<Uint8Array>({
      pull(controller) {
        pulled += 1;
        controller.enqueue(chunk);
      },
      cancel,
    });
    const { fetchImpl } = fakeFetch({ [HUB_INDEX_URL]: () => new Response(stream, { status: 200 }) });
    expect(await fetchHubIndex({ fetchImpl })).toEqual({ status: "failed", offline: false, code: "hub.size-limit" });
    expect(cancel).toHaveBeenCalled();
    expect(pulled).toBeLessThanOrEqual(8);
  });

  it("gives network-failed for a broken stream and cancelled after an abort", async () => {
    const broken = new ReadableStream<Uint8Array>({
      pull(controller) {
        controller.error(new TypeError("connection reset"));
      },
    });
    const { fetchImpl } = fakeFetch({ [HUB_INDEX_URL]: () => new Response(broken, { status: 200 }) });
    expect(await fetchHubIndex({ fetchImpl })).toEqual({ status: "failed", offline: true, code: "hub.network-failed" });

    const controller = new AbortController();
    controller.abort();
    const aborted = fakeFetch({ [HUB_INDEX_URL]: ok(goodIndex) });
    expect(await fetchHubIndex({ fetchImpl: aborted.fetchImpl, signal: controller.signal })).toEqual({ status: "cancelled" });
  });
});

describe("downloadHubEditionVerified", () => {
  it("checks the edition before anything is asked", async () => {
    const nativeDownload = vi.fn();
    const cases: [unknown, string][] = [
      [null, "hub.edition-invalid"],
      [[edition()], "hub.edition-invalid"],
      [edition({ filename: "-a.velm" }), "hub.filename-invalid"],
      [edition({ sha256: DOC_SHA.slice(1) }), "hub.sha256-invalid"],
      [edition({ url: "https://library.velm-reader.cn/a.velm" }), "hub.url-disallowed"],
      [edition({ url: 42, github_fallback_url: "https://localhost/a.velm" }), "hub.url-disallowed"],
    ];
    for (const [input, code] of cases) {
      expect(await downloadHubEditionVerified(input, { nativeDownload })).toEqual({ status: "failed", code });
    }
    expect(nativeDownload).not.toHaveBeenCalled();
  });

  it("hands the allowed candidates and the cleaned fields to the native side", async () => {
    const nativeDownload = vi.fn(async () => ({ status: "available", data: { sha256: DOC_SHA, bytes: 17 } }));
    const input = edition({
      url: "https://example.com/a.velm",
      github_fallback_url: ` ${FALLBACK} `,
      filename: " work.velm ",
      sha256: DOC_SHA.toUpperCase(),
    });
    const reply = await downloadHubEditionVerified(input, { nativeDownload, mode: "save" });
    expect(reply).toEqual({ status: "available", data: { sha256: DOC_SHA, bytes: 17 } });
    expect(nativeDownload).toHaveBeenCalledWith({
      url: FALLBACK,
      fallbackUrl: null,
      fileName: "work.velm",
      expectedSha256: DOC_SHA,
      mode: "save",
    });
    await downloadHubEditionVerified(edition({ github_fallback_url: FALLBACK }), { nativeDownload, mode: "anything" });
    expect(nativeDownload).toHaveBeenLastCalledWith(expect.objectContaining({ url: PRIMARY, fallbackUrl: FALLBACK, mode: "open" }));
  });

  it("maps the native replies", async () => {
    const run = (reply: () => Promise<unknown>) => downloadHubEditionVerified(edition(), { nativeDownload: reply });
    expect(await run(async () => ({ status: "cancelled" }))).toEqual({ status: "cancelled" });
    expect(await run(async () => ({ status: "failed", error: { code: "reader.hub.sha256-mismatch" } }))).toEqual({
      status: "failed",
      code: "reader.hub.sha256-mismatch",
    });
    expect(await run(async () => ({ status: "failed" }))).toEqual({ status: "failed", code: "hub.download-failed" });
    expect(await run(async () => undefined)).toEqual({ status: "failed", code: "hub.download-failed" });
    expect(
      await run(async () => {
        throw new Error("bridge gone");
      }),
    ).toEqual({ status: "failed", offline: true, code: "hub.offline" });
  });

  it("downloads directly and verifies the bytes", async () => {
    const { fetchImpl, calls } = fakeFetch({ [PRIMARY]: ok(DOC.slice()) });
    const result = await downloadHubEditionVerified(edition(), { fetchImpl });
    expect(result).toMatchObject({
      status: "available",
      data: { file: { name: "work.velm" }, sha256: DOC_SHA, bytesLength: DOC.length, sourceUrl: PRIMARY },
    });
    expect(calls[0]?.init).toMatchObject({ credentials: "omit", redirect: "manual" });
  });

  it("follows four checked redirects and refuses a fifth", async () => {
    const hops = [1, 2, 3, 4, 5].map((i) => `${MIRROR}?hop=${i}`);
    const chain = (final: () => Response) => ({
      [PRIMARY]: redirect(hops[0] as string),
      [hops[0] as string]: redirect(hops[1] as string, 301),
      [hops[1] as string]: redirect(hops[2] as string, 307),
      [hops[2] as string]: redirect(hops[3] as string, 308),
      [hops[3] as string]: final,
      [hops[4] as string]: ok(DOC.slice()),
    });
    const four = fakeFetch(chain(ok(DOC.slice())));
    expect(await downloadHubEditionVerified(edition(), { fetchImpl: four.fetchImpl })).toMatchObject({ status: "available" });
    expect(four.calls).toHaveLength(5);

    const five = fakeFetch(chain(redirect(hops[4] as string)));
    expect(await downloadHubEditionVerified(edition(), { fetchImpl: five.fetchImpl })).toEqual({
      status: "failed",
      offline: false,
      code: "hub.url-disallowed",
    });
    expect(five.calls.map((c) => c.url)).not.toContain(hops[4]);
  });

  it("never asks for a refused redirect target and moves on to the fallback", async () => {
    const { fetchImpl, calls } = fakeFetch({
      [PRIMARY]: redirect("https://10.0.0.7/work.velm"),
      "https://10.0.0.7/work.velm": ok(DOC.slice()),
      [FALLBACK]: ok(DOC.slice()),
    });
    const result = await downloadHubEditionVerified(edition({ github_fallback_url: FALLBACK }), { fetchImpl });
    expect(result).toMatchObject({ status: "available", data: { sourceUrl: FALLBACK } });
    expect(calls.map((c) => c.url)).toEqual([PRIMARY, FALLBACK]);
  });

  it("falls back after transport failures only", async () => {
    type Case = [string, Record<string, () => Response>, unknown, string[]];
    const big = new Uint8Array(MAX_HUB_ASSET_BYTES + 1);
    const cases: Case[] = [
      ["404 then good", { [PRIMARY]: () => new Response("", { status: 404 }), [FALLBACK]: ok(DOC.slice()) }, { status: "available" }, [PRIMARY, FALLBACK]],
      ["mismatch ends", { [PRIMARY]: ok(new Uint8Array([0x50, 0x4b, 3, 4, 9])), [FALLBACK]: ok(DOC.slice()) }, { status: "failed", code: "hub.sha256-mismatch", offline: false, expected: DOC_SHA }, [PRIMARY]],
      ["too large ends", { [PRIMARY]: ok(big), [FALLBACK]: ok(DOC.slice()) }, { status: "failed", code: "hub.size-limit", offline: false }, [PRIMARY]],
      ["both fail", { [PRIMARY]: () => new Response("", { status: 500 }) }, { status: "failed", code: "hub.offline", offline: true }, [PRIMARY, FALLBACK]],
      ["last failure wins", { [FALLBACK]: () => new Response("", { status: 410 }) }, { status: "failed", code: "hub.http-failed", offline: false, httpStatus: 410 }, [PRIMARY, FALLBACK]],
    ];
    for (const [name, routes, expected, urls] of cases) {
      const { fetchImpl, calls } = fakeFetch(routes);
      expect(await downloadHubEditionVerified(edition({ github_fallback_url: FALLBACK }), { fetchImpl }), name).toMatchObject(
        expected as object,
      );
      expect(calls.map((c) => c.url), name).toEqual(urls);
    }
  });

  it("answers cancelled after an abort and offline without a fetch", async () => {
    const controller = new AbortController();
    controller.abort();
    const { fetchImpl } = fakeFetch({ [PRIMARY]: ok(DOC.slice()) });
    expect(await downloadHubEditionVerified(edition(), { fetchImpl, signal: controller.signal })).toEqual({ status: "cancelled" });
    expect(await downloadHubEditionVerified(edition(), { fetchImpl: null })).toEqual({
      status: "failed",
      offline: true,
      code: "hub.offline",
    });
  });
});
