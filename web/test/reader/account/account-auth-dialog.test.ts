// @vitest-environment happy-dom
// The sign-in dialog on the real account bridge over a scripted native side:
// one table per screen (what is typed, what the native side answers, which
// command went out, the screen and the message that follow), then the frame.
import { describe, expect, it } from "vitest";
import { validateSnapshot } from "../../../src/boot/native-account";
import { ACCOUNT_ORIGINS, SHARED_SNAPSHOTS, mountDialog, nativeSnapshot, scriptedNative, type Mounted, type Script } from "./scripted-native";

type Native = ReturnType<typeof scriptedNative>;

interface Row {
  readonly name: string;
  // Native set-up before the dialog opens (resolved region, answers queued).
  readonly native?: (native: Native) => void;
  readonly regions?: readonly object[];
  readonly typed: readonly (readonly [string, string])[];
  readonly press: string;
  readonly reply?: readonly (readonly [string, Script])[];
  // A native change pushed after the press (the started job moving on).
  readonly then?: Record<string, unknown>;
  // The command sent and the arguments it carried (a subset), or null for none.
  readonly sent: readonly [string, Record<string, unknown>] | null;
  readonly step: string;
  readonly message: string | null;
  readonly focus?: string;
}

const DOMESTIC_ONLY_OVERSEAS = [{ region: "overseas", configured: true }];

async function open(mode: "login" | "signup", region: "overseas" | "domestic", row: Pick<Row, "native" | "regions"> = {}): Promise<Mounted> {
  const native = scriptedNative(row.regions ? { regions: row.regions } : {});
  native.answer("account_resolve_auth_region", { value: region });
  row.native?.(native);
  const m = await mountDialog(native);
  await m.dialog.openAuthDialog(mode);
  return m;
}

async function play(m: Mounted, row: Row): Promise<void> {
  for (const [command, script] of row.reply ?? []) m.native.answer(command, script);
  const before = m.native.calls.length;
  for (const [selector, value] of row.typed) m.type(selector, value);
  if (row.press.startsWith("enter:")) m.enter(row.press.slice(6));
  else if (row.press !== "") m.press(row.press);
  await m.settle();
  if (row.then !== undefined) m.native.emit(row.then);
  const sent = m.native.calls.slice(before).filter((c) => c.command !== "account_cancel");
  if (row.sent === null) expect(sent).toEqual([]);
  else {
    expect(sent.map((c) => c.command)).toEqual([row.sent[0]]);
    expect(sent[0]?.args).toMatchObject(row.sent[1]);
  }
  expect(m.step()).toBe(row.step);
  expect(m.alert()).toBe(row.message);
  if (row.focus !== undefined) expect(m.focused()).toBe(row.focus);
}

const LOGIN = "[data-password-login]";
const signingIn: Script = { change: { phase: "signing_in", error: null } };

