// The staged capture: reads only the end record, the directory, the local
// headers and names, "mimetype" and the manifest, logging every byte range it
// touches, so that a document is judged on its metadata before its packs are
// read. The whole input is read once more only after authorisation.

import { locateCommentFooter, type RangeReader } from "./container-footer";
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
  nameLengthAllowed,
  needContiguous,
  newTally,
  sameBytes,
  type Inflater,
  type MemberRow,
} from "./container-members";
import { runDigestSteps, runDigestStepsAsync, type DigestSteps } from "../codec/digest";
import { inflate } from "./inflate";
import { need } from "../base/refusal";
import {
  DIRECTORY_HEADER_BYTES,
  DIRECTORY_SIGNATURE,
  END_RECORD_BYTES,
  END_SIGNATURE,
  LOCAL_HEADER_BYTES,
  readDirectoryHeader,
  readEndRecord,
  readLocalHeader,
  u16,
  u32,
} from "./zip-records";

interface AccessRecord {
  readonly offset_bytes: number;
  readonly length_bytes: number;
  readonly purpose: string;
}

interface CaptureIdentity {
  readonly capture_id: string;
  readonly input_byte_length: number;
  readonly manifest_bytes_digest: string;
  readonly zip_directory_bytes_digest: string;
  readonly identity_scope: "observed_metadata_and_loaded_sections_only";
  readonly table_frames: readonly unknown[];
}

type CaptureRow = Omit<MemberRow, "mode">;

interface SectionCapture {
  readonly identity: CaptureIdentity;
  readonly manifestBytes: Uint8Array;
  readonly rows: readonly CaptureRow[];
  readonly io: AccessRecord[];
  /** The whole input, once, after the read was authorised: a view on the owned input. */
  wholeAfterAuthorization(): Uint8Array;
  /** Nothing can change an owned copy; kept so callers state the check. */
  assertUnchanged(): void;
  /** Drops the input. */
  close(): void;
}

function rangeReader(source: () => Uint8Array | null, log: AccessRecord[]): RangeReader {
  return (offset, length, purpose) => {
    const bytes = source();
    need(bytes !== null, CORE_INVALID);
    need(
      Number.isInteger(offset) && Number.isInteger(length) && offset >= 0 && length >= 0 && offset + length <= bytes.length,
      CORE_INVALID,
    );
    log.push(Object.freeze({ offset_bytes: offset, length_bytes: length, purpose }));
    return bytes.slice(offset, offset + length);
  };
}

/**
 * Opens the staged capture over an owned copy of a container. `accessLog`
 * receives one record per read, including the reads made before a refusal.
 * Stops once to have the manifest and the directory hashed.
 */
