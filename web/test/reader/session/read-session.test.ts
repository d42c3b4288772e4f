import { describe, expect, it, vi } from "vitest";
import { createReadSession, type CallContext, type Reply } from "../../../src/reader/session/read-session";

interface Deferred {
  resolve(value: Reply): void;
  reject(error: unknown): void;
  promise: Promise<Reply>;
}

function deferred(): Deferred {
  let resolve!: (value: Reply) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<Reply>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { resolve, reject, promise };
}

const available = (data: unknown): Reply => ({ status: "available", data });

function openedRecord(sessionId: string, assetId = "doc") {
  return { sessionId, asset: { id: assetId, title: "T", catalog: [{ id: "j1", question: "Q1" }, { id: "j2", question: "Q2" }] } };
}

/** A read source whose answers the test decides; by default every call answers at once. */
function fakeSource() {
  const pending = new Map<string, Deferred[]>();
  const calls: { op: string; args: unknown[] }[] = [];
  const held = new Set<string>();
  const answer = (op: string, fallback: () => Reply, args: unknown[]): Promise<Reply> => {
    calls.push({ op, args });
    if (held.has(op)) {
      const d = deferred();
      pending.set(op, [...(pending.get(op) ?? []), d]);
      return d.promise;
    }
    return Promise.resolve(fallback());
  };
  let sessions = 0;
  const views: Record<string, () => unknown> = {};
  const source = {
    open: vi.fn((file: unknown, context: CallContext) =>
      answer("open", () => available(openedRecord(`s${++sessions}`)), [file, context])),
    close: vi.fn((id: string) => answer("close", () => available(null), [id])),
    select: vi.fn((id: string, judgmentId: string, o: CallContext) =>
      answer("select", () => available(views[judgmentId]?.() ?? { id: judgmentId, components: [] }), [id, judgmentId, o])),
    readAsset: vi.fn((id: string, o: CallContext) => answer("readAsset", () => available(views["whole"]?.() ?? { materialEntries: [] }), [id, o])),
    expand: vi.fn((id: string, expansionId: string, o: CallContext) =>
      answer("expand", () => available({ body: { text: `body of ${expansionId}` } }), [id, expansionId, o])),
    catalog: vi.fn((id: string) => answer("catalog", () => available([]), [id])),
    exportOriginal: vi.fn((id: string) => answer("exportOriginal", () => available({ token: id }), [id])),
    readSpecimenProfiles: vi.fn((id: string, requests: unknown, o: CallContext) =>
      answer("readSpecimenProfiles", () => available({ requests }), [id, requests, o])),
  };
  return {
    source,
    calls,
    views,
    hold: (op: string) => held.add(op),
    release: (op: string) => held.delete(op),
    next: (op: string): Deferred => {
      const list = pending.get(op) ?? [];
      const d = list.shift();
      if (!d) throw new Error(`no pending ${op}`);
      return d;
    },
  };
}

async function openedSession() {
  const fake = fakeSource();
  const session = createReadSession(fake.source);
  await session.open({ name: "a.velm", selectionId: "sel-1" }, { permission: "explicit-file-selection" });
  return { fake, session };
}

