// The public cross-entry rules of a payload: facts that span several objects
// and that the schema cannot state (form and capability agreement, unique
// identities, the question tree, core vocabulary, lifecycle replacements).
// They run in a fixed order; the first violation refuses the document.

import { canonicalJson } from "../codec/canonical";
import { isRecord, recordsOf, type AssetIdentity, type JsonRecord } from "./model";
import { fail } from "../base/refusal";

const CORE_INVALID = "READ_CORE_INVALID";

type CoreTermList = "relationship_kind" | "relationship_operator" | "relationship_effect" | "relation_role" | "answer_type" | "method";
type CoreTerms = Readonly<Record<CoreTermList, readonly string[]>>;

const CORE_TERMS: CoreTerms = Object.freeze({
  answer_type: Object.freeze(["text", "number", "boolean", "null", "scalar", "list", "record"]),
  method: Object.freeze([
    "observation",
    "recognition",
    "criteria_comparison",
    "tradeoff",
    "inference",
    "elimination",
    "causal_analysis",
    "calculation",
    "simulation",
    "evidence_analysis",
    "interpretation",
    "feedback",
    "analogy",
    "feeling",
    "experience",
    "composite",
    "other",
  ]),
  relation_role: Object.freeze(["supporter", "claim", "supplement", "base", "qualifier", "qualified", "side_a", "side_b"]),
  relationship_effect: Object.freeze(["offers_support", "adds_perspective", "limits_interpretation", "preserves_disagreement"]),
  relationship_kind: Object.freeze(["support", "complement", "qualify", "conflict"]),
  relationship_operator: Object.freeze(["supports", "complements", "qualifies", "conflicts_with"]),
});

const FORMS = ["conclusion", "rule"] as const;
const LIFECYCLE_STATUSES = ["active", "deprecated", "superseded", "withdrawn"];

/** Refuses the document under a rule: the field is the payload path, the subject the rule and its message. */
function violate(rule: string, path: string, message: string): never {
  return fail(CORE_INVALID, { field: `/payload${path}`, subject: `${rule}: ${message}` });
}

function q(text: string): string {
  return `"${text}"`;
}

/** The kind word of a value as the messages write it. */
function kindOf(value: unknown): string {
  if (value === undefined) return "absent";
  if (value === null) return "null";
  if (Array.isArray(value)) return `array(${value.length})`;
  return typeof value;
}

interface JudgmentAt {
  readonly judgment: JsonRecord;
  readonly index: number;
  readonly id: string;
}

/** Judgments that are records with string ids; others were refused by the schema already. */
function judgmentsOf(payload: JsonRecord): JudgmentAt[] {
  const out: JudgmentAt[] = [];
  const list = Array.isArray(payload.judgments) ? payload.judgments : [];
  list.forEach((judgment: unknown, index: number) => {
    if (isRecord(judgment) && typeof judgment.id === "string") out.push({ judgment, index, id: judgment.id });
  });
  return out;
}

function has(record: JsonRecord, key: string): boolean {
  return Object.hasOwn(record, key) && record[key] !== undefined;
}

function formConsistency(judgments: readonly JudgmentAt[]): void {
  const rule = "PUBLIC-FORM-CONSISTENCY";
  for (const { judgment, index } of judgments) {
    const at = `/judgments/${index}`;
    const form = judgment.form;
    if (form !== "conclusion" && form !== "rule") {
      violate(rule, `${at}/form`, `form must be one of ${JSON.stringify(FORMS)}; found the declared value in an unregistered form`);
    }
    const result = has(judgment, "result");
    const formation = has(judgment, "formation_rule");
    if (!result && !formation) violate(rule, `${at}/form`, "exactly one of result or formation_rule is required; neither is present");
    if (result && formation) violate(rule, `${at}/form`, "exactly one of result or formation_rule is allowed; both are present");
    if (form === "conclusion") {
      if (formation) violate(rule, `${at}/formation_rule`, `form ${q("conclusion")} forbids a formation_rule`);
      if (!isRecord(judgment.result)) violate(rule, `${at}/result`, `form ${q("conclusion")} requires an actual result`);
      if (!has(judgment, "result_contract")) violate(rule, `${at}/result_contract`, `form ${q("conclusion")} requires a result_contract`);
    } else {
      if (result) violate(rule, `${at}/result`, `form ${q("rule")} forbids a result`);
      if (!formation) violate(rule, `${at}/formation_rule`, `form ${q("rule")} requires a formation_rule`);
    }
  }
}

