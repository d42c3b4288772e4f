// @vitest-environment happy-dom
import { beforeEach, describe, expect, it } from "vitest";
import {
  E,
  currentTree,
  declarationView,
  expansionBody,
  expansionReadView,
  externalUrl,
  formatCreatorLabel,
  nodeText,
  relationCardView,
  scopeStatementView,
  sentence,
  statementView,
  tree,
} from "../../../../src/reader/reading/language/reading-language";
import { HOSTILE, isInert, parse, texts, useLanguage } from "../../dom";

const text = (value: string, source?: string) => ({ kind: "text", text: value, ...(source ? { source } : {}) });
const row = (label: string, value: unknown) => ({ label, value });
const record = (...rows: unknown[]) => ({ kind: "record", rows });
const list = (items: unknown[], empty = "已声明为空") => ({ kind: "list", items, empty });

beforeEach(() => useLanguage("zh"));

describe("E", () => {
  it("replaces the five markup characters, ampersand first", () => {
    expect(E(`&lt;<>"'`)).toBe("&amp;lt;&lt;&gt;&quot;&#39;");
    expect(E()).toBe("");
    expect(E(null)).toBe("");
    expect(E(12)).toBe("12");
  });
});

describe("externalUrl", () => {
  it.each([
    ["https://example.org/a b", "https://example.org/a%20b"],
    ["HTTP://Example.org", "http://example.org/"],
    ["https://user:pw@example.org/", null],
    ["https://user@example.org/", null],
    ["javascript:alert(1)", null],
    ["file:///etc/passwd", null],
    ["/relative/path", null],
    [42, null],
  ])("%s -> %s", (input, expected) => {
    expect(externalUrl(input)).toBe(expected);
  });
});

describe("sentence", () => {
  it("closes a text in the interface language and keeps closed ones", () => {
    expect(sentence(" 好 ")).toBe("好。");
    expect(sentence("")).toBe("");
    expect(sentence("Stop!")).toBe("Stop!");
    expect(sentence("完成？")).toBe("完成？");
    useLanguage("en");
    expect(sentence("好")).toBe("好.");
  });
});

describe("translation rule of text nodes", () => {
  it.each([
    ["sentinel, plain", "当前读取未提供", {}, "Not provided in this read"],
    ["canonical role key outside role rows", "observed_basis", {}, "Observational basis"],
    ["sentinel in authored subtree stays", "当前读取未提供", { authored: true }, "当前读取未提供"],
    ["role name in role row", "个人感受", { roleRow: true }, "Personal feeling"],
    ["role name as authored row value stays", "个人感受", { authoredRow: true }, "个人感受"],
    ["ascii role key in role row", "personal_feeling", { roleRow: true }, "Personal feeling"],
    ["ascii key outside role rows", "personal_feeling", {}, "Personal feeling"],
    ["ascii key that is a term key stays", "basis", {}, "basis"],
    ["ordinary author text", "作者自己的话", {}, "作者自己的话"],
  ])("%s", (_name, value, flags, english) => {
    useLanguage("en");
    expect(nodeText(value, flags)).toBe(english);
  });

  it("leaves non-string values unchanged", () => {
    expect(nodeText(5, {})).toBe(5);
  });
});

