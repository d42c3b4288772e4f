// @vitest-environment happy-dom
import { describe, expect, it, vi } from "vitest";
import type { AccountSnapshot, NativeAccount } from "../../../src/boot/native-account";
import { createAuthDialog } from "../../../src/reader/account/account-auth-dialog";

const snap = (extra: Partial<AccountSnapshot> = {}): AccountSnapshot => ({
  phase: "anonymous",
  region: "overseas",
  regions: [
    { region: "overseas", configured: true },
    { region: "domestic", configured: true },
  ],
  user: null,
  error: null,
  revision: 1,
  ...extra,
});

function setup(first: AccountSnapshot = snap(), region: unknown = "overseas") {
  document.body.innerHTML = '<div id="root"><dialog id="authDialog"></dialog></div>';
  const container = document.getElementById("root")!;
  let current = first;
  const bridge = {
    snapshot: () => current,
    resolveAuthRegion: vi.fn(async () => {
      if (region instanceof Error) throw region;
      return region;
    }),
    signInWithPassword: vi.fn(async () => current),
    registerPrecheck: vi.fn(async () => current),
    sendRegisterEmailOtp: vi.fn(async () => current),
    signIn: vi.fn(async () => current),
  };
  const dialog = createAuthDialog({
    container,
    account: bridge as unknown as NativeAccount,
    t: (text) => text,
    getLanguage: () => "zh",
    signal: new AbortController().signal,
    mounted: () => true,
  });
  const element = container.querySelector<HTMLDialogElement>("#authDialog")!;
  const q = <T extends Element = HTMLElement>(selector: string) => element.querySelector<T>(selector);
  const type = (selector: string, value: string) => {
    const input = q<HTMLInputElement>(selector)!;
    input.value = value;
    input.dispatchEvent(new Event("input", { bubbles: true }));
  };
  const set = (next: AccountSnapshot) => {
    current = next;
    dialog.accountChanged();
  };
  return { dialog, bridge, element, q, type, set };
}