describe("sign-in screen", () => {
  const rows: (Row & { readonly region: "overseas" | "domestic" })[] = [
    {
      name: "an e-mail address signs in to the resolved region",
      region: "overseas",
      typed: [["[data-login-identifier]", " ada@example.org "], ["[data-login-password]", " pass word "]],
      press: LOGIN,
      reply: [["account_password_login", signingIn]],
      sent: ["account_password_login", { identifier: "ada@example.org", password: " pass word ", region: "overseas", language: "zh" }],
      step: "step1",
      message: null,
    },
    {
      name: "a mainland number moves the sign-in to the domestic region",
      region: "overseas",
      typed: [["[data-login-identifier]", "+86 138-0013 8000"], ["[data-login-password]", "secret"]],
      press: "enter:[data-login-password]",
      reply: [["account_password_login", signingIn]],
      sent: ["account_password_login", { identifier: "13800138000", region: "domestic" }],
      step: "step1",
      message: null,
    },
    {
      name: "a mainland number without a domestic region",
      region: "overseas",
      regions: DOMESTIC_ONLY_OVERSEAS,
      typed: [["[data-login-identifier]", "13800138000"], ["[data-login-password]", "secret"]],
      press: LOGIN,
      sent: null,
      step: "step1",
      message: "国际服务仅支持电子邮箱登录，请输入注册时的邮箱。",
      focus: "data-login-identifier",
    },
    {
      name: "neither address nor number, domestic",
      region: "domestic",
      typed: [["[data-login-identifier]", "ada"], ["[data-login-password]", "secret"]],
      press: LOGIN,
      sent: null,
      step: "step1",
      message: "请输入有效的电子邮箱或 11 位中国大陆手机号。",
    },
    {
      name: "neither address nor number, overseas",
      region: "overseas",
      typed: [["[data-login-identifier]", "ada@"], ["[data-login-password]", "secret"]],
      press: LOGIN,
      sent: null,
      step: "step1",
      message: "请输入有效的电子邮箱地址。",
    },
    {
      name: "an empty password",
      region: "overseas",
      typed: [["[data-login-identifier]", "ada@example.org"]],
      press: LOGIN,
      sent: null,
      step: "step1",
      message: "账号或密码不正确，请核对后重试。",
      focus: "data-login-password",
    },
    {
      name: "the service asks for a bound number (phase)",
      region: "domestic",
      typed: [["[data-login-identifier]", "ada@example.org"], ["[data-login-password]", "secret"]],
      press: LOGIN,
      reply: [["account_password_login", { change: { phase: "bind_phone_required" } }]],
      sent: ["account_password_login", { identifier: "ada@example.org" }],
      step: "bind_phone",
      message: null,
      focus: "data-bind-phone-input",
    },
    {
      name: "the service asks for a bound number (error)",
      region: "domestic",
      typed: [["[data-login-identifier]", "ada@example.org"], ["[data-login-password]", "secret"]],
      press: LOGIN,
      reply: [["account_password_login", { change: { error: { code: "reader.account.phone-binding-required" } } }]],
      sent: ["account_password_login", {}],
      step: "bind_phone",
      message: null,
    },
    {
      name: "the command fails on its way",
      region: "overseas",
      typed: [["[data-login-identifier]", "ada@example.org"], ["[data-login-password]", "secret"]],
      press: LOGIN,
      reply: [["account_password_login", { fail: "Command account_password_login failed" }]],
      sent: ["account_password_login", {}],
      step: "step1",
      message: "暂时无法完成登录，请重试。",
    },
  ];
  it.each(rows)("$name", async (row) => {
    const m = await open("login", row.region, row);
    await play(m, row);
  });

  it("offers the way back to the default region after a number moved the sign-in", async () => {
    const m = await open("login", "overseas");
    expect(m.q("[data-switch-login-region]")?.textContent).toBe("切换到中国内地服务");
    await play(m, rows[1] as Row);
    expect(m.q("[data-reset-login-region]")?.textContent).toBe("切回默认服务区");
    expect(m.q(".auth-region-foot")?.textContent).toContain("当前登录：中国内地服务");
  });

  it("after refused credentials switches region and signs in again with what was typed", async () => {
    const m = await open("login", "overseas");
    m.native.answer("account_password_login", { change: { phase: "anonymous", error: { code: "reader.account.credentials-invalid" } } });
    m.type("[data-login-identifier]", "ada@example.org");
    m.type("[data-login-password]", "secret");
    m.press(LOGIN);
    await m.settle();
    expect(m.alert()).toBe("账号或密码不正确，请核对后重试。");
    m.native.answer("account_password_login", signingIn);
    m.press('[data-auth-error-action="switch-retry"]');
    await m.settle();
    expect(m.native.last("account_password_login")).toMatchObject({ identifier: "ada@example.org", password: "secret", region: "domestic" });
    expect(m.alert()).toBeNull();
  });

  it.each([
    { case: "in the resolved region", switchRegion: false, region: "overseas", serviceUrl: undefined },
    // Signing in to the other region's service: its sign-in page fixes the region the browser opens.
    { case: "in the other region", switchRegion: true, region: "domestic", serviceUrl: `${ACCOUNT_ORIGINS.domestic}/login` },
  ])("shows browser verification only for the attempt that caused it, never as an error text ($case)", async (row) => {
    const m = await open("login", "overseas");
    if (row.switchRegion) m.press("[data-switch-login-region]");
    m.native.answer("account_password_login", { change: { phase: "anonymous", error: { code: "reader.account.step-up-required" } } });
    m.type("[data-login-identifier]", "ada@example.org");
    m.type("[data-login-password]", "secret");
    m.press(LOGIN);
    await m.settle();
    expect(m.alert()).toBeNull();
    expect(m.q(".auth-step-up p")?.textContent).toBe("请在浏览器中完成人机验证和登录。");
    m.press("[data-auth-step-up]");
    await m.settle();
    const sent = m.native.last("account_sign_in");
    expect(sent).toMatchObject({ region: row.region, screen: "login", language: "zh" });
    expect(sent?.["originalServiceUrl"]).toBe(row.serviceUrl);
    m.press('[data-auth-mode="signup"]');
    expect(m.q("[data-auth-step-up]")).toBeNull();
    expect(m.alert()).toBeNull();
  });
});

const fillStep1 = (email: string, password: string, confirm = password): (readonly [string, string])[] => [
  ["[data-auth-email]", email],
  ["[data-auth-password]", password],
  ["[data-auth-password-confirm]", confirm],
];

