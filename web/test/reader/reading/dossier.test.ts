// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import { fileSizeText, sourceDisplayName, timestampView } from "../../../src/reader/reading/dossier-format";
import { filePage } from "../../../src/reader/reading/dossier";
import { renderPage } from "../../../src/reader/reading/reading-pages";
import { HOSTILE, isInert, parse, texts, useLanguage } from "../dom";

const text = (value: string) => ({ kind: "text", text: value });
const record = (rows: [string, unknown][]) => ({ kind: "record", rows: rows.map(([label, value]) => ({ label, value })) });

function page(asset: Record<string, unknown>, whole: Record<string, unknown> = {}): HTMLElement {
  return parse(renderPage("file", asset, whole, { filePage }));
}

function facts(root: Element, selector = "dl.reading-facts"): [string, string][] {
  const list = root.matches(selector) ? root : root.querySelector(selector);
  return [...(list?.querySelectorAll(".reading-fact") ?? [])].map((row) => [
    (row.querySelector("dt")?.textContent ?? "").trim(),
    (row.querySelector("dd")?.textContent ?? "").trim(),
  ]);
}

afterEach(() => useLanguage("zh"));

describe("timestamps", () => {
  it.each([
    ["2024-05-01T08:30:00Z", "2024-05-01 08:30 UTC"],
    ["2024-05-01T08:30:15.5Z", "2024-05-01 08:30:15 UTC"],
    ["2024-05-01T08:30Z", "2024-05-01 08:30 UTC"],
  ])("%s reads %s with the raw value as datetime", (raw, shown) => {
    const time = parse(timestampView(raw)).querySelector("time");
    expect(time?.getAttribute("datetime")).toBe(raw);
    expect(time?.textContent).toBe(shown);
  });

  it.each([
    ["yesterday", "yesterday"],
    ["2024-05-01 08:30Z", "2024-05-01 08:30Z"],
    ["<b>x</b>", "&lt;b&gt;x&lt;/b&gt;"],
    ["", ""],
    [42, ""],
  ])("%s is not a timestamp element", (raw, html) => {
    expect(timestampView(raw)).toBe(html);
  });
});

describe("file sizes", () => {
  it.each([
    [1023, "1,023 bytes"],
    [1536, "1.5 KB (1,536 bytes)"],
    [16_777_216, "16.00 MB (16,777,216 bytes)"],
    [0, "0 bytes"],
  ])("in English %s reads %s", (bytes, shown) => {
    useLanguage("en");
    expect(fileSizeText(bytes)).toBe(shown);
  });

  it("uses the Chinese unit and shows odd values as text", () => {
    expect(fileSizeText(2048)).toBe("2.0 KB (2,048 字节)");
    expect(fileSizeText(-1)).toBe("-1");
    expect(fileSizeText("big")).toBe("big");
    expect(fileSizeText(undefined)).toBe("");
  });
});

describe("source display names", () => {
  it.each([
    [{ identity: text("短名") }, 0, "来源 01 · 短名"],
    [{ identity: text("第一行\r\n第二行") }, 1, "来源 02 · 第一行"],
    [{ identity: text("x".repeat(47)) }, 2, `来源 03 · ${"x".repeat(46)}…`],
    [{ identity: text("x".repeat(46)) }, 2, `来源 03 · ${"x".repeat(46)}`],
    [{ identity: text("   "), body: { content: text("正文身份") } }, 3, "来源 04 · 正文身份"],
    [{ body: { data: { nodes: [{ role: "material" }, { role: "source", value: { identity: "节点身份" } }] } } }, 4, "来源 05 · 节点身份"],
    [{}, 9, "来源 10"],
  ])("%j at %i is %s", (row, n, name) => {
    expect(sourceDisplayName(row, n)).toBe(name);
  });
});

