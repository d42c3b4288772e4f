// SHA-256 (FIPS 180-4). Two ways in: the software hash, streaming or over a
// whole buffer, for synchronous callers and for bytes that arrive in pieces;
// and whole-buffer hashing through WebCrypto for callers that can wait, which
// runs natively off the engine's thread and falls back to the software hash
// where WebCrypto is missing (a page that is not a secure context).
//
// The block function is the plain loop of the standard, kept small on
// purpose. The reader runs it in JavaScriptCore, which optimises a function
// only after compiling it in the background, and the time that takes grows
// with the function's size: written out sixteen rounds at a time (which V8
// runs about half again as fast) it stayed unoptimised, at about 5 MiB/s,
// for the first several seconds of a worker, where a first document is
// opened; the small loop is optimised within a few thousand short hashes and
// is as fast as the written-out rounds once both are.

const K = Int32Array.from([
  0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
  0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
  0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
  0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
  0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
  0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
  0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
  0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
]);

const INITIAL = Int32Array.from([
  0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
]);

const HEX = Array.from({ length: 256 }, (_, i) => i.toString(16).padStart(2, "0"));

/**
 * Below this size a WebCrypto call costs more than hashing in software: the
 * call is a round trip to another thread and back through the event loop.
 */
const SOFTWARE_MAX_BYTES = 4_096;

/** The message schedule of the block being compressed. */
const W = new Int32Array(64);

/** Runs the compression function over every whole block of `data[offset, end)`. */
function blocks(state: Int32Array, data: Uint8Array, offset: number, end: number): void {
  const view = new DataView(data.buffer, data.byteOffset, data.byteLength);
  let h0 = state[0] as number;
  let h1 = state[1] as number;
  let h2 = state[2] as number;
  let h3 = state[3] as number;
  let h4 = state[4] as number;
  let h5 = state[5] as number;
  let h6 = state[6] as number;
  let h7 = state[7] as number;
  for (let p = offset; p + 64 <= end; p += 64) {
    for (let i = 0; i < 16; i++) W[i] = view.getInt32(p + 4 * i);
    for (let i = 16; i < 64; i++) {
      const x = W[i - 15] as number;
      const y = W[i - 2] as number;
      const s0 = ((x >>> 7) | (x << 25)) ^ ((x >>> 18) | (x << 14)) ^ (x >>> 3);
      const s1 = ((y >>> 17) | (y << 15)) ^ ((y >>> 19) | (y << 13)) ^ (y >>> 10);
      W[i] = ((W[i - 16] as number) + s0 + (W[i - 7] as number) + s1) | 0;
    }
    let a = h0, b = h1, c = h2, d = h3, e = h4, f = h5, g = h6, h = h7;
    for (let i = 0; i < 64; i++) {
      const S1 = ((e >>> 6) | (e << 26)) ^ ((e >>> 11) | (e << 21)) ^ ((e >>> 25) | (e << 7));
      const t1 = (h + S1 + ((e & f) ^ (~e & g)) + (K[i] as number) + (W[i] as number)) | 0;
      const S0 = ((a >>> 2) | (a << 30)) ^ ((a >>> 13) | (a << 19)) ^ ((a >>> 22) | (a << 10));
      const t2 = (S0 + ((a & b) ^ (a & c) ^ (b & c))) | 0;
      h = g;
      g = f;
      f = e;
      e = (d + t1) | 0;
      d = c;
      c = b;
      b = a;
      a = (t1 + t2) | 0;
    }
    h0 = (h0 + a) | 0;
    h1 = (h1 + b) | 0;
    h2 = (h2 + c) | 0;
    h3 = (h3 + d) | 0;
    h4 = (h4 + e) | 0;
    h5 = (h5 + f) | 0;
    h6 = (h6 + g) | 0;
    h7 = (h7 + h) | 0;
  }
  state[0] = h0;
  state[1] = h1;
  state[2] = h2;
  state[3] = h3;
  state[4] = h4;
  state[5] = h5;
  state[6] = h6;
  state[7] = h7;
}

