// @vitest-environment happy-dom
import { beforeEach, describe, expect, it } from "vitest";
import { applyExampleFilter, isInternalIdTitle, mobileExamples, renderPage } from "../../../src/reader/reading/reading-pages";
import { HOSTILE, isInert, parse, texts, useLanguage } from "../dom";

const text = (value: string) => ({ kind: "text", text: value });
const provided = (statement: string) => ({ state: "provided", label: "已提供", statements: [statement], content: text(statement) });
const assetWide = { kind: "asset" };

function sectionIds(root: HTMLElement): string[] {
  return [...root.querySelectorAll("section.reading-editorial-section")].map((s) => s.id);
}

function sectionNumbers(root: HTMLElement): string[] {
  return texts(root, ".reading-section-num");
}

beforeEach(() => useLanguage("zh"));

describe("isInternalIdTitle", () => {
  it.each([
    ["material:abc", true],
    ["source_use:x", true],
    ["custom_kind:a.b-c:1", true],
    ["Foo:Bar", true],
    ["共同认识", false],
    ["Title: with space", false],
    ["plain words", false],
    [7, false],
  ])("%s -> %s", (value, expected) => {
    expect(isInternalIdTitle(value)).toBe(expected);
  });
});

describe("renderPage panel", () => {
  it("wraps each page in the tab panel and reports a failed asset-wide read", () => {
    const root = parse(renderPage("kernel", {}, null));
    const panel = root.querySelector("#assetViewPanel");
    expect(panel?.className).toBe("asset-view-panel reading-page current-reading kernel-view");
    expect(panel?.getAttribute("role")).toBe("tabpanel");
    expect(panel?.getAttribute("aria-labelledby")).toBe("page-kernel");
    expect(root.querySelector(".reading-document .reading-empty")?.textContent).toBe("本页材料尚未读取成功。请重新打开文件后再试。");
  });

  it("draws the file page with the view it is given", () => {
    const root = parse(renderPage("file", {}, {}, { filePage: () => "<p id=file-body>f</p>" }));
    expect(root.querySelector(".file-view .reading-document #file-body")).not.toBeNull();
  });
});

