// The static policy: a rule judgment may state its answer-forming rule as
// prioritised candidates with interpreted conditions, carried as a critical
// extension on the judgment. The carrier is verified in full and normalised
// (candidates by key, entries by priority in the rule's direction); nothing
// here evaluates a condition.

import { placedExtensions, decodeSemantic, type PlacedExtension } from "./carriers";
import { canonicalJson } from "../codec/canonical";
import { valueForContract } from "./contracts";
import { digestCanonical } from "../codec/digest";
import { isRecord, recordsOf, type JsonRecord, type ManifestView, type Payload } from "../model/model";
import { compareUtf8, scalarString, utf8Length } from "../base/names";
import { fail } from "../base/refusal";
import { STATIC_POLICY } from "../schemas/core-definitions";
import { validateCore } from "../schemas/core-validate";
import { copyJson } from "../base/strict";

const INVALID = "READ_STATIC_POLICY_INVALID";
const CONTRACT_ID = "velm.static-policy/2";
const CONTRACT_VERSION = "2.0.0";
const DEFINITION_TEXT = "Explicit adoption of VELM public static policy 2.0.0.";
const D_POLICY = STATIC_POLICY.definition_digest;
const LIMITS = Object.freeze({ ruleBytes: 65536, totalRuleBytes: 196608, textBytes: 8192, titleBytes: 256 });

function need(condition: unknown, field: string, subject: string): asserts condition {
  if (!condition) fail(INVALID, { field, subject });
}

function goodText(value: unknown, limit: number): boolean {
  return typeof value === "string" && value.length > 0 && value.trim() === value && scalarString(value, limit);
}

/** Verifies every static-policy carrier and returns the interpretation per judgment id. */
function interpretStaticPolicies(
  manifest: ManifestView,
  payload: Payload,
  extensions: readonly PlacedExtension[] = placedExtensions(manifest, payload),
): Map<string, JsonRecord> {
  const judgments = recordsOf(payload.judgments);
  const out = new Map<string, JsonRecord>();
  let total = 0;
  for (const { extension, place, path } of extensions) {
    if (extension.id !== CONTRACT_ID) continue;
    const judgment = place.kind === "judgment" ? judgments[place.index] : undefined;
    const subject = judgment === undefined ? "" : String(judgment.id);
    need(judgment !== undefined, path, subject);
    need(extension.critical === true && extension.definition === DEFINITION_TEXT, path, subject);
    const carrier = decodeSemantic(extension.value);
    need(isRecord(carrier), path, subject);
    try {
      validateCore("StaticPolicyCarrier", carrier);
    } catch {
      need(false, path, subject);
    }
    need(carrier.contract_id === CONTRACT_ID && carrier.contract_version === CONTRACT_VERSION && carrier.definition_digest === D_POLICY, path, subject);
    need(carrier.judgment_ref === judgment.id && !out.has(subject), path, subject);

    const rule = carrier.rule as JsonRecord;
    const formation = judgment.formation_rule;
    const contract = isRecord(judgment.result_contract) ? judgment.result_contract : {};
    need(isRecord(formation) && Array.isArray(formation.condition_refs) && formation.condition_refs.length === 0 && formation.policy === undefined, path, subject);
    need(rule.output_contract_ref === formation.output_contract_ref && rule.output_contract_ref === contract.id, path, subject);

    const size = utf8Length(canonicalJson(rule));
    total += size;
    need(size <= LIMITS.ruleBytes && total <= LIMITS.totalRuleBytes, path, subject);
    need(carrier.rule_digest === digestCanonical(rule), path, subject);

    const candidates = recordsOf(rule.candidates);
    const keys = new Set<unknown>();
    const allowed = new Set(recordsOf(contract.allowed_result_types).map((type) => canonicalJson(type)));
    for (const candidate of candidates) {
      need(!keys.has(candidate.key), path, subject);
      keys.add(candidate.key);
      need(goodText(candidate.title, LIMITS.titleBytes) && goodText(candidate.meaning, LIMITS.textBytes), path, subject);
      need(allowed.has(canonicalJson(candidate.result_type)) && valueForContract(candidate.value, contract), path, subject);
    }
    const entries = recordsOf(rule.entries);
    const entryKeys = new Set<unknown>();
    const priorities = new Set<unknown>();
    for (const entry of entries) {
      need(!entryKeys.has(entry.key), path, subject);
      entryKeys.add(entry.key);
      need(Number.isSafeInteger(entry.priority) && !priorities.has(entry.priority), path, subject);
      priorities.add(entry.priority);
      need(keys.has(entry.candidate_key), path, subject);
      need(isRecord(entry.condition) && scalarString(entry.condition.statement, LIMITS.textBytes), path, subject);
    }
    const fallback = rule.fallback as JsonRecord;
    if (fallback.kind === "candidate") need(keys.has(fallback.candidate_key), path, subject);
    else need(scalarString(fallback.statement, LIMITS.textBytes), path, subject);

    const direction = (rule.strategy as JsonRecord).direction === "higher-first" ? -1 : 1;
    const normalised = copyJson(rule) as JsonRecord;
    normalised.candidates = recordsOf(normalised.candidates).sort((a, b) => compareUtf8(String(a.key), String(b.key)));
    normalised.entries = recordsOf(normalised.entries).sort((a, b) => direction * ((a.priority as number) - (b.priority as number)));
    out.set(subject, {
      contract_id: CONTRACT_ID,
      contract_version: CONTRACT_VERSION,
      definition_digest: D_POLICY,
      judgment_ref: subject,
      declaration_digest: digestCanonical(carrier),
      rule_digest: carrier.rule_digest,
      authored_rule: copyJson(rule),
      rule: normalised,
      status: "supported",
    });
  }
  return out;
}

export { interpretStaticPolicies };
