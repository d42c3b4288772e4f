import { describe, expect, it } from "vitest";
import { fieldText, pointerSegment, validate } from "../../../src/engine/schemas/section-validate";
import { writeDocument } from "../../../../tools/velm-writer/document";
import { buildLiteralGraph } from "../../../../tools/velm-writer/graph";
import { refusalWithField as refusal } from "../refusals";

type Json = Record<string, unknown>;

const base = writeDocument(buildLiteralGraph()).manifest;

function mutated(change: (m: Json) => void): Json {
  const copy = structuredClone(base);
  change(copy);
  return copy;
}

const tables = (m: Json) => (m.payload as Json).tables as Json[];

describe("Manifest06Candidate: one field changed at a time", () => {
  it("accepts the writer's manifest", () => {
    expect(refusal(() => validate("Manifest06Candidate", base))).toBeNull();
  });

  it.each<[string, (m: Json) => void, string, string]>([
    ["format_version 0.5.0", (m) => (m.format_version = "0.5.0"), "SECTION_TYPED_SHAPE", '/manifest/format_version (expected const "0.6.0")'],
    ["history removed", (m) => delete m.history, "SECTION_TYPED_SHAPE", "/manifest/history (missing required property)"],
    ["unknown top-level member", (m) => (m.colour = "blue"), "SECTION_TYPED_SHAPE", "/manifest (unexpected additional property)"],
    ["two table rows", (m) => ((m.payload as Json).tables = tables(m).slice(0, 2)), "SECTION_TYPED_SHAPE", "/manifest/payload/tables (minItems 3)"],
    ["title of spaces", (m) => (m.title = "   "), "SECTION_TYPED_SHAPE", "/manifest/title (pattern mismatch)"],
    ["asset_type unknown", (m) => (m.asset_type = "novel"), "SECTION_TYPED_SHAPE", "/manifest/asset_type (unexpected enum value)"],
    ["languages a number", (m) => (m.languages = 7), "SECTION_TYPED_SHAPE", "/manifest/languages (expected array)"],
    ["languages repeated", (m) => (m.languages = ["en", "en"]), "SECTION_TYPED_SHAPE", "/manifest/languages (uniqueItems)"],
    ["min_loader_version with a prerelease", (m) => ((m.compatibility as Json).min_loader_version = "0.37.17-rc"), "SECTION_TYPED_SHAPE", "/manifest/compatibility/min_loader_version (pattern mismatch)"],
    ["mandatory entry checksums.json", (m) => ((m.runtime as Json).mandatory_entries = ["checksums.json"]), "SECTION_TYPED_SHAPE", "/manifest/runtime/mandatory_entries/0 (not)"],
    ["mandatory entry under reports/", (m) => ((m.runtime as Json).mandatory_entries = ["reports/a.json"]), "SECTION_TYPED_SHAPE", "/manifest/runtime/mandatory_entries/0 (not)"],
    ["stored-form row with compression", (m) => (tables(m)[0]!.compression = "none"), "SECTION_TYPED_SHAPE", "/manifest/payload/tables/0 (unexpected additional property)"],
    [
      "compressed-form row with length_bytes",
      (m) => {
        const row = tables(m)[0]!;
        Object.assign(row, { compression: "none", stored_length_bytes: row.length_bytes, decoded_length_bytes: row.length_bytes });
      },
      "SECTION_TYPED_SHAPE",
      "/manifest/payload/tables/0 (unexpected additional property)",
    ],
    ["30 February", (m) => (m.created_at = "2023-02-30T00:00:00Z"), "READ_CORE_INVALID", "/manifest/created_at (invalid Timestamp)"],
    ["identifier with U+0085", (m) => (m.asset_uid = "asset\u0085uid"), "SECTION_TYPED_SHAPE", "/manifest/asset_uid (pattern mismatch)"],
    ["asset_id of 257 bytes", (m) => (m.asset_id = "é".repeat(129)), "READ_CORE_INVALID", "/manifest/asset_id (invalid Identifier)"],
    ["runtime entry name with a dot segment", (m) => ((m.representation_metadata as Json).runtime_entry_names = ["a/./b"]), "READ_CORE_INVALID", "/manifest/representation_metadata/runtime_entry_names/0 (invalid EntryName)"],
    ["metadata codec unknown", (m) => ((m.representation_metadata as Json).codec = "x"), "SECTION_TYPED_SHAPE", '/manifest/representation_metadata/codec (expected const "node-order-index/1")'],
    ["key with a solidus missing", (m) => delete (m.compatibility as Json).profile, "SECTION_TYPED_SHAPE", "/manifest/compatibility/profile (missing required property)"],
  ])("%s", (_label, change, code, field) => {
    expect(refusal(() => validate("Manifest06Candidate", mutated(change)))).toEqual({ code, field });
  });

  it("escapes pointer segments and keeps field texts printable and short", () => {
    expect(pointerSegment("a/b~c")).toBe("a~1b~0c");
    expect(fieldText("/manifest/a", "bad\u0000\nvalue")).toBe("/manifest/a (bad  value)");
    expect(fieldText(`/${"x".repeat(600)}`, "reason")).toHaveLength(512);
  });

  it("reports a missing member of a table row under the row type", () => {
    expect(refusal(() => validate("Representation06TopicRow", { judgment_id: "j" }))).toEqual({
      code: "SECTION_TYPED_SHAPE",
      field: "/Representation06TopicRow/section_id (missing required property)",
    });
  });
});

