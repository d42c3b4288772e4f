// Component semantics: authors may declare that a method component holds
// typed content (a taxonomy, a candidate set or a discriminator set). The
// declarations are carried as critical extensions on their judgments, with
// one adoption record on the payload. Everything here is verified in full
// and each judgment gets its method interpretation, one entry per component.

import { placedExtensions, decodeSemantic, type PlacedExtension } from "./carriers";
import { canonicalJson } from "../codec/canonical";
import { digestCanonical } from "../codec/digest";
import { isRecord, recordsOf, type JsonRecord, type ManifestView, type Payload } from "../model/model";
import { compareUtf8, scalarString, utf8Length } from "../base/names";
import { fail, info } from "../base/refusal";
import { COMPONENT_SEMANTICS } from "../schemas/core-definitions";
import { validateCore, type CoreType } from "../schemas/core-validate";
import { copyJson } from "../base/strict";

type Failure = "declaration" | "content" | "reference" | "cycle" | "limit" | "binding" | "adoption";

const CODES: Readonly<Record<Failure, string>> = Object.freeze({
  declaration: "READ_COMPONENT_DECLARATION_INVALID",
  content: "READ_COMPONENT_CONTENT_INVALID",
  reference: "READ_COMPONENT_REFERENCE_INVALID",
  cycle: "READ_COMPONENT_GRAPH_CYCLE",
  limit: "READ_COMPONENT_LIMIT_EXCEEDED",
  binding: "READ_COMPONENT_BINDING_INVALID",
  adoption: "READ_COMPONENT_ADOPTION_INVALID",
});

const CONTRACT_ID = "velm.component-semantics/2";
const CONTRACT_VERSION = "2.0.0";
const ADOPTION_ID = "velm.component-adoption/2";
const DECLARATION_TEXT = "Explicit adoption of VELM public component semantics 2.0.0.";
const ADOPTION_TEXT = "Static component adoption record for VELM public component semantics 2.0.0.";
const D_PUBLIC = COMPONENT_SEMANTICS.definition_digest;
const MECHANICAL = "mechanical_content_representation";

const LIMITS = Object.freeze({
  componentsPerPayload: 1024,
  itemsPerComponent: 128,
  edgesPerComponent: 1024,
  taxonomyPathEdges: 64,
  titleBytes: 256,
  textBytes: 8192,
  contentBytes: 65536,
  totalBytes: 524288,
});

const PROFILES: Readonly<Record<string, { profile: string; schema: CoreType }>> = Object.freeze({
  taxonomy: { profile: "taxonomy-set/1", schema: "TaxonomyContent" },
  "candidate-set": { profile: "candidate-set/1", schema: "CandidateSetContent" },
  "discriminator-set": { profile: "discriminator-set/1", schema: "DiscriminatorContent" },
});

const KEY = /^[a-z][a-z0-9-]{0,63}$/;

interface Subject {
  readonly judgment: string | null;
  readonly component: string | null;
  readonly field: string;
}

/** Refuses the document with the failure's code, its reason and the failing component. */
function refuse(failure: Failure, subject: Subject): never {
  const code = CODES[failure];
  try {
    fail(code, { field: subject.field, subject: subject.component ?? subject.judgment ?? "" });
  } catch (error) {
    if (info(error) !== null && error instanceof Error) {
      Object.assign(error, {
        reason: failure,
        component_failure: Object.freeze({
          judgment_ref: subject.judgment,
          component_ref: subject.component,
          status: "invalid",
          body: null,
          code,
        }),
      });
    }
    throw error;
  }
}

function need(condition: unknown, failure: Failure, subject: Subject): asserts condition {
  if (!condition) refuse(failure, subject);
}

function byteSize(value: unknown): number {
  return utf8Length(canonicalJson(value));
}

/** A title or text: non-empty, no surrounding whitespace, a valid string within `limit` bytes. */
function goodText(value: unknown, limit: number): boolean {
  return typeof value === "string" && value.length > 0 && value.trim() === value && scalarString(value, limit);
}

function byKey(a: JsonRecord, b: JsonRecord): number {
  return compareUtf8(String(a.key), String(b.key));
}

