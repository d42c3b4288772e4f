// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { judgmentPageMarkup, judgmentReadingMarkup } from "../../../src/reader/reading/judgment-page";
import {
  closeInfoPopovers,
  createJudgmentSwitcher,
  handleInfoPopoverKey,
  handleJudgmentClick,
  watchDrawers,
  setJudgmentDeep,
  setPresentation,
  toggleAllDrawers,
} from "../../../src/reader/reading/judgment-page-behaviour";
import type { QuestionListBinding } from "../../../src/reader/reading/question-list-binding";
import { useLanguage } from "../dom";

const catalog = Array.from({ length: 4 }, (_, i) => ({ id: `judgment:q${i + 1}`, question: `问题 ${i + 1}` }));
const current = (n: number) => ({ id: `judgment:q${n}`, currentRead: true, question: `问题 ${n}` });
const drawerViews = { mechanism: () => `<details class="reading-disclosure"><summary>a</summary></details><details class="reading-disclosure"><summary>b</summary></details><details data-judgment-info><summary>i</summary></details>` };

function layout(markup: string): HTMLElement {
  const host = document.createElement("div");
  host.innerHTML = markup;
  document.body.append(host);
  return host;
}

afterEach(() => {
  document.body.innerHTML = "";
});

beforeEach(() => useLanguage("zh"));

describe("deep layer and presentation", () => {
  it("opens and collapses the deep layer", () => {
    const host = layout(judgmentPageMarkup({ asset: { catalog }, judgment: current(2) }));
    const region = host.querySelector("#issueReadingContent") as HTMLElement;
    setJudgmentDeep(region, true);
    expect(region.getAttribute("data-deep-open")).toBe("true");
    expect(region.querySelector("[data-toggle-judgment-deep]")?.getAttribute("aria-expanded")).toBe("true");
    const layer = region.querySelector("#judgmentDeepLayer") as HTMLElement;
    expect(layer.hidden).toBe(false);
    expect(layer.classList.contains("is-revealing")).toBe(true);
    expect((region.querySelector("[data-collapse-judgment-deep]") as HTMLElement).hidden).toBe(false);
    setJudgmentDeep(region, false, { reducedMotion: true });
    expect(region.getAttribute("data-deep-open")).toBe("false");
    expect(layer.hidden).toBe(true);
    expect((region.querySelector("[data-collapse-judgment-deep]") as HTMLElement).hidden).toBe(true);
  });

  it("presentation mode flags the layout and closes an open deep layer", () => {
    const host = layout(judgmentPageMarkup({ asset: { catalog }, judgment: current(2) }));
    const region = host.querySelector("#issueReadingContent") as HTMLElement;
    setJudgmentDeep(region, true);
    setPresentation(host, true);
    expect(host.getAttribute("data-reader-presentation")).toBe("true");
    expect(region.getAttribute("data-deep-open")).toBe("false");
    expect((region.querySelector("#judgmentDeepLayer") as HTMLElement).hidden).toBe(true);
    expect((region.querySelector("[data-collapse-judgment-deep]") as HTMLElement).hidden).toBe(true);
    setPresentation(host, false);
    expect(host.hasAttribute("data-reader-presentation")).toBe(false);
  });
});

describe("drawers and info popovers", () => {
  it("opens every drawer when one is closed, then closes all", () => {
    const host = layout(judgmentPageMarkup({ asset: { catalog }, judgment: current(1), views: drawerViews }));
    const region = host.querySelector("#issueReadingContent") as HTMLElement;
    const [first] = [...region.querySelectorAll<HTMLDetailsElement>("details.reading-disclosure")];
    (first as HTMLDetailsElement).open = true;
    toggleAllDrawers(region);
    const drawers = [...region.querySelectorAll<HTMLDetailsElement>("details.reading-disclosure")];
    expect(drawers.every((d) => d.open)).toBe(true);
    expect(region.querySelector<HTMLDetailsElement>("details[data-judgment-info]")?.open).toBe(false);
    const button = region.querySelector("[data-toggle-all-drawers]") as HTMLElement;
    expect(button.textContent).toBe("全部收起");
    expect(button.getAttribute("aria-expanded")).toBe("true");
    toggleAllDrawers(region);
    expect(drawers.some((d) => d.open)).toBe(false);
    expect(button.textContent).toBe("全部展开");
  });

  it("a click elsewhere closes info popovers; Escape closes one and focuses its summary", () => {
    const host = layout(`<details data-judgment-info open id=a><summary>a</summary><span id=inside>x</span></details><details data-judgment-info open id=b><summary>b</summary></details>`);
    const a = host.querySelector("#a") as HTMLDetailsElement;
    const b = host.querySelector("#b") as HTMLDetailsElement;
    closeInfoPopovers(host, host.querySelector("#inside"));
    expect([a.open, b.open]).toEqual([true, false]);
    const event = new KeyboardEvent("keydown", { key: "Escape", bubbles: true });
    Object.defineProperty(event, "target", { value: host.querySelector("#inside") });
    expect(handleInfoPopoverKey(event)).toBe(true);
    expect(a.open).toBe(false);
    expect(document.activeElement).toBe(a.querySelector("summary"));
  });
});

