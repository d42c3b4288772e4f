// Markup of the sign-in dialog: a pure function from what the dialog knows
// (its screen, its drafts, what is in flight, the error to show) to the
// dialog's body. Every interpolated text goes through escapeHtml.
import type { Region } from "../../boot/native-account";
import { accountError, type Translate } from "./account-view";
import { escapeHtml } from "../ui/html";

type Mode = "login" | "signup";
type Step = "step1" | "cn_phone" | "email_otp" | "reset_step1" | "reset_step2" | "bind_phone";

interface AuthView {
  readonly mode: Mode;
  readonly step: Step;
  readonly region: Region | null;
  readonly regionError: boolean;
  // The region the sign-in goes to (the override when one is set).
  readonly loginRegion: Region | null;
  readonly overrideShown: boolean;
  readonly otherConfigured: boolean;
  readonly configuredRegions: readonly Region[];
  readonly identifier: string;
  readonly email: string;
  readonly resetEmail: string;
  readonly password: string;
  readonly confirm: string;
  readonly showPassword: boolean;
  readonly showConfirm: boolean;
  readonly phone: string;
  readonly code: string;
  readonly optIn: boolean;
  readonly consent: boolean;
  readonly consentNeeded: boolean;
  readonly codeSent: boolean;
  readonly target: string;
  readonly sending: boolean;
  // A code request of this screen is under way (not the e-mail check before it).
  readonly requesting: boolean;
  readonly verifying: boolean;
  readonly cooldown: number;
  readonly stepUp: boolean;
  readonly error: string | null;
  readonly notice: string | null;
  // Which controls have their native command behind them.
  readonly offers: { readonly forgot: boolean; readonly browser: boolean; readonly resetPage: boolean };
}

const SAMPLE_EMAIL = "name@example.com";

const EYE =
  '<svg width="18" height="18" viewBox="0 0 24 24" aria-hidden="true" focusable="false"><path d="M2 12s3.6-7 10-7 10 7 10 7-3.6 7-10 7S2 12 2 12z" fill="none" stroke="currentColor" stroke-width="2"/>' +
  '<circle cx="12" cy="12" r="3" fill="none" stroke="currentColor" stroke-width="2"/></svg>';
const EYE_OFF =
  '<svg width="18" height="18" viewBox="0 0 24 24" aria-hidden="true" focusable="false"><path d="M2 12s3.6-7 10-7 10 7 10 7-3.6 7-10 7S2 12 2 12z" fill="none" stroke="currentColor" stroke-width="2"/>' +
  '<path d="M4 4l16 16" stroke="currentColor" stroke-width="2"/></svg>';

/** Fills named placeholders the translator left in place. */
function say(t: Translate, text: string, values?: Readonly<Record<string, string | number>>): string {
  const translated = t(text, values);
  if (values === undefined) return translated;
  return translated.replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name: string) => (Object.hasOwn(values, name) ? String(values[name]) : whole));
}

const eyeIcon = (shown: boolean): string => (shown ? EYE_OFF : EYE);

/** The eye button of one password field. */
function eyeToggle(kind: "primary" | "confirm" | "login", shown: boolean, t: Translate): string {
  const label = escapeHtml(t(shown ? "隐藏密码" : "显示密码"));
  return (
    `<button type="button" class="auth-eye" data-password-toggle="${kind}" aria-pressed="${shown}" aria-label="${label}" title="${label}">` +
    `${eyeIcon(shown)}</button>`
  );
}

const disabledIf = (flag: boolean): string => (flag ? " disabled" : "");

function textField(label: string, attrs: string, value: string, type: string, t: Translate, placeholder = ""): string {
  const hint = placeholder === "" ? "" : ` placeholder="${escapeHtml(placeholder)}"`;
  return (
    `<label class="auth-field"><span class="auth-label">${escapeHtml(t(label))}</span>` +
    `<input type="${type}" ${attrs} value="${escapeHtml(value)}"${hint}></label>`
  );
}

