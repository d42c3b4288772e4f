import { describe, expect, it } from "vitest";
import { baseManifest } from "../../../../tools/velm-writer/payload-document";
import { samplePayload } from "../../../../tools/velm-writer/sample-payload";
import type { ManifestView, Payload } from "../../../src/engine/model/model";
import { encodeCbor } from "../../../../tools/velm-writer/cbor";
import { assertContentBindings, decodeValidatedPayload, sameJson, validateDecodedPayload } from "../../../src/engine/admission/payload";
import { assertPayload } from "../../../src/engine/model/payload-rules";
import { freezeVerified } from "../../../src/engine/base/strict";
import canonicalize from "canonicalize";
import { refusalOf } from "../integrity-helpers";
import { createRandom } from "../random";

type Json = Record<string, any>;

const rain = (p: Payload) => p.judgments[0] as Json;
const umbrella = (p: Payload) => p.judgments[1] as Json;

/** Each row: a change to the sample payload, the field and the subject (rule: message). */
const VIOLATIONS: Array<[string, (p: Payload) => void, string, string]> = [
  [
    "an unregistered form",
    (p) => (rain(p).form = "hunch"),
    "/payload/judgments/0/form",
    'PUBLIC-FORM-CONSISTENCY: form must be one of ["conclusion","rule"]; found the declared value in an unregistered form',
  ],
  [
    "both a result and a formation rule",
    (p) => (rain(p).formation_rule = umbrella(p).formation_rule),
    "/payload/judgments/0/form",
    "PUBLIC-FORM-CONSISTENCY: exactly one of result or formation_rule is allowed; both are present",
  ],
  [
    "neither a result nor a formation rule",
    (p) => delete rain(p).result,
    "/payload/judgments/0/form",
    "PUBLIC-FORM-CONSISTENCY: exactly one of result or formation_rule is required; neither is present",
  ],
  [
    "a rule with a result",
    (p) => {
      delete umbrella(p).formation_rule;
      umbrella(p).result = rain(p).result;
    },
    "/payload/judgments/1/result",
    'PUBLIC-FORM-CONSISTENCY: form "rule" forbids a result',
  ],
  [
    "mixed capability declared for conclusions only",
    (p) => {
      umbrella(p).form = "conclusion";
      delete umbrella(p).formation_rule;
      umbrella(p).result = rain(p).result;
    },
    "/payload/asset_capability",
    'PUBLIC-ASSET-CAPABILITY: asset_capability string contradicts the declared judgment forms; the closed mapping of this asset is "asserted_answers". The asset-level value is a summary; the issue-level form stays authoritative.',
  ],
  [
    "a repeated material id",
    (p) => (p.materials as Json[]).push({ id: "material-barometer", kind: "example", statement: "x", source_refs: [] }),
    "/payload/materials/2/id",
    'PUBLIC-UNIQUE-IDENTITY: duplicate material id "material-barometer"; first declared at /materials/1. One id must name one object inside its class.',
  ],
  [
    "one component id in two judgments",
    (p) => (umbrella(p).method.components = [{ id: "component-rain-basis", role: "premise", method: { term: "inference" }, statement: "x" }]),
    "/payload/judgments/1/method/components/0/id",
    'PUBLIC-UNIQUE-IDENTITY: duplicate MethodComponent id "component-rain-basis"; first declared at /judgments/0/method/components/0. A method component id is a resolution target of the whole asset, so one id must name one component even across different judgments.',
  ],
  [
    "one result contract id in two judgments",
    (p) => (umbrella(p).result_contract.id = "contract-rain"),
    "/payload/judgments/1/result_contract/id",
    'PUBLIC-UNIQUE-IDENTITY: duplicate result_contract id "contract-rain"; first declared by /judgments/0. A result contract id is a resolution target, so one id must name one contract.',
  ],
  [
    "a misuse id used by the asset and a judgment",
    (p) => (umbrella(p).misuse.value[0].id = "misuse-climate"),
    "/payload/judgments/1/misuse/value/0/id",
    'PUBLIC-UNIQUE-IDENTITY: duplicate Misuse id "misuse-climate"; first declared at /misuse/0',
  ],
  [
    "a repeated definition term",
    (p) => (p.materials as Json[]).push({ id: "material-other", kind: "definition", term: "cloud base", statement: "x", applies_to: { kind: "asset" }, source_refs: [] }),
    "/payload/materials/2/term",
    'PUBLIC-TERM-UNIQUENESS: duplicate definition term "cloud base"; first declared at /materials/0/term. Duplicates are rejected, never merged by the reader.',
  ],
  [
    "a definition without a term",
    (p) => delete (p.materials as Json[])[0]!.term,
    "/payload/materials/0/term",
    "PUBLIC-TERM-UNIQUENESS: a definition term must be a non-empty string; found absent",
  ],
  [
    "a parent that is no judgment",
    (p) => (umbrella(p).parent_ref = "judgment-snow"),
    "/payload/judgments/1/parent_ref",
    'PUBLIC-PARENT-CLOSURE: parent_ref "judgment-snow" does not resolve to any judgment id in this asset',
  ],
  [
    "a judgment that is its own parent",
    (p) => (rain(p).parent_ref = "judgment-rain"),
    "/payload/judgments/0/parent_ref",
    'PUBLIC-PARENT-CLOSURE: parent_ref points at its own judgment ("judgment-rain")',
  ],
  [
    "a parent cycle",
    (p) => (rain(p).parent_ref = "judgment-umbrella"),
    "/payload/judgments/0/parent_ref",
    'PUBLIC-PARENT-CLOSURE: parent_ref cycle detected: "judgment-rain" -> "judgment-umbrella" -> "judgment-rain"',
  ],
  [
    "a result type outside the core terms",
    (p) => (rain(p).result.result_type = { term: "colour", vocabulary: "core" }),
    "/payload/judgments/0/result/result_type/term",
    'PUBLIC-TERM-VOCABULARY: term "colour" is not in core_terms.answer_type and vocabulary is string; either register the term or declare vocabulary:"author"',
  ],
  [
    "a relationship kind outside the core terms",
    (p) =>
      (p.relationships = [
        {
          id: "relationship-1",
          kind: { term: "echoes" },
          direction: "directed",
          participants: [],
          operator: { term: "supports" },
          effect: { term: "offers_support" },
          statement: "x",
        },
      ]),
    "/payload/relationships/0/kind/term",
    'PUBLIC-TERM-VOCABULARY: term "echoes" is not in core_terms.relationship_kind and vocabulary is absent; either register the term or declare vocabulary:"author"',
  ],
  [
    "a navigation label",
    (p) => (rain(p).label = "Rain"),
    "/payload/judgments/0/label",
    "PUBLIC-NAVIGATION-LABEL: R2 uses the unique authored focus; a separate navigation label is forbidden",
  ],
  [
    "superseded without a replacement",
    (p) => (rain(p).lifecycle = { status: "superseded", superseded_by: [], statement: "Old." }),
    "/payload/judgments/0/lifecycle/superseded_by",
    "PUBLIC-LIFECYCLE: superseded requires an explicit replacement",
  ],
  [
    "a judgment replacing itself",
    (p) => (rain(p).lifecycle = { status: "deprecated", superseded_by: [{ asset: { ...p.asset }, judgment_id: "judgment-rain" }], statement: "Old." }),
    "/payload/judgments/0/lifecycle/superseded_by/0",
    "PUBLIC-LIFECYCLE: a judgment cannot replace itself",
  ],
  [
    "a replacement cycle",
    (p) => {
      rain(p).lifecycle = { status: "deprecated", superseded_by: [{ asset: { ...p.asset }, judgment_id: "judgment-umbrella" }], statement: "a" };
      umbrella(p).lifecycle = { status: "deprecated", superseded_by: [{ asset: { ...p.asset }, judgment_id: "judgment-rain" }], statement: "b" };
    },
    "/payload/judgments",
    "PUBLIC-LIFECYCLE: current-asset replacement graph must be acyclic",
  ],
];

