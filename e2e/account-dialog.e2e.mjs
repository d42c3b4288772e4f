// The sign-in and registration dialog in the real reader against the fake
// account service: registration in both regions, password sign-in, password
// reset and phone binding, each ending signed in, with a picture of every
// screen in both languages under e2e/.artifacts/account-dialog/.
//   node e2e/account-dialog.e2e.mjs [path/to/velm-reader]
import assert from "node:assert/strict";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { decodePng, inkColumns } from "./png.mjs";
import { browserOpener } from "./support/browser-opener.mjs";
import { startFakeAccount } from "./support/fake-account.mjs";
import { galleryPass } from "./support/gallery.mjs";
import { startKeyring } from "./support/keyring.mjs";
import { invoke, waitFor, waitForBoot } from "./support/page.mjs";
import { runSuite, sleep, startReader } from "./webdriver.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const binary = resolve(process.argv[2] ?? join(here, "../build/release/velm-reader"));
const artifacts = join(here, ".artifacts/account-dialog");
rmSync(artifacts, { recursive: true, force: true });
mkdirSync(artifacts, { recursive: true });

const fake = await startFakeAccount(binary);
const keyring = await startKeyring();
const opener = browserOpener();

const tests = [];
const test = (name, body) => tests.push({ name, body });

// Page helpers.

const STATE = `
  const dialog = document.querySelector("#authDialog");
  const card = dialog?.querySelector("[data-auth-step]");
  return {
    open: dialog?.hasAttribute("open") ?? false,
    step: card?.getAttribute("data-auth-step") ?? null,
    mode: dialog?.querySelector('[data-auth-mode][aria-pressed="true"]')?.getAttribute("data-auth-mode") ?? null,
    title: dialog?.querySelector("#authDialogTitle")?.textContent ?? null,
    alert: dialog?.querySelector(".auth-error p")?.textContent ?? null,
    notice: dialog?.querySelector(".auth-notice")?.textContent ?? null,
    busy: [...(dialog?.querySelectorAll("input") ?? [])].some((input) => input.disabled),
    ready: Boolean(card?.querySelector("input:not([disabled])")),
  };
`;
const dialogState = (s) => s.execute(STATE);

async function click(s, css) {
  const element = await waitFor(async () => {
    const found = await s.execute(`const e = document.querySelector(arguments[0]); return e !== null && !e.disabled && e.offsetParent !== null;`, [css]);
    return found ? s.find(css) : null;
  }, `an enabled ${css}`);
  await s.click(element);
}

/** Types `text` with real key presses into an emptied field. */
async function type(s, css, text) {
  await waitFor(() => s.execute(`const e = document.querySelector(arguments[0]); return e !== null && !e.disabled;`, [css]), `an enabled ${css}`);
  await s.execute(`const e = document.querySelector(arguments[0]); e.value = ""; e.dispatchEvent(new Event("input", { bubbles: true }));`, [css]);
  await s.sendKeys(await s.find(css), text);
}

const snapshot = async (s) => (await invoke(s, "account_snapshot")).value;

async function waitForScreen(s, step, what = step) {
  return waitFor(async () => {
    const state = await dialogState(s);
    return state.open && state.step === step && state.ready ? state : null;
  }, `the ${what} screen`);
}

async function setLanguage(s, language) {
  await s.execute(`document.querySelector('[data-menu-language="${language}"]').click();`);
  await waitFor(() => s.execute("return document.documentElement.lang === arguments[0];", [language === "en" ? "en" : "zh-CN"]), `language ${language}`);
  await sleep(100);
}

/** A picture of the current screen in both languages, ending in Chinese. */
async function picture(s, name) {
  for (const language of ["zh", "en"]) {
    await setLanguage(s, language);
    // Let the redrawn frame reach the screen before it is captured.
    await sleep(300);
    const png = Buffer.from(await s.screenshot(), "base64");
    writeFileSync(join(artifacts, `${name}-${language}.png`), png);
  }
  await setLanguage(s, "zh");
}

