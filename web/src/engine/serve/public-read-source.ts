// The public read source: reading sessions over read hosts. It opens a
// document under an explicit file-selection grant, admits it once with a
// whole-document read, and answers catalog, judgment, whole-asset and
// expansion requests with view models. Every answer is an outcome record;
// nothing here throws for a document or request problem.

import { createPublicReadHost, type CryptoAdapter, type HostControl, type PublicReadHost, type ReadOptions } from "../read/public-read-host";
import { resolvePolicy, type PublicReadPolicy } from "../read/public-read-policy";
import type { ReadCallResult } from "../read/read-envelope";
import { available, failure, readOutcome, refusedFile, type Outcome } from "../read/read-outcome";
import { engineViews, type FileRecord, type ReadViews } from "../views/read-source-views";
import type { Mode } from "../read/retained-request";
import { MAX_GRAPH_BYTES } from "../base/limits";

type Json = Record<string, unknown>;

interface SourceOptions {
  readonly policy?: Partial<PublicReadPolicy>;
  readonly now?: () => number;
  readonly cryptoAdapter?: CryptoAdapter;
  /** The view-model builders; the engine's own by default. */
  readonly views?: ReadViews;
}

interface CallOptions {
  readonly signal?: AbortSignal;
  readonly permission?: unknown;
  readonly budgetBytes?: number;
  /** The file's bytes are the callee's to keep: nothing else holds or changes them (open only). */
  readonly bytesHandedOver?: boolean;
  readonly [key: string]: unknown;
}

interface Session {
  readonly id: string;
  readonly host: PublicReadHost;
  closed: boolean;
  readonly file: FileRecord;
  readonly handles: Map<string, { readonly handle: Json }>;
  readonly judgments: Map<string, Json>;
  readonly expiresAt: number;
  wholeEnvelope: Json | null;
  asset: Json | null;
  catalog: Json[];
  readonly signal: AbortSignal | undefined;
  unhook: () => void;
}

interface PublicReadSource {
  readonly kind: "public-read";
  readonly policy: PublicReadPolicy;
  open(file: unknown, options?: CallOptions): Promise<Outcome>;
  catalog(sessionId: unknown, options?: CallOptions): Promise<Outcome>;
  select(sessionId: unknown, judgmentId: unknown, options?: CallOptions): Promise<Outcome>;
  readAsset(sessionId: unknown, options?: CallOptions): Promise<Outcome>;
  confirmSession(sessionId: unknown, options?: CallOptions): Promise<Outcome>;
  expand(sessionId: unknown, handleId: unknown, options?: CallOptions): Promise<Outcome>;
  exportOriginal(sessionId: unknown, options?: CallOptions): Promise<Outcome>;
  close(sessionId: unknown): Outcome;
  dispose(): Outcome;
  readCatalogEnvelope(sessionId: unknown, options?: CallOptions): Promise<Outcome>;
  readWholeEnvelope(sessionId: unknown, options?: CallOptions): Promise<Outcome>;
  readOverview(sessionId: unknown, options?: CallOptions): Promise<Outcome>;
  expandEnvelope(sessionId: unknown, handleId: unknown, options?: CallOptions): Promise<Outcome>;
  readSelection(sessionId: unknown, judgmentIds: unknown, options?: CallOptions): Promise<Outcome>;
  searchJudgments(sessionId: unknown, judgmentIds: unknown, options?: CallOptions): Promise<Outcome>;
}

const CANCELLED: Outcome = Object.freeze({ status: "cancelled" });

/**
 * The budget of the opening whole read. Its envelope stays in this engine
 * (only the view models built from it leave), and the document was admitted
 * whole already, so it is bounded by the largest value graph the engine
 * accepts rather than by the response budget of the other reads: every
 * admitted document opens, however far its envelope exceeds 4 MiB.
 */
const OPENING_READ_BUDGET_BYTES = MAX_GRAPH_BYTES;
const HANDLE_EXPIRED = "READ_HANDLE_EXPIRED";
const HANDLE_UNTRUSTED = "READ_HANDLE_UNTRUSTED";

