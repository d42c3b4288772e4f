// @vitest-environment happy-dom
import { beforeEach, describe, expect, it } from "vitest";
import { drawQuestionList, questionListMarkup } from "../../../src/reader/reading/question-list";
import { compactSectionTitle, organisationAspects, questionDepths, sectionHeaders, sectionTitleAt } from "../../../src/reader/reading/question-list-sections";
import { HOSTILE, isInert, parse, texts, useLanguage } from "../dom";

const catalog = (n: number, extra: (i: number) => Record<string, unknown> = () => ({})) =>
  Array.from({ length: n }, (_, i) => ({ id: `judgment:q${i + 1}`, question: `问题 ${i + 1}`, ...extra(i) }));

const organisation = (statement: string) => ({ materialEntries: [{ id: "material:common-organization", statement }] });

beforeEach(() => useLanguage("zh"));

describe("section headers", () => {
  const headerList = (headers: Map<number, { number: number; title: string; range: string }>) =>
    [...headers].map(([at, h]) => [at, h.number, h.title, h.range]);

  it("reads declared sections from the extension, unwrapping semantic values", () => {
    const value = {
      kind: "record",
      fields: [
        {
          name: "sections",
          value: {
            kind: "list",
            items: [
              { kind: "record", fields: [{ name: "title", value: { kind: "text", value: "第一部分" } }, { name: "startIndex", value: { kind: "number", value: 0 } }, { name: "range", value: { kind: "text", value: " 01–02 " } }] },
              { kind: "record", fields: [{ name: "title", value: { kind: "text", value: "  " } }, { name: "startIndex", value: { kind: "number", value: 1 } }] },
              { kind: "record", fields: [{ name: "title", value: { kind: "text", value: "第二部分" } }, { name: "startJudgmentId", value: { kind: "text", value: "judgment:q3" } }] },
              { kind: "record", fields: [{ name: "title", value: { kind: "text", value: "重复" } }, { name: "judgment_refs", value: { kind: "list", items: [{ kind: "text", value: "judgment:q3" }] } }] },
            ],
          },
        },
      ],
    };
    const asset = { catalog: catalog(4), extensions: [{ id: "extension:reading-sections", value }] };
    expect(headerList(sectionHeaders(asset))).toEqual([
      [0, 1, "第一部分", "01–02"],
      [2, 3, "第二部分", ""],
    ]);
    expect(sectionTitleAt(asset, 1)).toBe("第一部分");
    expect(sectionTitleAt(asset, 3)).toBe("第二部分");
  });

  it("falls back to asset sections, then group fields", () => {
    const declared = { catalog: catalog(3), data: { assetDeclaration: { sections: [{ title: "声明节", start_judgment_ref: "judgment:q2" }] } } };
    expect(headerList(sectionHeaders(declared))).toEqual([[1, 1, "声明节", ""]]);
    const grouped = { catalog: catalog(4, (i) => ({ group: i < 2 ? "甲组" : "乙组", ...(i === 3 ? { section: "丙组" } : {}) })) };
    expect(headerList(sectionHeaders(grouped))).toEqual([
      [0, 1, "甲组", ""],
      [2, 2, "乙组", ""],
      [3, 3, "丙组", ""],
    ]);
    expect(sectionTitleAt(grouped, 1)).toBe("甲组");
  });

  it("gives no headers to nested catalogs or single questions", () => {
    const nested = { catalog: catalog(8, (i) => (i === 1 ? { parentRef: "judgment:q1" } : {})) };
    expect(sectionHeaders(nested, null, organisation("五个相连方面：甲、乙、丙。")).size).toBe(0);
    expect(sectionHeaders({ catalog: catalog(1, () => ({ group: "g" })) }).size).toBe(0);
  });

  it("places organisation aspects at the five anchor judgments", () => {
    const anchors = ["judgment:origins", "judgment:asset-quality", "judgment:formation-path", "judgment:skills-and-documents", "judgment:reader"];
    const ids = ["judgment:intro", anchors[0], "judgment:x", anchors[1], anchors[2], anchors[3], "judgment:y", anchors[4]];
    const asset = { catalog: ids.map((id) => ({ id, question: id })) };
    const statement = "本文的五个相连方面：来源解释其出处；质量、形成路径；技能与文件、读者。其余略。";
    const headers = sectionHeaders(asset, { materials: [{ id: "x", body: { assetEntry: { id: "material:common-organization", statement } } }] });
    expect(headerList(headers)).toEqual([
      [1, 1, "来源", ""],
      [3, 2, "质量", ""],
      [4, 3, "形成路径", ""],
      [5, 4, "技能与文件", ""],
      [7, 5, "读者", ""],
    ]);
  });

  it.each([
    [8, [0, 2, 5]],
    [5, []],
  ])("%i questions with three aspects get headers at %j", (n, positions) => {
    const headers = sectionHeaders({ catalog: catalog(n) }, null, organisation("It has five connected aspects of use: origin explains the source; quality, and readers."));
    expect([...headers.keys()]).toEqual(positions);
  });

  it.each([
    ["五个相连方面：甲；乙、丙解释了什么。", ["甲", "乙", "丙"]],
    ["Five interconnected aspects here: alpha; beta, and gamma explains it. Then", ["alpha", "beta", "gamma"]],
    ["没有方面。", []],
  ])("aspects of %s", (statement, aspects) => {
    expect(organisationAspects(statement)).toEqual(aspects);
  });
});

