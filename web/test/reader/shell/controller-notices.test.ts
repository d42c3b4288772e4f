import { describe, expect, it } from "vitest";
import { createNoticeLine, NOTICE_MS } from "../../../src/reader/shell/controller-notices";

// A status line on a plain object with a hand-driven clock.
function line() {
  const element = { textContent: "" };
  let now = 0;
  const timers = new Map<number, { at: number; run: () => void }>();
  let next = 0;
  const notices = createNoticeLine({
    line: () => element as unknown as HTMLElement,
    setTimer: (run, ms) => {
      next += 1;
      timers.set(next, { at: now + ms, run });
      return next;
    },
    clearTimer: (handle) => timers.delete(handle as number),
  });
  const advance = (ms: number): void => {
    now += ms;
    for (const [id, timer] of [...timers]) {
      if (timer.at <= now) {
        timers.delete(id);
        timer.run();
      }
    }
  };
  return { notices, advance, text: () => element.textContent };
}

describe("a waiting notice on the status line", () => {
  it.each([
    ["a refusal", false],
    ["a temporary notice", true],
  ])("gives back %s it covered when the wait ends", (_label, temporary) => {
    const { notices, advance, text } = line();
    notices.show("refused", temporary);
    const end = notices.hold("reading…");
    expect(text()).toBe("reading…");
    // Covered, a temporary notice does not run out behind the waiting one.
    advance(NOTICE_MS * 2);
    expect(text()).toBe("reading…");
    end();
    expect(text()).toBe("refused");
    advance(NOTICE_MS);
    expect(text()).toBe(temporary ? "" : "refused");
    // Ending it twice changes nothing.
    notices.show("later");
    end();
    expect(text()).toBe("later");
  });

  it("leaves alone what replaced it, and gives back nothing that was withdrawn or cleared", () => {
    const { notices, text } = line();
    // A notice told during the wait stays when the wait ends.
    notices.show("first");
    const replaced = notices.hold("reading…");
    notices.show("failed");
    replaced();
    expect(text()).toBe("failed");
    // A notice withdrawn while covered (an open's "opening…" once it ends) does not come back.
    notices.show("opening…");
    const covering = notices.hold("reading…");
    notices.clearIf("opening…");
    expect(text()).toBe("reading…");
    covering();
    expect(text()).toBe("");
    // Nor does one cleared outright.
    notices.show("told");
    const cleared = notices.hold("reading…");
    notices.clear();
    cleared();
    expect(text()).toBe("");
  });

  it("of two waits, the earlier one ending keeps the later one's notice on the line", () => {
    const { notices, text } = line();
    notices.show("told");
    const page = notices.hold("reading the work…");
    const question = notices.hold("reading the question…");
    page();
    expect(text()).toBe("reading the question…");
    question();
    expect(text()).toBe("told");
  });

  it("says nothing once disposed", () => {
    const { notices, text } = line();
    notices.show("told");
    const end = notices.hold("reading…");
    notices.dispose();
    end();
    notices.hold("again")();
    expect(text()).toBe("reading…");
  });
});
