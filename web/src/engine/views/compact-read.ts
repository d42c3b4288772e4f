// The compact read: a body model view turned into a small, pruned record of
// judgments and their surroundings, or of one targeted object, within an
// optional byte budget. Degrading never drops the selected judgments'
// bodies, the asset-level boundaries and misuse, or conflict and qualify
// relations.

import { isRecord, type JsonRecord } from "../model/model";
import { MODEL_VIEW_CONTRACT } from "./model-view";
import { drop, withinBudget, type Tier } from "./projection-budget";
import { COMPACT_READ_CONTRACT, argumentError, budgetOptions, idOf, prune, type BudgetOptions } from "./projection-common";
import {
  adoptedJudgmentRef,
  extractReadingSections,
  getAssetOverviewMetadata,
  getCatalogOrientation,
  normalizeDeferredDisplayName,
} from "../model/reading-aids";

type Json = JsonRecord;

interface CompactOptions {
  readonly maxBytes?: number;
  readonly budgetStrategy?: "reject" | "degrade";
  readonly includeHandles?: boolean;
  readonly maxInlineBrakeHops?: number;
  readonly target?: { readonly kind: string; readonly id: string };
  readonly envelope?: unknown;
  readonly orientation?: unknown;
}

const BRAKE_KINDS: ReadonlySet<string> = new Set(["conflict", "qualify"]);

function list(value: unknown): Json[] {
  return Array.isArray(value) ? value.filter(isRecord) : [];
}

function termOf(value: unknown): string | null {
  if (typeof value === "string") return value;
  return isRecord(value) && typeof value.term === "string" ? value.term : null;
}

function participants(relation: Json): Array<{ id: string; role: string | null }> {
  return list(relation.participants).map((p) => ({ id: idOf(p.judgment_ref) ?? "", role: termOf(p.role) }));
}

/** Nodes grouped by role and value id, the first of each kept. */
class NodeTable {
  readonly #byRole = new Map<string, Map<string, Json>>();

  constructor(nodes: readonly Json[]) {
    for (const node of nodes) {
      const role = String(node.role);
      const value = isRecord(node.value) ? node.value : {};
      const id = typeof value.id === "string" ? value.id : isRecord(node.target) ? String(node.target.id) : String(node.id);
      const table = this.#byRole.get(role) ?? new Map<string, Json>();
      if (!table.has(id)) table.set(id, node);
      this.#byRole.set(role, table);
    }
  }

