// The Markdown review summary of a semantic diff, in English or Chinese.

import type { DiffMeta, Participant, Relation, VisualDiff } from "./semantic-diff";

const DIGEST_FIELDS = new Set(["irDigest", "artifactDigest", "fileSha256"]);

function oneLine(value: string): string {
  const text = value.replace(/\r?\n|\r/g, " ").trim();
  return text === "" ? "—" : text;
}

const code = (value: string): string => `\`${value.replace(/`/g, "'")}\``;

function shortDigest(value: string): string {
  return value.length > 20 ? `${value.slice(0, 12)}…${value.slice(-6)}` : value;
}

function parts(participants: readonly Participant[]): string {
  return participants.map((p) => (p.role ? `${p.judgmentRef} (${p.role})` : p.judgmentRef)).join(" <-> ");
}

function sideLabel(meta: DiffMeta, fallback: string): string {
  const name = meta.title || meta.assetId || fallback;
  return meta.version ? `${name} (${meta.version})` : name;
}

function formatDiffMarkdown(diff: VisualDiff, language: unknown): string {
  const en = typeof language === "string" && language.toLowerCase().startsWith("en");
  const s = diff.summary as unknown as Record<string, number | boolean>;
  const n = (key: string): number => Number(s[key] ?? 0);
  const quote = (a: string, b: string): string => (en ? `"${oneLine(a)}" → "${oneLine(b)}"` : `「${oneLine(a)}」→「${oneLine(b)}」`);
  const colon = en ? ": " : "：";
  const sections: string[][] = [];

  sections.push([
    en ? "## VELM Visual Diff Review" : "## VELM 版本差异审阅摘要",
    "",
    en ? `- **Base**: ${sideLabel(diff.baseMeta, "Base")}` : `- **基线版本 (Base)**: ${sideLabel(diff.baseMeta, "Base")}`,
    en ? `- **Target**: ${sideLabel(diff.targetMeta, "Target")}` : `- **目标版本 (Target)**: ${sideLabel(diff.targetMeta, "Target")}`,
  ]);
  if (diff.summary.identical) {
    sections.push([en ? "No semantic differences detected between Base and Target." : "未检测到基线版本与目标版本之间的语义差异。"]);
    return sections.map((lines) => lines.join("\n")).join("\n\n").trim();
  }

  const guards = (kind: string): string => `+${n(`${kind}Added`)}/~${n(`${kind}Modified`)}/-${n(`${kind}Removed`)}`;
  sections.push(
    en
      ? [
          "### Overview",
          "",
          `- **Judgments**: +${n("judgmentsAdded")} added, ~${n("judgmentsModified")} modified, -${n("judgmentsRemoved")} removed (${n("judgmentsUnchanged")} unchanged)`,
          `- **Safety Brakes & Guards**: ${n("brakeChangeCount")} total changes (${n("brakeRegressionCount")} potential regressions) — boundaries ${guards("boundaries")}, exceptions ${guards("exceptions")}, misuse ${guards("misuse")}`,
          `- **Relations**: +${n("relationsAdded")} added, ~${n("relationsModified")} modified, -${n("relationsRemoved")} removed (conflict: ${n("conflictEdgeChanges")}, qualify: ${n("qualifyEdgeChanges")}, support: ${n("supportEdgeChanges")}, complement: ${n("complementEdgeChanges")})`,
        ]
      : [
          "### 变更概览",
          "",
          `- **核心判断**：新增 +${n("judgmentsAdded")}，修改 ~${n("judgmentsModified")}，移除 -${n("judgmentsRemoved")}（${n("judgmentsUnchanged")} 条未变）`,
          `- **安全刹车与护栏**：共 ${n("brakeChangeCount")} 处变更（${n("brakeRegressionCount")} 处潜在回退）——限制 ${guards("boundaries")}，例外 ${guards("exceptions")}，误用提醒 ${guards("misuse")}`,
          `- **议题关系**：新增 +${n("relationsAdded")}，修改 ~${n("relationsModified")}，移除 -${n("relationsRemoved")}（分歧 conflict: ${n("conflictEdgeChanges")}，限定 qualify: ${n("qualifyEdgeChanges")}，支持 support: ${n("supportEdgeChanges")}，补充 complement: ${n("complementEdgeChanges")}）`,
        ],
  );

  if (diff.metaChanges.length > 0) {
    const cell = (field: string, value: string): string =>
      value === "" ? "—" : DIGEST_FIELDS.has(field) ? code(shortDigest(value)) : oneLine(value).replace(/\|/g, "\\|");
    sections.push([
      en ? "### Metadata & Digests" : "### 元数据与校验摘要变更",
      "",
      en ? "| Field | Base | Target |" : "| 字段 | 基线 (Base) | 目标 (Target) |",
      "| :--- | :--- | :--- |",
      ...diff.metaChanges.map(
        (c) => `| ${en ? c.labelEn : c.labelZh} | ${cell(c.field, c.before)} | ${cell(c.field, c.after)} |`,
      ),
    ]);
  }

  const brakes: string[] = [];
  const rel = diff.safetyBrakes.relations;
  const upper = (kind: string): string => kind.toUpperCase();
  for (const r of rel.removed.filter((x) => x.brake)) {
    const tag = en ? `BRAKE REGRESSION · REMOVED ${upper(r.relation.kind)}` : `刹车回退 · 移除 ${upper(r.relation.kind)} 边`;
    brakes.push(`- **[${tag}]** ${code(r.relation.id)} (${parts(r.relation.participants)})${colon}${oneLine(r.relation.statement)}`);
  }
  for (const r of rel.modified.filter((x) => x.brake)) {
    const regression = r.severity === "brake-regression";
    const label = en ? (regression ? "BRAKE REGRESSION" : "BRAKE EDGE MODIFIED") : regression ? "刹车回退" : "刹车边修改";
    const { before, after } = r.change;
    brakes.push(
      `- **[${label} · ${upper(before.kind)} → ${upper(after.kind)}]** ${code(after.id)} (${parts(after.participants)})${colon}${quote(before.statement, after.statement)}`,
    );
  }
  for (const r of rel.added.filter((x) => x.brake)) {
    const tag = en ? `ADDED ${upper(r.relation.kind)} BRAKE` : `新增 ${upper(r.relation.kind)} 刹车边`;
    brakes.push(`- **[${tag}]** ${code(r.relation.id)} (${parts(r.relation.participants)})${colon}${oneLine(r.relation.statement)}`);
  }
  const ownerText = (owner: { kind: string; id?: string }): string => code(owner.kind === "asset" ? "asset" : (owner.id ?? ""));
  const b = diff.safetyBrakes.boundaries;
  const m = diff.safetyBrakes.misuse;
  const x = diff.safetyBrakes.exceptions;
  const simple = (
    group: typeof b | typeof m,
    removed: [string, string],
    modified: [string, string],
    added: [string, string],
  ): void => {
    for (const g of group.removed) {
      if (g.item) brakes.push(`- **[${en ? removed[0] : removed[1]}]** (${ownerText(g.owner)}) ${code(g.item.id)}${colon}${oneLine(g.item.statement)}`);
    }
    for (const g of group.modified) {
      if (g.change) {
        brakes.push(
          `- **[${en ? modified[0] : modified[1]}]** (${ownerText(g.owner)}) ${code(g.change.after.id)}${colon}${quote(g.change.before.statement, g.change.after.statement)}`,
        );
      }
    }
    for (const g of group.added) {
      if (g.item) brakes.push(`- **[${en ? added[0] : added[1]}]** (${ownerText(g.owner)}) ${code(g.item.id)}${colon}${oneLine(g.item.statement)}`);
    }
  };
  simple(b, ["BRAKE REGRESSION · REMOVED BOUNDARY", "刹车回退 · 移除使用限制"], ["BOUNDARY MODIFIED", "限制变更"], ["BOUNDARY ADDED", "新增限制"]);
  for (const g of x.added) {
    if (!g.item) continue;
    const when = en ? ` (when: ${oneLine(g.item.when)})` : ` (生效条件 when：${oneLine(g.item.when)})`;
    brakes.push(`- **[${en ? "EXCEPTION ADDED" : "新增例外"}]** (${ownerText(g.owner)}) ${code(g.item.id)}${when}${colon}${oneLine(g.item.statement)}`);
  }
  for (const g of x.modified) {
    if (!g.change) continue;
    const fields = g.change.fields.join(", ");
    const when = en ? `when ${quote(g.change.before.when, g.change.after.when)}` : `生效条件${quote(g.change.before.when, g.change.after.when)}`;
    brakes.push(`- **[${en ? "EXCEPTION MODIFIED" : "例外变更"}]** (${ownerText(g.owner)}) ${code(g.change.after.id)} (${fields})${colon}${when}`);
  }
  for (const g of x.removed) {
    if (g.item) brakes.push(`- **[${en ? "EXCEPTION REMOVED" : "移除例外"}]** (${ownerText(g.owner)}) ${code(g.item.id)}${colon}${oneLine(g.item.statement)}`);
  }
  simple(
    m,
    ["BRAKE REGRESSION · REMOVED MISUSE WARNING", "刹车回退 · 移除误用提醒"],
    ["MISUSE WARNING MODIFIED", "误用提醒变更"],
    ["MISUSE WARNING ADDED", "新增误用提醒"],
  );
  if (brakes.length > 0) {
    const warn = diff.summary.hasBrakeRegressions ? "⚠️ " : "";
    sections.push([
      `### ${warn}${en ? "Safety Brakes, Exceptions & Conflict Edges" : "安全刹车、例外条件与分歧/限定边变更"}`,
      "",
      ...brakes,
    ]);
  }

  const j = diff.judgments;
  const judgmentLines: string[] = [
    ...j.added.map((a) => `- **[${en ? "+" : "新增"}]** ${code(a.id)} **${oneLine(a.question)}** — ${oneLine(a.statement)}`),
    ...j.removed.map((r) => `- **[${en ? "-" : "移除"}]** ${code(r.id)} **${oneLine(r.question)}** — ${oneLine(r.statement)}`),
  ];
  for (const c of j.modified) {
    const question = c.before.question === c.after.question ? oneLine(c.after.question) : `${oneLine(c.before.question)} → ${oneLine(c.after.question)}`;
    const badge = c.brakeRegression
      ? en
        ? " [BRAKE REGRESSION]"
        : " [含刹车回退]"
      : c.brakeChange
        ? en
          ? " [BRAKE UPDATED]"
          : " [含刹车变更]"
        : "";
    judgmentLines.push(`- **[${en ? "~" : "修改"}]** ${code(c.id)} **${question}**${badge}`);
    if (c.before.statement !== c.after.statement) {
      judgmentLines.push(`  - ${en ? "Before: " : "变更前："}${oneLine(c.before.statement)}`);
      judgmentLines.push(`  - ${en ? "After: " : "变更后："}${oneLine(c.after.statement)}`);
    }
  }
  if (judgmentLines.length > 0) sections.push([en ? "### Core Judgments" : "### 核心判断变更", "", ...judgmentLines]);

  const plain = (r: Relation): string => `${code(r.id)} (${parts(r.participants)})${colon}${oneLine(r.statement)}`;
  const other: string[] = [
    ...rel.added.filter((r) => !r.brake).map((r) => `- **[+ ${r.relation.kind}]** ${plain(r.relation)}`),
    ...rel.removed.filter((r) => !r.brake).map((r) => `- **[- ${r.relation.kind}]** ${plain(r.relation)}`),
    ...rel.modified
      .filter((r) => !r.brake)
      .map(
        (r) =>
          `- **[~ ${r.change.after.kind}]** ${code(r.change.after.id)} (${parts(r.change.after.participants)})${colon}${oneLine(r.change.before.statement)} → ${oneLine(r.change.after.statement)}`,
      ),
  ];
  if (other.length > 0) {
    sections.push([en ? "### Other Relation Changes (Support / Complement)" : "### 其他议题关系变更（支持 / 补充）", "", ...other]);
  }
  return sections.map((lines) => lines.join("\n")).join("\n\n").trim();
}

export { formatDiffMarkdown, shortDigest };
