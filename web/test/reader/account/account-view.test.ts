// @vitest-environment happy-dom
import { describe, expect, it, vi } from "vitest";
import type { AccountSnapshot, NativeAccount } from "../../../src/boot/native-account";
import { createAccountServices } from "../../../src/reader/account/account-services";
import { accountError, accountViewMarkup, type AccountViewState } from "../../../src/reader/account/account-view";

const t = (text: string) => text;
const NOW = 1_000_000;

const snap = (extra: Partial<AccountSnapshot> = {}): AccountSnapshot => ({
  phase: "anonymous",
  region: "overseas",
  regions: [{ region: "overseas", configured: true }],
  user: null,
  error: null,
  revision: 1,
  ...extra,
});
const signedIn = (extra: Partial<AccountSnapshot> = {}) =>
  snap({ phase: "authenticated", user: { id: "u1", displayName: "Ada", email: "ada@example.org" }, expiresAt: NOW + 60_000, ...extra });

function render(state: Partial<AccountViewState>): HTMLElement {
  const host = document.createElement("div");
  host.innerHTML = accountViewMarkup({ snapshot: snap(), hasBridge: true, notice: null, back: "home", offers: () => true, ...state }, t);
  return host;
}
const actions = (host: HTMLElement) =>
  [...host.querySelectorAll("[data-account-action]")].map((b) => `${b.getAttribute("data-account-action")}:${b.textContent}`);

describe("accountViewMarkup", () => {
  const cases: [string, AccountSnapshot, string, string[]][] = [
    ["refreshing", snap({ phase: "refreshing" }), "正在验证登录…", ["cancel:取消验证"]],
    ["exchanging", snap({ phase: "exchanging" }), "正在验证登录…", ["cancel:取消登录"]],
    ["sending a code", snap({ phase: "reset_sending_code" }), "正在发送验证码…", ["cancel:取消登录"]],
    ["checking a code", snap({ phase: "otp_verifying" }), "正在核验验证码…", ["cancel:取消登录"]],
    ["prechecking", snap({ phase: "register_prechecking" }), "正在校验邮箱…", ["cancel:取消登录"]],
    ["authorizing", snap({ phase: "authorizing" }), "正在登录…", ["cancel:取消登录"]],
    ["signed in", signedIn(), "已登录", ["profile:账号资料与安全", "logout:退出当前应用", "refresh:刷新登录状态"]],
    ["signed in, waiting phase", signedIn({ phase: "bind_phone_required" }), "已登录", ["logout:退出当前应用", "refresh:刷新登录状态"]],
    ["signed out", snap(), "登录", ["login:在浏览器中登录", "password-login:用密码登录", "signup:免费注册"]],
    ["signed out after an error", snap({ error: { code: "reader.account.timeout" } }), "登录", ["login:重试登录", "password-login:用密码登录", "signup:免费注册"]],
    ["sign-out to retry", snap({ error: { code: "reader.account.credential-store-timeout" } }), "登录", ["login:重试登录", "password-login:用密码登录", "signup:免费注册", "logout:重试退出登录"]],
  ];
  it.each(cases)("%s", (_name, snapshot, title, buttons) => {
    const host = render({ snapshot });
    expect(host.querySelector("h2")?.textContent).toBe(title);
    expect(actions(host)).toEqual(buttons);
  });

  const missing: [string, AccountSnapshot, string[], string[]][] = [
    ["no browser sign-in", snap(), ["account_sign_in"], ["password-login:用密码登录", "signup:免费注册"]],
    ["no password sign-in", snap(), ["account_password_login"], ["login:在浏览器中登录", "signup:免费注册"]],
    ["no region lookup", snap(), ["account_resolve_auth_region"], ["login:在浏览器中登录"]],
    ["no e-mail code for registration", snap(), ["account_register_email_otp_send"], ["login:在浏览器中登录", "password-login:用密码登录"]],
    ["no profile page or refresh", signedIn(), ["account_open_profile", "account_refresh"], ["logout:退出当前应用"]],
    ["no cancel", snap({ phase: "authorizing" }), ["account_cancel"], []],
  ];
  it.each(missing)("draws no button whose command is not registered: %s", (_name, snapshot, absent, buttons) => {
    const host = render({ snapshot, offers: (command) => !absent.includes(command) });
    expect(actions(host)).toEqual(buttons);
  });

  it("disables sign-in and says so when no region is configured; shows nothing to press without a bridge", () => {
    const host = render({ snapshot: snap({ regions: [{ region: "overseas", configured: false }] }) });
    expect(host.querySelector<HTMLButtonElement>('[data-account-action="login"]')?.disabled).toBe(true);
    expect(host.querySelector(".account-unavailable")?.textContent).toBe("登录暂不可用。你仍可继续阅读。");
    const none = render({ hasBridge: false });
    expect(actions(none)).toEqual([]);
    expect(none.textContent).toContain("登录暂不可用。你仍可继续阅读。");
  });

  it("shows the notice before the snapshot's error, and the back button's destination", () => {
    const host = render({ snapshot: snap({ error: { code: "reader.account.timeout" } }), notice: "reader.account.profile-open-failed", back: "reading" });
    expect(host.querySelector('[role="alert"]')?.textContent).toBe("未能打开账号页面，请稍后重试。");
    expect(host.querySelector("[data-account-close]")?.textContent).toBe("返回阅读");
    expect(accountError("reader.account.no-such-thing", t)).toBe("账号操作未完成，请重试。");
    expect(accountError("toString", t)).toBe("账号操作未完成，请重试。");
  });

  it("escapes hostile user names and e-mail addresses", () => {
    const hostile = '<img src=x onerror="alert(1)">';
    const host = render({ snapshot: signedIn({ user: { id: "u", displayName: hostile, email: `${hostile}@x` } }) });
    expect(host.querySelector("img")).toBeNull();
    expect(host.querySelector(".account-user strong")?.textContent).toBe(hostile);
    expect(host.querySelector(".account-email")?.textContent).toBe(`${hostile}@x`);
  });
});

