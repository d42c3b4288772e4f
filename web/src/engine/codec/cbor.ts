// The strict CBOR decoder for section frames. It accepts only the items that
// map one-to-one onto strict JSON values, in one forward pass, and then
// checks its result against a general CBOR decoder so the two can never
// disagree about what a frame says. Every refusal is "READ_CORE_INVALID".
//
// The accepted subset leaves a general decoder no room to read a frame
// differently: every length is definite and checked against the bytes left,
// every text is well-formed UTF-8 decoded exactly (a leading U+FEFF is part
// of the text, not a byte-order mark), every number is finite and exact, every
// map key is a text seen once, and nothing follows the top item. The general decoder
// (./cbor-general) is written apart from this one and compares as it reads,
// so the check costs one more pass over the bytes and builds nothing.
import { MAX_ARRAY_LENGTH, MAX_DEPTH, MAX_PAYLOAD_BYTES, MAX_STRING_BYTES } from "../base/limits";
import { reject } from "../base/refusal";
import { type JsonValue } from "../base/strict";
import { agreesWith } from "./cbor-general";

const CORE_INVALID = "READ_CORE_INVALID";
const TWO_32 = 0x1_0000_0000;

/**
 * Texts up to this many bytes are decoded here whatever they hold, and kept in
 * a cache when they are ASCII.
 */
const SHORT_TEXT_BYTES = 24;
/**
 * ASCII texts up to this many bytes (ids, above all, which frames repeat in
 * records, scopes and tables) are built here too, or handed back from a cache
 * of their own; longer ones, and any with a wider character, go to the
 * platform decoder.
 */
const MID_TEXT_BYTES = 128;
const CACHE_SLOTS = 4096;
/** A document holds thousands of distinct ids, each seen a few times: a larger cache keeps most of them. */
const MID_CACHE_SLOTS = 16384;

// A text that starts with U+FEFF keeps it: the decoder would otherwise take it
// for a byte-order mark and drop it, changing the document's text.
const utf8Decoder = new TextDecoder("utf-8", { fatal: true, ignoreBOM: true });

/**
 * Short texts seen lately, by a hash of their bytes: one cache for map keys,
 * one for other texts. Frames repeat the same keys and kinds thousands of
 * times; handing back the same string saves building it, and a key kept in
 * the engine's own form for member names is found by identity. Each place
 * keeps the bytes its text was decoded from, so a text is handed back only
 * for the very bytes that gave it, whatever characters it holds.
 */
interface ShortCache {
  readonly texts: Array<string | undefined>;
  /** SHORT_TEXT_BYTES bytes a place. */
  readonly bytes: Uint8Array;
  /** Byte length of each place's text; EMPTY_PLACE where there is none. */
  readonly lengths: Uint8Array;
}

const EMPTY_PLACE = 0xff;

function shortCache(): ShortCache {
  return {
    texts: new Array<string | undefined>(CACHE_SLOTS).fill(undefined),
    bytes: new Uint8Array(CACHE_SLOTS * SHORT_TEXT_BYTES),
    lengths: new Uint8Array(CACHE_SLOTS).fill(EMPTY_PLACE),
  };
}

const keyCache = shortCache();
const textCache = shortCache();
const midCache = new Array<string | undefined>(MID_CACHE_SLOTS).fill(undefined);

/** UTF-16 units of the short text being decoded, and one array of each length to pass a text's units on. */
const units = new Uint16Array(SHORT_TEXT_BYTES);
const unitLists = Array.from({ length: MID_TEXT_BYTES + 1 }, (_, n) => new Array<number>(n).fill(0));

// The input and cursor of the decode in progress. A decode runs start to end
// without yielding, so one set serves every call.
const NO_BYTES = new Uint8Array(0);
const NO_VIEW = new DataView(NO_BYTES.buffer);
let input: Uint8Array = NO_BYTES;
let view: DataView = NO_VIEW;
let pos = 0;
let end = 0;
/** Set when the decode read any 8-byte argument; the general decoder's big integers then count as numbers. */
let wide = false;

