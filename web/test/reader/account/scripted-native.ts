// A scripted native account side for page tests: it answers the account
// commands the way the desktop shell does (unknown commands are "not found",
// arguments that are not an object are refused before any work), keeps one
// snapshot with a revision, and pushes "reader://account" events. The dialog
// under test runs on the real bridge over it.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { vi } from "vitest";
import type { ShellEvent } from "../../../src/boot/bridge";
import { ACCOUNT_COMMANDS, createNativeAccount, type AccountSnapshot, type NativeAccount } from "../../../src/boot/native-account";
import { createAuthDialog, type AuthDialog } from "../../../src/reader/account/account-auth-dialog";

type Snapshot = Record<string, unknown>;
// What a command answers: a change of the native snapshot (the reply is the
// snapshot right after the change), a value as it stands, or a failure of the IPC call.
type Script = { readonly change: Snapshot } | { readonly value: unknown } | { readonly fail: string };

interface Call {
  readonly command: string;
  readonly args: Record<string, unknown> | undefined;
}

// Snapshots as the native account writes them, shared with its own tests.
const SHARED_SNAPSHOTS: Readonly<Record<string, Snapshot>> = JSON.parse(
  readFileSync(join(__dirname, "../../../../tests/vectors/replies/account/snapshots.json"), "utf8"),
);

/** A shared native snapshot, as a change of the scripted state (its revision is the state's next). */
function nativeSnapshot(name: string): Snapshot {
  const found = SHARED_SNAPSHOTS[name];
  if (found === undefined) throw new Error(`no shared snapshot ${name}`);
  const { revision: _revision, ...rest } = found;
  return rest;
}

const BOTH_REGIONS = [
  { region: "overseas", configured: true },
  { region: "domestic", configured: true },
];

function scriptedNative(options: { readonly regions?: readonly object[]; readonly missing?: readonly string[]; readonly first?: Snapshot } = {}) {
  const missing = new Set(options.missing ?? []);
  let state: Snapshot = {
    phase: "anonymous",
    region: "overseas",
    regions: options.regions ?? BOTH_REGIONS,
    user: null,
    error: null,
    revision: 1,
    ...options.first,
  };
  const calls: Call[] = [];
  const scripts = new Map<string, Script[]>();
  const handlers = new Set<(event: ShellEvent) => void>();

  const change = (delta: Snapshot): Snapshot => {
    state = { ...state, ...delta, revision: (state["revision"] as number) + 1 };
    return state;
  };

  const invoke = vi.fn(async (command: string, args?: Record<string, unknown>): Promise<unknown> => {
    if (missing.has(command) || !(ACCOUNT_COMMANDS.includes(command) || command === "account_snapshot")) {
      throw new Error(`Command ${command} not found`);
    }
    if (Array.isArray(args)) throw new Error(`invalid args for command \`${command}\`: expected an object of arguments, got array`);
    if (command !== "account_snapshot") calls.push({ command, args });
    const script = scripts.get(command)?.shift();
    if (script === undefined) return command === "account_resolve_auth_region" ? "overseas" : state;
    if ("fail" in script) throw new Error(script.fail);
    if ("value" in script) return script.value;
    return change(script.change);
  });

  const listen = (event: string, handler: (event: ShellEvent) => void) => {
    if (event !== "reader://account") return () => undefined;
    handlers.add(handler);
    return () => handlers.delete(handler);
  };

  return {
    invoke,
    listen,
    calls,
    /** The next answer of `command` (queued in order). */
    answer(command: string, script: Script): void {
      scripts.set(command, [...(scripts.get(command) ?? []), script]);
    },
    /** A native state change pushed to the page as an event. */
    emit(delta: Snapshot): void {
      const next = change(delta);
      for (const handler of [...handlers]) handler({ event: "reader://account", payload: next });
    },
    state: () => state,
    last: (command: string): Record<string, unknown> | undefined => [...calls].reverse().find((c) => c.command === command)?.args,
    sent: (command: string): number => calls.filter((c) => c.command === command).length,
  };
}

