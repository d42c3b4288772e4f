#!/usr/bin/env node
// Makes the signed Linux release of VELM Reader from an installed tree.
//
//   velm-release.mjs keygen --out DIR
//       A new Ed25519 key pair: DIR/private.pem (mode 0600) and DIR/public.hex,
//       the 64 hex digits that the build setting VELM_UPDATE_PUBLIC_KEY takes.
//   velm-release.mjs sign TREE --key PRIVATE.pem [RELEASE]
//       Writes TREE/SHA256SUMS (every file of the tree) and TREE/SHA256SUMS.sig.
//       RELEASE options (--identifier, --version, --build, --platform) first
//       write TREE/release.json, keeping what `cmake --install` put there for
//       the fields not given.
//   velm-release.mjs pack TREE --key PRIVATE.pem --out DIR [--url-base URL] [--manifest FILE] [RELEASE]
//       Signs the tree, writes DIR/velm-reader-<version>-<platform>.tar.gz with
//       one top folder, and prints its manifest entry. With --url-base the entry
//       carries the download URL; with --manifest it is merged into that release
//       manifest (created when missing).
//
// The private key is only ever read from the file named on the command line.
import { createHash, createPrivateKey, generateKeyPairSync, sign } from "node:crypto";
import { lstatSync, mkdirSync, readdirSync, readFileSync, writeFileSync, existsSync } from "node:fs";
import { join, posix } from "node:path";
import { gzipSync } from "node:zlib";

const SUMS = "SHA256SUMS";
const SIGNATURE = "SHA256SUMS.sig";
const PLATFORMS = new Set(["linux-x64", "linux-arm64"]);

function fail(message) {
  process.stderr.write(`velm-release: ${message}\n`);
  process.exit(2);
}

function options(args, allowed) {
  const positional = [];
  const named = {};
  for (let i = 0; i < args.length; i++) {
    const arg = args[i];
    if (!arg.startsWith("--")) {
      positional.push(arg);
      continue;
    }
    const name = arg.slice(2);
    if (!allowed.includes(name)) fail(`unknown option ${arg}`);
    if (i + 1 >= args.length) fail(`${arg} needs a value`);
    named[name] = args[++i];
  }
  return { positional, named };
}

function keygen(out) {
  const { privateKey, publicKey } = generateKeyPairSync("ed25519");
  mkdirSync(out, { recursive: true, mode: 0o700 });
  writeFileSync(join(out, "private.pem"), privateKey.export({ type: "pkcs8", format: "pem" }), { mode: 0o600 });
  // The raw key is the last 32 bytes of its SubjectPublicKeyInfo.
  const raw = publicKey.export({ type: "spki", format: "der" }).subarray(-32);
  writeFileSync(join(out, "public.hex"), `${raw.toString("hex")}\n`);
}

// Every regular file of the tree, as sorted relative paths; anything that is
// neither a folder nor a regular file (a link, a device) stops the release.
function listTree(root, relative = "") {
  const files = [];
  const here = relative ? join(root, relative) : root;
  for (const name of readdirSync(here).sort()) {
    const path = relative ? posix.join(relative, name) : name;
    const info = lstatSync(join(root, path));
    if (info.isDirectory()) files.push(...listTree(root, path));
    else if (info.isFile()) files.push(path);
    else fail(`${path} is neither a folder nor a regular file`);
  }
  return files;
}

function readRelease(tree) {
  const path = join(tree, "release.json");
  if (!existsSync(path)) fail(`${tree} has no release.json`);
  return checkRelease(JSON.parse(readFileSync(path, "utf8")));
}

function checkRelease(release) {
  const { identifier, version, build, platform } = release;
  if (typeof identifier !== "string" || !identifier) fail("release.json: identifier missing");
  if (typeof version !== "string" || !/^\d+\.\d+\.\d+$/.test(version)) fail("release.json: version is not x.y.z");
  if (!Number.isInteger(build) || build < 1 || build > 0xffffffff) fail("release.json: build out of range");
  if (!PLATFORMS.has(platform)) fail("release.json: unknown platform");
  return release;
}

const RELEASE_OPTIONS = ["identifier", "version", "build", "platform"];

// Writes release.json from the given fields over the tree's own.
function writeRelease(tree, named) {
  if (!RELEASE_OPTIONS.some((name) => named[name] !== undefined)) return;
  const path = join(tree, "release.json");
  const current = existsSync(path) ? JSON.parse(readFileSync(path, "utf8")) : {};
  const release = {
    identifier: named.identifier ?? current.identifier,
    version: named.version ?? current.version,
    build: named.build !== undefined ? Number(named.build) : current.build,
    platform: named.platform ?? current.platform,
  };
  checkRelease(release);
  writeFileSync(path, `${JSON.stringify(release)}\n`);
}

function loadKey(file) {
  if (!file) fail("--key PRIVATE.pem is required");
  return createPrivateKey(readFileSync(file));
}

