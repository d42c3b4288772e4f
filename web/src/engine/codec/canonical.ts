// Canonical JSON (RFC 8785): no whitespace, members sorted by the UTF-16 code
// units of their keys, shortest string escapes and shortest round-trip
// numbers. The text is written as UTF-8 straight into one byte buffer, so a
// digest never needs the text as a string, and a large value can be hashed
// in pieces without ever being held whole. Texts are remembered only for
// values this engine verified and froze itself, since any other value could
// change after its text was taken.
import {
  assertStrictJson,
  checkArray,
  checkedStringSize,
  isVerifiedFrozen,
  recordKeys,
  stringSize,
  verifiedFrozenHeight,
  verifiedFrozenSize,
  verifiedKeys,
} from "../base/strict";
import { MAX_DEPTH, MAX_GRAPH_BYTES, MAX_STRING_BYTES } from "../base/limits";
import { scalarString } from "../base/names";
import { reject } from "../base/refusal";

/** Streamed text is handed on in chunks of at least this many characters. */
const CHUNK_CHARS = 65_536;
/** Room a streaming call starts with at least; a piece is handed on when the buffer is full. */
const STREAM_BYTES = 65_536;
/** The shared buffer is dropped after a call that grew it past this size. */
const KEEP_BYTES = 1_048_576;
/** Sorted key orders are kept for objects of at most this many keys... */
const SHAPE_MAX_KEYS = 32;
/** ...whose keys together are at most this many characters long... */
const SHAPE_MAX_CHARS = 512;
/** ...at most this many of them with the same first key... */
const SHAPES_PER_KEY = 32;
/**
 * ...and at most this many key sets in all before the cache starts over, so
 * it stays small whatever a document holds.
 */
const SHAPE_LIMIT = 1_024;

const memo = new WeakMap<object, string>();
/**
 * Shapes by the key list a verified record keeps: records with the same keys
 * share one list, so most records find their shape by identity alone.
 */
const keptShapes = new WeakMap<readonly string[], Shape>();
const decoder = new TextDecoder();
const encoder = new TextEncoder();

type ByteSink = (bytes: Uint8Array) => void;

/**
 * A key set met before: its keys in the order Object.keys gives them and in
 * sorted order, and for each key in sorted order what to write before its
 * value, "{" or "," and the `"key":`, already encoded. Values are read by
 * key: in the web view's engine that is faster than one Object.values per
 * record, frozen or not.
 */
interface Shape {
  readonly keys: readonly string[];
  readonly sorted: readonly string[];
  readonly prefixes: readonly Uint8Array[];
}

/** Shapes by their first key, so a lookup compares only a few candidates. */
let shapes = new Map<string, Shape[]>();
let shapeCount = 0;

// The writer's state. A call that arrives while another is writing (only
// possible through a proxy's traps) gets a buffer of its own.
let buf = new Uint8Array(4_096);
let pos = 0;
let sink: ByteSink | null = null;
let busy = false;
/** Bytes of the current call already handed on; with `pos`, the length written so far. */
let handed = 0;

/** Makes room for `room` more bytes without handing anything on. */
function grow(room: number): void {
  const need = pos + room;
  if (need <= buf.length) return;
  let size = buf.length * 2;
  while (size < need) size *= 2;
  const next = new Uint8Array(size);
  next.set(buf.subarray(0, pos));
  buf = next;
}

/**
 * Makes room for a token of at most `room` bytes. Called only between
 * tokens, so a streamed piece never ends inside a character.
 */
function reserve(room: number): void {
  if (pos + room <= buf.length) return;
  if (sink !== null && pos > 0) {
    sink(buf.subarray(0, pos));
    handed += pos;
    pos = 0;
    if (room <= buf.length) return;
  }
  grow(room);
}

/** Strings of at least this many units are copied four units a step while they can be. */
const LONG_TEXT_UNITS = 32;
/** 1 for each ASCII unit a string's text holds as it is, 0 for the controls, quotation mark and reverse solidus. */
const PLAIN = Uint8Array.from({ length: 128 }, (_, c) => (c < 0x20 || c === 0x22 || c === 0x5c ? 0 : 1));

const HEX = [48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 97, 98, 99, 100, 101, 102];

