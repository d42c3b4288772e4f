// A Secret Service keyring for one test run: a private session bus and a
// gnome-keyring-daemon on it, unlocked, with its files in a temporary folder.
// The reader sees it through the returned env; it outlives reader restarts
// until stop() is called.
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function hasOwner(address, name) {
  try {
    const out = execFileSync("dbus-send", ["--bus=" + address, "--print-reply", "--dest=org.freedesktop.DBus",
      "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", `string:${name}`], { stdio: ["ignore", "pipe", "ignore"] });
    return /boolean true/.test(String(out));
  } catch {
    return false;
  }
}

async function startKeyring() {
  const dir = mkdtempSync(join(tmpdir(), "velm-e2e-keyring-"));
  const home = join(dir, "home");
  const runtime = join(dir, "runtime");
  mkdirSync(home);
  mkdirSync(runtime, { mode: 0o700 });
  const bus = spawn("dbus-daemon", ["--session", "--nofork", "--nopidfile", "--print-address=1", `--address=unix:path=${join(dir, "bus")}`],
    { stdio: ["ignore", "pipe", "ignore"] });
  const address = await new Promise((resolve, reject) => {
    let text = "";
    bus.stdout.on("data", (chunk) => {
      text += chunk;
      if (text.includes("\n")) resolve(text.trim());
    });
    bus.once("exit", () => reject(new Error("dbus-daemon ended")));
  });
  const env = { DBUS_SESSION_BUS_ADDRESS: address };
  const daemon = spawn("gnome-keyring-daemon", ["--foreground", "--unlock", "--components=secrets"], {
    env: { ...process.env, ...env, HOME: home, XDG_RUNTIME_DIR: runtime, XDG_DATA_HOME: join(home, ".local/share") },
    stdio: ["pipe", "ignore", "ignore"],
  });
  daemon.stdin.end("velm-e2e");
  const stop = async () => {
    for (const child of [daemon, bus]) {
      try {
        child.kill("SIGTERM");
      } catch {}
    }
    await sleep(100);
    rmSync(dir, { recursive: true, force: true });
  };
  for (let i = 0; i < 100 && !hasOwner(address, "org.freedesktop.secrets"); i++) await sleep(100);
  if (!hasOwner(address, "org.freedesktop.secrets")) {
    await stop();
    throw new Error("gnome-keyring-daemon did not take org.freedesktop.secrets");
  }
  return {
    env,
    /** Attribute lookups through secret-tool, to see what the reader stored. */
    lookup(attributes) {
      const args = Object.entries(attributes).flat();
      try {
        return execFileSync("secret-tool", ["search", "--all", ...args], { env: { ...process.env, ...env }, stdio: ["ignore", "pipe", "pipe"] }).toString();
      } catch {
        return "";
      }
    },
    stop,
  };
}

export { startKeyring };
