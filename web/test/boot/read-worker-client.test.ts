import { afterEach, describe, expect, it, vi } from "vitest";
import { createPublicReadWorker, type WorkerPort } from "../../src/boot/read-worker-client";
import type { ReadLine } from "../../src/shared/read-line";

type Listener = (event: Event) => void;

/** A worker that records what the page posts and lets the test answer. */
class FakeWorker implements WorkerPort {
  readonly posted: { message: any; transfer: Transferable[] }[] = [];
  readonly listeners = new Map<string, Listener[]>();
  terminated = 0;
  throwOnPost = false;
  url: string | URL = "";
  options: WorkerOptions = {};

  postMessage(message: unknown, transfer: Transferable[]): void {
    if (this.throwOnPost) throw new DOMException("could not be cloned", "DataCloneError");
    this.posted.push({ message, transfer });
  }
  terminate(): void {
    this.terminated += 1;
  }
  addEventListener(type: string, listener: Listener): void {
    this.listeners.set(type, [...(this.listeners.get(type) ?? []), listener]);
  }
  emit(type: string, data?: unknown): void {
    const event = type === "message" ? new MessageEvent("message", { data }) : new Event(type);
    for (const listener of this.listeners.get(type) ?? []) listener(event);
  }
  calls(): any[] {
    return this.posted.map((p) => p.message).filter((m) => m.method !== "cancel");
  }
}

const POLICY = { fileBytes: 16_777_216, readBudgetBytes: 4_194_304, controlBudgetBytes: 4_096, permissionMs: 86_400_000 };
const FAILED = { status: "failed", error: { code: "reader.line-operation-failed" } };

function start(timeoutMs?: number): { worker: FakeWorker; started: Promise<ReadLine> } {
  const worker = new FakeWorker();
  const started = createPublicReadWorker("velm-reader://localhost/public-read-worker", {
    createWorker: (url, options) => {
      worker.url = url;
      worker.options = options;
      return worker;
    },
    ...(timeoutMs === undefined ? {} : { readyTimeoutMs: timeoutMs }),
  });
  return { worker, started };
}

async function ready(): Promise<{ worker: FakeWorker; source: ReadLine }> {
  const { worker, started } = start();
  worker.emit("message", { ready: true, policy: POLICY });
  return { worker, source: await started };
}

afterEach(() => {
  vi.useRealTimers();
});

describe("worker start", () => {
  it("starts a module worker with its name and answers a frozen source with the worker's policy", async () => {
    const { worker, source } = await ready();
    expect(worker.options).toEqual({ type: "module", name: "VELM Public Read" });
    expect(source).toMatchObject({ kind: "public-read", policy: POLICY, offMainThread: true });
    expect(Object.isFrozen(source)).toBe(true);
  });

  it("gives up after 8,000 ms without a ready message and terminates the worker", async () => {
    vi.useFakeTimers();
    const { worker, started } = start();
    const outcome = started.then(
      () => "started",
      (error: Error) => error.message,
    );
    await vi.advanceTimersByTimeAsync(7_999);
    expect(worker.terminated).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(await outcome).toBe("reader.public-worker-unavailable");
    expect(worker.terminated).toBe(1);
    // A ready message after the limit changes nothing.
    worker.emit("message", { ready: true, policy: POLICY });
    expect(worker.terminated).toBe(1);
  });

  it.each(["error", "messageerror"])("a %s event before ready fails the start at once", async (type) => {
    const { worker, started } = start();
    worker.emit(type);
    await expect(started).rejects.toThrow("reader.public-worker-unavailable");
    expect(worker.terminated).toBe(1);
  });

  it("ignores messages before the ready message", async () => {
    vi.useFakeTimers();
    const { worker, started } = start();
    worker.emit("message", { id: 1, result: { status: "available" } });
    worker.emit("message", { ready: "yes" });
    worker.emit("message", { ready: true, policy: POLICY });
    await expect(started).resolves.toMatchObject({ policy: POLICY });
    // The timer was cleared by the ready message.
    await vi.advanceTimersByTimeAsync(10_000);
    expect(worker.terminated).toBe(0);
  });
});

