// The document model as the engine sees it after decoding: the payload of
// judgments and the objects around them, references between objects, and the
// tables that say how each kind of object becomes a graph node.
//
// The payload's full shape is held by its schema; these types name only the
// members the engine reads directly, and leave the rest as JSON.

type JsonRecord = Record<string, unknown>;

interface AssetIdentity {
  readonly asset_id: string;
  readonly asset_version: string;
  readonly judgment_version: string;
}

type RefKind =
  | "asset"
  | "judgment"
  | "result"
  | "contract"
  | "condition"
  | "component"
  | "unit"
  | "plan"
  | "plan_node"
  | "policy"
  | "branch_entry"
  | "candidate"
  | "material"
  | "shared_declaration"
  | "boundary"
  | "exception"
  | "misuse"
  | "reason"
  | "source"
  | "source_use"
  | "resource"
  | "relationship"
  | "dependency"
  | "example"
  | "example_result"
  | "revision"
  | "actor";

/** A reference to one object; with `asset` it may name another document's object. */
interface Ref {
  readonly kind: RefKind;
  readonly id: string;
  readonly asset?: AssetIdentity;
}

/** Activation of a boundary: always, or only when an exception replaces one. */
type Activation = { readonly kind: "always" } | { readonly kind: "exception"; readonly exception_ref: string };

/** The payload; members not listed are carried as JSON and checked by the schema. */
interface Payload extends JsonRecord {
  profile: string;
  profile_version: string;
  asset: AssetIdentity;
  asset_capability: string;
  judgments: JsonRecord[];
}

/** The manifest members the model reads. */
interface ManifestView extends JsonRecord {
  asset_id: string;
  asset_uid: string;
  version: string;
  judgment_version: string;
}

/** Asset-owned collections in registration order: kind and payload member. */
const ASSET_COLLECTIONS: ReadonlyArray<readonly [RefKind, string]> = Object.freeze([
  ["actor", "actors"],
  ["material", "materials"],
  ["reason", "reasons"],
  ["source", "sources"],
  ["source_use", "source_uses"],
  ["resource", "resources"],
  ["relationship", "relationships"],
  ["dependency", "dependencies"],
  ["contract", "contracts"],
  ["condition", "conditions"],
  ["shared_declaration", "shared_declarations"],
  ["example", "examples"],
] as const);

/** Node roles of the kinds whose role is not their kind. */
const RENAMED_ROLES: Readonly<Partial<Record<RefKind, string>>> = Object.freeze({
  asset: "asset_declaration",
  contract: "result_contract",
  component: "method_component",
  unit: "method_unit",
  plan: "method_plan",
  plan_node: "method_instance",
  policy: "conditional_policy",
  branch_entry: "branch",
});

/** Members of the manifest copied into the asset declaration, when present. */
const DECLARED_MANIFEST_MEMBERS = Object.freeze([
  "asset_id",
  "asset_type",
  "asset_uid",
  "version",
  "judgment_version",
  "title",
  "summary",
  "languages",
  "created_at",
  "updated_at",
  "creator",
  "license",
  "access",
  "description",
  "keywords",
  "lineage",
]);

/** Members of the payload copied into the asset declaration, when present. */
const DECLARED_PAYLOAD_MEMBERS = Object.freeze([
  "scope",
  "kernel",
  "reading_order",
  "cohesion",
  "attributions",
  "content_risk",
  "extensions",
]);

function isRecord(value: unknown): value is JsonRecord {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** The records of an array member, or none when the member is not an array. */
function recordsOf(value: unknown): JsonRecord[] {
  return Array.isArray(value) ? value.filter(isRecord) : [];
}

/** The node role of a record of `kind`; an emission-list contract has its own. */
function roleOf(kind: RefKind, value: unknown): string {
  if (kind === "contract" && isRecord(value) && value.kind === "emission_list") return "emission_list_contract";
  return RENAMED_ROLES[kind] ?? kind;
}

/** The identity triple of a payload as the manifest names it. */
function manifestIdentity(manifest: ManifestView): AssetIdentity {
  return { asset_id: manifest.asset_id, asset_version: manifest.version, judgment_version: manifest.judgment_version };
}

export {
  ASSET_COLLECTIONS,
  RENAMED_ROLES,
  DECLARED_MANIFEST_MEMBERS,
  DECLARED_PAYLOAD_MEMBERS,
  isRecord,
  recordsOf,
  roleOf,
  manifestIdentity,
};
export type { JsonRecord, AssetIdentity, RefKind, Ref, Activation, Payload, ManifestView };