describe("registration, first screen", () => {
  const rows: (Row & { readonly region: "overseas" | "domestic" })[] = [
    {
      name: "domestic: the e-mail check starts and the number screen follows at once",
      region: "domestic",
      typed: fillStep1(" new@example.org ", "password1"),
      press: "[data-register-precheck]",
      reply: [["account_register_precheck", { change: { phase: "register_prechecking" } }]],
      sent: ["account_register_precheck", { email: "new@example.org", password: "password1", region: "domestic", language: "zh" }],
      then: { phase: "register_phone_ready" },
      step: "cn_phone",
      message: null,
      focus: "data-auth-phone",
    },
    {
      name: "overseas: the e-mail code goes out with the opt-in as typed",
      region: "overseas",
      typed: fillStep1("new@example.org", "password1"),
      press: "enter:[data-auth-password-confirm]",
      reply: [["account_register_email_otp_send", { change: { phase: "register_sending_code" } }]],
      sent: ["account_register_email_otp_send", { email: "new@example.org", productUpdatesOptIn: false, region: "overseas" }],
      then: { phase: "register_code_sent" },
      step: "email_otp",
      message: null,
      focus: "data-otp-code",
    },
    {
      name: "an address without a domain",
      region: "overseas",
      typed: fillStep1("new@", "password1"),
      press: "[data-register-send-email-otp]",
      sent: null,
      step: "step1",
      message: "请输入有效的电子邮箱地址。",
      focus: "data-auth-email",
    },
    {
      name: "a password of 33 characters",
      region: "domestic",
      typed: fillStep1("new@example.org", "p".repeat(33)),
      press: "[data-register-precheck]",
      sent: null,
      step: "step1",
      message: "请输入 8–32 位密码。",
      focus: "data-auth-password",
    },
    {
      name: "32 Chinese characters are too many bytes",
      region: "domestic",
      typed: fillStep1("new@example.org", "密".repeat(32)),
      press: "[data-register-precheck]",
      sent: null,
      step: "step1",
      message: "含中文或特殊符号的密码过长，请适当缩短后重试。",
    },
    {
      name: "a confirmation that differs",
      region: "overseas",
      typed: fillStep1("new@example.org", "password1", "password2"),
      press: "[data-register-send-email-otp]",
      sent: null,
      step: "step1",
      message: "两次输入的密码不一致，请核对后重试。",
    },
    {
      name: "the service asks for the cross-border consent",
      region: "overseas",
      typed: fillStep1("new@example.org", "password1"),
      press: "[data-register-send-email-otp]",
      reply: [["account_register_email_otp_send", { change: { error: { code: "reader.account.consent-required" } } }]],
      sent: ["account_register_email_otp_send", {}],
      step: "step1",
      message: "注册国际服务需要同意将注册所需邮箱数据跨境传输至国际服务处理（PIPL）。",
      focus: "data-auth-email",
    },
    {
      name: "a taken address",
      region: "domestic",
      typed: fillStep1("old@example.org", "password1"),
      press: "[data-register-precheck]",
      reply: [["account_register_precheck", { change: { error: { code: "reader.account.email-taken" } } }]],
      sent: ["account_register_precheck", {}],
      step: "step1",
      message: "该邮箱已注册 TARSEL ID，请切换至“登录”。",
    },
  ];
  it.each(rows)("$name", async (row) => {
    const m = await open("signup", row.region, row);
    await play(m, row);
  });

  it("asks for the consent once the service wanted it, and sends it when ticked", async () => {
    const m = await open("signup", "overseas");
    await play(m, rows[6] as Row);
    expect(m.q("[data-otp-consent]")).not.toBeNull();
    m.press("[data-register-send-email-otp]");
    await m.settle();
    expect(m.native.sent("account_register_email_otp_send")).toBe(1);
    expect(m.alert()).toBe("注册国际服务需要同意将注册所需邮箱数据跨境传输至国际服务处理（PIPL）。");
    const opt = m.q<HTMLInputElement>("[data-otp-opt-in]") as HTMLInputElement;
    opt.checked = true;
    opt.dispatchEvent(new Event("change", { bubbles: true }));
    const consent = m.q<HTMLInputElement>("[data-otp-consent]") as HTMLInputElement;
    consent.checked = true;
    consent.dispatchEvent(new Event("change", { bubbles: true }));
    expect(m.alert()).toBeNull();
    m.native.answer("account_register_email_otp_send", { change: { phase: "register_sending_code", error: null } });
    m.press("[data-register-send-email-otp]");
    await m.settle();
    expect(m.native.last("account_register_email_otp_send")).toMatchObject({ productUpdatesOptIn: true, crossBorderConsent: true });
    expect(m.step()).toBe("email_otp");
  });

  it("takes a taken address to password sign-in with the address filled in", async () => {
    const m = await open("signup", "domestic");
    await play(m, rows[7] as Row);
    m.press('[data-auth-error-action="email-login"]');
    expect(m.q('[data-auth-mode="login"]')?.getAttribute("aria-pressed")).toBe("true");
    expect(m.q<HTMLInputElement>("[data-login-identifier]")?.value).toBe("old@example.org");
    expect(m.q<HTMLInputElement>("[data-login-password]")?.value).toBe("");
    expect(m.alert()).toBeNull();
    expect(m.focused()).toBe("data-login-password");
  });

  it("switching the region from the foot returns to the first screen and hides earlier errors", async () => {
    const m = await open("signup", "domestic");
    await play(m, rows[7] as Row);
    expect(m.q(".auth-region-foot")?.textContent).toContain("当前服务区：中国内地服务");
    m.press("[data-manual-auth-region]");
    expect(m.alert()).toBeNull();
    expect(m.q("[data-register-send-email-otp]")).not.toBeNull();
    expect(m.q(".auth-region-foot")?.textContent).toContain("当前服务区：国际服务");
  });
});

