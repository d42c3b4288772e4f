import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { brotliDecompressSync } from "node:zlib";
import { afterEach, describe, expect, it } from "vitest";

const script = join(dirname(fileURLToPath(import.meta.url)), "embed.mjs");
const made: string[] = [];

function embed(files: Record<string, string | Buffer>): string {
  const dir = mkdtempSync(join(tmpdir(), "velm-embed-"));
  made.push(dir);
  for (const [path, content] of Object.entries(files)) {
    mkdirSync(dirname(join(dir, "dist", path)), { recursive: true });
    writeFileSync(join(dir, "dist", path), content);
  }
  const out = join(dir, "table.cpp");
  execFileSync(process.execPath, [script, join(dir, "dist"), out]);
  return readFileSync(out, "utf8");
}

// The C++ string literal of one blob, decoded back to bytes.
function blob(source: string, index: number): Buffer {
  const start = source.indexOf(`constexpr char blob_${index}[] =\n`);
  const end = source.indexOf(";\n", start);
  const text = source.slice(start, end).split("\n").slice(1).map((line) => line.slice(1, -1)).join("");
  const bytes: number[] = [];
  for (let i = 0; i < text.length; i++) {
    if (text[i] === "\\") {
      bytes.push(parseInt(text.slice(i + 1, i + 4), 8));
      i += 3;
    } else bytes.push(text.charCodeAt(i));
  }
  return Buffer.from(bytes);
}

afterEach(() => {
  for (const dir of made.splice(0)) rmSync(dir, { recursive: true, force: true });
});

describe("embed_web", () => {
  it("stores every byte value and lists entries sorted by path with their sizes", () => {
    const every = Buffer.from(Array.from({ length: 256 }, (_, i) => i));
    const source = embed({ "z/last": "z", "a.bin": every, "index.html": "<main></main>" });
    const paths = [...source.matchAll(/\{"(\/[^"]*)", \{blob_(\d+), (\d+)\}, (\d+)\}/g)].map((m) => ({
      path: m[1],
      index: Number(m[2]),
      packed: Number(m[3]),
      size: Number(m[4]),
    }));
    expect(paths.map((p) => p.path)).toEqual(["/a.bin", "/index.html", "/z/last"]);
    const bin = paths[0]!;
    const packed = blob(source, bin.index);
    expect(packed.length).toBe(bin.packed);
    expect(bin.size).toBe(256);
    expect(brotliDecompressSync(packed).equals(every)).toBe(true);
  });

  it("adds the digests of inline scripts only", () => {
    const source = embed({
      "index.html": `<script type="module" src="./assets/boot"></script><script>alert('Hello, world.');</script>`,
      "other.html": `<script>alert('Hello, world.');</script><script></script>`,
      "note.txt": `<script>alert(2)</script>`,
    });
    const digests = source.slice(source.indexOf("digests[] = {")).match(/"sha256-[^"]*"/g);
    // The published example digest of this script text.
    expect(digests).toEqual([`"sha256-qznLcsROx4GACP2dm0UCKCzCG+HiZ1guq6ZZDob/Tng="`]);
  });

  it("writes an empty table for a missing folder", () => {
    const source = embed({});
    expect(source).toContain("from 0 files");
    expect(source).not.toContain("blob_0");
  });
});
