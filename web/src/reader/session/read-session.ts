// The reading session of one tab. It holds the tab's opened document, the
// selected judgment, the whole-document view, the judgments read so far and
// the expansions loaded so far, and forwards every read to the read source.
// Its job is ordering: each request remembers the generation it started in,
// and a result that returns after the session moved on (another document,
// another selection, the tab closed) answers "cancelled" and is never kept.
import { readingState, type ReadingState } from "../view-model/state-model";

interface Reply {
  readonly status: string;
  readonly data?: unknown;
  readonly error?: { readonly code: string; readonly message?: string; readonly [key: string]: unknown };
  readonly [key: string]: unknown;
}

interface CallContext {
  readonly signal?: AbortSignal;
  readonly [key: string]: unknown;
}

interface SpecimenRequest {
  readonly judgmentId: string;
  readonly expansionId: string;
}

/** What the session needs of a read source; every call answers a reply. */
interface SessionReadSource {
  open(file: unknown, context: CallContext): Promise<Reply>;
  close(sessionId: string): Promise<Reply> | Reply;
  select(sessionId: string, judgmentId: string, options: CallContext): Promise<Reply>;
  readAsset(sessionId: string, options: CallContext): Promise<Reply>;
  /** Answers "available" while the session may still be read, the same refusals as a read otherwise. */
  confirmSession?(sessionId: string, options: CallContext): Promise<Reply>;
  expand(sessionId: string, expansionId: string, options: CallContext): Promise<Reply>;
  catalog(sessionId: string): Promise<Reply>;
  exportOriginal(sessionId: string): Promise<Reply>;
  readSpecimenProfiles?(sessionId: string, requests: readonly SpecimenRequest[], options: CallContext): Promise<Reply>;
}

type View = Record<string, unknown>;

interface OpenedRecord {
  readonly sessionId: string;
  readonly asset?: { readonly id?: unknown; readonly catalog?: unknown; readonly [key: string]: unknown };
  readonly [key: string]: unknown;
}

interface Retained {
  readonly body: unknown;
  readonly target: string | null;
  readonly context: unknown;
}

interface SessionSnapshot {
  readonly opened: OpenedRecord | null;
  readonly current: View | null;
  readonly whole: View | null;
  readonly state: ReadingState;
}

interface ReadSession {
  open(file: unknown, context?: CallContext): Promise<Reply>;
  select(judgmentId: string): Promise<Reply>;
  readJudgment(judgmentId: string, options?: CallContext): Promise<Reply>;
  readAsset(options?: CallContext): Promise<Reply>;
  readAssetContext(page: string, options?: CallContext): Promise<Reply>;
  readAssetDetails(page: string, options?: CallContext): Promise<Reply>;
  readSpecimenProfiles(judgmentIds: readonly string[], options?: CallContext): Promise<Reply>;
  expand(expansionId: string, options?: CallContext): Promise<Reply>;
  readExpansion(expansionId: string, options?: CallContext): Promise<Reply>;
  close(): Promise<Reply>;
  catalog(): Promise<Reply>;
  exportOriginal(): Promise<Reply>;
  cachedJudgments(): Map<string, View>;
  snapshot(): SessionSnapshot;
  setReadingState(next: unknown): ReadingState;
}

/** The row collections of a view whose rows may carry an expansion. */
const ROW_COLLECTIONS = Object.freeze([
  "components",
  "sources",
  "examples",
  "dependencies",
  "expansions",
  "assetSources",
  "materialEntries",
  "sharedDeclarations",
  "sourceUseEntries",
  "revisions",
  "resources",
  "foundationEntries",
]);

const SUPPLIED = "supplied";
const SUPPLIED_LABEL = "已加载";

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function reply(status: string): Reply {
  return { status, data: null };
}

function hasBody(row: Record<string, unknown>): boolean {
  return row["body"] !== undefined && row["body"] !== null;
}

/** The key of a {kind, id} target: the JSON text of [kind, id], or null unless both are non-empty texts. */
function targetKey(target: unknown): string | null {
  if (!isRecord(target)) return null;
  const { kind, id } = target;
  return typeof kind === "string" && kind !== "" && typeof id === "string" && id !== ""
    ? JSON.stringify([kind, id])
    : null;
}

