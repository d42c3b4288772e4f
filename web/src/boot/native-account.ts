// The page's account bridge over the account commands and the
// "reader://account" event. It keeps the latest validated snapshot, orders the
// snapshots that arrive as replies and as events, tells its subscribers and
// ends the native account flows on dispose.
import type { ShellEvent } from "./bridge";
import type { Invoke } from "./native-shell";

type Listen = (event: string, handler: (event: ShellEvent) => void) => () => void;

type Region = "domestic" | "overseas";

interface AccountUser {
  readonly id: string;
  readonly displayName?: string;
  readonly email?: string;
}

interface AccountSnapshot {
  readonly phase: string;
  readonly region: Region | null;
  readonly regions: readonly { readonly region: Region; readonly configured: boolean }[];
  readonly user: AccountUser | null;
  readonly error: { readonly code: string } | null;
  readonly revision?: number;
  readonly expiresAt?: number | null;
  readonly lastSignedInEmail?: string | null;
  readonly otpEmail?: string | null;
  readonly otpTargetMasked?: string | null;
  readonly cooldownSeconds?: number | null;
}

type AccountListener = (snapshot: AccountSnapshot) => void;

interface FlowOptions {
  readonly language?: string;
  readonly region?: string;
  readonly signal?: AbortSignal;
  readonly [key: string]: unknown;
}

interface NativeAccount {
  snapshot(): AccountSnapshot;
  // True when the native side has registered the command, so a control that
  // needs it can be offered.
  offers(command: string): boolean;
  subscribe(listener: AccountListener): () => void;
  signIn(options?: FlowOptions): Promise<AccountSnapshot>;
  signInWithPassword(options: FlowOptions): Promise<AccountSnapshot>;
  resolveAuthRegion(options?: { readonly language?: string }): Promise<Region | null>;
  registerPrecheck(options: FlowOptions): Promise<AccountSnapshot>;
  sendRegisterPhoneOtp(options: FlowOptions): Promise<AccountSnapshot>;
  sendRegisterEmailOtp(options: FlowOptions): Promise<AccountSnapshot>;
  completeRegistration(options: FlowOptions): Promise<AccountSnapshot>;
  sendResetOtp(options: FlowOptions): Promise<AccountSnapshot>;
  completeResetPassword(options: FlowOptions): Promise<AccountSnapshot>;
  sendBindPhoneOtp(options: FlowOptions): Promise<AccountSnapshot>;
  completeBindPhone(options: FlowOptions): Promise<AccountSnapshot>;
  sendOtp(options: FlowOptions): Promise<AccountSnapshot>;
  verifyOtp(options: FlowOptions): Promise<AccountSnapshot>;
  cancel(): Promise<AccountSnapshot>;
  setRegion(region: unknown): Promise<AccountSnapshot>;
  // The region's account origin this build was configured with, for links into the account service.
  accountOrigin(region: Region): string | null;
  manageProfile(options?: { readonly language?: string }): Promise<{ opened: boolean }>;
  openPasswordReset(options?: { readonly region?: string; readonly language?: string }): Promise<{ opened: boolean }>;
  refresh(): Promise<AccountSnapshot>;
  signOut(): Promise<AccountSnapshot>;
  dispose(): Promise<void>;
}

const ACCOUNT_EVENT = "reader://account";

/** The account commands behind the account view's and the sign-in dialog's controls. */
const ACCOUNT_COMMANDS: readonly string[] = [
  "account_sign_in",
  "account_password_login",
  "account_resolve_auth_region",
  "account_register_precheck",
  "account_register_phone_otp_send",
  "account_register_email_otp_send",
  "account_register_complete",
  "account_reset_password_send",
  "account_reset_password_complete",
  "account_bind_phone_send",
  "account_bind_phone_complete",
  "account_open_reset",
  "account_open_profile",
  "account_refresh",
  "account_logout",
  "account_cancel",
];
const NATIVE_UNAVAILABLE = "reader.account.native-unavailable";

const PHASES: ReadonlySet<string> = new Set([
  "anonymous",
  "authorizing",
  "exchanging",
  "signing_in",
  "authenticated",
  "refreshing",
  "otp_sending",
  "otp_verifying",
  "otp_sent",
  "register_prechecking",
  "register_sending_code",
  "register_completing",
  "register_code_sent",
  "register_phone_ready",
  "bind_phone_sending",
  "bind_phone_completing",
  "bind_phone_required",
  "bind_phone_code_sent",
  "reset_sending_code",
  "reset_completing",
  "reset_code_sent",
  "disposed",
]);

