import { describe, expect, it } from "vitest";
import { createNativeReadSource, type NativeReadSource } from "../../src/boot/native-read-source";
import type { CallOptions, OpenedFile, Outcome, ReadLine } from "../../src/shared/read-line";

type Json = Record<string, any>;

const GRANT = { permission: "explicit-file-selection" };
const DOCUMENT = new Uint8Array([0x50, 0x4b, 3, 4, 9, 9]);
const NATIVE_FAILED = { status: "failed", error: { code: "reader.native-operation-failed", message: "原生文件操作未完成。" } };
const IDENTITY = { status: "denied", error: { code: "reader.native-identity-required" } };

/** A claim frame: u32 little-endian header length, header JSON, then the document. */
function frame(header: unknown, body: Uint8Array = new Uint8Array()): ArrayBuffer {
  const text = new TextEncoder().encode(JSON.stringify(header));
  const out = new Uint8Array(4 + text.length + body.length);
  new DataView(out.buffer).setUint32(0, text.length, true);
  out.set(text, 4);
  out.set(body, 4 + text.length);
  return out.buffer;
}

function claimed(nativeSessionId = "native-1", body = DOCUMENT): ArrayBuffer {
  return frame({ name: "weather.velm", nativeSessionId, status: "available" }, body);
}

type Handler = (args: Json | undefined) => unknown;

/** A native side that records every command and answers from a table. */
function nativeSide(handlers: Record<string, Handler> = {}) {
  const calls: [string, Json | undefined][] = [];
  let claims = 0;
  const defaults: Record<string, Handler> = {
    claim_selection_bytes: () => claimed(`native-${++claims}`),
    release_session: () => ({ status: "available" }),
    prepare_export: () => ({ status: "available", data: { exportId: "export-1" } }),
    save_original: () => ({ status: "available", data: { saved: true } }),
    reader_dispose: () => ({ status: "available" }),
    get_session_local_path: () => ({ status: "available", data: { path: "/tmp/x.velm" } }),
    record_local_asset_open: () => ({ status: "available" }),
  };
  const invoke = async (command: string, args?: Record<string, unknown>): Promise<unknown> => {
    calls.push([command, args as Json | undefined]);
    const handler = handlers[command] ?? defaults[command];
    if (handler === undefined) throw new Error(`unknown command ${command}`);
    return handler(args as Json | undefined);
  };
  const named = (command: string) => calls.filter(([c]) => c === command).map(([, a]) => a);
  return { invoke, calls, named };
}

interface FakeLine extends ReadLine {
  readonly opened: { file: OpenedFile; options: CallOptions }[];
  readonly closed: string[];
  disposed: number;
}

/** A read line whose open answers what `answer` gives; every other call echoes itself. */
function line(kind: string, answer: (file: OpenedFile, options: CallOptions) => Outcome | Promise<Outcome>, extra: Partial<ReadLine> = {}): FakeLine {
  const self: FakeLine = {
    kind,
    policy: { fileBytes: 16_777_216 },
    opened: [],
    closed: [],
    disposed: 0,
    open: async (file, options = {}) => {
      self.opened.push({ file, options });
      return answer(file, options);
    },
    catalog: async (id, options) => ({ status: "available", data: { call: "catalog", id, options } }),
    select: async (id, judgmentId) => ({ status: "available", data: { call: "select", id, judgmentId } }),
    readAsset: async (id) => ({ status: "available", data: { call: "readAsset", id } }),
    expand: async (id, expansionId) => ({ status: "available", data: { call: "expand", id, expansionId } }),
    exportOriginal: async () => ({ status: "available", data: { name: "weather.velm", bytes: DOCUMENT.slice(), sha256: "ab" } }),
    close: async (id) => {
      self.closed.push(id);
      return { status: "available" };
    },
    dispose: () => {
      self.disposed += 1;
    },
    ...extra,
  };
  return self;
}

const accepts = (innerId = "session:inner") => () => ({ status: "available", data: { sessionId: innerId, asset: { title: "Weather" } } });
const refuses = (code: string) => () => ({ status: "failed", error: { code, reason: "because" } });

function build(engine: FakeLine, native = nativeSide(), grammar?: FakeLine, preferBinaryClaim = true): NativeReadSource {
  const created = createNativeReadSource({
    invoke: native.invoke,
    createPublicReadSource: () => engine,
    ...(grammar ? { createGrammar2ReadSource: () => grammar } : {}),
    preferBinaryClaim,
  });
  if (created.status !== "available") throw new Error("unavailable");
  return created.data;
}