describe("click handling", () => {
  it("routes the page's controls and reports other clicks as unhandled", () => {
    const host = layout(judgmentPageMarkup({ asset: { catalog }, judgment: current(2), views: drawerViews }));
    const region = host.querySelector("#issueReadingContent") as HTMLElement;
    const click = (selector: string) => handleJudgmentClick(host.querySelector(selector) as HTMLElement, { layout: host, reducedMotion: true });
    expect(click("[data-toggle-judgment-deep] .judgment-shelf-action")).toBe(true);
    expect(region.getAttribute("data-deep-open")).toBe("true");
    expect(click("[data-collapse-judgment-deep]")).toBe(true);
    expect(region.getAttribute("data-deep-open")).toBe("false");
    expect(click("[data-toggle-presentation]")).toBe(true);
    expect(host.getAttribute("data-reader-presentation")).toBe("true");
    expect(click("[data-exit-presentation]")).toBe(true);
    expect(host.hasAttribute("data-reader-presentation")).toBe(false);
    expect(click("[data-toggle-all-drawers]")).toBe(true);
    expect(region.querySelector("[data-toggle-all-drawers]")?.textContent).toBe("全部收起");
    expect(click("#mechanismTitle")).toBe(false);
  });

  it("keeps the drawers button in step with single drawers", () => {
    const host = layout(judgmentPageMarkup({ asset: { catalog }, judgment: current(1), views: drawerViews }));
    const region = host.querySelector("#issueReadingContent") as HTMLElement;
    const stop = watchDrawers(region);
    for (const drawer of region.querySelectorAll<HTMLDetailsElement>("details.reading-disclosure")) {
      drawer.open = true;
      drawer.dispatchEvent(new Event("toggle"));
    }
    expect(region.querySelector("[data-toggle-all-drawers]")?.getAttribute("aria-expanded")).toBe("true");
    stop();
  });
});

describe("in-place switch", () => {
  it("replaces the region, reopens remembered disclosures, marks the list and settles once", () => {
    const host = layout(judgmentPageMarkup({ asset: { catalog }, judgment: { id: "judgment:q3", question: "问题 3" } }));
    const list = { updateCount: vi.fn(), markCurrent: vi.fn(), bringIntoView: vi.fn(), redraw: vi.fn(), dispose: vi.fn() } satisfies QuestionListBinding;
    const pending: (() => void)[] = [];
    const cleared: unknown[] = [];
    const switcher = createJudgmentSwitcher({ setTimeout: (cb) => pending.push(cb), clearTimeout: (h) => cleared.push(h) });
    const judgment = { id: "judgment:q1", question: "问题 1", components: [{ id: "c1", stateLabel: "已声明为空" }] };
    const region = switcher.switchTo({
      host: host.querySelector("#assetViewPanel") as HTMLElement,
      markup: judgmentReadingMarkup({ asset: { catalog }, judgment }),
      judgmentId: "judgment:q1",
      previousIndex: 2,
      nextIndex: 0,
      expanded: ["judgment:q1:c1"],
      list,
      title: "问题 1",
      judgmentChanged: true,
    });
    expect(host.querySelectorAll("#issueReadingContent")).toHaveLength(1);
    expect(region?.getAttribute("data-reading-issue")).toBe("judgment:q1");
    expect(region?.querySelector<HTMLDetailsElement>("[data-state-key='judgment:q1:c1']")?.open).toBe(true);
    expect(list.markCurrent).toHaveBeenCalledWith("judgment:q1");
    expect(list.updateCount).toHaveBeenCalled();
    expect(region?.getAttribute("data-switch-dir")).toBe("up");
    expect(region?.classList.contains("is-settling")).toBe(true);
    expect(document.title).toBe("问题 1");
    const next = switcher.switchTo({
      host: host.querySelector("#assetViewPanel") as HTMLElement,
      markup: judgmentReadingMarkup({ asset: { catalog }, judgment: { id: "judgment:q2", question: "问题 2" } }),
      judgmentId: "judgment:q2",
      previousIndex: 0,
      nextIndex: 1,
      expanded: [],
      judgmentChanged: false,
    });
    expect(next?.getAttribute("data-switch-dir")).toBe("down");
    expect(cleared).toHaveLength(1);
    pending.at(-1)?.();
    expect(next?.classList.contains("is-settling")).toBe(false);
  });
});
