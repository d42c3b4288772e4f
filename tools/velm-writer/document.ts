// The VELM document writer: a literal canonical graph in, a real .velm
// container out. It cuts the graph into sections (xref chunks, topics,
// volumes), writes each as a strict-CBOR frame, packs eight frames per pack,
// builds the three tables and the manifest, and zips it all.
//
// Every layer has a mutation hook. Hooks that take `fixup` decide whether
// the values derived from that layer (digests, lengths, offsets, CRCs) are
// computed after the mutation (fixup true: the fault is only the change
// itself) or before it (fixup false: the derived values no longer match).

import { createHash } from "node:crypto";
import { deflateRawSync } from "node:zlib";
import { encodeCbor } from "./cbor";
import { canonical, type GraphNode, type LiteralGraph } from "./graph";
import { writeZip, type ZipMember, type ZipOptions } from "./zip";

type Json = Record<string, unknown>;
type Encoding = "strict-cbor-frames" | "strict-cbor-frames-compressed/1";

const XREF_CHUNK = 1_024;
const VOLUME_CHUNK = 512;
const TABLE_PART = 4_096;
const FRAMES_PER_PACK = 8;
const TUPLE_06 = {
  container: "0.6.0",
  payload_profile: "velm.payload.judgment",
  payload_version: "0.5.1",
  core: "velm.core/0.8.2",
  ir: "velm.canonical-ir/0.6.1",
  runtime: "velm.runtime-capsule/0.3.1",
  plan: "velm.consumption-plan/0.3.1",
  host: "velm.agent-host/0.3.1",
  trace: "velm.judgment-trace/0.3.1",
  read: "velm.read/0.7.0-candidate",
};

/** A frame as laid out: its section, value, bytes and location. */
interface PlacedFrame {
  section_id: string;
  kind: "xref" | "topic" | "volume" | "table";
  table?: "sections" | "topics" | "node_sections";
  part?: number;
  rows?: number;
  first_key?: string | null;
  last_key?: string | null;
  entry_count: number;
  value: unknown;
  /** Decoded frame bytes (the CBOR). */
  bytes: Uint8Array;
  /** Bytes as stored in the pack. */
  stored: Uint8Array;
  compression: "none" | "deflate-raw";
  pack_ordinal: number;
  member: string;
  offset_bytes: number;
  digest: string;
  /** Length fields as the rows state them. */
  stored_length: number;
  decoded_length: number;
}

interface FixupHook<A extends unknown[], R> {
  apply: (...args: A) => R;
  fixup: boolean;
}

interface WriterMutations {
  /** The literal graph, before anything is derived from it. */
  graph?: (graph: LiteralGraph) => void;
  /** A frame's value before it is encoded; everything after is derived from the result. */
  frameValue?: (sectionId: string, value: unknown) => unknown;
  /** A frame's decoded bytes. */
  frameBytes?: FixupHook<[sectionId: string, bytes: Uint8Array], Uint8Array>;
  /** The physical order of frames; offsets and members follow the new order, ordinals do not. */
  frameOrder?: (frames: PlacedFrame[]) => PlacedFrame[];
  /** Rows of a table before it is cut into parts. */
  tableRows?: (table: string, rows: Json[]) => Json[];
  /** The manifest object before it is serialised. */
  manifest?: (manifest: Json) => void;
  /** The manifest's serialised bytes; without fixup the ZIP states the old size and CRC. */
  manifestBytes?: FixupHook<[bytes: Uint8Array], Uint8Array>;
  /** A pack member's bytes; without fixup the ZIP states the old size and CRC. */
  pack?: FixupHook<[name: string, bytes: Uint8Array], Uint8Array>;
  /** The ZIP members and options; sizes, offsets and CRCs are always computed afterwards. */
  members?: (members: ZipMember[], zip: ZipOptions) => void;
  /** The finished bytes; nothing is fixed up. */
  bytes?: (bytes: Uint8Array) => Uint8Array;
}

interface WriterOptions {
  encoding?: Encoding;
  /** In the compressed encoding, which frames are deflated (default: all). */
  deflate?: (sectionId: string) => boolean;
  /** Rows per table part (the format wants 4,096). */
  tablePartRows?: number;
  /** Records per xref chunk (the format wants 1,024). */
  xrefChunkRecords?: number;
  /** Extra manifest members or replacements. */
  manifest?: Json;
  /** Extra ZIP members after the packs. */
  extraMembers?: ZipMember[];
  /** How frame numbers are written: shortest (default) or all as 64-bit floats. */
  floats?: "shortest" | 8;
}

