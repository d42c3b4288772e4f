// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { declaredResultView, judgmentSummaryView, supplyStatusView } from "../../../src/reader/reading/summary";
import { judgmentMechanismView } from "../../../src/reader/reading/mechanism";
import { branchReadingHelp, formationView } from "../../../src/reader/reading/mechanism-formation";
import { HOSTILE, isInert, parse, texts, useLanguage } from "../dom";
import { label as termLabel } from "../../../src/reader/settings/i18n";

beforeEach(() => useLanguage("zh"));
afterEach(() => useLanguage("zh"));

const base = {
  id: "judgment:one",
  statement: "核心判断。",
  form: { term: "conclusion", label: "结论" },
  answer: { term: "status", label: "状态" },
  method: { term: "inference", label: "推理" },
  data: { judgment: { form: { term: "conclusion" }, answer_kind: { term: "status" }, method: { method: { term: "inference" } } } },
};

const component = (id: string, title: string, statement = `${title}的说明`) => ({
  id,
  title,
  statement,
  roles: [],
  body: { kind: "public-method", statement, method: "inference", extension: null },
  diagnostics: [],
});

describe("judgment summary", () => {
  it("lists form, answer type and method with their explanations and pop-up alignment", () => {
    const root = parse(judgmentSummaryView(base));
    const rows = [...root.querySelectorAll(".judgment-summary-row")];
    expect(rows.map((r) => [...r.attributes].map((a) => a.name).find((n) => n.startsWith("data-")))).toEqual([
      "data-judgment-form",
      "data-answer-type",
      "data-formation-method",
    ]);
    expect(texts(root, "dd")).toEqual(["conclusion", "status", "inference"].map(termLabel));
    expect(termLabel("conclusion")).not.toBe("conclusion");
    expect([...root.querySelectorAll("[data-judgment-info]")].map((d) => d.classList.contains("is-end"))).toEqual([false, false, true]);
    expect(root.querySelector("[data-judgment-form] summary")?.getAttribute("aria-label")).toBe("解释判断形态");
    expect(root.querySelector("[data-answer-type] .judgment-info-body")?.textContent).toContain("说明对象当前处于什么状态或阶段。");
  });

  it.each([
    ["an extension on the raw method", { ...base, data: { judgment: { ...base.data.judgment, method: { method: { term: "inference", extension: {} } } } } }],
    ["a term outside the table", { ...base, method: { term: "divination", label: "占卜" } }],
  ])("falls back to the declared-category note for %s", (_name, j) => {
    const info = parse(judgmentSummaryView(j)).querySelector("[data-formation-method] .judgment-info-body");
    expect(info?.textContent).toContain("这是文件声明的类别；当前没有可用的标准释义。");
    expect(info?.textContent).not.toContain("从明确前提出发");
  });

  it("uses the English rendering of the explanations", () => {
    useLanguage("en");
    const info = parse(judgmentSummaryView(base)).querySelector("[data-judgment-form] .judgment-info-body");
    expect(info?.textContent).toContain("The author states the answer to this question directly.");
  });

  it("omits a declared result that repeats the statement", () => {
    expect(declaredResultView({ ...base, result: { kind: "text", text: "x" }, resultRepeatsStatement: true })).toBe("");
    expect(declaredResultView(base)).toBe("");
    expect(parse(declaredResultView({ ...base, result: { kind: "text", text: "结果" } })).textContent).toContain("结果");
  });
});

