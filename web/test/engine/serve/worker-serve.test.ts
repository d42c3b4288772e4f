import { MessageChannel, type MessagePort } from "node:worker_threads";
import { describe, expect, it } from "vitest";
import { createPublicReadWorker, type WorkerPort } from "../../../src/boot/read-worker-client";
import { createPublicReadSource } from "../../../src/engine/serve/public-read";
import { serveReadSource } from "../../../src/engine/serve/worker-serve";
import type { Outcome, ReadLine } from "../../../src/shared/read-line";
import { writePayloadDocument } from "../../../../tools/velm-writer/payload-document";
import { samplePayload } from "../../../../tools/velm-writer/sample-payload";

type Json = Record<string, any>;

const FAILED = { status: "failed", error: { code: "reader.line-operation-failed" } };

interface Sent {
  readonly message: any;
  readonly transfer: Transferable[];
}

/** A source whose methods answer what the test sets and remember their arguments. */
function fakeSource(overrides: Partial<Record<keyof ReadLine, unknown>> = {}): { source: ReadLine; seen: Map<string, unknown[]> } {
  const seen = new Map<string, unknown[]>();
  const method =
    (name: string) =>
    async (...args: unknown[]): Promise<Outcome> => {
      seen.set(name, args);
      return { status: "available", data: name };
    };
  const source = {
    kind: "public-read",
    policy: { fileBytes: 16_777_216 },
    open: method("open"),
    catalog: method("catalog"),
    select: method("select"),
    readAsset: method("readAsset"),
    expand: method("expand"),
    exportOriginal: method("exportOriginal"),
    close: method("close"),
    dispose: method("dispose"),
    ...overrides,
  } as ReadLine;
  return { source, seen };
}

function serve(source: ReadLine): { sent: Sent[]; handle: (message: unknown) => Promise<void> } {
  const sent: Sent[] = [];
  const handle = serveReadSource(source, (message, transfer) => sent.push({ message, transfer }));
  return { sent, handle };
}

describe("worker message handling", () => {
  it("posts the ready message with the source's policy before anything else", () => {
    const { sent } = serve(fakeSource().source);
    expect(sent).toEqual([{ message: { ready: true, policy: { fileBytes: 16_777_216 } }, transfer: [] }]);
  });

  it("calls the method with the message's arguments and the options plus a signal, and posts its result", async () => {
    const { source, seen } = fakeSource();
    const { sent, handle } = serve(source);
    await handle({ id: 7, method: "select", args: ["session:1", "judgment-rain"], options: { budgetBytes: 9 } });
    const [sessionId, judgmentId, options] = seen.get("select") as [string, string, Json];
    expect([sessionId, judgmentId, options.budgetBytes]).toEqual(["session:1", "judgment-rain", 9]);
    expect(options.signal).toBeInstanceOf(AbortSignal);
    expect(sent.at(-1)).toEqual({ message: { id: 7, result: { status: "available", data: "select" } }, transfer: [] });
  });

  it("hands an opened file's bytes over to the source, whatever the message says, and no other call's", async () => {
    const { source, seen } = fakeSource();
    const { handle } = serve(source);
    const bytes = new Uint8Array([1, 2, 3]);
    await handle({ id: 1, method: "open", args: [{ bytes, name: "a.velm" }], options: { permission: "p", bytesHandedOver: false } });
    await handle({ id: 2, method: "catalog", args: ["session:1"], options: { bytesHandedOver: true } });
    const [file, openOptions] = seen.get("open") as [Json, Json];
    expect(file.bytes).toBe(bytes);
    expect([openOptions.permission, openOptions.bytesHandedOver]).toEqual(["p", true]);
    expect((seen.get("catalog") as [string, Json])[1].bytesHandedOver).toBe(false);
  });

  it("ignores unknown methods and malformed messages without a reply", async () => {
    const { source, seen } = fakeSource();
    const { sent, handle } = serve(source);
    for (const message of [{ id: 1, method: "readCatalogEnvelope", args: [] }, { id: 2, method: "constructor" }, { method: "open" }, "open", null]) {
      await handle(message);
    }
    expect(sent).toHaveLength(1);
    expect(seen.size).toBe(0);
  });

  it("a method that raises answers the line failure", async () => {
    const { source } = fakeSource({
      catalog: async () => {
        throw new Error("boom");
      },
    });
    const { sent, handle } = serve(source);
    await handle({ id: 3, method: "catalog", args: ["session:1"], options: {} });
    expect(sent.at(-1)!.message).toEqual({ id: 3, result: FAILED });
  });

  it("cancel aborts the signal of the call with that id only; calls answer in the order they finish", async () => {
    let release: () => void = () => {};
    const signals: AbortSignal[] = [];
    const { source } = fakeSource({
      expand: (_s: string, _h: string, options: { signal: AbortSignal }) => {
        signals.push(options.signal);
        return new Promise<Outcome>((resolve) => {
          release = () => resolve({ status: options.signal.aborted ? "cancelled" : "available" });
        });
      },
    });
    const { sent, handle } = serve(source);
    const slow = handle({ id: 1, method: "expand", args: ["session:1", "h1"], options: {} });
    await handle({ id: 2, method: "catalog", args: ["session:1"], options: {} });
    await handle({ id: 1, method: "cancel" });
    expect(signals[0]!.aborted).toBe(true);
    release();
    await slow;
    expect(sent.slice(1).map((s) => s.message)).toEqual([
      { id: 2, result: { status: "available", data: "catalog" } },
      { id: 1, result: { status: "cancelled" } },
    ]);
  });

  it("transfers an exported original's buffer only when the bytes cover it whole", async () => {
    const whole = new Uint8Array([1, 2, 3]);
    const part = new Uint8Array(new ArrayBuffer(8), 2, 3);
    let answer = whole;
    const { source } = fakeSource({
      exportOriginal: async () => ({ status: "available", data: { name: "a.velm", bytes: answer, sha256: "00" } }),
    });
    const { sent, handle } = serve(source);
    await handle({ id: 1, method: "exportOriginal", args: ["session:1"], options: {} });
    expect(sent.at(-1)!.transfer).toEqual([whole.buffer]);
    answer = part;
    await handle({ id: 2, method: "exportOriginal", args: ["session:1"], options: {} });
    expect(sent.at(-1)!.transfer).toEqual([]);
  });
});

