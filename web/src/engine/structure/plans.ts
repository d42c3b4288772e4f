// Static checks of a composite method's plan: a tree of unit uses, judgment
// uses, sequences, parallels, branches and feedback rounds with typed data
// flow between their ports. `openPlan` checks the tree, the ports, the input
// bindings, the links and the feedback nodes and returns the plan's model;
// the judgment's conditional policy is checked against that model next; then
// `closePlan` checks that every input is supplied, that data flows without a
// cycle into a covered result, and which methods contribute.

import { canonicalJson } from "../codec/canonical";
import { compatible, covers, isEmissionList, project, valueForContract } from "./contracts";
import { isRecord, recordsOf, type JsonRecord, type Ref } from "../model/model";
import { check, type JudgmentEntry, type StructureContext } from "./structure-context";

type Ports = ReadonlyMap<string, JsonRecord | undefined> | null;

interface Endpoint {
  readonly node: string;
  readonly port: string;
  readonly path: readonly string[];
}

interface PlanModel {
  readonly judgment: JudgmentEntry;
  readonly plan: JsonRecord;
  readonly path: string;
  readonly nodes: ReadonlyMap<string, JsonRecord>;
  readonly parent: ReadonlyMap<string, string>;
  /** Data edges producer → consumer, by node id; policies add their own. */
  readonly edges: Array<readonly [string, string]>;
  /** Supplied field paths of each (node, input port); "policy" marks the emission list. */
  readonly supplies: Map<string, Array<readonly string[] | "policy">>;
  ref(id: string): Ref;
  inputs(id: string): Ports;
  outputs(id: string): Ports;
  /** The enclosing feedback nodes of a node, nearest first. */
  round(id: string): string[];
  /** Whether `inner` lies in the subtree of `outer` (itself included). */
  within(inner: string, outer: string): boolean;
  /** The contract an output endpoint produces (undefined when unknown). */
  produced(endpoint: Endpoint): JsonRecord | undefined;
}

function endpointOf(value: unknown, field: string): Endpoint {
  check(isRecord(value) && typeof value.node_ref === "string" && typeof value.port === "string", field);
  const path = value.field_path === undefined ? [] : value.field_path;
  check(Array.isArray(path) && path.every((name) => typeof name === "string"), field);
  return { node: value.node_ref, port: value.port, path };
}

function supplyKey(node: string, port: string): string {
  return canonicalJson([node, port]);
}

function childrenOf(context: StructureContext, node: JsonRecord): string[] {
  switch (node.kind) {
    case "sequence":
    case "parallel":
      return Array.isArray(node.children) ? node.children.map(String) : [];
    case "feedback":
      return node.body === undefined ? [] : [String(node.body)];
    case "branch": {
      const policy = context.find("policy", node.policy_ref)?.value;
      const combine = isRecord(policy?.combine) ? policy.combine : undefined;
      return combine?.kind === "authored" ? [String(combine.merge_node_ref)] : [];
    }
    default:
      return [];
  }
}

function portsOfList(list: unknown): Map<string, JsonRecord | undefined> | undefined {
  return undefined === list ? undefined : new Map(recordsOf(list).map((port) => [String(port.name), port]));
}

