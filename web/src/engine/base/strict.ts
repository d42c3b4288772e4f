// Deep checks of strict JSON values, copies that enforce them, and the
// registry of values this module checked and deep-froze itself. A registered
// value carries its height (nesting depth below it) and its JSON size, so a
// later walk that meets it adds those facts instead of walking it again.
import { MAX_ARRAY_LENGTH, MAX_DEPTH, MAX_GRAPH_BYTES, MAX_STRING_BYTES } from "./limits";
import { scalarString } from "./names";
import { reject } from "./refusal";

type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };

/**
 * The registry holds each value's facts packed into one number, size times
 * FACT_SCALE plus height: a small integer (no allocation) for all but the
 * largest values, and exact for any size up to MAX_GRAPH_BYTES.
 */
const FACT_SCALE = 128;

/** A base whose constructor hands back the object it is given, so a subclass can add its private field to it. */
class Host {
  constructor(node: object) {
    return node;
  }
}

/**
 * The registry. Facts ride on the registered object itself as a private
 * field, which no reflection, copy or clone can see or forge and which costs
 * far less than a weak map entry. A private field can only be added while
 * the object is extensible: one already sealed elsewhere goes to the weak map.
 */
class Registry extends Host {
  #facts: number;
  /** A record's own keys in their order, shared with records of the same keys; null for an array. */
  #keys: readonly string[] | null;

  private constructor(node: object, facts: number, keys: readonly string[] | null) {
    super(node);
    this.#facts = facts;
    this.#keys = keys;
  }

  static #sealed = new WeakMap<object, number>();

  /** The packed facts of a registered object, or undefined. */
  static get(node: object): number | undefined {
    return #facts in node ? (node as Registry).#facts : Registry.#sealed.get(node);
  }

  static has(node: object): boolean {
    return Registry.get(node) !== undefined;
  }

  /**
   * Object.isFrozen, answered at once for a container registered with its
   * private field: registration freezes each container right after adding it.
   * The web view's engine answers a frozen object's question slowly.
   */
  static frozen(node: object): boolean {
    return #facts in node || Object.isFrozen(node);
  }

  /** The keys registered with a record, or null (an array, or a container registered in the weak map). */
  static keys(node: object): readonly string[] | null {
    return #facts in node ? (node as Registry).#keys : null;
  }

  /** Registers `node` with `facts` and, for a record, its keys; registering it again changes nothing. */
  static set(node: object, facts: number, keys: readonly string[] | null): void {
    if (Registry.has(node)) return;
    if (Object.isExtensible(node)) new Registry(node, facts, keys);
    else Registry.#sealed.set(node, facts);
  }
}

const verified = Registry;

/**
 * Key lists kept for verified records. A frozen record lists its keys far
 * more slowly than an unfrozen one in the web view's engine, so readers of
 * verified records take the list kept at registration instead. Records with
 * the same keys in the same order share one list, found by its first key; no
 * one may change it (it is not frozen, as a frozen array reads more slowly
 * there too). A kept list's keys were checked when it was kept, and it keeps
 * the size they add to a record's JSON text, so a walk that meets the same
 * keys again adds that size instead of checking each key. At most KEY_SETS
 * lists are kept for sharing; past that the cache starts over, and lists
 * already handed out stay valid.
 */
const KEY_SETS = 4_096;
/** Lists with this many keys or more are not shared: comparing them would cost more than a list. */
const SHARED_MAX_KEYS = 64;
/** At most this many shared lists start with the same key, so a look-up compares only a few. */
const SETS_PER_KEY = 32;

/** A kept key list and the JSON size of its keys: each key's escaped text and its colon. */
interface KeySet {
  readonly keys: readonly string[];
  readonly size: number;
}

let keySets = new Map<string, KeySet[]>();
let keySetCount = 0;
const NO_KEYS: readonly string[] = [];