describe("judgment mechanism", () => {
  it("pills the first three role names and the rest, and counts reasons not shown elsewhere", () => {
    const components = ["甲", "乙", "丙", "丁", "戊"].map((name, i) => component(`c${i}`, name));
    const reasons = [
      { id: "r1", label: "理由", statement: "核心判断。" },
      { id: "r2", label: "理由", statement: "甲的说明" },
      { id: "r3", label: "理由", statement: "独立的理由" },
    ];
    const root = parse(judgmentMechanismView({ ...base, components, reasons }));
    const drawer = root.querySelector<HTMLDetailsElement>('details[data-judgment-drawer="mechanism"]');
    expect(drawer?.open).toBe(true);
    expect(texts(root, ".judgment-drawer-pill")).toEqual(["甲 · 乙 · 丙 · +2 · 1 条理由"]);
    expect(texts(root, "[data-judgment-reasons] .judgment-reason p")).toEqual(["独立的理由"]);
    expect(root.querySelectorAll("article.judgment-component").length).toBe(5);
  });

  it("folds long authored statements behind a teaser with a state key", () => {
    const long = `这是一段很长的组件说明，${"内容".repeat(200)}`;
    const root = parse(judgmentMechanismView({ ...base, components: [component("c1", "依据", long)], reasons: [{ id: "r9", label: "理由", statement: long + "另" }] }));
    const folded = root.querySelector<HTMLDetailsElement>("details.judgment-component");
    expect(folded?.getAttribute("data-state-key")).toBe("judgment:one:component:c1");
    expect(folded?.open).toBe(false);
    expect(texts(root, ".judgment-component-preview")).toEqual(["这是一段很长的组件说明…"]);
    expect(root.querySelector("details.judgment-reason")?.getAttribute("data-state-key")).toBe("judgment:one:reason:r9");
  });

  it("offers a read button or an incompleteness note for components without a body", () => {
    const root = parse(
      judgmentMechanismView({
        ...base,
        components: [
          { id: "c1", title: "步骤", statement: "", expansionId: "exp:1" },
          { id: "c2", title: "标准", statement: "只有摘要" },
        ],
        bindings: [{}],
      }),
    );
    expect(root.querySelector("[data-expand]")?.getAttribute("data-expand")).toBe("exp:1");
    expect(texts(root, "[data-judgment-incomplete]")).toEqual(["本次读取未提供此组件的完整内容。", "本题还包含当前界面尚未完整呈现的机制内容。"]);
  });

  it("notes missing components and escapes authored text", () => {
    const empty = parse(judgmentMechanismView({ ...base, components: [] }));
    expect(texts(empty, "[data-judgment-incomplete]")).toEqual(["本次读取未提供判断机制的组成。"]);
    expect(texts(empty, ".judgment-drawer-pill")).toEqual(["查看推理过程"]);
    const hostile = parse(judgmentMechanismView({ ...base, components: [component(HOSTILE, HOSTILE, HOSTILE)], reasons: [{ id: HOSTILE, label: HOSTILE, statement: HOSTILE + "!" }] }));
    expect(isInert(hostile)).toBe(true);
    expect(texts(hostile, ".judgment-component-statement")).toEqual([HOSTILE]);
  });
});