function isRecord(value: unknown): value is Json {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/**
 * The asset model as the page gets it at open: without the copy of the asset
 * index (every descriptor of the document, about 1.2 MB for a near-limit
 * one), which only the views built here read. The session keeps it whole.
 */
function pageAsset(asset: Json): Json {
  if (!isRecord(asset.data) || !("assetIndex" in asset.data)) return asset;
  const { assetIndex: _index, ...data } = asset.data;
  return { ...asset, data };
}

function checkAdapter(adapter: unknown): CryptoAdapter | undefined {
  if (adapter === undefined) return undefined;
  if (!isRecord(adapter) || (adapter.sha256 !== undefined && typeof adapter.sha256 !== "function")) {
    throw new Error("invalid-crypto-adapter");
  }
  return adapter as CryptoAdapter;
}

function createPublicReadSource(options: SourceOptions = {}): PublicReadSource {
  const policy = resolvePolicy(options.policy ?? {});
  const now = options.now;
  const cryptoAdapter = checkAdapter(options.cryptoAdapter);
  const views = options.views ?? engineViews;
  const sessions = new Map<string, Session>();
  let disposed = false;

  const sessionOf = (id: unknown): Session | undefined => (typeof id === "string" ? sessions.get(id) : undefined);
  const gone = (session: Session, signal?: AbortSignal): boolean => signal?.aborted === true || session.closed || disposed;

  /** Null when the session may be used now, else the outcome to answer. */
  function gate(session: Session | undefined, signal?: AbortSignal): Outcome | null {
    if (signal?.aborted === true) return CANCELLED;
    if (session === undefined || session.closed || disposed) return failure("unavailable", "reader.session-closed");
    const denied = session.host.checkAccess({ signal });
    return denied === null ? null : readOutcome(denied);
  }

  function recordHandles(session: Session, envelope: Json): void {
    const handles = isRecord(envelope.content) ? envelope.content.expansion_handles : undefined;
    if (!Array.isArray(handles)) return;
    for (const handle of handles) if (isRecord(handle)) session.handles.set(handle.handle_id as string, { handle });
  }

  async function readCall(session: Session | undefined, mode: Mode, callOptions: CallOptions, read: ReadOptions = {}): Promise<Outcome> {
    const signal = callOptions.signal;
    const closed = gate(session, signal);
    if (closed !== null) return closed;
    const s = session as Session;
    let result: ReadCallResult | HostControl;
    try {
      result = await s.host.read(mode, { ...read, signal, budgetBytes: callOptions.budgetBytes });
    } catch {
      result = { channel: "host_control", code: "READ_CORE_CAPABILITY_UNAVAILABLE" };
    }
    if (gone(s, signal)) return CANCELLED;
    const outcome = readOutcome(result);
    if (outcome.status === "available") recordHandles(s, outcome.data as Json);
    return outcome;
  }

  function closeSession(session: Session): void {
    session.closed = true;
    session.unhook();
    session.host.close();
    session.handles.clear();
    sessions.delete(session.id);
  }

  async function open(file: unknown, callOptions: CallOptions = {}): Promise<Outcome> {
    if (disposed) return failure("unavailable", "reader.source-disposed");
    const signal = callOptions.signal;
    let host: PublicReadHost;
    try {
      host = createPublicReadHost({ policy, now, cryptoAdapter });
    } catch {
      return failure("failed", "READ_CORE_CAPABILITY_UNAVAILABLE");
    }
    const given = isRecord(file) ? file : {};
    const name = typeof given.name === "string" && given.name !== "" ? given.name : "selected.velm";
    // The host copies the bytes (or keeps handed-over ones) before its first
    // pause; nothing here holds the caller's buffer while the document is
    // admitted and read.
    const grant = await host.grantSelectedFile(given.bytes, {
      permission: callOptions.permission,
      signal,
      handedOver: callOptions.bytesHandedOver === true,
    });
    if (grant.status !== "available" || grant.data === undefined) {
      host.close();
      const status = grant.status === "available" ? "failed" : grant.status;
      const code = grant.code ?? "reader.explicit-file-selection-required";
      return status === "failed" ? refusedFile(code) : failure(status, code);
    }
    if (disposed || signal?.aborted === true) {
      host.close();
      return CANCELLED;
    }
    const session: Session = {
      id: `session:${crypto.randomUUID()}`,
      host,
      closed: false,
      file: {
        name,
        bytes: grant.data.bytes,
        sha256: grant.data.sha256,
      },
      handles: new Map(),
      judgments: new Map(),
      expiresAt: grant.data.expiresAt,
      wholeEnvelope: null,
      asset: null,
      catalog: [],
      signal,
      unhook: () => undefined,
    };
    sessions.set(session.id, session);
    if (signal !== undefined) {
      const onAbort = (): void => {
        if (!session.closed) closeSession(session);
      };
      signal.addEventListener("abort", onAbort, { once: true });
      session.unhook = () => signal.removeEventListener("abort", onAbort);
    }
    const whole = await readCall(session, "whole_asset", { ...callOptions, budgetBytes: callOptions.budgetBytes ?? OPENING_READ_BUDGET_BYTES });
    if (whole.status !== "available") {
      if (!session.closed) closeSession(session);
      return whole;
    }
    const envelope = whole.data as Json;
    try {
      session.wholeEnvelope = envelope;
      session.asset = views.asset(envelope, session.file, session.expiresAt);
      session.catalog = (isRecord(envelope.content) && Array.isArray(envelope.content.catalog) ? envelope.content.catalog : []) as Json[];
    } catch {
      closeSession(session);
      return failure("failed", "READ_CORE_CAPABILITY_UNAVAILABLE");
    }
    return available({ sessionId: session.id, asset: pageAsset(session.asset) });
  }

  async function catalog(sessionId: unknown, callOptions: CallOptions = {}): Promise<Outcome> {
    const outcome = await readCall(sessionOf(sessionId), "catalog", callOptions);
    if (outcome.status !== "available") return outcome;
    const content = (outcome.data as Json).content as Json;
    const items = ((content.catalog as Json[]) ?? []).map((item) => ({ id: item.judgment_id, question: item.focus }));
    const overview = content.catalog_overview;
    const sections = isRecord(overview) && Array.isArray(overview.sections) ? overview.sections : [];
    return sections.length > 0 ? available(items, { sections: structuredClone(sections) }) : available(items);
  }

  async function select(sessionId: unknown, judgmentId: unknown, callOptions: CallOptions = {}): Promise<Outcome> {
    const session = sessionOf(sessionId);
    const closed = gate(session, callOptions.signal);
    if (closed !== null) return closed;
    const s = session as Session;
    const cached = typeof judgmentId === "string" ? s.judgments.get(judgmentId) : undefined;
    if (cached !== undefined) return available(cached);
    if (typeof judgmentId !== "string") return failure("failed", "READ_INPUT_INVALID");
    const outcome = await readCall(s, "exact_selection", callOptions, { judgmentId });
    if (outcome.status !== "available") return outcome;
    try {
      const model = views.judgment(outcome.data as Json, s.asset as Json);
      s.judgments.set(judgmentId, model);
      return available(model);
    } catch {
      return failure("failed", "reader.read-unavailable");
    }
  }

  async function readAsset(sessionId: unknown, callOptions: CallOptions = {}): Promise<Outcome> {
    const session = sessionOf(sessionId);
    const closed = gate(session, callOptions.signal);
    if (closed !== null) return closed;
    let model: Json;
    try {
      model = views.wholeAsset((session as Session).wholeEnvelope as Json);
    } catch {
      return failure("failed", "reader.read-unavailable");
    }
    return gate(session, callOptions.signal) ?? available(model);
  }

  /**
   * Answers whether the session may still be read, with the same checks as
   * any read (open, not disposed, its host's permission live), so that a
   * caller holding a model it read earlier need not read it again.
   */
  async function confirmSession(sessionId: unknown, callOptions: CallOptions = {}): Promise<Outcome> {
    return gate(sessionOf(sessionId), callOptions.signal) ?? available(null);
  }

  async function expandRead(sessionId: unknown, handleId: unknown, callOptions: CallOptions): Promise<{ outcome: Outcome; handle?: Json }> {
    const session = sessionOf(sessionId);
    const entry = session !== undefined && typeof handleId === "string" ? session.handles.get(handleId) : undefined;
    // An unknown session has no handles either, so it gets the same answer as an unknown handle.
    if (entry === undefined) return { outcome: failure("unavailable", "reader.expansion-handle-unavailable") };
    const outcome = await readCall(session, "expand", callOptions, { handle: entry.handle });
    if (outcome.status === "available" || !lapsed(entry.handle, outcome)) return { outcome, handle: entry.handle };
    // Handles live an hour while the file's permission lasts longer: while the
    // session may still read, the read that issued the handle is made again
    // and its fresh handle for the same target serves under the old id.
    const fresh = await freshHandle(session as Session, entry.handle, callOptions);
    if (fresh === null) return { outcome, handle: entry.handle };
    (session as Session).handles.set(handleId as string, { handle: fresh });
    return { outcome: await readCall(session, "expand", callOptions, { handle: fresh }), handle: fresh };
  }

  // A handle of this session that failed because its hour is over: the host
  // answers expired, or untrusted once a later read has dropped it.
  function lapsed(handle: Json, outcome: Outcome): boolean {
    const code = outcome.error?.code;
    if (code === HANDLE_EXPIRED) return true;
    return code === HANDLE_UNTRUSTED && typeof handle.expires_at === "number" && handle.expires_at <= (now ?? Date.now)();
  }

  /** The handle a new read issues for the anchor and target of `expired`, or null. */
  async function freshHandle(session: Session, expired: Json, callOptions: CallOptions): Promise<Json | null> {
    const anchor = isRecord(expired.anchor) ? expired.anchor : {};
    const selection = isRecord(anchor.selection) ? anchor.selection : {};
    let reread: Outcome;
    if (anchor.kind === "judgment" && typeof selection.judgment_id === "string") {
      reread = await readCall(session, "exact_selection", callOptions, { judgmentId: selection.judgment_id });
    } else if (anchor.kind === "asset") {
      reread = await readCall(session, "whole_asset", { ...callOptions, budgetBytes: callOptions.budgetBytes ?? OPENING_READ_BUDGET_BYTES });
    } else {
      return null;
    }
    if (reread.status !== "available") return null;
    const content = (reread.data as Json).content;
    const handles = isRecord(content) && Array.isArray(content.expansion_handles) ? (content.expansion_handles as Json[]) : [];
    const same = (a: unknown, b: unknown): boolean => JSON.stringify(a) === JSON.stringify(b);
    return handles.find((h) => same(h.target, expired.target) && same(h.anchor, expired.anchor)) ?? null;
  }

  async function expand(sessionId: unknown, handleId: unknown, callOptions: CallOptions = {}): Promise<Outcome> {
    const { outcome, handle } = await expandRead(sessionId, handleId, callOptions);
    if (outcome.status !== "available" || handle === undefined) return outcome;
    const envelope = outcome.data as Json;
    try {
      const body = views.expansion(envelope, (sessionOf(sessionId) as Session).asset as Json, handle.target);
      return available({
        body,
        expansionContext: { handleId, anchor: handle.anchor, target: handle.target, snapshotId: envelope.snapshot_id },
      });
    } catch {
      return failure("failed", "reader.read-unavailable");
    }
  }

  async function expandEnvelope(sessionId: unknown, handleId: unknown, callOptions: CallOptions = {}): Promise<Outcome> {
    const { outcome, handle } = await expandRead(sessionId, handleId, callOptions);
    if (outcome.status !== "available" || handle === undefined) return outcome;
    return available({ envelope: outcome.data, target: handle.target });
  }

  async function exportOriginal(sessionId: unknown, callOptions: CallOptions = {}): Promise<Outcome> {
    const session = sessionOf(sessionId);
    const proof = await readCall(session, "catalog", callOptions);
    if (proof.status !== "available") return proof;
    const s = session as Session;
    const bytes = s.host.originalBytes();
    if (bytes === null) return failure("denied", "reader.permission-unavailable");
    return available({ name: s.file.name, bytes, sha256: s.file.sha256 });
  }

  function close(sessionId: unknown): Outcome {
    const session = sessionOf(sessionId);
    if (session !== undefined) closeSession(session);
    return Object.freeze({ status: "available" });
  }

  function dispose(): Outcome {
    disposed = true;
    for (const session of [...sessions.values()]) closeSession(session);
    return Object.freeze({ status: "available" });
  }

  async function readCatalogEnvelope(sessionId: unknown, callOptions: CallOptions = {}): Promise<Outcome> {
    return readCall(sessionOf(sessionId), "catalog", callOptions);
  }

  async function readWholeEnvelope(sessionId: unknown, callOptions: CallOptions = {}): Promise<Outcome> {
    const session = sessionOf(sessionId);
    return gate(session, callOptions.signal) ?? available((session as Session).wholeEnvelope);
  }

  async function readOverview(sessionId: unknown, callOptions: CallOptions = {}): Promise<Outcome> {
    const session = sessionOf(sessionId);
    const closed = gate(session, callOptions.signal);
    if (closed !== null) return closed;
    if (views.overview === undefined) return failure("failed", "READ_CORE_CAPABILITY_UNAVAILABLE");
    const { signal: _signal, ...overviewOptions } = callOptions;
    try {
      return available(views.overview((session as Session).wholeEnvelope as Json, overviewOptions));
    } catch (error) {
      const e = isRecord(error) ? error : {};
      if (e.code === "READ_BUDGET_INSUFFICIENT") {
        return failure("failed", "READ_BUDGET_INSUFFICIENT", "read_envelope", {
          requiredBytes: e.requiredBytes,
          floorBytes: e.floorBytes,
          limitBytes: e.limitBytes,
          truncation_diagnostic: e.truncation_diagnostic,
        });
      }
      if (error instanceof TypeError || error instanceof RangeError) return failure("failed", "READ_INPUT_INVALID");
      return failure("failed", "READ_CORE_CAPABILITY_UNAVAILABLE");
    }
  }

  async function readSelection(sessionId: unknown, judgmentIds: unknown, callOptions: CallOptions = {}): Promise<Outcome> {
    const session = sessionOf(sessionId);
    const closed = gate(session, callOptions.signal);
    if (closed !== null) return closed;
    const known = new Set((session as Session).catalog.map((item) => item.judgment_id));
    const valid =
      Array.isArray(judgmentIds) &&
      judgmentIds.length > 0 &&
      judgmentIds.every((id) => typeof id === "string" && known.has(id)) &&
      new Set(judgmentIds).size === judgmentIds.length;
    if (!valid) return failure("failed", "READ_INPUT_INVALID");
    return readCall(session, "exact_selection", callOptions, { judgmentIds: judgmentIds as string[] });
  }

  async function searchJudgments(sessionId: unknown, judgmentIds: unknown, callOptions: CallOptions = {}): Promise<Outcome> {
    const outcome = await readSelection(sessionId, judgmentIds, callOptions);
    if (outcome.status !== "available") return outcome;
    const envelope = outcome.data as Json;
    const requested = judgmentIds as string[];
    const selected = ((envelope.content as Json).selected as Json | null)?.judgment_ids;
    const matches = Array.isArray(selected) && selected.length === requested.length && requested.every((id) => selected.includes(id));
    if (!matches) return failure("failed", "reader.selection-mismatch");
    try {
      return available(views.search(envelope, (sessionOf(sessionId) as Session).asset as Json));
    } catch {
      return failure("failed", "reader.read-unavailable");
    }
  }

  return Object.freeze({
    kind: "public-read",
    policy,
    open,
    catalog,
    select,
    readAsset,
    confirmSession,
    expand,
    exportOriginal,
    close,
    dispose,
    readCatalogEnvelope,
    readWholeEnvelope,
    readOverview,
    expandEnvelope,
    readSelection,
    searchJudgments,
  });
}

export { createPublicReadSource };
export type { PublicReadSource, SourceOptions, CallOptions };
