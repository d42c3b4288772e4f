// The read-source interface shared by the page and the engine worker: what a
// read line offers, the outcome records it answers and the options of a call.
// Errors are plain records with a code, so they survive structured cloning.

interface OutcomeError {
  readonly code: string;
  readonly message?: string;
  readonly channel?: string;
  readonly [key: string]: unknown;
}

/** Every asynchronous answer of a read line or read source. */
interface Outcome {
  readonly status: string;
  readonly data?: unknown;
  readonly error?: OutcomeError;
  readonly [key: string]: unknown;
}

/** Options of one call; `transfer` lists buffers handed to a worker line. */
interface CallOptions {
  readonly signal?: AbortSignal;
  readonly permission?: string;
  readonly transfer?: readonly Transferable[];
  readonly [key: string]: unknown;
}

interface SpecimenRequest {
  readonly judgmentId: string;
  readonly expansionId: string;
}

interface OpenedFile {
  readonly name?: string;
  readonly bytes: Uint8Array;
}

/** A read line: the engine (in a worker or on the page) or another reader. */
interface ReadLine {
  readonly kind: string;
  readonly policy?: unknown;
  readonly offMainThread?: boolean;
  readonly development?: boolean;
  readonly binding?: unknown;
  readonly line?: string;
  open(file: OpenedFile, options?: CallOptions): Promise<Outcome>;
  catalog(sessionId: string, options?: CallOptions): Promise<Outcome>;
  select(sessionId: string, judgmentId: string, options?: CallOptions): Promise<Outcome>;
  readAsset(sessionId: string, options?: CallOptions): Promise<Outcome>;
  /** Whether the session may still be read (open, its permission held), answered without a model. */
  confirmSession?(sessionId: string, options?: CallOptions): Promise<Outcome>;
  expand(sessionId: string, expansionId: string, options?: CallOptions): Promise<Outcome>;
  exportOriginal(sessionId: string, options?: CallOptions): Promise<Outcome>;
  readSpecimenProfiles?(sessionId: string, requests: readonly SpecimenRequest[], options?: CallOptions): Promise<Outcome>;
  close(sessionId: string): Promise<Outcome> | Outcome;
  dispose(): Promise<unknown> | unknown;
}

const LINE_FAILED = "reader.line-operation-failed";

function lineFailed(): Outcome {
  return { status: "failed", error: { code: LINE_FAILED } };
}

function cancelled(): Outcome {
  return { status: "cancelled" };
}

export { LINE_FAILED, lineFailed, cancelled };
export type { Outcome, OutcomeError, CallOptions, SpecimenRequest, OpenedFile, ReadLine };