function refuse(): never {
  return reject(CORE_INVALID);
}

/** Refuses unless `n` more bytes lie inside the input. */
function need(n: number): void {
  if (n > end - pos) refuse();
}

/** A 64-bit unsigned argument as a number, refused unless the conversion is exact. */
function wideArgument(hi: number, lo: number, negative: boolean): number {
  const value = hi * TWO_32 + lo;
  if (hi < 0x20_0000) return negative ? -1 - value : value;
  let big = (BigInt(hi) << 32n) | BigInt(lo);
  if (negative) big = -1n - big;
  const n = Number(big);
  if (BigInt(n) !== big) refuse();
  return n;
}

/** Decodes an IEEE half float from its 16 bits. */
function halfFloat(bits: number): number {
  const sign = bits & 0x8000 ? -1 : 1;
  const e = (bits >> 10) & 0x1f;
  const m = bits & 0x3ff;
  if (e === 0x1f) refuse();
  if (e === 0) return sign * 2 ** -14 * (m / 1024);
  return sign * 2 ** (e - 15) * (1 + m / 1024);
}

/** Reads the argument that follows an initial byte with this additional information. */
function argument(info: number, negative: boolean): number {
  if (info < 24) return info;
  const p = pos;
  switch (info) {
    case 24:
      need(1);
      pos = p + 1;
      return input[p] as number;
    case 25:
      need(2);
      pos = p + 2;
      return ((input[p] as number) << 8) | (input[p + 1] as number);
    case 26:
      need(4);
      pos = p + 4;
      return view.getUint32(p);
    case 27:
      need(8);
      pos = p + 8;
      wide = true;
      return wideArgument(view.getUint32(p), view.getUint32(p + 4), negative);
    default:
      // 28 to 30 are reserved; 31 is an indefinite length or "break".
      return refuse();
  }
}

function item(depth: number): JsonValue {
  if (depth > MAX_DEPTH) refuse();
  need(1);
  const initial = input[pos++] as number;
  const info = initial & 0x1f;
  switch (initial >> 5) {
    case 0:
      return argument(info, false);
    case 1:
      if (info === 27) return argument(info, true);
      return -1 - argument(info, false);
    case 3:
      return text(argument(info, false));
    case 4:
      return array(argument(info, false), depth);
    case 5:
      return map(argument(info, false), depth);
    case 7:
      return simple(info);
    default:
      // Byte strings and tags have no strict JSON counterpart.
      return refuse();
  }
}

function text(length: number): string {
  if (length > MAX_STRING_BYTES) refuse();
  need(length);
  const start = pos;
  pos = start + length;
  if (length <= SHORT_TEXT_BYTES) return shortText(start, length, textCache, false);
  if (length <= MID_TEXT_BYTES) return midText(start, length);
  return platformText(start, length);
}

/** The text from `start` of `length` bytes, decoded by the platform's fatal decoder. */
function platformText(start: number, length: number): string {
  // The fatal decoder accepts only well-formed UTF-8, which never encodes a
  // surrogate, so the text is a scalar string of at most `length` UTF-8
  // bytes: within MAX_STRING_BYTES, as checked above.
  try {
    return utf8Decoder.decode(input.subarray(start, start + length));
  } catch {
    return refuse();
  }
}

/**
 * The key cache's place of the key last read at each place of a map, by the
 * map's depth and the key's position: records of one kind list the same keys
 * in the same order, so the key there is most often the one before, found
 * by comparing its bytes without hashing them.
 */
const KEY_GUESSES = 2048;
const keyGuesses = new Int32Array(KEY_GUESSES).fill(-1);
/** The cache place `shortText` last handed back or filled. */
let lastSlot = -1;

/**
 * A map key: a short one from the key cache, tried first at the place the key
 * at this depth and position had last time.
 */
