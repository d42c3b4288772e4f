// Registration of every addressable object of a document, in the canonical
// order that is also the order of the graph's nodes: the asset, its owned
// collections, its declarations, each judgment with everything it owns, the
// examples' results, and the manifest's revisions.

import { ASSET_COLLECTIONS, isRecord, type JsonRecord, type ManifestView, type Payload, type Ref, type RefKind } from "./model";
import { fail } from "../base/refusal";
import { createRegistry, type Registry } from "./registry";

const CORE_INVALID = "READ_CORE_INVALID";
const ALWAYS = Object.freeze({ kind: "always" as const });

function idOf(value: JsonRecord, path: string): string {
  if (typeof value.id !== "string") fail(CORE_INVALID, { field: path, subject: "" });
  return value.id;
}

/** The members of an array, holes for anything that is not a record, so paths keep their indexes. */
function itemsOf(value: unknown): Array<JsonRecord | null> {
  return Array.isArray(value) ? value.map((item: unknown) => (isRecord(item) ? item : null)) : [];
}

/** The values of a declaration {state "provided", value [...]}; none for any other state. */
function declared(declaration: unknown): Array<JsonRecord | null> {
  if (!isRecord(declaration) || declaration.state !== "provided") return [];
  return itemsOf(declaration.value);
}

/**
 * Registers boundaries, exceptions (with the replacement boundary of a
 * "replace_limit" exception) and misuse warnings under one owner.
 */
function registerDeclarations(
  registry: Registry,
  owner: Ref,
  judgmentId: string | null,
  groups: {
    boundaries: [Array<JsonRecord | null>, string];
    exceptions: [Array<JsonRecord | null>, string];
    misuse: [Array<JsonRecord | null>, string];
  },
): void {
  const [boundaries, boundaryPath] = groups.boundaries;
  boundaries.forEach((boundary, i) => {
    if (boundary === null) return;
    const path = `${boundaryPath}/${i}`;
    registry.add({ kind: "boundary", id: idOf(boundary, path) }, owner, boundary, judgmentId, path, ALWAYS);
  });
  const [exceptions, exceptionPath] = groups.exceptions;
  exceptions.forEach((exception, i) => {
    if (exception === null) return;
    const path = `${exceptionPath}/${i}`;
    const id = idOf(exception, path);
    const exceptionRef: Ref = { kind: "exception", id };
    registry.add(exceptionRef, owner, exception, judgmentId, path);
    const effect = exception.effect;
    if (isRecord(effect) && effect.kind === "replace_limit" && isRecord(effect.replacement)) {
      const replacementPath = `${path}/effect/replacement`;
      registry.add(
        { kind: "boundary", id: idOf(effect.replacement, replacementPath) },
        exceptionRef,
        effect.replacement,
        judgmentId,
        replacementPath,
        { kind: "exception", exception_ref: id },
      );
    }
  });
  const [misuse, misusePath] = groups.misuse;
  misuse.forEach((warning, i) => {
    if (warning === null) return;
    const path = `${misusePath}/${i}`;
    registry.add({ kind: "misuse", id: idOf(warning, path) }, owner, warning, judgmentId, path);
  });
}

function registerList(
  registry: Registry,
  kind: RefKind,
  values: Array<JsonRecord | null>,
  owner: Ref,
  judgmentId: string | null,
  base: string,
): void {
  values.forEach((value, i) => {
    if (value === null) return;
    const path = `${base}/${i}`;
    registry.add({ kind, id: idOf(value, path) }, owner, value, judgmentId, path);
  });
}

function registerJudgment(registry: Registry, judgment: JsonRecord, index: number): void {
  const base = `/payload/judgments/${index}`;
  const id = idOf(judgment, base);
  const self: Ref = { kind: "judgment", id };
  registry.add(self, registry.assetRef, judgment, id, base);
  if (isRecord(judgment.result_contract)) {
    const path = `${base}/result_contract`;
    registry.add({ kind: "contract", id: idOf(judgment.result_contract, path) }, self, judgment.result_contract, id, path);
  }
  if (isRecord(judgment.result)) registry.add({ kind: "result", id }, self, judgment.result, id, `${base}/result`);
  const method = isRecord(judgment.method) ? judgment.method : {};
  registerList(registry, "component", itemsOf(method.components), self, id, `${base}/method/components`);
  registerList(registry, "unit", itemsOf(method.units), self, id, `${base}/method/units`);
  if (isRecord(method.plan)) {
    const path = `${base}/method/plan`;
    const plan: Ref = { kind: "plan", id: idOf(method.plan, path) };
    registry.add(plan, self, method.plan, id, path);
    registerList(registry, "plan_node", itemsOf(method.plan.nodes), plan, id, `${path}/nodes`);
  }
  const rule = judgment.formation_rule;
  if (isRecord(rule) && isRecord(rule.policy)) {
    const path = `${base}/formation_rule/policy`;
    const policy: Ref = { kind: "policy", id: idOf(rule.policy, path) };
    registry.add(policy, self, rule.policy, id, path);
    registerList(registry, "branch_entry", itemsOf(rule.policy.entries), policy, id, `${path}/entries`);
    registerList(registry, "candidate", itemsOf(rule.policy.candidates), policy, id, `${path}/candidates`);
  }
  registerDeclarations(registry, self, id, {
    boundaries: [declared(judgment.boundaries), `${base}/boundaries/value`],
    exceptions: [declared(judgment.exceptions), `${base}/exceptions/value`],
    misuse: [declared(judgment.misuse), `${base}/misuse/value`],
  });
}

/** A registry holding every object of the document, in canonical order, without edges. */
function registerDocument(manifest: ManifestView, payload: Payload): Registry {
  const registry = createRegistry(manifest, payload);
  const asset = registry.assetRef;
  registry.add(asset, asset, payload, null, "/payload");
  for (const [kind, member] of ASSET_COLLECTIONS) {
    registerList(registry, kind, itemsOf(payload[member]), asset, null, `/payload/${member}`);
  }
  const declarations = isRecord(payload.declarations) ? payload.declarations : {};
  registerDeclarations(registry, asset, null, {
    boundaries: [declared(declarations.boundaries), "/payload/declarations/boundaries/value"],
    exceptions: [itemsOf(payload.exceptions), "/payload/exceptions"],
    misuse: [itemsOf(payload.misuse), "/payload/misuse"],
  });
  itemsOf(payload.judgments).forEach((judgment, i) => {
    if (judgment !== null) registerJudgment(registry, judgment, i);
  });
  itemsOf(payload.examples).forEach((example, i) => {
    if (example === null) return;
    const path = `/payload/examples/${i}`;
    const owner: Ref = { kind: "example", id: idOf(example, path) };
    registerList(registry, "example_result", itemsOf(example.results), owner, null, `${path}/results`);
  });
  const history = isRecord(manifest.history) ? manifest.history : {};
  registerList(registry, "revision", itemsOf(history.entries), asset, null, "/manifest/history/entries");
  return registry;
}

export { registerDocument };
