// Limits and member-name rules of the VELM container, shared by the staged
// capture and the whole parse.

import { entryName } from "../base/names";

const LIMITS = Object.freeze({
  /** Largest container in bytes; the smallest is one bare end record. */
  container: 26_214_400,
  /** Most members. */
  entries: 128,
  /** Largest uncompressed member. */
  entry: 8_388_608,
  /** Largest sum of uncompressed member sizes. */
  total: 12_582_912,
  /** Largest uncompressed/compressed ratio of one member. */
  ratio: 100,
});

const MIN_CONTAINER_BYTES = 22;
const MIMETYPE_MEMBER = "mimetype";
const MANIFEST_MEMBER = "velm.json";
const MIMETYPE_TEXT = "application/vnd.velm.asset";

const FIXED_MEMBERS: ReadonlySet<string> = new Set([
  MIMETYPE_MEMBER,
  MANIFEST_MEMBER,
  "checksums.json",
  "signature.velmsig",
]);
const PACK_MEMBER = /^sections\/pack-(?:0|[1-9][0-9]*)\.velmb$/;
const SECTIONS_PREFIX = "sections/";
const ATTACHMENTS_PREFIX = "attachments/";

/** True when `name` is a valid entry name that a VELM container may hold. */
function allowedMemberName(name: string): boolean {
  if (!entryName(name)) return false;
  return FIXED_MEMBERS.has(name) || PACK_MEMBER.test(name) || name.startsWith(ATTACHMENTS_PREFIX);
}

/** Members under "sections/" are read by offset and must be stored. */
function isSectionMember(name: string): boolean {
  return name.startsWith(SECTIONS_PREFIX);
}

/** The pack member name for pack number `n`. */
function packMemberName(n: number): string {
  return `sections/pack-${n}.velmb`;
}

export {
  LIMITS,
  MIN_CONTAINER_BYTES,
  MIMETYPE_MEMBER,
  MANIFEST_MEMBER,
  MIMETYPE_TEXT,
  allowedMemberName,
  isSectionMember,
  packMemberName,
};