/** The kept set of exactly `keys`, in their order, or undefined. */
function keptKeySet(keys: readonly string[]): KeySet | undefined {
  const n = keys.length;
  if (n === 0 || n >= SHARED_MAX_KEYS) return undefined;
  const sets = keySets.get(keys[0]!);
  if (sets === undefined) return undefined;
  for (let k = 0; k < sets.length; k++) {
    const set = sets[k]!;
    const known = set.keys;
    if (known.length !== n) continue;
    let i = 1;
    while (i < n && known[i] === keys[i]) i++;
    if (i === n) return set;
  }
  return undefined;
}

/**
 * Keeps `keys`, a list no kept set holds, whose keys were checked and add
 * `size` to a record; returns the list to register the record with.
 */
function keepKeys(keys: string[], size: number): readonly string[] {
  const n = keys.length;
  if (n === 0) return NO_KEYS;
  if (n >= SHARED_MAX_KEYS) return keys;
  const first = keys[0]!;
  let sets = keySets.get(first);
  if (sets !== undefined && sets.length >= SETS_PER_KEY) return keys;
  if (keySetCount >= KEY_SETS) {
    keySets = new Map();
    keySetCount = 0;
    sets = undefined;
  }
  if (sets === undefined) keySets.set(first, (sets = []));
  sets.push({ keys, size });
  keySetCount++;
  return keys;
}

const pack = (height: number, size: number): number => size * FACT_SCALE + height;
const heightOf = (facts: number): number => facts % FACT_SCALE;
const sizeOf = (facts: number): number => Math.floor(facts / FACT_SCALE);

/**
 * Printable ASCII. Without a quote or backslash it is text that JSON writes
 * as it is; those two are looked for apart, as a pattern of one range and two
 * searches for one character scan a long text about twice as fast in the web
 * view's engine as one pattern leaving them out.
 */
const PRINTABLE_TEXT = /^[\x20-\x7e]*$/;
/** Shortest string for which the pattern test pays off over the loop. */
const PLAIN_TEST_UNITS = 16;

/** JSON size of a string: its escaped form in UTF-8 bytes, quotes included; -1 for a lone surrogate. */
function stringSize(s: string): number {
  const n = s.length;
  if (n >= PLAIN_TEST_UNITS && PRINTABLE_TEXT.test(s) && !s.includes('"') && !s.includes("\\")) return n + 2;
  let size = 2;
  for (let i = 0; i < n; i++) {
    const u = s.charCodeAt(i);
    if (u >= 0x20 && u < 0x80) size += u === 0x22 || u === 0x5c ? 2 : 1;
    else if (u < 0x20) size += u === 0x08 || u === 0x09 || u === 0x0a || u === 0x0c || u === 0x0d ? 2 : 6;
    else if (u < 0x800) size += 2;
    else if (u >= 0xd800 && u <= 0xdbff && i + 1 < n) {
      const next = s.charCodeAt(i + 1);
      if (next < 0xdc00 || next > 0xdfff) return -1;
      size += 4;
      i++;
    } else if (u >= 0xd800 && u <= 0xdfff) return -1;
    else size += 3;
  }
  return size;
}

