// Entries of the view models: one builder per kind of object around the
// judgments, each giving the plain members the views use, a copy of the
// authored record in `data`, and a labelled `content` record to show.

import {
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
import {
  entryState,
  handleIdOf,
  indexEntryOf,
  nodeOf,
  questionOf,
  refOf,
  sharedCopy,
  unavailable,
  type PlainRef,
  type ReadContext,
  type ViewNode,
} from "./view-context";
import { adoptedJudgmentRef } from "../model/reading-aids";
import { label, resultKindLabel, termLabel } from "./view-labels";
import { plainCopy } from "./plain-copy";

type Entry = JsonRecord & { readonly id: string; readonly content: ContentNode };

function strings(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : [];
}

function textOr(value: unknown, fallback = NOT_PROVIDED): ContentNode {
  return typeof value === "string" && value !== "" ? text(value) : text(fallback);
}

function refsOf(kind: string, value: unknown): PlainRef[] {
  return (Array.isArray(value) ? value : []).map((v) => refOf(kind, v)).filter((r): r is PlainRef => r !== null);
}

/** The scope of an applies-to set: the whole asset, named judgments, or not yet read. */
function appliesToScope(context: ReadContext, appliesTo: unknown): JsonRecord {
  const value = isRecord(appliesTo) ? appliesTo : {};
  if (value.kind === "asset") return { kind: "asset", label: "整份资产", judgments: [], content: text("整份资产") };
  if (value.kind === "judgments") {
    const judgments = refsOf("judgment", value.judgment_refs).map((ref) => ({ id: ref.id, question: questionOf(context, ref.id) }));
    const content = list(judgments.map((j) => text(j.question ?? j.id)));
    return { kind: "judgments", label: "仅指定判断", judgments, content: record([row("仅指定判断", content)]) };
  }
  return { kind: null, label: "适用范围尚未读取", judgments: [], content: text("适用范围尚未读取") };
}

/** Judgment ids an applies-to set names; the whole asset applies to every judgment. */
function appliesToJudgment(appliesTo: unknown, judgmentId: string): boolean {
  if (!isRecord(appliesTo)) return false;
  if (appliesTo.kind === "asset") return true;
  return refsOf("judgment", appliesTo.judgment_refs).some((r) => r.id === judgmentId);
}

function appliesToAsset(appliesTo: unknown): boolean {
  return isRecord(appliesTo) && appliesTo.kind === "asset";
}

function actorName(context: ReadContext, id: unknown): string {
  const actor = nodeOf(context, refOf("actor", id));
  return typeof actor?.value.name === "string" ? actor.value.name : String(id);
}

function materialEntry(context: ReadContext, node: ViewNode): Entry {
  const v = node.value;
  const scope = appliesToScope(context, v.applies_to);
  const owners = isRecord(v.applies_to) && v.applies_to.kind === "judgments" ? refsOf("judgment", v.applies_to.judgment_refs).map((r) => r.id) : [];
  const rows: Row[] = [row("材料类别", text(termLabel(v.kind)))];
  if (typeof v.term === "string") rows.push(row("词名", text(v.term)));
  if (typeof v.statement === "string") rows.push(row("明确声明", text(v.statement)));
  rows.push(row("适用范围", scope.content as ContentNode));
  if (strings(v.aliases).length > 0) rows.push(row("别名", renderPlain(v.aliases)));
  if (Array.isArray(v.distinctions) && v.distinctions.length > 0) rows.push(row("概念辨析", renderPlain(v.distinctions)));
  if (v.resource_ref !== undefined) rows.push(row("资源引用（附件尚未读取）", renderPlain(v.resource_ref)));
  rows.push(row("来源引用", renderPlain(v.source_refs ?? [])), row("完整材料声明", renderPlain(v)));
  return {
    id: String(v.id),
    kind: v.kind ?? null,
    statement: v.statement ?? null,
    term: v.term ?? null,
    resourceRef: v.resource_ref ?? null,
    aliases: strings(v.aliases),
    distinctions: plainCopy(v.distinctions ?? []),
    appliesTo: plainCopy(v.applies_to ?? null),
    scope,
    sourceRefs: plainCopy(v.source_refs ?? []),
    ownerJudgmentIds: owners,
    data: plainCopy(v),
    content: record(rows),
  };
}

function sourceEntry(node: ViewNode): Entry {
  const v = node.value;
  const rows: Row[] = [row("来源身份", renderPlain(v.identity))];
  if (v.version !== undefined) rows.push(row("版本", renderPlain(v.version)));
  if (v.digest !== undefined) rows.push(row("声明摘要", renderPlain(v.digest)));
  rows.push(row("完整来源声明", renderPlain(v)));
  return {
    publicRead: true,
    id: String(v.id),
    identity: renderPlain(v.identity),
    version: v.version ?? null,
    digest: v.digest ?? null,
    state: "supplied",
    body: null,
    expansionId: null,
    data: plainCopy(v),
    content: record(rows),
  };
}

function targetTitle(context: ReadContext, ref: PlainRef | null): string | null {
  if (ref === null) return null;
  if (ref.kind === "judgment") return questionOf(context, ref.id);
  const node = nodeOf(context, ref);
  const v = node?.value ?? {};
  const name = [v.title, v.term, v.name, v.statement].find((t) => typeof t === "string");
  return (name as string | undefined) ?? (indexEntryOf(context, ref)?.display_name as string | undefined) ?? null;
}

function sourceUseEntry(context: ReadContext, node: ViewNode): Entry {
  const v = node.value;
  const sourceRef = refOf("source", v.source_ref);
  const source = nodeOf(context, sourceRef);
  const target = refOf(typeof v.target_kind === "string" ? v.target_kind : "judgment", v.target_ref);
  const targetNode = nodeOf(context, target);
  const usedBy = { target, title: targetTitle(context, target), statement: targetNode?.value.statement ?? null };
  return {
    id: String(v.id),
    sourceRef,
    source: source === undefined ? null : plainCopy(source.value),
    targetKind: v.target_kind ?? null,
    targetRef: target,
    usedBy,
    role: v.role ?? null,
    data: plainCopy(v),
    content: record([
      row("来源", textOr(source?.value.name ?? source?.value.identity ?? sourceRef?.id)),
      row("用途", text(termLabel(v.role))),
      row("使用处", textOr(usedBy.title ?? target?.id)),
      row("完整引用声明", renderPlain(v)),
    ]),
  };
}

function expressionStatement(expression: JsonRecord): string | null {
  if (typeof expression.statement === "string") return expression.statement;
  if (isRecord(expression.declaration) && typeof expression.declaration.statement === "string") return expression.declaration.statement;
  return null;
}

function conditionEntry(node: ViewNode): Entry {
  const v = node.value;
  if (!isRecord(v.expression)) unavailable("current-condition-expression-unavailable");
  const expression = v.expression;
  const kind = typeof expression.evaluator === "string" || expression.evaluator !== undefined ? "external_evaluator" : typeof expression.operator === "string" ? "structured" : "interpreted";
  const statement = expressionStatement(expression);
  const level = kind === "interpreted" ? "解释型条件（未评价）" : `${label(kind)}（未评价）`;
  const details = record([
    row("条件声明", textOr(statement ?? undefined)),
    row("归属", renderPlain(v.owner_ref)),
    row("条件标识", text(String(v.id))),
  ]);
  return { id: String(v.id), kind, statement, level, details, reading: statement ?? level, data: plainCopy(v), content: details };
}

const SHARED_KIND_LABELS: Readonly<Record<string, string>> = { worldview: "共同认识", value_order: "取舍优先序", role: "角色责任" };

function declarationOf(value: unknown): JsonRecord {
  if (value === undefined) return { state: "absent", label: "当前读取未提供此声明", content: text("当前读取未提供此声明") };
  return { state: "provided", label: label("provided"), value: plainCopy(value), content: renderPlain(value) };
}

function sharedDeclarationEntry(context: ReadContext, node: ViewNode): Entry {
  const v = node.value;
  const kind = typeof v.kind === "string" ? v.kind : "";
  const subject = isRecord(v.subject) ? v.subject : {};
  const actors = strings(subject.actor_ids ?? subject.actor_refs).map((id) => actorName(context, id));
  const subjectContent = record([row("主体说明", textOr(subject.statement)), row("具名主体", list(actors.map(text)))]);
  const inner = v.value ?? v.values;
  const statements = typeof inner === "string" ? [inner] : strings(inner);
  const scope = appliesToScope(context, v.applies_to);
  const kindLabel = SHARED_KIND_LABELS[kind] ?? termLabel(kind);
  const rows: Row[] = [row("声明类别", text(kindLabel)), row("声明主体", subjectContent), row("适用范围", scope.content as ContentNode)];
  let role: JsonRecord | null = null;
  if (kind === "role") {
    const roleValue = isRecord(inner) ? inner : v;
    role = { actsAs: declarationOf(roleValue.acts_as), doesNotActAs: declarationOf(roleValue.does_not_act_as), responsibility: declarationOf(roleValue.responsibility) };
    rows.push(
      row("承担的角色", (role.actsAs as JsonRecord).content as ContentNode),
      row("不承担的角色", (role.doesNotActAs as JsonRecord).content as ContentNode),
      row("责任说明", (role.responsibility as JsonRecord).content as ContentNode),
    );
  } else {
    rows.push(row(kindLabel, list(statements.map(text))));
  }
  rows.push(row("完整共享声明", renderPlain(v)));
  return {
    id: String(v.id),
    kind,
    subject: subjectContent,
    appliesTo: plainCopy(v.applies_to ?? null),
    scope,
    statements,
    role,
    data: plainCopy(v),
    content: record(rows),
  };
}

function isReplacement(node: ViewNode): boolean {
  return isRecord(node.activation) && node.activation.kind === "exception";
}

function boundaryEntry(context: ReadContext, node: ViewNode): Entry {
  const v = node.value;
  const declaredBy = typeof v.declared_by === "string" ? { id: v.declared_by, name: actorName(context, v.declared_by) } : null;
  const exceptionRefs = refsOf("exception", v.exception_refs);
  const authorized = exceptionRefs.map((ref) => referenceEntry(context, ref));
  const scope = appliesToScope(context, v.applies_to);
  const activation = isRecord(node.activation) && node.activation.kind === "always" ? "常驻限制" : isReplacement(node) ? "仅在具名例外成立时适用；当前尚未评价" : NOT_PROVIDED;
  return {
    ...plainCopy(v),
    id: String(v.id),
    target: node.target,
    owner: node.owner,
    appliesTo: plainCopy(v.applies_to ?? null),
    scope,
    activation: node.activation ?? null,
    declaredBy,
    exceptionRefs,
    authorizedExceptions: authorized,
    data: plainCopy(v),
    content: record([
      row("限制说明", textOr(v.statement)),
      row("作用", text(termLabel(v.effect))),
      row("适用范围", scope.content as ContentNode),
      row("声明人", textOr(declaredBy?.name)),
      row("生效方式", text(activation)),
      row("具名例外", list(authorized.map((e) => text(String(e.title ?? e.id))))),
      row("完整限制声明", renderPlain(v)),
    ]),
  };
}

function exceptionEntry(context: ReadContext, node: ViewNode): Entry {
  const v = node.value;
  const effect = isRecord(v.effect) ? v.effect : {};
  const boundaryRef = refOf("boundary", v.boundary_ref);
  const targetBoundary = boundaryRef === null ? null : referenceEntry(context, boundaryRef);
  const conditionRef = refOf("condition", v.when);
  const conditionNode = nodeOf(context, conditionRef);
  const condition = conditionNode === undefined ? null : conditionEntry(conditionNode);
  const replacementNode = context.nodes.find((n) => n.role === "boundary" && isReplacement(n) && isRecord(n.activation) && n.activation.exception_ref === v.id);
  const replacement = replacementNode === undefined ? null : boundaryEntry(context, replacementNode);
  const scope = appliesToScope(context, v.applies_to);
  const rows: Row[] = [
    row("例外说明", textOr(v.statement)),
    row("改变哪条限制", textOr(targetBoundary?.title ?? boundaryRef?.id)),
    row("适用范围", scope.content as ContentNode),
    row("何时可以适用", text(condition === null ? "条件正文尚未读取" : String(condition.reading))),
    row(
      "作用",
      text(effect.kind === "waive" ? "豁免目标限制；其他限制继续适用" : effect.kind === "replace_limit" ? "以指定限制替代目标；其他限制继续适用" : NOT_PROVIDED),
    ),
  ];
  if (effect.kind === "replace_limit") rows.push(row("替代限制", replacement === null ? text("替代限制正文尚未读取") : replacement.content));
  rows.push(row("条件评价", text("当前尚未评价；不能据此认定例外已经生效")), row("完整例外声明", renderPlain(v)));
  return {
    ...plainCopy(v),
    id: String(v.id),
    target: node.target,
    owner: node.owner,
    appliesTo: plainCopy(v.applies_to ?? null),
    scope,
    targetBoundary,
    condition,
    replacement,
    evaluation: "not-evaluated",
    data: plainCopy(v),
    content: record(rows),
  };
}

function misuseEntry(node: ViewNode): Entry {
  const v = node.value;
  return {
    ...plainCopy(v),
    id: String(v.id),
    target: node.target,
    owner: node.owner,
    data: plainCopy(v),
    content: record([row("误用提醒", textOr(v.statement)), row("完整误用声明", renderPlain(v))]),
  };
}

function revisionEntry(context: ReadContext, node: ViewNode): Entry {
  const v = node.value;
  const actors = strings(v.actor_refs).map((id) => actorName(context, id));
  const rows: Row[] = [
    row("版本", renderPlain(v.version)),
    row("判断版本", renderPlain(v.judgment_version)),
    row("声明时间", renderPlain(v.at)),
    row("修订说明", renderPlain(v.summary)),
    row("涉及内容", renderPlain(v.affected_refs ?? [])),
    row("修订主体", list(actors.map(text))),
  ];
  if (v.previous !== undefined) rows.push(row("上一条修订", renderPlain(v.previous)));
  rows.push(row("完整修订声明", renderPlain(v)));
  return {
    id: String(v.id),
    version: v.version ?? null,
    judgmentVersion: v.judgment_version ?? null,
    at: v.at ?? null,
    summary: v.summary ?? null,
    affected: plainCopy(v.affected_refs ?? []),
    previous: plainCopy(v.previous ?? null),
    actors,
    data: plainCopy(v),
    content: record(rows),
  };
}

function resourceEntry(node: ViewNode): Entry {
  const v = node.value;
  return {
    id: String(v.id),
    entry: v.entry ?? null,
    digest: v.digest ?? null,
    mediaType: v.media_type ?? null,
    attachmentState: "not-read",
    data: plainCopy(v),
    content: record([
      row("文件条目", renderPlain(v.entry)),
      row("媒体类型", renderPlain(v.media_type)),
      row("声明摘要", renderPlain(v.digest)),
      row("附件内容", text("这里只读取了资源声明，附件内容尚未读取")),
      row("完整资源声明", renderPlain(v)),
    ]),
  };
}

function reasonEntry(node: ViewNode): Entry {
  const v = node.value;
  return {
    id: String(v.id),
    label: termLabel(v.role),
    statement: v.statement ?? null,
    data: plainCopy(v),
    content: record([row("理由", textOr(v.statement)), row("理由作用", text(termLabel(v.role))), row("完整理由声明", renderPlain(v))]),
  };
}

function relationEntry(context: ReadContext, relation: JsonRecord): Entry {
  const participants = (Array.isArray(relation.participants) ? relation.participants : []).filter(isRecord);
  const owners = participants.map((p) => String(p.judgment_ref));
  return {
    id: String(relation.id),
    owners,
    roles: participants.map((p) => termRecord(p.role)),
    data: plainCopy(relation),
    content: record([
      row("关系", text(termRecord(relation.kind).label)),
      row("说明", textOr(relation.statement)),
      row("参与议题", list(owners.map((id) => text(questionOf(context, id) ?? id)))),
      row("完整关系声明", renderPlain(relation)),
    ]),
  };
}

function producerJudgmentId(v: JsonRecord): string | null {
  const producer = isRecord(v.producer) ? v.producer : {};
  return producer.kind === "judgment_result" ? (adoptedJudgmentRef(producer.judgment_ref)?.id ?? null) : null;
}

function dependencyEntry(context: ReadContext, node: ViewNode): Entry {
  const v = node.value;
  const id = String(v.id);
  const consumer = refOf("judgment", v.consumer_judgment_ref)?.id ?? null;
  const producer = producerJudgmentId(v);
  const producerTitle = producer !== null ? questionOf(context, producer) : isRecord(v.producer) ? (refOf("source", v.producer.source_ref)?.id ?? null) : null;
  const consumerTitle = consumer !== null ? questionOf(context, consumer) : null;
  const handle = handleIdOf(context, { kind: "dependency", id });
  const required = v.required === true ? "必要上下文" : v.required === false ? "按需上下文" : NOT_PROVIDED;
  return {
    id,
    target: { kind: "dependency", id },
    title: producerTitle !== null && consumerTitle !== null ? `${producerTitle} → ${consumerTitle}` : id,
    statement: v.purpose ?? null,
    required: v.required ?? null,
    producerJudgmentId: producer,
    consumerJudgmentId: consumer,
    ownerJudgmentIds: [consumer, producer].filter((j): j is string => j !== null),
    body: null,
    expansionId: handle,
    state: handle !== null ? "not-fetched" : "declared",
    data: plainCopy(v),
    content: record([
      row("用途", textOr(v.purpose)),
      row("提供方", textOr(producerTitle ?? undefined)),
      row("使用问题", textOr(consumerTitle ?? undefined)),
      row("读取要求", text(required)),
      row("完整依赖声明", renderPlain(v)),
    ]),
  };
}

function resultContractEntry(node: ViewNode): Entry {
  const v = node.value;
  return {
    id: String(v.id),
    target: node.target,
    state: "supplied",
    data: plainCopy(v),
    content: record([
      row("结果形态", text(termRecord(v.form).label)),
      row("结构", renderPlain(v.shape)),
      row("最少数量", renderPlain(v.minimum)),
      row("最多数量", renderPlain(v.maximum)),
      row("允许的结果类型", list((Array.isArray(v.allowed_result_types) ? v.allowed_result_types : []).map((t) => text(termRecord(t).label)))),
      row("完整结果合同", renderPlain(v)),
    ]),
  };
}

/** One result of an example; `siblings` are the example's other results, for the compared expectation. */
function exampleResultEntry(context: ReadContext, result: JsonRecord, siblings: ReadonlyMap<string, JsonRecord> = new Map()): Entry {
  const id = String(result.id);
  const kind = typeof result.kind === "string" ? result.kind : "";
  const base = { id, kind, label: resultKindLabel(kind), target: { kind: "example_result", id }, data: plainCopy(result) };
  if (kind === "expected" || kind === "observed") {
    const rows: Row[] = [row("类别", text(resultKindLabel(kind))), row("内容", renderSemantic(result.value))];
    const compared = typeof result.comparison_ref === "string" ? siblings.get(result.comparison_ref) : undefined;
    if (result.comparison_ref !== undefined) rows.push(row("对照的预期", compared === undefined ? text("对应预期结果尚未读取") : renderSemantic(compared.value)));
    rows.push(row("结果合同", renderPlain(result.contract_ref)), row("完整结果声明", renderPlain(result)));
    return {
      ...base,
      value: plainCopy(result.value ?? null),
      contract: result.contract_ref ?? null,
      comparisonRef: result.comparison_ref ?? null,
      comparison: compared === undefined ? null : plainCopy(compared.value ?? null),
      content: record(rows),
    };
  }
  if (kind === "disposition") {
    return {
      ...base,
      statement: result.statement ?? null,
      content: record([row("类别", text(resultKindLabel(kind))), row("处置说明", textOr(result.statement)), row("完整结果声明", renderPlain(result))]),
    };
  }
  if (kind === "partial") {
    const outcome = isRecord(result.outcome) ? result.outcome : result;
    const confirmed = (Array.isArray(outcome.confirmed) ? outcome.confirmed : []).filter(isRecord).map((c) => ({
      producer: plainCopy(c.producer ?? null),
      entryRefs: strings(c.entry_refs),
      value: plainCopy(c.value ?? null),
    }));
    const pending = strings(outcome.pending);
    const observationKind = result.observation_kind ?? outcome.observation_kind ?? null;
    const statement = result.statement ?? outcome.statement ?? null;
    return {
      ...base,
      observationKind,
      statement,
      policyRef: outcome.policy_ref ?? null,
      confirmed,
      pending,
      itemContract: outcome.item_contract_ref ?? null,
      content: record([
        row("类别", text("部分结果")),
        row("结果性质", text(resultKindLabel(observationKind))),
        row("部分结果说明", textOr(statement)),
        row(
          "此声明已给出的条目",
          list(confirmed.map((c) => record([row("产生者", renderPlain(c.producer)), row("条目", list(c.entryRefs.map(text))), row("内容", renderSemantic(c.value))]))),
        ),
        row("尚待确定的条目", list(pending.map(text))),
        row("采用的规则", renderPlain(outcome.policy_ref)),
        row("条目结果合同", renderPlain(outcome.item_contract_ref)),
        row("完整结果声明", renderPlain(result)),
      ]),
    };
  }
  void context;
  return { ...base, content: record([row("类别", text(resultKindLabel(kind))), row("完整结果声明", renderPlain(result))]) };
}

function exampleEntry(context: ReadContext, node: ViewNode): Entry {
  const v = node.value;
  const id = String(v.id);
  const owned = context.nodes.filter((n) => n.role === "example_result" && n.owner.kind === "example" && n.owner.id === id).map((n) => n.value);
  const results = new Map<string, JsonRecord>();
  for (const r of [...(Array.isArray(v.results) ? v.results.filter(isRecord) : []), ...owned]) results.set(String(r.id), r);
  const resultEntries = [...results.values()].map((r) => exampleResultEntry(context, r, results));
  const adoptions = (Array.isArray(v.adopted_judgments) ? v.adopted_judgments : []).map((a) => {
    const ref: PlainRef = adoptedJudgmentRef(a) ?? { kind: "judgment", id: "" };
    const local = entryState(context, ref) !== "external-not-read";
    return { judgmentId: ref.id, local, asset: ref.asset ?? null, question: local ? questionOf(context, ref.id) : null };
  });
  const materials = refsOf("material", v.material_refs).map((r) => nodeOf(context, r)).filter((n) => n !== undefined).map((n) => materialEntry(context, n));
  const sources = refsOf("source", v.source_refs).map((r) => nodeOf(context, r)).filter((n) => n !== undefined).map((n) => sourceEntry(n));
  const adoptionRows = adoptions.map((a) => {
    const rows: Row[] = [row("判断", textOr(a.question ?? a.judgmentId)), row("资产身份", renderPlain(a.asset))];
    if (!a.local) rows.push(row("外部判断正文", text("未读取外部判断；这里只保留作者采用的固定版本引用")));
    return record(rows);
  });
  const content = record([
    row("示例名称", textOr(v.title)),
    row("示例类别", text(resultKindLabel(v.kind))),
    row("情境与假设", renderPlain(v.context)),
    row("示例输入", renderPlain(v.input_refs ?? [])),
    row("应用说明", renderPlain(v.application)),
    row("关联判断", list(adoptionRows)),
    row("结果声明", list(resultEntries.map((r) => r.content))),
    row("已读取的示例材料", list(materials.map((m) => m.content))),
    row("已读取的来源身份", list(sources.map((s) => s.content))),
    row("完整示例声明", renderPlain(v)),
  ]);
  const target = { kind: "example", id };
  return {
    id,
    target,
    title: v.title ?? id,
    kind: v.kind ?? null,
    context: v.context ?? null,
    application: v.application ?? null,
    results: [...results.values()].map((r) => plainCopy(r)),
    inputRefs: plainCopy(v.input_refs ?? []),
    inputs: plainCopy(v.inputs ?? []),
    adoptedJudgments: plainCopy(v.adopted_judgments ?? []),
    adoptions,
    resultEntries,
    materials,
    sources,
    content,
    body: { kind: "public-current-expansion", target, content },
    expansionId: null,
    state: "supplied",
    data: plainCopy(v),
  };
}

/** An entry standing for a target that a handle can fetch. */
function deferredEntry(context: ReadContext, handle: JsonRecord): Entry {
  const target = isRecord(handle.target) ? handle.target : {};
  const id = String(target.id);
  const indexed = indexEntryOf(context, { kind: String(target.kind), id });
  return {
    id,
    target: plainCopy(target),
    title: typeof indexed?.display_name === "string" ? indexed.display_name : id,
    expansionId: handle.handle_id ?? null,
    body: null,
    state: "not-fetched",
    anchor: sharedCopy(context, handle.anchor ?? null),
    origin: sharedCopy(context, handle.origin ?? null),
    content: text("尚未加载"),
  };
}

/** An entry for a reference, saying whether its object is here, fetchable, missing or external. */
function referenceEntry(context: ReadContext, ref: PlainRef): Entry {
  const state = entryState(context, ref);
  const title = targetTitle(context, ref) ?? ref.id;
  return {
    id: ref.id,
    target: plainCopy(ref) as unknown as JsonRecord,
    title,
    state,
    expansionId: state === "not-fetched" ? handleIdOf(context, ref) : null,
    content: text(title),
  };
}

/** The entry of any delivered node, by its role, with its place and an inline body. */
function genericEntry(context: ReadContext, node: ViewNode): Entry {
  let entry: Entry;
  switch (node.role) {
    case "material":
      entry = materialEntry(context, node);
      break;
    case "shared_declaration":
      entry = sharedDeclarationEntry(context, node);
      break;
    case "source_use":
      entry = sourceUseEntry(context, node);
      break;
    case "revision":
      entry = revisionEntry(context, node);
      break;
    case "resource":
      entry = resourceEntry(node);
      break;
    case "boundary":
      entry = boundaryEntry(context, node);
      break;
    case "exception":
      entry = exceptionEntry(context, node);
      break;
    case "misuse":
      entry = misuseEntry(node);
      break;
    case "example":
      entry = exampleEntry(context, node);
      break;
    case "result_contract":
      entry = resultContractEntry(node);
      break;
    case "example_result":
      entry = exampleResultEntry(context, node.value);
      break;
    case "source":
      entry = sourceEntry(node);
      break;
    default:
      entry = { id: String(node.target.id), content: renderPlain(node.value) };
  }
  const title = targetTitle(context, node.target) ?? String(node.target.id);
  return {
    ...entry,
    id: String(node.target.id),
    target: plainCopy(node.target) as unknown as JsonRecord,
    owner: plainCopy(node.owner) as unknown as JsonRecord,
    title,
    state: "supplied",
    bodyDelivery: "inline",
    expansionId: null,
    body: { kind: "public-current-expansion", target: plainCopy(node.target), content: entry.content },
  };
}

/** Merges entries with the same key: the one with a body wins, owner ids are united. */
function mergeEntries(entries: readonly Entry[], keyOf: (e: Entry) => string = (e) => `${JSON.stringify(e.target ?? null)}|${e.id}`): Entry[] {
  const out = new Map<string, Entry>();
  for (const entry of entries) {
    const key = keyOf(entry);
    const previous = out.get(key);
    if (previous === undefined) {
      out.set(key, entry);
      continue;
    }
    const keep = (previous.body === null || previous.body === undefined) && entry.body !== null && entry.body !== undefined ? entry : previous;
    const owners = [...new Set([...strings(previous.ownerJudgmentIds), ...strings(entry.ownerJudgmentIds)])];
    out.set(key, owners.length > 0 ? { ...keep, ownerJudgmentIds: owners } : keep);
  }
  return [...out.values()];
}

export {
  appliesToScope,
  appliesToJudgment,
  appliesToAsset,
  actorName,
  materialEntry,
  sourceEntry,
  sourceUseEntry,
  conditionEntry,
  sharedDeclarationEntry,
  boundaryEntry,
  exceptionEntry,
  misuseEntry,
  revisionEntry,
  resourceEntry,
  reasonEntry,
  relationEntry,
  dependencyEntry,
  resultContractEntry,
  exampleResultEntry,
  exampleEntry,
  deferredEntry,
  referenceEntry,
  genericEntry,
  mergeEntries,
  isReplacement,
  producerJudgmentId,
  refsOf,
  strings,
};
export type { Entry };
