// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { questionListMarkup } from "../../../src/reader/reading/question-list";
import { bindQuestionList, comfortScrollTarget, type QuestionListBinding } from "../../../src/reader/reading/question-list-binding";
import { useLanguage } from "../dom";

const catalog = (n: number) => Array.from({ length: n }, (_, i) => ({ id: `judgment:q${i + 1}`, question: `问题 ${i + 1}` }));

interface Harness {
  container: HTMLElement;
  binding: QuestionListBinding;
  state: { judgmentId: string | null; issueQuery: string };
  selected: string[];
}

const bound: Harness[] = [];

function mount(n: number, selected = "judgment:q1", query = "", width = 1200): Harness {
  const asset = { catalog: catalog(n) };
  const state = { judgmentId: selected as string | null, issueQuery: query };
  const container = document.createElement("div");
  container.innerHTML = questionListMarkup({ asset, selectedId: selected, query, viewportWidth: width });
  document.body.append(container);
  const selections: string[] = [];
  const binding = bindQuestionList(container, {
    asset,
    state: () => state,
    setQuery: (q) => {
      state.issueQuery = q;
    },
    select: async (id) => {
      selections.push(id);
      state.judgmentId = id;
      binding.markCurrent(id);
    },
    viewportWidth: () => width,
  });
  const harness = { container, binding, state, selected: selections };
  bound.push(harness);
  return harness;
}

afterEach(() => {
  for (const h of bound.splice(0)) {
    h.binding.dispose();
    h.container.remove();
  }
});

const q = <T extends HTMLElement>(h: Harness, selector: string) => h.container.querySelector<T>(selector) as T;
const numbers = (h: Harness) => [...h.container.querySelectorAll(".issue-number")].map((e) => e.textContent);

function type(h: Harness, value: string): void {
  const field = q<HTMLInputElement>(h, "[data-issue-filter]");
  field.value = value;
  field.dispatchEvent(new Event("input", { bubbles: true }));
}

function key(target: HTMLElement, name: string, extra: KeyboardEventInit = {}): void {
  target.dispatchEvent(new KeyboardEvent("keydown", { key: name, bubbles: true, ...extra }));
}

beforeEach(() => useLanguage("zh"));

describe("binding the question list", () => {
  it("writes the progress count and status on binding", () => {
    const h = mount(12, "judgment:q3");
    expect(q(h, "[data-problem-count]").textContent).toBe("3/12");
    expect(q(h, "[data-problem-search-status]").textContent).not.toBe("");
  });

  it("filters as the reader types, stores the query and shows the clear button", () => {
    const h = mount(12);
    type(h, "问题 1");
    expect(h.state.issueQuery).toBe("问题 1");
    expect(numbers(h)).toEqual(["01", "10", "11", "12"]);
    expect(q(h, "[data-clear-issue-filter]").hidden).toBe(false);
    q(h, "[data-clear-issue-filter]").click();
    expect(h.state.issueQuery).toBe("");
    expect(numbers(h)).toHaveLength(12);
    expect(document.activeElement).toBe(q(h, "[data-issue-filter]"));
  });

  it("ignores typing during input-method composition", () => {
    const h = mount(12);
    const field = q<HTMLInputElement>(h, "[data-issue-filter]");
    field.value = "问";
    field.dispatchEvent(new InputEvent("input", { bubbles: true, isComposing: true }));
    expect(h.state.issueQuery).toBe("");
  });

  it("a 5-question list keeps its rows while filtering but still offers the clear button", () => {
    const h = mount(5);
    type(h, "问题 2");
    expect(numbers(h)).toHaveLength(5);
    expect(q(h, "[data-clear-issue-filter]").hidden).toBe(false);
  });

  it("Escape clears the query, closes the bar and focuses the toggle", () => {
    const h = mount(12, "judgment:q1", "问题 1");
    expect(q(h, "[data-issue-filter-bar]").hidden).toBe(false);
    key(q(h, "[data-issue-filter]"), "Escape");
    expect(h.state.issueQuery).toBe("");
    expect(q(h, "[data-issue-filter-bar]").hidden).toBe(true);
    expect(document.activeElement).toBe(q(h, "[data-toggle-issue-filter]"));
  });

  it("the toggle opens the bar and closing it clears a query", () => {
    const h = mount(12);
    q(h, "[data-toggle-issue-filter]").click();
    expect(q(h, "[data-issue-filter-bar]").hidden).toBe(false);
    expect(document.activeElement).toBe(q(h, "[data-issue-filter]"));
    type(h, "问题 2");
    q(h, "[data-toggle-issue-filter]").click();
    expect(q(h, "[data-issue-filter-bar]").hidden).toBe(true);
    expect(h.state.issueQuery).toBe("");
  });

  it("ArrowDown in the field focuses the first question of the first page", () => {
    const h = mount(50, "judgment:q45", "", 700);
    expect(numbers(h)[0]).toBe("31");
    key(q(h, "[data-issue-filter]"), "ArrowDown");
    expect(numbers(h)[0]).toBe("01");
    expect(document.activeElement?.getAttribute("data-question")).toBe("judgment:q1");
  });

  it("pagination buttons switch pages", () => {
    const h = mount(50, "judgment:q1", "", 700);
    q(h, "[data-list-page='1']").click();
    expect(numbers(h)[0]).toBe("31");
    expect(q(h, ".issue-page-number").textContent).toBe("2 / 2");
  });

  it("arrow keys on a question select the neighbour and move the focus", async () => {
    const h = mount(12, "judgment:q1");
    key(q(h, "[data-question='judgment:q1']"), "ArrowUp");
    await vi.waitFor(() => expect(h.selected).toEqual(["judgment:q12"]));
    expect(document.activeElement?.getAttribute("data-question")).toBe("judgment:q12");
    expect(q(h, "[data-question='judgment:q12']").getAttribute("aria-selected")).toBe("true");
    expect(q(h, "[data-question='judgment:q12']").closest("li")?.classList.contains("is-current")).toBe(true);
    expect(q(h, "[data-question='judgment:q1']").tabIndex).toBe(-1);
    key(q(h, "[data-question='judgment:q12']"), "Home", { metaKey: true });
    key(q(h, "[data-question='judgment:q12']"), "Home");
    await vi.waitFor(() => expect(h.selected).toEqual(["judgment:q12", "judgment:q1"]));
  });
});

describe("comfortScrollTarget", () => {
  const box = { clientHeight: 500, scrollHeight: 2000 };
  it.each([
    ["row well inside: stay", { scrollTop: 0, rowTop: 100, rowBottom: 140 }, null],
    ["row near the bottom: scroll so 200 px of look-ahead fit", { scrollTop: 0, rowTop: 400, rowBottom: 440 }, 140],
    ["row near the top: scroll up by the top look-ahead", { scrollTop: 600, rowTop: 620, rowBottom: 660 }, 520],
    ["row near the top of an unscrolled list: stay", { scrollTop: 0, rowTop: 10, rowBottom: 40 }, null],
    ["clamped to the scroll range", { scrollTop: 1400, rowTop: 1950, rowBottom: 1990 }, 1500],
    ["small moves skipped", { scrollTop: 138, rowTop: 400, rowBottom: 440 }, null],
  ])("%s", (_name, m, expected) => {
    expect(comfortScrollTarget({ ...box, ...m })).toBe(expected);
  });

  it("does nothing when the list cannot scroll", () => {
    expect(comfortScrollTarget({ scrollTop: 0, clientHeight: 500, scrollHeight: 502, rowTop: 480, rowBottom: 500 })).toBeNull();
  });
});
