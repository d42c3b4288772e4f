// A general CBOR decoder that reads every well-formed item, and the check that
// holds the strict decoder's result to it. It is written apart from the strict
// decoder on purpose, heads, texts and floats included: the check is worth
// something only if the two do not share a mistake.
//
// What the general decoder makes of each item:
//   unsigned and negative integers  numbers, or BigInt when the argument has 8 bytes
//   byte strings                    Uint8Array (indefinite ones joined)
//   text strings                    UTF-8 decoded with replacement; a leading
//                                   U+FEFF is kept (indefinite ones joined,
//                                   each chunk decoded on its own)
//   arrays                          arrays, definite or indefinite
//   maps                            plain objects when every key is a text seen
//                                   once ("__proto__" an ordinary member), else a Map
//   tags                            a Tagged holding the number and the item
//   simple values                   false, true, null, undefined, floats of every
//                                   width, a Simple for the others
// Anything that is not well-formed (cut short, reserved additional
// information, a misplaced break, a chunk of the wrong type, bytes after the
// item) is not decoded at all.
//
// `agreesWith` is the check at reading time. Its answer is the one given by
// decoding fully with `decodeGeneral` and comparing with `sameValue`, but it
// compares each item with the expected value as it reads it, so the general
// tree is never built and only long texts of one unit per byte are made into
// strings.
import { MAX_DEPTH } from "../base/limits";

class Tagged {
  constructor(
    readonly tag: number | bigint,
    readonly value: unknown,
  ) {}
}

class Simple {
  constructor(readonly value: number) {}
}

/** Thrown by the decoder for input that is not well-formed. */
const MALFORMED = new Error("malformed CBOR");
/** Thrown inside the comparison when big integers or depth rule the values out. */
const UNEQUAL = new Error("values cannot be compared");

const BREAK = 0xff;
/**
 * A definite text longer than this, expected to hold as many units as it has
 * bytes (ASCII, in a well-formed text), is decoded by the platform and
 * compared as a string, which beats comparing it a character at a time. Any
 * other text is compared as it is read: in the web view's engine that is
 * faster than decoding a text with wide characters again, and makes no string;
 * so it is for ASCII texts up to this length (the ids that frames repeat), for
 * which the platform call and its view of the bytes cost more than the loop.
 */
const LONG_TEXT_BYTES = 128;
const textDecoder = new TextDecoder("utf-8", { ignoreBOM: true });

const EMPTY = new Uint8Array(0);
let data: Uint8Array = EMPTY;
let dataView: DataView = new DataView(EMPTY.buffer);
let at = 0;
let stop = 0;

// The head just read: major type, additional information, and the argument.
// An 8-byte argument is also kept as its two halves, for BigInt.
let major = 0;
let info = 0;
let arg = 0;
let high = 0;
let low = 0;

function fail(): never {
  throw MALFORMED;
}

function begin(bytes: Uint8Array): void {
  data = bytes;
  dataView = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  at = 0;
  stop = bytes.length;
}

function finish(): void {
  data = EMPTY;
  dataView = new DataView(EMPTY.buffer);
}

/** Reads one head. An indefinite length leaves `info` at 31 and `arg` at -1. */
function readHead(): void {
  if (at >= stop) fail();
  const initial = data[at++] as number;
  major = initial >>> 5;
  info = initial & 0x1f;
  if (info < 24) {
    arg = info;
    return;
  }
  if (info === 31) {
    // Indefinite lengths exist for strings, arrays and maps; in major type 7 it is "break".
    if (major < 2 || major === 6) fail();
    arg = -1;
    return;
  }
  if (info > 27) fail();
  const size = 1 << (info - 24);
  if (stop - at < size) fail();
  if (size === 1) arg = data[at] as number;
  else if (size === 2) arg = dataView.getUint16(at);
  else if (size === 4) arg = dataView.getUint32(at);
  else {
    high = dataView.getUint32(at);
    low = dataView.getUint32(at + 4);
    arg = high * 0x1_0000_0000 + low;
  }
  at += size;
}

/** The 8-byte argument just read, exactly. */
function wideArg(): bigint {
  return (BigInt(high) << 32n) | BigInt(low);
}

/** The length just read for a string, checked against the bytes left. */
function definiteLength(): number {
  if (arg > stop - at) fail();
  return arg;
}

