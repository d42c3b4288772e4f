// The built-in whitepaper samples: one short judgment asset of our own,
// written once in Chinese and once in English. Both editions share the same
// objects and ids; only the text and the declared language differ. The
// content is plainly fictional: an imagined editorial desk deciding when a
// judgment is worth writing down as a file and how a reader should treat a
// file that came from elsewhere.

import type { Payload } from "../web/src/engine/model/model";

type Json = Record<string, unknown>;

type Language = "zh-CN" | "en";

const VERSION = "2.2.0";
const ASSET = { asset_id: "asset:velm-whitepaper", asset_version: VERSION, judgment_version: "1" };

/** Every text of the asset, by language. */
interface Texts {
  readonly title: string;
  readonly summary: string;
  readonly history: string;
  readonly editor: string;
  readonly assetScope: string;
  readonly highestQuestion: string;
  readonly storeBoundary: string;
  readonly termJudgment: string;
  readonly termJudgmentStatement: string;
  readonly exampleNote: string;
  readonly writeFocus: string;
  readonly writeSubject: string;
  readonly writeScope: string;
  readonly writeBasis: string;
  readonly writeResult: string;
  readonly writeReason: string;
  readonly writeBoundary: string;
  readonly checkFocus: string;
  readonly checkSubject: string;
  readonly checkScope: string;
  readonly checkStatement: string;
  readonly checkPremise: string;
  readonly checkDerivation: string;
  readonly checkRule: string;
  readonly checkCondition: string;
  readonly checkMisuse: string;
  readonly assetMisuse: string;
}

const TEXTS: Readonly<Record<Language, Texts>> = {
  "zh-CN": {
    title: "TARSEL 白皮书",
    summary: "一个虚构编辑部的两条判断：什么时候值得把判断写成文件，读者拿到外来文件时先做什么。",
    history: "第一版，示例内容，纯属虚构。",
    editor: "示例编辑部（虚构）",
    assetScope: "虚构编辑部内部的写作与阅读习惯。",
    highestQuestion: "一条判断什么时候该写成独立的文件，读者又该怎样对待它？",
    storeBoundary: "不讨论文件的存放与备份。",
    termJudgment: "判断",
    termJudgmentStatement: "对一个问题给出的、可以被别人照着用的回答。",
    exampleNote: "同一个排版问题，一周里被三位同事分别问起。",
    writeFocus: "这条判断值得写成文件吗？",
    writeSubject: "编辑部里反复被问到的问题。",
    writeScope: "编辑部日常工作中的问题。",
    writeBasis: "同一个问题总是回到同一个人那里，而这个人并不总在。",
    writeResult: "值得：当别人需要在你不在时照着用它。",
    writeReason: "写下来的判断可以被核对，口头的不行。",
    writeBoundary: "一次性的问题不必写成文件。",
    checkFocus: "读者拿到一份外来的判断文件，先做什么？",
    checkSubject: "编辑部里任何一位读者。",
    checkScope: "从别处收到的判断文件。",
    checkStatement: "先核对文件的摘要与签名，再读其中的判断。",
    checkPremise: "外来的文件在路上可能被改动过。",
    checkDerivation: "核对无误的文件才能说明读到的就是作者写下的内容。",
    checkRule: "文件来自自己的书架之外时，先核对再阅读。",
    checkCondition: "文件来自读者自己的书架之外。",
    checkMisuse: "核对通过只说明文件未被改动，不说明判断正确。",
    assetMisuse: "这是示例，不是任何真实机构的工作规范。",
  },
  en: {
    title: "TARSEL Whitepaper",
    summary: "Two judgments of an imagined editorial desk: when a judgment is worth a file of its own, and what a reader does first with a file from elsewhere.",
    history: "First edition; sample content, entirely fictional.",
    editor: "The sample editorial desk (fictional)",
    assetScope: "Writing and reading habits inside an imagined editorial desk.",
    highestQuestion: "When should a judgment become a file of its own, and how should a reader treat it?",
    storeBoundary: "Says nothing about where files are stored or backed up.",
    termJudgment: "judgment",
    termJudgmentStatement: "An answer to a question that someone else can apply as written.",
    exampleNote: "The same layout question, asked by three colleagues in one week.",
    writeFocus: "Is this judgment worth writing down as a file?",
    writeSubject: "A question the desk is asked again and again.",
    writeScope: "Questions of the desk's daily work.",
    writeBasis: "The same question keeps coming back to the same person, who is not always there.",
    writeResult: "Yes, when others must apply it while you are away.",
    writeReason: "A judgment written down can be checked; a spoken one cannot.",
    writeBoundary: "A one-off question needs no file.",
    checkFocus: "What does a reader do first with a judgment file from elsewhere?",
    checkSubject: "Any reader at the desk.",
    checkScope: "Judgment files received from outside.",
    checkStatement: "Check the file's digests and signature first, then read its judgments.",
    checkPremise: "A file from outside may have been changed on its way.",
    checkDerivation: "Only a file that checks out shows that what you read is what its author wrote.",
    checkRule: "When a file comes from beyond your own shelf, check it before you read it.",
    checkCondition: "The file comes from beyond the reader's own shelf.",
    checkMisuse: "A file that checks out is unchanged, not necessarily right.",
    assetMisuse: "This is a sample, not the working rules of any real organisation.",
  },
};

