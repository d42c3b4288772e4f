// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { applyTranslationMode, createTranslationJobs } from "../../../src/reader/agent/translation";

function settings(): HTMLElement {
  const root = document.createElement("div");
  root.innerHTML =
    '<section id="settingsLlmSection"></section><section id="settingsTranslationSection"></section><section id="other"></section>';
  return root;
}

describe("translation mode", () => {
  it.each([
    [undefined, false],
    ["disabled", false],
    ["enabled", true],
  ])("mode %j keeps the sections: %s", (mode, enabled) => {
    const root = settings();
    expect(applyTranslationMode(root, mode)).toBe(enabled);
    expect(root.querySelector("#settingsLlmSection") !== null).toBe(enabled);
    expect(root.querySelector("#settingsTranslationSection") !== null).toBe(enabled);
    expect(root.querySelector("#other")).not.toBeNull();
  });
});

describe("cancelling translation work", () => {
  function setup(active = "t1") {
    const notices: string[] = [];
    const jobs = createTranslationJobs({
      isActive: (id) => id === active,
      mounted: () => true,
      notice: (text) => notices.push(text),
      t: (s) => s,
    });
    return { jobs, notices };
  }

  it("does nothing and announces nothing when the tab has no job", () => {
    const { jobs, notices } = setup();
    expect(jobs.cancelTranslation("t1", { announce: true })).toBe(false);
    expect(notices).toEqual([]);
  });

  it("aborts the tab's work, announces it only for the active tab, and leaves other tabs running", () => {
    const { jobs, notices } = setup();
    const first = new AbortController();
    const other = new AbortController();
    const background = new AbortController();
    jobs.track("t1", first);
    jobs.track("t2", other);
    jobs.track("t3", background);
    expect(jobs.cancelTranslation("t1", { announce: true })).toBe(true);
    expect(first.signal.aborted).toBe(true);
    expect(jobs.running("t1")).toBe(false);
    expect(notices).toEqual(["翻译已取消，原文保留。"]);
    expect(jobs.cancelTranslation("t2", { announce: true })).toBe(true);
    expect(notices).toHaveLength(1);
    expect(background.signal.aborted).toBe(false);
    expect(jobs.running("t3")).toBe(true);
  });
});
