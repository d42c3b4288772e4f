// The sign-in and registration dialog (#authDialog): its frame and region,
// password sign-in, registration in two steps, password reset and the phone
// binding the service may ask for before a sign-in completes. It talks to the
// native account only through the account bridge; the markup comes from
// account-auth-screens.ts.
import type { AccountSnapshot, NativeAccount, Region } from "../../boot/native-account";
import {
  chooseLoginIdentifier,
  loginPasswordError,
  normalizeCnPhoneInput,
  passwordValidationError,
  validEmailInput,
} from "./account-auth-checks";
import { authDialogMarkup, eyeIcon, say, type AuthView, type Mode, type Step } from "./account-auth-screens";
import type { Translate } from "./account-view";

interface AuthDialogOptions {
  readonly container: Element;
  readonly account: NativeAccount;
  readonly t: Translate;
  readonly getLanguage: () => string;
  readonly signal: AbortSignal;
  readonly mounted: () => boolean;
  // True while the account view has a sign-out in progress: the dialog may then open.
  readonly signingOut?: () => boolean;
  readonly setTimer?: (run: () => void, ms: number) => unknown;
  readonly clearTimer?: (handle: unknown) => void;
}

interface AuthDialog {
  openAuthDialog(mode: Mode): Promise<void>;
  closeAuthDialog(): void;
  localizeAuthDialog(): void;
  accountChanged(): void;
}

const SENDING = new Set(["otp_sending", "register_prechecking", "register_sending_code", "bind_phone_sending", "reset_sending_code"]);
const VERIFYING = new Set(["otp_verifying", "register_completing", "bind_phone_completing", "reset_completing", "signing_in"]);
const NATIVE_UNAVAILABLE = "reader.account.native-unavailable";
const PHONE_BINDING_REQUIRED = "reader.account.phone-binding-required";
const STEP_UP = "reader.account.step-up-required";
const CONSENT_REQUIRED = "reader.account.consent-required";
const RESET_NOTICE = "密码已更新，请使用新密码登录。";
const NOTICE_MS = 3000;

const PRIMARY_INPUT = "[data-otp-code], [data-bind-phone-code], [data-auth-phone], [data-bind-phone-input], [data-auth-email], [data-login-identifier], [data-reset-email]";
const CODE_FIELD = "[data-otp-code], [data-bind-phone-code]";
const PHONE_FIELD = "[data-auth-phone], [data-bind-phone-input]";
const PASSWORD_FIELD = "[data-auth-password], [data-login-password]";
const EMAIL_FIELD = "[data-auth-email], [data-reset-email], [data-login-identifier]";
// The data attributes that name a control, so focus can find it again after a redraw.
const CONTROL_NAMES = [
  "data-login-identifier",
  "data-login-password",
  "data-auth-email",
  "data-auth-password",
  "data-auth-password-confirm",
  "data-reset-email",
  "data-auth-phone",
  "data-bind-phone-input",
  "data-otp-code",
  "data-bind-phone-code",
  "data-otp-opt-in",
  "data-otp-consent",
];

const other = (region: Region): Region => (region === "domestic" ? "overseas" : "domestic");
const maskPhone = (phone: string): string => `${phone.slice(0, 3)}****${phone.slice(-4)}`;
const codeDigits = (value: string): string => value.replace(/\D/g, "").slice(0, 6);
// What a phone field keeps while typing: digits, "+", white space, parentheses and "-".
const phoneCharacters = (value: string): string => value.replace(/[^\d+\s()-]/g, "");

