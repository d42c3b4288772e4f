// Byte admission of a whole document: the bytes the user chose become an
// immutable snapshot, or one refusal with its reason and stage. Metadata is
// judged and the authority asked before the content is read; the content is
// then restored, rebuilt and compared, its digests taken, and the checksums
// and signature members checked last. Admission never throws to its caller.

import { classifyRefusedInput, ownBytes } from "./admission-input";
import {
  SECTION_BYTES_CONTRACT,
  authorityRecord,
  issueSnapshot,
  requestRecord,
  type Token,
} from "./admission-tokens";
import { CHECKSUMS_MEMBER, verifyChecksums, type ChecksumsRecord, type DigestOf } from "./checksums";
import { parseSectionContainer } from "../container/container";
import { openOwnedSectionCaptureAsync, type AccessRecord, type SectionCapture } from "../container/container-capture";
import { digest, digestAll, digestAsync, digestCanonicalAsync, evidence } from "../codec/digest";
import { reconstructPayload } from "../frames/frames-payload";
import { restoreWholeFramesAsync } from "../frames/frames-restore";
import { inflate } from "../container/inflate";
import { parseJson } from "../codec/json";
import { assertLoaderCompatible } from "./loader-version";
import type { ManifestView } from "../model/model";
import { observeWholeAsync } from "./observe";
import { admitSemantics, assertContentBindings, type SemanticOptions } from "./payload";
import { fail, info, need, type Diagnostic } from "../base/refusal";
import { validate } from "../schemas/section-validate";
import { SIGNATURE_MEMBER, authorizationContext, verify, verifyAhead, type SignatureAhead, type SignatureRecord } from "./signature";
import { freezeVerified } from "../base/strict";
import { ManifestText } from "./manifest-text";

type Stage = "input" | "metadata" | "authorization" | "content" | "semantic" | "integrity";

const UNTRUSTED = "SECTION_NATIVE_REQUEST_OR_AUTHORITY_UNTRUSTED";
const CAPABILITY_UNAVAILABLE = "READ_CORE_CAPABILITY_UNAVAILABLE";
const CORE_INVALID = "READ_CORE_INVALID";
const PERMISSION_DENIED = "SECTION_PERMISSION_DENIED";
const CAPTURE_CHANGED = "SECTION_CAPTURE_CHANGED";
const UNSUPPORTED_CODES: ReadonlySet<string> = new Set(["CHECKSUMS_PROFILE_UNSUPPORTED", "SIGNATURE_PROFILE_UNSUPPORTED"]);
const IR_DIGEST_PROFILE = "CanonicalIR:SHA-256(RFC8785):existing-digestCanonical";

interface InputObservation {
  readonly contract: typeof SECTION_BYTES_CONTRACT;
  readonly input_kind: "owned_uint8array";
  readonly input_byte_length: number;
  readonly ownership_copy: { readonly offset_bytes: 0; readonly length_bytes: number };
  readonly capture: unknown;
  readonly access_ranges: readonly AccessRecord[];
  readonly filesystem_reads: 0;
}

interface Accepted {
  readonly status: "accepted";
  readonly snapshot: Token;
  readonly input_observation: InputObservation;
}

interface Refused {
  readonly contract: typeof SECTION_BYTES_CONTRACT;
  readonly request_id: string | null;
  readonly status: "rejected" | "unsupported";
  readonly reason: string;
  readonly stage: Stage;
  readonly diagnostic: Diagnostic | null;
  readonly input_observation: InputObservation | null;
  readonly snapshot: null;
}

type AdmissionOutcome = Accepted | Refused;

/** Carries a refusal together with the stage it happened in. */
class StagedRefusal {
  constructor(
    readonly stage: Stage,
    readonly error: unknown,
    readonly status: "rejected" | "unsupported" | null = null,
  ) {}
}

async function atStage<T>(stage: Stage, body: () => T | Promise<T>): Promise<T> {
  try {
    return await body();
  } catch (error) {
    throw error instanceof StagedRefusal ? error : new StagedRefusal(stage, error);
  }
}

function observation(length: number, capture: SectionCapture | null, log: readonly AccessRecord[]): InputObservation {
  return Object.freeze({
    contract: SECTION_BYTES_CONTRACT,
    input_kind: "owned_uint8array",
    input_byte_length: length,
    ownership_copy: Object.freeze({ offset_bytes: 0, length_bytes: length }),
    capture: capture?.identity ?? null,
    access_ranges: Object.freeze([...log]),
    filesystem_reads: 0,
  });
}

function tableFramesOf(sections: readonly { readonly section_id: string }[]): unknown[] {
  return sections.filter((section) => section.section_id.startsWith("table:"));
}