/** A manual clock for the dialog's countdown and notices. */
function manualClock() {
  let handle = 0;
  const timers = new Map<number, { run: () => void; at: number }>();
  let now = 0;
  return {
    setTimer: (run: () => void, ms: number): unknown => {
      handle += 1;
      timers.set(handle, { run, at: now + ms });
      return handle;
    },
    clearTimer: (id: unknown): void => {
      timers.delete(id as number);
    },
    advance(ms: number): void {
      const end = now + ms;
      for (;;) {
        const due = [...timers.entries()].filter(([, timer]) => timer.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
        if (due === undefined) break;
        timers.delete(due[0]);
        now = due[1].at;
        due[1].run();
      }
      now = end;
    },
  };
}

interface Mounted {
  readonly native: ReturnType<typeof scriptedNative>;
  readonly account: NativeAccount;
  readonly dialog: AuthDialog;
  readonly element: HTMLDialogElement;
  readonly clock: ReturnType<typeof manualClock>;
  readonly lifetime: AbortController;
  setLanguage(language: "zh" | "en"): void;
  q<T extends Element = HTMLElement>(selector: string): T | null;
  type(selector: string, value: string): void;
  press(selector: string): void;
  enter(selector: string): void;
  alert(): string | null;
  step(): string | null;
  focused(): string;
  settle(): Promise<void>;
}

const EN_SAMPLE: Readonly<Record<string, string>> = {
  "登录": "Sign in",
  "免费注册": "Free Sign Up",
  "{seconds} 秒后重发": "Resend in {seconds}s",
};

/** The account origins the mounted dialog's bridge was configured with. */
const ACCOUNT_ORIGINS = { overseas: "https://account.example.com", domestic: "https://account.example.cn" } as const;

/** Mounts the dialog on the real bridge over a scripted native side. */
async function mountDialog(native = scriptedNative(), translations: Readonly<Record<string, string>> = EN_SAMPLE): Promise<Mounted> {
  document.body.innerHTML = '<div id="root"><dialog id="authDialog" class="reader-auth-dialog" aria-labelledby="authDialogTitle"></dialog></div>';
  const container = document.getElementById("root") as HTMLElement;
  const account = await createNativeAccount(native.invoke, native.listen, ACCOUNT_ORIGINS);
  const clock = manualClock();
  const lifetime = new AbortController();
  let language: "zh" | "en" = "zh";
  const t = (text: string, values?: Readonly<Record<string, unknown>>) => {
    const source = language === "en" && Object.hasOwn(translations, text) ? (translations[text] as string) : text;
    return values === undefined ? source : source.replace(/\{(\w+)\}/g, (whole, name: string) => (name in values ? String(values[name]) : whole));
  };
  const dialog = createAuthDialog({
    container,
    account,
    t,
    getLanguage: () => language,
    signal: lifetime.signal,
    mounted: () => !lifetime.signal.aborted,
    setTimer: clock.setTimer,
    clearTimer: clock.clearTimer,
  });
  account.subscribe(() => dialog.accountChanged());
  const element = container.querySelector("#authDialog") as HTMLDialogElement;
  const q = <T extends Element = HTMLElement>(selector: string): T | null => element.querySelector<T>(selector);
  const must = (selector: string): HTMLElement => {
    const found = q<HTMLElement>(selector);
    if (found === null) throw new Error(`no ${selector} on screen ${element.querySelector("[data-auth-step]")?.getAttribute("data-auth-step")}`);
    return found;
  };
  return {
    native,
    account,
    dialog,
    element,
    clock,
    lifetime,
    setLanguage: (next) => {
      language = next;
    },
    q,
    type(selector, value) {
      const input = must(selector) as HTMLInputElement;
      input.value = value;
      input.dispatchEvent(new Event("input", { bubbles: true }));
    },
    press(selector) {
      must(selector).click();
    },
    enter(selector) {
      must(selector).dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
    },
    alert: () => q('.auth-error[role="alert"] p')?.textContent ?? null,
    step: () => q("[data-auth-step]")?.getAttribute("data-auth-step") ?? null,
    focused() {
      const active = document.activeElement;
      if (!(active instanceof HTMLElement) || !element.contains(active)) return "";
      const name = [...active.attributes].map((a) => a.name).find((n) => n.startsWith("data-"));
      return name ?? active.tagName.toLowerCase();
    },
    async settle() {
      for (let i = 0; i < 10; i += 1) await Promise.resolve();
      await new Promise((resolve) => setTimeout(resolve, 0));
    },
  };
}

const snapshotOf = (value: Snapshot): AccountSnapshot => value as unknown as AccountSnapshot;

export { mountDialog, nativeSnapshot, scriptedNative, snapshotOf, ACCOUNT_ORIGINS, BOTH_REGIONS, SHARED_SNAPSHOTS };
export type { Mounted, Script };
