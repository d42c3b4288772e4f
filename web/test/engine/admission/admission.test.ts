import { afterEach, describe, expect, it, vi } from "vitest";
import { writePayloadDocument, type PayloadDocumentOptions } from "../../../../tools/velm-writer/payload-document";
import { samplePayload } from "../../../../tools/velm-writer/sample-payload";
import { METHOD_DEFLATED, writeZip } from "../../../../tools/velm-writer/zip";
import { admitSectionBytesBrowser, type AdmissionOutcome } from "../../../src/engine/admission/admission";
import {
  admitBrowserSectionRequestJson,
  createNativeBrowserSectionReadAuthority,
  inspectBrowserSectionRequest,
  inspectBrowserSectionSnapshot,
  isByteAdmittedSnapshot,
} from "../../../src/engine/admission/admission-tokens";
import { TUPLE_06 } from "../../../src/engine/schemas/representation-catalogue";
import { SOFTWARE_MAX_BYTES } from "../../../src/engine/codec/sha256";
import { checkStructure } from "../../../src/engine/structure/structure";
import type { StructureChecks } from "../../../src/engine/model/ir";
import { bytesOf, newKey, sha256Hex } from "../integrity-helpers";

type Json = Record<string, any>;

function requestToken(mode = "whole_asset"): object {
  const request = { request_id: "request-1", tuple: TUPLE_06, budget_bytes: 0, mode, selection: null, handle: null };
  return admitBrowserSectionRequestJson(JSON.stringify(request));
}

const allow = () => createNativeBrowserSectionReadAuthority(() => true);

async function admit(bytes: unknown, authority: object = allow(), request: object = requestToken()): Promise<AdmissionOutcome> {
  return admitSectionBytesBrowser(bytes, request, authority);
}

function snapshotOf(outcome: AdmissionOutcome): Json {
  if (outcome.status !== "accepted") throw new Error(`refused: ${outcome.reason} at ${outcome.stage}`);
  return inspectBrowserSectionSnapshot(outcome.snapshot) as Json;
}

function write(options: PayloadDocumentOptions = {}, payload = samplePayload()): ReturnType<typeof writePayloadDocument> {
  return writePayloadDocument(payload, options);
}

function parsedMember(doc: ReturnType<typeof write>, name: string): Json {
  return JSON.parse(new TextDecoder().decode(doc.memberBytes.get(name)!));
}

const key = newKey();

interface Row {
  readonly name: string;
  readonly bytes: () => unknown;
  readonly authority?: () => object;
  readonly request?: () => object;
  readonly status: "rejected" | "unsupported";
  readonly reason: string;
  readonly stage: string;
  readonly field?: string;
  readonly subject?: string;
}

const pretty = (bytes: Uint8Array): Uint8Array => bytesOf(JSON.stringify(JSON.parse(new TextDecoder().decode(bytes)), null, 2));

// A stored reference that no payload relation implies.
function addStrayReference(graph: { references: unknown[]; nodes: { id: string }[] }): void {
  graph.references.push({
    id: "reference:" + "a".repeat(40),
    role: "optional_expansion",
    mandatory: false,
    source_node: graph.nodes[1]!.id,
    target_node: graph.nodes[0]!.id,
  });
}

