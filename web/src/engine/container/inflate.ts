// Raw-deflate inflation (no zlib or gzip wrapper) with an output limit, for
// whole inputs whose output size is known in advance, as every member and
// frame declares it. A small hostile stream cannot make us allocate more
// than the caller allowed.
//
// The output array doubles as the history window, so no byte is copied
// twice; each code is found with one table lookup (two for codes longer
// than ten bits), and one lookup often gives two literals; matches are
// copied four bytes at a time, long ones in blocks.
//
// It accepts exactly the streams a conforming zlib accepts with a 32 KiB
// window and no dictionary, and refuses the rest: reserved block types,
// stored lengths that do not match their complement, over-subscribed code
// sets, incomplete ones (except the single one-bit code zlib allows for
// literals/lengths and distances), more than 286 literal/length or 30
// distance codes, a repeat with no length before it or past the end, a
// missing end-of-block code, the unused symbols 286, 287, 30 and 31, a
// distance before the start of the output, a stream cut short, and any byte
// after the final block. Output past `maxOutput` is refused as soon as it is
// about to be written.

const OUTPUT_LIMIT_MESSAGE = "Inflate output limit";
const INVALID_STREAM_MESSAGE = "Invalid deflate stream";

const LEN_BASE = Uint16Array.of(
  3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258,
);
const LEN_EXTRA = Uint8Array.of(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0);
const DIST_BASE = Uint16Array.of(
  1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145,
  8193, 12289, 16385, 24577,
);
const DIST_EXTRA = Uint8Array.of(0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13);
/** The order in which code-length code lengths are sent. */
const CODE_LENGTH_ORDER = Uint8Array.of(16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15);
const MAX_BITS = 15;
const PADDING_BYTES = 16;
/**
 * The most output one input byte can give: a 258-byte match in two bits (a
 * one-bit length code and a one-bit distance code). The output array is
 * never larger than the stream could fill, whatever limit the caller gave.
 */
const MAX_RATIO = 1032;

// A table entry packs what one code means, so the decode loop needs no
// second lookup: bits 0-3 the code's length in bits, 4-7 the number of
// extra bits that follow it, 8-11 its kind, 16 and up its value (a literal
// byte, a code length, or the base of a match length or distance).
const LITERAL = 0x000;
const MATCH = 0x100;
const END_OF_BLOCK = 0x200;
const UNUSED = 0x300;
/** A root entry that sends the decoder to a second table: its offset, and its index width in the extra-bits field. */
const SECOND_TABLE = 0x400;
/** Two literals whose codes fit in one root index together: the first in bits 16-23, the second in 24-31. */
const TWO_LITERALS = 0x800;
const KIND = 0xf00;
/** Matches longer than this are copied with `copyWithin` rather than byte by byte. */
const LONG_MATCH = 32;
/** Index width of the root tables; longer codes go through a second table. */
const ROOT_BITS = 10;

/** What each symbol means, per alphabet, without the code length. */
const LITERAL_LENGTH_INFO = new Int32Array(288);
const DISTANCE_INFO = new Int32Array(32);
const CODE_LENGTH_INFO = new Int32Array(19);
for (let symbol = 0; symbol < 256; symbol += 1) LITERAL_LENGTH_INFO[symbol] = (symbol << 16) | LITERAL;
LITERAL_LENGTH_INFO[256] = END_OF_BLOCK;
for (let code = 0; code < 29; code += 1) {
  LITERAL_LENGTH_INFO[257 + code] = (LEN_BASE[code]! << 16) | MATCH | (LEN_EXTRA[code]! << 4);
}
LITERAL_LENGTH_INFO[286] = UNUSED;
LITERAL_LENGTH_INFO[287] = UNUSED;
// Distances 30 and 31 keep kind LITERAL, which the decoder refuses for a distance.
for (let code = 0; code < 30; code += 1) DISTANCE_INFO[code] = (DIST_BASE[code]! << 16) | MATCH | (DIST_EXTRA[code]! << 4);
for (let symbol = 0; symbol < 19; symbol += 1) CODE_LENGTH_INFO[symbol] = (symbol << 16) | LITERAL;

/** An alphabet: what its symbols mean, what fills bits that start no code, which incomplete sets it allows. */
interface Alphabet {
  readonly info: Int32Array;
  readonly hole: number;
  readonly allowsSingleCode: boolean;
}

