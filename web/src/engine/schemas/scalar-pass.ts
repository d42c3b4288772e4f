// The scalar pass that follows a schema check: strings typed as identifiers,
// entry names or timestamps must also pass the engine's strict rules, which a
// pattern cannot state (UTF-8 byte limits, path segments, real calendar
// dates). Only the schema branches that can reach such a string are walked;
// which branches can is computed once per catalogue as a fixed point over the
// type graph.

import { MAX_DEPTH } from "../limits";
import { entryName, identifier, validTimestamp } from "../names";
import type { Catalogue, Schema } from "./representation-catalogue";

const REF_PREFIX = "#/$defs/";

/** Reports a failure at `path`; it must raise. */
type Failure = (path: string, reason: string, subject: string) => never;

interface ScalarPass {
  /** Walks `value` as type `type`, calling `failure` on the first string that breaks its rule. */
  run(type: string, value: unknown, root: string, failure: Failure): void;
}

const STRICT_RULES: Readonly<Record<string, (s: string) => boolean>> = {
  Identifier: identifier,
  EntryName: entryName,
  RuntimeMandatoryEntryName: entryName,
  Timestamp: validTimestamp,
};

/** A JSON Pointer segment: "~" as "~0", "/" as "~1". */
function pointerSegment(key: string): string {
  return key.replace(/~/g, "~0").replace(/\//g, "~1");
}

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

function createScalarPass(catalogue: Catalogue, strictTypes: ReadonlySet<string>): ScalarPass {
  const reaching = new Map<string, boolean>();
  const schemaReaches = new WeakMap<object, boolean>();

  // Types that can reach a strict-rule string, as a fixed point.
  const edges = new Map<string, Set<string>>();
  for (const [name, schema] of Object.entries(catalogue)) {
    const refs = new Set<string>();
    refsIn(schema, refs);
    edges.set(name, refs);
    reaching.set(name, strictTypes.has(name));
  }
  for (let changed = true; changed; ) {
    changed = false;
    for (const [name, refs] of edges) {
      if (reaching.get(name) === true) continue;
      for (const r of refs) {
        if (reaching.get(r) === true || strictTypes.has(r)) {
          reaching.set(name, true);
          changed = true;
          break;
        }
      }
    }
  }

  const reaches = (schema: Schema): boolean => {
    if (typeof schema !== "object") return false;
    const known = schemaReaches.get(schema);
    if (known !== undefined) return known;
    const refs = new Set<string>();
    refsIn(schema, refs);
    let result = false;
    for (const r of refs) if (reaching.get(r) === true || strictTypes.has(r)) result = true;
    schemaReaches.set(schema, result);
    return result;
  };

  const resolve = (schema: Schema): Schema => {
    let current = schema;
    for (let hops = 0; hops < 16; hops += 1) {
      const name = refName(current);
      if (name === null) return current;
      const target = catalogue[name];
      if (target === undefined) return true;
      current = target;
    }
    return current;
  };

  // A oneOf/anyOf branch is entered when its type matches and its const members agree.
  const branchApplies = (branch: Schema, value: unknown): boolean => {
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
  };

  const walk = (schema: Schema, value: unknown, path: string, depth: number, failure: Failure): void => {
    if (depth > MAX_DEPTH) failure(path, "max depth exceeded", "depth");
    if (typeof schema !== "object") return;
    const name = refName(schema);
    if (name !== null) {
      const rule = STRICT_RULES[name];
      if (rule !== undefined && strictTypes.has(name) && typeof value === "string" && !rule(value)) {
        failure(path, `invalid ${name}`, name);
      }
      const target = catalogue[name];
      if (target !== undefined && reaching.get(name) === true) walk(target, value, path, depth, failure);
      return;
    }
    if (!reaches(schema)) return;
    for (const sub of (schema.allOf as Schema[] | undefined) ?? []) walk(sub, value, path, depth, failure);
    for (const key of ["anyOf", "oneOf"] as const) {
      for (const sub of (schema[key] as Schema[] | undefined) ?? []) {
        if (branchApplies(sub, value)) walk(sub, value, path, depth, failure);
      }
    }
    if (Array.isArray(value)) {
      const items = schema.items as Schema | undefined;
      if (items !== undefined) {
        for (let i = 0; i < value.length; i += 1) walk(items, value[i], `${path}/${i}`, depth + 1, failure);
      }
    } else if (typeof value === "object" && value !== null) {
      const properties = schema.properties as Record<string, Schema> | undefined;
      if (properties !== undefined) {
        for (const [key, sub] of Object.entries(properties)) {
          if (Object.hasOwn(value, key)) {
            walk(sub, (value as Record<string, unknown>)[key], `${path}/${pointerSegment(key)}`, depth + 1, failure);
          }
        }
      }
    }
  };

  return {
    run(type, value, root, failure) {
      walk({ $ref: `${REF_PREFIX}${type}` }, value, root, 0, failure);
    },
  };
}

export { createScalarPass, pointerSegment };
export type { ScalarPass, Failure };
