// The scalar pass that follows a schema check: strings typed as identifiers,
// entry names or timestamps must also pass the engine's strict rules, which a
// pattern cannot state (UTF-8 byte limits, path segments, real calendar
// dates). Only the schema branches that can reach such a string are walked;
// which branches can is computed once per catalogue as a fixed point over the
// type graph, and each schema's walk is compiled once into a closure.

import { MAX_DEPTH, MAX_IDENTIFIER_BYTES } from "../base/limits";
import { entryName, identifier, validTimestamp } from "../base/names";
import { isFrozenValue } from "../base/strict";
import type { Catalogue, Schema } from "./representation-catalogue";

const REF_PREFIX = "#/$defs/";
/** Raised inside a branch walked on its own, to stop at its first failure. */
const BRANCH_FAILED = Symbol("branch failed");
const MEMO_ARRAY_LENGTH = 4;

/** Reports a failure at `path`; it must raise. */
type Failure = (path: string, reason: string, subject: string) => never;

interface ScalarPass {
  /** Walks `value` as type `type`, calling `failure` on the first string that breaks its rule. */
  run(type: string, value: unknown, root: string, failure: Failure): void;
  /** The rule the walk holds strings of the named type to, or null. */
  rule(name: string): ((s: string) => boolean) | null;
  /**
   * The walk of one branch of an anyOf or oneOf on its own, as a run would
   * take it for a value at some depth: true when it finds nothing wrong (or
   * does not follow the branch for that value). Null when the branch holds
   * no string the walk checks.
   */
  branchWalk(branch: Schema): ((value: unknown, depth: number) => boolean) | null;
}

/**
 * Printable ASCII of 1 to 256 characters: an identifier by every part of its
 * rule (its UTF-8 length is its length, and it holds no control), told by
 * one pattern test instead of two scans. Anything else takes the rule itself.
 */
const PRINTABLE_IDENTIFIER = new RegExp(`^[\\x20-\\x7e]{1,${MAX_IDENTIFIER_BYTES}}$`);