function fakeBridge(first: AccountSnapshot) {
  let current = first;
  const listeners: ((s: AccountSnapshot) => void)[] = [];
  const emit = (next: AccountSnapshot) => {
    current = next;
    for (const listener of listeners) listener(next);
  };
  const bridge = {
    snapshot: () => current,
    offers: () => true,
    subscribe: vi.fn((listener: (s: AccountSnapshot) => void) => {
      listeners.push(listener);
      return () => listeners.splice(listeners.indexOf(listener), 1);
    }),
    signIn: vi.fn(async () => current),
    cancel: vi.fn(async () => current),
    signOut: vi.fn(async () => current),
    refresh: vi.fn(async () => current),
    manageProfile: vi.fn(async () => ({ opened: false })),
    resolveAuthRegion: vi.fn(async () => "overseas"),
  };
  return { bridge, emit, account: bridge as unknown as NativeAccount };
}

function mount(first: AccountSnapshot, mode = "enabled", website: ((language: string) => Promise<unknown>) | null = null) {
  document.body.innerHTML =
    '<div id="root"><button id="accountButton"></button><div id="accountMenu" aria-label="x">' +
    '<div class="account-menu-header"><strong id="accountMenuName"></strong><span id="accountMenuStatus"></span></div>' +
    '<button data-menu-item="account">账号与登录</button><div role="separator"></div><button data-menu-item="settings">设置</button></div>' +
    '<main id="app"></main><dialog id="authDialog"></dialog></div>';
  const container = document.getElementById("root")!;
  const fake = fakeBridge(first);
  const lifetime = new AbortController();
  const notices: string[] = [];
  const services = createAccountServices({
    container,
    account: fake.account,
    accountMode: mode,
    t,
    getLanguage: () => "en",
    signal: lifetime.signal,
    mounted: () => true,
    hasOpenDocument: () => true,
    openWebsite: website,
    notice: (text) => notices.push(text),
    now: () => NOW,
    setTimer: () => 1,
    clearTimer: () => undefined,
  });
  const host = { returnToReading: vi.fn(async () => services.cancelAccountJob()) };
  const click = (selector: string) => container.querySelector<HTMLElement>(selector)!.click();
  return { ...fake, services, host, container, click, lifetime, notices };
}

