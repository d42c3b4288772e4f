import { describe, expect, it } from "vitest";
import { computeVisualDiff, extractDiffSnapshot } from "../../../src/reader/agent/semantic-diff";

interface J {
  id: string;
  question?: string;
  statement?: string;
  boundaries?: unknown[];
  exceptions?: unknown[];
  misuse?: unknown[];
}

function doc(judgments: J[], relations: unknown[] = [], extra: Record<string, unknown> = {}) {
  return {
    asset: { id: "asset-1", title: "Work", version: "1.0", catalog: judgments.map((j) => ({ id: j.id, question: j.question ?? j.id })) },
    judgments,
    whole: { relations },
    ...extra,
  };
}

const B1 = { id: "b1", statement: "Only for small teams" };
const M1 = { id: "m1", statement: "Do not apply to safety systems" };
const E1 = { id: "e1", statement: "Unless audited", when: "c1" };

describe("normalised snapshot", () => {
  it("keeps the first of repeated ids, reads meta and returns a normalised input unchanged", () => {
    const snapshot = extractDiffSnapshot(
      doc(
        [
          { id: "j1", question: "First?", boundaries: [B1, { ...B1, statement: "dup" }] },
          { id: "j1", question: "Second?" },
        ],
        [
          { id: "r1", kind: { term: "Conflict" }, participants: ["j2", { judgment_ref: "j1", role: { term: "a" } }] },
          { id: "r1", kind: "support", participants: [] },
        ],
        { file_sha256: "F".repeat(64) },
      ),
    );
    expect(snapshot.judgments.map((j) => [j.id, j.question])).toEqual([["j1", "First?"]]);
    expect(snapshot.judgments[0]?.boundaries.map((b) => b.statement)).toEqual(["Only for small teams"]);
    expect(snapshot.relations).toHaveLength(1);
    expect(snapshot.relations[0]?.kind).toBe("conflict");
    expect(snapshot.relations[0]?.signature).toBe("conflict|j1:a,j2:");
    expect(snapshot.meta).toMatchObject({ assetId: "asset-1", title: "Work", version: "1.0", fileSha256: "F".repeat(64) });
    expect(extractDiffSnapshot(snapshot)).toBe(snapshot);
  });

  it("gives an empty snapshot for a value that is not an object", () => {
    const snapshot = extractDiffSnapshot("nonsense");
    expect(snapshot.judgments).toEqual([]);
    expect(snapshot.relations).toEqual([]);
    expect(snapshot.meta.title).toBe("");
  });

  it("resolves an exception's condition reference to the condition's statement", () => {
    const snapshot = extractDiffSnapshot({
      ...doc([{ id: "j1", exceptions: [E1] }]),
      whole: { restrictions: { conditions: [{ id: "c1", statement: "During an audit" }] } },
    });
    expect(snapshot.judgments[0]?.exceptions[0]?.when).toBe("During an audit");
  });
});

describe("semantic comparison", () => {
  const base = doc(
    [
      { id: "j1", statement: "S1", boundaries: [B1], misuse: [M1], exceptions: [{ ...E1, when: "x" }] },
      { id: "j2", statement: "S2", boundaries: [{ id: "b2", statement: "gone" }] },
    ],
    [
      { id: "r1", kind: "conflict", participants: ["j1", "j2"] },
      { id: "r2", kind: "support", participants: ["j1", "j2"] },
    ],
  );

  it("finds a document identical to itself", () => {
    const diff = computeVisualDiff(base, base);
    expect(diff.summary.identical).toBe(true);
    expect(diff.summary.judgmentsUnchanged).toBe(2);
  });

  it.each([
    [
      "a removed boundary is a regression and badges the judgment",
      doc([{ id: "j1", statement: "S1", misuse: [M1], exceptions: [{ ...E1, when: "x" }] }, base.judgments[1] as J], base.whole.relations),
      { brakeRegressionCount: 1, boundariesRemoved: 1, judgmentsModified: 1 },
      true,
    ],
    [
      "an exception whose statement alone changed is a change, not a regression",
      doc(
        [{ id: "j1", statement: "S1", boundaries: [B1], misuse: [M1], exceptions: [{ ...E1, when: "x", statement: "new" }] }, base.judgments[1] as J],
        base.whole.relations,
      ),
      { brakeRegressionCount: 0, brakeChangeCount: 1, exceptionsModified: 1 },
      false,
    ],
    [
      "an exception whose when changed is a regression",
      doc(
        [{ id: "j1", statement: "S1", boundaries: [B1], misuse: [M1], exceptions: [{ ...E1, when: "y" }] }, base.judgments[1] as J],
        base.whole.relations,
      ),
      { brakeRegressionCount: 1, exceptionsModified: 1 },
      true,
    ],
  ])("%s", (_name, target, expected, judgmentRegression) => {
    const diff = computeVisualDiff(base, target);
    expect(diff.summary).toMatchObject(expected);
    expect(diff.judgments.modified[0]?.brakeRegression).toBe(judgmentRegression);
  });

  it("counts a new judgment's guards as added, an added exception as a regression, and a removed judgment's guards as removed", () => {
    const target = doc(
      [
        base.judgments[0] as J,
        { id: "j3", statement: "S3", boundaries: [{ id: "b3", statement: "new" }], exceptions: [{ id: "e3", statement: "ex" }] },
      ],
      base.whole.relations,
    );
    const diff = computeVisualDiff(base, target);
    expect(diff.summary).toMatchObject({
      judgmentsAdded: 1,
      judgmentsRemoved: 1,
      boundariesAdded: 1,
      boundariesRemoved: 1,
      exceptionsAdded: 1,
      brakeRegressionCount: 2,
    });
    expect(diff.safetyBrakes.boundaries.added[0]?.severity).toBe("added");
  });

  it.each([
    ["conflict", "support", "brake-regression", 1],
    ["support", "qualify", "brake-changed", 0],
    ["support", "complement", "relation-changed", 0],
  ])("a relation changed from %s to %s is %s", (before, after, severity, regressions) => {
    const b = doc([{ id: "j1" }, { id: "j2" }], [{ id: "r", kind: before, participants: ["j1", "j2"] }]);
    const t = doc([{ id: "j1" }, { id: "j2" }], [{ id: "r", kind: after, participants: ["j1", "j2"] }]);
    const diff = computeVisualDiff(b, t);
    expect(diff.safetyBrakes.relations.modified[0]?.severity).toBe(severity);
    expect(diff.summary.brakeRegressionCount).toBe(regressions);
  });

  it("reports a removed brake edge and meta changes", () => {
    const target = { ...doc(base.judgments, [base.whole.relations[1]]), asset: { ...base.asset, version: "2.0" } };
    const diff = computeVisualDiff(base, target);
    expect(diff.safetyBrakes.relations.removed[0]?.severity).toBe("brake-regression");
    expect(diff.summary).toMatchObject({ conflictEdgeChanges: 1, supportEdgeChanges: 0, hasMetaChanges: true });
    expect(diff.metaChanges).toEqual([{ field: "version", labelZh: "版本", labelEn: "Version", before: "1.0", after: "2.0" }]);
  });
});
