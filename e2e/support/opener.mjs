#!/usr/bin/env node
// The system browser of end-to-end tests (the reader runs it through
// VELM_TEST_OPENER with one URL as its argument). It writes every URL to
// $VELM_E2E_OPENER_DIR/opened.jsonl. When the test has asked it to follow
// (browser-opener.mjs), it then plays the browser in the background: it loads
// the URL and every redirect after it, as a person's browser would, through
// the same connect-to map and CA as the reader, and logs each hop to
// followed.jsonl. Like a real launcher it exits as soon as it handed over.
import { spawn } from "node:child_process";
import { appendFileSync, readFileSync } from "node:fs";
import { request as httpRequest } from "node:http";
import { request as httpsRequest } from "node:https";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

const dir = process.env.VELM_E2E_OPENER_DIR;
const log = (name, record) => dir && appendFileSync(join(dir, name), `${JSON.stringify(record)}\n`);

function behaviour() {
  try {
    return JSON.parse(readFileSync(join(dir, "behaviour.json"), "utf8"));
  } catch {
    return {};
  }
}

function connectTarget(url) {
  const port = url.port || (url.protocol === "https:" ? "443" : "80");
  for (const entry of (process.env.VELM_TEST_CONNECT_TO ?? "").split(",")) {
    const [host, from, address, to] = entry.split(":");
    if (host === url.hostname && from === port) return { address, port: Number(to) };
  }
  return { address: url.hostname, port: Number(port) };
}

function get(target) {
  const url = new URL(target);
  const { address, port } = connectTarget(url);
  const secure = url.protocol === "https:";
  const options = {
    host: address,
    port,
    path: url.pathname + url.search,
    method: "GET",
    headers: { host: url.host, accept: "text/html" },
    ...(secure ? { servername: url.hostname, ca: process.env.VELM_TEST_CA_FILE ? readFileSync(process.env.VELM_TEST_CA_FILE) : undefined } : {}),
  };
  return new Promise((resolve, reject) => {
    const req = (secure ? httpsRequest : httpRequest)(options, (res) => {
      let body = "";
      res.setEncoding("utf8");
      res.on("data", (chunk) => {
        if (body.length < 65536) body += chunk;
      });
      res.on("end", () => resolve({ status: res.statusCode, location: res.headers.location, body }));
    });
    req.setTimeout(15000, () => req.destroy(new Error("timed out")));
    req.on("error", reject);
    req.end();
  });
}

async function follow(start) {
  let url = start;
  for (let hop = 0; hop < 8; hop++) {
    try {
      const answer = await get(url);
      log("followed.jsonl", { url, status: answer.status, location: answer.location ?? null, body: answer.body });
      if (answer.status < 300 || answer.status >= 400 || !answer.location) return;
      url = new URL(answer.location, url).href;
    } catch (error) {
      log("followed.jsonl", { url, error: String(error?.message ?? error) });
      return;
    }
  }
}

const [flag, url] = process.argv.slice(2);
if (flag === "--follow") {
  await follow(url);
} else {
  const wanted = behaviour();
  log("opened.jsonl", { url: flag, at: Date.now() });
  if (wanted.follow) {
    const child = spawn(process.execPath, [fileURLToPath(import.meta.url), "--follow", flag], { detached: true, stdio: "ignore" });
    child.unref();
  }
  process.exitCode = wanted.exitCode ?? 0;
}
