// Canonical text and byte counts shared by the read protocol, the outcomes
// and the reading aids: `jcs` writes a strict JSON value with sorted keys,
// `size` counts its UTF-8 bytes, `fixed` writes a count as 16 digits.

import { canonicalJson } from "../codec/canonical";
import { MAX_PAYLOAD_BYTES } from "../base/limits";
import { utf8Length } from "../base/names";
import { fail } from "../base/refusal";

const INVALID_JSON = "INVALID_JSON";
const INVALID_COUNT = "INVALID_COUNT";
const FIXED_LIMIT = 10 ** 16;

/** The canonical text of a strict JSON value of at most 8 MiB; else "INVALID_JSON". */
function jcs(value: unknown): string {
  let text: string;
  try {
    text = canonicalJson(value);
  } catch {
    return fail(INVALID_JSON);
  }
  if (utf8Length(text, MAX_PAYLOAD_BYTES + 1) > MAX_PAYLOAD_BYTES) fail(INVALID_JSON);
  return text;
}

/** UTF-8 byte length of the canonical text. */
function size(value: unknown): number {
  return utf8Length(jcs(value));
}

/** A safe count below 10^16 as 16 zero-padded digits; else "INVALID_COUNT". */
function fixed(count: unknown): string {
  if (!Number.isSafeInteger(count) || (count as number) < 0 || (count as number) >= FIXED_LIMIT) fail(INVALID_COUNT);
  return String(count).padStart(16, "0");
}

export { jcs, size, fixed };
