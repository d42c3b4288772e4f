// Deep checks of strict JSON values, copies that enforce them, and the
// registry of values this module checked and deep-froze itself. A registered
// value carries its height (nesting depth below it) and its JSON size, so a
// later walk that meets it adds those facts instead of walking it again.
import { MAX_ARRAY_LENGTH, MAX_DEPTH, MAX_GRAPH_BYTES, MAX_STRING_BYTES } from "./limits";
import { scalarString } from "./names";
import { reject } from "./refusal";

type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };

interface Verified {
  readonly height: number;
  readonly size: number;
}

const verified = new WeakMap<object, Verified>();

/** JSON size of a string: its escaped form in UTF-8 bytes, quotes included. */
function stringSize(s: string): number {
  let size = 2;
  const n = s.length;
  for (let i = 0; i < n; i++) {
    const u = s.charCodeAt(i);
    if (u >= 0x20 && u < 0x80) size += u === 0x22 || u === 0x5c ? 2 : 1;
    else if (u < 0x20) size += u === 0x08 || u === 0x09 || u === 0x0a || u === 0x0c || u === 0x0d ? 2 : 6;
    else if (u < 0x800) size += 2;
    else if (u >= 0xd800 && u <= 0xdbff && i + 1 < n) {
      const next = s.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) {
        size += 4;
        i++;
      } else size += 3;
    } else size += 3;
  }
  return size;
}

/** JSON size of a finite number: the length of its shortest round-trip text. */
function numberSize(n: number): number {
  return String(n).length;
}

/** True for an object whose prototype makes it a plain record. */
function plainRecord(value: object): boolean {
  const proto = Object.getPrototypeOf(value);
  return proto === Object.prototype || proto === null;
}

/** Defines a data member, so a key "__proto__" is an ordinary member. */
function setMember(target: Record<string, unknown>, key: string, value: unknown): void {
  if (key === "__proto__") {
    Object.defineProperty(target, key, { value, writable: true, enumerable: true, configurable: true });
  } else target[key] = value;
}

/** The own string keys of a plain record, refusing symbols, accessors and hidden members. */
function recordKeys(value: object): string[] {
  if (!plainRecord(value)) reject();
  if (Object.getOwnPropertySymbols(value).length !== 0) reject();
  const keys = Object.getOwnPropertyNames(value);
  for (const key of keys) {
    const d = Object.getOwnPropertyDescriptor(value, key);
    if (d === undefined || !("value" in d) || !d.enumerable) reject();
  }
  return keys;
}

/** Checks that an array is dense with plain data elements and no other members. */
function checkArray(value: unknown[]): void {
  if (Object.getPrototypeOf(value) !== Array.prototype) reject();
  const n = value.length;
  if (n > MAX_ARRAY_LENGTH) reject();
  if (Object.getOwnPropertySymbols(value).length !== 0) reject();
  // Own names are the indices plus "length"; a hole or an extra member changes the count.
  if (Object.getOwnPropertyNames(value).length !== n + 1) reject();
  for (let i = 0; i < n; i++) {
    const d = Object.getOwnPropertyDescriptor(value, i);
    if (d === undefined || !("value" in d)) reject();
  }
}

/** Facts gathered for each container during a walk. */
interface Visit {
  readonly node: object;
  readonly height: number;
  readonly size: number;
}

/**
 * Walks a value depth first, checking every strict rule. `copy` builds a
 * fresh value as it goes; `visits` collects each container with its facts.
 */
class Walk {
  total = 0;
  readonly #ancestors = new Set<object>();
  readonly #copy: boolean;
  readonly #visits: Visit[] | null;

  constructor(copy: boolean, collect: boolean) {
    this.#copy = copy;
    this.#visits = collect ? [] : null;
  }

  get visits(): readonly Visit[] {
    return this.#visits ?? [];
  }

