// The account in the real reader against a fake account service on loopback
// HTTPS: browser sign-in with the test opener playing the browser, restore
// after a restart from a Secret Service keyring made for the run, the refresh
// of an expired access token, sign-out, password sign-in and registration.
//   node e2e/account.e2e.mjs [path/to/velm-reader]
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { browserOpener } from "./support/browser-opener.mjs";
import { startFakeAccount } from "./support/fake-account.mjs";
import { startKeyring } from "./support/keyring.mjs";
import { invoke, waitFor, waitForBoot } from "./support/page.mjs";
import { instanceDir, sleep, startReader } from "./webdriver.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const binary = resolve(process.argv[2] ?? join(here, "../build/release/velm-reader"));
const shots = join(here, ".artifacts", "account");
mkdirSync(shots, { recursive: true });

const EMAIL = "reader@example.com";
const PASSWORD = "Secret-pass1";
const KEYRING_ITEM = { service: "private.velm.reader.account.refresh", account: "session" };

const keyring = await startKeyring();
const account = await startFakeAccount(binary);
account.addUser({ email: EMAIL, password: PASSWORD, displayName: "Test Reader" });
const opener = browserOpener();
opener.behave({ follow: true });
const home = mkdtempSync(join(tmpdir(), "velm-e2e-account-home-"));
// Both regions, overseas first, whatever this machine's time zone says.
const env = { ...account.env, ...opener.env, ...keyring.env, TZ: "Europe/Berlin", LANG: "en_US.UTF-8" };

let reader = null;
async function start() {
  reader = await startReader(binary, { env, home });
  await reader.session.setTimeouts({ script: 30_000 });
  await waitForBoot(reader.session);
  return reader.session;
}
async function stop() {
  await reader?.stop();
  reader = null;
}

const snapshot = async (s) => (await invoke(s, "account_snapshot")).value;
const waitForPhase = (s, phase, timeoutMs = 20_000) =>
  waitFor(async () => {
    const now = await snapshot(s);
    return now.phase === phase ? now : null;
  }, `phase ${phase}`, timeoutMs);

async function screenshot(s, name) {
  writeFileSync(join(shots, `${name}.png`), Buffer.from(await s.screenshot(), "base64"));
}

// The reader's own account menu and view, as a person would open them.
async function showAccountMenu(s) {
  await s.execute(`document.querySelector("#accountButton")?.click()`);
  await sleep(300);
}
async function showAccountView(s) {
  await showAccountMenu(s);
  await s.execute(`document.querySelector('#accountMenu [data-menu-item="account"]')?.click()`);
  const phase = await waitFor(
    () => s.execute(`const view = document.querySelector(".account-view");
      return view && view.getBoundingClientRect().height > 0 ? view.dataset.accountPhase : null`),
    "the account view");
  await sleep(300);
  return phase;
}

const tests = [];
const test = (name, body) => tests.push({ name, body });

test("browser sign-in: the opener follows the authorization page and the loopback callback", async () => {
  const s = await start();
  const started = await invoke(s, "account_sign_in", { region: "overseas", language: "en" });
  assert.equal(started.ok, true, started.message);
  assert.equal(started.value.phase, "authorizing");
  const signedIn = await waitForPhase(s, "authenticated");
  assert.equal(signedIn.user.id, "u-1");
  assert.equal(signedIn.user.email, EMAIL);
  assert.equal(signedIn.region, "overseas");

  const [opened] = opener.opened();
  const url = new URL(opened);
  assert.equal(url.origin + url.pathname, `${account.origins.accountOverseas}/app/authorize`);
  assert.deepEqual([...url.searchParams.keys()], ["app_id", "redirect_uri", "code_challenge", "code_challenge_method", "state", "lang"]);
  assert.match(url.searchParams.get("redirect_uri"), /^http:\/\/127\.0\.0\.1:\d+\/account\/callback$/);
  // The browser got the accepted page from the loopback listener.
  const callback = opener.followed().find((hop) => hop.url.startsWith("http://127.0.0.1:"));
  assert.equal(callback.status, 200);
  assert.match(callback.body, /Authorization received/);
  // The fake accepted the exchange only with the verifier of the challenge.
  const [exchange] = account.received("/api/v1/app/token");
  assert.equal(exchange.json().redirect_uri, url.searchParams.get("redirect_uri"));
  assert.equal(exchange.headers["user-agent"], undefined);
  // The session lives in the keyring.
  assert.match(keyring.lookup(KEYRING_ITEM), /label/);
  await showAccountMenu(s);
  await screenshot(s, "signed-in-menu");
  assert.equal(await showAccountView(s), "authenticated");
  await screenshot(s, "signed-in-view");
});

test("a restart restores the session from the keyring", async () => {
  await stop();
  const refreshesBefore = account.received("/api/v1/auth/refresh").length;
  const s = await start();
  const restored = await waitForPhase(s, "authenticated");
  assert.equal(restored.user.id, "u-1");
  assert.equal(account.received("/api/v1/auth/refresh").length, refreshesBefore + 1);
  await screenshot(s, "restored");
});

