// The environment that sends the reader's HTTPS traffic to fake services:
// VELM_TEST_CONNECT_TO maps the hosts of the given origins to the fake server
// on loopback and VELM_TEST_CA_FILE makes the run's CA trusted. The reader
// honours both only when it runs with --automation.
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";

const ORIGIN_SETTINGS = {
  accountOverseas: "VELM_ACCOUNT_ORIGIN_OVERSEAS",
  accountDomestic: "VELM_ACCOUNT_ORIGIN_DOMESTIC",
  websiteOverseas: "VELM_WEBSITE_ORIGIN_OVERSEAS",
  websiteDomestic: "VELM_WEBSITE_ORIGIN_DOMESTIC",
};

/**
 * The account and website origins the build was configured with, read from
 * its CMakeCache.txt. `build` is the build folder or the reader binary in it.
 */
function buildOrigins(build) {
  const folder = build.endsWith("velm-reader") ? dirname(build) : build;
  const cache = readFileSync(join(folder, "CMakeCache.txt"), "utf8");
  const origins = {};
  for (const [key, setting] of Object.entries(ORIGIN_SETTINGS)) {
    const line = cache.split("\n").find((l) => l.startsWith(`${setting}:`));
    if (!line) throw new Error(`${setting} is missing from ${folder}/CMakeCache.txt`);
    origins[key] = line.slice(line.indexOf("=") + 1).trim();
  }
  return origins;
}

/** "host:port" of an https origin or URL. */
function hostPort(origin) {
  const url = new URL(origin);
  return { host: url.hostname, port: url.port || "443" };
}

/**
 * The reader's environment for `server` (from startFakeHttps): every origin
 * in `origins` (an array or an object of origins) leads to the server.
 */
function readerEnv(server, origins) {
  const list = Array.isArray(origins) ? origins : Object.values(origins);
  const entries = [...new Set(list.map((origin) => {
    const { host, port } = hostPort(origin);
    return `${host}:${port}:127.0.0.1:${server.port}`;
  }))];
  return { VELM_TEST_CONNECT_TO: entries.join(","), VELM_TEST_CA_FILE: server.caFile };
}

/** The host names of `origins`, for the server's certificate. */
const hostsOf = (origins) => [...new Set((Array.isArray(origins) ? origins : Object.values(origins)).map((o) => hostPort(o).host))];

export { buildOrigins, hostsOf, readerEnv };
