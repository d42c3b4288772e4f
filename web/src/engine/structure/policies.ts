// Static checks of a rule judgment's conditional policy: entries that emit
// candidates or plan outputs under conditions, with explicit match, combine,
// conflict, no-match and undetermined dispositions. Also the partial results
// of examples, which name a policy's entries as confirmed or pending.
// Nothing here evaluates a condition.

import { canonicalJson } from "../codec/canonical";
import { compatible, isUInt, valueForContract } from "./contracts";
import { isRecord, recordsOf, type JsonRecord, type Ref } from "../model/model";
import { endpointOf, supplyKey, type PlanModel } from "./plans";
import { check, refTo, type JudgmentEntry, type StructureContext } from "./structure-context";

/** A producer's identity: a candidate, or (node, port, field path) of an output. */
function producerKey(value: unknown): string {
  if (!isRecord(value)) return "";
  if (value.kind === "candidate" || typeof value.candidate_ref === "string") return canonicalJson(["candidate", value.candidate_ref]);
  const endpoint = isRecord(value.from) ? value.from : value;
  const path = Array.isArray(endpoint.field_path) ? endpoint.field_path : [];
  return canonicalJson(["output", endpoint.node_ref, endpoint.port, path]);
}

function checkPolicy(context: StructureContext, entry: JudgmentEntry, model: PlanModel | null): void {
  const { registry } = context;
  const rule = entry.value.formation_rule as JsonRecord;
  const policy = rule.policy as JsonRecord;
  const path = `${entry.path}/formation_rule/policy`;
  const self: Ref = { kind: "policy", id: String(policy.id) };

  registry.link(self, refTo("contract", policy.result_contract_ref, path), true, ["contract"], path);
  const resultContract = context.contract(policy.result_contract_ref);
  check(compatible(resultContract, entry.value.result_contract as JsonRecord), path, self.id);
  const candidates = recordsOf(policy.candidates);
  check(new Set(candidates.map((candidate) => candidate.id)).size === candidates.length, path, self.id);
  const candidateById = new Map(candidates.map((candidate) => [candidate.id, candidate]));
  for (const candidate of candidates) {
    const ref: Ref = { kind: "candidate", id: String(candidate.id) };
    registry.link(ref, refTo("contract", candidate.contract_ref, path), true, ["contract"], path);
    check(valueForContract(candidate.value, context.contract(candidate.contract_ref)), path, ref.id);
  }

  const combine = isRecord(policy.combine) ? policy.combine : undefined;
  const producers: Array<{ key: string; contract: JsonRecord | undefined; node?: string }> = [];
  const entries = recordsOf(policy.entries);
  for (const item of entries) {
    const ref: Ref = { kind: "branch_entry", id: String(item.id) };
    registry.link(self, ref, true, ["branch_entry"], path);
    registry.link(ref, refTo("condition", item.when, path), true, ["condition"], path);
    const then = isRecord(item.then) ? item.then : {};
    if (then.kind === "candidate") {
      const candidate = candidateById.get(then.candidate_ref);
      check(candidate !== undefined, path, ref.id);
      registry.link(ref, { kind: "candidate", id: String(candidate.id) }, true, ["candidate"], path);
      producers.push({ key: producerKey(then), contract: context.contract(candidate.contract_ref) });
    } else {
      check(then.kind === "output" && model !== null, path, ref.id);
      const from = endpointOf(then.from, path);
      const node = model.nodes.get(from.node);
      check(node !== undefined, path, ref.id);
      const contract = context.contract(then.contract_ref);
      check(compatible(model.produced(from), contract), path, ref.id);
      const isMerge = combine?.kind === "authored" && combine.merge_node_ref === from.node;
      check(!(node.kind === "branch" && node.policy_ref === policy.id) && !isMerge, path, ref.id);
      for (const branch of model.nodes.values()) {
        if (branch.kind !== "branch" || branch.policy_ref !== policy.id) continue;
        check(canonicalJson(model.round(from.node)) === canonicalJson(model.round(String(branch.id))), path, ref.id);
        model.edges.push([from.node, String(branch.id)]);
      }
      registry.link(ref, model.ref(from.node), true, ["plan_node"], path);
      registry.link(ref, refTo("contract", then.contract_ref, path), true, ["contract"], path);
      producers.push({ key: producerKey(then), contract, node: from.node });
    }
  }

  const undetermined = isRecord(policy.on_undetermined) ? policy.on_undetermined : {};
  if (policy.match === "first_match") {
    check(combine === undefined && undetermined.kind === "defer", path, self.id);
    check(producers.every((producer) => compatible(producer.contract, resultContract)), path, self.id);
  } else {
    check(policy.match === "all_matches" && combine !== undefined, path, self.id);
  }
  if (policy.match === "first_match" || combine?.order === "priority") {
    check(entries.every((item) => isUInt(item.priority)), path, self.id);
    check(new Set(entries.map((item) => item.priority)).size === entries.length, path, self.id);
  }

  const known = new Set(producers.map((producer) => producer.key));
  const exclusive = Array.isArray(policy.exclusive_sets) ? policy.exclusive_sets : [];
  for (const set of exclusive) {
    check(Array.isArray(set), path, self.id);
    const keys = set.map(producerKey);
    check(keys.length >= 2 && new Set(keys).size === keys.length && keys.every((key) => known.has(key)), path, self.id);
  }

  const noMatch = isRecord(policy.on_no_match) ? policy.on_no_match : {};
  if (noMatch.kind !== "disposition") {
    registry.link(self, refTo("contract", noMatch.contract_ref, path), true, ["contract"], path);
    const contract = context.contract(noMatch.contract_ref);
    check(compatible(contract, resultContract) && valueForContract(noMatch.value, contract), path, self.id);
  }

  if (combine?.kind === "collect") {
    registry.link(self, refTo("contract", combine.item_contract_ref, path), true, ["contract"], path);
    const item = context.contract(combine.item_contract_ref)!;
    const shape = isRecord(resultContract?.shape) ? resultContract.shape : {};
    check(shape.kind === "list" && canonicalJson(shape.item_shape) === canonicalJson(item.shape), path, self.id);
    check(shape.minimum === 0 && resultContract!.minimum === shape.minimum && resultContract!.maximum === shape.maximum, path, self.id);
    check(shape.maximum === null || (isUInt(shape.maximum) && shape.maximum >= entries.length), path, self.id);
    check(producers.every((producer) => compatible(producer.contract, item)), path, self.id);
    if (undetermined.kind === "partial") check(exclusive.length === 0, path, self.id);
  } else if (combine?.kind === "authored") {
    check(model !== null && undetermined.kind === "defer", path, self.id);
    const branches = [...model.nodes.values()].filter((node) => node.kind === "branch" && node.policy_ref === policy.id);
    check(branches.length === 1, path, self.id);
    const branch = String(branches[0]!.id);
    const merge = String(combine.merge_node_ref);
    check(model.nodes.get(merge)?.kind === "use" && model.parent.get(merge) === branch, path, self.id);
    const inputs = model.inputs(merge);
    const input = inputs?.get(String(combine.input_port));
    check(isRecord(input) && input.kind === "emission_list" && input.policy_ref === policy.id, path, self.id);
    const outputs = model.outputs(merge);
    check(outputs !== null && outputs.has(String(combine.output_port)), path, self.id);
    check(compatible(outputs.get(String(combine.output_port)), resultContract), path, self.id);
    const key = supplyKey(merge, String(combine.input_port));
    model.supplies.set(key, [...(model.supplies.get(key) ?? []), "policy"]);
    model.edges.push([merge, branch]);
    for (const producer of producers) if (producer.node !== undefined) model.edges.push([producer.node, merge]);
  }
  if (undetermined.kind === "partial") {
    check(policy.match === "all_matches" && combine?.kind === "collect", path, self.id);
  }
}

