// The offline health check of one opened document (links between judgments,
// conflict/qualify "brake" edges, declared guards) and the "velm.lock" file
// that pins opened documents by id, version, path and digests. Pure
// functions over the normalised snapshot of the semantic diff.

import { extractDiffSnapshot, type DiffMeta } from "./semantic-diff";

const VELM_LOCK_SCHEMA = "velm.lock/1.0.0";
const MAX_LOCK_ASSETS = 16;
const MAX_LOCK_PATH = 4096;

type Severity = "ok" | "warn" | "critical";
type HealthStatus = "healthy" | "attention" | "needs_brakes";

interface Share {
  readonly count: number;
  readonly pct: number;
}

interface JudgmentRef {
  readonly id: string;
  readonly question: string;
}

interface ChecklistItem {
  readonly id: string;
  readonly severity: Severity;
  readonly titleZh: string;
  readonly titleEn: string;
  readonly detailZh: string;
  readonly detailEn: string;
}

interface HealthReport {
  readonly meta: DiffMeta;
  readonly counts: { totalJudgments: number; topicCount: number; groupCount: number };
  readonly relations: {
    totalEdges: number;
    brakeEdgeCount: number;
    byKind: { support: Share; qualify: Share; conflict: Share; complement: Share; other: Share };
    linkedJudgmentCount: number;
    linkedJudgmentPct: number;
    brakeCoveredJudgmentCount: number;
    brakeCoveredJudgmentPct: number;
  };
  readonly isolatedJudgments: readonly JudgmentRef[];
  readonly isolatedCount: number;
  readonly isolatedPct: number;
  readonly missingGuards: {
    assetLevel: { boundaries: number; exceptions: number; misuse: number };
    missingBoundaries: readonly JudgmentRef[];
    missingMisuse: readonly JudgmentRef[];
    missingExceptions: readonly JudgmentRef[];
    missingBoundariesCount: number;
    missingMisuseCount: number;
    missingExceptionsCount: number;
    judgmentsWithBoundariesCount: number;
    judgmentsWithMisuseCount: number;
    judgmentsWithExceptionsCount: number;
    judgmentsWithAnyGuardCount: number;
    guardCoveragePct: number;
  };
  readonly status: HealthStatus;
  readonly statusLabelZh: string;
  readonly statusLabelEn: string;
  readonly checklist: readonly ChecklistItem[];
}

const STATUS_LABELS: Readonly<Record<HealthStatus, readonly [string, string]>> = Object.freeze({
  healthy: ["健康 · 刹车完备", "Healthy · Brakes Ready"],
  attention: ["需关注 · 可加固", "Attention · Can Harden"],
  needs_brakes: ["缺少安全刹车", "Needs Safety Brakes"],
});

const pct = (part: number, total: number): number => (total === 0 ? 0 : Math.round((100 * part) / total));

function item(id: string, severity: Severity, titleZh: string, titleEn: string, detailZh = "", detailEn = ""): ChecklistItem {
  return { id, severity, titleZh, titleEn, detailZh, detailEn };
}