/** Opens the account view and, once its browser sign-in is cancelled, the dialog in `mode`. */
async function openDialog(s, mode) {
  const state = await dialogState(s);
  if (state.open) await click(s, "[data-auth-close]");
  const inView = await s.execute(`return document.querySelector("#accountHeading") !== null;`);
  if (!inView) {
    await click(s, "#accountButton");
    await click(s, '[data-menu-item="account"]');
  }
  // Entering the view starts the browser sign-in; the person chooses the dialog instead.
  await waitFor(() => s.execute(`return document.querySelector('[data-account-action="cancel"], [data-account-action="signup"]') !== null;`), "the account view");
  if (await s.execute(`return document.querySelector('[data-account-action="cancel"]') !== null;`)) await click(s, '[data-account-action="cancel"]');
  await click(s, `[data-account-action="${mode === "signup" ? "signup" : "password-login"}"]`);
  await waitForScreen(s, "step1", `${mode} step 1`);
}

/**
 * The masked text of the password field `css` reads as one bullet per
 * character, each a solid dot at least a third of the step to the next (a face
 * that draws its bullet as a speck in a wide cell does not), in both languages.
 */
async function expectCloseMask(s, css, characters) {
  for (const language of ["en", "zh"]) {
    await setLanguage(s, language);
    // No caret or focus ring in the picture.
    await s.execute("document.activeElement?.blur();");
    await sleep(300);
    const rect = await s.execute(
      `const field = document.querySelector(arguments[0]);
       const box = field.getBoundingClientRect();
       const style = getComputedStyle(field);
       const left = parseFloat(style.borderLeftWidth) + parseFloat(style.paddingLeft);
       const right = parseFloat(style.borderRightWidth) + parseFloat(style.paddingRight);
       const top = parseFloat(style.borderTopWidth) + 2;
       return { x: box.x + left, y: box.y + top, width: box.width - left - right, height: box.height - 2 * top, type: field.type };`,
      [css],
    );
    assert.equal(rect.type, "password");
    const png = Buffer.from(await s.screenshot(), "base64");
    const dots = inkColumns(decodePng(png), rect);
    assert.equal(dots.length, characters, `${language}: ${JSON.stringify(dots)}`);
    for (let i = 1; i < dots.length; i++) {
      const step = dots[i].x - dots[i - 1].x;
      assert.ok(dots[i - 1].width * 3 >= step, `${language}: a dot ${dots[i - 1].width} px wide every ${step} px`);
    }
  }
}

async function signedIn(s, email) {
  const done = await waitFor(async () => {
    const current = await snapshot(s);
    return current.phase === "authenticated" && current.user !== null ? current : null;
  }, "the account signed in");
  assert.equal(done.user.email, email);
  const state = await dialogState(s);
  assert.equal(state.open, false, "the dialog closed");
  await waitFor(() => s.execute(`return document.querySelector("#app h2")?.textContent === "已登录";`), "the view's signed-in title");
}

async function signOut(s) {
  await click(s, '[data-account-action="logout"]');
  await waitFor(async () => (await snapshot(s)).phase === "anonymous", "the sign-out");
}

const regionOf = (profile) => fake.set({ profileRegion: profile });

// The suite.

test("the account view offers only controls whose command the native side has", async (s) => {
  await click(s, "#accountButton");
  await click(s, '[data-menu-item="account"]');
  await waitFor(() => s.execute(`return document.querySelector('[data-account-action]') !== null;`), "the account view");
  if (await s.execute(`return document.querySelector('[data-account-action="cancel"]') !== null;`)) await click(s, '[data-account-action="cancel"]');
  await waitFor(() => s.execute(`return document.querySelector('[data-account-action="login"]') !== null;`), "the signed-out view");
  const needs = { login: ["account_sign_in"], "password-login": ["account_password_login", "account_resolve_auth_region"], signup: ["account_register_complete"] };
  const shown = await s.execute(`return [...document.querySelectorAll("[data-account-action]")].map((b) => b.getAttribute("data-account-action"));`);
  assert.ok(shown.includes("signup") && shown.includes("password-login"), `shown: ${shown}`);
  for (const action of shown) {
    for (const command of needs[action] ?? []) {
      const probe = await invoke(s, command, []);
      assert.ok(!probe.ok && !/not found/.test(probe.message), `${action} needs ${command}: ${probe.message}`);
    }
  }
  await picture(s, "00-account-view");
});

