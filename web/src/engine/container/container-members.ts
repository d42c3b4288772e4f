// Checks shared by every pass over a VELM container: the end record, one
// directory record with its name, the matching local header, and the member
// data (copy or inflate, then size and CRC-32).

import { crc32 } from "./crc32";
import { LIMITS, MIMETYPE_MEMBER, MIMETYPE_TEXT, allowedMemberName, isSectionMember } from "./container-limits";
import { entryName } from "../base/names";
import { fail, need } from "../base/refusal";
import {
  DIRECTORY_HEADER_BYTES,
  LOCAL_HEADER_BYTES,
  LOCAL_MATCHED_FIELDS,
  type DirectoryHeader,
  type EndRecord,
  type LocalHeader,
} from "./zip-records";

const CORE_INVALID = "READ_CORE_INVALID";
const CAPABILITY_UNAVAILABLE = "READ_CORE_CAPABILITY_UNAVAILABLE";

const FLAG_UTF8_NAME = 0x0800;
const METHOD_STORED = 0;
const METHOD_DEFLATED = 8;
const MODE_TYPE_MASK = 0xf000;
const MODE_REGULAR = 0x8000;
const MAX_NAME_BYTES = 4_096;

type Inflater = (bytes: Uint8Array, maxOutput: number) => Uint8Array;

/** One member as the directory and its local header describe it. */
interface MemberRow {
  readonly name: string;
  readonly flags: number;
  readonly method: number;
  readonly crc: number;
  readonly size: number;
  readonly compressed: number;
  /** Offset of the local header. */
  readonly local: number;
  /** Data range. */
  readonly start: number;
  readonly end: number;
  /** Unix mode from the upper attribute bits. */
  readonly mode: number;
}

/** Names seen and uncompressed bytes counted so far in one directory walk. */
interface DirectoryTally {
  readonly names: Set<string>;
  total: number;
}

const nameDecoder = new TextDecoder("utf-8", { fatal: true, ignoreBOM: true });

function newTally(): DirectoryTally {
  return { names: new Set(), total: 0 };
}

/** Rules of the end record found at `endOffset`. */
function checkEndRecord(end: EndRecord, endOffset: number): void {
  need(end.disk === 0 && end.directoryDisk === 0, CORE_INVALID);
  need(end.diskRecords === end.totalRecords, CORE_INVALID);
  need(end.totalRecords >= 1 && end.totalRecords <= LIMITS.entries, CORE_INVALID);
  need(end.directoryOffset + end.directorySize === endOffset, CORE_INVALID);
}

/** Length of a whole directory record: header, name, extra field and comment. */
function directoryRecordLength(header: DirectoryHeader): number {
  return DIRECTORY_HEADER_BYTES + header.nameLength + header.extraLength + header.commentLength;
}

function nameLengthAllowed(length: number): boolean {
  return length >= 1 && length <= MAX_NAME_BYTES;
}

function decodeName(bytes: Uint8Array): string {
  try {
    return nameDecoder.decode(bytes);
  } catch {
    return fail(CORE_INVALID);
  }
}

/**
 * Checks one directory record and its name against the container rules and
 * adds it to the tally; returns the decoded name.
 */
function checkDirectoryRecord(header: DirectoryHeader, nameBytes: Uint8Array, tally: DirectoryTally): string {
  need(nameLengthAllowed(header.nameLength), CORE_INVALID);
  const name = decodeName(nameBytes);
  need(entryName(name), CORE_INVALID);
  need(!tally.names.has(name), CORE_INVALID);
  need(allowedMemberName(name), CORE_INVALID);
  tally.names.add(name);
  need((header.flags & ~FLAG_UTF8_NAME) === 0, CORE_INVALID);
  need(header.diskStart === 0, CORE_INVALID);
  const type = (header.externalAttributes >>> 16) & MODE_TYPE_MASK;
  need(type === 0 || type === MODE_REGULAR, CORE_INVALID);
  need(!isSectionMember(name) || header.method === METHOD_STORED, CORE_INVALID);
  need(header.size <= LIMITS.entry, CORE_INVALID);
  need(header.compressed !== 0 || header.size === 0, CORE_INVALID);
  need(header.size <= LIMITS.ratio * header.compressed, CORE_INVALID);
  tally.total += header.size;
  need(tally.total <= LIMITS.total, CORE_INVALID);
  return name;
}