function passwordField(
  label: string,
  attrs: string,
  value: string,
  shown: boolean,
  toggle: "primary" | "confirm" | "login",
  placeholder: string,
  t: Translate,
  extra = "",
): string {
  return (
    `<div class="auth-field"><span class="auth-label-row"><label class="auth-label" for="${toggle}AuthPassword">${escapeHtml(t(label))}</label>${extra}</span>` +
    `<span class="auth-password"><input id="${toggle}AuthPassword" type="${shown ? "text" : "password"}" ${attrs} value="${escapeHtml(value)}" placeholder="${escapeHtml(t(placeholder))}">` +
    `${eyeToggle(toggle, shown, t)}</span></div>`
  );
}

function phoneField(label: string, attr: string, value: string, placeholder: string, disabled: boolean, t: Translate): string {
  return (
    `<label class="auth-field"><span class="auth-label">${escapeHtml(t(label))}</span>` +
    `<span class="auth-phone"><span class="auth-prefix" aria-hidden="true">+86</span>` +
    `<input type="tel" inputmode="tel" autocomplete="tel-national" maxlength="20" ${attr} value="${escapeHtml(value)}" placeholder="${escapeHtml(t(placeholder))}"${disabledIf(disabled)}></span></label>`
  );
}

function codeField(label: string, attr: string, value: string, disabled: boolean, t: Translate): string {
  return (
    `<label class="auth-field"><span class="auth-label">${escapeHtml(t(label))}</span>` +
    `<input type="text" class="auth-code" inputmode="numeric" autocomplete="one-time-code" ${attr} value="${escapeHtml(value)}" placeholder="000000"${disabledIf(disabled)}></label>`
  );
}

/** A send button that counts down: its idle label is kept for when the countdown ends. */
function sendButton(attr: string, idle: string, view: AuthView, t: Translate, link = false): string {
  const idleLabel = t(idle);
  const label = view.requesting ? t("正在发送验证码…") : view.cooldown > 0 ? say(t, "{seconds} 秒后重发", { seconds: view.cooldown }) : idleLabel;
  const disabled = view.sending || view.verifying || view.cooldown > 0;
  return (
    `<button type="button" class="${link ? "auth-link" : "auth-secondary"}" ${attr} data-cooldown-btn data-idle-label="${escapeHtml(idleLabel)}"${disabledIf(disabled)}>` +
    `${escapeHtml(label)}</button>`
  );
}

function submitButton(attr: string, idle: string, working: string, busyNow: boolean, disabled: boolean, t: Translate): string {
  return `<button type="button" class="auth-primary" ${attr}${disabledIf(disabled)}>${escapeHtml(t(busyNow ? working : idle))}</button>`;
}

function stepHeading(text: string, backAttr: string, backText: string, busy: boolean, t: Translate, values?: Record<string, string>): string {
  return (
    `<div class="auth-step-head"><h3 class="auth-step-title">${escapeHtml(say(t, text, values))}</h3>` +
    `<button type="button" class="auth-link" ${backAttr}${disabledIf(busy)}>${escapeHtml(t(backText))}</button></div>`
  );
}

function sentHint(view: AuthView, t: Translate): string {
  if (!view.codeSent || view.target === "") return "";
  return `<p class="auth-hint" role="status">${escapeHtml(say(t, "短信验证码已发送至 {target}", { target: view.target }))}</p>`;
}

function loginStep1(view: AuthView, t: Translate): string {
  const busy = view.sending || view.verifying;
  const region = view.loginRegion as Region;
  const domestic = region === "domestic";
  const placeholder = domestic ? `${SAMPLE_EMAIL} ${t("或 11 位手机号")}` : SAMPLE_EMAIL;
  const forgot = view.offers.forgot
    ? `<button type="button" class="auth-link" data-auth-forgot-password${disabledIf(busy)}>${escapeHtml(t("忘记密码？"))}</button>`
    : "";
  let foot = "";
  if (view.otherConfigured) {
    const switcher = view.overrideShown
      ? `<button type="button" class="auth-link" data-reset-login-region${disabledIf(busy)}>${escapeHtml(t("切回默认服务区"))}</button>`
      : `<button type="button" class="auth-link" data-switch-login-region${disabledIf(busy)}>${escapeHtml(t(domestic ? "切换到国际服务" : "切换到中国内地服务"))}</button>`;
    foot = `<p class="auth-region-foot">${escapeHtml(t(domestic ? "当前登录：中国内地服务" : "当前登录：国际服务"))} · ${switcher}</p>`;
  }
  return (
    textField(
      domestic ? "电子邮箱或已绑手机号" : "电子邮箱",
      `data-login-identifier autocomplete="username" autocapitalize="off" spellcheck="false"${disabledIf(busy)}`,
      view.identifier,
      "text",
      t,
      placeholder,
    ) +
    passwordField(
      "密码",
      `data-login-password autocomplete="current-password"${disabledIf(busy)}`,
      view.password,
      view.showPassword,
      "login",
      "输入 TARSEL ID 密码",
      t,
      forgot,
    ) +
    submitButton("data-password-login", "登录并进入阅读器", "正在登录…", view.verifying, busy, t) +
    foot
  );
}