test("a region that cannot be found offers a retry and a choice by hand", async (s) => {
  // The reader started while no service profile answered.
  await click(s, `[data-account-action="signup"]`);
  await waitFor(() => s.execute(`return document.querySelector("#authDialog [data-auth-retry-region]") !== null;`), "the retry");
  const state = await dialogState(s);
  assert.equal(state.step, "step1");
  assert.equal(await s.execute(`return document.querySelector('#authDialog .auth-status[role="alert"]').textContent;`), "暂时无法准备注册，请检查网络后重试。");
  assert.deepEqual(
    await s.execute(`return [...document.querySelectorAll("#authDialog [data-auth-region]")].map((b) => b.getAttribute("data-auth-region"));`),
    ["domestic", "overseas"],
  );
  await picture(s, "05-region-unavailable");
  regionOf("com");
  await click(s, "[data-auth-retry-region]");
  await waitForScreen(s, "step1", "the registration after the retry");
  assert.notEqual(await s.execute(`return document.querySelector("[data-register-send-email-otp]");`), null);
  await click(s, "[data-auth-close]");
});

test("registration, global service: e-mail and password, then the mailed code, ends signed in", async (s) => {
  regionOf("com");
  await openDialog(s, "signup");
  await picture(s, "10-signup-overseas");
  await type(s, "[data-auth-email]", "new.reader@example.org");
  await type(s, "[data-auth-password]", "first password");
  await type(s, "[data-auth-password-confirm]", "other password");
  await click(s, "[data-register-send-email-otp]");
  assert.equal((await dialogState(s)).alert, "两次输入的密码不一致，请核对后重试。");
  await picture(s, "11-signup-mismatch");
  await type(s, "[data-auth-password-confirm]", "first password");
  await click(s, "[data-otp-opt-in]");
  await click(s, "[data-register-send-email-otp]");
  const step2 = await waitForScreen(s, "email_otp");
  assert.equal(step2.alert, null);
  await picture(s, "12-signup-email-code");
  const sent = fake.received("/api/v1/auth/register/email-otp/send").at(-1).json();
  assert.equal(sent.email, "new.reader@example.org");
  await type(s, "[data-otp-code]", fake.otpCode);
  await signedIn(s, "new.reader@example.org");
  const completed = fake.received("/api/v1/auth/register/complete").at(-1).json();
  assert.equal(completed.password, "first password");
  await signOut(s);
});

test("registration, Mainland service: e-mail check, SMS code for the number, ends signed in", async (s) => {
  regionOf("cn");
  await openDialog(s, "signup");
  // The region found a moment ago may still hold; the foot chooses the Mainland service by hand.
  if (await s.execute(`return document.querySelector("[data-register-precheck]") === null;`)) {
    await click(s, '[data-manual-auth-region="domestic"]');
    await waitFor(() => s.execute(`return document.querySelector("[data-register-precheck]") !== null;`), "the Mainland registration");
  }
  await picture(s, "20-signup-domestic");
  await type(s, "[data-auth-email]", "mainland.reader@example.org");
  await type(s, "[data-auth-password]", "second password");
  await type(s, "[data-auth-password-confirm]", "second password");
  await click(s, "[data-register-precheck]");
  await waitForScreen(s, "cn_phone");
  await waitFor(() => s.execute(`return !document.querySelector("[data-register-send-sms]").disabled;`), "the e-mail check");
  await picture(s, "21-signup-phone");
  await type(s, "[data-auth-phone]", "138-0013 8000");
  await click(s, "[data-register-send-sms]");
  await waitFor(() => s.execute(`return document.querySelector(".auth-hint")?.textContent ?? null;`), "the sent hint");
  assert.match(await s.execute(`return document.querySelector(".auth-hint").textContent;`), /138\*\*\*\*8000/);
  assert.match(await s.execute(`return document.querySelector("[data-register-send-sms]").textContent;`), /秒后重发/);
  await picture(s, "22-signup-phone-code-sent");
  await type(s, "[data-otp-code]", fake.otpCode);
  await signedIn(s, "mainland.reader@example.org");
  assert.equal(fake.users.get("mainland.reader@example.org").phone, "13800138000");
  await signOut(s);
});

