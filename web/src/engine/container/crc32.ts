// CRC-32 as ZIP uses it: reflected polynomial 0xEDB88320, initial value and
// final XOR 0xFFFFFFFF. Table-driven, sixteen bytes per step ("slicing by
// 16"): sixteen 256-entry tables, built on first use, let one step fold four
// 32-bit words, which matters when every member of a 12 MiB container is
// checked.
//
// On a little-endian machine the aligned middle of the input is read as
// 32-bit words (four loads per step instead of sixteen), which is about half
// again as fast; the unaligned head and the tail go byte by byte. The tables
// are signed 32-bit so every value stays a small integer for the compiler.

const STEP = 16;
let tables: Int32Array | null = null;
const LITTLE_ENDIAN = new Uint8Array(Uint32Array.of(1).buffer)[0] === 1;

function crcTables(): Int32Array {
  if (tables !== null) return tables;
  const t = new Int32Array(STEP * 256);
  for (let n = 0; n < 256; n += 1) {
    let c = n;
    for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c;
  }
  for (let n = 0; n < 256; n += 1) {
    let c = t[n]!;
    for (let k = 1; k < STEP; k += 1) {
      c = t[c & 0xff]! ^ (c >>> 8);
      t[k * 256 + n] = c;
    }
  }
  tables = t;
  return t;
}

/** Folds bytes [from, to) into the running (un-finalised) value `c`, one byte per step. */
function crcBytes(t: Int32Array, c: number, bytes: Uint8Array, from: number, to: number): number {
  for (let i = from; i < to; i += 1) c = t[(c ^ bytes[i]!) & 0xff]! ^ (c >>> 8);
  return c;
}

/** Folds `words.length` words (a multiple of four) into `c`, sixteen bytes per step. */
function crcWords(t: Int32Array, c: number, words: Int32Array): number {
  const n = words.length;
  for (let j = 0; j < n; j += 4) {
    const a = c ^ words[j]!;
    const b = words[j + 1]!;
    const d = words[j + 2]!;
    const e = words[j + 3]!;
    c =
      t[3840 + (a & 0xff)]! ^
      t[3584 + ((a >>> 8) & 0xff)]! ^
      t[3328 + ((a >>> 16) & 0xff)]! ^
      t[3072 + (a >>> 24)]! ^
      t[2816 + (b & 0xff)]! ^
      t[2560 + ((b >>> 8) & 0xff)]! ^
      t[2304 + ((b >>> 16) & 0xff)]! ^
      t[2048 + (b >>> 24)]! ^
      t[1792 + (d & 0xff)]! ^
      t[1536 + ((d >>> 8) & 0xff)]! ^
      t[1280 + ((d >>> 16) & 0xff)]! ^
      t[1024 + (d >>> 24)]! ^
      t[768 + (e & 0xff)]! ^
      t[512 + ((e >>> 8) & 0xff)]! ^
      t[256 + ((e >>> 16) & 0xff)]! ^
      t[e >>> 24]!;
  }
  return c;
}

/** The same fold as `crcWords` from single bytes, for big-endian machines. */
function crcSteps(t: Int32Array, c: number, bytes: Uint8Array, from: number, to: number): number {
  for (let i = from; i < to; i += STEP) {
    const a = c ^ (bytes[i]! | (bytes[i + 1]! << 8) | (bytes[i + 2]! << 16) | (bytes[i + 3]! << 24));
    c =
      t[3840 + (a & 0xff)]! ^
      t[3584 + ((a >>> 8) & 0xff)]! ^
      t[3328 + ((a >>> 16) & 0xff)]! ^
      t[3072 + (a >>> 24)]! ^
      t[2816 + bytes[i + 4]!]! ^
      t[2560 + bytes[i + 5]!]! ^
      t[2304 + bytes[i + 6]!]! ^
      t[2048 + bytes[i + 7]!]! ^
      t[1792 + bytes[i + 8]!]! ^
      t[1536 + bytes[i + 9]!]! ^
      t[1280 + bytes[i + 10]!]! ^
      t[1024 + bytes[i + 11]!]! ^
      t[768 + bytes[i + 12]!]! ^
      t[512 + bytes[i + 13]!]! ^
      t[256 + bytes[i + 14]!]! ^
      t[bytes[i + 15]!]!;
  }
  return c;
}

function crc32(bytes: Uint8Array): number {
  return LITTLE_ENDIAN ? crc32Words(bytes) : crc32Portable(bytes);
}

function crc32Words(bytes: Uint8Array): number {
  const t = crcTables();
  const n = bytes.length;
  // Bytes up to the first word boundary of the underlying buffer.
  let i = Math.min(n, (4 - (bytes.byteOffset & 3)) & 3);
  let c = crcBytes(t, -1, bytes, 0, i);
  const words = ((n - i) >>> 4) << 2;
  if (words > 0) {
    c = crcWords(t, c, new Int32Array(bytes.buffer, bytes.byteOffset + i, words));
    i += words * 4;
  }
  return ~crcBytes(t, c, bytes, i, n) >>> 0;
}

/** The byte-order-independent form, used on big-endian machines. */
function crc32Portable(bytes: Uint8Array): number {
  const t = crcTables();
  const end = bytes.length - (bytes.length % STEP);
  return ~crcBytes(t, crcSteps(t, -1, bytes, 0, end), bytes, end, bytes.length) >>> 0;
}

export { crc32, crc32Portable };
