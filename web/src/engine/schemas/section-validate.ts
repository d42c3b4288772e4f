// Validation of the section layer: a value is checked against a named type
// of the representation catalogue, then its identifiers, entry names and
// timestamps are held to the engine's strict rules. The schema check holds
// the strings it meets to those rules as it goes and the separate string
// pass runs only when the check cannot vouch for every string that pass
// would reach. A failure becomes one refusal whose field text names the path
// and the reason.

import { fail } from "../base/refusal";
import { createValidators, type SchemaError, type Validator } from "./schema-interpreter";
import { REPRESENTATION_CATALOGUE, STRICT_SCALAR_TYPES } from "./representation-catalogue";
import { createScalarPass, pointerSegment } from "./scalar-pass";

const SECTION_TYPES = [
  "Manifest06Candidate",
  "StoredRepresentationMetadata06",
  "RepresentationMetadata06",
  "Representation06TableDirectoryRow",
  "Representation06DataSectionRow",
  "Representation06TopicRow",
  "Representation06NodeSectionRow",
  "ExperimentalStoredXrefFrame06",
  "ExpansionTarget",
  "IRReadNode",
  "CanonicalIR06Candidate",
  "WholeSectionSnapshotData06",
  "ChecksumsDocument06",
  "Request06_whole_asset",
  "SectionSignaturePolicy06",
  "SectionSignatureReadIntent06",
  "SectionSignatureVerification06",
  "NativeBrowserSectionByteObservation06",
  "NativeBrowserSectionByteAuthorityContext06",
  "NativeBrowserSectionByteRejected06",
] as const;

type SectionType = (typeof SECTION_TYPES)[number];

const TYPED_SHAPE = "SECTION_TYPED_SHAPE";
const CORE_INVALID = "READ_CORE_INVALID";
const MAX_FIELD_TEXT = 512;
let validators: Readonly<Record<string, Validator>> | null = null;

const scalarPass = createScalarPass(REPRESENTATION_CATALOGUE, STRICT_SCALAR_TYPES);

function sectionValidators(): Readonly<Record<string, Validator>> {
  validators ??= createValidators(REPRESENTATION_CATALOGUE, [...SECTION_TYPES], { allErrors: true, strings: scalarPass });
  return validators;
}

function rootOf(type: string): string {
  return type === "Manifest06Candidate" ? "/manifest" : `/${type}`;
}

function reasonOf(error: SchemaError): string {
  const params = error.params as Record<string, unknown>;
  switch (error.keyword) {
    case "required":
      return "missing required property";
    case "type":
      return `expected ${Array.isArray(params.type) ? params.type.join(",") : String(params.type)}`;
    case "const":
      return `expected const ${JSON.stringify(params.allowedValue)}`;
    case "enum":
      return "unexpected enum value";
    case "additionalProperties":
      return "unexpected additional property";
    case "pattern":
      return "pattern mismatch";
    default:
      if (params !== null && typeof params === "object" && "limit" in params) return `${error.keyword} ${String(params.limit)}`;
      return error.keyword === "" ? "schema mismatch" : error.keyword;
  }
}

/** The diagnostic text of a field: path, then the reason in parentheses. */
function fieldText(path: string, reason: string): string {
  // eslint-disable-next-line no-control-regex
  return `${path} (${reason})`.replace(/[\u0000-\u001f\u007f-\u009f]/g, " ").slice(0, MAX_FIELD_TEXT);
}

function shapeFieldText(type: string, error: SchemaError | undefined): string {
  if (error === undefined) return fieldText(rootOf(type), "schema mismatch");
  let path = rootOf(type) + error.instancePath;
  if (error.keyword === "required") {
    path += `/${pointerSegment(String((error.params as Record<string, unknown>).missingProperty))}`;
  }
  return fieldText(path, reasonOf(error));
}

// ---- Entry point -------------------------------------------------------------

/**
 * Checks `value` against the representation type `type` and returns it.
 * A frozen value that passed once is not walked again: the schema check and
 * the scalar pass each remember it.
 */
function validate<T = unknown>(type: SectionType, value: unknown): T {
  const check = sectionValidators()[type];
  if (check === undefined) throw new Error(`no section type ${type}`);
  if (!check(value)) {
    fail(TYPED_SHAPE, { field: shapeFieldText(type, check.errors?.[0]), subject: type });
  }
  if (!check.stringsChecked) {
    scalarPass.run(type, value, rootOf(type), (path, reason, subject) =>
      fail(CORE_INVALID, { field: fieldText(path, reason), subject }),
    );
  }
  return value as T;
}

/**
 * Has `value`, frozen and verified, taken as a valid `type` by later checks,
 * for a caller that proved it valid through checks at least as strict of
 * the same values (see Validator.vouch).
 */
function vouch(type: SectionType, value: object): void {
  const check = sectionValidators()[type];
  if (check === undefined) throw new Error(`no section type ${type}`);
  check.vouch(value);
}

export { validate, vouch, SECTION_TYPES, TYPED_SHAPE, fieldText, pointerSegment };
export type { SectionType };
