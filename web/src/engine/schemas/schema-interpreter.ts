// A JSON Schema interpreter for the subset the engine's catalogues use. It
// never generates code: each schema object is read once into a table of
// facts and compiled into a tree of closures for the fast yes/no pass, and
// errors are collected by a second pass, over the facts, only when the first
// one fails. Frozen plain values that passed are remembered under the
// schema's text, so validating the same frozen value again against the same
// schema, wherever it is written, is a set lookup.
import { MAX_DEPTH } from "../base/limits";
import { isFrozenValue, isVerifiedFrozen, keysOf, verifiedFrozenHeight, verifiedKeys } from "../base/strict";

type Schema = unknown;
type SchemaTable = Readonly<Record<string, Schema>>;

interface SchemaError {
  instancePath: string;
  schemaPath: string;
  keyword: string;
  params: Record<string, unknown>;
  message: string;
}

interface Validator {
  (value: unknown): boolean;
  errors: SchemaError[] | null;
  /**
   * After a pass with `strings` given: true when every string the string
   * pass would hold to its rule was found to keep it, so that pass can be
   * left out; false when it must run to decide.
   */
  stringsChecked: boolean;
  /**
   * Takes a frozen, verified value as passing, without checking it, so that
   * a later check meets it remembered. Only for a caller that proved the
   * pass, strings included, through a check of the same values at least as
   * strict; does nothing where the validator remembers nothing.
   */
  vouch(value: object): void;
}

/** The string pass that follows a schema check, as far as the check can stand in for it. */
interface StringRules {
  /** The rule strings of the named type are held to, or null. */
  rule(name: string): ((s: string) => boolean) | null;
  /** Null when the pass checks nothing in a branch, else its walk of the branch: true when that finds nothing wrong. */
  branchWalk(branch: Schema): ((value: unknown, depth: number) => boolean) | null;
}

/** A compiled yes/no check of one schema. */
type Check = (value: unknown) => boolean;

const PASS: Check = () => true;
const FAIL: Check = () => false;

/** A check that passes when every part passes, tried in order. */
function all(parts: readonly Check[]): Check {
  if (parts.length === 0) return PASS;
  if (parts.length === 1) return parts[0]!;
  if (parts.length === 2) {
    const [a, b] = parts as [Check, Check];
    return (value) => a(value) && b(value);
  }
  return (value) => {
    for (let i = 0; i < parts.length; i++) if (!parts[i]!(value)) return false;
    return true;
  };
}

interface RegExpLike {
  test(s: string): boolean;
}

interface ValidatorOptions {
  /** Collect every error (default) or stop at the first. */
  readonly allErrors?: boolean;
  /** Remember frozen values that passed (default true). */
  readonly cacheImmutable?: boolean;
  /** Builds the expression for a pattern; when given, no pattern is short-cut. */
  readonly regExp?: (pattern: string, flags: string) => RegExpLike;
  /**
   * The string pass the caller runs after a pass. The fast check then also
   * holds the strings it meets to their rules and notes anything that pass
   * could see differently (see Validator.stringsChecked).
   */
  readonly strings?: StringRules;
}

/** Caches that validators built together share. */
interface SharedCaches {
  readonly patterns: Map<string, RegExpLike>;
  readonly facts: WeakMap<object, Facts>;
  /** Per memo key, the frozen values known to satisfy it. */
  readonly passed: WeakMap<object, WeakSet<object>>;
  /** The memo key of each distinct schema text. */
  readonly keys: Map<string, object>;
}

/** Verified records with at most this many keys are checked through their kept key list. */
const SMALL_RECORD_KEYS = 64;
/** Types whose frozen values are remembered wherever they are met. */
const REMEMBERED_TYPES = ["IRReadNode", "ExpansionTarget"];
/** Frozen arrays at least this long are remembered for any subschema. */
const REMEMBERED_ARRAY_LENGTH = 4;
const SCALAR_TEXT_PATTERN = "^[^\\u0000-\\u001f\\u007f-\\u009f\\ud800-\\udfff]+$";
const MAX_REF_HOPS = 64;
const UNRESOLVED = Symbol("unresolved");

interface Facts {
  /**
   * The object memo entries for this schema are kept under: one object per
   * distinct schema text, and a reference-only schema's is its target's.
   */
  readonly memoKey: object;
  /** True when the only keyword is a reference that resolves to a schema object. */
  readonly refOnly: boolean;
  readonly ref: Schema | typeof UNRESOLVED | undefined;
  readonly refText: string;
  readonly types: readonly string[] | null;
  readonly typeParam: unknown;
  readonly hasConst: boolean;
  readonly constValue: unknown;
  readonly enumValues: readonly unknown[] | null;
  readonly numeric: boolean;
  readonly minimum: number | undefined;
  readonly maximum: number | undefined;
  readonly exclusiveMinimum: number | undefined;
  readonly exclusiveMaximum: number | undefined;
  readonly multipleOf: number | undefined;
  readonly textual: boolean;
  readonly minLength: number | undefined;
  readonly maxLength: number | undefined;
  readonly pattern: string | undefined;
  readonly patternShortcut: boolean;
  readonly arrayish: boolean;
  readonly maxItems: number | undefined;
  readonly minItems: number | undefined;
  readonly prefixItems: readonly Schema[] | null;
  readonly items: Schema | undefined;
  readonly uniqueItems: boolean;
  readonly objectish: boolean;
  readonly maxProperties: number | undefined;
  readonly minProperties: number | undefined;
  readonly required: readonly string[] | null;
  readonly additional: Schema | undefined;
  readonly properties: ReadonlyArray<readonly [string, Schema]> | null;
  readonly listed: ReadonlySet<string>;
  readonly not: Schema | undefined;
  readonly anyOf: readonly Schema[] | null;
  readonly oneOf: readonly Schema[] | null;
  readonly allOf: readonly Schema[] | null;
  readonly ifSchema: Schema | undefined;
  readonly thenSchema: Schema | undefined;
  readonly elseSchema: Schema | undefined;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** A schema's JSON text with members sorted: equal texts validate alike over one table. */
function schemaText(schema: unknown): string {
  if (Array.isArray(schema)) return `[${schema.map(schemaText).join(",")}]`;
  if (!isRecord(schema)) return JSON.stringify(schema) ?? "null";
  const keys = Object.keys(schema).sort();
  return `{${keys.map((k) => `${JSON.stringify(k)}:${schemaText(schema[k])}`).join(",")}}`;
}

const num = (v: unknown): number | undefined => (typeof v === "number" && Number.isFinite(v) ? v : undefined);
const list = (v: unknown): readonly Schema[] | null => (Array.isArray(v) ? v : null);

/** Deep equality of JSON values: key order ignored, 0 and -0 alike. */
function deepEqual(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a)) {
    if (!Array.isArray(b) || a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (!deepEqual(a[i], b[i])) return false;
    return true;
  }
  if (Array.isArray(b)) return false;
  const ka = keysOf(a);
  if (ka.length !== keysOf(b).length) return false;
  for (const k of ka) {
    if (!Object.hasOwn(b, k) || !deepEqual((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k])) return false;
  }
  return true;
}