const LITERALS_AND_LENGTHS: Alphabet = { info: LITERAL_LENGTH_INFO, hole: UNUSED, allowsSingleCode: true };
const DISTANCES: Alphabet = { info: DISTANCE_INFO, hole: 0, allowsSingleCode: true };
const CODE_LENGTHS: Alphabet = { info: CODE_LENGTH_INFO, hole: UNUSED, allowsSingleCode: false };

/**
 * A flat decode table: entry `i` answers the code whose bits, as read from
 * the stream, are the low bits of `i`. Dynamic blocks rebuild their tables
 * in place, in buffers kept for the life of the module, so a stream of many
 * small blocks allocates nothing per block.
 */
interface Table {
  readonly entries: Int32Array;
  /** Mask and bit count of the root table's index. */
  mask: number;
  rootBits: number;
}

/**
 * Most entries a table can need: a full root and, for a complete code, at
 * most one second table per symbol longer than the root.
 */
function tableCapacity(symbols: number, maxLength: number): number {
  const sub = Math.max(0, maxLength - ROOT_BITS);
  return (1 << Math.min(ROOT_BITS, maxLength)) + (sub > 0 ? symbols << sub : 0);
}

const literalTable: Table = { entries: new Int32Array(tableCapacity(288, MAX_BITS)), mask: 0, rootBits: 0 };
const distanceTable: Table = { entries: new Int32Array(tableCapacity(32, MAX_BITS)), mask: 0, rootBits: 0 };
/** Code-length codes are at most seven bits long. */
const codeLengthTable: Table = { entries: new Int32Array(1 << 7), mask: 0, rootBits: 0 };
const counts = new Uint16Array(MAX_BITS + 1);
const nextCode = new Uint16Array(MAX_BITS + 1);
const reversedCodes = new Uint16Array(288);
/** The symbols that have a code, in order: most of an alphabet may have none. */
const usedSymbols = new Uint16Array(288);
const subOffsets = new Int32Array(1 << ROOT_BITS);

/** The entry a second table gives for the bits `w` (root bits included). */
function secondEntry(table: Table, rootEntry: number, w: number): number {
  return table.entries[(rootEntry >>> 16) + ((w >>> table.rootBits) & ((1 << ((rootEntry >>> 4) & 15)) - 1))]!;
}

function invalid(): never {
  throw new Error(INVALID_STREAM_MESSAGE);
}

/**
 * Builds into `table` the decode table of a canonical code from its
 * lengths, refusing what zlib refuses. The root index is as wide as the
 * longest code (twice that with `pairs`, so that two literals can share one
 * lookup), up to ROOT_BITS: each table costs in proportion to its size,
 * which matters for streams of many small blocks.
 */
