// The representation type catalogue: JSON Schema fragments, keyed by type
// name, for everything the section layer checks (manifest, table rows,
// frames, graph nodes, canonical graph). Interpreted at run time by the
// schema interpreter; every record admits no members beyond those listed.

import { arrayOf, constant, distinct, nullable, oneOfValues, record, ref, type Catalogue, type Schema } from "./schema-builders";

const SCALAR_TEXT = "^[^\\u0000-\\u001f\\u007f-\\u009f\\ud800-\\udfff]+$";
const PACK_MEMBER = "^sections/pack-(0|[1-9][0-9]*)\\.velmb$";
const MAX_LENGTH_BYTES = 8_388_608;
const REF_KINDS = [
  "asset", "judgment", "result", "contract", "condition", "component", "unit", "plan", "plan_node", "policy",
  "branch_entry", "candidate", "material", "shared_declaration", "boundary", "exception", "misuse", "reason",
  "source", "source_use", "resource", "relationship", "dependency", "example", "example_result", "revision", "actor",
];
const NODE_ROLES = [
  "asset_declaration", "actor", "material", "reason", "source", "source_use", "resource", "relationship",
  "dependency", "result_contract", "emission_list_contract", "condition", "shared_declaration", "example",
  "boundary", "exception", "misuse", "judgment", "result", "method_component", "method_unit", "method_plan",
  "method_instance", "conditional_policy", "branch", "candidate", "example_result", "revision",
  "scope", "formation_rule", "declaration", "provenance", "diagnostic", "subject", "attribution", "cohesion", "method",
];
const REFERENCE_ROLES = [
  "dependency", "source_use", "provenance", "mandatory_support", "optional_expansion", "lifecycle_replacement",
];

/** Why the staged capture read a byte range. */
const ACCESS_PURPOSES = [
  "zip_end", "zip_directory_header", "zip_directory_name", "zip_local_header", "zip_local_name", "zip_directory",
  "mimetype", "manifest", "whole_after_authorization", "zip_locator_local_signature", "zip_locator_local_header",
  "zip_locator_directory_signature", "zip_locator_directory_header", "zip_locator_directory_name",
  "zip_locator_local_name", "zip_locator_eocd", "zip_comment",
];

const TUPLE_06 = Object.freeze({
  container: "0.6.0",
  payload_profile: "velm.payload.judgment",
  payload_version: "0.5.1",
  core: "velm.core/0.8.2",
  ir: "velm.canonical-ir/0.6.1",
  runtime: "velm.runtime-capsule/0.3.1",
  plan: "velm.consumption-plan/0.3.1",
  host: "velm.agent-host/0.3.1",
  trace: "velm.judgment-trace/0.3.1",
  read: "velm.read/0.7.0-candidate",
});

const TUPLE_05 = Object.freeze({ ...TUPLE_06, container: "0.5.0", read: "velm.read/0.6.4" });

function tupleSchema(tuple: Readonly<Record<string, string>>): Schema {
  return record(Object.fromEntries(Object.entries(tuple).map(([k, v]) => [k, constant(v)])));
}

const selection = record({ asset_id: ref("Identifier"), asset_version: ref("VersionLabel"), judgment_id: ref("Identifier") });

/** Location members shared by table-directory rows and section rows, per encoding. */
function locationForms(members: Record<string, Schema>): Schema {
  const common = {
    section_id: { type: "string", minLength: 1 },
    member: { type: "string", pattern: PACK_MEMBER },
    offset_bytes: ref("UInt"),
    pack_ordinal: ref("UInt"),
    digest: ref("Digest"),
    ...members,
  };
  const length = ref("FixedByteCount");
  return {
    oneOf: [
      record({ ...common, length_bytes: length }),
      record({
        ...common,
        compression: oneOfValues("none", "deflate-raw"),
        stored_length_bytes: length,
        decoded_length_bytes: length,
      }),
    ],
  };
}

const nullableKey = nullable({ type: "string", minLength: 1 });