describe("open and close", () => {
  it("keeps the opened record and starts on the first judgment", async () => {
    const { fake, session } = await openedSession();
    const snap = session.snapshot();
    expect(snap.opened?.sessionId).toBe("s1");
    expect(snap.state).toMatchObject({ assetId: "doc", judgmentId: "j1", page: "view" });
    const [, context] = fake.source.open.mock.calls[0]!;
    expect(context.permission).toBe("explicit-file-selection");
    expect(context.signal).toBeInstanceOf(AbortSignal);
  });

  it("closes the previous document before opening the next", async () => {
    const { fake, session } = await openedSession();
    await session.open({ name: "b.velm" }, {});
    expect(fake.calls.map((c) => c.op)).toEqual(["open", "close", "open"]);
    expect(fake.source.close).toHaveBeenCalledWith("s1");
    expect(session.snapshot().opened?.sessionId).toBe("s2");
  });

  it("closes the session of a stale open that succeeded", async () => {
    const fake = fakeSource();
    const session = createReadSession(fake.source);
    fake.hold("open");
    const first = session.open({ name: "a" }, {});
    await Promise.resolve();
    const firstSignal = fake.source.open.mock.calls[0]![1].signal as AbortSignal;
    const second = session.open({ name: "b" }, {});
    await Promise.resolve();
    expect(firstSignal.aborted).toBe(true);
    fake.next("open").resolve(available(openedRecord("late")));
    expect(await first).toEqual({ status: "cancelled", data: null });
    expect(fake.source.close).toHaveBeenCalledWith("late");
    fake.next("open").resolve(available(openedRecord("kept")));
    expect((await second).status).toBe("available");
    expect(session.snapshot().opened?.sessionId).toBe("kept");
  });

  it("answers failed when the source throws, cancelled when that open is already stale", async () => {
    const fake = fakeSource();
    const session = createReadSession(fake.source);
    fake.hold("open");
    const first = session.open({}, {});
    await Promise.resolve();
    fake.next("open").reject(new Error("boom"));
    expect(await first).toEqual({ status: "failed", data: null });

    const stale = session.open({}, {});
    await Promise.resolve();
    void session.close();
    fake.next("open").reject(new Error("boom"));
    expect(await stale).toEqual({ status: "cancelled", data: null });
  });

  it("answers unavailable for every read after close, and close without a document is available", async () => {
    const { fake, session } = await openedSession();
    expect((await session.close()).status).toBe("available");
    expect(fake.source.close).toHaveBeenCalledWith("s1");
    for (const result of [
      session.select("j1"),
      session.readJudgment("j1"),
      session.readAsset(),
      session.expand("x"),
      session.readExpansion("x"),
      session.catalog(),
      session.exportOriginal(),
      session.readSpecimenProfiles(["j1"]),
      session.readAssetDetails("kernel"),
    ]) {
      expect(await result).toEqual({ status: "unavailable", data: null });
    }
    expect(await session.close()).toEqual({ status: "available", data: null });
    expect(session.snapshot()).toMatchObject({ opened: null, current: null, whole: null });
  });

  it("passes the export data through unchanged", async () => {
    const { session } = await openedSession();
    expect(await session.exportOriginal()).toEqual({ status: "available", data: { token: "s1" } });
  });
});

describe("selection", () => {
  it("cancels the first of two quick selects and keeps only the second", async () => {
    const { fake, session } = await openedSession();
    fake.hold("select");
    const first = session.select("j1");
    const second = session.select("j2");
    expect(session.snapshot().state.judgmentId).toBe("j2");
    fake.next("select").resolve(available({ id: "j1" }));
    fake.next("select").resolve(available({ id: "j2" }));
    expect(await first).toEqual({ status: "cancelled", data: null });
    expect((await second).status).toBe("available");
    expect(session.snapshot().current).toEqual({ id: "j2" });
    expect([...session.cachedJudgments().keys()]).toEqual(["j2"]);
  });

  it("lets a background judgment read survive a selection but not a new document", async () => {
    const { fake, session } = await openedSession();
    fake.hold("select");
    const background = session.readJudgment("j2");
    const selected = session.select("j1");
    fake.next("select").resolve(available({ id: "j2" }));
    fake.next("select").resolve(available({ id: "j1" }));
    expect((await background).status).toBe("available");
    await selected;
    expect(session.snapshot().current).toEqual({ id: "j1" });
    expect([...session.cachedJudgments().keys()].sort()).toEqual(["j1", "j2"]);

    const late = session.readJudgment("j2");
    fake.release("select");
    await session.open({}, {});
    fake.next("select").resolve(available({ id: "j2" }));
    expect(await late).toEqual({ status: "cancelled", data: null });
    expect(session.cachedJudgments().size).toBe(0);
  });

  it("aborts a background read when the caller's signal aborts", async () => {
    const { fake, session } = await openedSession();
    fake.hold("readAsset");
    const caller = new AbortController();
    const read = session.readAsset({ signal: caller.signal });
    const passed = fake.source.readAsset.mock.calls[0]![1].signal as AbortSignal;
    caller.abort();
    expect(passed.aborted).toBe(true);
    fake.next("readAsset").resolve(available({}));
    expect(await read).toEqual({ status: "cancelled", data: null });
  });
});

