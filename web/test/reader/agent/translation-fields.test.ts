import { describe, expect, it } from "vitest";
import { applyOverlay, collectStrings, translationKey } from "../../../src/reader/agent/translation-fields";

const VIEW = {
  id: "判断-1",
  title: "核心判断",
  question: "何时使用？",
  kind: "judgment",
  judgmentRef: "引用一",
  coordinates: { note: "坐标说明" },
  statements: ["第一条", "plain english"],
  effect: "限制",
  rows: [
    { key: "资产标识", value: "标识值" },
    { key: "说明", value: { kind: "text", value: "可翻译的值" } },
  ],
  concept: { kind: "definition", term: "概念名", definition: "定义正文" },
  named: { id: "同名", title: "同名" },
};

describe("translation field policy", () => {
  it("collects only Chinese prose and never structural values", () => {
    expect([...collectStrings(VIEW)].sort()).toEqual(
      ["何时使用？", "可翻译的值", "定义正文", "概念名", "核心判断", "第一条"].sort(),
    );
  });

  it("overlays non-blank translations on a copy and leaves structure untouched", () => {
    const map = { 核心判断: "Core judgment", 第一条: "  ", 标识值: "Id value", "判断-1": "x", 概念名: "Concept" } as Record<string, string>;
    const out = applyOverlay(VIEW, map);
    expect(out.title).toBe("Core judgment");
    expect(out.statements).toEqual(["第一条", "plain english"]);
    expect(out.rows[0]).toEqual({ key: "资产标识", value: "标识值" });
    expect(out.id).toBe("判断-1");
    expect(out.concept.term).toBe("Concept");
    expect(VIEW.title).toBe("核心判断");
    expect(applyOverlay(VIEW, ["not a map"])).toBe(VIEW);
  });

  it("keys a copy by asset, version and language", () => {
    expect(translationKey("a", "", "en")).toBe("a@0:en");
    expect(translationKey("a", "2.1", "en")).toBe("a@2.1:en");
  });
});