/** JSON size of a finite number: the length of its shortest round-trip text. */
function numberSize(n: number): number {
  // Integers below 2^31 in magnitude print as their digits (and sign); -0 prints as "0".
  if ((n | 0) === n) {
    let size = n < 0 ? 2 : 1;
    for (let m = n < 0 ? -n : n; m >= 10; m = Math.floor(m / 10)) size++;
    return size;
  }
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

/** The getter look-up every object inherits: it reports an own accessor's getter without allocating a descriptor. */
const lookupGetter = (Object.prototype as unknown as { __lookupGetter__(this: object, key: PropertyKey): unknown }).__lookupGetter__;

/**
 * The own string keys of a plain record, refusing symbols, accessors and
 * hidden members. Own keys list every string key before any symbol, so as
 * many of them as enumerable string keys means no symbol and nothing hidden;
 * a getter is found without a descriptor per key. An accessor without a
 * getter reads as undefined, which the walk refuses as it reaches it.
 */
function recordKeys(value: object): string[] {
  if (!plainRecord(value)) reject();
  const keys = Object.keys(value);
  if (Reflect.ownKeys(value).length !== keys.length) reject();
  for (let i = 0; i < keys.length; i++) if (lookupGetter.call(value, keys[i]!) !== undefined) reject();
  return keys;
}

/**
 * True when an array's own keys are exactly its indices 0 to length - 1 and
 * "length", and no element has a getter; shown without a descriptor per
 * element. Own keys list indices in ascending order, then "length" (created
 * with the array) before any other name, so length + 1 keys with "length"
 * last leave room for nothing else. An accessor element without a getter
 * reads as undefined, which the walk refuses as it reaches it. False means
 * "not shown", not "bad".
 */
function plainElements(value: unknown[], keys: readonly PropertyKey[]): boolean {
  const n = value.length;
  if (keys.length !== n + 1 || keys[n] !== "length") return false;
  for (let i = 0; i < n; i++) if (lookupGetter.call(value, i) !== undefined) return false;
  return true;
}

/**
 * Checks that an array is a plain, dense array with no other members: every
 * index 0 to length - 1 is its own data element, and its own keys are those
 * and "length".
 */
function checkArray(value: unknown[]): void {
  if (Object.getPrototypeOf(value) !== Array.prototype) reject();
  const n = value.length;
  if (n > MAX_ARRAY_LENGTH) reject();
  const keys = Reflect.ownKeys(value);
  if (plainElements(value, keys)) return;
  for (let i = 0; i < n; i++) {
    const d = Object.getOwnPropertyDescriptor(value, i);
    if (d === undefined || !("value" in d)) reject();
  }
  if (keys.length !== n + 1) reject();
}

/**
 * JSON size of a string, or -1 when it is not a scalar string of at most
 * MAX_STRING_BYTES UTF-8 bytes. One scan serves both checks: the JSON size
 * never falls below the UTF-8 length plus the quotes, so only a string whose
 * size passes the limit needs its UTF-8 length counted.
 */
function checkedStringSize(s: string): number {
  const size = stringSize(s);
  if (size < 0) return -1;
  if (size - 2 > MAX_STRING_BYTES && !scalarString(s, MAX_STRING_BYTES)) return -1;
  return size;
}

/**
 * Walks a value depth first, checking every strict rule. `copy` builds a
 * fresh value as it goes; `visits` collects each container with its facts.
 * A cycle needs no ancestor set: walking it would nest past MAX_DEPTH, and
 * verified subtrees, which are not walked, were acyclic when registered and
 * are frozen since.
 */
class Walk {
  total = 0;
  /** Height and copy of the value last walked. */
  #height = 0;
  #result: unknown = undefined;
  readonly #copy: boolean;
  /** Each container walked, children before parents, and its packed facts. */
  readonly #nodes: object[] | null;
  readonly #facts: number[] | null;
  /** Each record's shared key list, null for an array. */
  readonly #keyLists: Array<readonly string[] | null> | null;
  /** The shared key list of the record last walked. */
  #keys: readonly string[] | null = null;

  constructor(copy: boolean, collect: boolean) {
    this.#copy = copy;
    this.#nodes = collect ? [] : null;
    this.#facts = collect ? [] : null;
    this.#keyLists = collect ? [] : null;
  }

  /** Freezes and registers every container walked, children first, so a registered container never holds an unfrozen one. */
  register(): void {
    const nodes = this.#nodes;
    const facts = this.#facts;
    const keyLists = this.#keyLists;
    if (nodes === null || facts === null || keyLists === null) return;
    for (let i = 0; i < nodes.length; i++) {
      const node = nodes[i]!;
      verified.set(node, facts[i]!, keyLists[i]!);
      Object.freeze(node);
    }
  }

  get result(): unknown {
    return this.#result;
  }

  /** Height of the value last walked. */
  get height(): number {
    return this.#height;
  }

  #add(size: number): void {
    this.total += size;
    if (this.total > MAX_GRAPH_BYTES) reject();
  }

  #scalar(value: unknown, size: number): number {
    this.#add(size);
    this.#height = 0;
    this.#result = value;
    return size;
  }

  /** Walks `value` sitting at `level` and returns its JSON size. */
  value(value: unknown, level: number): number {
    if (level > MAX_DEPTH) reject();
    switch (typeof value) {
      case "string": {
        const size = checkedStringSize(value);
        if (size < 0) reject();
        return this.#scalar(value, size);
      }
      case "number":
        if (!Number.isFinite(value)) reject();
        return this.#scalar(value, numberSize(value));
      case "boolean":
        return this.#scalar(value, value ? 4 : 5);
      case "object":
        break;
      default:
        return reject();
    }
    if (value === null) return this.#scalar(null, 4);
    const known = verified.get(value);
    if (known !== undefined) {
      const height = heightOf(known);
      const size = sizeOf(known);
      if (level + height > MAX_DEPTH) reject();
      this.#add(size);
      // A verified value is frozen and checked: a copy may share it.
      this.#height = height;
      this.#result = value;
      return size;
    }
    const isArray = Array.isArray(value);
    const size = isArray ? this.#array(value, level) : this.#record(value, level);
    if (this.#nodes !== null) {
      this.#nodes.push(value);
      this.#facts!.push(pack(this.#height, size));
      this.#keyLists!.push(isArray ? null : this.#keys);
    }
    return size;
  }

  #array(value: unknown[], level: number): number {
    checkArray(value);
    const n = value.length;
    const out: unknown[] | null = this.#copy ? new Array<unknown>(n) : null;
    let size = 2 + Math.max(0, n - 1);
    this.#add(size);
    let height = 0;
    for (let i = 0; i < n; i++) {
      size += this.value(value[i], level + 1);
      if (out !== null) out[i] = this.#result;
      if (this.#height + 1 > height) height = this.#height + 1;
    }
    this.#height = height;
    this.#result = out ?? value;
    return size;
  }

  #record(value: object, level: number): number {
    const keys = recordKeys(value);
    const n = keys.length;
    const out: Record<string, unknown> | null = this.#copy ? {} : null;
    let size = 2 + Math.max(0, n - 1);
    this.#add(size);
    // Keys met before in the same order were checked then: their size is kept.
    const kept = keptKeySet(keys);
    if (kept !== undefined) {
      this.#add(kept.size);
      size += kept.size;
    }
    let keysSize = 0;
    let height = 0;
    for (let i = 0; i < n; i++) {
      const key = keys[i]!;
      if (kept === undefined) {
        const keySize = checkedStringSize(key);
        if (keySize < 0) reject();
        this.#add(keySize + 1);
        keysSize += keySize + 1;
      }
      size += this.value((value as Record<string, unknown>)[key], level + 1);
      if (out !== null) setMember(out, key, this.#result);
      if (this.#height + 1 > height) height = this.#height + 1;
    }
    this.#height = height;
    this.#result = out ?? value;
    if (kept !== undefined) this.#keys = kept.keys;
    else {
      size += keysSize;
      this.#keys = keepKeys(keys, keysSize);
    }
    return size;
  }
}

