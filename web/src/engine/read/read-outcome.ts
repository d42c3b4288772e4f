// Read outcomes: every engine result reaches the interface as {status, data}
// or {status, error {code, message, channel}}, with a reader-facing Chinese
// message that ends in the diagnostic codes.

type Json = Record<string, unknown>;
type Status = "available" | "failed" | "denied" | "unavailable" | "cancelled";

interface ReadError {
  readonly code: string;
  readonly message: string;
  readonly channel?: string;
  readonly [extra: string]: unknown;
}

interface Outcome {
  readonly status: Status;
  readonly data?: unknown;
  readonly error?: ReadError;
  readonly [extra: string]: unknown;
}

const REFUSED_FILE = "这个文件未通过 VELM 格式校验，无法打开。请重新选择完整的 .velm 文件；仍无法打开时，请联系文件提供者。";
const REFUSAL_CODE = /^[A-Z][A-Z0-9_]{1,80}$/;
const EXPANSION_UNAVAILABLE = "这个展开入口已不可用，请重新选择原文件和问题，再展开内容。";
const PERMISSION_UNAVAILABLE = "本次读取许可不可用，请重新选择原文件。";
const SESSION_UNAVAILABLE = "本次阅读会话已不可用，请重新选择原文件。";

const MESSAGES: ReadonlyMap<string, string> = new Map([
  ["READ_CORE_INVALID", REFUSED_FILE],
  [
    "READ_CORE_CAPABILITY_UNAVAILABLE",
    "本次读取无法完成，未取得可确认的内容。请重新选择完整的 .velm 文件；仍失败时，请向应用维护者提供诊断代码。",
  ],
  ["READ_INTERPRETATION_INCOMPLETE", "当前阅读器无法完整解释这个文件，未打开内容。请使用支持该文件的阅读器，或联系文件提供者。"],
  ["READ_UNSUPPORTED_VERSION", "当前阅读器不支持此文件或读取请求的版本。请使用兼容的阅读器，或联系文件提供者。"],
  ["READ_MIXED_VERSION_TUPLE", "读取组件的版本不匹配，无法继续。请向应用维护者提供诊断代码。"],
  ["READ_INPUT_INVALID", "本次读取请求未获准。请重新选择原文件后重试；仍失败时，请向应用维护者提供诊断代码。"],
  ["READ_BUDGET_INSUFFICIENT", "本次读取超出正文大小限制，未取得所需内容。请尝试读取单个问题；仍失败时，请联系应用维护者。"],
  ["READ_RESPONSE_BUDGET_TOO_SMALL", "本次读取的响应空间不足，未取得正文。请尝试读取单个问题；仍失败时，请联系应用维护者。"],
  ["READ_ADMISSION_RESPONSE_TOO_SMALL", "本次读取请求的响应空间不足，未取得正文。请向应用维护者提供诊断代码。"],
  ["READ_TRANSPORT_FAILURE", "本次读取未完成，未取得可确认的内容。请重试；仍失败时，请向应用维护者提供诊断代码。"],
  ["READ_HANDLE_STALE", EXPANSION_UNAVAILABLE],
  ["READ_HANDLE_EXPIRED", EXPANSION_UNAVAILABLE],
  ["READ_HANDLE_UNTRUSTED", EXPANSION_UNAVAILABLE],
  ["reader.expansion-handle-unavailable", EXPANSION_UNAVAILABLE],
  ["READ_HOST_CONTEXT_EXPIRED", PERMISSION_UNAVAILABLE],
  ["READ_HOST_DENIED", PERMISSION_UNAVAILABLE],
  ["reader.permission-unavailable", PERMISSION_UNAVAILABLE],
  ["READ_SCOPE_DENIED", "本次读取许可不包含所需内容。请重新选择原文件后重试。"],
  [
    "reader.file-size-or-type",
    "未取得可读取的文件内容：文件可能为空或超过本阅读器的大小限制。请选择大小符合限制的非空 .velm 文件。",
  ],
  ["reader.explicit-file-selection-required", "请通过“打开文件”重新选择 .velm 文件，授予本次读取许可。"],
  ["reader.session-closed", SESSION_UNAVAILABLE],
  ["reader.closed", SESSION_UNAVAILABLE],
  ["reader.source-disposed", "当前阅读器已关闭，请重新打开阅读器后选择文件。"],
  ["reader.selection-mismatch", "本次读取返回的判断集合与请求不一致，请重试。"],
]);

