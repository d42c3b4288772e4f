// The result contract algebra: shapes and their bounds, values against
// shapes and contracts, compatibility of a producing contract with a
// consuming one, projection to a field path and complete coverage of a shape
// by field paths. Every function answers a plain yes or no (or the projected
// contract); the callers decide which path a refusal names.

import { canonicalJson } from "../codec/canonical";
import { isRecord, recordsOf, type JsonRecord } from "../model/model";

const MAX_SHAPE_DEPTH = 64;
const SCALAR_TYPES: ReadonlySet<string> = new Set(["text", "number", "boolean", "null"]);

function isUInt(value: unknown): value is number {
  return typeof value === "number" && Number.isSafeInteger(value) && value >= 0;
}

/** `minimum` a safe integer ≥ 0, `maximum` null or a safe integer ≥ `minimum`. */
function validBounds(minimum: unknown, maximum: unknown): boolean {
  if (!isUInt(minimum)) return false;
  return maximum === null || (isUInt(maximum) && maximum >= minimum);
}

function validShape(shape: unknown, depth = 0): boolean {
  if (!isRecord(shape) || depth > MAX_SHAPE_DEPTH) return false;
  switch (shape.kind) {
    case "scalar":
      return typeof shape.scalar_type === "string" && SCALAR_TYPES.has(shape.scalar_type);
    case "list":
      return validBounds(shape.minimum, shape.maximum) && validShape(shape.item_shape, depth + 1);
    case "record": {
      const fields = recordsOf(shape.fields);
      if (!Array.isArray(shape.fields) || fields.length === 0 || fields.length !== shape.fields.length) return false;
      const names = new Set(fields.map((field) => field.name));
      if (names.size !== fields.length) return false;
      return fields.every((field) => typeof field.name === "string" && typeof field.required === "boolean" && validShape(field.shape, depth + 1));
    }
    default:
      return false;
  }
}

function valueFitsShape(value: unknown, shape: unknown, depth = 0): boolean {
  if (!isRecord(value) || !isRecord(shape) || depth > MAX_SHAPE_DEPTH) return false;
  switch (shape.kind) {
    case "scalar":
      return value.kind === shape.scalar_type;
    case "list": {
      if (value.kind !== "list" || !Array.isArray(value.items)) return false;
      const count = value.items.length;
      if (!isUInt(shape.minimum) || count < shape.minimum) return false;
      if (shape.maximum !== null && (!isUInt(shape.maximum) || count > shape.maximum)) return false;
      return value.items.every((item) => valueFitsShape(item, shape.item_shape, depth + 1));
    }
    case "record": {
      if (value.kind !== "record" || !Array.isArray(value.fields)) return false;
      const declared = new Map(recordsOf(shape.fields).map((field) => [field.name, field]));
      const seen = new Set<unknown>();
      for (const field of value.fields) {
        if (!isRecord(field) || seen.has(field.name)) return false;
        seen.add(field.name);
        const known = declared.get(field.name);
        if (known === undefined || !valueFitsShape(field.value, known.shape, depth + 1)) return false;
      }
      return [...declared.values()].every((field) => field.required !== true || seen.has(field.name));
    }
    default:
      return false;
  }
}

function isEmissionList(contract: unknown): boolean {
  return isRecord(contract) && contract.kind === "emission_list";
}

/** A result contract (not an emission list) with valid bounds, shape and distinct allowed types. */
function validContract(contract: unknown): boolean {
  if (!isRecord(contract) || isEmissionList(contract)) return false;
  if (!validBounds(contract.minimum, contract.maximum) || !validShape(contract.shape)) return false;
  const types = contract.allowed_result_types;
  if (!Array.isArray(types) || types.length === 0) return false;
  return new Set(types.map((type) => canonicalJson(type))).size === types.length;
}

/** The number of items of a list value at the root, 1 for any other value. */
function cardinality(value: unknown): number {
  return isRecord(value) && value.kind === "list" && Array.isArray(value.items) ? value.items.length : 1;
}

function valueForContract(value: unknown, contract: unknown): boolean {
  if (!isRecord(contract) || isEmissionList(contract)) return false;
  if (!valueFitsShape(value, contract.shape)) return false;
  const count = cardinality(value);
  if (!isUInt(contract.minimum) || count < contract.minimum) return false;
  return contract.maximum === null || (isUInt(contract.maximum) && count <= contract.maximum);
}

/**
 * Whether contract `a` may feed contract `b`. An unknown side (undefined)
 * checks nothing.
 */
function compatible(a: JsonRecord | undefined, b: JsonRecord | undefined): boolean {
  if (a === undefined || b === undefined) return true;
  if (isEmissionList(a) || isEmissionList(b)) return canonicalJson(a) === canonicalJson(b);
  if (canonicalJson(a.shape) !== canonicalJson(b.shape)) return false;
  if (!isUInt(a.minimum) || !isUInt(b.minimum) || a.minimum < b.minimum) return false;
  if (b.maximum !== null) {
    if (a.maximum === null || !isUInt(a.maximum) || !isUInt(b.maximum) || a.maximum > b.maximum) return false;
  }
  const allowed = new Set(recordsOf(b.allowed_result_types).map((type) => canonicalJson(type)));
  return recordsOf(a.allowed_result_types).every((type) => allowed.has(canonicalJson(type)));
}

/** The contract seen through a field path; null when the path leaves the records. */
function project(contract: JsonRecord, path: readonly string[]): JsonRecord | null {
  if (path.length === 0) return contract;
  let shape: unknown = contract.shape;
  for (const name of path) {
    if (!isRecord(shape) || shape.kind !== "record") return null;
    const field = recordsOf(shape.fields).find((candidate) => candidate.name === name);
    if (field === undefined) return null;
    shape = field.shape;
  }
  if (!isRecord(shape)) return null;
  const list = shape.kind === "list";
  return {
    ...contract,
    shape,
    minimum: list ? shape.minimum : 1,
    maximum: list ? shape.maximum : 1,
  };
}

function isPrefix(a: readonly string[], b: readonly string[]): boolean {
  return a.length <= b.length && a.every((name, i) => b[i] === name);
}

function coverRecord(shape: unknown, paths: ReadonlyArray<readonly string[]>, depth: number): boolean {
  if (!isRecord(shape) || shape.kind !== "record" || depth > MAX_SHAPE_DEPTH) return false;
  const fields = recordsOf(shape.fields);
  const names = new Set(fields.map((field) => field.name));
  if (paths.some((path) => !names.has(path[0]))) return false;
  for (const field of fields) {
    const below = paths.filter((path) => path[0] === field.name).map((path) => path.slice(1));
    if (below.some((path) => path.length === 0)) continue;
    if (below.length === 0 && field.required !== true) continue;
    if (!isRecord(field.shape) || field.shape.kind !== "record") return false;
    if (!coverRecord(field.shape, below, depth + 1)) return false;
  }
  return true;
}

/** Whether the field paths cover every required part of the shape exactly once. */
function covers(shape: unknown, paths: ReadonlyArray<readonly string[]>): boolean {
  for (let i = 0; i < paths.length; i += 1) {
    for (let j = 0; j < paths.length; j += 1) {
      if (i !== j && isPrefix(paths[i]!, paths[j]!)) return false;
    }
  }
  if (paths.some((path) => path.length === 0)) return paths.length === 1;
  return coverRecord(shape, paths, 0);
}

export {
  validBounds,
  validShape,
  valueFitsShape,
  validContract,
  valueForContract,
  cardinality,
  compatible,
  project,
  covers,
  isEmissionList,
  isUInt,
};
