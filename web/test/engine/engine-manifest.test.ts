import { describe, expect, it } from "vitest";
import { engineManifest } from "../../engine-manifest.mjs";

const text = (s: string) => new TextEncoder().encode(s);

describe("engine build manifest", () => {
  it("records size and lower-case hex SHA-256 of every input and shipped file, sorted by path", () => {
    const manifest = engineManifest(
      [
        { path: "web/src/engine/b.ts", bytes: text("abc") },
        { path: "package.json", bytes: text("") },
      ],
      [{ path: "public-read", bytes: text("abc") }],
    );
    expect(manifest.format).toBe("velm-reader-public-browser/2");
    expect(manifest.algorithm).toMatch(/-esm-sha256\/1$/);
    expect(manifest.inputs).toEqual([
      { path: "package.json", bytes: 0, sha256: "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
      { path: "web/src/engine/b.ts", bytes: 3, sha256: "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
    ]);
    expect(manifest.files).toEqual([
      { path: "public-read", bytes: 3, sha256: "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
    ]);
    expect(manifest.excludes).toContain("public-read-manifest.json");
  });
});