async function openedSession(source: NativeReadSource, options: CallOptions = {}): Promise<string> {
  const answer = (await source.open({ name: "x", selectionId: "selection-1" }, { ...GRANT, ...options })) as Json;
  if (answer.status !== "available") throw new Error(JSON.stringify(answer));
  return answer.data.sessionId;
}

describe("creation", () => {
  it("is unavailable without an engine factory", () => {
    expect(createNativeReadSource({ invoke: async () => null })).toEqual({ status: "unavailable" });
  });

  it("declares the grammar line before the engine line and describes both", () => {
    const engine = line("public-read", accepts());
    const grammar = { ...line("grammar", accepts()), line: "grammar.2b", development: true, binding: { v: 1 } };
    const source = build(engine, nativeSide(), grammar);
    expect(source.kind).toBe("public-read-native");
    expect(source.policy).toBe(engine.policy);
    expect(source.lines).toEqual(["grammar.2b", "public-read"]);
    expect(source.binding).toEqual({
      lines: [
        { line: "grammar.2b", kind: "grammar", development: true, binding: { v: 1 } },
        { line: "public-read", kind: "public-read", development: false },
      ],
    });
    expect(Object.isFrozen(source)).toBe(true);
  });
});

describe("opening", () => {
  it("claims by frame, hands the engine the frame's bytes and answers a session of its own", async () => {
    const native = nativeSide();
    const engine = line("public-read", accepts("session:engine"));
    const source = build(engine, native);
    const answer = (await source.open({ name: "x", selectionId: "selection-1" }, GRANT)) as Json;
    expect(native.named("claim_selection_bytes")).toEqual([{ selectionId: "selection-1" }]);
    expect(answer.status).toBe("available");
    expect(answer.data.sessionId).toMatch(/^session:[0-9a-f-]{36}$/);
    expect(answer.data.sessionId).not.toBe("session:engine");
    const attempts = [{ line: "public-read", status: "available", code: null, reason: null }];
    expect(answer.data).toMatchObject({ line: "public-read", attempts, offMainThread: false });
    expect(answer.data.asset).toEqual({ title: "Weather", readLine: "public-read", readLineAttempts: attempts });
    const { file, options } = engine.opened[0]!;
    expect(file.name).toBe("weather.velm");
    expect([...file.bytes]).toEqual([...DOCUMENT]);
    expect(options.permission).toBe("explicit-file-selection");
    expect(options.signal).toBeInstanceOf(AbortSignal);
    expect(options.transfer).toBeUndefined();
    // The lease now belongs to the session: nothing is released yet.
    expect(native.named("release_session")).toEqual([]);
    await expect(source.catalog(answer.data.sessionId)).resolves.toMatchObject({ data: { call: "catalog", id: "session:engine" } });
  });

  it("gives a line off the main thread its own copy and transfers that copy's buffer", async () => {
    const engine = { ...line("public-read", accepts()), offMainThread: true };
    const source = build(engine);
    const answer = (await source.open({ selectionId: "selection-1" }, GRANT)) as Json;
    expect(answer.data.offMainThread).toBe(true);
    const { file, options } = engine.opened[0]!;
    expect(options.transfer).toEqual([file.bytes.buffer]);
    expect(file.bytes.byteOffset).toBe(0);
    expect(file.bytes.buffer.byteLength).toBe(DOCUMENT.length);
  });

  it("reads the JSON twin's base64 bytes when frames are not preferred", async () => {
    const native = nativeSide({
      claim_selection: () => ({ status: "available", data: { name: "n.velm", nativeSessionId: "native-j", bytesBase64: "UEsDBAkJ" } }),
    });
    const engine = line("public-read", accepts());
    const source = build(engine, native, undefined, false);
    await openedSession(source);
    expect([...engine.opened[0]!.file.bytes]).toEqual([...DOCUMENT]);
    expect(native.named("claim_selection_bytes")).toEqual([]);
  });

  it.each([
    ["a denial in the frame header", () => frame({ error: { code: "reader.native-selection-unavailable" }, status: "denied" }), { status: "denied", error: { code: "reader.native-selection-unavailable" } }],
    ["a refused caller's frame", () => frame({ status: "denied" }), { status: "denied" }],
    ["a frame whose header length points past its end", () => new Uint8Array([200, 0, 0, 0, 123]).buffer, NATIVE_FAILED],
    ["a rejected command", () => { throw new Error("missing selectionId"); }, NATIVE_FAILED],
  ])("%s answers without trying a line or releasing anything", async (_name, reply, expected) => {
    const native = nativeSide({ claim_selection_bytes: reply });
    const engine = line("public-read", accepts());
    const answer = await build(engine, native).open({ selectionId: "selection-1" }, GRANT);
    expect(answer).toEqual(expected);
    expect(engine.opened).toEqual([]);
    expect(native.named("release_session")).toEqual([]);
  });

  it("an available claim whose bytes cannot be decoded fails and releases its session", async () => {
    const native = nativeSide({
      claim_selection: () => ({ status: "available", data: { name: "n", nativeSessionId: "native-b", bytesBase64: "not base64!" } }),
    });
    const answer = await build(line("public-read", accepts()), native, undefined, false).open({ selectionId: "s" }, GRANT);
    expect(answer).toEqual(NATIVE_FAILED);
    expect(native.named("release_session")).toEqual([{ nativeSessionId: "native-b" }]);
  });

  it.each([
    ["no selection id", { name: "x" }, GRANT],
    ["a numeric selection id", { selectionId: 4 }, GRANT],
    ["another permission", { selectionId: "s" }, { permission: "drop" }],
  ])("%s requires identity and claims nothing", async (_name, file, options) => {
    const native = nativeSide();
    await expect(build(line("public-read", accepts()), native).open(file as never, options)).resolves.toEqual(IDENTITY);
    expect(native.calls).toEqual([]);
  });

  it("two opens back to back: the first is cancelled and its native session released, the second opens", async () => {
    const native = nativeSide();
    const source = build(line("public-read", accepts()), native);
    const first = source.open({ selectionId: "a" }, GRANT);
    const second = source.open({ selectionId: "b" }, GRANT);
    const [one, two] = (await Promise.all([first, second])) as Json[];
    expect(one).toEqual({ status: "cancelled" });
    expect(two!.status).toBe("available");
    expect(native.named("release_session")).toEqual([{ nativeSessionId: "native-1" }]);
  });

  it("an abort while the engine admits closes the engine's session, answers cancelled and releases once", async () => {
    const native = nativeSide();
    const controller = new AbortController();
    const engine = line("public-read", () => {
      controller.abort();
      return accepts("session:late")();
    });
    const answer = await build(engine, native).open({ selectionId: "s" }, { ...GRANT, signal: controller.signal });
    expect(answer).toEqual({ status: "cancelled" });
    expect(engine.closed).toEqual(["session:late"]);
    await Promise.resolve();
    expect(native.named("release_session")).toEqual([{ nativeSessionId: "native-1" }]);
  });

  it("tries the lines in order: a raising grammar line is recorded and the engine still reads", async () => {
    const grammar = line("grammar", () => {
      throw new Error("no");
    });
    const source = build(line("public-read", accepts()), nativeSide(), grammar);
    const answer = (await source.open({ selectionId: "s" }, GRANT)) as Json;
    expect(answer.data.attempts).toEqual([
      { line: "grammar.2", status: "failed", code: "reader.line-operation-failed", reason: null },
      { line: "public-read", status: "available", code: null, reason: null },
    ]);
  });

  it("a denial from a line ends the offer with its attempts", async () => {
    const engine = line("public-read", accepts());
    const grammar = line("grammar", () => ({ status: "denied", error: { code: "reader.permission-unavailable" } }));
    const native = nativeSide();
    const answer = (await build(engine, native, grammar).open({ selectionId: "s" }, GRANT)) as Json;
    expect(answer).toMatchObject({ status: "denied", attempts: [{ line: "grammar.2", status: "denied", code: "reader.permission-unavailable" }] });
    expect(engine.opened).toEqual([]);
    expect(native.named("release_session")).toEqual([{ nativeSessionId: "native-1" }]);
  });

  // The claimed frame's buffer is let go (detached) once a line off the main
  // thread has its own copy; refused, or read on the main thread, it is kept.
  it.each([
    ["an accepting line off the main thread", true, accepts(), [0]],
    ["a refusing line off the main thread", true, refuses("READ_CORE_INVALID"), []],
    ["an accepting line on the main thread", false, accepts(), []],
  ])("the claimed frame after %s", async (_name, offMainThread, answer, expected) => {
    const frameBuffer = claimed("native-t");
    const transfers: number[] = [];
    Object.defineProperty(frameBuffer, "transfer", {
      value: (length: number) => {
        transfers.push(length);
        return new ArrayBuffer(length);
      },
    });
    const engine = { ...line("public-read", answer), offMainThread };
    const source = build(engine, nativeSide({ claim_selection_bytes: () => frameBuffer }));
    const opened = (await source.open({ selectionId: "s" }, GRANT)) as Json;
    expect(transfers).toEqual(expected);
    if (opened.status === "failed") expect([...opened.error.bytes]).toEqual([...DOCUMENT]);
    else expect([...engine.opened[0]!.file.bytes]).toEqual([...DOCUMENT]);
  });

  it("a document no line reads fails with the bytes and one attempt per line, and is released", async () => {
    const native = nativeSide();
    const source = build(line("public-read", refuses("READ_CORE_INVALID")), native, line("grammar", refuses("grammar.unsupported")));
    const answer = (await source.open({ selectionId: "s" }, GRANT)) as Json;
    expect(answer.status).toBe("failed");
    expect(answer.error.code).toBe("reader.no-supported-line");
    expect([...answer.error.bytes]).toEqual([...DOCUMENT]);
    expect(answer.error.attempts).toEqual([
      { line: "grammar.2", status: "failed", code: "grammar.unsupported", reason: "because" },
      { line: "public-read", status: "failed", code: "READ_CORE_INVALID", reason: "because" },
    ]);
    expect(native.named("release_session")).toEqual([{ nativeSessionId: "native-1" }]);
  });

  it.each([
    ["the engine's reason wins", "引擎拒绝（诊断代码：SECTION_DIGEST）", "另一读取线拒绝（诊断代码：grammar.unsupported）", "引擎拒绝（诊断代码：SECTION_DIGEST）"],
    ["another line's reason when the engine gives none", undefined, "另一读取线拒绝（诊断代码：grammar.unsupported）", "另一读取线拒绝（诊断代码：grammar.unsupported）"],
    ["the general text when no line says why", undefined, undefined, "这份文件没有任何一条已声明读取线能够读取。"],
  ])("a refused document says why: %s", async (_name, engineMessage, grammarMessage, shown) => {
    const refusing = (code: string, message: string | undefined) => () => ({ status: "failed", error: { code, ...(message === undefined ? {} : { message }) } });
    const source = build(line("public-read", refusing("SECTION_DIGEST", engineMessage)), nativeSide(), line("grammar", refusing("grammar.unsupported", grammarMessage)));
    const answer = (await source.open({ selectionId: "s" }, GRANT)) as Json;
    expect(answer.error).toMatchObject({ code: "reader.no-supported-line", message: shown });
  });
});