const REFUSALS: readonly Row[] = [
  { name: "100 bytes of text", bytes: () => bytesOf("x".repeat(100)), status: "rejected", reason: "READ_INPUT_INVALID", stage: "input" },
  {
    name: "the older single-payload layout",
    bytes: () =>
      writeZip([
        { name: "mimetype", data: bytesOf("application/vnd.velm.asset") },
        { name: "velm.json", data: bytesOf("{}") },
        { name: "payload.velmb", data: new Uint8Array([0xa0]) },
      ]),
    status: "rejected",
    reason: "READ_UNSUPPORTED_VERSION",
    stage: "metadata",
    field: "/payload.velmb",
  },
  {
    name: "a single-payload directory that also names a pack",
    bytes: () =>
      writeZip([
        { name: "mimetype", data: bytesOf("application/vnd.velm.asset") },
        { name: "payload.velmb", data: new Uint8Array([0xa0]) },
        { name: "sections/pack-0.velmb", data: new Uint8Array([0xa0]) },
      ]),
    status: "rejected",
    reason: "READ_CORE_INVALID",
    stage: "input",
  },
  {
    name: "a local-header signature with no end record",
    bytes: () => new Uint8Array([0x50, 0x4b, 0x03, 0x04, ...new Uint8Array(60)]),
    status: "rejected",
    reason: "READ_CORE_INVALID",
    stage: "input",
  },
  { name: "no bytes at all", bytes: () => new Uint8Array(0), status: "rejected", reason: "READ_INPUT_INVALID", stage: "input" },
  {
    name: "a damaged container keeps its code",
    bytes: () => {
      const bytes = write().bytes.slice();
      bytes[bytes.length - 10] = bytes[bytes.length - 10]! ^ 0xff;
      return bytes;
    },
    status: "rejected",
    reason: "READ_CORE_INVALID",
    stage: "input",
  },
  {
    name: "a manifest requiring loader 0.37.18",
    bytes: () => write({ manifest: { compatibility: { ...compatibility, min_loader_version: "0.37.18" } } }).bytes,
    status: "rejected",
    reason: "LOADER_VERSION_UNSUPPORTED",
    stage: "metadata",
  },
  {
    name: "a manifest requiring loader 0.100.0",
    bytes: () => write({ manifest: { compatibility: { ...compatibility, min_loader_version: "0.100.0" } } }).bytes,
    status: "rejected",
    reason: "LOADER_VERSION_UNSUPPORTED",
    stage: "metadata",
  },
  {
    name: "a manifest with an unknown member",
    bytes: () => write({ manifest: { surprise: true } }).bytes,
    status: "rejected",
    reason: "SECTION_TYPED_SHAPE",
    stage: "metadata",
  },
  {
    name: "a manifest declaring encrypted packs",
    bytes: () => write({ mutations: { manifest: (m) => ((m.payload as Json).encrypted = true) } }).bytes,
    status: "rejected",
    reason: "SECTION_TYPED_SHAPE",
    stage: "metadata",
    field: "/manifest/payload/encrypted (expected const false)",
  },
  {
    name: "an authority that answers false",
    bytes: () => write().bytes,
    authority: () => createNativeBrowserSectionReadAuthority(() => false),
    status: "rejected",
    reason: "SECTION_PERMISSION_DENIED",
    stage: "authorization",
  },
  {
    name: "an authority that answers a truthy non-boolean",
    bytes: () => write().bytes,
    authority: () => createNativeBrowserSectionReadAuthority(() => "yes"),
    status: "rejected",
    reason: "SECTION_PERMISSION_DENIED",
    stage: "authorization",
  },
  {
    name: "an authority that throws",
    bytes: () => write().bytes,
    authority: () =>
      createNativeBrowserSectionReadAuthority(() => {
        throw new Error("no");
      }),
    status: "rejected",
    reason: "READ_CORE_CAPABILITY_UNAVAILABLE",
    stage: "authorization",
  },
  {
    name: "an authority whose promise rejects",
    bytes: () => write().bytes,
    authority: () => createNativeBrowserSectionReadAuthority(() => Promise.reject(new Error("no"))),
    status: "rejected",
    reason: "READ_CORE_CAPABILITY_UNAVAILABLE",
    stage: "authorization",
  },
  {
    name: "a wrong content_digest",
    bytes: () => write({ contentDigest: "sha256:" + "0".repeat(64) }).bytes,
    status: "rejected",
    reason: "READ_CORE_INVALID",
    stage: "semantic",
    field: "/manifest/content_digest",
  },
  {
    name: "a wrong authoring.content_digest",
    bytes: () => write({ manifest: { authoring: { content_digest: "sha256:" + "1".repeat(64) } } }).bytes,
    status: "rejected",
    reason: "READ_CORE_INVALID",
    stage: "semantic",
    field: "/manifest/authoring/content_digest",
  },
  {
    name: "a graph node whose value no longer matches the catalog",
    bytes: () =>
      write({
        mutations: {
          graph: (graph) => {
            const node = graph.nodes.find((n) => n.target.kind === "judgment")!;
            node.value = { ...node.value, focus: "Will it snow here before evening?" };
          },
        },
      }).bytes,
    status: "rejected",
    reason: "SECTION_DERIVED_IR_MISMATCH",
    stage: "semantic",
  },
  {
    name: "a stored reference the payload does not imply",
    bytes: () =>
      write({
        mutations: {
          graph: addStrayReference,
        },
      }).bytes,
    status: "rejected",
    reason: "SECTION_DERIVED_IR_MISMATCH",
    stage: "semantic",
  },
  {
    name: "a payload that breaks a public rule",
    bytes: () => {
      const payload = samplePayload();
      (payload.judgments[0]!.method as Json).method = { term: "dowsing" };
      return write({ structure: () => undefined }, payload).bytes;
    },
    status: "rejected",
    reason: "READ_CORE_INVALID",
    stage: "semantic",
    field: "/payload/judgments/0/method/method/term",
    subject:
      'PUBLIC-TERM-VOCABULARY: term "dowsing" is not in core_terms.method and vocabulary is absent; either register the term or declare vocabulary:"author"',
  },
  {
    name: "a mandatory runtime entry the container lacks",
    bytes: () => write({ checksums: false, manifest: { runtime: { mandatory_entries: ["attachments/sky.csv"] } } }).bytes,
    status: "rejected",
    reason: "SECTION_RUNTIME_MEMBER_MISSING",
    stage: "semantic",
    subject: "attachments/sky.csv",
  },
  {
    name: "a graph mismatch before a mandatory runtime entry the container lacks",
    bytes: () =>
      write({
        checksums: false,
        manifest: { runtime: { mandatory_entries: ["attachments/sky.csv"] } },
        mutations: {
          graph: addStrayReference,
        },
      }).bytes,
    status: "rejected",
    reason: "SECTION_DERIVED_IR_MISMATCH",
    stage: "semantic",
  },
  {
    name: "a changed entry digest in checksums.json",
    bytes: () =>
      write({
        checksums: (doc: Json) => {
          doc.entries[1].digest = "sha256:" + "0".repeat(64);
          return doc;
        },
      }).bytes,
    status: "rejected",
    reason: "SECTION_CHECKSUMS_INVALID",
    stage: "integrity",
    field: "/checksums.json/entries/1/digest",
    subject: "sections/pack-1.velmb",
  },
  {
    name: "another checksums profile_version",
    bytes: () => write({ checksums: (doc) => ({ ...doc, profile_version: "2.0.1" }) }).bytes,
    status: "unsupported",
    reason: "CHECKSUMS_PROFILE_UNSUPPORTED",
    stage: "integrity",
  },
  {
    name: "checksums.json that is not JSON",
    bytes: () => write({ checksums: () => bytesOf("{") }).bytes,
    status: "rejected",
    reason: "SECTION_CHECKSUMS_INVALID",
    stage: "integrity",
    field: "/checksums.json",
  },
  {
    name: "a signature with an upper-case key",
    bytes: () => write({ signWith: key, signature: (m) => ({ ...m, public_key: String(m.public_key).toUpperCase() }) }).bytes,
    status: "rejected",
    reason: "SECTION_SIGNATURE_INVALID",
    stage: "integrity",
    field: "/signature.velmsig",
  },
  {
    name: "a signature of profile version 0.2.0",
    bytes: () => write({ signWith: key, signature: (m) => ({ ...m, profile_version: "0.2.0" }) }).bytes,
    status: "unsupported",
    reason: "SIGNATURE_PROFILE_UNSUPPORTED",
    stage: "integrity",
  },
  {
    name: "a signature over other content",
    bytes: () => write({ signWith: key, signature: (m) => ({ ...m, content_digest: "sha256:" + "2".repeat(64) }) }).bytes,
    status: "rejected",
    reason: "SECTION_SIGNATURE_INVALID",
    stage: "integrity",
    field: "/signature.velmsig/content_digest",
  },
  {
    name: "a signature that does not verify",
    bytes: () =>
      write({ signWith: key, signature: (m) => ({ ...m, signature: String(m.signature).replace(/^./, (c) => (c === "0" ? "1" : "0")) }) })
        .bytes,
    status: "rejected",
    reason: "SECTION_SIGNATURE_INVALID",
    stage: "integrity",
    field: "/signature.velmsig/signature",
  },
  {
    name: "a signature member with a byte-order mark",
    bytes: () => write({ signWith: key, signature: (m) => new Uint8Array([0xef, 0xbb, 0xbf, ...bytesOf(JSON.stringify(m))]) }).bytes,
    status: "rejected",
    reason: "SECTION_SIGNATURE_INVALID",
    stage: "integrity",
  },
  {
    name: "both integrity members broken reports the checksums first",
    bytes: () =>
      write({
        checksums: (doc) => ({ ...doc, entry_set_digest: "sha256:" + "3".repeat(64) }),
        signWith: key,
        signature: (m) => ({ ...m, profile: "other" }),
      }).bytes,
    status: "rejected",
    reason: "SECTION_CHECKSUMS_INVALID",
    stage: "integrity",
  },
  {
    name: "a request token from elsewhere",
    bytes: () => write().bytes,
    request: () => Object.freeze({}),
    status: "rejected",
    reason: "SECTION_NATIVE_REQUEST_OR_AUTHORITY_UNTRUSTED",
    stage: "input",
  },
  {
    name: "an authority token used as the request",
    bytes: () => write().bytes,
    request: () => allow(),
    status: "rejected",
    reason: "SECTION_NATIVE_REQUEST_OR_AUTHORITY_UNTRUSTED",
    stage: "input",
  },
  {
    name: "a request token used as the authority",
    bytes: () => write().bytes,
    authority: () => requestToken(),
    status: "rejected",
    reason: "SECTION_NATIVE_REQUEST_OR_AUTHORITY_UNTRUSTED",
    stage: "input",
  },
  {
    name: "a request for a catalog read",
    bytes: () => write().bytes,
    request: () => requestToken("catalog"),
    status: "unsupported",
    reason: "READ_CORE_CAPABILITY_UNAVAILABLE",
    stage: "input",
  },
];

