// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { mountReader, type ReaderController } from "../../../src/reader/shell/controller";
import { createTranslator } from "../../../src/reader/settings/i18n";
import { transitionDirection } from "../../../src/reader/reading/workspace-transition";
import { createSource, DOCS } from "../controller-fixture";

describe("transitionDirection", () => {
  it.each([
    ["view", "overview", null, 0, "to-issues"],
    ["kernel", "overview", null, 0, "to-issues"],
    ["overview", "kernel", null, 0, "to-asset"],
    ["overview", "view", null, 0, "to-asset"],
    ["view", "kernel", 120, 0, "to-subpage"],
    ["view", "kernel", 60, 0, null],
    ["kernel", "view", 40, 10, "to-view"],
    ["kernel", "view", 40, 200, null],
    ["kernel", "boundary", 300, 0, null],
  ] as const)("%s -> %s (mode switch at %s, offset %s): %s", (from, to, top, offset, expected) => {
    expect(transitionDirection({ from, to, modeSwitchTop: top, targetOffset: offset })).toBe(expected);
  });
});

describe("page switch on the page body", () => {
  let controller: ReaderController | null = null;
  let restore = (): void => undefined;
  afterEach(async () => {
    await controller?.unmount();
    controller = null;
    restore();
    delete (document as { startViewTransition?: unknown }).startViewTransition;
  });

  async function mountOnBody(reduced: boolean) {
    document.body.innerHTML = "";
    // A view transition on offer is left alone: its captures of the page stall it.
    const start = vi.fn();
    (document as { startViewTransition?: unknown }).startViewTransition = start;
    const animated: string[] = [];
    const original = HTMLElement.prototype.animate;
    HTMLElement.prototype.animate = function (this: HTMLElement) {
      animated.push(this.className);
      return {} as Animation;
    } as typeof HTMLElement.prototype.animate;
    restore = () => {
      HTMLElement.prototype.animate = original;
    };
    const fake = createSource(DOCS);
    controller = await mountReader(document.body, {
      readSource: fake.source,
      shell: {},
      translator: createTranslator(() => "zh"),
      matchMedia: (query) => ({ matches: reduced && query.includes("reduced-motion") }),
    });
    await controller.open({ name: "a.velm", selectionId: "1" });
    animated.length = 0;
    return { start, animated, controller };
  }

  it("animates the switch into the judgment page on the new parts, without a view transition", async () => {
    const { start, animated, controller: reader } = await mountOnBody(false);
    await reader.navigate("overview");
    expect(start).not.toHaveBeenCalled();
    expect(animated.some((name) => name.includes("reader-content"))).toBe(true);
    expect(document.documentElement.getAttribute("data-reader-section-mode")).toBe("issues");
    expect(document.title).toBe("Alpha · 判断 · VELM");
  });

  it("switches without an animation when reduced motion is asked for", async () => {
    const { start, animated, controller: reader } = await mountOnBody(true);
    await reader.navigate("overview");
    expect(start).not.toHaveBeenCalled();
    expect(animated).toEqual([]);
    expect(document.documentElement.getAttribute("data-reader-section-mode")).toBe("issues");
  });
});
