// The native shell: the reader's way to native commands. It copies the page
// shell and replaces or adds the members that need the desktop. Every member
// answers a reply record and never throws: a disposed shell answers
// "cancelled" without invoking anything, a reply that lands after dispose is
// replaced by "cancelled", and a rejected call becomes the member's fallback.

import { saveThroughShell, type DownloadOutcome, type Listen } from "./native-downloads";

type Invoke = (command: string, args?: Record<string, unknown>) => Promise<unknown>;

interface Reply {
  readonly status: string;
  readonly data?: unknown;
  readonly error?: { readonly code: string; readonly message?: string; readonly [key: string]: unknown };
  readonly [key: string]: unknown;
}

interface ShellReadSource {
  saveOriginal?(exported: unknown): Promise<unknown>;
  getLocalPath?(sessionId: string): Promise<unknown>;
  recordLocalAsset?(sessionId: unknown, details?: { readonly sampleSlug?: unknown; readonly title?: unknown }): Promise<unknown>;
}

interface NativeShellOptions {
  readonly baseShell: object;
  readonly invoke: Invoke;
  readonly readSource: ShellReadSource;
  // The shell's events; without them files the page makes cannot be saved
  // through the native save dialog.
  readonly listen?: Listen;
  readonly document?: Document;
}

interface AgentConfigRequest {
  readonly agentId: string;
  readonly assetPaths: readonly string[];
  readonly serverName?: string;
  readonly expectedAfterSha256?: string;
}

interface NativeShell {
  readonly [member: string]: unknown;
  pickFiles(): Promise<Reply>;
  saveOriginal(exported: unknown): Promise<Reply>;
  getSessionLocalPath(sessionId: unknown): Promise<Reply>;
  openOfficialWebsite(language: unknown): Promise<Reply>;
  readonly agentConfig: {
    preview(request: AgentConfigRequest): Promise<Reply>;
    apply(request: AgentConfigRequest): Promise<Reply>;
  };
  readonly llmSecrets: {
    get(): Promise<Reply>;
    set(key: string): Promise<Reply>;
    clear(): Promise<Reply>;
  };
  readonly updates: {
    getInfo(): Promise<Reply>;
    check(options?: { readonly force?: boolean }): Promise<Reply>;
    openDownload(target: unknown, language: unknown): Promise<Reply>;
    installAndRelaunch(): Promise<Reply>;
  };
  readonly localAssets: {
    // Each list member answers the new list, or null when the call failed.
    list(): Promise<unknown[] | null>;
    recordOpen(input: { readonly sessionId?: unknown; readonly sampleSlug?: unknown; readonly title?: unknown }): Promise<unknown[] | null>;
    openItem(itemId: unknown): Promise<Reply>;
    removeItem(itemId: unknown): Promise<unknown[] | null>;
  };
  readonly library: {
    listCatalog(): Promise<Reply>;
    listBundledCatalog(): Promise<Reply>;
    downloadAsset(workSlug: unknown, lang?: unknown): Promise<Reply>;
    openAsset(workSlug: unknown, lang?: unknown): Promise<Reply>;
    saveAsset(workSlug: unknown, lang?: unknown): Promise<Reply>;
    openOfficialWhitepaper(lang?: unknown): Promise<Reply>;
    syncOfficialWhitepaper(lang?: unknown): Promise<Reply>;
  };
  readonly hub: {
    fetchIndex(): Promise<Reply>;
    downloadVerified(request: HubDownloadRequest): Promise<Reply>;
  };
  openHubWebsite(): Promise<Reply>;
  // Saves a file the page made where the person chooses; present only with the shell's events.
  readonly downloads?: {
    save(blob: Blob, fileName: string): Promise<DownloadOutcome>;
  };
  dispose(): void;
}

interface HubDownloadRequest {
  readonly url?: unknown;
  readonly fallbackUrl?: unknown;
  readonly fileName?: unknown;
  readonly expectedSha256?: unknown;
  readonly mode?: unknown;
}

const CANCELLED: Reply = Object.freeze({ status: "cancelled" });
const UNAVAILABLE: Reply = Object.freeze({ status: "unavailable" });
const DOWNLOAD_TARGETS = new Set(["installer", "mirror", "page", "domestic"]);

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function isReply(value: unknown): value is Reply {
  return isRecord(value) && typeof value["status"] === "string";
}

function failure(code: string, message?: string): Reply {
  return { status: "failed", error: message === undefined ? { code } : { code, message } };
}

