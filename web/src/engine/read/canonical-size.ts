// The UTF-8 length of a value's canonical text, counted without writing the
// text. Escapes, sorted keys and shortest numbers give a text whose length
// follows from the value alone: each string's escaped size, each number's
// shortest form, the brackets, commas and colons. Subtrees the engine
// verified and froze carry that size already and are not walked again.
import { assertStrictJson, stringSize, verifiedFrozenSize } from "../base/strict";

function sizeOf(value: unknown): number {
  switch (typeof value) {
    case "string":
      return stringSize(value);
    case "number":
      // The canonical form of a finite number is its shortest round-trip text, -0 written as 0.
      return String(value).length;
    case "boolean":
      return value ? 4 : 5;
    default:
      break;
  }
  if (value === null) return 4;
  const known = verifiedFrozenSize(value);
  if (known >= 0) return known;
  if (Array.isArray(value)) {
    let size = value.length === 0 ? 2 : 1 + value.length;
    for (let i = 0; i < value.length; i++) size += sizeOf(value[i]);
    return size;
  }
  const record = value as Record<string, unknown>;
  const keys = Object.keys(record);
  let size = keys.length === 0 ? 2 : 1 + keys.length;
  for (const key of keys) size += stringSize(key) + 1 + sizeOf(record[key]);
  return size;
}

/**
 * The UTF-8 length of `canonicalJson(value)`. The value is checked by the
 * same strict rules first and refused exactly as the canonical writer
 * refuses it.
 */
function canonicalSize(value: unknown): number {
  assertStrictJson(value);
  return sizeOf(value);
}

export { canonicalSize };
