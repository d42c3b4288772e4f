// The work behind a translated copy, apart from any view: collecting every
// prose string a document shows (through its tab's read session), producing a
// copy with the user's provider and storing it, and checking a stored copy
// against the document as it reads now. Every read is checked before and
// after, so a tab that changed meanwhile stops the work.

import { ROW_COLLECTIONS } from "../session/read-session";
import { collectStrings } from "./translation-fields";
import { TranslationError, translateStrings, type LlmSettings, type TranslateOptions } from "./translation-client";
import { hasStoredTranslation, loadTranslation, saveTranslation, type CopyStore, type LoadedCopy } from "./translation-store";

interface FlowReply {
  readonly status?: unknown;
  readonly data?: unknown;
}

interface CollectSession {
  snapshot(): { readonly opened: Record<string, unknown> | null };
  readAsset(options?: { signal?: AbortSignal }): Promise<FlowReply>;
  readAssetContext(page: string, options?: { signal?: AbortSignal }): Promise<FlowReply>;
  readJudgment(judgmentId: string, options?: { signal?: AbortSignal }): Promise<FlowReply>;
  readExpansion(expansionId: string, options?: { signal?: AbortSignal }): Promise<FlowReply>;
}

interface CollectOptions {
  readonly signal?: AbortSignal;
  // Throws when the work no longer belongs to the tab (another document, language or job).
  check?(): void;
}

// The context pages read for their prose, in this order.
const CONTEXT_PAGES = ["kernel", "boundary", "experience", "file"] as const;

// Lists whose rows may stand in for a body read later through their expansion:
// the read session's row collections.
const DEFERRED_LISTS: readonly string[] = ROW_COLLECTIONS;

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** Every expansion id of a deferred row (no body yet) anywhere in the view. */
function deferredExpansions(view: unknown, into: Set<string>): void {
  if (Array.isArray(view)) {
    for (const item of view) deferredExpansions(item, into);
    return;
  }
  if (!isRecord(view)) return;
  for (const [name, value] of Object.entries(view)) {
    if (DEFERRED_LISTS.includes(name) && Array.isArray(value)) {
      for (const row of value) {
        if (isRecord(row) && typeof row.expansionId === "string" && row.expansionId !== "" && row.body === undefined) {
          into.add(row.expansionId);
        }
      }
    }
    deferredExpansions(value, into);
  }
}

/**
 * The distinct prose strings of the tab's document: its declaration and
 * document record, the whole document, the context pages, every judgment of
 * the catalog, and every deferred row (each expansion read once).
 */
async function collectAssetStrings(session: CollectSession, options: CollectOptions = {}): Promise<Set<string>> {
  const { signal } = options;
  const check = (): void => {
    if (signal?.aborted === true) throw new TranslationError("translation-aborted");
    options.check?.();
  };
  check();
  const opened = session.snapshot().opened;
  if (opened === null) throw new TranslationError("translation-read-unavailable");
  const strings = collectStrings(opened);
  const expansions = new Set<string>();
  const take = (reply: FlowReply): void => {
    if (reply.status === "cancelled") throw new TranslationError("translation-aborted");
    if (reply.status !== "available") throw new TranslationError("translation-read-unavailable");
    collectStrings(reply.data, strings);
    deferredExpansions(reply.data, expansions);
  };
  const read = async (call: () => Promise<FlowReply>): Promise<void> => {
    check();
    const reply = await call();
    check();
    take(reply);
  };

  deferredExpansions(opened, expansions);
  await read(() => session.readAsset({ signal }));
  for (const page of CONTEXT_PAGES) await read(() => session.readAssetContext(page, { signal }));
  const asset = isRecord(opened.asset) ? opened.asset : {};
  const catalog = Array.isArray(asset.catalog) ? asset.catalog.filter(isRecord) : [];
  for (const row of catalog) {
    if (typeof row.id === "string" && row.id !== "") await read(() => session.readJudgment(row.id as string, { signal }));
  }
  const done = new Set<string>();
  for (;;) {
    const next = [...expansions].find((id) => !done.has(id));
    if (next === undefined) break;
    done.add(next);
    await read(() => session.readExpansion(next, { signal }));
  }
  return strings;
}

interface ProduceOptions extends CollectOptions {
  readonly session: CollectSession;
  readonly store: CopyStore;
  // The copy key (translationKey of the document and the target language).
  readonly key: string;
  readonly targetLang: string;
  readonly llm: () => LlmSettings;
  readonly fetch?: TranslateOptions["fetch"];
  readonly onCollecting?: () => void;
  readonly onProgress?: TranslateOptions["onProgress"];
}

/**
 * Collects, translates and stores a copy. Nothing to translate answers null;
 * a copy that could not be stored still comes back (`persisted` false).
 */
async function produceTranslation(options: ProduceOptions): Promise<LoadedCopy | null> {
  options.onCollecting?.();
  const strings = await collectAssetStrings(options.session, options);
  if (strings.size === 0) return null;
  const map = await translateStrings({
    strings,
    targetLang: options.targetLang,
    llm: options.llm,
    ...(options.signal ? { signal: options.signal } : {}),
    ...(options.fetch ? { fetch: options.fetch } : {}),
    ...(options.onProgress ? { onProgress: options.onProgress } : {}),
  });
  if (options.signal?.aborted === true) throw new TranslationError("translation-aborted");
  options.check?.();
  return saveTranslation(options.store, options.key, Object.fromEntries(map), options.targetLang, strings);
}

/**
 * A stored copy checked against the document as it reads now: the copy, or
 * "invalid" when it no longer covers the document; null when none is stored.
 */
async function validateStoredTranslation(
  options: CollectOptions & { readonly session: CollectSession; readonly store: CopyStore; readonly key: string },
): Promise<LoadedCopy | "invalid" | null> {
  if (!hasStoredTranslation(options.store, options.key)) return null;
  const strings = await collectAssetStrings(options.session, options);
  return loadTranslation(options.store, options.key, strings) ?? "invalid";
}

export { CONTEXT_PAGES, collectAssetStrings, produceTranslation, validateStoredTranslation };
export type { CollectOptions, CollectSession, ProduceOptions };
