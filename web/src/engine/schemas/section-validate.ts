// Validation of the section layer: a value is checked against a named type
// of the representation catalogue, then its identifiers, entry names and
// timestamps are held to the engine's strict rules. A failure becomes one
// refusal whose field text names the path and the reason.

import { MAX_DEPTH } from "../limits";
import { entryName, identifier, validTimestamp } from "../names";
import { fail } from "../refusal";
import { createValidators, type SchemaError, type Validator } from "../schema-interpreter";
import { isVerifiedFrozen } from "../strict";
import { REPRESENTATION_CATALOGUE, STRICT_SCALAR_TYPES, type Catalogue, type Schema } from "./representation-catalogue";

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
  "SectionSignaturePolicy06",
] as const;

type SectionType = (typeof SECTION_TYPES)[number];

const TYPED_SHAPE = "SECTION_TYPED_SHAPE";
const CORE_INVALID = "READ_CORE_INVALID";
const MAX_FIELD_TEXT = 512;
const REF_PREFIX = "#/$defs/";

let validators: Readonly<Record<string, Validator>> | null = null;
const remembered = new WeakMap<object, Set<string>>();

function sectionValidators(): Readonly<Record<string, Validator>> {
  validators ??= createValidators(REPRESENTATION_CATALOGUE, [...SECTION_TYPES], { allErrors: true });
  return validators;
}

