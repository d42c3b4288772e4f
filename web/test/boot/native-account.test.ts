import { describe, expect, it, vi } from "vitest";
import type { ShellEvent } from "../../src/boot/bridge";
import {
  ACCOUNT_COMMANDS,
  accountOriginsOf,
  createNativeAccount,
  hasConfiguredRegion,
  registeredCommands,
  validateSnapshot,
  type AccountSnapshot,
} from "../../src/boot/native-account";

const snapshot = (revision: number, extra: object = {}) => ({
  phase: "anonymous",
  region: "overseas",
  regions: [{ region: "overseas", configured: true }],
  user: null,
  error: null,
  revision,
  ...extra,
});

function fakeEvents() {
  const handlers = new Map<string, Set<(event: ShellEvent) => void>>();
  const listen = vi.fn((event: string, handler: (event: ShellEvent) => void) => {
    const set = handlers.get(event) ?? new Set();
    set.add(handler);
    handlers.set(event, set);
    return () => set.delete(handler);
  });
  const emit = (event: string, payload: unknown) => {
    for (const handler of handlers.get(event) ?? []) handler({ event, payload });
  };
  const count = (event: string) => handlers.get(event)?.size ?? 0;
  return { listen, emit, count };
}

/** An invoke whose replies the test releases one by one. */
function deferredInvoke(first: unknown = snapshot(1)) {
  const calls: { command: string; args: unknown; resolve: (v: unknown) => void; reject: (e: unknown) => void }[] = [];
  const invoke = vi.fn((command: string, args?: Record<string, unknown>) => {
    if (command === "account_snapshot") return Promise.resolve(first);
    // The start-up look at which commands exist: every one does.
    if (Array.isArray(args)) return Promise.reject(new Error(`invalid args for command \`${command}\``));
    return new Promise<unknown>((resolve, reject) => calls.push({ command, args, resolve, reject }));
  });
  return { invoke, calls };
}

// The calls the bridge made for the page, without its start-up look at which commands exist.
const pageCalls = (invoke: { mock: { calls: unknown[][] } }) => invoke.mock.calls.filter(([, args]) => !Array.isArray(args));
const commands = (invoke: { mock: { calls: unknown[][] } }) => pageCalls(invoke).map(([c]) => c);

