import { describe, expect, it, vi } from "vitest";
import { createBrowserNavigation, isHistoryRateLimit, type HistoryWindow } from "../../../src/reader/shell/history";

const ORIGIN = "velm-reader://localhost";

// A window whose history records every write, with a manual clock and timers.
function fakeWindow(options: { limitAfter?: number } = {}) {
  let href = `${ORIGIN}/index.html`;
  let state: unknown = null;
  const writes: { kind: "push" | "replace"; url: string; state: unknown }[] = [];
  const popListeners = new Set<() => void>();
  let refused = 0;
  const apply = (kind: "push" | "replace") => (next: unknown, _title: string, url: string) => {
    if (options.limitAfter !== undefined && writes.length >= options.limitAfter && refused === 0) {
      refused += 1;
      const error = new Error("Attempt to use history.pushState() more than 100 times per 10 seconds");
      error.name = "SecurityError";
      throw error;
    }
    writes.push({ kind, url, state: next });
    href = url;
    state = next;
  };
  const win: HistoryWindow = {
    location: {
      get href() {
        return href;
      },
      get hash() {
        return new URL(href).hash;
      },
    },
    history: {
      get state() {
        return state;
      },
      pushState: apply("push"),
      replaceState: apply("replace"),
    },
    addEventListener: (_type, listener) => popListeners.add(listener),
    removeEventListener: (_type, listener) => popListeners.delete(listener),
  };
  let time = 1_000_000;
  const timers = new Map<number, { at: number; run: () => void }>();
  let nextTimer = 1;
  const clock = {
    now: () => time,
    setTimer: (run: () => void, ms: number) => {
      timers.set(nextTimer, { at: time + ms, run });
      return nextTimer++;
    },
    clearTimer: (handle: unknown) => timers.delete(handle as number),
    advance(ms: number) {
      const end = time + ms;
      for (;;) {
        const due = [...timers.entries()].filter(([, timer]) => timer.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
        if (due === undefined) break;
        timers.delete(due[0]);
        time = Math.max(time, due[1].at);
        due[1].run();
      }
      time = end;
    },
  };
  const back = (url: string, entry: unknown) => {
    href = url;
    state = entry;
    for (const listener of [...popListeners]) listener();
  };
  return { win, writes, clock, popListeners, back };
}

function navigationOver(fake: ReturnType<typeof fakeWindow>, onError = vi.fn()) {
  return createBrowserNavigation({ window: fake.win, ...fake.clock, onError });
}

describe("createBrowserNavigation", () => {
  it("a burst of 100 writes within a second makes at most 40 writes in the window and ends on the last route", () => {
    const fake = fakeWindow();
    const navigation = navigationOver(fake);
    for (let i = 0; i < 100; i += 1) {
      navigation.write(`#page=view&n=${i}`, { reading: { n: i } });
      fake.clock.advance(10);
    }
    expect(fake.writes.length).toBe(40);
    expect(navigation.read().hash).toBe("#page=view&n=99");
    fake.clock.advance(10_001);
    expect(fake.writes.length).toBe(41);
    expect(fake.writes.at(-1)).toEqual({ kind: "push", url: `${ORIGIN}/index.html#page=view&n=99`, state: { reading: { n: 99 } } });
  });

  it("a replace arriving while a push waits turns into that push with the new content", () => {
    const fake = fakeWindow();
    const navigation = navigationOver(fake);
    for (let i = 0; i < 40; i += 1) navigation.write(`#n=${i}`, { n: i }, true);
    navigation.write("#pushed", { n: "push" });
    navigation.write("#replaced", { n: "replace" }, true);
    expect(navigation.read()).toEqual({ hash: "#replaced", state: { n: "replace" } });
    fake.clock.advance(10_001);
    expect(fake.writes.at(-1)).toEqual({ kind: "push", url: `${ORIGIN}/index.html#replaced`, state: { n: "replace" } });
  });

  it("reports the window's route when nothing waits, and skips a write identical to the current entry", () => {
    const fake = fakeWindow();
    const navigation = navigationOver(fake);
    navigation.write("#a", { reading: { page: "view" } });
    expect(navigation.read()).toEqual({ hash: "#a", state: { reading: { page: "view" } } });
    navigation.write("#a", { reading: { page: "view" } });
    expect(fake.writes).toHaveLength(1);
    // The state handed out is a copy.
    const read = navigation.read().state as { reading: { page: string } };
    read.reading.page = "changed";
    expect(navigation.read().state).toEqual({ reading: { page: "view" } });
  });

  it("a null state writes a replace of the bare path", () => {
    const fake = fakeWindow();
    const navigation = navigationOver(fake);
    navigation.write("#a", { x: 1 });
    navigation.write("/index.html", null, false);
    expect(fake.writes.at(-1)).toEqual({ kind: "replace", url: `${ORIGIN}/index.html`, state: null });
  });

  it("refuses a route of another origin and a state that cannot be cloned, dropping the waiting write", () => {
    const fake = fakeWindow();
    const navigation = navigationOver(fake);
    for (let i = 0; i < 40; i += 1) navigation.write(`#n=${i}`, { n: i }, true);
    navigation.write("#waiting", { n: "w" });
    expect(() => navigation.write("https://elsewhere.example/#x", {})).toThrow("History route must have the same origin");
    expect(navigation.read().hash).toBe("#n=39");
    navigation.write("#waiting", { n: "w" });
    expect(() => navigation.write("#f", { f: () => 1 })).toThrow();
    fake.clock.advance(20_000);
    expect(fake.writes.at(-1)?.url).toBe(`${ORIGIN}/index.html#n=39`);
  });

  it("waits 10,001 ms after the browser's rate limit and then writes only the newest route", () => {
    const fake = fakeWindow({ limitAfter: 2 });
    const onError = vi.fn();
    const navigation = navigationOver(fake, onError);
    navigation.write("#1", { n: 1 });
    navigation.write("#2", { n: 2 });
    navigation.write("#3", { n: 3 });
    navigation.write("#4", { n: 4 });
    fake.clock.advance(10_000);
    expect(fake.writes.map((write) => write.url.split("#")[1])).toEqual(["1", "2"]);
    fake.clock.advance(1);
    expect(fake.writes.map((write) => write.url.split("#")[1])).toEqual(["1", "2", "4"]);
    expect(onError).not.toHaveBeenCalled();
  });

  it("drops the waiting write on Back before the listeners run; the last unsubscribe removes the popstate listener", () => {
    const fake = fakeWindow();
    const navigation = navigationOver(fake);
    const seen: string[] = [];
    const stop = navigation.subscribe(() => seen.push(navigation.read().hash));
    const other = navigation.subscribe(() => undefined);
    for (let i = 0; i < 41; i += 1) navigation.write(`#n=${i}`, { n: i }, true);
    fake.back(`${ORIGIN}/index.html#older`, { reading: {} });
    expect(seen).toEqual(["#older"]);
    fake.clock.advance(20_000);
    expect(fake.writes.at(-1)?.url).toBe(`${ORIGIN}/index.html#n=39`);
    stop();
    expect(fake.popListeners.size).toBe(1);
    other();
    expect(fake.popListeners.size).toBe(0);
  });

  it.each([
    [{ name: "SecurityError", message: "Attempt to use history.replaceState() more than 100 times per 30 seconds" }, true],
    [{ name: "SecurityError", message: "History route must have the same origin" }, false],
    [{ name: "TypeError", message: "Attempt to use history.pushState() more than 100 times per 10 seconds" }, false],
    [null, false],
  ])("isHistoryRateLimit(%j) is %s", (error, expected) => {
    expect(isHistoryRateLimit(error)).toBe(expected);
  });
});
