import { createHash } from "node:crypto";
import canonicalize from "canonicalize";
import { describe, expect, it } from "vitest";
import { info } from "../../../src/engine/base/refusal";
import { COMPONENT_SEMANTICS, STATIC_POLICY, verifyDefinitionDigest } from "../../../src/engine/schemas/core-definitions";

function independentDigest(value: unknown): string {
  return `sha256:${createHash("sha256").update(canonicalize(value)!).digest("hex")}`;
}

describe("core definitions checked at load", () => {
  it.each([
    ["component semantics", COMPONENT_SEMANTICS],
    ["static policy", STATIC_POLICY],
  ])("the %s digest is the canonical digest of its definition", (_label, record) => {
    expect(record.definition_digest).toBe(independentDigest(record.definition));
    expect(Object.isFrozen(record.definition)).toBe(true);
  });

  it.each([
    ["COMPONENT_DEFINITION_INTEGRITY", COMPONENT_SEMANTICS],
    ["STATIC_POLICY_DEFINITION_INTEGRITY", STATIC_POLICY],
  ])("a changed definition fails with %s", (code, record) => {
    const changed = { ...record, definition: { ...record.definition, contract_version: "2.0.1" } };
    let caught: unknown;
    try {
      verifyDefinitionDigest(changed, code);
    } catch (error) {
      caught = error;
    }
    expect(info(caught)?.code).toBe(code);
  });
});