const compatibility = { min_loader_version: "0.37.11", profile: "velm.payload.judgment", profile_version: "0.5.1" };

class Bytes extends Uint8Array {}

function nonPlainInputs(): Array<[string, () => unknown]> {
  const good = write().bytes;
  return [
    ["a Uint8Array subclass", () => Bytes.from(good)],
    ["a Node Buffer", () => Buffer.from(good)],
    [
      "a SharedArrayBuffer view",
      () => {
        const shared = new Uint8Array(new SharedArrayBuffer(good.length));
        shared.set(good);
        return shared;
      },
    ],
    [
      "a resizable buffer",
      () => {
        const view = new Uint8Array(new (ArrayBuffer as any)(good.length, { maxByteLength: good.length * 2 }) as ArrayBuffer);
        view.set(good);
        return view;
      },
    ],
    [
      "an array with a symbol property",
      () => {
        const copy = good.slice();
        (copy as unknown as Record<symbol, number>)[Symbol("x")] = 1;
        return copy;
      },
    ],
    [
      "a view of a detached buffer",
      () => {
        const copy = good.slice();
        structuredClone(copy.buffer, { transfer: [copy.buffer] });
        return copy;
      },
    ],
    ["a plain array of numbers", () => Array.from(good)],
    ["a DataView", () => new DataView(good.buffer)],
    ["more than 25 MiB", () => new Uint8Array(26_214_401)],
  ];
}