async function onNumberScreen(): Promise<Mounted> {
  const m = await open("signup", "domestic");
  m.native.answer("account_register_precheck", { change: { phase: "register_prechecking", otpEmail: "new@example.org" } });
  for (const [selector, value] of fillStep1("new@example.org", "password1")) m.type(selector, value);
  m.press("[data-register-precheck]");
  await m.settle();
  expect(m.q<HTMLButtonElement>("[data-register-send-sms]")?.disabled).toBe(true);
  m.native.emit(nativeSnapshot("register-phone-ready"));
  expect(m.q<HTMLButtonElement>("[data-register-send-sms]")?.disabled).toBe(false);
  return m;
}

describe("registration, mobile number screen", () => {
  const sending: Script = { change: { phase: "register_sending_code" } };
  const rows: Row[] = [
    {
      name: "a number typed with prefix and separators is sent as its eleven digits",
      typed: [["[data-auth-phone]", "+86 (138) 0013-8000x"]],
      press: "[data-register-send-sms]",
      reply: [["account_register_phone_otp_send", sending]],
      sent: ["account_register_phone_otp_send", { email: "new@example.org", phone: "13800138000", region: "domestic" }],
      then: { phase: "register_code_sent" },
      step: "cn_phone",
      message: null,
      focus: "data-otp-code",
    },
    {
      name: "a number that is not a mainland mobile number",
      typed: [["[data-auth-phone]", "12345"]],
      press: "enter:[data-auth-phone]",
      sent: null,
      step: "cn_phone",
      message: "请输入有效的 11 位中国大陆手机号。",
      focus: "data-auth-phone",
    },
    {
      name: "a five-digit code",
      typed: [["[data-auth-phone]", "13800138000"], ["[data-otp-code]", "12345"]],
      press: "[data-register-complete]",
      sent: null,
      step: "cn_phone",
      message: "验证码有误或已过期，请核对后重试。",
      focus: "data-otp-code",
    },
    {
      name: "a pasted six-digit code completes the registration at once",
      typed: [["[data-auth-phone]", "138 0013 8000"], ["[data-otp-code]", "12 34 56"]],
      press: "",
      reply: [["account_register_complete", { change: { phase: "register_completing" } }]],
      sent: [
        "account_register_complete",
        { email: "new@example.org", password: "password1", phone: "13800138000", code: "123456", region: "domestic", productUpdatesOptIn: false },
      ],
      step: "cn_phone",
      message: null,
    },
    {
      name: "a number bound to another account",
      typed: [["[data-auth-phone]", "13800138000"]],
      press: "[data-register-send-sms]",
      reply: [["account_register_phone_otp_send", { change: { error: { code: "reader.account.phone-taken" } } }]],
      sent: ["account_register_phone_otp_send", {}],
      step: "cn_phone",
      message: "该手机号已绑定其他 TARSEL ID，请更换手机号或直接用该手机号密码登录。",
    },
  ];
  it.each(rows)("$name", async (row) => {
    const m = await onNumberScreen();
    await play(m, row);
  });

  it("shows the local mask and a 60-second countdown for a first code, the earlier code's for a repeat", async () => {
    const m = await onNumberScreen();
    await play(m, rows[0] as Row);
    expect(m.q(".auth-hint")?.textContent).toBe("短信验证码已发送至 138****8000");
    const button = () => m.q<HTMLButtonElement>("[data-register-send-sms]") as HTMLButtonElement;
    expect([button().textContent, button().disabled]).toEqual(["60 秒后重发", true]);
    m.clock.advance(59_000);
    expect(button().textContent).toBe("1 秒后重发");
    m.native.emit({ phase: "register_code_sent" });
    m.clock.advance(1_000);
    expect([button().textContent, button().disabled]).toEqual(["重新获取验证码", false]);
    m.native.answer("account_register_phone_otp_send", { change: { phase: "register_sending_code", otpTargetMasked: "138****0000", cooldownSeconds: 42 } });
    m.press("[data-register-send-sms]");
    await m.settle();
    expect(m.q(".auth-hint")?.textContent).toBe("短信验证码已发送至 138****0000");
    expect(button().textContent).toBe("42 秒后重发");
  });

  it("offers password sign-in with the bound number", async () => {
    const m = await onNumberScreen();
    await play(m, rows[4] as Row);
    m.press('[data-auth-error-action="phone-login"]');
    expect(m.step()).toBe("step1");
    expect(m.q<HTMLInputElement>("[data-login-identifier]")?.value).toBe("13800138000");
  });

  it("the back link returns to the first screen without the passwords", async () => {
    const m = await onNumberScreen();
    m.press("[data-register-back]");
    expect(m.step()).toBe("step1");
    expect(m.q<HTMLInputElement>("[data-auth-email]")?.value).toBe("new@example.org");
    expect(m.q<HTMLInputElement>("[data-auth-password]")?.value).toBe("");
    expect(m.focused()).toBe("data-auth-email");
  });
});

