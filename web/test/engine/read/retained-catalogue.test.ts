import { describe, expect, it } from "vitest";
import { freezeVerified } from "../../../src/engine/base/strict";
import { RETAINED_CATALOGUE, validateRetained, vouchRetained } from "../../../src/engine/read/retained-catalogue";
import { REPRESENTATION_CATALOGUE } from "../../../src/engine/schemas/representation-catalogue";
import { validate } from "../../../src/engine/schemas/section-validate";
import { CURRENT_TUPLE } from "../../../src/engine/read/retained-contract";
import { refusalCode, refusalWithField } from "../refusals";

type Json = Record<string, unknown>;

const ids = (prefix: string, n: number): string[] => Array.from({ length: n }, (_, i) => `${prefix}-${i}`);
// Within the schema's 256 characters, past the identifier rule's 256 UTF-8 bytes.
const WIDE_ID = "é".repeat(200);

function observation(scope: string[]): Json {
  const digest = `sha256:${"a".repeat(64)}`;
  return {
    host_id: "reader:host",
    host_epoch: "epoch:one",
    decision_id: "decision:one",
    operation_id: "retained:one",
    request_id: "request:one",
    request_digest: digest,
    origin: {
      snapshot_id: "section-snapshot:one",
      kind: "whole",
      capture_id: "capture:one",
      admission_request_digest: digest,
      verification_digest: digest,
      checked_sections_digest: digest,
    },
    intent_digest: digest,
    asset: { asset_id: "asset-one", asset_version: "1.0.0", judgment_version: "1.0.0" },
    tuple: { ...CURRENT_TUPLE },
    scope,
    issued_at: 1,
    expires_at: 2,
    decision: "allow",
    policy_id: "reader:policy",
    current_ms: 1,
  };
}

describe("retained types and the strict string rules", () => {
  // Each value is checked fresh and then frozen and verified, twice, so a
  // remembered pass can never stand in for a string that breaks its rule.
  it.each([
    ["a valid decision", observation(ids("node", 6)), null],
    ["a scope id past the identifier rule", observation([...ids("node", 5), WIDE_ID]), { code: "READ_CORE_INVALID", field: "/RetainedSectionHostObservation06/scope/5 (invalid Identifier)" }],
    ["a host id past the identifier rule", { ...observation(ids("node", 6)), host_id: WIDE_ID }, { code: "READ_CORE_INVALID", field: "/RetainedSectionHostObservation06/host_id (invalid Identifier)" }],
    ["a scope id with a control character", observation([...ids("node", 5), "node-\u0007"]), "SECTION_TYPED_SHAPE"],
    ["a scope id twice", observation([...ids("node", 5), "node-0"]), "SECTION_TYPED_SHAPE"],
  ])("%s", (_name, value, expected) => {
    const code = (found: ReturnType<typeof refusalWithField>): unknown => (typeof expected === "string" ? found?.code : found);
    expect(code(refusalWithField(() => validateRetained("RetainedSectionHostObservation06", structuredClone(value))))).toEqual(expected);
    const frozen = freezeVerified(structuredClone(value));
    for (let i = 0; i < 2; i++) {
      expect(code(refusalWithField(() => validateRetained("RetainedSectionHostObservation06", frozen)))).toEqual(expected);
    }
  });
});

describe("issuable targets taken from the graph", () => {
  type Schema = Record<string, unknown>;
  const text = (schema: unknown): string => JSON.stringify(schema);

  it("types a target anchored at the asset as the graph's expansion target type does", () => {
    // The two records differ only in their anchor, and the anchors' asset branches are the same.
    const graphType = REPRESENTATION_CATALOGUE.ExpansionTarget as Schema;
    const readType = RETAINED_CATALOGUE.SectionExpansionTarget06 as Schema;
    const withoutAnchor = (schema: Schema): string => text({ ...schema, properties: { ...(schema.properties as Schema), anchor: null } });
    expect(withoutAnchor(readType)).toBe(withoutAnchor(graphType));
    const assetBranch = (anchor: unknown): unknown =>
      ((anchor as Schema).oneOf as Schema[]).filter((branch) => text(branch).includes('"const":"asset"'));
    expect(text(assetBranch(RETAINED_CATALOGUE.SectionExpansionAnchor06))).toBe(text(assetBranch(REPRESENTATION_CATALOGUE.ExpansionAnchor)));
    expect((assetBranch(RETAINED_CATALOGUE.SectionExpansionAnchor06) as unknown[]).length).toBe(1);
  });

  const target = (scope: unknown[], extra: Json = {}): Json => ({
    anchor: { kind: "asset" },
    target: { kind: "material", id: "material-1" },
    scope,
    ...extra,
  });
  it.each([
    ["a target", target(ids("node", 5))],
    ["a scope id past the identifier rule", target([...ids("node", 4), WIDE_ID])],
    ["a scope id twice", target(["node-1", "node-1"])],
    ["an empty scope", target([])],
    ["a target of no known kind", { ...target(ids("node", 2)), target: { kind: "nothing", id: "x" } }],
    ["an anchor with more members", { ...target(ids("node", 2)), anchor: { kind: "asset", selection: null } }],
    ["a member more", target(ids("node", 2), { note: "x" })],
  ])("%s: the graph's type and the read's agree", (_name, value) => {
    const graphVerdict = refusalCode(() => validate("ExpansionTarget", structuredClone(value))) === null;
    const readVerdict = refusalCode(() => validateRetained("IssuableExpansionTargets", [structuredClone(value)])) === null;
    expect(readVerdict).toBe(graphVerdict);
  });

  it("takes only a verified list as vouched for", () => {
    // A list that is not frozen and verified is checked as ever, vouched or not.
    const bad = Array.from({ length: 5 }, (_, i) => target([`node-${i}`, `node-${i}`]));
    vouchRetained("IssuableExpansionTargets", bad);
    expect(refusalCode(() => validateRetained("IssuableExpansionTargets", bad))).toBe("SECTION_TYPED_SHAPE");
    // A verified list vouched for is taken as checked, strings included.
    const good = freezeVerified<Json[]>(Array.from({ length: 5 }, (_, i) => target([`node-${i}`])));
    vouchRetained("IssuableExpansionTargets", good);
    expect(refusalCode(() => validateRetained("IssuableExpansionTargets", good))).toBeNull();
  });
});
