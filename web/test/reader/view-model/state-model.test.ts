import { describe, expect, it } from "vitest";
import {
  mobileReadingState,
  readingState,
  restoreReadingRoute,
  routeFor,
  stateFromRoute,
} from "../../../src/reader/view-model/state-model";

describe("readingState", () => {
  it("fills every field from an empty or malformed input", () => {
    for (const input of [undefined, null, 7, "x", {}]) {
      expect(readingState(input)).toEqual({
        page: "view",
        assetId: null,
        judgmentId: null,
        scrollY: 0,
        expanded: [],
        issueQuery: "",
      });
    }
  });

  it.each([
    [{ page: "nope" }, "view"],
    [{ page: "nope", issueQuery: "  x " }, "overview"],
    [{ page: "nope", issueQuery: "   " }, "view"],
    [{ mobile: { screen: "issues" } }, "overview"],
    [{ mobile: { screen: "judgment" } }, "overview"],
    [{ mobile: { screen: "asset" } }, "view"],
    [{ page: "kernel", issueQuery: "x" }, "kernel"],
  ])("falls back to the right page for %j", (input, page) => {
    expect(readingState(input).page).toBe(page);
  });

  it("cleans numbers, lists and the compact position", () => {
    const state = readingState({
      page: "file",
      assetId: "a",
      scrollY: -4,
      expanded: ["x", 3, null, "y"],
      mobile: { screen: "issues", issuePage: 2.7, issueScroll: Number.NaN, entryScroll: -1, assetsScroll: 12, exampleId: 5 },
    });
    expect(state.scrollY).toBe(0);
    expect(state.expanded).toEqual(["x", "y"]);
    expect(state.mobile).toEqual({
      screen: "issues",
      issuePage: 2,
      issueScroll: 0,
      assetsScroll: 12,
      examplesScroll: 0,
      entryScroll: 0,
      exampleId: null,
    });
    expect(readingState({ scrollY: Infinity }).scrollY).toBe(0);
    expect(readingState({ scrollY: 42.5 }).scrollY).toBe(42.5);
  });

  it("drops a compact position without a valid screen", () => {
    expect(mobileReadingState({ screen: "elsewhere" })).toBeUndefined();
    expect("mobile" in readingState({ mobile: { screen: "elsewhere" } })).toBe(false);
  });
});

describe("routes", () => {
  it.each([
    [{ page: "overview", assetId: "doc", issueQuery: "  " }, "#page=overview&asset=doc"],
    [{ page: "overview", assetId: "doc", judgmentId: "j 1", issueQuery: "Cost & time" }, "#page=overview&asset=doc&question=j+1&q=Cost+%26+time"],
    [{ page: "kernel", assetId: "doc", issueQuery: "hidden" }, "#page=kernel&asset=doc"],
    [{ page: "overview", mobile: { screen: "issues", issuePage: 0 } }, "#page=overview&screen=issues"],
    [{ page: "overview", mobile: { screen: "issues", issuePage: 3 } }, "#page=overview&screen=issues&p=3"],
    [{ page: "experience", mobile: { screen: "example", exampleId: "e1", issuePage: 3 } }, "#page=experience&screen=example&entry=e1"],
  ])("writes %j as %s", (state, fragment) => {
    expect(routeFor(state)).toBe(fragment);
  });

  it.each([
    ["#question=j1", "overview"],
    ["q=x", "overview"],
    ["#screen=judgment", "overview"],
    ["#screen=asset", "view"],
    ["#asset=doc", "view"],
    ["#page=unknown&question=j1", "view"],
    ["#page=boundary", "boundary"],
  ])("reads the page of %s as %s", (fragment, page) => {
    expect(stateFromRoute(fragment).page).toBe(page);
  });

  it("reads back what it writes", () => {
    const state = readingState({
      page: "overview",
      assetId: "doc",
      judgmentId: "j2",
      issueQuery: "risk",
      mobile: { screen: "issues", issuePage: 4 },
    });
    const back = stateFromRoute(routeFor(state));
    expect(back).toEqual({ ...state, mobile: { ...state.mobile, issueScroll: 0 } });
    expect(stateFromRoute("#page=file&q=ignored").issueQuery).toBe("");
  });
});

describe("restoreReadingRoute", () => {
  const saved = readingState({
    page: "kernel",
    assetId: "doc",
    judgmentId: "j1",
    scrollY: 300,
    expanded: ["k"],
    issueQuery: "kept",
    mobile: { screen: "issues", issuePage: 2, issueScroll: 40, exampleId: "e9" },
  });

  it("takes the place from the route and the rest from a saved state of the same document", () => {
    const state = restoreReadingRoute("#page=file&asset=doc&question=j3", saved, saved);
    expect(state).toMatchObject({ page: "file", assetId: "doc", judgmentId: "j3", scrollY: 300, expanded: ["k"], issueQuery: "kept" });
    expect(state.mobile).toEqual(saved.mobile);
  });

  it("clears the query on the overview page when the route has none", () => {
    expect(restoreReadingRoute("#page=overview&asset=doc", saved, saved).issueQuery).toBe("");
    expect(restoreReadingRoute("#page=overview&asset=doc&q=new", saved, saved).issueQuery).toBe("new");
  });

  it("prefers the history entry and ignores states of other documents", () => {
    const entry = readingState({ assetId: "doc", scrollY: 10 });
    expect(restoreReadingRoute("#page=file&asset=doc", saved, entry).scrollY).toBe(10);
    expect(restoreReadingRoute("#page=file&asset=doc", saved, { assetId: "other", scrollY: 10 }).scrollY).toBe(300);
    expect(restoreReadingRoute("#page=file&asset=new", saved, {})).toMatchObject({ scrollY: 0, expanded: [], issueQuery: "" });
  });

  it("merges the route's compact screen into the saved position", () => {
    const issues = restoreReadingRoute("#page=overview&asset=doc&screen=issues&p=5", saved, saved);
    expect(issues.mobile).toMatchObject({ screen: "issues", issuePage: 5, issueScroll: 40, exampleId: "e9" });
    const example = restoreReadingRoute("#page=experience&asset=doc&screen=example&entry=e2", saved, saved);
    expect(example.mobile).toMatchObject({ screen: "example", issuePage: 2, exampleId: "e2" });
  });

  it("turns the saved screen toward the named judgment when the history entry has no position", () => {
    const overview = restoreReadingRoute("#page=overview&asset=doc&question=j4", saved, {});
    expect(overview.mobile?.screen).toBe("judgment");
    const other = restoreReadingRoute("#page=file&asset=doc&question=j4", saved, {});
    expect(other.mobile?.screen).toBe("asset");
    // With the entry's own position the saved screen stays.
    expect(restoreReadingRoute("#page=file&asset=doc&question=j4", saved, saved).mobile?.screen).toBe("issues");
  });
});