describe("createNativeAccount", () => {
  it("offers exactly the commands the native side has registered, without running any of them", async () => {
    const registered = new Set(["account_snapshot", "account_sign_in", "account_password_login", "account_logout"]);
    const ran: string[] = [];
    const invoke = vi.fn(async (command: string, args?: unknown) => {
      if (!registered.has(command)) throw new Error(`Command ${command} not found`);
      if (Array.isArray(args)) throw new Error(`invalid args for command \`${command}\`: expected an object of arguments, got array`);
      ran.push(command);
      return snapshot(1);
    });
    const account = await createNativeAccount(invoke, fakeEvents().listen);
    expect(ran).toEqual(["account_snapshot"]);
    expect(ACCOUNT_COMMANDS.filter((name) => account.offers(name))).toEqual(["account_sign_in", "account_password_login", "account_logout"]);
    expect(account.offers("account_snapshot_and_more")).toBe(false);
    // A rejection other than "not found" means the command is there.
    const flaky = await registeredCommands(async () => {
      throw new Error("Command account_sign_in failed");
    }, ["account_sign_in"]);
    expect([...flaky]).toEqual(["account_sign_in"]);
  });

  it("fails without the bridge functions or without a valid first snapshot, and stops listening", async () => {
    const events = fakeEvents();
    await expect(createNativeAccount(undefined, events.listen)).rejects.toThrow("reader.account.native-unavailable");
    await expect(createNativeAccount(async () => ({}), undefined)).rejects.toThrow("reader.account.native-unavailable");
    const notFound = async (command: string) => {
      throw new Error(`Command ${command} not found`);
    };
    await expect(createNativeAccount(notFound, events.listen)).rejects.toThrow("Command account_snapshot not found");
    await expect(createNativeAccount(async () => ({ status: "denied" }), events.listen)).rejects.toThrow();
    await expect(createNativeAccount(async () => snapshot(1, { error: { code: "x" } }), events.listen)).rejects.toThrow();
    expect(events.count("reader://account")).toBe(0);
  });

  it("passes on newer, different snapshots only, to each subscriber in order", async () => {
    const events = fakeEvents();
    const account = await createNativeAccount(async () => snapshot(5), events.listen);
    const seen: string[] = [];
    const stop = account.subscribe((s) => seen.push(`a${s.revision}`));
    account.subscribe(() => {
      throw new Error("boom");
    });
    account.subscribe((s) => seen.push(`c${s.revision}`));
    events.emit("reader://account", snapshot(4, { phase: "authorizing" }));
    events.emit("reader://account", snapshot(5));
    events.emit("reader://account", snapshot(6, { phase: "authorizing" }));
    events.emit("reader://account", snapshot(6, { phase: "authorizing" }));
    events.emit("reader://account", { phase: 3 });
    expect(seen).toEqual(["a6", "c6"]);
    expect(account.snapshot().phase).toBe("authorizing");
    expect(Object.isFrozen(account.snapshot())).toBe(true);
    stop();
    events.emit("reader://account", snapshot(7));
    expect(seen).toEqual(["a6", "c6", "c7"]);
    expect(() => account.subscribe("nope" as never)).toThrow();
  });

  it("stops notifying when a subscriber makes a newer snapshot current", async () => {
    const events = fakeEvents();
    const account = await createNativeAccount(async () => snapshot(1), events.listen);
    const seen: string[] = [];
    account.subscribe((s) => {
      seen.push(`first:${s.revision}`);
      if (s.revision === 2) events.emit("reader://account", snapshot(3, { phase: "refreshing" }));
    });
    account.subscribe((s) => seen.push(`second:${s.revision}`));
    events.emit("reader://account", snapshot(2, { phase: "authorizing" }));
    expect(seen).toEqual(["first:2", "first:3", "second:3"]);
  });

  it("keeps an event that overtook the first snapshot", async () => {
    const events = fakeEvents();
    const invoke = vi.fn(async () => {
      events.emit("reader://account", snapshot(9, { phase: "refreshing" }));
      return snapshot(8);
    });
    const account = await createNativeAccount(invoke, events.listen);
    expect(account.snapshot()).toMatchObject({ revision: 9, phase: "refreshing" });
  });

  it("ignores a late reply with a lower revision than an event", async () => {
    const events = fakeEvents();
    const { invoke, calls } = deferredInvoke();
    const account = await createNativeAccount(invoke, events.listen);
    const refreshed = account.refresh();
    events.emit("reader://account", snapshot(7, { phase: "refreshing" }));
    calls[0]!.resolve(snapshot(6, { phase: "authenticated", user: { id: "u" } }));
    expect(await refreshed).toMatchObject({ revision: 7, phase: "refreshing" });
  });

  it("applies only the latest call's reply; an earlier failure is not shown", async () => {
    const events = fakeEvents();
    const { invoke, calls } = deferredInvoke();
    const account = await createNativeAccount(invoke, events.listen);
    const one = account.refresh();
    const two = account.refresh();
    calls[0]!.reject(new Error("gone"));
    await one;
    expect(account.snapshot().error).toBeNull();
    calls[1]!.resolve(snapshot(2, { phase: "refreshing" }));
    expect((await two).phase).toBe("refreshing");

    const three = account.refresh();
    calls[2]!.reject(new Error("gone"));
    expect((await three).error).toEqual({ code: "reader.account.native-unavailable" });
    expect(account.snapshot().phase).toBe("refreshing");
  });

  it("disposes once: drops late replies, marks the snapshot disposed and sends nothing else", async () => {
    const events = fakeEvents();
    const { invoke, calls } = deferredInvoke(snapshot(1, { user: { id: "u" }, error: { code: "reader.account.timeout" } }));
    const account = await createNativeAccount(invoke, events.listen);
    const seen = vi.fn();
    account.subscribe(seen);
    const pendingRefresh = account.refresh();
    const first = account.dispose();
    expect(account.dispose()).toBe(first);
    calls.find((c) => c.command === "account_dispose")!.reject(new Error("gone"));
    await first;
    calls[0]!.resolve(snapshot(5, { phase: "authenticated", user: { id: "u" } }));
    await pendingRefresh;
    expect(account.snapshot()).toMatchObject({ phase: "disposed", user: null, error: null, revision: 1 });
    events.emit("reader://account", snapshot(9));
    expect(events.count("reader://account")).toBe(0);
    await account.cancel();
    await account.signOut();
    await account.signIn({ language: "en" });
    expect(await account.manageProfile({ language: "en" })).toEqual({ opened: false });
    expect(commands(invoke)).toEqual(["account_snapshot", "account_refresh", "account_dispose"]);
    expect(seen).not.toHaveBeenCalled();
  });

});

