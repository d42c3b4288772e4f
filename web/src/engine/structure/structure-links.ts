// Structure checks between judgments and around the document: the four
// relationship meanings, dependencies from producers to consumer ports,
// examples and their value results, the revision history and the asset's
// own attributions, boundaries and misuse warnings.

import { compatible, valueForContract } from "./contracts";
import { isRecord, recordsOf, type JsonRecord, type Ref } from "../model/model";
import { asRef, check, idsOf, refTo, type StructureContext } from "./structure-context";
import { RELATIONSHIP_TUPLES } from "./structure-tables";

function termOf(value: unknown): unknown {
  return isRecord(value) ? value.term : undefined;
}

function checkRelationships(context: StructureContext): void {
  const { registry } = context;
  recordsOf(context.payload.relationships).forEach((relationship, i) => {
    const path = `/payload/relationships/${i}`;
    const kind = termOf(relationship.kind);
    const tuple = typeof kind === "string" && Object.hasOwn(RELATIONSHIP_TUPLES, kind) ? RELATIONSHIP_TUPLES[kind] : undefined;
    check(tuple !== undefined, `${path}/kind`, String(relationship.id));
    check(relationship.direction === tuple.direction, `${path}/direction`, String(relationship.id));
    check(termOf(relationship.operator) === tuple.operator, `${path}/operator`, String(relationship.id));
    check(termOf(relationship.effect) === tuple.effect, `${path}/effect`, String(relationship.id));
    const participants = recordsOf(relationship.participants);
    check(participants.length === 2, `${path}/participants`, String(relationship.id));
    const byRole = new Map<unknown, string>();
    for (const participant of participants) byRole.set(termOf(participant.role), String(participant.judgment_ref));
    const [first, second] = tuple.roles;
    check(byRole.has(first) && byRole.has(second), `${path}/participants`, String(relationship.id));
    check(byRole.get(first) !== byRole.get(second), `${path}/participants`, String(relationship.id));
    const self: Ref = { kind: "relationship", id: String(relationship.id) };
    for (const participant of participants) {
      const judgment = refTo("judgment", participant.judgment_ref, `${path}/participants`);
      check(context.judgmentById.has(judgment.id), `${path}/participants`, judgment.id);
      registry.link(judgment, self, true, ["relationship"], `${path}/participants`);
      registry.link(self, judgment, false, ["judgment"], `${path}/participants`);
    }
    for (const [from, to] of tuple.edges) {
      registry.link({ kind: "judgment", id: byRole.get(from)! }, { kind: "judgment", id: byRole.get(to)! }, true, ["judgment"], path);
    }
  });
}

/** A judgment reference as a producer or adopted judgment may write it: an id, a reference or {asset, judgment_id}. */
function judgmentRef(value: unknown, field: string): Ref {
  if (typeof value === "string") return { kind: "judgment", id: value };
  check(isRecord(value), field);
  if (typeof value.judgment_id === "string") {
    return value.asset === undefined ? { kind: "judgment", id: value.judgment_id } : { kind: "judgment", id: value.judgment_id, asset: value.asset as never };
  }
  const ref = asRef(value, field);
  check(ref.kind === "judgment", field);
  return ref;
}

function portOf(judgment: JsonRecord | undefined, name: unknown, direction: string): JsonRecord | undefined {
  return recordsOf(judgment?.ports).find((port) => port.name === name && port.direction === direction);
}

function checkDependencies(context: StructureContext): void {
  const { registry } = context;
  recordsOf(context.payload.dependencies).forEach((dependency, i) => {
    const path = `/payload/dependencies/${i}`;
    const self: Ref = { kind: "dependency", id: String(dependency.id) };
    const consumer = context.judgmentById.get(dependency.consumer_judgment_ref as string);
    check(consumer !== undefined, `${path}/consumer_judgment_ref`, self.id);
    const port = portOf(consumer.value, dependency.consumer_port, "input");
    check(port !== undefined && port.input_role === dependency.input_role, `${path}/consumer_port`, self.id);
    registry.link(self, refTo("contract", port.contract_ref, `${path}/consumer_port`), true, ["contract"], `${path}/consumer_port`);
    registry.link(self, consumer.ref, false, ["judgment"], `${path}/consumer_judgment_ref`);
    registry.link(consumer.ref, self, dependency.required === true, ["dependency"], `${path}/required`);
    const producer = isRecord(dependency.producer) ? dependency.producer : {};
    const field = `${path}/producer`;
    if (producer.kind === "judgment_result") {
      const ref = judgmentRef(producer.judgment_ref, field);
      registry.link(self, ref, true, ["judgment"], field);
      if (registry.qualified(ref)) return;
      const produced = context.judgmentById.get(ref.id)!;
      const output = portOf(produced.value, dependency.producer_port, "output");
      check(output !== undefined, `${path}/producer_port`, self.id);
      const resultContract = isRecord(produced.value.result_contract) ? produced.value.result_contract : {};
      const named = producer.result_contract_ref ?? dependency.result_contract_ref;
      check(resultContract.id === named, field, self.id);
      check(compatible(context.contract(output.contract_ref), context.contract(port.contract_ref)), `${path}/producer_port`, self.id);
    } else if (producer.kind === "source") {
      check(dependency.producer_port === undefined, `${path}/producer_port`, self.id);
      registry.link(self, refTo("source", producer.source_ref, field), true, ["source"], field);
    } else {
      check(false, field, self.id);
    }
  });
}

