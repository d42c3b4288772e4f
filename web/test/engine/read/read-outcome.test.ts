import { describe, expect, it } from "vitest";
import { GENERIC_MESSAGE, readMessage, readOutcome } from "../../../src/engine/read/read-outcome";

const envelope = (status: string, codes: string[] = [], mode = "whole_asset") => ({
  channel: "read_envelope",
  envelope: { status, mode, diagnostics: codes.map((code) => ({ code, stage: "host", severity: "error", subject: null, field: null })) },
  admission_rejection: null,
  control: null,
  transport_failure: null,
});

const PERMISSION = "本次读取许可不可用，请重新选择原文件。";
const SCOPE = "本次读取许可不包含所需内容。请重新选择原文件后重试。";
const CORE = "这个文件未通过 VELM 格式校验，无法打开。请重新选择完整的 .velm 文件；仍无法打开时，请联系文件提供者。";

describe("readOutcome", () => {
  it("answers available for ready envelopes and catalog-only ones of catalog reads", () => {
    for (const input of [envelope("ready"), envelope("catalog_only", [], "catalog")]) {
      expect(readOutcome(input)).toEqual({ status: "available", data: input.envelope });
    }
    expect(readOutcome(envelope("catalog_only", [], "whole_asset")).status).toBe("failed");
  });

  it.each([
    ["a host denial", envelope("rejected", ["READ_HOST_DENIED"]), "denied", "READ_HOST_DENIED", "read_envelope"],
    ["a core refusal", envelope("rejected", ["READ_CORE_INVALID"]), "failed", "READ_CORE_INVALID", "read_envelope"],
    ["a rejection without diagnostics", envelope("rejected"), "failed", "READ_REJECTED", "read_envelope"],
    [
      "the no-body control",
      { channel: "no_body_control", control: { code: "READ_RESPONSE_BUDGET_TOO_SMALL", semantic_cause: "READ_BUDGET_INSUFFICIENT" } },
      "unavailable",
      "READ_RESPONSE_BUDGET_TOO_SMALL",
      "no_body_control",
    ],
    ["a transport failure", { channel: "transport_failure", transport_failure: { code: "READ_TRANSPORT_FAILURE" } }, "failed", "READ_TRANSPORT_FAILURE", "transport_failure"],
    ["an admission rejection", { channel: "admission_rejection", admission_rejection: { code: "READ_INPUT_INVALID" } }, "failed", "READ_INPUT_INVALID", "admission_rejection"],
    ["a host control record", { channel: "host_control", code: "reader.permission-unavailable" }, "denied", "reader.permission-unavailable", "host_control"],
    ["an admission refusal with its own code", { channel: "admission_rejection", admission_rejection: { code: "SECTION_DIGEST" } }, "failed", "SECTION_DIGEST", "admission_rejection"],
    ["anything else", 42, "denied", "reader.unknown-error", "host_control"],
  ])("maps %s", (_name, input, status, code, channel) => {
    const outcome = readOutcome(input);
    expect(outcome.status).toBe(status);
    expect(outcome.error).toMatchObject({ code, channel });
    expect(outcome.error?.message.endsWith(`（诊断代码：${code}）`)).toBe(true);
  });

  it("words an admission refusal as a file that failed its checks", () => {
    const outcome = readOutcome({ channel: "admission_rejection", admission_rejection: { code: "PACK_COVERAGE" } });
    expect(outcome.error?.message).toBe(`${CORE}（诊断代码：PACK_COVERAGE）`);
    const odd = readOutcome({ channel: "admission_rejection", admission_rejection: { code: "<b>x</b>" } });
    expect(odd.error?.message).toBe(`${GENERIC_MESSAGE}（诊断代码：reader.unknown-error）`);
  });
});

describe("messages", () => {
  it.each([
    ["READ_HOST_DENIED", `${PERMISSION}（诊断代码：READ_HOST_DENIED）`],
    ["READ_SCOPE_DENIED,READ_HOST_DENIED", `${SCOPE} ${PERMISSION}（诊断代码：READ_SCOPE_DENIED,READ_HOST_DENIED）`],
    // Two codes with one message show it once.
    ["READ_HOST_DENIED,reader.permission-unavailable", `${PERMISSION}（诊断代码：READ_HOST_DENIED,reader.permission-unavailable）`],
    ["READ_CORE_INVALID", `${CORE}（诊断代码：READ_CORE_INVALID）`],
    ["READ_SOMETHING_NEW", `${GENERIC_MESSAGE}（诊断代码：READ_SOMETHING_NEW）`],
    ["reader.some-new-thing", `${GENERIC_MESSAGE}（诊断代码：reader.some-new-thing）`],
    ["READ_CORE_INVALID,SECTION_X", `${GENERIC_MESSAGE}（诊断代码：reader.unknown-error）`],
    ["<script>", `${GENERIC_MESSAGE}（诊断代码：reader.unknown-error）`],
    [`READ_${"A".repeat(81)}`, `${GENERIC_MESSAGE}（诊断代码：reader.unknown-error）`],
  ])("%s", (code, message) => {
    expect(readMessage(code)).toBe(message);
  });

  it("words the file, session and selection codes for the reader", () => {
    expect(readMessage("reader.file-size-or-type")).toContain("文件可能为空或超过本阅读器的大小限制");
    expect(readMessage("reader.session-closed")).toBe(readMessage("reader.closed").replace("reader.closed", "reader.session-closed"));
    expect(readMessage("READ_HANDLE_EXPIRED")).toContain("这个展开入口已不可用");
    expect(readMessage("reader.source-disposed")).toContain("当前阅读器已关闭");
  });
});
