// Container-level fixtures: each row starts from a small, valid VELM
// container and changes exactly one thing about its ZIP layout. The rows are
// run through both the staged capture and the whole parse.

import { crc32 as zlibCrc32, deflateRawSync } from "node:zlib";
import { writeZip, type ZipMember, type ZipOptions } from "./zip";

const encoder = new TextEncoder();
const MIB = 1_048_576;

/** A fault that the staged capture, which reads only metadata, cannot see. */
const PASSES_CAPTURE = "passes";

interface ContainerFixture {
  readonly name: string;
  /** Changes to the base members and archive options. */
  readonly options?: (members: ZipMember[], zip: ZipOptions) => void;
  /** Changes to the finished bytes; offsets, sizes and CRCs are not fixed up. */
  readonly mutation?: (bytes: Uint8Array) => Uint8Array;
  /** Whole-parse outcome: a reason code, or null for an accepted container. */
  readonly code: string | null;
  /** Capture outcome when it differs from the whole parse's. */
  readonly captureCode?: string | null | typeof PASSES_CAPTURE;
  readonly stage: "input" | null;
  readonly field: string | null;
}

function text(s: string): Uint8Array {
  return encoder.encode(s);
}

function baseMembers(): ZipMember[] {
  return [
    { name: "mimetype", data: text("application/vnd.velm.asset") },
    { name: "velm.json", data: text('{"format_version":"0.6.0","title":"Container fixture"}') },
    { name: "sections/pack-0.velmb", data: text("\xa3frame-bytes-stand-in") },
    { name: "checksums.json", data: text(`{"entries":[${'"x",'.repeat(40)}"x"]}`), method: 8 },
  ];
}

function member(members: ZipMember[], name: string): ZipMember {
  const found = members.find((m) => m.name === name);
  if (found === undefined) throw new Error(`no base member ${name}`);
  return found;
}

/**
 * Content whose raw-deflate form is exactly 1/ratio of its length: zeros
 * (which compress well) after a fixed incompressible head, grown until the
 * two lengths meet the ratio.
 */
function contentWithRatio(ratio: number): { data: Uint8Array; raw: Uint8Array } {
  const head = new Uint8Array(64);
  let x = 7;
  for (let i = 0; i < head.length; i += 1) {
    x = (x * 1103515245 + 12345) & 0x7fffffff;
    head[i] = x & 0xff;
  }
  for (let length = 2_000; length < 400_000; length += 1) {
    const data = new Uint8Array(length);
    data.set(head);
    const raw = new Uint8Array(deflateRawSync(data));
    if (raw.length * ratio === length) return { data, raw };
  }
  throw new Error(`no content found with ratio ${ratio}`);
}

/** Pads the attachments so the members hold exactly `total` uncompressed bytes. */
function fillTo(total: number): (members: ZipMember[]) => void {
  return (members) => {
    const used = members.reduce((sum, m) => sum + m.data.length, 0);
    const rest = total - used;
    const first = Math.min(8 * MIB, rest);
    members.push({ name: "attachments/a.bin", data: new Uint8Array(first) });
    members.push({ name: "attachments/b.bin", data: new Uint8Array(rest - first) });
  };
}

/**
 * A comment made of a complete end record (whose own one-byte comment reaches
 * the end of the file) and that byte: what a backwards search would find first.
 */
function commentHidingEndRecord(bytes: Uint8Array): Uint8Array {
  const comment = new Uint8Array(23);
  comment.set(bytes.subarray(bytes.length - 22));
  new DataView(comment.buffer).setUint16(20, 1, true);
  comment[22] = 0x21;
  return comment;
}

