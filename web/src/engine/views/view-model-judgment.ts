// The judgment view model (one judgment with everything around it), the
// selection view model built on it, the compact search records, and the
// judgment summary record that expansions show.

import {
  declarationRecord,
  list,
  record,
  renderPlain,
  renderScope,
  renderSemantic,
  row,
  text,
  termRecord,
  NOT_PROVIDED,
  type ContentNode,
  type Row,
} from "./content-tree";
import { isRecord, type JsonRecord } from "../model/model";
import { coordinates, nodeOf, nodesByRole, questionOf, readContext, records, unavailable, type ReadContext, type ViewNode } from "./view-context";
import {
  actorName,
  appliesToJudgment,
  conditionEntry,
  deferredEntry,
  dependencyEntry,
  exampleEntry,
  materialEntry,
  mergeEntries,
  producerJudgmentId,
  reasonEntry,
  referenceEntry,
  refsOf,
  relationEntry,
  resultContractEntry,
  sharedDeclarationEntry,
  sourceEntry,
  sourceUseEntry,
  strings,
  type Entry,
} from "./view-entries";
import { label } from "./view-labels";
import { plainCopy } from "./plain-copy";

const MECHANICAL = "mechanical_content_representation";
const CONTRACT_NOT_READ = "结果合同正文尚未读取";

/** The statement a judgment's answer is read as, with where it came from. */

/**
 * The result contract of a judgment whose contract node this read did not
 * deliver: its reference, "not-fetched" in this document (with its handle
 * when one was issued) or "external-not-read" in another.
 */
function unreadContractEntry(context: ReadContext, judgment: JsonRecord): Entry | null {
  const declared = isRecord(judgment.result_contract) ? judgment.result_contract : null;
  if (declared === null || typeof declared.id !== "string") return null;
  const ref = { kind: "contract", id: declared.id };
  const entry = referenceEntry(context, ref);
  const state = entry.state === "external-not-read" ? "external-not-read" : "not-fetched";
  return { ...entry, state, content: text(CONTRACT_NOT_READ) };
}

function coreStatement(judgment: JsonRecord): { readonly statement: string; readonly source: string } {
  const core = isRecord(judgment.core_expression) ? judgment.core_expression : {};
  if (core.kind === "authored" && typeof core.statement === "string" && core.statement.trim() !== "") {
    return { statement: core.statement, source: "public.core_expression.statement" };
  }
  const result = isRecord(judgment.result) ? judgment.result : {};
  const value = isRecord(result.value) ? result.value : {};
  if (core.kind === "result_text" && judgment.form === "conclusion" && value.kind === "text" && typeof value.value === "string") {
    return { statement: value.value, source: "public.result.value.value" };
  }
  return unavailable("current-core-expression-body-unavailable");
}

function digestRow(rowLabel: string, value: unknown): Row {
  return row(rowLabel, text(typeof value === "string" && value !== "" ? value : "未声明"));
}

function bodyHasItems(body: unknown): boolean {
  if (Array.isArray(body)) return body.length > 0;
  if (!isRecord(body)) return body !== null && body !== undefined;
  const items = body.items ?? body.entries ?? body.candidates ?? body.discriminators;
  if (Array.isArray(items)) return items.length > 0;
  return Object.keys(body).length > 0;
}