async function onEmailCodeScreen(): Promise<Mounted> {
  const m = await open("signup", "overseas");
  m.native.answer("account_register_email_otp_send", { change: { phase: "register_sending_code", otpEmail: "new@example.org" } });
  for (const [selector, value] of fillStep1("new@example.org", "password1")) m.type(selector, value);
  m.press("[data-register-send-email-otp]");
  await m.settle();
  m.native.emit(nativeSnapshot("register-code-sent"));
  return m;
}

describe("registration, e-mail code screen", () => {
  const rows: Row[] = [
    {
      name: "six digits complete the registration without a number",
      typed: [["[data-otp-code]", "654321"]],
      press: "",
      reply: [["account_register_complete", { change: { phase: "register_completing" } }]],
      sent: ["account_register_complete", { email: "new@example.org", password: "password1", code: "654321", region: "overseas" }],
      step: "email_otp",
      message: null,
    },
    {
      name: "Enter with too few digits",
      typed: [["[data-otp-code]", "65a4"]],
      press: "enter:[data-otp-code]",
      sent: null,
      step: "email_otp",
      message: "验证码有误或已过期，请核对后重试。",
    },
    {
      name: "a wrong code",
      typed: [["[data-otp-code]", "000000"]],
      press: "",
      reply: [["account_register_complete", { change: { phase: "register_code_sent", error: { code: "reader.account.otp-invalid" } } }]],
      sent: ["account_register_complete", {}],
      step: "email_otp",
      message: "验证码有误或已过期，请核对后重试。",
      focus: "data-otp-code",
    },
  ];
  it.each(rows)("$name", async (row) => {
    const m = await onEmailCodeScreen();
    await play(m, row);
  });

  it("names the masked target, counts down, and resends without re-checking the confirmation", async () => {
    const m = await onEmailCodeScreen();
    expect(m.q(".auth-step-title")?.textContent).toBe("第 2/2 步 · 6 位验证码已发送至 n***@example.org");
    expect(m.q("[data-register-resend-email-otp]")?.textContent).toBe("90 秒后重发");
    m.clock.advance(90_000);
    m.native.answer("account_register_email_otp_send", { change: { phase: "register_sending_code" } });
    m.press("[data-register-resend-email-otp]");
    await m.settle();
    expect(m.native.sent("account_register_email_otp_send")).toBe(2);
    expect(m.native.last("account_register_email_otp_send")).toMatchObject({ email: "new@example.org", password: "password1" });
  });

  it("continues a registration whose code may not have arrived in the browser", async () => {
    const m = await onEmailCodeScreen();
    m.native.emit({ error: { code: "reader.account.otp-delivery-uncertain" } });
    m.press('[data-auth-error-action="browser"]');
    await m.settle();
    expect(m.native.last("account_sign_in")).toMatchObject({ region: "overseas", screen: "signup" });
  });

  it("closes and empties every field once the registration has signed the account in", async () => {
    const m = await onEmailCodeScreen();
    m.native.emit(nativeSnapshot("signed-in"));
    expect(m.element.open).toBe(false);
    expect(m.element.innerHTML).toBe("");
    m.native.emit({ phase: "anonymous", user: null, expiresAt: null });
    await m.dialog.openAuthDialog("signup");
    await m.settle();
    expect(m.q<HTMLInputElement>("[data-auth-email]")?.value).toBe("");
    expect(m.q<HTMLInputElement>("[data-otp-opt-in]")?.checked).toBe(false);
  });
});

async function onResetScreen(identifier = "ada@example.org"): Promise<Mounted> {
  const m = await open("login", "overseas");
  m.type("[data-login-identifier]", identifier);
  m.type("[data-login-password]", "old secret");
  m.press("[data-auth-forgot-password]");
  return m;
}

