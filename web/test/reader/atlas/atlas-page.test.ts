// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { renderSpecimenPage } from "../../../src/reader/atlas/atlas-page";
import { buildSpecimenModel } from "../../../src/reader/atlas/atlas-model";
import { roundPercentages, average } from "../../../src/reader/atlas/atlas-format";
import { spectrumInnerHTML } from "../../../src/reader/atlas/atlas-spectrum";
import { headerKicker, headerTitle, lowerPanelInnerHTML, overviewNeedsDetails, statusText, topbarStats } from "../../../src/reader/atlas/atlas-panels";
import { HOSTILE, isInert, parse, texts, useLanguage } from "../dom";

beforeEach(() => useLanguage("zh"));
afterEach(() => useLanguage("zh"));

const judgment = (id: string, form: string, answer: string, extra: Record<string, unknown> = {}) => ({
  id,
  statement: `${id} 的判断。`,
  form: { term: form },
  answer: { term: answer },
  method: { term: "inference", componentCount: 1 },
  boundaries: { state: "absent" },
  misuse: { state: "absent" },
  exceptions: { state: "absent" },
  specimenCounts: { boundaries: 0, misuses: 0, reasons: 1 },
  ...extra,
});

const catalog = [
  { id: "judgment:a", question: "问题甲" },
  { id: "judgment:b", question: "问题乙" },
  { id: "judgment:c", question: "问题丙" },
  { id: "judgment:d", question: "问题丁" },
];

const cache = new Map<string, unknown>([
  ["judgment:a", judgment("judgment:a", "conclusion", "status", { specimenCounts: { boundaries: 2, misuses: 1, reasons: 3 } })],
  ["judgment:b", judgment("judgment:b", "rule", "guidance")],
  ["judgment:c", judgment("judgment:c", "conclusion", "status")],
  ["judgment:d", judgment("judgment:d", "conclusion", "guidance")],
]);

const whole = {
  relations: [
    { data: { kind: { term: "support" }, participants: [{ judgment_ref: "judgment:a" }, { judgment_ref: "judgment:b" }] } },
    { data: { kind: { term: "conflict" }, participants: [{ judgment_ref: "judgment:a" }, { judgment_ref: "judgment:c" }] } },
    { data: { kind: { term: "qualify" }, participants: [{ judgment_ref: "judgment:a" }, { judgment_ref: "judgment:d" }] } },
  ],
};

const asset = { id: "asset:demo", title: "演示资产", catalog, file: { name: "demo.velm", sha256: "0123456789abcdef" } };

describe("atlas page markup", () => {
  it("renders only the top bar with 0 for an empty catalog", () => {
    const root = parse(renderSpecimenPage({ catalog: [], title: "空" }, {}));
    const stage = root.querySelector("#assetViewPanel section.specimen-stage");
    expect(stage?.getAttribute("data-specimen-count")).toBe("0");
    expect(texts(root, ".specimen-stats")).toEqual(["0"]);
    expect(root.querySelector("canvas")).toBeNull();
    expect(root.querySelector("[data-specimen-select]")).toBeNull();
  });

  it("lays out the panel, stage, canvases, index and chapter strip", () => {
    const root = parse(renderSpecimenPage(asset, whole, { cachedJudgments: cache, focusedIdx: 1 }));
    const panel = root.querySelector("#assetViewPanel");
    expect(panel?.className).toBe("asset-view-panel reading-page view-view specimen-view");
    expect(panel?.getAttribute("aria-labelledby")).toBe("page-view");
    expect(root.querySelector("[data-specimen-stage]")?.getAttribute("data-specimen-archetype")).toBe("helix");
    for (const id of ["specimenBackdropCanvas", "specimenHelixCanvas", "specimenChromCanvas", "specimenStageBox", "specimenHoverReadout"]) {
      expect(root.querySelector(`#${id}`), id).not.toBeNull();
    }
    expect(texts(root, ".specimen-sha")).toEqual(["SHA 01234567"]);
    expect(texts(root, ".specimen-verify")).toEqual(["文件完整可读"]);
    const bars = [...root.querySelectorAll<HTMLElement>("[role=listbox] [data-specimen-select]")];
    expect(bars.map((b) => b.getAttribute("data-specimen-idx"))).toEqual(["1", "2", "3", "4"]);
    expect(bars[0]?.classList.contains("is-hub")).toBe(true);
    expect(bars[0]?.classList.contains("is-active")).toBe(true);
    // weight 1 component + 3 reasons + 2 limits + 1 misuse + 2 × 3 relations = 13 is the maximum
    expect(bars[0]?.style.width).toBe("100%");
    expect(bars[1]?.style.width).toBe(`${Math.round(28 + (4 / 13) * 72)}%`);
    expect(bars[0]?.getAttribute("aria-label")).toBe("第 01/04 条 · 关联 03 · 理由 03 · 误用提醒 01");
    expect(texts(root, "[data-specimen-chapter-jump]")).toEqual(["全局", "01"]);
    expect(root.querySelector('[data-specimen-chapter-jump="0"]')?.classList.contains("is-active")).toBe(true);
  });

  it("escapes hostile titles, questions and statements", () => {
    const hostileAsset = { title: HOSTILE, catalog: [{ id: `judgment:${HOSTILE}`, question: HOSTILE }], file: { sha256: HOSTILE } };
    const hostileCache = new Map([[`judgment:${HOSTILE}`, { ...judgment(`judgment:${HOSTILE}`, HOSTILE, HOSTILE), statement: HOSTILE }]]);
    const root = parse(renderSpecimenPage(hostileAsset, {}, { cachedJudgments: hostileCache, focusedIdx: 1 }));
    expect(isInert(root)).toBe(true);
    expect(texts(root, ".specimen-title")).toEqual([HOSTILE]);
    expect(texts(root, ".specimen-focus-question")).toEqual([HOSTILE]);
    expect(root.querySelector("[data-specimen-open]")?.getAttribute("data-specimen-open")).toBe(`judgment:${HOSTILE}`);
  });

  it("shows a failed verification with the state upper-cased", () => {
    const root = parse(renderSpecimenPage({ ...asset, states: { core: "tampered" } }, whole));
    expect(texts(root, ".specimen-verify")).toEqual(["文件校验：TAMPERED"]);
  });
});