/** The page's client and the worker's loop joined by a real message channel, which clones and transfers. */
function channelWorker(source: ReadLine): { client: Promise<ReadLine>; ports: [MessagePort, MessagePort] } {
  const { port1, port2 } = new MessageChannel();
  const handle = serveReadSource(source, (message, transfer) => port2.postMessage(message, transfer as never));
  port2.on("message", (data) => void handle(data));
  const worker: WorkerPort = {
    postMessage: (message, transfer) => port1.postMessage(message, transfer as never),
    terminate: () => {
      port1.close();
    },
    addEventListener: (type, listener) => {
      if (type === "message") port1.on("message", (data) => listener(new MessageEvent("message", { data })));
    },
  };
  return { client: createPublicReadWorker("unused", { createWorker: () => worker }), ports: [port1, port2] };
}

describe("engine across a message channel", () => {
  it("opens a writer document in the engine, reads its catalog and brings the original back", async () => {
    const { client, ports } = channelWorker(createPublicReadSource({ policy: { fileBytes: 16_777_216 } }) as unknown as ReadLine);
    try {
      const source = await client;
      expect((source.policy as Json).fileBytes).toBe(16_777_216);
      const bytes = writePayloadDocument(samplePayload()).bytes;
      const copy = bytes.slice();
      const opened = (await source.open(
        { name: "weather.velm", bytes: copy },
        { permission: "explicit-file-selection", transfer: [copy.buffer] },
      )) as Json;
      expect(opened.status).toBe("available");
      expect(copy.byteLength).toBe(0);
      const sessionId = opened.data.sessionId as string;
      const catalog = (await source.catalog(sessionId)) as Json;
      expect(catalog.data.map((item: Json) => item.id)).toEqual(["judgment-rain", "judgment-umbrella"]);
      const exported = (await source.exportOriginal(sessionId)) as Json;
      expect(exported.status).toBe("available");
      expect(exported.data.bytes).toEqual(bytes);
      // The page's confirmation of the session crosses the channel, and turns to the refusal once it is closed.
      await expect(source.confirmSession!(sessionId)).resolves.toEqual({ status: "available", data: null });
      await expect(source.close(sessionId)).resolves.toEqual({ status: "available" });
      expect(((await source.confirmSession!(sessionId)) as Json).error.code).toBe("reader.session-closed");
    } finally {
      ports[0].close();
      ports[1].close();
    }
  });
});
