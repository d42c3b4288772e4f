// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { bootReader, platformOf, type BootEnvironment, type MountOptions } from "../../src/boot/boot";
import type { CloseRequest, NativeBridge, ShellEvent } from "../../src/boot/bridge";

type Handler = (args: Record<string, unknown> | undefined) => unknown;

/** A bridge whose commands answer from a table; unknown commands are rejected like the native side does. */
function fakeBridge(commands: Record<string, Handler> = {}) {
  const log: string[] = [];
  const listeners = new Map<string, ((event: ShellEvent) => void)[]>();
  const closeHandlers: ((event: CloseRequest) => void)[] = [];
  const bridge: NativeBridge = {
    invoke: vi.fn(async (command: string, args?: Record<string, unknown>) => {
      log.push(command);
      const handler = commands[command];
      if (handler === undefined) throw new Error(`Command ${command} not found`);
      return handler(args);
    }),
    listen: vi.fn((event: string, handler: (event: ShellEvent) => void) => {
      listeners.set(event, [...(listeners.get(event) ?? []), handler]);
      return () => undefined;
    }),
    onCloseRequested: vi.fn((handler: (event: CloseRequest) => void) => {
      closeHandlers.push(handler);
      return () => closeHandlers.splice(closeHandlers.indexOf(handler), 1);
    }),
    destroyWindow: vi.fn(async () => {
      log.push("destroy");
      return null;
    }),
  };
  const emit = (event: string, payload: unknown = null) => {
    for (const handler of listeners.get(event) ?? []) handler({ event, payload });
  };
  const requestClose = () => {
    const event = { event: "close-requested", payload: null, preventDefault: vi.fn() };
    for (const handler of [...closeHandlers]) handler(event);
    return event;
  };
  return { bridge, log, emit, requestClose, listeners, closeHandlers };
}

function fakeReader(log: string[]) {
  const opened: unknown[] = [];
  const errors: unknown[] = [];
  let mountOptions: MountOptions | null = null;
  const controller = {
    open: vi.fn(async (file: unknown) => {
      opened.push(file);
      return { status: "available" };
    }),
    notifyOpenError: vi.fn((payload: unknown) => errors.push(payload)),
    unmount: vi.fn(async () => {
      log.push("unmount");
    }),
  };
  const module = {
    loadReaderStyles: vi.fn(async () => []),
    createBrowserShell: vi.fn(() => ({ theme: { toggle: () => undefined } })),
    mountReader: vi.fn((container: HTMLElement, options: MountOptions) => {
      log.push("mount");
      mountOptions = options;
      container.innerHTML = '<header class="reader-bar"></header><div class="mobile-reader-header"></div>';
      return controller;
    }),
  };
  return { module, controller, opened, errors, options: () => mountOptions };
}

function readSource(log: string[]) {
  return {
    saveOriginal: vi.fn(),
    getLocalPath: vi.fn(),
    dispose: vi.fn(async () => {
      log.push("read-source-dispose");
    }),
  };
}

function environment(bridge: NativeBridge | undefined, reader: unknown, source: unknown, language = "en-US"): BootEnvironment {
  return {
    document,
    window: Object.assign(window, {}) as unknown as BootEnvironment["window"],
    bridge,
    importModule: vi.fn(async () => reader),
    startReadSource: vi.fn(async () => (source === null ? { status: "unavailable" } : { status: "available", data: source as never })),
  } satisfies BootEnvironment as BootEnvironment & { language?: string };
}

const standardCommands = (): Record<string, Handler> => ({
  list_bundled_samples: () => ({ status: "available", data: { samples: [{ slug: "whitepaper" }] } }),
  select_bundled_sample: (args) =>
    args?.["slug"] === "whitepaper"
      ? { status: "available", data: { file: { name: "w.velm", selectionId: "sel-w" } } }
      : { status: "failed", error: { code: "reader.native-sample-unavailable" } },
  take_pending_open: () => ({ status: "available", data: { files: [] } }),
  reader_window_ready: () => ({ status: "available", platform: "linux" }),
  account_snapshot: () => ({ phase: "anonymous", region: "domestic", regions: [{ region: "domestic", configured: true }], user: null, error: null, revision: 1 }),
  account_dispose: () => ({ phase: "disposed" }),
});

beforeEach(() => {
  document.documentElement.removeAttribute("class");
  document.documentElement.removeAttribute("data-platform");
  document.body.innerHTML = "<main></main>";
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe("platformOf", () => {
  it.each([
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "windows"],
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15", "linux"],
    ["Mozilla/5.0 (Linux; Android 14)", "macos"],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)", "macos"],
  ])("%s -> %s", (agent, platform) => {
    expect(platformOf(agent)).toBe(platform);
  });
});

