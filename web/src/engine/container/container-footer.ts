// Finding the end record of a container that carries an archive comment. A
// comment may hold anything, including bytes that look like an end record, so
// instead of trusting a backwards search the archive is walked forwards from
// its first local header, and the end record must follow the walked directory.

import { LIMITS, MANIFEST_MEMBER, MIMETYPE_MEMBER } from "./container-limits";
import {
  CORE_INVALID,
  checkDirectoryRecord,
  checkEndRecord,
  checkFirstRecord,
  checkLocalHeader,
  dataStart,
  directoryRecordLength,
  nameLengthAllowed,
  newTally,
} from "./container-members";
import { need } from "../base/refusal";
import {
  DIRECTORY_HEADER_BYTES,
  DIRECTORY_SIGNATURE,
  END_RECORD_BYTES,
  END_SIGNATURE,
  LOCAL_HEADER_BYTES,
  LOCAL_SIGNATURE,
  readDirectoryHeader,
  readEndRecord,
  readLocalHeader,
  u16,
  u32,
  type LocalHeader,
} from "./zip-records";

/** Reads `length` bytes at `offset` for `purpose`, refusing ranges outside the input. */
type RangeReader = (offset: number, length: number, purpose: string) => Uint8Array;

interface FooterObservation {
  readonly local_headers: number;
  readonly directory_offset: number;
  readonly directory_size: number;
  readonly comment_length_bytes: number;
}

interface CommentFooter {
  /** Offset of the end record. */
  readonly end: number;
  /** The end record with its comment, as read. */
  readonly endBytes: Uint8Array;
  readonly footerObservation: FooterObservation;
}

interface WalkedLocal {
  readonly header: LocalHeader;
  claimed: boolean;
}

function walkLocalHeaders(length: number, read: RangeReader): { locals: Map<number, WalkedLocal>; stop: number } {
  const limit = length - END_RECORD_BYTES;
  const locals = new Map<number, WalkedLocal>();
  let at = 0;
  for (;;) {
    need(at + 4 <= length, CORE_INVALID);
    const signature = u32(read(at, 4, "zip_locator_local_signature"), 0);
    if (signature === DIRECTORY_SIGNATURE) break;
    need(signature === LOCAL_SIGNATURE, CORE_INVALID);
    need(locals.size < LIMITS.entries, CORE_INVALID);
    need(at + LOCAL_HEADER_BYTES <= limit, CORE_INVALID);
    const header = readLocalHeader(read(at, LOCAL_HEADER_BYTES, "zip_locator_local_header"));
    need(nameLengthAllowed(header.nameLength), CORE_INVALID);
    const dataEnd = dataStart(at, header) + header.compressed;
    need(dataEnd <= limit, CORE_INVALID);
    locals.set(at, { header, claimed: false });
    at = dataEnd;
  }
  return { locals, stop: at };
}

/**
 * Locates the end record behind a comment by walking the archive forwards.
 * `read` serves (and logs) every byte range the walk needs.
 */
function locateCommentFooter(length: number, read: RangeReader): CommentFooter {
  const limit = length - END_RECORD_BYTES;
  const { locals, stop: directoryOffset } = walkLocalHeaders(length, read);

  const tally = newTally();
  let at = directoryOffset;
  let count = 0;
  for (;;) {
    need(at + 4 <= length, CORE_INVALID);
    const signature = u32(read(at, 4, "zip_locator_directory_signature"), 0);
    if (signature === END_SIGNATURE) break;
    need(signature === DIRECTORY_SIGNATURE, CORE_INVALID);
    need(count < LIMITS.entries, CORE_INVALID);
    need(at + DIRECTORY_HEADER_BYTES <= limit, CORE_INVALID);
    const header = readDirectoryHeader(read(at, DIRECTORY_HEADER_BYTES, "zip_locator_directory_header"));
    need(nameLengthAllowed(header.nameLength), CORE_INVALID);
    need(at + directoryRecordLength(header) <= limit, CORE_INVALID);
    const nameBytes = read(at + DIRECTORY_HEADER_BYTES, header.nameLength, "zip_locator_directory_name");
    const name = checkDirectoryRecord(header, nameBytes, tally);
    if (count === 0) checkFirstRecord(name, header);
    const walked = locals.get(header.localOffset);
    need(walked !== undefined && !walked.claimed, CORE_INVALID);
    walked.claimed = true;
    const localName = read(header.localOffset + LOCAL_HEADER_BYTES, walked.header.nameLength, "zip_locator_local_name");
    checkLocalHeader(walked.header, header, localName, nameBytes);
    count += 1;
    at += directoryRecordLength(header);
  }
  need(count > 0 && count === locals.size, CORE_INVALID);
  for (const walked of locals.values()) need(walked.claimed, CORE_INVALID);
  need(tally.names.has(MIMETYPE_MEMBER) && tally.names.has(MANIFEST_MEMBER), CORE_INVALID);

  const endOffset = at;
  const end = readEndRecord(read(endOffset, END_RECORD_BYTES, "zip_locator_eocd"));
  checkEndRecord(end, endOffset);
  need(end.totalRecords === count, CORE_INVALID);
  need(end.directoryOffset === directoryOffset && end.directorySize === endOffset - directoryOffset, CORE_INVALID);
  need(endOffset + END_RECORD_BYTES + end.commentLength === length, CORE_INVALID);

  // The first end signature found scanning backwards whose comment reaches
  // the end of the input must be this record: a comment may not carry a
  // second, competing end record.
  const endBytes = read(endOffset, length - endOffset, "zip_comment");
  for (let i = endBytes.length - END_RECORD_BYTES; i >= 0; i -= 1) {
    if (u32(endBytes, i) === END_SIGNATURE && i + END_RECORD_BYTES + u16(endBytes, i + 20) === endBytes.length) {
      need(i === 0, CORE_INVALID);
      break;
    }
  }
  return {
    end: endOffset,
    endBytes,
    footerObservation: {
      local_headers: locals.size,
      directory_offset: directoryOffset,
      directory_size: endOffset - directoryOffset,
      comment_length_bytes: end.commentLength,
    },
  };
}

export { locateCommentFooter };
export type { RangeReader, CommentFooter, FooterObservation };