const STRICT_RULES: Readonly<Record<string, (s: string) => boolean>> = {
  Identifier: (s) => PRINTABLE_IDENTIFIER.test(s) || identifier(s),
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

/** A schema's JSON text with members sorted: equal texts are walked alike. */
function schemaText(schema: unknown): string {
  if (Array.isArray(schema)) return `[${schema.map(schemaText).join(",")}]`;
  if (typeof schema !== "object" || schema === null) return JSON.stringify(schema) ?? "null";
  const record = schema as Record<string, unknown>;
  const keys = Object.keys(record).sort();
  return `{${keys.map((k) => `${JSON.stringify(k)}:${schemaText(record[k])}`).join(",")}}`;
}

/** The frozen values walked under one schema text; `roots` once a run has started from one. */
interface Walked {
  readonly values: WeakSet<object>;
  roots: boolean;
}

/** A branch of an anyOf or oneOf with the type and constant members of what it refers to. */
interface Branch {
  readonly schema: Schema;
  readonly type: unknown;
  readonly consts: ReadonlyArray<readonly [string, string, unknown]>;
}

/** The compiled walk of one schema: raises through the failure on the first bad string. */
type Walk = (value: unknown, depth: number) => void;

/**
 * True when no member named by a branch's constants holds another value.
 * Constants are compared as JSON texts; a string member against a string
 * constant needs no text.
 */
function constsAgree(consts: ReadonlyArray<readonly [string, string, unknown]>, value: Record<string, unknown>): boolean {
  for (const [key, text, constant] of consts) {
    if (!Object.hasOwn(value, key)) continue;
    const member = value[key];
    if (typeof member === "string" && typeof constant === "string" ? member !== constant : JSON.stringify(member) !== text) return false;
  }
  return true;
}

/** What the walk needs to know about one schema object, computed once. */
interface Facts {
  /** The object walks are remembered under: the first schema met with the same text. */
  readonly key: object;
  readonly name: string | null;
  readonly rule: ((s: string) => boolean) | null;
  readonly target: Schema | null;
  readonly reaches: boolean;
  readonly allOf: readonly Schema[];
  readonly branches: readonly Branch[];
  readonly items: Schema | null;
  readonly properties: ReadonlyArray<readonly [string, Schema]>;
}

function createScalarPass(catalogue: Catalogue, strictTypes: ReadonlySet<string>): ScalarPass {
  const reaching = new Map<string, boolean>();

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

  /** A branch with what decides whether the walk follows it: its type and its constant members. */
  const branchOf = (branch: Schema): Branch => {
    const target = resolve(branch);
    const consts: Array<readonly [string, string, unknown]> = [];
    const properties = typeof target === "object" ? (target.properties as Record<string, Schema> | undefined) : undefined;
    for (const [key, sub] of Object.entries(properties ?? {})) {
      if (typeof sub === "object" && "const" in sub) consts.push([key, JSON.stringify(sub.const), sub.const]);
    }
    return { schema: branch, type: typeof target === "object" ? target.type : undefined, consts };
  };

  /** True when the walk follows `branch` for `value`. */
  const follows = (branch: Branch, value: unknown): boolean =>
    typeMatches(branch.type, value) &&
    (typeof value !== "object" || value === null || constsAgree(branch.consts, value as Record<string, unknown>));

  const factsCache = new WeakMap<object, Facts>();
  const keys = new Map<string, object>();
  const keyOf = (schema: object): object => {
    const text = schemaText(schema);
    const known = keys.get(text);
    if (known !== undefined) return known;
    keys.set(text, schema);
    return schema;
  };
  const factsOf = (schema: Exclude<Schema, boolean>): Facts => {
    const known = factsCache.get(schema);
    if (known !== undefined) return known;
    const name = refName(schema);
    const refs = new Set<string>();
    refsIn(schema, refs);
    let reaches = false;
    for (const r of refs) if (reaching.get(r) === true || strictTypes.has(r)) reaches = true;
    const branches = (["anyOf", "oneOf"] as const).flatMap((key) => ((schema[key] as Schema[] | undefined) ?? []).map(branchOf));
    const facts: Facts = {
      key: keyOf(schema),
      name,
      rule: name !== null && strictTypes.has(name) ? (STRICT_RULES[name] ?? null) : null,
      target: name !== null && reaching.get(name) === true ? (catalogue[name] ?? null) : null,
      reaches,
      allOf: (schema.allOf as Schema[] | undefined) ?? [],
      branches,
      items: (schema.items as Schema | undefined) ?? null,
      properties: Object.entries((schema.properties as Record<string, Schema> | undefined) ?? {}),
    };
    factsCache.set(schema, facts);
    return facts;
  };

  // Frozen values already walked under a schema (or one of the same text) are
  // not walked again.
  // Only values a run started from and long arrays are kept, so a short
  // value is looked up only under a schema some run started from.
  const passed = new Map<object, Walked>();
  const passedUnder = (key: object): Walked => {
    let walked = passed.get(key);
    if (walked === undefined) passed.set(key, (walked = { values: new WeakSet(), roots: false }));
    return walked;
  };
  const segments: Array<string | number> = [];
  let root = "";
  let failure: Failure = () => {
    throw new Error("scalar pass used outside run");
  };
  const pathText = (): string => root + segments.map((s) => `/${typeof s === "number" ? s : pointerSegment(s)}`).join("");

  const tooDeep = (): never => failure(pathText(), "max depth exceeded", "depth");

  /**
   * The walk of each schema, compiled once. A schema that reaches no
   * strict-rule string only checks the depth, so its callers check the depth
   * for it and do not call it.
   */
  const compiled = new WeakMap<object, Walk | null>();
  const compile = (schema: Schema): Walk | null => {
    if (typeof schema !== "object") return null;
    const known = compiled.get(schema);
    if (known !== undefined) return known;
    // A schema that reaches itself meets this stand-in while it is compiled.
    let walk: Walk | null = null;
    compiled.set(schema, (value, depth) => {
      if (walk !== null) walk(value, depth);
      else if (depth > MAX_DEPTH) tooDeep();
    });
    walk = build(factsOf(schema));
    compiled.set(schema, walk);
    return walk;
  };

  const build = (facts: Facts): Walk | null => {
    if (facts.name !== null) {
      const { rule, name } = facts;
      const target = facts.target === null ? null : compile(facts.target);
      if (rule === null && target === null) return null;
      return (value, depth) => {
        if (depth > MAX_DEPTH) tooDeep();
        if (rule !== null && typeof value === "string" && !rule(value)) failure(pathText(), `invalid ${name}`, name!);
        if (target !== null) target(value, depth);
      };
    }
    if (!facts.reaches) return null;
    const done = passedUnder(facts.key);
    const allOf = facts.allOf.map(compile).filter((w): w is Walk => w !== null);
    const branches = facts.branches.flatMap((branch) => {
      const walk = compile(branch.schema);
      return walk === null ? [] : [{ ...branch, walk }];
    });
    const items = facts.items === null ? undefined : compile(facts.items);
    const propertyKeys = facts.properties.map(([k]) => k);
    const propertyWalks = facts.properties.map(([, sub]) => compile(sub));
    return (value, depth) => {
      if (depth > MAX_DEPTH) tooDeep();
      const isObject = typeof value === "object" && value !== null;
      if (isObject && (done.roots || (Array.isArray(value) && value.length >= MEMO_ARRAY_LENGTH)) && done.values.has(value)) return;
      for (const sub of allOf) sub(value, depth);
      for (const branch of branches) if (follows(branch, value)) branch.walk(value, depth);
      if (Array.isArray(value)) {
        if (items !== undefined && value.length > 0) {
          if (depth + 1 > MAX_DEPTH || items !== null) {
            for (let i = 0; i < value.length; i += 1) {
              segments.push(i);
              if (items === null) tooDeep();
              else items(value[i], depth + 1);
              segments.pop();
            }
          }
        }
      } else if (isObject) {
        const record = value as Record<string, unknown>;
        for (let i = 0; i < propertyKeys.length; i += 1) {
          const key = propertyKeys[i]!;
          const walk = propertyWalks[i]!;
          if ((walk === null && depth + 1 <= MAX_DEPTH) || !Object.hasOwn(record, key)) continue;
          segments.push(key);
          if (walk === null) tooDeep();
          else walk(record[key], depth + 1);
          segments.pop();
        }
      }
      // Remembering every small record would cost more than walking it again:
      // only frozen values a run starts from and frozen arrays of some length
      // are kept.
      if (isObject && (depth === 0 || (Array.isArray(value) && value.length >= MEMO_ARRAY_LENGTH)) && isFrozenValue(value as object)) {
        done.values.add(value);
        if (depth === 0) done.roots = true;
      }
    };
  };

  const roots = new Map<string, Schema>();
  return {
    run(type, value, rootPath, onFailure) {
      let schema = roots.get(type);
      if (schema === undefined) roots.set(type, (schema = { $ref: `${REF_PREFIX}${type}` }));
      root = rootPath;
      failure = onFailure;
      segments.length = 0;
      const walk = compile(schema);
      if (walk !== null) walk(value, 0);
    },
    rule(name) {
      return strictTypes.has(name) ? (STRICT_RULES[name] ?? null) : null;
    },
    branchWalk(schema) {
      const walk = compile(schema);
      if (walk === null) return null;
      const branch = branchOf(schema);
      return (value, depth) => {
        if (!follows(branch, value)) return true;
        const saved = { root, failure, length: segments.length };
        failure = () => {
          throw BRANCH_FAILED;
        };
        try {
          walk(value, depth);
          return true;
        } catch (error) {
          if (error !== BRANCH_FAILED) throw error;
          return false;
        } finally {
          root = saved.root;
          failure = saved.failure;
          segments.length = saved.length;
        }
      };
    },
  };
}

export { createScalarPass, pointerSegment };
export type { ScalarPass, Failure };
