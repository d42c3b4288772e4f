// The page-only shell: what the reader can do without the desktop shell. Files
// come from a hidden file input and originals leave as browser downloads.
import { createBrowserNavigation, type BrowserNavigation } from "./history";
import { t } from "../settings/i18n";

interface ShellReply {
  readonly status: string;
  readonly data?: unknown;
  readonly error?: { readonly code: string; readonly message?: string };
}

interface PickedFile {
  readonly name: string;
  readonly bytes: Uint8Array;
}

interface BrowserShellOptions {
  readonly fileBytes?: number;
  readonly container?: HTMLElement;
}

interface BrowserShell {
  readonly navigation: BrowserNavigation;
  readonly theme: { toggle(): void };
  pickFiles(): Promise<ShellReply>;
  saveOriginal(file: unknown): Promise<ShellReply>;
}

/** The largest document the reader reads: 16 MiB. */
const MAX_READER_FILE_BYTES = 16 * 1024 * 1024;

const THEME_COLORS = Object.freeze({ dark: "#111214", light: "#ffffff" });
const URL_LIFETIME_MS = 1000;

function failed(code: string, message: string): ShellReply {
  return { status: "failed", error: { code, message: t(message) } };
}

function filePicker(container: HTMLElement): HTMLInputElement {
  const existing = container.querySelector<HTMLInputElement>("#filePicker");
  if (existing !== null) return existing;
  const input = container.ownerDocument.createElement("input");
  input.type = "file";
  input.id = "filePicker";
  input.accept = ".velm";
  input.hidden = true;
  container.appendChild(input);
  return input;
}

/** Waits for the input's choice; a closed dialog gives an empty list. */
function chosenFiles(input: HTMLInputElement): Promise<readonly File[]> {
  return new Promise((resolve) => {
    const finish = (): void => {
      input.removeEventListener("change", finish);
      input.removeEventListener("cancel", finish);
      resolve(input.files === null ? [] : [...input.files]);
    };
    input.addEventListener("change", finish);
    input.addEventListener("cancel", finish);
  });
}

function createBrowserShell(options: BrowserShellOptions = {}): BrowserShell {
  const fileBytes = options.fileBytes ?? MAX_READER_FILE_BYTES;
  const container = (): HTMLElement => options.container ?? document.body;

  const pickFiles = async (): Promise<ShellReply> => {
    const input = filePicker(container());
    try {
      const choice = chosenFiles(input);
      input.click();
      const [file] = await choice;
      if (file === undefined) return { status: "cancelled" };
      if (file.size > fileBytes) return failed("reader.file-size-limit", "文件超过 16 MiB 读取限制。");
      try {
        const bytes = new Uint8Array(await file.arrayBuffer());
        const picked: PickedFile = { name: file.name, bytes };
        return { status: "available", data: { files: [picked] } };
      } catch {
        return failed("reader.file-unavailable", "无法取得所选文件。");
      }
    } finally {
      input.value = "";
    }
  };

  const saveOriginal = async (file: unknown): Promise<ShellReply> => {
    const record = typeof file === "object" && file !== null ? (file as { name?: unknown; bytes?: unknown }) : {};
    if (!(record.bytes instanceof Uint8Array)) return { status: "unavailable" };
    try {
      const doc = container().ownerDocument;
      const url = URL.createObjectURL(new Blob([record.bytes as Uint8Array<ArrayBuffer>], { type: "application/octet-stream" }));
      const link = doc.createElement("a");
      link.href = url;
      link.download = typeof record.name === "string" ? record.name : "";
      link.hidden = true;
      doc.body.appendChild(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(url), URL_LIFETIME_MS);
      return { status: "available", data: { handoff: "browser-download" } };
    } catch {
      return failed("reader.save-failed", "无法保存文件。");
    }
  };

  const theme = Object.freeze({
    toggle(): void {
      const doc = container().ownerDocument;
      const root = doc.documentElement;
      const next = root.dataset["theme"] === "dark" ? "light" : "dark";
      root.dataset["theme"] = next;
      doc.getElementById("themeColor")?.setAttribute("content", THEME_COLORS[next]);
    },
  });

  return Object.freeze({ navigation: createBrowserNavigation(), theme, pickFiles, saveOriginal });
}

export { createBrowserShell, MAX_READER_FILE_BYTES };
export type { BrowserShell, BrowserShellOptions, ShellReply, PickedFile };