function buildTable(
  lengths: Uint8Array,
  from: number,
  count: number,
  alphabet: Alphabet,
  table: Table,
  pairs: boolean,
): Table {
  counts.fill(0);
  let max = 0;
  let used = 0;
  for (let i = 0; i < count; i += 1) {
    const length = lengths[from + i]!;
    if (length === 0) continue;
    counts[length] = counts[length]! + 1;
    if (length > max) max = length;
    usedSymbols[used++] = i;
  }
  const entries = table.entries;
  if (max === 0) {
    // No codes at all: allowed for distances (a block of literals only);
    // code lengths without codes can never describe an end-of-block code.
    if (!alphabet.allowsSingleCode) invalid();
    entries[0] = alphabet.hole;
    table.mask = 0;
    table.rootBits = 0;
    return table;
  }
  let left = 1;
  for (let length = 1; length <= MAX_BITS; length += 1) {
    left = (left << 1) - counts[length]!;
    if (left < 0) invalid();
  }
  if (left > 0 && (!alphabet.allowsSingleCode || max !== 1)) invalid();

  // Canonical codes: by length, then by symbol within a length.
  let code = 0;
  for (let length = 1; length <= max; length += 1) {
    nextCode[length] = code;
    code = (code + counts[length]!) << 1;
  }
  // Codes up to the root's width are answered by the root table at once;
  // longer ones by a second table per root prefix, found through the root.
  const root = Math.min(ROOT_BITS, pairs ? 2 * max : max);
  const rootSize = 1 << root;
  const subBits = Math.max(0, max - root);
  if (subBits > 0) subOffsets.fill(0, 0, rootSize);
  let size = rootSize;
  for (let u = 0; u < used; u += 1) {
    const symbol = usedSymbols[u]!;
    const length = lengths[from + symbol]!;
    const assigned = nextCode[length]!;
    nextCode[length] = assigned + 1;
    // Codes are sent most significant bit first, so tables are indexed by
    // the reversed code.
    let reversed = 0;
    for (let bit = 0; bit < length; bit += 1) reversed |= ((assigned >>> bit) & 1) << (length - 1 - bit);
    reversedCodes[symbol] = reversed;
    if (length > root && subOffsets[reversed & (rootSize - 1)] === 0) {
      subOffsets[reversed & (rootSize - 1)] = size;
      size += 1 << subBits;
    }
  }
  // A complete code writes every entry below; the one incomplete code
  // allowed (a single one-bit code) leaves holes to fill first.
  if (left > 0) entries.fill(alphabet.hole, 0, rootSize);
  if (subBits > 0) {
    for (let prefix = 0; prefix < rootSize; prefix += 1) {
      const offset = subOffsets[prefix]!;
      if (offset !== 0) entries[prefix] = (offset << 16) | SECOND_TABLE | (subBits << 4);
    }
  }
  for (let u = 0; u < used; u += 1) {
    const symbol = usedSymbols[u]!;
    const length = lengths[from + symbol]!;
    const reversed = reversedCodes[symbol]!;
    // Every index that shares the code's bits (and differs only above them) matches.
    const entry = alphabet.info[symbol]! | length;
    if (length <= root) {
      for (let i = reversed; i < rootSize; i += 1 << length) entries[i] = entry;
    } else {
      const offset = subOffsets[reversed & (rootSize - 1)]!;
      for (let i = reversed >>> root; i < 1 << subBits; i += 1 << (length - root)) entries[offset + i] = entry;
    }
  }
  table.mask = rootSize - 1;
  table.rootBits = root;
  return table;
}

/**
 * Lets one lookup answer two literals: where a root index starts with a
 * literal's code and its remaining bits hold the whole code of a second
 * literal, the entry gives both. Text is mostly literals between short
 * matches, so this saves about a lookup per two bytes.
 */
function pairLiterals(table: Table): Table {
  const entries = table.entries;
  const root = table.rootBits;
  // In place, from the top: entry `i` reads itself and entry `i >>> n1`,
  // which is lower (or itself), so both still hold single codes.
  for (let i = (1 << root) - 1; i >= 0; i -= 1) {
    const first = entries[i]!;
    if ((first & KIND) !== LITERAL) continue;
    const n1 = first & 15;
    const second = entries[i >>> n1]!;
    const n2 = second & 15;
    if ((second & KIND) !== LITERAL || n1 + n2 > root) continue;
    entries[i] = ((second >>> 16) << 24) | (((first >>> 16) & 0xff) << 16) | TWO_LITERALS | (n1 + n2);
  }
  return table;
}

let fixed: { readonly lengths: Table; readonly distances: Table } | null = null;

function fixedTables(): { readonly lengths: Table; readonly distances: Table } {
  if (fixed !== null) return fixed;
  const lengths = new Uint8Array(288);
  lengths.fill(8, 0, 144);
  lengths.fill(9, 144, 256);
  lengths.fill(7, 256, 280);
  lengths.fill(8, 280, 288);
  const distances = new Uint8Array(32).fill(5);
  const own = (size: number): Table => ({ entries: new Int32Array(size), mask: 0, rootBits: 0 });
  fixed = {
    lengths: pairLiterals(buildTable(lengths, 0, 288, LITERALS_AND_LENGTHS, own(1 << ROOT_BITS), true)),
    distances: buildTable(distances, 0, 32, DISTANCES, own(1 << 5), false),
  };
  return fixed;
}

/** The decoder's position: bits read, the output and how much of it is written. */
interface State {
  readonly d: Uint8Array;
  readonly totalBits: number;
  p: number;
  readonly out: Uint8Array;
  /** The output again, for copying four bytes at a time. */
  readonly view: DataView;
  o: number;
}

function bits(s: State, count: number): number {
  const d = s.d;
  const i = s.p >>> 3;
  const value = ((d[i]! | (d[i + 1]! << 8) | (d[i + 2]! << 16)) >>> (s.p & 7)) & ((1 << count) - 1);
  s.p += count;
  return value;
}