function codePoints(s: string): number {
  let n = 0;
  for (let i = 0; i < s.length; i++) {
    const u = s.charCodeAt(i);
    if (u >= 0xd800 && u <= 0xdbff && i + 1 < s.length) {
      const next = s.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) i++;
    }
    n++;
  }
  return n;
}

/** Printable ASCII, one character or more. */
const PRINTABLE_ASCII = /^[\x20-\x7e]+$/;
/** Shortest string for which the pattern test pays off over the loop. */
const PRINTABLE_TEST_UNITS = 16;

function printableAscii(s: string): boolean {
  if (s.length === 0) return false;
  if (s.length >= PRINTABLE_TEST_UNITS) return PRINTABLE_ASCII.test(s);
  for (let i = 0; i < s.length; i++) {
    const u = s.charCodeAt(i);
    if (u < 0x20 || u > 0x7e) return false;
  }
  return true;
}

function typeMatches(name: string, value: unknown): boolean {
  switch (name) {
    case "object":
      return isRecord(value);
    case "array":
      return Array.isArray(value);
    case "string":
      return typeof value === "string";
    case "boolean":
      return typeof value === "boolean";
    case "null":
      return value === null;
    case "number":
      return typeof value === "number" && Number.isFinite(value);
    case "integer":
      return typeof value === "number" && Number.isFinite(value) && Math.floor(value) === value;
    default:
      return false;
  }
}

