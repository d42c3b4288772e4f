// The native shell: the reader's way to native commands. It copies the page
// shell and replaces or adds the members that need the desktop. Every member
// answers a reply record and never throws: a disposed shell answers
// "cancelled" without invoking anything, a reply that lands after dispose is
// replaced by "cancelled", and a rejected call becomes the member's fallback.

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
}

interface NativeShellOptions {
  readonly baseShell: object;
  readonly invoke: Invoke;
  readonly readSource: ShellReadSource;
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
  dispose(): void;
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
    if (withDigest) args["expectedAfterSha256"] = request.expectedAfterSha256;
    if (typeof request.serverName === "string" && request.serverName.trim() !== "") args["serverName"] = request.serverName;
    return args;
  };

  const agentConfig = Object.freeze({
    preview: (request: AgentConfigRequest) =>
      call("preview_local_agent_config", agentArgs(request, false), agentFailed, passOn(agentFailed)),
    apply: (request: AgentConfigRequest) =>
      call("apply_local_agent_config", agentArgs(request, true), agentFailed, passOn(agentFailed)),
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

  return Object.freeze({
    ...baseShell,
    pickFiles,
    saveOriginal,
    getSessionLocalPath,
    openOfficialWebsite,
    agentConfig,
    llmSecrets,
    updates,
    dispose: (): void => {
      disposed = true;
    },
  });
}

export { createNativeShell };
export type { NativeShell, NativeShellOptions, ShellReadSource, Reply, Invoke, AgentConfigRequest };
