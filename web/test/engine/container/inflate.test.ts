import { createHash } from "node:crypto";
import { constants, deflateRawSync, deflateSync } from "node:zlib";
import { describe, expect, it } from "vitest";
import { inflate } from "../../../src/engine/container/inflate";
import { referenceInflate as reference } from "./inflate-reference";

/** The output chunk of the earlier, chunked inflater; kept as a size the cases span. */
const INFLATE_CHUNK_BYTES = 16_384;

function sample(length: number): Uint8Array {
  const bytes = new Uint8Array(length);
  let x = 1;
  for (let i = 0; i < length; i += 1) {
    x = (x * 1103515245 + 12345) & 0x7fffffff;
    bytes[i] = i % 3 === 0 ? x & 0xff : 0x41;
  }
  return bytes;
}

describe("inflate", () => {
  const data = sample(5 * INFLATE_CHUNK_BYTES + 123);
  const raw = new Uint8Array(deflateRawSync(data));

  it("restores raw deflate spanning many output chunks", () => {
    expect(inflate(raw, data.length)).toEqual(data);
  });

  it("restores an empty stream", () => {
    expect(inflate(new Uint8Array(deflateRawSync(new Uint8Array())), 1)).toEqual(new Uint8Array());
  });

  it("stops at the output limit", () => {
    expect(() => inflate(raw, data.length - 1)).toThrow("Inflate output limit");
    expect(() => inflate(raw, INFLATE_CHUNK_BYTES)).toThrow("Inflate output limit");
  });

  it.each([
    ["a trailing byte after the final block", () => Uint8Array.from([...raw, 0])],
    ["a stream cut short", () => raw.slice(0, raw.length - 2)],
    ["a zlib-wrapped stream", () => new Uint8Array(deflateSync(data))],
    ["bytes that are no deflate stream", () => Uint8Array.of(0xff, 0xff, 0xff, 0xff)],
    ["no bytes at all", () => new Uint8Array()],
  ])("refuses %s", (_label, input) => {
    expect(() => inflate(input(), data.length)).toThrow("Invalid deflate stream");
  });
});

// Whole numbers below n, the same sequence for the same seed.
function seededRandom(seed: number): (n: number) => number {
  let x = seed;
  return (n) => {
    x = (Math.imul(x, 1103515245) + 12345) >>> 0;
    return (x >>> 8) % n;
  };
}

// Compared as short verdicts: a refusal, or the output's length and digest.
function verdict(result: Uint8Array | "refused"): string {
  return result === "refused" ? result : `${result.length} bytes, sha256 ${createHash("sha256").update(result).digest("hex")}`;
}

function ours(bytes: Uint8Array, maxOutput: number): Uint8Array | "refused" {
  try {
    return inflate(bytes, maxOutput);
  } catch {
    return "refused";
  }
}

/** Writes deflate bits: fields least significant bit first, Huffman codes most significant bit first. */
class BitWriter {
  #bytes: number[] = [];
  #bit = 0;

