// The page's account bridge over the account commands and the
// "reader://account" event. It keeps the latest snapshot, passes each newer
// one to its listeners and ends the native account flows on dispose.
import type { ShellEvent } from "./bridge";
import type { Invoke } from "./native-shell";

type Listen = (event: string, handler: (event: ShellEvent) => void) => () => void;

interface AccountSnapshot {
  readonly phase: string;
  readonly region?: unknown;
  readonly regions: readonly { readonly region: string; readonly configured: boolean }[];
  readonly user: { readonly id: string; readonly displayName?: string; readonly email?: string } | null;
  readonly expiresAt?: number;
  readonly error: { readonly code: string } | null;
  readonly revision: number;
  readonly [key: string]: unknown;
}

type AccountListener = (snapshot: AccountSnapshot) => void;

interface NativeAccount {
  snapshot(): AccountSnapshot;
  subscribe(listener: AccountListener): () => void;
  cancel(): void;
  dispose(): Promise<void>;
}

const ACCOUNT_EVENT = "reader://account";

function isSnapshot(value: unknown): value is AccountSnapshot {
  if (typeof value !== "object" || value === null) return false;
  const record = value as Record<string, unknown>;
  return (
    typeof record["phase"] === "string" &&
    typeof record["revision"] === "number" &&
    Number.isFinite(record["revision"]) &&
    Array.isArray(record["regions"]) &&
    (record["user"] === null || (typeof record["user"] === "object" && record["user"] !== undefined)) &&
    (record["error"] === null || (typeof record["error"] === "object" && record["error"] !== undefined))
  );
}

/** True when at least one account region is configured: the reader then offers the account. */
function hasConfiguredRegion(snapshot: AccountSnapshot): boolean {
  return snapshot.regions.some((entry) => typeof entry === "object" && entry !== null && entry.configured === true);
}

/**
 * Builds the bridge; throws when the page has no invoke or listen function or
 * when the first snapshot cannot be had.
 */
async function createNativeAccount(invoke: Invoke | undefined, listen: Listen | undefined): Promise<NativeAccount> {
  if (typeof invoke !== "function" || typeof listen !== "function") throw new Error("reader.account.native-unavailable");
  let latest: AccountSnapshot | null = null;
  let disposed = false;
  let disposing: Promise<void> | null = null;
  const listeners = new Set<AccountListener>();

  const accept = (candidate: unknown): boolean => {
    if (disposed || !isSnapshot(candidate)) return false;
    if (latest !== null) {
      if (candidate.revision < latest.revision) return false;
      if (JSON.stringify(candidate) === JSON.stringify(latest)) return false;
    }
    latest = Object.freeze({ ...candidate });
    return true;
  };

  const stop = listen(ACCOUNT_EVENT, (event) => {
    if (!accept(event.payload) || latest === null) return;
    const snapshot = latest;
    for (const listener of [...listeners]) {
      try {
        listener(snapshot);
      } catch (error) {
        console.warn("reader.account.listener-failed", error);
      }
    }
  });

  try {
    const first = await invoke("account_snapshot");
    if (!isSnapshot(first)) throw new Error("reader.account.native-unavailable");
    accept(first);
  } catch (error) {
    stop();
    throw error;
  }

  const current = (): AccountSnapshot => latest as AccountSnapshot;

  return Object.freeze({
    snapshot: current,
    subscribe(listener: AccountListener): () => void {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    cancel(): void {
      invoke("account_cancel").catch(() => undefined);
    },
    dispose(): Promise<void> {
      if (disposing !== null) return disposing;
      disposed = true;
      stop();
      listeners.clear();
      latest = Object.freeze({ ...current(), phase: "disposed", user: null, error: null });
      disposing = invoke("account_dispose").then(
        () => undefined,
        () => undefined,
      );
      return disposing;
    },
  });
}

export { createNativeAccount, hasConfiguredRegion, ACCOUNT_EVENT };
export type { NativeAccount, AccountSnapshot, AccountListener, Listen };
