import { Decoder } from "cbor-x";
import { isDeepStrictEqual } from "node:util";
import { describe, expect, it } from "vitest";
import { createRandom } from "../../web/test/engine/random";
import { CborRaw, cborHead, encodeCbor, halfBits } from "./cbor";

const hex = (bytes: Uint8Array) => Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");

describe("encodeCbor", () => {
  // Examples from RFC 8949 Appendix A, in their preferred (shortest) form.
  it.each([
    [0, "00"],
    [23, "17"],
    [24, "1818"],
    [1000, "1903e8"],
    [1000000, "1a000f4240"],
    [1000000000000, "1b000000e8d4a51000"],
    [2 ** 64 - 2 ** 11, "1bfffffffffffff800"],
    [-1, "20"],
    [-1000, "3903e7"],
    [0.5, "f93800"],
    [-0, "f98000"],
    [1.5, "f93e00"],
    [100000.5, "fa47c35040"],
    [3.4028234663852886e38, "fa7f7fffff"],
    [1.1, "fb3ff199999999999a"],
    [5.960464477539063e-8, "f90001"],
    [0.00006103515625, "f90400"],
    [-4.1, "fbc010666666666666"],
    [false, "f4"],
    [true, "f5"],
    [null, "f6"],
    ["", "60"],
    ["\u00fc", "62c3bc"],
    ["\u6c34", "63e6b0b4"],
    [[1, [2, 3], [4, 5]], "8301820203820405"],
    [{ a: 1, b: [2, 3] }, "a26161016162820203"],
  ])("%j", (value, bytes) => {
    expect(hex(encodeCbor(value))).toBe(bytes);
  });

  it("writes chosen float widths and deliberately wide heads", () => {
    expect(hex(encodeCbor(1.5, { floats: 8 }))).toBe("fb3ff8000000000000");
    expect(hex(encodeCbor(1.5, { floats: 4 }))).toBe("fa3fc00000");
    expect(() => encodeCbor(0.1, { floats: 2 })).toThrow(RangeError);
    expect(hex(cborHead(0, 1, 8))).toBe("1b0000000000000001");
    expect(() => cborHead(0, 256, 1)).toThrow(RangeError);
    expect(() => cborHead(0, 24, 0)).toThrow(RangeError);
  });

  it("encodes test-only items the strict decoder must refuse", () => {
    expect(hex(encodeCbor([undefined, Uint8Array.of(1), new CborRaw([0xc0, 0x60])]))).toBe("83f7410 1c060".replace(/ /g, ""));
    expect(() => encodeCbor(() => 1)).toThrow(TypeError);
  });

  it("finds exact half floats only", () => {
    expect(halfBits(1)).toBe(0x3c00);
    expect(halfBits(2 ** -24)).toBe(0x0001);
    expect(halfBits(2 ** -25)).toBeNull();
    expect(halfBits(65520)).toBeNull();
    expect(halfBits(1 + 2 ** -10)).toBe(0x3c01);
    expect(halfBits(1 + 2 ** -11)).toBeNull();
  });

  it("round-trips random values through cbor-x", () => {
    const general = new Decoder({ useRecords: false, mapsAsObjects: false });
    const toPlain = (v: unknown): unknown => {
      if (v instanceof Map) {
        const out: Record<string, unknown> = {};
        for (const [k, x] of v) Object.defineProperty(out, k as string, { value: toPlain(x), enumerable: true, writable: true, configurable: true });
        return out;
      }
      if (typeof v === "bigint") return Number(v);
      return Array.isArray(v) ? v.map(toPlain) : v;
    };
    const random = createRandom(7049);
    for (let i = 0; i < 300; i++) {
      const value = random.json(5);
      expect(isDeepStrictEqual(toPlain(general.decode(encodeCbor(value))), value), JSON.stringify(value)).toBe(true);
    }
  });
});