interface WrittenDocument {
  bytes: Uint8Array;
  manifest: Json;
  frames: PlacedFrame[];
  members: ZipMember[];
}

const encoder = new TextEncoder();

function sha256Digest(bytes: Uint8Array): string {
  return `sha256:${createHash("sha256").update(bytes).digest("hex")}`;
}

function compareUtf8(a: string, b: string): number {
  return Buffer.compare(Buffer.from(a, "utf8"), Buffer.from(b, "utf8"));
}

function chunk<T>(items: readonly T[], size: number): T[][] {
  const out: T[][] = [];
  for (let i = 0; i < items.length; i += size) out.push(items.slice(i, i + size));
  return out;
}

/** Writes frames of xref records with a frame-local dictionary of scopes. */
function storedXref(sectionId: string, records: LiteralGraph["expansion_targets"]): Json {
  const dictionary: string[][] = [];
  const index = new Map<string, number>();
  const stored = records.map((r) => {
    const key = JSON.stringify(r.scope);
    if (!index.has(key)) {
      index.set(key, dictionary.length);
      dictionary.push(r.scope);
    }
    return { anchor: r.anchor, target: r.target, scope_index: index.get(key)! };
  });
  return { section_id: sectionId, kind: "xref", scope_dictionary: dictionary, records: stored };
}

interface PlannedSection {
  section_id: string;
  kind: "xref" | "topic" | "volume";
  value: Json;
  entry_count: number;
  nodes: GraphNode[];
}

function planContent(graph: LiteralGraph, xrefChunk: number): PlannedSection[] {
  const sections: PlannedSection[] = [];
  const xrefChunks = (k: number, records: LiteralGraph["expansion_targets"]) => {
    chunk(records, xrefChunk).forEach((part, i) => {
      const id = `xref:${k}:${i}`;
      sections.push({ section_id: id, kind: "xref", value: storedXref(id, part), entry_count: part.length, nodes: [] });
    });
  };
  xrefChunks(0, graph.expansion_targets.filter((t) => t.anchor.kind === "asset"));
  graph.catalog.forEach((item, i) => {
    const id = `topic:${item.judgment_id}`;
    const records = graph.nodes.filter((n) => n.owner_judgment_id === item.judgment_id);
    sections.push({ section_id: id, kind: "topic", value: { section_id: id, kind: "topic", records }, entry_count: 0, nodes: records });
    xrefChunks(
      i + 1,
      graph.expansion_targets.filter(
        (t) => t.anchor.kind === "judgment" && (t.anchor.selection as Json).judgment_id === item.judgment_id,
      ),
    );
  });
  const unowned = graph.nodes.filter((n) => n.owner_judgment_id === null).sort((a, b) => compareUtf8(a.id, b.id));
  chunk(unowned, VOLUME_CHUNK).forEach((records, n) => {
    const id = `volume:${n}`;
    sections.push({ section_id: id, kind: "volume", value: { section_id: id, kind: "volume", records }, entry_count: 0, nodes: records });
  });
  return sections;
}

/** Stored representation metadata: node ids written as positions in node order. */
function storedMetadata(graph: LiteralGraph, runtimeEntryNames: string[]): Json {
  const order = graph.nodes.map((n) => n.id);
  const position = new Map(order.map((id, i) => [id, i] as const));
  const at = (id: string): number => {
    const p = position.get(id);
    if (p === undefined) throw new Error(`node ${id} is not in the graph`);
    return p;
  };
  const irDigest = sha256Digest(
    encoder.encode(
      canonical({
        contract: "velm.canonical-ir/0.6.1",
        tuple: TUPLE_06,
        asset: graph.asset,
        nodes: graph.nodes,
        catalog: graph.catalog,
        references: graph.references,
        relationships: graph.relationships,
        mandatory_closures: graph.mandatory_closures,
        expansion_targets: graph.expansion_targets,
        asset_index: graph.asset_index,
        asset_closure: graph.asset_closure,
        unresolved_external: graph.unresolved_external,
      }),
    ),
  );
  return {
    contract: "velm.canonical-ir/0.6.1",
    tuple: TUPLE_06,
    asset: graph.asset,
    catalog: graph.catalog,
    references: graph.references.map((r) => ({
      id: r.id,
      role: r.role,
      mandatory: r.mandatory,
      source_node_index: at(r.source_node),
      target_node_index: at(r.target_node),
    })),
    relationships: graph.relationships,
    mandatory_closures: graph.mandatory_closures.map((c) => ({ selection: c.selection, node_indices: c.node_ids.map(at) })),
    asset_index: graph.asset_index.map((e) => ({
      target: e.target,
      owner: e.owner,
      display_name: e.display_name,
      node_index: at(e.node_ref),
    })),
    asset_closure: graph.asset_closure.map(at),
    unresolved_external: graph.unresolved_external,
    node_order: order,
    ir_digest_claim: irDigest,
    runtime_entry_names: runtimeEntryNames,
    codec: "node-order-index/1",
  };
}