/** Checks one component's content against its profile and returns the normalised body. */
function checkContent(type: string, content: unknown, subject: Subject): JsonRecord {
  need(isRecord(content), "content", subject);
  const items = Array.isArray(content.items) ? content.items : [];
  need(items.length <= LIMITS.itemsPerComponent, "limit", subject);
  if (type === "taxonomy") need(!Array.isArray(content.broader) || content.broader.length <= LIMITS.edgesPerComponent, "limit", subject);
  if (type === "discriminator-set") {
    const contrasts = recordsOf(items).reduce((sum, item) => sum + (Array.isArray(item.contrasts) ? item.contrasts.length : 0), 0);
    need(contrasts <= LIMITS.edgesPerComponent, "limit", subject);
  }
  try {
    validateCore(PROFILES[type]!.schema, content);
  } catch {
    refuse("content", subject);
  }
  const keys = new Set<string>();
  for (const item of recordsOf(items)) {
    need(typeof item.key === "string" && KEY.test(item.key) && !keys.has(item.key), "content", subject);
    keys.add(item.key);
    need(goodText(item.title, LIMITS.titleBytes), "content", subject);
    need(goodText(type === "discriminator-set" ? item.prompt : item.meaning, LIMITS.textBytes), "content", subject);
  }
  const sortedItems = recordsOf(copyJson(items)).sort(byKey);
  if (type === "taxonomy") return { kind: "taxonomy", items: sortedItems, broader: checkTaxonomy(keys, recordsOf(content.broader), subject) };
  if (type === "candidate-set") return { kind: "candidate-set", items: sortedItems };
  for (const item of sortedItems) {
    const contrasts = recordsOf(item.contrasts);
    need(new Set(contrasts.map((contrast) => contrast.candidateKey)).size === contrasts.length, "content", subject);
    need(contrasts.every((contrast) => goodText(contrast.criterion, LIMITS.textBytes)), "content", subject);
    item.contrasts = contrasts.sort((a, b) => compareUtf8(String(a.candidateKey), String(b.candidateKey)));
  }
  return { kind: "discriminator-set", candidateSetRef: content.candidateSetRef, candidateIndex: [], items: sortedItems };
}

/** Taxonomy edges: known keys, no self edge, no edge twice, paths of at most 64 edges and no cycle. */
function checkTaxonomy(keys: ReadonlySet<string>, edges: JsonRecord[], subject: Subject): JsonRecord[] {
  const broader = new Map<string, string[]>();
  const seen = new Set<string>();
  for (const edge of edges) {
    const narrower = String(edge.narrowerKey);
    const wider = String(edge.broaderKey);
    need(keys.has(narrower) && keys.has(wider), "reference", subject);
    need(narrower !== wider, "cycle", subject);
    const key = canonicalJson([narrower, wider]);
    need(!seen.has(key), "content", subject);
    seen.add(key);
    broader.set(narrower, [...(broader.get(narrower) ?? []), wider]);
  }
  // Longest path from each key, with a cycle found by meeting a key still on the walk.
  const longest = new Map<string, number>();
  const onWalk = new Set<string>();
  const depth = (key: string): number => {
    const known = longest.get(key);
    if (known !== undefined) return known;
    need(!onWalk.has(key), "cycle", subject);
    onWalk.add(key);
    let best = 0;
    for (const next of broader.get(key) ?? []) best = Math.max(best, depth(next) + 1);
    onWalk.delete(key);
    need(best <= LIMITS.taxonomyPathEdges, "limit", subject);
    longest.set(key, best);
    return best;
  };
  for (const key of [...keys].sort(compareUtf8)) depth(key);
  return edges
    .map((edge) => ({ narrowerKey: edge.narrowerKey, broaderKey: edge.broaderKey }))
    .sort((a, b) => compareUtf8(String(a.narrowerKey), String(b.narrowerKey)) || compareUtf8(String(a.broaderKey), String(b.broaderKey)));
}

interface Declared {
  readonly judgmentIndex: number;
  readonly judgmentId: string;
  readonly componentId: string;
  readonly declaration: JsonRecord;
  readonly body: JsonRecord;
  readonly subject: Subject;
}

