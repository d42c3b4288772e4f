// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import { judgmentContextView } from "../../../../src/reader/reading/boundaries/boundaries-context";
import { declaredReading } from "../../../../src/reader/reading/boundaries/boundaries-declared";
import { proseWeight, teaser } from "../../../../src/reader/reading/boundaries/boundaries-drawer";
import { HOSTILE, isInert, parse, texts, useLanguage } from "../../dom";

const text = (value: string) => ({ kind: "text", text: value });
const provided = (items: Record<string, unknown>[]) => ({ state: "provided", label: "已提供", items, statements: [], content: null });
const ASSET_IDENTITY = { asset_id: "asset:a", asset_version: "1.0.0", judgment_version: "1" };

const asset = {
  catalog: [
    { id: "judgment:one", question: "第一问" },
    { id: "judgment:two", question: "第二问" },
    { id: "judgment:three", question: "第三问" },
  ],
  data: { asset: ASSET_IDENTITY, nodes: [] as unknown[] },
  declarations: { boundaries: provided([{ id: "boundary:asset-wide", statement: "全书限制" }]) },
};

function view(j: Record<string, unknown>, a: Record<string, unknown> = asset, resultShown = false): HTMLElement {
  return parse(judgmentContextView({ id: "judgment:one", statement: "核心", ...j }, a, { resultShown }));
}

function drawerOf(root: HTMLElement, id: string): HTMLDetailsElement | null {
  return root.querySelector(`[data-judgment-drawer="${id}"]`);
}

afterEach(() => useLanguage("zh"));

describe("prose weight and teaser", () => {
  it("weighs CJK characters 1.85 and others 1", () => {
    expect(proseWeight("ab")).toBe(2);
    expect(proseWeight("判断ab")).toBeCloseTo(5.7);
  });

  it.each([
    ["the shortest CJK clause of at least 9 characters", "这是一个很长的开头句子，后面还有更多内容。", "这是一个很长的开头句子…"],
    ["a clause too short is skipped for the next", "短句，这是第二个足够长的分句；还有", "短句，这是第二个足够长的分句…"],
    ["a Latin clause of at least 15 characters", "This opening clause is long, and more follows here.", "This opening clause is long…"],
    ["no clause: 64 characters", "x".repeat(70), `${"x".repeat(64)}…`],
    ["short text stays whole", "  plain   text  ", "plain text"],
    ["the final clause needs text after it", "一二三四五六七八九十。", "一二三四五六七八九十。"],
  ])("%s", (_name, input, expected) => {
    expect(teaser(input)).toBe(expected);
  });
});

describe("declared reading", () => {
  it.each([
    ["none, kept", { state: "none" }, true, "未设额外使用限制"],
    ["none, left out", { state: "none" }, false, ""],
    ["not applicable, kept", { state: "not_applicable" }, true, "不适用"],
    ["unknown", { state: "unknown" }, false, "未知文件将此类条目标为未知，不能据此认定没有。"],
    ["absent", { state: "absent" }, false, "当前读取未提供当前读取未提供此类声明，不能据此判断是否存在相关条目。"],
    ["deferred", { state: "deferred", label: "正文尚未读取" }, false, "正文尚未读取"],
    ["statements", { state: "provided", statements: ["甲", "乙"] }, false, "甲乙"],
  ])("%s", (_name, declaration, keepEmpty, expected) => {
    expect(parse(declaredReading(declaration, keepEmpty)).textContent).toBe(expected);
  });

  it("keeps unknown and absent states closed", () => {
    expect(parse(declaredReading({ state: "unknown" })).querySelector("details")?.hasAttribute("open")).toBe(false);
  });

  it("marks items with their id and a non-limit effect", () => {
    const root = parse(declaredReading(provided([{ id: "b1", statement: "限一", effect: "limit" }, { id: "b2", statement: "限二", effect: { kind: "waive" } }])));
    expect([...root.querySelectorAll("[data-judgment-limit]")].map((a) => a.getAttribute("data-judgment-limit"))).toEqual(["b1", "b2"]);
    expect(root.querySelectorAll("h5")).toHaveLength(1);
  });
});