const text = (value: string): Json => ({ kind: "text", value });

function textContract(id: string): Json {
  return {
    id,
    form: { term: "text" },
    shape: { kind: "scalar", scalar_type: "text" },
    minimum: 1,
    maximum: 1,
    allowed_result_types: [{ term: "text" }],
  };
}

/** The whitepaper payload in one language. */
function whitepaperPayload(language: Language): Payload {
  const t = TEXTS[language];
  const write: Json = {
    id: "judgment-write-it-down",
    focus: t.writeFocus,
    subject: { actor_ids: ["actor-editor"], statement: t.writeSubject },
    scope: { statement: t.writeScope },
    form: "conclusion",
    answer_kind: "evaluation",
    core_expression: { kind: "result_text" },
    method: {
      method: { term: "observation" },
      components: [{ id: "component-write-basis", role: "observed_basis", method: { term: "observation" }, statement: t.writeBasis }],
      bindings: [],
    },
    result_contract: textContract("contract-write"),
    result: { contract_ref: "contract-write", result_type: { term: "text" }, value: text(t.writeResult) },
    parent_ref: null,
    material_refs: ["material-term-judgment"],
    reason_refs: ["reason-checkable"],
    ports: [],
    inputs: [],
    content_uses: [],
    boundaries: {
      state: "provided",
      value: [
        {
          id: "boundary-one-off",
          statement: t.writeBoundary,
          effect: "exclude",
          applies_to: { kind: "judgments", judgment_refs: ["judgment-write-it-down"] },
          declared_by: "actor-editor",
          exception_refs: [],
        },
      ],
    },
  };
  const check: Json = {
    id: "judgment-check-first",
    focus: t.checkFocus,
    subject: { actor_ids: [], statement: t.checkSubject },
    scope: { statement: t.checkScope },
    form: "rule",
    answer_kind: "guidance",
    core_expression: { kind: "authored", statement: t.checkStatement, qualification_refs: [] },
    method: {
      method: { term: "inference" },
      components: [
        { id: "component-check-premise", role: "premise", method: { term: "inference" }, statement: t.checkPremise },
        { id: "component-check-derivation", role: "derivation", method: { term: "inference" }, statement: t.checkDerivation },
      ],
      bindings: [],
    },
    result_contract: textContract("contract-check"),
    formation_rule: { statement: t.checkRule, condition_refs: ["condition-outside"], output_contract_ref: "contract-check" },
    parent_ref: "judgment-write-it-down",
    material_refs: [],
    reason_refs: [],
    ports: [],
    inputs: [],
    content_uses: [],
    misuse: { state: "provided", value: [{ id: "misuse-checked-is-right", statement: t.checkMisuse }] },
  };
  return {
    profile: "velm.payload.judgment",
    profile_version: "0.5.1",
    asset: { ...ASSET },
    asset_capability: "mixed",
    scope: { statement: t.assetScope },
    kernel: { purpose: { kind: "summary" }, foundation_refs: [] },
    declarations: {
      highest_question: { state: "provided", value: t.highestQuestion },
      boundaries: {
        state: "provided",
        value: [
          {
            id: "boundary-storage",
            statement: t.storeBoundary,
            effect: "limit",
            applies_to: { kind: "asset" },
            declared_by: "actor-editor",
            exception_refs: [],
          },
        ],
      },
    },
    judgments: [write, check],
    actors: [{ id: "actor-editor", kind: "collective", name: t.editor }],
    materials: [
      {
        id: "material-term-judgment",
        kind: "definition",
        term: t.termJudgment,
        statement: t.termJudgmentStatement,
        applies_to: { kind: "asset" },
        source_refs: [],
      },
      { id: "material-repeated-question", kind: "example", statement: t.exampleNote, source_refs: [] },
    ],
    reasons: [
      { id: "reason-checkable", judgment_ref: "judgment-write-it-down", role: "support", statement: t.writeReason, component_refs: [] },
    ],
    sources: [],
    source_uses: [],
    resources: [],
    relationships: [],
    dependencies: [],
    contracts: [],
    conditions: [
      { id: "condition-outside", owner_ref: { kind: "judgment", id: "judgment-check-first" }, expression: { statement: t.checkCondition } },
    ],
    shared_declarations: [],
    examples: [],
    exceptions: [],
    misuse: [{ id: "misuse-not-real-rules", statement: t.assetMisuse }],
    reading_order: ["judgment-write-it-down", "judgment-check-first"],
  } as unknown as Payload;
}

/** Manifest members of an edition, beside those the writer derives from the payload. */
function whitepaperManifest(language: Language): Json {
  const t = TEXTS[language];
  return {
    asset_uid: "velm-whitepaper",
    asset_type: "sample",
    title: t.title,
    summary: t.summary,
    languages: [language],
    created_at: "2026-12-01T00:00:00Z",
    updated_at: "2026-12-09T00:00:00Z",
    history: { coverage: "complete", statement: t.history, entries: [] },
  };
}

export { whitepaperPayload, whitepaperManifest, VERSION as WHITEPAPER_VERSION };
export type { Language };