describe("tree and currentTree", () => {
  const complete = record(row("完整材料声明", text("a")), row("完整示例", text("b")));

  it("drops technical rows in current form and keeps them in the full tree", () => {
    expect(currentTree(complete)).toBe("");
    expect(parse(tree(complete)).querySelectorAll("dt")).toHaveLength(2);
    const mixed = record(row("明确声明", text("正文")), row("已读取的来源身份", text("x")));
    expect(texts(parse(currentTree(mixed)), "dt")).toEqual(["明确声明"]);
  });

  it("translates a list's empty text only outside authored subtrees", () => {
    useLanguage("en");
    const plain = parse(tree(list([], "已声明为空"))).textContent;
    const authored = parse(tree({ ...list([], "已声明为空"), source: "public.semantic-value" })).textContent;
    expect(plain).not.toContain("已声明为空");
    expect(authored).toContain("已声明为空");
    expect(parse(tree(record(row("x", text("当前读取未提供", "public.semantic-value"))))).textContent).toContain("当前读取未提供");
  });

  it("role-field rows show role labels, other rows show the name as written", () => {
    useLanguage("en");
    const html = tree(record(row("声明作用", text("个人感受")), row("说明", text("个人感受"))));
    const values = texts(parse(html), "dd");
    expect(values[0]).not.toBe("个人感受");
    expect(values[1]).toBe("个人感受");
  });

  it("marks a missing node as not declared and renders lists as bullets", () => {
    expect(parse(tree(undefined)).textContent).toBe("未声明");
    const root = parse(tree(list([text("一"), text("二")])));
    expect(texts(root, "ul.reading-bullets > li")).toEqual(["一", "二"]);
  });

  it("escapes hostile text in values and labels", () => {
    const root = parse(tree(record(row(HOSTILE, list([text(HOSTILE)])))));
    expect(isInert(root)).toBe(true);
    expect(root.querySelector("dt")?.textContent).toBe(HOSTILE);
    expect(root.querySelector("li")?.textContent).toBe(HOSTILE);
  });
});

describe("scopeStatementView", () => {
  it("unwraps a lone scope statement only", () => {
    const only = record(row("范围说明", text("全部")));
    expect(scopeStatementView(only)).toEqual(text("全部"));
    const two = record(row("范围说明", text("全部")), row("说明", text("x")));
    expect(scopeStatementView(two)).toBe(two);
  });
});

describe("declarationView", () => {
  it("shows items under effect headings and the full declaration unless absent", () => {
    const root = parse(
      declarationView({ state: "provided", label: "已提供", items: [{ effect: "x-effect", statement: HOSTILE }], content: text("c") }, { effectLevel: 4 }),
    );
    expect(root.querySelector("[data-declaration-state=provided] h4")?.textContent).toBe("x-effect");
    expect(root.querySelector("article p")?.textContent).toBe(HOSTILE);
    expect(root.querySelector("details:not([open]) summary")?.textContent).toBe("查看完整声明");
    expect(isInert(root)).toBe(true);
    const absent = parse(declarationView({ state: "absent", label: "未提供", statements: ["甲"] }));
    expect(absent.querySelector("details")).toBeNull();
    expect(texts(absent, "p")).toEqual(["未提供", "甲"]);
  });
});

describe("expansionReadView", () => {
  it.each([
    ["读取完整示例", "查看完整示例", "收起完整示例"],
    ["加载组件内容", "查看组件内容", "收起组件内容"],
    ["Read more", "View more", "Collapse more"],
  ])("%s", (label, closed, open) => {
    const root = parse(expansionReadView({ kind: "source", content: text("x") }, label));
    const details = root.querySelector("details[data-expansion-read]");
    expect(details?.hasAttribute("open")).toBe(true);
    expect(root.querySelector(".reading-label-closed")?.textContent).toBe(closed);
    expect(root.querySelector(".reading-label-open")?.textContent).toBe(open);
  });
});

