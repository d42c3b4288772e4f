// Whole-document fixtures: each row writes a real document from a literal
// graph and carries exactly one fault in its frames, packs, tables or
// manifest. Rows state the reason code and stage the engine must give.

import { buildLiteralGraph, type GraphShape } from "./graph";
import { writeDocument, type WriterMutations, type WriterOptions } from "./document";

type Json = Record<string, unknown>;

interface DocumentFixture {
  readonly name: string;
  readonly graph?: GraphShape;
  readonly options?: WriterOptions;
  readonly mutation?: WriterMutations;
  /** Reason code, or null for a document the frame restore accepts. */
  readonly code: string | null;
  readonly stage: "content" | null;
  readonly field: string | null;
}

function flipByteOfText(bytes: Uint8Array, text: string): Uint8Array {
  const needle = new TextEncoder().encode(text);
  const at = Buffer.from(bytes).indexOf(Buffer.from(needle));
  if (at < 0) throw new Error(`frame holds no ${text}`);
  const out = bytes.slice();
  out[at] = out[at]! ^ 0x01;
  return out;
}

/** An xref frame whose first two dictionary entries are swapped, records following. */
function swapFirstScopes(value: unknown): unknown {
  const frame = structuredClone(value) as { scope_dictionary: unknown[]; records: Array<{ scope_index: number }> };
  const [a, b] = frame.scope_dictionary;
  frame.scope_dictionary[0] = b;
  frame.scope_dictionary[1] = a;
  for (const r of frame.records) if (r.scope_index < 2) r.scope_index = 1 - r.scope_index;
  return frame;
}

const contentError = (name: string, code: string, mutation: WriterMutations, graph?: GraphShape, options?: WriterOptions): DocumentFixture => ({
  name,
  mutation,
  code,
  stage: "content",
  field: null,
  ...(graph === undefined ? {} : { graph }),
  ...(options === undefined ? {} : { options }),
});