describe("ChecksumsDocument06", () => {
  const document = {
    profile: "velm.checksums.document/2",
    profile_version: "2.0.0-candidate",
    algorithm: "sha256",
    digest_profile: "velm.digest-basis.runtime-entry-set",
    digest_profile_version: "0.3.0-candidate",
    covered_entries: ["sections/pack-0.velmb", "velm.json"],
    entries: [
      { name: "sections/pack-0.velmb", bytes: 10, digest: `sha256:${"1".repeat(64)}` },
      { name: "velm.json", bytes: 20, digest: `sha256:${"2".repeat(64)}` },
    ],
    entry_set_digest: `sha256:${"3".repeat(64)}`,
  };

  it("accepts the document shape", () => {
    expect(refusal(() => validate("ChecksumsDocument06", document))).toBeNull();
  });

  it.each<[string, (d: Json) => void, string]>([
    ["one covered entry", (d) => (d.covered_entries = ["velm.json"]), "/ChecksumsDocument06/covered_entries (minItems 2)"],
    ["a repeated covered entry", (d) => (d.covered_entries = ["velm.json", "velm.json"]), "/ChecksumsDocument06/covered_entries (uniqueItems)"],
    ["another profile", (d) => (d.profile = "velm.checksums.document/1"), '/ChecksumsDocument06/profile (expected const "velm.checksums.document/2")'],
    ["an entry without bytes", (d) => delete (d.entries as Json[])[0]!.bytes, "/ChecksumsDocument06/entries/0/bytes (missing required property)"],
  ])("refuses %s", (_label, change, field) => {
    const copy = structuredClone(document) as Json;
    change(copy);
    expect(refusal(() => validate("ChecksumsDocument06", copy))).toEqual({ code: "SECTION_TYPED_SHAPE", field });
  });
});

describe("Request06_whole_asset", () => {
  const request = {
    request_id: "request-1",
    tuple: (base.representation_metadata as Json).tuple,
    budget_bytes: 0,
    mode: "whole_asset",
    selection: null,
    handle: null,
  };

  it("accepts a whole-asset request", () => {
    expect(refusal(() => validate("Request06_whole_asset", request))).toBeNull();
  });

  it.each<[string, Json, string]>([
    ["a catalog mode", { mode: "catalog" }, '/Request06_whole_asset/mode (expected const "whole_asset")'],
    ["a negative budget", { budget_bytes: -1 }, "/Request06_whole_asset/budget_bytes (minimum 0)"],
    ["a selection", { selection: {} }, "/Request06_whole_asset/selection (expected null)"],
    ["the 0.5.0 read version", { tuple: { ...request.tuple as Json, read: "velm.read/0.6.4" } }, '/Request06_whole_asset/tuple/read (expected const "velm.read/0.7.0-candidate")'],
  ])("refuses %s", (_label, change, field) => {
    expect(refusal(() => validate("Request06_whole_asset", { ...request, ...change }))).toEqual({ code: "SECTION_TYPED_SHAPE", field });
  });
});
