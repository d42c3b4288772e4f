// The engine's one JSON parser. It accepts exactly the strict values: no
// duplicate keys, no lone surrogates, bounded depth, lengths and text size,
// and the standard number grammar. Every refusal is "READ_INPUT_INVALID" (or
// the code the caller asks for) and nothing partial is returned.
//
// Two readers share the work. The exact parser below decides every text on
// its own. In front of it, a fast path lets the built-in JSON.parse build the
// value and then proves that the exact parser would have built the same one;
// whenever it cannot prove that, it hands the text to the exact parser, so
// every refusal is still the exact parser's.
import { MAX_ARRAY_LENGTH, MAX_DEPTH, MAX_PAYLOAD_BYTES, MAX_STRING_BYTES } from "../base/limits";
import { scalarString, utf8Length } from "../base/names";
import { INPUT_INVALID, reject } from "../base/refusal";
import { setMember, type JsonValue } from "../base/strict";

const decoder = new TextDecoder("utf-8", { fatal: true });

/**
 * True when text that may hold lone surrogates fits MAX_PAYLOAD_BYTES in
 * UTF-8, a lone surrogate counting 3 bytes (as the encoder's replacement
 * character does). Only text long enough to pass the limit is counted, and
 * only units at or above 0x80 add to the one byte each unit takes: a plain
 * loop, since the web view's TextEncoder.encodeInto is several times slower
 * than this over long text.
 */
