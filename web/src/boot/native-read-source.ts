// The desktop application's read source. It claims a selected document from
// the native side, holds one native lease per claim so the native session is
// released exactly once, offers the bytes to the read lines in order and wraps
// the first line that accepts into a session of its own. Every await is
// followed by a check of the open's number, the dispose flag and the signal,
// so an outdated open never produces a session.
import { decodeClaimFrame } from "../shared/claim-frame";
import { cancelled, lineFailed, type CallOptions, type Outcome, type ReadLine, type SpecimenRequest } from "../shared/read-line";

type Invoke = (command: string, args?: Record<string, unknown>) => Promise<unknown>;

interface NativeReadSourceOptions {
  readonly invoke?: Invoke;
  readonly createPublicReadSource?: unknown;
  readonly createGrammar2ReadSource?: unknown;
  readonly preferBinaryClaim?: boolean;
}

interface SelectedFile {
  readonly name?: string;
  readonly selectionId?: unknown;
  readonly sampleSlug?: string;
}

interface Lease {
  readonly nativeId: string;
  release(): Promise<unknown>;
}

interface OpenOperation {
  readonly controller: AbortController;
  lease: Lease | null;
}

interface Session {
  readonly id: string;
  readonly line: string;
  readonly source: ReadLine;
  readonly innerId: string;
  readonly nativeId: string;
  readonly lease: Lease;
  readonly signal: AbortSignal | undefined;
  readonly controller: AbortController;
  readonly onAbort: () => void;
}

interface Attempt {
  readonly line: string;
  readonly status: string;
  readonly code: string | null;
  readonly reason: string | null;
}

interface LineBinding {
  readonly line: string;
  readonly kind: string | null;
  readonly development: boolean;
  readonly binding?: unknown;
}

interface NativeReadSource {
  readonly kind: "public-read-native";
  readonly policy: unknown;
  readonly lines: readonly string[];
  readonly binding: { readonly lines: readonly LineBinding[] };
  open(file: SelectedFile, options?: CallOptions): Promise<Outcome>;
  catalog(sessionId: string, options?: CallOptions): Promise<Outcome>;
  select(sessionId: string, judgmentId: string, options?: CallOptions): Promise<Outcome>;
  readAsset(sessionId: string, options?: CallOptions): Promise<Outcome>;
  confirmSession(sessionId: string, options?: CallOptions): Promise<Outcome>;
  expand(sessionId: string, expansionId: string, options?: CallOptions): Promise<Outcome>;
  readSpecimenProfiles(sessionId: string, requests: readonly SpecimenRequest[], options?: CallOptions): Promise<Outcome>;
  exportOriginal(sessionId: string, options?: CallOptions): Promise<Outcome>;
  saveOriginal(exported: unknown): Promise<Outcome>;
  recordLocalAsset(sessionId: unknown, details?: { readonly sampleSlug?: unknown; readonly title?: unknown }): Promise<Outcome>;
  getLocalPath(sessionId: string): Promise<Outcome>;
  close(sessionId: string): Promise<Outcome>;
  dispose(): Promise<unknown>;
}

type Created = { readonly status: "unavailable" } | { readonly status: "available"; readonly data: NativeReadSource };

const EXPLICIT_FILE_SELECTION = "explicit-file-selection";
const ENGINE_LINE = "public-read";
const GRAMMAR_LINE = "grammar.2";
const NO_LINE_MESSAGE = "这份文件没有任何一条已声明读取线能够读取。";

function identityRequired(): Outcome {
  return { status: "denied", error: { code: "reader.native-identity-required" } };
}

function commandFailed(): Outcome {
  return { status: "failed", error: { code: "reader.native-operation-failed", message: "原生文件操作未完成。" } };
}

