// decodePayload hands every frame it accepts to the general decoder's check,
// with the flag for 8-byte arguments, and refuses the frame when the check
// disagrees. The check is replaced here so that a disagreement can be staged.
import { describe, expect, it, vi } from "vitest";
import { cborBytes, cborHead, encodeCbor } from "../../../../tools/velm-writer/cbor";
import { decodePayload } from "../../../src/engine/codec/cbor";
import * as general from "../../../src/engine/codec/cbor-general";
import { refusalCode as refusal } from "../refusals";

vi.mock("../../../src/engine/codec/cbor-general", async (original) => {
  const actual = await original<typeof general>();
  return { ...actual, agreesWith: vi.fn(actual.agreesWith) };
});

const check = vi.mocked(general.agreesWith);

describe("decodePayload's cross-check", () => {
  it.each([
    ["a frame with no 8-byte argument", encodeCbor({ a: [1, "b", 2.5] }), false],
    ["an 8-byte integer", cborBytes([0x81], cborHead(0, 7n, 8)), true],
    ["an 8-byte negative integer", cborBytes([0x81], cborHead(1, 2n ** 60n - 1n)), true],
    ["an 8-byte length", cborBytes(cborHead(3, 1, 8), [0x61]), true],
    ["a double float, which is not an argument", cborBytes([0xfb, 0x3f, 0xf0, 0, 0, 0, 0, 0, 0]), false],
  ])("checks %s, with the wide rule as the frame needs it", (_name, bytes, wide) => {
    check.mockClear();
    const value = decodePayload(bytes);
    expect(check).toHaveBeenCalledTimes(1);
    expect(check.mock.calls[0]![0]).toBe(bytes);
    expect(check.mock.calls[0]![1]).toBe(value);
    expect(check.mock.calls[0]![2]).toBe(wide);
  });

  it("sets the wide rule afresh for every frame", () => {
    decodePayload(cborHead(0, 7n, 8));
    check.mockClear();
    decodePayload(encodeCbor(7));
    expect(check.mock.calls[0]![2]).toBe(false);
  });

  it("refuses a frame the check disagrees with, and checks no frame the strict pass refused", () => {
    check.mockClear();
    check.mockReturnValueOnce(false);
    expect(refusal(() => decodePayload(encodeCbor({ a: 1 })))).toBe("READ_CORE_INVALID");
    expect(refusal(() => decodePayload(Uint8Array.of(0x9f, 0xff)))).toBe("READ_CORE_INVALID");
    expect(check).toHaveBeenCalledTimes(1);
    expect(decodePayload(encodeCbor({ a: 1 }))).toEqual({ a: 1 });
  });
});
