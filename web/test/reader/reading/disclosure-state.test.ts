// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { applyDisclosures, captureDisclosures } from "../../../src/reader/reading/disclosure-state";

// A warning drawer that starts open, a plain disclosure that starts closed.
function page(): HTMLElement {
  const root = document.createElement("div");
  root.innerHTML =
    `<details data-state-key="j1:boundary" open data-default-open><summary>Boundary</summary></details>` +
    `<details data-state-key="j1:sources"><summary>Sources</summary></details>`;
  return root;
}

const openOf = (root: HTMLElement): Record<string, boolean> =>
  Object.fromEntries([...root.querySelectorAll("details")].map((d) => [d.getAttribute("data-state-key"), d.open]));

describe("disclosure state", () => {
  it.each([
    ["nothing saved", [], { "j1:boundary": true, "j1:sources": false }],
    ["keys of another judgment only", ["j2:sources", "j2:boundary"], { "j1:boundary": true, "j1:sources": false }],
    ["a disclosure the reader opened", ["j1:sources"], { "j1:boundary": true, "j1:sources": true }],
    ["the warning drawer closed by the reader", ["closed:j1:boundary"], { "j1:boundary": false, "j1:sources": false }],
  ] as const)("applies %s", (_name, saved, expected) => {
    const root = page();
    applyDisclosures(root, saved);
    expect(openOf(root)).toEqual(expected);
  });

  it("records a closed warning drawer and keeps keys that are not on screen", () => {
    const root = page();
    root.querySelector<HTMLDetailsElement>('[data-state-key="j1:boundary"]')!.open = false;
    root.querySelector<HTMLDetailsElement>('[data-state-key="j1:sources"]')!.open = true;
    const saved = captureDisclosures(root, ["j2:sources", "j1:sources", "closed:j1:boundary"]);
    expect(saved.sort()).toEqual(["closed:j1:boundary", "j1:sources", "j2:sources"]);

    // Opened again, it is no longer recorded as closed.
    root.querySelector<HTMLDetailsElement>('[data-state-key="j1:boundary"]')!.open = true;
    expect(captureDisclosures(root, saved).sort()).toEqual(["j1:boundary", "j1:sources", "j2:sources"]);

    const fresh = page();
    applyDisclosures(fresh, saved);
    expect(openOf(fresh)).toEqual({ "j1:boundary": false, "j1:sources": true });
  });
});
