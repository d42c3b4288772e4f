import { describe, expect, it } from "vitest";
import { buildSpecimenModel, leadSentence } from "../../../src/reader/atlas/atlas-model";
import { cleanSectionTitle } from "../../../src/reader/atlas/atlas-chapters";

const catalogOf = (n: number, extra: (i: number) => Record<string, unknown> = () => ({})) =>
  Array.from({ length: n }, (_, i) => ({ id: `judgment:${i + 1}`, question: ` 问题 ${i + 1} `, ...extra(i) }));

const relation = (ids: string[], kind?: string) => ({
  data: { ...(kind ? { kind: { term: kind } } : {}), participants: ids.map((judgment_ref) => ({ judgment_ref })) },
});

const profile = (id: string, form: string, answer = "determination", method = "inference") => ({
  id,
  parentRef: null,
  statement: `${id} 的判断。`,
  form: { term: form },
  answer: { term: answer },
  method: { term: method, componentCount: 2 },
  boundaries: { state: "provided" },
  misuse: { state: "absent" },
  exceptions: { state: "absent" },
  specimenCounts: { boundaries: 3, misuses: 0, reasons: 4 },
});

describe("atlas model: rows and counts", () => {
  it("gives an empty document an empty model with one slice and default labels", () => {
    const model = buildSpecimenModel({ catalog: [] }, null, {});
    expect(model.n).toBe(0);
    expect(model.rows).toEqual([]);
    expect(model.archetype).toBe("astrolabe");
    expect(model.chapters).toEqual([{ id: 1, start: 1, end: 0, title: "主题段落 1" }]);
    expect(model.maxWeight).toBe(1);
    expect([model.assetIdLabel, model.coreState, model.shortSha]).toEqual(["ASSET", "valid", "--------"]);
  });

  it("counts from the asset index without a view and from the view when one is cached", () => {
    const whole = {
      data: {
        assetIndex: {
          entries: [
            ...["component", "component", "boundary", "misuse", "exception", "reason"].map((kind) => ({
              owner: { kind: "judgment", id: "judgment:1" },
              target: { kind },
            })),
            { owner: { kind: "asset", id: "judgment:1" }, target: { kind: "reason" } },
          ],
        },
      },
    };
    const [bare] = buildSpecimenModel({ catalog: catalogOf(1) }, null, whole).rows;
    expect(bare).toMatchObject({ question: "问题 1", decoded: false, compCount: 2, boundCount: 1, misuseCount: 1, reasonCount: 1, exceptionProvided: true, hasGuard: true });
    expect(bare?.reasoningDepth).toBe(4);

    const cache = new Map([["judgment:1", profile("judgment:1", "rule")]]);
    const [read] = buildSpecimenModel({ catalog: catalogOf(1) }, null, whole, cache).rows;
    expect(read).toMatchObject({ decoded: true, form: "rule", compCount: 2, boundCount: 3, misuseCount: 0, reasonCount: 4, exceptionProvided: false });
  });

  it("counts one limitation when limitations are provided without a count", () => {
    const view = { id: "judgment:1", form: { term: "conclusion" }, boundaries: { state: "provided" }, misuse: { state: "absent" }, reasons: [], components: [] };
    const [row] = buildSpecimenModel({ catalog: catalogOf(1) }, { current: view }, {}).rows;
    expect(row?.boundCount).toBe(1);
    expect(row?.misuseCount).toBe(0);
    expect(row?.hasGuard).toBe(true);
  });

  it("prefers the cache over the snapshot's judgment and the whole view's judgments", () => {
    const whole = { judgments: [{ id: "judgment:1", form: { term: "conclusion" } }] };
    const snapshot = { current: { id: "judgment:1", form: { term: "other" } } };
    const cache = { "judgment:1": { id: "judgment:1", form: { term: "rule" } } };
    expect(buildSpecimenModel({ catalog: catalogOf(1) }, snapshot, whole, cache).rows[0]?.form).toBe("rule");
    expect(buildSpecimenModel({ catalog: catalogOf(1) }, snapshot, whole).rows[0]?.form).toBe("other");
    expect(buildSpecimenModel({ catalog: catalogOf(1) }, null, whole).rows[0]?.form).toBe("conclusion");
  });

  it.each([
    ["short text kept whole", "  一个   短句。 ", "一个 短句。"],
    ["cut after a late full stop", `${"甲".repeat(100)}。${"乙".repeat(150)}`, `${"甲".repeat(100)}。`],
    ["cut after a late English stop", `${"a".repeat(90)}. ${"b".repeat(150)}`, `${"a".repeat(90)}.`],
    ["early stop only: ellipsis", `${"甲".repeat(10)}。${"乙".repeat(250)}`, `${"甲".repeat(10)}。${"乙".repeat(199)}…`],
  ])("lead sentence: %s", (_name, input, expected) => {
    expect(leadSentence(input)).toBe(expected);
  });
});

