// The release script end to end on a small tree: keys, sums, signature,
// archive layout and manifest entry, and the trees it refuses.
import { execFileSync, spawnSync } from "node:child_process";
import { createHash, createPublicKey, verify } from "node:crypto";
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

const SCRIPT = join(process.cwd(), "tools/release/velm-release.mjs");
const run = (...args: string[]) => spawnSync("node", [SCRIPT, ...args], { encoding: "utf8" });

describe("velm-release", () => {
  let dir = "";
  let tree = "";
  beforeEach(() => {
    dir = mkdtempSync(join(tmpdir(), "velm-release-"));
    tree = join(dir, "tree");
    mkdirSync(join(tree, "bin"), { recursive: true });
    mkdirSync(join(tree, "share/doc"), { recursive: true });
    writeFileSync(join(tree, "bin/velm-reader"), "#!/bin/sh\n");
    chmodSync(join(tree, "bin/velm-reader"), 0o755);
    writeFileSync(join(tree, "share/doc/notice.txt"), "notice\n");
    writeFileSync(join(tree, "release.json"), '{"identifier":"app.test","version":"1.2.3","build":7,"platform":"linux-x64"}\n');
    expect(run("keygen", "--out", join(dir, "key")).status).toBe(0);
  });
  afterEach(() => rmSync(dir, { recursive: true, force: true }));

  it("signs every file and packs one top folder with its manifest entry", () => {
    const packed = run("pack", tree, "--key", join(dir, "key/private.pem"), "--out", join(dir, "out"),
      "--url-base", "https://dl.example/reader/", "--manifest", join(dir, "out/latest.json"), "--build", "8");
    expect(packed.status, packed.stderr).toBe(0);

    const sums = readFileSync(join(tree, "SHA256SUMS"));
    const digest = (path: string) => createHash("sha256").update(readFileSync(join(tree, path))).digest("hex");
    expect(sums.toString()).toBe(
      `${digest("bin/velm-reader")}  bin/velm-reader\n${digest("release.json")}  release.json\n${digest("share/doc/notice.txt")}  share/doc/notice.txt\n`,
    );
    expect(JSON.parse(readFileSync(join(tree, "release.json"), "utf8")).build).toBe(8);

    // The signature verifies with the raw public key the build setting takes.
    const raw = Buffer.from(readFileSync(join(dir, "key/public.hex"), "utf8").trim(), "hex");
    const spki = Buffer.concat([Buffer.from("302a300506032b6570032100", "hex"), raw]);
    const key = createPublicKey({ key: spki, format: "der", type: "spki" });
    const signature = readFileSync(join(tree, "SHA256SUMS.sig"), "utf8");
    expect(signature).toMatch(/^[0-9a-f]{128}\n$/);
    expect(verify(null, sums, key, Buffer.from(signature.trim(), "hex"))).toBe(true);

    const archive = join(dir, "out/velm-reader-1.2.3-linux-x64.tar.gz");
    const listing = execFileSync("tar", ["-tvzf", archive], { encoding: "utf8" }).trim().split("\n");
    expect(listing.map((line) => line.split(/\s+/).pop())).toEqual([
      "velm-reader-1.2.3-linux-x64/",
      "velm-reader-1.2.3-linux-x64/SHA256SUMS",
      "velm-reader-1.2.3-linux-x64/SHA256SUMS.sig",
      "velm-reader-1.2.3-linux-x64/bin/",
      "velm-reader-1.2.3-linux-x64/bin/velm-reader",
      "velm-reader-1.2.3-linux-x64/release.json",
      "velm-reader-1.2.3-linux-x64/share/",
      "velm-reader-1.2.3-linux-x64/share/doc/",
      "velm-reader-1.2.3-linux-x64/share/doc/notice.txt",
    ]);
    expect(listing.find((line) => line.endsWith("bin/velm-reader"))).toMatch(/^-rwxr-xr-x/);

    const bytes = readFileSync(archive);
    const manifest = JSON.parse(readFileSync(join(dir, "out/latest.json"), "utf8"));
    expect(manifest).toMatchObject({ schema: "velm.reader.release/1", version: "1.2.3", build: 8 });
    expect(manifest.platforms["linux-x64"]).toEqual({
      fileName: "velm-reader-1.2.3-linux-x64.tar.gz",
      bytes: bytes.length,
      sha256: createHash("sha256").update(bytes).digest("hex"),
      url: "https://dl.example/reader/velm-reader-1.2.3-linux-x64.tar.gz",
    });
  });

  it.each([
    ["a link in the tree", () => symlinkSync("/etc/passwd", join(tree, "share/link")), "neither a folder nor a regular file"],
    ["no release.json", () => rmSync(join(tree, "release.json")), "has no release.json"],
    ["a two-part version", () => writeFileSync(join(tree, "release.json"), '{"identifier":"a","version":"1.2","build":1,"platform":"linux-x64"}'), "x.y.z"],
  ])("refuses %s", (_name, spoil, message) => {
    spoil();
    const result = run("sign", tree, "--key", join(dir, "key/private.pem"));
    expect(result.status).not.toBe(0);
    expect(result.stderr).toContain(message);
  });

  it("needs the private key on its command line", () => {
    const result = run("sign", tree);
    expect(result.status).not.toBe(0);
    expect(result.stderr).toContain("--key");
  });
});
