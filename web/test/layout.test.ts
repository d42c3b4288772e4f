import { readdirSync, readFileSync } from "node:fs";
import { dirname, join, normalize, relative } from "node:path";
import { describe, expect, it } from "vitest";

// The lines the source tree keeps: the engine is a pipeline of stages in the
// order a document flows through them, each stage importing only itself and
// earlier stages; the engine never reaches into the interface; and no two
// modules import each other, directly or around a circle.

const SRC = join(__dirname, "../src");
const ENGINE_STAGES = ["base", "codec", "schemas", "container", "frames", "model", "structure", "admission", "read", "views", "serve"];

const IMPORT = /(?:import|export)\s[^;]*?from\s*["']([^"']+)["']|import\(\s*["']([^"']+)["']\s*\)|import\s*["']([^"']+)["']/gs;

/** Relative imports of every TypeScript module under web/src, as paths relative to it. */
function importGraph(): Map<string, string[]> {
  const graph = new Map<string, string[]>();
  const files = readdirSync(SRC, { recursive: true, encoding: "utf8" }).filter((f) => f.endsWith(".ts"));
  const known = new Set(files.map((f) => normalize(f)));
  for (const file of files) {
    const source = readFileSync(join(SRC, file), "utf8").replace(/^\s*\/\/.*$/gm, "");
    const targets: string[] = [];
    for (const match of source.matchAll(IMPORT)) {
      const spec = match[1] ?? match[2] ?? match[3]!;
      if (!spec.startsWith(".")) continue;
      const base = relative(SRC, join(SRC, dirname(file), spec));
      const target = [base, `${base}.ts`, join(base, "index.ts")].find((candidate) => known.has(candidate));
      if (target !== undefined) targets.push(target);
    }
    graph.set(normalize(file), targets);
  }
  return graph;
}

/** Every circle of imports, each as the modules on it. */
function circles(graph: Map<string, string[]>): string[][] {
  const found: string[][] = [];
  const state = new Map<string, "open" | "done">();
  const path: string[] = [];
  const visit = (node: string): void => {
    state.set(node, "open");
    path.push(node);
    for (const next of graph.get(node) ?? []) {
      if (state.get(next) === "open") found.push(path.slice(path.indexOf(next)));
      else if (!state.has(next)) visit(next);
    }
    path.pop();
    state.set(node, "done");
  };
  for (const node of [...graph.keys()].sort()) if (!state.has(node)) visit(node);
  return found;
}

const stageOf = (file: string): number => {
  const parts = file.split("/");
  return parts[0] === "engine" && parts.length > 2 ? ENGINE_STAGES.indexOf(parts[1]!) : -1;
};

describe("source layout", () => {
  const graph = importGraph();

  it("finds the modules and their imports", () => {
    expect(graph.get("engine/serve/public-read.ts")).toContain("engine/read/public-read-host.ts");
    expect(graph.get("reader/index.ts")).toContain("reader/shell/controller.ts");
  });

  it("has no import circle", () => {
    expect(circles(graph)).toEqual([]);
  });

  it("keeps every engine module in a known stage", () => {
    const loose = [...graph.keys()].filter((f) => f.startsWith("engine/") && stageOf(f) < 0);
    expect(loose).toEqual([]);
  });

  it("lets each engine stage import only itself and earlier stages", () => {
    const forward: string[] = [];
    for (const [file, targets] of graph) {
      if (!file.startsWith("engine/")) continue;
      for (const target of targets) {
        if (target.startsWith("shared/")) continue;
        if (!target.startsWith("engine/") || stageOf(target) > stageOf(file)) forward.push(`${file} -> ${target}`);
      }
    }
    expect(forward).toEqual([]);
  });

  it("detects a circle and a forward stage import when one exists", () => {
    const probe = new Map([
      ["a.ts", ["b.ts"]],
      ["b.ts", ["c.ts"]],
      ["c.ts", ["a.ts"]],
    ]);
    expect(circles(probe)).toEqual([["a.ts", "b.ts", "c.ts"]]);
    expect(stageOf("engine/codec/cbor.ts")).toBeLessThan(stageOf("engine/admission/admission.ts"));
  });
});
