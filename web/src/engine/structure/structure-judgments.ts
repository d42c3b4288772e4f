// Structure checks of each judgment in payload order: its result against its
// contract, the records it owns and names, its answer kind and parts, its
// method with components, units and bindings, its inputs and ports, its
// content uses, and the declarations and replacements that apply to it.

import { canonicalJson } from "../codec/canonical";
import { compatible, isEmissionList, project, validContract, valueForContract } from "./contracts";
import { isRecord, recordsOf, type JsonRecord, type RefKind } from "../model/model";
import type { RegisteredRecord } from "../model/registry";
import { appliesTo, covered, type Coverage } from "./structure-objects";
import { asRef, check, distinct, idsOf, refTo, type JudgmentEntry, type StructureContext } from "./structure-context";
import { ANSWER_KINDS, BINDING_TARGET_KINDS, METHOD_KINDS, METHOD_ROLES, canonicalRole } from "./structure-tables";

const QUALIFICATION_KINDS: readonly RefKind[] = ["condition", "boundary", "material", "shared_declaration"];

function termOf(value: unknown): string | undefined {
  return isRecord(value) && typeof value.term === "string" ? value.term : undefined;
}

/** The judgment's result against its contract, and the formation rule naming that contract. */
function checkResult(entry: JudgmentEntry): void {
  const { value, path } = entry;
  const contract = value.result_contract;
  check(isRecord(contract) && validContract(contract), `${path}/result_contract`, entry.id);
  if (isRecord(value.result)) {
    const result = value.result;
    check(result.contract_ref === contract.id, `${path}/result/contract_ref`, entry.id);
    const type = canonicalJson(result.result_type);
    check(recordsOf(contract.allowed_result_types).some((allowed) => canonicalJson(allowed) === type), `${path}/result/result_type`, entry.id);
    check(valueForContract(result.value, contract), `${path}/result/value`, entry.id);
  }
  if (isRecord(value.formation_rule)) {
    check(value.formation_rule.output_contract_ref === contract.id, `${path}/formation_rule/output_contract_ref`, entry.id);
  }
}

function checkOwnedAndNamed(context: StructureContext, entry: JudgmentEntry): void {
  const { registry } = context;
  const { value, path, ref } = entry;
  for (const record of context.ownedBy(entry.id)) registry.link(ref, record.target, true, [], path);
  const subject = isRecord(value.subject) ? value.subject : {};
  for (const id of idsOf(subject.actor_ids, `${path}/subject/actor_ids`)) {
    registry.link(ref, { kind: "actor", id }, true, ["actor"], `${path}/subject/actor_ids`);
  }
  for (const id of idsOf(value.material_refs, `${path}/material_refs`)) {
    registry.link(ref, { kind: "material", id }, true, ["material"], `${path}/material_refs`);
  }
  for (const id of idsOf(value.reason_refs, `${path}/reason_refs`)) {
    registry.link(ref, { kind: "reason", id }, true, ["reason"], `${path}/reason_refs`);
    check(context.find("reason", id)?.value.judgment_ref === entry.id, `${path}/reason_refs`, id);
  }
}

function checkAnswer(context: StructureContext, entry: JudgmentEntry): void {
  const { value, path, ref } = entry;
  check(ANSWER_KINDS.includes(value.answer_kind as string), `${path}/answer_kind`, entry.id);
  const method = isRecord(value.method) ? value.method : {};
  check(METHOD_KINDS.includes(termOf(method.method) ?? ""), `${path}/method/method`, entry.id);
  const expression = isRecord(value.core_expression) ? value.core_expression : {};
  if (expression.kind === "result_text") {
    const result = value.result;
    check(value.form === "conclusion" && isRecord(result) && isRecord(result.value) && result.value.kind === "text", `${path}/core_expression`, entry.id);
  } else if (expression.kind === "authored") {
    const refs = Array.isArray(expression.qualification_refs) ? expression.qualification_refs : [];
    refs.forEach((item, k) => {
      const field = `${path}/core_expression/qualification_refs/${k}`;
      context.registry.link(ref, asRef(item, field), true, QUALIFICATION_KINDS, field);
    });
  }

  const composite = value.answer_kind === "composite";
  if (composite) {
    const parts = recordsOf(value.answer_parts);
    const field = `${path}/answer_parts`;
    check(Array.isArray(value.answer_parts) && parts.length === value.answer_parts.length && parts.length >= 2, field, entry.id);
    check(distinct(parts.map((part) => part.id)) && distinct(parts.map((part) => part.output_field)), field, entry.id);
    check(new Set(parts.map((part) => part.kind)).size >= 2, field, entry.id);
    const contract = isRecord(value.result_contract) ? value.result_contract : {};
    const shape = isRecord(contract.shape) ? contract.shape : {};
    check(shape.kind === "record", field, entry.id);
    const required = new Set(recordsOf(shape.fields).filter((f) => f.required === true).map((f) => f.name));
    for (const part of parts) {
      check(part.kind !== "composite" && ANSWER_KINDS.includes(part.kind as string), field, entry.id);
      check((part.other !== undefined) === (part.kind === "other"), field, entry.id);
      check(required.has(part.output_field), field, entry.id);
    }
  } else {
    check(value.answer_parts === undefined, `${path}/answer_parts`, entry.id);
  }
  check((value.answer_other !== undefined) === (value.answer_kind === "other"), `${path}/answer_other`, entry.id);
}

