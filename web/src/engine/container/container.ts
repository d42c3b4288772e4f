// The whole parse of a VELM container: every member is located, checked,
// decoded and returned by name. Nothing is returned unless the whole archive
// obeys the layout rules.

import {
  LIMITS,
  MANIFEST_MEMBER,
  MIMETYPE_MEMBER,
  MIN_CONTAINER_BYTES,
} from "./container-limits";
import {
  CORE_INVALID,
  checkDirectoryRecord,
  checkEndRecord,
  checkFirstRecord,
  checkLocalHeader,
  directoryRecordLength,
  memberData,
  memberRow,
  mimetypeIsExact,
  needContiguous,
  newTally,
  type Inflater,
} from "./container-members";
import { need } from "../base/refusal";
import {
  DIRECTORY_HEADER_BYTES,
  DIRECTORY_SIGNATURE,
  END_RECORD_BYTES,
  END_SIGNATURE,
  LOCAL_HEADER_BYTES,
  MAX_COMMENT_BYTES,
  readDirectoryHeader,
  readEndRecord,
  readLocalHeader,
  u16,
  u32,
} from "./zip-records";

/** What the whole parse lists per member when asked. */
interface ContainerListing {
  readonly name: string;
  readonly type: "file";
  readonly mode: number;
  readonly method: number;
}

/**
 * Offset of the end record: the last signature, searching backwards, whose
 * comment ends exactly at the end of the input; -1 when there is none.
 */
function findEndRecord(bytes: Uint8Array): number {
  const lowest = Math.max(0, bytes.length - END_RECORD_BYTES - MAX_COMMENT_BYTES);
  for (let at = bytes.length - END_RECORD_BYTES; at >= lowest; at -= 1) {
    if (u32(bytes, at) === END_SIGNATURE && at + END_RECORD_BYTES + u16(bytes, at + 20) === bytes.length) {
      return at;
    }
  }
  return -1;
}

function within(bytes: Uint8Array, start: number, length: number): boolean {
  return start >= 0 && length >= 0 && start + length <= bytes.length;
}

/**
 * Parses a whole container and returns its members' uncompressed bytes by
 * name. Without `inflate` a deflated member cannot be read. When `list` is
 * given, one listing record per member is appended to it. Stored members are
 * views on `bytes`, which the caller must own and leave unchanged.
 */
function parseSectionContainer(
  bytes: Uint8Array,
  inflate?: Inflater,
  list?: ContainerListing[],
): Map<string, Uint8Array> {
  need(bytes.length >= MIN_CONTAINER_BYTES && bytes.length <= LIMITS.container, CORE_INVALID);
  const endOffset = findEndRecord(bytes);
  need(endOffset >= 0, CORE_INVALID);
  const end = readEndRecord(bytes, endOffset);
  checkEndRecord(end, endOffset);

  const members = new Map<string, Uint8Array>();
  const listing: ContainerListing[] = [];
  const regions: Array<readonly [number, number]> = [];
  const tally = newTally();
  let at = end.directoryOffset;
  for (let index = 0; index < end.totalRecords; index += 1) {
    need(within(bytes, at, DIRECTORY_HEADER_BYTES), CORE_INVALID);
    const header = readDirectoryHeader(bytes, at);
    const recordLength = directoryRecordLength(header);
    need(within(bytes, at, recordLength), CORE_INVALID);
    need(header.signature === DIRECTORY_SIGNATURE, CORE_INVALID);
    const nameBytes = bytes.subarray(at + DIRECTORY_HEADER_BYTES, at + DIRECTORY_HEADER_BYTES + header.nameLength);
    const name = checkDirectoryRecord(header, nameBytes, tally);
    if (index === 0) checkFirstRecord(name, header);

    need(within(bytes, header.localOffset, LOCAL_HEADER_BYTES), CORE_INVALID);
    const local = readLocalHeader(bytes, header.localOffset);
    const localNameAt = header.localOffset + LOCAL_HEADER_BYTES;
    need(within(bytes, localNameAt, local.nameLength), CORE_INVALID);
    checkLocalHeader(local, header, bytes.subarray(localNameAt, localNameAt + local.nameLength), nameBytes);
    const row = memberRow(name, header, local);
    need(row.end <= end.directoryOffset, CORE_INVALID);
    for (const [start, stop] of regions) {
      need(row.end <= start || row.local >= stop, CORE_INVALID);
    }
    regions.push([row.local, row.end]);

    members.set(name, memberData(row, bytes.subarray(row.start, row.end), inflate));
    listing.push({ name, type: "file", mode: row.mode, method: row.method });
    at += recordLength;
  }

  needContiguous(regions, end.directoryOffset);
  need(at === endOffset, CORE_INVALID);
  need(mimetypeIsExact(members.get(MIMETYPE_MEMBER) ?? new Uint8Array()), CORE_INVALID);
  need(members.has(MANIFEST_MEMBER), CORE_INVALID);
  if (list !== undefined) list.push(...listing);
  return members;
}

export { parseSectionContainer, findEndRecord };
export type { ContainerListing };
