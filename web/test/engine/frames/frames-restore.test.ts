import { describe, expect, it, vi } from "vitest";
import * as cbor from "../../../src/engine/codec/cbor";
import { parseSectionContainer } from "../../../src/engine/container/container";
import { reconstructPayload } from "../../../src/engine/frames/frames-payload";
import { AHEAD_BYTES, restoreWholeFrames, restoreWholeFramesAsync } from "../../../src/engine/frames/frames-restore";
import { inflate } from "../../../src/engine/container/inflate";
import { parseJson } from "../../../src/engine/codec/json";
import { writeDocument } from "../../../../tools/velm-writer/document";
import { DOCUMENT_FIXTURES, buildDocumentFixture } from "../../../../tools/velm-writer/document-fixtures";
import { buildLiteralGraph } from "../../../../tools/velm-writer/graph";
import { writePayloadDocument } from "../../../../tools/velm-writer/payload-document";
import { samplePayload } from "../../../../tools/velm-writer/sample-payload";
import { refusalCode, refusalWithField as refusalOf } from "../refusals";
import { info } from "../../../src/engine/base/refusal";

vi.mock("../../../src/engine/codec/cbor", async (original) => {
  const actual = await original<typeof import("../../../src/engine/codec/cbor")>();
  return { ...actual, decodePayload: vi.fn(actual.decodePayload) };
});

function restore(bytes: Uint8Array) {
  const entries = parseSectionContainer(bytes, inflate);
  return restoreWholeFrames(entries, parseJson(entries.get("velm.json")!));
}

describe("document fixtures through the frame restore", () => {
  it.each(DOCUMENT_FIXTURES.map((f) => [f.name, f] as const))("%s", (_name, fixture) => {
    const bytes = buildDocumentFixture(fixture);
    const outcome = refusalOf(() => reconstructPayload(restore(bytes).ir));
    if (fixture.code === null) expect(outcome).toBeNull();
    else expect(outcome).toEqual({ code: fixture.code, field: fixture.field });
  });
});

describe("restoreWholeFrames", () => {
  const graph = buildLiteralGraph({ judgments: 3, ownedPerJudgment: 2, assetMaterials: 4 });
  const written = writeDocument(graph);
  const restored = restore(written.bytes);

  it("rebuilds the graph in node order with every expansion target in frame order", () => {
    expect(restored.ir.nodes).toEqual(graph.nodes);
    expect(restored.ir.expansion_targets).toEqual(graph.expansion_targets);
    expect(restored.ir.references).toEqual(graph.references);
    expect(restored.ir.mandatory_closures).toEqual(graph.mandatory_closures);
    expect(restored.ir.asset_index).toEqual(graph.asset_index);
    expect(Object.keys(restored.ir)).not.toContain("node_order");
    expect(Object.isFrozen(restored.ir)).toBe(true);
  });

  it.each([
    // Both decode whole, mark included, so the refusal is the next check's:
    // the frame's record has a member its schema does not know.
    ["a text of more than 64 bytes led by U+FEFF", "\uFEFF" + "a".repeat(62), "UNKNOWN_OR_MISSING_FIELD"],
    ["a text of 64 bytes led by U+FEFF", "\uFEFF" + "a".repeat(61), "UNKNOWN_OR_MISSING_FIELD"],
  ])("reads a frame that holds %s past its decode", (_name, text, code) => {
    const marked = writeDocument(graph, {}, {
      frameValue: (id, value) => (id === "topic:judgment-0001" ? { ...(value as Record<string, unknown>), [text]: text } : value),
    });
    expect(refusalCode(() => restore(marked.bytes))).toBe(code);
  });

  it("lists every frame once in pack order, content before tables", () => {
    const ids = restored.checked_sections.map((s) => s.section_id);
    expect(ids).toEqual([
      "xref:0:0",
      "topic:judgment-0000",
      "xref:1:0",
      "topic:judgment-0001",
      "xref:2:0",
      "topic:judgment-0002",
      "xref:3:0",
      "volume:0",
      "table:sections:0",
      "table:topics:0",
      "table:node_sections:0",
    ]);
    expect(restored.pack_names).toEqual(["sections/pack-0.velmb", "sections/pack-1.velmb"]);
    const inPack1 = restored.checked_sections.filter((s) => s.member === "sections/pack-1.velmb");
    expect(inPack1.map((s) => s.section_id)).toEqual(ids.slice(8));
    expect(inPack1[0]!.offset_bytes).toBe(0);
    expect(restored.source_ir_digest_claim).toMatch(/^sha256:[0-9a-f]{64}$/);
  });

  it("places the 513th unowned node, in UTF-8 order, in volume:1", () => {
    const big = buildLiteralGraph({ assetMaterials: 512 });
    const frames = writeDocument(big).frames;
    const volumes = frames.filter((f) => f.kind === "volume");
    expect(volumes.map((f) => f.section_id)).toEqual(["volume:0", "volume:1"]);
    expect((volumes[1]!.value as { records: unknown[] }).records).toHaveLength(1);
    expect(restore(writeDocument(big).bytes).ir.nodes).toHaveLength(big.nodes.length);
  });

  it("refuses a changed frame byte before the CBOR decoder sees that frame", () => {
    const decode = vi.mocked(cbor.decodePayload);
    const fixture = DOCUMENT_FIXTURES.find((f) => f.code === "SECTION_DIGEST")!;
    const bytes = buildDocumentFixture(fixture);
    const entries = parseSectionContainer(bytes, inflate);
    const manifest = parseJson(entries.get("velm.json")!);
    decode.mockClear();
    expect(refusalOf(() => restoreWholeFrames(entries, manifest))?.code).toBe("SECTION_DIGEST");
    // The three tables and "xref:0:0" were decoded; the damaged topic was not.
    expect(decode).toHaveBeenCalledTimes(4);
  });

  it("counts decoded frames and members outside the sections against one 12 MiB budget", () => {
    // Compressed frames keep the container itself under 12 MiB while the
    // decoded frames and an attachment together pass it.
    const compressed = { encoding: "strict-cbor-frames-compressed/1" as const };
    const probe = writeDocument(graph, compressed);
    const containerTotal = probe.members.reduce((sum, m) => sum + m.data.length, 0);
    const decodedFrames = probe.frames.reduce((sum, f) => sum + f.decoded_length, 0);
    const storedFrames = probe.frames.reduce((sum, f) => sum + f.stored_length, 0);
    expect(decodedFrames).toBeGreaterThan(storedFrames);
    const outsideSections = containerTotal - storedFrames;
    const attachment = (size: number) => [
      { name: "attachments/a.bin", data: new Uint8Array(8 * 1_048_576) },
      { name: "attachments/b.bin", data: new Uint8Array(size - 8 * 1_048_576) },
    ];
    const room = 12 * 1_048_576 - outsideSections - decodedFrames;
    const fits = writeDocument(graph, { ...compressed, extraMembers: attachment(room) });
    expect(refusalOf(() => restore(fits.bytes))).toBeNull();
    const over = writeDocument(graph, { ...compressed, extraMembers: attachment(room + 1) });
    expect(refusalOf(() => parseSectionContainer(over.bytes, inflate))).toBeNull();
    expect(refusalOf(() => restore(over.bytes))?.code).toBe("READ_CORE_INVALID");
  });
});