/**
 * Writes a checked string with its quotes: only the quotation mark, reverse
 * solidus and controls escaped, short escapes where they exist, the rest as
 * UTF-8. The room reserved covers three bytes a unit; the rare six-byte
 * escape makes its own. Plain ASCII, nearly all the text a document holds,
 * is copied by a tight loop that stops at the first unit it cannot copy as
 * it is; the rest of such a string goes through `writeRest`. Long texts take
 * the same loop: in the web view's engine a pattern test for plain text and
 * the encoder's copy each take about as long as the loop alone, and an
 * encoder call costs more than a short string's whole loop.
 */
function writeString(s: string): void {
  const n = s.length;
  // Near the end of an exactly sized buffer the bound may not fit where the
  // text itself does: the exact size is counted then.
  const exact = pos + n * 3 + 2 > buf.length;
  if (exact) reserve(Math.max(stringSize(s), n + 2));
  const b = buf;
  let p = pos;
  b[p++] = 0x22;
  let i = 0;
  // A long text's plain ASCII beginning is copied four units a step; one
  // unit a byte, so the units copied are the bytes written.
  if (n >= LONG_TEXT_UNITS) {
    p = copyPlainSteps(s, p);
    i = p - pos - 1;
  }
  for (; i < n; i++) {
    const c = s.charCodeAt(i);
    if (c < 0x20 || c >= 0x80 || c === 0x22 || c === 0x5c) break;
    b[p++] = c;
  }
  if (i < n) p = writeRest(s, i, p, exact);
  buf[p++] = 0x22;
  pos = p;
}

/**
 * Copies the plain ASCII beginning of `s` to the buffer from byte `p`, four
 * units at a time, stopping before the first group of four that holds any
 * other unit; returns where it stopped. The buffer has room for the whole
 * text.
 */
function copyPlainSteps(s: string, p: number): number {
  const n = s.length;
  const b = buf;
  const plain = PLAIN;
  for (let i = 0; i + 4 <= n; i += 4) {
    const c0 = s.charCodeAt(i);
    const c1 = s.charCodeAt(i + 1);
    const c2 = s.charCodeAt(i + 2);
    const c3 = s.charCodeAt(i + 3);
    if ((c0 | c1 | c2 | c3) >= 0x80) break;
    if (((plain[c0] as number) & (plain[c1] as number) & (plain[c2] as number) & (plain[c3] as number)) === 0) break;
    b[p] = c0;
    b[p + 1] = c1;
    b[p + 2] = c2;
    b[p + 3] = c3;
    p += 4;
  }
  return p;
}

/**
 * Writes units `i` onwards of a string `writeString` started, the first of
 * them one to escape or encode, at byte `p`; returns where it ended. The
 * buffer may be replaced on the way.
 */
function writeRest(s: string, i: number, p: number, exact: boolean): number {
  const n = s.length;
  let b = buf;
  for (; i < n; i++) {
    const c = s.charCodeAt(i);
    if (c < 0x80) {
      if (c >= 0x20 && c !== 0x22 && c !== 0x5c) {
        b[p++] = c;
        continue;
      }
      if (!exact) {
        pos = p;
        grow(6 + (n - i) * 3);
        b = buf;
      }
      b[p++] = 0x5c;
      if (c === 0x22 || c === 0x5c) b[p++] = c;
      else if (c === 0x08) b[p++] = 0x62;
      else if (c === 0x09) b[p++] = 0x74;
      else if (c === 0x0a) b[p++] = 0x6e;
      else if (c === 0x0c) b[p++] = 0x66;
      else if (c === 0x0d) b[p++] = 0x72;
      else {
        b[p++] = 0x75;
        b[p++] = 0x30;
        b[p++] = 0x30;
        b[p++] = HEX[c >> 4] as number;
        b[p++] = HEX[c & 15] as number;
      }
    } else if (c < 0x800) {
      b[p++] = 0xc0 | (c >> 6);
      b[p++] = 0x80 | (c & 0x3f);
    } else if (c < 0xd800 || c > 0xdfff) {
      b[p++] = 0xe0 | (c >> 12);
      b[p++] = 0x80 | ((c >> 6) & 0x3f);
      b[p++] = 0x80 | (c & 0x3f);
    } else {
      // A checked string holds surrogates only in pairs; anything else means
      // the value changed under us and is refused like the check would.
      const d = i + 1 < n ? s.charCodeAt(i + 1) : 0;
      if (c > 0xdbff || d < 0xdc00 || d > 0xdfff) {
        pos = 0;
        reject();
      }
      const u = ((c - 0xd800) << 10) + (d - 0xdc00) + 0x10000;
      b[p++] = 0xf0 | (u >> 18);
      b[p++] = 0x80 | ((u >> 12) & 0x3f);
      b[p++] = 0x80 | ((u >> 6) & 0x3f);
      b[p++] = 0x80 | (u & 0x3f);
      i++;
    }
  }
  return p;
}

