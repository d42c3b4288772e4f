// Semantic admission of a payload: its identity and public rules are
// checked, its canonical graph is built again from it, and the stored graph
// is accepted only when the two are the same.

import { decodePayload } from "../codec/cbor";
import { canonicalJson } from "../codec/canonical";
import { assertGraphShape, buildIR, type CanonicalGraph, type StructureChecks } from "../model/ir";
import { isRecord, manifestIdentity, type JsonRecord, type ManifestView, type Payload } from "../model/model";
import { assertPayload, CORE_TERMS, type CoreTerms } from "../model/payload-rules";
import { fail, need } from "../base/refusal";
import { isVerifiedFrozen, keysOf } from "../base/strict";
import { TUPLE_06 } from "../schemas/representation-catalogue";
import { validateCore } from "../schemas/core-validate";
import { validate } from "../schemas/section-validate";
import { checkStructure } from "../structure/structure";

const CORE_INVALID = "READ_CORE_INVALID";
const IR_MISMATCH = "SECTION_DERIVED_IR_MISMATCH";
const PAYLOAD_PROFILE = "velm.payload.judgment";
const PAYLOAD_VERSION = "0.5.1";

/** Hooks for the checks that live in their own modules. */
interface SemanticOptions {
  /** The core schema check of the payload; it refuses by raising. The core `Payload` schema by default. */
  readonly payloadSchema?: (payload: JsonRecord) => void;
  /** The judgment structure rules, which also draw the graph's edges; the engine's own rules by default. */
  readonly structure?: StructureChecks;
  readonly coreTerms?: CoreTerms;
}

function corePayloadSchema(payload: JsonRecord): void {
  validateCore("Payload", payload);
}

/** Checks a decoded payload against its manifest and the public rules; returns it typed. */
function validateDecodedPayload(manifest: ManifestView, payload: unknown, options: SemanticOptions = {}): Payload {
  need(isRecord(payload), CORE_INVALID, { field: "/payload", subject: "Payload" });
  (options.payloadSchema ?? corePayloadSchema)(payload);
  need(payload.profile === PAYLOAD_PROFILE, CORE_INVALID, { field: "/payload/profile", subject: "Payload" });
  need(payload.profile_version === PAYLOAD_VERSION, CORE_INVALID, { field: "/payload/profile_version", subject: "Payload" });
  need(Array.isArray(payload.judgments) && payload.judgments.length > 0, CORE_INVALID, {
    field: "/payload/judgments",
    subject: "Payload",
  });
  if (canonicalJson(payload.asset) !== canonicalJson(manifestIdentity(manifest))) {
    fail(CORE_INVALID, { field: "/payload/asset", subject: "AssetIdentity" });
  }
  assertPayload(payload, options.coreTerms ?? CORE_TERMS);
  return payload as Payload;
}

/** Decodes a strict-CBOR payload and validates it as above. */
function decodeValidatedPayload(manifest: ManifestView, bytes: Uint8Array, options: SemanticOptions = {}): Payload {
  return validateDecodedPayload(manifest, decodePayload(bytes), options);
}

/** The manifest's declared content digests, when present, must equal the observed C. */
function assertContentBindings(manifest: JsonRecord, observedC: string): void {
  if (Object.hasOwn(manifest, "content_digest") && manifest.content_digest !== observedC) {
    fail(CORE_INVALID, { field: "/manifest/content_digest", subject: "content_digest" });
  }
  const authoring = manifest.authoring;
  if (isRecord(authoring) && Object.hasOwn(authoring, "content_digest") && authoring.content_digest !== observedC) {
    fail(CORE_INVALID, { field: "/manifest/authoring/content_digest", subject: "content_digest" });
  }
}

/**
 * True when two JSON values are equal member for member: exactly when their
 * canonical texts, and so their canonical digests, are equal. Walking both
 * values is much cheaper than writing and hashing the canonical text of a
 * graph of several megabytes.
 */