/** True (and consumed) when the next byte is a break. */
function atBreak(): boolean {
  if (at >= stop) fail();
  if (data[at] !== BREAK) return false;
  at++;
  return true;
}

/** Reads the next chunk head of an indefinite string of this major type; -1 at the break. */
function chunkLength(type: number): number {
  if (atBreak()) return -1;
  readHead();
  if (major !== type || info === 31) fail();
  return definiteLength();
}

function halfToNumber(half: number): number {
  const exponent = (half >>> 10) & 0x1f;
  const fraction = half & 0x3ff;
  let magnitude: number;
  if (exponent === 0) magnitude = fraction * 2 ** -24;
  else if (exponent === 31) magnitude = fraction === 0 ? Infinity : NaN;
  else magnitude = (1024 + fraction) * 2 ** (exponent - 25);
  return half & 0x8000 ? -magnitude : magnitude;
}

/** The float or simple value of the major-7 head just read. */
function simpleValue(): unknown {
  switch (info) {
    case 20:
      return false;
    case 21:
      return true;
    case 22:
      return null;
    case 23:
      return undefined;
    case 24:
      // Simple values below 32 have only the one-byte form.
      if (arg < 32) fail();
      return new Simple(arg);
    case 25:
      return halfToNumber(arg);
    case 26:
      return dataView.getFloat32(at - 4);
    case 27:
      return dataView.getFloat64(at - 8);
    case 31:
      // A break outside an indefinite item.
      return fail();
    default:
      return new Simple(info);
  }
}

// ---------------------------------------------------------------------------
// Decoding to a value.

function bytesValue(): Uint8Array {
  if (info !== 31) {
    const length = definiteLength();
    at += length;
    return data.slice(at - length, at);
  }
  const chunks: Uint8Array[] = [];
  let total = 0;
  for (let length = chunkLength(2); length >= 0; length = chunkLength(2)) {
    chunks.push(data.subarray(at, at + length));
    at += length;
    total += length;
  }
  const out = new Uint8Array(total);
  let offset = 0;
  for (const chunk of chunks) {
    out.set(chunk, offset);
    offset += chunk.length;
  }
  return out;
}

function decodeText(length: number): string {
  at += length;
  return textDecoder.decode(data.subarray(at - length, at));
}

function textValue(): string {
  if (info !== 31) return decodeText(definiteLength());
  let out = "";
  for (let length = chunkLength(3); length >= 0; length = chunkLength(3)) out += decodeText(length);
  return out;
}

function arrayValue(): unknown[] {
  const out: unknown[] = [];
  if (info === 31) {
    while (!atBreak()) out.push(decodeItem());
    return out;
  }
  // Every item takes at least a byte.
  if (arg > stop - at) fail();
  for (let n = arg; n > 0; n--) out.push(decodeItem());
  return out;
}

function mapValue(): object {
  const keys: unknown[] = [];
  const values: unknown[] = [];
  if (info === 31) {
    while (!atBreak()) {
      keys.push(decodeItem());
      values.push(decodeItem());
    }
  } else {
    if (arg > (stop - at) / 2) fail();
    for (let n = arg; n > 0; n--) {
      keys.push(decodeItem());
      values.push(decodeItem());
    }
  }
  const record: Record<string, unknown> = {};
  for (let i = 0; i < keys.length; i++) {
    const key = keys[i];
    if (typeof key !== "string" || Object.hasOwn(record, key)) {
      const map = new Map<unknown, unknown>();
      keys.forEach((k, n) => map.set(k, values[n]));
      return map;
    }
    Object.defineProperty(record, key, { value: values[i], writable: true, enumerable: true, configurable: true });
  }
  return record;
}

function decodeItem(): unknown {
  readHead();
  switch (major) {
    case 0:
      return info === 27 ? wideArg() : arg;
    case 1:
      return info === 27 ? -1n - wideArg() : -1 - arg;
    case 2:
      return bytesValue();
    case 3:
      return textValue();
    case 4:
      return arrayValue();
    case 5:
      return mapValue();
    case 6: {
      const tag = info === 27 ? wideArg() : arg;
      return new Tagged(tag, decodeItem());
    }
    default:
      return simpleValue();
  }
}

