// A small CBOR encoder for building test documents and fixtures. By default it
// writes exactly the subset the engine's strict decoder accepts, in the
// shortest form: minimal integer arguments, definite lengths, text-string map
// keys in the value's own key order, and each non-integer number in the
// smallest float width that holds it exactly. Tests that need other forms
// (wide arguments, byte strings, tags, raw bytes) build them with `cborHead`,
// `CborRaw` and the `floats` option.

type FloatWidth = "shortest" | 2 | 4 | 8;

interface CborOptions {
  /** Width of every non-integer number (and -0); "shortest" picks the smallest exact one. */
  readonly floats?: FloatWidth;
}

/** Bytes spliced into the output unchanged, for hand-built items. */
class CborRaw {
  readonly bytes: Uint8Array;
  constructor(bytes: Uint8Array | readonly number[]) {
    this.bytes = bytes instanceof Uint8Array ? bytes : Uint8Array.from(bytes);
  }
}

const encoder = new TextEncoder();

class Output {
  #buffer = new Uint8Array(256);
  #length = 0;

  #reserve(n: number): void {
    if (this.#length + n <= this.#buffer.length) return;
    let size = this.#buffer.length * 2;
    while (size < this.#length + n) size *= 2;
    const next = new Uint8Array(size);
    next.set(this.#buffer.subarray(0, this.#length));
    this.#buffer = next;
  }

  byte(b: number): void {
    this.#reserve(1);
    this.#buffer[this.#length++] = b;
  }

  bytes(b: Uint8Array): void {
    this.#reserve(b.length);
    this.#buffer.set(b, this.#length);
    this.#length += b.length;
  }

  result(): Uint8Array {
    return this.#buffer.slice(0, this.#length);
  }
}

function minimalWidth(argument: bigint): 0 | 1 | 2 | 4 | 8 {
  if (argument < 24n) return 0;
  if (argument < 0x100n) return 1;
  if (argument < 0x10000n) return 2;
  if (argument < 0x100000000n) return 4;
  return 8;
}

/**
 * The head of an item: major type and argument, with the argument in `width`
 * bytes (0 puts it in the initial byte). Without a width the shortest is used,
 * so a wider width writes a deliberately non-minimal head.
 */
function cborHead(major: number, argument: number | bigint, width?: 0 | 1 | 2 | 4 | 8): Uint8Array {
  const value = BigInt(argument);
  if (value < 0n || value >= 1n << 64n) throw new RangeError("CBOR argument out of range");
  const w = width ?? minimalWidth(value);
  if (w === 0 && value >= 24n) throw new RangeError("CBOR argument does not fit the initial byte");
  if (w !== 0 && value >= 1n << BigInt(w * 8)) throw new RangeError("CBOR argument does not fit its width");
  const info = w === 0 ? Number(value) : ({ 1: 24, 2: 25, 4: 26, 8: 27 } as const)[w];
  const out = new Uint8Array(1 + w);
  out[0] = (major << 5) | info;
  for (let i = 0; i < w; i++) out[w - i] = Number((value >> BigInt(8 * i)) & 0xffn);
  return out;
}

/** The IEEE half-precision bits of `value`, or null when it is not exactly representable. */
function halfBits(value: number): number | null {
  if (Number.isNaN(value)) return 0x7e00;
  const sign = value < 0 || Object.is(value, -0) ? 0x8000 : 0;
  const magnitude = Math.abs(value);
  if (magnitude === Infinity) return sign | 0x7c00;
  if (magnitude === 0) return sign;
  // Subnormal halves are multiples of 2^-24 below 2^-14.
  if (magnitude < 2 ** -14) {
    const m = magnitude * 2 ** 24;
    return Number.isInteger(m) ? sign | m : null;
  }
  const exponent = Math.floor(Math.log2(magnitude));
  // log2 can be off by one near powers of two; settle it exactly.
  let e = exponent;
  if (2 ** e > magnitude) e -= 1;
  if (2 ** (e + 1) <= magnitude) e += 1;
  if (e > 15) return null;
  const mantissa = (magnitude / 2 ** e - 1) * 1024;
  if (!Number.isInteger(mantissa)) return null;
  return sign | ((e + 15) << 10) | mantissa;
}

function writeFloat(out: Output, value: number, width: FloatWidth): void {
  if (width === 2 || width === "shortest") {
    const half = halfBits(value);
    if (half !== null) {
      out.bytes(Uint8Array.of(0xf9, half >> 8, half & 0xff));
      return;
    }
    if (width === 2) throw new RangeError(`${value} is not a half float`);
  }
  if (width === 4 || (width === "shortest" && (Number.isNaN(value) || Math.fround(value) === value))) {
    const bytes = new Uint8Array(5);
    bytes[0] = 0xfa;
    new DataView(bytes.buffer).setFloat32(1, value);
    if (width === 4 && !Number.isNaN(value) && Math.fround(value) !== value) throw new RangeError(`${value} is not a single float`);
    out.bytes(bytes);
    return;
  }
  const bytes = new Uint8Array(9);
  bytes[0] = 0xfb;
  new DataView(bytes.buffer).setFloat64(1, value);
  out.bytes(bytes);
}

function writeText(out: Output, s: string): void {
  const bytes = encoder.encode(s);
  out.bytes(cborHead(3, bytes.length));
  out.bytes(bytes);
}

function write(out: Output, value: unknown, options: Required<CborOptions>): void {
  if (value === null) return out.byte(0xf6);
  if (value === false) return out.byte(0xf4);
  if (value === true) return out.byte(0xf5);
  if (value === undefined) return out.byte(0xf7);
  if (typeof value === "number") {
    if (Number.isInteger(value) && !Object.is(value, -0) && Math.abs(value) < 2 ** 64) {
      const big = BigInt(value);
      out.bytes(big >= 0n ? cborHead(0, big) : cborHead(1, -1n - big));
      return;
    }
    return writeFloat(out, value, options.floats);
  }
  if (typeof value === "bigint") {
    out.bytes(value >= 0n ? cborHead(0, value) : cborHead(1, -1n - value));
    return;
  }
  if (typeof value === "string") return writeText(out, value);
  if (value instanceof CborRaw) return out.bytes(value.bytes);
  if (value instanceof Uint8Array) {
    out.bytes(cborHead(2, value.length));
    out.bytes(value);
    return;
  }
  if (Array.isArray(value)) {
    out.bytes(cborHead(4, value.length));
    for (const item of value) write(out, item, options);
    return;
  }
  if (typeof value === "object") {
    const keys = Object.keys(value);
    out.bytes(cborHead(5, keys.length));
    for (const key of keys) {
      writeText(out, key);
      write(out, (value as Record<string, unknown>)[key], options);
    }
    return;
  }
  throw new TypeError(`cannot encode a ${typeof value} as CBOR`);
}

/**
 * Encodes a JSON-like value. Also takes `undefined` (simple 23), bigints,
 * Uint8Array (byte strings) and `CborRaw` so tests can build items the strict
 * decoder must refuse.
 */
function encodeCbor(value: unknown, options: CborOptions = {}): Uint8Array {
  const out = new Output();
  write(out, value, { floats: options.floats ?? "shortest" });
  return out.result();
}

/** Joins byte pieces: handy for hand-built items. */
function cborBytes(...parts: ReadonlyArray<Uint8Array | readonly number[]>): Uint8Array {
  const out = new Output();
  for (const part of parts) out.bytes(part instanceof Uint8Array ? part : Uint8Array.from(part));
  return out.result();
}

export { encodeCbor, cborHead, cborBytes, halfBits, CborRaw };
export type { CborOptions, FloatWidth };
