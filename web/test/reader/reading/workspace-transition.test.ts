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
  afterEach(async () => {
    await controller?.unmount();
    controller = null;
    delete (document as { startViewTransition?: unknown }).startViewTransition;
  });

  async function mountOnBody(reduced: boolean) {
    document.body.innerHTML = "";
    const seen: (string | null)[] = [];
    const start = vi.fn((update: () => Promise<void>) => {
      seen.push(document.documentElement.getAttribute("data-reader-mode-transition"));
      const finished = update();
      return { finished };
    });
    (document as { startViewTransition?: unknown }).startViewTransition = start;
    const fake = createSource(DOCS);
    controller = await mountReader(document.body, {
      readSource: fake.source,
      shell: {},
      translator: createTranslator(() => "zh"),
      matchMedia: (query) => ({ matches: reduced && query.includes("reduced-motion") }),
    });
    await controller.open({ name: "a.velm", selectionId: "1" });
    return { start, seen, controller };
  }

  it("runs the switch into the judgment page inside a view transition with the direction flag", async () => {
    const { start, seen, controller: reader } = await mountOnBody(false);
    await reader.navigate("overview");
    expect(start).toHaveBeenCalledTimes(1);
    expect(seen).toEqual(["to-issues"]);
    expect(document.documentElement.hasAttribute("data-reader-mode-transition")).toBe(false);
    expect(document.documentElement.getAttribute("data-reader-section-mode")).toBe("issues");
    expect(document.title).toBe("Alpha · 判断 · VELM");
  });

  it("switches without a transition when reduced motion is asked for", async () => {
    const { start, controller: reader } = await mountOnBody(true);
    await reader.navigate("overview");
    expect(start).not.toHaveBeenCalled();
    expect(document.documentElement.getAttribute("data-reader-section-mode")).toBe("issues");
  });
});