function pointer(key: string | number): string {
  return typeof key === "number" ? `/${key}` : "/" + key.replace(/~/g, "~0").replace(/\//g, "~1");
}

function typeCheck(names: readonly string[]): Check {
  if (names.length === 1) {
    switch (names[0]) {
      case "object":
        return isRecord;
      case "array":
        return Array.isArray;
      case "string":
        return (value) => typeof value === "string";
      case "integer":
        return (value) => typeof value === "number" && Number.isFinite(value) && Math.floor(value) === value;
      default: {
        const name = names[0]!;
        return (value) => typeMatches(name, value);
      }
    }
  }
  return (value) => {
    for (let i = 0; i < names.length; i++) if (typeMatches(names[i]!, value)) return true;
    return false;
  };
}

function isPlainScalar(value: unknown): boolean {
  return (typeof value !== "object" || value === null) && !Number.isNaN(value);
}

function constCheck(expected: unknown): Check {
  if (isPlainScalar(expected)) return (value) => value === expected;
  return (value) => deepEqual(value, expected);
}

/** Scalars are looked up in a set; NaN, equal to nothing here, is left out of it. */
function enumCheck(values: readonly unknown[]): Check {
  const scalars = new Set(values.filter(isPlainScalar));
  const objects = values.filter((v) => typeof v === "object" && v !== null);
  return (value) => {
    if (typeof value !== "object" || value === null) return scalars.has(value);
    for (const allowed of objects) if (deepEqual(value, allowed)) return true;
    return false;
  };
}

/** Scalar lists up to this long are compared pair by pair: cheaper than a set of them. */
const SMALL_DISTINCT = 16;

/** True when some two of the items are equal as JSON values. */
function hasDuplicate(items: readonly unknown[]): boolean {
  let scalars = true;
  for (let i = 0; i < items.length; i++) {
    const item = items[i];
    if (typeof item === "object" && item !== null) {
      scalars = false;
      break;
    }
  }
  if (!scalars) return duplicate(items) !== null;
  if (items.length > SMALL_DISTINCT) return new Set(items).size !== items.length;
  // Equal as a set tells them: NaN is equal to NaN, and 0 to -0.
  for (let i = 1; i < items.length; i++) {
    const x = items[i];
    for (let j = 0; j < i; j++) {
      const y = items[j];
      if (x === y || (x !== x && y !== y)) return true;
    }
  }
  return false;
}

/** Position pairs of the first duplicate found, later first; null when all differ. */
function duplicate(items: readonly unknown[]): [number, number] | null {
  if (items.every((v) => v === null || typeof v !== "object")) {
    const first = new Map<unknown, number>();
    for (let i = 0; i < items.length; i++) {
      const seen = first.get(items[i]);
      if (seen !== undefined) return [i, seen];
      first.set(items[i], i);
    }
    return null;
  }
  for (let i = items.length - 1; i > 0; i--) {
    for (let j = i - 1; j >= 0; j--) if (deepEqual(items[i], items[j])) return [i, j];
  }
  return null;
}

/** True for frozen plain data all the way down, at most 64 levels deep. */
const deepFrozen = new WeakSet<object>();
function deepFrozenPlain(value: object): boolean {
  if (isVerifiedFrozen(value) || deepFrozen.has(value)) return true;
  const check = (node: unknown, depth: number): boolean => {
    if (typeof node !== "object" || node === null) return typeof node !== "function" && typeof node !== "symbol";
    if (depth > MAX_DEPTH || !isFrozenValue(node)) return false;
    if (isVerifiedFrozen(node) || deepFrozen.has(node)) return true;
    const proto = Object.getPrototypeOf(node);
    if (!(Array.isArray(node) ? proto === Array.prototype : proto === Object.prototype || proto === null)) return false;
    if (Object.getOwnPropertySymbols(node).length > 0) return false;
    for (const key of Object.getOwnPropertyNames(node)) {
      if (Array.isArray(node) && key === "length") continue;
      const d = Object.getOwnPropertyDescriptor(node, key);
      if (d === undefined || !("value" in d) || !check(d.value, depth + 1)) return false;
    }
    deepFrozen.add(node);
    return true;
  };
  return check(value, 0);
}

/** Builds validators over one schema table with one set of caches. */
class Interpreter {
  readonly #table: SchemaTable;
  readonly #caches: SharedCaches;
  readonly #regExp: ((pattern: string, flags: string) => RegExpLike) | undefined;
  readonly #rememberedTargets: ReadonlySet<unknown>;
  readonly #lasting: boolean;
  readonly #checks = new WeakMap<object, Check>();
  readonly #keywordChecks = new WeakMap<object, Check>();
  /** Frozen values seen to pass each subschema during the current validation. */
  #seen: Map<object, Set<object>> | null = null;
  #running = false;
  readonly #strings: StringRules | undefined;
  /**
   * Things the string pass could see differently, counted during a fast
   * pass: a string breaking its rule, a branch that pass follows and the
   * check did not pass, a value nested past the limit. Passes are remembered
   * only where none arose, so a remembered value kept every rule too.
   */
  #doubts = 0;
  /** How deep the fast pass stands below the value it started from. */
  #depth = 0;

  constructor(table: SchemaTable, options: ValidatorOptions, caches: SharedCaches) {
    this.#table = table;
    this.#caches = caches;
    this.#regExp = options.regExp;
    this.#lasting = options.cacheImmutable ?? true;
    this.#strings = options.strings;
    this.#rememberedTargets = new Set(
      REMEMBERED_TYPES.filter((n) => Object.hasOwn(table, n) && isRecord(table[n])).map((n) => this.#intern(table[n] as object)),
    );
  }

  #lookup(refText: string): Schema | typeof UNRESOLVED {
    let name: string | null = null;
    if (refText.startsWith("#/$defs/")) name = refText.slice(8);
    else if (refText.startsWith("#/definitions/")) name = refText.slice(14);
    if (name === null || !Object.hasOwn(this.#table, name)) return UNRESOLVED;
    return this.#table[name];
  }

  /** Follows a reference, and through schemas whose only keyword is another reference. */
  #resolve(refText: string): Schema | typeof UNRESOLVED {
    let target = this.#lookup(refText);
    for (let hops = 0; hops < MAX_REF_HOPS; hops++) {
      if (!isRecord(target) || typeof target.$ref !== "string" || Object.keys(target).length !== 1) return target;
      target = this.#lookup(target.$ref);
    }
    return UNRESOLVED;
  }

  /**
   * The memo key of a schema: the first schema met with the same text. The
   * same list of records written out twice, once in the metadata's type and
   * once in the graph's, then shares what was remembered for it.
   */
  #intern(schema: object): object {
    const text = schemaText(schema);
    const known = this.#caches.keys.get(text);
    if (known !== undefined) return known;
    this.#caches.keys.set(text, schema);
    return schema;
  }

  facts(schema: Record<string, unknown>): Facts {
    const known = this.#caches.facts.get(schema);
    if (known !== undefined) return known;
    const s = schema;
    const refText = typeof s.$ref === "string" ? s.$ref : "";
    const types = typeof s.type === "string" ? [s.type] : Array.isArray(s.type) ? (s.type as string[]) : null;
    const properties = isRecord(s.properties) ? Object.entries(s.properties) : null;
    const pattern = typeof s.pattern === "string" ? s.pattern : undefined;
    const ref = refText === "" ? undefined : this.#resolve(refText);
    const refOnly = ref !== undefined && ref !== UNRESOLVED && isRecord(ref) && Object.keys(schema).length === 1;
    const f: Facts = {
      memoKey: this.#intern(refOnly ? (ref as object) : schema),
      refOnly,
      ref,
      refText,
      types,
      typeParam: s.type,
      hasConst: Object.hasOwn(s, "const"),
      constValue: s.const,
      enumValues: list(s.enum),
      numeric: ["minimum", "maximum", "exclusiveMinimum", "exclusiveMaximum", "multipleOf"].some((k) => num(s[k]) !== undefined),
      minimum: num(s.minimum),
      maximum: num(s.maximum),
      exclusiveMinimum: num(s.exclusiveMinimum),
      exclusiveMaximum: num(s.exclusiveMaximum),
      multipleOf: num(s.multipleOf),
      textual: num(s.minLength) !== undefined || num(s.maxLength) !== undefined || pattern !== undefined,
      minLength: num(s.minLength),
      maxLength: num(s.maxLength),
      pattern,
      patternShortcut: pattern === SCALAR_TEXT_PATTERN && this.#regExp === undefined,
      arrayish: ["maxItems", "minItems", "prefixItems", "items", "uniqueItems"].some((k) => Object.hasOwn(s, k)),
      maxItems: num(s.maxItems),
      minItems: num(s.minItems),
      prefixItems: list(s.prefixItems),
      items: s.items,
      uniqueItems: s.uniqueItems === true,
      objectish: ["maxProperties", "minProperties", "required", "additionalProperties", "properties"].some((k) => Object.hasOwn(s, k)),
      maxProperties: num(s.maxProperties),
      minProperties: num(s.minProperties),
      required: Array.isArray(s.required) ? (s.required as string[]) : null,
      additional: s.additionalProperties,
      properties,
      listed: new Set(properties?.map(([k]) => k) ?? []),
      not: s.not,
      anyOf: list(s.anyOf),
      oneOf: list(s.oneOf),
      allOf: list(s.allOf),
      ifSchema: s.if,
      thenSchema: s.then,
      elseSchema: s.else,
    };
    this.#caches.facts.set(schema, f);
    return f;
  }

  #pattern(text: string): RegExpLike {
    let compiled = this.#caches.patterns.get(text);
    if (compiled === undefined) {
      compiled = this.#regExp !== undefined ? this.#regExp(text, "u") : new RegExp(text, "u");
      this.#caches.patterns.set(text, compiled);
    }
    return compiled;
  }

  #patternPasses(f: Facts, s: string): boolean {
    if (f.patternShortcut && printableAscii(s)) return true;
    return this.#pattern(f.pattern as string).test(s);
  }

  /** Which string-length limit fails, if any, counting code points only when needed. */
  #lengthFailure(f: Facts, s: string): "minLength" | "maxLength" | null {
    const units = s.length;
    if (f.minLength !== undefined && units < f.minLength) return "minLength";
    const needMax = f.maxLength !== undefined && units > f.maxLength;
    const needMin = f.minLength !== undefined && f.minLength > 1 && units < 2 * f.minLength;
    if (!needMax && !needMin) return null;
    const n = codePoints(s);
    if (f.maxLength !== undefined && n > f.maxLength) return "maxLength";
    if (f.minLength !== undefined && n < f.minLength) return "minLength";
    return null;
  }

  #multipleFails(f: Facts, v: number): boolean {
    if (f.multipleOf === undefined) return false;
    const q = v / f.multipleOf;
    return !Number.isFinite(q) || Math.abs(q - Math.round(q)) > 1e-12;
  }

  // ---- Remembering -------------------------------------------------------

  /** The set of frozen values known to pass under a memo key, shared by validators built together. */
  passedUnder(key: object): WeakSet<object> {
    let set = this.#caches.passed.get(key);
    if (set === undefined) this.#caches.passed.set(key, (set = new WeakSet()));
    return set;
  }

  known(key: object, value: object, passed: WeakSet<object> = this.passedUnder(key)): boolean {
    return (this.#lasting && passed.has(value)) || this.#seen?.get(key)?.has(value) === true;
  }

  /**
   * Records a pass: for good when the value is frozen all the way down (and
   * remembering is on), else until the current validation ends.
   */
  remember(key: object, value: object, passed: WeakSet<object> = this.passedUnder(key)): void {
    if (this.#lasting && deepFrozenPlain(value)) {
      passed.add(value);
      return;
    }
    if (!this.#running) return;
    this.#seen ??= new Map();
    let set = this.#seen.get(key);
    if (set === undefined) this.#seen.set(key, (set = new Set()));
    set.add(value);
  }

  begin(): void {
    this.#running = true;
    this.#doubts = 0;
    this.#depth = 0;
  }

  end(): void {
    this.#running = false;
    this.#seen = null;
  }

  // ---- Fast pass -----------------------------------------------------------

  /** The yes/no check of a schema, compiled once per schema object. */
  check(schema: Schema): Check {
    if (schema === false) return FAIL;
    if (!isRecord(schema)) return PASS;
    const known = this.#checks.get(schema);
    if (known !== undefined) return known;
    const f = this.facts(schema);
    const check = f.refOnly ? this.#refCheck(f, this.check(f.ref)) : this.#memoized(f.memoKey, this.#keywords(schema), f);
    this.#checks.set(schema, check);
    return check;
  }

  /**
   * The check of a validator's own schema, without the memo around it: the
   * validator looks up and remembers the value itself, under the same key.
   */
  rootCheck(schema: Schema): Check {
    if (!isRecord(schema)) return this.check(schema);
    const f = this.facts(schema);
    return f.refOnly ? this.#refCheck(f, this.#keywords(f.ref as Record<string, unknown>)) : this.#keywords(schema);
  }

  test(schema: Schema, value: unknown): boolean {
    return this.check(schema)(value);
  }

  /**
   * Memo entries are kept where sharing pays: for the types whose values are
   * met again in later stages, and for long arrays. Other schema-value pairs
   * are simply checked: looking a small record up costs about as much.
   */
  #memoized(key: object, keywords: Check, f: Facts): Check {
    const passed = this.passedUnder(key);
    if (this.#rememberedTargets.has(key)) {
      return (value) => {
        if (typeof value !== "object" || value === null || !isFrozenValue(value)) return keywords(value);
        if (this.known(key, value, passed)) return this.#recalled(value);
        const doubts = this.#doubts;
        if (!keywords(value)) return false;
        if (this.#doubts === doubts) this.remember(key, value, passed);
        return true;
      };
    }
    // Only an array can be remembered here; a schema no array passes needs no memo.
    if (f.types !== null && !f.types.includes("array")) return keywords;
    return (value) => {
      if (!Array.isArray(value) || value.length < REMEMBERED_ARRAY_LENGTH || !isFrozenValue(value)) return keywords(value);
      if (this.known(key, value, passed)) return this.#recalled(value);
      const doubts = this.#doubts;
      if (!keywords(value)) return false;
      if (this.#doubts === doubts) this.remember(key, value, passed);
      return true;
    };
  }

  /** The conjunction of a schema's keywords, without the memo around it. */
  #keywords(schema: Record<string, unknown>): Check {
    const known = this.#keywordChecks.get(schema);
    if (known !== undefined) return known;
    // A schema that reaches itself through references meets this stand-in
    // while it is compiled; it forwards to the finished check.
    let compiled: Check = FAIL;
    this.#keywordChecks.set(schema, (value) => compiled(value));
    compiled = all(this.#keywordParts(this.facts(schema)));
    this.#keywordChecks.set(schema, compiled);
    return compiled;
  }

  /** One check per keyword group, in the order the error pass reports them. */
  #keywordParts(f: Facts): Check[] {
    const parts: Check[] = [];
    if (f.ref !== undefined) parts.push(this.#refCheck(f, f.ref === UNRESOLVED ? PASS : this.check(f.ref)));
    if (f.types !== null) parts.push(typeCheck(f.types));
    if (f.hasConst) parts.push(constCheck(f.constValue));
    if (f.enumValues !== null) parts.push(enumCheck(f.enumValues));
    if (f.numeric) parts.push(this.#numberCheck(f));
    if (f.textual) parts.push(this.#stringCheck(f));
    if (f.arrayish) parts.push(this.#arrayCheck(f));
    if (f.objectish) parts.push(this.#objectCheck(f));
    if (f.not !== undefined) {
      const not = this.check(f.not);
      parts.push((value) => !not(value));
    }
    if (f.anyOf !== null) {
      const branches = f.anyOf.map((b) => this.check(b));
      const followed = this.#followed(f.anyOf);
      parts.push((value) => {
        for (let i = 0; i < branches.length; i++) {
          if (!branches[i]!(value)) continue;
          if (followed !== null) this.#doubtOtherBranches(followed, i, value);
          return true;
        }
        return false;
      });
    }
    if (f.oneOf !== null) {
      const branches = f.oneOf.map((b) => this.check(b));
      const followed = this.#followed(f.oneOf);
      parts.push((value) => {
        let passing = -1;
        for (let i = 0; i < branches.length; i++) {
          if (!branches[i]!(value)) continue;
          if (passing >= 0) return false;
          passing = i;
        }
        if (passing < 0) return false;
        if (followed !== null) this.#doubtOtherBranches(followed, passing, value);
        return true;
      });
    }
    if (f.allOf !== null) parts.push(all(f.allOf.map((b) => this.check(b))));
    if (f.ifSchema !== undefined) {
      const test = this.check(f.ifSchema);
      const then = f.thenSchema === undefined ? PASS : this.check(f.thenSchema);
      const otherwise = f.elseSchema === undefined ? PASS : this.check(f.elseSchema);
      parts.push((value) => (test(value) ? then(value) : otherwise(value)));
    }
    return parts;
  }

  /**
   * A reference's check with the rules of the typed strings it names: the
   * type referred to and each type a bare reference there leads on to, as
   * the string pass follows them.
   */
  #refCheck(f: Facts, target: Check): Check {
    if (this.#strings === undefined) return target;
    const rules: Array<(s: string) => boolean> = [];
    let refText: unknown = f.refText;
    for (let hops = 0; hops < MAX_REF_HOPS && typeof refText === "string" && refText.startsWith("#/$defs/"); hops++) {
      const name = refText.slice(8);
      const rule = this.#strings.rule(name);
      if (rule !== null) rules.push(rule);
      const next = Object.hasOwn(this.#table, name) ? this.#table[name] : undefined;
      refText = isRecord(next) && Object.keys(next).length === 1 ? next.$ref : undefined;
    }
    if (rules.length === 0) return target;
    return (value) => {
      if (!target(value)) return false;
      if (typeof value === "string") {
        for (const rule of rules) {
          if (!rule(value)) {
            this.#doubts++;
            break;
          }
        }
      }
      return true;
    };
  }

  /** Per branch, the string pass's walk of it; null when it checks nothing in any. */
  #followed(branches: readonly Schema[]): Array<((value: unknown, depth: number) => boolean) | null> | null {
    if (this.#strings === undefined) return null;
    const followed = branches.map((b) => this.#strings!.branchWalk(b));
    return followed.some((f) => f !== null) ? followed : null;
  }

  /**
   * The check says nothing of the strings in branches other than the one
   * that passed, and the string pass walks those it follows; they are
   * walked here as it would walk them.
   */
  #doubtOtherBranches(followed: ReadonlyArray<((value: unknown, depth: number) => boolean) | null>, passed: number, value: unknown): void {
    for (let i = 0; i < followed.length; i++) {
      if (i !== passed && followed[i] !== null && !followed[i]!(value, this.#depth)) {
        this.#doubts++;
        return;
      }
    }
  }

  /** One level down into items or members; past the nesting limit the string pass would refuse. */
  #descend(): void {
    if (++this.#depth > MAX_DEPTH && this.#strings !== undefined) this.#doubts++;
  }

  /**
   * A remembered pass, met again here. Its strings kept their rules; the
   * string pass could still refuse it for nesting unless it is a verified
   * value whose height keeps it within the limit from where it stands.
   */
  #recalled(value: object): true {
    if (this.#strings !== undefined) {
      const height = verifiedFrozenHeight(value);
      if (height < 0 || this.#depth + height > MAX_DEPTH) this.#doubts++;
    }
    return true;
  }

  /** A validator's own value found remembered. */
  recalledRoot(value: object): void {
    this.#recalled(value);
  }

  /** True when the string pass must run after the last passing validation. */
  doubtful(): boolean {
    return this.#strings === undefined || this.#doubts > 0;
  }

  /** True when nothing the string pass could see differently arose in the current validation. */
  undoubted(): boolean {
    return this.#doubts === 0;
  }

  #numberCheck(f: Facts): Check {
    const { minimum, maximum, exclusiveMinimum, exclusiveMaximum, multipleOf } = f;
    return (value) => {
      if (typeof value !== "number" || !Number.isFinite(value)) return true;
      if (minimum !== undefined && !(value >= minimum)) return false;
      if (maximum !== undefined && !(value <= maximum)) return false;
      if (exclusiveMinimum !== undefined && !(value > exclusiveMinimum)) return false;
      if (exclusiveMaximum !== undefined && !(value < exclusiveMaximum)) return false;
      return multipleOf === undefined || !this.#multipleFails(f, value);
    };
  }

  #stringCheck(f: Facts): Check {
    const lengths = f.minLength !== undefined || f.maxLength !== undefined;
    const pattern = f.pattern;
    const shortcut = f.patternShortcut;
    // Compiled on first use, so a pattern no string reaches is never built.
    let expression: RegExpLike | null = null;
    return (value) => {
      if (typeof value !== "string") return true;
      if (lengths && this.#lengthFailure(f, value) !== null) return false;
      if (pattern === undefined || (shortcut && printableAscii(value))) return true;
      expression ??= this.#pattern(pattern);
      return expression.test(value);
    };
  }

  #arrayCheck(f: Facts): Check {
    const { maxItems, minItems, uniqueItems } = f;
    const prefix = (f.prefixItems ?? []).map((s) => this.check(s));
    const items = f.items === undefined || f.items === true ? null : f.items === false ? FAIL : this.check(f.items);
    const noMore = f.items === false;
    const strings = this.#strings !== undefined;
    return (value) => {
      if (!Array.isArray(value)) return true;
      const n = value.length;
      if (maxItems !== undefined && n > maxItems) return false;
      if (minItems !== undefined && n < minItems) return false;
      const head = Math.min(prefix.length, n);
      this.#descend();
      try {
        for (let i = 0; i < head; i++) if (!prefix[i]!(value[i])) return false;
        if (noMore) {
          if (n > prefix.length) return false;
        } else if (items !== null) {
          // The string pass walks every item with the items schema, those under
          // prefixItems too, which this check does not.
          if (head > 0 && strings) this.#doubts++;
          for (let i = prefix.length; i < n; i++) if (!items(value[i])) return false;
        }
      } finally {
        this.#depth--;
      }
      return !uniqueItems || !hasDuplicate(value);
    };
  }

  #objectCheck(f: Facts): Check {
    const { maxProperties, minProperties, listed } = f;
    const counted = maxProperties !== undefined || minProperties !== undefined;
    const required = f.required ?? [];
    const closed = f.additional === false;
    const additional = f.additional === undefined || f.additional === true || closed ? null : this.check(f.additional);
    const keys = (f.properties ?? []).map(([k]) => k);
    const checks = (f.properties ?? []).map(([, sub]) => this.check(sub));
    // A verified record's kept key list is exactly its own keys, and it holds
    // no undefined member: what the count, required and closed checks and
    // the presence of each property ask of it follows from the list alone.
    // Records of one type share their list, so the answers for the last
    // list met are kept.
    let lastList: readonly string[] | null = null;
    let lastFits = false;
    let lastPresent: readonly boolean[] = [];
    const fitsList = (list: readonly string[]): boolean => {
      const n = list.length;
      if (maxProperties !== undefined && n > maxProperties) return false;
      if (minProperties !== undefined && n < minProperties) return false;
      for (let i = 0; i < required.length; i++) if (!list.includes(required[i]!)) return false;
      if (closed) for (let i = 0; i < n; i++) if (!listed.has(list[i]!)) return false;
      return true;
    };
    const properties = (value: Record<string, unknown>, present: readonly boolean[] | null): boolean => {
      this.#descend();
      try {
        for (let i = 0; i < keys.length; i++) {
          const k = keys[i]!;
          if ((present === null ? Object.hasOwn(value, k) : present[i]) && !checks[i]!(value[k])) return false;
        }
      } finally {
        this.#depth--;
      }
      return true;
    };
    return (value) => {
      if (!isRecord(value)) return true;
      const list = additional === null ? verifiedKeys(value) : null;
      if (list !== null && list.length <= SMALL_RECORD_KEYS) {
        if (list !== lastList) {
          lastFits = fitsList(list);
          lastPresent = keys.map((k) => list.includes(k));
          lastList = list;
        }
        return lastFits && properties(value, lastPresent);
      }
      // One list of the record's own keys serves the count and the closed
      // or additional check.
      const own = counted || closed || additional !== null ? keysOf(value) : null;
      if (counted) {
        const n = own!.length;
        if (maxProperties !== undefined && n > maxProperties) return false;
        if (minProperties !== undefined && n < minProperties) return false;
      }
      for (let i = 0; i < required.length; i++) {
        const k = required[i]!;
        if (!Object.hasOwn(value, k) || value[k] === undefined) return false;
      }
      if (closed || additional !== null) {
        for (let i = 0; i < own!.length; i++) {
          const k = own![i]!;
          if (listed.has(k)) continue;
          if (closed || !additional!(value[k])) return false;
        }
      }
      return properties(value, null);
    };
  }

  // ---- Error pass ----------------------------------------------------------

  explain(schema: Schema, value: unknown, at: string, path: string, out: Collector): boolean {
    if (schema === false) {
      out.add(at, path, "false schema", {}, "boolean schema is false");
      return false;
    }
    if (!isRecord(schema)) return true;
    const f = this.facts(schema);
    const before = out.count;
    const stop = () => out.full;
    if (f.ref !== undefined && f.ref !== UNRESOLVED) {
      this.explain(f.ref, value, at, f.refText, out);
      if (stop()) return false;
    }
    if (f.types !== null && !f.types.some((t) => typeMatches(t, value))) {
      out.add(at, `${path}/type`, "type", { type: f.typeParam }, `must be ${f.types.join(",")}`);
      if (stop()) return false;
    }
    if (f.hasConst && !deepEqual(value, f.constValue)) {
      out.add(at, `${path}/const`, "const", { allowedValue: f.constValue }, "must be equal to constant");
      if (stop()) return false;
    }
    if (f.enumValues !== null && !f.enumValues.some((e) => deepEqual(value, e))) {
      out.add(at, `${path}/enum`, "enum", { allowedValues: f.enumValues }, "must be equal to one of the allowed values");
      if (stop()) return false;
    }
    if (f.numeric && typeof value === "number" && Number.isFinite(value)) {
      const limits: Array<[string, number | undefined, string, (v: number, l: number) => boolean]> = [
        ["minimum", f.minimum, ">=", (v, l) => v >= l],
        ["maximum", f.maximum, "<=", (v, l) => v <= l],
        ["exclusiveMinimum", f.exclusiveMinimum, ">", (v, l) => v > l],
        ["exclusiveMaximum", f.exclusiveMaximum, "<", (v, l) => v < l],
      ];
      for (const [keyword, limit, comparison, holds] of limits) {
        if (limit === undefined || holds(value, limit)) continue;
        out.add(at, `${path}/${keyword}`, keyword, { comparison, limit }, `must be ${comparison} ${limit}`);
        if (stop()) return false;
      }
      if (this.#multipleFails(f, value)) {
        out.add(at, `${path}/multipleOf`, "multipleOf", { multipleOf: f.multipleOf }, `must be multiple of ${f.multipleOf}`);
        if (stop()) return false;
      }
    }
    if (f.textual && typeof value === "string") {
      const n = codePoints(value);
      if (f.maxLength !== undefined && n > f.maxLength) {
        out.add(at, `${path}/maxLength`, "maxLength", { limit: f.maxLength }, `must NOT have more than ${f.maxLength} characters`);
        if (stop()) return false;
      }
      if (f.minLength !== undefined && n < f.minLength) {
        out.add(at, `${path}/minLength`, "minLength", { limit: f.minLength }, `must NOT have fewer than ${f.minLength} characters`);
        if (stop()) return false;
      }
      if (f.pattern !== undefined && !this.#patternPasses(f, value)) {
        out.add(at, `${path}/pattern`, "pattern", { pattern: f.pattern }, `must match pattern "${f.pattern}"`);
        if (stop()) return false;
      }
    }
    if (f.arrayish && Array.isArray(value)) {
      if (f.maxItems !== undefined && value.length > f.maxItems) {
        out.add(at, `${path}/maxItems`, "maxItems", { limit: f.maxItems }, `must NOT have more than ${f.maxItems} items`);
        if (stop()) return false;
      }
      if (f.minItems !== undefined && value.length < f.minItems) {
        out.add(at, `${path}/minItems`, "minItems", { limit: f.minItems }, `must NOT have fewer than ${f.minItems} items`);
        if (stop()) return false;
      }
      const prefix = f.prefixItems?.length ?? 0;
      for (let i = 0; i < Math.min(prefix, value.length); i++) {
        this.explain((f.prefixItems as Schema[])[i], value[i], at + pointer(i), `${path}/prefixItems/${i}`, out);
        if (stop()) return false;
      }
      if (f.items === false && value.length > prefix) {
        out.add(at, `${path}/items`, "items", { limit: prefix }, `must NOT have more than ${prefix} items`);
        if (stop()) return false;
      } else if (f.items !== undefined && f.items !== true) {
        for (let i = prefix; i < value.length; i++) {
          this.explain(f.items, value[i], at + pointer(i), `${path}/items`, out);
          if (stop()) return false;
        }
      }
      const pair = f.uniqueItems ? duplicate(value) : null;
      if (pair !== null) {
        const [i, j] = pair;
        out.add(at, `${path}/uniqueItems`, "uniqueItems", { i, j }, `must NOT have duplicate items (items ## ${j} and ${i} are identical)`);
        if (stop()) return false;
      }
    }
    if (f.objectish && isRecord(value)) {
      const n = f.maxProperties !== undefined || f.minProperties !== undefined ? keysOf(value).length : 0;
      if (f.maxProperties !== undefined && n > f.maxProperties) {
        out.add(at, `${path}/maxProperties`, "maxProperties", { limit: f.maxProperties }, `must NOT have more than ${f.maxProperties} properties`);
        if (stop()) return false;
      }
      if (f.minProperties !== undefined && n < f.minProperties) {
        out.add(at, `${path}/minProperties`, "minProperties", { limit: f.minProperties }, `must NOT have fewer than ${f.minProperties} properties`);
        if (stop()) return false;
      }
      for (const k of f.required ?? []) {
        if (Object.hasOwn(value, k) && value[k] !== undefined) continue;
        out.add(at, `${path}/required`, "required", { missingProperty: k }, `must have required property '${k}'`);
        if (stop()) return false;
      }
      if (f.additional !== undefined && f.additional !== true) {
        for (const k of keysOf(value)) {
          if (f.listed.has(k)) continue;
          if (f.additional === false) {
            out.add(at, `${path}/additionalProperties`, "additionalProperties", { additionalProperty: k }, "must NOT have additional properties");
          } else this.explain(f.additional, value[k], at + pointer(k), `${path}/additionalProperties`, out);
          if (stop()) return false;
        }
      }
      for (const [k, sub] of f.properties ?? []) {
        if (!Object.hasOwn(value, k)) continue;
        this.explain(sub, value[k], at + pointer(k), `${path}/properties/${pointer(k).slice(1)}`, out);
        if (stop()) return false;
      }
    }
    if (f.not !== undefined && this.test(f.not, value)) {
      out.add(at, `${path}/not`, "not", {}, "must NOT be valid");
      if (stop()) return false;
    }
    if (f.anyOf !== null && !f.anyOf.some((b) => this.test(b, value))) {
      for (let i = 0; i < f.anyOf.length && !stop(); i++) this.explain(f.anyOf[i], value, at, `${path}/anyOf/${i}`, out);
      if (stop()) return false;
      out.add(at, `${path}/anyOf`, "anyOf", {}, "must match a schema in anyOf");
      if (stop()) return false;
    }
    if (f.oneOf !== null) {
      const passing: number[] = [];
      f.oneOf.forEach((b, i) => {
        if (this.test(b, value)) passing.push(i);
      });
      if (passing.length === 0) {
        for (let i = 0; i < f.oneOf.length && !stop(); i++) this.explain(f.oneOf[i], value, at, `${path}/oneOf/${i}`, out);
        if (stop()) return false;
      }
      if (passing.length !== 1) {
        out.add(at, `${path}/oneOf`, "oneOf", { passingSchemas: passing.length > 1 ? passing : null }, "must match exactly one schema in oneOf");
        if (stop()) return false;
      }
    }
    for (let i = 0; i < (f.allOf?.length ?? 0); i++) {
      this.explain((f.allOf as Schema[])[i], value, at, `${path}/allOf/${i}`, out);
      if (stop()) return false;
    }
    if (f.ifSchema !== undefined) {
      const which = this.test(f.ifSchema, value) ? "then" : "else";
      const branch = which === "then" ? f.thenSchema : f.elseSchema;
      if (branch !== undefined && !this.test(branch, value)) {
        this.explain(branch, value, at, `${path}/${which}`, out);
        if (stop()) return false;
        out.add(at, `${path}/if`, "if", { failingKeyword: which }, `must match "${which}" schema`);
        if (stop()) return false;
      }
    }
    return out.count === before;
  }
}

/** The error list of one validation; in first-only mode it is full after one record. */
class Collector {
  readonly errors: SchemaError[] = [];
  readonly #all: boolean;

  constructor(all: boolean) {
    this.#all = all;
  }

  get count(): number {
    return this.errors.length;
  }

  get full(): boolean {
    return !this.#all && this.errors.length > 0;
  }

  add(instancePath: string, schemaPath: string, keyword: string, params: Record<string, unknown>, message: string): void {
    if (this.full) return;
    this.errors.push({ instancePath, schemaPath, keyword, params, message });
  }
}

function createCaches(): SharedCaches {
  return { patterns: new Map(), facts: new WeakMap(), passed: new WeakMap(), keys: new Map() };
}

function buildValidator(schema: Schema, interpreter: Interpreter, options: ValidatorOptions): Validator {
  const allErrors = options.allErrors ?? true;
  const cacheImmutable = options.cacheImmutable ?? true;
  const check = interpreter.rootCheck(schema);
  const memoKey = isRecord(schema) ? interpreter.facts(schema).memoKey : null;
  const passed = memoKey === null ? null : interpreter.passedUnder(memoKey);
  const validator = ((value: unknown): boolean => {
    const frozen = cacheImmutable && memoKey !== null && typeof value === "object" && value !== null && isFrozenValue(value);
    interpreter.begin();
    try {
      if (frozen && interpreter.known(memoKey, value, passed!)) {
        interpreter.recalledRoot(value);
        validator.stringsChecked = !interpreter.doubtful();
        validator.errors = null;
        return true;
      }
      if (check(value)) {
        validator.stringsChecked = !interpreter.doubtful();
        if (frozen && interpreter.undoubted()) interpreter.remember(memoKey, value, passed!);
        validator.errors = null;
        return true;
      }
    } finally {
      interpreter.end();
    }
    validator.stringsChecked = false;
    const out = new Collector(allErrors);
    interpreter.explain(schema, value, "", "#", out);
    validator.errors = out.errors;
    return false;
  }) as Validator;
  validator.errors = null;
  validator.stringsChecked = false;
  validator.vouch = (value: object): void => {
    if (cacheImmutable && memoKey !== null && isVerifiedFrozen(value)) interpreter.remember(memoKey, value, passed!);
  };
  return validator;
}

/** A validator of `schema`, whose references resolve in `schemaTable`. */
function createValidator(
  schema: Schema,
  schemaTable: SchemaTable,
  options: ValidatorOptions = {},
  sharedCaches: SharedCaches = createCaches(),
): Validator {
  return buildValidator(schema, new Interpreter(schemaTable, options, sharedCaches), options);
}

/** One validator per name, each of the schema {$ref: "#/$defs/<name>"}, sharing all caches. */
function createValidators(
  schemaTable: SchemaTable,
  names: readonly string[],
  options: ValidatorOptions = {},
): Readonly<Record<string, Validator>> {
  const interpreter = new Interpreter(schemaTable, options, createCaches());
  const out: Record<string, Validator> = Object.create(null) as Record<string, Validator>;
  for (const name of names) out[name] = buildValidator({ $ref: `#/$defs/${name}` }, interpreter, options);
  return Object.freeze(out);
}

export { createValidator, createValidators, createCaches, deepEqual };
export type { Schema, SchemaTable, SchemaError, Validator, ValidatorOptions, SharedCaches, RegExpLike };