/** Tree, ports, bindings, links and feedback nodes of one judgment's plan. */
function openPlan(context: StructureContext, entry: JudgmentEntry): PlanModel {
  const { registry } = context;
  const method = entry.value.method as JsonRecord;
  const plan = method.plan as JsonRecord;
  const path = `${entry.path}/method/plan`;
  const planRef: Ref = { kind: "plan", id: String(plan.id) };
  const list = recordsOf(plan.nodes);
  const nodes = new Map<string, JsonRecord>();
  for (const node of list) {
    check(!nodes.has(String(node.id)), path, String(node.id));
    nodes.set(String(node.id), node);
  }
  const known = (id: unknown): string => {
    check(typeof id === "string" && nodes.has(id), path, String(id));
    return id;
  };
  known(plan.root);
  for (const node of list) registry.link(planRef, { kind: "plan_node", id: String(node.id) }, true, ["plan_node"], path);

  // The tree.
  const parent = new Map<string, string>();
  for (const node of list) {
    for (const child of childrenOf(context, node)) {
      known(child);
      check(!parent.has(child), path, child);
      parent.set(child, String(node.id));
      registry.link({ kind: "plan_node", id: String(node.id) }, { kind: "plan_node", id: child }, true, ["plan_node"], path);
    }
  }
  check(!parent.has(String(plan.root)), path, String(plan.root));
  for (const id of nodes.keys()) {
    let at = id;
    const seen = new Set<string>();
    while (at !== plan.root) {
      check(!seen.has(at) && parent.has(at), path, id);
      seen.add(at);
      at = parent.get(at)!;
    }
  }
  const ownPolicy = isRecord(entry.value.formation_rule) && isRecord(entry.value.formation_rule.policy) ? entry.value.formation_rule.policy : undefined;
  for (const node of list) {
    if (node.kind !== "branch") continue;
    registry.link({ kind: "plan_node", id: String(node.id) }, { kind: "policy", id: String(node.policy_ref) }, true, ["policy"], path);
    check(ownPolicy !== undefined && ownPolicy.id === node.policy_ref, path, String(node.id));
  }

  const within = (inner: string, outer: string): boolean => {
    for (let at: string | undefined = inner; at !== undefined; at = parent.get(at)) if (at === outer) return true;
    return false;
  };
  const round = (id: string): string[] => {
    const out: string[] = [];
    for (let at = parent.get(id); at !== undefined; at = parent.get(at)) if (nodes.get(at)!.kind === "feedback") out.push(at);
    return out;
  };
  const units = new Map(recordsOf(method.units).map((unit) => [unit.id, unit]));

  // Ports.
  const inputs = new Map<string, Ports>();
  const outputs = new Map<string, Ports>();
  const computing = new Set<string>();
  const portsOf = (id: string): void => {
    if (outputs.has(id)) return;
    check(!computing.has(id), path, id);
    computing.add(id);
    const node = nodes.get(id)!;
    const nodeRef: Ref = { kind: "plan_node", id };
    let ins: Ports = new Map();
    let outs: Ports = new Map();
    if (node.kind === "use") {
      const unit = units.get(node.unit_ref);
      check(unit !== undefined, path, id);
      registry.link(nodeRef, { kind: "unit", id: String(unit.id) }, true, ["unit"], path);
      ins = withContracts(context, portsOfList(unit.inputs) ?? new Map());
      outs = withContracts(context, portsOfList(unit.outputs) ?? new Map());
    } else if (node.kind === "judgment_use") {
      const target = isRecord(node.judgment_ref) ? node.judgment_ref : {};
      const local = target.kind === "local" || target.asset === undefined || !registry.qualified({ kind: "judgment", id: String(target.judgment_id), asset: target.asset as never });
      const ref: Ref = local ? { kind: "judgment", id: String(target.judgment_id) } : { kind: "judgment", id: String(target.judgment_id), asset: target.asset as never };
      registry.link(nodeRef, ref, true, ["judgment"], path);
      if (local) {
        const used = context.judgmentById.get(ref.id)!;
        const ports = recordsOf(used.value.ports);
        ins = withContracts(context, new Map(ports.filter((p) => p.direction === "input").map((p) => [String(p.name), p])));
        outs = withContracts(context, new Map(ports.filter((p) => p.direction === "output").map((p) => [String(p.name), p])));
      } else {
        ins = null;
        outs = null;
      }
    } else if (node.kind === "branch") {
      outs = new Map([["result", context.contract(context.find("policy", node.policy_ref)?.value.result_contract_ref)]]);
    } else if (node.kind === "feedback") {
      const output = endpointOf(node.output, path);
      known(output.node);
      portsOf(output.node);
      outs = new Map([["result", producedBy(outputs.get(output.node)!, output, path)]]);
    }
    computing.delete(id);
    inputs.set(id, ins);
    outputs.set(id, outs);
  };
  for (const id of nodes.keys()) portsOf(id);

  const produced = (endpoint: Endpoint): JsonRecord | undefined => producedBy(outputs.get(endpoint.node) ?? null, endpoint, path);
  const consumed = (endpoint: Endpoint): JsonRecord | undefined => {
    const ports = inputs.get(endpoint.node);
    if (ports === null || ports === undefined) return undefined;
    check(ports.has(endpoint.port), path, endpoint.node);
    const contract = ports.get(endpoint.port);
    if (contract === undefined || endpoint.path.length === 0) return contract;
    const projected = project(contract, endpoint.path);
    check(projected !== null, path, endpoint.node);
    return projected;
  };
  const sameRound = (a: string, b: string): boolean => canonicalJson(round(a)) === canonicalJson(round(b));

  const model: PlanModel = {
    judgment: entry,
    plan,
    path,
    nodes,
    parent,
    edges: [],
    supplies: new Map(),
    ref: (id) => ({ kind: "plan_node", id }),
    inputs: (id) => inputs.get(id) ?? null,
    outputs: (id) => outputs.get(id) ?? null,
    round,
    within,
    produced,
  };
  const supply = (node: string, port: string, fieldPath: readonly string[] | "policy"): void => {
    const key = supplyKey(node, port);
    model.supplies.set(key, [...(model.supplies.get(key) ?? []), fieldPath]);
  };

  // Input bindings.
  const judgmentInputs = new Map(recordsOf(entry.value.inputs).map((input) => [input.name, input]));
  for (const node of list) {
    if (node.kind !== "use" && node.kind !== "judgment_use") continue;
    const id = String(node.id);
    const bindings = recordsOf(node.input_bindings);
    const ports = new Set<unknown>();
    for (const binding of bindings) {
      check(!ports.has(binding.port), path, id);
      ports.add(binding.port);
      const endpoint: Endpoint = { node: id, port: String(binding.port), path: [] };
      const contract = consumed(endpoint);
      const from = isRecord(binding.from) ? binding.from : {};
      if (Object.hasOwn(from, "value")) {
        check(contract === undefined || valueForContract(from.value, contract), path, id);
      } else if (Object.hasOwn(from, "feedback_ref")) {
        const feedback = nodes.get(String(from.feedback_ref));
        check(feedback !== undefined && feedback.kind === "feedback" && within(id, String(feedback.body)), path, id);
        const slot = recordsOf(feedback.state).find((state) => state.name === from.slot);
        check(slot !== undefined, path, id);
        check(compatible(context.contract(slot.contract_ref), contract), path, id);
        const updates = recordsOf(feedback.updates).filter((update) => update.state_slot === from.slot);
        check(updates.length === 1, path, id);
        const next = endpointOf(updates[0]!.next_input, path);
        check(next.node === id && next.port === binding.port && next.path.length === 0, path, id);
      } else {
        const input = judgmentInputs.get(from.name);
        check(input !== undefined && compatible(context.contract(input.contract_ref), contract), path, id);
      }
      supply(id, String(binding.port), []);
    }
  }

  // Links.
  recordsOf(plan.links).forEach((link) => {
    const from = endpointOf(link.from, path);
    const to = endpointOf(link.to, path);
    known(from.node);
    known(to.node);
    check(from.node !== to.node && sameRound(from.node, to.node), path, to.node);
    check(compatible(produced(from), consumed(to)), path, to.node);
    if (!within(from.node, to.node) && !within(to.node, from.node)) {
      const [shared, a, b] = nearestCommon(parent, from.node, to.node);
      const kind = nodes.get(shared)!.kind;
      check(kind !== "parallel", path, to.node);
      if (kind === "sequence") {
        const children = (nodes.get(shared)!.children as string[]) ?? [];
        check(children.indexOf(a) < children.indexOf(b), path, to.node);
      }
    }
    registry.link(model.ref(to.node), model.ref(from.node), true, ["plan_node"], path);
    model.edges.push([from.node, to.node]);
    supply(to.node, to.port, to.path);
  });

  // Feedback nodes.
  for (const node of list) {
    if (node.kind !== "feedback") continue;
    const id = String(node.id);
    const state = recordsOf(node.state);
    const updates = recordsOf(node.updates);
    check(state.length > 0 && new Set(state.map((slot) => slot.name)).size === state.length, path, id);
    check(updates.length === state.length && new Set(updates.map((update) => update.state_slot)).size === updates.length, path, id);
    const termination = isRecord(node.termination) ? node.termination : {};
    if (termination.kind === "condition") registry.link(model.ref(id), { kind: "condition", id: String(termination.when) }, true, ["condition"], path);
    const output = endpointOf(node.output, path);
    check(within(output.node, String(node.body)), path, id);
    model.edges.push([output.node, id]);
    const slots = new Map(state.map((slot) => [slot.name, slot]));
    for (const slot of state) {
      registry.link(model.ref(id), { kind: "contract", id: String(slot.contract_ref) }, true, ["contract"], path);
      check(valueForContract(slot.initial, context.contract(slot.contract_ref)), path, id);
    }
    for (const update of updates) {
      const slot = slots.get(update.state_slot);
      check(slot !== undefined, path, id);
      const from = endpointOf(update.from, path);
      const next = endpointOf(update.next_input, path);
      known(from.node);
      known(next.node);
      check(within(from.node, String(node.body)) && within(next.node, String(node.body)), path, id);
      const slotContract = context.contract(slot.contract_ref);
      check(compatible(produced(from), slotContract) && compatible(slotContract, consumed(next)), path, id);
    }
  }
  return model;
}