function isComponentCarrier(found: PlacedExtension): boolean {
  return found.extension.id === CONTRACT_ID || found.extension.id === ADOPTION_ID;
}

/** Verifies every component carrier of the document and returns the method interpretation per judgment id. */
function interpretComponents(
  manifest: ManifestView,
  payload: Payload,
  extensions: readonly PlacedExtension[] = placedExtensions(manifest, payload),
): Map<string, JsonRecord> {
  const judgments = recordsOf(payload.judgments);
  const componentCount = judgments.reduce((sum, judgment) => sum + recordsOf(isRecord(judgment.method) ? judgment.method.components : []).length, 0);
  need(componentCount <= LIMITS.componentsPerPayload, "limit", { judgment: null, component: null, field: "/payload/judgments" });

  let adoption: { record: JsonRecord; subject: Subject } | null = null;
  const declared: Declared[] = [];
  const keyed = new Map<string, Declared>();
  let total = 0;

  for (const found of extensions) {
    if (!isComponentCarrier(found)) continue;
    const { extension, place, path } = found;
    const isAdoption = extension.id === ADOPTION_ID;
    const judgment = place.kind === "judgment" ? judgments[place.index]! : undefined;
    const subject: Subject = { judgment: judgment === undefined ? null : String(judgment.id), component: null, field: path };
    const failure: Failure = isAdoption ? "adoption" : "declaration";
    need(extension.critical === true && extension.definition === (isAdoption ? ADOPTION_TEXT : DECLARATION_TEXT), failure, subject);
    need(isAdoption ? place.kind === "payload" : place.kind === "judgment", failure, subject);
    const value = decodeSemantic(extension.value);
    need(isRecord(value), failure, subject);

    if (isAdoption) {
      try {
        validateCore("ComponentAdoptionCarrier", value);
      } catch {
        refuse("adoption", subject);
      }
      need(adoption === null, "adoption", subject);
      adoption = { record: value, subject };
      continue;
    }

    const owner = judgment!;
    const method = isRecord(owner.method) ? owner.method : undefined;
    const components = recordsOf(method?.components);
    const component = components.find((candidate) => candidate.id === value.component_ref);
    const at: Subject = { judgment: String(owner.id), component: typeof value.component_ref === "string" ? value.component_ref : null, field: path };
    need(method !== undefined && value.judgment_ref === owner.id && component !== undefined, "reference", at);
    const key = canonicalJson([owner.id, component.id]);
    need(!keyed.has(key), "declaration", at);
    need(!(isRecord(component.method) && component.method.extension !== undefined), "declaration", at);
    const type = String(value.component_type);
    need(Object.hasOwn(PROFILES, type) && value.profile_id === PROFILES[type]!.profile, "declaration", at);
    need(value.contract_id === CONTRACT_ID && value.contract_version === CONTRACT_VERSION && value.definition_digest === D_PUBLIC, "declaration", at);
    const size = byteSize(value.content);
    total += size;
    need(size <= LIMITS.contentBytes && total <= LIMITS.totalBytes, "limit", at);
    const body = checkContent(type, value.content, at);
    try {
      validateCore("ComponentSemanticsCarrier", value);
    } catch {
      refuse("declaration", at);
    }
    need(value.content_digest === digestCanonical(value.content), "binding", at);
    if (value.statement_origin === MECHANICAL) need(component.statement === canonicalJson(value.content), "declaration", at);
    need(value.component_declaration_digest === digestCanonical({ component, statement_origin: value.statement_origin }), "binding", at);
    const bindings = recordsOf(method.bindings)
      .filter((binding) => binding.component_ref === component.id)
      .sort((a, b) => compareUtf8(String(a.role), String(b.role)) || compareUtf8(String(a.target_ref), String(b.target_ref)));
    const targets = new Set<string>();
    for (const binding of bindings) {
      need(binding.target === undefined && binding.target_ref === owner.id, "binding", at);
      const bindingKey = canonicalJson([binding.role, binding.target_ref]);
      need(!targets.has(bindingKey), "binding", at);
      targets.add(bindingKey);
    }
    need(value.bindings_digest === digestCanonical(bindings), "binding", at);
    const entry: Declared = {
      judgmentIndex: place.kind === "judgment" ? place.index : -1,
      judgmentId: String(owner.id),
      componentId: String(component.id),
      declaration: value,
      body,
      subject: at,
    };
    declared.push(entry);
    keyed.set(key, entry);
  }

  for (const entry of declared) {
    if (entry.body.kind !== "discriminator-set") continue;
    const set = keyed.get(canonicalJson([entry.judgmentId, entry.body.candidateSetRef]));
    need(set !== undefined && set.body.kind === "candidate-set", "reference", entry.subject);
    const candidates = recordsOf(set.body.items);
    const known = new Set(candidates.map((item) => item.key));
    for (const item of recordsOf(entry.body.items)) {
      need(recordsOf(item.contrasts).every((contrast) => known.has(contrast.candidateKey)), "reference", entry.subject);
    }
    entry.body.candidateIndex = candidates.map((item) => ({ key: item.key, title: item.title }));
  }

  const adoptionSubject = adoption?.subject ?? { judgment: null, component: null, field: "/payload/extensions" };
  need((adoption !== null) === (declared.length > 0), "adoption", adoptionSubject);
  if (adoption !== null) {
    const record = adoption.record;
    need(record.contract_id === CONTRACT_ID && record.contract_version === CONTRACT_VERSION && record.definition_digest === D_PUBLIC, "adoption", adoptionSubject);
    const ordered = [...declared]
      .sort((a, b) => compareUtf8(a.judgmentId, b.judgmentId) || compareUtf8(a.componentId, b.componentId))
      .map((entry) => entry.declaration);
    need(record.declaration_set_digest === digestCanonical(ordered), "adoption", adoptionSubject);
    const proposals = [...new Set(declared.map((entry) => String(entry.declaration.adoption_proposal_digest)))].sort(compareUtf8);
    need(record.proposal_set_digest === digestCanonical(proposals), "adoption", adoptionSubject);
  }

  judgments.forEach((judgment, index) => {
    const method = isRecord(judgment.method) ? judgment.method : {};
    for (const binding of recordsOf(method.bindings)) {
      if (binding.target_ref === undefined) continue;
      need(keyed.has(canonicalJson([judgment.id, binding.component_ref])), "binding", {
        judgment: String(judgment.id),
        component: typeof binding.component_ref === "string" ? binding.component_ref : null,
        field: `/payload/judgments/${index}/method/bindings`,
      });
    }
  });

  const out = new Map<string, JsonRecord>();
  for (const judgment of judgments) {
    if (!isRecord(judgment.method)) continue;
    const interpretations = recordsOf(judgment.method.components).map((component) => {
      const entry = keyed.get(canonicalJson([judgment.id, component.id]));
      return entry === undefined ? undeclared(String(judgment.id), String(component.id)) : supported(entry);
    });
    out.set(String(judgment.id), {
      declaration: copyJson(judgment.method),
      declaration_presence: { components_state: "declared", bindings_state: "declared" },
      component_interpretations: interpretations,
    });
  }
  return out;
}

function undeclared(judgmentId: string, componentId: string): JsonRecord {
  return {
    judgment_ref: judgmentId,
    component_ref: componentId,
    component_type: null,
    definition_digest: D_PUBLIC,
    status: "undeclared",
    declaration_digest: null,
    content_digest: null,
    profile_id: null,
    component_declaration_digest: null,
    statement_origin: null,
    bindings_digest: null,
    adoption_proposal_digest: null,
    authored_content: null,
    body: null,
  };
}

function supported(entry: Declared): JsonRecord {
  const declaration = entry.declaration;
  return {
    judgment_ref: entry.judgmentId,
    component_ref: entry.componentId,
    component_type: declaration.component_type,
    definition_digest: D_PUBLIC,
    status: "supported",
    declaration_digest: digestCanonical(declaration),
    content_digest: declaration.content_digest,
    profile_id: declaration.profile_id,
    component_declaration_digest: declaration.component_declaration_digest,
    statement_origin: declaration.statement_origin,
    bindings_digest: declaration.bindings_digest,
    adoption_proposal_digest: declaration.adoption_proposal_digest,
    authored_content: copyJson(declaration.content),
    body: entry.body,
  };
}

export { interpretComponents };