/** A partial example result: pending and confirmed entries of a collecting policy. */
function checkPartialResult(context: StructureContext, self: Ref, result: JsonRecord, examplePath: string): void {
  const { registry } = context;
  const outcome = isRecord(result.outcome) ? result.outcome : result;
  registry.link(self, refTo("policy", outcome.policy_ref, examplePath), true, ["policy"], examplePath);
  const policy = context.find("policy", outcome.policy_ref)!.value;
  const combine = isRecord(policy.combine) ? policy.combine : {};
  const undetermined = isRecord(policy.on_undetermined) ? policy.on_undetermined : {};
  check(policy.match === "all_matches" && combine.kind === "collect" && undetermined.kind === "partial", examplePath, self.id);
  check(outcome.item_contract_ref === combine.item_contract_ref, examplePath, self.id);
  registry.link(self, refTo("contract", outcome.item_contract_ref, examplePath), true, ["contract"], examplePath);
  const item = context.contract(outcome.item_contract_ref);

  const entries = recordsOf(policy.entries);
  const byId = new Map(entries.map((entry) => [entry.id, entry]));
  const candidates = new Map(recordsOf(policy.candidates).map((candidate) => [candidate.id, candidate]));
  const byPriority = combine.order === "priority";
  const position = (id: unknown): number => {
    const at = entries.findIndex((entry) => entry.id === id);
    return byPriority ? Number(entries[at]!.priority) : at;
  };

  const pending = Array.isArray(outcome.pending) ? outcome.pending : [];
  check(pending.length > 0 && new Set(pending).size === pending.length, examplePath, self.id);
  const named = new Set<unknown>();
  for (const id of pending) {
    check(byId.has(id), examplePath, self.id);
    registry.link(self, { kind: "branch_entry", id: String(id) }, true, ["branch_entry"], examplePath);
    named.add(id);
  }

  const values = new Map<string, string>();
  let previousFirst = -Infinity;
  for (const emission of recordsOf(outcome.confirmed)) {
    check(valueForContract(emission.value, item), examplePath, self.id);
    const producer = producerKey(emission.producer);
    const value = canonicalJson(emission.value);
    const seen = values.get(producer);
    check(seen === undefined || (seen === value && combine.duplicates !== "producer_identity"), examplePath, self.id);
    values.set(producer, value);
    const refs = Array.isArray(emission.entry_refs) ? emission.entry_refs : [];
    check(refs.length > 0 && (combine.duplicates !== "preserve" || refs.length === 1), examplePath, self.id);
    let last = -Infinity;
    for (const id of refs) {
      const entry = byId.get(id);
      check(entry !== undefined && !named.has(id), examplePath, self.id);
      registry.link(self, { kind: "branch_entry", id: String(id) }, true, ["branch_entry"], examplePath);
      named.add(id);
      const then = isRecord(entry.then) ? entry.then : {};
      check(producerKey(then) === producer, examplePath, self.id);
      if (then.kind === "candidate") check(canonicalJson(candidates.get(then.candidate_ref)?.value) === value, examplePath, self.id);
      const at = position(id);
      check(at > last, examplePath, self.id);
      last = at;
    }
    const first = position(refs[0]);
    check(first > previousFirst, examplePath, self.id);
    previousFirst = first;
  }
}

export { checkPolicy, checkPartialResult };
