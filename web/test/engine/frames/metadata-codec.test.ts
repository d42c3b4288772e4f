import { describe, expect, it } from "vitest";
import { decodeMetadata, encodeMetadata } from "../../../src/engine/frames/metadata-codec";
import { writeDocument } from "../../../../tools/velm-writer/document";
import { buildLiteralGraph } from "../../../../tools/velm-writer/graph";
import { refusalCode as code } from "../refusals";

type Json = Record<string, unknown>;

const graph = buildLiteralGraph({ judgments: 2, ownedPerJudgment: 2 });
const stored = writeDocument(graph).manifest.representation_metadata as Json;

describe("representation metadata codec", () => {
  it("turns positions into node ids, drops the codec and freezes the result", () => {
    const decoded = decodeMetadata(structuredClone(stored));
    expect(Object.isFrozen(decoded.references)).toBe(true);
    expect(decoded.codec).toBeUndefined();
    expect(decoded.references).toEqual(graph.references);
    expect(decoded.mandatory_closures).toEqual(graph.mandatory_closures);
    expect(decoded.asset_index).toEqual(graph.asset_index);
    expect(decoded.asset_closure).toEqual(graph.asset_closure);
    expect(decoded.catalog).toEqual(graph.catalog);
  });

  it("encodes the decoded form back to the stored form exactly", () => {
    expect(encodeMetadata(decodeMetadata(structuredClone(stored)))).toEqual(stored);
  });

  it.each<[string, (m: Json) => void, string]>([
    ["a position past the node order", (m) => ((m.references as Json[])[0]!.source_node_index = 999), "METADATA_NODE_INDEX_RANGE"],
    ["a fractional position", (m) => (m.asset_closure = [0.5]), "METADATA_StoredRepresentationMetadata06_SHAPE"],
    ["no codec", (m) => delete m.codec, "METADATA_StoredRepresentationMetadata06_SHAPE"],
    ["an identifier with a control character", (m) => ((m.node_order as string[])[0] = "a\u0001"), "METADATA_StoredRepresentationMetadata06_SHAPE"],
  ])("decoding refuses %s", (_label, change, expected) => {
    const copy = structuredClone(stored);
    change(copy);
    expect(code(() => decodeMetadata(copy))).toBe(expected);
  });

  it("encoding refuses an id that is not in the node order", () => {
    const decoded = structuredClone(decodeMetadata(structuredClone(stored)));
    (decoded.asset_closure as string[])[0] = "material:0000000000000000000000000000000000000000";
    expect(code(() => encodeMetadata(decoded))).toBe("METADATA_NODE_ID_MISSING");
  });
});
