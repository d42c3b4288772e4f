import { describe, expect, it } from "vitest";
import { openOwnedSectionCapture } from "../../../src/engine/container/container-capture";
import { parseSectionContainer } from "../../../src/engine/container/container";
import { restoreWholeFrames } from "../../../src/engine/frames/frames-restore";
import { inflate } from "../../../src/engine/container/inflate";
import { parseJson } from "../../../src/engine/codec/json";
import { validate } from "../../../src/engine/schemas/section-validate";
import { writeDocument } from "../../../../tools/velm-writer/document";
import { buildLiteralGraph } from "../../../../tools/velm-writer/graph";
import { refusalWithField as refusal } from "../refusals";

type Json = Record<string, unknown>;

const d = (c: string) => `sha256:${c.repeat(64)}`;
const captureId = "capture:0b0f6c1e-3a53-4c1e-9a53-2f3b8d5b7e11";
const policy = { requireSignature: false, expectedPublicKeyHex: null };

const evidence = (basis: string, profile: string, version = "0.2.0") => ({
  basis,
  profile,
  profile_version: version,
  algorithm: "SHA-256",
  observed: d("a"),
  comparison: { state: "not_compared", expected: null, expected_source: null },
});

/** Snapshot data around a real restored graph, with stand-in digests. */
function snapshotData(): Json {
  const bytes = writeDocument(buildLiteralGraph()).bytes;
  const capture = openOwnedSectionCapture(bytes, []);
  const entries = parseSectionContainer(bytes, inflate);
  const restored = restoreWholeFrames(entries, parseJson(entries.get("velm.json")!));
  const tables = restored.checked_sections.filter((s) => s.section_id.startsWith("table:"));
  return {
    digests: {
      A: evidence("container_bytes", "velm.digest-basis.container-bytes"),
      C: evidence("content_tree", "velm.digest-basis.content-tree"),
      E: evidence("runtime_entry_set", "velm.digest-basis.runtime-entry-set", "0.3.0-candidate"),
    },
    snapshot_id: "section-snapshot:5d1c2e7a-9f3b-4b8e-8c1d-0a2b3c4d5e6f",
    tuple: restored.ir.tuple,
    asset: restored.ir.asset,
    ir: restored.ir,
    runtime_entry_names: ["sections/pack-0.velmb", "velm.json"],
    verification: {
      signature_integrity: { status: "absent", policy, policy_digest: d("b"), read_intent_digest: d("c"), capture_id: capture.identity.capture_id, request_digest: d("d") },
      checksum_integrity: { status: "absent" },
      capture: { ...capture.identity, table_frames: tables },
      request_digest: d("d"),
      checked_sections: restored.checked_sections,
      unchecked_sections: [],
      routing_integrity: "checked",
      runtime_entry_digest: {
        status: "verified",
        profile: "velm.digest-basis.runtime-entry-set/0.3.0-candidate",
        digest: d("e"),
        member_names: ["sections/pack-0.velmb", "velm.json"],
      },
      whole_container_digest: { profile: "velm.digest-basis.container-bytes/0.2.0", status: "verified", digest: d("a") },
      whole_content_digest: { profile: "velm.digest-basis.content-tree/0.2.0", status: "verified", digest: d("a") },
      ir_digest: { profile: "CanonicalIR:SHA-256(RFC8785):existing-digestCanonical", status: "verified", digest: d("f") },
      mode: "whole_asset",
      semantic_status: "verified_whole_graph",
    },
  };
}

describe("WholeSectionSnapshotData06", () => {
  it("accepts snapshot data around a restored graph", () => {
    expect(refusal(() => validate("WholeSectionSnapshotData06", snapshotData()))).toBeNull();
  });

  it.each<[string, (s: Json) => void, string]>([
    ["an unchecked section", (s) => ((s.verification as Json).unchecked_sections = [(s.verification as Json & { checked_sections: unknown[] }).checked_sections[0]]), "/WholeSectionSnapshotData06/verification/unchecked_sections (maxItems 0)"],
    ["another snapshot id form", (s) => (s.snapshot_id = "snapshot:1"), "/WholeSectionSnapshotData06/snapshot_id (pattern mismatch)"],
    ["a lower-case algorithm name", (s) => (((s.digests as Json).A as Json).algorithm = "sha-256"), '/WholeSectionSnapshotData06/digests/A/algorithm (expected const "SHA-256")'],
  ])("refuses %s", (_label, change, field) => {
    const data = snapshotData();
    change(data);
    expect(refusal(() => validate("WholeSectionSnapshotData06", data))).toEqual({ code: "SECTION_TYPED_SHAPE", field });
  });
});