describe("conditions and static policy", () => {
  it("reads a priority policy with its fallback without choosing a result", () => {
    const policy = {
      entries: [
        { key: "a", priority: 1, condition: "温度高于阈值", candidate: { title: "降温", meaning: "采取降温", resultType: { label: "操作" }, value: { kind: "text", text: "开启风扇" } } },
        { key: "b", priority: 2, condition: "湿度过高", candidate: { title: "除湿", meaning: "", resultType: { label: "操作" }, value: null } },
      ],
      fallback: { kind: "none", statement: "维持现状" },
      strategy: { label: "按优先级", direction: "ascending" },
    };
    const root = parse(formationView({ statement: "形成说明", policy }, { statementShown: true }));
    expect(root.textContent).not.toContain("形成说明");
    const list = root.querySelector("ol[data-hit-policy='priority']");
    expect(list?.getAttribute("data-priority-direction")).toBe("ascending");
    expect(texts(root, ".reading-policy-row .reading-policy-tag").filter((s) => s.startsWith("优先级"))).toEqual(["优先级 1 · 如果", "优先级 2 · 如果"]);
    expect(texts(root, ".reading-candidate-kicker")).toEqual(["候选结果 · 未执行", "候选结果 · 未执行"]);
    expect(root.querySelector(".is-fallback")?.textContent).toContain("不选择候选结果");
    expect(root.querySelector(".is-fallback")?.textContent).toContain("维持现状");
  });

  it("heads conditions by kind and lists technical details", () => {
    const conditions = [
      { id: "k1", kind: "interpreted", statement: "对象已登记", level: "required", details: { kind: "text", text: "细节一" } },
      { id: "k2", kind: "raw", reading: { kind: "text", text: "原始条件" }, level: "optional", details: null },
    ];
    const plain = parse(formationView({ statement: "说明", conditions }));
    expect(texts(plain, ".reading-condition-head")).toEqual(["如果", "条件"]);
    expect(texts(plain, ".reading-formation-statement")).toEqual(["说明"]);
    expect(plain.querySelector("[data-condition-index='2']")?.textContent).toContain("原始条件");
    expect(plain.querySelector(".reading-condition-details")).not.toBeNull();
    const numbered = parse(formationView({ kind: "qualifications", conditions }, { technicalDetails: false }));
    expect(texts(numbered, ".reading-condition-head")).toEqual(["条件 1", "条件 2"]);
    expect(numbered.querySelector(".reading-condition-details")).toBeNull();
  });

  it("explains how to read conditions and results", () => {
    const root = parse(branchReadingHelp({ label: "演示运行说明" }));
    expect(root.querySelector("summary")?.getAttribute("aria-label")).toBe("条件与结果的阅读说明");
    expect(root.textContent).toContain("不表示条件已经成立");
    expect(root.textContent).toContain("演示运行说明。");
  });
});

describe("supply status", () => {
  const label = (value: unknown) => `«${String(value)}»`;

  it.each([
    [{ components_state: "declared", bindings_state: "declared" }, 3, 0, ["已声明（3项）", "已声明为空"]],
    [{ components_state: "undeclared", bindings_state: "unknown" }, 0, 0, ["未声明", "当前读取未提供状态"]],
  ])("reads the mechanism declarations %j", (presence, componentCount, bindingCount, expected) => {
    const root = parse(supplyStatusView({ ...base, method: { ...base.method, declarationPresence: presence, componentCount, bindingCount } }, label));
    expect(texts(root, ".reading-fact dd").slice(3)).toEqual(expected);
  });

  it("lists omissions with component role text, field and expandability, and component notices", () => {
    const j = {
      ...base,
      states: { basicReadability: "valid", interpretation: "ok", disclosure: "granted" },
      components: [{ ...component("c1", "标准"), diagnostics: ["code-a", "code-b"] }],
      omissions: [
        { targetId: "c1", reason: "withheld", criticality: "high", field: "/statement", expandable: true },
        { targetId: "node:9", reason: "absent", criticality: "low", field: "", expandable: false },
      ],
    };
    const root = parse(supplyStatusView(j, label, { headingLevel: 9 }));
    expect(root.querySelector("details")?.open).toBe(false);
    expect(texts(root, ".reading-fact dd").slice(0, 3)).toEqual(["«valid»", "«ok»", "«granted»"]);
    expect(texts(root, ".judgment-omissions li")).toEqual(["标准：«withheld»（«high»） · 字段：/statement · 可按本次许可展开", "node:9：«absent»（«low»）"]);
    expect(texts(root, "h4")).toEqual(["尚未展开的内容", "组件提示"]);
    expect(texts(root, ".judgment-diagnostics code")).toEqual(["code-a", "code-b"]);
    const clean = parse(supplyStatusView(base, label, { headingLevel: 2 }));
    expect(texts(clean, "h2")).toEqual(["尚未展开的内容", "组件提示"]);
    expect(clean.textContent).toContain("全部内容均已载入");
    expect(clean.textContent).toContain("组件状态正常");
  });
});