function analyzeAssetHealth(input: unknown): HealthReport {
  const snapshot = extractDiffSnapshot(input);
  const judgments = snapshot.judgments;
  const total = judgments.length;
  const topicCount = snapshot.topics.length > 0 ? snapshot.topics.length : total;
  const groupCount = snapshot.topics.length > 0 ? snapshot.topics.filter((t) => t.parentRef === null).length : topicCount;

  const known = new Set(judgments.map((j) => j.id));
  const degree = new Map<string, number>();
  const brakeDegree = new Map<string, number>();
  const kinds = { support: 0, qualify: 0, conflict: 0, complement: 0, other: 0 };
  for (const relation of snapshot.relations) {
    const kind = relation.kind in kinds && relation.kind !== "other" ? (relation.kind as keyof typeof kinds) : "other";
    kinds[kind] += 1;
    const brake = relation.kind === "conflict" || relation.kind === "qualify";
    for (const ref of new Set(relation.participants.map((p) => p.judgmentRef))) {
      if (!known.has(ref)) continue;
      degree.set(ref, (degree.get(ref) ?? 0) + 1);
      if (brake) brakeDegree.set(ref, (brakeDegree.get(ref) ?? 0) + 1);
    }
  }
  const totalEdges = snapshot.relations.length;
  const brakeEdgeCount = kinds.conflict + kinds.qualify;
  const share = (count: number): Share => ({ count, pct: pct(count, totalEdges) });
  const ref = (j: { id: string; question: string }): JudgmentRef => ({ id: j.id, question: j.question || j.id });

  const isolated = judgments.filter((j) => (degree.get(j.id) ?? 0) === 0).map(ref);
  const linked = total - isolated.length;
  const brakeCovered = judgments.filter((j) => (brakeDegree.get(j.id) ?? 0) > 0).length;
  const missingBoundaries = judgments.filter((j) => j.boundaries.length === 0).map(ref);
  const missingMisuse = judgments.filter((j) => j.misuse.length === 0).map(ref);
  const missingExceptions = judgments.filter((j) => j.exceptions.length === 0).map(ref);
  const withAny = judgments.filter((j) => j.boundaries.length + j.misuse.length + j.exceptions.length > 0).length;
  const assetLevel = {
    boundaries: snapshot.assetBoundaries.length,
    exceptions: snapshot.assetExceptions.length,
    misuse: snapshot.assetMisuse.length,
  };
  const anyBoundaries = assetLevel.boundaries > 0 || missingBoundaries.length < total;
  const anyMisuse = assetLevel.misuse > 0 || missingMisuse.length < total;
  const anyExceptions = assetLevel.exceptions > 0 || missingExceptions.length < total;
  const half = Math.floor(total / 2);

  let status: HealthStatus;
  if (total === 0 || (!anyBoundaries && !anyMisuse) || (total >= 3 && brakeEdgeCount === 0 && !anyBoundaries)) {
    status = "needs_brakes";
  } else if (
    (total > 1 && isolated.length > 0) ||
    (total >= 2 && brakeEdgeCount === 0) ||
    !anyBoundaries ||
    !anyMisuse ||
    (assetLevel.boundaries === 0 && missingBoundaries.length > half) ||
    (assetLevel.misuse === 0 && missingMisuse.length > half)
  ) {
    status = "attention";
  } else {
    status = "healthy";
  }

  const checklist: ChecklistItem[] = [];
  if (brakeEdgeCount > 0) {
    checklist.push(
      item(
        "brake-edges",
        "ok",
        "已配置 conflict / qualify 刹车边",
        "Conflict & qualify brake edges configured",
        `共 ${brakeEdgeCount} 条（conflict ${kinds.conflict}，qualify ${kinds.qualify}），覆盖 ${brakeCovered} 条判断。`,
        `${brakeEdgeCount} edges (conflict ${kinds.conflict}, qualify ${kinds.qualify}) covering ${brakeCovered} judgments.`,
      ),
    );
  } else {
    checklist.push(item("brake-edges", total >= 3 ? "critical" : "warn", "缺少 conflict / qualify 刹车边", "No conflict / qualify brake edges"));
  }
  if (total <= 1 || isolated.length === 0) {
    checklist.push(item("graph-connectivity", "ok", "没有孤立判断", "No isolated judgments"));
  } else {
    const severity: Severity = total >= 3 && isolated.length === total ? "critical" : "warn";
    checklist.push(
      item("graph-connectivity", severity, `检测到 ${isolated.length} 条孤立判断`, `${isolated.length} isolated judgment(s) detected`),
    );
  }
  if (anyBoundaries) {
    const gap = assetLevel.boundaries === 0 && missingBoundaries.length > 0;
    checklist.push(
      gap
        ? item("guard-boundaries", "warn", "部分判断缺少使用限制", "Some judgments lack boundaries")
        : item("guard-boundaries", "ok", "已声明使用限制", "Usage boundaries declared"),
    );
  } else {
    checklist.push(item("guard-boundaries", "critical", "缺少使用限制", "Missing usage boundaries"));
  }
  if (anyMisuse) {
    const gap = assetLevel.misuse === 0 && missingMisuse.length > 0;
    checklist.push(
      gap
        ? item("guard-misuse", "warn", "部分判断缺少误用提醒", "Some judgments lack misuse warnings")
        : item("guard-misuse", "ok", "已声明误用提醒", "Misuse warnings declared"),
    );
  } else {
    checklist.push(item("guard-misuse", "critical", "缺少误用提醒", "Missing misuse warnings"));
  }
  checklist.push(
    anyExceptions
      ? item("guard-exceptions", "ok", "已声明条件例外", "Conditional exceptions declared")
      : item("guard-exceptions", "warn", "未声明条件例外", "No conditional exceptions declared"),
  );

  const [statusLabelZh, statusLabelEn] = STATUS_LABELS[status];
  return {
    meta: snapshot.meta,
    counts: { totalJudgments: total, topicCount, groupCount },
    relations: {
      totalEdges,
      brakeEdgeCount,
      byKind: {
        support: share(kinds.support),
        qualify: share(kinds.qualify),
        conflict: share(kinds.conflict),
        complement: share(kinds.complement),
        other: share(kinds.other),
      },
      linkedJudgmentCount: linked,
      linkedJudgmentPct: pct(linked, total),
      brakeCoveredJudgmentCount: brakeCovered,
      brakeCoveredJudgmentPct: pct(brakeCovered, total),
    },
    isolatedJudgments: isolated,
    isolatedCount: isolated.length,
    isolatedPct: pct(isolated.length, total),
    missingGuards: {
      assetLevel,
      missingBoundaries,
      missingMisuse,
      missingExceptions,
      missingBoundariesCount: missingBoundaries.length,
      missingMisuseCount: missingMisuse.length,
      missingExceptionsCount: missingExceptions.length,
      judgmentsWithBoundariesCount: total - missingBoundaries.length,
      judgmentsWithMisuseCount: total - missingMisuse.length,
      judgmentsWithExceptionsCount: total - missingExceptions.length,
      judgmentsWithAnyGuardCount: withAny,
      guardCoveragePct: pct(withAny, total),
    },
    status,
    statusLabelZh,
    statusLabelEn,
    checklist,
  };
}