function assetCapability(payload: JsonRecord, judgments: readonly JudgmentAt[]): void {
  const rule = "PUBLIC-ASSET-CAPABILITY";
  const forms = new Set(judgments.map(({ judgment }) => judgment.form));
  if ([...forms].some((form) => form !== "conclusion" && form !== "rule")) {
    violate(rule, "/asset_capability", "asset capability cannot be derived because at least one judgment declares no closed form");
  }
  const expected = forms.size > 1 ? "mixed" : forms.has("rule") ? "result_forming_rules" : "asserted_answers";
  if (payload.asset_capability !== expected) {
    violate(
      rule,
      "/asset_capability",
      `asset_capability ${kindOf(payload.asset_capability)} contradicts the declared judgment forms; the closed mapping of this asset is ${JSON.stringify(expected)}. The asset-level value is a summary; the issue-level form stays authoritative.`,
    );
  }
}

interface Placed {
  readonly value: JsonRecord;
  readonly path: string;
}

function placed(values: unknown, path: string): Placed[] {
  const out: Placed[] = [];
  if (!Array.isArray(values)) return out;
  values.forEach((value: unknown, i: number) => {
    if (isRecord(value)) out.push({ value, path: `${path}/${i}` });
  });
  return out;
}

function provided(declaration: unknown, path: string): Placed[] {
  if (!isRecord(declaration) || declaration.state !== "provided") return [];
  return placed(declaration.value, `${path}/value`);
}

/** Refuses the first id seen twice, with the message the caller writes. */
function firstDuplicate(items: readonly Placed[], message: (id: unknown, first: string) => string): void {
  const seen = new Map<string, string>();
  for (const item of items) {
    if (!Object.hasOwn(item.value, "id")) continue;
    const key = canonicalJson(item.value.id);
    const first = seen.get(key);
    if (first !== undefined) violate("PUBLIC-UNIQUE-IDENTITY", `${item.path}/id`, message(item.value.id, first));
    seen.set(key, item.path);
  }
}

const CLASSES: ReadonlyArray<readonly [string, string]> = [
  ["judgments", "judgment"],
  ["materials", "material"],
  ["reasons", "reason"],
  ["sources", "source"],
  ["source_uses", "source_use"],
  ["resources", "resource"],
  ["relationships", "relationship"],
  ["dependencies", "dependency"],
  ["actors", "actor"],
];

function uniqueIdentity(payload: JsonRecord, judgments: readonly JudgmentAt[]): void {
  for (const [member, name] of CLASSES) {
    firstDuplicate(
      placed(payload[member], `/${member}`),
      (id, first) => `duplicate ${name} id ${JSON.stringify(id)}; first declared at ${first}. One id must name one object inside its class.`,
    );
  }
  const extensionMessage = (id: unknown, first: string): string => `duplicate Extension id ${JSON.stringify(id)}; first declared at ${first}`;
  firstDuplicate(placed(payload.extensions, "/extensions"), extensionMessage);
  for (const { judgment, index } of judgments) {
    firstDuplicate(placed(judgment.extensions, `/judgments/${index}/extensions`), extensionMessage);
  }

  const contracts = judgments
    .filter(({ judgment }) => isRecord(judgment.result_contract))
    .map(({ judgment, index }) => ({ value: judgment.result_contract as JsonRecord, path: `/judgments/${index}/result_contract` }));
  firstDuplicate(
    contracts,
    (id, first) =>
      `duplicate result_contract id ${JSON.stringify(id)}; first declared by ${first.replace(/\/result_contract$/, "")}. A result contract id is a resolution target, so one id must name one contract.`,
  );

  const declarations = isRecord(payload.declarations) ? payload.declarations : {};
  const groups: Array<[string, Placed[]]> = [
    ["Boundary", provided(declarations.boundaries, "/declarations/boundaries")],
    ["Exception", placed(payload.exceptions, "/exceptions")],
    ["Misuse", placed(payload.misuse, "/misuse")],
  ];
  for (const { judgment, index } of judgments) {
    const at = `/judgments/${index}`;
    groups[0]![1].push(...provided(judgment.boundaries, `${at}/boundaries`));
    groups[1]![1].push(...provided(judgment.exceptions, `${at}/exceptions`));
    groups[2]![1].push(...provided(judgment.misuse, `${at}/misuse`));
  }
  for (const [name, items] of groups) {
    firstDuplicate(items, (id, first) => `duplicate ${name} id ${JSON.stringify(id)}; first declared at ${first}`);
  }

  const components = judgments.flatMap(({ judgment, index }) =>
    placed(isRecord(judgment.method) ? judgment.method.components : undefined, `/judgments/${index}/method/components`),
  );
  firstDuplicate(
    components,
    (id, first) =>
      `duplicate MethodComponent id ${JSON.stringify(id)}; first declared at ${first}. A method component id is a resolution target of the whole asset, so one id must name one component even across different judgments.`,
  );
}

