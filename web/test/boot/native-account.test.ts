import { describe, expect, it, vi } from "vitest";
import type { ShellEvent } from "../../src/boot/bridge";
import { createNativeAccount, hasConfiguredRegion } from "../../src/boot/native-account";

const snapshot = (revision: number, extra: object = {}) => ({
  phase: "anonymous",
  region: "overseas",
  regions: [{ region: "overseas", configured: true }],
  user: null,
  error: null,
  revision,
  ...extra,
});

function fakeEvents() {
  const handlers = new Map<string, Set<(event: ShellEvent) => void>>();
  const listen = vi.fn((event: string, handler: (event: ShellEvent) => void) => {
    const set = handlers.get(event) ?? new Set();
    set.add(handler);
    handlers.set(event, set);
    return () => set.delete(handler);
  });
  const emit = (event: string, payload: unknown) => {
    for (const handler of handlers.get(event) ?? []) handler({ event, payload });
  };
  const count = (event: string) => handlers.get(event)?.size ?? 0;
  return { listen, emit, count };
}

describe("createNativeAccount", () => {
  it("fails without the bridge functions or without a first snapshot, and stops listening", async () => {
    const events = fakeEvents();
    await expect(createNativeAccount(undefined, events.listen)).rejects.toThrow();
    await expect(createNativeAccount(async () => ({}), undefined)).rejects.toThrow();
    const notFound = async (command: string) => {
      throw new Error(`Command ${command} not found`);
    };
    await expect(createNativeAccount(notFound, events.listen)).rejects.toThrow("Command account_snapshot not found");
    await expect(createNativeAccount(async () => ({ status: "denied" }), events.listen)).rejects.toThrow();
    expect(events.count("reader://account")).toBe(0);
  });

  it("passes on newer snapshots only", async () => {
    const events = fakeEvents();
    const account = await createNativeAccount(async () => snapshot(5), events.listen);
    const seen: number[] = [];
    const stop = account.subscribe((s) => seen.push(s.revision));
    events.emit("reader://account", snapshot(4, { phase: "authorizing" }));
    events.emit("reader://account", snapshot(5));
    events.emit("reader://account", snapshot(6, { phase: "authorizing" }));
    events.emit("reader://account", snapshot(6, { phase: "authorizing" }));
    events.emit("reader://account", { phase: 3 });
    expect(seen).toEqual([6]);
    expect(account.snapshot().phase).toBe("authorizing");
    stop();
    events.emit("reader://account", snapshot(7));
    expect(seen).toEqual([6]);
    expect(account.snapshot().revision).toBe(7);
  });

  it("disposes once: stops listening, marks the snapshot disposed and tells the native side", async () => {
    const events = fakeEvents();
    const invoke = vi.fn(async (command: string) => {
      if (command === "account_snapshot") return snapshot(1, { user: { id: "u" }, error: { code: "x" } });
      throw new Error(`Command ${command} not found`);
    });
    const account = await createNativeAccount(invoke, events.listen);
    const first = account.dispose();
    expect(account.dispose()).toBe(first);
    await first;
    expect(account.snapshot()).toMatchObject({ phase: "disposed", user: null, error: null, revision: 1 });
    expect(invoke.mock.calls.filter(([c]) => c === "account_dispose")).toHaveLength(1);
    events.emit("reader://account", snapshot(9));
    expect(account.snapshot().phase).toBe("disposed");
    expect(events.count("reader://account")).toBe(0);
    account.cancel();
    expect(invoke).toHaveBeenLastCalledWith("account_cancel");
  });

  it("counts a region as offered only when configured", () => {
    expect(hasConfiguredRegion(snapshot(1))).toBe(true);
    expect(hasConfiguredRegion(snapshot(1, { regions: [{ region: "domestic", configured: false }] }))).toBe(false);
    expect(hasConfiguredRegion(snapshot(1, { regions: [] }))).toBe(false);
  });
});
