// Deep copies of the plain values view models carry out of an envelope, so a
// model never shares the engine's frozen values with whoever receives it.
// Read values are strict JSON (plain records and dense arrays without
// cycles), which a direct walk copies several times faster than a structured
// clone for the many small values a large document gives; anything else
// still goes through the structured clone. A verified record's keys are read
// from the list kept when it was verified, as the web view's engine lists
// the keys of a frozen record far more slowly than an unfrozen one's.
import { keysOf } from "../base/strict";

function isPlainRecord(value: object): boolean {
  const proto = Object.getPrototypeOf(value);
  return proto === Object.prototype || proto === null;
}

/** A fresh, unfrozen deep copy of `value`. */
function plainCopy<T>(value: T): T {
  if (typeof value !== "object" || value === null) return value;
  if (Array.isArray(value)) {
    if (Object.getPrototypeOf(value) !== Array.prototype) return structuredClone(value);
    const out = new Array<unknown>(value.length);
    for (let i = 0; i < value.length; i++) out[i] = plainCopy(value[i]);
    return out as T;
  }
  if (!isPlainRecord(value)) return structuredClone(value);
  const out: Record<string, unknown> = {};
  for (const key of keysOf(value)) {
    const item = plainCopy((value as Record<string, unknown>)[key]);
    // A key "__proto__" stays an ordinary member of the copy.
    if (key === "__proto__") Object.defineProperty(out, key, { value: item, writable: true, enumerable: true, configurable: true });
    else out[key] = item;
  }
  return out as T;
}

export { plainCopy };