function sessionUnavailable(): Outcome {
  return { status: "unavailable", error: { code: "reader.session-unavailable" } };
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function asOutcome(value: unknown): Outcome {
  return isRecord(value) && typeof value["status"] === "string" ? (value as Outcome) : lineFailed();
}

function nonEmpty(value: unknown): string | null {
  return typeof value === "string" && value !== "" ? value : null;
}

const BASE64 = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;

/** The document bytes of an available claim: frame view, base64 text or byte list; null when undecodable. */
function claimedBytes(data: Record<string, unknown>): Uint8Array | null {
  const raw = data["rawBytes"];
  if (raw instanceof Uint8Array) return raw;
  const text = data["bytesBase64"];
  if (typeof text === "string") {
    if (!BASE64.test(text)) return null;
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }
  const list = data["bytes"];
  if (Array.isArray(list) && list.every((b) => Number.isInteger(b) && b >= 0 && b <= 255)) return Uint8Array.from(list as number[]);
  return null;
}

/**
 * Frees the claimed bytes' buffer now (it is detached) rather than at the
 * page's next full collection, which may be many seconds away: the document
 * is 11 MiB and more. Only for bytes nothing here reads again. Where the
 * buffer cannot be detached, it waits for the collector as before.
 */
function letGo(bytes: Uint8Array): void {
  const buffer = bytes.buffer as ArrayBufferLike & { transfer?: (length: number) => ArrayBuffer };
  try {
    buffer.transfer?.(0);
  } catch {
    // Not detachable (pinned or shared): the collector frees it.
  }
}

function createNativeReadSource(options: NativeReadSourceOptions = {}): Created {
  if (typeof options.createPublicReadSource !== "function") return { status: "unavailable" };
  const engine = (options.createPublicReadSource as () => ReadLine)();
  const grammar = typeof options.createGrammar2ReadSource === "function" ? (options.createGrammar2ReadSource as () => ReadLine)() : null;
  const lines: readonly (readonly [string, ReadLine])[] = Object.freeze([
    ...(grammar ? [Object.freeze([nonEmpty(grammar.line) ?? GRAMMAR_LINE, grammar] as const)] : []),
    Object.freeze([ENGINE_LINE, engine] as const),
  ]);
  const preferBinaryClaim = options.preferBinaryClaim === true;

  const operations = new Set<OpenOperation>();
  const sessions = new Map<string, Session>();
  const exports = new WeakMap<object, { readonly id: string; readonly nativeId: string }>();
  let generation = 0;
  let disposed = false;
  let disposal: Promise<unknown> | null = null;

  /** Runs a native command; a rejection becomes the command failure. */
  const native = async (command: string, args?: Record<string, unknown>): Promise<Outcome> => {
    try {
      const reply = await (options.invoke as Invoke)(command, args);
      return reply as Outcome;
    } catch {
      return commandFailed();
    }
  };

  const nativeReply = async (command: string, args: Record<string, unknown>): Promise<unknown> => {
    try {
      return await (options.invoke as Invoke)(command, args);
    } catch {
      return commandFailed();
    }
  };

  const createLease = (nativeId: string): Lease => {
    let answer: Promise<unknown> | null = null;
    return { nativeId, release: () => (answer ??= native("release_session", { nativeSessionId: nativeId })) };
  };

  const abortOperation = (operation: OpenOperation): void => {
    operation.controller.abort();
    void operation.lease?.release();
  };

  const closeSession = async (session: Session): Promise<void> => {
    if (sessions.get(session.id) !== session) return;
    sessions.delete(session.id);
    session.signal?.removeEventListener("abort", session.onAbort);
    session.controller.abort();
    try {
      await session.source.close(session.innerId);
    } catch {
      // The line's own session is gone either way; the lease still goes back.
    }
    await session.lease.release();
  };

  const offer = async (
    bytes: Uint8Array,
    name: string,
    operation: OpenOperation,
    stale: () => boolean,
    signal: AbortSignal | undefined,
  ): Promise<Outcome> => {
    const attempts: Attempt[] = [];
    // Why the lines refused, by line: the engine's own reason is the one to show.
    const reasons = new Map<string, string>();
    for (const [lineName, line] of lines) {
      if (stale()) return cancelled();
      const lineOptions = { signal: operation.controller.signal, permission: EXPLICIT_FILE_SELECTION };
      let answer: Outcome;
      try {
        if (line.offMainThread === true) {
          const copy = bytes.slice();
          answer = asOutcome(await line.open({ name, bytes: copy }, { ...lineOptions, transfer: [copy.buffer] }));
        } else {
          answer = asOutcome(await line.open({ name, bytes }, lineOptions));
        }
      } catch {
        answer = lineFailed();
      }
      const data = isRecord(answer.data) ? answer.data : null;
      if (stale()) {
        if (answer.status === "available" && typeof data?.["sessionId"] === "string") {
          try {
            await line.close(data["sessionId"]);
          } catch {
            // Closing a session nobody will use; its failure changes nothing.
          }
        }
        return cancelled();
      }
      if (typeof answer.error?.message === "string" && answer.error.message !== "") reasons.set(lineName, answer.error.message);
      attempts.push({
        line: lineName,
        status: answer.status,
        code: typeof answer.error?.code === "string" ? answer.error.code : null,
        reason: typeof answer.error?.["reason"] === "string" ? (answer.error["reason"] as string) : null,
      });
      if (answer.status === "available" && data !== null && typeof data["sessionId"] === "string" && operation.lease) {
        const id = `session:${crypto.randomUUID()}`;
        const session: Session = {
          id,
          line: lineName,
          source: line,
          innerId: data["sessionId"],
          nativeId: operation.lease.nativeId,
          lease: operation.lease,
          signal,
          controller: operation.controller,
          onAbort: () => void closeSession(session),
        };
        sessions.set(id, session);
        signal?.addEventListener("abort", session.onAbort, { once: true });
        // A line off the main thread read its own copy; the claimed bytes were
        // kept only to hand back should every line refuse.
        if (line.offMainThread === true) letGo(bytes);
        const asset = isRecord(data["asset"]) ? { ...data["asset"], readLine: lineName, readLineAttempts: attempts } : data["asset"];
        return {
          ...answer,
          status: "available",
          data: { ...data, sessionId: id, line: lineName, attempts, offMainThread: line.offMainThread === true, asset },
        };
      }
      if (answer.status === "cancelled" || answer.status === "denied") return { ...answer, attempts };
    }
    const reason = reasons.get(ENGINE_LINE) ?? [...reasons.values()].at(-1);
    return { status: "failed", error: { code: "reader.no-supported-line", message: reason ?? NO_LINE_MESSAGE, bytes, attempts } };
  };

  const open = async (file: SelectedFile, callOptions: CallOptions = {}): Promise<Outcome> => {
    const signal = callOptions.signal;
    if (disposed || signal?.aborted) return cancelled();
    if (!isRecord(file) || typeof file.selectionId !== "string" || callOptions.permission !== EXPLICIT_FILE_SELECTION) {
      return identityRequired();
    }
    generation += 1;
    const number = generation;
    for (const earlier of operations) abortOperation(earlier);
    const operation: OpenOperation = { controller: new AbortController(), lease: null };
    const stale = (): boolean => disposed || number !== generation || operation.controller.signal.aborted || signal?.aborted === true;
    if (stale()) return cancelled();
    operations.add(operation);
    const onCallerAbort = (): void => abortOperation(operation);
    signal?.addEventListener("abort", onCallerAbort, { once: true });
    let handedOver = false;
    try {
      const args = { selectionId: file.selectionId };
      const reply = preferBinaryClaim
        ? decodeClaimFrame(await nativeReply("claim_selection_bytes", args))
        : await nativeReply("claim_selection", args);
      const claim = isRecord(reply) && typeof reply["status"] === "string" ? (reply as Outcome) : commandFailed();
      const data = isRecord(claim.data) ? claim.data : null;
      if (claim.status === "available" && typeof data?.["nativeSessionId"] === "string") {
        operation.lease = createLease(data["nativeSessionId"]);
      }
      if (stale()) return cancelled();
      if (claim.status !== "available") return claim;
      if (data === null || operation.lease === null) return commandFailed();
      let bytes: Uint8Array | null;
      try {
        bytes = claimedBytes(data);
      } catch {
        bytes = null;
      }
      if (bytes === null) return commandFailed();
      const claimedName = data["name"];
      const name = typeof claimedName === "string" ? claimedName : typeof file.name === "string" ? file.name : "";
      const answer = await offer(bytes, name, operation, stale, signal);
      handedOver = answer.status === "available";
      return answer;
    } finally {
      operations.delete(operation);
      signal?.removeEventListener("abort", onCallerAbort);
      if (!handedOver) void operation.lease?.release();
    }
  };

  /** Forwards a request to the session's line with its inner id. */
  const forward = async (sessionId: string, call: (session: Session) => Promise<Outcome> | undefined): Promise<Outcome> => {
    if (disposed) return cancelled();
    const session = sessions.get(sessionId);
    if (session === undefined) return sessionUnavailable();
    try {
      const answer = call(session);
      return answer === undefined ? { status: "unavailable" } : asOutcome(await answer);
    } catch {
      return lineFailed();
    }
  };

  // A line without the call of its own proves the session by reading the
  // whole-asset model, whose data is then dropped.
  const confirmSession = (sessionId: string, callOptions?: CallOptions): Promise<Outcome> =>
    forward(sessionId, async (s) => {
      if (typeof s.source.confirmSession === "function") return s.source.confirmSession(s.innerId, callOptions);
      const answer = asOutcome(await s.source.readAsset(s.innerId, callOptions));
      return answer.status === "available" ? { ...answer, data: null } : answer;
    });

  const exportOriginal = async (sessionId: string, callOptions?: CallOptions): Promise<Outcome> => {
    const session = disposed ? undefined : sessions.get(sessionId);
    if (session === undefined) return identityRequired();
    let answer: Outcome;
    try {
      answer = asOutcome(await session.source.exportOriginal(session.innerId, callOptions));
    } catch {
      answer = lineFailed();
    }
    if (answer.status !== "available") return answer;
    if (disposed || sessions.get(sessionId) !== session) return cancelled();
    if (isRecord(answer.data)) exports.set(answer.data, { id: sessionId, nativeId: session.nativeId });
    return answer;
  };

  const saveOriginal = async (exported: unknown): Promise<Outcome> => {
    const memo = typeof exported === "object" && exported !== null ? exports.get(exported) : undefined;
    const session = memo === undefined ? undefined : sessions.get(memo.id);
    if (memo === undefined || disposed || session === undefined || session.nativeId !== memo.nativeId) return identityRequired();
    exports.delete(exported as object);
    const changed = (): boolean => disposed || sessions.get(memo.id) !== session;
    let again: Outcome;
    try {
      again = asOutcome(await session.source.exportOriginal(session.innerId, {}));
    } catch {
      again = lineFailed();
    }
    if (again.status !== "available") return again;
    if (changed()) return cancelled();
    const prepared = asOutcome(await native("prepare_export", { nativeSessionId: session.nativeId }));
    if (prepared.status !== "available") return prepared;
    if (changed()) {
      await session.lease.release();
      return cancelled();
    }
    const exportId = isRecord(prepared.data) ? prepared.data["exportId"] : undefined;
    if (typeof exportId !== "string") return commandFailed();
    return native("save_original", { exportId });
  };

  const dispose = (): Promise<unknown> => {
    disposal ??= (async () => {
      disposed = true;
      for (const operation of operations) abortOperation(operation);
      await Promise.allSettled([...sessions.values()].map((session) => closeSession(session)));
      await Promise.allSettled(lines.map(async ([, line]) => line.dispose()));
      return native("reader_dispose");
    })();
    return disposal;
  };

  const source: NativeReadSource = Object.freeze({
    kind: "public-read-native",
    policy: engine.policy,
    lines: Object.freeze(lines.map(([name]) => name)),
    binding: Object.freeze({
      lines: Object.freeze(
        lines.map(([line, lineSource]) =>
          Object.freeze({
            line,
            kind: typeof lineSource.kind === "string" ? lineSource.kind : null,
            development: lineSource.development === true,
            ...(lineSource.binding !== undefined ? { binding: lineSource.binding } : {}),
          }),
        ),
      ),
    }),
    open,
    catalog: (id: string, o?: CallOptions) => forward(id, (s) => s.source.catalog(s.innerId, o)),
    select: (id: string, judgmentId: string, o?: CallOptions) => forward(id, (s) => s.source.select(s.innerId, judgmentId, o)),
    readAsset: (id: string, o?: CallOptions) => forward(id, (s) => s.source.readAsset(s.innerId, o)),
    confirmSession,
    expand: (id: string, expansionId: string, o?: CallOptions) => forward(id, (s) => s.source.expand(s.innerId, expansionId, o)),
    readSpecimenProfiles: (id: string, requests: readonly SpecimenRequest[], o?: CallOptions) =>
      forward(id, (s) => s.source.readSpecimenProfiles?.(s.innerId, requests, o)),
    exportOriginal,
    saveOriginal,
    recordLocalAsset: async (sessionId: unknown, details: { readonly sampleSlug?: unknown; readonly title?: unknown } = {}) => {
      if (disposed) return cancelled();
      const nativeId = typeof sessionId === "string" ? (sessions.get(sessionId)?.nativeId ?? null) : null;
      return native("record_local_asset_open", {
        nativeSessionId: nativeId,
        sampleSlug: nonEmpty(details.sampleSlug),
        title: nonEmpty(details.title),
      });
    },
    getLocalPath: async (sessionId: string) => {
      if (disposed) return cancelled();
      const session = sessions.get(sessionId);
      return session === undefined ? { status: "unavailable" } : native("get_session_local_path", { nativeSessionId: session.nativeId });
    },
    close: async (sessionId: string) => {
      if (disposed) return cancelled();
      const session = sessions.get(sessionId);
      if (session !== undefined) await closeSession(session);
      return { status: "available" };
    },
    dispose,
  });
  return { status: "available", data: source };
}

export { createNativeReadSource };
export type { NativeReadSource, NativeReadSourceOptions, SelectedFile, Invoke };