/** The components fill the method's role template: known roles, each once, the same method, every required role. */
function fillsTemplate(methodTerm: string | undefined, components: readonly JsonRecord[]): boolean {
  if (methodTerm === undefined || !Object.hasOwn(METHOD_ROLES, methodTerm)) return false;
  const template = METHOD_ROLES[methodTerm]!;
  const seen = new Set<string>();
  for (const component of components) {
    const role = canonicalRole(template, component.role);
    if (role === null || seen.has(role)) return false;
    if (termOf(component.method) !== methodTerm) return false;
    seen.add(role);
  }
  return template.required.every((role) => seen.has(role));
}

function checkMethod(context: StructureContext, entry: JudgmentEntry): void {
  const { registry } = context;
  const { value, path } = entry;
  const method = isRecord(value.method) ? value.method : {};
  const term = termOf(method.method);
  check((method.other !== undefined) === (term === "other"), `${path}/method`, entry.id);
  const components = recordsOf(method.components);
  const units = recordsOf(method.units);
  const plan = isRecord(method.plan);
  if (plan) {
    check(units.length > 0, `${path}/method/units`, entry.id);
  } else {
    check(units.length === 0 && term !== "composite", `${path}/method/plan`, entry.id);
    check(fillsTemplate(term, components), `${path}/method/components`, entry.id);
  }

  const own = new Map(components.map((component) => [component.id, component]));
  const inUnits = new Set<unknown>();
  for (const unit of units) {
    const field = `${path}/method/units`;
    const unitTerm = termOf(unit.method);
    const unitRef = refTo("unit", unit.id, field);
    check(unitTerm !== undefined && unitTerm !== "composite" && METHOD_KINDS.includes(unitTerm), field, String(unit.id));
    check((unit.other !== undefined) === (unitTerm === "other"), field, String(unit.id));
    const refs = idsOf(unit.component_refs, field);
    check(distinct(refs) && refs.every((id) => own.has(id)), field, String(unit.id));
    for (const id of refs) {
      registry.link(unitRef, { kind: "component", id }, true, ["component"], field);
      inUnits.add(id);
    }
    check(fillsTemplate(unitTerm, refs.map((id) => own.get(id)!)), field, String(unit.id));
    for (const side of ["inputs", "outputs"]) {
      const ports = recordsOf(unit[side]);
      check(distinct(ports.map((port) => port.name)), field, String(unit.id));
      for (const port of ports) registry.link(unitRef, refTo("contract", port.contract_ref, field), true, ["contract"], field);
    }
  }
  if (plan) {
    check(components.every((component) => inUnits.has(component.id)), `${path}/method/components`, entry.id);
  }

  const field = `${path}/method/bindings`;
  const seen = new Set<string>();
  for (const binding of recordsOf(method.bindings)) {
    check(own.has(binding.component_ref), field, entry.id);
    const component = refTo("component", binding.component_ref, field);
    const direct = binding.target !== undefined && binding.target_ref === undefined && isRecord(binding.target) && binding.target.asset === undefined;
    if (direct) {
      registry.link(component, asRef(binding.target, field), true, BINDING_TARGET_KINDS, field);
    } else {
      check(binding.target_ref === entry.id, field, entry.id);
    }
    const key = canonicalJson([binding.component_ref, binding.role ?? null, direct ? binding.target : binding.target_ref]);
    check(!seen.has(key), field, entry.id);
    seen.add(key);
  }
}

function checkFormationConditions(context: StructureContext, entry: JudgmentEntry): void {
  const { value, path, ref } = entry;
  const field = `${path}/formation_rule/condition_refs`;
  for (const id of idsOf(isRecord(value.formation_rule) ? value.formation_rule.condition_refs : undefined, field)) {
    context.registry.link(ref, { kind: "condition", id }, true, ["condition"], field);
  }
}

