// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { createNativeShell } from "../../src/boot/native-shell";
import type { ShellEvent } from "../../src/boot/bridge";

// A shell event bus and a page whose download links the test watches: each
// click hands the link's URL and name to `onClick`, which plays the desktop shell.
function rig(onClick: (url: string, name: string, emit: (payload: unknown) => void) => void) {
  const handlers = new Set<(event: ShellEvent) => void>();
  const emit = (payload: unknown) => {
    for (const handler of [...handlers]) handler({ event: "velm://download", payload });
  };
  const listen = vi.fn((event: string, handler: (event: ShellEvent) => void) => {
    expect(event).toBe("velm://download");
    handlers.add(handler);
    return () => handlers.delete(handler);
  });
  // A fresh body, so the listeners of earlier rigs are gone.
  document.body.replaceWith(document.createElement("body"));
  document.body.addEventListener("click", (event) => {
    const link = event.target as HTMLAnchorElement;
    event.preventDefault();
    onClick(link.href, link.download, emit);
  });
  const revoked: string[] = [];
  vi.spyOn(URL, "revokeObjectURL").mockImplementation((url) => void revoked.push(String(url)));
  const shell = createNativeShell({ baseShell: {}, invoke: async () => ({}), readSource: {}, listen, document });
  return { shell, handlers, revoked };
}

afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe("saving a file the page made", () => {
  it.each(["saved", "cancelled", "failed"] as const)("answers the shell's outcome %s for its own download", async (state) => {
    const h = rig((url, name, emit) => {
      expect(name).toBe("velm.lock");
      emit({ url: "blob:other", state: "saved" });
      emit({ url, state: "started" });
      emit({ url, state });
    });
    const outcome = await h.shell.downloads!.save(new Blob(["{}"]), "velm.lock");
    expect(outcome).toBe(state);
    expect(h.handlers.size).toBe(0);
    expect(h.revoked).toHaveLength(1);
  });

  it("fails when the shell never takes the download up, but waits for a dialog that is open", async () => {
    vi.useFakeTimers();
    const silent = rig(() => undefined);
    const lost = silent.shell.downloads!.save(new Blob(["x"]), "a.json");
    await vi.advanceTimersByTimeAsync(5000);
    expect(await lost).toBe("failed");

    let finish: () => void = () => undefined;
    const slow = rig((url, _name, emit) => {
      emit({ url, state: "started" });
      finish = () => emit({ url, state: "saved" });
    });
    const pending = slow.shell.downloads!.save(new Blob(["x"]), "a.json");
    let settled: string | undefined;
    void pending.then((outcome) => (settled = outcome));
    await vi.advanceTimersByTimeAsync(60_000);
    expect(settled).toBeUndefined();
    finish();
    expect(await pending).toBe("saved");
  });

  it("offers no downloads without the shell's events", () => {
    const shell = createNativeShell({ baseShell: {}, invoke: async () => ({}), readSource: {} });
    expect(shell.downloads).toBeUndefined();
  });
});