/** Writes text known to be ASCII, such as a number's. */
function writeAscii(s: string): void {
  const n = s.length;
  reserve(n);
  const b = buf;
  let p = pos;
  for (let i = 0; i < n; i++) b[p++] = s.charCodeAt(i);
  pos = p;
}

/**
 * Writes a finite number in its shortest round-trip form, which is what
 * String gives (with -0 as 0); integers of up to 31 bits skip the conversion
 * and are written digit by digit with integer division.
 */
function writeNumber(x: number): void {
  if ((x | 0) !== x) {
    writeAscii(String(x));
    return;
  }
  reserve(11);
  const b = buf;
  let p = pos;
  let v = x;
  if (v < 0) {
    b[p++] = 0x2d;
    // -2^31 becomes 2^31, still exact through the divisions below.
    v = -v;
  }
  const digits =
    v < 10 ? 1 : v < 100 ? 2 : v < 1_000 ? 3 : v < 10_000 ? 4 : v < 100_000 ? 5 : v < 1_000_000 ? 6 : v < 10_000_000 ? 7 : v < 100_000_000 ? 8 : v < 1_000_000_000 ? 9 : 10;
  p += digits;
  pos = p;
  do {
    const q = (v / 10) >>> 0;
    b[--p] = 0x30 + (v - q * 10);
    v = q;
  } while (v > 0);
}

/**
 * Writes a member prefix. These are a few dozen bytes at most, which a loop
 * copies faster than a native call in the web view's engine.
 */
function writeBytes(bytes: Uint8Array): void {
  const n = bytes.length;
  reserve(n);
  const b = buf;
  let p = pos;
  for (let i = 0; i < n; i++) b[p++] = bytes[i] as number;
  pos = p;
}

/**
 * The member prefixes of a key set, in the order its keys sort. Keys are
 * checked strings, whose JSON.stringify form is their canonical one.
 */
function makeShape(keys: readonly string[]): Shape {
  // Every cached key set holds checked keys only, so the checked writer can
  // take a key set found here as checked.
  for (const key of keys) if (checkedStringSize(key) < 0) reject();
  const sorted = keys.slice().sort();
  const prefixes = sorted.map((key, i) => encoder.encode((i === 0 ? "{" : ",") + JSON.stringify(key) + ":"));
  return { keys: keys.slice(), sorted, prefixes };
}

/**
 * The shape of a small key set, from the cache or made and cached; null when
 * its keys are too long to keep or too many key sets share its first key for
 * a lookup to stay cheap.
 */
function shapeOf(keys: readonly string[]): Shape | null {
  const first = keys[0] as string;
  const n = keys.length;
  let list = shapes.get(first);
  if (list !== undefined) {
    for (const shape of list) {
      const known = shape.keys;
      if (known.length !== n) continue;
      let i = 1;
      while (i < n && known[i] === keys[i]) i++;
      if (i === n) return shape;
    }
    if (list.length >= SHAPES_PER_KEY) return null;
  }
  let chars = 0;
  for (let i = 0; i < n; i++) chars += (keys[i] as string).length;
  if (chars > SHAPE_MAX_CHARS) return null;
  const shape = makeShape(keys);
  if (shapeCount >= SHAPE_LIMIT) {
    shapes = new Map();
    shapeCount = 0;
    list = undefined;
  }
  if (list === undefined) shapes.set(first, (list = []));
  list.push(shape);
  shapeCount++;
  return shape;
}

