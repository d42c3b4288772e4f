// The whole-asset view model (the document's shared material: sources,
// materials, examples, declarations, revisions, resources, restrictions and
// relations) and the expansion view model of one fetched target.

import { record, row, type ContentNode } from "./content-tree";
import { isRecord, type JsonRecord } from "../model/model";
import { coordinates, dataBlock, handleIdOf, handleOf, nodeOf, nodesByRole, readContext, records, sharedCopy, unavailable, type ReadContext } from "./view-context";
import {
  appliesToAsset,
  deferredEntry,
  dependencyEntry,
  exampleEntry,
  genericEntry,
  materialEntry,
  mergeEntries,
  refsOf,
  relationEntry,
  sharedDeclarationEntry,
  sourceEntry,
  sourceUseEntry,
  type Entry,
} from "./view-entries";
import { buildAssetViewModelWithoutData } from "./view-model-asset";
import { judgmentSummary } from "./view-model-judgment";
import { plainCopy } from "./plain-copy";

const RESOURCE_KINDS: ReadonlySet<string> = new Set(["resource"]);

/** Index entries of a kind: the delivered node's entry, else a stand-in that says whether it can be fetched. */
function indexedEntries(context: ReadContext, kinds: ReadonlySet<string>): Entry[] {
  const out: Entry[] = [];
  const listed = new Set<string>();
  for (const entry of context.index) {
    const target = isRecord(entry.target) ? entry.target : {};
    if (!kinds.has(String(target.kind))) continue;
    const ref = { kind: String(target.kind), id: String(target.id) };
    listed.add(`${ref.kind}|${ref.id}`);
    const node = nodeOf(context, ref);
    if (node !== undefined) {
      out.push({ ...genericEntry(context, node), indexData: plainCopy(entry) });
      continue;
    }
    const handle = handleIdOf(context, ref);
    const stand: JsonRecord = {
      id: ref.id,
      target: ref,
      owner: plainCopy(entry.owner ?? null),
      title: typeof entry.display_name === "string" ? entry.display_name : ref.id,
      state: handle !== null ? "not-fetched" : "unavailable",
      bodyDelivery: entry.body_delivery ?? "deferred",
      expansionId: handle,
      body: null,
      indexData: plainCopy(entry),
    };
    const h = handleOf(context, ref);
    if (h !== undefined) {
      stand.anchor = sharedCopy(context, h.anchor ?? null);
      stand.origin = sharedCopy(context, h.origin ?? null);
    }
    out.push({ ...stand, id: ref.id, content: record([row("尚未加载", { kind: "text", text: String(stand.title) })]) });
  }
  for (const node of context.nodes) {
    if (kinds.has(node.target.kind) && !listed.has(`${node.target.kind}|${node.target.id}`)) out.push(genericEntry(context, node));
  }
  return mergeEntries(out);
}

function deferredOfKind(context: ReadContext, kind: string): Entry[] {
  return context.handles.filter((h) => isRecord(h.target) && h.target.kind === kind).map((h) => deferredEntry(context, h));
}