describe("expansionBody", () => {
  it("renders nothing without a body and the full tree of source bodies", () => {
    expect(expansionBody(null)).toBe("");
    expect(parse(expansionBody({ kind: "source", content: record(row("完整x", text("y"))) })).querySelectorAll("dt")).toHaveLength(1);
  });

  it("public-component: authored statement, empty note, technical disclosure", () => {
    const authored = parse(expansionBody({ kind: "public-component", statement: "作者写的", statementOrigin: "authored", interpreted: { items: [] }, identity: text("id") }));
    expect(authored.querySelector(".reading-basic")?.textContent).toContain("作者写的");
    expect(authored.textContent).toContain("该组件已明确声明为空。");
    expect(authored.querySelector("details:not([open]) summary")?.textContent).toBe("查看组件声明与读取依据");
    const mechanical = parse(expansionBody({ kind: "public-component", statement: "机械", statementOrigin: "mechanical_content_representation", interpreted: { kind: "list-set", items: [{ key: "k", title: "T", meaning: "M" }] } }));
    expect(mechanical.querySelector(".reading-basic")?.textContent).not.toContain("机械");
    expect(mechanical.querySelector("details h5")?.textContent).toBe("原始组件声明");
    expect(mechanical.querySelector("[data-item-key=k] h5")?.textContent).toBe("T");
  });

  it("public-method lists component, method and roles", () => {
    const root = parse(expansionBody({ kind: "public-method", statement: "方法正文", method: { term: "m.x" }, extension: text("ext") }, { componentId: "c1", roles: ["个人感受"] }));
    expect(texts(root, "dt")).toEqual(["组件标识", "方法标识", "声明作用"]);
    expect(texts(root, "dd code")).toEqual(["c1", "m.x"]);
    expect(root.textContent).toContain("文件提供的扩展声明");
    const plain = parse(expansionBody({ kind: "public-method", statement: null, content: text("原文") }));
    expect(plain.textContent).toBe("原文");
  });

  it("item sets: duplicate titles show keys, taxonomy edges, key index", () => {
    const root = parse(
      expansionBody({
        kind: "taxonomy",
        items: [
          { key: "a", title: "同名", meaning: "1" },
          { key: "b", title: "同名", meaning: "2" },
          { key: "c", title: "上位", meaning: "3" },
        ],
        broader: [{ narrowerKey: "a", broaderKey: "c" }, { narrowerKey: "zz", broaderKey: "c" }],
      }),
    );
    expect(texts(root, "article h5")).toEqual(["同名 · a", "同名 · b", "上位"]);
    expect(texts(root, ".reading-taxonomy li")).toEqual(["同名 · a → 上位", "zz → 上位"]);
    expect(root.querySelectorAll(".reading-key-index li")).toHaveLength(3);
  });

  it("discriminator sets show candidates and contrasts", () => {
    const root = parse(
      expansionBody({
        kind: "discriminator-set",
        candidateSetRef: "set:1",
        candidateIndex: [{ key: "x", title: "候选X" }],
        items: [{ key: "q", title: "问", prompt: "看什么", contrasts: [{ candidateKey: "x", criterion: "标准" }] }],
      }),
    );
    expect(root.textContent).toContain("对应候选组件：set:1");
    expect(texts(root, "article dt")).toEqual(["候选X"]);
    const empty = parse(expansionBody({ kind: "discriminator-set", candidateSetRef: "s", candidateIndex: [], items: [] }));
    expect(empty.textContent).toContain("候选项已明确声明为空。");
  });

  it("an example body does not repeat the name already shown as the card title", () => {
    const body = { kind: "public-current-expansion", target: { kind: "example", id: "example:1" }, content: record(row("示例名称", text("卡片标题")), row("情境与假设", text("情境"))) };
    const root = parse(expansionBody(body, { titleShown: "卡片标题" }));
    expect(root.querySelector(".reading-example")?.textContent).not.toContain("卡片标题");
    expect(root.querySelector(".reading-example")?.textContent).toContain("情境");
    const other = parse(expansionBody(body, { titleShown: "别的" }));
    expect(other.querySelector(".reading-example")?.textContent).toContain("卡片标题");
  });
});