const pickerFailed = (): Reply => failure("reader.native-picker-failed", "原生文件选取未完成。");
const linkUnavailable = (): Reply => failure("reader.external-link-unavailable");
const agentFailed = (): Reply => failure("agent_config.io_failed");
const installFailed = (): Reply => failure("reader.update.install-failed");
const fileUnavailable = (): Reply => failure("reader.native-file-unavailable");
const catalogUnavailable = (): Reply => failure("reader.library.catalog-unavailable");
const downloadFailed = (): Reply => failure("reader.library.download-failed");
const openFailed = (): Reply => failure("reader.library.open-failed");
const saveFailed = (): Reply => failure("reader.native-save-failed");
const hubOffline = (): Reply => failure("reader.hub.offline");

function nonEmptyText(value: unknown): value is string {
  return typeof value === "string" && value !== "";
}

/** The bookshelf list of an "available" reply; any other answer is an empty list. */
/** The list of an "available" reply; null for any other answer, so a failure never reads as an empty list. */
function itemsOf(raw: unknown): unknown[] | null {
  if (!isReply(raw) || raw.status !== "available" || !isRecord(raw.data)) return null;
  const items = raw.data["items"];
  return Array.isArray(items) ? items : null;
}

/** The opened file of an "available" reply reduced to its name and selection id. */
function openedFile(raw: Reply): { name: unknown; selectionId: unknown } | null {
  if (raw.status !== "available" || !isRecord(raw.data) || !isRecord(raw.data["file"])) return null;
  const file = raw.data["file"];
  return { name: file["name"], selectionId: file["selectionId"] };
}

/** `extra` names data members carried over next to the file; `items` only when it is a list. */
function shapeOpened(fallback: () => Reply, extra: readonly string[] = []) {
  return (raw: unknown): Reply => {
    if (!isReply(raw)) return fallback();
    const file = openedFile(raw);
    if (file === null) return raw;
    const data = raw.data as Record<string, unknown>;
    const shaped: Record<string, unknown> = { file };
    for (const key of extra) {
      if (key === "items") {
        if (Array.isArray(data["items"])) shaped["items"] = data["items"];
      } else {
        shaped[key] = data[key];
      }
    }
    return { status: "available", data: shaped };
  };
}

function interfaceLanguage(language: unknown): "en" | "zh" {
  return language === "en" ? "en" : "zh";
}

