// The semantic definitions the core module carries with their digests:
// component semantics and the static policy. Documents that opt in to either
// state the definition digest they were written against, so the engine must
// be sure its own definitions are the ones those digests name: both digests
// are recomputed when this module loads and a mismatch stops the engine.

import { digestCanonical } from "../codec/digest";
import { fail } from "../base/refusal";
import { freeze } from "../base/strict";

interface DefinitionRecord {
  readonly definition: Readonly<Record<string, unknown>>;
  readonly definition_digest: string;
}

const COMPONENT_SEMANTICS: DefinitionRecord = freeze({
  definition: {
    contract_id: "velm.component-semantics/2",
    contract_version: "2.0.0",
    carriers: [
      {
        id: "velm.component-semantics/2",
        place: "judgment.extensions",
        definition: "Explicit adoption of VELM public component semantics 2.0.0.",
        record: "ComponentSemanticsCarrier",
        critical: true,
      },
      {
        id: "velm.component-adoption/2",
        place: "payload.extensions",
        definition: "Static component adoption record for VELM public component semantics 2.0.0.",
        record: "ComponentAdoptionCarrier",
        critical: true,
      },
    ],
    profiles: {
      taxonomy: { profile_id: "taxonomy-set/1", content: ["items", "broader"] },
      "candidate-set": { profile_id: "candidate-set/1", content: ["items"] },
      "discriminator-set": { profile_id: "discriminator-set/1", content: ["candidateSetRef", "items"] },
    },
    item_key_pattern: "^[a-z][a-z0-9-]{0,63}$",
    limits: {
      components_per_payload: 1024,
      items_per_component: 128,
      edges_per_component: 1024,
      taxonomy_path_edges: 64,
      title_utf8_bytes: 256,
      meaning_prompt_criterion_utf8_bytes: 8192,
      content_canonical_bytes: 65536,
      opted_in_total_canonical_bytes: 524288,
    },
    failures: {
      declaration: "READ_COMPONENT_DECLARATION_INVALID",
      content: "READ_COMPONENT_CONTENT_INVALID",
      reference: "READ_COMPONENT_REFERENCE_INVALID",
      cycle: "READ_COMPONENT_GRAPH_CYCLE",
      limit: "READ_COMPONENT_LIMIT_EXCEEDED",
      binding: "READ_COMPONENT_BINDING_INVALID",
      adoption: "READ_COMPONENT_ADOPTION_INVALID",
    },
  },
  definition_digest: "sha256:a8501d8bba85929e0c285be6d776aace0b59cc2efd23d7b354b733faa8d725f0",
});

const STATIC_POLICY: DefinitionRecord = freeze({
  definition: {
    contract_id: "velm.static-policy/2",
    contract_version: "2.0.0",
    carrier: {
      id: "velm.static-policy/2",
      place: "judgment.extensions",
      definition: "Explicit adoption of VELM public static policy 2.0.0.",
      record: "StaticPolicyCarrier",
      critical: true,
    },
    strategy: { kind: "priority", directions: ["higher-first", "lower-first"] },
    fallback_kinds: ["candidate", "no_match"],
    condition_kinds: ["interpreted"],
    limits: {
      candidates: 128,
      entries: 128,
      rule_canonical_bytes: 65536,
      total_rule_canonical_bytes: 196608,
      text_utf8_bytes: 8192,
      title_utf8_bytes: 256,
    },
    failure: "READ_STATIC_POLICY_INVALID",
  },
  definition_digest: "sha256:c6efe6816ff335569b69618f639fb40cf15491e2b5570e5fa5e5e3140177983b",
});

/** Raises `code` unless the record's digest is the canonical digest of its definition. */
function verifyDefinitionDigest(record: DefinitionRecord, code: string): void {
  if (digestCanonical(record.definition) !== record.definition_digest) fail(code);
}

verifyDefinitionDigest(COMPONENT_SEMANTICS, "COMPONENT_DEFINITION_INTEGRITY");
verifyDefinitionDigest(STATIC_POLICY, "STATIC_POLICY_DEFINITION_INTEGRITY");

export { COMPONENT_SEMANTICS, STATIC_POLICY, verifyDefinitionDigest };
export type { DefinitionRecord };