describe("example reading", () => {
  const full = record(
    row("adopted_judgments", list([record(row("judgment_id", text("judgment:a")))])),
    row("input_refs", list([record(row("id", text("in-1")), row("kind", text("material")))])),
  );
  const example = record(
    row("示例名称", text("名字")),
    row("示例输入", list([text("in-1"), text("material:in-1"), text("真正的输入")])),
    row("已读取的示例材料", list([record(row("词名", text("词")), row("来源", text("隐藏")))])),
    row("关联判断", list([record(row("判断", text("judgment:a"))), record(row("判断", text("问题正文")))])),
    row("结果声明", list([text("不是记录"), record(row("类别", text("结论")), row("尚待确定的条目", list([text("1"), text("2")])))])),
    row("其他行", text("不显示")),
    row("完整示例声明", full),
  );

  it("reads inputs, materials, related judgments and results, and keeps the exact record", () => {
    const root = parse(expansionBody({ kind: "public-current-expansion", target: { kind: "example", id: "e" }, content: example }));
    const reading = root.querySelector(".reading-example") as HTMLElement;
    expect(texts(reading, "section > h5")).toEqual(["示例名称", "示例输入", "关联判断", "结果声明"]);
    const inputs = reading.querySelectorAll("section")[1] as HTMLElement;
    expect(inputs.textContent).toContain("真正的输入");
    expect(inputs.textContent).not.toContain("in-1");
    expect(inputs.textContent).toContain("词");
    expect(inputs.textContent).not.toContain("隐藏");
    const related = reading.querySelectorAll(".reading-example-related");
    expect(related[0]?.textContent).toBe("关联判断的问题正文尚未读取；精确引用保留在下方记录中。");
    expect(related[1]?.textContent).toBe("问题正文");
    expect(reading.textContent).toContain("此结果的完整声明保留在下方精确记录中。");
    expect(reading.textContent).toContain("尚待确定的条目 · 2");
    expect(reading.textContent).not.toContain("不显示");
    const records = root.querySelector("details[data-example-records]");
    expect(records?.hasAttribute("open")).toBe(false);
    expect(records?.textContent).toContain("不显示");
  });

  it("titles read materials as inputs when the record has no input row", () => {
    const only = record(row("已读取的示例材料", list([record(row("明确声明", text("材料正文")))])));
    const root = parse(expansionBody({ kind: "public-current-expansion", target: { kind: "example", id: "e" }, content: only }));
    expect(texts(root, ".reading-example section > h5")).toEqual(["示例输入"]);
  });
});

describe("statementView", () => {
  const classes = (html: string) => [...parse(html).querySelectorAll("[data-judgment-statement]")].map((el) => el.className);

  it("splits paragraphs at blank lines (spaces allowed) and keeps the separator", () => {
    const value = "第一段。\n   \n第二段。";
    const root = parse(statementView(value, "statement"));
    expect(classes(statementView(value, "s"))).toEqual(["statement-lead", "statement-paragraph"]);
    expect(root.querySelector("[data-judgment-overview]")?.textContent).toBe(value);
    expect(root.querySelector("[data-statement-source]")?.getAttribute("data-statement-source")).toBe("statement");
  });

  it("formats headings and labelled paragraphs, never with code fences", () => {
    expect(classes("### 小节\n\n**Note** rest\n\nplain")).toEqual([]);
    const root = parse(statementView("### 小节\n\n**Note** rest\n\nplain", "s"));
    expect(root.querySelector("h4.statement-section-title")?.textContent).toBe("小节");
    expect(root.querySelector("strong.statement-paragraph-label")?.textContent).toBe("Note");
    expect(root.querySelector(".statement-lead strong")).not.toBeNull();
    const fenced = parse(statementView("### 小节\n\n```\ncode\n```", "s"));
    expect(fenced.querySelector("h4")).toBeNull();
  });

  it.each([["** Note** rest"], ["**No*te** rest"], ["**Note*** rest"]])("%s stays a plain paragraph", (value) => {
    const root = parse(statementView(value, "s"));
    expect(root.querySelector("strong")).toBeNull();
    expect(root.textContent).toBe(value);
  });

  it.each([
    ["这是一个足够长的开头句子。后面还有更多内容", "这是一个足够长的开头句子。"],
    ["This lead sentence is long. Then more follows", "This lead sentence is long."],
    ["短句。后文", null],
    ["这是冒号结尾的引导语：\n后面的内容", "这是冒号结尾的引导语："],
  ])("lead sentence of %s", (value, lead) => {
    const root = parse(statementView(value, "s"));
    expect(root.querySelector(".statement-lead-sentence")?.textContent ?? null).toBe(lead);
    expect(root.querySelector("[data-judgment-overview]")?.textContent).toBe(value);
  });

  it("writes carriage returns as character references and escapes hostile text", () => {
    expect(statementView("甲\r\n\r\n乙", "s")).toContain("&#13;");
    const root = parse(statementView(HOSTILE + "\n\n" + HOSTILE, `x" onclick="y`));
    expect(isInert(root)).toBe(true);
    expect(root.querySelector("[onclick]")).toBeNull();
  });

  it("notes a missing statement", () => {
    const root = parse(statementView("  ", "s"));
    expect(root.querySelector("[data-judgment-overview-unavailable]")?.textContent).toBe("当前读取未提供判断概述。");
  });
});

