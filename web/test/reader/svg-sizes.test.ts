import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";

// Inline SVG without a size grows to fill its container (the welcome page once
// showed its brand mark at full window width). Every class the views put on an
// <svg> must be given a width and a height by one of the reader's style sheets.
const READER = join(__dirname, "../../src/reader");
const sources = (ext: string): string[] =>
  readdirSync(READER, { recursive: true, encoding: "utf8" }).filter((name) => name.endsWith(ext)).sort();

function svgClasses(): Set<string> {
  const classes = new Set<string>();
  for (const name of sources(".ts")) {
    const source = readFileSync(join(READER, name), "utf8");
    for (const match of source.matchAll(/<svg class=\\?"([^"\\]+)\\?"/g)) {
      for (const cls of match[1]!.split(/\s+/)) if (cls) classes.add(cls);
    }
  }
  return classes;
}

function ruleBody(css: string, cls: string): string | null {
  const match = new RegExp(`(^|[\\s,}])\\.${cls}\\s*\\{([^}]*)\\}`, "m").exec(css);
  return match ? match[2]! : null;
}

describe("inline SVG sizes", () => {
  const css = sources(".css")
    .map((name) => readFileSync(join(READER, name), "utf8"))
    .join("\n");

  it("finds the icons the views draw", () => {
    expect(svgClasses()).toContain("brand-mark");
  });

  it.each([...svgClasses()])("gives .%s a width and a height", (cls) => {
    const body = ruleBody(css, cls);
    expect(body, `no rule for .${cls}`).not.toBeNull();
    expect(body).toMatch(/(^|;|\s)width\s*:/);
    expect(body).toMatch(/(^|;|\s)height\s*:/);
  });
});