describe("boot sequence", () => {
  it("mounts the reader with its options, then reports ready and marks the bars", async () => {
    const fake = fakeBridge(standardCommands());
    const reader = fakeReader(fake.log);
    const source = readSource(fake.log);
    const env = environment(fake.bridge, reader.module, source);
    const result = await bootReader(env);
    expect(result.stage).toBe("mounted");
    expect(document.documentElement.classList.contains("native-shell")).toBe(true);
    expect(env.importModule).toHaveBeenCalledWith(new URL("./reader/index", document.baseURI).href);
    expect(reader.module.loadReaderStyles).toHaveBeenCalledWith(document);
    const options = reader.options()!;
    expect(options.readSource).toBe(source);
    expect(options.accountMode).toBe("enabled");
    expect(options.account?.snapshot().revision).toBe(1);
    expect(options.initialFiles).toEqual([]);
    expect(options.samples?.entries).toEqual([{ slug: "whitepaper" }]);
    expect(typeof options.shell.pickFiles).toBe("function");
    expect(reader.module.mountReader.mock.calls[0]![0]).toBe(document.body);
    expect(fake.log.indexOf("reader_window_ready")).toBeGreaterThan(fake.log.indexOf("mount"));
    expect(document.querySelector(".reader-bar")?.getAttribute("data-velm-drag-region")).toBe("deep");
    expect(document.querySelector(".mobile-reader-header")?.getAttribute("data-velm-drag-region")).toBe("deep");
  });

  it.each([
    [undefined, undefined],
    [{ translationMode: "enabled" }, "enabled"],
    [{ translationMode: "Enabled" }, undefined],
    [{ translationMode: "on;alert(1)" }, undefined],
    [{ translationMode: 1 }, undefined],
    ["enabled", undefined],
  ])("mounts with the translation mode of the test seams %j only when it is a plain word", async (seams, mode) => {
    const fake = fakeBridge(standardCommands());
    const reader = fakeReader(fake.log);
    await bootReader({ ...environment(fake.bridge, reader.module, readSource(fake.log)), testSeams: seams });
    expect(reader.options()?.translationMode).toBe(mode);
    expect(Object.hasOwn(reader.options()!, "translationMode")).toBe(mode !== undefined);
  });

  it("mounts without an account and with samples off when those commands are missing", async () => {
    const commands = standardCommands();
    delete commands["account_snapshot"];
    delete commands["list_bundled_samples"];
    const fake = fakeBridge(commands);
    const reader = fakeReader(fake.log);
    await bootReader(environment(fake.bridge, reader.module, readSource(fake.log)));
    expect(reader.options()).toMatchObject({ account: null, accountMode: "disabled", samples: null });
    expect(console.warn).toHaveBeenCalledWith("reader.account.native-unavailable");
  });

  it("hands initial files over and opens a file announced before mounting exactly once, after mounting", async () => {
    const queue = [[{ name: "a.velm", selectionId: "sel-a", bytes: [1] }], [{ name: "b.velm", selectionId: "sel-b" }]];
    const commands = standardCommands();
    const fake = fakeBridge({
      ...commands,
      take_pending_open: () => {
        const files = queue.shift() ?? [];
        return { status: "available", data: { files } };
      },
      list_bundled_samples: () => {
        // The desktop shell stages a second file while the boot is still gathering.
        queueMicrotask(() => fake.emit("reader://opened-files"));
        return { status: "available", data: { samples: [] } };
      },
    });
    const reader = fakeReader(fake.log);
    await bootReader(environment(fake.bridge, reader.module, readSource(fake.log)));
    expect(reader.options()!.initialFiles).toEqual([{ name: "a.velm", selectionId: "sel-a" }]);
    expect(reader.opened).toEqual([{ name: "b.velm", selectionId: "sel-b" }]);
    expect(reader.options()!.samples).toBeNull();
    // Boot took the queue twice (before and after mounting); the early announcement took nothing itself.
    expect(fake.log.filter((c) => c === "take_pending_open")).toHaveLength(2);
    fake.emit("reader://opened-files");
    await vi.waitFor(() => expect(fake.log.filter((c) => c === "take_pending_open")).toHaveLength(3));
    expect(reader.opened).toHaveLength(1);
  });

  it("delivers only the latest open error that came before mounting, and later ones at once", async () => {
    let early = true;
    const fake = fakeBridge({
      ...standardCommands(),
      take_pending_open: () => {
        if (!early) return { status: "available", data: { files: [] } };
        early = false;
        fake.emit("reader://open-error", { code: "unsupported-file", name: "x.txt" });
        fake.emit("reader://open-error", "not an object");
        fake.emit("reader://open-error", { code: "too-large", name: "big.velm" });
        return { status: "available", data: { files: [] } };
      },
    });
    const reader = fakeReader(fake.log);
    await bootReader(environment(fake.bridge, reader.module, readSource(fake.log)));
    expect(reader.errors).toEqual([{ code: "too-large", name: "big.velm" }]);
    fake.emit("reader://open-error", { code: "read-failed" });
    expect(reader.errors).toEqual([{ code: "too-large", name: "big.velm" }, { code: "read-failed" }]);
  });

  it("opens samples through the controller and refuses a slug the native side refuses", async () => {
    const fake = fakeBridge(standardCommands());
    const reader = fakeReader(fake.log);
    await bootReader(environment(fake.bridge, reader.module, readSource(fake.log)));
    const samples = reader.options()!.samples!;
    await samples.open("whitepaper");
    expect(reader.opened).toEqual([{ name: "w.velm", selectionId: "sel-w", sampleSlug: "whitepaper" }]);
    await expect(samples.open("missing")).rejects.toThrow("sample-unavailable");
    reader.controller.open.mockResolvedValueOnce({ status: "unavailable" });
    await expect(samples.open("whitepaper")).rejects.toThrow("sample-unavailable");
  });

  it("stops before mounting when the reader module or its styles cannot be had", async () => {
    const fake = fakeBridge(standardCommands());
    const reader = fakeReader(fake.log);
    reader.module.loadReaderStyles.mockRejectedValueOnce(new Error("reader-style-unavailable"));
    const env = environment(fake.bridge, reader.module, readSource(fake.log));
    expect((await bootReader(env)).stage).toBe("reader-unavailable");
    expect(env.startReadSource).not.toHaveBeenCalled();
    expect((await bootReader(environment(fake.bridge, { loadReaderStyles: reader.module.loadReaderStyles }, null))).stage).toBe(
      "reader-unavailable",
    );
    expect(reader.module.mountReader).not.toHaveBeenCalled();
    expect(fake.log).toEqual([]);
    expect(document.body.innerHTML).toBe("<main></main>");
  });
});

