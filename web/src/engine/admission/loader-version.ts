// The loader gate: a document states the oldest engine that may read it
// (`compatibility.min_loader_version`); this engine refuses documents that
// need a newer one. Versions compare numerically part by part, with parts of
// any length, so "0.37.9" is older than "0.37.17".

import { fail } from "../base/refusal";

const VELM_CORE_PACKAGE = "@tarsel/velm-core";
const VELM_LOADER_VERSION = "0.37.17";
const RFC0024_TIER1_MIN_LOADER_VERSION = "0.37.17";
const LOADER_VERSION_UNSUPPORTED = "LOADER_VERSION_UNSUPPORTED";
const VERSION_RULE_MESSAGE =
  "loader versions must use strict x.y.z SemVer without leading zeros; only the loader package coordinate may carry a prerelease or build suffix";

const PART = "(0|[1-9][0-9]*)";
const STRICT_VERSION = new RegExp(`^${PART}\\.${PART}\\.${PART}$`);
const COORDINATE = new RegExp(`^${PART}\\.${PART}\\.${PART}(?:-[0-9A-Za-z.-]+)?(?:\\+[0-9A-Za-z.-]+)?$`);

type VersionParts = readonly [string, string, string];

interface LoaderCompatibility {
  readonly loader_version: string;
  readonly min_loader_version: string | null;
  readonly loader_compatible: boolean | null;
}

/** The three decimal parts of a strict x.y.z version, or null. */
function parseLoaderVersion(text: unknown): VersionParts | null {
  if (typeof text !== "string") return null;
  const m = STRICT_VERSION.exec(text);
  return m === null ? null : [m[1]!, m[2]!, m[3]!];
}

/** Like `parseLoaderVersion`, but a prerelease or build suffix is allowed and ignored. */
function parseLoaderCoordinate(text: unknown): VersionParts | null {
  if (typeof text !== "string") return null;
  const m = COORDINATE.exec(text);
  return m === null ? null : [m[1]!, m[2]!, m[3]!];
}

function comparePart(a: string, b: string): number {
  if (a.length !== b.length) return a.length - b.length;
  return a < b ? -1 : a > b ? 1 : 0;
}

function compareParts(a: VersionParts, b: VersionParts): number {
  for (let i = 0; i < 3; i += 1) {
    const order = comparePart(a[i]!, b[i]!);
    if (order !== 0) return Math.sign(order);
  }
  return 0;
}

/** Orders two loader versions (-1, 0, 1); suffixes are ignored, non-versions raise. */
function compareLoaderVersions(a: string, b: string): number {
  const x = parseLoaderCoordinate(a);
  const y = parseLoaderCoordinate(b);
  if (x === null || y === null) throw new Error(VERSION_RULE_MESSAGE);
  return compareParts(x, y);
}

function ownLoaderVersion(): VersionParts {
  const parts = parseLoaderCoordinate(VELM_LOADER_VERSION);
  if (parts === null) {
    throw new Error(`${VELM_CORE_PACKAGE} package version is not a loader package coordinate: ${VELM_LOADER_VERSION}`);
  }
  return parts;
}

// The engine does not load with a malformed own version.
const LOADER_PARTS = ownLoaderVersion();
const SUPPORTED_LOADER_VERSION =
  compareLoaderVersions(VELM_LOADER_VERSION, RFC0024_TIER1_MIN_LOADER_VERSION) >= 0
    ? VELM_LOADER_VERSION
    : RFC0024_TIER1_MIN_LOADER_VERSION;
const SUPPORTED_PARTS = parseLoaderCoordinate(SUPPORTED_LOADER_VERSION)!;

function memberOf(value: unknown, key: string): unknown {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return undefined;
  return Object.hasOwn(value, key) ? (value as Record<string, unknown>)[key] : undefined;
}

/** The version a document of this manifest is checked against. */
function supportedFor(manifest: unknown): VersionParts {
  const encoding = memberOf(memberOf(manifest, "payload"), "encoding");
  const sectioned = memberOf(manifest, "format_version") === "0.6.0" || encoding === "strict-cbor-frames-compressed/1";
  return sectioned ? SUPPORTED_PARTS : LOADER_PARTS;
}

/** Whether this engine may load the document; null when it states no strict minimum. */
function assessLoaderCompatibility(manifest: unknown): LoaderCompatibility {
  const declared = memberOf(memberOf(manifest, "compatibility"), "min_loader_version");
  const minimum = typeof declared === "string" ? declared : null;
  const parts = parseLoaderVersion(minimum);
  return Object.freeze({
    loader_version: VELM_LOADER_VERSION,
    min_loader_version: minimum,
    loader_compatible: parts === null ? null : compareParts(parts, supportedFor(manifest)) <= 0,
  });
}

/** The message shown for a document that needs a newer loader. */
function loaderVersionUnsupportedMessage(required: string): string {
  return `VELM_LOADER_VERSION_UNSUPPORTED: asset requires loader ${required}, current loader is ${VELM_LOADER_VERSION}`;
}

/** Refuses a document that needs a newer loader; passes when it states no strict minimum. */
function assertLoaderCompatible(manifest: unknown): LoaderCompatibility {
  const assessment = assessLoaderCompatibility(manifest);
  if (assessment.loader_compatible === false) {
    fail(LOADER_VERSION_UNSUPPORTED, {
      field: `/manifest/compatibility/min_loader_version (requires ${assessment.min_loader_version}; current loader ${VELM_LOADER_VERSION})`,
      subject: "Manifest06Candidate",
    });
  }
  return assessment;
}

export {
  VELM_LOADER_VERSION,
  SUPPORTED_LOADER_VERSION,
  RFC0024_TIER1_MIN_LOADER_VERSION,
  LOADER_VERSION_UNSUPPORTED,
  parseLoaderVersion,
  parseLoaderCoordinate,
  compareLoaderVersions,
  assessLoaderCompatibility,
  assertLoaderCompatible,
  loaderVersionUnsupportedMessage,
};
export type { LoaderCompatibility, VersionParts };
