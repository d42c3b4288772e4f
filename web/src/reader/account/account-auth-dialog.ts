// The sign-in and registration dialog (#authDialog): its frame, the region it
// signs in to, the sign-in screen and the first registration screen.
import type { AccountSnapshot, NativeAccount, Region } from "../../boot/native-account";
import {
  chooseLoginIdentifier,
  loginPasswordError,
  normalizeCnPhoneInput,
  passwordValidationError,
  validEmailInput,
} from "./account-auth-checks";
import { accountError, type Translate } from "./account-view";
import { escapeHtml } from "../ui/html";

type Mode = "login" | "signup";

interface AuthDialogOptions {
  readonly container: Element;
  readonly account: NativeAccount;
  readonly t: Translate;
  readonly getLanguage: () => string;
  readonly signal: AbortSignal;
  readonly mounted: () => boolean;
  // True while the account view has a sign-out in progress: the dialog may then open.
  readonly signingOut?: () => boolean;
}

interface AuthDialog {
  openAuthDialog(mode: Mode): Promise<void>;
  closeAuthDialog(): void;
  localizeAuthDialog(): void;
  accountChanged(): void;
}

const SENDING = new Set(["otp_sending", "register_prechecking", "register_sending_code", "bind_phone_sending", "reset_sending_code"]);
const VERIFYING = new Set(["otp_verifying", "register_completing", "bind_phone_completing", "reset_completing", "signing_in"]);
const REGION_NAME: Readonly<Record<Region, string>> = { domestic: "中国内地服务", overseas: "国际服务" };
const other = (region: Region): Region => (region === "domestic" ? "overseas" : "domestic");

