// The asset view model: built once from the whole-document read when a
// document opens. It carries what the reader sees about the document itself
// (title, catalog, creator, declarations, the asset-wide restrictions,
// metadata, states) and is handed to the other builders as their context.

import { declarationRecord, list, record, renderHistory, renderPlain, renderScope, row, text, type ContentNode } from "./content-tree";
import { isRecord, type JsonRecord } from "../model/model";
import { coordinates, dataBlock, nodesByRole, readContext, records, unavailable, type ReadContext, type ViewNode } from "./view-context";
import {
  actorName,
  appliesToAsset,
  boundaryEntry,
  conditionEntry,
  exceptionEntry,
  isReplacement,
  misuseEntry,
  mergeEntries,
  refsOf,
  strings,
  type Entry,
} from "./view-entries";
import { label } from "./view-labels";
import { plainCopy } from "./plain-copy";

const ABSENT = Object.freeze({ state: "absent", label: "当前读取未提供此声明", items: [], statements: [], content: text("当前读取未提供此声明") });

function wholeRead(context: ReadContext): boolean {
  const mode = context.envelope.mode;
  return mode === "whole_asset" || (mode === undefined && (context.content.selected === null || context.content.selected === undefined));
}

function assetOwned(context: ReadContext, role: string): ViewNode[] {
  return nodesByRole(context, role).filter((n) => n.owner.kind === "asset");
}

function deferredCount(context: ReadContext, kind: string): number {
  return context.index.filter((e) => {
    if (!isRecord(e.target) || e.target.kind !== kind || !isRecord(e.owner) || e.owner.kind !== "asset") return false;
    return !context.nodes.some((n) => n.target.kind === kind && n.target.id === (e.target as JsonRecord).id);
  }).length;
}

/** The asset-wide boundaries: entries, their declaration and how much of them this read holds. */
function boundaryRestrictions(context: ReadContext, declaration: JsonRecord): JsonRecord {
  const declared = isRecord(declaration.declarations) ? declaration.declarations.boundaries : undefined;
  const record_ = declarationRecord(declared);
  const items = assetOwned(context, "boundary")
    .filter((n) => !isReplacement(n) && appliesToAsset(n.value.applies_to))
    .map((n) => boundaryEntry(context, n));
  const deferred = deferredCount(context, "boundary");
  const present = nodesByRole(context, "boundary").length > 0;
  const provided = record_.state === "provided";
  let bodyState = deferred > 0 || !present ? "not-fetched" : "supplied";
  if (!provided) bodyState = "not-applicable";
  let content: ContentNode;
  if (items.length > 0) content = list(items.map((e) => e.content));
  else if (!provided) content = record_.content;
  else content = text(deferred > 0 || !present ? "限制正文尚未完整读取" : "已读取的限制仅适用于指定判断");
  return { ...record_, representation: "declaration", items, deferredCount: deferred, bodyState, content };
}

const COLLECTION_LABELS: Readonly<Record<string, string>> = {
  provided: "已提供",
  deferred: "正文与适用范围尚未完整读取",
  empty: "没有全局条目",
  unavailable: "本次读取未完整提供此集合",
};

/** Exceptions and misuse warnings of the whole asset, as a collection. */
function collection(context: ReadContext, kind: string, items: Entry[]): JsonRecord {
  const deferred = deferredCount(context, kind);
  const whole = wholeRead(context);
  const state = items.length > 0 ? "provided" : deferred > 0 ? "deferred" : whole ? "empty" : "unavailable";
  const stateLabel = COLLECTION_LABELS[state]!;
  return {
    state,
    label: stateLabel,
    representation: "collection",
    items,
    deferredCount: deferred,
    bodyState: deferred > 0 ? "not-fetched" : whole ? "supplied" : "unavailable",
    content: items.length > 0 ? list(items.map((e) => e.content)) : text(stateLabel),
  };
}