const REPRESENTATION_CATALOGUE: Catalogue = Object.freeze({
  // Scalars.
  Identifier: { type: "string", minLength: 1, maxLength: 256, pattern: SCALAR_TEXT },
  VersionLabel: ref("Identifier"),
  NonEmptyText: { type: "string", minLength: 1, pattern: "\\S" },
  Text: { type: "string" },
  Timestamp: { type: "string", pattern: "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\\.[0-9]+)?Z$" },
  Digest: { type: "string", pattern: "^sha256:[0-9a-f]{64}$" },
  UInt: { type: "integer", minimum: 0, maximum: 9_007_199_254_740_991 },
  FixedByteCount: { type: "integer", minimum: 1, maximum: MAX_LENGTH_BYTES },
  EntryName: { type: "string", minLength: 1, maxLength: 4096, pattern: SCALAR_TEXT },
  RuntimeMandatoryEntryName: {
    allOf: [
      ref("EntryName"),
      { not: { enum: ["checksums.json", "signature.velmsig", "mimetype", "build-receipt.json"] } },
      { not: { type: "string", pattern: "^(reports|authoring)/" } },
    ],
  },
  StrictLoaderVersion: { type: "string", pattern: "^(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)$" },
  ActorKind: oneOfValues("person", "organization", "collective", "anonymous", "asset_native", "agent"),
  AssetType: oneOfValues("domain", "cluster", "tool", "sample", "fixture", "bundle"),
  SemanticValue: true,

  // Shared records.
  AssetIdentity: record({ asset_id: ref("Identifier"), asset_version: ref("VersionLabel"), judgment_version: ref("VersionLabel") }),
  Extension: record({ id: ref("Identifier"), critical: { type: "boolean" }, definition: ref("Text"), value: ref("SemanticValue") }),
  TermRef: record({ term: ref("Identifier"), "vocabulary?": oneOfValues("core", "author"), "extension?": ref("Extension") }),
  Ref: record({ kind: oneOfValues(...REF_KINDS), id: ref("Identifier"), "asset?": ref("AssetIdentity") }),
  Selection: selection,
  CandidateVersionTuple06: tupleSchema(TUPLE_06),
  VersionTuple: tupleSchema(TUPLE_05),

  // The manifest.
  Creator: record({ "id?": ref("Identifier"), name: ref("NonEmptyText"), kind: ref("ActorKind") }),
  License: record({ identifier: ref("NonEmptyText"), "uri?": ref("NonEmptyText") }),
  ManifestLineage: record({ source_asset_id: ref("Identifier"), source_version: ref("VersionLabel"), relationship: ref("TermRef") }),
  ManifestAuthoring: record({ content_digest: ref("Digest") }),
  ManifestRuntime: record({ mandatory_entries: distinct(ref("RuntimeMandatoryEntryName")) }),
  Compatibility: record({
    min_loader_version: ref("StrictLoaderVersion"),
    profile: constant("velm.payload.judgment"),
    profile_version: constant("0.5.1"),
  }),
  SectionPayloadDescriptor06: record({
    layout: constant("sections"),
    encoding: oneOfValues("strict-cbor-frames", "strict-cbor-frames-compressed/1"),
    // This reader reads only plain section packs.
    encrypted: constant(false),
    tables: arrayOf(ref("Representation06TableDirectoryRow"), { minItems: 3 }),
    xref_codec: constant("frame-local-ordered-scope-dictionary/1"),
  }),
  RevisionRef: record({ kind: constant("revision"), id: ref("Identifier"), "asset?": ref("AssetIdentity") }),
  RevisionEntry: record({
    id: ref("Identifier"),
    version: ref("VersionLabel"),
    judgment_version: ref("VersionLabel"),
    at: ref("Timestamp"),
    summary: ref("NonEmptyText"),
    affected_refs: distinct(ref("Ref"), { minItems: 1 }),
    "previous?": ref("RevisionRef"),
    actor_refs: distinct(ref("Identifier")),
  }),
  HistoryDeclaration: record({
    coverage: oneOfValues("complete", "partial"),
    statement: ref("NonEmptyText"),
    entries: arrayOf(ref("RevisionEntry")),
  }),
  RepresentationOrigin06: record({
    source_format_version: constant("0.5.0"),
    source_container_digest: ref("Digest"),
    source_content_digest: ref("Digest"),
    payload: record({ path: constant("payload.velmb"), encoding: constant("cbor"), encrypted: { type: "boolean" } }),
    runtime: ref("ManifestRuntime"),
    "declared_content_digest?": ref("Digest"),
    "declared_authoring_content_digest?": ref("Digest"),
  }),
  Manifest06Candidate: record({
    format_version: constant("0.6.0"),
    asset_id: ref("Identifier"),
    asset_uid: ref("Identifier"),
    asset_type: ref("AssetType"),
    title: ref("NonEmptyText"),
    version: ref("VersionLabel"),
    judgment_version: ref("VersionLabel"),
    created_at: ref("Timestamp"),
    updated_at: ref("Timestamp"),
    compatibility: ref("Compatibility"),
    payload: ref("SectionPayloadDescriptor06"),
    runtime: ref("ManifestRuntime"),
    "creator?": ref("Creator"),
    "content_digest?": ref("Digest"),
    "authoring?": ref("ManifestAuthoring"),
    "access?": oneOfValues("public", "licensed", "remote"),
    "license?": ref("License"),
    summary: ref("NonEmptyText"),
    "description?": ref("Text"),
    "keywords?": arrayOf(ref("Text")),
    "lineage?": arrayOf(ref("ManifestLineage")),
    languages: distinct(ref("Identifier"), { minItems: 1 }),
    history: ref("HistoryDeclaration"),
    representation_metadata: ref("StoredRepresentationMetadata06"),
    "representation_origin?": ref("RepresentationOrigin06"),
  }),

  // Representation metadata, stored (positions) and decoded (node ids).
  JudgmentLifecycle: record({
    status: oneOfValues("active", "deprecated", "superseded", "withdrawn"),
    superseded_by: distinct(record({ asset: ref("AssetIdentity"), judgment_id: ref("Identifier") })),
    statement: ref("NonEmptyText"),
  }),
  CatalogItem: record({
    judgment_id: ref("Identifier"),
    node_ref: ref("Identifier"),
    parent_ref: nullable(ref("Identifier")),
    focus: ref("NonEmptyText"),
    "lifecycle?": ref("JudgmentLifecycle"),
  }),
  RelationParticipant: record({ judgment_ref: ref("Identifier"), role: ref("TermRef") }),
  IRRelationship: record({
    id: ref("Identifier"),
    kind: ref("TermRef"),
    direction: oneOfValues("directed", "undirected"),
    participants: arrayOf(ref("RelationParticipant"), { minItems: 2, maxItems: 2 }),
    operator: ref("TermRef"),
    effect: ref("TermRef"),
    statement: ref("NonEmptyText"),
  }),
  UnresolvedExternalReference: record({ source: ref("Ref"), target: ref("Ref"), mandatory: { type: "boolean" } }),
  StoredIRReference06: record({
    id: ref("Identifier"),
    role: oneOfValues(...REFERENCE_ROLES),
    mandatory: { type: "boolean" },
    source_node_index: ref("UInt"),
    target_node_index: ref("UInt"),
  }),
  IRReference: record({
    id: ref("Identifier"),
    role: oneOfValues(...REFERENCE_ROLES),
    mandatory: { type: "boolean" },
    source_node: ref("Identifier"),
    target_node: ref("Identifier"),
  }),
  StoredMandatoryClosure06: record({ selection, node_indices: distinct(ref("UInt"), { minItems: 1 }) }),
  MandatoryClosure: record({ selection, node_ids: distinct(ref("Identifier"), { minItems: 1 }) }),
  StoredIRTargetDescriptor06: record({
    target: ref("Ref"),
    owner: ref("Ref"),
    display_name: ref("NonEmptyText"),
    node_index: ref("UInt"),
  }),
  IRTargetDescriptor: record({
    target: ref("Ref"),
    owner: ref("Ref"),
    display_name: ref("NonEmptyText"),
    node_ref: ref("Identifier"),
  }),
  StoredRepresentationMetadata06: record({
    contract: constant("velm.canonical-ir/0.6.1"),
    tuple: ref("CandidateVersionTuple06"),
    asset: ref("AssetIdentity"),
    catalog: arrayOf(ref("CatalogItem")),
    references: arrayOf(ref("StoredIRReference06")),
    relationships: arrayOf(ref("IRRelationship")),
    mandatory_closures: arrayOf(ref("StoredMandatoryClosure06")),
    asset_index: arrayOf(ref("StoredIRTargetDescriptor06")),
    asset_closure: distinct(ref("UInt")),
    unresolved_external: arrayOf(ref("UnresolvedExternalReference")),
    node_order: distinct(ref("Identifier")),
    ir_digest_claim: ref("Digest"),
    runtime_entry_names: distinct(ref("EntryName")),
    codec: constant("node-order-index/1"),
  }),
  RepresentationMetadata06: record({
    contract: constant("velm.canonical-ir/0.6.1"),
    tuple: ref("CandidateVersionTuple06"),
    asset: ref("AssetIdentity"),
    catalog: arrayOf(ref("CatalogItem")),
    references: arrayOf(ref("IRReference")),
    relationships: arrayOf(ref("IRRelationship")),
    mandatory_closures: arrayOf(ref("MandatoryClosure")),
    asset_index: arrayOf(ref("IRTargetDescriptor")),
    asset_closure: distinct(ref("Identifier")),
    unresolved_external: arrayOf(ref("UnresolvedExternalReference")),
    node_order: distinct(ref("Identifier")),
    ir_digest_claim: ref("Digest"),
    runtime_entry_names: distinct(ref("EntryName")),
  }),

  // Tables.
  Representation06TableDirectoryRow: locationForms({
    table: oneOfValues("sections", "topics", "node_sections"),
    part: ref("UInt"),
    rows: { type: "integer", minimum: 0, maximum: 4096 },
    first_key: nullableKey,
    last_key: nullableKey,
  }),
  Representation06DataSectionRow: {
    allOf: [
      locationForms({ kind: oneOfValues("xref", "topic", "volume"), entry_count: { type: "integer", minimum: 0, maximum: 1024 } }),
      { if: { properties: { kind: { enum: ["topic", "volume"] } } }, then: { properties: { entry_count: { const: 0 } } } },
    ],
  },
  Representation06TopicRow: record({ judgment_id: ref("Identifier"), section_id: { type: "string", minLength: 1 } }),
  Representation06NodeSectionRow: record({ node_ref: ref("Identifier"), section_id: { type: "string", minLength: 1 } }),

  // Frames and the graph.
  ExpansionAnchor: {
    oneOf: [record({ kind: constant("asset") }), record({ kind: constant("judgment"), selection })],
  },
  ExpansionTarget: record({ anchor: ref("ExpansionAnchor"), target: ref("Ref"), scope: distinct(ref("Identifier"), { minItems: 1 }) }),
  ExperimentalOrderedScope06: distinct(ref("Identifier"), { minItems: 1, maxItems: 10_000 }),
  ExperimentalStoredExpansionTarget06: record({
    anchor: ref("ExpansionAnchor"),
    target: ref("Ref"),
    scope_index: { type: "integer", minimum: 0, maximum: 1023 },
  }),
  ExperimentalStoredXrefFrame06: record({
    section_id: { type: "string", pattern: "^xref:(0|[1-9][0-9]*):(0|[1-9][0-9]*)$" },
    kind: constant("xref"),
    scope_dictionary: arrayOf(ref("ExperimentalOrderedScope06"), { maxItems: 1024 }),
    records: arrayOf(ref("ExperimentalStoredExpansionTarget06"), { maxItems: 1024 }),
  }),
  BoundaryActivation: {
    oneOf: [record({ kind: constant("always") }), record({ kind: constant("exception"), exception_ref: ref("Identifier") })],
  },
  IRReadNode: record({
    id: ref("Identifier"),
    role: oneOfValues(...NODE_ROLES),
    target: ref("Ref"),
    owner: ref("Ref"),
    owner_judgment_id: nullable(ref("Identifier")),
    value: { type: "object" },
    "activation?": ref("BoundaryActivation"),
    "method_interpretation?": { type: "object" },
    "static_policy_interpretation?": { type: "object" },
  }),
  NodeFrame06Candidate: record({
    section_id: { type: "string", minLength: 1 },
    kind: oneOfValues("topic", "volume"),
    records: arrayOf(ref("IRReadNode")),
  }),
  CanonicalIR06Candidate: record({
    contract: constant("velm.canonical-ir/0.6.1"),
    tuple: ref("CandidateVersionTuple06"),
    asset: ref("AssetIdentity"),
    nodes: arrayOf(ref("IRReadNode")),
    catalog: arrayOf(ref("CatalogItem")),
    references: arrayOf(ref("IRReference")),
    relationships: arrayOf(ref("IRRelationship")),
    mandatory_closures: arrayOf(ref("MandatoryClosure")),
    expansion_targets: arrayOf(ref("ExpansionTarget")),
    asset_index: arrayOf(ref("IRTargetDescriptor")),
    asset_closure: distinct(ref("Identifier")),
    unresolved_external: arrayOf(ref("UnresolvedExternalReference")),
  }),
  ChecksumsEntry06: record({ name: ref("EntryName"), bytes: ref("UInt"), digest: ref("Digest") }),
  ChecksumsDocument06: record({
    profile: constant("velm.checksums.document/2"),
    profile_version: constant("2.0.0-candidate"),
    algorithm: constant("sha256"),
    digest_profile: constant("velm.digest-basis.runtime-entry-set"),
    digest_profile_version: constant("0.3.0-candidate"),
    covered_entries: distinct(ref("EntryName"), { minItems: 2, maxItems: 128 }),
    entries: arrayOf(ref("ChecksumsEntry06"), { minItems: 2, maxItems: 128 }),
    entry_set_digest: ref("Digest"),
  }),
  Request06_whole_asset: record({
    request_id: ref("Identifier"),
    tuple: ref("CandidateVersionTuple06"),
    budget_bytes: { type: "integer", minimum: 0 },
    mode: constant("whole_asset"),
    selection: { type: "null" },
    handle: { type: "null" },
  }),
  // Admission records.
  DigestEvidence: record({
    basis: oneOfValues("container_bytes", "content_tree", "runtime_entry_set", "runtime_capsule_jcs"),
    profile: oneOfValues(
      "velm.digest-basis.container-bytes",
      "velm.digest-basis.content-tree",
      "velm.digest-basis.runtime-entry-set",
      "velm.canonicalization.runtime-capsule-jcs",
    ),
    profile_version: oneOfValues("0.2.0", "0.3.0-candidate"),
    algorithm: constant("SHA-256"),
    observed: ref("Digest"),
    comparison: {
      oneOf: [
        record({ state: constant("not_compared"), expected: { type: "null" }, expected_source: { type: "null" } }),
        record({ state: oneOfValues("matched", "mismatched"), expected: ref("Digest"), expected_source: nullable({ type: "string" }) }),
      ],
    },
  }),
  AssetDigests06: record({ A: ref("DigestEvidence"), C: ref("DigestEvidence"), E: ref("DigestEvidence") }),
  CheckedSection06: record({
    section_id: { type: "string", minLength: 1 },
    member: { type: "string", pattern: PACK_MEMBER },
    offset_bytes: ref("UInt"),
    length_bytes: ref("FixedByteCount"),
    digest: ref("Digest"),
  }),
  CapturedInput06: record({
    capture_id: ref("CaptureId"),
    input_byte_length: ref("UInt"),
    manifest_bytes_digest: ref("Digest"),
    zip_directory_bytes_digest: ref("Digest"),
    identity_scope: constant("observed_metadata_and_loaded_sections_only"),
    table_frames: arrayOf(ref("CheckedSection06")),
  }),
  CaptureId: { type: "string", pattern: "^capture:[0-9a-f-]{36}$" },
  ObservedRuntimeEntryDigest06: record({
    status: constant("verified"),
    profile: constant("velm.digest-basis.runtime-entry-set/0.3.0-candidate"),
    digest: ref("Digest"),
    member_names: distinct(ref("EntryName")),
  }),
  VerifiedDigest06: record({ profile: { type: "string", minLength: 1 }, status: constant("verified"), digest: ref("Digest") }),
  SectionChecksumVerification06: {
    oneOf: [
      record({ status: constant("absent") }),
      record({
        status: constant("verified_document_2"),
        profile: constant("velm.checksums.document/2"),
        profile_version: constant("2.0.0-candidate"),
        document_digest: ref("Digest"),
        expected_entry_set_digest: ref("Digest"),
        observed_entry_set_digest: ref("Digest"),
        covered_entries: distinct(ref("EntryName")),
        capture_id: ref("CaptureId"),
        request_digest: ref("Digest"),
        observed_A: ref("Digest"),
        observed_C: ref("Digest"),
      }),
    ],
  },
  SectionSignatureReadMember06: record({ name: ref("EntryName"), bytes: ref("UInt") }),
  SectionSignatureReadIntent06: {
    oneOf: [
      record({ operation: constant("none") }),
      record({
        operation: constant("verify_complete_original_velmsig_domain"),
        signature_member: ref("SectionSignatureReadMember06"),
        covered_members: arrayOf(ref("SectionSignatureReadMember06")),
        excluded_members: distinct({ type: "string" }),
        profile: constant("velmsig.ed25519"),
        profile_version: constant("0.1.0"),
      }),
    ],
  },
  SectionSignatureMember06: record({
    name: ref("EntryName"),
    bytes: ref("UInt"),
    raw_digest: ref("Digest"),
    signature_basis_digest: ref("Digest"),
  }),
  SectionSignatureVerification06: {
    oneOf: [
      record({
        status: constant("absent"),
        policy: ref("SectionSignaturePolicy06"),
        policy_digest: ref("Digest"),
        read_intent_digest: ref("Digest"),
        capture_id: ref("CaptureId"),
        request_digest: ref("Digest"),
      }),
      record({
        status: oneOfValues("verified_self_key", "verified_pinned_key"),
        policy: ref("SectionSignaturePolicy06"),
        policy_digest: ref("Digest"),
        read_intent_digest: ref("Digest"),
        capture_id: ref("CaptureId"),
        request_digest: ref("Digest"),
        profile: constant("velmsig.ed25519"),
        profile_version: constant("0.1.0"),
        algorithm: constant("ed25519"),
        signature_document_digest: ref("Digest"),
        expected_signature_content_digest: ref("Digest"),
        observed_signature_content_digest: ref("Digest"),
        public_key: { type: "string", pattern: "^[0-9a-f]{64}$" },
        key_fingerprint: ref("Digest"),
        members: arrayOf(ref("SectionSignatureMember06")),
        excluded_members: distinct({ type: "string" }),
      }),
    ],
  },
  WholeVerification06: record({
    signature_integrity: ref("SectionSignatureVerification06"),
    checksum_integrity: ref("SectionChecksumVerification06"),
    capture: ref("CapturedInput06"),
    request_digest: ref("Digest"),
    checked_sections: arrayOf(ref("CheckedSection06")),
    unchecked_sections: arrayOf(ref("CheckedSection06"), { maxItems: 0 }),
    routing_integrity: constant("checked"),
    runtime_entry_digest: ref("ObservedRuntimeEntryDigest06"),
    whole_container_digest: ref("VerifiedDigest06"),
    whole_content_digest: ref("VerifiedDigest06"),
    ir_digest: ref("VerifiedDigest06"),
    mode: constant("whole_asset"),
    semantic_status: constant("verified_whole_graph"),
  }),
  WholeSectionSnapshotData06: record({
    digests: ref("AssetDigests06"),
    snapshot_id: { type: "string", pattern: "^section-snapshot:[0-9a-f-]{36}$" },
    tuple: ref("CandidateVersionTuple06"),
    asset: ref("AssetIdentity"),
    ir: ref("CanonicalIR06Candidate"),
    runtime_entry_names: distinct(ref("EntryName")),
    verification: ref("WholeVerification06"),
  }),
  NativeBrowserSectionByteContract06: record({
    id: constant("velm.section-bytes-browser"),
    version: constant("0.1.0-candidate"),
    definition_digest: constant("sha256:47dab8d724862202983dd4f41058eac46b5fa81e551a463e937be3941a9c5444"),
  }),
  SectionIOSingleRange06: record({
    offset_bytes: ref("UInt"),
    length_bytes: ref("UInt"),
    purpose: oneOfValues(...ACCESS_PURPOSES),
  }),
  NativeBrowserSectionByteObservation06: record({
    contract: ref("NativeBrowserSectionByteContract06"),
    input_kind: constant("owned_uint8array"),
    input_byte_length: ref("UInt"),
    ownership_copy: record({ offset_bytes: constant(0), length_bytes: ref("UInt") }),
    capture: nullable(ref("CapturedInput06")),
    access_ranges: arrayOf(ref("SectionIOSingleRange06")),
    filesystem_reads: constant(0),
  }),
  NativeBrowserSectionByteAuthorityContext06: record({
    contract: ref("NativeBrowserSectionByteContract06"),
    operation: constant("admit_owned_whole"),
    request: ref("Request06_whole_asset"),
    request_digest: ref("Digest"),
    input_observation: ref("NativeBrowserSectionByteObservation06"),
    manifest_identity: ref("AssetIdentity"),
    signature_policy: ref("SectionSignaturePolicy06"),
    signature_policy_digest: ref("Digest"),
    signature_read_intent: ref("SectionSignatureReadIntent06"),
    signature_read_intent_digest: ref("Digest"),
  }),
  SectionFailureDiagnostic06: record({ field: { type: "string" }, subject: { type: "string" } }),
  NativeBrowserSectionByteRejected06: record({
    contract: ref("NativeBrowserSectionByteContract06"),
    request_id: nullable(ref("Identifier")),
    status: oneOfValues("rejected", "unsupported"),
    reason: { type: "string", pattern: "^[A-Z][A-Z0-9_]*$" },
    stage: oneOfValues("input", "metadata", "authorization", "content", "semantic", "integrity"),
    diagnostic: nullable(ref("SectionFailureDiagnostic06")),
    input_observation: nullable(ref("NativeBrowserSectionByteObservation06")),
    snapshot: { type: "null" },
  }),
  SectionSignaturePolicy06: record({
    requireSignature: { type: "boolean" },
    expectedPublicKeyHex: nullable({ type: "string", pattern: "^[0-9a-f]{64}$" }),
  }),
});

/** Types whose strings must also pass the engine's strict rules, beyond their pattern. */
const STRICT_SCALAR_TYPES: ReadonlySet<string> = new Set(["Identifier", "EntryName", "RuntimeMandatoryEntryName", "Timestamp"]);

export { REPRESENTATION_CATALOGUE, STRICT_SCALAR_TYPES, TUPLE_06, TUPLE_05, REF_KINDS, NODE_ROLES };
export type { Schema, Catalogue };