/** The contract of each port record, by its `contract_ref`. */
function withContracts(context: StructureContext, ports: Map<string, JsonRecord | undefined>): Map<string, JsonRecord | undefined> {
  const out = new Map<string, JsonRecord | undefined>();
  for (const [name, port] of ports) out.set(name, context.contract(port?.contract_ref));
  return out;
}

function producedBy(ports: Ports, endpoint: Endpoint, path: string): JsonRecord | undefined {
  if (ports === null) return undefined;
  check(ports.has(endpoint.port), path, endpoint.node);
  const contract = ports.get(endpoint.port);
  if (contract === undefined || endpoint.path.length === 0) return contract;
  const projected = project(contract, endpoint.path);
  check(projected !== null, path, endpoint.node);
  return projected;
}

/** The nearest common ancestor of two nodes and the children under it on each side. */
function nearestCommon(parent: ReadonlyMap<string, string>, a: string, b: string): [string, string, string] {
  const chain = (id: string): string[] => {
    const out = [id];
    for (let at = parent.get(id); at !== undefined; at = parent.get(at)) out.push(at);
    return out.reverse();
  };
  const left = chain(a);
  const right = chain(b);
  let i = 0;
  while (i < left.length && i < right.length && left[i] === right[i]) i += 1;
  return [left[i - 1]!, left[i]!, right[i]!];
}