describe("admitSectionBytesBrowser refusals", () => {
  it.each(REFUSALS.map((row) => [row.name, row] as const))("%s", async (_name, row) => {
    const outcome = await admit(row.bytes(), row.authority?.() ?? allow(), row.request?.() ?? requestToken());
    expect(outcome.status).toBe(row.status);
    if (outcome.status === "accepted") return;
    expect({ reason: outcome.reason, stage: outcome.stage }).toEqual({ reason: row.reason, stage: row.stage });
    if (row.field !== undefined) expect(outcome.diagnostic?.field).toBe(row.field);
    if (row.subject !== undefined) expect(outcome.diagnostic?.subject).toBe(row.subject);
    expect(outcome.snapshot).toBeNull();
    expect(Object.isFrozen(outcome)).toBe(true);
  });

  // The rebuilt graph's shape is checked before it is compared with the
  // stored graph, however much of that check the comparison spares.
  it.each([
    ["breaks the graph's shape", { method_interpretation: [1] }, "READ_CORE_INVALID", "/CanonicalIR/nodes/"],
    ["differs from the stored graph only", { method_interpretation: { extra: 1 } }, "SECTION_DERIVED_IR_MISMATCH", "/ir"],
  ] as const)("refuses a rebuilt graph that %s", async (_name, interpretation, reason, field) => {
    const structure: StructureChecks = (registry, document) => {
      const found = new Map(checkStructure(registry, document));
      // The judgment's interpretation with the row's member put in.
      found.set("judgment-rain", { ...found.get("judgment-rain"), ...(interpretation as Json) });
      return found;
    };
    const outcome = await admitSectionBytesBrowser(write().bytes, requestToken(), allow(), { structure });
    expect(outcome).toMatchObject({ status: "rejected", reason, stage: "semantic" });
    expect(outcome.status === "accepted" ? "" : outcome.diagnostic?.field).toContain(field);
  });

  it.each(nonPlainInputs())("refuses %s as input before reading it", async (_name, input) => {
    const outcome = await admit(input());
    expect(outcome).toMatchObject({ status: "rejected", reason: "READ_INPUT_INVALID", stage: "input", input_observation: null });
  });

  it("reports the input observation once the length is known", async () => {
    const bytes = bytesOf("x".repeat(100));
    const outcome = await admit(bytes);
    expect(outcome.input_observation).toMatchObject({
      input_kind: "owned_uint8array",
      input_byte_length: 100,
      ownership_copy: { offset_bytes: 0, length_bytes: 100 },
      filesystem_reads: 0,
    });
  });

  it("never rejects its promise, whatever it is given", async () => {
    for (const input of [undefined, null, 5, "text", {}, new Uint8Array(0)]) {
      await expect(admitSectionBytesBrowser(input, requestToken(), allow())).resolves.toMatchObject({ status: "rejected" });
      await expect(admitSectionBytesBrowser(input, undefined, undefined)).resolves.toMatchObject({ status: "rejected" });
    }
  });
});