/** The first directory record must be a stored "mimetype" at offset 0. */
function checkFirstRecord(name: string, header: DirectoryHeader): void {
  need(name === MIMETYPE_MEMBER && header.localOffset === 0 && header.method === METHOD_STORED, CORE_INVALID);
}

/** The local header must repeat the directory record's fields and name. */
function checkLocalHeader(
  local: LocalHeader,
  header: DirectoryHeader,
  localName: Uint8Array,
  directoryName: Uint8Array,
): void {
  need(local.signature === 0x04034b50, CORE_INVALID);
  for (const field of LOCAL_MATCHED_FIELDS) need(local[field] === header[field], CORE_INVALID);
  need(sameBytes(localName, directoryName), CORE_INVALID);
}

/** Start of the data that follow a local header at `offset`. */
function dataStart(offset: number, local: LocalHeader): number {
  return offset + LOCAL_HEADER_BYTES + local.nameLength + local.extraLength;
}

function memberRow(name: string, header: DirectoryHeader, local: LocalHeader): MemberRow {
  const start = dataStart(header.localOffset, local);
  return {
    name,
    flags: header.flags,
    method: header.method,
    crc: header.crc,
    size: header.size,
    compressed: header.compressed,
    local: header.localOffset,
    start,
    end: start + header.compressed,
    mode: header.externalAttributes >>> 16,
  };
}

/**
 * The uncompressed bytes of a member from its raw data: the data themselves
 * when stored (a view, not a copy: the caller owns `raw` and leaves it
 * unchanged), inflated when deflated; length and CRC-32 must match the record.
 */
function memberData(row: Pick<MemberRow, "method" | "size" | "crc">, raw: Uint8Array, inflate?: Inflater): Uint8Array {
  let data: Uint8Array;
  if (row.method === METHOD_STORED) {
    data = raw;
  } else if (row.method === METHOD_DEFLATED) {
    if (inflate === undefined) return fail(CAPABILITY_UNAVAILABLE);
    try {
      data = inflate(raw, Math.max(1, row.size));
    } catch {
      return fail(CORE_INVALID);
    }
  } else {
    return fail(CAPABILITY_UNAVAILABLE);
  }
  need(data.length === row.size, CORE_INVALID);
  need(crc32(data) === row.crc, CORE_INVALID);
  return data;
}

/** Whether the "mimetype" member's bytes are exactly the VELM media type in UTF-8. */
function mimetypeIsExact(data: Uint8Array): boolean {
  try {
    return nameDecoder.decode(data) === MIMETYPE_TEXT;
  } catch {
    return false;
  }
}

/**
 * Requires the member spans [start, end) to tile the archive from offset 0
 * up to `directoryOffset` with no gap and no overlap.
 */
function needContiguous(spans: Iterable<readonly [number, number]>, directoryOffset: number): void {
  let next = 0;
  for (const [start, stop] of [...spans].sort((a, b) => a[0] - b[0])) {
    need(start === next, CORE_INVALID);
    next = stop;
  }
  need(next === directoryOffset, CORE_INVALID);
}

function sameBytes(a: Uint8Array, b: Uint8Array): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i += 1) if (a[i] !== b[i]) return false;
  return true;
}

export {
  CORE_INVALID,
  CAPABILITY_UNAVAILABLE,
  METHOD_STORED,
  METHOD_DEFLATED,
  newTally,
  checkEndRecord,
  directoryRecordLength,
  nameLengthAllowed,
  checkDirectoryRecord,
  checkFirstRecord,
  checkLocalHeader,
  dataStart,
  memberRow,
  memberData,
  mimetypeIsExact,
  needContiguous,
  sameBytes,
};
export type { Inflater, MemberRow, DirectoryTally };