/** The components of a judgment's method, each with its interpretation. */
function componentEntries(judgment: ViewNode): Entry[] {
  const method = isRecord(judgment.value.method) ? judgment.value.method : {};
  const methodTerm = termRecord(method.method, { method: true });
  const bindings = records(method.bindings);
  const interpretation = isRecord(judgment.method_interpretation) ? judgment.method_interpretation : null;
  const interpretations = records(interpretation?.component_interpretations);
  return records(method.components).map((component) => {
    const id = String(component.id);
    const roles = [...new Set([component.role, ...bindings.filter((b) => b.component_ref === id).map((b) => b.role)].filter((r) => typeof r === "string"))];
    const ownTerm = termRecord(component.method ?? method.method, { method: true });
    const methodBody = { kind: "public-method", statement: component.statement ?? null, method: ownTerm, extension: plainCopy(component.extension ?? null) };
    const roleTitle = typeof component.role === "string" && component.role !== "" ? component.role : methodTerm.label;
    if (interpretation === null) {
      return {
        id,
        title: roleTitle,
        statement: component.statement ?? null,
        roles,
        state: "supplied",
        stateLabel: "已提供方法声明",
        interpretation: null,
        body: methodBody,
        diagnostics: [],
        expansionId: null,
        data: plainCopy(component),
        content: record([row("声明作用", text(roleTitle)), row("原文", renderPlain(component.statement)), row("完整组件声明", renderPlain(component))]),
      };
    }
    const found = interpretations.find((i) => i.component_ref === id);
    if (found === undefined) unavailable("public-component-interpretation-unavailable");
    if (found.status !== "supported" && found.status !== "undeclared") unavailable("public-component-interpretation-unsupported");
    const supported = found.status === "supported";
    const mechanical = found.statement_origin === MECHANICAL;
    const statement = mechanical ? "" : (component.statement ?? "");
    let stateLabel = "已提供原文；未声明解释方式";
    if (supported) stateLabel = bodyHasItems(found.body) ? "已提供组件正文" : "已声明为空";
    const body = supported
      ? {
          kind: "public-component",
          interpreted: plainCopy(found.body ?? null),
          statement,
          statementOrigin: found.statement_origin ?? null,
          identity: record([
            row("组件标识", text(id)),
            row("方法标识", text(methodTerm.term ?? NOT_PROVIDED)),
            row("声明作用", text(roles.join("、") || NOT_PROVIDED)),
            row("解释状态", text(label(String(found.status)))),
            digestRow("解释规范", found.definition_digest),
            digestRow("定义摘要", found.declaration_digest),
            digestRow("正文摘要", found.content_digest),
            digestRow("组件声明摘要", found.component_declaration_digest),
            digestRow("绑定摘要", found.bindings_digest),
            digestRow("采用提案摘要", found.adoption_proposal_digest),
          ]),
        }
      : methodBody;
    const title = supported && typeof found.component_type === "string" ? label(found.component_type) : roleTitle;
    return {
      id,
      title,
      statement,
      roles,
      interpretation: plainCopy(found),
      state: "supplied",
      stateLabel,
      contentDigest: found.content_digest ?? null,
      profile: found.profile_id ?? null,
      body,
      diagnostics: [],
      expansionId: null,
      data: plainCopy(component),
      content: record([row("声明作用", text(title)), row("原文", renderPlain(statement)), row("完整组件声明", renderPlain(component))]),
    };
  });
}

function ownsCondition(value: JsonRecord, judgmentId: string): boolean {
  return isRecord(value.owner_ref) && value.owner_ref.kind === "judgment" && value.owner_ref.id === judgmentId;
}

/** Conditions named by the core expression or the formation rule, and those the judgment owns. */
function conditionsOf(context: ReadContext, judgment: ViewNode): Entry[] {
  const id = String(judgment.target.id);
  const core = isRecord(judgment.value.core_expression) ? judgment.value.core_expression : {};
  const rule = isRecord(judgment.value.formation_rule) ? judgment.value.formation_rule : {};
  const named = [...refsOf("condition", core.qualification_refs), ...refsOf("condition", rule.condition_refs)].filter((r) => r.kind === "condition");
  const nodes: ViewNode[] = [];
  for (const ref of named) {
    const node = nodeOf(context, ref);
    if (node === undefined) unavailable("current-condition-body-unavailable");
    nodes.push(node);
  }
  for (const node of nodesByRole(context, "condition")) {
    if (node.owner_judgment_id === id || ownsCondition(node.value, id)) nodes.push(node);
  }
  return mergeEntries(nodes.map((n) => conditionEntry(n)), (e) => e.id);
}

function judgmentStates(context: ReadContext): JsonRecord {
  const states = isRecord(context.envelope.states) ? context.envelope.states : {};
  return { ...plainCopy(states), basicReadability: states.core ?? null, disclosure: states.read_permission ?? null };
}

function omissionsOf(context: ReadContext): JsonRecord[] {
  return records(context.envelope.omissions).map((o) => {
    const node = context.nodes.find((n) => n.id === o.target);
    return {
      target: o.target ?? null,
      targetId: node?.target.id ?? null,
      targetKind: node?.target.kind ?? o.target_kind ?? o.field ?? null,
      state: o.state,
      reason: o.reason,
      field: o.field,
      expandable: o.expandable === true,
      expansionId: o.handle_id ?? null,
    };
  });
}