const FIXTURES: readonly ContainerFixture[] = [
  { name: "valid base container", code: null, stage: null, field: null },
  { name: "21 bytes", mutation: (b) => b.slice(b.length - 21), code: "READ_CORE_INVALID", stage: "input", field: null },
  {
    name: "25 MiB + 1 byte",
    mutation: (b) => {
      const out = new Uint8Array(25 * MIB + 1);
      out.set(b, out.length - b.length);
      return out;
    },
    code: "READ_CORE_INVALID",
    stage: "input",
    field: null,
  },
  ...["sections/pack-01.velmb", "sections/pack-1.velmb/x", "Velm.json", "__MACOSX/a", "attachments/../velm.json", "/attachments/a"].map(
    (name): ContainerFixture => ({
      name: `member name ${name} refused`,
      options: (members) => {
        members.push({ name, data: text("x") });
      },
      code: "READ_CORE_INVALID",
      stage: "input",
      field: null,
    }),
  ),
  {
    name: "member name attachments/a/b.png allowed",
    options: (members) => {
      members.push({ name: "attachments/a/b.png", data: text("png") });
    },
    code: null,
    stage: null,
    field: null,
  },
  {
    name: "member name that is not UTF-8",
    options: (members) => {
      members.push({ name: Uint8Array.of(0x61, 0x74, 0xff), data: text("x") });
    },
    code: "READ_CORE_INVALID",
    stage: "input",
    field: null,
  },
  {
    name: "deflated pack with a correct CRC-32",
    options: (members) => {
      member(members, "sections/pack-0.velmb").method = 8;
    },
    code: "READ_CORE_INVALID",
    stage: "input",
    field: null,
  },
  {
    name: "deflated checksums.json at ratio 100",
    options: (members) => {
      const { data, raw } = contentWithRatio(100);
      Object.assign(member(members, "checksums.json"), { data, rawData: raw, method: 8 });
    },
    code: null,
    stage: null,
    field: null,
  },
  {
    name: "deflated checksums.json at ratio 101",
    options: (members) => {
      const { data, raw } = contentWithRatio(101);
      Object.assign(member(members, "checksums.json"), { data, rawData: raw, method: 8 });
    },
    code: "READ_CORE_INVALID",
    stage: "input",
    field: null,
  },
  { name: "12 MiB of members in all", options: fillTo(12 * MIB), code: null, stage: null, field: null },
  { name: "12 MiB + 1 byte of members in all", options: fillTo(12 * MIB + 1), code: "READ_CORE_INVALID", stage: "input", field: null },
  {
    name: "one member of 8 MiB + 1 byte",
    options: (members) => {
      members.push({ name: "attachments/big.bin", data: new Uint8Array(8 * MIB + 1) });
    },
    code: "READ_CORE_INVALID",
    stage: "input",
    field: null,
  },
  {
    name: "stored member whose size is one less than its stored bytes",
    options: (members) => {
      const manifest = member(members, "velm.json");
      manifest.local = { size: manifest.data.length - 1 };
      manifest.directory = { size: manifest.data.length - 1 };
    },
    code: "READ_CORE_INVALID",
    stage: "input",
    field: null,
  },
  {
    name: "directory record starting on disk 1",
    options: (members) => {
      member(members, "checksums.json").directory = { diskStart: 1 };
    },
    code: "READ_CORE_INVALID",
    stage: "input",
    field: null,
  },
  {
    name: "end record counting records on this disk apart from the total",
    options: (_m, zip) => {
      zip.end = { diskRecords: 3 };
    },
    code: "READ_CORE_INVALID",
    stage: "input",
    field: null,
  },
  {
    name: "mimetype followed by a line feed",
    options: (members) => {
      member(members, "mimetype").data = text("application/vnd.velm.asset\n");
    },
    code: "READ_CORE_INVALID",
    stage: "input",
    field: null,
  },
  {
    name: "mimetype not the first member",
    options: (members, zip) => {
      zip.directoryOrder = [1, 0, 2, 3];
    },
    code: "READ_CORE_INVALID",
    stage: "input",
    field: null,
  },
  {
    name: "one-byte gap between two members",
    options: (members) => {
      member(members, "velm.json").padding = Uint8Array.of(0);
    },
    code: "READ_CORE_INVALID",
    stage: "input",
    field: null,
  },
  {
    name: "member data overlapping the next local header",
    options: (members) => {
      // The stored manifest claims one more byte: the first byte of the next
      // local header. Sizes and CRC are consistent, only the regions overlap.
      const manifest = member(members, "velm.json");
      const claimed = new Uint8Array(manifest.data.length + 1);
      claimed.set(manifest.data);
      claimed[manifest.data.length] = 0x50;
      const fields = { compressed: claimed.length, size: claimed.length, crc: zlibCrc32(claimed) };
      manifest.local = fields;
      manifest.directory = fields;
    },
    code: "READ_CORE_INVALID",
    stage: "input",
    field: null,
  },
  {
    name: "10-byte archive comment read through the forward walk",
    options: (_m, zip) => {
      zip.comment = text("ten bytes!");
    },
    code: null,
    stage: null,
    field: null,
  },
  ...[1, 3].map(
    (n): ContainerFixture => ({
      name: `${n}-byte archive comment`,
      options: (_m, zip) => {
        zip.comment = text("#".repeat(n));
      },
      code: null,
      stage: null,
      field: null,
    }),
  ),
  {
    name: "a local header no directory record claims, behind a comment",
    options: (members, zip) => {
      members.push({ name: "attachments/orphan.txt", data: text("nobody lists me") });
      zip.directoryOrder = members.slice(0, -1).map((_, i) => i);
      zip.comment = text("walked forwards");
    },
    code: "READ_CORE_INVALID",
    stage: "input",
    field: null,
  },
  {
    name: "bytes after the comment the end record states",
    options: (_m, zip) => {
      zip.comment = text("short");
    },
    mutation: (b) => Uint8Array.from([...b, 0x20, 0x20, 0x20]),
    code: "READ_CORE_INVALID",
    stage: "input",
    field: null,
  },
  {
    name: "comment hiding a second end record",
    mutation: (b) => {
      const comment = commentHidingEndRecord(b);
      const out = new Uint8Array(b.length + comment.length);
      out.set(b);
      out.set(comment, b.length);
      new DataView(out.buffer).setUint16(b.length - 2, comment.length, true);
      return out;
    },
    code: "READ_CORE_INVALID",
    stage: "input",
    field: null,
  },
  ...([
    ["flag bit 3 (data descriptor)", 0x0808],
    ["flag bit 0 (encryption)", 0x0801],
  ] as const).map(
    ([label, flags]): ContainerFixture => ({
      name: `${label} on checksums.json`,
      options: (members) => {
        member(members, "checksums.json").flags = flags;
      },
      code: "READ_CORE_INVALID",
      stage: "input",
      field: null,
    }),
  ),
  {
    name: "flag differs between local header and directory",
    options: (members) => {
      member(members, "velm.json").local = { flags: 0 };
    },
    code: "READ_CORE_INVALID",
    stage: "input",
    field: null,
  },
  {
    name: "local header naming another member than its directory record",
    options: (members) => {
      member(members, "checksums.json").localName = text("checksums.jsoN");
    },
    code: "READ_CORE_INVALID",
    stage: "input",
    field: null,
  },
  {
    name: "symbolic link mode",
    options: (members) => {
      member(members, "checksums.json").mode = 0o120777;
    },
    code: "READ_CORE_INVALID",
    stage: "input",
    field: null,
  },
  {
    name: "method 12 on checksums.json",
    options: (members) => {
      member(members, "checksums.json").method = 12;
    },
    code: "READ_CORE_CAPABILITY_UNAVAILABLE",
    captureCode: PASSES_CAPTURE,
    stage: "input",
    field: null,
  },
  {
    name: "method 12 on velm.json",
    options: (members) => {
      member(members, "velm.json").method = 12;
    },
    code: "READ_CORE_CAPABILITY_UNAVAILABLE",
    stage: "input",
    field: null,
  },
  {
    name: "CRC-32 mismatch in the pack",
    options: (members) => {
      const pack = member(members, "sections/pack-0.velmb");
      const crc = (zlibCrc32(pack.data) ^ 1) >>> 0;
      pack.local = { crc };
      pack.directory = { crc };
    },
    code: "READ_CORE_INVALID",
    captureCode: PASSES_CAPTURE,
    stage: "input",
    field: null,
  },
  {
    name: "CRC-32 mismatch in the manifest",
    options: (members) => {
      const manifest = member(members, "velm.json");
      const crc = (zlibCrc32(manifest.data) ^ 1) >>> 0;
      manifest.local = { crc };
      manifest.directory = { crc };
    },
    code: "READ_CORE_INVALID",
    stage: "input",
    field: null,
  },
  {
    name: "duplicate member name",
    options: (members) => {
      members.push({ name: "checksums.json", data: text("{}") });
    },
    code: "READ_CORE_INVALID",
    stage: "input",
    field: null,
  },
  {
    name: "128 members",
    options: (members) => {
      for (let i = members.length; i < 128; i += 1) members.push({ name: `attachments/${i}`, data: text("a") });
    },
    code: null,
    stage: null,
    field: null,
  },
  {
    name: "129 members",
    options: (members) => {
      for (let i = members.length; i < 129; i += 1) members.push({ name: `attachments/${i}`, data: text("a") });
    },
    code: "READ_CORE_INVALID",
    stage: "input",
    field: null,
  },
  {
    name: "directory on a second disk",
    options: (_m, zip) => {
      zip.end = { directoryDisk: 1 };
    },
    code: "READ_CORE_INVALID",
    stage: "input",
    field: null,
  },
  {
    name: "no manifest",
    options: (members) => {
      members.splice(1, 1);
    },
    code: "READ_CORE_INVALID",
    stage: "input",
    field: null,
  },
];

function buildContainerFixture(fixture: ContainerFixture): Uint8Array {
  const members = baseMembers();
  const zip: ZipOptions = {};
  fixture.options?.(members, zip);
  const bytes = writeZip(members, zip);
  return fixture.mutation === undefined ? bytes : fixture.mutation(bytes);
}

export { FIXTURES as CONTAINER_FIXTURES, PASSES_CAPTURE, buildContainerFixture, baseMembers };
export type { ContainerFixture };