// ---- Lock file --------------------------------------------------------------

interface LockAsset {
  asset_id?: string;
  asset_version?: string;
  file: string;
  artifact_digest?: string;
  ir_digest?: string;
}

interface VelmLock {
  readonly schema: typeof VELM_LOCK_SCHEMA;
  readonly assets: readonly LockAsset[];
}

const CONTROL = /[\u0000-\u001f\u007f]/g;

function normalizeSha256Digest(value: unknown): string | null {
  if (typeof value !== "string") return null;
  const match = /^(?:sha256:)?([0-9a-f]{64})$/i.exec(value.trim());
  return match ? `sha256:${(match[1] as string).toLowerCase()}` : null;
}

async function computeSha256Digest(bytes: unknown): Promise<string> {
  let view: Uint8Array;
  if (bytes instanceof ArrayBuffer) view = new Uint8Array(bytes);
  else if (ArrayBuffer.isView(bytes)) view = new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  else throw new Error("health-check.invalid-bytes");
  const subtle = globalThis.crypto?.subtle;
  if (subtle === undefined) throw new Error("health-check.webcrypto-unavailable");
  const digest = new Uint8Array(await subtle.digest("SHA-256", view as Uint8Array<ArrayBuffer>));
  return `sha256:${[...digest].map((b) => b.toString(16).padStart(2, "0")).join("")}`;
}

function lastSegment(path: string): string {
  const pieces = path.split(/[\\/]/).filter((piece) => piece !== "" && piece !== "." && piece !== "..");
  return (pieces[pieces.length - 1] ?? "").replace(/\.\./g, "");
}