describe("atlas model: relations, parents and hubs", () => {
  it("makes one edge from the first two participants and drops repeats, self edges and outsiders", () => {
    const whole = {
      relations: [
        relation(["judgment:1", "judgment:2", "judgment:3"], "support"),
        relation(["judgment:2", "judgment:1"], "support"),
        relation(["judgment:2", "judgment:1"], "conflict"),
        relation(["judgment:3", "judgment:3"], "support"),
        relation(["judgment:3", "judgment:outside"], "support"),
        relation(["judgment:4", "judgment:3"]),
        { owners: ["judgment:1", "judgment:4"], data: { kind: { term: "qualify" } } },
        { owners: ["judgment:2", "judgment:4"], data: {}, content: { kind: "record", rows: [{ label: "关系", value: { kind: "text", text: "conflict" } }] } },
      ],
    };
    const model = buildSpecimenModel({ catalog: catalogOf(4) }, null, whole);
    expect(model.relations).toEqual([
      { fromIdx: 1, toIdx: 2, kind: "support" },
      { fromIdx: 2, toIdx: 1, kind: "conflict" },
      { fromIdx: 4, toIdx: 3, kind: "complement" },
      { fromIdx: 1, toIdx: 4, kind: "qualify" },
      { fromIdx: 2, toIdx: 4, kind: "conflict" },
    ]);
    const first = model.rows[0];
    expect(first?.deg).toBe(3);
    expect(first?.relCounts).toEqual({ qualify: 1, support: 1, complement: 0, conflict: 1 });
    expect(first?.dominantRel).toBe("qualify");
    expect(first?.neighbors.map((x) => x.idx)).toEqual([2, 2, 4]);
    expect(model.connectedCount).toBe(4);
    expect(model.archetype).toBe("helix");
    expect(model.relTally.ranked).toEqual([
      ["conflict", 2],
      ["support", 1],
      ["complement", 1],
      ["qualify", 1],
    ]);
  });

  it.each([
    // star around judgment 1 with the given degree
    [2, []],
    [3, [1]],
    [6, [1]],
  ])("a maximum degree of %i gives hubs %j", (degree, hubs) => {
    const relations = Array.from({ length: degree }, (_, i) => relation(["judgment:1", `judgment:${i + 2}`], "support"));
    const model = buildSpecimenModel({ catalog: catalogOf(degree + 1) }, null, { relations });
    expect(model.rows.filter((r) => r.isHub).map((r) => r.idx)).toEqual(hubs);
  });

  it("counts degree 5 as a hub when the maximum is 6", () => {
    const relations = [
      ...["2", "3", "4", "5", "6", "7"].map((j) => relation(["judgment:1", `judgment:${j}`], "support")),
      ...["3", "4", "5", "6", "7"].map((j) => relation(["judgment:2", `judgment:${j}`], "qualify")),
    ];
    const model = buildSpecimenModel({ catalog: catalogOf(7) }, null, { relations });
    expect(model.rows.filter((r) => r.isHub).map((r) => [r.idx, r.deg])).toEqual([
      [1, 6],
      [2, 6],
    ]);
    const m = buildSpecimenModel({ catalog: catalogOf(7) }, null, { relations: relations.slice(0, 10) });
    expect(m.rows.filter((r) => r.isHub).map((r) => [r.idx, r.deg])).toEqual([
      [1, 6],
      [2, 5],
    ]);
  });

  it("links parents from every reference shape, groups by root and survives a cycle", () => {
    const catalog = [
      { id: "judgment:1", question: "a" },
      { id: "judgment:2", question: "b", parentRef: "judgment:1" },
      { id: "judgment:3", question: "c", parentRef: { target: { kind: "judgment", id: "judgment:2" } } },
      { id: "judgment:4", question: "d", parentRef: { judgment_ref: "judgment:5" } },
      { id: "judgment:5", question: "e", parentRef: { id: "judgment:4" } },
      { id: "judgment:6", question: "f", parentRef: "judgment:6" },
    ];
    const model = buildSpecimenModel({ catalog }, null, {});
    expect(model.parentLinks).toEqual([
      { fromIdx: 1, toIdx: 2 },
      { fromIdx: 2, toIdx: 3 },
      { fromIdx: 5, toIdx: 4 },
      { fromIdx: 4, toIdx: 5 },
    ]);
    expect(model.archetype).toBe("prism");
    expect(model.chapters.map((c) => [c.start, c.end, c.title])).toEqual([
      [1, 3, "层级群组 1"],
      [4, 4, "层级群组 2"],
      [5, 5, "层级群组 3"],
      [6, 6, "层级群组 4"],
    ]);
    expect(model.rows.map((r) => r.ch)).toEqual([1, 1, 1, 2, 3, 4]);
  });
});