/** The methods that contribute to a judgment's result, following local judgment uses. */
function contributingMethods(context: StructureContext, judgmentId: string, models: ReadonlyMap<string, PlanModel>, stack: string[] = []): Set<string> {
  const entry = context.judgmentById.get(judgmentId)!;
  const method = isRecord(entry.value.method) ? entry.value.method : {};
  const own = isRecord(method.method) ? String(method.method.term) : "";
  const model = models.get(judgmentId);
  if (model === undefined) return new Set([own]);
  check(!stack.includes(judgmentId), model.path, judgmentId);
  const incoming = new Map<string, string[]>();
  for (const [from, to] of model.edges) incoming.set(to, [...(incoming.get(to) ?? []), from]);
  for (const node of model.nodes.values()) {
    if (node.kind !== "feedback") continue;
    for (const update of recordsOf(node.updates)) {
      const from = isRecord(update.from) ? String(update.from.node_ref) : "";
      incoming.set(String(node.id), [...(incoming.get(String(node.id)) ?? []), from]);
    }
  }
  const seen = new Set<string>();
  const todo = recordsOf(model.plan.result_bindings).map((binding) => (isRecord(binding.from) ? String(binding.from.node_ref) : ""));
  while (todo.length > 0) {
    const id = todo.pop()!;
    if (seen.has(id) || !model.nodes.has(id)) continue;
    seen.add(id);
    todo.push(...(incoming.get(id) ?? []));
  }
  const methods = new Set<string>();
  const units = new Map(recordsOf(method.units).map((unit) => [unit.id, unit]));
  for (const id of seen) {
    const node = model.nodes.get(id)!;
    if (node.kind === "use") {
      const unit = units.get(node.unit_ref);
      if (isRecord(unit?.method)) methods.add(String(unit.method.term));
    } else if (node.kind === "judgment_use" && isRecord(node.judgment_ref)) {
      const target = node.judgment_ref;
      const used = String(target.judgment_id);
      const local = target.kind === "local" || target.asset === undefined || !context.registry.qualified({ kind: "judgment", id: used, asset: target.asset as never });
      if (local && context.judgmentById.has(used)) {
        for (const term of contributingMethods(context, used, models, [...stack, judgmentId])) methods.add(term);
      }
    }
  }
  return methods;
}