/**
 * Pads the last `tail` bytes of a message of `length` bytes into `block`
 * (64 or 128 bytes, zeroed beyond the tail) and runs the final blocks.
 */
function finish(state: Int32Array, block: Uint8Array, tailLength: number, length: number): void {
  const size = tailLength < 56 ? 64 : 128;
  block.fill(0, tailLength, size);
  block[tailLength] = 0x80;
  // The message length in bits, as a 64-bit big-endian integer.
  const bits = length * 8;
  const view = new DataView(block.buffer, block.byteOffset, size);
  view.setUint32(size - 8, Math.floor(bits / 0x100000000));
  view.setUint32(size - 4, bits >>> 0);
  blocks(state, block, 0, size);
}

function stateBytes(state: Int32Array): Uint8Array {
  const out = new Uint8Array(32);
  const view = new DataView(out.buffer);
  for (let i = 0; i < 8; i++) view.setInt32(i * 4, state[i] as number);
  return out;
}

/** Character codes of the hex digits, by value. */
const DIGIT_CODES = Array.from("0123456789abcdef", (c) => c.charCodeAt(0));
/** A list of character codes per word count, filled by each call. */
const stateCodes: number[][] = [];

/**
 * The hex text of the first `words` words of `state` (all eight by default),
 * made as one string.
 * A text grown a piece at a time is a chain of joined strings in the web
 * view's engine, which compares it several times slower than a plain one
 * every time it is met, and ids meet many comparisons.
 */
function stateHex(state: Int32Array, words = 8): string {
  let codes = stateCodes[words];
  if (codes === undefined) stateCodes[words] = codes = new Array<number>(words * 8).fill(0);
  let at = 0;
  for (let i = 0; i < words; i++) {
    const word = state[i] as number;
    for (let shift = 28; shift >= 0; shift -= 4) codes[at++] = DIGIT_CODES[(word >>> shift) & 15]!;
  }
  return String.fromCharCode.apply(null, codes);
}

/** A streaming SHA-256 hasher; it is spent once it produced its digest. */
class Sha256 {
  readonly #state = Int32Array.from(INITIAL);
  readonly #pending = new Uint8Array(128);
  #pendingLength = 0;
  #length = 0;
  #finished = false;