/** Writes the canonical text of an already checked value. */
function write(value: unknown): void {
  switch (typeof value) {
    case "string":
      writeString(value);
      return;
    case "number":
      writeNumber(value);
      return;
    case "boolean":
      writeAscii(value ? "true" : "false");
      return;
    default:
      break;
  }
  if (value === null) {
    writeAscii("null");
    return;
  }
  if (Array.isArray(value)) {
    const n = value.length;
    reserve(1);
    buf[pos++] = 0x5b;
    for (let i = 0; i < n; i++) {
      if (i > 0) {
        reserve(1);
        buf[pos++] = 0x2c;
      }
      write(value[i]);
    }
    reserve(1);
    buf[pos++] = 0x5d;
    return;
  }
  const record = value as Record<string, unknown>;
  // A frozen record lists its keys slowly in the web view's engine: a
  // verified one's are kept for it.
  const kept = verifiedKeys(record);
  const keys = kept ?? Object.keys(record);
  const n = keys.length;
  if (n === 0) {
    writeAscii("{}");
    return;
  }
  let shape: Shape | null | undefined = kept === null ? undefined : keptShapes.get(kept);
  if (shape === undefined) {
    shape = n <= SHAPE_MAX_KEYS ? shapeOf(keys) : null;
    if (kept !== null && shape !== null) keptShapes.set(kept, shape);
  }
  if (shape !== null) {
    const { sorted, prefixes } = shape;
    for (let i = 0; i < n; i++) {
      writeBytes(prefixes[i] as Uint8Array);
      write(record[sorted[i] as string]);
    }
  } else {
    const sorted = keys.slice().sort();
    for (let i = 0; i < n; i++) {
      const key = sorted[i] as string;
      reserve(1);
      buf[pos++] = i === 0 ? 0x7b : 0x2c;
      writeString(key);
      reserve(1);
      buf[pos++] = 0x3a;
      write(record[key]);
    }
  }
  reserve(1);
  buf[pos++] = 0x7d;
}

/** Refuses once the text written in this call passes the largest value size. */
function checkWritten(): void {
  if (handed + pos > MAX_GRAPH_BYTES) reject();
}

/**
 * Writes a string the check has not seen, refusing it as the check would: a
 * lone surrogate (refused by `writeString`) or more than MAX_STRING_BYTES of
 * UTF-8.
 */
function writeCheckedString(s: string): void {
  // Its UTF-8 form has at least as many bytes as it has units, and its JSON
  // form two more: refused before anything is written when that is too long.
  if (s.length > MAX_STRING_BYTES) reject();
  const start = handed + pos;
  if (start + s.length + 2 > MAX_GRAPH_BYTES) reject();
  writeString(s);
  const size = handed + pos - start;
  if (size - 2 > MAX_STRING_BYTES && !scalarString(s, MAX_STRING_BYTES)) reject();
  checkWritten();
}

/**
 * Writes the canonical text of a value not yet checked, checking every rule
 * of `assertStrictJson` on the way, in one walk. A verified subtree is written
 * as it is; the length written is the JSON size the check counts. On a
 * refusal the text written so far means nothing.
 */
function writeChecked(value: unknown, level: number): void {
  if (level > MAX_DEPTH) reject();
  switch (typeof value) {
    case "string":
      writeCheckedString(value);
      return;
    case "number":
      if (!Number.isFinite(value)) reject();
      writeNumber(value);
      return;
    case "boolean":
      writeAscii(value ? "true" : "false");
      return;
    case "object":
      break;
    default:
      reject();
  }
  if (value === null) {
    writeAscii("null");
    return;
  }
  const height = verifiedFrozenHeight(value);
  if (height >= 0) {
    if (level + height > MAX_DEPTH) reject();
    if (handed + pos + verifiedFrozenSize(value) > MAX_GRAPH_BYTES) reject();
    write(value);
    return;
  }
  if (Array.isArray(value)) {
    checkArray(value);
    const n = value.length;
    reserve(1);
    buf[pos++] = 0x5b;
    for (let i = 0; i < n; i++) {
      if (i > 0) {
        reserve(1);
        buf[pos++] = 0x2c;
      }
      writeChecked(value[i], level + 1);
    }
    reserve(1);
    buf[pos++] = 0x5d;
    checkWritten();
    return;
  }
  const record = value as Record<string, unknown>;
  const keys = recordKeys(record);
  const n = keys.length;
  if (n === 0) {
    writeAscii("{}");
    return;
  }
  // A cached key set holds checked keys; `shapeOf` checks the keys of any it adds.
  const shape = n <= SHAPE_MAX_KEYS ? shapeOf(keys) : null;
  if (shape !== null) {
    // Each member is read once, by its key, and whatever it gives is checked.
    const { sorted, prefixes } = shape;
    for (let i = 0; i < n; i++) {
      writeBytes(prefixes[i] as Uint8Array);
      writeChecked(record[sorted[i] as string], level + 1);
    }
  } else {
    for (let i = 0; i < n; i++) if (checkedStringSize(keys[i] as string) < 0) reject();
    const sorted = keys.slice().sort();
    for (let i = 0; i < n; i++) {
      const key = sorted[i] as string;
      reserve(1);
      buf[pos++] = i === 0 ? 0x7b : 0x2c;
      writeString(key);
      checkWritten();
      reserve(1);
      buf[pos++] = 0x3a;
      writeChecked(record[key], level + 1);
    }
  }
  reserve(1);
  buf[pos++] = 0x7d;
  checkWritten();
}

