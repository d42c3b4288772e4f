// The view-model builders the public read source hands its envelopes to.
// The source takes them as one injected record, so the full builders can
// replace these without touching the source. The builders here are plain and
// provisional: they carry the envelope's own members and the few fields the
// source's callers key on (ids, questions, the file record, the permission),
// and say so in `builder`.

type Json = Record<string, unknown>;

interface FileRecord {
  readonly name: string;
  readonly bytes: number;
  readonly sha256: string;
}

interface ReadViews {
  asset(envelope: Json, file: FileRecord, expiresAt: number): Json;
  judgment(envelope: Json, asset: Json): Json;
  wholeAsset(envelope: Json): Json;
  expansion(envelope: Json, asset: Json, target: unknown): Json;
  search(envelope: Json, asset: Json): Json[];
  /** The asset overview of an envelope; absent until the overview projection exists. */
  overview?(envelope: Json, options: Json): unknown;
}

const BUILDER = "provisional-envelope-view";

function isRecord(value: unknown): value is Json {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function contentOf(envelope: Json): Json {
  return isRecord(envelope.content) ? envelope.content : {};
}

function nodesOf(envelope: Json): Json[] {
  const content = contentOf(envelope);
  const all = [...((content.declarations as Json[]) ?? []), ...((content.closure as Json[]) ?? [])];
  return all.filter((n, i) => all.findIndex((m) => m.id === n.id) === i);
}

function declarationOf(envelope: Json): Json | null {
  const node = nodesOf(envelope).find((n) => n.role === "asset_declaration");
  return node !== undefined && isRecord(node.value) ? node.value : null;
}

function catalogOf(envelope: Json): Json[] {
  const catalog = contentOf(envelope).catalog;
  return Array.isArray(catalog) ? (catalog as Json[]) : [];
}

function judgmentNode(envelope: Json, id: string): Json | null {
  return nodesOf(envelope).find((n) => n.role === "judgment" && (n.target as Json).id === id) ?? null;
}

const provisionalViews: ReadViews = Object.freeze({
  asset(envelope: Json, file: FileRecord, expiresAt: number): Json {
    const declaration = declarationOf(envelope);
    if (declaration === null) throw new Error("current-asset-declaration-unavailable");
    const asset = (envelope.asset as Json) ?? {};
    const title = typeof declaration.title === "string" ? declaration.title : null;
    return {
      builder: BUILDER,
      publicRead: true,
      currentRead: true,
      line: "current",
      scope: "asset",
      id: asset.asset_id ?? declaration.asset_id,
      version: asset.asset_version ?? declaration.version,
      title: title ?? asset.asset_id,
      titleOrigin: title !== null ? "public.asset_declaration.title" : "asset_id",
      summary: typeof declaration.summary === "string" ? declaration.summary : "",
      catalog: catalogOf(envelope).map((item) => ({
        id: item.judgment_id,
        question: item.focus,
        states: structuredClone(envelope.states),
        parentRef: item.parent_ref ?? null,
      })),
      file: { ...file },
      readPermission: { state: "allowed", expiresAt: new Date(expiresAt).toISOString() },
      states: structuredClone(envelope.states),
    };
  },
  judgment(envelope: Json, asset: Json): Json {
    const selected = (contentOf(envelope).selected as Json | null)?.judgment_ids as string[] | undefined;
    const id = selected?.[0];
    const node = id === undefined ? null : judgmentNode(envelope, id);
    if (node === null) throw new Error("current-selection-unavailable");
    const value = node.value as Json;
    return { builder: BUILDER, scope: "judgment", id, question: value.focus, assetId: asset.id, value: structuredClone(value) };
  },
  wholeAsset(envelope: Json): Json {
    return { builder: BUILDER, scope: "whole-asset", nodes: structuredClone(nodesOf(envelope)), states: structuredClone(envelope.states) };
  },
  expansion(envelope: Json, asset: Json, target: unknown): Json {
    const t = isRecord(target) ? target : {};
    const node = nodesOf(envelope).find((n) => {
      const nt = n.target as Json;
      return nt.kind === t.kind && nt.id === t.id;
    });
    if (node === undefined) throw new Error("current-expansion-target-body-unavailable");
    return { builder: BUILDER, kind: "public-current-expansion", assetId: asset.id, target: structuredClone(t), node: structuredClone(node) };
  },
  search(envelope: Json, asset: Json): Json[] {
    const ids = ((contentOf(envelope).selected as Json | null)?.judgment_ids as string[] | undefined) ?? [];
    return ids.map((id) => {
      const node = judgmentNode(envelope, id);
      if (node === null) throw new Error("current-selection-body-unavailable");
      return { builder: BUILDER, id, question: (node.value as Json).focus, assetId: asset.id };
    });
  },
});

export { provisionalViews };
export type { ReadViews, FileRecord };