describe("kernel page", () => {
  const asset = {
    summary: "同一句用途",
    declarations: { highestQuestion: provided("最高的问题"), cohesion: { state: "absent", label: "未提供" } },
    data: { assetDeclaration: { kernel: { purpose: { kind: "authored", statement: "同一句用途" } } } },
    catalog: [{ id: "judgment:a", question: "问题甲" }],
  };

  it("always shows the shared question and hides a purpose equal to the summary", () => {
    const root = parse(renderPage("kernel", asset, {}));
    expect(sectionIds(root)).toEqual(["reading-foundations"]);
    expect(root.querySelector(".reading-hero-question")?.textContent).toBe("最高的问题");
    expect(root.querySelector(".reading-hero-purpose")).toBeNull();
    const other = { ...asset, summary: "别的摘要" };
    expect(parse(renderPage("kernel", other, {})).querySelector(".reading-hero-purpose")?.textContent).toContain("同一句用途");
  });

  it("joins material lists keeping the first position and the last row", () => {
    const whole = {
      materialEntries: [
        { id: "material:one", kind: "foundation", title: "旧标题", data: {}, appliesTo: assetWide, statement: "旧" },
        { id: "material:two", kind: "foundation", data: {}, appliesTo: assetWide, statement: "二" },
        { id: 5, kind: "foundation" },
      ],
      definitions: [{ id: "material:one", kind: "foundation", term: "新词", data: {}, appliesTo: assetWide, statement: "新" }],
    };
    const root = parse(renderPage("kernel", asset, whole));
    const cards = [...root.querySelectorAll("#reading-basis article")];
    expect(cards.map((c) => c.querySelector("h4")?.textContent)).toEqual(["新词", "基础 02"]);
    expect(cards[0]?.textContent).toContain("新");
    expect(root.querySelector("#reading-basis .reading-section-count")?.textContent).toBe("2");
  });

  it("numbers emitted sections in order and points to the file page for unread materials", () => {
    const whole = {
      sharedDeclarations: [
        { id: "shared:w", kind: "worldview", data: {}, appliesTo: assetWide, statements: ["认识"] },
        { id: "shared:r", kind: "role", data: {}, appliesTo: assetWide },
        { id: "shared:u", kind: "worldview", expansionId: "h1" },
      ],
      materials: [{ id: "material:u", kind: "definition", expansionId: "h2" }],
      dependencies: [
        { id: "dependency:1", data: { required: true, producer: { judgment_ref: "judgment:a" }, consumer_judgment_ref: "judgment:zz", purpose: "用途" } },
        { id: "dependency:2", data: { producer: {} } },
      ],
    };
    const root = parse(renderPage("kernel", asset, whole));
    expect(sectionIds(root)).toEqual(["reading-foundations", "reading-shared", "reading-shared-index", "reading-dependencies"]);
    expect(sectionNumbers(root)).toEqual(["01", "02", "03", "04"]);
    expect(root.querySelector("#reading-shared")?.classList.contains("kernel-section")).toBe(true);
    expect(texts(root, "#reading-shared h4")).toEqual(["共同认识"]);
    const collapsed = root.querySelector("#reading-shared-index details[data-state-key='asset:shared:u']");
    expect(collapsed?.querySelector("[data-expand='h1']")).not.toBeNull();
    expect(collapsed?.querySelector("[data-expansion-content='h1']")).not.toBeNull();
    const note = root.querySelector(".reading-editorial-note a[data-page='file']");
    expect(note?.getAttribute("href")).toBe("#page=file");
    expect(note?.closest("section")).toBeNull();
    const groups = [...root.querySelectorAll("[data-dependency-kind]")].map((g) => g.getAttribute("data-dependency-kind"));
    expect(groups).toEqual(["required", "unspecified"]);
    const link = root.querySelector("[data-dependency-kind=required] a[data-question-link]");
    expect(link?.getAttribute("data-question-link")).toBe("judgment:a");
    expect(link?.getAttribute("href")).toBe("#page=overview&question=judgment%3Aa");
    expect(root.querySelector("[data-dependency-kind=required]")?.textContent).toContain("judgment:zz");
    expect(root.querySelector("[data-dependency-kind=unspecified]")?.textContent).toContain("来源依赖");
    expect(root.querySelector("[data-dependency-kind=unspecified] h4")?.textContent).toBe("本次读取未提供依赖性质 · 1");
  });

  it("escapes document text everywhere", () => {
    const hostileAsset = { ...asset, summary: "", declarations: { highestQuestion: provided(HOSTILE) }, data: { assetDeclaration: { kernel: { purpose: { kind: "authored", statement: HOSTILE } } } }, catalog: [{ id: HOSTILE, question: HOSTILE }] };
    const whole = {
      materials: [{ id: HOSTILE, kind: "definition", term: HOSTILE, data: {}, appliesTo: assetWide, statement: HOSTILE, aliases: [HOSTILE], distinctions: [HOSTILE] }],
      dependencies: [{ id: "d", data: { producer: { judgment_ref: HOSTILE }, consumer_judgment_ref: HOSTILE, purpose: HOSTILE } }],
      relations: [{ id: HOSTILE, data: { kind: HOSTILE, statement: HOSTILE, participants: [{ role: HOSTILE, judgment_ref: HOSTILE }] } }],
    };
    const root = parse(renderPage("kernel", hostileAsset, whole));
    expect(isInert(root)).toBe(true);
    expect(root.querySelector("#reading-concepts h4")?.textContent).toBe(HOSTILE);
    expect(root.querySelector("a[data-question-link]")?.getAttribute("data-question-link")).toBe(HOSTILE);
  });
});

