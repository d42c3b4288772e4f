// The strict CBOR decoder for section frames. It accepts only the items that
// map one-to-one onto strict JSON values, in one forward pass, and then
// checks its result against a general CBOR decoder so the two can never
// disagree about what a frame says. Every refusal is "READ_CORE_INVALID".
//
// The general decoder is the no-eval build of cbor-x (the page's content
// security policy forbids generated code), with records and structured
// clone off. It gives maps as Map objects: as plain objects it would rename
// a key "__proto__", which here is an ordinary member like any other, so with
// Maps every key is compared exactly as it was encoded.
import { Decoder } from "cbor-x/decode-no-eval";
import { MAX_ARRAY_LENGTH, MAX_DEPTH, MAX_PAYLOAD_BYTES, MAX_STRING_BYTES } from "../base/limits";
import { reject } from "../base/refusal";
import { setMember, type JsonValue } from "../base/strict";

const CORE_INVALID = "READ_CORE_INVALID";
const TWO_32 = 0x1_0000_0000;

// A text that starts with U+FEFF keeps it: the decoder would otherwise take it
// for a byte-order mark and drop it, changing the document's text.
const utf8Decoder = new TextDecoder("utf-8", { fatal: true, ignoreBOM: true });

function refuse(): never {
  return reject(CORE_INVALID);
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

class StrictDecoder {
  readonly #bytes: Uint8Array;
  readonly #view: DataView;
  #p = 0;
  /** Set when any 8-byte argument was read; the cross-check then converts big integers. */
  wide = false;

  constructor(bytes: Uint8Array) {
    this.#bytes = bytes;
    this.#view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  }

  document(): JsonValue {
    if (this.#bytes.length === 0) refuse();
    const value = this.#item(0);
    if (this.#p !== this.#bytes.length) refuse();
    return value;
  }

  #need(n: number): void {
    if (n > this.#bytes.length - this.#p) refuse();
  }

  /** Reads the argument that follows an initial byte with this additional information. */
  #argument(info: number, negative: boolean): number {
    if (info < 24) return info;
    const view = this.#view;
    const p = this.#p;
    switch (info) {
      case 24:
        this.#need(1);
        this.#p = p + 1;
        return view.getUint8(p);
      case 25:
        this.#need(2);
        this.#p = p + 2;
        return view.getUint16(p);
      case 26:
        this.#need(4);
        this.#p = p + 4;
        return view.getUint32(p);
      case 27:
        this.#need(8);
        this.#p = p + 8;
        this.wide = true;
        return wideArgument(view.getUint32(p), view.getUint32(p + 4), negative);
      default:
        // 28 to 30 are reserved; 31 is an indefinite length or "break".
        return refuse();
    }
  }

  #item(depth: number): JsonValue {
    if (depth > MAX_DEPTH) refuse();
    this.#need(1);
    const initial = this.#bytes[this.#p++] as number;
    const major = initial >> 5;
    const info = initial & 0x1f;
    switch (major) {
      case 0:
        return this.#argument(info, false);
      case 1: {
        if (info === 27) return this.#argument(info, true);
        return -1 - this.#argument(info, false);
      }
      case 3:
        return this.#text(this.#argument(info, false));
      case 4:
        return this.#array(this.#argument(info, false), depth);
      case 5:
        return this.#map(this.#argument(info, false), depth);
      case 7:
        return this.#simple(info);
      default:
        // Byte strings and tags have no strict JSON counterpart.
        return refuse();
    }
  }

  #text(length: number): string {
    if (length > MAX_STRING_BYTES) refuse();
    this.#need(length);
    const bytes = this.#bytes;
    const start = this.#p;
    const end = start + length;
    this.#p = end;
    // Short ASCII texts (most keys) skip the decoder call.
    if (length <= 32) {
      let s = "";
      let i = start;
      for (; i < end; i++) {
        const b = bytes[i] as number;
        if (b >= 0x80) break;
        s += String.fromCharCode(b);
      }
      if (i === end) return s;
    }
    // The fatal decoder accepts only well-formed UTF-8, which never encodes a
    // surrogate, so the text is a scalar string of at most `length` UTF-8
    // bytes: within MAX_STRING_BYTES, as checked above.
    try {
      return utf8Decoder.decode(bytes.subarray(start, end));
    } catch {
      return refuse();
    }
  }

  #array(count: number, depth: number): JsonValue[] {
    if (count > MAX_ARRAY_LENGTH) refuse();
    // Every item takes at least one byte.
    this.#need(count);
    const out = new Array<JsonValue>(count);
    for (let i = 0; i < count; i++) out[i] = this.#item(depth + 1);
    return out;
  }

  #map(count: number, depth: number): { [key: string]: JsonValue } {
    if (count > MAX_ARRAY_LENGTH) refuse();
    this.#need(count * 2);
    const out: { [key: string]: JsonValue } = {};
    for (let i = 0; i < count; i++) {
      const key = this.#item(depth + 1);
      if (typeof key !== "string" || Object.hasOwn(out, key)) refuse();
      setMember(out, key, this.#item(depth + 1));
    }
    return out;
  }

  #simple(info: number): JsonValue {
    const view = this.#view;
    const p = this.#p;
    let value: number;
    switch (info) {
      case 20:
        return false;
      case 21:
        return true;
      case 22:
        return null;
      case 25:
        this.#need(2);
        this.#p = p + 2;
        return halfFloat(view.getUint16(p));
      case 26:
        this.#need(4);
        this.#p = p + 4;
        value = view.getFloat32(p);
        break;
      case 27:
        this.#need(8);
        this.#p = p + 8;
        value = view.getFloat64(p);
        break;
      default:
        // Undefined, the other simple values, reserved codes and "break".
        return refuse();
    }
    if (!Number.isFinite(value)) refuse();
    return value;
  }
}

