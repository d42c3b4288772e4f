#!/usr/bin/env node
// Writes the seed inputs of every fuzz target into <out>/<target>/ (default
// build/fuzz-seeds). Seeds come from our own fixtures: the string literals of
// the native tests that exercise each parser, the shared test vectors, the
// built-in sample index, and a few documents of our own shapes written here.
// The saved corpora under fuzz/corpus/ are kept apart: they are what earlier
// campaigns found and are replayed as they are.
import { createHash } from "node:crypto";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { gzipSync } from "node:zlib";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const out = process.argv[2] ?? join(root, "build", "fuzz-seeds");

// Raw string literals, R"(...)" and R"tag(...)tag", of a C++ source.
function rawStrings(path) {
  const text = readFileSync(join(root, path), "utf8");
  const found = [];
  const pattern = /R"([A-Za-z_]{0,16})\(([\s\S]*?)\)\1"/g;
  for (let match = pattern.exec(text); match; match = pattern.exec(text)) found.push(match[2]);
  return found;
}

const nul = "\0";
const overseas = "https://library.velm-reader.app/downloads/library/v1/";
const edition = (fileName, digest = "a") => ({
  fileName,
  bytes: 1024,
  sha256: digest.repeat(64),
  urls: { overseas: overseas + fileName },
});
const work = (slug) => ({
  workSlug: slug,
  title: { "zh-CN": `标题 ${slug}`, en: `Title ${slug}` },
  editions: { "zh-CN": edition(`${slug}.zh.velm`), en: edition(`${slug}.en.velm`, "b") },
});
const catalog = { schema: "velm.library.catalog/2.0.0", updatedAt: "2026-12-01T00:00:00Z", works: [work("a"), work("b")] };
const artifact = (name) => ({
  fileName: name,
  bytes: 1234,
  sha256: "A".repeat(64),
  url: `https://dl.velm-reader.app/reader/${name}`,
});
const manifest = {
  schema: "velm.reader.release/1",
  product: "VELM Reader",
  version: "0.4.0",
  build: 40,
  publishedAt: "2026-12-01",
  platforms: { "linux-x86_64": artifact("velm-reader-0.4.0.tar.gz"), "darwin-aarch64": artifact("velm-reader-0.4.0.zip") },
  releaseNotes: { zh: "修复", en: "Fixes" },
};
const hubIndex = {
  schema: "velm.hub.index/1",
  site: "https://hub.velm-reader.app",
  generated_at: "2026-12-01T00:00:00Z",
  categories: ["engineering-fde", { id: "personal-taste" }],
  assets: [
    {
      owner: "tarsel",
      slug: "field-notes",
      version: "1.0.0",
      category: "curated-reference",
      title: { en: "Field notes", zh: "田野笔记" },
      summary: "Notes",
      author: { name: "A. Writer", github: "awriter", url: "https://example.org" },
      tags: ["notes", "field"],
      verified_metrics: { container_version: "1", judgment_count: 12, closure_status: "closed" },
      editions: [
        {
          lang: "en",
          filename: "field-notes.en.velm",
          sha256: "c".repeat(64),
          size_bytes: 2048,
          url: `${overseas}field-notes.en.velm`,
        },
      ],
    },
  ],
};
const json = (value) => JSON.stringify(value);

// A gzip-compressed tar (ustar) of the given entries: [name, content, type, mode].
function tarGz(entries) {
  const blocks = [];
  for (const [name, content = "", type = "0", mode = 0o644] of entries) {
    const data = Buffer.from(content);
    const header = Buffer.alloc(512);
    header.write(name, 0, 100);
    header.write(mode.toString(8).padStart(7, "0"), 100);
    header.write("0000000", 108);
    header.write("0000000", 116);
    header.write(data.length.toString(8).padStart(11, "0"), 124);
    header.write("14000000000", 136);
    header.fill(" ", 148, 156);
    header.write(type, 156);
    header.write("ustar", 257);
    header.write("00", 263);
    let sum = 0;
    for (const byte of header) sum += byte;
    header.write(sum.toString(8).padStart(6, "0") + "\0 ", 148);
    blocks.push(header, data, Buffer.alloc((512 - (data.length % 512)) % 512));
  }
  blocks.push(Buffer.alloc(1024));
  return gzipSync(Buffer.concat(blocks)).toString("latin1");
}
const callback = (target, headers = "Host: 127.0.0.1:49152\r\n") => `GET ${target} HTTP/1.1\r\n${headers}\r\n`;
const state = "s".repeat(43);
const vectors = JSON.parse(readFileSync(join(root, "tests/vectors/hub/download_urls.json"), "utf8"));
const vectorUrls = (Array.isArray(vectors) ? vectors : (vectors.cases ?? [])).map((entry) => entry.url ?? "").filter(Boolean);