  #add(size: number): void {
    this.total += size;
    if (this.total > MAX_GRAPH_BYTES) reject();
  }

  /** Returns [result, height, size] for `value` sitting at `level`. */
  value(value: unknown, level: number): [unknown, number, number] {
    if (level > MAX_DEPTH) reject();
    switch (typeof value) {
      case "string": {
        if (!scalarString(value, MAX_STRING_BYTES)) reject();
        const size = stringSize(value);
        this.#add(size);
        return [value, 0, size];
      }
      case "number": {
        if (!Number.isFinite(value)) reject();
        const size = numberSize(value);
        this.#add(size);
        return [value, 0, size];
      }
      case "boolean": {
        const size = value ? 4 : 5;
        this.#add(size);
        return [value, 0, size];
      }
      case "object":
        break;
      default:
        return reject();
    }
    if (value === null) {
      this.#add(4);
      return [null, 0, 4];
    }
    const known = verified.get(value);
    if (known !== undefined) {
      if (level + known.height > MAX_DEPTH) reject();
      this.#add(known.size);
      // A verified value is frozen and checked: a copy may share it.
      return [value, known.height, known.size];
    }
    if (this.#ancestors.has(value)) reject();
    this.#ancestors.add(value);
    const result = Array.isArray(value) ? this.#array(value, level) : this.#record(value, level);
    this.#ancestors.delete(value);
    this.#visits?.push({ node: value, height: result[1], size: result[2] });
    return result;
  }

  #array(value: unknown[], level: number): [unknown, number, number] {
    checkArray(value);
    const n = value.length;
    const out: unknown[] | null = this.#copy ? new Array<unknown>(n) : null;
    let size = 2 + Math.max(0, n - 1);
    this.#add(size);
    let height = 0;
    for (let i = 0; i < n; i++) {
      const [item, h, s] = this.value(value[i], level + 1);
      if (out !== null) out[i] = item;
      if (h + 1 > height) height = h + 1;
      size += s;
    }
    return [out ?? value, height, size];
  }

  #record(value: object, level: number): [unknown, number, number] {
    const keys = recordKeys(value);
    const out: Record<string, unknown> | null = this.#copy ? {} : null;
    let size = 2 + Math.max(0, keys.length - 1);
    this.#add(size);
    let height = 0;
    for (const key of keys) {
      if (!scalarString(key, MAX_STRING_BYTES)) reject();
      const keySize = stringSize(key) + 1;
      this.#add(keySize);
      size += keySize;
      const [member, h, s] = this.value((value as Record<string, unknown>)[key], level + 1);
      if (out !== null) setMember(out, key, member);
      if (h + 1 > height) height = h + 1;
      size += s;
    }
    return [out ?? value, height, size];
  }
}

/** Enforces the strict rules on `value` in place and returns it. */
function assertStrictJson<T = JsonValue>(value: unknown): T {
  new Walk(false, false).value(value, 0);
  return value as T;
}

/** A deep copy that enforces the strict rules; verified subtrees are shared, not copied. */
function copyJson<T = JsonValue>(value: unknown): T {
  return new Walk(true, false).value(value, 0)[0] as T;
}

/** Deep-freezes a value without checking or registering it. */
function freeze<T>(value: T): T {
  const stack: unknown[] = [value];
  const seen = new Set<object>();
  while (stack.length > 0) {
    const node = stack.pop();
    if (typeof node !== "object" || node === null || seen.has(node) || verified.has(node)) continue;
    seen.add(node);
    Object.freeze(node);
    for (const key of Object.getOwnPropertyNames(node)) {
      const d = Object.getOwnPropertyDescriptor(node, key);
      if (d !== undefined && "value" in d) stack.push(d.value);
    }
  }
  return value;
}

/**
 * Enforces the strict rules, then deep-freezes the value and registers it and
 * every container in it as verified. On a refusal nothing is frozen.
 */
function freezeVerified<T = JsonValue>(value: unknown): T {
  const walk = new Walk(false, true);
  walk.value(value, 0);
  // Children come before their parents in the visit order, so a registered
  // container never holds an unfrozen one.
  for (const { node, height, size } of walk.visits) {
    Object.freeze(node);
    verified.set(node, Object.freeze({ height, size }));
  }
  return value as T;
}

/** True for a container this module checked, froze and registered. */
function isVerifiedFrozen(value: unknown): boolean {
  return typeof value === "object" && value !== null && verified.has(value);
}

/** The registered height of a verified value, or -1 when it is not one. */
function verifiedFrozenHeight(value: unknown): number {
  if (typeof value !== "object" || value === null) return -1;
  return verified.get(value)?.height ?? -1;
}

/** The registered JSON size of a verified value, or -1 when it is not one. */
function verifiedFrozenSize(value: unknown): number {
  if (typeof value !== "object" || value === null) return -1;
  return verified.get(value)?.size ?? -1;
}

export {
  assertStrictJson,
  copyJson,
  freeze,
  freezeVerified,
  isVerifiedFrozen,
  verifiedFrozenHeight,
  verifiedFrozenSize,
  setMember,
  stringSize,
};
export type { JsonValue };
