// The page's client of the engine worker: starts the module worker, waits for
// its ready message, and offers the worker's read source as a frozen object
// whose calls are multiplexed by id. Buffers named in a call's `transfer` list
// move to the worker; answers are plain records, never thrown errors.
import { cancelled, lineFailed, type CallOptions, type Outcome, type ReadLine, type SpecimenRequest } from "../shared/read-line";

const WORKER_NAME = "VELM Public Read";
const READY_TIMEOUT_MS = 8_000;
const WORKER_UNAVAILABLE = "reader.public-worker-unavailable";

/** The part of a Worker the client uses; tests pass a fake. */
interface WorkerPort {
  postMessage(message: unknown, transfer: Transferable[]): void;
  terminate(): void;
  addEventListener(type: "message" | "error" | "messageerror", listener: (event: Event) => void): void;
}

interface WorkerClientOptions {
  readonly createWorker?: (url: string | URL, options: WorkerOptions) => WorkerPort;
  readonly readyTimeoutMs?: number;
}

type Method =
  | "open"
  | "catalog"
  | "select"
  | "readAsset"
  | "confirmSession"
  | "expand"
  | "readSpecimenProfiles"
  | "exportOriginal"
  | "close"
  | "dispose";

interface Pending {
  readonly resolve: (outcome: Outcome) => void;
  readonly detach: () => void;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null;
}

function defaultWorker(url: string | URL, options: WorkerOptions): WorkerPort {
  return new Worker(url, options);
}

/**
 * Starts the worker at `url` and resolves with its read source once it posts
 * {ready: true, policy}. An error event or no ready message within 8 s
 * terminates the worker and rejects with "reader.public-worker-unavailable".
 */
function createPublicReadWorker(url: string | URL, options: WorkerClientOptions = {}): Promise<ReadLine> {
  const worker = (options.createWorker ?? defaultWorker)(url, { type: "module", name: WORKER_NAME });
  const timeoutMs = options.readyTimeoutMs ?? READY_TIMEOUT_MS;
  const pending = new Map<number, Pending>();
  let nextId = 0;
  let terminated = false;
  let ready = false;

  return new Promise<ReadLine>((resolveStart, rejectStart) => {
    const terminate = (): void => {
      if (terminated) return;
      terminated = true;
      clearTimeout(timer);
      worker.terminate();
      const waiting = [...pending.values()];
      pending.clear();
      for (const entry of waiting) {
        entry.detach();
        entry.resolve(lineFailed());
      }
      if (!ready) rejectStart(new Error(WORKER_UNAVAILABLE));
    };
    const timer = setTimeout(terminate, timeoutMs);

    worker.addEventListener("error", terminate);
    worker.addEventListener("messageerror", terminate);
    worker.addEventListener("message", (event) => {
      const message = (event as MessageEvent).data as unknown;
      if (!isRecord(message) || terminated) return;
      if (!ready) {
        if (message["ready"] !== true) return;
        ready = true;
        clearTimeout(timer);
        resolveStart(source(message["policy"]));
        return;
      }
      const entry = typeof message["id"] === "number" ? pending.get(message["id"]) : undefined;
      if (entry === undefined) return;
      pending.delete(message["id"] as number);
      entry.detach();
      entry.resolve(isRecord(message["result"]) ? (message["result"] as Outcome) : lineFailed());
    });

    const call = (method: Method, args: readonly unknown[], callOptions: CallOptions = {}): Promise<Outcome> => {
      const { signal, transfer, ...rest } = callOptions;
      if (signal?.aborted) return Promise.resolve(cancelled());
      if (terminated) return Promise.resolve(lineFailed());
      nextId += 1;
      const id = nextId;
      return new Promise<Outcome>((resolve) => {
        const onAbort = (): void => {
          if (!terminated && pending.has(id)) worker.postMessage({ id, method: "cancel" }, []);
        };
        const detach = (): void => signal?.removeEventListener("abort", onAbort);
        pending.set(id, { resolve, detach });
        signal?.addEventListener("abort", onAbort, { once: true });
        try {
          worker.postMessage({ id, method, args, options: rest }, [...(transfer ?? [])]);
        } catch {
          pending.delete(id);
          detach();
          resolve(lineFailed());
        }
      });
    };

    const source = (policy: unknown): ReadLine =>
      Object.freeze({
        kind: "public-read",
        policy,
        offMainThread: true,
        open: (file: unknown, o?: CallOptions) => call("open", [file], o),
        catalog: (sessionId: string, o?: CallOptions) => call("catalog", [sessionId], o),
        select: (sessionId: string, judgmentId: string, o?: CallOptions) => call("select", [sessionId, judgmentId], o),
        readAsset: (sessionId: string, o?: CallOptions) => call("readAsset", [sessionId], o),
        confirmSession: (sessionId: string, o?: CallOptions) => call("confirmSession", [sessionId], o),
        expand: (sessionId: string, expansionId: string, o?: CallOptions) => call("expand", [sessionId, expansionId], o),
        readSpecimenProfiles: (sessionId: string, requests: readonly SpecimenRequest[], o?: CallOptions) =>
          call("readSpecimenProfiles", [sessionId, requests], o),
        exportOriginal: (sessionId: string, o?: CallOptions) => call("exportOriginal", [sessionId], o),
        close: (sessionId: string) => call("close", [sessionId]),
        dispose: async () => {
          try {
            return await call("dispose", []);
          } finally {
            terminate();
          }
        },
      }) as ReadLine;
  });
}

export { createPublicReadWorker, WORKER_NAME, READY_TIMEOUT_MS, WORKER_UNAVAILABLE };
export type { WorkerPort, WorkerClientOptions };