function decodeSymbol(s: State, table: Table): number {
  const d = s.d;
  const i = s.p >>> 3;
  const w = (d[i]! | (d[i + 1]! << 8) | (d[i + 2]! << 16)) >>> (s.p & 7);
  let entry = table.entries[w & table.mask]!;
  if ((entry & SECOND_TABLE) !== 0) entry = secondEntry(table, entry, w);
  if ((entry & KIND) !== LITERAL) invalid();
  s.p += entry & 15;
  return entry >>> 16;
}

function outputLimit(): never {
  throw new Error(OUTPUT_LIMIT_MESSAGE);
}

/** Reads a dynamic block header into the literal/length and distance tables. */
function dynamicTables(s: State, codeLengths: Uint8Array, lengths: Uint8Array): void {
  const nlen = bits(s, 5) + 257;
  const ndist = bits(s, 5) + 1;
  const ncode = bits(s, 4) + 4;
  if (nlen > 286 || ndist > 30) invalid();
  codeLengths.fill(0);
  for (let i = 0; i < ncode; i += 1) codeLengths[CODE_LENGTH_ORDER[i]!] = bits(s, 3);
  if (s.p > s.totalBits) invalid();
  const codeTable = buildTable(codeLengths, 0, 19, CODE_LENGTHS, codeLengthTable, false);
  const total = nlen + ndist;
  let i = 0;
  while (i < total) {
    const symbol = decodeSymbol(s, codeTable);
    if (symbol < 16) {
      lengths[i++] = symbol;
    } else {
      let repeat: number;
      let value = 0;
      if (symbol === 16) {
        if (i === 0) invalid();
        value = lengths[i - 1]!;
        repeat = 3 + bits(s, 2);
      } else if (symbol === 17) {
        repeat = 3 + bits(s, 3);
      } else {
        repeat = 11 + bits(s, 7);
      }
      if (i + repeat > total) invalid();
      lengths.fill(value, i, i + repeat);
      i += repeat;
    }
    if (s.p > s.totalBits) invalid();
  }
  if (lengths[256] === 0) invalid();
  pairLiterals(buildTable(lengths, 0, nlen, LITERALS_AND_LENGTHS, literalTable, true));
  buildTable(lengths, nlen, ndist, DISTANCES, distanceTable, false);
}

/**
 * Decodes the symbols of one Huffman-coded block up to its end-of-block
 * code. The position lives in locals while the loop runs and is written
 * back when it ends (or before the output grows).
 */