  bits(value: number, count: number): this {
    for (let i = 0; i < count; i += 1) {
      if (this.#bit === 0) this.#bytes.push(0);
      this.#bytes[this.#bytes.length - 1]! |= ((value >>> i) & 1) << this.#bit;
      this.#bit = (this.#bit + 1) & 7;
    }
    return this;
  }

  code(code: number, length: number): this {
    for (let i = length - 1; i >= 0; i -= 1) this.bits((code >>> i) & 1, 1);
    return this;
  }

  done(): Uint8Array {
    return Uint8Array.from(this.#bytes);
  }
}

/** Canonical codes for `lengths` (no check that the set is complete). */
function canonical(lengths: readonly number[]): number[] {
  const next: number[] = [];
  let code = 0;
  for (let length = 1; length <= 15; length += 1) {
    next[length] = code;
    code = (code + lengths.filter((l) => l === length).length) << 1;
  }
  return lengths.map((length) => (length === 0 ? 0 : next[length]!++));
}

const FIXED_LENGTHS = Array.from({ length: 288 }, (_, s) => (s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8));
const FIXED_CODES = canonical(FIXED_LENGTHS);
const CODE_LENGTH_ORDER = [16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15];

type Symbol = number | [length: number, distance: number];

/** A fixed-code final block of literals (numbers) and matches. */
function fixedBlock(symbols: readonly Symbol[], extra: (w: BitWriter) => void = () => {}): Uint8Array {
  const w = new BitWriter().bits(1, 1).bits(1, 2);
  const lit = (s: number) => w.code(FIXED_CODES[s]!, FIXED_LENGTHS[s]!);
  for (const s of symbols) {
    if (typeof s === "number") {
      lit(s);
    } else {
      const [length, distance] = s;
      // Only the lengths and distances without extra bits are needed here.
      lit(254 + length);
      w.code(distance - 1, 5);
    }
  }
  extra(w);
  return w.done();
}

/**
 * A dynamic final block: its code lengths sent with a code-length code that
 * gives the symbols 0-15 four bits each (or `codeLengthCode` as given), then
 * `body` writes the symbols with the codes the lengths make.
 */
function dynamicBlock(
  litLengths: readonly number[],
  distLengths: readonly number[],
  body: (w: BitWriter, lit: (s: number) => void, dist: (s: number) => void) => void,
  codeLengthCode: readonly number[] = Array.from({ length: 19 }, (_, s) => (s < 16 ? 4 : 0)),
  sequence: readonly number[] = [...litLengths, ...distLengths],
): Uint8Array {
  const w = new BitWriter().bits(1, 1).bits(2, 2);
  w.bits(litLengths.length - 257, 5).bits(distLengths.length - 1, 5).bits(19 - 4, 4);
  for (const s of CODE_LENGTH_ORDER) w.bits(codeLengthCode[s]!, 3);
  const clCodes = canonical(codeLengthCode);
  for (const s of sequence) w.code(clCodes[s]!, codeLengthCode[s]!);
  const litCodes = canonical(litLengths);
  const distCodes = canonical(distLengths);
  body(
    w,
    (s) => w.code(litCodes[s]!, litLengths[s]!),
    (s) => w.code(distCodes[s]!, distLengths[s]!),
  );
  return w.done();
}

/** Literal/length lengths: 257 symbols, "a" (97), "b" (98), end of block and length 3 (257) at two bits. */
function lengthsWith(overrides: Record<number, number>, count = 258): number[] {
  const lengths = new Array<number>(count).fill(0);
  for (const [s, l] of Object.entries(overrides)) lengths[Number(s)] = l;
  return lengths;
}
const FOUR = lengthsWith({ 97: 2, 98: 2, 256: 2, 257: 2 });

describe("inflate against the reference decoder", () => {
  // Each stream is small and aimed at one rule; the verdict is stated and
  // the reference must agree with it.
  const cases: Array<[string, Uint8Array, string | null]> = [
    ["fixed codes: literals and an overlapping match", fixedBlock([97, 98, [3, 2], [4, 1], 256]), "ababaaaaa"],
    ["fixed codes: literal/length symbol 286", fixedBlock([97, 286, 256]), null],
    ["fixed codes: literal/length symbol 287", fixedBlock([97, 287, 256]), null],
    ["fixed codes: distance symbol 30", fixedBlock([97, 98, 257], (w) => w.code(30, 5).code(0, 7)), null],
    ["fixed codes: distance symbol 31", fixedBlock([97, 98, 257], (w) => w.code(31, 5).code(0, 7)), null],
    ["fixed codes: a distance before the output starts", fixedBlock([97, [3, 2], 256]), null],
    ["fixed codes: no end-of-block code", fixedBlock([97, 98]), null],
    ["block type 3", new BitWriter().bits(1, 1).bits(3, 2).bits(0, 13).done(), null],
    ["stored: length and complement agree", Uint8Array.of(0x01, 0x02, 0x00, 0xfd, 0xff, 0x61, 0x62), "ab"],
    ["stored: length and complement disagree", Uint8Array.of(0x01, 0x02, 0x00, 0xfc, 0xff, 0x61, 0x62), null],
    ["stored: data cut short", Uint8Array.of(0x01, 0x03, 0x00, 0xfc, 0xff, 0x61, 0x62), null],
    ["stored, not final, then nothing", Uint8Array.of(0x00, 0x00, 0x00, 0xff, 0xff), null],
    ["stored block then a fixed final block", Uint8Array.of(0x00, 0x01, 0x00, 0xfe, 0xff, 0x61, ...fixedBlock([98, 256])), "ab"],
    [
      "dynamic: four two-bit codes and a distance",
      dynamicBlock(FOUR, [1, 1], (_w, lit, dist) => {
        lit(97);
        lit(98);
        lit(257);
        dist(1);
        lit(256);
      }),
      "ababa",
    ],
    [
      "dynamic: one literal/length code of one bit (end of block only)",
      dynamicBlock(lengthsWith({ 256: 1 }, 257), [0], (_w, lit) => lit(256)),
      "",
    ],
    [
      "dynamic: no distance codes in a block of literals",
      dynamicBlock(lengthsWith({ 97: 1, 256: 1 }, 257), [0], (_w, lit) => {
        lit(97);
        lit(256);
      }),
      "a",
    ],
    [
      "dynamic: a match with no distance codes",
      dynamicBlock(FOUR, [0], (_w, lit) => {
        lit(97);
        lit(257);
        lit(256);
      }),
      null,
    ],
    [
      "dynamic: one distance code of one bit, used",
      dynamicBlock(FOUR, [0, 1], (_w, lit, dist) => {
        lit(97);
        lit(98);
        lit(257);
        dist(1);
        lit(256);
      }),
      "ababa",
    ],
    [
      "dynamic: one distance code of one bit, its unused twin read",
      dynamicBlock(FOUR, [0, 1], (w, lit) => {
        lit(97);
        lit(98);
        lit(257);
        w.code(1, 1);
        lit(256);
      }),
      null,
    ],
    [
      "dynamic: two distance codes of two bits (incomplete)",
      dynamicBlock(FOUR, [2, 2], (_w, lit, dist) => {
        lit(97);
        lit(257);
        dist(0);
        lit(256);
      }),
      null,
    ],
    [
      "dynamic: literal/length codes incomplete",
      dynamicBlock(lengthsWith({ 97: 2, 98: 2, 256: 2 }), [1, 1], (_w, lit) => lit(256)),
      null,
    ],
    [
      "dynamic: literal/length codes over-subscribed",
      dynamicBlock(lengthsWith({ 97: 1, 98: 2, 256: 2, 257: 2 }), [1, 1], (_w, lit) => lit(256)),
      null,
    ],
    [
      "dynamic: no end-of-block code",
      dynamicBlock(lengthsWith({ 97: 1, 98: 1 }), [1, 1], (_w, lit) => lit(97)),
      null,
    ],
    [
      "dynamic: code-length code incomplete",
      dynamicBlock(FOUR, [1, 1], (_w, lit) => lit(256), Array.from({ length: 19 }, (_, s) => (s < 15 ? 4 : 0))),
      null,
    ],
    [
      "dynamic: code-length code of one one-bit code",
      dynamicBlock(FOUR, [1, 1], (_w, lit) => lit(256), Array.from({ length: 19 }, (_, s) => (s === 0 ? 1 : 0))),
      null,
    ],
    [
      "dynamic: 287 literal/length codes",
      dynamicBlock([...FOUR, ...new Array<number>(29).fill(0)], [1, 1], (_w, lit) => lit(256)),
      null,
    ],
    [
      "dynamic: 31 distance codes",
      dynamicBlock(FOUR, [1, 1, ...new Array<number>(29).fill(0)], (_w, lit) => lit(256)),
      null,
    ],
  ];

  it.each(cases)("%s", (_label, bytes, expected) => {
    const verdict = ours(bytes, 64);
    expect(verdict === "refused" ? null : new TextDecoder().decode(verdict)).toBe(expected);
    const ref = reference(bytes, 64);
    expect(ref === "refused" ? null : new TextDecoder().decode(ref)).toBe(expected);
  });

  it.each([
    ["a repeat with no length before it", 16],
    ["a repeat of zeros past the last length", 18],
  ])("dynamic: refuses %s, as the reference does", (_label, repeat) => {
    // Code-length symbols 16-18 get four-bit codes too; the repeat's count
    // bits are left at their largest.
    const clLengths = Array.from({ length: 19 }, () => 4).map((l, s) => (s === 15 || s === 14 || s === 13 ? 0 : l));
    const sequence = repeat === 16 ? [16] : [...FOUR.slice(0, 250), 18];
    const clCodes = canonical(clLengths);
    const w = new BitWriter().bits(1, 1).bits(2, 2).bits(1, 5).bits(1, 5).bits(15, 4);
    for (const s of CODE_LENGTH_ORDER) w.bits(clLengths[s]!, 3);
    for (const s of sequence) {
      w.code(clCodes[s]!, clLengths[s]!);
      if (s === 16) w.bits(3, 2);
      if (s === 18) w.bits(127, 7);
    }
    const bytes = w.bits(0, 64).done();
    expect(ours(bytes, 64)).toBe("refused");
    expect(reference(bytes, 64)).toBe("refused");
  });

  it("agrees on thousands of damaged streams of every block kind", () => {
    const text = new TextEncoder().encode(
      Array.from({ length: 900 }, (_, i) => `judgment ${(i * 7919) % 613} falls to wind and rain; `).join(""),
    );
    const noise = sample(3_000);
    const seeds = [
      ...[1, 6, 9].map((level) => deflateRawSync(text, { level })),
      deflateRawSync(text, { strategy: constants.Z_FIXED }),
      deflateRawSync(text, { strategy: constants.Z_HUFFMAN_ONLY }),
      deflateRawSync(text, { strategy: constants.Z_RLE }),
      deflateRawSync(noise, { level: 0 }),
      deflateRawSync(noise),
      deflateRawSync(new Uint8Array(70_000)),
      // Long matches that overlap themselves, at short and at longer periods.
      deflateRawSync(new TextEncoder().encode("abcdefg".repeat(3_000))),
      deflateRawSync(new TextEncoder().encode("period of forty bytes, repeated as is.~~".repeat(700))),
      deflateRawSync(new Uint8Array()),
    ].map((b) => new Uint8Array(b));
    const random = seededRandom(12345);
    const disagreements: string[] = [];
    let accepted = 0;
    let refused = 0;
    for (const seed of seeds) {
      const size = (reference(seed, 1 << 20) as Uint8Array).length;
      for (let round = 0; round < 400; round += 1) {
        const bytes = seed.slice();
        let input: Uint8Array = bytes;
        switch (round % 5) {
          case 0:
            bytes[random(bytes.length)]! ^= 1 << random(8);
            break;
          case 1:
            // Damage near the start, where the block headers are.
            bytes[random(Math.min(bytes.length, 40))]! ^= 1 << random(8);
            break;
          case 2:
            input = bytes.subarray(0, random(bytes.length));
            break;
          case 3:
            input = Uint8Array.from([...bytes, ...Array.from({ length: 1 + random(3) }, () => random(256))]);
            break;
          default:
            bytes[random(bytes.length)] = random(256);
            bytes[random(bytes.length)] = random(256);
        }
        // The declared size, or a limit just below it.
        const limit = round % 7 === 0 ? Math.max(0, size - 1) : size;
        const want = verdict(reference(input, limit));
        const got = verdict(ours(input, limit));
        if (got !== want) disagreements.push(`seed ${seeds.indexOf(seed)} round ${round}: ${got} against ${want}`);
        if (want === "refused") refused += 1;
        else accepted += 1;
      }
    }
    expect(disagreements).toEqual([]);
    // Both verdicts occur, so the comparison covers each.
    expect(accepted).toBeGreaterThan(50);
    expect(refused).toBeGreaterThan(1000);
  });
});

describe("inflate over many blocks whose codes differ", () => {
  // The decoder rebuilds its tables in place for each dynamic block: what a
  // block with long codes (second tables, a wide root) leaves behind must
  // never answer for a later block with short ones, or with one code only.
  // A small zlib memory level ends a block every 128 symbols; the content
  // switches between text, noise, runs and single bytes so the codes change.
  const parts: Uint8Array[] = [];
  const encoder = new TextEncoder();
  for (let i = 0; i < 60; i += 1) {
    const kind = i % 4;
    if (kind === 0) parts.push(encoder.encode(`evening front ${i} veers; `.repeat(1 + (i % 5))));
    else if (kind === 1) parts.push(sample(200 + i * 13));
    else if (kind === 2) parts.push(new Uint8Array(300 + i).fill(i));
    else parts.push(Uint8Array.of(i, 255 - i));
  }
  // Bytes at Fibonacci frequencies give codes up to fifteen bits long; each
  // section gives the long codes to other bytes, so other root prefixes need
  // second tables from one block to the next.
  const fibonacci = [1, 1];
  while (fibonacci.length < 19) fibonacci.push(fibonacci.at(-1)! + fibonacci.at(-2)!);
  let shuffle = 99;
  for (let section = 0; section < 6; section += 1) {
    const bytes = fibonacci.flatMap((count, k) => new Array<number>(count).fill((k * 37 + section * 101) & 255));
    for (let i = bytes.length - 1; i > 0; i -= 1) {
      shuffle = (Math.imul(shuffle, 1103515245) + 12345) >>> 0;
      const j = (shuffle >>> 8) % (i + 1);
      [bytes[i], bytes[j]] = [bytes[j]!, bytes[i]!];
    }
    parts.push(Uint8Array.from(bytes));
  }
  const data = new Uint8Array(parts.reduce((sum, p) => sum + p.length, 0));
  parts.reduce((at, p) => (data.set(p, at), at + p.length), 0);
  const streams = [
    deflateRawSync(data, { memLevel: 1 }),
    deflateRawSync(data, { memLevel: 1, strategy: constants.Z_HUFFMAN_ONLY }),
    deflateRawSync(data, { memLevel: 1, strategy: constants.Z_RLE }),
    deflateRawSync(data, { memLevel: 6, strategy: constants.Z_HUFFMAN_ONLY }),
  ].map((b) => new Uint8Array(b));

  it.each(streams.map((s, i) => [i, s] as const))("stream %i inflates to its data", (_i, stream) => {
    expect(inflate(stream, data.length)).toEqual(data);
  });

  it("agrees with the reference on damage in any block", () => {
    const random = seededRandom(777);
    const disagreements: string[] = [];
    let accepted = 0;
    for (const stream of streams) {
      for (let round = 0; round < 600; round += 1) {
        const bytes = stream.slice();
        bytes[random(bytes.length)]! ^= 1 << random(8);
        const want = verdict(reference(bytes, data.length));
        if (verdict(ours(bytes, data.length)) !== want) disagreements.push(`round ${round}`);
        if (want !== "refused") accepted += 1;
      }
    }
    expect(disagreements).toEqual([]);
    expect(accepted).toBeGreaterThan(0);
  });
});