describe("boundary drawer", () => {
  it("is left out when nothing is declared", () => {
    expect(drawerOf(view({}), "boundary")).toBeNull();
  });

  it("starts closed without warnings and sums its counts", () => {
    const root = view({
      formation: { kind: "qualifications", statement: "", conditions: [{ id: "condition:c", kind: "interpreted", statement: "若下雨" }] },
      boundaries: provided([{ id: "b1", statement: "只在室内环境中使用，户外另行判断。" }]),
      misuse: provided([{ id: "m1", statement: "勿用于医疗" }]),
    });
    const boundary = drawerOf(root, "boundary") as HTMLDetailsElement;
    expect(boundary.hasAttribute("open")).toBe(false);
    expect(boundary.classList.contains("is-guardrail")).toBe(true);
    expect(boundary.querySelector(".judgment-drawer-title")?.textContent).toBe("条件与适用边界");
    expect(boundary.querySelector(".judgment-drawer-counts")?.textContent).toBe("1 条件 · 1 限制 · 1 提醒");
    expect(boundary.querySelector(".judgment-drawer-teaser")?.textContent).toBe("只在室内环境中使用…");
    expect(boundary.querySelector("[data-judgment-conditions] h3")?.textContent).toBe("适用条件");
    expect(boundary.querySelector('[data-condition-index="0"] h4')?.textContent).toBe("条件 1");
  });

  it("shows the pill without counts", () => {
    const root = view({ boundaries: { state: "none" } });
    expect(drawerOf(root, "boundary")?.querySelector(".judgment-drawer-pill")?.textContent).toBe("查看边界说明");
    expect(texts(root, "[data-judgment-boundaries] .reading-note")).toEqual(["未设额外使用限制"]);
  });

  it.each([
    ["shown when not elsewhere", {}, false, true],
    ["hidden when shown elsewhere", {}, true, false],
    ["hidden when it repeats the statement", { resultRepeatsStatement: true }, false, false],
  ])("declared result %s", (_name, extra, resultShown, expected) => {
    const root = view({ result: text("结果甲"), ...extra }, asset, resultShown);
    expect(root.querySelector("[data-judgment-result]") !== null).toBe(expected);
  });

  it.each([
    ["exactly this judgment", { kind: "judgments", judgment_refs: ["one"] }, "仅当前判断"],
    ["the whole work", { kind: "asset" }, "整份作品"],
    ["other judgments by question or id", { kind: "judgments", judgment_refs: ["judgment:two", "judgment:nine"] }, "第二问judgment:nine"],
  ])("an exception declared for %s", (_name, appliesTo, expected) => {
    const root = view({ exceptions: provided([{ id: "e1", statement: "例外甲", applies_to: appliesTo, effect: "waive" }]) });
    const scope = root.querySelector(".judgment-exception .judgment-exception-part") as HTMLElement;
    expect(scope.querySelector("h5")?.textContent).toBe("例外适用范围");
    expect(scope.textContent?.slice("例外适用范围".length)).toBe(expected);
  });

  it("reads an exception's limitation, condition and effect, or says what is missing", () => {
    const root = view({
      formation: { kind: "rule", statement: "", conditions: [{ id: "condition:rain", kind: "interpreted", statement: "下雨时" }] },
      exceptions: provided([
        { id: "e1", statement: "雨天例外", boundary_ref: "boundary:asset-wide", when: "condition:rain", effect: { kind: "replace_limit", replacement: { statement: "改为室内" } } },
        { id: "e2", statement: "无据例外", boundary_ref: "boundary:nowhere", when: "condition:none", effect: "waive" },
      ]),
    });
    const [first, second] = [...root.querySelectorAll(".judgment-exception")].map((e) => texts(e, ".judgment-exception-part"));
    expect(first?.slice(1)).toEqual(["对应限制全书限制", "生效条件下雨时", "条件成立时在上述适用范围内，以以下限制替换原限制。改为室内"]);
    expect(second?.slice(1)).toEqual([
      "对应限制本次读取未提供该例外对应的限制。",
      "生效条件本次读取未提供该例外的生效条件。",
      "条件成立时在上述适用范围内豁免该限制。",
    ]);
    expect(root.querySelector("[data-judgment-exceptions] > .reading-note")?.textContent).toBe("仅在所列条件成立时适用；当前尚未评价。");
  });

  it("shows reachable premises and opens on a missing one", () => {
    const root = view({
      qualificationRefs: [
        { kind: "boundary", id: "boundary:asset-wide" },
        { kind: "material", id: "material:m" },
        { kind: "shared_declaration", id: "shared:s" },
      ],
      materials: [{ id: "material:m", statement: "前提材料" }],
      sharedDeclarations: [
        { id: "shared:s", title: "共识甲", content: text("共识正文") },
        { id: "shared:t", title: "共识乙", content: text("另一共识") },
      ],
    });
    const boundary = drawerOf(root, "boundary") as HTMLDetailsElement;
    expect(boundary.hasAttribute("open")).toBe(false);
    expect(texts(boundary, "[data-judgment-premises] .judgment-premise")).toEqual(["全书限制", "前提材料", "共识正文"]);
    expect(texts(drawerOf(root, "shared") as HTMLElement, "h4")).toEqual(["共识乙"]);
  });

  it.each([
    ["a reference to another version", { qualificationRefs: [{ kind: "material", id: "material:m", asset: { ...ASSET_IDENTITY, asset_version: "2.0.0" } }], materials: [{ id: "material:m", statement: "x" }] }, "本题有必要限定尚未完整呈现，不能只凭上方概述使用这个判断。"],
    ["an unknown condition", { qualificationRefs: [{ kind: "condition", id: "condition:gone" }] }, "本题有必要限定尚未完整呈现，不能只凭上方概述使用这个判断。"],
    ["a premise of another kind", { qualificationRefs: [{ kind: "actor", id: "actor:x" }] }, "本题有必要限定尚未完整呈现，不能只凭上方概述使用这个判断。"],
    ["a formation rule without policy", { data: { judgment: { formation_rule: { kind: "x" } } } }, "本题还声明了当前界面尚未完整呈现的形成规则。"],
    ["answer parts", { data: { judgment: { answer_parts: [1] } } }, "本题还有当前界面尚未完整呈现的回答声明。"],
    ["an applicable shared declaration not read", { data: { nodes: [{ role: "shared_declaration", value: { id: "shared:z", applies_to: { kind: "asset" } } }] } }, "本题有适用的共同声明，当前界面尚未完整呈现其内容与适用范围。"],
    ["component diagnostics", { components: [{ id: "c", diagnostics: ["X"] }] }, "本次读取有缺失内容或组件解释问题，请核对后再使用此判断。"],
    ["a critical omission", { omissions: [{ criticality: "critical" }] }, "本次读取有缺失内容或组件解释问题，请核对后再使用此判断。"],
  ])("opens with a warning for %s", (_name, j, warning) => {
    const boundary = drawerOf(view(j), "boundary") as HTMLDetailsElement;
    expect(boundary.hasAttribute("open")).toBe(true);
    expect(texts(boundary, "[data-judgment-incomplete]")).toEqual([warning]);
  });

  it("does not warn about a shared declaration that is among the judgment's own", () => {
    const j = {
      sharedDeclarations: [{ id: "shared:z", content: text("z") }],
      data: { nodes: [{ role: "shared_declaration", value: { id: "shared:z", applies_to: { kind: "judgments", judgment_refs: ["judgment:one"] } } }] },
    };
    expect(drawerOf(view(j), "boundary")).toBeNull();
  });

  it("hands the conditions to the formation view when one is given", () => {
    const html = judgmentContextView(
      { id: "j", statementSource: "public.formation_rule.statement", formation: { policy: {}, conditions: [] } },
      {},
      { formationView: (_f, options) => `<i>${options.statementShown}/${options.technicalDetails}</i>` },
    );
    const root = parse(html);
    expect(root.querySelector("[data-judgment-conditions] h3")?.textContent).toBe("条件分支");
    expect(root.querySelector("[data-judgment-conditions] i")?.textContent).toBe("true/false");
  });
});

