// Documents from a payload: the engine's own graph build turns an authored
// payload into the canonical graph, the document writer lays it out, and the
// integrity members are added here: a declared content digest, the checksums
// document and an optional Ed25519 signature. Digests and signatures here
// are computed with node:crypto and canonicalize, not with the engine's
// code, so a fault in the engine's own digests shows up as a refusal.

import canonicalize from "canonicalize";
import { createHash, sign, type KeyObject } from "node:crypto";
import { buildIR, type StructureChecks } from "../../web/src/engine/model/ir";
import type { ManifestView, Payload } from "../../web/src/engine/model/model";
import { checkStructure } from "../../web/src/engine/structure/structure";
import { writeDocument, TUPLE_06, type WriterMutations, type WriterOptions, type WrittenDocument } from "./document";
import type { LiteralGraph } from "./graph";
import type { ZipMember } from "./zip";

type Json = Record<string, unknown>;

interface SigningKey {
  readonly privateKey: KeyObject;
  readonly publicHex: string;
}

interface PayloadDocumentOptions {
  /** Manifest members added or replaced; the graph is built against the same manifest. */
  readonly manifest?: Json;
  /** Writer options other than the manifest (encoding, deflate, floats...). */
  readonly writer?: Omit<WriterOptions, "manifest" | "extraMembers">;
  /** Mutations of the writer's layers, applied on every pass. */
  readonly mutations?: WriterMutations;
  /** The judgment structure rules the graph build uses; the engine's own rules by default. */
  readonly structure?: StructureChecks;
  /** Declares the observed content digest in the manifest (or the given text instead). */
  readonly contentDigest?: true | string;
  /** Writes "checksums.json" (default true); a function may change the document first. */
  readonly checksums?: boolean | ((document: Json) => Json | Uint8Array);
  /** Signs the document with this key. */
  readonly signWith?: SigningKey;
  /** Changes the signature member before it is written. */
  readonly signature?: (member: Json) => Json | Uint8Array;
  /** Further members, written after the packs and before the integrity members. */
  readonly extraMembers?: ZipMember[];
}

interface PayloadDocument extends WrittenDocument {
  /** The manifest the graph was built against (the writer's members plus the overrides). */
  readonly manifestFields: Json;
  readonly graph: LiteralGraph;
  /** Each member's uncompressed bytes, by name, as written. */
  readonly memberBytes: ReadonlyMap<string, Uint8Array>;
}

const encoder = new TextEncoder();

/** The manifest members this module fixes; the writer adds layout, runtime and metadata. */
function baseManifest(payload: Payload): Json {
  return {
    asset_id: payload.asset.asset_id,
    asset_uid: "weather-signs-0001",
    asset_type: "sample",
    title: "Reading the weather from the sky",
    version: payload.asset.asset_version,
    judgment_version: payload.asset.judgment_version,
    created_at: "2024-03-01T08:00:00Z",
    updated_at: "2024-03-02T08:00:00.5Z",
    summary: "When clouds and wind say rain is near.",
    languages: ["en"],
    history: { coverage: "complete", statement: "First edition.", entries: [] },
  };
}

function sha256Hex(bytes: Uint8Array | string): string {
  return createHash("sha256").update(bytes).digest("hex");
}

function compareUtf8(a: string, b: string): number {
  return Buffer.compare(Buffer.from(a, "utf8"), Buffer.from(b, "utf8"));
}

function u32(n: number): Buffer {
  const out = Buffer.alloc(4);
  out.writeUInt32BE(n);
  return out;
}

function u64(n: number): Buffer {
  const out = Buffer.alloc(8);
  out.writeBigUInt64BE(BigInt(n));
  return out;
}

function canonical(value: unknown): string {
  const text = canonicalize(value);
  if (text === undefined) throw new Error("value has no canonical JSON");
  return text;
}

function parsed(bytes: Uint8Array): unknown {
  return JSON.parse(new TextDecoder().decode(bytes));
}

function membersOf(written: WrittenDocument): Map<string, Uint8Array> {
  const out = new Map<string, Uint8Array>();
  for (const member of written.members) {
    if (typeof member.name === "string") out.set(member.name, member.data);
  }
  return out;
}

/** Digest basis C of a set of members. */
function contentTreeDigest(members: ReadonlyMap<string, Uint8Array>): string {
  const names = [...members.keys()].filter((n) => n !== "checksums.json" && n !== "signature.velmsig").sort(compareUtf8);
  const parts: Buffer[] = [Buffer.from("VELM-CONTENT-TREE\u00000.2.0\u0000", "utf8"), u32(names.length)];
  for (const name of names) {
    const json = name.endsWith(".json");
    let content = Buffer.from(members.get(name)!);
    if (json) {
      const value = parsed(content) as Json;
      if (name === "velm.json") {
        delete value.content_digest;
        if (typeof value.authoring === "object" && value.authoring !== null) delete (value.authoring as Json).content_digest;
      }
      content = Buffer.from(canonical(value), "utf8");
    }
    const nameBytes = Buffer.from(name, "utf8");
    parts.push(u32(nameBytes.length), nameBytes, Buffer.from([json ? 0 : 1]), u64(content.length), content);
  }
  return `sha256:${sha256Hex(Buffer.concat(parts))}`;
}