function createAuthDialog(options: AuthDialogOptions): AuthDialog {
  const { container, account, t, signal } = options;
  const setTimer = options.setTimer ?? ((run: () => void, ms: number) => setTimeout(run, ms));
  const clearTimer = options.clearTimer ?? ((handle: unknown) => clearTimeout(handle as ReturnType<typeof setTimeout>));
  const dialogElement = (): HTMLDialogElement | null => container.querySelector<HTMLDialogElement>("#authDialog");

  let authMode: Mode = "signup";
  let authStep: Step = "step1";
  let authRegion: Region | null = null;
  let authRegionRequest: object | null = null;
  let authRegionError = false;
  let loginRegionOverride: Region | null = null;
  let authErrorClearedRevision = -1;
  let otpDraftEmail = "";
  let authDraftIdentifier = "";
  let authDraftPassword = "";
  let authDraftPasswordConfirm = "";
  let authShowPassword = false;
  let authShowPasswordConfirm = false;
  let authDraftPhone = "";
  let authDraftCode = "";
  let authResetEmail = "";
  let otpCodeSent = false;
  let otpTargetMasked = "";
  let otpOptIn = false;
  let otpCrossBorderConsent = false;
  let otpConsentNeeded = false;
  let otpSending = false;
  let otpVerifying = false;
  let authCooldownSeconds = 0;
  let authCooldownTimer: unknown = null;
  let authAttempt: { mode: Mode; region: Region | null; revision: number } | null = null;
  let otpClientError = "";
  let authDialogBound = false;
  let notice: string | null = null;
  let noticeTimer: unknown = null;
  let wasSignedIn = false;
  let wantedFocus: string | null = null;

  const snapshot = (): AccountSnapshot => account.snapshot();
  const revision = (): number => snapshot().revision ?? -1;
  const isOpen = (): boolean => dialogElement()?.hasAttribute("open") === true;
  const regionConfigured = (region: Region): boolean => snapshot().regions.some((e) => e.region === region && e.configured);
  const effectiveLoginRegion = (): Region | null =>
    loginRegionOverride !== null && regionConfigured(loginRegionOverride) ? loginRegionOverride : authRegion;
  const sending = (): boolean => otpSending || SENDING.has(snapshot().phase);
  const verifying = (): boolean => otpVerifying || VERIFYING.has(snapshot().phase);
  const busy = (): boolean => sending() || verifying();
  const signedIn = (): boolean =>
    (snapshot().user !== null || snapshot().phase === "authenticated") && options.signingOut?.() !== true;
  const offers = (command: string): boolean => account.offers(command);
  const bindingOffered = (): boolean => offers("account_bind_phone_send") && offers("account_bind_phone_complete");

  function clearAuthSecrets(): void {
    authDraftPassword = "";
    authDraftPasswordConfirm = "";
    authShowPassword = false;
    authShowPasswordConfirm = false;
  }

  function hideEarlierErrors(): void {
    authErrorClearedRevision = revision();
  }

  // Countdown of the resend buttons.

  function stopAuthCooldown(): void {
    if (authCooldownTimer !== null) clearTimer(authCooldownTimer);
    authCooldownTimer = null;
    authCooldownSeconds = 0;
  }

  function syncCooldownDom(): void {
    const element = dialogElement();
    if (element === null) return;
    for (const button of element.querySelectorAll<HTMLButtonElement>("[data-cooldown-btn]")) {
      if (authCooldownSeconds > 0) {
        button.disabled = true;
        button.textContent = say(t, "{seconds} 秒后重发", { seconds: authCooldownSeconds });
      } else if (!otpSending && !otpVerifying && !busy()) {
        button.disabled = false;
        button.textContent = button.getAttribute("data-idle-label") ?? button.textContent;
      }
    }
  }

  function startAuthCooldown(seconds: unknown): void {
    stopAuthCooldown();
    const whole = typeof seconds === "number" && Number.isFinite(seconds) ? Math.trunc(seconds) : 0;
    authCooldownSeconds = Math.min(Math.max(whole, 0), 600);
    if (authCooldownSeconds <= 0) return;
    const tick = (): void => {
      authCooldownTimer = null;
      if (!options.mounted() || signal.aborted) {
        stopAuthCooldown();
        return;
      }
      authCooldownSeconds -= 1;
      syncCooldownDom();
      if (authCooldownSeconds > 0) authCooldownTimer = setTimer(tick, 1000);
    };
    authCooldownTimer = setTimer(tick, 1000);
  }

  // What the dialog shows.

  function stepUpNeeded(): boolean {
    const region = authMode === "login" ? effectiveLoginRegion() : authRegion;
    return (
      authAttempt !== null &&
      authAttempt.mode === authMode &&
      authAttempt.region === region &&
      revision() > authAttempt.revision &&
      snapshot().error?.code === STEP_UP
    );
  }

  function errorToShow(): string | null {
    if (authRegion === null) return null;
    if (otpClientError !== "") return otpClientError;
    const code = revision() > authErrorClearedRevision ? (snapshot().error?.code ?? null) : null;
    if (code === null || code === STEP_UP) return null;
    if (authStep === "bind_phone" && code === PHONE_BINDING_REQUIRED) return null;
    return code;
  }

  function view(): AuthView {
    const remembered = snapshot().lastSignedInEmail;
    if (authMode === "login" && authDraftIdentifier === "" && typeof remembered === "string") authDraftIdentifier = remembered;
    const error = errorToShow();
    if (error === CONSENT_REQUIRED) otpConsentNeeded = true;
    const region = effectiveLoginRegion();
    return {
      mode: authMode,
      step: authStep,
      region: authRegion,
      regionError: authRegionError,
      loginRegion: region,
      overrideShown: loginRegionOverride !== null && loginRegionOverride !== authRegion,
      otherConfigured: authRegion !== null && regionConfigured(other(authRegion)),
      configuredRegions: (["domestic", "overseas"] as const).filter(regionConfigured),
      identifier: authDraftIdentifier,
      email: otpDraftEmail,
      resetEmail: authResetEmail,
      password: authDraftPassword,
      confirm: authDraftPasswordConfirm,
      showPassword: authShowPassword,
      showConfirm: authShowPasswordConfirm,
      phone: authDraftPhone,
      code: authDraftCode,
      optIn: otpOptIn,
      consent: otpCrossBorderConsent,
      consentNeeded: otpConsentNeeded,
      codeSent: otpCodeSent,
      target: otpTargetMasked,
      sending: sending(),
      requesting: otpSending || (SENDING.has(snapshot().phase) && snapshot().phase !== "register_prechecking"),
      verifying: verifying(),
      cooldown: authCooldownSeconds,
      stepUp: stepUpNeeded(),
      error,
      notice,
      offers: {
        forgot: offers("account_reset_password_send") && offers("account_reset_password_complete"),
        browser: offers("account_sign_in"),
        resetPage: offers("account_open_reset"),
      },
    };
  }

  function focusedControl(element: Element): { name: string; start: number | null; end: number | null } | null {
    const active = element.ownerDocument.activeElement;
    if (!(active instanceof HTMLInputElement) || !element.contains(active)) return null;
    const name = CONTROL_NAMES.find((attribute) => active.hasAttribute(attribute));
    if (name === undefined) return null;
    let start: number | null = null;
    let end: number | null = null;
    try {
      start = active.selectionStart;
      end = active.selectionEnd;
    } catch {
      // Check boxes have no selection.
    }
    return { name, start, end };
  }

  /**
   * Redraws an open dialog. `focus` names the control to focus; without it the
   * focused field keeps its focus and selection, else the primary input gets it.
   */
  function refreshAuthSurface(focus?: string): void {
    const element = dialogElement();
    if (element === null || !isOpen()) return;
    const kept = focus === undefined ? focusedControl(element) : null;
    const phoneIdentifier = normalizeCnPhoneInput(authDraftIdentifier) !== "";
    element.innerHTML = authDialogMarkup(view(), phoneIdentifier, t);
    syncCooldownDom();
    const usable = (selector: string): HTMLElement | null => {
      for (const candidate of element.querySelectorAll<HTMLElement>(selector)) {
        if (!(candidate as HTMLInputElement).disabled) return candidate;
      }
      return null;
    };
    let target: HTMLElement | null = null;
    if (focus !== undefined && focus !== "") {
      target = usable(focus);
      // A field disabled while the native side works gets the focus once it is enabled again.
      wantedFocus = target === null ? focus : null;
      if (target === null) target = element.querySelector<HTMLElement>("#authDialogTitle");
    } else if (kept !== null) {
      wantedFocus = null;
      target = usable(`[${kept.name}]`);
      if (target instanceof HTMLInputElement && kept.start !== null) {
        target.focus();
        try {
          target.setSelectionRange(kept.start, kept.end ?? kept.start);
        } catch {
          // Not every input type has a selection.
        }
        return;
      }
    } else if (wantedFocus !== null) {
      target = usable(wantedFocus);
      if (target !== null) wantedFocus = null;
      else target = element.querySelector<HTMLElement>("#authDialogTitle");
    }
    target ??= usable(PRIMARY_INPUT) ?? usable("[data-auth-retry-region]") ?? usable("[data-auth-close]");
    target?.focus();
  }

  function showNotice(text: string): void {
    notice = text;
    if (noticeTimer !== null) clearTimer(noticeTimer);
    noticeTimer = setTimer(() => {
      noticeTimer = null;
      notice = null;
      dialogElement()?.querySelector(".auth-notice")?.remove();
    }, NOTICE_MS);
  }

  function fail(code: string, focus: string): void {
    otpClientError = code;
    refreshAuthSurface(focus);
  }

  // Changing screens.

  function selectAuthMode(mode: Mode): void {
    if (mode === "login" && authDraftIdentifier === "" && otpDraftEmail.trim() !== "") authDraftIdentifier = otpDraftEmail.trim();
    authMode = mode;
    authStep = "step1";
    loginRegionOverride = null;
    clearAuthSecrets();
    authDraftCode = "";
    otpCodeSent = false;
    otpTargetMasked = "";
    stopAuthCooldown();
    authAttempt = null;
    otpClientError = "";
    hideEarlierErrors();
  }

  function backToStep1(mode: Mode, focus: string | undefined): void {
    authMode = mode;
    authStep = "step1";
    clearAuthSecrets();
    authDraftCode = "";
    otpCodeSent = false;
    otpTargetMasked = "";
    stopAuthCooldown();
    authAttempt = null;
    otpClientError = "";
    hideEarlierErrors();
    refreshAuthSurface(focus);
  }

  function chooseAuthRegion(region: string): void {
    if ((region !== "domestic" && region !== "overseas") || !regionConfigured(region)) return;
    authRegionRequest = null;
    authRegion = region;
    authRegionError = false;
    loginRegionOverride = null;
    authStep = "step1";
    clearAuthSecrets();
    authDraftCode = "";
    otpCodeSent = false;
    otpTargetMasked = "";
    stopAuthCooldown();
    otpClientError = "";
    authAttempt = null;
    hideEarlierErrors();
    refreshAuthSurface(PRIMARY_INPUT);
  }

  function chooseLoginRegion(next: Region | null): void {
    loginRegionOverride = next !== null && regionConfigured(next) ? next : null;
    otpClientError = "";
    authAttempt = null;
    hideEarlierErrors();
    refreshAuthSurface(PRIMARY_INPUT);
  }

  function toPasswordLogin(identifier: string): void {
    authMode = "login";
    authStep = "step1";
    loginRegionOverride = null;
    authDraftIdentifier = identifier;
    clearAuthSecrets();
    authDraftCode = "";
    otpCodeSent = false;
    otpTargetMasked = "";
    stopAuthCooldown();
    otpClientError = "";
    authAttempt = null;
    hideEarlierErrors();
    refreshAuthSurface("[data-login-password]");
  }

  function openForgotPassword(): void {
    otpClientError = "";
    authStep = "reset_step1";
    if (authResetEmail === "") {
      const typed = authDraftIdentifier.trim();
      const remembered = (snapshot().lastSignedInEmail ?? "").trim();
      const candidate = typed !== "" ? typed : remembered;
      if (validEmailInput(candidate)) authResetEmail = candidate;
    }
    clearAuthSecrets();
    authDraftCode = "";
    otpCodeSent = false;
    otpTargetMasked = "";
    stopAuthCooldown();
    authAttempt = null;
    hideEarlierErrors();
    refreshAuthSurface("[data-reset-email]");
  }

  function toBindPhone(): void {
    authStep = "bind_phone";
    otpCodeSent = false;
    authDraftCode = "";
    otpClientError = "";
  }

  // Submissions: the common steps around one bridge call.

  async function submit(
    kind: "send" | "verify",
    region: Region | null,
    call: () => Promise<AccountSnapshot>,
    replied: (reply: AccountSnapshot) => void,
    mainField: string,
  ): Promise<void> {
    otpClientError = "";
    authShowPassword = false;
    authShowPasswordConfirm = false;
    authAttempt = { mode: authMode, region, revision: revision() };
    if (kind === "send") otpSending = true;
    else otpVerifying = true;
    refreshAuthSurface();
    let reply: AccountSnapshot | undefined;
    try {
      reply = await call();
    } catch {
      if (kind === "send") otpSending = false;
      else otpVerifying = false;
      fail(NATIVE_UNAVAILABLE, mainField);
      return;
    }
    if (kind === "send") otpSending = false;
    else otpVerifying = false;
    if (signal.aborted) return;
    const answer = reply ?? snapshot();
    // The bridge turns a failed call into this error on the snapshot it had, whose
    // revision the dialog may already have put behind it: show it as the dialog's own.
    if (answer.error?.code === NATIVE_UNAVAILABLE) otpClientError = NATIVE_UNAVAILABLE;
    replied(answer);
  }

  const ready = (): boolean => options.mounted() && !signal.aborted;
  const common = () => ({ language: options.getLanguage(), signal });

  async function submitPasswordLogin(): Promise<void> {
    if (!ready() || authRegion === null || busy()) return;
    const region = effectiveLoginRegion() as Region;
    const choice = chooseLoginIdentifier(authDraftIdentifier, {
      loginRegion: region,
      authRegion,
      override: loginRegionOverride,
      domesticConfigured: regionConfigured("domestic"),
    });
    if ("error" in choice) return fail(choice.error, "[data-login-identifier]");
    const passwordError = loginPasswordError(authDraftPassword);
    if (passwordError !== null) return fail(passwordError, "[data-login-password]");
    authDraftIdentifier = choice.identifier;
    loginRegionOverride = choice.override;
    const password = authDraftPassword;
    await submit(
      "verify",
      choice.region,
      () => account.signInWithPassword({ identifier: choice.identifier, password, region: choice.region, ...common() }),
      (reply) => {
        if (reply.error === null && signedIn()) {
          clearAuthSecrets();
          refreshAuthSurface();
        } else if ((reply.phase === "bind_phone_required" || reply.error?.code === PHONE_BINDING_REQUIRED) && bindingOffered()) {
          toBindPhone();
          refreshAuthSurface(PHONE_FIELD);
        } else {
          refreshAuthSurface(stepUpNeeded() ? "" : "[data-login-password]");
        }
      },
      "[data-login-password]",
    );
  }

  /** The registration e-mail and password of step 1, or null after showing why not. */
  function validateSignupStep1(): { email: string; password: string } | null {
    const email = otpDraftEmail.trim();
    if (!validEmailInput(email)) {
      fail("reader.account.email-invalid", "[data-auth-email]");
      return null;
    }
    const passwordError = passwordValidationError(authDraftPassword);
    if (passwordError !== null) {
      fail(passwordError, "[data-auth-password]");
      return null;
    }
    if (authDraftPasswordConfirm !== authDraftPassword) {
      fail("reader.account.password-mismatch", "[data-auth-password]");
      return null;
    }
    otpDraftEmail = email;
    return { email, password: authDraftPassword };
  }

  /** Step 2's re-check of the stored e-mail and password; a failure returns to step 1. */
  function storedSignup(): { email: string; password: string } | null {
    const email = (otpDraftEmail !== "" ? otpDraftEmail : (snapshot().otpEmail ?? "")).trim();
    const passwordError = passwordValidationError(authDraftPassword);
    if (!validEmailInput(email) || passwordError !== null) {
      authStep = "step1";
      otpCodeSent = false;
      stopAuthCooldown();
      fail(passwordError ?? "reader.account.email-invalid", passwordError !== null ? "[data-auth-password]" : "[data-auth-email]");
      return null;
    }
    return { email, password: authDraftPassword };
  }

  async function submitRegisterPrecheck(): Promise<void> {
    if (!ready() || authRegion !== "domestic" || busy()) return;
    const checked = validateSignupStep1();
    if (checked === null) return;
    await submit(
      "send",
      authRegion,
      () => account.registerPrecheck({ ...checked, region: "domestic", ...common() }),
      (reply) => {
        if (stepUpNeeded()) return refreshAuthSurface("");
        if (reply.error === null) {
          authStep = "cn_phone";
          otpCodeSent = false;
          refreshAuthSurface(PHONE_FIELD);
        } else refreshAuthSurface("[data-auth-email]");
      },
      "[data-auth-email]",
    );
  }

  async function submitRegisterPhoneOtp(): Promise<void> {
    if (!ready() || authRegion !== "domestic" || busy() || authCooldownSeconds > 0) return;
    const stored = storedSignup();
    if (stored === null) return;
    const phone = normalizeCnPhoneInput(authDraftPhone);
    if (phone === "") return fail("reader.account.phone-invalid", PHONE_FIELD);
    authDraftPhone = phone;
    await submit(
      "send",
      authRegion,
      () => account.sendRegisterPhoneOtp({ ...stored, phone, region: "domestic", ...common() }),
      (reply) => {
        if (stepUpNeeded()) return refreshAuthSurface("");
        if (reply.error === null) {
          otpCodeSent = true;
          otpTargetMasked = reply.otpTargetMasked ?? maskPhone(phone);
          startAuthCooldown(reply.cooldownSeconds ?? 60);
          refreshAuthSurface(CODE_FIELD);
        } else refreshAuthSurface(PHONE_FIELD);
      },
      PHONE_FIELD,
    );
  }

  async function submitRegisterEmailOtp(): Promise<void> {
    if (!ready() || authRegion !== "overseas" || busy() || authCooldownSeconds > 0) return;
    const resend = authStep === "email_otp";
    const checked = resend ? storedSignup() : validateSignupStep1();
    if (checked === null) return;
    if (otpConsentNeeded && !otpCrossBorderConsent) return fail(CONSENT_REQUIRED, "[data-otp-consent]");
    const optIn = otpOptIn;
    const consent = otpCrossBorderConsent;
    await submit(
      "send",
      authRegion,
      () =>
        account.sendRegisterEmailOtp({ ...checked, productUpdatesOptIn: optIn, crossBorderConsent: consent, region: "overseas", ...common() }),
      (reply) => {
        if (stepUpNeeded()) return refreshAuthSurface("");
        if (reply.error === null) {
          authStep = "email_otp";
          otpCodeSent = true;
          otpTargetMasked = reply.otpTargetMasked ?? checked.email;
          startAuthCooldown(reply.cooldownSeconds ?? 90);
          refreshAuthSurface(CODE_FIELD);
        } else {
          if (reply.error.code === CONSENT_REQUIRED) otpConsentNeeded = true;
          refreshAuthSurface(resend ? CODE_FIELD : "[data-auth-email]");
        }
      },
      resend ? CODE_FIELD : "[data-auth-email]",
    );
  }

  async function submitRegisterComplete(): Promise<void> {
    if (!ready() || authRegion === null || verifying()) return;
    const code = codeDigits(authDraftCode);
    if (code.length !== 6) return fail("reader.account.otp-invalid", CODE_FIELD);
    const stored = storedSignup();
    if (stored === null) return;
    const region = authRegion;
    let phone = "";
    if (region === "domestic") {
      phone = normalizeCnPhoneInput(authDraftPhone);
      if (phone === "") return fail("reader.account.phone-invalid", PHONE_FIELD);
    }
    const optIn = otpOptIn;
    const consent = otpCrossBorderConsent;
    await submit(
      "verify",
      region,
      () =>
        account.completeRegistration({
          ...stored,
          ...(region === "domestic" ? { phone } : {}),
          code,
          productUpdatesOptIn: optIn,
          crossBorderConsent: consent,
          region,
          ...common(),
        }),
      (reply) => {
        if (reply.error === null && signedIn()) {
          clearAuthSecrets();
          refreshAuthSurface();
        } else refreshAuthSurface(stepUpNeeded() ? "" : CODE_FIELD);
      },
      CODE_FIELD,
    );
  }

  async function submitResetSend(): Promise<void> {
    if (!ready() || authRegion === null || busy() || authCooldownSeconds > 0) return;
    const resend = authStep === "reset_step2";
    const email = authResetEmail.trim();
    if (!validEmailInput(email)) return fail("reader.account.email-invalid", "[data-reset-email]");
    authResetEmail = email;
    const region = effectiveLoginRegion() as Region;
    await submit(
      "send",
      region,
      () => account.sendResetOtp({ email, region, ...common() }),
      (reply) => {
        if (reply.error === null) {
          authStep = "reset_step2";
          otpCodeSent = true;
          otpTargetMasked = reply.otpTargetMasked ?? email;
          startAuthCooldown(reply.cooldownSeconds ?? 90);
          refreshAuthSurface(CODE_FIELD);
        } else refreshAuthSurface(resend ? undefined : "[data-reset-email]");
      },
      resend ? CODE_FIELD : "[data-reset-email]",
    );
  }

  async function submitResetComplete(): Promise<void> {
    if (!ready() || authRegion === null || verifying()) return;
    const code = codeDigits(authDraftCode);
    if (code.length !== 6) return fail("reader.account.otp-invalid", CODE_FIELD);
    const passwordError = passwordValidationError(authDraftPassword);
    if (passwordError !== null) return fail(passwordError, "[data-auth-password]");
    if (authDraftPasswordConfirm !== authDraftPassword) return fail("reader.account.password-mismatch", "[data-auth-password]");
    const email = authResetEmail.trim();
    if (!validEmailInput(email)) {
      authStep = "reset_step1";
      return fail("reader.account.email-invalid", "[data-reset-email]");
    }
    const newPassword = authDraftPassword;
    const region = effectiveLoginRegion() as Region;
    await submit(
      "verify",
      region,
      () => account.completeResetPassword({ email, code, newPassword, region, ...common() }),
      (reply) => {
        if (reply.error === null) {
          authMode = "login";
          authStep = "step1";
          authDraftIdentifier = email;
          clearAuthSecrets();
          authDraftCode = "";
          otpCodeSent = false;
          stopAuthCooldown();
          showNotice(RESET_NOTICE);
          refreshAuthSurface("[data-login-password]");
        } else {
          const code = reply.error.code;
          refreshAuthSurface(code === "reader.account.same-password" ? "[data-auth-password]" : CODE_FIELD);
        }
      },
      CODE_FIELD,
    );
  }

  async function submitBindPhoneSend(): Promise<void> {
    if (!ready() || busy() || authCooldownSeconds > 0) return;
    const phone = normalizeCnPhoneInput(authDraftPhone);
    if (phone === "") return fail("reader.account.phone-invalid", PHONE_FIELD);
    authDraftPhone = phone;
    const email = authDraftIdentifier.trim();
    const password = authDraftPassword;
    await submit(
      "send",
      "domestic",
      () => account.sendBindPhoneOtp({ email, password, phone, region: "domestic", ...common() }),
      (reply) => {
        if (reply.error === null) {
          otpCodeSent = true;
          otpTargetMasked = reply.otpTargetMasked ?? maskPhone(phone);
          startAuthCooldown(reply.cooldownSeconds ?? 60);
          refreshAuthSurface(CODE_FIELD);
        } else refreshAuthSurface(PHONE_FIELD);
      },
      PHONE_FIELD,
    );
  }

  async function submitBindPhoneComplete(): Promise<void> {
    if (!ready() || verifying()) return;
    const code = codeDigits(authDraftCode);
    if (code.length !== 6) return fail("reader.account.otp-invalid", CODE_FIELD);
    const phone = normalizeCnPhoneInput(authDraftPhone);
    if (phone === "") return fail("reader.account.phone-invalid", PHONE_FIELD);
    const email = authDraftIdentifier.trim();
    const password = authDraftPassword;
    await submit(
      "verify",
      "domestic",
      () => account.completeBindPhone({ email, password, phone, code, region: "domestic", ...common() }),
      (reply) => {
        if (reply.error === null && signedIn()) {
          clearAuthSecrets();
          refreshAuthSurface();
        } else refreshAuthSurface(stepUpNeeded() ? "" : CODE_FIELD);
      },
      CODE_FIELD,
    );
  }

  function submitSignupStep1(): void {
    if (authRegion === "domestic") void submitRegisterPrecheck();
    else void submitRegisterEmailOtp();
  }

  // Browser fallbacks.

  function continueInBrowser(region: Region | null, extra: Record<string, unknown> = {}): void {
    account
      .signIn({ ...(region !== null ? { region } : {}), screen: authMode, ...extra, ...common() })
      .catch(() => fail(NATIVE_UNAVAILABLE, ""));
  }

  function runErrorAction(name: string): void {
    if (name === "email-login") toPasswordLogin(otpDraftEmail.trim());
    else if (name === "phone-login") {
      const phone = normalizeCnPhoneInput(authDraftPhone);
      toPasswordLogin(phone !== "" ? phone : authDraftPhone.trim());
    } else if (name === "reset-browser") {
      const region = effectiveLoginRegion();
      account
        .openPasswordReset({ ...(region !== null ? { region } : {}), language: options.getLanguage() })
        .then(
          (answer) => {
            if (!answer.opened) fail("reader.account.reset-open-failed", "");
          },
          () => fail("reader.account.reset-open-failed", ""),
        );
    } else if (name === "browser") continueInBrowser(authRegion);
    else if (name === "switch-email") {
      loginRegionOverride = "overseas";
      authDraftIdentifier = "";
      otpClientError = "";
      authAttempt = null;
      hideEarlierErrors();
      refreshAuthSurface("[data-login-identifier]");
    } else if (name === "switch-retry") {
      const shown = errorToShow();
      const target = other(effectiveLoginRegion() as Region);
      loginRegionOverride = regionConfigured(target) ? target : null;
      otpClientError = "";
      authAttempt = null;
      hideEarlierErrors();
      if (target === "overseas" && normalizeCnPhoneInput(authDraftIdentifier) !== "") {
        fail("reader.account.overseas-email-only", "[data-login-identifier]");
      } else if (shown === "reader.account.credentials-invalid" && authDraftIdentifier.trim() !== "" && authDraftPassword !== "") {
        void submitPasswordLogin();
      } else refreshAuthSurface(PRIMARY_INPUT);
    }
  }

  // Events.

  function onClick(event: Event): void {
    const element = dialogElement();
    const target = event.target instanceof Element ? event.target : null;
    if (target === null || element === null || !element.contains(target)) return;
    const control = target.closest("button");
    if (control === null || control.disabled) return;
    const has = (name: string): boolean => control.hasAttribute(name);
    if (has("data-auth-close")) closeAuthDialog();
    else if (has("data-password-toggle")) togglePassword(control);
    else if (has("data-auth-error-action")) runErrorAction(control.getAttribute("data-auth-error-action") ?? "");
    else if (has("data-auth-mode")) {
      const mode = control.getAttribute("data-auth-mode") === "login" ? "login" : "signup";
      if (mode === authMode && authStep === "step1") return;
      selectAuthMode(mode);
      refreshAuthSurface(PRIMARY_INPUT);
    } else if (has("data-auth-retry-region")) void resolveAuthRegion();
    else if (has("data-auth-region")) chooseAuthRegion(control.getAttribute("data-auth-region") ?? "");
    else if (has("data-manual-auth-region")) chooseAuthRegion(control.getAttribute("data-manual-auth-region") ?? "");
    else if (has("data-switch-login-region")) chooseLoginRegion(other(effectiveLoginRegion() as Region));
    else if (has("data-reset-login-region")) chooseLoginRegion(null);
    else if (has("data-password-login")) void submitPasswordLogin();
    else if (has("data-register-precheck")) void submitRegisterPrecheck();
    else if (has("data-register-send-email-otp") || has("data-register-resend-email-otp")) void submitRegisterEmailOtp();
    else if (has("data-register-send-sms")) void submitRegisterPhoneOtp();
    else if (has("data-register-complete")) void submitRegisterComplete();
    else if (has("data-register-back")) backToStep1("signup", "[data-auth-email]");
    else if (has("data-auth-forgot-password")) openForgotPassword();
    else if (has("data-reset-send") || has("data-reset-resend")) void submitResetSend();
    else if (has("data-reset-complete")) void submitResetComplete();
    else if (has("data-reset-back") || has("data-bind-phone-back")) backToStep1("login", PRIMARY_INPUT);
    else if (has("data-bind-phone-send")) void submitBindPhoneSend();
    else if (has("data-bind-phone-complete")) void submitBindPhoneComplete();
    else if (has("data-auth-step-up")) {
      if (!stepUpNeeded()) return;
      const region = authMode === "login" ? effectiveLoginRegion() : authRegion;
      // Signing in to the other region's service: its sign-in page fixes that region, so the
      // browser opens the account the person was signing in to, whatever this network resolves to.
      const origin = authMode === "login" && region !== null && region !== authRegion ? account.accountOrigin(region) : null;
      continueInBrowser(region, origin !== null ? { originalServiceUrl: `${origin}/login` } : {});
    }
  }

  function togglePassword(control: HTMLButtonElement): void {
    const kind = control.getAttribute("data-password-toggle");
    const confirm = kind === "confirm";
    const shown = confirm ? (authShowPasswordConfirm = !authShowPasswordConfirm) : (authShowPassword = !authShowPassword);
    const field = control.parentElement?.querySelector("input");
    if (field instanceof HTMLInputElement) field.type = shown ? "text" : "password";
    const label = t(shown ? "隐藏密码" : "显示密码");
    control.setAttribute("aria-pressed", String(shown));
    control.setAttribute("aria-label", label);
    control.setAttribute("title", label);
    control.innerHTML = eyeIcon(shown);
  }

  function onPointerDown(event: Event): void {
    // A press on an eye button leaves the focus (and the selection) in its field.
    const target = event.target instanceof Element ? event.target.closest("[data-password-toggle]") : null;
    if (target !== null && dialogElement()?.contains(target) === true && (event as MouseEvent).button === 0) event.preventDefault();
  }

  function onInput(event: Event): void {
    const input = event.target;
    const element = dialogElement();
    if (!(input instanceof HTMLInputElement) || element === null || !element.contains(input)) return;
    const has = (name: string): boolean => input.hasAttribute(name);
    if (input.type === "checkbox") return;
    if (has("data-login-identifier")) authDraftIdentifier = input.value;
    else if (has("data-login-password") || has("data-auth-password")) authDraftPassword = input.value;
    else if (has("data-auth-password-confirm")) authDraftPasswordConfirm = input.value;
    else if (has("data-auth-email")) otpDraftEmail = input.value;
    else if (has("data-reset-email")) authResetEmail = input.value;
    else if (has("data-auth-phone") || has("data-bind-phone-input")) {
      const kept = phoneCharacters(input.value);
      if (kept !== input.value) input.value = kept;
      authDraftPhone = kept;
    } else if (has("data-otp-code") || has("data-bind-phone-code")) {
      const digits = codeDigits(input.value);
      if (digits !== input.value) input.value = digits;
      authDraftCode = digits;
    }
    if (otpClientError !== "") {
      otpClientError = "";
      refreshAuthSurface();
    }
    if ((has("data-otp-code") || has("data-bind-phone-code")) && authDraftCode.length === 6 && !verifying()) {
      if (has("data-bind-phone-code")) void submitBindPhoneComplete();
      else if (authStep === "reset_step2") element.querySelector<HTMLElement>("[data-auth-password]")?.focus();
      else void submitRegisterComplete();
    }
  }

  function onChange(event: Event): void {
    const input = event.target;
    if (!(input instanceof HTMLInputElement) || input.type !== "checkbox" || dialogElement()?.contains(input) !== true) return;
    if (input.hasAttribute("data-otp-opt-in")) otpOptIn = input.checked;
    else if (input.hasAttribute("data-otp-consent")) {
      otpCrossBorderConsent = input.checked;
      if (errorToShow() === CONSENT_REQUIRED) {
        // Ticking the box answers the request for consent, whether the dialog or the service made it.
        otpClientError = "";
        hideEarlierErrors();
        refreshAuthSurface();
      }
    }
  }

  function onKey(event: KeyboardEvent): void {
    const input = event.target;
    const element = dialogElement();
    if (event.key !== "Enter" || event.isComposing || !(input instanceof HTMLInputElement) || element === null || !element.contains(input)) return;
    if (input.type === "checkbox") return;
    event.preventDefault();
    const has = (name: string): boolean => input.hasAttribute(name);
    const focus = (selector: string): void => element.querySelector<HTMLElement>(selector)?.focus();
    if (has("data-login-identifier")) focus("[data-login-password]");
    else if (has("data-login-password")) void submitPasswordLogin();
    else if (has("data-auth-email")) focus("[data-auth-password]");
    else if (has("data-auth-password")) focus("[data-auth-password-confirm]");
    else if (has("data-auth-password-confirm")) {
      if (authStep === "reset_step2") void submitResetComplete();
      else submitSignupStep1();
    } else if (has("data-reset-email")) void submitResetSend();
    else if (has("data-auth-phone")) void submitRegisterPhoneOtp();
    else if (has("data-bind-phone-input")) void submitBindPhoneSend();
    else if (has("data-bind-phone-code")) void submitBindPhoneComplete();
    else if (has("data-otp-code")) {
      if (authStep === "reset_step2") void submitResetComplete();
      else void submitRegisterComplete();
    }
  }

  container.addEventListener("click", onClick, { signal });
  container.addEventListener("mousedown", onPointerDown, { signal });
  container.addEventListener("input", onInput, { signal });
  container.addEventListener("change", onChange, { signal });
  container.addEventListener("keydown", onKey as EventListener, { signal });
  container.addEventListener("submit", (event) => {
    if (event.target instanceof Element && dialogElement()?.contains(event.target) === true) event.preventDefault();
  }, { signal });

  // Opening, region, closing.

  async function resolveAuthRegion(): Promise<void> {
    if (!isOpen() || authRegionRequest !== null || authRegion !== null) return;
    const token = {};
    authRegionRequest = token;
    authRegionError = false;
    refreshAuthSurface();
    let answer: Region | null = null;
    try {
      answer = await account.resolveAuthRegion({ language: options.getLanguage() });
    } catch {
      answer = null;
    }
    if (authRegionRequest !== token || !isOpen()) return;
    authRegionRequest = null;
    authRegion = answer === "domestic" || answer === "overseas" ? answer : null;
    authRegionError = authRegion === null;
    refreshAuthSurface(authRegionError ? "[data-auth-retry-region]" : PRIMARY_INPUT);
  }

  function clearAuthDialogDom(): void {
    const element = dialogElement();
    if (element === null) return;
    for (const input of element.querySelectorAll("input")) input.value = "";
    element.innerHTML = "";
  }

  function dropNotice(): void {
    if (noticeTimer !== null) clearTimer(noticeTimer);
    noticeTimer = null;
    notice = null;
  }

  function wipe(): void {
    dropNotice();
    authRegionRequest = null;
    loginRegionOverride = null;
    authAttempt = null;
    clearAuthSecrets();
    clearAuthDialogDom();
  }

  function closeAuthDialog(): void {
    const element = dialogElement();
    wipe();
    if (element === null) return;
    if (typeof element.close === "function" && element.open) element.close();
    else element.removeAttribute("open");
  }

  signal.addEventListener(
    "abort",
    () => {
      stopAuthCooldown();
      wipe();
    },
    { once: true },
  );

  async function openAuthDialog(mode: Mode): Promise<void> {
    const element = dialogElement();
    if (!options.mounted() || element === null || signedIn()) return;
    if (!authDialogBound) {
      authDialogBound = true;
      element.addEventListener("close", () => wipe(), { signal });
    }
    const wasOpen = isOpen();
    if (!wasOpen) {
      authRegion = null;
      authRegionRequest = null;
      authRegionError = false;
      loginRegionOverride = null;
      authResetEmail = "";
      otpConsentNeeded = false;
      otpCrossBorderConsent = false;
      clearAuthSecrets();
    }
    selectAuthMode(mode);
    otpClientError = "";
    wasSignedIn = signedIn();
    if (!wasOpen) {
      if (typeof element.showModal === "function") {
        try {
          element.showModal();
        } catch {
          element.setAttribute("open", "");
        }
      } else element.setAttribute("open", "");
    }
    refreshAuthSurface(PRIMARY_INPUT);
    await resolveAuthRegion();
  }

  /** The screen follows the phase of a native flow that is under way. */
  function followPhase(current: AccountSnapshot): void {
    const phase = current.phase;
    if (authMode === "signup") {
      if (phase === "register_phone_ready" && authStep === "step1" && authRegion === "domestic") authStep = "cn_phone";
      else if (phase === "register_code_sent") {
        otpCodeSent = true;
        authStep = authRegion === "domestic" ? "cn_phone" : "email_otp";
        if (current.otpTargetMasked) otpTargetMasked = current.otpTargetMasked;
      }
    } else if (bindingOffered()) {
      const demanded =
        authStep === "step1" && current.error?.code === PHONE_BINDING_REQUIRED && (current.revision ?? -1) > authErrorClearedRevision;
      if (phase === "bind_phone_required" || demanded) {
        if (authStep !== "bind_phone") toBindPhone();
      } else if (phase === "bind_phone_code_sent") {
        if (authStep !== "bind_phone") toBindPhone();
        otpCodeSent = true;
        if (current.otpTargetMasked) otpTargetMasked = current.otpTargetMasked;
      }
    }
  }

  function accountChanged(): void {
    const now = signedIn();
    const became = now && !wasSignedIn;
    wasSignedIn = now;
    if (became) {
      authStep = "step1";
      loginRegionOverride = null;
      clearAuthSecrets();
      // The next person to open the dialog starts from empty fields.
      otpDraftEmail = "";
      authDraftIdentifier = "";
      authResetEmail = "";
      otpOptIn = false;
      authDraftPhone = "";
      authDraftCode = "";
      otpTargetMasked = "";
      stopAuthCooldown();
      otpCodeSent = false;
      otpSending = false;
      otpVerifying = false;
      authAttempt = null;
      otpClientError = "";
      if (isOpen()) closeAuthDialog();
      return;
    }
    if (!isOpen()) return;
    if (!now) {
      const before = authStep;
      followPhase(snapshot());
      if (authStep !== before) return refreshAuthSurface(authStep === "bind_phone" ? PHONE_FIELD : PRIMARY_INPUT);
    }
    refreshAuthSurface();
  }

  return {
    openAuthDialog,
    closeAuthDialog,
    localizeAuthDialog: () => refreshAuthSurface(),
    accountChanged,
  };
}

export { createAuthDialog };
export type { AuthDialog, AuthDialogOptions };