/** Enforces the strict rules on `value` in place and returns it. */
function assertStrictJson<T = JsonValue>(value: unknown): T {
  new Walk(false, false).value(value, 0);
  return value as T;
}

/** A deep copy that enforces the strict rules; verified subtrees are shared, not copied. */
function copyJson<T = JsonValue>(value: unknown): T {
  const walk = new Walk(true, false);
  walk.value(value, 0);
  return walk.result as T;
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
  walk.register();
  return value as T;
}

type RecordMaker = (values: readonly unknown[]) => Record<string, unknown>;

/**
 * A maker of verified records with `keys`, in that order, for records the
 * engine builds itself by the thousand. Each call makes a fresh plain record
 * whose members are `values`, data members it defines itself, so the record
 * check that proves a given record has no accessor, symbol or hidden member
 * is settled by construction; every member value is walked by the strict
 * rules as `freezeVerified` walks it, and the record is frozen and
 * registered with its height, JSON size and kept key list. A string a member
 * held in the record made before is not measured again (a string's size
 * depends on its text alone). A refused value leaves nothing frozen.
 * Keys that an engine would list in another order (array indices) or twice
 * are a programming error and raise at once.
 */
function verifiedRecordMaker(keys: readonly string[]): RecordMaker {
  const n = keys.length;
  const probe: Record<string, unknown> = {};
  let keysSize = 0;
  for (const key of keys) {
    const size = checkedStringSize(key);
    if (size < 0) reject();
    keysSize += size + 1;
    setMember(probe, key, null);
  }
  const listed = Object.keys(probe);
  if (listed.length !== n || listed.some((key, i) => key !== keys[i])) throw new Error("record keys out of their listed order");
  const shared = keptKeySet(listed)?.keys ?? keepKeys(listed, keysSize);
  const base = 2 + Math.max(0, n - 1) + keysSize;
  const lastStrings: unknown[] = new Array<unknown>(n).fill(undefined);
  const lastSizes: number[] = new Array<number>(n).fill(0);
  return (values) => {
    if (values.length !== n) throw new Error("record values do not match its keys");
    // Verified members add their facts, strings and numbers their size; any
    // other member goes to a walk of its own, registered with the record.
    let walk: Walk | null = null;
    let size = base;
    let height = n > 0 ? 1 : 0;
    for (let i = 0; i < n; i++) {
      const value = values[i];
      let member: number;
      if (typeof value === "string") {
        if (value === lastStrings[i]) member = lastSizes[i]!;
        else {
          member = checkedStringSize(value);
          if (member < 0) reject();
          lastStrings[i] = value;
          lastSizes[i] = member;
        }
      } else if (typeof value === "number" && Number.isFinite(value)) {
        member = numberSize(value);
      } else {
        const known = typeof value === "object" && value !== null ? verified.get(value) : undefined;
        if (known !== undefined) {
          member = sizeOf(known);
          const h = heightOf(known);
          if (1 + h > MAX_DEPTH) reject();
          if (h + 1 > height) height = h + 1;
        } else {
          walk ??= new Walk(false, true);
          member = walk.value(value, 1);
          if (walk.height + 1 > height) height = walk.height + 1;
        }
      }
      size += member;
      if (size > MAX_GRAPH_BYTES) reject();
    }
    const record: Record<string, unknown> = {};
    for (let i = 0; i < n; i++) setMember(record, keys[i]!, values[i]);
    walk?.register();
    verified.set(record, pack(height, size), shared);
    return Object.freeze(record);
  };
}