describe("compactSectionTitle", () => {
  it.each([
    ["第一部分 起源", "起源", null],
    ["三、质量", "质量", null],
    ["IV. Readers", "Readers", null],
    ["12. 形成", "形成", null],
    ["第二章 这是一个很长的标题：后面还有非常非常多的说明文字与补充", "这是一个很长的标题", "第二章 这是一个很长的标题：后面还有非常非常多的说明文字与补充"],
    ["这里没有任何冒号但是长度确实超过了二十四个字符的标题啊", "这里没有任何冒号但是长度确实超过了二十四个字符的标题啊", null],
  ])("%s", (title, text, full) => {
    expect(compactSectionTitle(title)).toEqual({ text, full });
  });
});

describe("questionDepths", () => {
  it("follows parents at most three levels and stops at cycles and unknown ids", () => {
    const entries = [
      { id: "a" },
      { id: "b", parentRef: "a" },
      { id: "c", parentRef: "b" },
      { id: "d", parentRef: "c" },
      { id: "e", parentRef: "d" },
      { id: "x", parentRef: "y" },
      { id: "y", parentRef: "x" },
      { id: "z", parentRef: "missing" },
    ];
    expect(Object.fromEntries(questionDepths(entries))).toEqual({ a: 0, b: 1, c: 2, d: 3, e: 3, x: 1, y: 1, z: 0 });
  });
});

describe("drawing the list", () => {
  it("pages 250 questions by 200 on wide screens and 30 on narrow ones, starting at the selected page", () => {
    const asset = { catalog: catalog(250) };
    const wide = drawQuestionList({ asset, selectedId: "judgment:q230", viewportWidth: 1200 });
    expect([wide.page, wide.pageCount]).toEqual([1, 2]);
    const root = parse(`<ol>${wide.rows}</ol><div>${wide.pagination}</div>`);
    expect(root.querySelectorAll("button[role=tab]")).toHaveLength(50);
    expect(texts(root, ".issue-page-number")).toEqual(["2 / 2"]);
    const pages = [...root.querySelectorAll("[data-list-page]")];
    expect(pages.map((b) => [b.getAttribute("data-list-page"), b.hasAttribute("disabled")])).toEqual([
      ["0", false],
      ["2", true],
    ]);
    expect(wide.count).toBe("230/250");
    const narrow = drawQuestionList({ asset, selectedId: "judgment:q230", viewportWidth: 700 });
    expect([narrow.page, narrow.pageCount]).toEqual([7, 9]);
    expect(parse(`<ol>${narrow.rows}</ol>`).querySelectorAll("li")).toHaveLength(30);
  });

  it("marks the current row, nested rows and the focus row", () => {
    const asset = { catalog: catalog(3, (i) => (i === 2 ? { parentRef: "judgment:q2" } : {})) };
    const root = parse(`<ol>${drawQuestionList({ asset, selectedId: "judgment:q2" }).rows}</ol>`);
    const rows = [...root.querySelectorAll("li")];
    expect(rows.map((r) => r.className)).toEqual(["issue-row", "issue-row is-current", "issue-row is-child-issue"]);
    expect(rows[2]?.getAttribute("data-issue-depth")).toBe("1");
    const buttons = [...root.querySelectorAll("button")];
    expect(buttons.map((b) => b.getAttribute("tabindex"))).toEqual(["-1", "0", "-1"]);
    expect(buttons.map((b) => b.getAttribute("aria-selected"))).toEqual(["false", "true", "false"]);
    expect(buttons[0]?.getAttribute("aria-controls")).toBe("issueReadingContent");
    expect(texts(root, ".issue-number")).toEqual(["01", "02", "03"]);
  });

  it("filters catalogs of ten or more, drops headers while filtering and reports no matches", () => {
    const asset = { catalog: catalog(12, (i) => ({ group: i < 6 ? "甲" : "乙" })) };
    const all = parse(`<ol>${drawQuestionList({ asset, selectedId: "judgment:q1" }).rows}</ol>`);
    expect(all.querySelectorAll("[data-issue-section]")).toHaveLength(2);
    const filtered = drawQuestionList({ asset, selectedId: "judgment:q1", query: "问题 1" });
    const root = parse(`<ol>${filtered.rows}</ol>`);
    expect(texts(root, ".issue-number")).toEqual(["01", "10", "11", "12"]);
    expect(root.querySelectorAll("[data-issue-section]")).toHaveLength(0);
    expect(filtered.status).toContain("4");
    const none = drawQuestionList({ asset, selectedId: "judgment:q1", query: "不存在" });
    expect(none.rows).toBe("");
    expect(parse(none.pagination).textContent).toBe("没有找到匹配的问题。");
  });

  it("ignores the filter for short catalogs", () => {
    const asset = { catalog: catalog(5) };
    const drawing = drawQuestionList({ asset, selectedId: "judgment:q1", query: "问题 2" });
    expect(parse(`<ol>${drawing.rows}</ol>`).querySelectorAll("li")).toHaveLength(5);
    expect(drawing.count).toBe("1/5");
  });

  it("writes English counts while filtering and for one question", () => {
    useLanguage("en");
    const drawing = drawQuestionList({ asset: { catalog: catalog(12) }, selectedId: "judgment:q1", query: "问题 1" });
    expect(drawing.count).toBe("4 matches");
    expect(drawQuestionList({ asset: { catalog: catalog(1) }, selectedId: "judgment:q1" }).count).toBe("1 question");
  });
});

