// The types the reader's controllers share: what `mountReader` takes and
// answers, the host shell and services it talks to, and a tab.

import type { Translator } from "../settings/i18n";
import type { LlmSecrets } from "../settings/settings";
import type { UpdatesFacet } from "../updates/updates";
import type { SamplesOption } from "./welcome";
import type { ReadSession, Reply, SessionReadSource } from "../session/read-session";
import type { PageId, ReadingState } from "../view-model/state-model";

interface Navigation {
  read(): { hash: string; state: unknown };
  write(route: string, state: unknown, replace?: boolean): void;
  subscribe(listener: () => void): () => void;
}

/** A reply of the host shell. */
interface HostReply {
  readonly status: string;
  readonly data?: unknown;
  readonly error?: { readonly code?: string; readonly message?: string } | null;
}

/** The host facilities the controller uses; every member is optional. */
interface ReaderShell {
  readonly navigation?: Navigation;
  readonly theme?: { toggle(): void };
  pickFiles?(): Promise<HostReply>;
  saveOriginal?(data: unknown): Promise<HostReply>;
  // Facets used by the bookshelf, the free library and the hub explorer.
  readonly localAssets?: object;
  readonly library?: object;
  readonly hub?: object;
  readonly llmSecrets?: LlmSecrets;
  // Used by the agent tools.
  readonly agentConfig?: object;
  getSessionLocalPath?(sessionId: unknown): Promise<unknown>;
  readonly updates?: UpdatesFacet;
}

/**
 * Entry points of the neighbouring services (account view, agent dialogs,
 * update notice, free library, hub explorer, bookshelf). Each is optional;
 * an absent one leaves its control without effect.
 */
interface ReaderServices {
  // Opens the account view; the host's returnToReading leaves it again.
  enterAccount?(host: { returnToReading(): Promise<void> }): void;
  showAccount?(): void;
  applyAccountMode?(container: Element, mode: string): void;
  cancelAccountJob?(): void;
  openAgentConnectDialog?(): void;
  openHealthCheckDialog?(): void;
  openVisualDiffDialog?(): void;
  cleanupDiffTempResources?(): Promise<unknown>;
  syncAgentConnectChrome?(): void;
  loadUpdateInfo?(): unknown;
  runUpdateCheck?(options: { silent: boolean }): unknown;
  syncUpdateUI?(): void;
  triggerPrimaryUpdateAction?(): unknown;
  openUpdateDownloadAction?(target: string): unknown;
  skipCurrentUpdate?(): void;
  dismissUpdateNotice?(): void;
  openOfficialWebsite?(): void;
}

type MatchMedia = (query: string) => {
  matches: boolean;
  addEventListener?(type: "change", listener: () => void, options?: AddEventListenerOptions): void;
};

interface MountOptions {
  // Checked at mount: a record whose members are the read source's calls.
  readonly readSource: unknown;
  readonly shell?: ReaderShell;
  readonly initialViewState?: unknown;
  readonly account?: unknown;
  readonly accountMode?: string;
  readonly translationMode?: string;
  readonly samples?: SamplesOption | null;
  readonly initialFiles?: readonly unknown[];
  // Seams for tests and hosts without the usual globals.
  readonly translator?: Translator;
  readonly matchMedia?: MatchMedia | null;
  readonly createSession?: (source: SessionReadSource) => ReadSession;
  readonly randomId?: () => string;
  readonly setTimer?: (run: () => void, ms: number) => unknown;
  readonly clearTimer?: (handle: unknown) => void;
  readonly services?: ReaderServices;
  // The markup of an asset or judgment page's content, from the reading pages.
  readonly renderPage?: (input: PageInput) => string | undefined;
}

interface PageInput {
  readonly page: PageId;
  readonly opened: Record<string, unknown>;
  readonly current: Record<string, unknown> | null;
  readonly whole: Record<string, unknown> | null;
  readonly state: ReadingState;
  readonly compact: boolean;
}

interface OpenInput {
  readonly name?: unknown;
  readonly selectionId?: unknown;
  readonly sampleSlug?: unknown;
}

interface PagePosition {
  readonly scrollY: number;
  readonly issueScrollY: number;
  readonly issueFirstId: string | null;
  readonly issueQuery: string;
}

/** One opened document: its reading session and where the reader was on each page. */
interface Tab {
  readonly id: string;
  title: string;
  readonly session: ReadSession;
  lastAssetPage: PageId;
  readonly pagePositions: Map<string, PagePosition>;
  sampleSlug?: string;
  openedSha256: string;
  presentedJudgmentId: string | null;
}

type ViewKind = "reading" | "free-library" | "account";

/**
 * The current view and the generations every awaited step checks: a view
 * change moves both on, a drawing moves the draw generation on and aborts the
 * reads of the previous one.
 */
interface ReaderGuard {
  readonly mounted: boolean;
  readonly view: ViewKind;
  readonly viewGeneration: number;
  readonly drawGeneration: number;
  /** The signal of the current drawing's reads. */
  readonly readSignal: AbortSignal;
  enterView(next: ViewKind): void;
  /** A new drawing with its own reads: answers its generation and signal. */
  beginDraw(): { readonly draw: number; readonly signal: AbortSignal };
  /** A drawing in place, without reads: answers its generation. */
  bumpDraw(): number;
  abortReads(): void;
  unmount(): void;
}

/** What a drawing of a tab started in; a result that comes back after either moved is dropped. */
interface DrawToken {
  readonly draw: number;
  readonly generation: number;
  readonly signal: AbortSignal;
}

type FocusIntent = boolean | string;

interface ReaderController {
  open(input: OpenInput, options?: { focus?: boolean }): Promise<Reply | undefined>;
  select(judgmentId: string, options?: { focus?: boolean; captureCurrent?: boolean; renderCurrent?: boolean }): Promise<Reply | undefined>;
  navigate(page: string, options?: { fromHistory?: boolean; state?: unknown; focus?: boolean | string; captureCurrent?: boolean }): Promise<Reply | undefined>;
  close(tabId?: string, options?: { focus?: boolean }): Promise<void>;
  snapshot(): ReturnType<ReadSession["snapshot"]> | undefined;
  getViewState(): ReadingState | undefined;
  restoreViewState(input: unknown): Promise<Reply>;
  notifyOpenError(payload: unknown): void;
  unmount(): Promise<void>;
  dispose(): Promise<void>;
}

export type {
  DrawToken,
  FocusIntent,
  HostReply,
  MatchMedia,
  MountOptions,
  Navigation,
  OpenInput,
  PageInput,
  PagePosition,
  ReaderController,
  ReaderGuard,
  ReaderServices,
  ReaderShell,
  Tab,
  ViewKind,
};