function termUniqueness(payload: JsonRecord): void {
  const rule = "PUBLIC-TERM-UNIQUENESS";
  const seen = new Map<string, number>();
  const materials = Array.isArray(payload.materials) ? payload.materials : [];
  materials.forEach((material: unknown, i: number) => {
    if (!isRecord(material) || material.kind !== "definition") return;
    const term = material.term;
    const at = `/materials/${i}/term`;
    if (typeof term !== "string" || term.length === 0) {
      violate(rule, at, `a definition term must be a non-empty string; found ${kindOf(term)}`);
    }
    const first = seen.get(term);
    if (first !== undefined) {
      violate(
        rule,
        at,
        `duplicate definition term ${JSON.stringify(term)}; first declared at /materials/${first}/term. Duplicates are rejected, never merged by the reader.`,
      );
    }
    seen.set(term, i);
  });
}

function parentClosure(judgments: readonly JudgmentAt[]): void {
  const rule = "PUBLIC-PARENT-CLOSURE";
  const counts = new Map<string, number>();
  for (const { id } of judgments) counts.set(id, (counts.get(id) ?? 0) + 1);
  const parentOf = new Map<string, string | null>();
  for (const { judgment, index, id } of judgments) {
    const at = `/judgments/${index}/parent_ref`;
    const parent = judgment.parent_ref;
    if (parent === null || parent === undefined) {
      parentOf.set(id, null);
      continue;
    }
    if (typeof parent !== "string" || parent.length === 0) violate(rule, at, `parent_ref must be a non-empty identifier; found ${kindOf(parent)}`);
    const count = counts.get(parent) ?? 0;
    if (count > 1) {
      violate(rule, at, `parent_ref cannot be evaluated because judgment id ${JSON.stringify(parent)} is declared ${count} times in this asset`);
    }
    if (parent === id) violate(rule, at, `parent_ref points at its own judgment (${JSON.stringify(id)})`);
    if (count === 0) violate(rule, at, `parent_ref ${JSON.stringify(parent)} does not resolve to any judgment id in this asset`);
    parentOf.set(id, parent);
  }
  for (const { index, id } of judgments) {
    const visited: string[] = [];
    const onChain = new Set<string>();
    let at: string | null = id;
    while (at !== null) {
      if (onChain.has(at)) {
        const chain = visited.map((step) => JSON.stringify(step)).join(" -> ");
        violate(rule, `/judgments/${index}/parent_ref`, `parent_ref cycle detected: ${chain} -> ${JSON.stringify(at)}`);
      }
      onChain.add(at);
      visited.push(at);
      at = parentOf.get(at) ?? null;
    }
  }
}

function checkTerm(term: unknown, path: string, list: CoreTermList, terms: CoreTerms): void {
  if (!isRecord(term) || term.vocabulary === "author") return;
  if (terms[list].includes(term.term as string)) return;
  violate(
    "PUBLIC-TERM-VOCABULARY",
    `${path}/term`,
    `term ${JSON.stringify(term.term)} is not in core_terms.${list} and vocabulary is ${kindOf(term.vocabulary)}; either register the term or declare vocabulary:${q("author")}`,
  );
}

function checkContractTerms(contract: unknown, path: string, terms: CoreTerms): void {
  if (!isRecord(contract) || contract.kind === "emission_list") return;
  checkTerm(contract.form, `${path}/form`, "answer_type", terms);
  placed(contract.allowed_result_types, `${path}/allowed_result_types`).forEach((item) =>
    checkTerm(item.value, item.path, "answer_type", terms),
  );
}

