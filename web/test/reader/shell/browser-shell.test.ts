// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createBrowserShell, MAX_READER_FILE_BYTES } from "../../../src/reader/shell/browser-shell";

/** Makes the next click on the file input choose these files (none: the dialog was closed). */
function chooseOnClick(files: File[], event: "change" | "cancel" = files.length > 0 ? "change" : "cancel") {
  vi.spyOn(HTMLInputElement.prototype, "click").mockImplementation(function (this: HTMLInputElement) {
    Object.defineProperty(this, "files", { configurable: true, get: () => files });
    queueMicrotask(() => this.dispatchEvent(new Event(event)));
  });
}

beforeEach(() => {
  document.body.innerHTML = "";
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe("pickFiles", () => {
  it("creates the hidden picker once and answers the first chosen file's bytes", async () => {
    const shell = createBrowserShell();
    chooseOnClick([new File([new Uint8Array([1, 2, 3])], "a.velm"), new File(["x"], "b.velm")]);
    const reply = await shell.pickFiles();
    expect(reply.status).toBe("available");
    const files = (reply.data as { files: { name: string; bytes: Uint8Array }[] }).files;
    expect(files).toHaveLength(1);
    expect(files[0]!.name).toBe("a.velm");
    expect([...files[0]!.bytes]).toEqual([1, 2, 3]);
    const inputs = document.querySelectorAll<HTMLInputElement>("#filePicker");
    expect(inputs).toHaveLength(1);
    expect(inputs[0]!.accept).toBe(".velm");
    await shell.pickFiles().catch(() => undefined);
    expect(document.querySelectorAll("#filePicker")).toHaveLength(1);
  });

  it("answers cancelled when the dialog closes without a file", async () => {
    chooseOnClick([]);
    expect(await createBrowserShell().pickFiles()).toEqual({ status: "cancelled" });
  });

  it("refuses a file above the size bound", async () => {
    chooseOnClick([new File([new Uint8Array(11)], "big.velm")]);
    const reply = await createBrowserShell({ fileBytes: 10 }).pickFiles();
    expect(reply).toMatchObject({ status: "failed", error: { code: "reader.file-size-limit" } });
    expect(MAX_READER_FILE_BYTES).toBe(16_777_216);
  });

  it("answers file-unavailable when the chosen file cannot be read", async () => {
    const file = new File(["x"], "gone.velm");
    vi.spyOn(file, "arrayBuffer").mockRejectedValue(new Error("gone"));
    chooseOnClick([file]);
    const reply = await createBrowserShell().pickFiles();
    expect(reply).toMatchObject({ status: "failed", error: { code: "reader.file-unavailable" } });
  });

  it("uses the given container's picker", async () => {
    const container = document.createElement("div");
    document.body.appendChild(container);
    chooseOnClick([]);
    await createBrowserShell({ container }).pickFiles();
    expect(container.querySelector("#filePicker")).not.toBeNull();
  });
});

describe("saveOriginal", () => {
  it("downloads the bytes under the file's name and revokes the address later", async () => {
    vi.useFakeTimers();
    try {
      const create = vi.spyOn(URL, "createObjectURL").mockReturnValue("blob:x");
      const revoke = vi.spyOn(URL, "revokeObjectURL").mockImplementation(() => undefined);
      const clicked: HTMLAnchorElement[] = [];
      vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
        clicked.push(this);
      });
      const reply = await createBrowserShell().saveOriginal({ name: "a.velm", bytes: new Uint8Array([9]) });
      expect(reply).toEqual({ status: "available", data: { handoff: "browser-download" } });
      expect(clicked[0]?.download).toBe("a.velm");
      expect((create.mock.calls[0]![0] as Blob).type).toBe("application/octet-stream");
      expect(revoke).not.toHaveBeenCalled();
      vi.advanceTimersByTime(1000);
      expect(revoke).toHaveBeenCalledWith("blob:x");
    } finally {
      vi.useRealTimers();
    }
  });

  it("answers unavailable without bytes and failed when the download cannot start", async () => {
    const shell = createBrowserShell();
    expect(await shell.saveOriginal({ name: "a", bytes: [1, 2] })).toEqual({ status: "unavailable" });
    expect(await shell.saveOriginal(null)).toEqual({ status: "unavailable" });
    vi.spyOn(URL, "createObjectURL").mockImplementation(() => {
      throw new Error("no");
    });
    expect(await shell.saveOriginal({ name: "a", bytes: new Uint8Array(1) })).toMatchObject({
      status: "failed",
      error: { code: "reader.save-failed" },
    });
  });
});

describe("theme", () => {
  it("flips the theme and the theme colour", () => {
    document.head.innerHTML = '<meta id="themeColor" name="theme-color" content="">';
    document.documentElement.dataset["theme"] = "light";
    const shell = createBrowserShell();
    shell.theme.toggle();
    expect(document.documentElement.dataset["theme"]).toBe("dark");
    expect(document.getElementById("themeColor")?.getAttribute("content")).toBe("#111214");
    shell.theme.toggle();
    expect(document.documentElement.dataset["theme"]).toBe("light");
    expect(document.getElementById("themeColor")?.getAttribute("content")).toBe("#ffffff");
  });
});

describe("navigation", () => {
  it("offers the bounded history adapter over the page's history", () => {
    history.replaceState({ mark: 1 }, "", "#page=file&asset=doc");
    const navigation = createBrowserShell().navigation;
    expect(navigation.read()).toEqual({ hash: "#page=file&asset=doc", state: { mark: 1 } });
  });
});