function textFits(s: string): boolean {
  const n = s.length;
  if (n > MAX_PAYLOAD_BYTES) return false;
  if (n * 3 <= MAX_PAYLOAD_BYTES) return true;
  const room = MAX_PAYLOAD_BYTES - n;
  let extra = 0;
  for (let i = 0; i < n; i++) {
    const u = s.charCodeAt(i);
    if (u < 0x80) continue;
    if (u < 0x800) extra += 1;
    else if (u <= 0xdbff && u >= 0xd800 && i + 1 < n && (s.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
      extra += 2;
      i++;
    } else extra += 2;
    if (extra > room) return false;
  }
  return true;
}

function hexValue(u: number): number {
  if (u >= 0x30 && u <= 0x39) return u - 0x30;
  if (u >= 0x61 && u <= 0x66) return u - 0x57;
  if (u >= 0x41 && u <= 0x46) return u - 0x37;
  return -1;
}

const ESCAPES: Readonly<Record<number, string>> = {
  0x22: '"',
  0x5c: "\\",
  0x2f: "/",
  0x62: "\b",
  0x66: "\f",
  0x6e: "\n",
  0x72: "\r",
  0x74: "\t",
};

class Parser {
  readonly #s: string;
  readonly #code: string;
  #p = 0;

  constructor(s: string, code: string) {
    this.#s = s;
    this.#code = code;
  }

  #refuse(): never {
    return reject(this.#code);
  }

  #space(): void {
    const s = this.#s;
    let p = this.#p;
    for (;;) {
      const u = s.charCodeAt(p);
      if (u === 0x20 || u === 0x09 || u === 0x0a || u === 0x0d) p++;
      else break;
    }
    this.#p = p;
  }

  document(): JsonValue {
    this.#space();
    const value = this.#value(0);
    this.#space();
    if (this.#p !== this.#s.length) this.#refuse();
    return value;
  }

  #value(level: number): JsonValue {
    if (level > MAX_DEPTH) this.#refuse();
    const u = this.#s.charCodeAt(this.#p);
    switch (u) {
      case 0x7b:
        return this.#object(level);
      case 0x5b:
        return this.#array(level);
      case 0x22:
        return this.#string();
      case 0x74:
        return this.#literal("true", true);
      case 0x66:
        return this.#literal("false", false);
      case 0x6e:
        return this.#literal("null", null);
      default:
        if (u === 0x2d || (u >= 0x30 && u <= 0x39)) return this.#number();
        return this.#refuse();
    }
  }

  #literal<T>(word: string, value: T): T {
    if (!this.#s.startsWith(word, this.#p)) this.#refuse();
    this.#p += word.length;
    return value;
  }

  #digits(): number {
    const s = this.#s;
    const start = this.#p;
    let p = start;
    for (;;) {
      const u = s.charCodeAt(p);
      if (u >= 0x30 && u <= 0x39) p++;
      else break;
    }
    this.#p = p;
    return p - start;
  }

  #number(): number {
    const s = this.#s;
    const start = this.#p;
    if (s.charCodeAt(this.#p) === 0x2d) this.#p++;
    if (s.charCodeAt(this.#p) === 0x30) this.#p++;
    else if (this.#digits() === 0) this.#refuse();
    if (s.charCodeAt(this.#p) === 0x2e) {
      this.#p++;
      if (this.#digits() === 0) this.#refuse();
    }
    const e = s.charCodeAt(this.#p);
    if (e === 0x65 || e === 0x45) {
      this.#p++;
      const sign = s.charCodeAt(this.#p);
      if (sign === 0x2b || sign === 0x2d) this.#p++;
      if (this.#digits() === 0) this.#refuse();
    }
    const n = Number(s.slice(start, this.#p));
    if (!Number.isFinite(n)) this.#refuse();
    return n;
  }

  #string(): string {
    const s = this.#s;
    let p = this.#p + 1;
    let start = p;
    let out = "";
    for (;;) {
      if (p >= s.length) this.#refuse();
      const u = s.charCodeAt(p);
      if (u === 0x22) break;
      if (u < 0x20) this.#refuse();
      if (u !== 0x5c) {
        p++;
        continue;
      }
      out += s.slice(start, p);
      const e = s.charCodeAt(p + 1);
      if (e === 0x75) {
        let code = 0;
        for (let i = 2; i < 6; i++) {
          const h = hexValue(s.charCodeAt(p + i));
          if (h < 0) this.#refuse();
          code = code * 16 + h;
        }
        out += String.fromCharCode(code);
        p += 6;
      } else {
        const replacement = ESCAPES[e];
        if (replacement === undefined) this.#refuse();
        out += replacement;
        p += 2;
      }
      start = p;
    }
    out += s.slice(start, p);
    this.#p = p + 1;
    if (!scalarString(out, MAX_STRING_BYTES)) this.#refuse();
    return out;
  }

  #array(level: number): JsonValue[] {
    const out: JsonValue[] = [];
    this.#p++;
    this.#space();
    if (this.#s.charCodeAt(this.#p) === 0x5d) {
      this.#p++;
      return out;
    }
    for (;;) {
      if (out.length === MAX_ARRAY_LENGTH) this.#refuse();
      out.push(this.#value(level + 1));
      this.#space();
      const u = this.#s.charCodeAt(this.#p++);
      if (u === 0x5d) return out;
      if (u !== 0x2c) this.#refuse();
      this.#space();
    }
  }

  #object(level: number): { [key: string]: JsonValue } {
    const out: { [key: string]: JsonValue } = {};
    this.#p++;
    this.#space();
    if (this.#s.charCodeAt(this.#p) === 0x7d) {
      this.#p++;
      return out;
    }
    for (;;) {
      if (this.#s.charCodeAt(this.#p) !== 0x22) this.#refuse();
      const key = this.#string();
      if (Object.hasOwn(out, key)) this.#refuse();
      this.#space();
      if (this.#s.charCodeAt(this.#p++) !== 0x3a) this.#refuse();
      this.#space();
      setMember(out, key, this.#value(level + 1));
      this.#space();
      const u = this.#s.charCodeAt(this.#p++);
      if (u === 0x7d) return out;
      if (u !== 0x2c) this.#refuse();
      this.#space();
    }
  }
}

/** Most UTF-16 units a string may have for its UTF-8 form to fit the limit whatever it holds. */
const SHORT_STRING_UNITS = Math.floor(MAX_STRING_BYTES / 3);

const wellFormed: (s: string) => boolean =
  typeof (String.prototype as { isWellFormed?: unknown }).isWellFormed === "function"
    ? (s) => (s as unknown as { isWellFormed(): boolean }).isWellFormed()
    : (s) => utf8Length(s) >= 0;

/** Index of the quote that closes the string whose body starts at `p`, or -1. */
function closingQuote(s: string, p: number): number {
  let q = s.indexOf('"', p);
  while (q >= 0) {
    // In well-formed text a quote after an odd run of backslashes is escaped.
    let b = q - 1;
    while (s.charCodeAt(b) === 0x5c) b--;
    if ((q - b) % 2 === 1) return q;
    q = s.indexOf('"', q + 1);
  }
  return -1;
}

/**
 * Reads the structure of a text without building anything: the number of
 * member colons outside strings, or -1 when the text is not one the fast
 * path takes (a container at level MAX_DEPTH or deeper, an array of more than
 * MAX_ARRAY_LENGTH elements, unbalanced brackets or an unterminated string).
 * On text JSON.parse accepts, the colons are exactly the object members.
 */
function structure(s: string): number {
  // Per open container: commas so far in an array, -1 for an object.
  const commas = new Int32Array(MAX_DEPTH + 1);
  const n = s.length;
  let depth = 0;
  let colons = 0;
  for (let p = 0; p < n; p++) {
    const u = s.charCodeAt(p);
    if (u === 0x22) {
      p = closingQuote(s, p + 1);
      if (p < 0) return -1;
    } else if (u === 0x2c) {
      const c = commas[depth]!;
      if (c >= 0) {
        if (c + 1 >= MAX_ARRAY_LENGTH) return -1;
        commas[depth] = c + 1;
      }
    } else if (u === 0x3a) colons++;
    else if (u === 0x5b || u === 0x7b) {
      if (depth >= MAX_DEPTH) return -1;
      commas[++depth] = u === 0x5b ? 0 : -1;
    } else if (u === 0x5d || u === 0x7d) {
      if (depth === 0) return -1;
      depth--;
    }
  }
  return colons;
}

/**
 * Checks what JSON.parse does not: finite numbers, and scalar strings and
 * keys within the limit. Returns the number of own members in all records,
 * or -1 when a value breaks a rule or a record shows an inherited member.
 */
function members(value: unknown): number {
  switch (typeof value) {
    case "string":
      return (value.length <= SHORT_STRING_UNITS ? wellFormed(value) : scalarString(value, MAX_STRING_BYTES)) ? 0 : -1;
    case "number":
      return Number.isFinite(value) ? 0 : -1;
    case "object":
      break;
    default:
      return 0;
  }
  if (value === null) return 0;
  let count = 0;
  if (Array.isArray(value)) {
    for (let i = 0; i < value.length; i++) {
      const inner = members(value[i]);
      if (inner < 0) return -1;
      count += inner;
    }
    return count;
  }
  const record = value as Record<string, unknown>;
  for (const key in record) {
    if (members(key) < 0) return -1;
    const inner = members(record[key]);
    if (inner < 0) return -1;
    count += inner + 1;
  }
  return count;
}

/**
 * The value of `text` through JSON.parse, or null when the fast path cannot
 * show that the exact parser would accept the text and build an equal value.
 * A text with a duplicate key parses to fewer members than it has colons.
 */
function fastParse(text: string): JsonValue | null {
  const colons = structure(text);
  if (colons < 0) return null;
  let value: JsonValue;
  try {
    value = JSON.parse(text) as JsonValue;
  } catch {
    return null;
  }
  return members(value) === colons ? value : null;
}

/**
 * Parses strict JSON from text or UTF-8 bytes (a byte-order mark at the very
 * start of the bytes is skipped; in text it is refused). The result is not
 * frozen. Refusals carry `code`.
 */
function parseJson(input: string | Uint8Array, code: string = INPUT_INVALID): JsonValue {
  let text: string;
  if (typeof input === "string") {
    if (!textFits(input)) reject(code);
    text = input;
  } else {
    if (!(input instanceof Uint8Array)) reject(code);
    const bom = input.length >= 3 && input[0] === 0xef && input[1] === 0xbb && input[2] === 0xbf ? 3 : 0;
    if (input.length - bom > MAX_PAYLOAD_BYTES) reject(code);
    try {
      // The decoder drops a leading byte-order mark itself.
      text = decoder.decode(input);
    } catch {
      return reject(code);
    }
  }
  return fastParse(text) ?? new Parser(text, code).document();
}

/** The exact parser alone, without the fast path; tests hold parseJson to its verdicts. */
function parseJsonExact(text: string, code: string = INPUT_INVALID): JsonValue {
  return new Parser(text, code).document();
}

export { parseJson, parseJsonExact };