function bodyTarget(body: unknown): string | null {
  return isRecord(body) ? targetKey(body["target"]) : null;
}

function rowsOf(view: View, collection: string): Record<string, unknown>[] {
  const rows = view[collection];
  return Array.isArray(rows) ? rows.filter(isRecord) : [];
}

/** Every expandable row of a view, those of its nested judgments included. */
function expandableRows(view: View): Record<string, unknown>[] {
  const rows = ROW_COLLECTIONS.flatMap((collection) => rowsOf(view, collection));
  for (const judgment of rowsOf(view, "judgments")) rows.push(...expandableRows(judgment));
  return rows;
}

function mismatched(a: string | null, b: string | null): boolean {
  return a !== null && b !== null && a !== b;
}

/**
 * Fills the rows that wait for a retained body. A row that already has a body
 * keeps it, except in the replacement run for that very expansion.
 */
function applyRetained(view: View | null, retained: ReadonlyMap<string, Retained>, replacing: string | null): void {
  if (view === null) return;
  for (const row of expandableRows(view)) {
    const id = row["expansionId"];
    if (typeof id !== "string") continue;
    const entry = retained.get(id);
    if (entry === undefined) continue;
    if (mismatched(targetKey(row["target"]), entry.target)) continue;
    if (hasBody(row) && replacing !== id) continue;
    row["body"] = entry.body;
    row["state"] = SUPPLIED;
    row["stateLabel"] = SUPPLIED_LABEL;
    if (entry.context !== undefined && entry.context !== null) row["expansionContext"] = entry.context;
  }
}

/**
 * A signal that aborts when the session's lifetime or the caller's signal
 * does; `release` removes the listeners once the read is over.
 */
function combinedSignal(lifetime: AbortSignal, caller: AbortSignal | undefined): { signal: AbortSignal; release(): void } {
  const controller = new AbortController();
  const abort = (): void => controller.abort();
  if (lifetime.aborted || caller?.aborted === true) {
    controller.abort();
    return { signal: controller.signal, release: () => undefined };
  }
  lifetime.addEventListener("abort", abort);
  caller?.addEventListener("abort", abort);
  return {
    signal: controller.signal,
    release: () => {
      lifetime.removeEventListener("abort", abort);
      caller?.removeEventListener("abort", abort);
    },
  };
}

