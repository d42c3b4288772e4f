// A fake HTTPS service for end-to-end tests: a per-run test CA and a server
// certificate for the hosts it stands in for (made with openssl in a temporary
// folder), and a node https server on 127.0.0.1 with a route table and a log
// of every request it received. The reader reaches it through the test seams
// (see readerEnv in reader-env.mjs).
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:https";
import { tmpdir } from "node:os";
import { join } from "node:path";

const openssl = (args, cwd) => execFileSync("openssl", args, { cwd, stdio: ["ignore", "ignore", "pipe"] });

/**
 * Makes a CA and a server certificate for `hosts` (and 127.0.0.1, localhost)
 * in `dir`. Returns the paths of ca.pem, server.pem and server.key.
 */
function makeCertificates(dir, hosts) {
  const curve = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"];
  openssl(["req", "-x509", ...curve, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=VELM e2e test CA",
    "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"], dir);
  openssl(["req", ...curve, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=velm-e2e-fake"], dir);
  const names = [...new Set(["localhost", ...hosts])].map((h) => `DNS:${h}`);
  writeFileSync(join(dir, "ext.cnf"),
    `subjectAltName=${[...names, "IP:127.0.0.1"].join(",")}\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n`);
  openssl(["x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
    "-out", "server.pem", "-days", "2", "-extfile", "ext.cnf"], dir);
  return { caFile: join(dir, "ca.pem"), certFile: join(dir, "server.pem"), keyFile: join(dir, "server.key") };
}

const hostOf = (header) => String(header ?? "").replace(/:\d+$/, "").toLowerCase();

/**
 * Starts the server. `hosts` are the names its certificate must carry.
 * Routes are added with route(method, path, handler, {host}); a handler gets
 * { method, host, path, query, headers, body (Buffer), text, json() } and
 * returns (or resolves to) { status, headers, json | body }. A request no
 * route takes gets 404. Every request lands in `requests` before its handler runs.
 */
async function startFakeHttps({ hosts = [] } = {}) {
  const dir = mkdtempSync(join(tmpdir(), "velm-e2e-https-"));
  const certs = makeCertificates(dir, hosts);
  const routes = [];
  const requests = [];

  const server = createServer({ cert: readFileSync(certs.certFile), key: readFileSync(certs.keyFile) }, (req, res) => {
    const chunks = [];
    let size = 0;
    req.on("data", (chunk) => {
      size += chunk.length;
      if (size <= 1 << 20) chunks.push(chunk);
    });
    req.on("end", async () => {
      const url = new URL(req.url, "https://fake.invalid");
      const body = Buffer.concat(chunks);
      const entry = {
        method: req.method,
        host: hostOf(req.headers.host),
        path: url.pathname,
        query: url.searchParams,
        headers: req.headers,
        body,
        text: body.toString("utf8"),
        json() {
          return JSON.parse(this.text);
        },
      };
      requests.push(entry);
      const route = [...routes].reverse().find((r) =>
        r.method === req.method && r.path === url.pathname && (!r.host || r.host === entry.host));
      let reply;
      try {
        reply = route ? await route.handler(entry) : { status: 404, json: { error: "not_found" } };
      } catch (error) {
        reply = { status: 500, json: { error: "handler_failed", message: String(error?.message ?? error) } };
      }
      if (!reply) return; // the handler keeps the request open
      const headers = { ...(reply.headers ?? {}) };
      let payload = reply.body ?? "";
      if (reply.json !== undefined) {
        payload = JSON.stringify(reply.json);
        headers["content-type"] ??= "application/json";
      }
      res.writeHead(reply.status ?? 200, headers);
      res.end(payload);
    });
  });
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", resolve);
  });

  return {
    port: server.address().port,
    dir,
    caFile: certs.caFile,
    requests,
    route(method, path, handler, { host } = {}) {
      routes.push({ method, path, handler, host: host ? hostOf(host) : undefined });
    },
    clearRoutes() {
      routes.length = 0;
    },
    /** Requests seen so far that match `method` and `path` (and `host` when given). */
    received(method, path, host) {
      return requests.filter((r) => r.method === method && r.path === path && (!host || r.host === hostOf(host)));
    },
    async close() {
      server.closeAllConnections?.();
      await new Promise((resolve) => server.close(resolve));
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

export { makeCertificates, startFakeHttps };
