// Builders of component-semantics and static-policy carriers for tests. The
// digests are taken with node:crypto over `canonicalize`, not with the
// engine's own code.

import canonicalize from "canonicalize";
import { createHash } from "node:crypto";
import { COMPONENT_SEMANTICS, STATIC_POLICY } from "../../src/engine/schemas/core-definitions";
import type { Json } from "./structure-fixture";

function H(value: unknown): string {
  return `sha256:${createHash("sha256").update(canonicalize(value)!, "utf8").digest("hex")}`;
}

function utf8Compare(a: string, b: string): number {
  return Buffer.compare(Buffer.from(a, "utf8"), Buffer.from(b, "utf8"));
}

/** The semantic value whose decoding is `value`. */
function semantic(value: unknown): Json {
  if (value === null) return { kind: "null", value: null };
  if (typeof value === "string") return { kind: "text", value };
  if (typeof value === "number") return { kind: "number", value };
  if (typeof value === "boolean") return { kind: "boolean", value };
  if (Array.isArray(value)) return { kind: "list", items: value.map(semantic) };
  return { kind: "record", fields: Object.entries(value as Json).map(([name, item]) => ({ name, value: semantic(item) })) };
}

const PROFILES: Record<string, string> = { taxonomy: "taxonomy-set/1", "candidate-set": "candidate-set/1", "discriminator-set": "discriminator-set/1" };
const DECLARATION_TEXT = "Explicit adoption of VELM public component semantics 2.0.0.";
const ADOPTION_TEXT = "Static component adoption record for VELM public component semantics 2.0.0.";

interface Declaration {
  readonly judgment: number;
  readonly component: string;
  readonly type: string;
  readonly content: Json;
  readonly origin?: string;
}

/** A component declaration with every digest right for the payload as it stands. */
function declarationRecord(payload: Json, spec: Declaration): Json {
  const judgment = payload.judgments[spec.judgment];
  const component = judgment.method.components.find((c: Json) => c.id === spec.component);
  const origin = spec.origin ?? "authored_statement";
  const bindings = judgment.method.bindings
    .filter((b: Json) => b.component_ref === spec.component)
    .sort((a: Json, b: Json) => utf8Compare(a.role, b.role) || utf8Compare(a.target_ref, b.target_ref));
  return {
    contract_id: "velm.component-semantics/2",
    contract_version: "2.0.0",
    definition_digest: COMPONENT_SEMANTICS.definition_digest,
    judgment_ref: judgment.id,
    component_ref: spec.component,
    component_type: spec.type,
    profile_id: PROFILES[spec.type],
    content: spec.content,
    content_digest: H(spec.content),
    component_declaration_digest: H({ component: component ?? null, statement_origin: origin }),
    statement_origin: origin,
    bindings_digest: H(bindings),
    adoption_proposal_digest: H(`proposal:${spec.component}`),
  };
}

function adoptionRecord(records: readonly Json[]): Json {
  const ordered = [...records].sort((a, b) => utf8Compare(a.judgment_ref, b.judgment_ref) || utf8Compare(a.component_ref, b.component_ref));
  const proposals = [...new Set(records.map((r) => r.adoption_proposal_digest as string))].sort(utf8Compare);
  return {
    contract_id: "velm.component-semantics/2",
    contract_version: "2.0.0",
    definition_digest: COMPONENT_SEMANTICS.definition_digest,
    declaration_set_digest: H(ordered),
    proposal_set_digest: H(proposals),
    decision_digest: H("decision"),
    adoption_kind: "static",
  };
}

function carrier(id: string, definition: string, record: Json): Json {
  return { id, critical: true, definition, value: semantic(record) };
}

interface DeclareOptions {
  /** Changes a declaration record after its digests were taken. */
  readonly record?: (record: Json, index: number) => void;
  /** Changes the adoption record after its digests were taken; null leaves it out. */
  readonly adoption?: ((record: Json) => void) | null;
}

/** Adds the declarations to their judgments and the adoption record to the payload. */
function declare(payload: Json, specs: readonly Declaration[], options: DeclareOptions = {}): Json[] {
  const records = specs.map((spec) => declarationRecord(payload, spec));
  const adoption = adoptionRecord(records);
  records.forEach((record, i) => {
    options.record?.(record, i);
    const judgment = payload.judgments[specs[i]!.judgment];
    (judgment.extensions ??= []).push(carrier("velm.component-semantics/2", DECLARATION_TEXT, record));
  });
  if (options.adoption !== null) {
    options.adoption?.(adoption);
    (payload.extensions ??= []).push(carrier("velm.component-adoption/2", ADOPTION_TEXT, adoption));
  }
  return records;
}

function item(key: string, title = `The ${key}`, meaning = `What ${key} means.`): Json {
  return { key, title, meaning };
}

/** A static-policy carrier for a judgment with the given rule. */
function staticPolicy(judgmentId: string, rule: Json): Json {
  const record = {
    contract_id: "velm.static-policy/2",
    contract_version: "2.0.0",
    definition_digest: STATIC_POLICY.definition_digest,
    judgment_ref: judgmentId,
    rule_digest: H(rule),
    rule,
  };
  return record;
}

function policyCarrier(record: Json): Json {
  return carrier("velm.static-policy/2", "Explicit adoption of VELM public static policy 2.0.0.", record);
}

export { H, semantic, declare, declarationRecord, adoptionRecord, carrier, item, staticPolicy, policyCarrier, DECLARATION_TEXT, ADOPTION_TEXT };
export type { Declaration };