/** A JSON Pointer segment: "~" as "~0", "/" as "~1". */
function pointerSegment(key: string): string {
  return key.replace(/~/g, "~0").replace(/\//g, "~1");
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

// ---- The scalar pass -------------------------------------------------------

const reaching = new Map<string, boolean>();
const schemaReaches = new WeakMap<object, boolean>();

function refName(schema: Schema): string | null {
  if (typeof schema !== "object" || typeof schema.$ref !== "string") return null;
  return schema.$ref.startsWith(REF_PREFIX) ? schema.$ref.slice(REF_PREFIX.length) : null;
}

function refsIn(schema: unknown, out: Set<string>): void {
  if (Array.isArray(schema)) {
    for (const s of schema) refsIn(s, out);
  } else if (typeof schema === "object" && schema !== null) {
    for (const [key, sub] of Object.entries(schema)) {
      if (key === "$ref" && typeof sub === "string" && sub.startsWith(REF_PREFIX)) out.add(sub.slice(REF_PREFIX.length));
      else refsIn(sub, out);
    }
  }
}

/** Which types can reach a strict-rule string: a fixed point over the type graph. */
function computeReaching(catalogue: Catalogue): void {
  const edges = new Map<string, Set<string>>();
  for (const [name, schema] of Object.entries(catalogue)) {
    const refs = new Set<string>();
    refsIn(schema, refs);
    edges.set(name, refs);
    reaching.set(name, STRICT_SCALAR_TYPES.has(name));
  }
  let changed = true;
  while (changed) {
    changed = false;
    for (const [name, refs] of edges) {
      if (reaching.get(name)) continue;
      for (const r of refs) {
        if (reaching.get(r) === true || STRICT_SCALAR_TYPES.has(r)) {
          reaching.set(name, true);
          changed = true;
          break;
        }
      }
    }
  }
}

function reaches(schema: Schema): boolean {
  if (typeof schema !== "object") return false;
  const known = schemaReaches.get(schema);
  if (known !== undefined) return known;
  const refs = new Set<string>();
  refsIn(schema, refs);
  let result = false;
  for (const r of refs) if (reaching.get(r) === true || STRICT_SCALAR_TYPES.has(r)) result = true;
  schemaReaches.set(schema, result);
  return result;
}

function resolve(schema: Schema): Schema {
  let current = schema;
  for (let hops = 0; hops < 16; hops += 1) {
    const name = refName(current);
    if (name === null) return current;
    const target = REPRESENTATION_CATALOGUE[name];
    if (target === undefined) return true;
    current = target;
  }
  return current;
}

function typeMatches(declared: unknown, value: unknown): boolean {
  if (declared === undefined) return true;
  const names = Array.isArray(declared) ? declared : [declared];
  return names.some((name) => {
    switch (name) {
      case "object":
        return typeof value === "object" && value !== null && !Array.isArray(value);
      case "array":
        return Array.isArray(value);
      case "null":
        return value === null;
      case "integer":
      case "number":
        return typeof value === "number";
      default:
        return typeof value === name;
    }
  });
}

/** A oneOf/anyOf branch is entered when its type matches and its const members agree. */
function branchApplies(branch: Schema, value: unknown): boolean {
  const target = resolve(branch);
  if (typeof target !== "object") return target;
  if (!typeMatches(target.type, value)) return false;
  const properties = target.properties as Record<string, Schema> | undefined;
  if (properties === undefined || typeof value !== "object" || value === null) return true;
  for (const [key, sub] of Object.entries(properties)) {
    if (typeof sub === "object" && "const" in sub && Object.hasOwn(value, key)) {
      if (JSON.stringify((value as Record<string, unknown>)[key]) !== JSON.stringify(sub.const)) return false;
    }
  }
  return true;
}

const STRICT_RULES: Readonly<Record<string, (s: string) => boolean>> = {
  Identifier: identifier,
  EntryName: entryName,
  RuntimeMandatoryEntryName: entryName,
  Timestamp: validTimestamp,
};

function scalarPass(schema: Schema, value: unknown, path: string, depth: number): void {
  if (depth > MAX_DEPTH) fail(CORE_INVALID, { field: fieldText(path, "max depth exceeded"), subject: "depth" });
  if (typeof schema !== "object") return;
  const name = refName(schema);
  if (name !== null) {
    const rule = STRICT_RULES[name];
    if (rule !== undefined && typeof value === "string" && !rule(value)) {
      fail(CORE_INVALID, { field: fieldText(path, `invalid ${name}`), subject: name });
    }
    const target = REPRESENTATION_CATALOGUE[name];
    if (target !== undefined && (reaching.get(name) ?? false)) scalarPass(target, value, path, depth);
    return;
  }
  if (!reaches(schema)) return;
  for (const sub of (schema.allOf as Schema[] | undefined) ?? []) scalarPass(sub, value, path, depth);
  for (const key of ["anyOf", "oneOf"] as const) {
    for (const sub of (schema[key] as Schema[] | undefined) ?? []) {
      if (branchApplies(sub, value)) scalarPass(sub, value, path, depth);
    }
  }
  if (Array.isArray(value)) {
    const items = schema.items as Schema | undefined;
    if (items !== undefined) {
      for (let i = 0; i < value.length; i += 1) scalarPass(items, value[i], `${path}/${i}`, depth + 1);
    }
  } else if (typeof value === "object" && value !== null) {
    const properties = schema.properties as Record<string, Schema> | undefined;
    if (properties !== undefined) {
      for (const [key, sub] of Object.entries(properties)) {
        if (Object.hasOwn(value, key)) {
          scalarPass(sub, (value as Record<string, unknown>)[key], `${path}/${pointerSegment(key)}`, depth + 1);
        }
      }
    }
  }
}

// ---- Entry point -------------------------------------------------------------

/**
 * Checks `value` against the representation type `type` and returns it.
 * A verified frozen value that passed once is not checked again.
 */
function validate<T = unknown>(type: SectionType, value: unknown): T {
  if (typeof value === "object" && value !== null && remembered.get(value)?.has(type)) return value as T;
  const check = sectionValidators()[type];
  if (check === undefined) throw new Error(`no section type ${type}`);
  if (!check(value)) {
    fail(TYPED_SHAPE, { field: shapeFieldText(type, check.errors?.[0]), subject: type });
  }
  if (reaching.size === 0) computeReaching(REPRESENTATION_CATALOGUE);
  scalarPass({ $ref: `${REF_PREFIX}${type}` }, value, rootOf(type), 0);
  if (typeof value === "object" && value !== null && isVerifiedFrozen(value)) {
    let types = remembered.get(value);
    if (types === undefined) remembered.set(value, (types = new Set()));
    types.add(type);
  }
  return value as T;
}

export { validate, SECTION_TYPES, TYPED_SHAPE, fieldText, pointerSegment };
export type { SectionType };
