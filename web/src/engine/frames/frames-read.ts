// Reading one frame out of a pack member: its location row is checked for
// the document's encoding, its bytes are taken (and inflated when the
// compressed encoding says so) within the running budget of decoded bytes,
// its digest is compared, and only then is its CBOR decoded.

import { decodePayload } from "../codec/cbor";
import { LIMITS } from "../container/container-limits";
import { digest, type DigestSteps } from "../codec/digest";
import { inflate } from "../container/inflate";
import { fail, need } from "../base/refusal";

const PLAIN = "strict-cbor-frames";
const COMPRESSED = "strict-cbor-frames-compressed/1";
const MAX_FRAME_BYTES = 8_388_608;
const CORE_INVALID = "READ_CORE_INVALID";
const COMPRESSED_FIELDS = ["compression", "stored_length_bytes", "decoded_length_bytes"] as const;

type Encoding = typeof PLAIN | typeof COMPRESSED;

/** Location members shared by table-directory rows and section rows. */
interface FrameLocation {
  readonly section_id: string;
  readonly member: string;
  readonly offset_bytes: number;
  readonly length_bytes?: number;
  readonly compression?: "none" | "deflate-raw";
  readonly stored_length_bytes?: number;
  readonly decoded_length_bytes?: number;
  readonly pack_ordinal: number;
  readonly digest: string;
}

/** Decoded bytes still allowed, and the sections already charged to it. */
interface FrameBudget {
  remaining: number;
  readonly charged: Set<string>;
}

function byteCount(n: unknown): boolean {
  return typeof n === "number" && Number.isInteger(n) && n >= 1 && n <= MAX_FRAME_BYTES;
}

/** Checks a location row against the encoding's row shape. */
function checkLocationShape(row: FrameLocation, encoding: Encoding): void {
  if (encoding === PLAIN) {
    need(Object.hasOwn(row, "length_bytes") && COMPRESSED_FIELDS.every((f) => !Object.hasOwn(row, f)), "SECTION_TYPED_SHAPE");
    need(byteCount(row.length_bytes), CORE_INVALID);
    return;
  }
  need(!Object.hasOwn(row, "length_bytes") && COMPRESSED_FIELDS.every((f) => Object.hasOwn(row, f)), "SECTION_TYPED_SHAPE");
  need(row.compression === "none" || row.compression === "deflate-raw", CORE_INVALID);
  need(byteCount(row.stored_length_bytes) && byteCount(row.decoded_length_bytes), CORE_INVALID);
  if (row.compression === "none") need(row.stored_length_bytes === row.decoded_length_bytes, CORE_INVALID);
  else need(row.decoded_length_bytes! <= LIMITS.ratio * row.stored_length_bytes!, CORE_INVALID);
}

function storedLength(row: FrameLocation): number {
  return (row.length_bytes ?? row.stored_length_bytes)!;
}

function decodedLength(row: FrameLocation): number {
  return (row.length_bytes ?? row.decoded_length_bytes)!;
}

/**
 * The frame's decoded bytes, charged to the budget, before their digest is
 * compared: every check of the frame but that one.
 */
function takeFrame(
  row: FrameLocation,
  entries: ReadonlyMap<string, Uint8Array>,
  encoding: Encoding,
  budget: FrameBudget,
): Uint8Array {
  checkLocationShape(row, encoding);
  const member = entries.get(row.member);
  const stored = storedLength(row);
  need(member !== undefined && row.offset_bytes + stored <= member.length, "FRAME_RANGE");
  let bytes = member.subarray(row.offset_bytes, row.offset_bytes + stored);
  if (encoding === COMPRESSED) {
    const decoded = decodedLength(row);
    const charged = budget.charged.has(row.section_id);
    const allowed = charged ? decoded : budget.remaining;
    need(decoded <= allowed, CORE_INVALID);
    if (row.compression === "deflate-raw") {
      try {
        bytes = inflate(bytes, Math.min(decoded, MAX_FRAME_BYTES, allowed));
      } catch {
        fail(CORE_INVALID);
      }
      need(bytes.length === decoded, CORE_INVALID);
    }
    if (!charged) {
      budget.remaining -= decoded;
      budget.charged.add(row.section_id);
    }
  }
  return bytes;
}

/** The frame's decoded bytes, checked against the row's digest. */
function frameBytes(
  row: FrameLocation,
  entries: ReadonlyMap<string, Uint8Array>,
  encoding: Encoding,
  budget: FrameBudget,
): Uint8Array {
  const bytes = takeFrame(row, entries, encoding, budget);
  need(digest(bytes) === row.digest, "SECTION_DIGEST");
  return bytes;
}

/** Reads, checks and decodes one frame. */
function readFrame(
  row: FrameLocation,
  entries: ReadonlyMap<string, Uint8Array>,
  encoding: Encoding,
  budget: FrameBudget,
): unknown {
  return decodePayload(frameBytes(row, entries, encoding, budget));
}

/** `readFrame`, stopping to have the frame's bytes hashed. */
function* readingFrame(
  row: FrameLocation,
  entries: ReadonlyMap<string, Uint8Array>,
  encoding: Encoding,
  budget: FrameBudget,
): DigestSteps<unknown> {
  const bytes = takeFrame(row, entries, encoding, budget);
  const [found] = yield [bytes];
  need(found === row.digest, "SECTION_DIGEST");
  return decodePayload(bytes);
}

export { readFrame, readingFrame, frameBytes, takeFrame, checkLocationShape, storedLength, decodedLength, PLAIN, COMPRESSED };
export type { Encoding, FrameLocation, FrameBudget };