describe("sign-in dialog", () => {
  it("does not open while signed in", async () => {
    const d = setup(snap({ phase: "authenticated", user: { id: "u" } }));
    await d.dialog.openAuthDialog("login");
    expect(d.element.open).toBe(false);
    expect(d.bridge.resolveAuthRegion).not.toHaveBeenCalled();
  });

  it("offers a retry and a manual choice of configured regions when the region cannot be resolved", async () => {
    const d = setup(snap({ regions: [{ region: "overseas", configured: true }] }), new Error("gone"));
    await d.dialog.openAuthDialog("login");
    expect(d.q('[role="alert"]')?.textContent).toBe("暂时无法准备登录，请检查网络后重试。");
    expect([...d.element.querySelectorAll("[data-auth-region]")].map((b) => b.getAttribute("data-auth-region"))).toEqual(["overseas"]);
    d.q("[data-auth-region]")!.click();
    expect(d.q("[data-login-identifier]")).not.toBeNull();
    expect(d.q("[data-switch-login-region]")).toBeNull();
  });

  it("sends a mainland number to the domestic region and then offers the way back", async () => {
    const d = setup();
    await d.dialog.openAuthDialog("login");
    expect(d.q("[data-switch-login-region]")?.textContent).toBe("切换到中国内地服务");
    d.type("[data-login-identifier]", "138 0013 8000");
    d.type("[data-login-password]", "secret");
    d.q("[data-password-login]")!.click();
    await vi.waitFor(() => expect(d.bridge.signInWithPassword).toHaveBeenCalled());
    expect(d.bridge.signInWithPassword).toHaveBeenCalledWith(
      expect.objectContaining({ identifier: "13800138000", password: "secret", region: "domestic", language: "zh" }),
    );
    await vi.waitFor(() => expect(d.q("[data-reset-login-region]")?.textContent).toBe("切回默认服务区"));
  });

  it.each([
    ["nobody", "password1", "password1", "请输入有效的电子邮箱地址。"],
    ["a@b.c", "short", "short", "请输入 8–32 位密码。"],
    ["a@b.c", "短".repeat(32), "短".repeat(32), "含中文或特殊符号的密码过长，请适当缩短后重试。"],
    ["a@b.c", "password1", "password2", "两次输入的密码不一致，请核对后重试。"],
  ])("refuses a registration of %j / %j", async (email, password, confirm, message) => {
    const d = setup();
    await d.dialog.openAuthDialog("signup");
    d.type("[data-register-email]", email);
    d.type("[data-register-password]", password);
    d.type("[data-register-password-confirm]", confirm);
    d.q("[data-register-next]")!.click();
    expect(d.q('[role="alert"]')?.textContent).toBe(message);
    expect(d.bridge.sendRegisterEmailOtp).not.toHaveBeenCalled();
  });

  it("shows the step-up box only for the attempt's mode, and hides older errors after a mode switch", async () => {
    const d = setup();
    await d.dialog.openAuthDialog("login");
    d.type("[data-login-identifier]", "a@b.c");
    d.type("[data-login-password]", "secret");
    d.q("[data-password-login]")!.click();
    await vi.waitFor(() => expect(d.bridge.signInWithPassword).toHaveBeenCalled());
    d.set(snap({ revision: 2, error: { code: "reader.account.step-up-required" } }));
    expect(d.q("[data-auth-step-up]")).not.toBeNull();
    expect(d.q('[role="alert"]')).toBeNull();
    d.q('[data-auth-mode="signup"]')!.click();
    expect(d.q("[data-auth-step-up]")).toBeNull();
    d.set(snap({ revision: 2, error: { code: "reader.account.rate-limited" } }));
    expect(d.q('[role="alert"]')).toBeNull();
    d.set(snap({ revision: 3, error: { code: "reader.account.rate-limited" } }));
    expect(d.q('[role="alert"]')?.textContent).toBe("操作过于频繁，请稍后重试。");
  });

  it("closes and empties its fields once the account is signed in, and escapes a remembered address", async () => {
    const d = setup(snap({ lastSignedInEmail: '"><img src=x>' }));
    await d.dialog.openAuthDialog("login");
    expect(d.element.querySelector("img")).toBeNull();
    expect(d.q<HTMLInputElement>("[data-login-identifier]")?.value).toBe('"><img src=x>');
    d.type("[data-login-password]", "secret");
    d.set(snap({ revision: 5, phase: "authenticated", user: { id: "u" }, expiresAt: Date.now() + 1000 }));
    expect(d.element.open).toBe(false);
    expect(d.element.innerHTML).toBe("");
  });

  it("forgets the typed password when closed", async () => {
    const d = setup();
    await d.dialog.openAuthDialog("login");
    d.type("[data-login-password]", "secret");
    d.q("[data-auth-close]")!.click();
    expect(d.element.open).toBe(false);
    await d.dialog.openAuthDialog("login");
    expect(d.q<HTMLInputElement>("[data-login-password]")?.value).toBe("");
  });

  it("offers password sign-in for a taken address and a switch of region after refused credentials", async () => {
    const d = setup();
    await d.dialog.openAuthDialog("signup");
    d.type("[data-register-email]", " taken@example.org ");
    d.set(snap({ revision: 2, error: { code: "reader.account.email-taken" } }));
    d.q('[data-auth-error-action="email-login"]')!.click();
    expect(d.q('[data-auth-mode="login"]')?.getAttribute("aria-pressed")).toBe("true");
    expect(d.q<HTMLInputElement>("[data-login-identifier]")?.value).toBe("taken@example.org");
    expect(d.q('[role="alert"]')).toBeNull();

    d.type("[data-login-password]", "secret");
    d.q("[data-password-login]")!.click();
    await vi.waitFor(() => expect(d.bridge.signInWithPassword).toHaveBeenCalledTimes(1));
    d.set(snap({ revision: 3, error: { code: "reader.account.credentials-invalid" } }));
    d.q('[data-auth-error-action="switch-retry"]')!.click();
    await vi.waitFor(() => expect(d.bridge.signInWithPassword).toHaveBeenCalledTimes(2));
    expect(d.bridge.signInWithPassword).toHaveBeenLastCalledWith(
      expect.objectContaining({ identifier: "taken@example.org", password: "secret", region: "domestic" }),
    );
  });
});