describe("boundary page", () => {
  const roleEntry = { id: "shared:role", kind: "role", data: {}, appliesTo: assetWide, role: { actsAs: provided("担任"), doesNotActAs: { state: "none", label: "未设定" }, responsibility: provided("负责") } };

  it("groups restrictions, collects notes of declarations without groups", () => {
    const whole = {
      restrictions: {
        boundaries: {
          state: "provided",
          items: [{ id: "boundary:b1", statement: "不得外推", content: text("全文"), authorizedExceptions: [{ scope: { kind: "judgment" }, content: text("局部") }, { scope: { kind: "asset" }, content: text("全局") }] }],
        },
        exceptions: {
          state: "provided",
          items: [{ id: "exception:e1", statement: "例外", targetBoundary: { statement: "对应的限制" }, condition: { kind: "interpreted", statement: "当条件成立" }, effect: { kind: "waive" }, content: text("e") }],
        },
        misuse: { state: "none", label: "无" },
      },
      sharedDeclarations: [roleEntry, { id: "shared:x", expansionId: "h" }, { id: "shared:y", kind: "worldview", expansionId: "h2" }],
    };
    const asset = { declarations: { scope: { state: "provided", content: { kind: "record", rows: [{ label: "范围说明", value: text("全部范围") }] } } }, contentRisk: { state: "provided", label: "较高风险" } };
    const root = parse(renderPage("boundary", asset, whole));
    expect(sectionIds(root)).toEqual(["reading-scope", "reading-responsibilities", "reading-roles", "reading-role-index", "reading-risk"]);
    expect(root.querySelector(".reading-scope-panel")?.textContent).toBe("全部范围");
    expect(root.querySelector("#reading-scope")?.textContent).toContain("作者未另设全局误用提醒。");
    expect(root.querySelector("#reading-scope")?.textContent).toContain("使用具体判断时，请查看它自身的条件与边界。");
    const boundary = root.querySelector(".reading-guard-card[data-guard-kind=boundaries]") as HTMLElement;
    expect(boundary.getAttribute("data-current-target")).toBe("boundary:b1");
    const local = boundary.querySelector("details[data-state-key='asset:boundary-exceptions:boundary:b1']");
    expect(local?.textContent).toContain("局部");
    expect(local?.textContent).not.toContain("全局");
    expect(boundary.querySelector("details[data-state-key='asset:restriction:boundary:b1'] summary")?.textContent).toBe("查看限制声明与适用范围");
    const exception = root.querySelector(".reading-guard-card[data-guard-kind=exceptions]") as HTMLElement;
    expect(texts(exception, "h5")).toEqual(["对应限制", "生效条件", "条件成立时"]);
    expect(exception.textContent).toContain("在声明的适用范围内豁免对应限制，其他限制继续适用。");
    expect(exception.textContent).toContain("当前尚未评价；不能据此认定例外已经生效。");
    expect(root.querySelectorAll("#reading-role-index details")).toHaveLength(1);
    expect(root.querySelector("#reading-risk [data-guard-kind=misuse]")?.textContent).toContain("较高风险");
  });

  it("a lone asset-wide role hides its title, lifts card headings and stays off the kernel page", () => {
    const whole = { sharedDeclarations: [roleEntry] };
    const root = parse(renderPage("boundary", {}, whole));
    const roles = root.querySelector("#reading-roles") as HTMLElement;
    expect(roles.querySelector("article > h4")).toBeNull();
    expect(texts(roles, "[data-role-part] > h4")).toEqual(["承担的角色", "不承担的角色", "责任说明"]);
    expect(roles.querySelector("[data-role-part=doesNotActAs]")?.textContent).toContain("未设定");
    const kernel = parse(renderPage("kernel", {}, whole));
    expect(kernel.querySelector("#reading-shared")).toBeNull();
    const two = parse(renderPage("boundary", {}, { sharedDeclarations: [roleEntry, { ...roleEntry, id: "shared:role2" }] }));
    expect(texts(two, "#reading-roles article > h4")).toEqual(["角色与责任", "角色与责任"]);
    expect(two.querySelector("#reading-roles [data-role-part] > h5")).not.toBeNull();
  });

  it.each([
    ["unknown", "全局限制尚未明确。"],
    ["not_applicable", "作者声明全局限制不适用。"],
    ["absent", "当前读取未提供全局限制声明。"],
    ["deferred", "全局限制正文尚未读取。"],
    ["odd", "全局限制：奇怪。"],
  ])("state %s of a declaration without items gives its note", (state, expected) => {
    const root = parse(renderPage("boundary", { declarations: { boundaries: { state, label: "奇怪" } } }, {}));
    expect(root.querySelector("#reading-scope")?.textContent).toContain(expected);
    expect(root.querySelector("#reading-responsibilities")).toBeNull();
  });

  it("falls back to the asset declarations and shows provided content without items as one card", () => {
    const root = parse(renderPage("boundary", { declarations: { misuse: provided("别这样用") } }, { restrictions: {} }));
    expect(root.querySelector(".reading-guard-group[data-guard-kind=misuse] .reading-guard-card")?.textContent).toBe("别这样用");
  });
});