/** The runtime entry names and digest basis E. */
function entrySet(members: ReadonlyMap<string, Uint8Array>, mandatory: readonly string[]): { names: string[]; digest: string } {
  const names = [...new Set(["velm.json", ...[...members.keys()].filter((n) => n.startsWith("sections/")), ...mandatory])].sort(compareUtf8);
  const parts: Buffer[] = [Buffer.from("VELM-RUNTIME-ENTRY-SET\u00000.3.0-candidate\u0000", "utf8"), u32(names.length)];
  for (const name of names) {
    const bytes = members.get(name)!;
    const nameBytes = Buffer.from(name, "utf8");
    parts.push(u32(nameBytes.length), nameBytes, u64(bytes.length), Buffer.from(bytes));
  }
  return { names, digest: `sha256:${sha256Hex(Buffer.concat(parts))}` };
}

function checksumsDocument(members: ReadonlyMap<string, Uint8Array>, mandatory: readonly string[]): Json {
  const set = entrySet(members, mandatory);
  return {
    algorithm: "sha256",
    covered_entries: set.names,
    digest_profile: "velm.digest-basis.runtime-entry-set",
    digest_profile_version: "0.3.0-candidate",
    entries: set.names.map((name) => ({ bytes: members.get(name)!.length, digest: `sha256:${sha256Hex(members.get(name)!)}`, name })),
    entry_set_digest: set.digest,
    profile: "velm.checksums.document/2",
    profile_version: "2.0.0-candidate",
  };
}

/** The signature content text: "name:hex" per covered member, sorted, joined by line feeds. */
function signatureContent(members: ReadonlyMap<string, Uint8Array>): string {
  const dropped = ["asset_digest", "container_sha256", "content_digest", "_source"];
  const names = [...members.keys()]
    .filter((n) => n !== "signature.velmsig" && n !== ".DS_Store" && n !== "build-receipt.json" && !n.startsWith("reports/"))
    .sort(compareUtf8);
  return names
    .map((name) => {
      const bytes = members.get(name)!;
      if (!name.toLowerCase().endsWith(".json")) return `${name}:${sha256Hex(bytes)}`;
      const value = parsed(bytes) as Json;
      if (name === "velm.json") {
        for (const key of dropped) delete value[key];
        if (typeof value.authoring === "object" && value.authoring !== null) delete (value.authoring as Json).content_digest;
      }
      return `${name}:${sha256Hex(canonical(value))}`;
    })
    .join("\n");
}

function signatureMember(members: ReadonlyMap<string, Uint8Array>, key: SigningKey): Json {
  const contentDigest = `sha256:${sha256Hex(signatureContent(members))}`;
  const message = Buffer.from(`velmsig.ed25519:0.1.0:${contentDigest}`, "utf8");
  return {
    algorithm: "ed25519",
    content_digest: contentDigest,
    profile: "velmsig.ed25519",
    profile_version: "0.1.0",
    public_key: key.publicHex,
    signature: sign(null, message, key.privateKey).toString("hex"),
  };
}

function asBytes(value: Json | Uint8Array): Uint8Array {
  return value instanceof Uint8Array ? value : encoder.encode(JSON.stringify(value));
}

/** The literal graph the writer lays out, built by the engine from the payload. */
function graphOf(manifest: Json, payload: Payload, structure: StructureChecks | undefined): LiteralGraph {
  const ir = buildIR(manifest as ManifestView, payload, new Map(), { tuple: TUPLE_06, structure: structure ?? checkStructure });
  return {
    asset: ir.asset as unknown as LiteralGraph["asset"],
    asset_uid: String(manifest.asset_uid),
    title: String(manifest.title),
    catalog: ir.catalog as unknown as LiteralGraph["catalog"],
    nodes: ir.nodes as unknown as LiteralGraph["nodes"],
    expansion_targets: ir.expansion_targets as unknown as LiteralGraph["expansion_targets"],
    references: ir.references,
    relationships: ir.relationships as Json[],
    mandatory_closures: ir.mandatory_closures as unknown as LiteralGraph["mandatory_closures"],
    asset_index: ir.asset_index,
    asset_closure: ir.asset_closure,
    unresolved_external: ir.unresolved_external as unknown as Json[],
  };
}

/** Writes a .velm document from a payload, with its integrity members. */
function writePayloadDocument(payload: Payload, options: PayloadDocumentOptions = {}): PayloadDocument {
  let manifestFields: Json = { ...baseManifest(payload), ...options.manifest };
  const write = (extra: ZipMember[], graph: LiteralGraph): WrittenDocument =>
    writeDocument(
      graph,
      { ...options.writer, manifest: manifestFields, extraMembers: [...(options.extraMembers ?? []), ...extra] },
      options.mutations,
    );

  let graph = graphOf(manifestFields, payload, options.structure);
  let written = write([], graph);
  if (options.contentDigest !== undefined) {
    const declared = options.contentDigest === true ? contentTreeDigest(membersOf(written)) : options.contentDigest;
    manifestFields = { ...manifestFields, content_digest: declared };
    graph = graphOf(manifestFields, payload, options.structure);
    written = write([], graph);
  }

  const integrity: ZipMember[] = [];
  const members = membersOf(written);
  const runtime = written.manifest.runtime as { mandatory_entries: string[] };
  if (options.checksums !== false) {
    const document = checksumsDocument(members, runtime.mandatory_entries);
    const data = asBytes(typeof options.checksums === "function" ? options.checksums(document) : document);
    integrity.push({ name: "checksums.json", data });
    members.set("checksums.json", data);
  }
  if (options.signWith !== undefined) {
    const member = signatureMember(members, options.signWith);
    integrity.push({ name: "signature.velmsig", data: asBytes(options.signature === undefined ? member : options.signature(member)) });
  }
  if (integrity.length > 0) written = write(integrity, graph);
  return { ...written, manifestFields, graph, memberBytes: membersOf(written) };
}

export { writePayloadDocument, contentTreeDigest, entrySet, signatureContent, baseManifest };
export type { PayloadDocumentOptions, PayloadDocument, SigningKey };