function* capturing(bytes: Uint8Array, accessLog: AccessRecord[]): DigestSteps<SectionCapture> {
  const length = bytes.length;
  need(length >= MIN_CONTAINER_BYTES && length <= LIMITS.container, CORE_INVALID);
  let input: Uint8Array | null = bytes;
  const read = rangeReader(() => input, accessLog);
  const inflater: Inflater = inflate;

  let endOffset = length - END_RECORD_BYTES;
  let endBytes = read(endOffset, END_RECORD_BYTES, "zip_end");
  if (!(u32(endBytes, 0) === END_SIGNATURE && u16(endBytes, 20) === 0)) {
    const footer = locateCommentFooter(length, read);
    endOffset = footer.end;
    endBytes = footer.endBytes;
  }
  const end = readEndRecord(endBytes);
  checkEndRecord(end, endOffset);
  const directoryOffset = end.directoryOffset;
  const directoryEnd = directoryOffset + end.directorySize;

  const rows: CaptureRow[] = [];
  const tally = newTally();
  let at = directoryOffset;
  for (let index = 0; index < end.totalRecords; index += 1) {
    need(at + DIRECTORY_HEADER_BYTES <= directoryEnd, CORE_INVALID);
    const header = readDirectoryHeader(read(at, DIRECTORY_HEADER_BYTES, "zip_directory_header"));
    need(header.signature === DIRECTORY_SIGNATURE, CORE_INVALID);
    need(nameLengthAllowed(header.nameLength), CORE_INVALID);
    need(at + directoryRecordLength(header) <= directoryEnd, CORE_INVALID);
    const nameBytes = read(at + DIRECTORY_HEADER_BYTES, header.nameLength, "zip_directory_name");
    const name = checkDirectoryRecord(header, nameBytes, tally);
    if (index === 0) checkFirstRecord(name, header);
    need(header.localOffset + LOCAL_HEADER_BYTES <= directoryOffset, CORE_INVALID);
    const local = readLocalHeader(read(header.localOffset, LOCAL_HEADER_BYTES, "zip_local_header"));
    need(header.localOffset + LOCAL_HEADER_BYTES + local.nameLength <= directoryOffset, CORE_INVALID);
    const localName = read(header.localOffset + LOCAL_HEADER_BYTES, local.nameLength, "zip_local_name");
    checkLocalHeader(local, header, localName, nameBytes);
    const { mode: _mode, ...row } = memberRow(name, header, local);
    need(row.end <= directoryOffset, CORE_INVALID);
    rows.push(Object.freeze(row));
    at += directoryRecordLength(header);
  }
  need(at === directoryEnd, CORE_INVALID);

  needContiguous(rows.map((row) => [row.local, row.end] as const), directoryOffset);

  const directoryBytes = read(directoryOffset, end.directorySize, "zip_directory");

  const mimetypeRow = rows.find((row) => row.name === MIMETYPE_MEMBER);
  const manifestRow = rows.find((row) => row.name === MANIFEST_MEMBER);
  need(mimetypeRow !== undefined && manifestRow !== undefined, CORE_INVALID);
  const mimetype = memberData(mimetypeRow, read(mimetypeRow.start, mimetypeRow.compressed, "mimetype"), inflater);
  const manifestBytes = memberData(manifestRow, read(manifestRow.start, manifestRow.compressed, "manifest"), inflater);
  need(mimetypeIsExact(mimetype), CORE_INVALID);

  const [manifestDigest, directoryDigest] = yield [manifestBytes, directoryBytes];
  const identity: CaptureIdentity = Object.freeze({
    capture_id: `capture:${crypto.randomUUID()}`,
    input_byte_length: length,
    manifest_bytes_digest: manifestDigest!,
    zip_directory_bytes_digest: directoryDigest!,
    identity_scope: "observed_metadata_and_loaded_sections_only",
    table_frames: Object.freeze([]),
  });

  let wholeTaken = false;
  return {
    identity,
    manifestBytes,
    rows: Object.freeze(rows),
    io: accessLog,
    wholeAfterAuthorization(): Uint8Array {
      need(!wholeTaken, CORE_INVALID);
      wholeTaken = true;
      // The input is an owned copy that nothing writes to, so the whole
      // read is a view on it rather than a second copy; the comparisons
      // below still catch a change made behind the capture's back.
      const source = input;
      need(source !== null, CORE_INVALID);
      accessLog.push(Object.freeze({ offset_bytes: 0, length_bytes: length, purpose: "whole_after_authorization" }));
      const whole = source.subarray(0, length);
      need(sameBytes(whole.subarray(directoryOffset, directoryEnd), directoryBytes), CORE_INVALID);
      need(sameBytes(whole.subarray(endOffset), endBytes), CORE_INVALID);
      const again = memberData(manifestRow, whole.subarray(manifestRow.start, manifestRow.end), inflater);
      need(sameBytes(again, manifestBytes), CORE_INVALID);
      return whole;
    },
    assertUnchanged(): void {},
    close(): void {
      input = null;
    },
  };
}

/** `capturing` with the software hash, for synchronous callers. */
function openOwnedSectionCapture(bytes: Uint8Array, accessLog: AccessRecord[] = []): SectionCapture {
  return runDigestSteps(capturing(bytes, accessLog));
}

/** `capturing` with the manifest and the directory hashed through WebCrypto. */
function openOwnedSectionCaptureAsync(bytes: Uint8Array, accessLog: AccessRecord[] = []): Promise<SectionCapture> {
  return runDigestStepsAsync(capturing(bytes, accessLog));
}

export { openOwnedSectionCapture, openOwnedSectionCaptureAsync };
export type { AccessRecord, CaptureIdentity, CaptureRow, SectionCapture };