describe("experience page", () => {
  const examples = [
    { id: "example:1", title: "观察甲", kind: "observed", expansionId: "x1" },
    { id: "example:2", title: "example:2", kind: "构造示例", content: text("内联内容") },
    { id: "example:3", title: HOSTILE, kind: "其他" },
    { id: "example:4", title: "已读", kind: "实际观察", expansionId: "x4", body: { kind: "public-current-expansion", target: { kind: "example", id: "example:4" }, content: { kind: "record", rows: [{ label: "示例名称", value: text("已读") }, { label: "应用说明", value: text("说明文字") }] } } },
  ];

  it("shows filter pills, badges and each card's read state", () => {
    const root = parse(renderPage("experience", {}, { examples }));
    expect(root.querySelector("#reading-cases .reading-section-count")?.textContent).toBe("4");
    const pills = [...root.querySelectorAll("[data-example-filter]")];
    expect(pills.map((p) => p.getAttribute("data-example-filter"))).toEqual(["all", "observed", "illustrative"]);
    expect(pills.map((p) => p.getAttribute("aria-pressed"))).toEqual(["true", "false", "false"]);
    expect(texts(root, ".reading-example-filter-count")).toEqual(["4", "2", "1"]);
    expect(root.querySelector("[data-example-filter-empty]")?.hasAttribute("hidden")).toBe(true);
    const cards = [...root.querySelectorAll(".reading-example-card")];
    expect(cards.map((c) => c.getAttribute("data-example-kind"))).toEqual(["observed", "illustrative", "其他", "observed"]);
    expect(cards.map((c) => c.querySelector("h4")?.textContent)).toEqual(["观察甲", "example:2", HOSTILE, "已读"]);
    expect(cards[0]?.querySelector("[data-expand='x1']")?.textContent).toBe("读取完整示例");
    expect(cards[1]?.textContent).toContain("内联内容");
    expect(cards[2]?.querySelector(".reading-example-badge")).toBeNull();
    expect(cards[2]?.querySelector(".reading-empty")?.textContent).toBe("本次读取未提供正文。");
    const read = cards[3] as Element;
    expect(read.querySelector("details[data-expansion-read][open]")).not.toBeNull();
    expect(read.querySelector(".reading-example")?.textContent).not.toContain("已读");
    expect(isInert(root)).toBe(true);
  });

  it("filtering hides cards of other kinds and shows the empty note when none remain", () => {
    const root = parse(renderPage("experience", {}, { examples }));
    const visible = () => [...root.querySelectorAll<HTMLElement>(".reading-example-card")].filter((c) => !c.hidden).map((c) => c.getAttribute("data-current-target"));
    applyExampleFilter(root, "observed");
    expect(visible()).toEqual(["example:example:1", "example:example:4"]);
    expect(root.querySelector("[data-example-filter=observed]")?.getAttribute("aria-pressed")).toBe("true");
    expect(root.querySelector("[data-example-filter=all]")?.classList.contains("is-active")).toBe(false);
    expect(root.querySelector<HTMLElement>("[data-example-filter-empty]")?.hidden).toBe(true);
    applyExampleFilter(root, "none-of-these");
    expect(visible()).toEqual([]);
    expect(root.querySelector<HTMLElement>("[data-example-filter-empty]")?.hidden).toBe(false);
    applyExampleFilter(root, "all");
    expect(visible()).toHaveLength(4);
  });

  it("shows no filter bar with a single kind and an empty block without examples", () => {
    const observed = parse(renderPage("experience", {}, { examples: [examples[0]] }));
    expect(observed.querySelector(".reading-example-filters")).toBeNull();
    const none = parse(renderPage("experience", {}, { examples: [] }));
    expect(none.querySelector("#reading-cases .reading-section-count")?.textContent).toBe("0");
    expect(none.querySelector(".reading-empty")?.textContent).toBe("本次读取没有提供示例。");
  });
});

describe("mobileExamples", () => {
  const whole = {
    examples: [
      { id: "example:1", title: "甲", expansionId: "x" },
      { id: "example:2", title: "乙", body: { kind: "source", content: text("b") } },
    ],
  };

  it("lists examples with links into the compact detail", () => {
    const root = parse(mobileExamples({ id: "asset&1" }, whole));
    expect(root.querySelector("section.reading-page.experience-view h2#mobilePageTitle")?.textContent).toBe("具体示例");
    const rows = [...root.querySelectorAll("ol.mobile-example-list a.mobile-directory-row")];
    expect(rows.map((r) => r.getAttribute("data-mobile-example"))).toEqual(["example:1", "example:2"]);
    expect(rows[0]?.getAttribute("href")).toBe("#page=experience&asset=asset%261&screen=example&entry=example%3A1");
    expect(rows[0]?.textContent).toContain("尚未读取正文");
    expect(rows[1]?.textContent).toContain("已读取");
  });

  it("shows one example's card or the unknown-id note", () => {
    const detail = parse(mobileExamples({}, whole, "example:2"));
    expect(detail.querySelector("section.mobile-example-detail h2")?.textContent).toBe("乙");
    expect(detail.querySelector(".reading-example-card")).not.toBeNull();
    const unknown = parse(mobileExamples({}, whole, "nope"));
    expect(unknown.querySelector(".reading-empty")?.textContent).toBe("本次读取未提供此项正文。");
    expect(unknown.querySelector("h2")?.textContent).toBe("示例");
  });
});