function locationFields(frame: PlacedFrame, encoding: Encoding): Json {
  const lengths: Json =
    encoding === "strict-cbor-frames"
      ? { length_bytes: frame.stored_length }
      : { compression: frame.compression, stored_length_bytes: frame.stored_length, decoded_length_bytes: frame.decoded_length };
  return {
    section_id: frame.section_id,
    member: frame.member,
    offset_bytes: frame.offset_bytes,
    ...lengths,
    pack_ordinal: frame.pack_ordinal,
    digest: frame.digest,
  };
}

class DocumentWriter {
  readonly #options: Required<Omit<WriterOptions, "manifest" | "extraMembers">> & WriterOptions;
  readonly #mutations: WriterMutations;

  constructor(options: WriterOptions, mutations: WriterMutations) {
    this.#options = {
      encoding: "strict-cbor-frames",
      deflate: () => true,
      tablePartRows: TABLE_PART,
      xrefChunkRecords: XREF_CHUNK,
      floats: "shortest",
      ...options,
    };
    this.#mutations = mutations;
  }

  #frame(section_id: string, kind: PlacedFrame["kind"], value: unknown, entry_count: number, ordinal: number): PlacedFrame {
    const m = this.#mutations;
    const finalValue = m.frameValue === undefined ? value : m.frameValue(section_id, value);
    const encoded = encodeCbor(finalValue, { floats: this.#options.floats === 8 ? 8 : "shortest" });
    const hook = m.frameBytes;
    const mutated = hook === undefined ? encoded : hook.apply(section_id, encoded);
    const derivedFrom = hook !== undefined && hook.fixup ? mutated : encoded;
    const compressed = this.#options.encoding === "strict-cbor-frames-compressed/1" && this.#options.deflate(section_id);
    const stored = compressed ? new Uint8Array(deflateRawSync(mutated)) : mutated;
    const statedStored = compressed ? new Uint8Array(deflateRawSync(derivedFrom)) : derivedFrom;
    return {
      section_id,
      kind,
      entry_count,
      value: finalValue,
      bytes: mutated,
      stored,
      compression: compressed ? "deflate-raw" : "none",
      pack_ordinal: ordinal,
      member: "",
      offset_bytes: 0,
      digest: sha256Digest(derivedFrom),
      stored_length: statedStored.length,
      decoded_length: derivedFrom.length,
    };
  }

  /** Assigns packs and offsets by physical position. */
  #place(frames: PlacedFrame[]): void {
    const ends = new Map<string, number>();
    frames.forEach((frame, position) => {
      frame.member = `sections/pack-${Math.floor(position / FRAMES_PER_PACK)}.velmb`;
      frame.offset_bytes = ends.get(frame.member) ?? 0;
      ends.set(frame.member, frame.offset_bytes + frame.stored.length);
    });
  }

  write(source: LiteralGraph): WrittenDocument {
    const m = this.#mutations;
    const graph = structuredClone(source);
    m.graph?.(graph);
    const encoding = this.#options.encoding;

    const planned = planContent(graph, this.#options.xrefChunkRecords);
    const content = planned.map((s, t) => this.#frame(s.section_id, s.kind, s.value, s.entry_count, t));
    const contentOrder = m.frameOrder === undefined ? content : m.frameOrder([...content]);
    this.#place(contentOrder);

    const sectionOf = new Map<string, string>();
    for (const s of planned) for (const node of s.nodes) sectionOf.set(node.id, s.section_id);
    const sectionRows = [...content]
      .sort((a, b) => compareUtf8(a.section_id, b.section_id))
      .map((f) => ({ ...locationFields(f, encoding), kind: f.kind, entry_count: f.entry_count }));
    const tableSources: Array<[PlacedFrame["table"] & string, string, Json[]]> = [
      ["sections", "section_id", sectionRows],
      [
        "topics",
        "judgment_id",
        graph.catalog
          .map((c) => ({ judgment_id: c.judgment_id, section_id: `topic:${c.judgment_id}` }))
          .sort((a, b) => compareUtf8(a.judgment_id, b.judgment_id)),
      ],
      [
        "node_sections",
        "node_ref",
        graph.nodes
          .map((n) => ({ node_ref: n.id, section_id: sectionOf.get(n.id)! }))
          .sort((a, b) => compareUtf8(a.node_ref, b.node_ref)),
      ],
    ];
    const tableFrames: PlacedFrame[] = [];
    for (const [table, key, sourceRows] of tableSources) {
      const rows = m.tableRows === undefined ? sourceRows : m.tableRows(table, sourceRows);
      const parts = rows.length === 0 ? [[]] : chunk(rows, this.#options.tablePartRows);
      parts.forEach((partRows, p) => {
        const frame = this.#frame(`table:${table}:${p}`, "table", partRows, 0, content.length + tableFrames.length);
        Object.assign(frame, {
          table,
          part: p,
          rows: partRows.length,
          first_key: partRows.length === 0 ? null : (partRows[0]![key] as string),
          last_key: partRows.length === 0 ? null : (partRows[partRows.length - 1]![key] as string),
        });
        tableFrames.push(frame);
      });
    }
    const frames = [...contentOrder, ...tableFrames];
    this.#place(frames);

    const packs = new Map<string, Uint8Array[]>();
    for (const frame of frames) {
      if (!packs.has(frame.member)) packs.set(frame.member, []);
      packs.get(frame.member)!.push(frame.stored);
    }
    const packNames = [...packs.keys()];

    const manifest: Json = {
      format_version: "0.6.0",
      asset_id: graph.asset.asset_id,
      asset_uid: graph.asset_uid,
      asset_type: "sample",
      title: graph.title,
      version: graph.asset.asset_version,
      judgment_version: graph.asset.judgment_version,
      created_at: "2024-03-01T08:00:00Z",
      updated_at: "2024-03-02T08:00:00.5Z",
      compatibility: { min_loader_version: "0.37.11", profile: "velm.payload.judgment", profile_version: "0.5.1" },
      payload: {
        layout: "sections",
        encoding,
        encrypted: false,
        tables: tableFrames.map((f) => ({
          table: f.table,
          part: f.part,
          ...locationFields(f, encoding),
          rows: f.rows,
          first_key: f.first_key,
          last_key: f.last_key,
        })),
        xref_codec: "frame-local-ordered-scope-dictionary/1",
      },
      runtime: { mandatory_entries: [] },
      summary: "When clouds and wind say rain is near.",
      languages: ["en"],
      history: { coverage: "complete", statement: "First edition.", entries: [] },
      representation_metadata: storedMetadata(graph, ["velm.json", ...[...packNames].sort(compareUtf8)]),
      ...this.#options.manifest,
    };
    m.manifest?.(manifest);

    const manifestText = encoder.encode(JSON.stringify(manifest));
    const members: ZipMember[] = [
      { name: "mimetype", data: encoder.encode("application/vnd.velm.asset") },
      fixable(manifestText, m.manifestBytes === undefined ? undefined : (b) => m.manifestBytes!.apply(b), m.manifestBytes?.fixup, "velm.json"),
    ];
    for (const [name, parts] of packs) {
      const bytes = Buffer.concat(parts);
      members.push(
        fixable(new Uint8Array(bytes), m.pack === undefined ? undefined : (b) => m.pack!.apply(name, b), m.pack?.fixup, name),
      );
    }
    members.push(...(this.#options.extraMembers ?? []));
    const zip: ZipOptions = {};
    m.members?.(members, zip);
    const written = writeZip(members, zip);
    return { bytes: m.bytes === undefined ? written : m.bytes(written), manifest, frames, members };
  }
}

/** A member whose bytes a hook may change, with or without the ZIP fields following. */
function fixable(
  data: Uint8Array,
  hook: ((bytes: Uint8Array) => Uint8Array) | undefined,
  fixup: boolean | undefined,
  name: string,
): ZipMember {
  if (hook === undefined) return { name, data };
  const mutated = hook(data);
  return fixup === false ? { name, data, rawData: mutated } : { name, data: mutated };
}

/** Writes a .velm document from a literal graph. */
function writeDocument(graph: LiteralGraph, options: WriterOptions = {}, mutations: WriterMutations = {}): WrittenDocument {
  return new DocumentWriter(options, mutations).write(graph);
}

export { writeDocument, TUPLE_06 };
export type { WriterMutations, WriterOptions, WrittenDocument, PlacedFrame, FixupHook };
