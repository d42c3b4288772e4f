// The input side of byte admission: the owned copy of the caller's bytes,
// and the classification of input that the container reader refused (not a
// container at all, an older single-payload document, or a damaged one).

import { INPUT_INVALID, need } from "../base/refusal";

const MAX_INPUT_BYTES = 26_214_400;
const END_SIGNATURE = [0x50, 0x4b, 0x05, 0x06] as const;
const END_SEARCH_BYTES = 65_557;
const MAX_CLASSIFIED_DIRECTORY = 1_048_576;
const LEGACY_PAYLOAD = "payload.velmb";
const PACK_PREFIX = "sections/pack-";

/**
 * A genuine Uint8Array over a plain, attached, fixed-length ArrayBuffer, with
 * no symbol-keyed properties. Extra string-keyed properties cannot be found
 * without listing every index as a string (seconds for a large document);
 * admission reads only its own copy, so such properties cannot reach it.
 */
function plainByteArray(input: unknown): input is Uint8Array {
  if (typeof input !== "object" || input === null) return false;
  if (Object.getPrototypeOf(input) !== Uint8Array.prototype) return false;
  const buffer = (input as Uint8Array).buffer;
  if (Object.getPrototypeOf(buffer) !== ArrayBuffer.prototype) return false;
  const flags = buffer as ArrayBuffer & { readonly detached?: boolean; readonly resizable?: boolean };
  if (flags.detached === true || flags.resizable === true || detached(buffer as ArrayBuffer)) return false;
  return Object.getOwnPropertySymbols(input).length === 0;
}

/** Platforms without `ArrayBuffer.prototype.detached` still refuse a new view on a detached buffer. */
function detached(buffer: ArrayBuffer): boolean {
  try {
    new Uint8Array(buffer, 0, 0);
    return false;
  } catch {
    return true;
  }
}

/**
 * The bytes admission reads: an owned copy of the caller's, so later changes
 * to their buffer cannot reach admission. Bytes the caller hands over (no one
 * keeps a way to change them) that fill their buffer are read where they are:
 * a second copy of a whole document would be held through all of admission.
 */
function ownBytes(input: unknown, handedOver = false): Uint8Array {
  need(plainByteArray(input), INPUT_INVALID);
  need(input.length <= MAX_INPUT_BYTES, INPUT_INVALID);
  if (handedOver && input.byteOffset === 0 && input.byteLength === input.buffer.byteLength) return input;
  return input.slice();
}

function startsWithLocalSignature(bytes: Uint8Array): boolean {
  return bytes.length >= 3 && bytes[0] === 0x50 && bytes[1] === 0x4b && (bytes[2] === 0x03 || bytes[2] === 0x05 || bytes[2] === 0x07);
}

/** The first end-record signature from max(0, length − 65,557) onwards, or -1. */
function firstEndSignature(bytes: Uint8Array): number {
  for (let at = Math.max(0, bytes.length - END_SEARCH_BYTES); at + 4 <= bytes.length; at += 1) {
    if (END_SIGNATURE.every((byte, i) => bytes[at + i] === byte)) return at;
  }
  return -1;
}

function contains(haystack: Uint8Array, needle: Uint8Array): boolean {
  outer: for (let at = 0; at + needle.length <= haystack.length; at += 1) {
    for (let i = 0; i < needle.length; i += 1) if (haystack[at + i] !== needle[i]) continue outer;
    return true;
  }
  return false;
}

type InputClass =
  | { readonly kind: "not_container" }
  | { readonly kind: "single_payload" }
  | { readonly kind: "damaged" };

/** Classifies input the container reader refused as invalid. */
function classifyRefusedInput(bytes: Uint8Array): InputClass {
  const end = firstEndSignature(bytes);
  if (!startsWithLocalSignature(bytes) && end < 0) return { kind: "not_container" };
  if (end >= 0 && end + 20 <= bytes.length) {
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const size = view.getUint32(end + 12, true);
    const offset = view.getUint32(end + 16, true);
    if (size <= MAX_CLASSIFIED_DIRECTORY && offset + size <= bytes.length) {
      const directory = bytes.subarray(offset, offset + size);
      const encoder = new TextEncoder();
      if (contains(directory, encoder.encode(LEGACY_PAYLOAD)) && !contains(directory, encoder.encode(PACK_PREFIX))) {
        return { kind: "single_payload" };
      }
    }
  }
  return { kind: "damaged" };
}

export { ownBytes, plainByteArray, classifyRefusedInput, MAX_INPUT_BYTES };
export type { InputClass };
