import { describe, expect, it } from "vitest";
import { admitRetainedSectionRequestJson, inspectRetainedSectionRequest } from "../../../src/engine/read/retained-request";
import { TUPLE_05, TUPLE_06 } from "../../../src/engine/schemas/representation-catalogue";
import { requestJson, selection, type Json } from "../read-fixtures";

const CONTRACT = {
  id: "velm.retained-sections-browser",
  version: "0.1.0-candidate",
  definition_digest: "sha256:a6f932f9c7dcc4e1a826ba71205703bceb84572f7218b292faf1bb4ec75a9b96",
};

const base = JSON.parse(requestJson()) as Json;
const text = (change: (r: Json) => void): string => {
  const r = structuredClone(base);
  change(r);
  return JSON.stringify(r);
};

describe("request admission", () => {
  const refused: Array<[string, unknown, string, string, string, string | null]> = [
    ["a seventh key", text((r) => (r.extra = 1)), "input_invalid", "READ_INPUT_INVALID", "input", "request-1"],
    ["a missing key", text((r) => delete r.handle), "input_invalid", "READ_INPUT_INVALID", "input", "request-1"],
    ["an exact selection without a selection", text((r) => (r.mode = "exact_selection")), "input_invalid", "READ_INPUT_INVALID", "input", "request-1"],
    ["a catalog read with a selection", text((r) => ((r.mode = "catalog"), (r.selection = selection("judgment-rain")))), "input_invalid", "READ_INPUT_INVALID", "input", "request-1"],
    ["a selection without judgments", text((r) => ((r.mode = "exact_selection"), (r.selection = selection()))), "input_invalid", "READ_INPUT_INVALID", "input", "request-1"],
    ["an expansion without a handle", text((r) => (r.mode = "expand")), "input_invalid", "READ_INPUT_INVALID", "input", "request-1"],
    ["an unknown mode", text((r) => (r.mode = "everything")), "input_invalid", "READ_INPUT_INVALID", "input", "request-1"],
    ["a negative budget", text((r) => (r.budget_bytes = -1)), "input_invalid", "READ_INPUT_INVALID", "input", "request-1"],
    ["a fractional budget", text((r) => (r.budget_bytes = 1.5)), "input_invalid", "READ_INPUT_INVALID", "input", "request-1"],
    ["an empty request id", text((r) => (r.request_id = "")), "input_invalid", "READ_INPUT_INVALID", "input", null],
    ["a tuple member this reader does not know", text((r) => (r.tuple = { ...TUPLE_06, extra: "x" })), "input_invalid", "READ_INPUT_INVALID", "input", "request-1"],
    ["a tuple member that is not text", text((r) => (r.tuple = { ...TUPLE_06, read: 7 })), "input_invalid", "READ_INPUT_INVALID", "input", "request-1"],
    ["a duplicated key", requestJson().replace('"mode":', '"mode":"catalog","mode":'), "input_invalid", "READ_INPUT_INVALID", "input", null],
    ["text that is not JSON", "{", "input_invalid", "READ_INPUT_INVALID", "input", null],
    ["a value that is not text", { request_id: "request-1" }, "input_invalid", "READ_INPUT_INVALID", "input", null],
    ["the older tuple", text((r) => (r.tuple = TUPLE_05)), "version_unsupported", "READ_UNSUPPORTED_VERSION", "version", "request-1"],
    ["a tuple sharing nothing", text((r) => (r.tuple = Object.fromEntries(Object.keys(TUPLE_06).map((k) => [k, "x"])))), "version_unsupported", "READ_UNSUPPORTED_VERSION", "version", "request-1"],
    ["a tuple sharing only the payload profile", text((r) => (r.tuple = { payload_profile: TUPLE_06.payload_profile, read: "x" })), "version_unsupported", "READ_UNSUPPORTED_VERSION", "version", "request-1"],
    ["another read version only", text((r) => (r.tuple = { ...TUPLE_06, read: "velm.read/0.8.0" })), "mixed_tuple", "READ_MIXED_VERSION_TUPLE", "version", "request-1"],
    ["a tuple missing one member", text((r) => delete (r.tuple as Json).trace), "mixed_tuple", "READ_MIXED_VERSION_TUPLE", "version", "request-1"],
  ];

  it.each(refused)("%s is refused", (_name, input, detail, code, stage, requestId) => {
    expect(admitRetainedSectionRequestJson(input)).toEqual({
      contract: CONTRACT,
      status: "rejected",
      request_id: requestId,
      diagnostic: { code, stage, severity: "error", subject: null, field: null },
      detail,
      body: null,
      body_bytes: 0,
    });
  });

  it("admits each mode and keeps a frozen copy behind the token", () => {
    for (const shape of [
      { mode: "catalog" },
      { mode: "whole_asset", budget_bytes: 0 },
      { mode: "exact_selection", selection: selection("judgment-rain", "judgment-rain") },
    ]) {
      const result = admitRetainedSectionRequestJson(requestJson(shape)) as Json;
      expect(result.status).toBe("admitted_request");
      expect(Object.keys(result.request)).toEqual([]);
      const stored = inspectRetainedSectionRequest(result.request) as Json;
      expect(stored).toEqual(JSON.parse(requestJson(shape)));
      expect(Object.isFrozen(stored.tuple)).toBe(true);
    }
    expect(inspectRetainedSectionRequest({})).toBeUndefined();
  });
});