function termVocabulary(payload: JsonRecord, judgments: readonly JudgmentAt[], terms: CoreTerms): void {
  for (const { value, path } of placed(payload.relationships, "/relationships")) {
    checkTerm(value.kind, `${path}/kind`, "relationship_kind", terms);
    checkTerm(value.operator, `${path}/operator`, "relationship_operator", terms);
    checkTerm(value.effect, `${path}/effect`, "relationship_effect", terms);
    for (const participant of placed(value.participants, `${path}/participants`)) {
      checkTerm(participant.value.role, `${participant.path}/role`, "relation_role", terms);
    }
  }
  for (const { value, path } of placed(payload.contracts, "/contracts")) checkContractTerms(value, path, terms);
  for (const { judgment, index } of judgments) {
    const at = `/judgments/${index}`;
    checkContractTerms(judgment.result_contract, `${at}/result_contract`, terms);
    if (isRecord(judgment.result)) checkTerm(judgment.result.result_type, `${at}/result/result_type`, "answer_type", terms);
    const method = isRecord(judgment.method) ? judgment.method : {};
    checkTerm(method.method, `${at}/method/method`, "method", terms);
    for (const component of placed(method.components, `${at}/method/components`)) {
      checkTerm(component.value.method, `${component.path}/method`, "method", terms);
    }
  }
}

function navigationLabel(judgments: readonly JudgmentAt[]): void {
  for (const { judgment, index } of judgments) {
    if (Object.hasOwn(judgment, "label")) {
      violate("PUBLIC-NAVIGATION-LABEL", `/judgments/${index}/label`, "R2 uses the unique authored focus; a separate navigation label is forbidden");
    }
  }
}

function completeIdentity(value: unknown): value is AssetIdentity {
  return (
    isRecord(value) &&
    typeof value.asset_id === "string" &&
    typeof value.asset_version === "string" &&
    typeof value.judgment_version === "string"
  );
}

function lifecycle(payload: JsonRecord, judgments: readonly JudgmentAt[]): void {
  const rule = "PUBLIC-LIFECYCLE";
  const own = canonicalJson(payload.asset);
  const ids = new Set(judgments.map(({ id }) => id));
  const replacements = new Map<string, string[]>();
  for (const { judgment, index, id } of judgments) {
    if (!Object.hasOwn(judgment, "lifecycle")) continue;
    const at = `/judgments/${index}/lifecycle`;
    const life = judgment.lifecycle;
    if (!isRecord(life) || !LIFECYCLE_STATUSES.includes(life.status as string) || !Array.isArray(life.superseded_by)) {
      violate(rule, at, "lifecycle must use the closed status and replacement target contract");
    }
    const targets = life.superseded_by as unknown[];
    if (life.status === "superseded" && targets.length === 0) violate(rule, `${at}/superseded_by`, "superseded requires an explicit replacement");
    if ((life.status === "active" || life.status === "withdrawn") && targets.length > 0) {
      violate(rule, `${at}/superseded_by`, "active and withdrawn forbid replacement assertions; use deprecated or superseded");
    }
    const seen = new Set<string>();
    const local: string[] = [];
    targets.forEach((target, k) => {
      const path = `${at}/superseded_by/${k}`;
      if (!isRecord(target) || !completeIdentity(target.asset) || typeof target.judgment_id !== "string") {
        violate(rule, path, "replacement requires complete AssetIdentity and judgment_id");
      }
      const key = canonicalJson([target.asset, target.judgment_id]);
      if (seen.has(key)) violate(rule, path, "replacement identity must be unique");
      seen.add(key);
      if (canonicalJson(target.asset) !== own) return;
      if (target.judgment_id === id) violate(rule, path, "a judgment cannot replace itself");
      if (!ids.has(target.judgment_id)) violate(rule, path, "a current-asset replacement must resolve to a judgment");
      local.push(target.judgment_id);
    });
    replacements.set(id, [...(replacements.get(id) ?? []), ...local]);
  }
  const state = new Map<string, "open" | "done">();
  const visit = (id: string): void => {
    const mark = state.get(id);
    if (mark === "done") return;
    if (mark === "open") violate(rule, "/judgments", "current-asset replacement graph must be acyclic");
    state.set(id, "open");
    for (const next of replacements.get(id) ?? []) visit(next);
    state.set(id, "done");
  };
  for (const id of replacements.keys()) visit(id);
}

/** Applies the public cross-entry rules in order; refuses at the first violation. */
function assertPayload(payload: JsonRecord, terms: CoreTerms = CORE_TERMS): true {
  const judgments = judgmentsOf(payload);
  formConsistency(judgments);
  assetCapability(payload, judgments);
  uniqueIdentity(payload, judgments);
  termUniqueness(payload);
  parentClosure(judgments);
  termVocabulary(payload, judgments, terms);
  navigationLabel(judgments);
  lifecycle(payload, judgments);
  return true;
}

export { assertPayload, CORE_TERMS };
export type { CoreTerms, CoreTermList };
