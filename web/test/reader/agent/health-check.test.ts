import { createHash } from "node:crypto";
import { describe, expect, it } from "vitest";
import {
  analyzeAssetHealth,
  buildLockEntryFromSnapshot,
  buildVelmLock,
  computeSha256Digest,
  formatVelmLockJson,
  normalizeSha256Digest,
  sanitizeLockFilePath,
} from "../../../src/reader/agent/health-check";

const B = [{ id: "b", statement: "Only for small teams" }];
const M = [{ id: "m", statement: "Not for safety systems" }];

function doc(judgments: Record<string, unknown>[], relations: unknown[] = [], restrictions: Record<string, unknown> = {}) {
  return { asset: { id: "a", catalog: judgments.map((j) => ({ id: j.id })) }, judgments, whole: { relations, restrictions } };
}

const guarded = (id: string) => ({ id, boundaries: B, misuse: M });
const rel = (id: string, kind: string, ...refs: string[]) => ({ id, kind, participants: refs });

describe("health analysis", () => {
  it("rates a document without judgments or guards as needing brakes", () => {
    const report = analyzeAssetHealth(doc([]));
    expect(report.status).toBe("needs_brakes");
    expect(report.statusLabelEn).toBe("Needs Safety Brakes");
    expect(report.checklist.map((c) => [c.id, c.severity])).toEqual([
      ["brake-edges", "warn"],
      ["graph-connectivity", "ok"],
      ["guard-boundaries", "critical"],
      ["guard-misuse", "critical"],
      ["guard-exceptions", "warn"],
    ]);
    expect(report.isolatedPct).toBe(0);
  });

  it.each([
    ["two judgments linked only by support", doc([guarded("j1"), guarded("j2")], [rel("r", "support", "j1", "j2")]), "attention"],
    [
      "three judgments, one conflict edge, one isolated",
      doc([{ id: "j1" }, { id: "j2" }, { id: "j3" }], [rel("r", "conflict", "j1", "j2")], { boundaries: B, misuse: M }),
      "attention",
    ],
    [
      "three judgments all reached, document-level guards",
      doc(
        [{ id: "j1" }, { id: "j2" }, { id: "j3" }],
        [rel("r", "conflict", "j1", "j2"), rel("s", "support", "j2", "j3")],
        { boundaries: B, misuse: M },
      ),
      "healthy",
    ],
    [
      "three judgments, guards but no brake edge and no boundary",
      doc([{ id: "j1", misuse: M }, { id: "j2" }, { id: "j3" }], [rel("r", "support", "j1", "j2", "j3")]),
      "needs_brakes",
    ],
  ])("%s", (_name, input, status) => {
    expect(analyzeAssetHealth(input).status).toBe(status);
  });

  it("counts a judgment listed twice in one relation once and computes shares", () => {
    const report = analyzeAssetHealth(
      doc([{ id: "j1" }, { id: "j2" }, { id: "j3" }], [rel("r", "qualify", "j1", "j1", "j2"), rel("s", "weird", "j9")]),
    );
    expect(report.relations.byKind.qualify).toEqual({ count: 1, pct: 50 });
    expect(report.relations.byKind.other).toEqual({ count: 1, pct: 50 });
    expect(report.relations.linkedJudgmentCount).toBe(2);
    expect(report.relations.brakeCoveredJudgmentPct).toBe(67);
    expect(report.isolatedJudgments).toEqual([{ id: "j3", question: "j3" }]);
    expect(report.checklist[1]).toMatchObject({ severity: "warn", titleEn: "1 isolated judgment(s) detected" });
  });
});

describe("velm.lock", () => {
  const HEX = "AB".repeat(32);

  it.each([
    [HEX, `sha256:${HEX.toLowerCase()}`],
    [` SHA256:${HEX} `, `sha256:${HEX.toLowerCase()}`],
    ["a".repeat(63), null],
    ["sha256:" + "g".repeat(64), null],
    [42, null],
  ])("normalizeSha256Digest(%j) is %j", (input, expected) => {
    expect(normalizeSha256Digest(input)).toBe(expected);
  });

  it.each([
    ["../folder/work.velm", "work.velm"],
    ["/home/u/a\u0007b.velm", "/home/u/ab.velm"],
    ["  ", "fallback.velm"],
    ["../..", "fallback.velm"],
    ["x".repeat(4097), "fallback.velm"],
  ])("sanitizeLockFilePath case %# gives %j", (raw, expected) => {
    expect(sanitizeLockFilePath(raw, "/dir/fallback.velm")).toBe(expected);
  });

  it("builds an entry with the file digest, never another artifact digest", () => {
    const entry = buildLockEntryFromSnapshot(
      { asset: { id: "my asset/1", version: "2", coordinates: { artifactDigest: "c".repeat(64) } }, ir_digest: "d".repeat(64) },
      {},
    );
    expect(entry).toEqual({ asset_id: "my asset/1", asset_version: "2", file: "my_asset_1.velm", ir_digest: `sha256:${"d".repeat(64)}` });
    expect(Object.keys(buildLockEntryFromSnapshot({}, { localPath: "/w/x.velm", artifactDigest: HEX }))).toEqual([
      "file",
      "artifact_digest",
    ]);
  });

  it("keeps sixteen assets, drops repeated file and id pairs, and writes two-space JSON with a final line feed", () => {
    const entries = Array.from({ length: 17 }, (_, i) => ({ assetId: `a${i}`, localPath: `/w/${i}.velm`, sha256: HEX }));
    const lock = buildVelmLock([{ assetId: "a0", path: "/w/0.velm" }, ...entries]);
    expect(lock.assets).toHaveLength(16);
    expect(lock.assets[0]).toEqual({ asset_id: "a0", file: "/w/0.velm" });
    expect(lock.assets[15]?.asset_id).toBe("a15");
    const text = formatVelmLockJson(buildVelmLock({ file: "/w/a.velm", version: "3" }));
    expect(text).toBe('{\n  "schema": "velm.lock/1.0.0",\n  "assets": [\n    {\n      "asset_version": "3",\n      "file": "/w/a.velm"\n    }\n  ]\n}\n');
  });

  it("hashes bytes with WebCrypto and refuses other inputs", async () => {
    const bytes = new TextEncoder().encode("velm");
    expect(await computeSha256Digest(bytes)).toBe(`sha256:${createHash("sha256").update(bytes).digest("hex")}`);
    await expect(computeSha256Digest("velm")).rejects.toThrow("health-check.invalid-bytes");
  });
});