describe("relations drawer", () => {
  const relation = (id: string, kind: string, roles: [string, string][], statement = "") => ({
    id,
    data: { id, kind, statement, participants: roles.map(([ref, role]) => ({ judgment_ref: ref, role })) },
  });

  it.each([
    ["qualifier", "qualify", "outgoing", "→ 限定对象"],
    ["qualified", "qualify", "incoming", "← 受此限定"],
    ["supplement", "complement", "outgoing", "→ 补充对象"],
    ["base", "complement", "incoming", "← 获此补充"],
    ["supporter", "support", "outgoing", "→ 支持对象"],
    ["claim", "support", "incoming", "← 获此支持"],
    ["side_a", "conflict", "undirected", "↔ 分歧对照"],
    ["peer", "conflict", "undirected", "↔ 分歧对照"],
    ["", "echo", "related", "→ 关联判断"],
  ])("own role %s in a %s relation flows %s", (role, kind, flow, cue) => {
    const root = view({ relations: [relation("r1", kind, [["judgment:one", role], ["judgment:two", "x"]])] });
    const item = root.querySelector("[data-judgment-relation]") as HTMLElement;
    expect(item.getAttribute("data-relation-flow")).toBe(flow);
    expect(item.getAttribute("data-relation-kind")).toBe(kind);
    expect(item.querySelector(".judgment-relation-cue")?.textContent).toBe(cue);
  });

  it("is left out without relations and dependencies", () => {
    expect(drawerOf(view({ relations: [relation("r", "support", [["judgment:two", "a"], ["judgment:three", "b"]])] }), "relations")).toBeNull();
  });

  it("collects relations by first occurrence, keeps this judgment's, sorts by kind and links catalogued peers", () => {
    const a = {
      ...asset,
      data: {
        ...asset.data,
        nodes: [
          { role: "relationship", value: relation("r1", "conflict", [["judgment:two", "side_a"]]).data },
          { role: "relationship", value: relation("r2", "qualify", [["judgment:one", "qualified"], ["judgment:three", "qualifier"]], "限定说明").data },
        ],
      },
      relations: [relation("r3", "support", [["judgment:one", "claim"], ["judgment:missing", "supporter"]])],
    };
    const root = view({ relations: [relation("r1", "conflict", [["judgment:one", "side_a"], ["judgment:two", "side_b"]])] }, a);
    const drawer = drawerOf(root, "relations") as HTMLDetailsElement;
    expect(drawer.hasAttribute("open")).toBe(false);
    const items = [...drawer.querySelectorAll("[data-judgment-relation]")];
    expect(items.map((i) => i.getAttribute("data-judgment-relation"))).toEqual(["r2", "r3", "r1"]);
    expect(texts(drawer, ".judgment-relation-badge")).toEqual(["限定关系", "支持关系", "分歧关系"]);
    const link = items[0]?.querySelector("a[data-question-link]");
    expect(link?.getAttribute("data-question-link")).toBe("judgment:three");
    expect(link?.textContent).toBe("#03 第三问");
    expect(items[1]?.querySelector("[data-judgment-incomplete]")?.textContent).toBe("关联上下文尚未完整呈现。");
    expect(texts(drawer, ".judgment-drawer-chip")).toEqual(["限定 #03", "分歧 #02"]);
  });

  it("shows three chips and the rest as a number", () => {
    const relations = ["r1", "r2", "r3", "r4", "r5"].map((id) => relation(id, "support", [["judgment:one", "claim"], ["judgment:two", "supporter"]]));
    expect(texts(drawerOf(view({ relations }), "relations") as HTMLElement, ".judgment-drawer-chip")).toEqual(["支持 #02", "支持 #02", "支持 #02", "+2"]);
  });

  it("lists this judgment's dependencies by kind, de-duplicated, with a count pill when nothing links", () => {
    const a = {
      ...asset,
      data: {
        ...asset.data,
        nodes: [
          { role: "dependency", value: { id: "d1", consumer_judgment_ref: "judgment:one", producer: { judgment_ref: "judgment:two" }, purpose: "需先读", required: true } },
          { role: "dependency", value: { id: "d9", consumer_judgment_ref: "judgment:two", producer: { judgment_ref: "judgment:one" } } },
        ],
      },
    };
    const j = {
      dependencies: [
        { id: "d1", consumerJudgmentId: "judgment:one", producerJudgmentId: "judgment:three", required: false },
        { id: "d2", consumerJudgmentId: "judgment:one", producerJudgmentId: "judgment:gone", statement: "可选" },
      ],
    };
    const drawer = drawerOf(view(j, a), "relations") as HTMLElement;
    expect(texts(drawer, "[data-judgment-dependency] .judgment-relation-badge")).toEqual(["必要上下文", "关联上下文"]);
    expect(texts(drawer, "[data-judgment-dependency] a")).toEqual(["#02 第二问"]);
    expect(texts(drawer, ".judgment-drawer-chip")).toEqual(["必要上下文 #02"]);
    const unlinked = drawerOf(view({ dependencies: [j.dependencies[1]] }), "relations") as HTMLElement;
    expect(unlinked.querySelector(".judgment-drawer-pill")?.textContent).toBe("1 条关联");
  });
});

