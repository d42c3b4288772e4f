// Structure checks of the document as a whole and of every registered object
// in registration order: the document's declarations and reading order, the
// kernel's foundations, every contract, then materials, resources, shared
// declarations, conditions, results, method components, reasons, source
// uses, boundaries and exceptions, each with the edges it draws. Last, the
// chains of component contents may not loop.

import { validContract } from "./contracts";
import { digest } from "../codec/digest";
import { isRecord, type JsonRecord, type Ref, type RefKind } from "../model/model";
import type { RegisteredRecord } from "../model/registry";
import { asRef, check, distinct, idsOf, refTo, refuse, type StructureContext } from "./structure-context";

/** The judgments an applies-to set covers: "asset" for all of them. */
type Coverage = "asset" | ReadonlySet<string>;

const CONTENT_TARGET_KINDS: readonly RefKind[] = ["result", "material", "shared_declaration", "reason", "component"];
const QUALIFIED_OWNER_KINDS: readonly RefKind[] = ["asset", "judgment", "policy", "exception"];
const SOURCE_USE_TARGETS: readonly RefKind[] = [
  "judgment",
  "reason",
  "material",
  "component",
  "example",
  "example_result",
  "shared_declaration",
];

/** Checks an applies-to set: "asset", or distinct registered judgments (at least one). */
function appliesTo(context: StructureContext, value: unknown, field: string): Coverage {
  check(isRecord(value), field);
  if (value.kind === "asset") return "asset";
  check(value.kind === "judgments", field);
  const refs = idsOf(value.judgment_refs, field);
  check(refs.length > 0 && distinct(refs), field);
  for (const id of refs) check(context.judgmentById.has(id), field, id);
  return new Set(refs);
}

function covered(coverage: Coverage, judgmentId: string): boolean {
  return coverage === "asset" || coverage.has(judgmentId);
}

function subset(inner: Coverage, outer: Coverage): boolean {
  if (outer === "asset") return true;
  if (inner === "asset") return false;
  return [...inner].every((id) => outer.has(id));
}

/** A judgment-owned declaration must apply to exactly its judgment. */
function exactlyOwner(coverage: Coverage, record: RegisteredRecord): boolean {
  return coverage !== "asset" && coverage.size === 1 && coverage.has(record.judgmentId!);
}

function checkDocument(context: StructureContext): void {
  const { payload, registry } = context;
  const declarations = isRecord(payload.declarations) ? payload.declarations : {};
  check(isRecord(declarations.highest_question) && declarations.highest_question.state === "provided", "/payload/declarations/highest_question");
  for (const name of ["worldview", "value_order", "role"]) {
    check(!Object.hasOwn(declarations, name), `/payload/declarations/${name}`);
  }
  if (payload.reading_order !== undefined) {
    const order = idsOf(payload.reading_order, "/payload/reading_order");
    check(distinct(order), "/payload/reading_order");
    for (const id of order) check(context.judgmentById.has(id), "/payload/reading_order", id);
  }
  const kernel = isRecord(payload.kernel) ? payload.kernel : {};
  for (const id of idsOf(kernel.foundation_refs, "/payload/kernel/foundation_refs")) {
    const material = context.find("material", id);
    check(material !== undefined, "/payload/kernel/foundation_refs", id);
    check(material.value.kind === "foundation" || material.value.kind === "premise", "/payload/kernel/foundation_refs", id);
    registry.link(registry.assetRef, material.target, false, ["material"], "/payload/kernel/foundation_refs");
  }
  for (const record of registry.records) {
    if (record.target.kind === "contract" && record.value.kind !== "emission_list") {
      check(validContract(record.value), record.path, record.target.id);
    }
  }
}

function checkMaterial(context: StructureContext, record: RegisteredRecord, terms: Set<string>): void {
  const { value, path, target } = record;
  if (value.kind === "definition" || value.kind === "foundation" || value.kind === "premise") {
    appliesTo(context, value.applies_to, `${path}/applies_to`);
  }
  if (value.kind === "definition") {
    check(typeof value.term === "string" && !terms.has(value.term), `${path}/term`, target.id);
    terms.add(value.term);
  }
  if (value.resource_ref !== undefined) {
    context.registry.link(target, refTo("resource", value.resource_ref, `${path}/resource_ref`), true, ["resource"], `${path}/resource_ref`);
  }
  for (const id of idsOf(value.source_refs, `${path}/source_refs`)) {
    context.registry.link(target, { kind: "source", id }, true, ["source"], `${path}/source_refs`);
  }
}