interface AdmissionOptions extends SemanticOptions {
  /**
   * The caller hands the bytes over: nothing changes their buffer from now on
   * (the read host's own copy), so admission reads them in place instead of
   * copying them first when they fill their buffer.
   */
  readonly handedOver?: boolean;
}

/**
 * Admits the bytes of a whole document under a request and an authority this
 * layer issued. Resolves to the accepted outcome with a snapshot token, or to
 * the refused outcome; it never rejects.
 */
async function admitSectionBytesBrowser(
  bytes: unknown,
  requestToken: unknown,
  authorityToken: unknown,
  options: AdmissionOptions = {},
): Promise<AdmissionOutcome> {
  const request = requestRecord(requestToken);
  const authority = authorityRecord(authorityToken);
  let owned: Uint8Array | null = null;
  let capture: SectionCapture | null = null;
  let payloadView: unknown = null;
  let signatureAhead: Promise<SignatureAhead | null> | null = null;
  const log: AccessRecord[] = [];

  const refused = (stage: Stage, error: unknown, forced: "rejected" | "unsupported" | null): Refused => {
    const found = info(error);
    let reason = found?.code ?? CAPABILITY_UNAVAILABLE;
    let diagnostic = found?.diagnostic ?? null;
    let where = stage;
    if (reason === CORE_INVALID && stage === "input" && owned !== null) {
      const kind = classifyRefusedInput(owned).kind;
      if (kind === "not_container") {
        reason = "READ_INPUT_INVALID";
        diagnostic = null;
      } else if (kind === "single_payload") {
        reason = "READ_UNSUPPORTED_VERSION";
        where = "metadata";
        diagnostic = Object.freeze({ field: "/payload.velmb", subject: "payload.velmb" });
      }
    }
    return Object.freeze({
      contract: SECTION_BYTES_CONTRACT,
      request_id: request?.request.request_id ?? null,
      status: forced ?? (UNSUPPORTED_CODES.has(reason) ? "unsupported" : "rejected"),
      reason,
      stage: where,
      diagnostic,
      input_observation: owned === null ? null : observation(owned.length, capture, log),
      snapshot: null,
    });
  };

  try {
    if (request === undefined || authority === undefined) throw new StagedRefusal("input", makeRefusal(UNTRUSTED));
    if (request.request.mode !== "whole_asset") {
      throw new StagedRefusal("input", makeRefusal(CAPABILITY_UNAVAILABLE), "unsupported");
    }
    owned = await atStage("input", () => ownBytes(bytes, options.handedOver === true));
    const input = owned;
    const opened = await atStage("input", () => openOwnedSectionCaptureAsync(input, log));
    capture = opened;

    const manifest = await atStage("metadata", () => {
      // Frozen and verified once, so the later stages' checks of the same
      // manifest are remembered rather than repeated.
      const value = freezeVerified(parseJson(opened.manifestBytes, CORE_INVALID));
      assertLoaderCompatible(value);
      return validate<ManifestView>("Manifest06Candidate", value);
    });

    const context = await atStage("metadata", () =>
      authorizationContext(
        {
          contract: SECTION_BYTES_CONTRACT,
          operation: "admit_owned_whole",
          request: request.request,
          request_digest: request.digest,
          input_observation: observation(input.length, opened, log),
          manifest_identity: {
            asset_id: manifest.asset_id,
            asset_version: manifest.version,
            judgment_version: manifest.judgment_version,
          },
        },
        opened,
        authority.policy,
      ),
    );
    const frozenContext = freezeVerified(
      await atStage("metadata", () => validate("NativeBrowserSectionByteAuthorityContext06", context)),
    );

    await atStage("authorization", async () => {
      let answer: unknown;
      try {
        answer = await authority.authorize(frozenContext);
      } catch {
        return fail(CAPABILITY_UNAVAILABLE);
      }
      need(answer === true, PERMISSION_DENIED);
    });

    const content = await atStage("content", async () => {
      const whole = opened.wholeAfterAuthorization();
      const entries = parseSectionContainer(whole, inflate);
      const manifestBytes = entries.get("velm.json");
      need(manifestBytes !== undefined && sameBytes(manifestBytes, opened.manifestBytes), CAPTURE_CHANGED);
      // The member holds the very bytes the manifest was parsed from, so the
      // content tree and the signature content take their texts from that
      // value rather than parse the member again.
      const manifestText = new ManifestText(manifestBytes, manifest);
      // The whole-buffer digests the later stages compare are started now:
      // WebCrypto takes them off this thread while the frames are restored.
      // Hashing cannot fail, so starting early changes no refusal.
      const wholeDigest = digestAsync(whole);
      const memberDigests = startMemberDigests(entries);
      const restored = await restoreWholeFramesAsync(entries, manifest);
      // The graph's canonical text is written now and hashed off this thread
      // while the later stages run; the digest is remembered for the graph.
      const irDigest = digestCanonicalAsync(restored.ir);
      payloadView = reconstructPayload(restored.ir);
      return { whole, entries, restored, wholeDigest, memberDigests, manifestText, irDigest };
    });

    const bases = await atStage("semantic", async () => {
      // The digest bases' preimages are laid out and their digests asked for
      // first, so WebCrypto hashes them while the graph is rebuilt. Laying
      // them out depends only on the members, the manifest and the packs,
      // and a refusal met there is held until the semantic checks pass, so
      // the order of refusals is unchanged.
      const observing = observeWholeAsync(
        content.whole,
        content.entries,
        manifest,
        content.restored.pack_names,
        content.wholeDigest,
        content.manifestText,
      );
      observing.catch(() => undefined);
      // The signature's WebCrypto work is asked for as well; it never
      // refuses, and the integrity stage's check refuses in its own order.
      signatureAhead = verifyAhead(content.entries, content.memberDigests, content.manifestText);
      admitSemantics(manifest, payloadView, content.entries, content.restored.ir, options);
      // The payload view is a copy of every node's value; nothing after the
      // semantic checks reads it.
      payloadView = null;
      const observed = await observing;
      assertContentBindings(manifest, observed.C);
      return observed;
    });

    const captureId = opened.identity.capture_id;
    const integrity = await atStage("integrity", async () => {
      const digestOf = await content.memberDigests;
      const checksums: ChecksumsRecord = verifyChecksums(content.entries, bases, captureId, request.digest, digestOf);
      const signature: SignatureRecord = await verify(
        content.entries,
        authority.policy,
        captureId,
        request.digest,
        context.signature_read_intent,
        digestOf,
        content.manifestText,
        signatureAhead ?? undefined,
      );
      return { checksums, signature };
    });

    const ir = content.restored.ir;
    const E = { ...evidence("E", bases.E.digest), profile_version: "0.3.0-candidate" };
    const data = freezeVerified({
      digests: { A: evidence("A", bases.A), C: evidence("C", bases.C), E },
      snapshot_id: `section-snapshot:${crypto.randomUUID()}`,
      tuple: ir.tuple,
      asset: ir.asset,
      ir,
      runtime_entry_names: [...bases.E.member_names],
      verification: {
        signature_integrity: integrity.signature,
        checksum_integrity: integrity.checksums,
        capture: { ...opened.identity, table_frames: tableFramesOf(content.restored.checked_sections) },
        request_digest: request.digest,
        checked_sections: content.restored.checked_sections,
        unchecked_sections: [],
        routing_integrity: "checked",
        runtime_entry_digest: bases.E,
        whole_container_digest: { profile: "velm.digest-basis.container-bytes/0.2.0", status: "verified", digest: bases.A },
        whole_content_digest: { profile: "velm.digest-basis.content-tree/0.2.0", status: "verified", digest: bases.C },
        ir_digest: { profile: IR_DIGEST_PROFILE, status: "verified", digest: await content.irDigest },
        mode: "whole_asset",
        semantic_status: "verified_whole_graph",
      },
    });
    await atStage("integrity", () => validate("WholeSectionSnapshotData06", data));
    return Object.freeze({
      status: "accepted",
      snapshot: issueSnapshot(data),
      input_observation: observation(input.length, opened, log),
    });
  } catch (error) {
    if (error instanceof StagedRefusal) return refused(error.stage, error.error, error.status);
    return refused("input", error, null);
  } finally {
    capture?.close();
  }
}

/**
 * The digests of every member, for the checksums and signature checks, which
 * hash members whole; a document with neither member needs none of them.
 */
async function startMemberDigests(entries: ReadonlyMap<string, Uint8Array>): Promise<DigestOf> {
  if (!entries.has(CHECKSUMS_MEMBER) && !entries.has(SIGNATURE_MEMBER)) return digest;
  const members = [...entries.values()];
  const digests = await digestAll(members);
  const known = new Map(members.map((bytes, i) => [bytes, digests[i]!] as const));
  return (bytes) => known.get(bytes) ?? digest(bytes);
}

/** A refusal value carrying `code`, for the checks made here directly. */
function makeRefusal(code: string): unknown {
  try {
    fail(code);
  } catch (error) {
    return error;
  }
}

function sameBytes(a: Uint8Array, b: Uint8Array): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i += 1) if (a[i] !== b[i]) return false;
  return true;
}

export { admitSectionBytesBrowser };
export type { AdmissionOptions, AdmissionOutcome, Accepted, Refused, InputObservation, Stage };
