// Small pieces the reader's controllers share: the view guard, a tab's opened
// document and its asset id, and the reply for a call the reader cannot answer.

import type { Reply } from "../session/read-session";
import type { ReaderGuard, Tab, ViewKind } from "./controller-types";

function unavailable(): Reply {
  return { status: "unavailable", data: null };
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function openedOf(tab: Tab | null | undefined): Record<string, unknown> | null {
  const opened = tab?.session.snapshot().opened ?? null;
  return isRecord(opened) ? opened : null;
}

function assetIdOf(tab: Tab | null | undefined): string | null {
  const asset = openedOf(tab)?.["asset"];
  return isRecord(asset) && typeof asset["id"] === "string" ? asset["id"] : null;
}

// `entered` hears of every view change once the guard has taken it.
function createReaderGuard(entered?: (view: ViewKind) => void): ReaderGuard {
  let mounted = true;
  let view: ViewKind = "reading";
  let viewGeneration = 0;
  let drawGeneration = 0;
  let reads = new AbortController();
  return {
    get mounted() {
      return mounted;
    },
    get view() {
      return view;
    },
    get viewGeneration() {
      return viewGeneration;
    },
    get drawGeneration() {
      return drawGeneration;
    },
    get readSignal() {
      return reads.signal;
    },
    enterView(next) {
      view = next;
      viewGeneration += 1;
      drawGeneration += 1;
      entered?.(next);
    },
    beginDraw() {
      reads.abort();
      reads = new AbortController();
      drawGeneration += 1;
      return { draw: drawGeneration, signal: reads.signal };
    },
    bumpDraw() {
      drawGeneration += 1;
      return drawGeneration;
    },
    abortReads() {
      reads.abort();
    },
    unmount() {
      mounted = false;
      drawGeneration += 1;
      reads.abort();
    },
  };
}

export { assetIdOf, createReaderGuard, isRecord, openedOf, unavailable };