interface JudgmentOptions {
  /** Leave the delivered nodes out of `data` (related judgments). */
  readonly withoutNodes?: boolean;
}

/** The view model of one delivered judgment node. */
function judgmentViewModel(context: ReadContext, judgment: ViewNode, options: JudgmentOptions = {}): JsonRecord {
  const value = judgment.value;
  const id = String(judgment.target.id);
  const core = coreStatement(value);
  const coreExpression = isRecord(value.core_expression) ? value.core_expression : {};
  const qualificationRefs = plainCopy(Array.isArray(coreExpression.qualification_refs) ? coreExpression.qualification_refs : []);
  const components = componentEntries(judgment);
  const method = isRecord(value.method) ? value.method : {};
  const conditions = conditionsOf(context, judgment);
  const reasonIds = new Set(strings(value.reason_refs));
  const reasons = nodesByRole(context, "reason")
    .filter((n) => reasonIds.has(String(n.target.id)) || n.value.judgment_ref === id)
    .map((n) => reasonEntry(n));
  const materialIds = new Set(strings(value.material_refs));
  const allMaterials = nodesByRole(context, "material");
  const ownMaterials = allMaterials.filter((n) => materialIds.has(String(n.target.id)) || appliesToJudgment(n.value.applies_to, id));
  const materials = ownMaterials.map((n) => materialEntry(context, n));
  const related = new Set([id, ...reasons.map((r) => r.id), ...materials.map((m) => m.id), ...components.map((c) => c.id)]);
  const uses = nodesByRole(context, "source_use");
  const ownUses = uses.filter((n) => related.has(String(refsOf("x", [n.value.target_ref])[0]?.id)));
  const sourceIds = new Set(ownUses.map((n) => refsOf("source", [n.value.source_ref])[0]?.id));
  const sources = nodesByRole(context, "source");
  const relations = records(context.content.relationships).map((r) => relationEntry(context, r));
  const dependencies = nodesByRole(context, "dependency")
    .map((n) => dependencyEntry(context, n))
    .filter((d) => d.consumerJudgmentId === id || d.producerJudgmentId === id);
  const extensions = records(value.extensions);
  const additional: JsonRecord[] = [];
  if (reasons.length > 0) additional.push({ label: "本议题判断理由", content: list(reasons.map((r) => r.content)) });
  if (extensions.length > 0) additional.push({ label: "扩展声明原文", content: renderPlain(extensions) });
  if (qualificationRefs.length > 0) additional.push({ label: "核心表达的限定引用", content: renderPlain(qualificationRefs) });
  if (dependencies.length > 0) additional.push({ label: "明确依赖", content: list(dependencies.map((d) => d.content)) });
  const subject = isRecord(value.subject) ? value.subject : {};
  const result = isRecord(value.result) ? value.result : null;
  const resultNode = result === null ? null : renderSemantic(result.value);
  const resultText = result !== null && isRecord(result.value) && result.value.kind === "text" ? result.value.value : undefined;
  const contractNode = nodesByRole(context, "result_contract").find((n) => n.owner.kind === "judgment" && n.owner.id === id);
  const scopeDeclaration = isRecord(context.asset?.declarations) ? context.asset.declarations.scope : null;
  const assetScope = isRecord(context.asset?.data) && isRecord(context.asset.data.assetDeclaration) ? context.asset.data.assetDeclaration.scope : undefined;
  const refinement = renderScope(value.scope);
  const handles = context.handles.map((h) => deferredEntry(context, h));
  const examples = [
    ...nodesByRole(context, "example")
      .map((n) => exampleEntry(context, n))
      .filter((e) => (e.adoptions as JsonRecord[]).some((a) => a.local === true && a.judgmentId === id)),
    ...context.handles
      .filter((h) => isRecord(h.target) && h.target.kind === "example" && nodeOf(context, { kind: "example", id: String(h.target.id) }) === undefined)
      .filter((h) => anchorSelects(h.anchor, id))
      .map((h) => deferredEntry(context, h)),
  ];
  const sharedDeclarations = nodesByRole(context, "shared_declaration")
    .filter((n) => appliesToJudgment(n.value.applies_to, id))
    .map((n) => sharedDeclarationEntry(context, n));
  const states = judgmentStates(context);
  const missing = plainCopy(context.content.missing ?? []);
  const data: JsonRecord = {
    judgment: plainCopy(value),
    methodInterpretation: plainCopy(judgment.method_interpretation ?? null),
    states: plainCopy(context.envelope.states ?? null),
  };
  if (options.withoutNodes !== true) data.nodes = plainCopy(context.nodes);
  return {
    publicRead: true,
    currentRead: true,
    line: "current",
    id,
    question: value.focus,
    focus: value.focus,
    parentRef: value.parent_ref ?? null,
    statement: core.statement,
    statementSource: core.source,
    coreExpression: renderPlain(value.core_expression),
    qualificationRefs,
    form: termRecord(value.form),
    declaredForm: { state: typeof value.form === "string" ? "provided" : "absent", value: value.form ?? null, label: termRecord(value.form).label },
    answer: termRecord(value.answer_kind),
    method: {
      ...termRecord(method.method, { method: true }),
      state: isRecord(method.method) ? "provided" : "absent",
      declarationPresence: plainCopy((judgment.method_interpretation as JsonRecord | undefined)?.declaration_presence ?? null),
      componentCount: records(method.components).length,
      bindingCount: records(method.bindings).length,
      interpretation: (context.envelope.states as JsonRecord | undefined)?.interpretation ?? null,
    },
    components,
    bindings: plainCopy(records(method.bindings)),
    conditions,
    formation: conditions.length > 0 ? { kind: "qualifications", statement: "", conditions, details: list(conditions.map((c) => c.content)) } : null,
    result: resultNode,
    resultRepeatsStatement: resultText === core.statement,
    resultContract: contractNode === undefined ? unreadContractEntry(context, value) : resultContractEntry(contractNode),
    nature: termRecord(value.answer_kind),
    additional,
    subject: {
      declaration: record([row("主体说明", renderPlain(subject.statement)), row("具名主体", list(strings(subject.actor_ids).map((a) => text(actorName(context, a)))))]),
      actors: strings(subject.actor_ids).map((a) => ({ id: a, name: actorName(context, a) })),
      overridden: false,
    },
    scope: { asset: scopeDeclaration ?? null, refinement, refinementIsAssetScope: JSON.stringify(value.scope ?? null) === JSON.stringify(assetScope ?? null) },
    boundaries: declarationRecord(value.boundaries),
    exceptions: declarationRecord(value.exceptions),
    misuse: declarationRecord(value.misuse),
    reasons: reasons.map((r) => ({ id: r.id, label: r.label, statement: r.statement, content: r.content })),
    sharedDeclarations,
    materials,
    materialsUnattributed: allMaterials.filter((n) => !ownMaterials.includes(n)).map((n) => materialEntry(context, n)),
    sources: sources.filter((n) => sourceIds.has(String(n.target.id))).map((n) => sourceEntry(n)),
    sourcesUnattributed: sources.filter((n) => !sourceIds.has(String(n.target.id))).map((n) => sourceEntry(n)),
    sourceUses: ownUses.map((n) => sourceUseEntry(context, n)),
    sourceUsesUnattributed: uses.filter((n) => !ownUses.includes(n)).map((n) => sourceUseEntry(context, n)),
    relations: relations.filter((r) => strings(r.owners).includes(id)),
    relationsUnattributed: relations.filter((r) => !strings(r.owners).includes(id)),
    dependencies,
    examples,
    expansions: handles,
    states,
    criticalUnknown: Array.isArray(context.content.missing) && context.content.missing.length > 0,
    missing,
    omissions: omissionsOf(context),
    runtime: context.asset?.runtime ?? { state: "not-run", label: "仅阅读文件声明，未运行判断或外部评价" },
    budget: plainCopy(context.envelope.budget ?? null),
    coordinates: coordinates(context.envelope),
    data,
  };
}