let general: Decoder | null = null;

function generalDecoder(): Decoder {
  general ??= new Decoder({ useRecords: false, structuredClone: false, mapsAsObjects: false });
  return general;
}

/**
 * True when the general decoder's result equals the strict one: identical
 * scalars (0 and -0 alike), arrays item by item, maps with exactly the same
 * keys and equal values. Big integers count only when an 8-byte argument
 * was seen, and only when they convert to a number exactly.
 */
function same(strict: unknown, other: unknown, depth: number, wide: boolean): boolean {
  if (depth > MAX_DEPTH) refuse();
  if (typeof other === "bigint") {
    if (!wide) return false;
    const n = Number(other);
    if (BigInt(n) !== other) refuse();
    return strict === n;
  }
  if (typeof strict !== "object" || strict === null) return strict === other;
  if (Array.isArray(strict)) {
    if (!Array.isArray(other) || other.length !== strict.length) return false;
    for (let i = 0; i < strict.length; i++) {
      if (!same(strict[i], other[i], depth + 1, wide)) return false;
    }
    return true;
  }
  if (!(other instanceof Map)) return false;
  const record = strict as Record<string, unknown>;
  if (Object.keys(record).length !== other.size) return false;
  for (const [key, value] of other) {
    if (typeof key !== "string" || !Object.hasOwn(record, key)) return false;
    if (!same(record[key], value, depth + 1, wide)) return false;
  }
  return true;
}

/** Decodes one strict CBOR item that fills `bytes`, cross-checked; the result is not frozen. */
function decodePayload(bytes: Uint8Array): JsonValue {
  if (!(bytes instanceof Uint8Array) || bytes.length > MAX_PAYLOAD_BYTES) refuse();
  const decoder = new StrictDecoder(bytes);
  const value = decoder.document();
  let other: unknown;
  try {
    other = generalDecoder().decode(bytes);
  } catch {
    return refuse();
  }
  if (!same(value, other, 0, decoder.wide)) refuse();
  return value;
}

export { decodePayload, CORE_INVALID };
