// The account view in the reader's main area and the account entries of the
// toolbar menu, drawn from the account bridge's current snapshot.
import type { AccountSnapshot, NativeAccount } from "../../boot/native-account";
import { escapeHtml } from "../ui/html";

type Translate = (text: string, values?: Readonly<Record<string, unknown>>) => string;

/** Phases during which the view shows progress and a cancel button. */
const ACCOUNT_BUSY_PHASES: ReadonlySet<string> = new Set([
  "authorizing",
  "exchanging",
  "refreshing",
  "signing_in",
  "register_prechecking",
  "register_sending_code",
  "register_completing",
  "bind_phone_sending",
  "bind_phone_completing",
  "otp_sending",
  "otp_verifying",
  "reset_sending_code",
  "reset_completing",
]);

const SENDING = new Set(["otp_sending", "register_sending_code", "bind_phone_sending", "reset_sending_code"]);
const VERIFYING = new Set(["otp_verifying", "register_completing", "bind_phone_completing", "reset_completing"]);
const RETRY_SIGN_OUT = new Set([
  "reader.account.credential-store-delete-failed",
  "reader.account.credential-store-forget-failed",
  "reader.account.credential-store-timeout",
]);

const UNAVAILABLE_TEXT = "登录暂不可用。你仍可继续阅读。";
const EXPIRED = "登录已失效，请重新登录。";
const TIMED_OUT = "登录已超时，请重试。";
const CANCELLED = "登录已取消。";
const BAD_EMAIL = "请输入有效的电子邮箱地址。";

const ACCOUNT_MESSAGES: Readonly<Record<string, string>> = Object.freeze({
  "reader.account.configuration-required": UNAVAILABLE_TEXT,
  "reader.account.profile-open-failed": "未能打开账号页面，请稍后重试。",
  "reader.account.native-unavailable": "暂时无法完成登录，请重试。",
  "reader.account.popup-blocked": "浏览器拦截了登录窗口。请允许弹出窗口后重试。",
  "reader.account.callback-timeout": TIMED_OUT,
  "reader.account.timeout": TIMED_OUT,
  "reader.account.callback-invalid": "本次登录未能完成，请重新登录。",
  "reader.account.session-rejected": EXPIRED,
  "reader.account.revoked": EXPIRED,
  "reader.account.session-expired": EXPIRED,
  "reader.account.network-temporary": "暂时无法连接账号服务，请检查网络后重试。",
  "reader.account.service-unavailable": "账号服务暂时不可用，请稍后重试。",
  "reader.account.service-profile-unavailable": "暂时无法准备登录，请检查网络后重试。普通作品仍可阅读。",
  "reader.account.service-profile-invalid": "登录服务未通过核验，请稍后重试。",
  "reader.account.original-service-invalid": "本次登录未能完成，请重新开始。",
  "reader.account.original-service-required": "请重新开始登录。",
  "reader.account.original-service-mismatch": "请先退出当前账号，再重新登录。",
  "reader.account.step-up-required": "此操作需要人机验证。",
  "reader.account.email-taken": "该邮箱已注册 TARSEL ID，请切换至“登录”。",
  "reader.account.phone-taken": "该手机号已绑定其他 TARSEL ID，请更换手机号或直接用该手机号密码登录。",
  "reader.account.phone-invalid": "请输入有效的 11 位中国大陆手机号。",
  "reader.account.email-invalid": BAD_EMAIL,
  "reader.account.overseas-email-only": "国际服务仅支持电子邮箱登录，请输入注册时的邮箱。",
  "reader.account.identifier-invalid": "请输入有效的电子邮箱或 11 位中国大陆手机号。",
  "reader.account.password-invalid": "请输入 8–32 位密码。",
  "reader.account.password-bytes-too-long": "含中文或特殊符号的密码过长，请适当缩短后重试。",
  "reader.account.password-mismatch": "两次输入的密码不一致，请核对后重试。",
  "reader.account.credentials-invalid": "账号或密码不正确，请核对后重试。",
  "reader.account.phone-binding-required": "请先完成手机号绑定（中国大陆短信验证），再继续登录。",
  "reader.account.email-not-confirmed": "该邮箱尚未完成验证，请通过免费注册重新获取邮箱验证码。",
  "reader.account.password-signup-required": "请设置密码并完成验证码核验以完成注册。",
  "reader.account.reset-open-failed": "未能打开重置密码页面，请稍后重试。",
  "reader.account.otp-invalid": "验证码有误或已过期，请核对后重试。",
  "reader.account.otp-delivery-uncertain": "验证码可能未能及时送达邮箱，请稍等片刻后重试，或切换至浏览器恢复。",
  "reader.account.consent-required": "注册国际服务需要同意将注册所需邮箱数据跨境传输至国际服务处理（PIPL）。",
  "reader.account.same-password": "新密码不能与原密码相同，请更换后重试。",
  "reader.account.invalid-email": BAD_EMAIL,
  "reader.account.rate-limited": "操作过于频繁，请稍后重试。",
  "reader.account.cancelled": CANCELLED,
  "reader.account.callback-cancelled": CANCELLED,
  "reader.account.logout-failed": "本机登录已退出。服务器退出未确认，请在账号服务中检查登录会话。",
  "reader.account.credential-store-unavailable": "无法使用本机登录存储。重新登录后，仅在本次运行中保留。",
  "reader.account.credential-store-invalid": "本机保存的登录已不可用，请重新登录。",
  "reader.account.credential-store-write-failed": "登录成功，但未能保存本机登录。关闭后需要重新登录。",
  "reader.account.credential-store-delete-failed": "本机保存的登录未能清除，请重试退出登录。",
  "reader.account.credential-store-timeout": "本机登录存储未及时响应，请重试。",
  "reader.account.credential-store-forget-failed": "未能保存退出状态，请重试退出登录。",
});