/** Boundaries, exceptions, misuse and the conditions of those exceptions, for the whole asset. */
function restrictions(context: ReadContext, declaration: JsonRecord): JsonRecord {
  const boundaries = boundaryRestrictions(context, declaration);
  const exceptionNodes = assetOwned(context, "exception").filter((n) => appliesToAsset(n.value.applies_to));
  const exceptions = collection(context, "exception", exceptionNodes.map((n) => exceptionEntry(context, n)));
  const misuse = collection(context, "misuse", assetOwned(context, "misuse").map((n) => misuseEntry(n)));
  const authorised = (boundaries.items as Entry[]).flatMap((b) => refsOf("exception", b.exceptionRefs));
  const exceptionValues = [
    ...exceptionNodes.map((n) => n.value),
    ...authorised.map((ref) => context.nodes.find((n) => n.target.kind === "exception" && n.target.id === ref.id)?.value).filter(isRecord),
  ];
  const conditions = mergeEntries(
    exceptionValues
      .map((e) => refsOf("condition", [e.when])[0])
      .map((ref) => (ref === undefined ? undefined : context.nodes.find((n) => n.target.kind === "condition" && n.target.id === ref.id)))
      .filter((n) => n !== undefined)
      .map((n) => conditionEntry(n)),
    (e) => e.id,
  );
  return { boundaries, exceptions, misuse, conditions };
}

function creatorOf(context: ReadContext, declaration: JsonRecord): JsonRecord {
  const attributions = isRecord(declaration.attributions) ? declaration.attributions : null;
  const provided = attributions?.state === "provided" ? records(attributions.value) : null;
  const creators = (provided ?? []).filter((a) => a.role === "creator");
  const actorIds = [...new Set(creators.flatMap((a) => strings(a.actor_ids)))];
  let state: unknown;
  if (creators.length > 0) state = "provided";
  else if (provided !== null) state = "absent";
  else state = attributions?.state ?? "absent";
  return {
    state,
    label: actorIds.length > 0 ? actorIds.map((id) => actorName(context, id)).join("、") : "当前读取未提供创建者",
    actorIds,
    claims: creators.map((a) => a.statement).filter((s) => typeof s === "string"),
  };
}

function attributionClaims(context: ReadContext, declaration: JsonRecord, role: string): JsonRecord {
  const attributions = isRecord(declaration.attributions) ? declaration.attributions : null;
  const items = attributions?.state === "provided" ? records(attributions.value).filter((a) => a.role === role) : [];
  if (items.length === 0) return { ...ABSENT };
  const contents = items.map((a) =>
    record([
      row("主体", text(strings(a.actor_ids).map((id) => actorName(context, id)).join("、"))),
      row("声明", renderPlain(a.statement)),
      row("完整归属声明", renderPlain(a)),
    ]),
  );
  return { state: "provided", label: label("provided"), items: plainCopy(items), statements: items.map((a) => a.statement).filter((s) => typeof s === "string"), content: list(contents) };
}

function providedDeclaration(value: unknown, content: ContentNode, statements: string[] = []): JsonRecord {
  if (value === undefined || value === null) return { ...ABSENT };
  return { state: "provided", label: label("provided"), items: [], statements, content };
}

function fileRecord(file: unknown): JsonRecord | null {
  if (!isRecord(file)) return null;
  const copy: JsonRecord = { ...file };
  const bytes = file.bytes;
  if (bytes instanceof Uint8Array || bytes instanceof ArrayBuffer) copy.bytes = bytes.byteLength;
  return plainCopy(copy);
}

/** The asset view model of a whole-document envelope. */
function buildAssetViewModel(envelope: unknown, file: unknown = null, permissionEnd: number | null = null): JsonRecord {
  return assetModel(envelope, file, permissionEnd, true);
}

/**
 * The same model without its data block (the raw copies of the envelope's
 * members, the asset index among them), for a builder that reads only its
 * declarations and catalog: the copies would be thrown away.
 */
function buildAssetViewModelWithoutData(envelope: unknown): JsonRecord {
  return assetModel(envelope, null, null, false);
}