/** Phases during which a started flow can still be aborted. */
const BRIDGE_BUSY_PHASES: ReadonlySet<string> = new Set([
  "authorizing",
  "exchanging",
  "signing_in",
  "register_prechecking",
  "register_sending_code",
  "register_completing",
  "bind_phone_sending",
  "bind_phone_completing",
  "reset_sending_code",
  "reset_completing",
  "otp_sending",
  "otp_verifying",
]);

const SNAPSHOT_KEYS: ReadonlySet<string> = new Set([
  "phase",
  "region",
  "regions",
  "user",
  "expiresAt",
  "lastSignedInEmail",
  "error",
  "revision",
  "otpEmail",
  "otpTargetMasked",
  "cooldownSeconds",
]);
const OPTIONAL_KEYS = ["revision", "expiresAt", "lastSignedInEmail", "otpEmail", "otpTargetMasked", "cooldownSeconds"] as const;
const ERROR_CODE = /^reader\.account\.[a-z-]{1,64}$/;

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);
const isRegion = (value: unknown): value is Region => value === "domestic" || value === "overseas";
const isSafeCount = (value: unknown): value is number => Number.isSafeInteger(value) && (value as number) >= 0;
const shortText = (value: unknown, max: number): boolean => typeof value === "string" && value.length <= max;
const optionalText = (value: unknown): boolean =>
  value === undefined || value === null || (typeof value === "string" && value.length > 0 && value.length <= 320);

function validRegions(value: unknown): boolean {
  if (!Array.isArray(value) || value.length > 2) return false;
  const seen = new Set<string>();
  for (const entry of value) {
    if (!isRecord(entry) || Object.keys(entry).length !== 2) return false;
    if (!isRegion(entry["region"]) || typeof entry["configured"] !== "boolean" || seen.has(entry["region"])) return false;
    seen.add(entry["region"]);
  }
  return true;
}

function validUser(value: unknown): boolean {
  if (value === null) return true;
  if (!isRecord(value)) return false;
  if (Object.keys(value).some((key) => key !== "id" && key !== "displayName" && key !== "email")) return false;
  const id = value["id"];
  if (typeof id !== "string" || id.length === 0 || id.length > 256) return false;
  for (const key of ["displayName", "email"]) {
    if (key in value && !shortText(value[key], 320)) return false;
  }
  return true;
}

function validError(value: unknown): boolean {
  if (value === null) return true;
  if (!isRecord(value) || Object.keys(value).length !== 1) return false;
  return typeof value["code"] === "string" && ERROR_CODE.test(value["code"]);
}

/** A frozen copy of a valid snapshot, or null when anything in it is out of shape. */
function validateSnapshot(value: unknown): AccountSnapshot | null {
  if (!isRecord(value)) return null;
  if (Object.keys(value).some((key) => !SNAPSHOT_KEYS.has(key))) return null;
  if (typeof value["phase"] !== "string" || !PHASES.has(value["phase"])) return null;
  const region = value["region"];
  if (region !== null && !isRegion(region)) return null;
  if (!validRegions(value["regions"]) || !validUser(value["user"]) || !validError(value["error"])) return null;
  if (value["revision"] !== undefined && !isSafeCount(value["revision"])) return null;
  for (const key of ["otpEmail", "otpTargetMasked", "lastSignedInEmail"]) {
    if (!optionalText(value[key])) return null;
  }
  const cooldown = value["cooldownSeconds"];
  if (cooldown !== undefined && cooldown !== null && !(isSafeCount(cooldown) && cooldown <= 3600)) return null;
  const expiresAt = value["expiresAt"];
  if (expiresAt !== undefined && expiresAt !== null && !isSafeCount(expiresAt)) return null;

  const user = value["user"] as Record<string, string> | null;
  const error = value["error"] as { code: string } | null;
  const copy: Record<string, unknown> = {
    phase: value["phase"],
    region,
    regions: Object.freeze(
      (value["regions"] as { region: Region; configured: boolean }[]).map((entry) =>
        Object.freeze({ region: entry.region, configured: entry.configured }),
      ),
    ),
    user: user === null ? null : Object.freeze({ ...user }),
    error: error === null ? null : Object.freeze({ code: error.code }),
  };
  for (const key of OPTIONAL_KEYS) {
    if (value[key] !== undefined) copy[key] = value[key];
  }
  return Object.freeze(copy) as unknown as AccountSnapshot;
}

