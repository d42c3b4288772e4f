import { describe, expect, it } from "vitest";
import { questionDestination, questionNavigation } from "../../../src/reader/view-model/read-view-model";
import { label, labels, methodLabel, pages, stateLabel } from "../../../src/reader/view-model/labels";

const catalog = (n: number) =>
  Array.from({ length: n }, (_, i) => ({ id: `j${i + 1}`, question: i % 2 === 0 ? `Is Price ${i + 1} fair?` : `Delivery ${i + 1}` }));

describe("questionNavigation", () => {
  it("ignores the filter below ten questions", () => {
    const nav = questionNavigation(catalog(9), "j3", "price");
    expect(nav).toMatchObject({ searchable: false, query: "", filtering: false, selectedIndex: 2, focusId: "j3" });
    expect(nav.rows).toHaveLength(9);
    expect(nav.progress).toBe("3 / 9");
    expect(nav.description).toBe("共 9 个问题");
  });

  it("filters ten or more questions case-insensitively and keeps catalog positions", () => {
    const nav = questionNavigation(catalog(10), "j4", "  PRICE ");
    expect(nav).toMatchObject({ searchable: true, query: "  PRICE ", filtering: true, selectedIndex: -1, focusId: "j1" });
    expect(nav.rows.map((row) => [row.entry.id, row.index])).toEqual([["j1", 0], ["j3", 2], ["j5", 4], ["j7", 6], ["j9", 8]]);
    expect(nav.progress).toBe("5 个匹配");
    expect(nav.description).toBe("找到 5 个匹配问题，共 10 个问题");
    expect(questionNavigation(catalog(10), "j3", "price").selectedIndex).toBe(1);
  });

  it("reports positions for one question and for an unknown selection", () => {
    expect(questionNavigation(catalog(1), "j1").progress).toBe("1 个问题");
    expect(questionNavigation(catalog(4), "zz").progress).toBe("0 / 4");
    expect(questionNavigation([], null)).toMatchObject({ rows: [], focusId: null, description: "共 0 个问题" });
  });
});

describe("questionDestination", () => {
  const rows = questionNavigation(catalog(3), null).rows;
  it.each([
    ["j1", "ArrowDown", "j2"],
    ["j3", "ArrowDown", "j1"],
    ["j1", "ArrowUp", "j3"],
    ["j2", "Home", "j1"],
    ["j2", "End", "j3"],
    ["zz", "ArrowUp", "j3"],
    ["zz", "ArrowDown", "j1"],
  ])("from %s, %s goes to %s", (from, key, to) => {
    expect(questionDestination(rows, from, key)?.entry.id).toBe(to);
  });

  it("does not move on other keys or without rows", () => {
    expect(questionDestination(rows, "j1", "Enter")).toBeNull();
    expect(questionDestination([], "j1", "Home")).toBeNull();
  });
});

describe("display terms", () => {
  it("labels known and unknown words", () => {
    expect(label("supplied")).toBe("已加载");
    expect(label("denied")).toBe("无权读取");
    expect(label("not-a-term")).toBe("not-a-term");
    expect(label("constructor")).toBe("constructor");
    expect(label(42)).toBe("");
    expect(stateLabel("")).toBe("未声明");
    expect(stateLabel(undefined)).toBe("未声明");
    expect(stateLabel("failed")).toBe("读取失败");
    expect(Object.isFrozen(labels)).toBe(true);
    expect(pages).toEqual({ overview: "概述", kernel: "内核", boundary: "边界", experience: "示例", file: "文件" });
  });

  it.each([
    [null, "未声明"],
    [{}, "未声明"],
    [{ term: "" }, "未声明"],
    [{ term: "direct-preference" }, "直接偏好"],
    [{ term: "diagnostic-differential" }, "鉴别比较"],
    [{ term: "direct-preference", extension: { note: "own" } }, "direct-preference"],
    [{ term: "author-method" }, "author-method"],
  ])("names the method %j as %s", (value, text) => {
    expect(methodLabel(value)).toBe(text);
  });
});
