// The engine's one JSON parser. It accepts exactly the strict values: no
// duplicate keys, no lone surrogates, bounded depth, lengths and text size,
// and the standard number grammar. Every refusal is "READ_INPUT_INVALID" (or
// the code the caller asks for) and nothing partial is returned.
import { MAX_ARRAY_LENGTH, MAX_DEPTH, MAX_PAYLOAD_BYTES, MAX_STRING_BYTES } from "../base/limits";
import { scalarString } from "../base/names";
import { INPUT_INVALID, reject } from "../base/refusal";
import { setMember, type JsonValue } from "../base/strict";

const decoder = new TextDecoder("utf-8", { fatal: true });

/** UTF-8 length of text that may hold lone surrogates (each then counts 3). */
function textBytes(s: string): number {
  let bytes = 0;
  for (let i = 0; i < s.length; i++) {
    const u = s.charCodeAt(i);
    if (u < 0x80) bytes += 1;
    else if (u < 0x800) bytes += 2;
    else if (u >= 0xd800 && u <= 0xdbff && i + 1 < s.length) {
      const next = s.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) {
        bytes += 4;
        i++;
      } else bytes += 3;
    } else bytes += 3;
  }
  return bytes;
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

/**
 * Parses strict JSON from text or UTF-8 bytes (a byte-order mark at the very
 * start of the bytes is skipped; in text it is refused). The result is not
 * frozen. Refusals carry `code`.
 */
function parseJson(input: string | Uint8Array, code: string = INPUT_INVALID): JsonValue {
  let text: string;
  if (typeof input === "string") {
    if (input.length > MAX_PAYLOAD_BYTES || textBytes(input) > MAX_PAYLOAD_BYTES) reject(code);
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
  return new Parser(text, code).document();
}

export { parseJson };