describe("content uses and further references", () => {
  const withUses = (uses: unknown, extra: Record<string, unknown> = {}) => view({ data: { judgment: { content_uses: uses } }, ...extra });

  it("groups uses by target: two roles on one material show two rows and one target", () => {
    const root = withUses(
      [
        { role: "adopt", statement: "采用它", target: { kind: "material", id: "material:m" } },
        { role: "oppose", target: { kind: "material", id: "material:m" } },
      ],
      { materials: [{ id: "material:m", term: "术语", content: text("材料正文") }] },
    );
    const drawer = drawerOf(root, "content-uses") as HTMLDetailsElement;
    expect(drawer.getAttribute("data-state-key")).toBe("judgment:one:content-uses");
    expect(drawer.classList.contains("is-secondary")).toBe(true);
    expect(root.querySelectorAll(".judgment-content-use-group")).toHaveLength(1);
    expect(texts(drawer, ".judgment-content-use-role")).toEqual(["作者声明采用", "作者声明反对"]);
    expect(texts(drawer, ".judgment-content-use [data-judgment-incomplete]")).toEqual(["本次读取未提供这条内容采用声明的完整原文。"]);
    const target = drawer.querySelectorAll(".judgment-content-use-target");
    expect(target).toHaveLength(1);
    const disclosure = target[0]?.querySelector("details[data-state-key]");
    expect(disclosure?.getAttribute("data-state-key")).toBe("judgment:one:content-use:material:material:m");
    expect(disclosure?.querySelector("summary")?.textContent).toBe("关联材料 · 术语");
    expect(drawer.querySelector(".judgment-drawer-pill")?.textContent).toBe("2 项");
  });

  it.each([
    ["an unknown role", [{ role: "endorse", statement: "s", target: { kind: "material", id: "m" } }], ["未识别的采用角色 · endorse"], "这条内容采用声明的角色尚未完整呈现。"],
    ["an unusable target", [{ role: "adopt", statement: "s", target: { kind: "judgment", id: "x" } }], ["作者声明采用"], "这条内容采用声明的目标尚未完整呈现。"],
    ["a foreign target", [{ role: "adopt", statement: "s", target: { kind: "material", id: "m", asset: { asset_id: "asset:other" } } }], ["作者声明采用"], "这条声明引用另一资产或版本的内容，本次读取未提供其正文。"],
    ["a target this read did not supply", [{ role: "discuss", statement: "s", target: { kind: "shared_declaration", id: "shared:q" } }], ["作者声明讨论"], "本次读取未提供此关联内容的完整正文。"],
  ])("reads %s", (_name, uses, roles, note) => {
    const drawer = drawerOf(withUses(uses), "content-uses") as HTMLElement;
    expect(texts(drawer, ".judgment-content-use-role")).toEqual(roles);
    expect(texts(drawer, "[data-judgment-incomplete]")).toContain(note);
  });

  it("keeps unusable targets apart and names the foreign identity in the reference info", () => {
    const root = withUses([
      { role: "adopt", target: { kind: "nope", id: "a" } },
      { role: "adopt", target: { kind: "nope", id: "a" } },
      { role: "adopt", target: { kind: "material", id: "m", asset: { asset_id: "asset:other", asset_version: "9" } } },
    ]);
    expect(root.querySelectorAll(".judgment-content-use-group")).toHaveLength(3);
    const info = [...root.querySelectorAll(".judgment-content-use-target")][2]?.querySelector(".reading-technical") as HTMLElement;
    expect(texts(info, "dd")).toEqual(["material", "m", "asset:other", "9", "当前读取未提供"]);
  });

  it("offers a read of an expansion target with the incompleteness already in its receiver", () => {
    const root = withUses([{ role: "adopt", target: { kind: "material", id: "m" } }], { expansions: [{ id: "x", target: { kind: "material", id: "m" }, expansionId: "h1" }] });
    expect(root.querySelector("button[data-expand]")?.textContent).toBe("读取关联内容");
    expect(root.querySelector('[data-expansion-content="h1"]')?.textContent).toBe("关联内容正文尚未读取，当前呈现不完整。");
  });

  it.each([
    ["absent", undefined, false],
    ["empty", [], false],
    ["not a list", { x: 1 }, true],
  ])("content uses %s", (_name, uses, shown) => {
    const drawer = drawerOf(withUses(uses), "content-uses");
    expect(drawer !== null).toBe(shown);
    if (shown) expect(drawer?.querySelector("[data-judgment-incomplete]")?.textContent).toBe("本题的内容采用声明尚未完整呈现。");
  });

  it("places the further references after their group label in order", () => {
    const root = view({
      data: { judgment: { content_uses: [{ role: "adopt", target: { kind: "material", id: "m" } }], subject: { statement: "主体说明" } } },
      sharedDeclarations: [{ id: "shared:a", content: text("共识") }],
      subject: { actors: [{ name: "作者甲" }] },
      materials: [{ id: "material:d", statement: "定义甲" }, { id: "material:core", statement: "核心" }],
      sources: [{ id: "source:1", identity: text("某书") }],
      examples: [{ id: "example:1", title: "例一", expansionId: "h-e" }],
      additional: [{ label: "扩展声明原文", content: text("扩展") }, { label: "本议题判断理由", content: text("x") }],
    });
    expect(root.querySelector(".judgment-drawer-group-label")?.textContent).toBe("延伸参考");
    expect([...root.querySelectorAll("[data-judgment-drawer]")].map((d) => d.getAttribute("data-judgment-drawer"))).toEqual([
      "content-uses",
      "shared",
      "sources",
      "examples",
      "extensions",
    ]);
    const sources = drawerOf(root, "sources") as HTMLElement;
    expect(texts(sources, "h3")).toEqual(["判断主体", "概念定义", "引用来源"]);
    expect(texts(sources, ".judgment-reference-part:nth-of-type(2) p")).toEqual(["定义甲"]);
    expect(sources.querySelector(".judgment-drawer-pill")?.textContent).toBe("1");
    expect(drawerOf(root, "examples")?.querySelector("button[data-expand]")?.textContent).toBe("读取具体示例");
    expect(drawerOf(root, "examples")?.getAttribute("data-state-key")).toBe("judgment:one:examples");
    expect(drawerOf(root, "extensions")?.querySelectorAll("h3")).toHaveLength(1);
  });

  it("counts the grounds when there are no sources and leaves out the label with nothing to show", () => {
    const root = view({ subject: { actors: [{ name: "甲" }] }, materials: [{ id: "m1", statement: "一" }, { id: "m2", statement: "二" }] });
    expect(drawerOf(root, "sources")?.querySelector(".judgment-drawer-pill")?.textContent).toBe("3");
    expect(view({}).querySelector(".judgment-drawer-group-label")).toBeNull();
  });
});