function signupStep1(view: AuthView, t: Translate): string {
  const busy = view.sending || view.verifying;
  const domestic = view.region === "domestic";
  const consent =
    !domestic && view.consentNeeded
      ? `<label class="auth-check"><input type="checkbox" data-otp-consent${view.consent ? " checked" : ""}${disabledIf(busy)}>` +
        `<span>${escapeHtml(t("我已阅读并同意上述跨境数据传输说明"))}</span></label>`
      : "";
  const submit = domestic
    ? submitButton("data-register-precheck", "下一步：手机号绑定", "正在校验邮箱…", view.sending, busy, t)
    : submitButton("data-register-send-email-otp", "发送 6 位邮箱验证码", "正在发送验证码…", view.sending, busy, t);
  const other: Region = domestic ? "overseas" : "domestic";
  const foot = view.otherConfigured
    ? `<p class="auth-region-foot">${escapeHtml(t(domestic ? "当前服务区：中国内地服务" : "当前服务区：国际服务"))} · ` +
      `<button type="button" class="auth-link" data-manual-auth-region="${other}"${disabledIf(busy)}>${escapeHtml(t(domestic ? "切换到国际服务" : "切换到中国内地服务"))}</button></p>`
    : "";
  return (
    textField("电子邮箱", `data-auth-email autocomplete="email" autocapitalize="off" spellcheck="false"${disabledIf(busy)}`, view.email, "email", t, SAMPLE_EMAIL) +
    passwordField("设置密码", `data-auth-password autocomplete="new-password"${disabledIf(busy)}`, view.password, view.showPassword, "primary", "8–32 位字符", t) +
    passwordField("确认密码", `data-auth-password-confirm autocomplete="new-password"${disabledIf(busy)}`, view.confirm, view.showConfirm, "confirm", "再次输入密码", t) +
    `<label class="auth-check"><input type="checkbox" data-otp-opt-in${view.optIn ? " checked" : ""}${disabledIf(busy)}>` +
    `<span>${escapeHtml(t("接收 VELM 新版本与重要产品动态通知（随时可退订）"))}</span></label>` +
    consent +
    submit +
    foot
  );
}

function cnPhone(view: AuthView, t: Translate): string {
  const busy = view.sending || view.verifying;
  return (
    stepHeading("第 2/2 步 · 手机号绑定（短信验证）", "data-register-back", "返回修改邮箱密码", busy, t) +
    phoneField("手机号", "data-auth-phone", view.phone, "11 位手机号", busy, t) +
    sendButton("data-register-send-sms", view.codeSent ? "重新获取验证码" : "获取短信验证码", view, t) +
    sentHint(view, t) +
    codeField("6 位短信验证码", "data-otp-code", view.code, busy, t) +
    submitButton("data-register-complete", "完成注册并进入阅读器", "正在完成注册…", view.verifying, view.verifying, t)
  );
}

function emailOtp(view: AuthView, t: Translate): string {
  const busy = view.sending || view.verifying;
  return (
    stepHeading("第 2/2 步 · 6 位验证码已发送至 {email}", "data-register-back", "返回修改邮箱密码", busy, t, { email: view.target || view.email }) +
    `<p class="auth-resend">${sendButton("data-register-resend-email-otp", "重新发送验证码", view, t, true)}</p>` +
    codeField("6 位数字验证码", "data-otp-code", view.code, busy, t) +
    submitButton("data-register-complete", "验证邮箱并进入阅读器", "正在核验验证码…", view.verifying, view.verifying, t)
  );
}