const seeds = {
  bookshelf_file: rawStrings("tests/file_io/bookshelf_file_test.cpp"),
  sample_index: [readFileSync(join(root, "web/public/samples/index.json"), "utf8"), ...rawStrings("tests/file_io/samples_test.cpp")],
  catalog: [json(catalog), ...rawStrings("tests/library/catalog_parser_test.cpp"), ...rawStrings("tests/library/pipeline_test.cpp")],
  hub_index: [json(hubIndex), ...rawStrings("tests/hub/downloads_test.cpp")],
  release_manifest: [json(manifest), ...rawStrings("tests/updater/release_manifest_test.cpp"), ...rawStrings("tests/updater/release_check_test.cpp")],
  account_replies: [...rawStrings("tests/account/service_client_test.cpp"), ...rawStrings("tests/account/service_profile_test.cpp")],
  single_instance_request: [
    '{"action":"focus","files":["/docs/one.velm","/tmp/two.velm"]}\n',
    ...rawStrings("tests/single_instance/single_instance_test.cpp"),
  ],
  incoming_paths: [
    `file:///home/a/One%20doc.velm${nul}--automation${nul}/tmp/b.velm${nul}c.VELM`,
    "file://localhost/tmp/%E6%96%87.velm",
    ...rawStrings("tests/lib/incoming_paths_test.cpp"),
  ],
  agent_config_merge: [
    `\x00${json({ mcpServers: { other: { command: "x" } } })}`,
    `\x01${json({ mcp: { other: { type: "local", command: ["x"] } } })}`,
    "\x02[mcp_servers.other]\ncommand = \"x\"\n\n[mcp_servers.velm-reader]\ncommand = \"old\"\nargs = [\n  \"a\",\n]\n",
    "\x02s = '''\n[mcp_servers.velm]\nx = 1\n'''\n",
    ...rawStrings("tests/agent_config/json_merge_test.cpp").map((text) => `\x00${text}`),
  ],
  claim_frame: [`native-1${nul}a.velm${nul}PK\x03\x04body`, `s${nul}文件 "q".velm${nul}`],
  ipc_request: [
    json({ a: "x", b: "y", c: true, d: ["p", "q"], e: "login" }),
    json({ a: "x", extra: { deep: [1, 2] } }),
    ...rawStrings("tests/lib/command_table_test.cpp"),
  ],
  loopback_callback: [
    callback(`/account/callback?code=abc.DEF-1&state=${state}`),
    callback(`/account/callback?error=access_denied&state=${state}`),
    callback(`/account/callback?state=${state}&code=a%2Fb`, "HOST: 127.0.0.1:49152\r\nContent-Length: 0\r\n"),
    "login",
    "https://account.velm-reader.app/",
  ],
  release_tree: [
    json({ identifier: "app.velm-reader.reader", version: "0.4.0", build: 40, platform: "linux-x64" }),
    `${"a".repeat(64)}  bin/velm-reader\n${"b".repeat(64)}  release.json\n`,
    "0123456789abcdef".repeat(4),
    "https://dl.velm-reader.app/reader/velm-reader-0.4.0.tar.gz",
  ],
  release_archive: [
    tarGz([["velm-reader/", "", "5", 0o755], ["velm-reader/bin/velm-reader", "#!/bin/sh\n", "0", 0o755], ["velm-reader/release.json", "{}"]]),
    tarGz([["velm-reader/../escape", "x"]]),
    tarGz([["velm-reader/link", "", "2"]]),
  ],
  urls: [
    ...vectorUrls,
    `${overseas}a.velm${nul}../v1/b.velm`,
    `https://github.com/o/r/releases/download/v1/a.velm${nul}//objects.githubusercontent.com/x?sig=1`,
    `ipc://localhost/claim_selection_bytes`,
    `velm-reader://localhost/assets/index.js`,
  ],
};

for (const [target, list] of Object.entries(seeds)) {
  const dir = join(out, target);
  mkdirSync(dir, { recursive: true });
  for (const seed of list) {
    const bytes = Buffer.from(seed, target === "release_archive" ? "latin1" : "utf8");
    writeFileSync(join(dir, createHash("sha1").update(bytes).digest("hex")), bytes);
  }
}
console.log(`seeds written to ${out}: ${Object.entries(seeds).map(([t, l]) => `${t} ${l.length}`).join(", ")}`);
