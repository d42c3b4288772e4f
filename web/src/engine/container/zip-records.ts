// The three ZIP records a VELM container is made of, as declarative layouts.
// Every integer is little-endian at a fixed offset within its record.

type FieldLayout<K extends string> = Readonly<Record<K, readonly [offset: number, size: 2 | 4]>>;

const END_SIGNATURE = 0x06054b50;
const DIRECTORY_SIGNATURE = 0x02014b50;
const LOCAL_SIGNATURE = 0x04034b50;

const END_RECORD_BYTES = 22;
const DIRECTORY_HEADER_BYTES = 46;
const LOCAL_HEADER_BYTES = 30;
/** Largest end-record comment, so the furthest back an end record can start. */
const MAX_COMMENT_BYTES = 65_535;

const END_FIELDS = {
  signature: [0, 4],
  disk: [4, 2],
  directoryDisk: [6, 2],
  diskRecords: [8, 2],
  totalRecords: [10, 2],
  directorySize: [12, 4],
  directoryOffset: [16, 4],
  commentLength: [20, 2],
} as const satisfies FieldLayout<string>;

const DIRECTORY_FIELDS = {
  signature: [0, 4],
  flags: [8, 2],
  method: [10, 2],
  crc: [16, 4],
  compressed: [20, 4],
  size: [24, 4],
  nameLength: [28, 2],
  extraLength: [30, 2],
  commentLength: [32, 2],
  diskStart: [34, 2],
  externalAttributes: [38, 4],
  localOffset: [42, 4],
} as const satisfies FieldLayout<string>;

const LOCAL_FIELDS = {
  signature: [0, 4],
  flags: [6, 2],
  method: [8, 2],
  crc: [14, 4],
  compressed: [18, 4],
  size: [22, 4],
  nameLength: [26, 2],
  extraLength: [28, 2],
} as const satisfies FieldLayout<string>;

/** Fields of the local header that must equal the directory record's. */
const LOCAL_MATCHED_FIELDS = ["flags", "method", "crc", "compressed", "size", "nameLength"] as const;

type EndRecord = { readonly [K in keyof typeof END_FIELDS]: number };
type DirectoryHeader = { readonly [K in keyof typeof DIRECTORY_FIELDS]: number };
type LocalHeader = { readonly [K in keyof typeof LOCAL_FIELDS]: number };

function u16(bytes: Uint8Array, at: number): number {
  return bytes[at]! | (bytes[at + 1]! << 8);
}

function u32(bytes: Uint8Array, at: number): number {
  return (bytes[at]! | (bytes[at + 1]! << 8) | (bytes[at + 2]! << 16) | (bytes[at + 3]! << 24)) >>> 0;
}

/** Reads every field of `layout` from the record starting at `at`; the caller checked the bounds. */
function readFields<K extends string>(layout: FieldLayout<K>, bytes: Uint8Array, at: number): Record<K, number> {
  const out = {} as Record<K, number>;
  for (const key of Object.keys(layout) as K[]) {
    const [offset, size] = layout[key];
    out[key] = size === 2 ? u16(bytes, at + offset) : u32(bytes, at + offset);
  }
  return out;
}

function readEndRecord(bytes: Uint8Array, at = 0): EndRecord {
  return readFields(END_FIELDS, bytes, at);
}

function readDirectoryHeader(bytes: Uint8Array, at = 0): DirectoryHeader {
  return readFields(DIRECTORY_FIELDS, bytes, at);
}

function readLocalHeader(bytes: Uint8Array, at = 0): LocalHeader {
  return readFields(LOCAL_FIELDS, bytes, at);
}

export {
  END_SIGNATURE,
  DIRECTORY_SIGNATURE,
  LOCAL_SIGNATURE,
  END_RECORD_BYTES,
  DIRECTORY_HEADER_BYTES,
  LOCAL_HEADER_BYTES,
  MAX_COMMENT_BYTES,
  LOCAL_MATCHED_FIELDS,
  u16,
  u32,
  readEndRecord,
  readDirectoryHeader,
  readLocalHeader,
};
export type { EndRecord, DirectoryHeader, LocalHeader };