/** True when a handle's anchor is a selection that contains the judgment. */
function anchorSelects(anchor: unknown, judgmentId: string): boolean {
  if (!isRecord(anchor) || anchor.kind !== "selection_set" || !isRecord(anchor.selection)) return false;
  return strings(anchor.selection.judgment_ids).includes(judgmentId);
}

function selectedIds(context: ReadContext): string[] {
  const selected = isRecord(context.content.selected) ? context.content.selected : {};
  return strings(selected.judgment_ids);
}

/** The selection view model: the first selected judgment, with every other delivered judgment beside it. */
function buildJudgmentViewModel(envelope: unknown, asset: JsonRecord | null = null): JsonRecord {
  const context = readContext(envelope, asset);
  const ids = selectedIds(context);
  const first = ids[0];
  if (first === undefined) return unavailable("current-selection-unavailable");
  const node = nodeOf(context, { kind: "judgment", id: first });
  if (node === undefined) return unavailable("current-selection-body-unavailable");
  const model = judgmentViewModel(context, node);
  const relatedJudgments = nodesByRole(context, "judgment")
    .filter((n) => n !== node)
    .map((n) => judgmentViewModel(context, n, { withoutNodes: true }));
  return { ...model, selectedJudgmentIds: ids, relatedJudgments };
}