/** The localized message of an account reason code; unknown codes get the general one. */
function accountError(code: string, t: Translate): string {
  return t(Object.hasOwn(ACCOUNT_MESSAGES, code) ? (ACCOUNT_MESSAGES[code] as string) : "账号操作未完成，请重试。");
}

const SIGNED_OUT: AccountSnapshot = Object.freeze({ phase: "anonymous", region: null, regions: [], user: null, error: null });

function accountBusy(snapshot: AccountSnapshot): boolean {
  return ACCOUNT_BUSY_PHASES.has(snapshot.phase);
}

/** Signed in for the view: phase "authenticated", a user and an expiry still ahead. */
function signedIn(snapshot: AccountSnapshot, now: number): boolean {
  return snapshot.phase === "authenticated" && snapshot.user !== null && typeof snapshot.expiresAt === "number" && snapshot.expiresAt > now;
}

interface AccountViewState {
  readonly snapshot: AccountSnapshot;
  readonly hasBridge: boolean;
  readonly notice: string | null;
  // "recovery", "reading" or "home": what the back button returns to.
  readonly back: "recovery" | "reading" | "home";
  // Whether the native side has the command behind a button; a button whose command is missing is not drawn.
  readonly offers: (command: string) => boolean;
}

const PASSWORD_COMMANDS = ["account_resolve_auth_region", "account_password_login"];
const SIGNUP_COMMANDS = [
  "account_resolve_auth_region",
  "account_register_precheck",
  "account_register_phone_otp_send",
  "account_register_email_otp_send",
  "account_register_complete",
];

function busyTitle(phase: string): string {
  if (phase === "refreshing" || phase === "exchanging") return "正在验证登录…";
  if (SENDING.has(phase)) return "正在发送验证码…";
  if (VERIFYING.has(phase)) return "正在核验验证码…";
  if (phase === "register_prechecking") return "正在校验邮箱…";
  return "正在登录…";
}

function userLine(snapshot: AccountSnapshot, t: Translate): string {
  const user = snapshot.user;
  if (user === null) return "";
  const name = user.displayName || user.email || t("VELM 用户");
  const email = user.displayName && user.email ? ` <span class="account-email">${escapeHtml(user.email)}</span>` : "";
  return `<p class="account-user"><strong>${escapeHtml(name)}</strong>${email}</p>`;
}

const actionButton = (action: string, text: string, t: Translate, disabled = false): string =>
  `<button type="button" data-account-action="${action}"${disabled ? " disabled" : ""}>${escapeHtml(t(text))}</button>`;