/** Object.isFrozen, answered at once for a container this module checked, froze and registered. */
function isFrozenValue(value: object): boolean {
  return verified.frozen(value);
}

/** True for a container this module checked, froze and registered. */
function isVerifiedFrozen(value: unknown): boolean {
  return typeof value === "object" && value !== null && verified.has(value);
}

/** The registered height of a verified value, or -1 when it is not one. */
function verifiedFrozenHeight(value: unknown): number {
  if (typeof value !== "object" || value === null) return -1;
  const facts = verified.get(value);
  return facts === undefined ? -1 : heightOf(facts);
}

/**
 * The own keys of a verified record, in the order Object.keys lists them, or
 * null for anything else (and for the rare record registered without them).
 * The list is shared between records with the same keys and must not be changed.
 */
function verifiedKeys(value: object): readonly string[] | null {
  return verified.keys(value);
}

/**
 * A record's own enumerable string keys as Object.keys lists them: the kept
 * list of a verified record (a frozen record lists its keys far more slowly
 * in JavaScriptCore), else Object.keys. The result must not be changed.
 */
function keysOf(value: object): readonly string[] {
  return verified.keys(value) ?? Object.keys(value);
}

/** The registered JSON size of a verified value, or -1 when it is not one. */
function verifiedFrozenSize(value: unknown): number {
  if (typeof value !== "object" || value === null) return -1;
  const facts = verified.get(value);
  return facts === undefined ? -1 : sizeOf(facts);
}

export {
  assertStrictJson,
  checkArray,
  checkedStringSize,
  copyJson,
  freeze,
  freezeVerified,
  isFrozenValue,
  isVerifiedFrozen,
  keysOf,
  recordKeys,
  verifiedFrozenHeight,
  verifiedFrozenSize,
  verifiedKeys,
  verifiedRecordMaker,
  setMember,
  stringSize,
};
export type { JsonValue, RecordMaker };
