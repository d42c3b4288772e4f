// @vitest-environment happy-dom
import { beforeEach, describe, expect, it, vi } from "vitest";
import { createResponsiveContainers } from "../../../src/reader/ui/responsive";

// An observer whose deliveries the test makes by hand.
class FakeObserver {
  static last: FakeObserver | null = null;
  readonly observed: Element[] = [];
  constructor(readonly callback: ResizeObserverCallback) {
    FakeObserver.last = this;
  }
  observe(element: Element) {
    this.observed.push(element);
  }
  disconnect() {
    this.observed.length = 0;
  }
  deliver(element: Element, width: number) {
    const entry = { target: element, contentBoxSize: [{ inlineSize: width, blockSize: 10 }], contentRect: { width } };
    this.callback([entry as unknown as ResizeObserverEntry], this as unknown as ResizeObserver);
  }
}

const observer = () => FakeObserver.last as FakeObserver;

beforeEach(() => {
  document.body.innerHTML = '<main><section class="issue-reading"></section><div class="mechanism-components"></div></main>';
  FakeObserver.last = null;
});

describe("responsive reading regions", () => {
  it.each([
    [".issue-reading", "data-reader-issue-layout", 740, "stacked"],
    [".issue-reading", "data-reader-issue-layout", 741, "wide"],
    [".issue-reading", "data-reader-issue-layout", 0, "stacked"],
    [".mechanism-components", "data-reader-mechanism-layout", 520, "stacked"],
    [".mechanism-components", "data-reader-mechanism-layout", 520.5, "wide"],
  ])("marks %s %d px wide as %s", (selector, attribute, width, expected) => {
    const regions = createResponsiveContainers(FakeObserver);
    regions.observe(document);
    const element = document.querySelector(selector) as Element;
    observer().deliver(element, width);
    expect(element.getAttribute(attribute)).toBe(expected);
  });

  it("writes an attribute only when its value changes", () => {
    const regions = createResponsiveContainers(FakeObserver);
    regions.observe(document.body);
    const element = document.querySelector(".issue-reading") as Element;
    const writes = vi.spyOn(element, "setAttribute");
    for (const width of [900, 800, 760, 700, 600, 900]) observer().deliver(element, width);
    expect(writes.mock.calls).toEqual([
      ["data-reader-issue-layout", "wide"],
      ["data-reader-issue-layout", "stacked"],
      ["data-reader-issue-layout", "wide"],
    ]);
  });

  it("skips widths that are not finite or negative, and elements that left the document", () => {
    const regions = createResponsiveContainers(FakeObserver);
    regions.observe(document);
    const issue = document.querySelector(".issue-reading") as Element;
    for (const width of [Number.NaN, Number.POSITIVE_INFINITY, -1]) observer().deliver(issue, width);
    expect(issue.hasAttribute("data-reader-issue-layout")).toBe(false);
    const mechanism = document.querySelector(".mechanism-components") as Element;
    mechanism.remove();
    observer().deliver(mechanism, 100);
    expect(mechanism.hasAttribute("data-reader-mechanism-layout")).toBe(false);
  });

  it("forgets elements on disconnect and observes nothing after destroy", () => {
    const regions = createResponsiveContainers(FakeObserver);
    regions.observe(document);
    const issue = document.querySelector(".issue-reading") as Element;
    regions.disconnect();
    observer().deliver(issue, 100);
    expect(issue.hasAttribute("data-reader-issue-layout")).toBe(false);

    // A new main area: the region is observed afresh and written even when its
    // value equals the one written for the old element.
    regions.observe(document);
    observer().deliver(issue, 100);
    expect(issue.getAttribute("data-reader-issue-layout")).toBe("stacked");

    regions.destroy();
    regions.observe(document);
    expect(observer().observed).toEqual([]);
    observer().deliver(issue, 900);
    expect(issue.getAttribute("data-reader-issue-layout")).toBe("stacked");
  });

  it("observes only the first region of each kind under the root", () => {
    document.body.insertAdjacentHTML("beforeend", '<section class="issue-reading" id="second"></section>');
    const regions = createResponsiveContainers(FakeObserver);
    regions.observe(document);
    expect(observer().observed.map((e) => e.className)).toEqual(["issue-reading", "mechanism-components"]);
    expect(observer().observed[0]?.id).toBe("");
  });

  it("does nothing without an observer", () => {
    const regions = createResponsiveContainers(undefined);
    expect(() => regions.observe(document)).not.toThrow();
  });
});