function decodeBlock(s: State, lengthTable: Table, distanceTable: Table): void {
  const d = s.d;
  const totalBits = s.totalBits;
  const lt = lengthTable.entries;
  const lmask = lengthTable.mask;
  const lroot = lengthTable.rootBits;
  const dt = distanceTable.entries;
  const dmask = distanceTable.mask;
  const droot = distanceTable.rootBits;
  let p = s.p;
  let o = s.o;
  const out = s.out;
  const capacity = out.length;
  const view = s.view;
  for (;;) {
    let i = p >>> 3;
    // Four bytes give at least 25 bits: a code and its extra bits.
    let w = (d[i]! | (d[i + 1]! << 8) | (d[i + 2]! << 16) | (d[i + 3]! << 24)) >>> (p & 7);
    let entry = lt[w & lmask]!;
    if ((entry & SECOND_TABLE) !== 0) entry = lt[(entry >>> 16) + ((w >>> lroot) & ((1 << ((entry >>> 4) & 15)) - 1))]!;
    const n = entry & 15;
    const kind = entry & KIND;
    if (kind === TWO_LITERALS) {
      p += n;
      if (p > totalBits) invalid();
      if (o + 2 > capacity) outputLimit();
      out[o] = (entry >>> 16) & 0xff;
      out[o + 1] = entry >>> 24;
      o += 2;
      continue;
    }
    if (kind === LITERAL) {
      p += n;
      if (p > totalBits) invalid();
      if (o >= capacity) outputLimit();
      out[o++] = entry >>> 16;
      continue;
    }
    if (kind !== MATCH) {
      if (kind === UNUSED) invalid();
      p += n;
      if (p > totalBits) invalid();
      break;
    }
    const x = (entry >>> 4) & 15;
    const length = (entry >>> 16) + ((w >>> n) & ((1 << x) - 1));
    p += n + x;
    i = p >>> 3;
    w = (d[i]! | (d[i + 1]! << 8) | (d[i + 2]! << 16) | (d[i + 3]! << 24)) >>> (p & 7);
    let dentry = dt[w & dmask]!;
    if ((dentry & SECOND_TABLE) !== 0) dentry = dt[(dentry >>> 16) + ((w >>> droot) & ((1 << ((dentry >>> 4) & 15)) - 1))]!;
    if ((dentry & KIND) !== MATCH) invalid();
    const dn = dentry & 15;
    const dx = (dentry >>> 4) & 15;
    let distance = dentry >>> 16;
    if (dn + dx <= 25) {
      distance += (w >>> dn) & ((1 << dx) - 1);
      p += dn + dx;
    } else {
      p += dn;
      i = p >>> 3;
      distance += ((d[i]! | (d[i + 1]! << 8) | (d[i + 2]! << 16)) >>> (p & 7)) & ((1 << dx) - 1);
      p += dx;
    }
    if (p > totalBits) invalid();
    if (distance > o) invalid();
    if (o + length > capacity) outputLimit();
    if (length > LONG_MATCH) {
      // Long matches are copied in blocks. A match that overlaps itself
      // repeats its last `distance` bytes, so it is copied in blocks that
      // start at a whole number of repeats and double in size.
      const from = o - distance;
      let done = 0;
      while (done < length) {
        const block = Math.min(done + distance, length - done);
        out.copyWithin(o + done, from, from + block);
        done += block;
      }
      o += length;
    } else if (distance >= 4 && o + length + 4 <= capacity) {
      // Four bytes at a time; the last step may write up to three bytes past
      // the match, which the next symbols overwrite.
      const from = o - distance;
      let k = 0;
      do {
        view.setInt32(o + k, view.getInt32(from + k, true), true);
        k += 4;
      } while (k < length);
      o += length;
    } else {
      let from = o - distance;
      const stop = o + length;
      while (o < stop) out[o++] = out[from++]!;
    }
  }
  s.p = p;
  s.o = o;
}

/**
 * Inflates `input` (one raw-deflate stream and nothing after it) into at
 * most `maxOutput` bytes. Throws `OUTPUT_LIMIT_MESSAGE` when the stream
 * would give more, `INVALID_STREAM_MESSAGE` for anything else wrong.
 */
function inflate(input: Uint8Array, maxOutput: number): Uint8Array {
  // Zero bytes past the end let every read take three bytes at once; the
  // bit count catches a stream that reads into them, before the next block
  // header at the latest (which reads at most 71 bits unchecked).
  const d = new Uint8Array(input.length + PADDING_BYTES);
  d.set(input);
  const out = new Uint8Array(Math.min(maxOutput, input.length * MAX_RATIO + 258));
  const s: State = {
    d,
    totalBits: input.length * 8,
    p: 0,
    out,
    view: new DataView(out.buffer, out.byteOffset, out.length),
    o: 0,
  };
  const codeLengths = new Uint8Array(19);
  const lengths = new Uint8Array(286 + 30);
  let last = 0;
  while (last === 0) {
    last = bits(s, 1);
    const type = bits(s, 2);
    if (s.p > s.totalBits) invalid();
    if (type === 0) {
      // Stored: skip to the byte boundary, then LEN, NLEN and LEN bytes.
      let at = (s.p + 7) >>> 3;
      if (at + 4 > input.length) invalid();
      const length = d[at]! | (d[at + 1]! << 8);
      const complement = d[at + 2]! | (d[at + 3]! << 8);
      if (length !== (~complement & 0xffff)) invalid();
      at += 4;
      if (at + length > input.length) invalid();
      if (s.o + length > s.out.length) outputLimit();
      s.out.set(input.subarray(at, at + length), s.o);
      s.o += length;
      s.p = (at + length) * 8;
    } else if (type === 1) {
      const tables = fixedTables();
      decodeBlock(s, tables.lengths, tables.distances);
    } else if (type === 2) {
      dynamicTables(s, codeLengths, lengths);
      decodeBlock(s, literalTable, distanceTable);
    } else {
      invalid();
    }
  }
  // Nothing may follow the byte that holds the last bit of the final block.
  if ((s.p + 7) >>> 3 !== input.length) invalid();
  return s.o === s.out.length ? s.out : s.out.slice(0, s.o);
}

export { inflate, OUTPUT_LIMIT_MESSAGE, INVALID_STREAM_MESSAGE };