describe("relationCardView", () => {
  const asset = { catalog: [{ id: "judgment:a", question: "问题A" }, { id: "judgment:b", question: HOSTILE }] };

  it("links catalogued participants and names the others", () => {
    const row = { id: "r1", data: { kind: { term: "support" }, statement: "说明", participants: [{ role: "source", judgment_ref: "judgment:a" }, { role: "target", judgment_ref: { kind: "judgment", id: "judgment:b" } }, { role: "x", judgment_ref: "judgment:zz" }, { role: "y" }] } };
    const root = parse(relationCardView(row, asset));
    const card = root.querySelector("article.judgment-relation-card");
    expect(card?.getAttribute("data-current-target")).toBe("relationship:r1");
    expect(root.querySelector(".judgment-relation-kind")?.textContent).toBe("支持关系");
    const links = [...root.querySelectorAll("a[data-question-link]")];
    expect(links.map((a) => a.getAttribute("data-question-link"))).toEqual(["judgment:a", "judgment:b"]);
    expect(links[0]?.getAttribute("href")).toBe("#page=overview&question=judgment%3Aa");
    expect(links[0]?.textContent).toBe("#01 问题A");
    expect(texts(root, "li")[2]).toContain("judgment:zz");
    expect(texts(root, "li")[3]).toContain("本次读取未提供议题名称");
    expect(isInert(root)).toBe(true);
  });

  it("falls back to a generic kind label", () => {
    expect(parse(relationCardView({ id: "r", data: {} }, asset)).querySelector(".judgment-relation-kind")?.textContent).toBe("关系");
  });
});

describe("formatCreatorLabel", () => {
  const tr = (s: string) => `T(${s})`;
  it.each([
    ["no creator", {}, "zh", "T(当前读取未提供创建者)"],
    ["sentinel label", { creator: { label: "当前读取未提供创建者" } }, "zh", "T(当前读取未提供创建者)"],
    ["actor names in Chinese", { creator: { label: "x", actorIds: ["a1", "a2"] }, actors: [{ id: "a1", name: "甲" }] }, "zh", "甲、a2"],
    ["actor names in English", { creator: { label: "x", actorIds: ["a1", "a2"] }, actors: [{ id: "a1", name: "甲" }, { id: "a2", name: "乙" }] }, "en", "甲, 乙"],
    ["missing actors fall back", { creator: { label: "作者甲", actorIds: ["a1"] } }, "zh", "作者甲"],
    ["English re-join of actor names", { creator: { label: "甲、乙" }, actors: [{ id: "1", name: "甲" }, { id: "2", name: "乙" }] }, "en", "甲, 乙"],
    ["English keeps a label of other parts", { creator: { label: "甲、某人" }, actors: [{ id: "1", name: "甲" }] }, "en", "甲、某人"],
    ["empty result", { creator: { label: "" } }, "zh", "T(当前读取未提供创建者)"],
  ])("%s", (_name, asset, language, expected) => {
    expect(formatCreatorLabel(asset, { language, t: tr })).toBe(expected);
  });
});