function assetModel(envelope: unknown, file: unknown, permissionEnd: number | null, withData: boolean): JsonRecord {
  const context = readContext(envelope);
  const declarationNode = context.nodes.find((n) => n.role === "asset_declaration");
  if (declarationNode === undefined) unavailable("current-asset-declaration-unavailable");
  const declaration = declarationNode.value;
  const env = context.envelope;
  const asset = isRecord(env.asset) ? env.asset : {};
  const id = asset.asset_id ?? declaration.asset_id;
  const version = asset.asset_version ?? declaration.version;
  const hasTitle = typeof declaration.title === "string" && declaration.title !== "";
  const states = isRecord(env.states) ? env.states : {};
  const content = context.content;
  const provenance = isRecord(content.provenance) ? content.provenance : {};
  const risk = declaration.content_risk;
  const restricted = restrictions(context, declaration);
  const scope = declaration.scope;

  return {
    publicRead: true,
    currentRead: true,
    line: "current",
    scope: "asset",
    id,
    version,
    title: hasTitle ? declaration.title : id,
    titleOrigin: hasTitle ? "public.asset_declaration.title" : "asset_id",
    summary: typeof declaration.summary === "string" ? declaration.summary : "",
    catalog: records(content.catalog).map((item) => ({
      id: item.judgment_id,
      question: item.focus,
      states: plainCopy(states),
      parentRef: item.parent_ref ?? null,
    })),
    file: fileRecord(file),
    actors: nodesByRole(context, "actor").map((n) => plainCopy(n.value)),
    creator: creatorOf(context, declaration),
    declarations: {
      scope: providedDeclaration(scope, renderScope(scope), isRecord(scope) && typeof scope.statement === "string" ? [scope.statement] : []),
      highestQuestion: declarationRecord(isRecord(declaration.declarations) ? declaration.declarations.highest_question : undefined),
      worldview: { ...ABSENT },
      valueOrder: { ...ABSENT },
      role: { ...ABSENT },
      boundaries: restricted.boundaries,
      exceptions: restricted.exceptions,
      misuse: restricted.misuse,
      cohesion: providedDeclaration(declaration.cohesion, renderPlain(declaration.cohesion)),
      rightsHolders: attributionClaims(context, declaration, "rights_holder"),
      representationClaims: attributionClaims(context, declaration, "representative"),
    },
    conditions: restricted.conditions,
    metadata: {
      assetId: declaration.asset_id ?? id,
      assetUid: declaration.asset_uid ?? null,
      assetType: declaration.asset_type ?? null,
      version: declaration.version ?? version,
      judgmentVersion: declaration.judgment_version ?? null,
      createdAt: declaration.created_at ?? null,
      updatedAt: declaration.updated_at ?? null,
      languages: plainCopy(declaration.languages ?? []),
      description: declaration.description ?? null,
      keywords: plainCopy(declaration.keywords ?? []),
    },
    contentRisk:
      typeof risk === "string" ? { state: "provided", value: risk, label: label(risk) } : { state: "absent", value: null, label: "未声明内容风险" },
    license: renderPlain(declaration.license),
    history: renderHistory(declaration.history),
    lineage: renderPlain(declaration.lineage),
    assessment: renderPlain(env.assessment),
    verification: renderPlain(env.verification),
    readStates: renderPlain(env.states),
    states: plainCopy(states),
    coordinates: coordinates(env),
    provenance: {
      state: provenance.confirmation ?? "not_evaluated",
      claims: strings(provenance.declarations)
        .map((nodeId) => context.nodes.find((n) => n.id === nodeId)?.value.statement)
        .filter((s) => typeof s === "string"),
    },
    readPermission: {
      state: states.read_permission ?? null,
      expiresAt: typeof permissionEnd === "number" && Number.isFinite(permissionEnd) ? new Date(permissionEnd).toISOString() : null,
    },
    actionPermission: { state: states.action_authorization ?? null },
    runtime: { state: "not-run", label: "仅阅读文件声明，未运行判断或外部评价" },
    budget: plainCopy(env.budget ?? null),
    missing: plainCopy(content.missing ?? []),
    publicDetails: record([
      row("资产声明", renderPlain(declaration)),
      row("读取状态", renderPlain(env.states)),
      row("来源声明", renderPlain(content.provenance)),
      row("摘要与比较状态", renderPlain(env.digests)),
    ]),
    ...(withData
      ? {
          data: {
            ...dataBlock(env),
            assetDeclaration: plainCopy(declaration),
            history: plainCopy(declaration.history ?? null),
            lineage: plainCopy(declaration.lineage ?? null),
            attributions: plainCopy(declaration.attributions ?? null),
          },
        }
      : {}),
  };
}

export { buildAssetViewModel, buildAssetViewModelWithoutData, restrictions, wholeRead };