/** True when at least one account region is configured: the reader then offers the account. */
function hasConfiguredRegion(snapshot: AccountSnapshot): boolean {
  return snapshot.regions.some((entry) => entry.configured);
}

/**
 * The commands of `names` that the native side has registered. A call whose
 * arguments are not an object is refused before any work: a registered command
 * answers "invalid args", an unknown one "Command <name> not found".
 */
async function registeredCommands(invoke: Invoke, names: readonly string[]): Promise<ReadonlySet<string>> {
  const answers = await Promise.all(
    names.map(async (name) => {
      try {
        await invoke(name, [] as unknown as Record<string, unknown>);
        return name;
      } catch (error) {
        return error instanceof Error && error.message === `Command ${name} not found` ? null : name;
      }
    }),
  );
  return new Set(answers.filter((name): name is string => name !== null));
}

const languageOf = (language: unknown): "en" | "zh" => (language === "en" ? "en" : "zh");

interface PendingOperation {
  readonly signal: AbortSignal;
  readonly busy: ReadonlySet<string>;
  started: boolean;
  readonly onAbort: () => void;
}

type AccountOrigins = Readonly<Partial<Record<Region, string>>>;

const HTTPS_ORIGIN = /^https:\/\/[A-Za-z0-9.-]+(?::[0-9]{1,5})?$/;

/** The account origins the shell gives the page (window.__VELM_BUILD__), each a plain HTTPS origin or left out. */
function accountOriginsOf(build: unknown): AccountOrigins {
  const given = isRecord(build) ? build["accountOrigins"] : undefined;
  const origins: Partial<Record<Region, string>> = {};
  if (!isRecord(given)) return origins;
  for (const region of ["overseas", "domestic"] as const) {
    const origin = given[region];
    if (typeof origin === "string" && HTTPS_ORIGIN.test(origin)) origins[region] = origin;
  }
  return origins;
}

/**
 * Builds the bridge; throws "reader.account.native-unavailable" when the page
 * has no invoke or listen function or when the first snapshot cannot be had.
 */
