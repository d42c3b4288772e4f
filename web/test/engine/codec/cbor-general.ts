// A second, general CBOR decoder for tests and fuzzing: whatever the strict
// decoder accepts, the general one must read as the same value. It gives maps
// as Map objects, so a key "__proto__" is compared exactly as it was encoded.
import { Decoder } from "cbor-x/decode-no-eval";

const general = new Decoder({ useRecords: false, structuredClone: false, mapsAsObjects: false });

/**
 * True when the general decoder's value equals the strict one: identical
 * scalars (0 and -0 alike), arrays item by item, maps with exactly the same
 * keys and equal values. A big integer counts when it converts to a number
 * exactly. This general decoder hands long texts to the platform's default
 * UTF-8 decoder, which drops a leading U+FEFF, so such a text counts as
 * equal to the same text with the mark, as a value and as a key (the
 * reader's own general decoder keeps the mark).
 */
function same(strict: unknown, other: unknown): boolean {
  if (typeof other === "bigint") return BigInt(Number(other)) === other && strict === Number(other);
  if (typeof strict === "string" && typeof other === "string" && strict !== other) return strict === `\uFEFF${other}`;
  if (typeof strict !== "object" || strict === null) return strict === other;
  if (Array.isArray(strict)) {
    if (!Array.isArray(other) || other.length !== strict.length) return false;
    return strict.every((item, i) => same(item, other[i]));
  }
  if (!(other instanceof Map)) return false;
  const record = strict as Record<string, unknown>;
  if (Object.keys(record).length !== other.size) return false;
  for (const [key, value] of other) {
    if (typeof key !== "string") return false;
    const name = Object.hasOwn(record, key) ? key : `\uFEFF${key}`;
    if (!Object.hasOwn(record, name) || !same(record[name], value)) return false;
  }
  return true;
}

/** Null when the general decoder reads `bytes` as `strict`, else what it made of them. */
function generalDisagreement(bytes: Uint8Array, strict: unknown): string | null {
  let other: unknown;
  try {
    other = general.decode(bytes);
  } catch (error) {
    return `the general decoder refused: ${String(error)}`;
  }
  if (same(strict, other)) return null;
  return "the general decoder read another value";
}

export { generalDisagreement };
