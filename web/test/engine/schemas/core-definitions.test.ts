import { createHash } from "node:crypto";
import canonicalize from "canonicalize";
import { describe, expect, it } from "vitest";
import { info } from "../../../src/engine/base/refusal";
import { COMPONENT_SEMANTICS, STATIC_POLICY, verifyDefinitionDigest } from "../../../src/engine/schemas/core-definitions";
import { CORE_CATALOGUE } from "../../../src/engine/schemas/core-catalogue";
import { REPRESENTATION_CATALOGUE } from "../../../src/engine/schemas/representation-catalogue";
import { SHARED_GRAPH_MEMBERS } from "../../../src/engine/admission/payload";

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

describe("the graph's members typed alike by the core and representation catalogues", () => {
  /** A schema's text with members sorted. */
  function text(schema: unknown): string {
    if (Array.isArray(schema)) return `[${schema.map(text).join(",")}]`;
    if (typeof schema !== "object" || schema === null) return JSON.stringify(schema) ?? "undefined";
    const record = schema as Record<string, unknown>;
    return `{${Object.keys(record)
      .sort()
      .map((k) => `${JSON.stringify(k)}:${text(record[k])}`)
      .join(",")}}`;
  }

  /** Every type name a schema reaches through references in `catalogue`. */
  function reached(schema: unknown, catalogue: Readonly<Record<string, unknown>>, out = new Set<string>()): Set<string> {
    if (Array.isArray(schema)) {
      for (const item of schema) reached(item, catalogue, out);
    } else if (typeof schema === "object" && schema !== null) {
      for (const [key, member] of Object.entries(schema)) {
        if (key === "$ref" && typeof member === "string") {
          const name = member.replace("#/$defs/", "");
          if (!out.has(name)) {
            out.add(name);
            reached(catalogue[name], catalogue, out);
          }
        } else reached(member, catalogue, out);
      }
    }
    return out;
  }

  it("lets the stored graph's check stand for the built graph's core check of the shared members", () => {
    const core = CORE_CATALOGUE.CanonicalIR as Record<string, any>;
    const stored = REPRESENTATION_CATALOGUE.CanonicalIR06Candidate as Record<string, any>;
    // Both closed records requiring every member, the same members.
    for (const graph of [core, stored]) {
      expect(graph.additionalProperties).toBe(false);
      expect([...graph.required].sort()).toEqual(Object.keys(graph.properties).sort());
    }
    expect(Object.keys(core.properties).sort()).toEqual(Object.keys(stored.properties).sort());
    for (const member of SHARED_GRAPH_MEMBERS) {
      expect(text(core.properties[member]), member).toBe(text(stored.properties[member]));
      for (const name of reached(stored.properties[member], REPRESENTATION_CATALOGUE)) {
        expect(text(CORE_CATALOGUE[name]), `${member}: ${name}`).toBe(text(REPRESENTATION_CATALOGUE[name]));
      }
    }
    // The members checked as built are the ones the two catalogues type apart.
    const apart = Object.keys(core.properties).filter((m) => !(SHARED_GRAPH_MEMBERS as readonly string[]).includes(m));
    expect(apart.sort()).toEqual(["asset", "contract", "relationships", "tuple"]);
    expect(text(CORE_CATALOGUE.SemanticValue)).not.toBe(text(REPRESENTATION_CATALOGUE.SemanticValue));
  });
});