async function createNativeAccount(
  invoke: Invoke | undefined,
  listen: Listen | undefined,
  origins: AccountOrigins = {},
): Promise<NativeAccount> {
  if (typeof invoke !== "function" || typeof listen !== "function") throw new Error(NATIVE_UNAVAILABLE);
  let current: AccountSnapshot | null = null;
  let disposed = false;
  let disposing: Promise<void> | null = null;
  let requestNumber = 0;
  let pending: PendingOperation | null = null;
  const listeners: AccountListener[] = [];

  const endPending = (): void => {
    if (pending === null) return;
    pending.signal.removeEventListener("abort", pending.onAbort);
    pending = null;
  };

  const apply = (candidate: unknown): void => {
    if (disposed) return;
    const snapshot = validateSnapshot(candidate);
    if (snapshot === null) return;
    if (current !== null) {
      if (snapshot.revision !== undefined && current.revision !== undefined && snapshot.revision < current.revision) return;
      if (JSON.stringify(snapshot) === JSON.stringify(current)) return;
    }
    current = snapshot;
    if (pending !== null) {
      if (BRIDGE_BUSY_PHASES.has(snapshot.phase)) pending.started = true;
      else if (pending.started) endPending();
    }
    for (const listener of [...listeners]) {
      if (disposed || current !== snapshot) break;
      try {
        listener(snapshot);
      } catch {
        // A subscriber's failure does not stop the others.
      }
    }
  };

  const stop = listen(ACCOUNT_EVENT, (event) => apply(event.payload));

  try {
    const first = validateSnapshot(await invoke("account_snapshot"));
    if (first === null) throw new Error(NATIVE_UNAVAILABLE);
    // An event with a higher revision may have arrived while the first snapshot was on its way.
    if (current === null) current = first;
    else apply(first);
  } catch (error) {
    stop();
    throw error;
  }

  const registered = await registeredCommands(invoke, ACCOUNT_COMMANDS);
  const snapshot = (): AccountSnapshot => current as AccountSnapshot;

  const send = async (command: string, args?: Record<string, unknown>): Promise<AccountSnapshot> => {
    if (disposed) return snapshot();
    const number = ++requestNumber;
    try {
      const reply = args === undefined ? await invoke(command) : await invoke(command, args);
      if (number === requestNumber) apply(reply);
    } catch {
      if (number === requestNumber && !disposed) apply({ ...snapshot(), error: { code: NATIVE_UNAVAILABLE } });
    }
    return snapshot();
  };

  const startOperation = (signal: AbortSignal | undefined, busy: ReadonlySet<string>): PendingOperation | null => {
    endPending();
    if (signal === undefined) return null;
    const operation: PendingOperation = {
      signal,
      busy,
      started: false,
      onAbort: () => {
        if (pending !== operation) return;
        endPending();
        void send("account_cancel");
      },
    };
    signal.addEventListener("abort", operation.onAbort, { once: true });
    pending = operation;
    return operation;
  };

  const flow = async (
    options: FlowOptions | undefined,
    required: readonly string[],
    busy: readonly string[],
    command: string,
    args: (options: FlowOptions) => Record<string, unknown>,
  ): Promise<AccountSnapshot> => {
    const given = options ?? {};
    if (disposed || given.signal?.aborted === true) return snapshot();
    if (required.some((key) => typeof given[key] !== "string")) return snapshot();
    const busyPhases = new Set(busy);
    const operation = startOperation(given.signal, busyPhases);
    const result = await send(command, args(given));
    if (operation !== null && pending === operation && !busyPhases.has(result.phase)) endPending();
    return result;
  };

  const withRegion = (options: FlowOptions, args: Record<string, unknown>): Record<string, unknown> =>
    options.region === undefined ? args : { ...args, region: options.region };

  const openPage = async (command: string, args: Record<string, unknown>): Promise<{ opened: boolean }> => {
    if (disposed) return { opened: false };
    try {
      const reply = await invoke(command, args);
      return { opened: isRecord(reply) && reply["opened"] === true };
    } catch {
      return { opened: false };
    }
  };

  return Object.freeze({
    snapshot,
    offers: (command: string) => registered.has(command),
    subscribe(listener: AccountListener): () => void {
      if (typeof listener !== "function") throw new Error(NATIVE_UNAVAILABLE);
      listeners.push(listener);
      return () => {
        const at = listeners.indexOf(listener);
        if (at >= 0) listeners.splice(at, 1);
      };
    },
    signIn: (options?: FlowOptions) =>
      flow(options, [], ["authorizing", "exchanging"], "account_sign_in", (o) => {
        const args = withRegion(o, { language: languageOf(o.language) });
        if (o["originalServiceUrl"] !== undefined) args["originalServiceUrl"] = o["originalServiceUrl"];
        if (o["screen"] !== undefined) args["screen"] = o["screen"];
        return args;
      }),
    signInWithPassword: (options: FlowOptions) =>
      flow(options, ["identifier", "password"], ["signing_in"], "account_password_login", (o) =>
        withRegion(o, { identifier: o["identifier"], password: o["password"], language: languageOf(o.language) }),
      ),
    async resolveAuthRegion(options?: { readonly language?: string }): Promise<Region | null> {
      if (disposed) return null;
      const reply = await invoke("account_resolve_auth_region", { language: languageOf(options?.language) });
      return isRegion(reply) ? reply : null;
    },
    registerPrecheck: (options: FlowOptions) =>
      flow(options, ["email", "password"], ["register_prechecking"], "account_register_precheck", (o) =>
        withRegion(o, { email: o["email"], password: o["password"], language: languageOf(o.language) }),
      ),
    sendRegisterPhoneOtp: (options: FlowOptions) =>
      flow(options, ["email", "phone"], ["register_sending_code"], "account_register_phone_otp_send", (o) =>
        withRegion(o, { email: o["email"], phone: o["phone"], language: languageOf(o.language) }),
      ),
    sendRegisterEmailOtp: (options: FlowOptions) =>
      flow(options, ["email", "password"], ["register_sending_code"], "account_register_email_otp_send", (o) => {
        const args: Record<string, unknown> = {
          email: o["email"],
          password: o["password"],
          productUpdatesOptIn: o["productUpdatesOptIn"] === true,
          language: languageOf(o.language),
        };
        if (o["crossBorderConsent"] === true) args["crossBorderConsent"] = true;
        return withRegion(o, args);
      }),
    completeRegistration: (options: FlowOptions) =>
      flow(options, ["email", "password", "code"], ["register_completing"], "account_register_complete", (o) => {
        const args: Record<string, unknown> = {
          email: o["email"],
          password: o["password"],
          code: o["code"],
          productUpdatesOptIn: o["productUpdatesOptIn"] === true,
          language: languageOf(o.language),
        };
        if (typeof o["phone"] === "string" && o["phone"] !== "") args["phone"] = o["phone"];
        if (o["crossBorderConsent"] === true) args["crossBorderConsent"] = true;
        return withRegion(o, args);
      }),
    sendResetOtp: (options: FlowOptions) =>
      flow(options, ["email"], ["reset_sending_code"], "account_reset_password_send", (o) =>
        withRegion(o, { email: o["email"], language: languageOf(o.language) }),
      ),
    completeResetPassword: (options: FlowOptions) =>
      flow(options, ["email", "code", "newPassword"], ["reset_completing"], "account_reset_password_complete", (o) =>
        withRegion(o, { email: o["email"], code: o["code"], newPassword: o["newPassword"], language: languageOf(o.language) }),
      ),
    sendBindPhoneOtp: (options: FlowOptions) =>
      flow(options, ["email", "password", "phone"], ["bind_phone_sending"], "account_bind_phone_send", (o) =>
        withRegion(o, { email: o["email"], password: o["password"], phone: o["phone"], language: languageOf(o.language) }),
      ),
    completeBindPhone: (options: FlowOptions) =>
      flow(options, ["email", "password", "phone", "code"], ["bind_phone_completing"], "account_bind_phone_complete", (o) =>
        withRegion(o, {
          email: o["email"],
          password: o["password"],
          phone: o["phone"],
          code: o["code"],
          language: languageOf(o.language),
        }),
      ),
    sendOtp: (options: FlowOptions) =>
      flow(options, ["email"], ["otp_sending"], "account_send_otp", (o) =>
        withRegion(o, { email: o["email"], language: languageOf(o.language) }),
      ),
    verifyOtp: (options: FlowOptions) =>
      flow(options, ["email", "code"], ["otp_verifying"], "account_verify_otp", (o) =>
        withRegion(o, {
          email: o["email"],
          code: o["code"],
          productUpdatesOptIn: o["productUpdatesOptIn"] === true,
          language: languageOf(o.language),
        }),
      ),
    cancel(): Promise<AccountSnapshot> {
      endPending();
      return send("account_cancel");
    },
    setRegion(region: unknown): Promise<AccountSnapshot> {
      endPending();
      if (!isRegion(region) || region === snapshot().region) return Promise.resolve(snapshot());
      return send("account_set_region", { region });
    },
    accountOrigin: (region: Region) => origins[region] ?? null,
    manageProfile(options?: { readonly language?: string }): Promise<{ opened: boolean }> {
      const language = options?.language ?? "zh";
      if (language !== "zh" && language !== "en") return Promise.resolve({ opened: false });
      return openPage("account_open_profile", { language });
    },
    openPasswordReset(options?: { readonly region?: string; readonly language?: string }): Promise<{ opened: boolean }> {
      const language = options?.language ?? "zh";
      if (language !== "zh" && language !== "en") return Promise.resolve({ opened: false });
      const args: Record<string, unknown> = { language };
      if (isRegion(options?.region)) args["region"] = options?.region;
      return openPage("account_open_reset", args);
    },
    refresh: () => send("account_refresh"),
    signOut(): Promise<AccountSnapshot> {
      endPending();
      return send("account_logout");
    },
    dispose(): Promise<void> {
      if (disposing !== null) return disposing;
      disposed = true;
      requestNumber += 1;
      endPending();
      listeners.length = 0;
      stop();
      current = Object.freeze({ ...snapshot(), phase: "disposed", user: null, error: null });
      disposing = invoke("account_dispose").then(
        () => undefined,
        () => undefined,
      );
      return disposing;
    },
  });
}

export { accountOriginsOf, createNativeAccount, hasConfiguredRegion, registeredCommands, validateSnapshot, ACCOUNT_COMMANDS, ACCOUNT_EVENT, BRIDGE_BUSY_PHASES, NATIVE_UNAVAILABLE };
export type { AccountOrigins, NativeAccount, AccountSnapshot, AccountListener, AccountUser, FlowOptions, Listen, Region };
