import { deflateRawSync, deflateSync } from "node:zlib";
import { describe, expect, it } from "vitest";
import { INFLATE_CHUNK_BYTES, inflate } from "../../../src/engine/container/inflate";

function sample(length: number): Uint8Array {
  const bytes = new Uint8Array(length);
  let x = 1;
  for (let i = 0; i < length; i += 1) {
    x = (x * 1103515245 + 12345) & 0x7fffffff;
    bytes[i] = i % 3 === 0 ? x & 0xff : 0x41;
  }
  return bytes;
}

describe("inflate", () => {
  const data = sample(5 * INFLATE_CHUNK_BYTES + 123);
  const raw = new Uint8Array(deflateRawSync(data));

  it("restores raw deflate spanning many output chunks", () => {
    expect(inflate(raw, data.length)).toEqual(data);
  });

  it("restores an empty stream", () => {
    expect(inflate(new Uint8Array(deflateRawSync(new Uint8Array())), 1)).toEqual(new Uint8Array());
  });

  it("stops at the output limit", () => {
    expect(() => inflate(raw, data.length - 1)).toThrow("Inflate output limit");
    expect(() => inflate(raw, INFLATE_CHUNK_BYTES)).toThrow("Inflate output limit");
  });

  it.each([
    ["a trailing byte after the final block", () => Uint8Array.from([...raw, 0])],
    ["a stream cut short", () => raw.slice(0, raw.length - 2)],
    ["a zlib-wrapped stream", () => new Uint8Array(deflateSync(data))],
    ["bytes that are no deflate stream", () => Uint8Array.of(0xff, 0xff, 0xff, 0xff)],
    ["no bytes at all", () => new Uint8Array()],
  ])("refuses %s", (_label, input) => {
    expect(() => inflate(input(), data.length)).toThrow("Invalid deflate stream");
  });
});