function createAuthDialog(options: AuthDialogOptions): AuthDialog {
  const { container, account, t, signal } = options;
  const dialogElement = (): HTMLDialogElement | null => container.querySelector<HTMLDialogElement>("#authDialog");

  let mode: Mode = "signup";
  let authRegion: Region | null = null;
  let regionRequest: object | null = null;
  let regionError = false;
  let override: Region | null = null;
  let clearedRevision = -1;
  let identifier = "";
  let email = "";
  let password = "";
  let confirm = "";
  let clientError = "";
  let sending = false;
  let verifying = false;
  let attempt: { mode: Mode; region: Region | null; revision: number } | null = null;
  let bound = false;
  let wasSignedIn = false;

  const snapshot = (): AccountSnapshot => account.snapshot();
  const revision = (): number => snapshot().revision ?? -1;
  const isOpen = (): boolean => dialogElement()?.hasAttribute("open") === true;
  const configured = (region: Region): boolean => snapshot().regions.some((e) => e.region === region && e.configured);
  const loginRegion = (): Region | null => (override !== null && configured(override) ? override : authRegion);
  const busySending = (): boolean => sending || SENDING.has(snapshot().phase);
  const busyVerifying = (): boolean => verifying || VERIFYING.has(snapshot().phase);
  const signedIn = (): boolean => (snapshot().user !== null || snapshot().phase === "authenticated") && options.signingOut?.() !== true;

  function clearSecrets(): void {
    password = "";
    confirm = "";
  }

  function stepUpNeeded(): boolean {
    const current = snapshot();
    const region = mode === "login" ? loginRegion() : authRegion;
    return (
      attempt !== null &&
      attempt.mode === mode &&
      attempt.region === region &&
      revision() > attempt.revision &&
      current.error?.code === "reader.account.step-up-required"
    );
  }

  function shownError(): string | null {
    if (authRegion === null) return null;
    if (clientError !== "") return clientError;
    const code = revision() > clearedRevision ? (snapshot().error?.code ?? null) : null;
    return code === "reader.account.step-up-required" ? null : code;
  }

  const field = (label: string, attrs: string, value: string, type = "text"): string =>
    `<label>${escapeHtml(t(label))}<input type="${type}" ${attrs} value="${escapeHtml(value)}"></label>`;

  function formMarkup(): string {
    const disabled = busySending() || busyVerifying() ? " disabled" : "";
    if (authRegion === null) {
      if (!regionError) return `<p role="status">${escapeHtml(t(mode === "login" ? "正在准备登录…" : "正在准备注册…"))}</p>`;
      const choices = (["domestic", "overseas"] as const)
        .filter(configured)
        .map((region) => `<button type="button" data-auth-region="${region}">${escapeHtml(t(REGION_NAME[region]))}</button>`)
        .join(" · ");
      return (
        `<p role="alert">${escapeHtml(t(mode === "login" ? "暂时无法准备登录，请检查网络后重试。" : "暂时无法准备注册，请检查网络后重试。"))}</p>` +
        `<button type="button" data-auth-retry-region>${escapeHtml(t("重试"))}</button>` +
        (choices === "" ? "" : `<p>${escapeHtml(t("或手动选择服务区："))}${choices}</p>`)
      );
    }
    if (mode === "login") {
      const region = loginRegion() as Region;
      const value = identifier !== "" ? identifier : (snapshot().lastSignedInEmail ?? "");
      const label = region === "domestic" ? "电子邮箱或已绑手机号" : "电子邮箱";
      let foot = "";
      if (configured(other(authRegion))) {
        const switcher =
          override !== null && override !== authRegion
            ? `<button type="button" data-reset-login-region${disabled}>${escapeHtml(t("切回默认服务区"))}</button>`
            : `<button type="button" data-switch-login-region${disabled}>${escapeHtml(t(region === "domestic" ? "切换到国际服务" : "切换到中国内地服务"))}</button>`;
        foot = `<p class="auth-region-foot">${escapeHtml(t(region === "domestic" ? "当前登录：中国内地服务" : "当前登录：国际服务"))} · ${switcher}</p>`;
      }
      return (
        field(label, `data-login-identifier autocomplete="username"${disabled}`, value, "email") +
        `<button type="button" data-auth-forgot-password${disabled}>${escapeHtml(t("忘记密码？"))}</button>` +
        field("密码", `data-login-password autocomplete="current-password" placeholder="${escapeHtml(t("输入 TARSEL ID 密码"))}"${disabled}`, password, "password") +
        `<button type="button" data-password-login${busyVerifying() || busySending() ? " disabled" : ""}>${escapeHtml(t(busyVerifying() ? "正在登录…" : "登录并进入阅读器"))}</button>` +
        foot
      );
    }
    return (
      `<p class="auth-lead">${escapeHtml(t(authRegion === "domestic" ? "先填写邮箱和密码，下一步用短信验证码绑定手机号。" : "先填写邮箱和密码，下一步输入邮件里的验证码。"))}</p>` +
      field("电子邮箱", `data-register-email autocomplete="email"${disabled}`, email, "email") +
      field("密码", `data-register-password autocomplete="new-password"${disabled}`, password, "password") +
      field("确认密码", `data-register-password-confirm autocomplete="new-password"${disabled}`, confirm, "password") +
      `<button type="button" data-register-next data-cooldown-btn${disabled}>${escapeHtml(t("下一步"))}</button>`
    );
  }

  function errorAction(code: string): string {
    const action = (name: string, text: string) => `<button type="button" data-auth-error-action="${name}">${escapeHtml(t(text))}</button>`;
    if (code === "reader.account.email-taken") return action("email-login", "该邮箱已注册，点此直接密码登录");
    if (code === "reader.account.credentials-invalid" && mode === "login" && authRegion !== null) {
      const target = other(loginRegion() as Region);
      if (!configured(target)) return "";
      if (target === "overseas" && normalizeCnPhoneInput(identifier) !== "") {
        return action("switch-email", "国际服务不支持手机号登录，点此切换并用邮箱登录");
      }
      return action("switch-retry", target === "domestic" ? "账号注册于中国内地服务？切换并重试" : "账号注册于国际服务？切换并重试");
    }
    return "";
  }

  function toLogin(nextIdentifier: string): void {
    mode = "login";
    override = null;
    identifier = nextIdentifier;
    clearSecrets();
    clientError = "";
    attempt = null;
    clearedRevision = revision();
    render("[data-login-password]");
  }

  function runErrorAction(name: string): void {
    if (name === "email-login") toLogin(email.trim());
    else if (name === "switch-email") {
      override = "overseas";
      identifier = "";
      clientError = "";
      attempt = null;
      clearedRevision = revision();
      render("[data-login-identifier]");
    } else if (name === "switch-retry") {
      const shown = shownError();
      override = other(loginRegion() as Region);
      clientError = "";
      attempt = null;
      clearedRevision = revision();
      if (shown === "reader.account.credentials-invalid" && identifier.trim() !== "" && password !== "") void submitPasswordLogin();
      else render();
    }
  }

  function bodyMarkup(): string {
    const title = mode === "login" ? "登录" : "免费注册";
    const busy = busySending() || busyVerifying() ? " disabled" : "";
    const tab = (value: Mode, text: string) =>
      `<button type="button" data-auth-mode="${value}" aria-pressed="${mode === value}"${busy}>${escapeHtml(t(text))}</button>`;
    let stepUp = "";
    if (stepUpNeeded()) {
      stepUp =
        `<div class="auth-step-up"><p>${escapeHtml(t(mode === "signup" ? "请在浏览器中重新填写注册信息并完成人机验证。" : "请在浏览器中完成人机验证和登录。"))}</p>` +
        `<button type="button" data-auth-step-up>${escapeHtml(t(mode === "signup" ? "在浏览器中继续注册" : "在浏览器中继续登录"))}</button></div>`;
    }
    const code = shownError();
    const errorBox =
      code === null ? "" : `<div class="auth-error" role="alert"><p>${escapeHtml(accountError(code, t))}</p>${errorAction(code)}</div>`;
    return (
      `<header class="settings-header"><h2 id="authDialogTitle">${escapeHtml(t(title))}</h2>` +
      `<button type="button" data-auth-close aria-label="${escapeHtml(t("关闭账号窗口"))}">×</button></header>` +
      `<div class="auth-card"><p class="auth-badge">TARSEL ID</p>` +
      `<div role="group" aria-label="${escapeHtml(t("认证方式"))}">${tab("signup", "免费注册")}${tab("login", "登录")}</div>` +
      `<form data-auth-form onsubmit="return false">${formMarkup()}</form>${stepUp}${errorBox}</div>`
    );
  }

  function render(focus?: string): void {
    const element = dialogElement();
    if (element === null) return;
    element.innerHTML = bodyMarkup();
    const target =
      (focus ? element.querySelector<HTMLElement>(focus) : null) ??
      element.querySelector<HTMLElement>("[data-login-identifier], [data-register-email], [data-auth-retry-region]");
    target?.focus();
  }

  function selectAuthMode(next: Mode): void {
    if (next === "login" && identifier === "" && email.trim() !== "") identifier = email.trim();
    mode = next;
    override = null;
    clearSecrets();
    attempt = null;
    clientError = "";
    clearedRevision = revision();
  }

  async function resolveRegion(): Promise<void> {
    if (!isOpen() || regionRequest !== null || authRegion !== null) return;
    const token = {};
    regionRequest = token;
    regionError = false;
    render();
    let answer: Region | null = null;
    try {
      answer = await account.resolveAuthRegion({ language: options.getLanguage() });
    } catch {
      answer = null;
    }
    if (regionRequest !== token || !isOpen()) return;
    regionRequest = null;
    authRegion = answer === "domestic" || answer === "overseas" ? answer : null;
    regionError = authRegion === null;
    render();
  }

  function chooseRegion(region: string): void {
    if ((region !== "domestic" && region !== "overseas") || !configured(region)) return;
    regionRequest = null;
    authRegion = region;
    regionError = false;
    override = null;
    clearSecrets();
    clientError = "";
    attempt = null;
    clearedRevision = revision();
    render();
  }

  function wipe(): void {
    regionRequest = null;
    override = null;
    attempt = null;
    clearSecrets();
    const element = dialogElement();
    if (element !== null) {
      for (const input of element.querySelectorAll("input")) input.value = "";
      element.innerHTML = "";
    }
  }

  function closeAuthDialog(): void {
    const element = dialogElement();
    wipe();
    if (element === null) return;
    if (typeof element.close === "function" && element.open) element.close();
    else element.removeAttribute("open");
  }

  function readFields(): void {
    const element = dialogElement();
    if (element === null) return;
    const value = (selector: string) => element.querySelector<HTMLInputElement>(selector)?.value;
    identifier = value("[data-login-identifier]") ?? identifier;
    password = value("[data-login-password], [data-register-password]") ?? password;
    confirm = value("[data-register-password-confirm]") ?? confirm;
    email = value("[data-register-email]") ?? email;
  }

  function fail(code: string, focus: string): void {
    clientError = code;
    render(focus);
  }

  async function submitPasswordLogin(): Promise<void> {
    if (!options.mounted() || authRegion === null || busySending() || busyVerifying()) return;
    readFields();
    const region = loginRegion() as Region;
    const choice = chooseLoginIdentifier(identifier, {
      loginRegion: region,
      authRegion,
      override,
      domesticConfigured: configured("domestic"),
    });
    if ("error" in choice) return fail(choice.error, "[data-login-identifier]");
    const passwordError = loginPasswordError(password);
    if (passwordError !== null) return fail(passwordError, "[data-login-password]");
    identifier = choice.identifier;
    override = choice.override;
    clientError = "";
    attempt = { mode, region: choice.region, revision: revision() };
    verifying = true;
    render();
    try {
      const reply = await account.signInWithPassword({
        identifier: choice.identifier,
        password,
        region: choice.region,
        language: options.getLanguage(),
        signal,
      });
      verifying = false;
      if (reply.error === null && signedIn()) clearSecrets();
      render(stepUpNeeded() ? undefined : "[data-login-password]");
    } catch {
      verifying = false;
      fail("reader.account.native-unavailable", "[data-login-password]");
    }
  }

  function validateSignupStep1(): { email: string; password: string } | null {
    readFields();
    const trimmed = email.trim();
    if (!validEmailInput(trimmed)) {
      fail("reader.account.email-invalid", "[data-register-email]");
      return null;
    }
    const passwordError = passwordValidationError(password);
    if (passwordError !== null) {
      fail(passwordError, "[data-register-password]");
      return null;
    }
    if (confirm !== password) {
      fail("reader.account.password-mismatch", "[data-register-password]");
      return null;
    }
    email = trimmed;
    return { email: trimmed, password };
  }

  async function submitSignupStep1(): Promise<void> {
    if (!options.mounted() || authRegion === null || busySending() || busyVerifying()) return;
    const checked = validateSignupStep1();
    if (checked === null) return;
    clientError = "";
    attempt = { mode, region: authRegion, revision: revision() };
    sending = true;
    render();
    const common = { ...checked, language: options.getLanguage(), signal };
    try {
      if (authRegion === "domestic") await account.registerPrecheck({ ...common, region: "domestic" });
      else await account.sendRegisterEmailOtp({ ...common, region: "overseas", productUpdatesOptIn: false, crossBorderConsent: false });
      sending = false;
      render(stepUpNeeded() ? undefined : "[data-register-email]");
    } catch {
      sending = false;
      fail("reader.account.native-unavailable", "[data-register-email]");
    }
  }

  function onClick(event: Event): void {
    const target = event.target instanceof Element ? event.target : null;
    const element = dialogElement();
    if (target === null || element === null || !element.contains(target)) return;
    const control = target.closest("button");
    if (control === null || control.disabled) return;
    readFields();
    if (control.hasAttribute("data-auth-close")) closeAuthDialog();
    else if (control.hasAttribute("data-auth-error-action")) runErrorAction(control.getAttribute("data-auth-error-action") ?? "");
    else if (control.hasAttribute("data-auth-mode")) {
      const next = control.getAttribute("data-auth-mode") as Mode;
      if (next === mode) return;
      selectAuthMode(next);
      render();
    } else if (control.hasAttribute("data-auth-retry-region")) void resolveRegion();
    else if (control.hasAttribute("data-auth-region")) chooseRegion(control.getAttribute("data-auth-region") ?? "");
    else if (control.hasAttribute("data-password-login")) void submitPasswordLogin();
    else if (control.hasAttribute("data-register-next")) void submitSignupStep1();
    else if (control.hasAttribute("data-switch-login-region") || control.hasAttribute("data-reset-login-region")) {
      const next = control.hasAttribute("data-reset-login-region") ? null : other(loginRegion() as Region);
      override = next !== null && configured(next) ? next : null;
      clientError = "";
      attempt = null;
      clearedRevision = revision();
      render();
    } else if (control.hasAttribute("data-auth-step-up")) {
      if (!stepUpNeeded()) return;
      const region = mode === "login" ? loginRegion() : authRegion;
      account.signIn({ region: region ?? undefined, language: options.getLanguage(), screen: mode, signal }).catch(() => fail("reader.account.native-unavailable", ""));
    }
  }

  function onInput(event: Event): void {
    if (!(event.target instanceof HTMLInputElement)) return;
    readFields();
    clientError = "";
  }

  function onKey(event: KeyboardEvent): void {
    if (event.key !== "Enter" || event.isComposing || !(event.target instanceof HTMLInputElement)) return;
    const input = event.target;
    const element = dialogElement();
    event.preventDefault();
    if (input.hasAttribute("data-login-identifier")) element?.querySelector<HTMLElement>("[data-login-password]")?.focus();
    else if (input.hasAttribute("data-login-password")) void submitPasswordLogin();
    else if (input.hasAttribute("data-register-email")) element?.querySelector<HTMLElement>("[data-register-password]")?.focus();
    else if (input.hasAttribute("data-register-password")) element?.querySelector<HTMLElement>("[data-register-password-confirm]")?.focus();
    else if (input.hasAttribute("data-register-password-confirm")) void submitSignupStep1();
  }

  container.addEventListener("click", onClick, { signal });
  container.addEventListener("input", onInput, { signal });
  container.addEventListener("keydown", onKey as EventListener, { signal });
  signal.addEventListener("abort", () => wipe(), { once: true });

  async function openAuthDialog(next: Mode): Promise<void> {
    const element = dialogElement();
    if (!options.mounted() || element === null || signedIn()) return;
    if (!bound) {
      bound = true;
      element.addEventListener("close", () => wipe(), { signal });
    }
    const wasOpen = isOpen();
    if (!wasOpen) {
      authRegion = null;
      regionRequest = null;
      regionError = false;
      override = null;
      clearSecrets();
    }
    selectAuthMode(next);
    clientError = "";
    wasSignedIn = signedIn();
    if (!wasOpen) {
      if (typeof element.showModal === "function") element.showModal();
      else element.setAttribute("open", "");
    }
    render();
    await resolveRegion();
  }

  return {
    openAuthDialog,
    closeAuthDialog,
    localizeAuthDialog: () => {
      if (!isOpen()) return;
      readFields();
      render();
    },
    accountChanged(): void {
      const now = signedIn();
      const became = now && !wasSignedIn;
      wasSignedIn = now;
      if (!isOpen()) return;
      if (became) {
        identifier = "";
        clientError = "";
        attempt = null;
        sending = false;
        verifying = false;
        closeAuthDialog();
        return;
      }
      readFields();
      render();
    },
  };
}

export { createAuthDialog };
export type { AuthDialog, AuthDialogOptions };