describe("admitSectionBytesBrowser accepts writer documents", () => {
  it("admits an unsigned document with checksums", async () => {
    const doc = write();
    const outcome = await admit(doc.bytes);
    const snapshot = snapshotOf(outcome);
    expect(isByteAdmittedSnapshot((outcome as { snapshot: object }).snapshot)).toBe(true);
    const checksums = parsedMember(doc, "checksums.json");
    expect(snapshot.verification.signature_integrity.status).toBe("absent");
    expect(snapshot.verification.checksum_integrity.status).toBe("verified_document_2");
    expect(snapshot.digests.E.observed).toBe(checksums.entry_set_digest);
    expect(snapshot.digests.A.observed).toBe("sha256:" + sha256Hex(doc.bytes));
    expect(snapshot.runtime_entry_names).toEqual(checksums.covered_entries);
    expect(snapshot.verification.ir_digest.digest).toBe((doc.manifest as Json).representation_metadata.ir_digest_claim);
    expect(snapshot.verification.semantic_status).toBe("verified_whole_graph");
    expect(snapshot.snapshot_id).toMatch(/^section-snapshot:[0-9a-f-]{36}$/);
    expect(Object.isFrozen(snapshot) && Object.isFrozen(snapshot.verification)).toBe(true);
  });

  describe("with members large enough to be hashed through WebCrypto", () => {
    afterEach(() => vi.restoreAllMocks());
    const large = write({ signWith: key, writer: { encoding: "strict-cbor-frames-compressed/1" } }, samplePayload({ filler: 150, fillerBytes: 2_400 }));
    // Everything but the identifiers each admission draws afresh.
    const stable = (snapshot: Json) =>
      JSON.parse(JSON.stringify(snapshot).replace(/(capture|section-snapshot):[0-9a-f-]{36}/g, "$1:*")) as Json;

    it("hashes the container, the members and the frames there, with the digests the software hash gives", async () => {
      const digest = vi.spyOn(globalThis.crypto.subtle, "digest");
      const fast = stable(snapshotOf(await admit(large.bytes)));
      const sizes = new Set(digest.mock.calls.map(([, data]) => (data as Uint8Array).byteLength));
      expect(sizes.has(large.bytes.length)).toBe(true);
      const largeMembers = [...large.memberBytes].filter(([, bytes]) => bytes.length > SOFTWARE_MAX_BYTES);
      expect(largeMembers.map(([name]) => name)).toContain("sections/pack-0.velmb");
      for (const [name, bytes] of largeMembers) expect(sizes.has(bytes.length), name).toBe(true);
      const bigFrame = large.frames.find((f) => f.kind === "volume" && f.bytes.length > SOFTWARE_MAX_BYTES)!;
      expect(sizes.has(bigFrame.bytes.length)).toBe(true);
      expect(fast.digests.A.observed).toBe("sha256:" + sha256Hex(large.bytes));
      expect(fast.verification.signature_integrity.status).toBe("verified_self_key");
      expect(fast.verification.checksum_integrity.status).toBe("verified_document_2");

      digest.mockRejectedValue(new Error("no WebCrypto digest here"));
      expect(stable(snapshotOf(await admit(large.bytes)))).toEqual(fast);
    });
  });

  it("admits a document whose asset declares its own boundaries", async () => {
    const snapshot = snapshotOf(await admit(write({}, samplePayload({ assetBoundary: true })).bytes));
    expect(snapshot.verification.semantic_status).toBe("verified_whole_graph");
  });

  it("covers a declared mandatory attachment in E and in the checksums", async () => {
    const doc = write({
      manifest: { runtime: { mandatory_entries: ["attachments/sky.csv"] } },
      extraMembers: [{ name: "attachments/sky.csv", data: bytesOf("hour,cloud\n6,low\n") }],
    });
    const snapshot = snapshotOf(await admit(doc.bytes));
    expect(snapshot.runtime_entry_names).toEqual(["attachments/sky.csv", "sections/pack-0.velmb", "sections/pack-1.velmb", "velm.json"]);
    expect(snapshot.verification.checksum_integrity.covered_entries).toEqual(snapshot.runtime_entry_names);
  });

  it("admits a document without checksums and with a declared content digest", async () => {
    const snapshot = snapshotOf(await admit(write({ checksums: false, contentDigest: true }).bytes));
    expect(snapshot.verification.checksum_integrity).toEqual({ status: "absent" });
  });

  it("admits a signed document as integrity only, never as a publisher", async () => {
    const doc = write({ signWith: key });
    const snapshot = snapshotOf(await admit(doc.bytes));
    const signature = snapshot.verification.signature_integrity;
    expect(signature.status).toBe("verified_self_key");
    expect(signature.public_key).toBe(key.publicHex);
    expect(signature.key_fingerprint).toBe("sha256:" + sha256Hex(Buffer.from(key.publicHex, "hex")));
    expect(JSON.stringify(snapshot)).not.toMatch(/publisher|verified_author/i);
  });

  it("verifies a pinned key and refuses another", async () => {
    const doc = write({ signWith: key });
    const pinned = createNativeBrowserSectionReadAuthority(
      () => true,
      JSON.stringify({ requireSignature: true, expectedPublicKeyHex: key.publicHex }),
    );
    expect(snapshotOf(await admit(doc.bytes, pinned)).verification.signature_integrity.status).toBe("verified_pinned_key");
    const other = createNativeBrowserSectionReadAuthority(
      () => true,
      JSON.stringify({ requireSignature: true, expectedPublicKeyHex: newKey().publicHex }),
    );
    expect(await admit(doc.bytes, other)).toMatchObject({ reason: "SECTION_SIGNATURE_PIN_MISMATCH", stage: "integrity" });
    expect(await admit(write().bytes, other)).toMatchObject({ reason: "SECTION_SIGNATURE_REQUIRED", stage: "integrity" });
  });

  it("reads the signature intent by uncompressed size when velm.json is deflated", async () => {
    const doc = write({
      signWith: key,
      mutations: {
        members: (members) => {
          for (const member of members) if (member.name === "velm.json") member.method = METHOD_DEFLATED;
        },
      },
    });
    expect(snapshotOf(await admit(doc.bytes)).verification.signature_integrity.status).toBe("verified_self_key");
  });

  it.each([
    ["0.37.11", true],
    ["0.37.17", true],
    ["0.37.9", true],
    ["0.37.18", false],
    ["1.0.0", false],
  ])("loader minimum %s accepted: %s", async (version, accepted) => {
    const outcome = await admit(write({ manifest: { compatibility: { ...compatibility, min_loader_version: version } } }).bytes);
    expect(outcome.status === "accepted").toBe(accepted);
  });

  it("admits the compressed frame encoding", async () => {
    const doc = write({ writer: { encoding: "strict-cbor-frames-compressed/1" }, signWith: key });
    expect(snapshotOf(await admit(doc.bytes)).verification.signature_integrity.status).toBe("verified_self_key");
  });

  it("passes the authority a frozen context naming the document and the signature intent", async () => {
    const doc = write({ signWith: key });
    let seen: Json | null = null;
    const authority = createNativeBrowserSectionReadAuthority((context) => {
      seen = context as Json;
      return true;
    });
    snapshotOf(await admit(doc.bytes, authority));
    const context = seen as unknown as Json;
    expect(Object.isFrozen(context)).toBe(true);
    expect(context.operation).toBe("admit_owned_whole");
    expect(context.manifest_identity).toEqual({ asset_id: "asset:weather-signs", asset_version: "1.0.0", judgment_version: "1" });
    expect(context.signature_read_intent.covered_members.map((m: Json) => m.name)).toEqual([
      "checksums.json",
      "mimetype",
      "sections/pack-0.velmb",
      "sections/pack-1.velmb",
      "velm.json",
    ]);
    expect(context.signature_read_intent.covered_members.find((m: Json) => m.name === "velm.json").bytes).toBe(
      doc.memberBytes.get("velm.json")!.length,
    );
    expect(context.input_observation.access_ranges.some((r: Json) => r.purpose === "whole_after_authorization")).toBe(false);
  });

  it("is unaffected by changes to the caller's buffer after the call", async () => {
    const bytes = write().bytes.slice();
    const pending = admit(bytes);
    bytes.fill(0);
    expect((await pending).status).toBe("accepted");
  });

  it("reads bytes handed over whole where they are, and copies a view of part of a buffer", async () => {
    const doc = write();
    const handOver = (bytes: Uint8Array) => admitSectionBytesBrowser(bytes, requestToken(), allow(), { handedOver: true });
    const copied = snapshotOf(await admit(doc.bytes.slice()));
    const inPlace = snapshotOf(await handOver(doc.bytes.slice()));
    expect(inPlace.digests).toEqual(copied.digests);
    expect(inPlace.verification.ir_digest).toEqual(copied.verification.ir_digest);
    // No copy is taken: what happens to the buffer afterwards reaches admission.
    const given = doc.bytes.slice();
    const pending = handOver(given);
    given.fill(0);
    expect((await pending).status).toBe("rejected");
    // A view of part of a larger buffer is copied: the rest of its buffer stays the caller's.
    const padded = new Uint8Array(doc.bytes.length + 8);
    padded.set(doc.bytes, 4);
    const partial = handOver(padded.subarray(4, 4 + doc.bytes.length));
    padded.fill(0);
    expect((await partial).status).toBe("accepted");
  });
});

