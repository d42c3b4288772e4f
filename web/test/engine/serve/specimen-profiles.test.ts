import { describe, expect, it } from "vitest";
import { writePayloadDocument } from "../../../../tools/velm-writer/payload-document";
import { samplePayload } from "../../../../tools/velm-writer/sample-payload";
import { createPublicReadSource } from "../../../src/engine/serve/public-read-source";
import { readSpecimenProfiles } from "../../../src/engine/serve/specimen-profiles";
import type { Outcome } from "../../../src/shared/read-line";

type Json = Record<string, any>;

/** The expansion answer of one judgment, as the engine's expansion view model carries it. */
function expansion(id: string, change: (value: Json, body: Json) => void = () => {}): Outcome {
  const value: Json = {
    id,
    parent_ref: "judgment-root",
    core_expression: { statement: `${id} holds` },
    statement: "plain statement",
    form: "conditional",
    answer_kind: { term: "yes-no" },
    method: { method: { term: "observation" }, components: [{ id: "c1" }, { id: "c2" }] },
    boundaries: { state: "provided", value: [{ text: "b1" }, "not an object", { text: "b2" }] },
    misuse: { state: "none", value: [{ text: "ignored" }] },
    exceptions: { state: "provided", value: [] },
    reason_refs: ["reason-a", { id: "reason-b" }],
  };
  const body: Json = {
    kind: "public-current-expansion",
    target: { kind: "judgment", id },
    assetEntry: { id },
    data: {
      tuple: { container: "0.6.0", payload_version: "0.5.1" },
      nodes: [
        { role: "judgment", target: { kind: "judgment", id }, value },
        { role: "reason", value: { id: "reason-a" } },
        { role: "reason", value: { id: "reason-b" } },
        { role: "reason", value: { id: "reason-c", judgment_ref: id } },
        { role: "reason", value: { id: "reason-d", judgment_ref: "other" } },
        { role: "material", value: { id: "reason-a" } },
      ],
    },
  };
  change(value, body);
  return { status: "available", data: { body, expansionContext: {} } };
}

function sourceOf(answers: Record<string, Outcome>) {
  const asked: string[] = [];
  return {
    asked,
    expand: async (_sessionId: string, expansionId: string) => {
      asked.push(expansionId);
      return answers[expansionId] ?? { status: "unavailable" };
    },
  };
}