function checkResource(context: StructureContext, record: RegisteredRecord): void {
  const bytes = typeof record.value.entry === "string" ? context.entries.get(record.value.entry) : undefined;
  check(bytes !== undefined, `${record.path}/entry`, record.target.id);
  check(digest(bytes) === record.value.digest, `${record.path}/digest`, record.target.id);
}

function provided(value: unknown): boolean {
  return isRecord(value) && value.state === "provided";
}

function checkSharedDeclaration(context: StructureContext, record: RegisteredRecord): void {
  const { value, path, target } = record;
  appliesTo(context, value.applies_to, `${path}/applies_to`);
  const subject = isRecord(value.subject) ? value.subject : {};
  for (const id of idsOf(subject.actor_ids, `${path}/subject/actor_ids`)) {
    context.registry.link(target, { kind: "actor", id }, true, ["actor"], `${path}/subject/actor_ids`);
  }
  if (value.kind === "role") {
    // The role's members sit in its value; a record may also carry them directly.
    const body = isRecord(value.value) ? value.value : value;
    check(["acts_as", "does_not_act_as", "responsibility"].some((name) => provided(body[name])), `${path}/value`, target.id);
  }
}

/** Operands of kind "dependency" inside a structured condition or an evaluator's declaration. */
function dependencyOperands(expression: JsonRecord): unknown[] {
  const operands = Array.isArray(expression.operands)
    ? expression.operands
    : isRecord(expression.declaration) && Array.isArray(expression.declaration.operands)
      ? expression.declaration.operands
      : [];
  return operands.filter((operand) => isRecord(operand) && operand.kind === "dependency");
}

function checkCondition(context: StructureContext, record: RegisteredRecord): void {
  const { value, path, target } = record;
  if (value.owner_ref !== undefined) {
    context.registry.link(target, asRef(value.owner_ref, `${path}/owner_ref`), false, QUALIFIED_OWNER_KINDS, `${path}/owner_ref`);
  }
  const expression = isRecord(value.expression) ? value.expression : {};
  for (const operand of dependencyOperands(expression)) {
    const field = `${path}/expression`;
    const id = (operand as JsonRecord).dependency_ref ?? (operand as JsonRecord).id;
    context.registry.link(target, refTo("dependency", id, field), true, ["dependency"], field);
  }
}

function checkComponent(context: StructureContext, record: RegisteredRecord): void {
  const { value, path, target } = record;
  const hasStatement = value.statement !== undefined;
  const hasContent = value.content_ref !== undefined && value.content_ref !== null;
  check(hasStatement !== hasContent, path, target.id);
  if (hasContent) {
    const field = `${path}/content_ref`;
    const ref = asRef(value.content_ref, field);
    if (ref.kind === "result" && !context.registry.qualified(ref)) {
      const result = context.find("result", ref.id);
      check(ref.id === record.judgmentId && result !== undefined, field, ref.id);
      check(isRecord(result.value.value) && result.value.value.kind === "text", field, ref.id);
    }
    context.registry.link(target, ref, true, CONTENT_TARGET_KINDS, field);
  }
  for (const id of idsOf(value.material_refs, `${path}/material_refs`)) {
    context.registry.link(target, { kind: "material", id }, true, ["material"], `${path}/material_refs`);
  }
}

function checkReason(context: StructureContext, record: RegisteredRecord): void {
  const { value, path, target } = record;
  context.registry.link(target, refTo("judgment", value.judgment_ref, `${path}/judgment_ref`), true, ["judgment"], `${path}/judgment_ref`);
  for (const id of idsOf(value.component_refs, `${path}/component_refs`)) {
    context.registry.link(target, { kind: "component", id }, true, ["component"], `${path}/component_refs`);
  }
}

function checkSourceUse(context: StructureContext, record: RegisteredRecord): void {
  const { value, path, target } = record;
  context.registry.link(target, refTo("source", value.source_ref, `${path}/source_ref`), true, ["source"], `${path}/source_ref`);
  const kind = (value.target_kind === "method_component" ? "component" : value.target_kind) as RefKind;
  check(SOURCE_USE_TARGETS.includes(kind), `${path}/target_kind`, target.id);
  const used = refTo(kind, value.target_ref, `${path}/target_ref`);
  context.registry.link(target, used, true, SOURCE_USE_TARGETS, `${path}/target_ref`);
  context.registry.link(used, target, true, ["source_use"], `${path}/target_ref`);
}