function sameJson(a: unknown, b: unknown, depth = 0): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null || depth > 256) return false;
  // Members that differ and are not both containers differ: no call needed.
  if (Array.isArray(a)) {
    if (!Array.isArray(b)) return false;
    const n = a.length;
    if (n !== b.length) return false;
    for (let i = 0; i < n; i += 1) {
      const x: unknown = a[i];
      const y: unknown = b[i];
      if (x !== y && (typeof x !== "object" || !sameJson(x, y, depth + 1))) return false;
    }
    return true;
  }
  if (Array.isArray(b)) return false;
  const keys = keysOf(a);
  const others = keysOf(b);
  const n = keys.length;
  if (n !== others.length) return false;
  // Two lists of own keys, equal item for item up to a point, hold the same
  // keys up to it: records written in the same order need no look-up per key.
  let inOrder = true;
  for (let i = 0; i < n; i += 1) {
    const key = keys[i]!;
    if (inOrder && key !== others[i]) inOrder = false;
    if (!inOrder && !Object.hasOwn(b, key)) return false;
    const x = (a as JsonRecord)[key];
    const y = (b as JsonRecord)[key];
    if (x !== y && (typeof x !== "object" || !sameJson(x, y, depth + 1))) return false;
  }
  return true;
}

/**
 * Graph members whose types the stored graph's check and the built graph's
 * core check share, down to every type they name: a member equal to the
 * stored graph's passes the one because it passed the other. The asset, the
 * relationships (whose terms may carry extensions, whose values only the
 * core check examines), the contract and the tuple are checked as built.
 */
const SHARED_GRAPH_MEMBERS = [
  "nodes",
  "catalog",
  "references",
  "mandatory_closures",
  "expansion_targets",
  "asset_index",
  "asset_closure",
  "unresolved_external",
] as const;

/** True when `stored` is a verified graph that passes the stored graph's check. */
function storedGraphPasses(stored: unknown): boolean {
  if (!isVerifiedFrozen(stored)) return false;
  try {
    validate("CanonicalIR06Candidate", stored);
    return true;
  } catch {
    return false;
  }
}

/**
 * The semantic stage: validates the payload view, rebuilds the graph with the
 * 0.6.0 tuple and requires it to equal the stored graph, value for value.
 * Returns the rebuilt graph; the caller keeps the stored one.
 */
function admitSemantics(
  manifest: ManifestView,
  payloadView: unknown,
  entries: ReadonlyMap<string, Uint8Array>,
  storedGraph: unknown,
  options: SemanticOptions = {},
): CanonicalGraph {
  const payload = validateDecodedPayload(manifest, payloadView, options);
  // The built graph is compared with the stored one where its shape is
  // checked, the order of the checks kept: a graph equal to a stored graph
  // that passed its own check has the members both checks type alike
  // checked already, and only the rest is checked again.
  let same: boolean | undefined;
  const graphShape = (built: CanonicalGraph): void => {
    same = sameJson(built, storedGraph);
    if (!same || !storedGraphPasses(storedGraph)) {
      assertGraphShape(built);
      return;
    }
    const rest: Record<string, unknown> = { ...built };
    for (const key of SHARED_GRAPH_MEMBERS) rest[key] = [];
    assertGraphShape(rest as unknown as CanonicalGraph);
  };
  const graph = buildIR(manifest, payload, entries, { tuple: TUPLE_06, structure: options.structure ?? checkStructure, graphShape });
  if (!(same ?? sameJson(graph, storedGraph))) fail(IR_MISMATCH, { field: "/ir", subject: "CanonicalIR06Candidate" });
  return graph;
}

export { validateDecodedPayload, decodeValidatedPayload, assertContentBindings, admitSemantics, sameJson, IR_MISMATCH, SHARED_GRAPH_MEMBERS };
export type { SemanticOptions };
