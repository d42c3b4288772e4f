import { describe, expect, it } from "vitest";
import { createPublicReadSource } from "../../src/engine/public-read-source";
import { sampleBytes, type Json } from "./read-fixtures";

const grant = { permission: "explicit-file-selection" };

async function opened(source = createPublicReadSource()) {
  const outcome = (await source.open({ name: "weather.velm", bytes: sampleBytes() }, grant)) as Json;
  if (outcome.status !== "available") throw new Error(JSON.stringify(outcome));
  return { source, sessionId: outcome.data.sessionId as string, asset: outcome.data.asset as Json };
}

describe("opening", () => {
  it("opens a document and answers its catalog", async () => {
    const { source, sessionId, asset } = await opened();
    expect(sessionId).toMatch(/^session:[0-9a-f-]{36}$/);
    expect(asset.catalog.map((c: Json) => c.id)).toEqual(["judgment-rain", "judgment-umbrella", "judgment-clouds"]);
    const catalog = (await source.catalog(sessionId)) as Json;
    expect(catalog).toEqual({
      status: "available",
      data: [
        { id: "judgment-rain", question: "Will it rain here before evening?" },
        { id: "judgment-umbrella", question: "When should I carry an umbrella?" },
        { id: "judgment-clouds", question: "Are the clouds lowering?" },
      ],
    });
  });
});
