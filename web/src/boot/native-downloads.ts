// Saving a file the page made. The page hands a blob to a hidden download
// link; the desktop shell catches the download, asks where to save it and
// reports back through the "velm://download" event, so the page says
// "saved" only once the file is on disk.

import type { ShellEvent } from "./bridge";

type Listen = (event: string, handler: (event: ShellEvent) => void) => () => void;

type DownloadOutcome = "saved" | "cancelled" | "failed";

interface DownloadOptions {
  readonly listen: Listen;
  readonly document: Document;
  // How long the shell may take to take the download up (default 5 s); the
  // save dialog itself may stay open as long as the person needs.
  readonly startTimeoutMs?: number;
}

const DOWNLOAD_EVENT = "velm://download";
const ENDINGS = new Set<string>(["saved", "cancelled", "failed"]);

function record(value: unknown): Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

function clickDownloadLink(doc: Document, url: string, name: string): void {
  const link = doc.createElement("a");
  link.href = url;
  link.download = name;
  link.hidden = true;
  doc.body.append(link);
  link.click();
  link.remove();
}

function saveThroughShell(blob: Blob, name: string, options: DownloadOptions): Promise<DownloadOutcome> {
  let url: string;
  try {
    url = URL.createObjectURL(blob);
  } catch {
    return Promise.resolve("failed");
  }
  return new Promise<DownloadOutcome>((resolve) => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    let stop: () => void = () => undefined;
    const end = (outcome: DownloadOutcome): void => {
      if (timer !== undefined) clearTimeout(timer);
      stop();
      URL.revokeObjectURL(url);
      resolve(outcome);
    };
    stop = options.listen(DOWNLOAD_EVENT, (event) => {
      const payload = record(event.payload);
      if (payload["url"] !== url) return;
      const state = payload["state"];
      if (state === "started") {
        if (timer !== undefined) clearTimeout(timer);
        timer = undefined;
      } else if (typeof state === "string" && ENDINGS.has(state)) {
        end(state as DownloadOutcome);
      }
    });
    timer = setTimeout(() => end("failed"), options.startTimeoutMs ?? 5000);
    try {
      clickDownloadLink(options.document, url, name);
    } catch {
      end("failed");
    }
  });
}

export { saveThroughShell, clickDownloadLink, DOWNLOAD_EVENT };
export type { DownloadOutcome, DownloadOptions, Listen };