describe("atlas model: sections, tallies and labels", () => {
  const sections = [
    { title: "第一章 起点 — 说明", judgment_ids: ["judgment:3", "judgment:1", "judgment:missing"] },
    { title: "二、延伸", judgmentIds: ["judgment:2"] },
    { title: "空", judgment_ids: ["judgment:missing"] },
  ];

  it("uses two or more resolved reading sections, the extension first", () => {
    const asset = {
      catalog: catalogOf(3),
      sections: [{ title: "ignored", judgment_ids: ["judgment:1"] }],
      data: { assetDeclaration: { extensions: [{ id: "extension:reading-sections", value: { sections } }] } },
    };
    const model = buildSpecimenModel(asset, null, {});
    expect(model.chapters).toEqual([
      { id: 1, start: 1, end: 3, title: "起点" },
      { id: 2, start: 2, end: 2, title: "延伸" },
    ]);
    expect(model.rows.map((r) => r.ch)).toEqual([1, 2, 1]);
  });

  it("falls through to equal slices when only one section resolves", () => {
    const model = buildSpecimenModel({ catalog: catalogOf(20), sections: sections.slice(0, 1) }, null, {});
    expect(model.chapters.map((c) => [c.start, c.end, c.title])).toEqual([
      [1, 6, "主题段落 1"],
      [7, 13, "主题段落 2"],
      [14, 20, "主题段落 3"],
    ]);
  });

  it("names slices after the organisation aspects", () => {
    const whole = {
      materialEntries: [
        {
          id: "material:common-organization",
          data: { statement: "本书分为：起源与背景；与 方法解释如何做；Results explains outcomes。其余。" },
        },
      ],
    };
    const model = buildSpecimenModel({ catalog: catalogOf(4) }, null, whole);
    expect(model.chapters.map((c) => [c.start, c.end, c.title])).toEqual([
      [1, 1, "起源与背景"],
      [2, 2, "方法"],
      [3, 4, "Results"],
    ]);
  });

  it.each([
    ["第3章 标题", "标题"],
    ["IV. Roman", "Roman"],
    ["part 2 · English", "English"],
    ["三·条目 – 尾巴", "条目"],
    ["— ", "— "],
    ["一".repeat(40), `${"一".repeat(33)}...`],
  ])("cleans the section title %j", (raw, expected) => {
    expect(cleanSectionTitle(raw)).toBe(expected);
  });

  it("tallies decoded rows by count with ties in first-seen order and picks the archetype from rules", () => {
    const ids = ["a", "b", "c", "d"];
    const cache = new Map([
      ["judgment:a", profile("judgment:a", "conclusion", "status")],
      ["judgment:b", profile("judgment:b", "rule", "guidance")],
      ["judgment:c", profile("judgment:c", "rule", "guidance")],
    ]);
    const catalog = ids.map((id) => ({ id: `judgment:${id}`, question: id }));
    const model = buildSpecimenModel({ catalog }, null, {}, cache);
    expect(model.decodedCount).toBe(3);
    expect(model.formTally.ranked).toEqual([
      ["rule", 2],
      ["conclusion", 1],
    ]);
    expect(model.answerTally.rankMap.get("status")).toBe(1);
    expect(model.archetype).toBe("prism");
  });

  it("reads labels from the asset, the metadata and the file", () => {
    const model = buildSpecimenModel(
      { catalog: [], metadata: { assetId: "asset:demo" }, file: { name: "Notes.VELM", sha256: "abcdef0123456789" }, states: { core: "invalid" } },
      null,
      {
        sharedDeclarations: [{}],
        materialEntries: [{ id: "m1", kind: "premise", data: { kind: "premise" } }, { id: "m2", kind: "definition", data: { kind: "definition" } }],
        definitions: [{ id: "m2", kind: "definition" }, { id: "m3", kind: "definition" }],
      },
    );
    expect([model.assetIdLabel, model.assetTitle, model.shortSha, model.coreState]).toEqual(["ASSET:DEMO", "Notes", "ABCDEF01", "invalid"]);
    expect([model.sharedCount, model.foundationCount, model.defCount, model.kernelTotal, model.hasSharedKernel]).toEqual([1, 1, 2, 4, true]);
  });
});
