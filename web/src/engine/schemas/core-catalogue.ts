// The core type catalogue: the authored payload of judgments and the
// semantic carriers, as JSON Schema fragments keyed by type name. Shared
// scalar and reference types come from the representation catalogue; the
// graph uses the 0.5.0 version tuple here. Where the authored records carry
// structure that their own checks examine (method components, plans,
// policies, example results), the schema fixes their identity members and
// leaves the inside to those checks.

import { REF_KINDS, REPRESENTATION_CATALOGUE } from "./representation-catalogue";
import {
  arrayOf,
  constant,
  distinct,
  nullable,
  oneOfValues,
  record,
  ref,
  tagged,
  type Catalogue,
  type Schema,
} from "./schema-builders";

const SHARED = [
  "AssetType", "Compatibility", "Creator", "License", "ManifestLineage", "ManifestAuthoring", "ManifestRuntime",
  "RevisionRef", "RevisionEntry", "HistoryDeclaration",
  "Identifier", "VersionLabel", "NonEmptyText", "Text", "Timestamp", "Digest", "UInt", "EntryName",
  "RuntimeMandatoryEntryName", "StrictLoaderVersion", "ActorKind", "AssetIdentity", "Extension", "TermRef", "Ref",
  "Selection", "VersionTuple", "JudgmentLifecycle", "CatalogItem", "RelationParticipant", "IRRelationship",
  "UnresolvedExternalReference", "IRReference", "MandatoryClosure", "IRTargetDescriptor", "ExpansionAnchor",
  "ExpansionTarget", "BoundaryActivation", "IRReadNode",
] as const;

const ANSWER_KINDS = [
  "determination", "classification", "evaluation", "status", "diagnosis", "estimate", "prediction", "applicability",
  "ranking", "selection", "adjustment", "interpretation", "stance", "preference", "guidance", "composite", "other",
];
const UNPROVIDED = ["unknown", "none", "not_applicable"];

const ids = distinct(ref("Identifier"));
/** An object whose inner structure its own admission checks examine. */
const openRecord = (required: string[]): Schema => ({ type: "object", required });
/** A declaration that is either provided with a non-empty list or explicitly not. */
const declared = (item: Schema): Schema => ({
  oneOf: [
    record({ state: constant("provided"), value: arrayOf(item, { minItems: 1 }) }),
    record({ state: { enum: UNPROVIDED }, value: { type: "null" } }),
  ],
});
const appliesTo = ref("AppliesTo");

const shared: Record<string, Schema> = {};
for (const name of SHARED) shared[name] = REPRESENTATION_CATALOGUE[name]!;