describe("whole view and expansions", () => {
  const row = (expansionId: string, kind = "declaration", id = expansionId) => ({ expansionId, target: { kind, id }, state: "not-fetched" });

  it("keeps the first whole view and clears it after a failed read", async () => {
    const { fake, session } = await openedSession();
    let n = 0;
    fake.views["whole"] = () => ({ n: ++n });
    expect((await session.readAsset()).data).toEqual({ n: 1 });
    expect((await session.readAsset()).data).toEqual({ n: 1 });
    fake.source.readAsset.mockResolvedValueOnce({ status: "failed", error: { code: "READ_X" } });
    expect((await session.readAsset()).status).toBe("failed");
    expect(session.snapshot().whole).toBeNull();
    expect((await session.readAsset()).data).toEqual({ n: 3 });
  });

  it("reads the whole view once and then only confirms the session; a refused confirmation drops the view", async () => {
    for (const refusal of [
      { status: "denied", error: { code: "reader.permission-unavailable" } },
      { status: "unavailable", error: { code: "reader.session-closed" } },
      { status: "failed", error: { code: "reader.line-operation-failed" } },
    ]) {
      const fake = fakeSource();
      const confirmSession = vi.fn(async (_id: string, _o: CallContext): Promise<Reply> => available(null));
      const session = createReadSession({ ...fake.source, confirmSession });
      await session.open({ name: "a.velm" }, {});
      let n = 0;
      fake.views["whole"] = () => ({ n: ++n });
      expect((await session.readAsset()).data).toEqual({ n: 1 });
      expect(await session.readAsset()).toEqual({ status: "available", data: { n: 1 } });
      expect(fake.source.readAsset).toHaveBeenCalledTimes(1);
      expect(confirmSession.mock.calls.map((c) => c[0])).toEqual(["s1"]);
      expect(confirmSession.mock.calls[0]![1].signal).toBeInstanceOf(AbortSignal);

      confirmSession.mockResolvedValueOnce(refusal);
      expect(await session.readAsset()).toEqual(refusal);
      expect(session.snapshot().whole).toBeNull();
      // The next call reads the model again instead of confirming.
      expect((await session.readAsset()).data).toEqual({ n: 2 });
      expect(fake.source.readAsset).toHaveBeenCalledTimes(2);
      expect(confirmSession).toHaveBeenCalledTimes(2);
    }
  });

  it("a confirmation that outlives its document, or is cancelled, answers cancelled and keeps nothing stale", async () => {
    const fake = fakeSource();
    let finish!: (reply: Reply) => void;
    const confirmSession = vi.fn(async (): Promise<Reply> => available(null));
    const session = createReadSession({ ...fake.source, confirmSession });
    await session.open({ name: "a.velm" }, {});
    fake.views["whole"] = () => ({ doc: "a" });
    await session.readAsset();
    confirmSession.mockImplementationOnce(() => new Promise<Reply>((resolve) => (finish = resolve)));
    const late = session.readAsset();
    await session.open({ name: "b.velm" }, {});
    finish(available(null));
    expect(await late).toEqual({ status: "cancelled", data: null });
    expect(session.snapshot().whole).toBeNull();
    // A cancelled confirmation of the current document keeps its view.
    fake.views["whole"] = () => ({ doc: "b" });
    await session.readAsset();
    confirmSession.mockResolvedValueOnce({ status: "cancelled" });
    expect((await session.readAsset()).status).toBe("cancelled");
    expect(session.snapshot().whole).toEqual({ doc: "b" });
  });

  it("cancels a bound expansion when the selection changes, while readExpansion still retains it", async () => {
    const { fake, session } = await openedSession();
    fake.views["j1"] = () => ({ id: "j1", components: [row("e1")] });
    fake.views["j2"] = () => ({ id: "j2", components: [row("e1")] });
    await session.select("j1");
    fake.hold("expand");
    const bound = session.expand("e1");
    const free = session.readExpansion("e1");
    await session.select("j2");
    fake.next("expand").resolve(available({ body: { text: "B" } }));
    fake.next("expand").resolve(available({ body: { text: "B" } }));
    expect(await bound).toEqual({ status: "cancelled", data: null });
    expect((await free).status).toBe("available");
    const current = session.snapshot().current as { components: Record<string, unknown>[] };
    expect(current.components[0]).toMatchObject({ body: { text: "B" }, state: "supplied", stateLabel: "已加载" });
    // A judgment selected later gets the retained body too.
    fake.views["j3"] = () => ({ id: "j3", judgments: [{ sources: [row("e1")] }] });
    const j3 = (await session.select("j3")).data as { judgments: { sources: Record<string, unknown>[] }[] };
    expect(j3.judgments[0]!.sources[0]!["body"]).toEqual({ text: "B" });
  });

  it("does not retain a body whose target differs from its context", async () => {
    const { fake, session } = await openedSession();
    fake.views["j1"] = () => ({ components: [row("e1")] });
    await session.select("j1");
    fake.source.expand.mockResolvedValueOnce(
      available({ body: { target: { kind: "declaration", id: "other" } }, expansionContext: { target: { kind: "declaration", id: "e1" } } }),
    );
    expect((await session.expand("e1")).status).toBe("available");
    const current = session.snapshot().current as { components: Record<string, unknown>[] };
    expect(current.components[0]!["body"]).toBeUndefined();
  });

  it("fills only rows of the same target and replaces an earlier body of the same expansion", async () => {
    const { fake, session } = await openedSession();
    fake.views["j1"] = () => ({
      components: [row("e1", "declaration", "d1"), row("e1", "declaration", "d2"), { expansionId: "e1" }],
    });
    await session.select("j1");
    const context = { target: { kind: "declaration", id: "d1" }, anchor: "a" };
    fake.source.expand.mockResolvedValueOnce(available({ body: { v: 1 }, expansionContext: context }));
    await session.expand("e1");
    fake.source.expand.mockResolvedValueOnce(available({ body: { v: 2 }, expansionContext: context }));
    await session.readExpansion("e1");
    const rows = (session.snapshot().current as { components: Record<string, unknown>[] }).components;
    expect(rows[0]).toMatchObject({ body: { v: 2 }, expansionContext: context });
    expect(rows[1]!["body"]).toBeUndefined();
    expect(rows[2]!["body"]).toEqual({ v: 2 });
  });

  it("loads the bodies a page needs in order and stops at the first failure", async () => {
    const { fake, session } = await openedSession();
    fake.views["whole"] = () => ({
      materialEntries: [row("m1"), { body: "present", expansionId: "m0" }],
      sharedDeclarations: [row("s1"), row("s2")],
    });
    const kernel = await session.readAssetContext("kernel");
    expect(kernel.status).toBe("available");
    expect(fake.calls.filter((c) => c.op === "expand").map((c) => c.args[1])).toEqual(["m1", "s1", "s2"]);
    const whole = kernel.data as { materialEntries: Record<string, unknown>[] };
    expect(whole.materialEntries[0]!["state"]).toBe("supplied");

    const again = await openedSession();
    again.fake.views["whole"] = () => ({ materialEntries: [row("m1")], sharedDeclarations: [row("s1"), row("s2")] });
    await again.session.readAsset();
    again.fake.source.expand.mockResolvedValueOnce({ status: "denied", error: { code: "READ_DENIED" } });
    expect((await again.session.readAssetDetails("boundary")).status).toBe("denied");
    expect(again.fake.source.expand.mock.calls.map((c) => c[1])).toEqual(["s1"]);
    expect(await again.session.readAssetDetails("file")).toMatchObject({ status: "available" });
  });

  it("asks for atlas profiles only for judgments with a handle, in the asked order", async () => {
    const { fake, session } = await openedSession();
    fake.views["whole"] = () => ({
      expansions: [row("x2", "judgment", "j2"), row("x1", "judgment", "j1"), row("d1", "declaration", "j3")],
    });
    expect((await session.readSpecimenProfiles(["j1"])).status).toBe("unavailable");
    await session.readAsset();
    const result = await session.readSpecimenProfiles(["j3", "j1", "j2"]);
    expect(result.data).toEqual({ requests: [{ judgmentId: "j1", expansionId: "x1" }, { judgmentId: "j2", expansionId: "x2" }] });
    expect(await session.readSpecimenProfiles(["j3"])).toEqual({ status: "unavailable", data: null });
  });
});

describe("reading state", () => {
  it("normalises what it is given and hands out copies", async () => {
    const { session } = await openedSession();
    const set = session.setReadingState({ page: "bogus", assetId: "doc", scrollY: -1 });
    expect(set).toMatchObject({ page: "view", scrollY: 0 });
    const snap = session.snapshot();
    (snap.state.expanded as string[]).push("leak");
    expect(session.snapshot().state.expanded).toEqual([]);
  });
});