const GENERIC_MESSAGE = "本次读取未完成，具体原因尚不明确。请重新选择文件重试；仍失败时，请联系应用维护者。";
const CODE_FORM = /^(READ_[A-Z0-9_]{1,80}|reader\.[a-z0-9-]{1,80})$/;
const UNKNOWN = "reader.unknown-error";

/** The reader-facing message of a code string (codes joined by ","), ending in the shown codes. */
function readMessage(code: string): string {
  const parts = code.split(",");
  const known = parts.every((part) => MESSAGES.has(part));
  const message = known ? [...new Set(parts.map((part) => MESSAGES.get(part) as string))].join(" ") : GENERIC_MESSAGE;
  const shown = parts.every((part) => MESSAGES.has(part) || CODE_FORM.test(part)) ? parts.join(",") : UNKNOWN;
  return `${message}（诊断代码：${shown}）`;
}

/** An outcome that failed with `code`; `channel` and further members go into the error. */
function failure(status: Exclude<Status, "available">, code: string, channel?: string, extra: Json = {}): Outcome {
  const error: ReadError = channel === undefined ? { code, message: readMessage(code), ...extra } : { code, message: readMessage(code), channel, ...extra };
  return Object.freeze({ status, error: Object.freeze(error) });
}

/**
 * A document that admission refused. Admission's own codes (a digest, a pack,
 * the checksums...) name what failed verification, so the reader sees the
 * file refused with that code; any other code is worded as usual.
 */
function refusedFile(code: string, channel?: string): Outcome {
  if (MESSAGES.has(code) || CODE_FORM.test(code) || !REFUSAL_CODE.test(code)) return failure("failed", code, channel);
  const message = `${REFUSED_FILE}（诊断代码：${code}）`;
  return Object.freeze({ status: "failed", error: Object.freeze(channel === undefined ? { code, message } : { code, message, channel }) });
}

function available(data: unknown, extra: Json = {}): Outcome {
  return Object.freeze({ status: "available", data, ...extra });
}

function isRecord(value: unknown): value is Json {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** The outcome of a read call result or a host control record. */
function readOutcome(result: unknown): Outcome {
  const r = isRecord(result) ? result : {};
  switch (r.channel) {
    case "read_envelope": {
      const envelope = isRecord(r.envelope) ? r.envelope : {};
      if (envelope.status === "ready" || (envelope.status === "catalog_only" && envelope.mode === "catalog")) return available(envelope);
      const diagnostics = Array.isArray(envelope.diagnostics) ? envelope.diagnostics : [];
      const codes = diagnostics.map((d) => (isRecord(d) && typeof d.code === "string" ? d.code : "")).filter((c) => c !== "");
      const code = codes.length > 0 ? codes.join(",") : "READ_REJECTED";
      return failure(codes.some((c) => c.includes("DENIED")) ? "denied" : "failed", code, "read_envelope");
    }
    case "admission_rejection": {
      const rejection = isRecord(r.admission_rejection) ? r.admission_rejection : {};
      const diagnostic = isRecord(rejection.diagnostic) ? rejection.diagnostic : {};
      const code = [rejection.code, diagnostic.code, rejection.reason].find((c) => typeof c === "string") as string | undefined;
      return refusedFile(code ?? UNKNOWN, "admission_rejection");
    }
    case "no_body_control": {
      const control = isRecord(r.control) ? r.control : {};
      return failure("unavailable", typeof control.code === "string" ? control.code : UNKNOWN, "no_body_control");
    }
    case "transport_failure": {
      const transport = isRecord(r.transport_failure) ? r.transport_failure : {};
      return failure("failed", typeof transport.code === "string" ? transport.code : UNKNOWN, "transport_failure");
    }
    default: {
      const code = typeof r.code === "string" && r.code !== "" ? r.code : UNKNOWN;
      return failure("denied", code, typeof r.channel === "string" ? r.channel : "host_control");
    }
  }
}

export { readOutcome, readMessage, failure, refusedFile, available, GENERIC_MESSAGE, MESSAGES };
export type { Outcome, ReadError, Status };
