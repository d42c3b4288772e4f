// Collects the normalised snapshot of one tab's read session: the opened
// asset, its whole-document read and every judgment in catalog order (cached
// reads first, then fresh reads, else the bare catalog row).

import { extractDiffSnapshot, type DiffSnapshot } from "./semantic-diff";

interface DiffReply {
  readonly status?: unknown;
  readonly data?: unknown;
}

interface DiffReadSession {
  snapshot(): { readonly opened: Record<string, unknown> | null; readonly whole: unknown };
  readAsset(options?: { signal?: AbortSignal }): Promise<DiffReply>;
  readJudgment(judgmentId: string, options?: { signal?: AbortSignal }): Promise<DiffReply>;
  cachedJudgments(): Map<string, unknown>;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function aborted(signal: AbortSignal | undefined): void {
  if (signal?.aborted === true) throw new Error("visual-diff.aborted");
}

async function collectSessionDiffSnapshot(
  session: DiffReadSession,
  { signal }: { signal?: AbortSignal } = {},
): Promise<DiffSnapshot> {
  aborted(signal);
  const snap = session.snapshot();
  const opened = snap.opened;
  if (opened === null || !isRecord(opened.asset)) throw new Error("visual-diff.session-not-opened");
  let whole: unknown = snap.whole;
  if (whole == null) {
    const reply = await session.readAsset({ signal });
    aborted(signal);
    if (reply.status === "available") whole = reply.data;
  }
  const asset = opened.asset;
  const catalog = Array.isArray(asset.catalog) ? asset.catalog.filter(isRecord) : [];
  const cached = session.cachedJudgments();
  const judgments: unknown[] = [];
  for (const row of catalog) {
    const id = typeof row.id === "string" ? row.id : "";
    if (id === "") continue;
    const hit = cached.get(id);
    if (hit !== undefined) {
      judgments.push(hit);
      continue;
    }
    const reply = await session.readJudgment(id, { signal });
    aborted(signal);
    judgments.push(reply.status === "available" && isRecord(reply.data) ? reply.data : { id, question: row.question, parentRef: row.parentRef });
  }
  const file = isRecord(opened.file) ? opened.file : asset.file;
  return extractDiffSnapshot({
    asset: { ...asset, file },
    whole: isRecord(whole) ? whole : undefined,
    judgments,
    fileName: typeof opened.fileName === "string" ? opened.fileName : undefined,
  });
}

export { collectSessionDiffSnapshot };
export type { DiffReadSession };