function resetStep1(view: AuthView, t: Translate): string {
  const busy = view.sending || view.verifying;
  return (
    stepHeading("重置密码", "data-reset-back", "返回登录", busy, t) +
    textField("电子邮箱", `data-reset-email autocomplete="email" autocapitalize="off" spellcheck="false"${disabledIf(busy)}`, view.resetEmail, "email", t, SAMPLE_EMAIL) +
    submitButton("data-reset-send", "发送重置验证码", "正在发送重置验证码…", view.requesting, busy || view.cooldown > 0, t)
  );
}

function resetStep2(view: AuthView, t: Translate): string {
  const busy = view.sending || view.verifying;
  return (
    stepHeading("第 2/2 步 · 6 位验证码已发送至 {email}", "data-reset-back", "返回登录", busy, t, { email: view.resetEmail || view.target }) +
    `<p class="auth-resend">${sendButton("data-reset-resend", "重新发送验证码", view, t, true)}</p>` +
    codeField("6 位邮箱验证码", "data-otp-code", view.code, busy, t) +
    passwordField("新密码", `data-auth-password autocomplete="new-password"${disabledIf(busy)}`, view.password, view.showPassword, "primary", "8–32 位字符", t) +
    passwordField("确认新密码", `data-auth-password-confirm autocomplete="new-password"${disabledIf(busy)}`, view.confirm, view.showConfirm, "confirm", "再次输入密码", t) +
    submitButton("data-reset-complete", "确认重置密码", "正在重置密码…", view.verifying, view.verifying, t)
  );
}

function bindPhone(view: AuthView, t: Translate): string {
  const busy = view.sending || view.verifying;
  return (
    stepHeading("手机号绑定 · 短信验证", "data-bind-phone-back", "返回切换账号", busy, t) +
    `<p class="auth-hint">${escapeHtml(t("绑定中国大陆手机号（短信验证）即可完成登录。"))}</p>` +
    phoneField("中国大陆手机号（+86 手机号绑定）", "data-bind-phone-input", view.phone, "11 位中国大陆手机号", busy, t) +
    sendButton("data-bind-phone-send", view.codeSent ? "重新获取验证码" : "获取短信验证码", view, t) +
    sentHint(view, t) +
    codeField("6 位短信验证码", "data-bind-phone-code", view.code, busy, t) +
    submitButton("data-bind-phone-complete", "完成手机号绑定并登录", "正在绑定并登录…", view.verifying, view.verifying, t)
  );
}

function regionStatus(view: AuthView, t: Translate): string {
  const login = view.mode === "login";
  if (!view.regionError) return `<p class="auth-status" role="status">${escapeHtml(t(login ? "正在准备登录…" : "正在准备注册…"))}</p>`;
  const name: Record<Region, string> = { domestic: "中国内地服务", overseas: "国际服务" };
  const choices = view.configuredRegions
    .map((region) => `<button type="button" class="auth-link" data-auth-region="${region}">${escapeHtml(t(name[region]))}</button>`)
    .join(" · ");
  return (
    `<p class="auth-status" role="alert">${escapeHtml(t(login ? "暂时无法准备登录，请检查网络后重试。" : "暂时无法准备注册，请检查网络后重试。"))}</p>` +
    `<button type="button" class="auth-secondary" data-auth-retry-region>${escapeHtml(t("重试"))}</button>` +
    (choices === "" ? "" : `<p class="auth-region-foot">${escapeHtml(t("或手动选择服务区："))}${choices}</p>`)
  );
}

function formMarkup(view: AuthView, t: Translate): string {
  if (view.region === null) return regionStatus(view, t);
  switch (view.step) {
    case "cn_phone":
      return cnPhone(view, t);
    case "email_otp":
      return emailOtp(view, t);
    case "reset_step1":
      return resetStep1(view, t);
    case "reset_step2":
      return resetStep2(view, t);
    case "bind_phone":
      return bindPhone(view, t);
    default:
      return view.mode === "login" ? loginStep1(view, t) : signupStep1(view, t);
  }
}