function signTree(tree, keyFile, named = {}) {
  writeRelease(tree, named);
  readRelease(tree);
  const key = loadKey(keyFile);
  const files = listTree(tree).filter((path) => path !== SUMS && path !== SIGNATURE);
  files.sort((a, b) => (Buffer.from(a) < Buffer.from(b) ? -1 : 1));
  const lines = files.map((path) => `${createHash("sha256").update(readFileSync(join(tree, path))).digest("hex")}  ${path}\n`);
  const sums = Buffer.from(lines.join(""));
  writeFileSync(join(tree, SUMS), sums);
  writeFileSync(join(tree, SIGNATURE), `${sign(null, sums, key).toString("hex")}\n`);
}

// A POSIX ustar archive of the tree under `top`, folders first in each folder.
function tarTree(tree, top) {
  const blocks = [];
  const header = (name, mode, size, type) => {
    const block = Buffer.alloc(512);
    let prefix = "";
    let base = name;
    if (Buffer.byteLength(name) > 100) {
      const cut = name.lastIndexOf("/", 155);
      if (cut <= 0 || Buffer.byteLength(name.slice(cut + 1)) > 100) fail(`path too long for the archive: ${name}`);
      prefix = name.slice(0, cut);
      base = name.slice(cut + 1);
    }
    const field = (text, at, length) => block.write(text, at, length, "utf8");
    const octal = (value, at, length) => field(value.toString(8).padStart(length - 1, "0"), at, length - 1);
    field(base, 0, 100);
    octal(mode, 100, 8);
    octal(0, 108, 8);
    octal(0, 116, 8);
    octal(size, 124, 12);
    octal(0, 136, 12);
    block.fill(0x20, 148, 156);
    field(type, 156, 1);
    field("ustar\u0000", 257, 6);
    field("00", 263, 2);
    field(prefix, 345, 155);
    let sum = 0;
    for (const byte of block) sum += byte;
    field(`${sum.toString(8).padStart(6, "0")}\u0000 `, 148, 8);
    blocks.push(block);
  };
  const walk = (relative) => {
    const here = relative ? join(tree, relative) : tree;
    header(`${relative ? posix.join(top, relative) : top}/`, 0o755, 0, "5");
    for (const name of readdirSync(here).sort()) {
      const path = relative ? posix.join(relative, name) : name;
      const info = lstatSync(join(tree, path));
      if (info.isDirectory()) {
        walk(path);
      } else if (info.isFile()) {
        const data = readFileSync(join(tree, path));
        header(posix.join(top, path), info.mode & 0o111 ? 0o755 : 0o644, data.length, "0");
        blocks.push(data);
        if (data.length % 512) blocks.push(Buffer.alloc(512 - (data.length % 512)));
      } else {
        fail(`${path} is neither a folder nor a regular file`);
      }
    }
  };
  walk("");
  blocks.push(Buffer.alloc(1024));
  return gzipSync(Buffer.concat(blocks), { level: 9 });
}

function pack(tree, named) {
  if (!named.out) fail("--out DIR is required");
  signTree(tree, named.key, named);
  const release = readRelease(tree);
  const stem = `velm-reader-${release.version}-${release.platform}`;
  const fileName = `${stem}.tar.gz`;
  const archive = tarTree(tree, stem);
  mkdirSync(named.out, { recursive: true });
  writeFileSync(join(named.out, fileName), archive);
  const artifact = {
    fileName,
    bytes: archive.length,
    sha256: createHash("sha256").update(archive).digest("hex"),
  };
  if (named["url-base"]) artifact.url = `${named["url-base"].replace(/\/+$/, "")}/${fileName}`;
  if (named.manifest) {
    if (!artifact.url) fail("--manifest needs --url-base");
    const manifest = existsSync(named.manifest)
      ? JSON.parse(readFileSync(named.manifest, "utf8"))
      : { schema: "velm.reader.release/1", product: "VELM Reader", version: release.version, build: release.build };
    if (manifest.version !== release.version || manifest.build !== release.build)
      fail(`${named.manifest} describes ${manifest.version}+${manifest.build}, not this tree`);
    manifest.platforms = { ...(manifest.platforms ?? {}), [release.platform]: artifact };
    writeFileSync(named.manifest, `${JSON.stringify(manifest, null, 2)}\n`);
  }
  process.stdout.write(`${JSON.stringify({ [release.platform]: artifact }, null, 2)}\n`);
}

const [command, ...rest] = process.argv.slice(2);
switch (command) {
  case "keygen": {
    const { named } = options(rest, ["out"]);
    if (!named.out) fail("--out DIR is required");
    keygen(named.out);
    break;
  }
  case "sign": {
    const { positional, named } = options(rest, ["key", ...RELEASE_OPTIONS]);
    if (positional.length !== 1) fail("sign TREE --key PRIVATE.pem [--identifier ID] [--version X.Y.Z] [--build N] [--platform KEY]");
    signTree(positional[0], named.key, named);
    break;
  }
  case "pack": {
    const { positional, named } = options(rest, ["key", "out", "url-base", "manifest", ...RELEASE_OPTIONS]);
    if (positional.length !== 1) fail("pack TREE --key PRIVATE.pem --out DIR [--url-base URL] [--manifest FILE]");
    pack(positional[0], named);
    break;
  }
  default:
    fail("usage: velm-release.mjs keygen|sign|pack …");
}
