// The engine's refusal model. A refusal is thrown as a plain Error whose
// message is its reason code; the facts about it (code, diagnostic, kind) sit
// in a side registry keyed by the error object, so callers ask `info` instead
// of parsing messages and nothing can forge a refusal by choosing a message.

/** Where a refusal came from: the strict value rules, or a section check. */
type RefusalKind = "strict" | "section";

/** A field path and what was wrong with it; never document content. */
interface Diagnostic {
  readonly field: string;
  readonly subject: string;
}

interface RefusalInfo {
  readonly code: string;
  readonly diagnostic: Diagnostic | null;
  readonly kind: RefusalKind;
}

const INPUT_INVALID = "READ_INPUT_INVALID";

const registry = new WeakMap<object, RefusalInfo>();

function raise(code: string, diagnostic: Diagnostic | null, kind: RefusalKind): never {
  const error = new Error(code);
  const record: RefusalInfo = Object.freeze({
    code,
    diagnostic: diagnostic === null ? null : Object.freeze({ field: diagnostic.field, subject: diagnostic.subject }),
    kind,
  });
  registry.set(error, record);
  throw error;
}

/** Raises a refusal of the strict value rules. */
function reject(code: string = INPUT_INVALID, diagnostic: Diagnostic | null = null): never {
  return raise(code, diagnostic, "strict");
}

/** Raises a section refusal directly. */
function fail(code: string, diagnostic: Diagnostic | null = null): never {
  return raise(code, diagnostic, "section");
}

/** Raises a section refusal unless the condition holds. */
function need(condition: unknown, code: string, diagnostic: Diagnostic | null = null): asserts condition {
  if (!condition) raise(code, diagnostic, "section");
}

/** The registered facts of a refusal, or null for any other thrown value. */
function info(error: unknown): RefusalInfo | null {
  if (typeof error !== "object" || error === null) return null;
  return registry.get(error) ?? null;
}

/** The refusal's code, or null when the error is not a refusal. */
function refusalCode(error: unknown): string | null {
  return info(error)?.code ?? null;
}

/**
 * Runs `body`; any failure it raises (a refusal or a stray exception) is
 * raised again as a refusal with `code`. Lets a caller map the strict rules'
 * generic code onto its own.
 */
function recode<T>(body: () => T, code: string, kind: RefusalKind = "section"): T {
  try {
    return body();
  } catch (error) {
    return raise(code, info(error)?.diagnostic ?? null, kind);
  }
}

export { INPUT_INVALID, reject, fail, need, info, refusalCode, recode };
export type { RefusalKind, Diagnostic, RefusalInfo };