describe("password reset, first screen", () => {
  const rows: (Row & { readonly identifier: string; readonly filled: string })[] = [
    {
      name: "the typed address is taken over and the code goes out",
      identifier: "ada@example.org",
      filled: "ada@example.org",
      typed: [],
      press: "[data-reset-send]",
      reply: [["account_reset_password_send", { change: { phase: "reset_sending_code" } }]],
      sent: ["account_reset_password_send", { email: "ada@example.org", region: "overseas", language: "zh" }],
      then: { phase: "reset_code_sent" },
      step: "reset_step2",
      message: null,
      focus: "data-otp-code",
    },
    {
      name: "a typed number leaves the address empty",
      identifier: "13800138000",
      filled: "",
      typed: [],
      press: "enter:[data-reset-email]",
      sent: null,
      step: "reset_step1",
      message: "请输入有效的电子邮箱地址。",
      focus: "data-reset-email",
    },
    {
      name: "an address typed here",
      identifier: "",
      filled: "",
      typed: [["[data-reset-email]", " bo@example.org "]],
      press: "enter:[data-reset-email]",
      reply: [["account_reset_password_send", { change: { phase: "reset_sending_code" } }]],
      sent: ["account_reset_password_send", { email: "bo@example.org" }],
      step: "reset_step2",
      message: null,
    },
    {
      name: "the service is busy",
      identifier: "ada@example.org",
      filled: "ada@example.org",
      typed: [],
      press: "[data-reset-send]",
      reply: [["account_reset_password_send", { change: { error: { code: "reader.account.rate-limited" } } }]],
      sent: ["account_reset_password_send", {}],
      step: "reset_step1",
      message: "操作过于频繁，请稍后重试。",
      focus: "data-reset-email",
    },
  ];
  it.each(rows)("$name", async (row) => {
    const m = await onResetScreen(row.identifier);
    expect(m.q<HTMLInputElement>("[data-reset-email]")?.value).toBe(row.filled);
    expect(m.q(".auth-lead")?.textContent).toBe("输入注册邮箱，获取 6 位邮箱验证码并设置新密码。");
    await play(m, row);
  });

  it("shows the typed address and counts down 90 seconds whatever the service reports later", async () => {
    const m = await onResetScreen();
    await play(m, rows[0] as Row);
    expect(m.q(".auth-step-title")?.textContent).toBe("第 2/2 步 · 6 位验证码已发送至 ada@example.org");
    expect(m.q("[data-reset-resend]")?.textContent).toBe("90 秒后重发");
    m.native.emit(nativeSnapshot("reset-code-sent"));
    expect(m.q(".auth-step-title")?.textContent).toBe("第 2/2 步 · 6 位验证码已发送至 ada@example.org");
    expect(m.q("[data-reset-resend]")?.textContent).toBe("90 秒后重发");
  });
});

async function onNewPasswordScreen(): Promise<Mounted> {
  const m = await onResetScreen();
  m.native.answer("account_reset_password_send", { change: { phase: "reset_sending_code" } });
  m.press("[data-reset-send]");
  await m.settle();
  m.native.emit({ phase: "reset_code_sent" });
  return m;
}

describe("password reset, code and new password", () => {
  const newPassword = (code: string, password: string, confirm = password): (readonly [string, string])[] => [
    ["[data-otp-code]", code],
    ["[data-auth-password]", password],
    ["[data-auth-password-confirm]", confirm],
  ];
  const rows: Row[] = [
    {
      name: "a good code and password start the reset and return to sign-in",
      typed: newPassword("246810", "new password"),
      press: "[data-reset-complete]",
      reply: [["account_reset_password_complete", { change: { phase: "reset_completing" } }]],
      sent: ["account_reset_password_complete", { email: "ada@example.org", code: "246810", newPassword: "new password", region: "overseas" }],
      step: "step1",
      message: null,
    },
    {
      name: "too few digits",
      typed: newPassword("2468", "new password"),
      press: "enter:[data-otp-code]",
      sent: null,
      step: "reset_step2",
      message: "验证码有误或已过期，请核对后重试。",
      focus: "data-otp-code",
    },
    {
      name: "a short new password",
      typed: newPassword("246810", "short"),
      press: "[data-reset-complete]",
      sent: null,
      step: "reset_step2",
      message: "请输入 8–32 位密码。",
      focus: "data-auth-password",
    },
    {
      name: "a confirmation that differs",
      typed: newPassword("246810", "new password", "new passw0rd"),
      press: "enter:[data-auth-password-confirm]",
      sent: null,
      step: "reset_step2",
      message: "两次输入的密码不一致，请核对后重试。",
    },
    {
      name: "the same password as before",
      typed: newPassword("246810", "old password"),
      press: "[data-reset-complete]",
      reply: [["account_reset_password_complete", { change: { error: { code: "reader.account.same-password" } } }]],
      sent: ["account_reset_password_complete", {}],
      step: "reset_step2",
      message: "新密码不能与原密码相同，请更换后重试。",
      focus: "data-auth-password",
    },
  ];
  it.each(rows)("$name", async (row) => {
    const m = await onNewPasswordScreen();
    await play(m, row);
  });

  it("moves from six typed digits to the new password without submitting", async () => {
    const m = await onNewPasswordScreen();
    m.type("[data-otp-code]", "246810");
    await m.settle();
    expect(m.native.sent("account_reset_password_complete")).toBe(0);
    expect(m.focused()).toBe("data-auth-password");
  });

  it("after the reset shows the sign-in with the address and a notice that goes away", async () => {
    const m = await onNewPasswordScreen();
    await play(m, rows[0] as Row);
    expect(m.q<HTMLInputElement>("[data-login-identifier]")?.value).toBe("ada@example.org");
    expect(m.q<HTMLInputElement>("[data-login-password]")?.value).toBe("");
    expect(m.q(".auth-notice")?.textContent).toBe("密码已更新，请使用新密码登录。");
    m.clock.advance(3_000);
    expect(m.q(".auth-notice")).toBeNull();
    m.native.emit({ phase: "authenticated", user: { id: "u1" }, expiresAt: Date.now() + 60_000 });
    expect(m.element.open).toBe(false);
  });

  it("offers the reset page when the code may not have arrived, and says when it did not open", async () => {
    const m = await onNewPasswordScreen();
    m.native.emit({ error: { code: "reader.account.otp-delivery-uncertain" } });
    expect(m.q('[data-auth-error-action="reset-browser"]')?.textContent).toBe("在浏览器中恢复密码");
    m.native.answer("account_open_reset", { value: { opened: false } });
    m.press('[data-auth-error-action="reset-browser"]');
    await m.settle();
    expect(m.native.last("account_open_reset")).toEqual({ region: "overseas", language: "zh" });
    expect(m.alert()).toBe("未能打开重置密码页面，请稍后重试。");
  });
});

