import { describe, expect, it } from "vitest";
import { inspectBrowserSectionSnapshot } from "../../src/engine/admission-tokens";
import { createTrustedHostReadProviderJson, readRetainedSection, registeredHandleIds } from "../../src/engine/read-provider";
import { size } from "../../src/engine/read-protocol-text";
import { admitRetainedSectionRequestJson } from "../../src/engine/retained-request";
import { createRetainedSectionReadAuthorityJson, prepareRetainedSectionRead } from "../../src/engine/retained-prepare";
import { admitted, decisionFor, requestJson, selection, type Json, type RequestShape } from "./read-fixtures";

type Observe = (input: Json) => unknown;

const allowAll = createRetainedSectionReadAuthorityJson(() => true);

async function prepared(snapshot: object, shape: RequestShape): Promise<object> {
  const admittedRequest = admitRetainedSectionRequestJson(requestJson(shape)) as Json;
  if (admittedRequest.status !== "admitted_request") throw new Error(JSON.stringify(admittedRequest));
  const result = (await prepareRetainedSectionRead(snapshot, admittedRequest.request, allowAll)) as Json;
  if (result.status !== "prepared") throw new Error(JSON.stringify(result));
  return result.prepared;
}

function provider(observe: Observe = (input) => decisionFor(input), deliver: (r: unknown) => unknown = () => true): object {
  return createTrustedHostReadProviderJson(observe, deliver);
}

async function read(snapshot: object, shape: RequestShape, p: object = provider()): Promise<Json> {
  return (await readRetainedSection(await prepared(snapshot, shape), p)) as Json;
}

function nodeIdOf(snapshot: object, kind: string, id: string): string {
  const data = inspectBrowserSectionSnapshot(snapshot) as Json;
  return data.ir.nodes.find((n: Json) => n.target.kind === kind && n.target.id === id).id;
}

describe("reads by mode", () => {
  it("a whole-document read delivers the asset closure and defers every judgment behind a handle", async () => {
    const { snapshot } = await admitted();
    const result = await read(snapshot, { mode: "whole_asset" });
    expect(result.channel).toBe("read_envelope");
    const envelope = result.envelope;
    expect(envelope.status).toBe("ready");
    const data = inspectBrowserSectionSnapshot(snapshot) as Json;
    const closureIds = envelope.content.closure.map((n: Json) => n.id);
    for (const id of data.ir.asset_closure) expect(closureIds).toContain(id);
    const judgments = envelope.content.asset_index.filter((d: Json) => d.target.kind === "judgment");
    expect(judgments).toHaveLength(3);
    for (const d of judgments) {
      expect(d.body_delivery).toBe("deferred");
      expect(d.handle_id).toMatch(/^retained-handle:/);
    }
    const judgmentOmissions = envelope.omissions.filter((o: Json) => o.field === "judgment");
    expect(judgmentOmissions).toHaveLength(3);
    for (const o of judgmentOmissions) expect(o).toMatchObject({ reason: "not_requested", expandable: true });
    const handleIds = envelope.content.expansion_handles.map((h: Json) => h.handle_id);
    expect(judgmentOmissions.map((o: Json) => o.handle_id).every((id: string) => handleIds.includes(id))).toBe(true);
    expect(envelope.budget.actual_bytes).toBe(String(size(envelope)).padStart(16, "0"));
  });
});