describe("frames taken ahead of their checks", () => {
  // Frames are inflated and hashed a window at a time before the loop checks
  // them one by one; a fault met while taking a frame must still come out
  // only after every earlier frame passed all of its checks.
  type Entries = Map<string, Uint8Array>;
  type Placed = { section_id: string; member: string; offset_bytes: number; stored_length: number };
  type Damage = (entries: Entries, at: (id: string) => Placed) => void;

  const edit = (entries: Entries, member: string, change: (bytes: Uint8Array) => void) => {
    const copy = Uint8Array.from(entries.get(member)!);
    change(copy);
    entries.set(member, copy);
  };
  /** A changed byte in a frame stored as is: its digest no longer matches. */
  const changed = (id: string): Damage => (entries, at) => {
    const row = at(id);
    edit(entries, row.member, (bytes) => {
      bytes[row.offset_bytes + (row.stored_length >> 1)]! ^= 0x01;
    });
  };
  /** A deflated frame whose first block has the reserved type: inflating it fails. */
  const broken = (id: string): Damage => (entries, at) => {
    const row = at(id);
    edit(entries, row.member, (bytes) => {
      bytes[row.offset_bytes] = 0xff;
    });
  };

  async function outcomes(written: { bytes: Uint8Array; frames: readonly Placed[] }, damage: Damage[]) {
    const entries: Entries = new Map(parseSectionContainer(written.bytes, inflate));
    const manifest = parseJson(entries.get("velm.json")!);
    const rows = new Map(written.frames.map((row) => [row.section_id, row] as const));
    for (const d of damage) d(entries, (id) => rows.get(id)!);
    const decode = vi.mocked(cbor.decodePayload);
    decode.mockClear();
    const sync = refusalCode(() => restoreWholeFrames(entries, manifest));
    const decodedSync = decode.mock.calls.length;
    decode.mockClear();
    let async: string | null = null;
    try {
      await restoreWholeFramesAsync(entries, manifest);
    } catch (error) {
      async = info(error)?.code ?? `not a refusal: ${String(error)}`;
    }
    return { sync, async, decodedSync, decodedAsync: decode.mock.calls.length };
  }

  const graph = buildLiteralGraph({ judgments: 3, ownedPerJudgment: 2, assetMaterials: 4 });
  // Content frames in order: xref:0:0, topic 0, xref:1:0, topic 1, xref:2:0, topic 2, xref:3:0, volume:0.
  const stored = new Set(["topic:judgment-0000", "topic:judgment-0001", "table:topics:0"]);
  const small = writeDocument(graph, { encoding: "strict-cbor-frames-compressed/1", deflate: (id) => !stored.has(id) });
  const extraMember = writeDocument(
    graph,
    { encoding: "strict-cbor-frames-compressed/1", deflate: (id) => !stored.has(id) },
    { frameValue: (id, value) => (id === "topic:judgment-0000" ? { ...(value as Record<string, unknown>), note: "extra" } : value) },
  );

  it.each([
    // [case, document, damage, code, frames decoded (three tables first)]
    ["a digest fault before an inflate fault", small, [changed("topic:judgment-0000"), broken("xref:2:0")], "SECTION_DIGEST", 4],
    ["an inflate fault before a digest fault", small, [broken("xref:1:0"), changed("topic:judgment-0001")], "READ_CORE_INVALID", 5],
    ["a frame shape fault before an inflate fault", extraMember, [broken("xref:2:0")], "UNKNOWN_OR_MISSING_FIELD", 5],
    ["an inflate fault in the first content frame", small, [broken("xref:0:0")], "READ_CORE_INVALID", 3],
    ["a digest fault in the second table", small, [changed("table:topics:0"), broken("xref:0:0")], "SECTION_DIGEST", 1],
    ["an inflate fault in the last table", small, [broken("table:node_sections:0")], "READ_CORE_INVALID", 2],
  ] as const)("%s", async (_name, written, damage, code, decoded) => {
    expect(await outcomes(written, [...damage])).toEqual({ sync: code, async: code, decodedSync: decoded, decodedAsync: decoded });
  });

  it("keeps the order across windows", async () => {
    const payload = samplePayload({ filler: 2_000, fillerBytes: 2_400 });
    const compressed = { encoding: "strict-cbor-frames-compressed/1" as const };
    const sizes = writePayloadDocument(payload, { writer: compressed }).frames.filter((f) => !f.section_id.startsWith("table:"));
    // A window is closed by the first frame that brings it to AHEAD_BYTES.
    let k = 0;
    for (let size = 0; size < AHEAD_BYTES; k += 1) size += sizes[k]!.bytes.length;
    expect(k).toBeGreaterThan(1);
    expect(k).toBeLessThan(sizes.length - 1);
    // The last frame of the first window is stored as is, so a changed byte is a digest fault.
    const lastOfFirst = sizes[k - 1]!.section_id;
    const written = writePayloadDocument(payload, { writer: { ...compressed, deflate: (id) => id !== lastOfFirst } });
    const content = written.frames.filter((f) => !f.section_id.startsWith("table:"));
    const tables = written.frames.length - content.length;
    const id = (i: number) => content[i]!.section_id;
    const cases = [
      [[broken(id(k))], "READ_CORE_INVALID", k],
      [[changed(id(k - 1)), broken(id(k))], "SECTION_DIGEST", k - 1],
      [[broken(id(content.length - 1))], "READ_CORE_INVALID", content.length - 1],
      [[], null, content.length],
    ] as const;
    for (const [damage, code, decoded] of cases) {
      const found = await outcomes(written, [...damage]);
      expect(found).toEqual({ sync: code, async: code, decodedSync: tables + decoded, decodedAsync: tables + decoded });
    }
  });
});