describe("unavailable page", () => {
  it.each([
    ["zh-TW", "读取服务不可用", "本地读取组件未能加载。"],
    ["ZH", "读取服务不可用", "本地读取组件未能加载。"],
    ["zhx", "Reading service unavailable", "The local reading component could not be loaded."],
    ["en-GB", "Reading service unavailable", "The local reading component could not be loaded."],
  ])("in %s", async (language, heading, text) => {
    vi.spyOn(window.navigator, "language", "get").mockReturnValue(language);
    const fake = fakeBridge({ reader_window_ready: () => { throw new Error("refused"); } });
    const reader = fakeReader(fake.log);
    const result = await bootReader(environment(fake.bridge, reader.module, null));
    expect(result.stage).toBe("service-unavailable");
    const section = document.body.querySelector("section.library-frame[role=status]");
    expect(document.body.children).toHaveLength(1);
    expect(section?.querySelector("h1")?.textContent).toBe(heading);
    expect(section?.querySelector("p")?.textContent).toBe(text);
    expect(fake.log).toEqual(["reader_window_ready"]);
    expect(fake.listeners.size).toBe(0);
    expect(fake.closeHandlers).toHaveLength(0);
  });
});

describe("close handling", () => {
  it("runs the dispose steps once for two quick close requests, then destroys the window", async () => {
    const fake = fakeBridge(standardCommands());
    const reader = fakeReader(fake.log);
    const source = readSource(fake.log);
    const result = await bootReader(environment(fake.bridge, reader.module, source));
    const shell = reader.options()!.shell;
    fake.log.length = 0;
    const first = fake.requestClose();
    const second = fake.requestClose();
    expect(first.preventDefault).toHaveBeenCalled();
    expect(second.preventDefault).toHaveBeenCalled();
    await vi.waitFor(() => expect(fake.bridge.destroyWindow).toHaveBeenCalled());
    expect(reader.controller.unmount).toHaveBeenCalledTimes(1);
    expect(source.dispose).toHaveBeenCalledTimes(1);
    // The account dispose starts before the unmount; the read source goes last.
    expect(fake.log.slice(0, 3)).toEqual(["account_dispose", "unmount", "read-source-dispose"]);
    expect(fake.closeHandlers).toHaveLength(0);
    expect(await shell.pickFiles()).toEqual({ status: "cancelled" });
    expect(reader.options()!.account?.snapshot().phase).toBe("disposed");
    await result.dispose!();
    expect(source.dispose).toHaveBeenCalledTimes(1);
  });

  it("disposes on the first pagehide", async () => {
    const fake = fakeBridge(standardCommands());
    const reader = fakeReader(fake.log);
    const source = readSource(fake.log);
    await bootReader(environment(fake.bridge, reader.module, source));
    window.dispatchEvent(new Event("pagehide"));
    window.dispatchEvent(new Event("pagehide"));
    await vi.waitFor(() => expect(source.dispose).toHaveBeenCalledTimes(1));
    expect(reader.controller.unmount).toHaveBeenCalledTimes(1);
    expect(fake.bridge.destroyWindow).not.toHaveBeenCalled();
  });
});
