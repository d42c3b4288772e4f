import { afterEach, describe, expect, it, vi } from "vitest";
import { startNativeReadSource, startPublicReadEngine } from "../../src/boot/read-engine-start";
import type { WorkerPort } from "../../src/boot/read-worker-client";

type Listener = (event: Event) => void;

/** A worker that posts the ready message only when told to. */
function worker(readyPolicy: unknown | null) {
  const started: string[] = [];
  let terminated = 0;
  const createWorker = (url: string | URL): WorkerPort => {
    started.push(String(url));
    const listeners: Listener[] = [];
    if (readyPolicy !== null) {
      queueMicrotask(() => listeners.forEach((l) => l(new MessageEvent("message", { data: { ready: true, policy: readyPolicy } }))));
    }
    return {
      postMessage: () => {},
      terminate: () => {
        terminated += 1;
      },
      addEventListener: (type, listener) => {
        if (type === "message") listeners.push(listener);
      },
    };
  };
  return { createWorker, started, terminated: () => terminated };
}

const BASE = "velm-reader://localhost/index.html";
const inPage = { kind: "public-read", policy: { fileBytes: 16_777_216 }, offMainThread: false };

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("engine start-up", () => {
  it("uses the worker beside the document when it reports ready", async () => {
    const w = worker({ fileBytes: 16_777_216 });
    const importModule = vi.fn();
    const engine = await startPublicReadEngine({ baseUrl: BASE, createWorker: w.createWorker, importModule });
    expect(w.started).toEqual(["velm-reader://localhost/public-read-worker"]);
    expect(engine.offMainThread).toBe(true);
    expect(importModule).not.toHaveBeenCalled();
  });

  it("falls back to the engine module in the page when the worker stays silent for 8 s", async () => {
    vi.useFakeTimers();
    const w = worker(null);
    const create = vi.fn(() => inPage);
    const importModule = vi.fn(async () => ({ createPublicReadSource: create }));
    const started = startPublicReadEngine({ baseUrl: BASE, createWorker: w.createWorker, importModule });
    await vi.advanceTimersByTimeAsync(8_000);
    await expect(started).resolves.toBe(inPage);
    expect(w.terminated()).toBe(1);
    expect(importModule).toHaveBeenCalledWith("velm-reader://localhost/public-read");
    expect(create).toHaveBeenCalledWith({ policy: { fileBytes: 16_777_216 } });
  });

  it("builds the native read source without a grammar line when its module does not ship", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const w = worker({ fileBytes: 1 });
    const importModule = vi.fn(async (url: string) => {
      throw new Error(`Failed to fetch ${url}`);
    });
    const invoke = vi.fn(async () => null);
    const created = await startNativeReadSource(invoke, { baseUrl: BASE, createWorker: w.createWorker, importModule });
    expect(created.status).toBe("available");
    if (created.status !== "available") return;
    expect(created.data.lines).toEqual(["public-read"]);
    expect(created.data.policy).toEqual({ fileBytes: 1 });
    await expect(created.data.open({ selectionId: "s" }, { permission: "explicit-file-selection" })).resolves.toMatchObject({
      error: { code: "reader.native-operation-failed" },
    });
    expect(invoke).toHaveBeenCalledWith("claim_selection_bytes", { selectionId: "s" });
    expect(warn).toHaveBeenCalledWith("grammar.2 read line unavailable:", "Failed to fetch velm-reader://localhost/grammar2-read");
  });
});