describe("reconstructPayload", () => {
  it.each([
    [["conclusion"], "asserted_answers"],
    [["rule"], "result_forming_rules"],
    [["rule", "conclusion"], "mixed"],
  ] as const)("judgments of forms %j give %s", (forms, capability) => {
    const payload = reconstructPayload(restore(writeDocument(buildLiteralGraph({ judgments: 3, forms })).bytes).ir);
    expect(payload.asset_capability).toBe(capability);
  });

  it("fills the asset lists from asset-owned nodes and judgments from every judgment node", () => {
    const graph = buildLiteralGraph({ judgments: 2, ownedPerJudgment: 3, assetMaterials: 5 });
    const payload = reconstructPayload(restore(writeDocument(graph).bytes).ir);
    expect(payload).toMatchObject({ profile: "velm.payload.judgment", profile_version: "0.5.1", asset: graph.asset });
    expect((payload.materials as unknown[]).length).toBe(5);
    expect((payload.judgments as Array<{ id: string }>).map((j) => j.id)).toEqual(["judgment-0000", "judgment-0001"]);
    expect(payload.declarations).toEqual(graph.nodes[0]!.value.declarations);
    expect(payload.scope).toEqual(graph.nodes[0]!.value.scope);
    expect(payload.actors).toEqual([]);
  });

  it("fills the declared asset boundaries from the boundary nodes without touching the graph", () => {
    const written = writePayloadDocument(samplePayload({ assetBoundary: true }));
    const ir = restore(written.bytes).ir;
    const before = JSON.stringify(ir);
    const payload = reconstructPayload(ir) as Record<string, any>;
    expect(payload.declarations.boundaries).toEqual({
      state: "provided",
      value: [expect.objectContaining({ id: "boundary-storms", applies_to: { kind: "asset" } })],
    });
    expect(payload.declarations.highest_question.state).toBe("provided");
    expect(JSON.stringify(ir)).toBe(before);
  });

  it("refuses a judgment form other than rule or conclusion", () => {
    const doc = writeDocument(buildLiteralGraph(), {}, {
      graph: (g) => {
        g.nodes.find((n) => n.target.kind === "judgment")!.value.form = "guess";
      },
    });
    expect(refusalOf(() => reconstructPayload(restore(doc.bytes).ir))?.code).toBe("SECTION_FORM_INVALID");
  });
});
