// The object registry of one document: every addressable object registered
// once under its reference, in canonical order, with the edges the structure
// checks draw between objects. Closures over mandatory edges are ascending
// lists of registration indexes.

import { canonicalJson } from "../codec/canonical";
import type { Activation, AssetIdentity, JsonRecord, ManifestView, Payload, Ref, RefKind } from "./model";
import { fail } from "../base/refusal";
import { plainString } from "./ir-identity";

const CORE_INVALID = "READ_CORE_INVALID";

/** One registered object. */
interface RegisteredRecord {
  readonly index: number;
  readonly target: Ref;
  /**
   * The canonical text of `target` when its kind and id are strings that need
   * no escape (nearly always), written from the two strings as they were
   * registered; null otherwise.
   */
  readonly targetText: string | null;
  readonly owner: Ref;
  readonly value: JsonRecord;
  /** The judgment that owns the object, directly or through its owners; null for asset-owned objects. */
  readonly judgmentId: string | null;
  readonly path: string;
  readonly activation: Activation | null;
}

/** What is recorded for one (source, target) pair. */
interface EdgeRecord {
  readonly target: number;
  mandatory: boolean;
  /** Declared role (null for none) → mandatory flag, OR-ed over repeated links. */
  readonly roles: Map<string | null, boolean>;
}

interface UnresolvedExternal {
  readonly source: Ref;
  readonly target: Ref;
  mandatory: boolean;
}

interface Registry {
  readonly asset: AssetIdentity;
  /** The reference of the asset's own record: kind "asset", id the manifest's `asset_uid`. */
  readonly assetRef: Ref;
  readonly records: readonly RegisteredRecord[];
  /** Registers an object; a second object with the same identity refuses the document. */
  add(target: Ref, owner: Ref, value: JsonRecord, judgmentId: string | null, path: string, activation?: Activation | null): RegisteredRecord;
  /** The registered record of a local reference, or undefined (also for external ones). */
  get(ref: Ref): RegisteredRecord | undefined;
  /**
   * Draws an edge. A local target must be registered and of an allowed kind
   * (an empty list allows any); an external one is recorded as unresolved.
   */
  link(source: Ref, target: Ref, mandatory: boolean, kinds: readonly RefKind[], path: string, role?: string | null): void;
  /** Records reachable over mandatory edges from the starts, in registration order. */
  closure(starts: readonly Ref[]): RegisteredRecord[];
  /** Indexes of the records reachable over mandatory edges from the start indexes, ascending. */
  closureOf(starts: readonly number[]): number[];
  /** Targets of one record's edges, in the order they were first linked. */
  edgesOf(index: number): readonly EdgeRecord[];
  /** The identity key of a reference: canonical JSON of [asset or null, kind, id]. */
  identity(ref: Ref): string;
  /** True when the reference names an object of another document. */
  qualified(ref: Ref): boolean;
  readonly unresolvedExternal: readonly UnresolvedExternal[];
}

/**
 * A registry for one document. `manifest` supplies the asset's own node
 * identity; `payload.asset` is the identity other references compare with.
 */