async function onBindScreen(): Promise<Mounted> {
  const m = await open("login", "domestic");
  m.native.answer("account_password_login", { change: { phase: "signing_in" } });
  m.type("[data-login-identifier]", "ada@example.org");
  m.type("[data-login-password]", "secret pass");
  m.press(LOGIN);
  await m.settle();
  m.native.emit(nativeSnapshot("bind-phone-required"));
  return m;
}

describe("phone binding", () => {
  const rows: Row[] = [
    {
      name: "the SMS code goes out with the sign-in address and password",
      typed: [["[data-bind-phone-input]", "+86 139 0013 9000"]],
      press: "[data-bind-phone-send]",
      reply: [["account_bind_phone_send", { change: { phase: "bind_phone_sending", error: null } }]],
      sent: ["account_bind_phone_send", { email: "ada@example.org", password: "secret pass", phone: "13900139000", region: "domestic" }],
      then: { phase: "bind_phone_code_sent" },
      step: "bind_phone",
      message: null,
      focus: "data-bind-phone-code",
    },
    {
      name: "a number that is not a mainland mobile number",
      typed: [["[data-bind-phone-input]", "+1 555 0100"]],
      press: "enter:[data-bind-phone-input]",
      sent: null,
      step: "bind_phone",
      message: "请输入有效的 11 位中国大陆手机号。",
    },
    {
      name: "six digits complete the binding",
      typed: [["[data-bind-phone-input]", "13900139000"], ["[data-bind-phone-code]", "135790"]],
      press: "",
      reply: [["account_bind_phone_complete", { change: { phase: "bind_phone_completing", error: null } }]],
      sent: ["account_bind_phone_complete", { email: "ada@example.org", password: "secret pass", phone: "13900139000", code: "135790" }],
      step: "bind_phone",
      message: null,
    },
    {
      name: "a wrong SMS code",
      typed: [["[data-bind-phone-input]", "13900139000"], ["[data-bind-phone-code]", "000000"]],
      press: "",
      reply: [["account_bind_phone_complete", { change: { phase: "bind_phone_code_sent", error: { code: "reader.account.otp-invalid" } } }]],
      sent: ["account_bind_phone_complete", {}],
      step: "bind_phone",
      message: "验证码有误或已过期，请核对后重试。",
      focus: "data-bind-phone-code",
    },
  ];
  it.each(rows)("$name", async (row) => {
    const m = await onBindScreen();
    expect(m.alert()).toBeNull();
    await play(m, row);
  });

  it("masks the number it sent to, and closes once the binding signed the account in", async () => {
    const m = await onBindScreen();
    await play(m, rows[0] as Row);
    expect(m.q(".auth-hint[role=status]")?.textContent).toBe("短信验证码已发送至 139****9000");
    expect(m.q("[data-bind-phone-send]")?.textContent).toBe("60 秒后重发");
    m.native.emit(nativeSnapshot("bind-phone-code-sent"));
    m.type("[data-bind-phone-code]", "135790");
    await m.settle();
    m.native.emit(nativeSnapshot("signed-in"));
    expect(m.element.open).toBe(false);
  });

  it("the back link returns to sign-in with the password field empty", async () => {
    const m = await onBindScreen();
    m.press("[data-bind-phone-back]");
    expect(m.step()).toBe("step1");
    expect(m.q<HTMLInputElement>("[data-login-password]")?.value).toBe("");
    expect(m.q<HTMLInputElement>("[data-login-identifier]")?.value).toBe("ada@example.org");
  });
});

