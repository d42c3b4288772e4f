import { describe, expect, it, vi } from "vitest";
import { collectSessionDiffSnapshot, type DiffReadSession } from "../../../src/reader/agent/semantic-diff-session";

function session(overrides: Partial<DiffReadSession> = {}, opened: Record<string, unknown> | null = null): DiffReadSession {
  return {
    snapshot: () => ({
      opened: opened ?? {
        sessionId: "s",
        file: { name: "w.velm", sha256: "c".repeat(64) },
        asset: { id: "a", catalog: [{ id: "j1", question: "Q1" }, { id: "j2", question: "Q2" }, { id: "j3", question: "Q3" }] },
      },
      whole: null,
    }),
    readAsset: vi.fn(async () => ({ status: "available", data: { relations: [{ id: "r", kind: "conflict", participants: ["j1", "j2"] }] } })),
    readJudgment: vi.fn(async (id: string) =>
      id === "j2" ? { status: "available", data: { id: "j2", statement: "Read" } } : { status: "failed" },
    ),
    cachedJudgments: () => new Map([["j1", { id: "j1", statement: "Cached" }]]),
    ...overrides,
  };
}

describe("collecting a tab's snapshot", () => {
  it("uses cached judgments, reads the rest, and keeps bare rows for failed reads", async () => {
    const s = session();
    const snapshot = await collectSessionDiffSnapshot(s);
    expect(snapshot.judgments.map((j) => [j.id, j.statement, j.question])).toEqual([
      ["j1", "Cached", "Q1"],
      ["j2", "Read", "Q2"],
      ["j3", "", "Q3"],
    ]);
    expect(s.readJudgment).toHaveBeenCalledTimes(2);
    expect(snapshot.relations.map((r) => r.id)).toEqual(["r"]);
    expect(snapshot.meta.fileSha256).toBe("c".repeat(64));
  });

  it("fails without an opened asset and on an aborted signal", async () => {
    await expect(collectSessionDiffSnapshot(session({ snapshot: () => ({ opened: null, whole: null }) }))).rejects.toThrow(
      "visual-diff.session-not-opened",
    );
    const controller = new AbortController();
    const s = session({
      readAsset: async () => {
        controller.abort();
        return { status: "available", data: {} };
      },
    });
    await expect(collectSessionDiffSnapshot(s, { signal: controller.signal })).rejects.toThrow("visual-diff.aborted");
  });
});