describe("accountOriginsOf", () => {
  // Only a plain HTTPS origin becomes part of a service link; anything else leaves the region out.
  it.each([
    ["both origins", { overseas: "https://account.example.com", domestic: "https://account.example.cn:8443" }, { overseas: "https://account.example.com", domestic: "https://account.example.cn:8443" }],
    ["http", { overseas: "http://account.example.com" }, {}],
    ["a trailing slash or a path", { overseas: "https://account.example.com/", domestic: "https://account.example.cn/login" }, {}],
    ["user information", { overseas: "https://user@account.example.com" }, {}],
    ["not text", { overseas: 7, domestic: null }, {}],
    ["an unknown region", { elsewhere: "https://account.example.org" }, {}],
  ])("%s", (_name, accountOrigins, expected) => {
    expect(accountOriginsOf({ accountOrigins })).toEqual(expected);
  });

  it("gives nothing without the build's settings", () => {
    for (const build of [undefined, null, "https://account.example.com", { accountOrigins: "https://account.example.com" }]) expect(accountOriginsOf(build)).toEqual({});
  });
});

describe("validateSnapshot", () => {
  const cases: [string, object, boolean][] = [
    ["a plain signed-out snapshot", {}, true],
    ["a signed-in snapshot with every optional key", {
      phase: "otp_sent", user: { id: "u1", displayName: "A", email: "a@b.c" }, expiresAt: 5, lastSignedInEmail: "a@b.c",
      otpEmail: "a@b.c", otpTargetMasked: "a***", cooldownSeconds: 3600 }, true],
    ["no revision", { revision: undefined }, true],
    ["an unknown key", { extra: 1 }, false],
    ["an unknown phase", { phase: "waiting" }, false],
    ["an unknown region", { region: "moon" }, false],
    ["a region listed twice", { regions: [{ region: "overseas", configured: true }, { region: "overseas", configured: false }] }, false],
    ["a region entry with an extra key", { regions: [{ region: "overseas", configured: true, url: "x" }] }, false],
    ["an empty user id", { user: { id: "" } }, false],
    ["a user id of 257 characters", { user: { id: "u".repeat(257) } }, false],
    ["a user with an extra key", { user: { id: "u", token: "t" } }, false],
    ["an error code with an upper-case letter", { error: { code: "reader.account.Timeout" } }, false],
    ["an error code of another family", { error: { code: "reader.library.timeout" } }, false],
    ["an error with an extra key", { error: { code: "reader.account.timeout", message: "m" } }, false],
    ["cooldownSeconds 3601", { cooldownSeconds: 3601 }, false],
    ["a negative revision", { revision: -1 }, false],
    ["a fractional expiresAt", { expiresAt: 1.5 }, false],
    ["an empty masked target", { otpTargetMasked: "" }, false],
    ["null optional texts", { otpEmail: null, cooldownSeconds: null, expiresAt: null }, true],
  ];
  it.each(cases)("%s", (_name, extra, valid) => {
    const result = validateSnapshot(snapshot(3, extra));
    expect(result !== null).toBe(valid);
  });

  it("counts a region as offered only when configured", () => {
    const of = (extra: object) => validateSnapshot(snapshot(1, extra))!;
    expect(hasConfiguredRegion(of({}))).toBe(true);
    expect(hasConfiguredRegion(of({ regions: [{ region: "domestic", configured: false }] }))).toBe(false);
    expect(hasConfiguredRegion(of({ regions: [] }))).toBe(false);
  });
});