test("an expired access token is refreshed", async () => {
  account.set({ expiresIn: 1 });
  const s = reader.session;
  // A manual refresh hands out a one-second token; its expiry starts the next.
  const first = await invoke(s, "account_refresh");
  assert.equal(first.value.phase, "refreshing");
  await waitForPhase(s, "authenticated");
  const after = account.received("/api/v1/auth/refresh").length;
  await waitFor(() => account.received("/api/v1/auth/refresh").length > after, "the expiry refresh", 10_000);
  account.set({ expiresIn: 3600 });
  const refreshed = await waitForPhase(s, "authenticated");
  assert.equal(refreshed.user.id, "u-1");
  const session = account.sessions.find((x) => x.user.id === "u-1" && x.alive);
  assert.ok(session.refreshed >= 3);
});

test("sign-out forgets the session here and at the service", async () => {
  const s = reader.session;
  const out = await invoke(s, "account_logout");
  assert.equal(out.value.phase, "anonymous");
  assert.equal(out.value.user, null);
  await waitFor(() => account.received("/api/v1/auth/logout").length === 1, "the service sign-out");
  assert.equal(keyring.lookup(KEYRING_ITEM), "");
  await stop();
  const s2 = await start();
  await sleep(1500);
  assert.equal((await snapshot(s2)).phase, "anonymous");
});

test("password sign-in ends authenticated; wrong passwords are refused", async () => {
  const s = reader.session;
  const wrong = await invoke(s, "account_password_login", { identifier: EMAIL, password: "nope-nope", region: "overseas", language: "en" });
  assert.equal(wrong.value.phase, "signing_in");
  const refused = await waitFor(async () => {
    const now = await snapshot(s);
    return now.phase === "anonymous" && now.error ? now : null;
  }, "the refusal");
  assert.deepEqual(refused.error, { code: "reader.account.credentials-invalid" });

  const started = await invoke(s, "account_password_login", { identifier: ` ${EMAIL} `, password: PASSWORD, region: "overseas", language: "en" });
  assert.equal(started.value.phase, "signing_in");
  const signedIn = await waitForPhase(s, "authenticated");
  assert.equal(signedIn.user.email, EMAIL);
  const [login] = account.received("/api/v1/auth/login").slice(-1);
  assert.equal(login.json().email, EMAIL);
  assert.equal(login.json().password, PASSWORD);
  await invoke(s, "account_logout");
});

test("registration: e-mail code, then completion signs in", async () => {
  const s = reader.session;
  const email = "new-reader@example.com";
  const sent = await invoke(s, "account_register_email_otp_send", { email, password: "Another-pass2", region: "overseas", language: "en", productUpdatesOptIn: true });
  assert.equal(sent.value.phase, "register_sending_code");
  const codeSent = await waitForPhase(s, "register_code_sent");
  assert.equal(codeSent.otpTargetMasked, "n***@example.com");
  assert.equal(codeSent.cooldownSeconds, 90);

  const done = await invoke(s, "account_register_complete", { email, password: "Another-pass2", code: ` ${account.otpCode} `, region: "overseas", language: "en" });
  assert.equal(done.value.phase, "register_completing");
  const signedIn = await waitForPhase(s, "authenticated");
  assert.equal(signedIn.user.email, email);
  const [complete] = account.received("/api/v1/auth/register/complete");
  assert.equal(complete.json().code, account.otpCode);
  assert.equal(await showAccountView(s), "authenticated");
  await screenshot(s, "registered");

  // The view's profile button opens the account's profile page in the browser.
  const before = opener.opened().length;
  await s.execute(`document.querySelector('[data-account-action="profile"]').click()`);
  const urls = await opener.waitForOpened(before + 1);
  assert.equal(urls.at(-1), `${account.origins.accountOverseas}/me?lang=en`);
});

test("the toolbar's website link opens the official website of the network's region", async () => {
  const s = reader.session;
  const before = opener.opened().length;
  await s.execute(`document.querySelector("[data-open-official-website]").click()`);
  const urls = await opener.waitForOpened(before + 1);
  // The fake's overseas profile names the overseas region; the page is in English.
  assert.equal(urls.at(-1), `${account.origins.websiteOverseas}/en`);
  await sleep(300);
  await screenshot(s, "website-opened");
});

let passed = 0;
let failed = 0;
try {
  for (const t of tests) {
    try {
      await t.body();
      passed++;
      console.log(`ok - ${t.name}`);
    } catch (error) {
      failed++;
      console.log(`not ok - ${t.name}\n  ${String(error?.stack ?? error).split("\n").join("\n  ")}`);
      if (reader) await screenshot(reader.session, `failed-${passed + failed}`).catch(() => {});
    }
  }
} finally {
  await stop().catch(() => {});
  rmSync(instanceDir(home), { recursive: true, force: true });
  rmSync(home, { recursive: true, force: true });
  await account.close();
  await keyring.stop();
  opener.remove();
}
console.log(`${passed} passed, ${failed} failed`);
process.exitCode = failed === 0 ? 0 : 1;
