// The bounded history adapter. Reading positions are written to the browser
// history through it: only the newest write waits, at most 40 writes go out in
// any 10 seconds, an identical write is skipped, and a browser that refuses
// writes for being too frequent is given 10 seconds before the newest route is
// tried again.

interface HistoryWindow {
  readonly location: { readonly href: string; readonly hash: string };
  readonly history: {
    readonly state: unknown;
    pushState(state: unknown, title: string, url: string): void;
    replaceState(state: unknown, title: string, url: string): void;
  };
  addEventListener(type: "popstate", listener: () => void): void;
  removeEventListener(type: "popstate", listener: () => void): void;
}

interface NavigationOptions {
  readonly window?: HistoryWindow;
  readonly now?: () => number;
  readonly setTimer?: (run: () => void, ms: number) => unknown;
  readonly clearTimer?: (handle: unknown) => void;
  readonly onError?: (error: unknown) => void;
}

interface PendingWrite {
  readonly url: string;
  readonly state: unknown;
  readonly replace: boolean;
}

const WINDOW_MS = 10_000;
const BLOCK_MS = 10_001;
const MAX_WRITES = 40;
const RATE_LIMIT = /(pushState|replaceState)\(\)[\s\S]*more than \d+ times per \d+(\.\d+)? seconds/i;

function isHistoryRateLimit(error: unknown): boolean {
  if (typeof error !== "object" || error === null) return false;
  const { name, message } = error as { name?: unknown; message?: unknown };
  return name === "SecurityError" && typeof message === "string" && RATE_LIMIT.test(message);
}

function securityError(message: string): Error {
  if (typeof DOMException === "function") return new DOMException(message, "SecurityError");
  const error = new Error(message);
  error.name = "SecurityError";
  return error;
}

function clone<T>(value: T): T {
  return value === null || value === undefined ? value : structuredClone(value);
}

function createBrowserNavigation(options: NavigationOptions = {}) {
  const win = options.window ?? (globalThis.window as unknown as HistoryWindow);
  const now = options.now ?? (() => Date.now());
  const setTimer = options.setTimer ?? ((run: () => void, ms: number) => setTimeout(run, ms));
  const clearTimer = options.clearTimer ?? ((handle: unknown) => clearTimeout(handle as ReturnType<typeof setTimeout>));
  const onError =
    options.onError ??
    ((error: unknown) => {
      queueMicrotask(() => {
        throw error;
      });
    });

  const listeners = new Set<() => void>();
  let stamps: number[] = [];
  let pending: PendingWrite | null = null;
  let timer: unknown = null;
  let blockedUntil = 0;
  let disposed = false;
  let listening = false;

  function stopTimer(): void {
    if (timer !== null) clearTimer(timer);
    timer = null;
  }

  function schedule(ms: number): void {
    stopTimer();
    timer = setTimer(() => {
      timer = null;
      try {
        flush();
      } catch (error) {
        onError(error);
      }
    }, ms);
  }

  function flush(): void {
    if (pending === null || disposed) return;
    const time = now();
    stamps = stamps.filter((stamp) => time - stamp < WINDOW_MS);
    if (blockedUntil > time || stamps.length >= MAX_WRITES) {
      const oldest = stamps[0] ?? time;
      schedule(Math.max(0, blockedUntil - time, oldest + BLOCK_MS - time));
      return;
    }
    const write = pending;
    if (win.location.href === write.url && JSON.stringify(win.history.state ?? null) === JSON.stringify(write.state ?? null)) {
      pending = null;
      return;
    }
    try {
      if (write.replace) win.history.replaceState(write.state, "", write.url);
      else win.history.pushState(write.state, "", write.url);
    } catch (error) {
      if (isHistoryRateLimit(error)) {
        blockedUntil = time + BLOCK_MS;
        schedule(BLOCK_MS);
        return;
      }
      pending = null;
      throw error;
    }
    stamps.push(time);
    pending = null;
  }

  function read(): { hash: string; state: unknown } {
    if (pending !== null) return { hash: new URL(pending.url).hash, state: clone(pending.state) };
    return { hash: win.location.hash, state: clone(win.history.state) };
  }

  function write(route: string, state: unknown, replace = false): void {
    const base = new URL(win.location.href);
    const url = new URL(route, base);
    // Compared by scheme and host: a custom scheme's URL has an opaque origin.
    if (url.protocol !== base.protocol || url.host !== base.host) {
      pending = null;
      throw securityError("History route must have the same origin");
    }
    let copy: unknown;
    try {
      copy = clone(state);
    } catch (error) {
      pending = null;
      throw error;
    }
    if (copy === null || copy === undefined) {
      pending = { url: url.href, state: null, replace: true };
    } else {
      // A replace keeps a waiting push a push: its content changes, its boundary stays.
      pending = { url: url.href, state: copy, replace: pending !== null ? pending.replace && replace : replace };
    }
    stopTimer();
    flush();
    if (pending !== null && timer === null) schedule(0);
  }

  function onPopState(): void {
    pending = null;
    stopTimer();
    for (const listener of [...listeners]) listener();
  }

  function dispose(): void {
    pending = null;
    stopTimer();
    listeners.clear();
    if (listening) win.removeEventListener("popstate", onPopState);
    listening = false;
    disposed = true;
  }

  function subscribe(listener: () => void): () => void {
    disposed = false;
    listeners.add(listener);
    if (!listening) {
      win.addEventListener("popstate", onPopState);
      listening = true;
    }
    return () => {
      if (!listeners.delete(listener)) return;
      if (listeners.size === 0) dispose();
    };
  }

  return Object.freeze({ read, write, subscribe, dispose, isHistoryRateLimit });
}

type BrowserNavigation = ReturnType<typeof createBrowserNavigation>;

export { createBrowserNavigation, isHistoryRateLimit, type BrowserNavigation, type HistoryWindow, type NavigationOptions };