describe("account flows", () => {
  it("shapes the command arguments", async () => {
    const events = fakeEvents();
    const invoke = vi.fn(async (command: string) => (command === "account_snapshot" ? snapshot(1) : snapshot(2)));
    const account = await createNativeAccount(invoke, events.listen);
    await account.signIn({ language: "fr", region: "overseas", screen: "signup" });
    await account.sendRegisterEmailOtp({ email: "a@b.c", password: "pw", language: "en", crossBorderConsent: false });
    await account.completeRegistration({ email: "a@b.c", password: "pw", code: "123456", phone: "", crossBorderConsent: true });
    await account.sendRegisterPhoneOtp({ email: "a@b.c", password: "pw", phone: "13800000000", region: "domestic" });
    expect(pageCalls(invoke).slice(1)).toEqual([
      ["account_sign_in", { region: "overseas", language: "zh", screen: "signup" }],
      ["account_register_email_otp_send", { email: "a@b.c", password: "pw", productUpdatesOptIn: false, language: "en" }],
      ["account_register_complete", {
        email: "a@b.c", password: "pw", code: "123456", productUpdatesOptIn: false, crossBorderConsent: true, language: "zh" }],
      ["account_register_phone_otp_send", { email: "a@b.c", phone: "13800000000", region: "domestic", language: "zh" }],
    ]);
  });

  it("sends nothing for a missing argument, an aborted signal, an unknown or unchanged region", async () => {
    const events = fakeEvents();
    const invoke = vi.fn(async () => snapshot(1));
    const account = await createNativeAccount(invoke, events.listen);
    const aborted = new AbortController();
    aborted.abort();
    await account.signIn({ signal: aborted.signal });
    await account.sendOtp({ email: 3 });
    await account.verifyOtp({ email: "a@b.c" });
    await account.setRegion("moon");
    await account.setRegion("overseas");
    expect(await account.manageProfile({ language: "fr" })).toEqual({ opened: false });
    expect(commands(invoke)).toEqual(["account_snapshot"]);
  });

  it("answers the page openers and the region resolver", async () => {
    const events = fakeEvents();
    const replies: Record<string, unknown> = {
      account_snapshot: snapshot(1),
      account_open_profile: { opened: true },
      account_open_reset: { opened: "yes" },
      account_resolve_auth_region: "moon",
    };
    const invoke = vi.fn(async (command: string) => replies[command]);
    const account = await createNativeAccount(invoke, events.listen);
    expect(await account.manageProfile({ language: "en" })).toEqual({ opened: true });
    expect(await account.openPasswordReset({ region: "moon" })).toEqual({ opened: false });
    expect(invoke).toHaveBeenLastCalledWith("account_open_reset", { language: "zh" });
    expect(await account.resolveAuthRegion({ language: "en" })).toBeNull();
    replies["account_resolve_auth_region"] = "domestic";
    expect(await account.resolveAuthRegion()).toBe("domestic");
    invoke.mockRejectedValueOnce(new Error("gone"));
    await expect(account.resolveAuthRegion()).rejects.toThrow("gone");
  });

  it("cancels a started flow when its signal aborts, and not after it ended", async () => {
    const events = fakeEvents();
    const { invoke, calls } = deferredInvoke();
    const account = await createNativeAccount(invoke, events.listen);
    const controller = new AbortController();
    const started = account.signIn({ signal: controller.signal });
    calls[0]!.resolve(snapshot(2, { phase: "authorizing" }));
    await started;
    controller.abort();
    expect(commands(invoke)).toEqual(["account_snapshot", "account_sign_in", "account_cancel"]);

    const later = new AbortController();
    const login = account.signInWithPassword({ identifier: "a@b.c", password: "pw", signal: later.signal });
    calls[2]!.resolve(snapshot(3, { phase: "signing_in" }));
    await login;
    events.emit("reader://account", snapshot(4, { phase: "authenticated", user: { id: "u" } }));
    later.abort();
    expect(commands(invoke).filter((c) => c === "account_cancel")).toHaveLength(1);
  });

  it("ends the pending flow at once when the reply is not one of its busy phases", async () => {
    const events = fakeEvents();
    const invoke = vi.fn(async (command: string) =>
      command === "account_snapshot" ? snapshot(1) : snapshot(2, { error: { code: "reader.account.rate-limited" } }),
    );
    const account = await createNativeAccount(invoke, events.listen);
    const controller = new AbortController();
    await account.sendOtp({ email: "a@b.c", signal: controller.signal });
    controller.abort();
    expect(commands(invoke)).toEqual(["account_snapshot", "account_send_otp"]);
  });
});