function createRegistry(manifest: ManifestView, payload: Payload): Registry {
  const asset = payload.asset;
  const assetKey = canonicalJson(asset);
  const records: RegisteredRecord[] = [];
  const byIdentity = new Map<string, number>();
  const edges: EdgeRecord[][] = [];
  const edgeIndex: Array<Map<number, EdgeRecord>> = [];
  const unresolved: UnresolvedExternal[] = [];
  const unresolvedIndex = new Map<string, UnresolvedExternal>();
  const memo = new Map<number, readonly number[]>();
  /** Per record index, the mark of the last walk that met it. */
  let marks = new Int32Array(0);
  let generation = 0;
  const assetRef: Ref = Object.freeze({ kind: "asset", id: manifest.asset_uid });

  function qualified(ref: Ref): boolean {
    return ref.asset !== undefined && canonicalJson(ref.asset) !== assetKey;
  }

  function identity(ref: Ref): string {
    const asset = qualified(ref) ? ref.asset : null;
    const kind = ref.kind;
    const id = ref.id;
    if (asset === null) {
      // The common local reference: its two strings written directly when
      // they need no escape, as the canonical writer would write them.
      const kindText = plainString(kind);
      const idText = kindText === null ? null : plainString(id);
      if (idText !== null) return `[null,${kindText},${idText}]`;
    }
    return canonicalJson([asset, kind, id]);
  }

  function add(
    target: Ref,
    owner: Ref,
    value: JsonRecord,
    judgmentId: string | null,
    path: string,
    activation: Activation | null = null,
  ): RegisteredRecord {
    const kind = target.kind;
    const id = target.id;
    // The key and the reference text share the two strings' plain texts.
    const kindText = plainString(kind);
    const idText = kindText === null ? null : plainString(id);
    const key = idText !== null && !qualified(target) ? `[null,${kindText},${idText}]` : identity(target);
    if (byIdentity.has(key)) fail(CORE_INVALID, { field: path, subject: id });
    const record: RegisteredRecord = Object.freeze({
      index: records.length,
      target: { kind, id },
      targetText: idText === null ? null : `{"id":${idText},"kind":${kindText}}`,
      owner: { kind: owner.kind, id: owner.id },
      value,
      judgmentId,
      path,
      activation,
    });
    byIdentity.set(key, record.index);
    memo.clear();
    records.push(record);
    edges.push([]);
    edgeIndex.push(new Map());
    return record;
  }

  function get(ref: Ref): RegisteredRecord | undefined {
    if (qualified(ref)) return undefined;
    const index = byIdentity.get(identity(ref));
    return index === undefined ? undefined : records[index];
  }

  function link(
    source: Ref,
    target: Ref,
    mandatory: boolean,
    kinds: readonly RefKind[],
    path: string,
    role: string | null = null,
  ): void {
    const from = get(source);
    if (from === undefined) return fail(CORE_INVALID, { field: path, subject: source.id });
    if (qualified(target)) {
      const key = `${identity(source)}\u0000${identity(target)}`;
      const known = unresolvedIndex.get(key);
      if (known !== undefined) known.mandatory ||= mandatory;
      else {
        const entry: UnresolvedExternal = {
          source: { kind: from.target.kind, id: from.target.id },
          target: { kind: target.kind, id: target.id, asset: target.asset! },
          mandatory,
        };
        unresolvedIndex.set(key, entry);
        unresolved.push(entry);
      }
      return;
    }
    const to = get(target);
    if (to === undefined || (kinds.length > 0 && !kinds.includes(to.target.kind))) {
      return fail(CORE_INVALID, { field: path, subject: target.id });
    }
    let edge = edgeIndex[from.index]!.get(to.index);
    if (edge === undefined) {
      edge = { target: to.index, mandatory: false, roles: new Map() };
      edgeIndex[from.index]!.set(to.index, edge);
      edges[from.index]!.push(edge);
    }
    if (mandatory && !edge.mandatory) memo.clear();
    edge.mandatory ||= mandatory;
    edge.roles.set(role, (edge.roles.get(role) ?? false) || mandatory);
  }

  /**
   * The indexes reachable over mandatory edges from `start`, ascending,
   * remembered until the registry changes. Most closures hold a few records
   * of thousands, so they are kept as lists rather than bit sets.
   */
  function reach(start: number): readonly number[] {
    const known = memo.get(start);
    if (known !== undefined) return known;
    const seen = stamp();
    const out = [start];
    const stack = [start];
    marks[start] = seen;
    while (stack.length > 0) {
      const at = stack.pop()!;
      for (const edge of edges[at]!) {
        if (!edge.mandatory || marks[edge.target] === seen) continue;
        marks[edge.target] = seen;
        out.push(edge.target);
        stack.push(edge.target);
      }
    }
    out.sort(ascending);
    memo.set(start, out);
    return out;
  }

  /** A fresh mark for a walk: `marks` holds it for the indexes met. */
  function stamp(): number {
    if (marks.length < records.length) marks = new Int32Array(Math.max(records.length, marks.length * 2));
    generation += 1;
    return generation;
  }

  function closureOf(starts: readonly number[]): number[] {
    let union: readonly number[] = [];
    for (const start of starts) union = unite(union, reach(start));
    return union === memo.get(starts[0]!) ? [...union] : (union as number[]);
  }

  function closure(starts: readonly Ref[]): RegisteredRecord[] {
    const indexes = starts.map((start) => {
      const record = get(start);
      if (record === undefined) fail(CORE_INVALID, { field: "/payload", subject: start.id });
      return record.index;
    });
    return closureOf(indexes).map((index) => records[index]!);
  }

  return {
    asset,
    assetRef,
    records,
    add,
    get,
    link,
    closure,
    closureOf,
    edgesOf: (index) => edges[index] ?? [],
    identity,
    qualified,
    unresolvedExternal: unresolved,
  };
}

const ascending = (a: number, b: number): number => a - b;

/** The union of two ascending lists of indexes, ascending; `b` itself when `a` is empty. */
function unite(a: readonly number[], b: readonly number[]): readonly number[] {
  if (a.length === 0) return b;
  const out: number[] = [];
  let i = 0;
  let j = 0;
  while (i < a.length && j < b.length) {
    const x = a[i]!;
    const y = b[j]!;
    if (x <= y) {
      out.push(x);
      i += 1;
      if (x === y) j += 1;
    } else {
      out.push(y);
      j += 1;
    }
  }
  while (i < a.length) out.push(a[i++]!);
  while (j < b.length) out.push(b[j++]!);
  return out;
}

export { createRegistry };
export type { Registry, RegisteredRecord, EdgeRecord, UnresolvedExternal };