/** The one item that fills `bytes`, decoded; throws when they are not well-formed CBOR. */
function decodeGeneral(bytes: Uint8Array): unknown {
  begin(bytes);
  try {
    const value = decodeItem();
    if (at !== stop) fail();
    return value;
  } finally {
    finish();
  }
}

// ---------------------------------------------------------------------------
// The comparison.

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && Object.getPrototypeOf(value) === Object.prototype;
}

/**
 * True when the general decoder's `other` equals `expected`: identical
 * scalars (0 and -0 alike), arrays item by item, plain objects with the same
 * keys in the same order and equal values. When `wide` is set, a BigInt in
 * `other` counts as the number it converts to exactly; one that does not
 * convert exactly, or any pair nested deeper than MAX_DEPTH, throws.
 */
function sameValue(expected: unknown, other: unknown, wide: boolean, depth = 0): boolean {
  if (depth > MAX_DEPTH) throw UNEQUAL;
  if (typeof other === "bigint" && wide) {
    const n = Number(other);
    if (BigInt(n) !== other) throw UNEQUAL;
    other = n;
  }
  if (typeof expected !== "object" || expected === null) return expected === other;
  if (Array.isArray(expected)) {
    if (!Array.isArray(other) || other.length !== expected.length) return false;
    for (let i = 0; i < expected.length; i++) {
      if (!sameValue(expected[i], other[i], wide, depth + 1)) return false;
    }
    return true;
  }
  if (!isPlainObject(other)) return false;
  const keys = Object.keys(expected);
  const otherKeys = Object.keys(other);
  if (keys.length !== otherKeys.length) return false;
  for (let i = 0; i < keys.length; i++) {
    const key = keys[i]!;
    if (key !== otherKeys[i]) return false;
    if (!sameValue((expected as Record<string, unknown>)[key], other[key], wide, depth + 1)) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Reading and comparing at once.

let wideAllowed = false;

/** True when the integer just read, made negative when `negative`, is `expected`. */
function integerMatches(expected: unknown, negative: boolean): boolean {
  if (info !== 27) return expected === (negative ? -1 - arg : arg);
  // The general decoder gives a BigInt here, which only the wide rule turns into a number.
  const big = negative ? -1n - wideArg() : wideArg();
  if (!wideAllowed) return expected === big;
  const n = Number(big);
  return BigInt(n) === big && expected === n;
}

/**
 * Compares the UTF-8 text in the next `length` bytes with `expected` from
 * `offset` on; returns the offset just past it, or -1 when it differs. Well-
 * formed sequences are compared as they are read; any other text is decoded
 * whole with replacement, as `decodeGeneral` does.
 */
function chunkMatches(expected: string, offset: number, length: number): number {
  const first = at;
  const last = at + length;
  at = last;
  const bytes = data;
  let j = offset;
  let i = first;
  while (i < last) {
    // Four ASCII bytes at a time while they last.
    while (i + 4 <= last) {
      const b0 = bytes[i] as number;
      const b1 = bytes[i + 1] as number;
      const b2 = bytes[i + 2] as number;
      const b3 = bytes[i + 3] as number;
      if ((b0 | b1 | b2 | b3) >= 0x80) break;
      if (expected.charCodeAt(j) !== b0 || expected.charCodeAt(j + 1) !== b1 || expected.charCodeAt(j + 2) !== b2 || expected.charCodeAt(j + 3) !== b3) return -1;
      i += 4;
      j += 4;
    }
    if (i === last) return j;
    let lead = bytes[i] as number;
    if (lead < 0x80) {
      // A run of ASCII.
      for (;;) {
        if (expected.charCodeAt(j) !== lead) return -1;
        i += 1;
        j += 1;
        if (i === last) return j;
        lead = bytes[i] as number;
        if (lead >= 0x80) break;
      }
    }
    // Each well-formed sequence is read by its own case: the lead's range
    // fixes the number of continuation bytes and the smallest code point.
    if (lead >= 0xe0 && lead < 0xf0) {
      if (last - i <= 2) return replacedMatches(expected, offset, first, last);
      const b1 = bytes[i + 1] as number;
      const b2 = bytes[i + 2] as number;
      if ((b1 & 0xc0) !== 0x80 || (b2 & 0xc0) !== 0x80) return replacedMatches(expected, offset, first, last);
      const code = ((lead & 0x0f) << 12) | ((b1 & 0x3f) << 6) | (b2 & 0x3f);
      if (code < 0x800 || (code >= 0xd800 && code <= 0xdfff)) return replacedMatches(expected, offset, first, last);
      if (expected.charCodeAt(j) !== code) return -1;
      i += 3;
      j += 1;
    } else if (lead >= 0xc0 && lead < 0xe0) {
      if (last - i <= 1) return replacedMatches(expected, offset, first, last);
      const b1 = bytes[i + 1] as number;
      if ((b1 & 0xc0) !== 0x80) return replacedMatches(expected, offset, first, last);
      const code = ((lead & 0x1f) << 6) | (b1 & 0x3f);
      if (code < 0x80) return replacedMatches(expected, offset, first, last);
      if (expected.charCodeAt(j) !== code) return -1;
      i += 2;
      j += 1;
    } else if (lead >= 0xf0 && lead < 0xf8) {
      if (last - i <= 3) return replacedMatches(expected, offset, first, last);
      const b1 = bytes[i + 1] as number;
      const b2 = bytes[i + 2] as number;
      const b3 = bytes[i + 3] as number;
      if ((b1 & 0xc0) !== 0x80 || (b2 & 0xc0) !== 0x80 || (b3 & 0xc0) !== 0x80) return replacedMatches(expected, offset, first, last);
      const code = ((lead & 0x07) << 18) | ((b1 & 0x3f) << 12) | ((b2 & 0x3f) << 6) | (b3 & 0x3f);
      if (code < 0x10000 || code > 0x10ffff) return replacedMatches(expected, offset, first, last);
      const high = 0xd800 | ((code - 0x10000) >>> 10);
      const low = 0xdc00 | (code & 0x3ff);
      if (expected.charCodeAt(j) !== high || expected.charCodeAt(j + 1) !== low) return -1;
      i += 4;
      j += 2;
    } else return replacedMatches(expected, offset, first, last);
  }
  return j;
}

/**
 * A long definite text. Either way gives the answer of decoding it whole with
 * replacement, as `decodeGeneral` does; the expected length only chooses the
 * faster way.
 */
function longTextMatches(expected: string, length: number): boolean {
  if (expected.length !== length) return chunkMatches(expected, 0, length) === expected.length;
  at += length;
  return textDecoder.decode(data.subarray(at - length, at)) === expected;
}

/** The comparison for text that is not well-formed: decoded with replacement first. */
function replacedMatches(expected: string, offset: number, first: number, last: number): number {
  const decoded = textDecoder.decode(data.subarray(first, last));
  return expected.startsWith(decoded, offset) ? offset + decoded.length : -1;
}

/** True when the text whose head was just read decodes to `expected`. */
function textMatches(expected: string): boolean {
  if (info !== 31) {
    const length = definiteLength();
    if (length > LONG_TEXT_BYTES) return longTextMatches(expected, length);
    return chunkMatches(expected, 0, length) === expected.length;
  }
  let offset = 0;
  for (let length = chunkLength(3); length >= 0; length = chunkLength(3)) {
    offset = chunkMatches(expected, offset, length);
    if (offset < 0) return false;
  }
  return offset === expected.length;
}

function arrayMatches(expected: unknown, depth: number): boolean {
  if (!Array.isArray(expected)) return false;
  const count = expected.length;
  if (info !== 31) {
    if (arg !== count) return false;
    for (let i = 0; i < count; i++) if (!itemMatches(expected[i], depth + 1)) return false;
    return true;
  }
  let i = 0;
  while (!atBreak()) {
    if (i === count || !itemMatches(expected[i], depth + 1)) return false;
    i++;
  }
  return i === count;
}

/**
 * Maps are compared in the order the expected object lists its keys, which
 * for a plain object is also the order a for-in loop gives without building a
 * list. When a key read differs from the one expected there, the map is
 * compared again from its start by `keyedMatches`, which also settles keys
 * that the object's own ordering rules moved.
 */
function mapMatches(expected: unknown, depth: number): boolean {
  if (typeof expected !== "object" || expected === null || Array.isArray(expected)) return false;
  const record = expected as Record<string, unknown>;
  if (plainPrototype && Object.getPrototypeOf(record) === Object.prototype) {
    const start = at;
    const head = info;
    const length = arg;
    const answer = inOrderMatches(record, depth);
    if (answer !== UNSURE) return answer === MATCH;
    at = start;
    info = head;
    arg = length;
  }
  return keyedMatches(record, depth);
}

const MATCH = 1;
const MISMATCH = 0;
const UNSURE = -1;

/** Whether Object.prototype lists no enumerable keys, so for-in over a plain object gives its own keys only. */
let plainPrototype = false;

function prototypeIsPlain(): boolean {
  for (const key in Object.prototype) return key === "";
  return true;
}

function inOrderMatches(record: Record<string, unknown>, depth: number): number {
  const definite = info !== 31;
  const count = arg;
  let i = 0;
  for (const key in record) {
    // The general map has fewer entries than the object has keys.
    if (definite ? i === count : atBreak()) return MISMATCH;
    readHead();
    if (major !== 3) return MISMATCH;
    if (!textMatches(key)) return UNSURE;
    if (!itemMatches(record[key], depth + 1)) return MISMATCH;
    i++;
  }
  // More entries than keys: another key, or a repeated one, which gives a Map.
  return (definite ? i === count : atBreak()) ? MATCH : MISMATCH;
}

/**
 * Keys are first matched by position against the expected object's keys.
 * Where one differs (a key order the object's own ordering rules changed, or
 * a real difference), the keys read so far go into a witness object built as
 * the general decoder builds its own, and its key order is compared at the end.
 */
function keyedMatches(record: Record<string, unknown>, depth: number): boolean {
  const keys = Object.keys(record);
  const count = keys.length;
  const definite = info !== 31;
  if (definite && arg !== count) return false;
  let witness: Record<string, unknown> | null = null;
  let i = 0;
  for (;;) {
    if (definite ? i === count : atBreak()) break;
    if (i === count) return false;
    readHead();
    // A key that is not a text makes the general decoder give a Map.
    if (major !== 3) return false;
    let key: string;
    if (witness === null) {
      const start = at;
      const head = info;
      const length = arg;
      const candidate = keys[i]!;
      if (textMatches(candidate)) key = candidate;
      else {
        // Read the key again as the general decoder would.
        at = start;
        info = head;
        arg = length;
        key = textValue();
        witness = {};
        for (let k = 0; k < i; k++) defineMember(witness, keys[k]!);
      }
    } else key = textValue();
    if (witness !== null) {
      // A repeated key makes the general decoder give a Map.
      if (Object.hasOwn(witness, key) || !Object.hasOwn(record, key)) return false;
      defineMember(witness, key);
    }
    if (!itemMatches(record[key], depth + 1)) return false;
    i++;
  }
  if (i !== count) return false;
  if (witness === null) return true;
  // Both objects hold the same keys; the order the general one would list them in must match.
  const order = Object.keys(witness);
  for (let k = 0; k < count; k++) if (order[k] !== keys[k]) return false;
  return true;
}

function defineMember(target: Record<string, unknown>, key: string): void {
  Object.defineProperty(target, key, { value: 0, writable: true, enumerable: true, configurable: true });
}

function itemMatches(expected: unknown, depth: number): boolean {
  if (depth > MAX_DEPTH) return false;
  readHead();
  switch (major) {
    case 0:
      return integerMatches(expected, false);
    case 1:
      return integerMatches(expected, true);
    case 3:
      return typeof expected === "string" && textMatches(expected);
    case 4:
      return arrayMatches(expected, depth);
    case 5:
      return mapMatches(expected, depth);
    case 7:
      // A Simple is a new object, equal to nothing expected.
      return expected === simpleValue();
    default:
      // Byte strings and tags: the general decoder gives objects no expected value is.
      return false;
  }
}

/**
 * True when decoding `bytes` with `decodeGeneral` and comparing the result
 * with `expected` by `sameValue` (with `wide` as given) would find them equal;
 * false when they differ, when the bytes are not well-formed, or when the
 * comparison would throw.
 */
function agreesWith(bytes: Uint8Array, expected: unknown, wide: boolean): boolean {
  begin(bytes);
  wideAllowed = wide;
  plainPrototype = prototypeIsPlain();
  try {
    return itemMatches(expected, 0) && at === stop;
  } catch (error) {
    if (error === MALFORMED) return false;
    throw error;
  } finally {
    finish();
  }
}

export { agreesWith, decodeGeneral, sameValue, Simple, Tagged };
