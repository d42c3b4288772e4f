// @vitest-environment happy-dom
import { beforeEach, describe, expect, it } from "vitest";
import { judgmentPageMarkup, relatedText } from "../../../src/reader/reading/judgment-page";
import { HOSTILE, isInert, parse, texts, useLanguage } from "../dom";

const catalog = Array.from({ length: 7 }, (_, i) => ({ id: `judgment:q${i + 1}`, question: `问题 ${i + 1}` }));
const relationship = (value: Record<string, unknown>) => ({ role: "relationship", value });

beforeEach(() => useLanguage("zh"));

describe("related questions", () => {
  it("shows three catalogued peers and the number of the others", () => {
    const asset = {
      catalog,
      data: {
        nodes: [
          relationship({ participants: [{ judgment_ref: "judgment:q1" }, { judgment_ref: "judgment:q2" }, { judgment_ref: "judgment:q3" }, { judgment_ref: "judgment:unknown" }] }),
          relationship({ source_judgment_ref: "judgment:q1", target_judgment_ref: "judgment:q4" }),
          relationship({ source_judgment_ref: "judgment:q5", target_judgment_ref: "judgment:q1" }),
          relationship({ source_judgment_ref: "judgment:q6", target_judgment_ref: "judgment:q1" }),
          relationship({ source_judgment_ref: "judgment:q2", target_judgment_ref: "judgment:q1" }),
          relationship({ source_judgment_ref: "judgment:q6", target_judgment_ref: "judgment:q7" }),
          { role: "other", value: { source_judgment_ref: "judgment:q1", target_judgment_ref: "judgment:q7" } },
        ],
      },
    };
    expect(relatedText(asset, { id: "judgment:q1" })).toBe("#02 · #03 · #04 +2");
  });

  it("falls back to the dependency count, else nothing", () => {
    expect(relatedText({ catalog }, { id: "judgment:q1", dependencies: [{}, {}] })).toBe("2 条关联");
    expect(relatedText({ catalog }, { id: "judgment:q1" })).toBe("");
  });
});

describe("current-read judgment", () => {
  const judgment = {
    id: "judgment:q2",
    currentRead: true,
    question: "问题 2",
    statement: "核心陈述。",
    statementSource: "core_expression",
    form: { term: "form-x" },
    method: { term: "method-y" },
    components: [{ id: "c1" }, { id: "c2" }],
    reasons: [{ id: "r" }],
    boundaries: { state: "provided", items: [{}, {}] },
    exceptions: { state: "absent", items: [{}] },
    misuse: { state: "provided", items: [] },
  };

  it("draws the folio, shelf chips, hidden deep layer and the presentation dock", () => {
    const views = { summary: () => "<div id=summary-view></div>", mechanism: () => "<div id=mechanism-view></div>", context: (_j: unknown, _a: unknown, o: { showResult: boolean }) => `<div id=context-view data-result="${o.showResult}"></div>` };
    const root = parse(judgmentPageMarkup({ asset: { catalog }, judgment, views }));
    const region = root.querySelector("#assetViewPanel #issueReadingContent") as HTMLElement;
    expect(region.getAttribute("role")).toBe("tabpanel");
    expect(region.getAttribute("data-reading-issue")).toBe("judgment:q2");
    expect(region.getAttribute("data-judgment-form")).toBe("form-x");
    expect(region.getAttribute("data-judgment-method")).toBe("method-y");
    expect(region.hasAttribute("data-judgment-answer")).toBe(false);
    expect(region.classList.contains("issue-reading-current")).toBe(true);
    expect(region.getAttribute("data-deep-open")).toBe("false");
    expect(region.querySelector(".judgment-folio-number")?.textContent).toBe("02 / 07");
    expect(region.querySelector("#mechanismTitle")?.textContent).toBe("问题 2");
    expect(region.querySelector("[data-judgment-statement]")?.getAttribute("data-statement-source")).toBe("core_expression");
    expect(texts(region, ".judgment-shelf-chip")).toEqual(["2 组件 · 1 理由", "2 限制"]);
    const shelf = region.querySelector("[data-toggle-judgment-deep]");
    expect(shelf?.getAttribute("aria-controls")).toBe("judgmentDeepLayer");
    const deep = region.querySelector("#judgmentDeepLayer") as HTMLElement;
    expect(deep.hasAttribute("hidden")).toBe(true);
    expect(deep.querySelector("[data-toggle-all-drawers]")?.textContent).toBe("全部展开");
    expect(deep.querySelector("#mechanism-view")).not.toBeNull();
    expect(deep.querySelector("#context-view")?.getAttribute("data-result")).toBe("true");
    expect(region.querySelector("[data-collapse-judgment-deep]")?.hasAttribute("hidden")).toBe(true);
    const dock = [...region.querySelectorAll(".presentation-dock button")];
    expect(dock.map((b) => b.getAttribute("data-question"))).toEqual(["judgment:q1", "judgment:q3"]);
    expect(root.querySelector("#mobileIssueTitle")).toBeNull();
  });

  it("disables the dock at the ends and offers the empty shelf text without chips", () => {
    const first = { id: "judgment:q1", currentRead: true, question: "问题 1" };
    const root = parse(judgmentPageMarkup({ asset: { catalog }, judgment: first }));
    const previous = root.querySelector(".presentation-dock button") as HTMLButtonElement;
    expect(previous.hasAttribute("disabled")).toBe(true);
    expect(previous.hasAttribute("data-question")).toBe(false);
    expect(root.querySelector(".judgment-shelf")?.textContent).toBe("展开完整判断详情拉起深读 ↑");
  });

  it("in the compact layout adds the issue header and the step buttons", () => {
    const root = parse(judgmentPageMarkup({ asset: { catalog }, judgment, compact: true }));
    expect(root.querySelector(".mobile-issue-header")?.textContent).toContain("问题 02 / 07");
    expect(root.querySelector("[data-show-issues]")).not.toBeNull();
    expect(root.querySelector("#mobileIssueTitle")?.textContent).toBe("问题 2");
    expect(root.querySelector("#issueReadingContent")?.getAttribute("role")).toBe("region");
    expect(texts(root, ".mobile-issue-step .issue-step-question")).toEqual(["问题 1", "问题 3"]);
  });

  it("shows the compact section title with the full one as its title", () => {
    const asset = { catalog: catalog.map((e) => ({ ...e, group: "第一部分 这一部分的标题非常长：后面还有很多很多很多的补充说明" })) };
    const root = parse(judgmentPageMarkup({ asset, judgment }));
    const section = root.querySelector(".judgment-folio-section");
    expect(section?.textContent).toBe("这一部分的标题非常长");
    expect(section?.getAttribute("title")).toBe("第一部分 这一部分的标题非常长：后面还有很多很多很多的补充说明");
  });
});