function checkBoundary(context: StructureContext, record: RegisteredRecord): void {
  const { value, path, target } = record;
  const coverage = appliesTo(context, value.applies_to, `${path}/applies_to`);
  context.registry.link(target, refTo("actor", value.declared_by, `${path}/declared_by`), true, ["actor"], `${path}/declared_by`);
  if (record.owner.kind === "judgment") check(exactlyOwner(coverage, record), `${path}/applies_to`, target.id);
  const exceptionRefs = idsOf(value.exception_refs, `${path}/exception_refs`);
  if (record.activation?.kind === "exception") check(exceptionRefs.length === 0, `${path}/exception_refs`, target.id);
  for (const id of exceptionRefs) {
    context.registry.link(target, { kind: "exception", id }, true, ["exception"], `${path}/exception_refs`);
    check(context.find("exception", id)?.value.boundary_ref === target.id, `${path}/exception_refs`, id);
  }
}

function checkException(context: StructureContext, record: RegisteredRecord): void {
  const { value, path, target } = record;
  check(typeof value.boundary_ref === "string", `${path}/boundary_ref`, target.id);
  const boundaryRef: Ref = { kind: "boundary", id: value.boundary_ref };
  context.registry.link(target, boundaryRef, true, ["boundary"], `${path}/boundary_ref`);
  const boundary = context.find("boundary", value.boundary_ref)!;
  check(boundary.activation?.kind === "always", `${path}/boundary_ref`, target.id);
  check(idsOf(boundary.value.exception_refs, `${path}/boundary_ref`).includes(target.id), `${path}/boundary_ref`, target.id);
  const coverage = appliesTo(context, value.applies_to, `${path}/applies_to`);
  const boundaryCoverage = appliesTo(context, boundary.value.applies_to, `${path}/boundary_ref`);
  check(subset(coverage, boundaryCoverage), `${path}/applies_to`, target.id);
  if (record.owner.kind === "judgment") check(exactlyOwner(coverage, record), `${path}/applies_to`, target.id);
  context.registry.link(target, refTo("condition", value.when, `${path}/when`), true, ["condition"], `${path}/when`);
  const effect = isRecord(value.effect) ? value.effect : {};
  if (effect.kind === "replace_limit") {
    const field = `${path}/effect/replacement`;
    check(isRecord(effect.replacement), field, target.id);
    const replacement = context.find("boundary", effect.replacement.id);
    check(replacement !== undefined, field, target.id);
    context.registry.link(target, replacement.target, true, ["boundary"], field);
    check(replacement.owner.kind === "exception" && replacement.owner.id === target.id, field, target.id);
    const replaced = appliesTo(context, replacement.value.applies_to, field);
    check(sameCoverage(replaced, coverage), field, target.id);
  }
}

function sameCoverage(a: Coverage, b: Coverage): boolean {
  return subset(a, b) && subset(b, a) && (a === "asset") === (b === "asset");
}

function checkRecords(context: StructureContext): void {
  const terms = new Set<string>();
  for (const record of context.registry.records) {
    switch (record.target.kind) {
      case "material":
        checkMaterial(context, record, terms);
        break;
      case "resource":
        checkResource(context, record);
        break;
      case "shared_declaration":
        checkSharedDeclaration(context, record);
        break;
      case "condition":
        checkCondition(context, record);
        break;
      case "result":
        context.registry.link(
          record.target,
          refTo("contract", record.value.contract_ref, `${record.path}/contract_ref`),
          true,
          ["contract"],
          `${record.path}/contract_ref`,
        );
        break;
      case "component":
        checkComponent(context, record);
        break;
      case "reason":
        checkReason(context, record);
        break;
      case "source_use":
        checkSourceUse(context, record);
        break;
      case "boundary":
        checkBoundary(context, record);
        break;
      case "exception":
        checkException(context, record);
        break;
      default:
        break;
    }
  }
}

/** Following component contents from component to component may not come back to the chain. */
function checkContentChains(context: StructureContext): void {
  const done = new Set<number>();
  for (const start of context.registry.records) {
    if (start.target.kind !== "component" || done.has(start.index)) continue;
    const chain = new Set<number>();
    let at: RegisteredRecord | undefined = start;
    while (at !== undefined && !done.has(at.index)) {
      if (chain.has(at.index)) refuse(`${at.path}/content_ref`, at.target.id);
      chain.add(at.index);
      const ref: unknown = at.value.content_ref;
      at =
        isRecord(ref) && ref.kind === "component" && ref.asset === undefined ? context.find("component", ref.id) : undefined;
    }
    for (const index of chain) done.add(index);
  }
}

/** Document level, every registered object in order, then the content chains. */
function checkObjects(context: StructureContext): void {
  checkDocument(context);
  checkRecords(context);
  checkContentChains(context);
}

export { checkObjects, appliesTo, covered };
export type { Coverage };
