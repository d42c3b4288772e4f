// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { canvasFont } from "../../../src/reader/atlas/atlas-fonts";

const SHEET = `
  :root { --font-latin: "Latin Face"; --font-sc: "SC Face"; --font-latin-mono: "Latin Mono"; --font-sc-mono: "SC Mono"; }
  [lang|="en"] { --font-ui: var(--font-latin), var(--font-sc), sans-serif; --font-mono: var(--font-latin-mono), var(--font-sc-mono), monospace; }
  [lang|="zh"] { --font-ui: var(--font-sc), var(--font-latin), sans-serif; --font-mono: var(--font-sc-mono), var(--font-latin-mono), monospace; }
`;

describe("canvasFont", () => {
  it("takes the interface's faces for its language, and generic ones only until the style sheet applies", () => {
    const root = document.documentElement;
    root.lang = "en";
    // No style sheet yet: a generic family, not remembered.
    expect(canvasFont("12px")).toBe("12px sans-serif");
    const style = document.createElement("style");
    style.textContent = SHEET;
    document.head.append(style);
    const rows: [lang: string, args: Parameters<typeof canvasFont>, font: string][] = [
      ["en", ["12px"], '12px "Latin Face", "SC Face", sans-serif'],
      ["en", ["9.5px", "mono", "500"], '500 9.5px "Latin Mono", "SC Mono", monospace'],
      ["zh-CN", ["12px"], '12px "SC Face", "Latin Face", sans-serif'],
      ["zh-CN", ["10px", "mono"], '10px "SC Mono", "Latin Mono", monospace'],
      ["en", ["10px"], '10px "Latin Face", "SC Face", sans-serif'],
    ];
    for (const [lang, args, font] of rows) {
      root.lang = lang;
      expect(canvasFont(...args).replace(/\s+/g, " ")).toBe(font);
    }
  });
});