  nodes(role: string): Json[] {
    return [...(this.#byRole.get(role)?.values() ?? [])];
  }

  values(role: string): Json[] {
    return this.nodes(role).map((n) => (isRecord(n.value) ? n.value : {}));
  }

  node(role: string, id: string): Json | undefined {
    return this.#byRole.get(role)?.get(id);
  }
}

function checkOptions(options: CompactOptions): BudgetOptions {
  const budget = budgetOptions(options as unknown as Json);
  const hops = options.maxInlineBrakeHops;
  if (hops !== undefined && (!Number.isSafeInteger(hops) || hops < 1)) throw argumentError("maxInlineBrakeHops must be a positive safe integer");
  const target = options.target;
  if (target !== undefined && (!isRecord(target) || typeof target.kind !== "string" || target.kind === "" || typeof target.id !== "string" || target.id === "")) {
    throw argumentError("target must be an object with non-empty string kind and id");
  }
  return budget;
}

function isBodyModelView(value: unknown): value is Json & { content: Json } {
  return (
    isRecord(value) &&
    value.view_contract === MODEL_VIEW_CONTRACT &&
    value.view === "body" &&
    (value.status === "ready" || value.status === "catalog_only") &&
    isRecord(value.content)
  );
}

function coreText(judgment: Json): string | null {
  const core = isRecord(judgment.core_expression) ? judgment.core_expression : {};
  if (core.kind === "authored" && typeof core.statement === "string") return core.statement;
  const result = isRecord(judgment.result) && isRecord(judgment.result.value) ? judgment.result.value : {};
  return core.kind === "result_text" && result.kind === "text" && typeof result.value === "string" ? result.value : null;
}

/** A judgment node as a compact record; reduced members keep their markers. */
function compactJudgment(node: Json, includeHandles: boolean): Json {
  const value = isRecord(node.value) ? node.value : {};
  const body: Json = { ...structuredClone(value) };
  for (const key of ["result_contract", "method_interpretation", "id", "focus"]) delete body[key];
  const result = isRecord(value.result) && isRecord(value.result.value) ? value.result.value : null;
  if (result !== null && result.kind === "text" && result.value === coreText(value)) delete body.result;
  const out: Json = { id: value.id ?? (isRecord(node.target) ? node.target.id : null), focus: value.focus };
  if (typeof node.state === "string") out.state = node.state;
  if (includeHandles && typeof node.handle_id === "string") out.handle_id = node.handle_id;
  out.body = prune(body) ?? {};
  return out;
}

interface Hop {
  readonly id: string;
  readonly hop: number;
}

/** Hop counts from the selected judgments: brake edges first, then the undirected relation graph. */
function hopCounts(selected: readonly string[], relations: readonly Json[], table: NodeTable): Map<string, number> {
  const brake = new Map<string, Set<string>>();
  const loose = new Map<string, Set<string>>();
  const add = (map: Map<string, Set<string>>, from: string, to: string): void => {
    if (from === "" || to === "" || from === to) return;
    const set = map.get(from) ?? new Set<string>();
    set.add(to);
    map.set(from, set);
  };
  for (const relation of relations) {
    const kind = termOf(relation.kind);
    const members = participants(relation);
    for (const a of members) for (const b of members) if (a !== b) add(loose, a.id, b.id);
    if (kind === "conflict") for (const a of members) for (const b of members) if (a !== b) add(brake, a.id, b.id);
    const qualifier = members.find((m) => m.role === "qualifier");
    const qualified = members.find((m) => m.role === "qualified");
    if (qualifier !== undefined && qualified !== undefined) add(brake, qualified.id, qualifier.id);
    const supporter = members.find((m) => m.role === "supporter");
    if (supporter !== undefined) for (const m of members) if (m !== supporter) add(brake, m.id, supporter.id);
  }
  for (const judgment of table.values("judgment")) {
    const lifecycle = isRecord(judgment.lifecycle) ? judgment.lifecycle : {};
    for (const replacement of Array.isArray(lifecycle.superseded_by) ? lifecycle.superseded_by : [lifecycle.superseded_by]) {
      const id = idOf(replacement);
      if (id !== null) add(brake, String(judgment.id), id);
    }
  }
  for (const dependency of table.values("dependency")) {
    const producer = isRecord(dependency.producer) ? dependency.producer : {};
    const producerId = producer.kind === "judgment_result" ? (adoptedJudgmentRef(producer.judgment_ref)?.id ?? null) : null;
    const consumerId = idOf(dependency.consumer_judgment_ref);
    if (dependency.required === true && producerId !== null && consumerId !== null) {
      add(brake, consumerId, producerId);
      add(loose, consumerId, producerId);
      add(loose, producerId, consumerId);
    }
  }
  const walk = (edges: Map<string, Set<string>>): Map<string, number> => {
    const hops = new Map<string, number>(selected.map((id) => [id, 0]));
    const queue = [...selected];
    while (queue.length > 0) {
      const id = queue.shift() as string;
      for (const next of edges.get(id) ?? []) {
        if (hops.has(next)) continue;
        hops.set(next, (hops.get(id) as number) + 1);
        queue.push(next);
      }
    }
    return hops;
  };
  const out = walk(brake);
  for (const [id, hop] of walk(loose)) if (!out.has(id)) out.set(id, hop);
  return out;
}

function numberedSections(sections: readonly Json[], selected: ReadonlySet<string> | null): Json[] {
  const out: Json[] = [];
  sections.forEach((section, i) => {
    const n = i + 1;
    const ids = Array.isArray(section.judgment_ids) ? section.judgment_ids.filter((id): id is string => typeof id === "string") : [];
    if (selected !== null && !ids.some((id) => selected.has(id))) return;
    const record: Json = {
      id: section.id ?? `section:${n}`,
      number: section.number ?? String(n),
      title: section.title,
      range: section.range ?? null,
    };
    if (selected === null) record.judgment_ids = ids;
    out.push(record);
  });
  return out;
}

function assetRecord(fingerprint: Json, content: Json, orientation: Json | null, declaration: Json): Json {
  const overview = isRecord(content.catalog_overview) ? content.catalog_overview : {};
  const o = orientation ?? {};
  const asset: Json = { ...(isRecord(fingerprint.asset) ? structuredClone(fingerprint.asset) : {}) };
  const pick = (...values: unknown[]): unknown => values.find((v) => v !== undefined && v !== null);
  asset.asset_uid = pick(o.asset_uid, overview.asset_uid, declaration.asset_uid);
  asset.title = pick(overview.title, declaration.title);
  asset.summary = pick(o.summary, overview.summary, declaration.summary);
  asset.purpose = pick(o.purpose, overview.purpose);
  asset.scope = pick(o.scope, overview.scope);
  asset.languages = pick(o.languages, overview.languages);
  asset.creator = pick(o.creator, overview.creator);
  asset.license = pick(o.license, overview.license);
  asset.created_at = pick(o.created_at, overview.created_at, declaration.created_at);
  asset.updated_at = pick(o.updated_at, overview.updated_at, declaration.updated_at);
  const history = pick(o.history, overview.history);
  asset.history = isRecord(history) ? structuredClone(history) : undefined;
  return prune(asset) as Json;
}

function isAssetLevel(node: Json): boolean {
  const owner = isRecord(node.owner) ? node.owner : {};
  const activation = isRecord(node.activation) ? node.activation : {};
  return owner.kind === "asset" && activation.kind !== "exception";
}

function isBrake(relation: Json): boolean {
  return BRAKE_KINDS.has(termOf(relation.kind) ?? "");
}

function includedRestrictionIds(judgments: readonly Json[]): Set<string> {
  const ids = new Set<string>();
  for (const j of judgments) {
    const body = isRecord(j.body) ? j.body : {};
    for (const key of ["boundaries", "exceptions", "misuse"]) {
      const declared = isRecord(body[key]) ? (body[key] as Json).value : undefined;
      for (const item of list(declared)) if (typeof item.id === "string") ids.add(item.id);
    }
  }
  return ids;
}

interface Parts {
  readonly table: NodeTable;
  readonly content: Json;
  readonly relations: Json[];
  readonly declaration: Json;
  readonly includeHandles: boolean;
}

function head(view: Json, orientation: Json | null, declaration: Json): Json {
  const fingerprint = isRecord(view.fingerprint) ? view.fingerprint : {};
  const record: Json = {
    compact: COMPACT_READ_CONTRACT,
    view_contract: view.view_contract,
    view: view.view,
    status: view.status,
    request_id: fingerprint.request_id ?? null,
    snapshot_id: fingerprint.snapshot_id ?? null,
    asset: assetRecord(fingerprint, view.content as Json, orientation, declaration),
  };
  if (isRecord(fingerprint.trust)) record.trust = structuredClone(fingerprint.trust);
  if (isRecord(fingerprint.attested)) record.attested = structuredClone(fingerprint.attested);
  return record;
}

function sourcesAround(parts: Parts, targets: ReadonlySet<string>): { uses: Json[]; sources: Json[] } {
  const uses = parts.table.values("source_use").filter((u) => targets.has(idOf(u.target_ref) ?? ""));
  const sourceIds = new Set(uses.map((u) => idOf(u.source_ref)));
  return { uses, sources: parts.table.values("source").filter((s) => sourceIds.has(String(s.id))) };
}

/** The record for one targeted object. */
function targetedRecord(record: Json, parts: Parts, target: { kind: string; id: string }): Json {
  record.expanded_target = { kind: target.kind, id: target.id };
  const { table } = parts;
  const role = target.kind === "contract" ? "result_contract" : target.kind;
  const node = table.node(role, target.id);
  if (node === undefined) {
    record.missing = [{ target: { kind: target.kind, id: target.id }, reason: "not_in_view" }];
    return record;
  }
  const value = isRecord(node.value) ? node.value : {};
  const around = (ids: string[]): void => {
    const { uses, sources } = sourcesAround(parts, new Set(ids));
    record.sources = sources;
    record.source_uses = uses;
  };
  switch (role) {
    case "example": {
      record.examples = [value];
      const materialIds = new Set((Array.isArray(value.material_refs) ? value.material_refs : []).map(idOf));
      record.materials = table.values("material").filter((m) => materialIds.has(String(m.id)));
      around([target.id, ...[...materialIds].filter((id): id is string => id !== null)]);
      break;
    }
    case "revision":
      record.revisions = [value];
      break;
    case "material":
      record.materials = [value];
      around([target.id]);
      break;
    case "shared_declaration":
      record.declarations = { shared_declarations: [value] };
      break;
    case "source":
      record.sources = [value];
      break;
    case "reason":
      record.reasons = [value];
      around([target.id]);
      break;
    case "judgment": {
      const judgment = compactJudgment(node, parts.includeHandles);
      record.judgments = [judgment];
      record.loaded_judgment_ids = [judgment.id];
      const conditionIds = new Set([
        ...(isRecord(value.formation_rule) && Array.isArray(value.formation_rule.condition_refs) ? value.formation_rule.condition_refs.map(idOf) : []),
        ...(isRecord(value.core_expression) && Array.isArray(value.core_expression.qualification_refs) ? value.core_expression.qualification_refs.map(idOf) : []),
      ]);
      record.declarations = {
        conditions: table.values("condition").filter((c) => conditionIds.has(String(c.id)) || (isRecord(c.owner_ref) && c.owner_ref.id === target.id)),
      };
      const reasons = table.values("reason").filter((r) => idOf(r.judgment_ref) === target.id);
      record.reasons = reasons;
      const materialIds = new Set((Array.isArray(value.material_refs) ? value.material_refs : []).map(idOf));
      record.materials = table.values("material").filter((m) => materialIds.has(String(m.id)));
      around([target.id, ...reasons.map((r) => String(r.id)), ...[...materialIds].filter((id): id is string => id !== null)]);
      const inside = includedRestrictionIds([judgment]);
      record.local_restrictions = ["boundary", "exception", "misuse"]
        .flatMap((r) => table.nodes(r))
        .filter((n) => n.owner_judgment_id === target.id && !inside.has(String((n.value as Json).id)))
        .map((n) => n.value);
      break;
    }
    default:
      record.expanded_item = { role: node.role, owner: node.owner ?? null, value, activation: node.activation ?? null };
  }
  return record;
}

/** The record of judgments and their surroundings. */
function judgmentsRecord(record: Json, parts: Parts, options: CompactOptions, metadata: Json | null): Json {
  const { table, content, relations, declaration, includeHandles } = parts;
  const catalogRead = (record.status as string) === "catalog_only";
  const selectedIds = isRecord(content.selected) && Array.isArray(content.selected.judgment_ids) ? content.selected.judgment_ids.filter((id): id is string => typeof id === "string") : [];
  const selection = selectedIds.length > 0 ? new Set(selectedIds) : null;
  const judgmentNodes = table.nodes("judgment");
  const main = selection === null ? judgmentNodes : selectedIds.map((id) => table.node("judgment", id)).filter((n) => n !== undefined);
  let related = selection === null ? [] : judgmentNodes.filter((n) => !selection.has(String((n.value as Json).id ?? (n.target as Json).id)));
  const folded: Json[] = [];
  if (options.maxInlineBrakeHops !== undefined && selection !== null) {
    const hops = hopCounts(selectedIds, relations, table);
    related = related.filter((n) => {
      const id = String((n.target as Json).id);
      const hop = hops.get(id);
      if (hop === undefined || hop <= (options.maxInlineBrakeHops as number)) return true;
      const entry: Json = { id, focus: (n.value as Json).focus, hop };
      if (includeHandles && typeof n.handle_id === "string") entry.handle_id = n.handle_id;
      folded.push(entry);
      return false;
    });
  }
  const foldedIds = new Set(folded.map((f) => String(f.id)));
  const judgments = main.map((n) => compactJudgment(n, includeHandles));
  const relatedJudgments = related.map((n) => compactJudgment(n, includeHandles));

  if (catalogRead) {
    const overview = isRecord(content.catalog_overview) ? content.catalog_overview : {};
    record.highest_question = overview.highest_question ?? metadata?.highest_question;
    record.value_order = metadata?.value_order;
    record.catalog = list(content.catalog).map((item) => prune({ judgment_id: item.judgment_id, focus: item.focus, lifecycle: item.lifecycle }));
  } else {
    record.judgments = judgments;
  }
  const overviewSections = isRecord(content.catalog_overview) && Array.isArray(content.catalog_overview.sections) ? list(content.catalog_overview.sections) : null;
  const sections = overviewSections ?? extractReadingSections(declaration) ?? list(metadata?.sections);
  record.sections = numberedSections(sections, selection);
  record.related_judgments = relatedJudgments;
  record.folded_transitive_judgments = folded;
  record.loaded_judgment_ids = [...judgments, ...relatedJudgments].map((j) => j.id);

  const declared = isRecord(declaration.declarations) ? structuredClone(declaration.declarations) : {};
  const assetBoundaries = table.nodes("boundary").filter(isAssetLevel).map((n) => n.value);
  const assetMisuse = table.nodes("misuse").filter(isAssetLevel).map((n) => n.value);
  record.declarations = {
    ...declared,
    boundaries: assetBoundaries.length > 0 ? { state: "provided", value: assetBoundaries } : declared.boundaries,
    misuse: assetMisuse.length > 0 ? { state: "provided", value: assetMisuse } : undefined,
    conditions: table.values("condition"),
    exceptions: table.values("exception"),
    shared_declarations: table.values("shared_declaration"),
  };

  let reasons = table.values("reason");
  let relationships = relations;
  let materials = table.values("material");
  const examples = table.values("example");
  if (selection !== null) {
    const selectedValues = main.map((n) => n.value as Json);
    const named = (key: string): Set<string> => new Set(selectedValues.flatMap((j) => (Array.isArray(j[key]) ? j[key].map(idOf) : [])).filter((id): id is string => id !== null));
    const reasonIds = named("reason_refs");
    reasons = reasons.filter((r) => reasonIds.has(String(r.id)) || selection.has(idOf(r.judgment_ref) ?? ""));
    const relatedIds = new Set(related.map((n) => String((n.target as Json).id)));
    relationships = relations.filter((r) => {
      const ids = participants(r).map((p) => p.id);
      if (ids.some((id) => selection.has(id))) return true;
      return isBrake(r) && ids.every((id) => selection.has(id) || relatedIds.has(id));
    });
    const materialIds = named("material_refs");
    for (const example of examples) for (const id of Array.isArray(example.material_refs) ? example.material_refs : []) materialIds.add(idOf(id) ?? "");
    materials = materials.filter((m) => {
      if (materialIds.has(String(m.id))) return true;
      return isRecord(m.applies_to) && m.applies_to.kind === "asset" && (m.kind === "foundation" || m.kind === "premise");
    });
  }
  const targets = new Set([
    ...main.map((n) => String((n.target as Json).id)),
    ...reasons.map((r) => String(r.id)),
    ...materials.map((m) => String(m.id)),
    ...examples.map((e) => String(e.id)),
  ]);
  const sourceUses = selection === null ? table.values("source_use") : table.values("source_use").filter((u) => targets.has(idOf(u.target_ref) ?? ""));
  const sourceIds = new Set(sourceUses.map((u) => idOf(u.source_ref)));
  const sources = selection === null ? table.values("source") : table.values("source").filter((s) => sourceIds.has(String(s.id)));
  const inside = includedRestrictionIds([...judgments, ...relatedJudgments]);
  const localRestrictions = ["boundary", "exception", "misuse"]
    .flatMap((role) => table.nodes(role))
    .filter((n) => !isAssetLevel(n) && !foldedIds.has(String(n.owner_judgment_id)) && !inside.has(String((n.value as Json).id)))
    .map((n) => n.value);

  record.relationships = relationships;
  record.reasons = reasons;
  record.materials = materials;
  record.examples = examples;
  record.revisions = table.values("revision");
  record.sources = sources;
  record.local_restrictions = localRestrictions;
  record.source_uses = sourceUses;
  record.dependencies = table.values("dependency");
  if (isRecord(content.deferred_summary)) {
    const summary = structuredClone(content.deferred_summary);
    summary.items = list(summary.items).map((item) => {
      const out: Json = { ...item, display_name: normalizeDeferredDisplayName(String(item.kind), String(item.id), item.display_name) };
      if (!includeHandles) delete out.handle_id;
      return out;
    });
    record.deferred_summary = summary;
    record.deferred_counts = { total: summary.total, ...(isRecord(summary.counts_by_kind) ? summary.counts_by_kind : {}) };
  } else if (isRecord(content.catalog_overview) && isRecord(content.catalog_overview.deferred_counts)) {
    record.deferred_counts = structuredClone(content.catalog_overview.deferred_counts);
  }
  record.missing = structuredClone(content.missing ?? []);
  return record;
}

function keepFor(target: CompactOptions["target"], kind: string): boolean {
  return target?.kind === kind;
}

function compactTiers(target: CompactOptions["target"]): Tier[] {
  return [
    {
      name: "tier5_auxiliary",
      steps: [
        (r) => {
          const asset = isRecord(r.asset) ? r.asset : undefined;
          const history = isRecord(asset?.history) ? (asset.history as Json) : undefined;
          return [
            ...drop(r, "deferred_summary"),
            ...drop(r, "sections"),
            ...drop(r, "sources"),
            ...drop(r, "source_uses"),
            ...drop(asset, "summary", "asset.summary"),
            ...drop(asset, "created_at", "asset.created_at"),
            ...drop(asset, "updated_at", "asset.updated_at"),
            ...drop(history, "statement", "asset.history.statement"),
          ];
        },
      ],
    },
    {
      name: "tier4_examples_and_background_materials",
      steps: [
        (r) => {
          const out = keepFor(target, "example") ? [] : drop(r, "examples");
          if (!keepFor(target, "material") && Array.isArray(r.materials)) {
            const named = new Set(
              list(r.judgments).flatMap((j) => {
                const core = isRecord(j.body) && isRecord((j.body as Json).core_expression) ? ((j.body as Json).core_expression as Json) : {};
                return (Array.isArray(core.qualification_refs) ? core.qualification_refs : []).map(idOf);
              }),
            );
            const kept = list(r.materials).filter((m) => named.has(String(m.id)));
            if (kept.length !== r.materials.length) {
              r.materials = kept;
              out.push("materials");
            }
          }
          return out;
        },
      ],
    },
    {
      name: "tier3_reasons_and_method_components",
      steps: [
        (r) => {
          const out = keepFor(target, "reason") ? [] : drop(r, "reasons");
          let reduced = false;
          for (const j of list(r.judgments)) {
            const body = isRecord(j.body) ? (j.body as Json) : {};
            if (isRecord(body.method) && Object.keys(body.method).some((k) => k !== "method")) {
              body.method = isRecord(body.method.method) ? { method: body.method.method } : {};
              reduced = true;
            }
          }
          if (reduced) out.push("judgments[].body.method.components");
          return out;
        },
      ],
    },
    {
      name: "tier2_support_and_complement_peers",
      steps: [
        (r) => {
          const out: string[] = [];
          const relationships = list(r.relationships);
          const brakeIds = new Set(relationships.filter(isBrake).flatMap((rel) => participants(rel).map((p) => p.id)));
          const related = list(r.related_judgments);
          const keptRelated = related.filter((j) => brakeIds.has(String(j.id)));
          if (keptRelated.length !== related.length) {
            out.push(`related_judgments:non_brake(${related.length - keptRelated.length})`);
            r.related_judgments = keptRelated;
            r.loaded_judgment_ids = [...list(r.judgments), ...keptRelated].map((j) => j.id);
          }
          const keptRelations = relationships.filter(isBrake);
          if (keptRelations.length !== relationships.length) {
            out.push(`relationships:non_brake(${relationships.length - keptRelations.length})`);
            r.relationships = keptRelations;
          }
          return out;
        },
      ],
    },
    {
      name: "tier1_worldview_and_peer_scope",
      steps: [
        (r) => {
          const out: string[] = [];
          const declarations = isRecord(r.declarations) ? (r.declarations as Json) : undefined;
          if (declarations !== undefined && Array.isArray(declarations.shared_declarations)) {
            const shared = list(declarations.shared_declarations);
            const kept = shared.filter((d) => d.kind !== "worldview");
            if (kept.length !== shared.length) {
              declarations.shared_declarations = kept;
              out.push("declarations.shared_declarations:worldview");
            }
          }
          out.push(...drop(declarations, "highest_question", "declarations.highest_question"));
          out.push(...drop(isRecord(r.asset) ? (r.asset as Json) : undefined, "purpose", "asset.purpose"));
          let peers = false;
          for (const j of list(r.related_judgments)) {
            const body = isRecord(j.body) ? (j.body as Json) : undefined;
            if (drop(body, "scope").length > 0) peers = true;
            if (drop(j, "handle_id").length > 0) peers = true;
          }
          if (peers) out.push("related_judgments[].body.scope", "related_judgments[].handle_id");
          return out;
        },
      ],
    },
  ];
}

/**
 * The compact record of a body model view; anything else comes back
 * unchanged. Budget failures are range errors with code
 * "READ_BUDGET_INSUFFICIENT".
 */
function compactReadResult(view: unknown, options: CompactOptions = {}): unknown {
  const budget = checkOptions(options);
  if (!isBodyModelView(view)) return view;
  const content = view.content;
  const table = new NodeTable([...list(content.declarations), ...list(content.closure)]);
  const declaration = (table.values("asset_declaration")[0] ?? {}) as Json;
  const orientation = (isRecord(options.orientation) ? options.orientation : null) ?? getCatalogOrientation(content);
  const metadata = getAssetOverviewMetadata(content);
  const orientationFields = orientation ?? (isRecord(metadata?.orientation) ? (metadata.orientation as Json) : null);
  const relations = [
    ...list(content.relationships),
    ...table.nodes("relationship").filter((n) => isRecord(n.value)).map((n) => n.value as Json),
  ].filter((r, i, all) => all.findIndex((o) => o.id === r.id) === i);
  const parts: Parts = { table, content, relations, declaration, includeHandles: budget.includeHandles };
  const record = head(view, orientationFields, declaration);
  const built = options.target !== undefined ? targetedRecord(record, parts, options.target) : judgmentsRecord(record, parts, options, metadata);
  const pruned = prune(built) as Json;
  return withinBudget(pruned, budget, compactTiers(options.target), {
    exceeds: "Compact read exceeds maxBytes",
    floor: "Compact read safety floor exceeds maxBytes",
  });
}

export { compactReadResult, assetRecord, COMPACT_READ_CONTRACT };
export type { CompactOptions };
