// The ZIP layer of the document writer. It lays members out the way a VELM
// container wants them (local header, name, data, one after another, then the
// central directory and the end record) and lets a test override any single
// field of any record, so that a fixture can carry exactly one fault.

import { crc32 as zlibCrc32, deflateRawSync } from "node:zlib";

type LocalField = "signature" | "version" | "flags" | "method" | "time" | "date" | "crc" | "compressed" | "size" | "nameLength" | "extraLength";
type DirectoryField =
  | "signature" | "versionMadeBy" | "version" | "flags" | "method" | "time" | "date" | "crc" | "compressed" | "size"
  | "nameLength" | "extraLength" | "commentLength" | "diskStart" | "internalAttributes" | "externalAttributes" | "localOffset";
type EndField = "signature" | "disk" | "directoryDisk" | "diskRecords" | "totalRecords" | "directorySize" | "directoryOffset" | "commentLength";

const LOCAL_LAYOUT: ReadonlyArray<readonly [LocalField, 2 | 4]> = [
  ["signature", 4], ["version", 2], ["flags", 2], ["method", 2], ["time", 2], ["date", 2],
  ["crc", 4], ["compressed", 4], ["size", 4], ["nameLength", 2], ["extraLength", 2],
];
const DIRECTORY_LAYOUT: ReadonlyArray<readonly [DirectoryField, 2 | 4]> = [
  ["signature", 4], ["versionMadeBy", 2], ["version", 2], ["flags", 2], ["method", 2], ["time", 2], ["date", 2],
  ["crc", 4], ["compressed", 4], ["size", 4], ["nameLength", 2], ["extraLength", 2], ["commentLength", 2],
  ["diskStart", 2], ["internalAttributes", 2], ["externalAttributes", 4], ["localOffset", 4],
];
const END_LAYOUT: ReadonlyArray<readonly [EndField, 2 | 4]> = [
  ["signature", 4], ["disk", 2], ["directoryDisk", 2], ["diskRecords", 2], ["totalRecords", 2],
  ["directorySize", 4], ["directoryOffset", 4], ["commentLength", 2],
];

const METHOD_STORED = 0;
const METHOD_DEFLATED = 8;
const FLAG_UTF8 = 0x0800;
const MODE_REGULAR_644 = 0o100644;
// 2024-01-01 00:00:00 in DOS form: the writer's output is reproducible.
const DOS_TIME = 0;
const DOS_DATE = ((2024 - 1980) << 9) | (1 << 5) | 1;

interface ZipMember {
  /** Member name; bytes allow names that are not valid UTF-8. */
  name: string | Uint8Array;
  /** Uncompressed content. */
  data: Uint8Array;
  /** 0 stored (default), 8 deflated; any other method stores `data` as is. */
  method?: number;
  flags?: number;
  /** Unix mode written into the upper 16 bits of the external attributes. */
  mode?: number;
  /** Name bytes written in the local header instead of `name`. */
  localName?: Uint8Array;
  localExtra?: Uint8Array;
  directoryExtra?: Uint8Array;
  directoryComment?: Uint8Array;
  /** Raw bytes to write as the member's data instead of the encoded content. */
  rawData?: Uint8Array;
  /** Bytes written after this member's data, before the next local header. */
  padding?: Uint8Array;
  /** Field overrides applied after the writer computed every field. */
  local?: Partial<Record<LocalField, number>>;
  directory?: Partial<Record<DirectoryField, number>>;
}

interface ZipOptions {
  /** Archive comment after the end record. */
  comment?: Uint8Array;
  /** Field overrides of the end record. */
  end?: Partial<Record<EndField, number>>;
  /** Order of the directory records as member positions; defaults to member order. */
  directoryOrder?: readonly number[];
}

/** Where each record landed, so tests can aim mutations at exact bytes. */
interface ZipLayout {
  readonly members: ReadonlyArray<{ name: string; local: number; dataStart: number; dataEnd: number; directory: number }>;
  readonly directoryOffset: number;
  readonly directorySize: number;
  readonly endOffset: number;
}

const encoder = new TextEncoder();

function writeFields<F extends string>(
  layout: ReadonlyArray<readonly [F, 2 | 4]>,
  values: Record<F, number>,
): Uint8Array {
  const size = layout.reduce((sum, [, width]) => sum + width, 0);
  const out = new Uint8Array(size);
  const view = new DataView(out.buffer);
  let at = 0;
  for (const [field, width] of layout) {
    const value = values[field];
    if (width === 2) view.setUint16(at, value & 0xffff, true);
    else view.setUint32(at, value >>> 0, true);
    at += width;
  }
  return out;
}

