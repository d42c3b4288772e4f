// A scripted read source and a mounted reader for the controller tests. Each
// document is named by its file name; its open can be held back to let a test
// act while the open is in flight.

import { vi } from "vitest";
import { mountReader, type MountOptions, type ReaderShell } from "../../src/reader/shell/controller";
import { createTranslator } from "../../src/reader/settings/i18n";
import type { Reply, SessionReadSource } from "../../src/reader/session/read-session";

interface Doc {
  readonly id: string;
  readonly title: string;
  readonly sha256: string;
  readonly judgments?: readonly string[];
}

interface Deferred<T> {
  readonly promise: Promise<T>;
  resolve(value: T): void;
}

function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

function createSource(docs: Record<string, Doc | Reply>) {
  let counter = 0;
  const held = new Map<string, Deferred<void>>();
  const closed: string[] = [];
  const opened: string[] = [];
  const exported = { handle: "export-1" };
  const source = {
    open: vi.fn(async (file: unknown): Promise<Reply> => {
      const name = String((file as { name?: unknown }).name);
      opened.push(name);
      const gate = held.get(name);
      if (gate) await gate.promise;
      const doc = docs[name];
      if (doc === undefined) return { status: "failed", error: { code: "reader.test", message: "找不到文件" } };
      if ("status" in doc) return doc;
      counter += 1;
      const judgments = doc.judgments ?? ["q1", "q2"];
      return {
        status: "available",
        data: {
          sessionId: `s${counter}-${name}`,
          asset: {
            id: doc.id,
            title: doc.title,
            file: { name, sha256: doc.sha256 },
            catalog: judgments.map((id) => ({ id, question: `Question ${id}` })),
          },
        },
      };
    }),
    close: vi.fn(async (sessionId: string): Promise<Reply> => {
      closed.push(sessionId);
      return { status: "available" };
    }),
    select: vi.fn(async (_sessionId: string, judgmentId: string): Promise<Reply> => ({
      status: "available",
      data: { id: judgmentId, question: `Question ${judgmentId}` },
    })),
    readAsset: vi.fn(async (): Promise<Reply> => ({ status: "available", data: { kind: "whole" } })),
    expand: vi.fn(async (): Promise<Reply> => ({ status: "available", data: { body: { kind: "text", text: "x" } } })),
    catalog: vi.fn(async (): Promise<Reply> => ({ status: "available", data: [] })),
    exportOriginal: vi.fn(async (): Promise<Reply> => ({ status: "available", data: exported })),
  } satisfies SessionReadSource;

  /** Holds the open of `name` until the returned function is called. */
  function hold(name: string): () => void {
    const gate = deferred<void>();
    held.set(name, gate);
    return () => gate.resolve();
  }

  return { source, closed, opened, exported, hold };
}

const SHA_A = "a".repeat(64);
const SHA_B = "b".repeat(64);
const SHA_C = "c".repeat(64);

const DOCS: Record<string, Doc | Reply> = {
  "a.velm": { id: "asset-a", title: "Alpha", sha256: SHA_A },
  "b.velm": { id: "asset-b", title: "Beta", sha256: SHA_B },
  "c.velm": { id: "asset-c", title: "Gamma", sha256: SHA_C },
  // The same bytes as a.velm under another name, with a differently written digest.
  "a-copy.velm": { id: "asset-a", title: "Alpha again", sha256: `  ${SHA_A.toUpperCase()} ` },
};

// Readers of earlier tests are unmounted so that their document-wide
// listeners do not answer this test's keys.
const live: { unmount(): Promise<void> }[] = [];

async function mount(overrides: Partial<MountOptions> = {}, docs: Record<string, Doc | Reply> = DOCS) {
  for (const reader of live.splice(0)) await reader.unmount();
  document.body.innerHTML = "";
  window.history.replaceState(null, "", "/");
  const container = document.createElement("div");
  document.body.appendChild(container);
  const fake = createSource(docs);
  let language: "zh" | "en" = "zh";
  const shell: ReaderShell = {
    pickFiles: vi.fn(async (): Promise<Reply> => ({ status: "cancelled" })),
    saveOriginal: vi.fn(async (): Promise<Reply> => ({ status: "available", data: { handoff: "test" } })),
  };
  const controller = await mountReader(container, {
    readSource: fake.source,
    shell,
    matchMedia: () => ({ matches: false }),
    translator: createTranslator(() => language),
    ...overrides,
  });
  live.push(controller);
  const status = () => container.querySelector("#readerStatus")?.textContent ?? "";
  const tabTitles = () => [...container.querySelectorAll("#tabList [data-tab]")].map((tab) => tab.textContent?.slice(1));
  const activeTitle = () => container.querySelector('#tabList [aria-selected="true"]')?.textContent?.slice(1) ?? null;
  const setLanguage = (next: "zh" | "en") => {
    language = next;
  };
  return { container, controller, shell, status, tabTitles, activeTitle, setLanguage, ...fake };
}

export { mount, createSource, deferred, DOCS, SHA_A, SHA_B, type Doc };
