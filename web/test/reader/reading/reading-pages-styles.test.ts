// @vitest-environment happy-dom
// The reading pages' style sheet as the page cascades it.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { beforeEach, describe, expect, it } from "vitest";
import { COMPACT_MEDIA_QUERY } from "../../../src/reader/ui/breakpoints";

const sheet = readFileSync(join(__dirname, "../../../src/reader/reading/reading-pages.css"), "utf8");

beforeEach(() => {
  document.head.innerHTML = `<style>${sheet}</style>`;
});

describe("reading-pages.css", () => {
  it("uses the shared compact-layout query", () => {
    const queries = [...sheet.matchAll(/@media ([^{]+)\{/g)].map((m) => (m[1] ?? "").trim());
    expect(queries).toContain(COMPACT_MEDIA_QUERY);
  });

  it("lets hidden win over the blocks' own display", () => {
    document.body.innerHTML = `<div class="reading-page"><div class="reading-example-filters" hidden></div><div class="reading-example-filters" id="shown"></div></div>`;
    expect(getComputedStyle(document.querySelector("[hidden]") as Element).display).toBe("none");
    expect(getComputedStyle(document.querySelector("#shown") as Element).display).toBe("flex");
  });

  it("sets the reading custom properties on reading pages", () => {
    document.body.innerHTML = `<div class="reading-page"></div>`;
    const style = getComputedStyle(document.querySelector(".reading-page") as Element);
    expect(style.getPropertyValue("--reading-prose-width").trim()).toBe("42em");
    expect(style.getPropertyValue("--reading-block-gap").trim()).toBe("28px");
  });
});