describe("account services", () => {
  it("starts the browser sign-in on entry and returns to reading once signed in after a busy phase", () => {
    const m = mount(snap());
    m.services.enterAccount!(m.host);
    expect(m.bridge.signIn).toHaveBeenCalledWith(expect.objectContaining({ language: "en" }));
    expect(document.title).toBe("账号 · VELM 阅读器");
    m.emit(snap({ phase: "authorizing", revision: 2 }));
    expect(m.container.querySelector("h2")?.textContent).toBe("正在登录…");
    expect(m.host.returnToReading).not.toHaveBeenCalled();
    m.emit(signedIn({ revision: 3 }));
    expect(m.host.returnToReading).toHaveBeenCalledTimes(1);
    expect(m.container.querySelector("#accountMenuName")?.textContent).toBe("Ada");
    expect(m.container.querySelector('[data-menu-item="account"]')?.textContent).toBe("账号");
  });

  it("does not start a sign-in without a configured region, nor hand off after a failure", () => {
    const m = mount(snap({ regions: [] }));
    m.services.enterAccount!(m.host);
    expect(m.bridge.signIn).not.toHaveBeenCalled();

    const other = mount(snap());
    other.services.enterAccount!(other.host);
    other.emit(snap({ phase: "authorizing", revision: 2 }));
    other.emit(snap({ error: { code: "reader.account.timeout" }, revision: 3 }));
    other.emit(signedIn({ revision: 4 }));
    expect(other.host.returnToReading).not.toHaveBeenCalled();
    expect(other.container.querySelector("h2")?.textContent).toBe("已登录");
  });

  it("cancels a busy job when the view is left, and not an idle one", () => {
    const m = mount(snap({ phase: "otp_sending" }));
    m.services.enterAccount!(m.host);
    m.click("[data-account-close]");
    expect(m.host.returnToReading).toHaveBeenCalled();
    expect(m.bridge.cancel).toHaveBeenCalledTimes(1);

    const idle = mount(signedIn());
    idle.services.enterAccount!(idle.host);
    idle.services.cancelAccountJob();
    expect(idle.bridge.cancel).not.toHaveBeenCalled();
  });

  it("shows the profile notice when the page does not open, and signs out on request", async () => {
    const m = mount(signedIn());
    m.services.enterAccount!(m.host);
    m.click('[data-account-action="profile"]');
    await vi.waitFor(() => expect(m.container.querySelector('[role="alert"]')?.textContent).toBe("未能打开账号页面，请稍后重试。"));
    m.click('[data-account-action="logout"]');
    expect(m.bridge.signOut).toHaveBeenCalledTimes(1);
    expect(m.container.querySelector("h2")?.textContent).toBe("已登录");
  });

  it("in the disabled mode offers no view and strips the menu's account entries", () => {
    const m = mount(snap(), "disabled");
    expect(m.services.enterAccount).toBeUndefined();
    m.services.applyAccountMode(m.container, "disabled");
    const menu = m.container.querySelector("#accountMenu")!;
    expect(menu.querySelector(".account-menu-header, [data-menu-item='account']")).toBeNull();
    expect(menu.firstElementChild?.getAttribute("data-menu-item")).toBe("settings");
    expect(menu.getAttribute("aria-label")).toBe("语言与设置");
    expect(m.container.querySelector("#accountButton svg")).not.toBeNull();
    expect(m.bridge.subscribe).not.toHaveBeenCalled();
  });

  it("opens the registration dialog from the view and closes it once the account is signed in", async () => {
    const m = mount(snap({ regions: [{ region: "overseas", configured: false }] }));
    m.services.enterAccount!(m.host);
    expect(m.container.querySelector('[data-account-action="signup"]')).toBeNull();

    const n = mount(snap());
    n.bridge.signIn.mockImplementation(async () => snap());
    n.services.enterAccount!(n.host);
    n.click('[data-account-action="signup"]');
    await vi.waitFor(() => expect(n.container.querySelector("#authDialog [data-auth-email]")).not.toBeNull());
    n.emit(signedIn({ revision: 5 }));
    expect(n.container.querySelector<HTMLDialogElement>("#authDialog")?.open).toBe(false);
  });

  it("opens the official website in the interface language and tells when it did not open", async () => {
    expect(mount(snap()).services.openOfficialWebsite).toBeUndefined();
    const answers: unknown[] = [{ status: "available" }, { status: "cancelled" }, { status: "failed", error: { code: "reader.external-link-unavailable" } }];
    const open = vi.fn(async () => answers.shift());
    const m = mount(snap(), "disabled", open);
    await m.services.openOfficialWebsite!();
    await m.services.openOfficialWebsite!();
    expect(m.notices).toEqual([]);
    await m.services.openOfficialWebsite!();
    open.mockRejectedValueOnce(new Error("gone"));
    await m.services.openOfficialWebsite!();
    expect(m.notices).toEqual(["未能打开官方网站，请稍后重试。", "未能打开官方网站，请稍后重试。"]);
    expect(open).toHaveBeenCalledWith("en");
  });
});
