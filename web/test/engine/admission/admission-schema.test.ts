import { describe, expect, it } from "vitest";
import { writePayloadDocument } from "../../../../tools/velm-writer/payload-document";
import type { LiteralGraph } from "../../../../tools/velm-writer/graph";
import { samplePayload } from "../../../../tools/velm-writer/sample-payload";
import { admitSectionBytesBrowser } from "../../../src/engine/admission/admission";
import {
  admitBrowserSectionRequestJson,
  createNativeBrowserSectionReadAuthority,
} from "../../../src/engine/admission/admission-tokens";
import { TUPLE_06 } from "../../../src/engine/schemas/representation-catalogue";

// Documents whose stored graph is consistent but whose authored content is
// off the payload schema: the writer lays the graph out as changed, so only
// the semantic stage's schema check can catch them.

type Json = Record<string, any>;

function request(): object {
  const value = { request_id: "request-1", tuple: TUPLE_06, budget_bytes: 0, mode: "whole_asset", selection: null, handle: null };
  return admitBrowserSectionRequestJson(JSON.stringify(value));
}

function nodeValue(graph: LiteralGraph, role: string, index = 0): Json {
  const nodes = (graph as unknown as { nodes: Json[] }).nodes.filter((node) => node.role === role);
  return nodes[index]!.value as Json;
}

async function admitChanged(change: (graph: LiteralGraph) => void, manifest?: Json) {
  const document = writePayloadDocument(samplePayload(), {
    ...(manifest === undefined ? {} : { manifest }),
    mutations: { graph: change },
  });
  return admitSectionBytesBrowser(document.bytes, request(), createNativeBrowserSectionReadAuthority(() => true));
}

const OFF_SCHEMA: ReadonlyArray<readonly [string, (graph: LiteralGraph) => void, string]> = [
  ["a core expression of an unknown kind", (g) => (nodeValue(g, "judgment").core_expression = { kind: "zzz" }), "/payload/judgments/0/core_expression/kind"],
  ["an unknown member on a judgment", (g) => (nodeValue(g, "judgment").surprise = true), "/payload/judgments/0"],
  ["a scope without its statement", (g) => delete nodeValue(g, "asset_declaration").scope.statement, "/payload/scope/statement"],
  ["a content risk outside its values", (g) => (nodeValue(g, "asset_declaration").content_risk = "extreme"), "/payload/content_risk"],
  ["a judgment without a focus", (g) => delete nodeValue(g, "judgment", 1).focus, "/payload/judgments/1/focus"],
];

describe("admission checks the rebuilt payload against the core schema", () => {
  it.each(OFF_SCHEMA)("refuses %s", async (_name, change, field) => {
    const outcome = await admitChanged(change);
    expect(outcome).toMatchObject({ status: "rejected", reason: "READ_CORE_INVALID", stage: "semantic" });
    expect(outcome.status === "rejected" && outcome.diagnostic?.field).toBe(field);
  });

  it("admits the unchanged document", async () => {
    expect((await admitChanged(() => {})).status).toBe("accepted");
  });
});