describe("other judgments", () => {
  const base = { id: "judgment:q1", question: "问题 1", statement: "陈述。" };

  it("lists components with their bodies, read buttons or state notes", () => {
    const judgment = {
      ...base,
      components: [
        { id: "c1", title: "组件一", statement: "组件陈述", body: { kind: "public-method", statement: "方法", method: { term: "m" } }, roles: ["个人感受"] },
        { id: "c2", title: "组件二", stateLabel: "已声明为空", expansionId: "h2" },
        { id: "c3", title: "组件三", stateLabel: "已声明为空" },
      ],
    };
    const root = parse(judgmentPageMarkup({ asset: { catalog }, judgment }));
    const components = [...root.querySelectorAll("details[data-method-component]")];
    expect(components.map((c) => c.getAttribute("data-state-key"))).toEqual(["judgment:q1:c1", "judgment:q1:c2", "judgment:q1:c3"]);
    expect(components[0]?.querySelector(".judgment-component-preview")?.textContent).toBe("组件陈述");
    expect(components[0]?.querySelector(".judgment-component-body")?.textContent).toContain("方法");
    expect(components[1]?.querySelector("[data-expand='h2']")?.textContent).toBe("加载组件内容");
    expect(components[1]?.querySelector("[data-expansion-content='h2']")).not.toBeNull();
    expect(components[2]?.querySelector(".judgment-component-body")?.textContent).toBe("已声明为空。此状态不等于组件不存在。");
    expect(root.querySelector(".judgment-view .issue-reading-current")).toBeNull();
  });

  it.each([
    ["current-read document with a result", { currentRead: true }, { result: { kind: "text", text: "结果" } }, "适用条件", "结果声明原文（未执行）"],
    ["other document with a result", {}, { result: { kind: "text", text: "结果" } }, "条件与结果", "已声明的结果"],
    ["formation without policy or conditions", {}, { formation: { conditions: [] } }, "条件与结果", "形成规则的完整陈述见上方；文件未单列条件或已形成的结果。"],
    ["nothing formed", {}, {}, "条件与结果", "文件未提供已形成的结果。"],
  ])("condition column: %s", (_name, assetExtra, judgmentExtra, heading, resultText) => {
    const root = parse(judgmentPageMarkup({ asset: { catalog, ...assetExtra }, judgment: { ...base, ...judgmentExtra } }));
    const column = root.querySelector(".judgment-conditions") as HTMLElement;
    expect(column.querySelector("h3")?.textContent).toBe(heading);
    expect(column.textContent).toContain(resultText);
  });

  it("leaves the result out when it repeats the statement and lists the declarations", () => {
    const judgment = { ...base, result: { kind: "text", text: "陈述。" }, resultRepeatsStatement: true, additional: [{ label: "扩展声明原文", content: { kind: "text", text: "扩展" } }], subject: { overridden: true } };
    const root = parse(judgmentPageMarkup({ asset: { catalog }, judgment }));
    const column = root.querySelector(".judgment-conditions") as HTMLElement;
    expect(column.textContent).not.toContain("已声明的结果");
    expect(column.textContent).toContain("本议题未声明条件形成规则。");
    expect(column.querySelector(".judgment-additional h4")?.textContent).toBe("扩展声明原文");
    const declarations = column.querySelector("details[data-state-key='judgment:q1:declarations']") as HTMLElement;
    expect(texts(declarations, "h4")).toEqual(["本议题覆盖主体", "本议题范围", "边界", "例外", "误用提醒", "判断性质", "结果声明要求", "当前未知项"]);
  });

  it("escapes hostile judgment text", () => {
    const judgment = { id: HOSTILE, question: HOSTILE, statement: HOSTILE, form: HOSTILE, components: [{ id: HOSTILE, title: HOSTILE, statement: HOSTILE, stateLabel: HOSTILE }] };
    const root = parse(judgmentPageMarkup({ asset: { catalog: [{ id: HOSTILE, question: HOSTILE }] }, judgment, compact: true }));
    expect(isInert(root)).toBe(true);
    expect(root.querySelector("#issueReadingContent")?.getAttribute("data-reading-issue")).toBe(HOSTILE);
    expect(root.querySelector("#mechanismTitle")?.textContent).toBe(HOSTILE);
  });
});

describe("no judgment view", () => {
  it("asks to choose again and offers the original file", () => {
    const root = parse(judgmentPageMarkup({ asset: { catalog }, judgment: null }));
    expect(root.querySelector("[role=status]")?.textContent).toBe("当前问题内容不可用，请重新选择问题。");
    expect(root.querySelector("button[data-pick-file]")?.textContent).toBe("重新选择原文件");
  });
});