function leadLine(view: AuthView, t: Translate): string {
  if (view.region === null) return "";
  let text = "";
  if (view.mode === "signup") {
    text = view.region === "domestic" ? "先填写邮箱和密码，下一步用短信验证码绑定手机号。" : "先填写邮箱和密码，下一步输入邮件里的验证码。";
  } else if (view.step === "reset_step1" || view.step === "reset_step2") {
    text = "输入注册邮箱，获取 6 位邮箱验证码并设置新密码。";
  }
  return text === "" ? "" : `<p class="auth-lead">${escapeHtml(t(text))}</p>`;
}

/** The label of the error box's action, or "" when the error has none. */
function errorActionMarkup(code: string, view: AuthView, phoneIdentifier: boolean, t: Translate): string {
  const action = (name: string, text: string) =>
    `<button type="button" class="auth-link" data-auth-error-action="${name}">${escapeHtml(t(text))}</button>`;
  if (code === "reader.account.email-taken") return action("email-login", "该邮箱已注册，点此直接密码登录");
  if (code === "reader.account.phone-taken") return action("phone-login", "该手机号已绑定，点此用手机号密码登录");
  if (code === "reader.account.otp-delivery-uncertain") {
    const resetScreen = view.step === "reset_step1" || view.step === "reset_step2";
    if (resetScreen) return view.offers.resetPage ? action("reset-browser", "在浏览器中恢复密码") : "";
    return view.offers.browser ? action("browser", "在浏览器中继续注册") : "";
  }
  if (code === "reader.account.credentials-invalid" && view.mode === "login" && view.step === "step1" && view.otherConfigured) {
    const target: Region = view.loginRegion === "domestic" ? "overseas" : "domestic";
    if (target === "overseas" && phoneIdentifier) return action("switch-email", "国际服务不支持手机号登录，点此切换并用邮箱登录");
    return action("switch-retry", target === "domestic" ? "账号注册于中国内地服务？切换并重试" : "账号注册于国际服务？切换并重试");
  }
  return "";
}

/** The dialog's whole body: header, mode switch, lead, form, step-up box and error box. */
function authDialogMarkup(view: AuthView, phoneIdentifier: boolean, t: Translate): string {
  const busy = view.sending || view.verifying;
  const tab = (value: Mode, text: string) =>
    `<button type="button" class="auth-tab" data-auth-mode="${value}" aria-pressed="${view.mode === value}"${disabledIf(busy)}>${escapeHtml(t(text))}</button>`;
  const stepUp = view.stepUp
    ? `<div class="auth-step-up"><p>${escapeHtml(t(view.mode === "signup" ? "请在浏览器中重新填写注册信息并完成人机验证。" : "请在浏览器中完成人机验证和登录。"))}</p>` +
      (view.offers.browser
        ? `<button type="button" class="auth-secondary" data-auth-step-up>${escapeHtml(t(view.mode === "signup" ? "在浏览器中继续注册" : "在浏览器中继续登录"))}</button>`
        : "") +
      "</div>"
    : "";
  const errorBox =
    view.error === null
      ? ""
      : `<div class="auth-error" role="alert"><p>${escapeHtml(accountError(view.error, t))}</p>${errorActionMarkup(view.error, view, phoneIdentifier, t)}</div>`;
  const notice = view.notice === null ? "" : `<p class="auth-notice" role="status">${escapeHtml(t(view.notice))}</p>`;
  return (
    `<header class="settings-header"><h2 id="authDialogTitle" tabindex="-1">${escapeHtml(t(view.mode === "login" ? "登录" : "免费注册"))}</h2>` +
    `<button type="button" class="settings-close" data-auth-close aria-label="${escapeHtml(t("关闭账号窗口"))}" title="${escapeHtml(t("关闭账号窗口"))}">×</button></header>` +
    `<div class="auth-card" data-auth-step="${view.step}"><p class="auth-badge">TARSEL ID</p>` +
    `<div class="auth-tabs" role="group" aria-label="${escapeHtml(t("认证方式"))}">${tab("signup", "免费注册")}${tab("login", "登录")}</div>` +
    leadLine(view, t) +
    notice +
    `<form class="auth-form" data-auth-form novalidate>${formMarkup(view, t)}</form>${stepUp}${errorBox}</div>`
  );
}

export { authDialogMarkup, eyeIcon, say };
export type { AuthView, Mode, Step };