describe("questionListMarkup", () => {
  it("builds the column with filter, status and tab list", () => {
    const root = parse(questionListMarkup({ asset: { catalog: catalog(12) }, selectedId: "judgment:q3", query: "" }));
    expect(root.querySelector("[data-problem-count]")?.textContent).toBe("03/12");
    expect(root.querySelector("[data-toggle-issue-filter]")?.getAttribute("title")).toBe("筛选问题… (Ctrl+K)");
    expect(root.querySelector("[data-issue-filter-bar]")?.hasAttribute("hidden")).toBe(true);
    expect(root.querySelector("[data-clear-issue-filter]")?.hasAttribute("hidden")).toBe(true);
    const listEl = root.querySelector("#problemIssueList[data-issue-list]");
    expect(listEl?.getAttribute("role")).toBe("tablist");
    expect(listEl?.getAttribute("aria-orientation")).toBe("vertical");
    expect(listEl?.getAttribute("aria-label")).toBe("这份资产可以回答的问题");
    expect(root.querySelector("[data-list-pagination]")).not.toBeNull();
    expect(root.querySelector("[data-problem-search-status]")).not.toBeNull();
  });

  it("opens the filter bar for a stored query and shows a single question without a list", () => {
    const open = parse(questionListMarkup({ asset: { catalog: catalog(12) }, selectedId: "judgment:q1", query: `a"b` }));
    expect(open.querySelector("[data-issue-filter-bar]")?.hasAttribute("hidden")).toBe(false);
    expect((open.querySelector("[data-issue-filter]") as HTMLInputElement).value).toBe(`a"b`);
    const single = parse(questionListMarkup({ asset: { catalog: catalog(1) }, selectedId: "judgment:q1" }));
    expect(single.querySelector("[data-issue-list]")).toBeNull();
    expect(single.querySelector("[data-toggle-issue-filter]")).toBeNull();
    expect(single.querySelector("[data-problem-scroll]")?.textContent).toBe("01问题 1");
  });

  it("escapes hostile questions, ids and headers", () => {
    const asset = { catalog: [{ id: HOSTILE, question: HOSTILE, group: HOSTILE }, { id: "b", question: "b" }] };
    const root = parse(questionListMarkup({ asset, selectedId: HOSTILE, query: HOSTILE }));
    expect(isInert(root)).toBe(true);
    expect(root.querySelector("[data-question]")?.getAttribute("data-question")).toBe(HOSTILE);
    expect(root.querySelector(".issue-section-title")?.textContent).toBe(HOSTILE);
  });
});
