// The writer's sample documents read end to end through the public read
// source with the engine's own builders: written and admitted with the
// default structure rules, every judgment can be selected and viewed.
import { describe, expect, it } from "vitest";
import { writePayloadDocument } from "../../../../tools/velm-writer/payload-document";
import { samplePayload } from "../../../../tools/velm-writer/sample-payload";
import { createPublicReadSource } from "../../../src/engine/serve/public-read-source";
import { threeJudgments, type Json } from "../read-fixtures";

const grant = { permission: "explicit-file-selection" };

async function openSession(bytes: Uint8Array) {
  const source = createPublicReadSource();
  const outcome = (await source.open({ name: "weather.velm", bytes }, grant)) as Json;
  if (outcome.status !== "available") throw new Error(JSON.stringify(outcome));
  return { source, sessionId: outcome.data.sessionId as string };
}

describe("selecting judgments of written samples", () => {
  it.each([
    ["the sample", () => samplePayload()],
    ["the sample with an asset boundary", () => samplePayload({ assetBoundary: true })],
    ["the three-judgment sample", () => threeJudgments()],
  ])("%s: every judgment opens in its view", async (_name, payload) => {
    const { source, sessionId } = await openSession(writePayloadDocument(payload()).bytes);
    const catalog = (await source.catalog(sessionId)) as Json;
    const ids = catalog.data.map((entry: Json) => entry.id) as string[];
    expect(ids).toContain("judgment-umbrella");
    for (const id of ids) {
      const outcome = (await source.select(sessionId, id)) as Json;
      expect(outcome.status, `${id}: ${JSON.stringify(outcome.error ?? null)}`).toBe("available");
      expect(outcome.data.id).toBe(id);
    }
  });

  it("shows the umbrella rule with its condition and both of its components", async () => {
    const { source, sessionId } = await openSession(writePayloadDocument(samplePayload({ assetBoundary: true })).bytes);
    const model = ((await source.select(sessionId, "judgment-umbrella")) as Json).data;
    expect(model.conditions.map((c: Json) => c.id)).toEqual(["condition-wind"]);
    expect(model.components.map((c: Json) => c.id)).toEqual(["component-umbrella-premise", "component-umbrella-derivation"]);
  });
});