describe("file page", () => {
  const asset = {
    version: "1.2.0",
    creator: { label: "作者甲" },
    metadata: { judgmentVersion: "3", createdAt: "2024-05-01T08:30:00Z", updated_at: "2024-06-02T09:00:05Z", languages: ["zh", "en"] },
    provenance: { state: "claimed_unverified", claims: ["作者自述来源。"] },
    history: text("初版"),
    file: { name: "a.velm", bytes: 1536, sha256: "ab".repeat(32) },
    readPermission: { state: "granted", expiresAt: "2024-05-02T08:30:00Z" },
    runtime: { label: "仅阅读文件声明，未运行判断或外部评价" },
    coordinates: { contract: "c1", assetId: "asset:x", snapshotId: "", A: "sha256:aa", extra: "e1" },
  };

  it("emits the sections in order with numbered rails and the save button", () => {
    const root = page(asset, { materialEntries: [{ id: "material:a", title: "甲" }] });
    expect([...root.querySelectorAll("section.file-dossier-section")].map((s) => s.id)).toEqual([
      "reading-identity",
      "reading-sources",
      "reading-materials",
      "reading-usage",
      "reading-details",
    ]);
    expect(texts(root, ".reading-section-num")).toEqual(["01", "02", "03", "04", "05"]);
    expect(root.querySelectorAll(".file-section-content")).toHaveLength(5);
    expect(root.querySelector("#assetViewPanel")?.classList.contains("file-view")).toBe(true);
    expect(root.querySelector("button[data-save-original]")?.textContent).toBe("保存原文件");
  });

  it("leaves out the materials section when every directory is empty", () => {
    const root = page(asset, { materialEntries: [], sharedDeclarations: [{ title: "no id" }] });
    expect(root.querySelector("#reading-materials")).toBeNull();
    expect(texts(root, ".reading-section-num")).toEqual(["01", "02", "03", "04"]);
  });

  it("states creation and revision facts and skips the empty ones", () => {
    const root = page(asset);
    expect(facts(root.querySelector("#reading-identity") as HTMLElement)).toEqual([
      ["创建者", "作者甲"],
      ["当前版本", "1.2.0"],
      ["判断版本", "3"],
      ["声明创建时间", "2024-05-01 08:30 UTC"],
      ["声明修订时间", "2024-06-02 09:00:05 UTC"],
      ["内容语言", "zh、en"],
      ["声明确认", "作者文件内声明"],
    ]);
  });

  it("reads the raw declaration when the metadata is missing", () => {
    const root = page({ data: { assetDeclaration: { judgment_version: "9", created_at: "yesterday" } } });
    const rows = facts(root.querySelector("#reading-identity") as HTMLElement);
    expect(rows).toContainEqual(["判断版本", "9"]);
    expect(rows).toContainEqual(["声明创建时间", "yesterday"]);
  });

  it("titles a revision by the version at the end of its id", () => {
    const root = page(asset, { revisions: [{ id: "revision:asset-1.2.0-rc.1" }] });
    const directory = root.querySelector('[data-state-key="asset-directory:revisions"]');
    expect(directory?.querySelector("summary")?.textContent).toBe("查看修订记录 · 1 项");
    expect(directory?.querySelector(":scope details summary")?.textContent).toBe("修订 1.2.0-rc.1");
  });

  it("lists sources with counts from the index summary and falls back to the lists", () => {
    const whole = {
      sources: [{ id: "source:a", identity: text("甲书"), version: "2", digest: "sha256:1" }, { id: "source:b", expansionId: "h-b" }],
      assetSources: [{ id: "source:c" }, { id: "source:a", identity: text("甲书新") }],
      sourceUses: [{ id: "source_use:1" }],
      indexSummary: { sources: 7 },
    };
    const root = page(asset, whole);
    const section = root.querySelector("#reading-sources") as HTMLElement;
    expect(section.querySelector(".reading-note")?.textContent).toBe("索引列出 7 个来源、1 条引用关系。");
    const list = section.querySelector('[data-state-key="asset:sources"]');
    expect(list?.hasAttribute("open")).toBe(false);
    expect(list?.querySelector("summary")?.textContent).toBe("查看 3");
    const blocks = [...section.querySelectorAll("[data-asset-source]")];
    expect(blocks.map((b) => b.getAttribute("data-asset-source"))).toEqual(["source:a", "source:b", "source:c"]);
    expect(blocks.map((b) => b.getAttribute("data-state-key"))).toEqual(["asset:source:a", "asset:source:b", "asset:source:c"]);
    expect(texts(section, "[data-asset-source] > summary")).toEqual(["来源 01 · 甲书新", "来源 02", "来源 03"]);
    expect(blocks[1]?.querySelector("[data-expand]")?.getAttribute("data-expand")).toBe("h-b");
    expect(blocks[2]?.querySelector(".reading-note")?.textContent).toBe("来源身份尚未读取。");
  });

  it("shows an empty block without sources", () => {
    const section = page(asset, {}).querySelector("#reading-sources") as HTMLElement;
    expect(section.querySelector(".reading-note")?.textContent).toBe("索引列出 0 个来源、0 条引用关系。");
    expect(section.querySelector(".reading-empty")?.textContent).toBe("本次索引未提供来源条目。");
  });

  it("names cited sources in the material directory's metadata", () => {
    const material = {
      id: "material:m",
      kind: "definition",
      data: {},
      content: record([
        ["词名", text("术语")],
        ["来源引用", { kind: "list", items: [text("source:a"), text("source:zz")] }],
      ]),
    };
    const root = page(asset, { sources: [{ id: "source:a", identity: text("甲书") }], materialEntries: [material] });
    const meta = root.querySelector("#reading-materials .reading-entry-meta") as HTMLElement;
    expect(texts(meta, "li")).toEqual(["来源 01 · 甲书", "zz"]);
  });

  it("reads the licence, the lineage and the attribution declarations", () => {
    const root = page({
      ...asset,
      license: record([
        ["identifier", text("CC-BY-4.0")],
        ["url", text("https://example.org/l")],
      ]),
      lineage: { kind: "list", items: [record([["source_asset_id", text("asset:old")], ["relationship", record([["term", text("forked_from")]])]])] },
      declarations: { rightsHolders: { state: "provided", content: text("权利人甲") }, representationClaims: { state: "none", label: "已声明为空" } },
    });
    const usage = root.querySelector("#reading-usage") as HTMLElement;
    expect(facts(usage)).toEqual([
      ["许可标识", "CC-BY-4.0"],
      ["许可条款链接", "https://example.org/l"],
    ]);
    expect(usage.querySelector("code.reading-url")?.textContent).toBe("https://example.org/l");
    expect([...usage.querySelectorAll("[data-declaration-state]")].map((b) => [b.getAttribute("data-declaration-state"), b.textContent])).toEqual([
      ["provided", "权利人甲"],
      ["none", "已声明为空"],
    ]);
    const lineage = root.querySelector('[data-state-key="asset:lineage"]') as HTMLElement;
    expect(lineage.hasAttribute("open")).toBe(false);
    expect(facts(lineage)).toEqual([
      ["来源资产", "asset:old"],
      ["沿革关系", "分叉自"],
    ]);
  });

  it("states a missing licence and missing attribution declarations", () => {
    const usage = page(asset).querySelector("#reading-usage") as HTMLElement;
    expect(usage.querySelector(".reading-note")?.textContent).toBe("资产未声明使用许可。");
    expect([...usage.querySelectorAll('[data-declaration-state="absent"]')].map((b) => b.textContent)).toEqual([
      "当前读取未提供此声明",
      "当前读取未提供此声明",
    ]);
  });

  it("shows the original file, read states and coordinates in order, without empty values", () => {
    const root = page({ ...asset, readStates: record([["core", text("verified")], ["confirmation", text("claimed_unverified")]]) });
    const details = root.querySelector("#reading-details") as HTMLElement;
    const top = facts(details);
    expect(top.map(([label]) => label)).toEqual(["文件名", "文件大小", "访问方式", "读取状态", "呈现方式"]);
    expect(top[1]?.[1]).toBe("1.5 KB (1,536 字节)");
    expect(top[2]?.[1]).toBe("本地文件");
    const technical = details.querySelector("details.reading-disclosure") as HTMLElement;
    expect(technical.hasAttribute("open")).toBe(false);
    const lists = technical.querySelectorAll("dl.reading-facts");
    expect(facts(lists[0] as HTMLElement, "dl")).toContainEqual(["声明确认", "作者文件内声明"]);
    expect(facts(lists[1] as HTMLElement, "dl").map(([label]) => label)).toEqual(["会话读取许可有效期", "契约版本", "资产标识", "extra"]);
    expect(facts(technical, "dl.reading-digest-facts")).toEqual([
      ["原文件校验（SHA-256）", "ab".repeat(32)],
      ["容器摘要 A", "sha256:aa"],
    ]);
    expect(texts(technical, "p").slice(-1)).toEqual(["作者自述来源。"]);
  });

  it("shows only the digest list without identity keys and lease", () => {
    const root = page({ file: { sha256: "ff" }, coordinates: { E: "sha256:ee" } });
    const technical = root.querySelector("#reading-details details") as HTMLElement;
    expect(technical.querySelectorAll("dl")).toHaveLength(1);
    expect(facts(technical, "dl.reading-digest-facts").map(([label]) => label)).toEqual(["原文件校验（SHA-256）", "信封摘要 E"]);
  });

  it("reads in English", () => {
    useLanguage("en");
    const root = page(asset, { sources: [{ id: "source:a", identity: text("甲书") }] });
    expect(texts(root, ".reading-section-rail h3")).toEqual(["Creation and revision", "Sources cited", "Usage permission", "Original file and reading state"]);
    expect(texts(root, "[data-asset-source] > summary")).toEqual(["Source 01 · 甲书"]);
    expect(root.querySelector("#reading-sources .reading-note")?.textContent).toBe("The index lists 1 source and 0 citation relations.");
    const licensed = page({ ...asset, license: record([["identifier", text("CC-BY-4.0")], ["url", text("https://example.org/l")]]) });
    expect(facts(licensed.querySelector("#reading-usage") as HTMLElement)).toEqual([
      ["License", "CC-BY-4.0"],
      ["License URL", "https://example.org/l"],
    ]);
    expect(facts(licensed.querySelector("#reading-details") as HTMLElement).find(([label]) => label === "Access mode")).toEqual(["Access mode", "Local file"]);
  });

  it("escapes hostile document text everywhere", () => {
    const root = page(
      {
        version: HOSTILE,
        creator: { label: HOSTILE },
        metadata: { createdAt: HOSTILE, languages: [HOSTILE] },
        file: { name: HOSTILE, bytes: HOSTILE, sha256: HOSTILE },
        coordinates: { [HOSTILE]: HOSTILE },
        license: record([["url", text(HOSTILE)]]),
        provenance: { claims: [HOSTILE] },
      },
      { sources: [{ id: HOSTILE, identity: text(HOSTILE), version: HOSTILE }], revisions: [{ id: HOSTILE, title: HOSTILE }] },
    );
    expect(isInert(root)).toBe(true);
    expect(root.textContent).toContain(HOSTILE);
  });
});
