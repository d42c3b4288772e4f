// Canonical JSON (RFC 8785): no whitespace, members sorted by the UTF-16 code
// units of their keys, shortest string escapes and shortest round-trip
// numbers. The text is produced in pieces so a large value can be hashed
// without ever being held as one string. Texts are remembered only inside
// values this engine verified and froze itself, since any other value could
// change after its text was taken.
import { isVerifiedFrozen, assertStrictJson, verifiedFrozenSize } from "../base/strict";

/** Pieces are handed on whenever this many characters have accumulated. */
const CHUNK_CHARS = 65_536;
/** Verified arrays whose text stays within this many characters are remembered. */
const ARRAY_MEMO_CHARS = 65_536;
/** Verified objects of at most this many keys and characters are remembered. */
const OBJECT_MEMO_KEYS = 4;
const OBJECT_MEMO_CHARS = 2_048;

const memo = new WeakMap<object, string>();

type Sink = (piece: string) => void;

/** Collects pieces and hands them on in chunks of at least CHUNK_CHARS. */
class Chunker {
  #pieces: string[] = [];
  #length = 0;
  readonly #flush: Sink;

  constructor(flush: Sink) {
    this.#flush = flush;
  }

  push(piece: string): void {
    this.#pieces.push(piece);
    this.#length += piece.length;
    if (this.#length >= CHUNK_CHARS) this.end();
  }

  end(): void {
    if (this.#length === 0) return;
    this.#flush(this.#pieces.join(""));
    this.#pieces = [];
    this.#length = 0;
  }
}

/**
 * True when a verified container's text may be remembered. The registered
 * JSON size counts UTF-8 bytes of the escaped text, never fewer than its
 * UTF-16 units, so it bounds the text's length from above.
 */
function memoisable(value: object): boolean {
  const size = verifiedFrozenSize(value);
  if (size < 0) return false;
  if (Array.isArray(value)) return size <= ARRAY_MEMO_CHARS;
  return size <= OBJECT_MEMO_CHARS && Object.keys(value).length <= OBJECT_MEMO_KEYS;
}

const NEEDS_ESCAPE = /["\\\u0000-\u001f]/;

function scalarText(value: null | boolean | number | string): string {
  // For finite numbers and well-formed strings, JSON.stringify already writes
  // the canonical form: shortest round-trip numbers (with -0 as 0) and only
  // the quotation mark, reverse solidus and controls escaped, in lower case.
  // Most strings need no escape at all and skip it.
  if (typeof value === "string" && !NEEDS_ESCAPE.test(value)) return '"' + value + '"';
  return JSON.stringify(value);
}

/** The whole text of a small verified subtree, remembered on the way. */
function smallText(value: unknown): string {
  if (typeof value !== "object" || value === null) return scalarText(value as string);
  const known = memo.get(value);
  if (known !== undefined) return known;
  let text: string;
  if (Array.isArray(value)) {
    const items = value.map(smallText);
    text = "[" + items.join(",") + "]";
  } else {
    const record = value as Record<string, unknown>;
    const members = Object.keys(record)
      .sort()
      .map((key) => scalarText(key) + ":" + smallText(record[key]));
    text = "{" + members.join(",") + "}";
  }
  if (memoisable(value)) memo.set(value, text);
  return text;
}

/** Writes the canonical text of an already checked value as pieces. */
function write(value: unknown, out: Chunker): void {
  if (typeof value !== "object" || value === null) {
    out.push(scalarText(value as string));
    return;
  }
  const known = memo.get(value);
  if (known !== undefined) {
    out.push(known);
    return;
  }
  if (memoisable(value)) {
    out.push(smallText(value));
    return;
  }
  if (Array.isArray(value)) {
    out.push("[");
    for (let i = 0; i < value.length; i++) {
      if (i > 0) out.push(",");
      write(value[i], out);
    }
    out.push("]");
    return;
  }
  const record = value as Record<string, unknown>;
  const keys = Object.keys(record).sort();
  out.push("{");
  for (let i = 0; i < keys.length; i++) {
    const key = keys[i] as string;
    out.push((i > 0 ? "," : "") + scalarText(key) + ":");
    write(record[key], out);
  }
  out.push("}");
}

/**
 * Feeds the canonical text of `value` to `sink` in chunks of at least 65,536
 * characters (the last may be shorter). Checks the value first.
 */
function streamCanonical(value: unknown, sink: Sink): void {
  assertStrictJson(value);
  const out = new Chunker(sink);
  write(value, out);
  out.end();
}

/** The canonical text as a sequence of pieces. */
function canonicalChunks(value: unknown): string[] {
  const chunks: string[] = [];
  streamCanonical(value, (piece) => chunks.push(piece));
  return chunks;
}

/** The canonical text; remembered for values this engine verified and froze. */
function canonicalJson(value: unknown): string {
  if (typeof value === "object" && value !== null) {
    const known = memo.get(value);
    if (known !== undefined) return known;
  }
  const text = canonicalChunks(value).join("");
  if (typeof value === "object" && value !== null && isVerifiedFrozen(value)) memo.set(value, text);
  return text;
}

export { canonicalJson, canonicalChunks, streamCanonical, CHUNK_CHARS };