describe("sessions", () => {
  it("requests to an unknown session are unavailable; specimen profiles need a line that offers them", async () => {
    const source = build(line("public-read", accepts()));
    await expect(source.select("session:nope", "j")).resolves.toEqual({ status: "unavailable", error: { code: "reader.session-unavailable" } });
    const id = await openedSession(source);
    await expect(source.readSpecimenProfiles(id, [])).resolves.toEqual({ status: "unavailable" });
  });

  it("close closes the line's session and releases the lease once; an unknown id is still available", async () => {
    const native = nativeSide();
    const engine = line("public-read", accepts("session:inner"));
    const source = build(engine, native);
    const id = await openedSession(source);
    await expect(source.close(id)).resolves.toEqual({ status: "available" });
    await expect(source.close(id)).resolves.toEqual({ status: "available" });
    await expect(source.close("session:unknown")).resolves.toEqual({ status: "available" });
    expect(engine.closed).toEqual(["session:inner"]);
    expect(native.named("release_session")).toEqual([{ nativeSessionId: "native-1" }]);
    await expect(source.readAsset(id)).resolves.toMatchObject({ error: { code: "reader.session-unavailable" } });
  });

  it("confirms a session through the line's own call, or by a whole-asset read whose model is dropped", async () => {
    const confirmed: string[] = [];
    const engine = line("public-read", accepts("session:inner"), {
      confirmSession: async (id) => (confirmed.push(id), { status: "denied", error: { code: "reader.permission-unavailable" } }),
    });
    const source = build(engine);
    const id = await openedSession(source);
    await expect(source.confirmSession(id)).resolves.toEqual({ status: "denied", error: { code: "reader.permission-unavailable" } });
    expect(confirmed).toEqual(["session:inner"]);

    const older = build(line("public-read", accepts("session:old")));
    const oldId = await openedSession(older);
    await expect(older.confirmSession(oldId)).resolves.toEqual({ status: "available", data: null });
    const refusing = build(line("public-read", accepts(), { readAsset: async () => ({ status: "denied", error: { code: "reader.x" } }) }));
    await expect(refusing.confirmSession(await openedSession(refusing))).resolves.toEqual({ status: "denied", error: { code: "reader.x" } });
    await older.close(oldId);
    await expect(older.confirmSession(oldId)).resolves.toEqual({ status: "unavailable", error: { code: "reader.session-unavailable" } });
  });

  it("an abort of the opening signal after the open closes the session", async () => {
    const native = nativeSide();
    const engine = line("public-read", accepts("session:inner"));
    const controller = new AbortController();
    await openedSession(build(engine, native), { signal: controller.signal });
    controller.abort();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(engine.closed).toEqual(["session:inner"]);
    expect(native.named("release_session")).toEqual([{ nativeSessionId: "native-1" }]);
  });

  it("routes local paths and bookshelf records with the session's native id", async () => {
    const native = nativeSide();
    const source = build(line("public-read", accepts()), native);
    const id = await openedSession(source);
    await source.getLocalPath(id);
    await expect(source.getLocalPath("session:unknown")).resolves.toEqual({ status: "unavailable" });
    await source.recordLocalAsset(id, { sampleSlug: "weather", title: "" });
    await source.recordLocalAsset(42, { title: "T" });
    expect(native.named("get_session_local_path")).toEqual([{ nativeSessionId: "native-1" }]);
    expect(native.named("record_local_asset_open")).toEqual([
      { nativeSessionId: "native-1", sampleSlug: "weather", title: null },
      { nativeSessionId: null, sampleSlug: null, title: "T" },
    ]);
  });
});