describe("atlas figures", () => {
  it.each([
    ["halves lose first", [3, 3, 2], [37, 38, 25]],
    ["sum below 100 stays", [1, 1, 1], [33, 33, 33]],
    ["single value", [5], [100]],
    ["nothing counted", [0, 0], [0, 0]],
    ["no halves: any value above 1", [1, 1, 1, 1, 1, 1, 1], [14, 14, 14, 14, 14, 14, 14]],
  ])("rounds percentages: %s", (_name, counts, expected) => {
    expect(roundPercentages(counts)).toEqual(expected);
  });

  it.each([
    [2, "2"],
    [1.25, "1.3"],
    [0.04, "0"],
  ])("shows the average %d as %s", (value, expected) => {
    expect(average(value)).toBe(expected);
  });

  it("summarises form, answers, basis and links in the callouts", () => {
    const model = buildSpecimenModel(asset, null, whole, cache);
    const root = parse(spectrumInnerHTML(model));
    expect(texts(root, ".specimen-callout-title")).toEqual(["01 表达形式", "02 回答类型", "03 判断依据", "04 议题关联"]);
    const mains = texts(root, ".specimen-callout-main");
    const subs = texts(root, ".specimen-callout-sub");
    expect(mains[0]).toMatch(/ 75% · .* 25%$/);
    expect(subs[0]).toBe("3 结论 · 1 规则");
    expect(mains[2]).toMatch(/ 100%$/);
    expect(subs[2]).toBe("4/4");
    expect(mains[3]).toBe("支持 33% · 分歧 33%");
    expect(subs[3]).toBe("限定 33%（共 3 条关系）");
    expect(root.querySelectorAll(".specimen-band").length).toBe(4);
    expect(root.querySelectorAll('[data-specimen-band="1"] .specimen-band-cell.is-tone-2').length).toBe(1);
    expect(root.querySelector(".specimen-band-probe")?.hasAttribute("hidden")).toBe(true);
  });

  it("marks the focused row, dims rows outside the chapter and places the probe", () => {
    const twoSections = { ...asset, sections: [{ title: "一", judgment_ids: ["judgment:a", "judgment:b"] }, { title: "二", judgment_ids: ["judgment:c", "judgment:d"] }] };
    const model = buildSpecimenModel(twoSections, null, whole, cache);
    const root = parse(spectrumInnerHTML(model, { activeChapterId: 2, focusedIdx: 3 }));
    const firstBand = [...root.querySelectorAll('[data-specimen-band="1"] .specimen-band-cell')];
    expect(firstBand.map((c) => c.classList.contains("is-dim"))).toEqual([true, true, false, false]);
    expect(firstBand[2]?.classList.contains("is-focused")).toBe(true);
    expect(root.querySelector<HTMLElement>(".specimen-band-probe")?.style.top).toBe("62.500%");
    expect(texts(root, ".specimen-callout-badge")[3]).toBe("1 关联");
  });

  it("shows pending callouts and cells while the overview waits and reading progress before any decode", () => {
    const model = buildSpecimenModel(asset, null, whole);
    expect(overviewNeedsDetails(model, whole, true)).toBe(true);
    expect(overviewNeedsDetails(model, whole, false)).toBe(false);
    const pending = parse(spectrumInnerHTML(model, { pending: true }));
    expect(texts(pending, ".specimen-callout-main")).toEqual(["—", "—", "—", "—"]);
    expect(pending.querySelectorAll(".specimen-band-cell:not(.is-pending)").length).toBe(0);
    expect(pending.querySelector(".specimen-band")?.getAttribute("title")).toBe("正在整理结构…");
    const undecoded = parse(spectrumInnerHTML(model));
    expect(texts(undecoded, ".specimen-callout-main").slice(0, 3)).toEqual(Array(3).fill("读取结构中 (0/4)"));
    expect(statusText(model, { pending: true })).toBe("正在整理结构…");
  });

  it("fills the global card and the focus card", () => {
    const model = buildSpecimenModel(asset, null, whole, cache);
    const global = parse(lowerPanelInnerHTML(model));
    expect(texts(global, ".specimen-badge")).toEqual(["整份资产"]);
    expect(texts(global, '[data-specimen-metric="first"] .specimen-metric-value')).toEqual(["4/4 连通 · 1 枢纽"]);
    expect(texts(global, '[data-specimen-metric="grounds"] .specimen-metric-value')).toEqual(["均值 1.5 理由 · 1 组件"]);
    expect(texts(global, '[data-specimen-metric="grounds"] .specimen-metric-percent')).toEqual(["63%"]);
    expect(global.querySelector("[data-specimen-open]")?.getAttribute("data-specimen-open")).toBe("judgment:a");

    const focus = parse(lowerPanelInnerHTML(model, { focusedIdx: 1, locked: true }));
    expect(texts(focus, ".specimen-focus-pos")).toEqual(["#01 / 04"]);
    expect(texts(focus, ".specimen-chip")).toEqual(["支持 #02", "分歧 #03", "限定 #04"]);
    expect(focus.querySelector("[data-specimen-unlock]")?.getAttribute("aria-label")).toBe("取消锁定");
    expect(texts(focus, '[data-specimen-metric="bounds"] .specimen-metric-value')).toEqual(["2 限制 · 1 提醒"]);
    expect(texts(focus, ".specimen-card-foot span")).toEqual(["已锁定 · Esc 返回"]);

    const lone = parse(lowerPanelInnerHTML(buildSpecimenModel(asset, null, {}, cache), { focusedIdx: 2 }));
    expect(texts(lone, ".specimen-none")).toEqual(["无直接跨议题关联"]);
    expect(texts(lone, ".specimen-lock-hint")).toEqual(["点击锁定"]);
  });

  it("words the status and header for the whole document, a chapter and a focus", () => {
    const sectioned = { ...asset, sections: [{ title: "第一章 开端", judgment_ids: ["judgment:a", "judgment:b"] }, { title: "", judgment_ids: ["judgment:c", "judgment:d"] }] };
    const model = buildSpecimenModel(sectioned, null, whole, cache);
    expect(statusText(model)).toBe("内容分布");
    expect(statusText(model, { activeChapterId: 1 })).toBe("段落 1 · 2 条");
    expect(statusText(model, { activeChapterId: 1, focusedIdx: 3 })).toBe("#3 特征");
    expect(headerKicker(model)).toBe("整份资产结构 // 全局总览");
    expect(headerKicker(model, 2)).toBe("整份资产结构 // 段落 2 / 2");
    expect([headerTitle(model), headerTitle(model, 1), headerTitle(model, 2)]).toEqual(["议题关联网络", "开端", "结构段落 2"]);
    const chapterCard = parse(lowerPanelInnerHTML(model, { activeChapterId: 2 }));
    expect(texts(chapterCard, ".specimen-badge")).toEqual(["段落 2"]);
    expect(texts(chapterCard, '[data-specimen-metric="first"] .specimen-metric-label')).toEqual(["段落连通"]);
  });

  it("lists the top-bar statistics, leaving out zero reasons and guards", () => {
    expect(topbarStats(buildSpecimenModel(asset, null, whole, cache))).toBe("4 判断 · 3 关联 · 6 理由 · 3 边界与提醒");
    expect(topbarStats(buildSpecimenModel(asset, null, {}))).toBe("4 判断 · 0 关联");
  });
});
