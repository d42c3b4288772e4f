// Validation of core values (the authored payload, the core graph and the
// semantic carriers) against the core catalogue. A schema failure names the
// failing path; the scalar pass then holds typed strings to their own rules
// (run only when the schema check, which applies the same rules as it goes,
// cannot vouch for them all), every string is held to the strict string
// rule, and these failures carry no field.

import { MAX_DEPTH, MAX_STRING_BYTES } from "../base/limits";
import { scalarString } from "../base/names";
import { fail } from "../base/refusal";
import { createValidators, type SchemaError, type Validator } from "./schema-interpreter";
import { verifiedFrozenHeight } from "../base/strict";
import { CORE_CATALOGUE } from "./core-catalogue";
import { STRICT_SCALAR_TYPES, TUPLE_05 } from "./representation-catalogue";
import { createScalarPass, pointerSegment } from "./scalar-pass";

const CORE_TYPES = [
  "Manifest",
  "Payload",
  "CanonicalIR",
  "ComponentSemanticsCarrier",
  "ComponentAdoptionCarrier",
  "TaxonomyContent",
  "CandidateSetContent",
  "DiscriminatorContent",
  "StaticPolicyCarrier",
] as const;

type CoreType = (typeof CORE_TYPES)[number];

const CORE_INVALID = "READ_CORE_INVALID";

let validators: Readonly<Record<string, Validator>> | null = null;
const scalarPass = createScalarPass(CORE_CATALOGUE, STRICT_SCALAR_TYPES);

function coreValidators(): Readonly<Record<string, Validator>> {
  validators ??= createValidators(CORE_CATALOGUE, [...CORE_TYPES], { allErrors: true, strings: scalarPass });
  return validators;
}

const ROOTS: Readonly<Record<string, string>> = { Payload: "/payload", Manifest: "/manifest" };

function coreField(type: string, error: SchemaError | undefined): string {
  let path = (ROOTS[type] ?? `/${type}`) + (error?.instancePath ?? "");
  if (error?.keyword === "required") path += `/${pointerSegment(String(error.params.missingProperty))}`;
  return path;
}

/** Every string, key or value, is well formed and within the string limit; nesting within 64. */
function assertStrings(value: unknown, depth: number): void {
  if (typeof value === "string") {
    if (!scalarString(value, MAX_STRING_BYTES)) fail(CORE_INVALID);
    return;
  }
  if (typeof value !== "object" || value === null) return;
  if (depth >= MAX_DEPTH) fail(CORE_INVALID);
  // A verified value holds only scalar strings within the limit, and no
  // container below it sits deeper than its height.
  const height = verifiedFrozenHeight(value);
  if (height >= 0 && depth + height < MAX_DEPTH) return;
  if (Array.isArray(value)) {
    for (const item of value) assertStrings(item, depth + 1);
    return;
  }
  for (const [key, item] of Object.entries(value)) {
    if (!scalarString(key, MAX_STRING_BYTES)) fail(CORE_INVALID);
    assertStrings(item, depth + 1);
  }
}

function stringAt(value: unknown, ...keys: string[]): string | undefined {
  let current = value;
  for (const key of keys) {
    if (typeof current !== "object" || current === null || Array.isArray(current) || !Object.hasOwn(current, key)) return undefined;
    current = (current as Record<string, unknown>)[key];
  }
  return typeof current === "string" ? current : undefined;
}

/** A manifest that names another container or payload profile is of another version, not malformed. */
function checkManifestVersions(value: unknown): void {
  const expected: ReadonlyArray<readonly [string | undefined, string]> = [
    [stringAt(value, "format_version"), TUPLE_05.container],
    [stringAt(value, "compatibility", "profile"), TUPLE_05.payload_profile],
    [stringAt(value, "compatibility", "profile_version"), TUPLE_05.payload_version],
  ];
  for (const [found, wanted] of expected) {
    if (found !== undefined && found !== wanted) fail("READ_UNSUPPORTED_VERSION");
  }
}

/**
 * Checks `value` against the core type `type` and returns it. With
 * `scalarsOnly`, the scalar pass checks only the strings whose type has a
 * strict rule.
 */
function validateCore<T = unknown>(type: CoreType, value: unknown, scalarsOnly = false): T {
  if (type === "Manifest") checkManifestVersions(value);
  const check = coreValidators()[type];
  if (check === undefined) throw new Error(`no core type ${type}`);
  if (!check(value)) fail(CORE_INVALID, { field: coreField(type, check.errors?.[0]), subject: type });
  if (!check.stringsChecked) scalarPass.run(type, value, "", () => fail(CORE_INVALID));
  if (!scalarsOnly) assertStrings(value, 0);
  return value as T;
}

export { validateCore, CORE_TYPES };
export type { CoreType };