const DOCUMENT_FIXTURES: readonly DocumentFixture[] = [
  { name: "valid document", code: null, stage: null, field: null },
  { name: "compressed frame encoding", options: { encoding: "strict-cbor-frames-compressed/1" }, code: null, stage: null, field: null },
  {
    name: "compressed encoding with stored frames",
    options: { encoding: "strict-cbor-frames-compressed/1", deflate: () => false },
    code: null,
    stage: null,
    field: null,
  },
  { name: "frame numbers written as 64-bit floats", options: { floats: 8 }, code: null, stage: null, field: null },
  { name: "table of 4,097 rows cut 4,096 + 1", graph: { assetMaterials: 4090 }, code: null, stage: null, field: null },
  contentError("table of 4,097 rows cut 4,000 + 97", "TABLE_UNIQUE_CUT", {}, { assetMaterials: 4090 }, { tablePartRows: 4000 }),
  { name: "anchor with 1,025 targets in chunks of 1,024 + 1", graph: { assetMaterials: 1018 }, code: null, stage: null, field: null },
  contentError("first xref chunk of 1,000 followed by another", "XREF_CHUNK", {}, { assetMaterials: 1018 }, { xrefChunkRecords: 1000 }),
  {
    name: "513 unowned nodes in two volumes",
    graph: { assetMaterials: 512 },
    code: null,
    stage: null,
    field: null,
  },
  contentError("two frames of a pack swapped with their offsets fixed", "FRAME_PACK_ORDER_OR_OVERLAP", {
    frameOrder: (frames) => {
      const [a, b, ...rest] = frames;
      return [b!, a!, ...rest];
    },
  }),
  contentError("one changed byte inside a frame", "SECTION_DIGEST", {
    frameBytes: { apply: (id, bytes) => (id === "topic:judgment-0000" ? flipByteOfText(bytes, "Does sky sign 0") : bytes), fixup: false },
  }),
  contentError("one trailing byte after the last frame of a pack", "PACK_SPAN_COVERAGE", {
    pack: { apply: (name, bytes) => (name === "sections/pack-0.velmb" ? Uint8Array.from([...bytes, 0]) : bytes), fixup: true },
  }),
  contentError("an extra pack no frame uses", "PACK_COVERAGE", {
    members: (members) => {
      members.push({ name: "sections/pack-99.velmb", data: Uint8Array.of(0xf6) });
    },
  }),
  contentError("xref dictionary first used out of order", "XREF_DICTIONARY_ORDER", {
    frameValue: (id, value) => (id === "xref:0:0" ? swapFirstScopes(value) : value),
  }),
  contentError("xref dictionary entry never used", "XREF_DICTIONARY_UNUSED", {
    frameValue: (id, value) =>
      id === "xref:0:0" ? { ...(value as Json), scope_dictionary: [...((value as Json).scope_dictionary as unknown[]), ["unused-node"]] } : value,
  }),
  contentError("topic frame with an extra member", "UNKNOWN_OR_MISSING_FIELD", {
    frameValue: (id, value) => (id === "topic:judgment-0001" ? { ...(value as Json), note: "extra" } : value),
  }),
  contentError("volume record owned by a judgment", "NODE_OWNER", {
    frameValue: (id, value) => {
      if (id !== "volume:0") return value;
      const frame = structuredClone(value) as { records: Json[] };
      frame.records[0]!.owner_judgment_id = "judgment-0000";
      return frame;
    },
  }),
  contentError("a node missing from the node map", "NODE_MAP_COVERAGE", {
    tableRows: (table, rows) => (table === "node_sections" ? rows.slice(1) : rows),
  }),
  contentError("a node mapped to an xref section", "NODE_MAP_TARGET", {
    tableRows: (table, rows) =>
      table === "node_sections" ? rows.map((r, i) => (i === 0 ? { ...r, section_id: "xref:0:0" } : r)) : rows,
  }),
  contentError("section rows out of key order", "KEY_ORDER_OR_DUPLICATE", {
    tableRows: (table, rows) => (table === "sections" ? [rows[1]!, rows[0]!, ...rows.slice(2)] : rows),
  }),
  contentError("a stored node position past the node order", "METADATA_NODE_INDEX_RANGE", {
    manifest: (manifest) => {
      const metadata = manifest.representation_metadata as Json;
      metadata.asset_closure = [(metadata.node_order as unknown[]).length];
    },
  }),
  contentError("catalog judgment listed twice", "CATALOG_DUPLICATE", {
    manifest: (manifest) => {
      const catalog = (manifest.representation_metadata as Json).catalog as Json[];
      catalog[1] = { ...catalog[1], judgment_id: catalog[0]!.judgment_id };
    },
  }),
  contentError("table frame named out of sequence", "TABLE_PART_SEQUENCE", {
    manifest: (manifest) => {
      const tables = (manifest.payload as Json).tables as Json[];
      tables[0] = { ...tables[0], section_id: "table:sections:1" };
    },
  }),
  contentError("a judgment without its mandatory closure", "CLOSURE_COVERAGE", {
    manifest: (manifest) => {
      const metadata = manifest.representation_metadata as Json;
      metadata.mandatory_closures = (metadata.mandatory_closures as Json[]).slice(0, 1);
    },
  }),
  contentError("mandatory closures in another order than the catalog", "CLOSURE_BINDING", {
    manifest: (manifest) => {
      const metadata = manifest.representation_metadata as Json;
      metadata.mandatory_closures = [...(metadata.mandatory_closures as Json[])].reverse();
    },
  }),
  contentError("an xref chunk numbered from 1", "XREF_CHUNK", {
    tableRows: (table, rows) => (table === "sections" ? rows.map((r) => (r.section_id === "xref:1:0" ? { ...r, section_id: "xref:1:1" } : r)) : rows),
  }),
  contentError("a volume more than the unowned nodes fill", "VOLUME_FIXED_CHUNKS", {
    tableRows: (table, rows) => {
      if (table !== "sections") return rows;
      const at = rows.findIndex((r) => r.section_id === "volume:0");
      const extra = { ...rows[at]!, section_id: "volume:1", pack_ordinal: (rows[at]!.pack_ordinal as number) + 1 };
      return [...rows.slice(0, at + 1), extra, ...rows.slice(at + 1)];
    },
  }),
  contentError(
    "a node mapped to the wrong volume",
    "VOLUME_FIXED_CHUNKS",
    {
      tableRows: (table, rows) => {
        if (table !== "node_sections") return rows;
        const first = rows.findIndex((r) => r.section_id === "volume:0");
        return rows.map((r, i) => (i === first ? { ...r, section_id: "volume:1" } : r));
      },
    },
    { assetMaterials: 512 },
  ),
  contentError("a section row no frame order has a place for", "SECTION_COVERAGE", {
    tableRows: (table, rows) => {
      if (table !== "sections") return rows;
      const xref = rows.find((r) => r.section_id === "xref:0:0")!;
      return [...rows, { ...xref, section_id: "xref:7:0" }];
    },
  }),
  contentError("a topic frame that is a list", "FRAME_SHAPE", {
    frameValue: (id, value) => (id === "topic:judgment-0000" ? [] : value),
  }),
  contentError("a topic frame that calls itself a volume", "FRAME_SHAPE", {
    frameValue: (id, value) => (id === "topic:judgment-0000" ? { ...(value as Json), kind: "volume" } : value),
  }),
  contentError("a catalog judgment without a topic row", "TOPIC_COVERAGE", {
    tableRows: (table, rows) => (table === "topics" ? rows.slice(1) : rows),
  }),
  contentError("a topic row naming another section", "TOPIC_MAP", {
    tableRows: (table, rows) => (table === "topics" ? rows.map((r, i) => (i === 0 ? { ...r, section_id: "topic:judgment-0001" } : r)) : rows),
  }),
  contentError("a judgment node mapped to another judgment's topic", "TOPIC_MAP", {
    graph: (graph) => {
      // Moves judgment-0000's own node into judgment-0001's topic frame.
      graph.nodes.find((n) => n.target.id === "judgment-0000")!.owner_judgment_id = "judgment-0001";
    },
  }),
  contentError("an xref row stating one record more than its frame holds", "XREF_ENTRY_COUNT", {
    tableRows: (table, rows) =>
      table === "sections" ? rows.map((r) => (r.section_id === "xref:1:0" ? { ...r, entry_count: (r.entry_count as number) + 1 } : r)) : rows,
  }),
  contentError("judgment targets anchored at the asset", "XREF_ANCHOR", {
    frameValue: (id, value) => {
      if (id !== "xref:1:0") return value;
      const frame = structuredClone(value) as { records: Json[] };
      for (const r of frame.records) r.anchor = { kind: "asset" };
      return frame;
    },
  }),
  contentError("asset targets anchored at a judgment", "XREF_ANCHOR", {
    frameValue: (id, value) => {
      if (id !== "xref:0:0") return value;
      const frame = structuredClone(value) as { records: Json[] };
      frame.records[0]!.anchor = { kind: "judgment", selection: { asset_id: "asset:weather-signs", asset_version: "1.0.0", judgment_id: "judgment-0000" } };
      return frame;
    },
  }),
  contentError("a topic frame missing one of its nodes", "FRAME_NODE_COVERAGE", {
    frameValue: (id, value) =>
      id === "topic:judgment-0000" ? { ...(value as Json), records: ((value as Json).records as unknown[]).slice(1) } : value,
  }),
  contentError("a table part stating one row more than its frame holds", "TABLE_ROWS", {
    manifest: (manifest) => {
      const row = ((manifest.payload as Json).tables as Json[])[1]!;
      row.rows = (row.rows as number) + 1;
    },
  }),
  contentError("a table part with a wrong first key", "TABLE_KEYS", {
    manifest: (manifest) => {
      ((manifest.payload as Json).tables as Json[])[1]!.first_key = "judgment-9999";
    },
  }),
  contentError("a directory row left after the three tables", "TABLE_DIRECTORY_ORDER", {
    manifest: (manifest) => {
      const tables = (manifest.payload as Json).tables as Json[];
      tables.push({ ...tables[0]! });
    },
  }),
  contentError("no node_sections table", "MISSING_TABLE", {
    manifest: (manifest) => {
      const payload = manifest.payload as Json;
      const tables = payload.tables as Json[];
      payload.tables = [...tables.filter((t) => t.table !== "node_sections"), ...tables.filter((t) => t.table === "sections")];
    },
  }),
];

function buildDocumentFixture(fixture: DocumentFixture): Uint8Array {
  return writeDocument(buildLiteralGraph(fixture.graph), fixture.options, fixture.mutation).bytes;
}

export { DOCUMENT_FIXTURES, buildDocumentFixture };
export type { DocumentFixture };