describe("assertPayload", () => {
  it("passes the sample payload", () => {
    expect(assertPayload(samplePayload())).toBe(true);
  });

  it.each(VIOLATIONS)("refuses %s", (_name, change, field, subject) => {
    const payload = samplePayload();
    change(payload);
    expect(refusalOf(() => assertPayload(payload))).toEqual({ code: "READ_CORE_INVALID", field, subject });
  });

  it("passes author vocabulary and replacements in other documents", () => {
    const payload = samplePayload();
    rain(payload).result.result_type = { term: "colour", vocabulary: "author" };
    rain(payload).lifecycle = {
      status: "superseded",
      superseded_by: [{ asset: { asset_id: "asset:other", asset_version: "2", judgment_version: "2" }, judgment_id: "judgment-x" }],
      statement: "Moved.",
    };
    expect(assertPayload(payload)).toBe(true);
  });
});

describe("validateDecodedPayload and content bindings", () => {
  const manifest = baseManifest(samplePayload()) as ManifestView;

  it("refuses a payload naming another asset version", () => {
    const payload = samplePayload();
    payload.asset = { ...payload.asset, asset_version: "2.0.0" };
    expect(refusalOf(() => validateDecodedPayload(manifest, payload))).toMatchObject({ code: "READ_CORE_INVALID", field: "/payload/asset" });
  });

  it("decodes a strict-CBOR payload and validates it", () => {
    const payload = samplePayload();
    expect(decodeValidatedPayload(manifest, encodeCbor(payload))).toEqual(payload);
    const broken = samplePayload();
    (broken.judgments[0] as Json).label = "Rain";
    // The core schema sees the unknown member before the public rules do.
    expect(refusalOf(() => decodeValidatedPayload(manifest, encodeCbor(broken)))).toMatchObject({
      code: "READ_CORE_INVALID",
      field: "/payload/judgments/0",
    });
  });

  it("runs the payload schema hook before the rules", () => {
    const seen: unknown[] = [];
    validateDecodedPayload(manifest, samplePayload(), { payloadSchema: (p) => seen.push(p) });
    expect(seen).toHaveLength(1);
  });

  it("compares declared content digests with the observed one", () => {
    const c = "sha256:" + "a".repeat(64);
    expect(() => assertContentBindings({}, c)).not.toThrow();
    expect(() => assertContentBindings({ content_digest: c, authoring: { content_digest: c } }, c)).not.toThrow();
    expect(refusalOf(() => assertContentBindings({ authoring: { content_digest: "sha256:" + "b".repeat(64) } }, c))?.field).toBe(
      "/manifest/authoring/content_digest",
    );
  });
});