function sanitizeLockFilePath(raw: unknown, fallback: unknown = "work.velm"): string {
  const cleanedFallback = lastSegment(typeof fallback === "string" ? fallback.replace(CONTROL, "").trim() : "") || "work.velm";
  const path = typeof raw === "string" ? raw.replace(CONTROL, "").trim() : "";
  if (path === "" || path.length > MAX_LOCK_PATH) return cleanedFallback;
  if (path.split(/[\\/]/).includes("..")) return lastSegment(path) || cleanedFallback;
  return path;
}

interface LockEntryInput {
  readonly localPath?: unknown;
  readonly fileName?: unknown;
  readonly artifactDigest?: unknown;
  readonly irDigest?: unknown;
}

function nonBlank(value: unknown): string {
  return typeof value === "string" ? value.trim() : "";
}

function buildLockEntryFromSnapshot(snapshotInput: unknown, input: LockEntryInput = {}): LockAsset {
  const { meta } = extractDiffSnapshot(snapshotInput);
  const idName = meta.assetId !== "" ? `${meta.assetId.replace(/[^A-Za-z0-9._-]/g, "_")}.velm` : "";
  const raw = nonBlank(input.localPath) || nonBlank(input.fileName) || meta.fileName || idName || "work.velm";
  const entry: Partial<LockAsset> = {};
  if (meta.assetId !== "") entry.asset_id = meta.assetId;
  if (meta.version !== "") entry.asset_version = meta.version;
  entry.file = sanitizeLockFilePath(raw, meta.fileName || "work.velm");
  const artifact = normalizeSha256Digest(nonBlank(input.artifactDigest) || meta.fileSha256);
  if (artifact !== null) entry.artifact_digest = artifact;
  const ir = normalizeSha256Digest(nonBlank(input.irDigest) || meta.irDigest);
  if (ir !== null) entry.ir_digest = ir;
  return entry as LockAsset;
}

function pick(record: Record<string, unknown>, ...keys: string[]): string {
  for (const key of keys) {
    const value = nonBlank(record[key]);
    if (value !== "") return value;
  }
  return "";
}

function buildVelmLock(entries: unknown): VelmLock {
  const list = Array.isArray(entries) ? entries : entries !== null && typeof entries === "object" ? [entries] : [];
  const assets: LockAsset[] = [];
  const taken = new Set<string>();
  for (const value of list) {
    if (assets.length >= MAX_LOCK_ASSETS) break;
    if (value === null || typeof value !== "object" || Array.isArray(value)) continue;
    const r = value as Record<string, unknown>;
    const file = sanitizeLockFilePath(pick(r, "file", "localPath", "path", "fileName"), pick(r, "fileName", "file_name") || "work.velm");
    const id = pick(r, "asset_id", "assetId");
    const key = JSON.stringify([file, id]);
    if (taken.has(key)) continue;
    taken.add(key);
    const asset: Partial<LockAsset> = {};
    if (id !== "") asset.asset_id = id;
    const version = pick(r, "asset_version", "assetVersion", "version");
    if (version !== "") asset.asset_version = version;
    asset.file = file;
    const artifact = normalizeSha256Digest(pick(r, "artifact_digest", "artifactDigest", "file_sha256", "fileSha256", "sha256"));
    if (artifact !== null) asset.artifact_digest = artifact;
    const ir = normalizeSha256Digest(pick(r, "ir_digest", "irDigest"));
    if (ir !== null) asset.ir_digest = ir;
    assets.push(asset as LockAsset);
  }
  return { schema: VELM_LOCK_SCHEMA, assets };
}

function formatVelmLockJson(lock: VelmLock): string {
  return `${JSON.stringify(lock, null, 2)}\n`;
}

export {
  MAX_LOCK_ASSETS,
  VELM_LOCK_SCHEMA,
  analyzeAssetHealth,
  buildLockEntryFromSnapshot,
  buildVelmLock,
  computeSha256Digest,
  formatVelmLockJson,
  normalizeSha256Digest,
  sanitizeLockFilePath,
};
export type { ChecklistItem, HealthReport, HealthStatus, LockAsset, VelmLock };