describe("specimen profiles", () => {
  it("reduces a judgment expansion to its terms and counts", async () => {
    const source = sourceOf({ h1: expansion("judgment-rain") });
    const result = await readSpecimenProfiles(source, "session:1", [{ judgmentId: "judgment-rain", expansionId: "h1" }]);
    expect(result).toEqual({
      status: "available",
      data: [
        {
          id: "judgment-rain",
          parentRef: "judgment-root",
          statement: "judgment-rain holds",
          form: { term: "conditional" },
          answer: { term: "yes-no" },
          method: { term: "observation", componentCount: 2 },
          boundaries: { state: "provided" },
          misuse: { state: "none" },
          exceptions: { state: "provided" },
          specimenCounts: { boundaries: 2, misuses: 0, reasons: 3 },
        },
      ],
    });
  });

  it("falls back to the plain statement, then to the empty string", async () => {
    const source = sourceOf({
      a: expansion("j-a", (v) => delete v.core_expression),
      b: expansion("j-b", (v) => {
        v.core_expression = { statement: 7 };
        delete v.statement;
      }),
    });
    const result = (await readSpecimenProfiles(source, "s", [
      { judgmentId: "j-a", expansionId: "a" },
      { judgmentId: "j-b", expansionId: "b" },
    ])) as Json;
    expect(result.data.map((p: Json) => p.statement)).toEqual(["plain statement", ""]);
  });

  it.each([
    ["an unavailable expansion", () => ({ status: "failed" })],
    ["another kind of body", () => expansion("j", (_v, b) => (b.kind = "other"))],
    ["a target of another judgment", () => expansion("j", (_v, b) => (b.target.id = "k"))],
    ["a target that is not a judgment", () => expansion("j", (_v, b) => (b.target.kind = "example"))],
    ["another container version", () => expansion("j", (_v, b) => (b.data.tuple.container = "0.5.0"))],
    ["another payload version", () => expansion("j", (_v, b) => (b.data.tuple.payload_version = "0.5.0"))],
    ["a declaration of another id", () => expansion("j", (v) => (v.id = "k"))],
    ["a form without a term", () => expansion("j", (v) => (v.form = { label: "x" }))],
    ["an answer kind without a term", () => expansion("j", (v) => delete v.answer_kind)],
    ["a method without a term", () => expansion("j", (v) => (v.method.method = 3))],
    ["no node list", () => expansion("j", (_v, b) => delete b.data.nodes)],
  ])("skips %s", async (_name, answer) => {
    const source = sourceOf({ bad: answer(), good: expansion("g") });
    const result = (await readSpecimenProfiles(source, "s", [
      { judgmentId: "j", expansionId: "bad" },
      { judgmentId: "g", expansionId: "good" },
    ])) as Json;
    expect(result.data.map((p: Json) => p.id)).toEqual(["g"]);
  });

  it("answers cancelled once the signal aborts between requests", async () => {
    const controller = new AbortController();
    const source = sourceOf({ h1: expansion("j1"), h2: expansion("j2") });
    const expand = source.expand;
    source.expand = async (sessionId: string, expansionId: string) => {
      const answer = await expand(sessionId, expansionId);
      controller.abort();
      return answer;
    };
    const requests = [
      { judgmentId: "j1", expansionId: "h1" },
      { judgmentId: "j2", expansionId: "h2" },
    ];
    await expect(readSpecimenProfiles(source, "s", requests, { signal: controller.signal })).resolves.toEqual({ status: "cancelled" });
    expect(source.asked).toEqual(["h1"]);
  });
});

describe("specimen profiles of an admitted document", () => {
  it("profiles every judgment through the expansions the whole read offers", async () => {
    const source = createPublicReadSource();
    const opened = (await source.open({ name: "weather.velm", bytes: writePayloadDocument(samplePayload()).bytes }, {
      permission: "explicit-file-selection",
    })) as Json;
    const sessionId = opened.data.sessionId as string;
    const asset = (await source.readAsset(sessionId)) as Json;
    const requests = (asset.data.expansions as Json[])
      .filter((entry) => entry.target?.kind === "judgment")
      .map((entry) => ({ judgmentId: entry.target.id as string, expansionId: entry.expansionId as string }));
    expect(requests.map((r) => r.judgmentId)).toEqual(["judgment-rain", "judgment-umbrella"]);

    // The expansion's data block lists each node once, the asset declaration among them.
    const expanded = (await source.expand(sessionId, requests[0]!.expansionId)) as Json;
    const ids = (expanded.data.body.data.nodes as Json[]).map((node) => node.id);
    expect(ids.some((id) => String(id).startsWith("asset_declaration:"))).toBe(true);
    expect(new Set(ids).size).toBe(ids.length);

    const result = (await readSpecimenProfiles(source, sessionId, requests)) as Json;
    expect(result.status).toBe("available");
    expect(result.data).toMatchObject([
      {
        id: "judgment-rain",
        parentRef: null,
        form: { term: "conclusion" },
        answer: { term: "prediction" },
        method: { term: "observation", componentCount: 1 },
        boundaries: { state: "provided" },
        specimenCounts: { boundaries: 1, reasons: 1 },
      },
      {
        id: "judgment-umbrella",
        parentRef: "judgment-rain",
        form: { term: "rule" },
        misuse: { state: "provided" },
        specimenCounts: { misuses: 1, reasons: 0 },
      },
    ]);
  });
});