describe("export and save", () => {
  it("saves an exported original once through prepare_export and save_original", async () => {
    const native = nativeSide();
    const source = build(line("public-read", accepts()), native);
    const id = await openedSession(source);
    const exported = (await source.exportOriginal(id)) as Json;
    expect(exported.status).toBe("available");
    await expect(source.saveOriginal(exported.data)).resolves.toEqual({ status: "available", data: { saved: true } });
    expect(native.named("prepare_export")).toEqual([{ nativeSessionId: "native-1" }]);
    expect(native.named("save_original")).toEqual([{ exportId: "export-1" }]);
    await expect(source.saveOriginal(exported.data)).resolves.toEqual(IDENTITY);
    await expect(source.saveOriginal({ name: "forged" })).resolves.toEqual(IDENTITY);
    expect(native.named("save_original")).toHaveLength(1);
  });

  it("a session closed while the export is prepared releases and answers cancelled", async () => {
    let closeNow: () => Promise<unknown> = async () => null;
    const native = nativeSide({
      prepare_export: async () => {
        await closeNow();
        return { status: "available", data: { exportId: "export-1" } };
      },
    });
    const source = build(line("public-read", accepts()), native);
    const id = await openedSession(source);
    const exported = (await source.exportOriginal(id)) as Json;
    closeNow = () => source.close(id);
    await expect(source.saveOriginal(exported.data)).resolves.toEqual({ status: "cancelled" });
    expect(native.named("save_original")).toEqual([]);
    expect(native.named("release_session")).toEqual([{ nativeSessionId: "native-1" }]);
  });

  it("exporting from an unknown session requires identity", async () => {
    await expect(build(line("public-read", accepts())).exportOriginal("session:none")).resolves.toEqual(IDENTITY);
  });
});