describe("re-serialising velm.json", () => {
  it("changes A and E but not C nor the signature content digest", async () => {
    const first = write({ signWith: key, checksums: false });
    const signature = first.memberBytes.get("signature.velmsig")!;
    const second = write({
      checksums: false,
      mutations: { manifestBytes: { apply: pretty, fixup: true } },
      extraMembers: [{ name: "signature.velmsig", data: signature }],
    });
    const a = snapshotOf(await admit(first.bytes));
    const b = snapshotOf(await admit(second.bytes));
    expect(b.digests.A.observed).not.toBe(a.digests.A.observed);
    expect(b.digests.E.observed).not.toBe(a.digests.E.observed);
    expect(b.digests.C.observed).toBe(a.digests.C.observed);
    expect(b.verification.signature_integrity.observed_signature_content_digest).toBe(
      a.verification.signature_integrity.observed_signature_content_digest,
    );
  });

  it("breaks a checksums document written for the original bytes", async () => {
    const first = write();
    const second = write({
      checksums: false,
      mutations: { manifestBytes: { apply: pretty, fixup: true } },
      extraMembers: [{ name: "checksums.json", data: first.memberBytes.get("checksums.json")! }],
    });
    expect(await admit(second.bytes)).toMatchObject({ reason: "SECTION_CHECKSUMS_INVALID", stage: "integrity" });
  });
});