describe("calls", () => {
  it("posts each call with its own id, the options without signal and transfer, and the transfer list", async () => {
    const { worker, source } = await ready();
    const bytes = new Uint8Array([1, 2, 3]);
    const controller = new AbortController();
    void source.open({ name: "a.velm", bytes }, { permission: "explicit-file-selection", signal: controller.signal, transfer: [bytes.buffer] });
    void source.select("session:1", "judgment-rain", { budgetBytes: 10 });
    const [open, select] = worker.posted;
    expect(open!.message).toEqual({
      id: 1,
      method: "open",
      args: [{ name: "a.velm", bytes }],
      options: { permission: "explicit-file-selection" },
    });
    expect(open!.transfer).toEqual([bytes.buffer]);
    expect(select!.message).toEqual({ id: 2, method: "select", args: ["session:1", "judgment-rain"], options: { budgetBytes: 10 } });
  });

  it("matches answers to calls by id whatever their order", async () => {
    const { worker, source } = await ready();
    const first = source.catalog("session:1");
    const second = source.readAsset("session:1");
    worker.emit("message", { id: 2, result: { status: "available", data: "asset" } });
    worker.emit("message", { id: 1, result: { status: "available", data: "catalog" } });
    worker.emit("message", { id: 1, result: { status: "available", data: "late duplicate" } });
    await expect(first).resolves.toEqual({ status: "available", data: "catalog" });
    await expect(second).resolves.toEqual({ status: "available", data: "asset" });
  });

  it("answers cancelled without posting when the signal is already aborted", async () => {
    const { worker, source } = await ready();
    const controller = new AbortController();
    controller.abort();
    await expect(source.expand("session:1", "h", { signal: controller.signal })).resolves.toEqual({ status: "cancelled" });
    expect(worker.posted).toEqual([]);
  });

  it("an abort during a call posts a cancel for its id and still waits for the worker's answer", async () => {
    const { worker, source } = await ready();
    const controller = new AbortController();
    let settled = false;
    const call = source.catalog("session:1", { signal: controller.signal }).then((r) => {
      settled = true;
      return r;
    });
    controller.abort();
    expect(worker.posted.at(-1)!.message).toEqual({ id: 1, method: "cancel" });
    await Promise.resolve();
    expect(settled).toBe(false);
    worker.emit("message", { id: 1, result: { status: "cancelled" } });
    await expect(call).resolves.toEqual({ status: "cancelled" });
  });

  it("a call whose message cannot be posted answers the line failure", async () => {
    const { worker, source } = await ready();
    worker.throwOnPost = true;
    await expect(source.catalog("session:1")).resolves.toEqual(FAILED);
  });

  it("a worker error after ready fails every pending and later call and terminates the worker", async () => {
    const { worker, source } = await ready();
    const pending = [source.catalog("session:1"), source.select("session:1", "j")];
    worker.emit("error");
    await expect(Promise.all(pending)).resolves.toEqual([FAILED, FAILED]);
    await expect(source.readAsset("session:1")).resolves.toEqual(FAILED);
    expect(worker.terminated).toBe(1);
    expect(worker.calls()).toHaveLength(2);
  });

  it("dispose sends dispose, then terminates whatever the answer", async () => {
    const { worker, source } = await ready();
    const disposed = Promise.resolve(source.dispose());
    expect(worker.calls()).toEqual([{ id: 1, method: "dispose", args: [], options: {} }]);
    expect(worker.terminated).toBe(0);
    worker.emit("message", { id: 1, result: { status: "failed" } });
    await disposed;
    expect(worker.terminated).toBe(1);
    await expect(source.catalog("session:1")).resolves.toEqual(FAILED);
  });
});