test("password sign-in ends signed in", async (s) => {
  regionOf("com");
  fake.addUser({ email: "ada@example.org", password: "ada password", displayName: "Ada" });
  await openDialog(s, "login");
  await picture(s, "30-login");
  await type(s, "[data-login-identifier]", "ada@example.org");
  await type(s, "[data-login-password]", "wrong password");
  await expectCloseMask(s, "[data-login-password]", "wrong password".length);
  await click(s, "[data-password-login]");
  await waitFor(async () => (await dialogState(s)).alert, "the refusal");
  assert.equal((await dialogState(s)).alert, "账号或密码不正确，请核对后重试。");
  await picture(s, "31-login-refused");
  await type(s, "[data-login-password]", "ada password");
  await click(s, '[data-password-toggle="login"]');
  assert.equal(await s.execute(`return document.querySelector("[data-login-password]").type;`), "text");
  await click(s, "[data-password-login]");
  await signedIn(s, "ada@example.org");
  await signOut(s);
});

test("verification in the browser for the other region's service signs in to that region", async (s) => {
  regionOf("com");
  fake.addUser({ email: "grace@example.org", password: "grace password" });
  await openDialog(s, "login");
  // The person chooses the Mainland service although this network resolves to the global one.
  await click(s, "[data-switch-login-region]");
  await type(s, "[data-login-identifier]", "grace@example.org");
  await type(s, "[data-login-password]", "grace password");
  fake.inject("/api/v1/auth/login", { status: 428, json: { error: { code: "step_up_required" } } });
  await click(s, "[data-password-login]");
  await waitFor(() => s.execute(`return document.querySelector("#authDialog [data-auth-step-up]") !== null;`), "the step-up box");
  assert.equal((await dialogState(s)).alert, null, "verification is asked for, never shown as an error");
  await picture(s, "33-login-step-up");

  const profiles = () => fake.received("/.well-known/velm-service-profile").length + fake.received("/.well-known/tarsel-service-profile").length;
  const before = opener.opened().length;
  const profilesBefore = profiles();
  opener.behave({ follow: true });
  try {
    await click(s, "[data-auth-step-up]");
    const url = new URL((await opener.waitForOpened(before + 1)).at(-1));
    assert.equal(url.origin + url.pathname, `${fake.origins.accountDomestic}/app/authorize`);
    assert.equal(url.searchParams.get("purpose"), "existing-account");
    assert.equal(url.searchParams.get("screen"), "login");
    const done = await waitFor(async () => {
      const current = await snapshot(s);
      return current.phase === "authenticated" ? current : null;
    }, "the browser sign-in");
    assert.equal(done.region, "domestic");
    // The sign-in page fixed the region: no service profile was asked to choose one.
    assert.equal(profiles(), profilesBefore);
  } finally {
    opener.behave({});
  }
  await signOut(s);
});

test("password reset: code, new password, then signed in with it", async (s) => {
  regionOf("com");
  fake.addUser({ email: "bo@example.org", password: "old password" });
  await openDialog(s, "login");
  await type(s, "[data-login-identifier]", "bo@example.org");
  await click(s, "[data-auth-forgot-password]");
  const first = await waitForScreen(s, "reset_step1");
  assert.equal(first.mode, "login");
  assert.equal(await s.execute(`return document.querySelector("[data-reset-email]").value;`), "bo@example.org");
  await picture(s, "40-reset-email");
  await click(s, "[data-reset-send]");
  await waitForScreen(s, "reset_step2");
  await picture(s, "41-reset-code");
  await type(s, "[data-otp-code]", fake.otpCode);
  await type(s, "[data-auth-password]", "new password");
  await type(s, "[data-auth-password-confirm]", "new password");
  await click(s, "[data-reset-complete]");
  await signedIn(s, "bo@example.org");
  assert.equal(fake.users.get("bo@example.org").password, "new password");
  await signOut(s);
});