function concatBytes(parts: readonly Uint8Array[]): Uint8Array {
  const total = parts.reduce((sum, part) => sum + part.length, 0);
  const out = new Uint8Array(total);
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

function nameBytesOf(name: string | Uint8Array): Uint8Array {
  return typeof name === "string" ? encoder.encode(name) : name;
}

function encodedData(member: ZipMember): Uint8Array {
  if (member.rawData !== undefined) return member.rawData;
  if ((member.method ?? METHOD_STORED) === METHOD_DEFLATED) return new Uint8Array(deflateRawSync(member.data));
  return member.data;
}

/** Writes a ZIP archive and reports where every record landed. */
function writeZipWithLayout(members: readonly ZipMember[], options: ZipOptions = {}): { bytes: Uint8Array; layout: ZipLayout } {
  const parts: Uint8Array[] = [];
  const directoryRecords: Uint8Array[] = [];
  const placed: Array<{ name: string; local: number; dataStart: number; dataEnd: number; directory: number }> = [];
  let offset = 0;
  for (const member of members) {
    const name = nameBytesOf(member.name);
    const localName = member.localName ?? name;
    const raw = encodedData(member);
    const localExtra = member.localExtra ?? new Uint8Array();
    const common = {
      version: 20,
      flags: member.flags ?? FLAG_UTF8,
      method: member.method ?? METHOD_STORED,
      time: DOS_TIME,
      date: DOS_DATE,
      crc: zlibCrc32(member.data),
      compressed: raw.length,
      size: member.data.length,
      nameLength: name.length,
    };
    const local = writeFields(LOCAL_LAYOUT, {
      signature: 0x04034b50,
      ...common,
      nameLength: localName.length,
      extraLength: localExtra.length,
      ...member.local,
    });
    const directoryExtra = member.directoryExtra ?? new Uint8Array();
    const directoryComment = member.directoryComment ?? new Uint8Array();
    const record = writeFields(DIRECTORY_LAYOUT, {
      signature: 0x02014b50,
      versionMadeBy: (3 << 8) | 20,
      ...common,
      extraLength: directoryExtra.length,
      commentLength: directoryComment.length,
      diskStart: 0,
      internalAttributes: 0,
      externalAttributes: ((member.mode ?? MODE_REGULAR_644) << 16) >>> 0,
      localOffset: offset,
      ...member.directory,
    });
    const dataStart = offset + local.length + localName.length + localExtra.length;
    placed.push({ name: typeof member.name === "string" ? member.name : "", local: offset, dataStart, dataEnd: dataStart + raw.length, directory: 0 });
    const padding = member.padding ?? new Uint8Array();
    parts.push(local, localName, localExtra, raw, padding);
    offset = dataStart + raw.length + padding.length;
    directoryRecords.push(concatBytes([record, name, directoryExtra, directoryComment]));
  }
  const directoryOffset = offset;
  const order = options.directoryOrder ?? members.map((_, i) => i);
  for (const i of order) {
    const record = directoryRecords[i];
    if (record === undefined) throw new Error(`directory order names no member ${i}`);
    placed[i]!.directory = offset;
    parts.push(record);
    offset += record.length;
  }
  const comment = options.comment ?? new Uint8Array();
  const end = writeFields(END_LAYOUT, {
    signature: 0x06054b50,
    disk: 0,
    directoryDisk: 0,
    diskRecords: order.length,
    totalRecords: order.length,
    directorySize: offset - directoryOffset,
    directoryOffset,
    commentLength: comment.length,
    ...options.end,
  });
  parts.push(end, comment);
  return {
    bytes: concatBytes(parts),
    layout: { members: placed, directoryOffset, directorySize: offset - directoryOffset, endOffset: offset },
  };
}

function writeZip(members: readonly ZipMember[], options: ZipOptions = {}): Uint8Array {
  return writeZipWithLayout(members, options).bytes;
}

export { writeZip, writeZipWithLayout, concatBytes, METHOD_STORED, METHOD_DEFLATED, FLAG_UTF8, MODE_REGULAR_644 };
export type { ZipMember, ZipOptions, ZipLayout, LocalField, DirectoryField, EndField };