const CORE_CATALOGUE: Catalogue = Object.freeze({
  ...shared,

  SemanticValue: {
    oneOf: [
      record({ kind: constant("text"), value: { type: "string" } }),
      record({ kind: constant("number"), value: { type: "number" } }),
      record({ kind: constant("boolean"), value: { type: "boolean" } }),
      record({ kind: constant("null"), value: { type: "null" } }),
      record({ kind: constant("list"), items: arrayOf(ref("SemanticValue")) }),
      record({ kind: constant("record"), fields: arrayOf(record({ name: ref("Identifier"), value: ref("SemanticValue") })) }),
    ],
  },
  ScopeDimension: record({ name: ref("Identifier"), value: ref("SemanticValue") }),
  Scope: record({ statement: ref("NonEmptyText"), "dimensions?": arrayOf(ref("ScopeDimension")) }),
  Kernel: record({
    purpose: tagged("kind", { summary: {}, authored: { statement: ref("NonEmptyText") } }),
    foundation_refs: ids,
  }),
  AppliesTo: tagged("kind", { asset: {}, judgments: { judgment_refs: distinct(ref("Identifier"), { minItems: 1 }) } }),
  Boundary: record({
    id: ref("Identifier"),
    statement: ref("NonEmptyText"),
    effect: oneOfValues("exclude", "limit", "out_of_domain"),
    applies_to: appliesTo,
    declared_by: ref("Identifier"),
    exception_refs: ids,
  }),
  ReplacementBoundary: record({
    id: ref("Identifier"),
    statement: ref("NonEmptyText"),
    effect: oneOfValues("exclude", "limit", "out_of_domain"),
    applies_to: appliesTo,
    declared_by: ref("Identifier"),
  }),
  Exception: record({
    id: ref("Identifier"),
    statement: ref("NonEmptyText"),
    boundary_ref: ref("Identifier"),
    when: ref("Identifier"),
    applies_to: appliesTo,
    effect: tagged("kind", { waive: {}, replace_limit: { replacement: ref("ReplacementBoundary") } }),
  }),
  Misuse: record({ id: ref("Identifier"), statement: ref("NonEmptyText") }),
  BoundaryDeclaration: declared(ref("Boundary")),
  AuthoredDeclarations: record({
    highest_question: record({ state: constant("provided"), value: ref("NonEmptyText") }),
    "boundaries?": ref("BoundaryDeclaration"),
  }),
  Actor: record({ id: ref("Identifier"), kind: ref("ActorKind"), "name?": ref("NonEmptyText") }),
  Material: {
    allOf: [
      record({
        id: ref("Identifier"),
        kind: oneOfValues("definition", "foundation", "premise", "example", "attachment"),
        "term?": ref("NonEmptyText"),
        "name?": ref("NonEmptyText"),
        "statement?": ref("NonEmptyText"),
        "aliases?": distinct(ref("NonEmptyText")),
        "distinctions?": arrayOf(ref("NonEmptyText")),
        "applies_to?": appliesTo,
        "resource_ref?": ref("Identifier"),
        source_refs: ids,
      }),
      { if: { properties: { kind: { enum: ["definition", "foundation", "premise"] } } }, then: { required: ["applies_to"] } },
      { if: { properties: { kind: { const: "definition" } } }, then: { required: ["term"] } },
    ],
  },
  Reason: record({
    id: ref("Identifier"),
    judgment_ref: ref("Identifier"),
    role: oneOfValues("support", "counter", "qualification", "calibration"),
    statement: ref("NonEmptyText"),
    component_refs: ids,
  }),
  Source: record({
    id: ref("Identifier"),
    identity: ref("NonEmptyText"),
    "name?": ref("NonEmptyText"),
    "version?": ref("NonEmptyText"),
    "digest?": ref("Digest"),
  }),
  SourceUse: record({
    id: ref("Identifier"),
    source_ref: ref("Identifier"),
    role: oneOfValues("support", "counter", "premise", "definition", "method_component", "example", "attachment"),
    target_kind: oneOfValues(...REF_KINDS),
    target_ref: ref("Identifier"),
  }),
  Resource: record({
    id: ref("Identifier"),
    entry: ref("EntryName"),
    media_type: ref("NonEmptyText"),
    digest: ref("Digest"),
  }),
  ConditionExpression: {
    anyOf: [
      record({ statement: ref("NonEmptyText") }),
      record({ operator: ref("Identifier"), operands: arrayOf(true) }),
      record({ evaluator: ref("Identifier"), declaration: true }),
    ],
  },
  Condition: record({ id: ref("Identifier"), owner_ref: ref("Ref"), expression: ref("ConditionExpression") }),
  SharedDeclaration: openRecord(["id", "kind"]),
  Example: openRecord(["id", "title", "kind", "results"]),
  Dependency: openRecord(["id", "consumer_judgment_ref", "producer"]),
  ResultShape: {
    oneOf: [
      record({ kind: constant("scalar"), scalar_type: oneOfValues("text", "number", "boolean", "null") }),
      record({ kind: constant("list"), item_shape: ref("ResultShape"), minimum: ref("UInt"), maximum: nullable(ref("UInt")) }),
      record({
        kind: constant("record"),
        fields: arrayOf(record({ name: ref("Identifier"), required: { type: "boolean" }, shape: ref("ResultShape") }), { minItems: 1 }),
      }),
    ],
  },
  ResultContract: record({
    id: ref("Identifier"),
    form: ref("TermRef"),
    shape: ref("ResultShape"),
    minimum: ref("UInt"),
    maximum: nullable(ref("UInt")),
    allowed_result_types: arrayOf(ref("TermRef"), { minItems: 1 }),
  }),
  EmissionListContract: record({ id: ref("Identifier"), kind: constant("emission_list"), policy_ref: ref("Identifier") }),
  AuxiliaryContract: { oneOf: [ref("ResultContract"), ref("EmissionListContract")] },
  Result: record({ contract_ref: ref("Identifier"), result_type: ref("TermRef"), value: ref("SemanticValue") }),
  FormationRule: record({
    statement: ref("NonEmptyText"),
    condition_refs: ids,
    output_contract_ref: ref("Identifier"),
    "policy?": openRecord(["id", "match", "entries"]),
  }),
  Port: record({
    name: ref("Identifier"),
    direction: oneOfValues("input", "output"),
    contract_ref: ref("Identifier"),
    meaning: ref("NonEmptyText"),
    "input_role?": ref("Identifier"),
    "result_field?": ref("Identifier"),
  }),
  ContentUse: record({
    target: ref("Ref"),
    role: oneOfValues("adopt", "discuss", "oppose"),
    statement: ref("NonEmptyText"),
  }),
  MethodUse: {
    type: "object",
    required: ["method", "components", "bindings"],
    properties: {
      method: ref("TermRef"),
      components: arrayOf(openRecord(["id"])),
      bindings: arrayOf({ type: "object" }),
      units: arrayOf(openRecord(["id"])),
      plan: openRecord(["id", "root", "nodes"]),
      other: { type: "object" },
    },
    additionalProperties: false,
  },
  CoreExpression: tagged("kind", {
    result_text: {},
    authored: { statement: ref("NonEmptyText"), qualification_refs: arrayOf(ref("Ref")) },
  }),
  Judgment: record({
    id: ref("Identifier"),
    focus: ref("NonEmptyText"),
    subject: record({ actor_ids: ids, statement: ref("NonEmptyText") }),
    scope: ref("Scope"),
    form: oneOfValues("conclusion", "rule"),
    answer_kind: oneOfValues(...ANSWER_KINDS),
    "answer_parts?": arrayOf(openRecord(["id", "kind", "output_field"]), { minItems: 2 }),
    "answer_other?": record({
      name: ref("NonEmptyText"),
      definition: ref("NonEmptyText"),
      exclusion_reason: ref("NonEmptyText"),
    }),
    core_expression: ref("CoreExpression"),
    method: ref("MethodUse"),
    result_contract: ref("ResultContract"),
    "result?": ref("Result"),
    "formation_rule?": ref("FormationRule"),
    parent_ref: nullable(ref("Identifier")),
    material_refs: ids,
    reason_refs: ids,
    ports: arrayOf(ref("Port")),
    inputs: arrayOf({ type: "object" }),
    content_uses: arrayOf(ref("ContentUse")),
    "boundaries?": ref("BoundaryDeclaration"),
    "exceptions?": declared(ref("Exception")),
    "misuse?": declared(ref("Misuse")),
    "lifecycle?": ref("JudgmentLifecycle"),
    "extensions?": arrayOf(ref("Extension")),
  }),
  Cohesion: record({
    purpose: ref("Text"),
    subject_relationship: ref("Text"),
    governance: ref("Text"),
    rights_compatibility: ref("Text"),
    projection_closure: ref("Text"),
  }),
  Attributions: {
    oneOf: [
      record({
        state: constant("provided"),
        value: arrayOf(record({ role: ref("Identifier"), actor_ids: ids, statement: ref("NonEmptyText") })),
      }),
      record({ state: { enum: UNPROVIDED }, value: { type: "null" } }),
    ],
  },
  Payload: record({
    profile: constant("velm.payload.judgment"),
    profile_version: constant("0.5.1"),
    asset: ref("AssetIdentity"),
    asset_capability: oneOfValues("asserted_answers", "result_forming_rules", "mixed"),
    scope: ref("Scope"),
    kernel: ref("Kernel"),
    declarations: ref("AuthoredDeclarations"),
    judgments: arrayOf(ref("Judgment"), { minItems: 1 }),
    actors: arrayOf(ref("Actor")),
    materials: arrayOf(ref("Material")),
    reasons: arrayOf(ref("Reason")),
    sources: arrayOf(ref("Source")),
    source_uses: arrayOf(ref("SourceUse")),
    resources: arrayOf(ref("Resource")),
    relationships: arrayOf(ref("IRRelationship")),
    dependencies: arrayOf(ref("Dependency")),
    contracts: arrayOf(ref("AuxiliaryContract")),
    conditions: arrayOf(ref("Condition")),
    shared_declarations: arrayOf(ref("SharedDeclaration")),
    examples: arrayOf(ref("Example")),
    exceptions: arrayOf(ref("Exception")),
    misuse: arrayOf(ref("Misuse")),
    "reading_order?": ids,
    "cohesion?": ref("Cohesion"),
    "attributions?": ref("Attributions"),
    "content_risk?": oneOfValues("ordinary", "elevated", "high_consequence", "unknown"),
    "extensions?": arrayOf(ref("Extension")),
  }),
  // The manifest of the single-payload layout that the core semantics describe.
  Manifest: record({
    format_version: constant("0.5.0"),
    asset_id: ref("Identifier"),
    asset_uid: ref("Identifier"),
    asset_type: ref("AssetType"),
    title: ref("NonEmptyText"),
    version: ref("VersionLabel"),
    judgment_version: ref("VersionLabel"),
    created_at: ref("Timestamp"),
    updated_at: ref("Timestamp"),
    compatibility: ref("Compatibility"),
    payload: record({ path: constant("payload.velmb"), encoding: constant("cbor"), encrypted: { type: "boolean" } }),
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
  }),
  CanonicalIR: record({
    contract: constant("velm.canonical-ir/0.6.1"),
    tuple: ref("VersionTuple"),
    asset: ref("AssetIdentity"),
    nodes: arrayOf(ref("IRReadNode")),
    catalog: arrayOf(ref("CatalogItem")),
    references: arrayOf(ref("IRReference")),
    relationships: arrayOf(ref("IRRelationship")),
    mandatory_closures: arrayOf(ref("MandatoryClosure")),
    expansion_targets: arrayOf(ref("ExpansionTarget")),
    asset_index: arrayOf(ref("IRTargetDescriptor")),
    asset_closure: ids,
    unresolved_external: arrayOf(ref("UnresolvedExternalReference")),
  }),

  // Component semantics and the static policy.
  ComponentItemKey: { type: "string", pattern: "^[a-z][a-z0-9-]{0,63}$" },
  ComponentItem: record({ key: ref("ComponentItemKey"), title: ref("NonEmptyText"), meaning: ref("NonEmptyText") }),
  ComponentSemanticsCarrier: record({
    contract_id: constant("velm.component-semantics/2"),
    contract_version: constant("2.0.0"),
    definition_digest: ref("Digest"),
    judgment_ref: ref("Identifier"),
    component_ref: ref("Identifier"),
    component_type: oneOfValues("taxonomy", "candidate-set", "discriminator-set"),
    profile_id: oneOfValues("taxonomy-set/1", "candidate-set/1", "discriminator-set/1"),
    content: { type: "object" },
    content_digest: ref("Digest"),
    component_declaration_digest: ref("Digest"),
    statement_origin: ref("Identifier"),
    bindings_digest: ref("Digest"),
    adoption_proposal_digest: ref("Digest"),
  }),
  ComponentAdoptionCarrier: record({
    contract_id: constant("velm.component-semantics/2"),
    contract_version: constant("2.0.0"),
    definition_digest: ref("Digest"),
    declaration_set_digest: ref("Digest"),
    proposal_set_digest: ref("Digest"),
    decision_digest: ref("Digest"),
    adoption_kind: ref("Identifier"),
  }),
  TaxonomyContent: record({
    items: arrayOf(ref("ComponentItem")),
    broader: arrayOf(record({ narrowerKey: ref("ComponentItemKey"), broaderKey: ref("ComponentItemKey") })),
  }),
  CandidateSetContent: record({ items: arrayOf(ref("ComponentItem")) }),
  DiscriminatorContent: record({
    candidateSetRef: ref("Identifier"),
    items: arrayOf(
      record({
        key: ref("ComponentItemKey"),
        title: ref("NonEmptyText"),
        prompt: ref("NonEmptyText"),
        contrasts: arrayOf(record({ candidateKey: ref("ComponentItemKey"), criterion: ref("NonEmptyText") }), { minItems: 2 }),
      }),
    ),
  }),
  StaticPolicyCarrier: record({
    contract_id: constant("velm.static-policy/2"),
    contract_version: constant("2.0.0"),
    definition_digest: ref("Digest"),
    judgment_ref: ref("Identifier"),
    rule_digest: ref("Digest"),
    rule: record({
      output_contract_ref: ref("Identifier"),
      candidates: arrayOf(
        record({
          key: ref("ComponentItemKey"),
          title: ref("NonEmptyText"),
          meaning: ref("NonEmptyText"),
          result_type: ref("TermRef"),
          value: ref("SemanticValue"),
        }),
        { minItems: 1, maxItems: 128 },
      ),
      strategy: record({ kind: constant("priority"), direction: oneOfValues("higher-first", "lower-first") }),
      entries: arrayOf(
        record({
          key: ref("ComponentItemKey"),
          condition: record({ kind: constant("interpreted"), statement: ref("NonEmptyText") }),
          priority: ref("UInt"),
          candidate_key: ref("ComponentItemKey"),
        }),
        { minItems: 1, maxItems: 128 },
      ),
      fallback: tagged("kind", { candidate: { candidate_key: ref("ComponentItemKey") }, no_match: { statement: ref("NonEmptyText") } }),
    }),
  }),
});

export { CORE_CATALOGUE, ANSWER_KINDS };