test("phone binding after the service asks for it, ends signed in", async (s) => {
  regionOf("cn");
  fake.set({ requirePhone: true });
  fake.addUser({ email: "cy@example.org", password: "cy password" });
  await openDialog(s, "login");
  await type(s, "[data-login-identifier]", "cy@example.org");
  await type(s, "[data-login-password]", "cy password");
  await click(s, "[data-password-login]");
  const bind = await waitForScreen(s, "bind_phone");
  assert.equal(bind.alert, null);
  await picture(s, "50-bind-phone");
  await type(s, "[data-bind-phone-input]", "+86 139 0013 9000");
  await click(s, "[data-bind-phone-send]");
  await waitFor(() => s.execute(`return document.querySelector(".auth-hint[role=status]")?.textContent ?? null;`), "the sent hint");
  await picture(s, "51-bind-phone-code-sent");
  await type(s, "[data-bind-phone-code]", fake.otpCode);
  await signedIn(s, "cy@example.org");
  assert.equal(fake.users.get("cy@example.org").phone, "13900139000");
  fake.set({ requirePhone: false });
  await signOut(s);
});

test("the dialog in the dark theme", async (s) => {
  await click(s, "#accountButton");
  await click(s, '[data-menu-item="settings"]');
  await waitFor(() => s.execute(`return document.querySelector('input[name="settingsTheme"][value="dark"]') !== null;`), "the theme choice");
  await s.execute(`const input = document.querySelector('input[name="settingsTheme"][value="dark"]'); input.checked = true; input.dispatchEvent(new Event("change", { bubbles: true }));`);
  await waitFor(() => s.execute(`return document.documentElement.getAttribute("data-theme") === "dark";`), "the dark theme");
  await click(s, "[data-settings-close]");
  await waitFor(() => s.execute(`return !document.querySelector("#settingsDialog").hasAttribute("open");`), "the settings closed");
  regionOf("com");
  await openDialog(s, "login");
  await type(s, "[data-login-identifier]", "ada@example.org");
  await type(s, "[data-login-password]", "wrong password");
  await click(s, "[data-password-login]");
  await waitFor(async () => (await dialogState(s)).alert, "the refusal");
  assert.equal(await s.execute(`return document.querySelector("#settingsDialog").hasAttribute("open");`), false);
  await picture(s, "60-dark-login-refused");
  await click(s, '[data-auth-mode="signup"]');
  await waitForScreen(s, "step1");
  await picture(s, "61-dark-signup");
  await click(s, "[data-auth-close]");
  assert.equal((await dialogState(s)).open, false);
});

test("the dialog's screens pass the gallery checks at both sizes in both themes", async (s) => {
  const folder = join(artifacts, "gallery");
  mkdirSync(folder, { recursive: true });
  regionOf("com");
  await setLanguage(s, "en");
  const problems = [];
  try {
    problems.push(...(await galleryPass(s, folder, "sign-in-refused", async () => {
      const state = await dialogState(s);
      if (state.open && state.alert) return;
      await openDialog(s, "login");
      await type(s, "[data-login-identifier]", "ada@example.org");
      await type(s, "[data-login-password]", "wrong password");
      await click(s, "[data-password-login]");
      await waitFor(async () => (await dialogState(s)).alert, "the refusal");
    })));
    problems.push(...(await galleryPass(s, folder, "sign-up", async () => {
      const state = await dialogState(s);
      if (state.open && state.mode === "signup" && state.step === "step1") return;
      await openDialog(s, "signup");
    })));
  } finally {
    if ((await dialogState(s)).open) await click(s, "[data-auth-close]");
    await s.setWindowRect({ width: 1280, height: 860 });
    await setLanguage(s, "zh");
  }
  assert.deepEqual(problems, []);
});

await runSuite(tests, {
  start: () => {
    regionOf(null);
    return startReader(binary, { env: { ...fake.env, ...keyring.env, ...opener.env } });
  },
  use: (reader) => reader.session,
  setup: async (reader) => {
    await reader.session.setTimeouts({ script: 30_000 });
    await reader.session.setWindowRect({ width: 1280, height: 860 });
    await waitForBoot(reader.session);
    await setLanguage(reader.session, "zh");
  },
  cleanup: async () => {
    await fake.close();
    await keyring.stop();
    opener.remove();
  },
});