describe("sameJson", () => {
  /** The same value with every object's keys in reverse order. */
  function reordered(value: unknown): unknown {
    if (Array.isArray(value)) return value.map(reordered);
    if (typeof value !== "object" || value === null) return value;
    const out: Json = {};
    for (const key of Object.keys(value).reverse()) {
      Object.defineProperty(out, key, { value: reordered((value as Json)[key]), enumerable: true, writable: true, configurable: true });
    }
    return out;
  }

  it("agrees with canonical text equality", () => {
    const random = createRandom(121);
    for (let i = 0; i < 300; i += 1) {
      const a = random.json(4);
      const b = i % 3 === 0 ? reordered(a) : random.json(4);
      expect(sameJson(a, b)).toBe(canonicalize(a) === canonicalize(b));
    }
    expect(sameJson({ a: [1, { b: null }] }, { a: [1, { b: null, c: undefined }] })).toBe(false);
    expect(sameJson([1, 2], { 0: 1, 1: 2 })).toBe(false);
  });

  it("never finds containers nested past the depth limit equal, and meets the limit at the same place for arrays and records", () => {
    // `levels` containers, each holding the next; the innermost sits at depth levels - 1.
    const nested = (levels: number, record: boolean): unknown => {
      let value: unknown = "leaf";
      for (let i = 0; i < levels; i += 1) value = record ? { next: value } : [value];
      return value;
    };
    for (const record of [false, true]) {
      expect(sameJson(nested(257, record), nested(257, record))).toBe(true);
      expect(sameJson(nested(258, record), nested(258, record))).toBe(false);
      // One value shared below the limit is equal without a walk.
      const shared = nested(300, record);
      expect(sameJson(record ? { next: shared } : [shared], record ? { next: shared } : [shared])).toBe(true);
    }
  });

  it.each([
    ["the same keys in the same order", { a: 1, b: { c: [1, 2] } }, { a: 1, b: { c: [1, 2] } }, true],
    ["the same order, a value deep inside differs", { a: 1, b: { c: [1, 2] } }, { a: 1, b: { c: [1, 3] } }, false],
    ["as many keys, the last one another", { a: 1, b: 2 }, { a: 1, c: 2 }, false],
    ["as many keys, the first one another", { x: 1, b: 2 }, { a: 1, b: 2 }, false],
    ["the same keys in another order", { a: 1, b: [2] }, { b: [2], a: 1 }, true],
    ["another order, a value differs", { a: 1, b: [2] }, { b: [3], a: 1 }, false],
    ["one key more", { a: 1 }, { a: 1, b: 2 }, false],
  ])("compares records with %s, verified or not", (_name, a, b, expected) => {
    expect(sameJson(a, b)).toBe(expected);
    expect(sameJson(b, a)).toBe(expected);
    // A verified record is read through its kept keys.
    const verified = freezeVerified(structuredClone(b));
    expect(sameJson(structuredClone(a), verified)).toBe(expected);
    expect(sameJson(verified, structuredClone(a))).toBe(expected);
  });
});
