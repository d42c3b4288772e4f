// A small W3C WebDriver client for WebKitWebDriver, and the harness that starts
// the driver under xvfb-run with a temporary HOME and opens a session on the
// reader started with --automation.
import { spawn } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";

const DRIVER = process.env.VELM_WEBDRIVER ?? "/usr/bin/WebKitWebDriver";

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

class WebDriverError extends Error {
  constructor(status, value) {
    super(`${value?.error ?? status}: ${value?.message ?? ""}`);
    this.status = status;
    this.value = value;
  }
}

class Session {
  #base;
  constructor(base, id) {
    this.#base = `${base}/session/${id}`;
    this.id = id;
  }

  async #call(method, path, body) {
    return request(method, this.#base + path, body);
  }

  // Runs `body` (the text of an async function body that receives `done`) in the
  // page and returns the value passed to done.
  executeAsync(body, args = []) {
    return this.#call("POST", "/execute/async", { script: body, args });
  }

  execute(body, args = []) {
    return this.#call("POST", "/execute/sync", { script: body, args });
  }

  url() {
    return this.#call("GET", "/url");
  }

  title() {
    return this.#call("GET", "/title");
  }

  setTimeouts(timeouts) {
    return this.#call("POST", "/timeouts", timeouts);
  }

  async find(css) {
    const value = await this.#call("POST", "/element", { using: "css selector", value: css });
    return Object.values(value)[0];
  }

  // Clicks the element as a person would (scrolled into view, pointer events).
  click(element) {
    return this.#call("POST", `/element/${element}/click`, {});
  }

  text(element) {
    return this.#call("GET", `/element/${element}/text`);
  }

  // A real pointer click and real key presses on an element found by `find`.
  click(element) {
    return this.#call("POST", `/element/${element}/click`, {});
  }

  sendKeys(element, text) {
    return this.#call("POST", `/element/${element}/value`, { text });
  }

  windowHandles() {
    return this.#call("GET", "/window/handles");
  }

  setWindowRect(rect) {
    return this.#call("POST", "/window/rect", rect);
  }

  // Types `keys` (WebDriver key codes such as "\uE004" for Tab) into whatever
  // has the focus, one key press at a time, through the actions API.
  async keys(keys) {
    const actions = [];
    for (const key of keys) actions.push({ type: "keyDown", value: key }, { type: "keyUp", value: key });
    await this.#call("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions }] });
    await this.#call("DELETE", "/actions");
  }

  // Presses `keys` together (modifiers first), then lets them go in reverse.
  async chord(keys) {
    const actions = [...keys.map((key) => ({ type: "keyDown", value: key })), ...[...keys].reverse().map((key) => ({ type: "keyUp", value: key }))];
    await this.#call("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions }] });
    await this.#call("DELETE", "/actions");
  }

  screenshot() {
    return this.#call("GET", "/screenshot");
  }

  close() {
    return this.#call("DELETE", "");
  }
}

async function request(method, url, body) {
  const response = await fetch(url, {
    method,
    headers: body === undefined ? {} : { "content-type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const parsed = await response.json().catch(() => ({}));
  if (!response.ok) throw new WebDriverError(response.status, parsed.value);
  return parsed.value;
}

// Starts the driver and a session on `binary`; returns { session, stop }.
// `args` follow "--automation" on the reader's command line; `env` is added to
// the reader's environment (the test seams, a session bus). The result also
// names the HOME the reader runs with: a temporary one removed at stop, or
// `home` when given (kept, so a second start finds what the first left).
async function startReader(binary, { timeoutMs = 30_000, args = [], env = {}, home: givenHome } = {}) {
  const home = givenHome ?? mkdtempSync(join(tmpdir(), "velm-e2e-home-"));
  const port = await freePort();
  const driver = spawn(
    "xvfb-run",
    ["-a", "-s", "-screen 0 1920x1080x24", DRIVER, `--port=${port}`, "--host=127.0.0.1"],
    {
      env: { ...process.env, ...env, HOME: home, XDG_CONFIG_HOME: join(home, ".config"), XDG_DATA_HOME: join(home, ".local/share"), XDG_CACHE_HOME: join(home, ".cache") },
      stdio: ["ignore", "ignore", "pipe"],
      detached: true,
    },
  );
  let driverLog = "";
  driver.stderr.on("data", (chunk) => {
    driverLog += chunk;
  });

  const stop = async () => {
    try {
      process.kill(-driver.pid, "SIGTERM");
    } catch {}
    await sleep(300);
    try {
      process.kill(-driver.pid, "SIGKILL");
    } catch {}
    if (!givenHome) rmSync(home, { recursive: true, force: true });
  };

  const base = `http://127.0.0.1:${port}`;
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    try {
      const status = await request("GET", `${base}/status`);
      if (status?.ready) break;
    } catch {}
    if (Date.now() > deadline || driver.exitCode !== null) {
      await stop();
      throw new Error(`WebKitWebDriver did not start\n${driverLog}`);
    }
    await sleep(100);
  }

  try {
    const created = await request("POST", `${base}/session`, {
      capabilities: {
        alwaysMatch: {
          "webkitgtk:browserOptions": { binary, args: ["--automation", ...args] },
        },
      },
    });
    const session = new Session(base, created.sessionId);
    return {
      session,
      home,
      log: () => driverLog,
      stop: async () => {
        await session.close().catch(() => {});
        await stop();
      },
    };
  } catch (error) {
    await stop();
    throw new Error(`no WebDriver session: ${error.message}\n${driverLog}`);
  }
}

/** The instance directory the reader makes for a given HOME. */
const instanceDir = (home) => `/tmp/velm-reader-${createHash("sha256").update(home).digest("hex").slice(0, 12)}`;

const indented = (error) => String(error?.stack ?? error).split("\n").join("\n  ");

/**
 * Runs a suite against one reader: `start` starts it, `setup` prepares it,
 * then every test's body gets `use(reader)`. Prints "ok"/"not ok" per test
 * and a closing "N passed, N failed" line, and sets the exit code. When the
 * start or the setup throws, the tests not run count as failed. `cleanup`
 * gets the reader's HOME (if it started) after the reader has stopped.
 */
async function runSuite(tests, { start, setup = async () => {}, use = (reader) => reader, cleanup = () => {} }) {
  let passed = 0;
  let failed = 0;
  let reader;
  try {
    reader = await start();
    await setup(reader);
    for (const t of tests) {
      try {
        await t.body(use(reader));
        passed++;
        console.log(`ok - ${t.name}`);
      } catch (error) {
        failed++;
        console.log(`not ok - ${t.name}\n  ${indented(error)}`);
      }
    }
  } catch (error) {
    failed += tests.length - passed - failed;
    console.log(`not ok - start the reader\n  ${indented(error)}`);
  } finally {
    const home = reader?.home;
    await reader?.stop();
    cleanup(home);
  }
  console.log(`${passed} passed, ${failed} failed`);
  process.exitCode = failed === 0 ? 0 : 1;
}

export { instanceDir, runSuite, startReader, sleep, WebDriverError };
