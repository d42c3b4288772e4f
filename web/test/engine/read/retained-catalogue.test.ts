import { describe, expect, it } from "vitest";
import { freezeVerified } from "../../../src/engine/base/strict";
import { validateRetained } from "../../../src/engine/read/retained-catalogue";
import { CURRENT_TUPLE } from "../../../src/engine/read/retained-contract";
import { refusalWithField } from "../refusals";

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