describe("request and authority constructors", () => {
  it("keeps the whole-asset request behind its token", () => {
    const token = requestToken();
    expect(Object.isFrozen(token) && Object.keys(token).length === 0).toBe(true);
    expect(inspectBrowserSectionRequest(token)).toMatchObject({ request_id: "request-1", mode: "whole_asset" });
    expect(inspectBrowserSectionRequest(requestToken("expand"))).toBeUndefined();
    expect(inspectBrowserSectionRequest({})).toBeUndefined();
  });

  it.each([
    ["not JSON", "{"],
    ["a missing member", JSON.stringify({ request_id: "r", tuple: TUPLE_06, budget_bytes: 0, mode: "whole_asset", selection: null })],
    ["another tuple", JSON.stringify({ request_id: "r", tuple: { ...TUPLE_06, read: "x" }, budget_bytes: 0, mode: "whole_asset", selection: null, handle: null })],
    ["a negative budget", JSON.stringify({ request_id: "r", tuple: TUPLE_06, budget_bytes: -1, mode: "whole_asset", selection: null, handle: null })],
    ["an empty request id", JSON.stringify({ request_id: "", tuple: TUPLE_06, budget_bytes: 0, mode: "whole_asset", selection: null, handle: null })],
  ])("refuses a request with %s", (_name, json) => {
    expect(() => admitBrowserSectionRequestJson(json)).toThrow("READ_INPUT_INVALID");
  });

  it("refuses an authority without a function or with a malformed policy", () => {
    expect(() => createNativeBrowserSectionReadAuthority("yes" as never)).toThrow();
    expect(() =>
      createNativeBrowserSectionReadAuthority(() => true, JSON.stringify({ requireSignature: false, expectedPublicKeyHex: "AB" })),
    ).toThrow();
  });
});
