import { describe, expect, it } from "vitest";
import { fail, info, need, recode, refusalCode, reject } from "../../../src/engine/base/refusal";

function caught(body: () => unknown): unknown {
  try {
    body();
  } catch (error) {
    return error;
  }
  throw new Error("expected a refusal");
}

describe("refusal registry", () => {
  it("records code, diagnostic and kind for each way of raising", () => {
    const cases: Array<[() => unknown, string, "strict" | "section", unknown]> = [
      [() => reject(), "READ_INPUT_INVALID", "strict", null],
      [() => reject("READ_CORE_INVALID", { field: "a.b", subject: "type" }), "READ_CORE_INVALID", "strict", { field: "a.b", subject: "type" }],
      [() => fail("FRAME_SHAPE"), "FRAME_SHAPE", "section", null],
      [() => need(false, "PACK_ORDER", { field: "packs", subject: "order" }), "PACK_ORDER", "section", { field: "packs", subject: "order" }],
      [() => need(0, "X_ZERO"), "X_ZERO", "section", null],
    ];
    for (const [body, code, kind, diagnostic] of cases) {
      const error = caught(body);
      expect(error).toBeInstanceOf(Error);
      expect((error as Error).message).toBe(code);
      expect(info(error)).toEqual({ code, kind, diagnostic });
      expect(Object.isFrozen(info(error))).toBe(true);
    }
  });

  it("need passes on a true condition", () => {
    expect(() => need(true, "NEVER")).not.toThrow();
    expect(() => need(1, "NEVER")).not.toThrow();
  });

  it("does not take an error's message for a code", () => {
    const forged = new Error("READ_INPUT_INVALID");
    expect(info(forged)).toBeNull();
    expect(refusalCode(forged)).toBeNull();
    expect(refusalCode("READ_INPUT_INVALID")).toBeNull();
    expect(info(null)).toBeNull();
  });

  it("recode maps refusals and stray exceptions onto the caller's code", () => {
    const mapped = caught(() => recode(() => reject("READ_INPUT_INVALID", { field: "f", subject: "s" }), "SECTION_CHECKSUMS_INVALID"));
    expect(info(mapped)).toEqual({ code: "SECTION_CHECKSUMS_INVALID", kind: "section", diagnostic: { field: "f", subject: "s" } });
    const stray = caught(() => recode(() => { throw new TypeError("boom"); }, "READ_CORE_INVALID", "strict"));
    expect(info(stray)).toEqual({ code: "READ_CORE_INVALID", kind: "strict", diagnostic: null });
    expect(recode(() => 7, "UNUSED")).toBe(7);
  });
});
