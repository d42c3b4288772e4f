import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";

import { decodeClaimFrame } from "../../src/shared/claim-frame";

interface EncodedVector {
  name: string;
  form: "refused" | "unavailable" | "claimed";
  hex: string;
  header: Record<string, unknown>;
  nativeSessionId?: string;
  documentName?: string;
  documentHex?: string;
}

interface DecodedVector {
  name: string;
  hex: string;
  reply: unknown;
}

const vectors = JSON.parse(
  readFileSync(new URL("../../../tests/vectors/claim_frames/frames.json", import.meta.url), "utf8"),
) as { encoded: EncodedVector[]; decoded: DecodedVector[] };

function fromHex(hex: string): Uint8Array {
  const out = new Uint8Array(hex.length / 2);
  for (let i = 0; i < out.length; i += 1) out[i] = Number.parseInt(hex.slice(i * 2, i * 2 + 2), 16);
  return out;
}

function bufferOf(hex: string): ArrayBuffer {
  const bytes = fromHex(hex);
  return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer;
}

const failure = {
  status: "failed",
  error: { code: "reader.native-operation-failed", message: "原生文件操作未完成。" },
};

describe("decodeClaimFrame on the golden frames", () => {
  it.each(vectors.encoded.map((v) => [v.name, v] as const))("%s", (_name, v) => {
    const reply = decodeClaimFrame(bufferOf(v.hex));
    if (v.form !== "claimed") {
      expect(reply).toEqual(v.header);
      return;
    }
    expect(reply.status).toBe("available");
    if (reply.status !== "available" || !("data" in reply)) throw new Error("not claimed");
    const { data } = reply as { data: { nativeSessionId: string; name: string; rawBytes: Uint8Array } };
    expect(data.nativeSessionId).toBe(v.nativeSessionId);
    expect(data.name).toBe(v.documentName);
    expect(Array.from(data.rawBytes)).toEqual(Array.from(fromHex(v.documentHex ?? "")));
  });

  it.each(vectors.decoded.map((v) => [v.name, v] as const))("%s", (_name, v) => {
    expect(decodeClaimFrame(bufferOf(v.hex))).toEqual(v.reply);
  });
});

describe("decodeClaimFrame inputs", () => {
  const claimed = vectors.encoded.find((v) => v.name === "claimed ascii name");
  if (!claimed) throw new Error("golden frame missing");
  const frame = fromHex(claimed.hex);

  it("hands the document on as a view into the received buffer, not a copy", () => {
    const buffer = bufferOf(claimed.hex);
    const reply = decodeClaimFrame(buffer) as { data: { rawBytes: Uint8Array } };
    const headerLength = new DataView(buffer).getUint32(0, true);
    expect(reply.data.rawBytes.buffer).toBe(buffer);
    expect(reply.data.rawBytes.byteOffset).toBe(4 + headerLength);
    expect(reply.data.rawBytes.byteLength).toBe(buffer.byteLength - 4 - headerLength);
  });

  it("reads a typed view at an offset of a larger buffer from the view's bytes only", () => {
    // Garbage before and after the frame: a decoder that reads the whole buffer
    // would see the wrong N, and one that reads to its end would see extra bytes.
    const big = new Uint8Array(7 + frame.length + 5).fill(0xee);
    big.set(frame, 7);
    const view = new Uint8Array(big.buffer, 7, frame.length);
    const reply = decodeClaimFrame(view) as { status: string; data: { rawBytes: Uint8Array; name: string } };
    expect(reply.status).toBe("available");
    expect(reply.data.name).toBe(claimed.documentName);
    expect(Array.from(reply.data.rawBytes)).toEqual(Array.from(fromHex(claimed.documentHex ?? "")));
    expect(reply.data.rawBytes.buffer).not.toBe(big.buffer);

    const asDataView = new DataView(big.buffer, 7, frame.length);
    expect((decodeClaimFrame(asDataView) as { data: { name: string } }).data.name).toBe(claimed.documentName);
  });

  it("accepts a header that ends exactly at the end of the frame", () => {
    const header = new TextEncoder().encode('{"name":"x","nativeSessionId":"native-1-1-0","status":"available"}');
    const bytes = new Uint8Array(4 + header.length);
    new DataView(bytes.buffer).setUint32(0, header.length, true);
    bytes.set(header, 4);
    const reply = decodeClaimFrame(bytes) as { status: string; data: { rawBytes: Uint8Array } };
    expect(reply.status).toBe("available");
    expect(reply.data.rawBytes.byteLength).toBe(0);
  });

  it.each([
    ["denied JSON reply", { status: "denied", error: { code: "reader.native-selection-unavailable" } }],
    ["failed JSON reply", failure],
    ["null", null],
    ["text", "denied"],
  ])("passes a non-binary reply through unchanged: %s", (_name, reply) => {
    expect(decodeClaimFrame(reply)).toBe(reply);
  });

  it.each([
    ["header status available without a session id", '{"name":"x","status":"available"}'],
    ["header is an array", '["available"]'],
    ["header is null", "null"],
  ])("fails a header that cannot describe a claim: %s", (_name, text) => {
    const header = new TextEncoder().encode(text);
    const bytes = new Uint8Array(4 + header.length);
    new DataView(bytes.buffer).setUint32(0, header.length, true);
    bytes.set(header, 4);
    expect(decodeClaimFrame(bytes)).toEqual(failure);
  });
});

describe("decodeClaimFrame on arbitrary bytes", () => {
  it("answers a reply for every truncation and corruption of a real frame, never throws", () => {
    const claimed = vectors.encoded.find((v) => v.form === "claimed");
    if (!claimed) throw new Error("golden frame missing");
    const frame = fromHex(claimed.hex);
    // Every prefix of the frame, then single-byte corruptions of the length and header.
    const inputs: Uint8Array[] = [];
    for (let end = 0; end <= frame.length; end += 1) inputs.push(frame.slice(0, end));
    for (let at = 0; at < Math.min(frame.length, 40); at += 1) {
      for (const byte of [0x00, 0x7b, 0x80, 0xff]) {
        const copy = frame.slice();
        copy[at] = byte;
        inputs.push(copy);
      }
    }
    const statuses = new Set<string>();
    for (const input of inputs) {
      const reply = decodeClaimFrame(input);
      expect(typeof reply.status).toBe("string");
      statuses.add(reply.status);
    }
    expect(statuses.has("failed")).toBe(true);
    expect(statuses.has("available")).toBe(true);
  });
});