function keyText(length: number, depth: number, index: number): string {
  if (length > SHORT_TEXT_BYTES) return text(length);
  need(length);
  const start = pos;
  pos = start + length;
  const guess = (depth * 32 + index) & (KEY_GUESSES - 1);
  const slot = keyGuesses[guess] as number;
  if (slot >= 0 && keyCache.lengths[slot] === length) {
    const kept = keyCache.bytes;
    const base = slot * SHORT_TEXT_BYTES;
    const bytes = input;
    let i = 0;
    while (i < length && kept[base + i] === bytes[start + i]) i++;
    if (i === length) return keyCache.texts[slot] as string;
  }
  const key = shortText(start, length, keyCache, true);
  keyGuesses[guess] = lastSlot;
  return key;
}

/**
 * The short text at `start`: from the cache when these bytes gave it before,
 * else decoded and kept there.
 */
function shortText(start: number, length: number, cache: ShortCache, asKey: boolean): string {
  const bytes = input;
  const stop = start + length;
  let hash = length;
  let wideBits = 0;
  for (let i = start; i < stop; i++) {
    const b = bytes[i] as number;
    wideBits |= b;
    hash = (Math.imul(hash, 31) + b) | 0;
  }
  const slot = (hash ^ (hash >>> 12)) & (CACHE_SLOTS - 1);
  const kept = cache.bytes;
  const base = slot * SHORT_TEXT_BYTES;
  lastSlot = slot;
  if (cache.lengths[slot] === length) {
    let i = 0;
    while (i < length && kept[base + i] === bytes[start + i]) i++;
    if (i === length) return cache.texts[slot] as string;
  }
  let s: string;
  if (wideBits < 0x80) {
    const list = unitLists[length]!;
    for (let i = 0; i < length; i++) list[i] = bytes[start + i] as number;
    s = String.fromCharCode.apply(null, list);
  } else s = utf8Text(start, stop);
  // A key is stored in the engine's own form for member names.
  if (asKey) s = Object.keys({ [s]: 0 })[0]!;
  cache.texts[slot] = s;
  cache.lengths[slot] = length;
  for (let i = 0; i < length; i++) kept[base + i] = bytes[start + i] as number;
  return s;
}

/**
 * The text of moderate length at `start`. A cached text is found by a hash of
 * the last bytes (ids differ in their tails) and handed back only when every
 * unit equals its byte, so only an ASCII text of the same bytes matches; any
 * other is built here when ASCII, else decoded by the platform's fatal decoder.
 */
function midText(start: number, length: number): string {
  const bytes = input;
  const stop = start + length;
  let hash = length;
  for (let i = stop - 8; i < stop; i++) hash = (Math.imul(hash, 31) + (bytes[i] as number)) | 0;
  const slot = (hash ^ (hash >>> 14)) & (MID_CACHE_SLOTS - 1);
  const known = midCache[slot];
  if (known !== undefined && known.length === length) {
    let i = 0;
    while (i < length && known.charCodeAt(i) === bytes[start + i]) i++;
    if (i === length) return known;
  }
  const list = unitLists[length]!;
  for (let i = 0; i < length; i++) {
    const b = bytes[start + i] as number;
    if (b >= 0x80) return platformText(start, length);
    list[i] = b;
  }
  const s = String.fromCharCode.apply(null, list);
  midCache[slot] = s;
  return s;
}

/**
 * Decodes the short text from `start` to `stop` by the rules of a fatal
 * UTF-8 decoder: shortest forms only, no surrogates, nothing above U+10FFFF,
 * no sequence cut short.
 */