function createNativeShell(options: NativeShellOptions): NativeShell {
  const { baseShell, invoke, readSource } = options;
  let disposed = false;
  let picking = false;

  /**
   * Invokes a command under the common rules; `shape` turns the raw answer
   * into the member's reply, `fallback` stands for a rejected call.
   */
  const call = async (
    command: string,
    args: Record<string, unknown> | undefined,
    fallback: () => Reply,
    shape: (raw: unknown) => Reply,
  ): Promise<Reply> => {
    if (disposed) return CANCELLED;
    let raw: unknown;
    try {
      raw = await invoke(command, args);
    } catch {
      return disposed ? CANCELLED : fallback();
    }
    return disposed ? CANCELLED : shape(raw);
  };

  /** Passes a well-formed reply on and turns anything else into the fallback. */
  const passOn =
    (fallback: () => Reply) =>
    (raw: unknown): Reply =>
      isReply(raw) ? raw : fallback();

  const opened =
    (fallback: () => Reply) =>
    (raw: unknown): Reply =>
      isRecord(raw) && raw["opened"] === true ? { status: "available" } : fallback();

  const pickFiles = async (): Promise<Reply> => {
    if (disposed || picking) return CANCELLED;
    picking = true;
    try {
      return await call("pick_files", undefined, pickerFailed, (raw) => {
        if (!isReply(raw)) return pickerFailed();
        if (raw.status !== "available") return raw;
        const data = isRecord(raw.data) ? raw.data : {};
        const files = Array.isArray(data["files"]) ? data["files"].filter(isRecord) : [];
        return { ...raw, data: { ...data, files: files.map((file) => ({ name: file["name"], selectionId: file["selectionId"] })) } };
      });
    } finally {
      picking = false;
    }
  };

  const saveOriginal = async (exported: unknown): Promise<Reply> => {
    if (disposed) return CANCELLED;
    if (typeof readSource.saveOriginal !== "function") return UNAVAILABLE;
    let answer: unknown;
    try {
      answer = await readSource.saveOriginal(exported);
    } catch {
      answer = UNAVAILABLE;
    }
    if (disposed) return CANCELLED;
    return isReply(answer) ? answer : UNAVAILABLE;
  };

  const getSessionLocalPath = async (sessionId: unknown): Promise<Reply> => {
    if (disposed || typeof sessionId !== "string" || sessionId === "") return UNAVAILABLE;
    if (typeof readSource.getLocalPath !== "function") return UNAVAILABLE;
    let answer: unknown;
    try {
      answer = await readSource.getLocalPath(sessionId);
    } catch {
      return UNAVAILABLE;
    }
    if (disposed || !isReply(answer) || answer.status !== "available" || !isRecord(answer.data)) return UNAVAILABLE;
    const { path, fileName, isLocalFile } = answer.data;
    return { status: "available", data: { path, fileName, isLocalFile } };
  };

  const openOfficialWebsite = (language: unknown): Promise<Reply> =>
    call("account_open_website", { language: interfaceLanguage(language) }, linkUnavailable, opened(linkUnavailable));

  const agentArgs = (request: AgentConfigRequest, withDigest: boolean): Record<string, unknown> => {
    const args: Record<string, unknown> = { agentId: request.agentId, assetPaths: request.assetPaths };
    if (withDigest) args["expectedAfterSha256"] = String(request.expectedAfterSha256).trim();
    if (typeof request.serverName === "string" && request.serverName.trim() !== "") args["serverName"] = request.serverName.trim();
    return args;
  };

  /** The request's own checks: a host id, at least one path and, to apply, the previewed digest. */
  const agentRequestUsable = (request: AgentConfigRequest, withDigest: boolean): boolean =>
    isRecord(request) &&
    nonEmptyText(request.agentId) &&
    Array.isArray(request.assetPaths) &&
    request.assetPaths.length > 0 &&
    (!withDigest || (typeof request.expectedAfterSha256 === "string" && request.expectedAfterSha256.trim() !== ""));

  /** A reply with no content (null, an empty record) counts as a failed call. */
  const agentReply = (raw: unknown): Reply =>
    isReply(raw) ? raw : agentFailed();

  const agentCall = (command: string, request: AgentConfigRequest, withDigest: boolean): Promise<Reply> =>
    disposed
      ? Promise.resolve(CANCELLED)
      : agentRequestUsable(request, withDigest)
        ? call(command, agentArgs(request, withDigest), agentFailed, agentReply)
        : Promise.resolve(UNAVAILABLE);

  const agentConfig = Object.freeze({
    preview: (request: AgentConfigRequest) => agentCall("preview_local_agent_config", request, false),
    apply: (request: AgentConfigRequest) => agentCall("apply_local_agent_config", request, true),
  });

  const secretUnavailable = (): Reply => UNAVAILABLE;
  const llmSecrets = Object.freeze({
    get: () => call("llm_key_get", undefined, secretUnavailable, passOn(secretUnavailable)),
    set: (key: string) => call("llm_key_set", { key }, secretUnavailable, passOn(secretUnavailable)),
    clear: () => call("llm_key_clear", undefined, secretUnavailable, passOn(secretUnavailable)),
  });

  const updates = Object.freeze({
    getInfo: () =>
      call("reader_app_info", undefined, () => UNAVAILABLE, (raw) =>
        isReply(raw) && raw.status === "available" ? raw : UNAVAILABLE),
    check: (checkOptions: { readonly force?: boolean } = {}) =>
      call("check_for_updates", checkOptions.force === true ? { force: true } : undefined, () => UNAVAILABLE, (raw) =>
        isReply(raw) && raw.data !== undefined ? raw : UNAVAILABLE),
    openDownload: (target: unknown, language: unknown) =>
      call(
        "open_update_download",
        {
          target: typeof target === "string" && DOWNLOAD_TARGETS.has(target) ? target : "installer",
          language: interfaceLanguage(language),
        },
        linkUnavailable,
        opened(linkUnavailable),
      ),
    installAndRelaunch: () =>
      call("install_update_and_relaunch", undefined, installFailed, (raw) => (isRecord(raw) ? (raw as Reply) : installFailed())),
  });

  // The bookshelf members answer lists, and a reply that lands after dispose
  // is passed on like any other.
  const shelfList = async (command: string, args: Record<string, unknown> | undefined): Promise<unknown[] | null> => {
    if (disposed) return null;
    try {
      return itemsOf(await invoke(command, args));
    } catch {
      return null;
    }
  };

  const localAssets = Object.freeze({
    list: () => shelfList("list_local_assets", undefined),
    recordOpen: async (input: { readonly sessionId?: unknown; readonly sampleSlug?: unknown; readonly title?: unknown }) => {
      if (disposed || typeof readSource.recordLocalAsset !== "function") return null;
      try {
        return itemsOf(await readSource.recordLocalAsset(input.sessionId, { sampleSlug: input.sampleSlug, title: input.title }));
      } catch {
        return null;
      }
    },
    openItem: async (itemId: unknown): Promise<Reply> => {
      if (disposed || !nonEmptyText(itemId)) return UNAVAILABLE;
      let raw: unknown;
      try {
        raw = await invoke("open_local_asset_item", { itemId });
      } catch {
        return fileUnavailable();
      }
      return shapeOpened(() => ({ status: "failed" }))(raw);
    },
    removeItem: (itemId: unknown) =>
      nonEmptyText(itemId) ? shelfList("remove_local_asset_item", { itemId }) : Promise.resolve(null),
  });

  const catalogReply = (raw: unknown): Reply => {
    if (!isReply(raw)) return catalogUnavailable();
    if (raw.status === "available" && isRecord(raw.data) && raw.data["catalog"] !== undefined) {
      return { status: "available", data: { catalog: raw.data["catalog"] } };
    }
    return raw;
  };

  /** A library member taking a work slug and a language: both must be non-empty texts. */
  const workCall = (command: string, fallback: () => Reply, shape: (raw: unknown) => Reply) =>
    (workSlug: unknown, lang: unknown = "zh-CN"): Promise<Reply> => {
      if (disposed || !nonEmptyText(workSlug) || !nonEmptyText(lang)) return Promise.resolve(UNAVAILABLE);
      return call(command, { workSlug, lang }, fallback, shape);
    };

  /** A library member taking a language only. */
  const langCall = (command: string, fallback: () => Reply, shape: (raw: unknown) => Reply) =>
    (lang: unknown = "zh-CN"): Promise<Reply> => {
      if (disposed || !nonEmptyText(lang)) return Promise.resolve(UNAVAILABLE);
      return call(command, { lang }, fallback, shape);
    };

  const library = Object.freeze({
    listCatalog: () => call("fetch_library_catalog", undefined, catalogUnavailable, catalogReply),
    listBundledCatalog: () => call("fetch_library_catalog", { bundledOnly: true }, catalogUnavailable, catalogReply),
    downloadAsset: workCall("download_library_asset", downloadFailed, passOn(downloadFailed)),
    openAsset: workCall("open_library_asset", openFailed, shapeOpened(openFailed, ["items"])),
    saveAsset: workCall("save_library_asset", saveFailed, passOn(saveFailed)),
    openOfficialWhitepaper: langCall("open_official_whitepaper", openFailed, shapeOpened(openFailed, ["version", "source", "items"])),
    syncOfficialWhitepaper: langCall("sync_official_whitepaper", downloadFailed, passOn(downloadFailed)),
  });

  const hub = Object.freeze({
    fetchIndex: () =>
      call("fetch_hub_index", undefined, hubOffline, (raw) => {
        if (!isReply(raw)) return hubOffline();
        if (raw.status === "available" && isRecord(raw.data) && raw.data["index"] !== undefined) {
          return { status: "available", data: { index: raw.data["index"] } };
        }
        return raw;
      }),
    downloadVerified: (request: HubDownloadRequest): Promise<Reply> => {
      if (disposed || !isRecord(request)) return Promise.resolve(UNAVAILABLE);
      const { url, fallbackUrl, fileName, expectedSha256 } = request;
      if (!nonEmptyText(url) || !nonEmptyText(fileName) || !nonEmptyText(expectedSha256)) return Promise.resolve(UNAVAILABLE);
      const mode = request.mode === "save" ? "save" : "open";
      const args = { url, fallbackUrl: nonEmptyText(fallbackUrl) ? fallbackUrl : null, fileName, expectedSha256, mode };
      return call("download_hub_asset_verified", args, hubOffline, (raw) => {
        if (!isReply(raw)) return hubOffline();
        if (mode === "save") return raw;
        return shapeOpened(hubOffline, ["sha256", "bytes"])(raw);
      });
    },
  });

  const listen = options.listen;
  const page = options.document;
  const saveDownload = (blob: Blob, fileName: string): Promise<DownloadOutcome> =>
    disposed || !listen || !page ? Promise.resolve("cancelled") : saveThroughShell(blob, fileName, { listen, document: page });

  const openHubWebsite = (): Promise<Reply> =>
    call("open_hub_website", undefined, linkUnavailable, opened(linkUnavailable));

  return Object.freeze({
    ...baseShell,
    pickFiles,
    saveOriginal,
    getSessionLocalPath,
    openOfficialWebsite,
    agentConfig,
    llmSecrets,
    updates,
    localAssets,
    library,
    hub,
    openHubWebsite,
    ...(options.listen && options.document ? { downloads: Object.freeze({ save: saveDownload }) } : {}),
    dispose: (): void => {
      disposed = true;
    },
  });
}

export { createNativeShell };
export type { NativeShell, NativeShellOptions, ShellReadSource, Reply, Invoke, AgentConfigRequest, HubDownloadRequest };