describe("dialog frame", () => {
  it("takes every shared native snapshot as valid", () => {
    for (const [name, snapshot] of Object.entries(SHARED_SNAPSHOTS)) expect(validateSnapshot(snapshot), name).not.toBeNull();
  });

  it("fills the sign-in and the reset with the remembered address", async () => {
    const native = scriptedNative({ first: nativeSnapshot("signed-out-remembered") });
    const m = await mountDialog(native);
    await m.dialog.openAuthDialog("login");
    await m.settle();
    expect(m.q<HTMLInputElement>("[data-login-identifier]")?.value).toBe("ada@example.org");
    m.press("[data-auth-forgot-password]");
    expect(m.q<HTMLInputElement>("[data-reset-email]")?.value).toBe("ada@example.org");
    expect(m.focused()).toBe("data-reset-email");
  });

  it("does not open while signed in", async () => {
    const native = scriptedNative({ first: { phase: "authenticated", user: { id: "u" } } });
    const m = await mountDialog(native);
    await m.dialog.openAuthDialog("login");
    expect(m.element.open).toBe(false);
    expect(native.sent("account_resolve_auth_region")).toBe(0);
  });

  it("offers a retry and a manual choice of configured regions when no region resolves", async () => {
    const native = scriptedNative({ regions: DOMESTIC_ONLY_OVERSEAS });
    native.answer("account_resolve_auth_region", { value: null });
    const m = await mountDialog(native);
    await m.dialog.openAuthDialog("signup");
    expect(m.q('.auth-status[role="alert"]')?.textContent).toBe("暂时无法准备注册，请检查网络后重试。");
    expect(m.focused()).toBe("data-auth-retry-region");
    expect([...m.element.querySelectorAll("[data-auth-region]")].map((b) => b.getAttribute("data-auth-region"))).toEqual(["overseas"]);
    m.press("[data-auth-region]");
    expect(m.q("[data-register-send-email-otp]")).not.toBeNull();
    expect(m.q(".auth-region-foot")).toBeNull();
  });

  it("clamps the countdown to ten minutes and leaves the buttons enabled for no countdown", async () => {
    for (const [cooldown, label] of [
      [900, "600 秒后重发"],
      [0, "重新发送验证码"],
    ] as const) {
      const m = await onResetScreen();
      m.native.answer("account_reset_password_send", { change: { phase: "reset_code_sent", cooldownSeconds: cooldown } });
      m.press("[data-reset-send]");
      await m.settle();
      const button = m.q<HTMLButtonElement>("[data-reset-resend]") as HTMLButtonElement;
      expect([button.textContent, button.disabled]).toEqual([label, cooldown > 0]);
    }
  });

  it("hides what the native side cannot do", async () => {
    const native = scriptedNative({ missing: ["account_reset_password_send", "account_bind_phone_send", "account_sign_in"] });
    native.answer("account_resolve_auth_region", { value: "domestic" });
    const m = await mountDialog(native);
    await m.dialog.openAuthDialog("login");
    expect(m.q("[data-auth-forgot-password]")).toBeNull();
    native.answer("account_password_login", { change: { phase: "anonymous", error: { code: "reader.account.step-up-required" } } });
    m.type("[data-login-identifier]", "ada@example.org");
    m.type("[data-login-password]", "secret");
    m.press(LOGIN);
    await m.settle();
    expect(m.q(".auth-step-up")).not.toBeNull();
    expect(m.q("[data-auth-step-up]")).toBeNull();
    native.emit({ phase: "bind_phone_required", error: { code: "reader.account.phone-binding-required" } });
    expect(m.step()).toBe("step1");
    expect(m.alert()).toBe("请先完成手机号绑定（中国大陆短信验证），再继续登录。");
  });

  it("flips a password field's visibility in place, keeping its focus", async () => {
    const m = await open("signup", "overseas");
    const field = m.q<HTMLInputElement>("[data-auth-password]") as HTMLInputElement;
    m.type("[data-auth-password]", "password1");
    field.focus();
    const toggle = m.q('[data-password-toggle="primary"]') as HTMLElement;
    const press = new MouseEvent("mousedown", { bubbles: true, cancelable: true, button: 0 });
    toggle.dispatchEvent(press);
    expect(press.defaultPrevented).toBe(true);
    toggle.click();
    expect([field.type, toggle.getAttribute("aria-pressed"), toggle.getAttribute("aria-label")]).toEqual(["text", "true", "隐藏密码"]);
    expect(m.q<HTMLInputElement>("[data-auth-password-confirm]")?.type).toBe("password");
    expect(m.focused()).toBe("data-auth-password");
    toggle.click();
    expect([field.type, toggle.getAttribute("aria-label")]).toEqual(["password", "显示密码"]);
  });

  it("re-renders in the new language and keeps what was typed", async () => {
    const m = await open("signup", "overseas");
    m.type("[data-auth-email]", "new@example.org");
    m.setLanguage("en");
    m.dialog.localizeAuthDialog();
    expect(m.q("#authDialogTitle")?.textContent).toBe("Free Sign Up");
    expect(m.q<HTMLInputElement>("[data-auth-email]")?.value).toBe("new@example.org");
  });

  it("empties the passwords when closed by Escape", async () => {
    const m = await open("login", "overseas");
    m.type("[data-login-password]", "secret");
    m.element.dispatchEvent(new Event("close"));
    expect(m.element.innerHTML).toBe("");
    m.element.removeAttribute("open");
    await m.dialog.openAuthDialog("login");
    await m.settle();
    expect(m.q<HTMLInputElement>("[data-login-password]")?.value).toBe("");
  });

  it("escapes a remembered address", async () => {
    const native = scriptedNative({ first: { lastSignedInEmail: '"><img src=x>' } });
    const m = await mountDialog(native);
    await m.dialog.openAuthDialog("login");
    expect(m.element.querySelector("img")).toBeNull();
    expect(m.q<HTMLInputElement>("[data-login-identifier]")?.value).toBe('"><img src=x>');
  });
});
