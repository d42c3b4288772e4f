import { describe, expect, it } from "vitest";
import {
  chooseLoginIdentifier,
  loginPasswordError,
  normalizeCnPhoneInput,
  passwordValidationError,
  validEmailInput,
} from "../../../src/reader/account/account-auth-checks";

describe("sign-in dialog checks", () => {
  it.each([
    ["a@b.c", true],
    ["  reader@example.org  ", true],
    ["a@b", false],
    ["a@@b.c", false],
    ["a b@c.d", false],
    ["@b.c", false],
    ["a@b.c\u0007", false],
    [`${"a".repeat(315)}@b.cd`, true],
    [`${"a".repeat(316)}@b.cd`, false],
  ])("e-mail %j valid: %s", (input, valid) => {
    expect(validEmailInput(input)).toBe(valid);
  });

  it.each([
    ["138 0013 8000", "13800138000"],
    ["+86 (138) 0013-8000", "13800138000"],
    ["008613800138000", "13800138000"],
    ["8613800138000", ""],
    ["12800138000", ""],
    ["1380013800", ""],
  ])("phone %j -> %j", (input, normalised) => {
    expect(normalizeCnPhoneInput(input)).toBe(normalised);
  });

  it.each([
    ["password", null],
    ["短".repeat(24), null],
    ["短".repeat(32), "reader.account.password-bytes-too-long"],
    ["a".repeat(33), "reader.account.password-invalid"],
    ["short", "reader.account.password-invalid"],
    ["password\n1", "reader.account.password-invalid"],
    ["😀".repeat(8), null],
  ])("new password %j -> %s", (input, error) => {
    expect(passwordValidationError(input)).toBe(error);
  });

  it("accepts any plausible sign-in password", () => {
    expect(loginPasswordError("x")).toBeNull();
    expect(loginPasswordError("")).toBe("reader.account.credentials-invalid");
    expect(loginPasswordError("x".repeat(129))).toBe("reader.account.credentials-invalid");
  });

  it("routes a mainland number to the domestic region and checks e-mail addresses by region", () => {
    const overseas = { loginRegion: "overseas", authRegion: "overseas", override: null, domesticConfigured: true } as const;
    expect(chooseLoginIdentifier(" 13800138000 ", overseas)).toEqual({ identifier: "13800138000", region: "domestic", override: "domestic" });
    expect(chooseLoginIdentifier("13800138000", { ...overseas, domesticConfigured: false })).toEqual({ error: "reader.account.overseas-email-only" });
    expect(chooseLoginIdentifier("nobody", overseas)).toEqual({ error: "reader.account.email-invalid" });
    const domestic = { loginRegion: "domestic", authRegion: "domestic", override: null, domesticConfigured: true } as const;
    expect(chooseLoginIdentifier("nobody", domestic)).toEqual({ error: "reader.account.identifier-invalid" });
    expect(chooseLoginIdentifier("a@b.c", domestic)).toEqual({ identifier: "a@b.c", region: "domestic", override: null });
  });
});