/** The whole-asset view model of a whole-document envelope. */
function buildWholeAssetViewModel(envelope: unknown): JsonRecord {
  // Only the asset model's declarations and catalog are read here; its data
  // block would copy the envelope's asset index, which the context holds already.
  const asset = buildAssetViewModelWithoutData(envelope);
  const context = readContext(envelope, asset);
  const declaration = context.nodes.find((n) => n.role === "asset_declaration")?.value ?? {};
  const kernel = isRecord(declaration.kernel) ? declaration.kernel : {};
  const sources = mergeEntries([...nodesByRole(context, "source").map((n) => ({ ...sourceEntry(n), target: n.target as unknown as JsonRecord })), ...deferredOfKind(context, "source")]);
  const sourceUses = nodesByRole(context, "source_use").map((n) => sourceUseEntry(context, n));
  const materialNodes = nodesByRole(context, "material");
  const materials = materialNodes.map((n) => materialEntry(context, n));
  const sharedDeclarations = nodesByRole(context, "shared_declaration").map((n) => sharedDeclarationEntry(context, n));
  const foundationRefs = refsOf("material", kernel.foundation_refs);
  const relations = records(context.content.relationships).map((r) => relationEntry(context, r));
  const examples = mergeEntries([...nodesByRole(context, "example").map((n) => exampleEntry(context, n)), ...deferredOfKind(context, "example")], (e) => e.id);
  const indexCount = (kind: string): number => context.index.filter((e) => isRecord(e.target) && e.target.kind === kind).length;
  const deferredCount = (kind: string): number =>
    context.index.filter((e) => isRecord(e.target) && e.target.kind === kind && e.body_delivery === "deferred").length;
  return {
    publicRead: true,
    currentRead: true,
    line: "current",
    judgments: [],
    sources,
    sourceUses,
    materials,
    examples,
    dependencies: nodesByRole(context, "dependency").map((n) => dependencyEntry(context, n)),
    assetSources: [],
    assetSourceUses: [],
    assetMaterials: materials.filter((m) => appliesToAsset(m.appliesTo)),
    definitions: materials.filter((m) => m.kind === "definition"),
    materialEntries: indexedEntries(context, new Set(["material"])),
    sharedDeclarations,
    sourceUseEntries: indexedEntries(context, new Set(["source_use"])),
    revisions: indexedEntries(context, new Set(["revision"])),
    resources: indexedEntries(context, RESOURCE_KINDS),
    foundationRefs: foundationRefs.map((r) => plainCopy(r)),
    foundationEntries: foundationRefs.map((r) => {
      const node = nodeOf(context, r);
      return node === undefined ? { id: r.id, target: r, state: handleIdOf(context, r) === null ? "unavailable" : "not-fetched", expansionId: handleIdOf(context, r) } : genericEntry(context, node);
    }),
    restrictions: {
      boundaries: (asset.declarations as JsonRecord).boundaries,
      exceptions: (asset.declarations as JsonRecord).exceptions,
      misuse: (asset.declarations as JsonRecord).misuse,
      conditions: asset.conditions,
    },
    relations,
    assetRelations: relations,
    indexSummary: {
      sources: indexCount("source"),
      sourceUses: indexCount("source_use"),
      deferredMaterials: deferredCount("material"),
      deferredSharedDeclarations: deferredCount("shared_declaration"),
    },
    expansions: context.handles.map((h) => deferredEntry(context, h)),
    states: plainCopy(context.envelope.states ?? null),
    missing: plainCopy(context.content.missing ?? []),
    data: dataBlock(context.envelope),
  };
}

/** The expansion view model of the target a handle fetched. */
function buildExpansionViewModel(envelope: unknown, asset: JsonRecord | null, target: unknown): JsonRecord {
  const context = readContext(envelope, asset);
  const ref = isRecord(target) && typeof target.kind === "string" && typeof target.id === "string" ? { kind: target.kind, id: target.id } : null;
  const node = nodeOf(context, ref);
  if (ref === null || node === undefined) return unavailable("current-expansion-target-body-unavailable");
  const entry = genericEntry(context, node);
  let content: ContentNode = entry.content;
  const examples: Entry[] = [];
  const dependencies: Entry[] = [];
  if (node.role === "example") {
    const example = exampleEntry(context, node);
    examples.push(example);
    content = example.content;
  } else if (node.role === "dependency") {
    const dependency = dependencyEntry(context, node);
    dependencies.push(dependency);
    const rows = [row("依赖声明", dependency.content)];
    const producerId = dependency.producerJudgmentId;
    const producer = typeof producerId === "string" ? nodeOf(context, { kind: "judgment", id: producerId }) : undefined;
    if (producer !== undefined) rows.push(row("已读取的提供方判断", judgmentSummary(context, producer)));
    content = record(rows);
  } else if (node.role === "judgment") {
    content = judgmentSummary(context, node);
  }
  return {
    kind: "public-current-expansion",
    target: ref,
    content,
    entries: [content],
    assetEntry: entry,
    examples,
    dependencies,
    states: plainCopy(context.envelope.states ?? null),
    coordinates: coordinates(context.envelope),
    data: dataBlock(context.envelope),
  };
}

export { buildWholeAssetViewModel, buildExpansionViewModel };