describe("dispose", () => {
  it("closes every session, disposes every line, sends reader_dispose once, and then cancels everything", async () => {
    const native = nativeSide();
    const engine = line("public-read", accepts("session:inner"));
    const grammar = line("grammar", refuses("grammar.unsupported"));
    const source = build(engine, native, grammar);
    const id = await openedSession(source);
    await Promise.all([source.dispose(), source.dispose()]);
    await source.dispose();
    expect(native.named("reader_dispose")).toHaveLength(1);
    expect(engine.closed).toEqual(["session:inner"]);
    expect([engine.disposed, grammar.disposed]).toEqual([1, 1]);
    expect(native.named("release_session")).toEqual([{ nativeSessionId: "native-1" }]);
    await expect(source.open({ selectionId: "s" }, GRANT)).resolves.toEqual({ status: "cancelled" });
    await expect(source.catalog(id)).resolves.toEqual({ status: "cancelled" });
    await expect(source.exportOriginal(id)).resolves.toEqual(IDENTITY);
  });

  it("dispose during an open cancels it and releases its claim", async () => {
    let dispose: () => unknown = () => null;
    const native = nativeSide();
    const engine = line("public-read", async () => {
      await dispose();
      return accepts("session:late")();
    });
    const source = build(engine, native);
    dispose = () => source.dispose();
    await expect(source.open({ selectionId: "s" }, GRANT)).resolves.toEqual({ status: "cancelled" });
    expect(engine.closed).toEqual(["session:late"]);
    expect(native.named("release_session")).toEqual([{ nativeSessionId: "native-1" }]);
  });
});
