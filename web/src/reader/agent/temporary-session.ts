// A document picked only to compare with: the native open dialog chooses the
// file, a read session of its own opens it, and the visual diff closes that
// session when it is done with it. Nothing of it reaches the tabs.

import type { DiffReadSession } from "./semantic-diff-session";
import type { TemporarySession } from "./semantic-diff-dialog";

interface PickingShell {
  pickFiles?(): Promise<{ readonly status: string; readonly data?: unknown }>;
}

interface OpeningSession extends DiffReadSession {
  open(file: unknown, context?: { permission?: string }): Promise<{ readonly status: string }>;
  close(): Promise<unknown>;
}

/**
 * The first picked file in a session of its own; null when the person picked
 * nothing. A file that does not open rejects, after its session is closed.
 */
async function pickTemporarySession(shell: PickingShell, newSession: () => OpeningSession): Promise<TemporarySession | null> {
  if (typeof shell.pickFiles !== "function") return null;
  const picked = await shell.pickFiles();
  if (picked.status === "cancelled") return null;
  const data = picked.data as { files?: unknown } | undefined;
  const files = picked.status === "available" && Array.isArray(data?.files) ? data.files : [];
  if (files.length === 0) {
    if (picked.status === "available") return null;
    throw new Error("picker-failed");
  }
  const session = newSession();
  const opened = await session.open(files[0], { permission: "explicit-file-selection" }).catch(() => ({ status: "failed" }));
  if (opened.status !== "available") {
    await session.close().catch(() => undefined);
    throw new Error("open-failed");
  }
  return { session, close: () => session.close() };
}

export { pickTemporarySession };
export type { OpeningSession, PickingShell };