/** Supplies, the data graph, the result bindings and the contributing methods. */
function closePlan(context: StructureContext, model: PlanModel, models: ReadonlyMap<string, PlanModel>): void {
  const { path, nodes } = model;
  for (const node of nodes.values()) {
    if (node.kind !== "use" && node.kind !== "judgment_use") continue;
    const id = String(node.id);
    const ports = model.inputs(id);
    if (ports === null) continue;
    for (const [port, contract] of ports) {
      const supplied = model.supplies.get(supplyKey(id, port)) ?? [];
      if (contract !== undefined && isEmissionList(contract)) {
        check(supplied.length === 1 && supplied[0] === "policy", path, id);
        continue;
      }
      check(supplied.length > 0 && !supplied.includes("policy"), path, id);
      if (contract !== undefined) check(covers(contract.shape, supplied as Array<readonly string[]>), path, id);
    }
  }

  const outgoing = new Map<string, string[]>();
  for (const [from, to] of model.edges) outgoing.set(from, [...(outgoing.get(from) ?? []), to]);
  const state = new Map<string, 1 | 2>();
  const visit = (id: string): void => {
    const mark = state.get(id);
    if (mark === 2) return;
    check(mark !== 1, path, id);
    state.set(id, 1);
    for (const next of outgoing.get(id) ?? []) visit(next);
    state.set(id, 2);
  };
  for (const id of nodes.keys()) visit(id);

  const resultContract = model.judgment.value.result_contract as JsonRecord;
  const bindingPaths: Array<readonly string[]> = [];
  for (const binding of recordsOf(model.plan.result_bindings)) {
    const from = endpointOf(binding.from, path);
    check(nodes.has(from.node) && model.round(from.node).length === 0, path, from.node);
    const fieldPath = Array.isArray(binding.field_path) ? binding.field_path.map(String) : [];
    const target = project(resultContract, fieldPath);
    check(target !== null && compatible(model.produced(from), target), path, from.node);
    bindingPaths.push(fieldPath);
  }
  check(covers(resultContract.shape, bindingPaths), path, model.judgment.id);

  const methods = contributingMethods(context, model.judgment.id, models);
  const method = model.judgment.value.method as JsonRecord;
  const own = isRecord(method.method) ? String(method.method.term) : "";
  if (own === "composite") {
    const external = context.registry.unresolvedExternal.some(
      (edge) => edge.mandatory && context.registry.get(edge.source)?.judgmentId === model.judgment.id,
    );
    check(methods.size >= 2 || external, path, model.judgment.id);
  } else {
    check([...methods].every((term) => term === own), path, model.judgment.id);
  }
}

/** Every emission-list contract belongs to an authored combine and types exactly its merge unit's input. */
function checkEmissionContracts(context: StructureContext, models: ReadonlyMap<string, PlanModel>): void {
  for (const record of context.registry.records) {
    if (record.target.kind !== "contract" || !isEmissionList(record.value)) continue;
    const field = record.path;
    const policy = context.find("policy", record.value.policy_ref);
    const combine = isRecord(policy?.value.combine) ? policy.value.combine : undefined;
    check(policy !== undefined && combine?.kind === "authored", field, record.target.id);
    const model = models.get(policy.judgmentId!);
    const merge = model?.nodes.get(String(combine.merge_node_ref));
    check(model !== undefined && merge !== undefined && merge.kind === "use", field, record.target.id);
    const users: Array<[unknown, unknown]> = [];
    for (const unit of context.registry.records) {
      if (unit.target.kind !== "unit") continue;
      for (const port of [...recordsOf(unit.value.inputs), ...recordsOf(unit.value.outputs)]) {
        if (port.contract_ref === record.target.id) users.push([unit.target.id, port]);
      }
    }
    check(users.length === 1, field, record.target.id);
    const [unitId, port] = users[0]!;
    check(unitId === merge.unit_ref && recordsOf(context.find("unit", unitId)?.value.inputs).includes(port as JsonRecord), field, record.target.id);
    check((port as JsonRecord).name === combine.input_port, field, record.target.id);
    const uses = [...model.nodes.values()].filter((node) => node.kind === "use" && node.unit_ref === unitId);
    check(uses.length === 1, field, record.target.id);
  }
}

export { openPlan, closePlan, checkEmissionContracts, endpointOf, supplyKey };
export type { PlanModel, Endpoint };