  update(bytes: Uint8Array): this {
    if (this.#finished) throw new Error("SHA-256 digest already finalized");
    let offset = 0;
    const n = bytes.length;
    this.#length += n;
    if (this.#pendingLength > 0) {
      const take = Math.min(64 - this.#pendingLength, n);
      this.#pending.set(bytes.subarray(0, take), this.#pendingLength);
      this.#pendingLength += take;
      offset = take;
      if (this.#pendingLength < 64) return this;
      blocks(this.#state, this.#pending, 0, 64);
      this.#pendingLength = 0;
    }
    const whole = offset + Math.floor((n - offset) / 64) * 64;
    if (whole > offset) blocks(this.#state, bytes, offset, whole);
    if (whole < n) {
      this.#pending.set(bytes.subarray(whole), 0);
      this.#pendingLength = n - whole;
    }
    return this;
  }

  digest(): Uint8Array {
    return stateBytes(this.#finish());
  }

  digestHex(): string {
    return stateHex(this.#finish());
  }

  #finish(): Int32Array {
    if (this.#finished) throw new Error("SHA-256 digest already finalized");
    this.#finished = true;
    finish(this.#state, this.#pending, this.#pendingLength, this.#length);
    return this.#state;
  }
}

// One-shot hashing reuses one state and one tail block: the engine takes
// many short digests (node identities, digest preimages), and these allocate
// nothing but their result.
const shotState = new Int32Array(8);
const shotTail = new Uint8Array(128);

/** Hashes the whole of `bytes` into `shotState`. */
function hashWhole(bytes: Uint8Array): Int32Array {
  shotState.set(INITIAL);
  const n = bytes.length;
  const whole = n - (n % 64);
  if (whole > 0) blocks(shotState, bytes, 0, whole);
  shotTail.set(bytes.subarray(whole));
  finish(shotState, shotTail, n - whole, n);
  return shotState;
}

/**
 * The hash state after the whole 64-byte blocks of a known beginning of
 * messages: many messages that start alike hash those blocks only once.
 */
interface Sha256Midstate {
  readonly state: Int32Array;
  /** How many bytes of the beginning it covers: a multiple of 64. */
  readonly length: number;
}

/** The state after the whole blocks of `prefix`; bytes past the last whole block are left out. */
function sha256Midstate(prefix: Uint8Array): Sha256Midstate {
  const state = Int32Array.from(INITIAL);
  const length = prefix.length - (prefix.length % 64);
  if (length > 0) blocks(state, prefix, 0, length);
  return { state, length };
}

/**
 * The hex SHA-256 of `bytes`, whose first `mid.length` bytes are the ones
 * `mid` was made from: only the rest is compressed. With `words`, only the
 * digest's first `words` 32-bit words are written (8 hex digits each).
 */
function sha256HexFrom(mid: Sha256Midstate, bytes: Uint8Array, words = 8): string {
  const n = bytes.length;
  if (n < mid.length) throw new RangeError("message shorter than its hashed beginning");
  shotState.set(mid.state);
  const whole = n - (n % 64);
  if (whole > mid.length) blocks(shotState, bytes, mid.length, whole);
  shotTail.set(bytes.subarray(whole));
  finish(shotState, shotTail, n - whole, n);
  return stateHex(shotState, words);
}

function toHex(bytes: Uint8Array): string {
  let s = "";
  for (const b of bytes) s += HEX[b] as string;
  return s;
}

function createSha256(): Sha256 {
  return new Sha256();
}

function sha256Bytes(bytes: Uint8Array): Uint8Array {
  return stateBytes(hashWhole(bytes));
}

function sha256Hex(bytes: Uint8Array): string {
  return stateHex(hashWhole(bytes));
}

/** WebCrypto's digest function, or null where the page has none. */
function webDigest(): SubtleCrypto["digest"] | null {
  const subtle = globalThis.crypto?.subtle;
  return subtle !== undefined && typeof subtle.digest === "function" ? subtle.digest.bind(subtle) : null;
}

/**
 * The hex SHA-256 of a whole buffer, by WebCrypto for buffers large enough
 * to gain from it. WebCrypto copies the bytes when called, so the caller may
 * reuse the buffer as soon as this returns, provided it passes `again` to
 * rebuild the bytes. A refused call (a view over shared memory, a page
 * without WebCrypto) is answered in software.
 */
async function sha256HexAsync(bytes: Uint8Array, again?: () => Uint8Array): Promise<string> {
  const native = bytes.length > SOFTWARE_MAX_BYTES ? webDigest() : null;
  if (native === null) return sha256Hex(bytes);
  let result: ArrayBuffer;
  try {
    result = await native("SHA-256", bytes as Uint8Array<ArrayBuffer>);
  } catch {
    return sha256Hex(again === undefined ? bytes : again());
  }
  return toHex(new Uint8Array(result));
}

/** The hex SHA-256 of each buffer, in order, the large ones hashed concurrently. */
function sha256HexAll(list: readonly Uint8Array[]): Promise<string[]> {
  return Promise.all(list.map((bytes) => sha256HexAsync(bytes)));
}

export { createSha256, sha256Bytes, sha256Hex, sha256HexAsync, sha256HexAll, sha256HexFrom, sha256Midstate, toHex, SOFTWARE_MAX_BYTES };
export type { Sha256, Sha256Midstate };