function createReadSession(source: SessionReadSource): ReadSession {
  let generation = 0;
  let selectionGeneration = 0;
  let lifetime = new AbortController();
  let opened: OpenedRecord | null = null;
  let current: View | null = null;
  let whole: View | null = null;
  let state: ReadingState = readingState();
  const retained = new Map<string, Retained>();
  const judgments = new Map<string, View>();

  const forget = (): void => {
    opened = null;
    current = null;
    whole = null;
    state = readingState();
    retained.clear();
    judgments.clear();
  };

  /** Runs a background read under the combined signal; stale only when the document changed. */
  const background = async (
    caller: AbortSignal | undefined,
    read: (sessionId: string, signal: AbortSignal) => Promise<Reply>,
  ): Promise<{ readonly stale: true } | { readonly stale: false; readonly answer: Reply }> => {
    if (opened === null) return { stale: false, answer: reply("unavailable") };
    const started = generation;
    const combined = combinedSignal(lifetime.signal, caller);
    try {
      const answer = await read(opened.sessionId, combined.signal);
      if (started !== generation || combined.signal.aborted) return { stale: true };
      return { stale: false, answer };
    } catch {
      return started !== generation || combined.signal.aborted ? { stale: true } : { stale: false, answer: reply("failed") };
    } finally {
      combined.release();
    }
  };

  const retain = (expansionId: string, data: unknown): void => {
    if (expansionId === "" || !isRecord(data) || data["body"] === undefined || data["body"] === null) return;
    const context = data["expansionContext"];
    const fromBody = bodyTarget(data["body"]);
    const fromContext = isRecord(context) ? targetKey(context["target"]) : null;
    if (mismatched(fromBody, fromContext)) return;
    retained.set(expansionId, { body: data["body"], target: fromBody ?? fromContext, context });
    applyRetained(current, retained, expansionId);
    applyRetained(whole, retained, expansionId);
    for (const view of judgments.values()) if (view !== current) applyRetained(view, retained, expansionId);
  };

  const loadExpansion = async (expansionId: string, caller: AbortSignal | undefined, bound: boolean): Promise<Reply> => {
    const selection = selectionGeneration;
    const result = await background(caller, (id, signal) => source.expand(id, expansionId, { signal }));
    if (result.stale || (bound && selection !== selectionGeneration)) return reply("cancelled");
    if (result.answer.status === "available" && typeof expansionId === "string") retain(expansionId, result.answer.data);
    return result.answer;
  };

  const readExpansion = (expansionId: string, options: CallContext = {}): Promise<Reply> =>
    loadExpansion(expansionId, options.signal, false);

  // The whole view is read once per document (10 MB or more for a large
  // one); later calls only have the source confirm that the session and its
  // permission still hold before the kept view is handed out again. A
  // source without that call reads the view again, as every refusal of the
  // read applies to the confirmation too.
  const readAsset = async (options: CallContext = {}): Promise<Reply> => {
    const kept = whole;
    const confirm = source.confirmSession;
    if (kept !== null && typeof confirm === "function") {
      const result = await background(options.signal, (id, signal) => confirm.call(source, id, { signal }));
      if (result.stale) return reply("cancelled");
      const { answer } = result;
      if (answer.status !== "available") {
        if (answer.status !== "cancelled" && opened !== null) whole = null;
        return answer;
      }
      // A failed read that ran meanwhile dropped the view: it is read again.
      return whole === null ? readAsset(options) : { ...answer, data: whole };
    }
    const result = await background(options.signal, (id, signal) => source.readAsset(id, { signal }));
    if (result.stale) return reply("cancelled");
    const { answer } = result;
    if (answer.status === "available" && isRecord(answer.data)) {
      if (whole === null) {
        applyRetained(answer.data, retained, null);
        whole = answer.data;
      }
      return { ...answer, data: whole };
    }
    if (answer.status !== "cancelled" && opened !== null) whole = null;
    return answer;
  };

  const readAssetDetails = async (page: string, options: CallContext = {}): Promise<Reply> => {
    if (opened === null || whole === null) return reply("unavailable");
    const started = generation;
    const view = whole;
    let rows: Record<string, unknown>[] = [];
    if (page === "kernel" || page === "view") rows = [...rowsOf(view, "materialEntries"), ...rowsOf(view, "sharedDeclarations")];
    else if (page === "boundary") rows = rowsOf(view, "sharedDeclarations");
    for (const row of rows) {
      if (started !== generation || lifetime.signal.aborted || options.signal?.aborted === true) return reply("cancelled");
      const expansionId = row["expansionId"];
      if (hasBody(row) || typeof expansionId !== "string" || expansionId === "") continue;
      const answer = await readExpansion(expansionId, options);
      if (answer.status !== "available") return answer;
    }
    if (started !== generation || options.signal?.aborted === true || whole === null) return reply("cancelled");
    return { status: "available", data: whole };
  };

  const session: ReadSession = {
    async open(file, context = {}) {
      const previous = opened;
      forget();
      lifetime.abort();
      lifetime = new AbortController();
      generation += 1;
      selectionGeneration += 1;
      const started = generation;
      const handle = lifetime;
      const stale = (): boolean => started !== generation || handle.signal.aborted;
      if (previous !== null) {
        try {
          await source.close(previous.sessionId);
        } catch {
          // The previous session is gone from this tab either way.
        }
      }
      if (stale()) return reply("cancelled");
      const combined = combinedSignal(handle.signal, context.signal);
      let answer: Reply;
      try {
        answer = await source.open(file, { ...context, signal: combined.signal });
      } catch {
        return reply(stale() ? "cancelled" : "failed");
      } finally {
        combined.release();
      }
      const data = answer.status === "available" && isRecord(answer.data) ? answer.data : null;
      const sessionId = data !== null && typeof data["sessionId"] === "string" ? data["sessionId"] : null;
      if (stale()) {
        if (sessionId !== null) {
          try {
            await source.close(sessionId);
          } catch {
            // Nothing holds the late session; a failed close leaves nothing to undo here.
          }
        }
        return reply("cancelled");
      }
      if (data !== null && sessionId !== null) {
        opened = data as OpenedRecord;
        const asset = isRecord(data["asset"]) ? data["asset"] : {};
        const catalog = Array.isArray(asset["catalog"]) ? asset["catalog"] : [];
        const first: unknown = catalog[0];
        state = readingState({ assetId: asset["id"], judgmentId: isRecord(first) ? first["id"] : null });
      }
      return answer;
    },

    async select(judgmentId) {
      if (opened === null) return reply("unavailable");
      const started = generation;
      selectionGeneration += 1;
      const selection = selectionGeneration;
      const handle = lifetime;
      current = null;
      state = readingState({ ...state, judgmentId });
      const stale = (): boolean => started !== generation || selection !== selectionGeneration || handle.signal.aborted;
      let answer: Reply;
      try {
        answer = await source.select(opened.sessionId, judgmentId, { signal: handle.signal });
      } catch {
        return reply(stale() ? "cancelled" : "failed");
      }
      if (stale()) return reply("cancelled");
      if (answer.status === "available" && isRecord(answer.data)) {
        applyRetained(answer.data, retained, null);
        current = answer.data;
        judgments.set(judgmentId, answer.data);
      }
      return answer;
    },

    async readJudgment(judgmentId, options = {}) {
      const result = await background(options.signal, (id, signal) => source.select(id, judgmentId, { signal }));
      if (result.stale) return reply("cancelled");
      const { answer } = result;
      if (answer.status === "available" && isRecord(answer.data)) {
        applyRetained(answer.data, retained, null);
        judgments.set(judgmentId, answer.data);
      }
      return answer;
    },

    readAsset,

    async readAssetContext(page, options = {}) {
      const answer = await readAsset(options);
      return answer.status === "available" ? readAssetDetails(page, options) : answer;
    },

    readAssetDetails,

    async readSpecimenProfiles(judgmentIds, options = {}) {
      const view = whole;
      const read = source.readSpecimenProfiles;
      if (opened === null || view === null || typeof read !== "function") return reply("unavailable");
      const handles = new Map<string, string>();
      for (const row of rowsOf(view, "expansions")) {
        const target = row["target"];
        const expansionId = row["expansionId"];
        if (!isRecord(target) || target["kind"] !== "judgment" || typeof target["id"] !== "string") continue;
        if (typeof expansionId !== "string" || expansionId === "") continue;
        if (!handles.has(target["id"])) handles.set(target["id"], expansionId);
      }
      const requests: SpecimenRequest[] = [];
      for (const judgmentId of Array.isArray(judgmentIds) ? judgmentIds : []) {
        const expansionId = handles.get(judgmentId);
        if (expansionId !== undefined) requests.push({ judgmentId, expansionId });
      }
      if (requests.length === 0) return reply("unavailable");
      const result = await background(options.signal, (id, signal) => read.call(source, id, requests, { signal }));
      return result.stale ? reply("cancelled") : result.answer;
    },

    expand: (expansionId, options = {}) => loadExpansion(expansionId, options.signal, true),

    readExpansion,

    async close() {
      const previous = opened;
      lifetime.abort();
      generation += 1;
      selectionGeneration += 1;
      forget();
      if (previous === null) return { status: "available", data: null };
      return source.close(previous.sessionId);
    },

    async catalog() {
      return opened === null ? reply("unavailable") : source.catalog(opened.sessionId);
    },

    async exportOriginal() {
      return opened === null ? reply("unavailable") : source.exportOriginal(opened.sessionId);
    },

    cachedJudgments: () => new Map(judgments),

    snapshot: () => ({ opened, current, whole, state: readingState(state) }),

    setReadingState(next) {
      state = readingState(next);
      return readingState(state);
    },
  };
  return Object.freeze(session);
}

export { createReadSession, targetKey, ROW_COLLECTIONS };
export type { ReadSession, SessionReadSource, SessionSnapshot, Reply, CallContext };
