// @vitest-environment happy-dom
// The boot with the real reader module: the mount seam, the initial files and
// the close handling reach the controller and the read source.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { bootReader, type ReaderModule } from "../../src/boot/boot";
import type { CloseRequest, NativeBridge } from "../../src/boot/bridge";
import * as reader from "../../src/reader/index";

function bridgeWith(commands: Record<string, () => unknown>) {
  const closeHandlers: ((event: CloseRequest) => void)[] = [];
  const bridge: NativeBridge = {
    invoke: vi.fn(async (command: string) => {
      const handler = commands[command];
      if (handler === undefined) throw new Error(`Command ${command} not found`);
      return handler();
    }),
    listen: vi.fn(() => () => undefined),
    onCloseRequested: vi.fn((handler: (event: CloseRequest) => void) => {
      closeHandlers.push(handler);
      return () => undefined;
    }),
    destroyWindow: vi.fn(async () => null),
  };
  return { bridge, closeHandlers };
}

function readSource() {
  const asset = { id: "doc-1", title: "Doc", catalog: [{ id: "j1", question: "Q" }], file: { name: "a.velm", bytes: new Uint8Array(1), sha256: "00" } };
  const reply = (data: unknown) => Promise.resolve({ status: "available", data });
  return {
    open: vi.fn(() => reply({ sessionId: "session-1", asset })),
    close: vi.fn(() => reply(null)),
    select: vi.fn(() => reply({ id: "j1" })),
    readAsset: vi.fn(() => reply({})),
    expand: vi.fn(() => reply({})),
    catalog: vi.fn(() => reply([])),
    exportOriginal: vi.fn(() => reply({})),
    saveOriginal: vi.fn(() => reply({})),
    getLocalPath: vi.fn(() => reply({})),
    dispose: vi.fn(async () => undefined),
  };
}

beforeEach(() => {
  document.body.innerHTML = "<main></main>";
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe("boot with the reader module", () => {
  it("mounts the reader, opens the waiting file and tears down on close", async () => {
    // The style sheets are not fetched here; everything else is the real module.
    const module = { ...reader, loadReaderStyles: async () => [] } as unknown as ReaderModule;
    const source = readSource();
    const { bridge, closeHandlers } = bridgeWith({
      take_pending_open: () => ({ status: "available", data: { files: [{ name: "a.velm", selectionId: "selection-0-1-00" }] } }),
      reader_window_ready: () => ({ status: "available", platform: "linux" }),
    });
    const result = await bootReader({
      document,
      window,
      bridge,
      importModule: async () => module,
      startReadSource: async () => ({ status: "available", data: source }),
    });
    expect(result.stage).toBe("mounted");
    expect(document.querySelector("body > main:empty")).toBeNull();
    expect(document.querySelector(".reader-bar")?.getAttribute("data-velm-drag-region")).toBe("deep");
    await vi.waitFor(() => expect(source.open).toHaveBeenCalled());
    const [file, context] = source.open.mock.calls[0] as unknown as [Record<string, unknown>, Record<string, unknown>];
    expect(file).toMatchObject({ name: "a.velm", selectionId: "selection-0-1-00" });
    expect(context["permission"]).toBe("explicit-file-selection");

    closeHandlers[0]!({ event: "close", payload: null, preventDefault: () => undefined });
    await vi.waitFor(() => expect(bridge.destroyWindow).toHaveBeenCalled());
    expect(source.dispose).toHaveBeenCalledTimes(1);
  });
});
