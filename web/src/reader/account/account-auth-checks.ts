// The sign-in dialog's own checks of what was typed, before anything is sent.

const CONTROL = /[\u0000-\u001f\u007f]/;

function utf8ByteLength(text: string): number {
  return new TextEncoder().encode(text).length;
}

/** An e-mail address the dialog accepts: one at sign, a dotted domain, no white space or control characters. */
function validEmailInput(value: unknown): boolean {
  if (typeof value !== "string") return false;
  const text = value.trim();
  if (text.length < 3 || text.length > 320 || CONTROL.test(text)) return false;
  return /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(text);
}

/** The bare eleven-digit mainland number, or "" when the input is not one. */
function normalizeCnPhoneInput(value: unknown): string {
  if (typeof value !== "string") return "";
  let text = value.trim().replace(/[\s()-]/g, "");
  if (text.startsWith("+86")) text = text.slice(3);
  else if (text.startsWith("0086")) text = text.slice(4);
  return /^1[3-9]\d{9}$/.test(text) ? text : "";
}

/** The reason a new password is refused, or null. */
function passwordValidationError(value: unknown): string | null {
  if (typeof value !== "string") return "reader.account.password-invalid";
  const length = [...value].length;
  if (length < 8 || length > 32 || CONTROL.test(value)) return "reader.account.password-invalid";
  if (utf8ByteLength(value) > 72) return "reader.account.password-bytes-too-long";
  return null;
}

/** The sign-in password only has to be something that could be a password. */
function loginPasswordError(value: unknown): string | null {
  if (typeof value !== "string" || value.length === 0 || value.length > 128 || CONTROL.test(value)) {
    return "reader.account.credentials-invalid";
  }
  return null;
}

type Region = "domestic" | "overseas";

interface IdentifierChoice {
  readonly identifier: string;
  readonly region: Region;
  // The sign-in override the dialog takes on, when the number moved the sign-in to the domestic region.
  readonly override: Region | null;
}

/**
 * Picks what a password sign-in sends: a mainland number goes to the domestic
 * region when that is the sign-in region or, with no override, when it is
 * configured; anything else must be an e-mail address.
 */
function chooseLoginIdentifier(
  typed: string,
  context: { readonly loginRegion: Region; readonly authRegion: Region; readonly override: Region | null; readonly domesticConfigured: boolean },
): IdentifierChoice | { readonly error: string } {
  const identifier = typed.trim();
  const phone = normalizeCnPhoneInput(identifier);
  if (phone !== "" && (context.loginRegion === "domestic" || (context.override === null && context.domesticConfigured))) {
    return { identifier: phone, region: "domestic", override: context.authRegion === "domestic" ? context.override : "domestic" };
  }
  if (validEmailInput(identifier)) return { identifier, region: context.loginRegion, override: context.override };
  if (context.loginRegion === "domestic") return { error: "reader.account.identifier-invalid" };
  return { error: phone !== "" ? "reader.account.overseas-email-only" : "reader.account.email-invalid" };
}

export { chooseLoginIdentifier, loginPasswordError, normalizeCnPhoneInput, passwordValidationError, utf8ByteLength, validEmailInput };
export type { IdentifierChoice };