function checkPorts(context: StructureContext, entry: JudgmentEntry): void {
  const { registry } = context;
  const { value, path, ref } = entry;
  const inputs = recordsOf(value.inputs);
  const ports = recordsOf(value.ports);
  check(distinct(inputs.map((input) => input.name)), `${path}/inputs`, entry.id);
  check(distinct(ports.map((port) => port.name)), `${path}/ports`, entry.id);
  const typed = (owner: string, item: JsonRecord): JsonRecord => {
    registry.link(ref, refTo("contract", item.contract_ref, owner), true, ["contract"], owner);
    const contract = context.contract(item.contract_ref)!;
    check(!isEmissionList(contract), owner, entry.id);
    return contract;
  };
  const inputContracts = new Map<unknown, JsonRecord>();
  inputs.forEach((input, k) => inputContracts.set(input.name, typed(`${path}/inputs/${k}`, input)));
  const resultContract = isRecord(value.result_contract) ? value.result_contract : undefined;
  ports.forEach((port, k) => {
    const field = `${path}/ports/${k}`;
    const contract = typed(field, port);
    if (port.direction === "input") {
      check(inputContracts.has(port.input_role) && port.result_field === undefined, field, entry.id);
      check(compatible(inputContracts.get(port.input_role), contract), field, entry.id);
    } else {
      check(Object.hasOwn(port, "result_field") && port.input_role === undefined, field, entry.id);
      const projected = resultContract === undefined ? null : project(resultContract, port.result_field === null ? [] : [String(port.result_field)]);
      check(projected !== null && compatible(projected, contract), field, entry.id);
    }
  });
}

function checkContentUses(context: StructureContext, entry: JudgmentEntry): void {
  const { value, path, ref } = entry;
  const uses = new Map<string, Set<unknown>>();
  recordsOf(value.content_uses).forEach((use, k) => {
    const field = `${path}/content_uses/${k}`;
    const target = asRef(use.target, `${field}/target`);
    check(target.kind === "material" || target.kind === "shared_declaration", `${field}/target`, entry.id);
    context.registry.link(ref, target, true, ["material", "shared_declaration"], `${field}/target`);
    const key = context.registry.identity(target);
    const roles = uses.get(key) ?? new Set();
    check(!roles.has(use.role), field, entry.id);
    roles.add(use.role);
    uses.set(key, roles);
    check(!(roles.has("adopt") && roles.has("oppose")), field, entry.id);
    const record = context.registry.get(target);
    if (record === undefined || !Object.hasOwn(record.value, "applies_to")) return;
    const coverage = appliesTo(context, record.value.applies_to, `${field}/target`);
    if (use.role === "adopt") check(covered(coverage, entry.id), field, entry.id);
    if (use.role === "oppose" && target.kind === "shared_declaration") check(!covered(coverage, entry.id), field, entry.id);
  });
}

const applying = new WeakMap<StructureContext, Array<readonly [RegisteredRecord, Coverage]>>();

/** Shared declarations, foundation and premise materials and asset-level boundaries, with their applies-to sets. */
function applyingRecords(context: StructureContext): ReadonlyArray<readonly [RegisteredRecord, Coverage]> {
  let found = applying.get(context);
  if (found !== undefined) return found;
  found = [];
  for (const record of context.registry.records) {
    const kind = record.target.kind;
    const applies =
      kind === "shared_declaration" ||
      (kind === "material" && (record.value.kind === "foundation" || record.value.kind === "premise")) ||
      (kind === "boundary" && record.owner.kind === "asset" && record.activation?.kind === "always");
    if (!applies || !isRecord(record.value.applies_to)) continue;
    found.push([record, appliesTo(context, record.value.applies_to, `${record.path}/applies_to`)]);
  }
  applying.set(context, found);
  return found;
}

function checkApplying(context: StructureContext, entry: JudgmentEntry): void {
  const { registry } = context;
  const { value, path, ref } = entry;
  for (const [record, coverage] of applyingRecords(context)) {
    if (covered(coverage, entry.id)) registry.link(ref, record.target, true, [], path);
  }
  const life = isRecord(value.lifecycle) ? value.lifecycle : undefined;
  recordsOf(life?.superseded_by).forEach((target, k) => {
    const field = `${path}/lifecycle/superseded_by/${k}`;
    const replacement = { kind: "judgment" as const, id: String(target.judgment_id), asset: target.asset as never };
    registry.link(ref, replacement, true, ["judgment"], field, "lifecycle_replacement");
  });
}

function checkJudgment(context: StructureContext, entry: JudgmentEntry): void {
  checkResult(entry);
  checkOwnedAndNamed(context, entry);
  checkAnswer(context, entry);
  checkMethod(context, entry);
  checkFormationConditions(context, entry);
  checkPorts(context, entry);
  checkContentUses(context, entry);
  checkApplying(context, entry);
}

export { checkJudgment };