describe("signature records", () => {
  const intent = {
    operation: "verify_complete_original_velmsig_domain",
    signature_member: { name: "signature.velmsig", bytes: 400 },
    covered_members: [{ name: "mimetype", bytes: 26 }, { name: "velm.json", bytes: 900 }],
    excluded_members: ["signature.velmsig"],
    profile: "velmsig.ed25519",
    profile_version: "0.1.0",
  };
  const verified = {
    status: "verified_self_key",
    policy,
    policy_digest: d("1"),
    read_intent_digest: d("2"),
    capture_id: captureId,
    request_digest: d("3"),
    profile: "velmsig.ed25519",
    profile_version: "0.1.0",
    algorithm: "ed25519",
    signature_document_digest: d("4"),
    expected_signature_content_digest: d("5"),
    observed_signature_content_digest: d("5"),
    public_key: "ab".repeat(32),
    key_fingerprint: d("6"),
    members: [{ name: "velm.json", bytes: 900, raw_digest: d("7"), signature_basis_digest: d("8") }],
    excluded_members: ["signature.velmsig"],
  };

  it("accepts both read intents and a verified signature", () => {
    expect(refusal(() => validate("SectionSignatureReadIntent06", { operation: "none" }))).toBeNull();
    expect(refusal(() => validate("SectionSignatureReadIntent06", intent))).toBeNull();
    expect(refusal(() => validate("SectionSignatureVerification06", verified))).toBeNull();
  });

  it("refuses an intent of no known operation and an upper-case public key", () => {
    expect(refusal(() => validate("SectionSignatureReadIntent06", { ...intent, operation: "verify" }))?.code).toBe("SECTION_TYPED_SHAPE");
    expect(refusal(() => validate("SectionSignatureVerification06", { ...verified, public_key: "AB".repeat(32) }))?.code).toBe(
      "SECTION_TYPED_SHAPE",
    );
  });
});

describe("admission input records", () => {
  const contract = {
    id: "velm.section-bytes-browser",
    version: "0.1.0-candidate",
    definition_digest: "sha256:47dab8d724862202983dd4f41058eac46b5fa81e551a463e937be3941a9c5444",
  };

  function observation(): Json {
    const bytes = writeDocument(buildLiteralGraph(), {}, { members: (_m, zip) => (zip.comment = new TextEncoder().encode("c")) }).bytes;
    const log: Json[] = [];
    const capture = openOwnedSectionCapture(bytes, log as never);
    return {
      contract,
      input_kind: "owned_uint8array",
      input_byte_length: bytes.length,
      ownership_copy: { offset_bytes: 0, length_bytes: bytes.length },
      capture: capture.identity,
      access_ranges: log,
      filesystem_reads: 0,
    };
  }

  it("accepts an observation carrying a real capture's access log", () => {
    expect(refusal(() => validate("NativeBrowserSectionByteObservation06", observation()))).toBeNull();
  });

  it("accepts an authority context and refuses one for another operation", () => {
    const context = {
      contract,
      operation: "admit_owned_whole",
      request: {
        request_id: "request-1",
        tuple: (writeDocument(buildLiteralGraph()).manifest.representation_metadata as Json).tuple,
        budget_bytes: 0,
        mode: "whole_asset",
        selection: null,
        handle: null,
      },
      request_digest: d("1"),
      input_observation: observation(),
      manifest_identity: { asset_id: "asset:weather-signs", asset_version: "1.0.0", judgment_version: "1" },
      signature_policy: policy,
      signature_policy_digest: d("2"),
      signature_read_intent: { operation: "none" },
      signature_read_intent_digest: d("3"),
    };
    expect(refusal(() => validate("NativeBrowserSectionByteAuthorityContext06", context))).toBeNull();
    expect(refusal(() => validate("NativeBrowserSectionByteAuthorityContext06", { ...context, operation: "admit_owned_catalog" }))).toEqual({
      code: "SECTION_TYPED_SHAPE",
      field: '/NativeBrowserSectionByteAuthorityContext06/operation (expected const "admit_owned_whole")',
    });
  });

  it("accepts a refusal record without an observation and refuses an access range of unknown purpose", () => {
    const rejected = {
      contract,
      request_id: "request-1",
      status: "rejected",
      reason: "READ_INPUT_INVALID",
      stage: "input",
      diagnostic: null,
      input_observation: null,
      snapshot: null,
    };
    expect(refusal(() => validate("NativeBrowserSectionByteRejected06", rejected))).toBeNull();
    const bad = observation();
    bad.access_ranges = [{ ...(bad.access_ranges as Json[])[0]!, purpose: "peek" }];
    expect(refusal(() => validate("NativeBrowserSectionByteObservation06", bad))).toEqual({
      code: "SECTION_TYPED_SHAPE",
      field: "/NativeBrowserSectionByteObservation06/access_ranges/0/purpose (unexpected enum value)",
    });
  });
});
