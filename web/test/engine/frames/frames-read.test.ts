import { createHash } from "node:crypto";
import { deflateRawSync } from "node:zlib";
import { describe, expect, it } from "vitest";
import { frameBytes, readFrame, type FrameBudget, type FrameLocation } from "../../../src/engine/frames/frames-read";
import { encodeCbor } from "../../../../tools/velm-writer/cbor";
import { refusalCode as code } from "../refusals";

const MEMBER = "sections/pack-0.velmb";
const value = { section_id: "volume:0", kind: "volume", records: Array.from({ length: 40 }, (_, i) => `node-${i}`) };
const decoded = encodeCbor(value);
const deflated = new Uint8Array(deflateRawSync(decoded));
const digest = `sha256:${createHash("sha256").update(decoded).digest("hex")}`;
const pack = new Uint8Array([...decoded, ...deflated]);
const entries = new Map([[MEMBER, pack]]);

const plainRow: FrameLocation = { section_id: "volume:0", member: MEMBER, offset_bytes: 0, length_bytes: decoded.length, pack_ordinal: 0, digest };
const deflatedRow: FrameLocation = {
  section_id: "volume:0",
  member: MEMBER,
  offset_bytes: decoded.length,
  compression: "deflate-raw",
  stored_length_bytes: deflated.length,
  decoded_length_bytes: decoded.length,
  pack_ordinal: 0,
  digest,
};

const budget = (remaining = 1_000_000): FrameBudget => ({ remaining, charged: new Set() });

describe("frame reading", () => {
  it("reads a stored frame and a deflated one to the same value", () => {
    expect(readFrame(plainRow, entries, "strict-cbor-frames", budget())).toEqual(value);
    expect(readFrame(deflatedRow, entries, "strict-cbor-frames-compressed/1", budget())).toEqual(value);
  });

  it("charges a section's decoded length to the budget once", () => {
    const b = budget(decoded.length);
    frameBytes(deflatedRow, entries, "strict-cbor-frames-compressed/1", b);
    expect(b.remaining).toBe(0);
    frameBytes(deflatedRow, entries, "strict-cbor-frames-compressed/1", b);
    expect(b.remaining).toBe(0);
    const other = { ...deflatedRow, section_id: "volume:1" };
    expect(code(() => frameBytes(other, entries, "strict-cbor-frames-compressed/1", b))).toBe("READ_CORE_INVALID");
  });

  it.each<[string, FrameLocation, "strict-cbor-frames" | "strict-cbor-frames-compressed/1", string]>([
    ["a plain row with compressed fields", { ...plainRow, compression: "none" }, "strict-cbor-frames", "SECTION_TYPED_SHAPE"],
    ["a compressed row with length_bytes", { ...deflatedRow, length_bytes: 3 }, "strict-cbor-frames-compressed/1", "SECTION_TYPED_SHAPE"],
    ["a compressed row missing its decoded length", (({ decoded_length_bytes: _d, ...r }) => r)(deflatedRow), "strict-cbor-frames-compressed/1", "SECTION_TYPED_SHAPE"],
    ["a zero length", { ...plainRow, length_bytes: 0 }, "strict-cbor-frames", "READ_CORE_INVALID"],
    ["a length past 8 MiB", { ...plainRow, length_bytes: 8_388_609 }, "strict-cbor-frames", "READ_CORE_INVALID"],
    ["compression none with different lengths", { ...deflatedRow, compression: "none" }, "strict-cbor-frames-compressed/1", "READ_CORE_INVALID"],
    ["a ratio above 100", { ...deflatedRow, decoded_length_bytes: deflated.length * 100 + 1 }, "strict-cbor-frames-compressed/1", "READ_CORE_INVALID"],
    ["a decoded length the stream does not reach", { ...deflatedRow, decoded_length_bytes: decoded.length + 1 }, "strict-cbor-frames-compressed/1", "READ_CORE_INVALID"],
    ["a decoded length the stream passes", { ...deflatedRow, decoded_length_bytes: decoded.length - 1 }, "strict-cbor-frames-compressed/1", "READ_CORE_INVALID"],
    ["a frame past the end of its pack", { ...plainRow, offset_bytes: pack.length - 2 }, "strict-cbor-frames", "FRAME_RANGE"],
    ["a missing pack", { ...plainRow, member: "sections/pack-1.velmb" }, "strict-cbor-frames", "FRAME_RANGE"],
    ["bytes that do not match the digest", { ...plainRow, offset_bytes: 1, length_bytes: decoded.length - 1 }, "strict-cbor-frames", "SECTION_DIGEST"],
  ])("refuses %s", (_label, row, encoding, expected) => {
    expect(code(() => readFrame(row, entries, encoding, budget()))).toBe(expected);
  });

  it("refuses a decoded length above the remaining budget before inflating", () => {
    expect(code(() => readFrame(deflatedRow, entries, "strict-cbor-frames-compressed/1", budget(decoded.length - 1)))).toBe(
      "READ_CORE_INVALID",
    );
  });
});
