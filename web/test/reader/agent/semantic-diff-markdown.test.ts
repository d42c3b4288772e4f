import { describe, expect, it } from "vitest";
import { computeVisualDiff } from "../../../src/reader/agent/semantic-diff";
import { formatDiffMarkdown } from "../../../src/reader/agent/semantic-diff-markdown";

function doc(version: string, judgments: Record<string, unknown>[], relations: unknown[], sha = "") {
  return {
    asset: { id: "a1", title: "Work", version, catalog: judgments.map((j) => ({ id: j.id, question: j.question })) },
    judgments,
    whole: { relations },
    file_sha256: sha,
  };
}

const base = doc(
  "1",
  [{ id: "j1", question: "Q1?", statement: "Old\nline", boundaries: [{ id: "b1", statement: "Small teams" }] }],
  [{ id: "r1", kind: "conflict", participants: [{ judgment_ref: "j1", role: "a" }, "j2"], statement: "Clash" }],
  "a".repeat(64),
);
const target = doc(
  "2",
  [{ id: "j1", question: "Q1?", statement: "New" }],
  [{ id: "r1", kind: "support", participants: [{ judgment_ref: "j1", role: "a" }, "j2"], statement: "Fits" }],
  "b".repeat(64),
);

describe("Markdown review summary", () => {
  it("writes one line for identical documents", () => {
    expect(formatDiffMarkdown(computeVisualDiff(base, base), "en")).toBe(
      "## VELM Visual Diff Review\n\n- **Base**: Work (1)\n- **Target**: Work (1)\n\nNo semantic differences detected between Base and Target.",
    );
  });

  it("lists regressions, shortened digests and statement changes in English", () => {
    const text = formatDiffMarkdown(computeVisualDiff(base, target), "en-GB");
    expect(text).toContain(
      "- **Safety Brakes & Guards**: 2 total changes (2 potential regressions) — boundaries +0/~0/-1, exceptions +0/~0/-0, misuse +0/~0/-0",
    );
    expect(text).toContain(`| Original File SHA-256 | \`${"a".repeat(12)}…${"a".repeat(6)}\` | \`${"b".repeat(12)}…${"b".repeat(6)}\` |`);
    expect(text).toContain("### ⚠️ Safety Brakes, Exceptions & Conflict Edges");
    expect(text).toContain('- **[BRAKE REGRESSION · CONFLICT → SUPPORT]** `r1` (j1 (a) <-> j2): "Clash" → "Fits"');
    expect(text).toContain("- **[BRAKE REGRESSION · REMOVED BOUNDARY]** (`j1`) `b1`: Small teams");
    expect(text).toContain("- **[~]** `j1` **Q1?** [BRAKE REGRESSION]\n  - Before: Old line\n  - After: New");
    expect(text).not.toContain("Other Relation Changes");
  });

  it("writes the Chinese forms for other languages", () => {
    const text = formatDiffMarkdown(computeVisualDiff(base, target), "zh");
    expect(text.startsWith("## VELM 版本差异审阅摘要\n\n- **基线版本 (Base)**: Work (1)")).toBe(true);
    expect(text).toContain("- **[刹车回退 · CONFLICT → SUPPORT]** `r1` (j1 (a) <-> j2)：「Clash」→「Fits」");
    expect(text).toContain("  - 变更前：Old line");
  });
});