describe("escaping", () => {
  it("keeps hostile document text inert in every drawer", () => {
    const root = view(
      {
        id: HOSTILE,
        result: text(HOSTILE),
        boundaries: provided([{ id: HOSTILE, statement: HOSTILE, effect: HOSTILE }]),
        exceptions: provided([{ id: HOSTILE, statement: HOSTILE, applies_to: { kind: "judgments", judgment_refs: [HOSTILE] }, effect: HOSTILE }]),
        relations: [{ id: HOSTILE, data: { kind: HOSTILE, statement: HOSTILE, participants: [{ judgment_ref: HOSTILE, role: HOSTILE }, { judgment_ref: "judgment:two" }] } }],
        dependencies: [{ id: HOSTILE, consumerJudgmentId: HOSTILE, statement: HOSTILE }],
        data: { judgment: { content_uses: [{ role: HOSTILE, statement: HOSTILE, target: { kind: "material", id: HOSTILE, asset: { asset_id: HOSTILE } } }] } },
        sources: [{ identity: text(HOSTILE) }],
        additional: [{ label: "扩展声明原文", content: text(HOSTILE) }],
      },
      { ...asset, catalog: [{ id: HOSTILE, question: HOSTILE }, ...asset.catalog] },
    );
    expect(isInert(root)).toBe(true);
    expect(root.textContent).toContain(HOSTILE);
  });
});