/**
 * Runs `body` with the writer set up for `into` (null: gather the whole
 * text), the buffer's capacity at least `hint`. Returns the bytes gathered
 * and not yet handed on, which stay valid only until the next call.
 */
function withWriter(into: ByteSink | null, hint: number, body: () => void): Uint8Array {
  if (busy) {
    // A nested call keeps the outer call's state and gets its own buffer.
    const saved = { buf, pos, sink, handed };
    buf = new Uint8Array(Math.max(hint, 256));
    pos = 0;
    sink = into;
    handed = 0;
    try {
      body();
      return buf.slice(0, pos);
    } finally {
      ({ buf, pos, sink, handed } = saved);
    }
  }
  busy = true;
  sink = into;
  pos = 0;
  handed = 0;
  if (buf.length < hint) buf = new Uint8Array(hint);
  try {
    body();
    return buf.subarray(0, pos);
  } finally {
    busy = false;
    sink = null;
    pos = 0;
    handed = 0;
  }
}

/** Drops a buffer grown past KEEP_BYTES, once its bytes are no longer needed. */
function shrink(): void {
  if (!busy && buf.length > KEEP_BYTES) buf = new Uint8Array(4_096);
}

/** Capacity to start with: a verified value's registered size is its text's length in bytes. */
function sizeHint(value: unknown): number {
  return Math.max(verifiedFrozenSize(value), 0);
}

/**
 * The canonical UTF-8 text of `value` as a byte array of its own. Checks the
 * value as it writes it.
 */
function canonicalBytes(value: unknown): Uint8Array {
  if (typeof value === "object" && value !== null) {
    const known = memo.get(value);
    if (known !== undefined) return encoder.encode(known);
  }
  const written = withWriter(null, sizeHint(value), () => writeChecked(value, 0));
  // A buffer about to be dropped that the text fills exactly is handed
  // over instead of copied; a verified value's text is sized so.
  const handOver = !busy && buf.length > KEEP_BYTES && written.length === buf.length;
  const bytes = handOver ? written : written.slice();
  shrink();
  return bytes;
}

/**
 * Feeds the canonical UTF-8 text of `value` to `into` in pieces that end
 * between characters; each piece is valid only during the call that gets
 * it. Checks the value first.
 */
function streamCanonicalBytes(value: unknown, into: ByteSink): void {
  assertStrictJson(value);
  const rest = withWriter(into, STREAM_BYTES, () => write(value));
  if (rest.length > 0) into(rest);
  shrink();
}

/**
 * As `streamCanonicalBytes`, but the value is checked as it is written, so a
 * refused value may have had pieces handed on before the refusal: for a sink
 * whose work is dropped when the call throws, such as a hash.
 */
function streamCheckedCanonicalBytes(value: unknown, into: ByteSink): void {
  const rest = withWriter(into, STREAM_BYTES, () => writeChecked(value, 0));
  if (rest.length > 0) into(rest);
  shrink();
}

/**
 * Feeds the canonical text of `value` to `into` in chunks of at least
 * CHUNK_CHARS characters (the last may be shorter), never splitting a
 * surrogate pair. Checks the value first.
 */
function streamCanonical(value: unknown, into: (piece: string) => void): void {
  let pieces: string[] = [];
  let length = 0;
  streamCanonicalBytes(value, (bytes) => {
    const piece = decoder.decode(bytes);
    pieces.push(piece);
    length += piece.length;
    if (length >= CHUNK_CHARS) {
      into(pieces.join(""));
      pieces = [];
      length = 0;
    }
  });
  if (length > 0) into(pieces.join(""));
}

/** The canonical text as a sequence of pieces. */
function canonicalChunks(value: unknown): string[] {
  const chunks: string[] = [];
  streamCanonical(value, (piece) => chunks.push(piece));
  return chunks;
}

/** The canonical text; remembered for values this engine verified and froze. */
function canonicalJson(value: unknown): string {
  const container = typeof value === "object" && value !== null;
  if (container) {
    const known = memo.get(value);
    if (known !== undefined) return known;
  }
  const text = decoder.decode(withWriter(null, sizeHint(value), () => writeChecked(value, 0)));
  shrink();
  if (container && isVerifiedFrozen(value)) memo.set(value, text);
  return text;
}

export { canonicalJson, canonicalBytes, canonicalChunks, streamCanonical, streamCanonicalBytes, streamCheckedCanonicalBytes, CHUNK_CHARS };