/** Value results: observed ones need an observed example; values satisfy their contract; comparisons name an expected result. */
function checkExampleResults(context: StructureContext, example: JsonRecord, path: string, checkPartial: PartialCheck): void {
  const { registry } = context;
  const results = recordsOf(example.results);
  const byId = new Map(results.map((result) => [result.id, result]));
  results.forEach((result, k) => {
    const field = `${path}/results/${k}`;
    const self: Ref = refTo("example_result", result.id, field);
    const observed = result.kind === "observed" || (result.kind === "partial" && result.observation_kind === "observed");
    check(!(observed && example.kind === "illustrative"), field, self.id);
    if (result.kind === "expected" || result.kind === "observed") {
      registry.link(self, refTo("contract", result.contract_ref, `${field}/contract_ref`), true, ["contract"], `${field}/contract_ref`);
      check(valueForContract(result.value, context.contract(result.contract_ref)), `${field}/value`, self.id);
      if (result.comparison_ref !== undefined) {
        check(result.kind === "observed", `${field}/comparison_ref`, self.id);
        registry.link(self, refTo("example_result", result.comparison_ref, `${field}/comparison_ref`), true, ["example_result"], `${field}/comparison_ref`);
        const compared = byId.get(result.comparison_ref);
        check(compared !== undefined && compared.kind === "expected" && compared.contract_ref === result.contract_ref, `${field}/comparison_ref`, self.id);
      }
    } else if (result.kind === "partial") {
      checkPartial(context, self, result, path);
    }
  });
}

type PartialCheck = (context: StructureContext, self: Ref, result: JsonRecord, examplePath: string) => void;

function checkExamples(context: StructureContext, checkPartial: PartialCheck): void {
  const { registry } = context;
  recordsOf(context.payload.examples).forEach((example, i) => {
    const path = `/payload/examples/${i}`;
    const self: Ref = { kind: "example", id: String(example.id) };
    (Array.isArray(example.input_refs) ? example.input_refs : []).forEach((item, k) => {
      const field = `${path}/input_refs/${k}`;
      const ref = asRef(item, field);
      registry.link(self, ref, true, [], field);
      if (ref.kind !== "asset") registry.link(ref, self, false, ["example"], field);
    });
    for (const id of idsOf(example.source_refs, `${path}/source_refs`)) {
      registry.link(self, { kind: "source", id }, true, ["source"], `${path}/source_refs`);
    }
    for (const id of idsOf(example.material_refs, `${path}/material_refs`)) {
      registry.link(self, { kind: "material", id }, true, ["material"], `${path}/material_refs`);
    }
    (Array.isArray(example.adopted_judgments) ? example.adopted_judgments : []).forEach((item, k) => {
      const field = `${path}/adopted_judgments/${k}`;
      const ref = judgmentRef(item, field);
      registry.link(self, ref, false, ["judgment"], field);
      if (!registry.qualified(ref)) registry.link(ref, self, false, ["example"], field);
    });
    for (const result of recordsOf(example.results)) {
      registry.link(self, refTo("example_result", result.id, `${path}/results`), true, ["example_result"], `${path}/results`);
    }
    checkExampleResults(context, example, path, checkPartial);
  });
}

function checkHistory(context: StructureContext): void {
  const { registry } = context;
  const history = isRecord(context.manifest.history) ? context.manifest.history : {};
  recordsOf(history.entries).forEach((revision, i) => {
    const path = `/manifest/history/entries/${i}`;
    const self: Ref = { kind: "revision", id: String(revision.id) };
    (Array.isArray(revision.affected_refs) ? revision.affected_refs : []).forEach((item, k) => {
      const field = `${path}/affected_refs/${k}`;
      const ref = asRef(item, field);
      registry.link(self, ref, false, [], field);
      if (!registry.qualified(ref)) registry.link(ref, self, false, ["revision"], field);
    });
    for (const id of idsOf(revision.actor_refs, `${path}/actor_refs`)) {
      registry.link(self, { kind: "actor", id }, true, ["actor"], `${path}/actor_refs`);
    }
    if (revision.previous !== undefined) {
      const previous = typeof revision.previous === "string" ? { kind: "revision" as const, id: revision.previous } : asRef(revision.previous, `${path}/previous`);
      registry.link(self, previous, false, ["revision"], `${path}/previous`);
    }
  });
}

function checkAsset(context: StructureContext): void {
  const { registry, payload } = context;
  const asset = registry.assetRef;
  const attributions = isRecord(payload.attributions) && payload.attributions.state === "provided" ? recordsOf(payload.attributions.value) : [];
  attributions.forEach((attribution, i) => {
    const field = `/payload/attributions/value/${i}/actor_ids`;
    for (const id of idsOf(attribution.actor_ids, field)) registry.link(asset, { kind: "actor", id }, true, ["actor"], field);
  });
  for (const record of registry.records) {
    if (record.target.kind === "boundary" && record.owner.kind === "asset" && record.activation?.kind === "always") {
      registry.link(asset, record.target, false, ["boundary"], record.path);
    }
  }
  recordsOf(payload.misuse).forEach((misuse, i) => {
    registry.link(asset, refTo("misuse", misuse.id, `/payload/misuse/${i}`), true, ["misuse"], `/payload/misuse/${i}`);
  });
}

export { checkRelationships, checkDependencies, checkExamples, checkHistory, checkAsset };
export type { PartialCheck };