/** The account view's markup for one state. */
function accountViewMarkup(state: AccountViewState, t: Translate): string {
  const backText = state.back === "recovery" ? "返回原件保存" : state.back === "reading" ? "返回阅读" : "返回首页";
  const head =
    `<button type="button" class="account-back" data-account-close>${escapeHtml(t(backText))}</button>` +
    `<p class="account-brand">VELM <span>${escapeHtml(t("阅读器"))}</span></p>` +
    '<h1 id="accountHeading" tabindex="-1">TARSEL ID</h1>';
  if (!state.hasBridge) {
    return `<section class="account-view">${head}<h2>${escapeHtml(t("登录"))}</h2><p>${escapeHtml(t(UNAVAILABLE_TEXT))}</p></section>`;
  }
  const snapshot = state.snapshot;
  const busy = accountBusy(snapshot);
  const signed = snapshot.user !== null;
  const configured = snapshot.regions.some((entry) => entry.configured);
  const offers = state.offers;
  const button = (action: string, text: string, command: string | readonly string[], disabled = false): string =>
    (typeof command === "string" ? [command] : command).every((name) => offers(name)) ? actionButton(action, text, t, disabled) : "";
  let title: string;
  let body = "";
  let buttons = "";
  if (busy) {
    title = busyTitle(snapshot.phase);
    if (signed) body += userLine(snapshot, t);
    body += `<p role="status">${escapeHtml(t("在浏览器中完成后，回到这里继续。"))}</p>`;
    buttons = button("cancel", snapshot.phase === "refreshing" ? "取消验证" : "取消登录", "account_cancel");
  } else if (signed) {
    title = "已登录";
    body = userLine(snapshot, t);
    if (snapshot.phase === "authenticated") buttons += button("profile", "账号资料与安全", "account_open_profile");
    buttons += button("logout", "退出当前应用", "account_logout");
    const refresh = button("refresh", "刷新登录状态", "account_refresh");
    if (refresh !== "") buttons += `<details class="account-status"><summary>${escapeHtml(t("登录状态"))}</summary>${refresh}</details>`;
  } else {
    title = "登录";
    const code = state.notice ?? snapshot.error?.code ?? null;
    buttons = button("login", code !== null && configured ? "重试登录" : "在浏览器中登录", "account_sign_in", !configured);
    if (configured) buttons += button("password-login", "用密码登录", PASSWORD_COMMANDS) + button("signup", "免费注册", SIGNUP_COMMANDS);
    if (snapshot.error !== null && RETRY_SIGN_OUT.has(snapshot.error.code)) buttons += button("logout", "重试退出登录", "account_logout");
  }
  const unavailable = configured ? "" : `<p class="account-unavailable">${escapeHtml(t(UNAVAILABLE_TEXT))}</p>`;
  const code = state.notice ?? snapshot.error?.code ?? null;
  const alert = code === null ? "" : `<p class="account-alert" role="alert">${escapeHtml(accountError(code, t))}</p>`;
  return (
    `<section class="account-view" data-account-phase="${escapeHtml(snapshot.phase)}">${head}` +
    `<h2>${escapeHtml(t(title))}</h2>${unavailable}${body}<div class="account-actions">${buttons}</div>${alert}</section>`
  );
}

interface AccountMenuLabels {
  readonly name: string;
  readonly status: string;
  readonly item: string;
  readonly menuLabel: string;
}

function accountMenuLabels(snapshot: AccountSnapshot, mode: string, t: Translate): AccountMenuLabels {
  const user = snapshot.user;
  return {
    name: user?.displayName || user?.email || t("VELM 阅读器"),
    status: t(user !== null ? "已登录" : "未登录"),
    item: t(user !== null ? "账号" : "登录"),
    menuLabel: t(mode === "disabled" ? "语言与设置" : "账号与设置"),
  };
}

export { ACCOUNT_BUSY_PHASES, ACCOUNT_MESSAGES, SIGNED_OUT, accountBusy, accountError, accountMenuLabels, accountViewMarkup, signedIn };
export type { AccountViewState, AccountMenuLabels, NativeAccount, Translate };