/** Compact records of the selected judgments present in the read. */
function buildJudgmentSearchResults(envelope: unknown, asset: JsonRecord | null = null): JsonRecord[] {
  const context = readContext(envelope, asset);
  const out: JsonRecord[] = [];
  for (const id of selectedIds(context)) {
    const node = nodeOf(context, { kind: "judgment", id });
    if (node === undefined) continue;
    const model = judgmentViewModel(context, node, { withoutNodes: true });
    out.push({
      id,
      question: model.question,
      statement: model.statement,
      conditions: model.conditions,
      reasons: (model.reasons as JsonRecord[]).map((r) => ({ statement: r.statement })),
      scope: { refinement: (model.scope as JsonRecord).refinement },
      boundaries: model.boundaries,
      exceptions: model.exceptions,
      misuse: model.misuse,
      components: model.components,
      result: model.result,
      resultRepeatsStatement: model.resultRepeatsStatement,
    });
  }
  return out;
}

function declarationText(declared: JsonRecord): ContentNode {
  return declared.state === "provided" ? (declared.content as ContentNode) : text(String(declared.label));
}

/** The summary record of a judgment, as an expansion shows it. */
function judgmentSummary(context: ReadContext, node: ViewNode): ContentNode {
  const model = judgmentViewModel(context, node, { withoutNodes: true });
  const components = (model.components as Entry[]).map((c) =>
    record([row("声明作用", text(String(c.title))), row("原文", renderPlain(c.statement)), row("完整组件声明", renderPlain(c.data))]),
  );
  const sources = (model.sources as Entry[]).map((s) =>
    record([row("来源", text(s.id)), row("身份声明", s.identity as ContentNode), row("摘要", renderPlain(s.digest))]),
  );
  const conditions = model.conditions as Entry[];
  return record([
    row("问题", text(String(model.question))),
    row("核心判断", text(String(model.statement))),
    row("判断形态", text(String((model.form as JsonRecord).label))),
    row("回答类型", text(String((model.answer as JsonRecord).label))),
    row("判断主体", (model.subject as JsonRecord).declaration as ContentNode),
    row("范围", (model.scope as JsonRecord).refinement as ContentNode),
    row("条件", list(conditions.map((c) => c.content))),
    row("边界", declarationText(model.boundaries as JsonRecord)),
    row("例外", declarationText(model.exceptions as JsonRecord)),
    row("误用提醒", declarationText(model.misuse as JsonRecord)),
    row("形成方法", text(String((model.method as JsonRecord).label))),
    row("方法组成", list(components)),
    row("判断理由", list((model.reasons as Entry[]).map((r) => r.content))),
    row("判断材料", list((model.materials as Entry[]).map((m) => m.content))),
    row("来源身份", list(sources)),
    row("来源用途", list((model.sourceUses as Entry[]).map((u) => u.content))),
    row("结果声明", (model.result as ContentNode | null) ?? text(NOT_PROVIDED)),
    row("结果契约", ((model.resultContract as Entry | null)?.content as ContentNode | undefined) ?? text(NOT_PROVIDED)),
  ]);
}

export { buildJudgmentViewModel, buildJudgmentSearchResults, judgmentViewModel, judgmentSummary, coreStatement, componentEntries, producerJudgmentId, questionOf };
export type { JudgmentOptions };
