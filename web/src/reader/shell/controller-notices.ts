// The reader's one polite status line. A notice replaces the previous one and
// cancels its timer; a temporary notice clears itself after 3 seconds; once
// disposed the line shows nothing more. A waiting notice ("reading…") only
// borrows the line: when its wait ends it gives back the notice it covered
// (a refusal the person has not yet read, say) instead of leaving it blank. Beside it: the text of a failed reply
// and the text of an open-error event.

type Translate = (source: string, values?: Readonly<Record<string, unknown>>) => string;

interface FailureReply {
  readonly status?: unknown;
  readonly error?: { readonly message?: unknown; readonly code?: unknown; readonly attempts?: unknown } | null;
}

interface NoticeOptions {
  readonly line: () => HTMLElement | null;
  readonly setTimer?: (run: () => void, ms: number) => unknown;
  readonly clearTimer?: (handle: unknown) => void;
}

const NOTICE_MS = 3000;

const STATUS_LABELS: Readonly<Record<string, string>> = Object.freeze({
  cancelled: "已取消",
  denied: "无权读取",
  failed: "读取失败",
  unavailable: "不可用",
});

function createNoticeLine(options: NoticeOptions) {
  const setTimer = options.setTimer ?? ((run: () => void, ms: number) => setTimeout(run, ms));
  const clearTimer = options.clearTimer ?? ((handle: unknown) => clearTimeout(handle as ReturnType<typeof setTimeout>));
  let timer: unknown = null;
  let disposed = false;
  // The text this line last wrote ("" once cleared).
  let shown = "";
  // The last notice told to the person that no later notice replaced; a
  // waiting notice may cover it for a while.
  let told: { readonly text: string; readonly temporary: boolean } | null = null;
  // The waiting notice on the line, if any.
  let waiting: object | null = null;

  function stopTimer(): void {
    if (timer !== null) clearTimer(timer);
    timer = null;
  }

  function write(text: string): void {
    shown = text;
    const line = options.line();
    if (line !== null) line.textContent = text;
  }

  function tell(notice: { readonly text: string; readonly temporary: boolean }): void {
    stopTimer();
    write(notice.text);
    if (notice.temporary) {
      timer = setTimer(() => {
        timer = null;
        if (told === notice) told = null;
        if (!disposed) write("");
      }, NOTICE_MS);
    }
  }

  function show(text: string, temporary = false): void {
    if (disposed) return;
    told = { text, temporary };
    waiting = null;
    tell(told);
  }

  // A waiting notice; the returned function ends the wait. While this notice
  // is still the one on the line, ending it brings back the notice it covered
  // (a temporary one for a fresh 3 seconds), else leaves the line empty.
  function hold(text: string): () => void {
    if (disposed) return () => undefined;
    const own = {};
    waiting = own;
    stopTimer();
    write(text);
    return () => {
      if (disposed || waiting !== own) return;
      waiting = null;
      if (told === null) write("");
      else tell(told);
    };
  }

  function clear(): void {
    stopTimer();
    told = null;
    waiting = null;
    if (!disposed) write("");
  }

  // Withdraws the notice `text`: cleared while it shows, and no longer given
  // back by a waiting notice that covers it. A notice that replaced it stays.
  function clearIf(text: string): void {
    if (told?.text === text) told = null;
    if (shown === text && waiting === null) clear();
  }

  function dispose(): void {
    stopTimer();
    disposed = true;
  }

  return Object.freeze({ show, hold, clear, clearIf, dispose });
}

const WITH_CODE = /（诊断代码：[^（）]*）$/;

// The codes a document's read lines refused it with, else the failure's own
// code: what a person can report when no line said why in words.
function refusalCodes(error: NonNullable<FailureReply["error"]>): string {
  const attempts = Array.isArray(error.attempts) ? (error.attempts as unknown[]) : [];
  const codes = attempts.map((attempt) => (typeof attempt === "object" && attempt !== null ? (attempt as Record<string, unknown>)["code"] : null));
  const named = [...new Set(codes.filter((code): code is string => typeof code === "string" && code !== ""))];
  if (named.length > 0) return named.join(",");
  return typeof error.code === "string" ? error.code : "";
}

/**
 * A failed reply's message through the localiser, else its status's display
 * label. A document that no read line accepted keeps its diagnostic code in
 * view even when its message has none.
 */
function failureText(reply: FailureReply | null | undefined, localize: (message: unknown) => string, t: Translate): string {
  const error = reply?.error;
  const message = error?.message;
  if (typeof message === "string" && message !== "") {
    const codes = error !== null && error !== undefined && Array.isArray(error.attempts) && !WITH_CODE.test(message) ? refusalCodes(error) : "";
    return codes === "" ? localize(message) : localize(message) + t("（诊断代码：{code}）", { code: codes });
  }
  const status = typeof reply?.status === "string" ? reply.status : "failed";
  return t(STATUS_LABELS[status] ?? STATUS_LABELS["failed"] ?? "读取失败");
}

interface OpenErrorNames {
  readonly refused: string[];
  readonly unreadable: string[];
}

// The desktop shell sends {code, name?} for the first refused file; a page
// shell may send {rejected: [{name, reason}]}. Both are read into the names
// refused for their type or size and the names that could not be read.
function openErrorNames(payload: Record<string, unknown>): OpenErrorNames {
  const refused: string[] = [];
  const unreadable: string[] = [];
  const add = (reason: unknown, name: unknown): void => {
    if (typeof name !== "string" || name === "") return;
    if (reason === "not-velm" || reason === "too-large" || reason === "unsupported-file") refused.push(name);
    else unreadable.push(name);
  };
  const rejected = payload["rejected"];
  if (Array.isArray(rejected)) {
    for (const entry of rejected) {
      if (typeof entry === "object" && entry !== null) {
        const record = entry as Record<string, unknown>;
        add(record["reason"], record["name"]);
      }
    }
  } else {
    add(payload["code"], payload["name"]);
  }
  return { refused, unreadable };
}

/** The one notice for an open-error payload, or null for an empty payload. */
function openErrorText(payload: unknown, language: string, t: Translate): string | null {
  if (typeof payload !== "object" || payload === null || Object.keys(payload).length === 0) return null;
  const { refused, unreadable } = openErrorNames(payload as Record<string, unknown>);
  const separator = language === "en" ? ", " : "、";
  if (refused.length > 0) return t("仅支持打开 .velm 文件或不超过 16 MiB 的文件（{files}）。", { files: refused.join(separator) });
  if (unreadable.length > 0) return t("部分拖入或打开的文件未能读取：{files}", { files: unreadable.join(separator) });
  // The desktop shell names no file when a .velm file could not be staged (empty, unreadable or gone).
  if ((payload as Record<string, unknown>)["code"] === "read-failed") return t("所选的 .velm 文件未能读取：文件为空、无法访问或已不存在。");
  return t("仅支持打开 .velm 文件。");
}

type NoticeLine = ReturnType<typeof createNoticeLine>;

export { createNoticeLine, failureText, openErrorText, NOTICE_MS, STATUS_LABELS, type NoticeLine, type FailureReply };