function utf8Text(start: number, stop: number): string {
  const bytes = input;
  let n = 0;
  let i = start;
  while (i < stop) {
    const b = bytes[i] as number;
    if (b < 0x80) {
      units[n++] = b;
      i += 1;
      continue;
    }
    let low = 0x80;
    let high = 0xbf;
    let code: number;
    let more: number;
    if (b >= 0xc2 && b <= 0xdf) {
      code = b & 0x1f;
      more = 1;
    } else if (b >= 0xe0 && b <= 0xef) {
      if (b === 0xe0) low = 0xa0;
      else if (b === 0xed) high = 0x9f;
      code = b & 0x0f;
      more = 2;
    } else if (b >= 0xf0 && b <= 0xf4) {
      if (b === 0xf0) low = 0x90;
      else if (b === 0xf4) high = 0x8f;
      code = b & 0x07;
      more = 3;
    } else return refuse();
    // A sequence cut short by the end of the text.
    if (i + more >= stop) refuse();
    for (let k = 1; k <= more; k++) {
      const c = bytes[i + k] as number;
      if (c < low || c > high) refuse();
      low = 0x80;
      high = 0xbf;
      code = (code << 6) | (c & 0x3f);
    }
    i += more + 1;
    if (code >= 0x10000) {
      code -= 0x10000;
      units[n++] = 0xd800 | (code >> 10);
      units[n++] = 0xdc00 | (code & 0x3ff);
    } else units[n++] = code;
  }
  const list = unitLists[n]!;
  for (let k = 0; k < n; k++) list[k] = units[k] as number;
  return String.fromCharCode.apply(null, list);
}

function array(count: number, depth: number): JsonValue[] {
  if (count > MAX_ARRAY_LENGTH) refuse();
  // Every item takes at least one byte.
  need(count);
  const out = new Array<JsonValue>(count);
  for (let i = 0; i < count; i++) out[i] = item(depth + 1);
  return out;
}

function map(count: number, depth: number): { [key: string]: JsonValue } {
  if (count > MAX_ARRAY_LENGTH) refuse();
  need(count * 2);
  const out: { [key: string]: JsonValue } = {};
  if (count > 0 && depth + 1 > MAX_DEPTH) refuse();
  for (let i = 0; i < count; i++) {
    // Keys sit one level below the map and must be texts.
    need(1);
    const initial = input[pos++] as number;
    if (initial >> 5 !== 3) refuse();
    const key = keyText(argument(initial & 0x1f, false), depth, i);
    if (Object.hasOwn(out, key)) refuse();
    const value = item(depth + 1);
    // A key "__proto__" is an ordinary member.
    if (key === "__proto__") Object.defineProperty(out, key, { value, writable: true, enumerable: true, configurable: true });
    else out[key] = value;
  }
  return out;
}

function simple(info: number): JsonValue {
  const p = pos;
  let value: number;
  switch (info) {
    case 20:
      return false;
    case 21:
      return true;
    case 22:
      return null;
    case 25:
      need(2);
      pos = p + 2;
      return halfFloat(((input[p] as number) << 8) | (input[p + 1] as number));
    case 26:
      need(4);
      pos = p + 4;
      value = view.getFloat32(p);
      break;
    case 27:
      need(8);
      pos = p + 8;
      value = view.getFloat64(p);
      break;
    default:
      // Undefined, the other simple values, reserved codes and "break".
      return refuse();
  }
  if (!Number.isFinite(value)) refuse();
  return value;
}

/** Decodes one strict CBOR item that fills `bytes`, cross-checked; the result is not frozen. */
function decodePayload(bytes: Uint8Array): JsonValue {
  if (!(bytes instanceof Uint8Array) || bytes.length > MAX_PAYLOAD_BYTES || bytes.length === 0) refuse();
  input = bytes;
  view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  pos = 0;
  end = bytes.length;
  wide = false;
  let value: JsonValue;
  try {
    value = item(0);
    if (pos !== end) refuse();
  } finally {
    // The input is not held past the call.
    input = NO_BYTES;
    view = NO_VIEW;
  }
  if (!agreesWith(bytes, value, wide)) refuse();
  return value;
}

export { decodePayload, CORE_INVALID };
