// The engine's fuzz targets. Each takes one input and reports a finding as
// text: anything thrown that is not one of the engine's own refusals (a
// TypeError, a RangeError from a blown stack...), an admission that ends in the
// "capability unavailable" answer it keeps for internal failures, or a claim
// frame that reads back differently from how it was laid out. Refusals are the
// expected answer to bad input and are not findings.
import { constants, deflateRawSync } from "node:zlib";
import { buildContainerFixture, CONTAINER_FIXTURES } from "../../../tools/velm-writer/container-fixtures";
import { buildDocumentFixture, DOCUMENT_FIXTURES } from "../../../tools/velm-writer/document-fixtures";
import { writePayloadDocument, type PayloadDocument } from "../../../tools/velm-writer/payload-document";
import { samplePayload } from "../../../tools/velm-writer/sample-payload";
import { admitSectionBytesBrowser } from "../../src/engine/admission/admission";
import { admitBrowserSectionRequestJson, createNativeBrowserSectionReadAuthority } from "../../src/engine/admission/admission-tokens";
import { info } from "../../src/engine/base/refusal";
import { decodePayload } from "../../src/engine/codec/cbor";
import { parseJson } from "../../src/engine/codec/json";
import { parseSectionContainer } from "../../src/engine/container/container";
import { crc32 } from "../../src/engine/container/crc32";
import { inflate } from "../../src/engine/container/inflate";
import { referenceInflate } from "../engine/container/inflate-reference";
import { CORE_TYPES, validateCore } from "../../src/engine/schemas/core-validate";
import { TUPLE_06 } from "../../src/engine/schemas/representation-catalogue";
import { SECTION_TYPES, validate } from "../../src/engine/schemas/section-validate";
import { decodeClaimFrame } from "../../src/shared/claim-frame";
import { generalDisagreement } from "../engine/codec/cbor-general";
import { mutateBytes, mutateJsonText, mutateJsonValue, mutateMembers, type JsonValue, type Random } from "./mutate";

interface Target {
  readonly name: string;
  seeds(): Uint8Array[];
  mutate(random: Random, input: Uint8Array, donors: readonly Uint8Array[]): Uint8Array;
  run(input: Uint8Array): Promise<string | null> | string | null;
}

const encoder = new TextEncoder();

// Null for an engine refusal, the error's text for anything else.
function unexpected(error: unknown): string | null {
  if (info(error) !== null) return null;
  return error instanceof Error ? `${error.name}: ${error.message}` : `thrown ${String(error)}`;
}

function guarded(body: () => void): string | null {
  try {
    body();
    return null;
  } catch (error) {
    return unexpected(error);
  }
}

let documentCache: PayloadDocument[] | null = null;

// Written documents of our own: the sample payload in both encodings, and the
// writer's document fixtures.
function documents(): PayloadDocument[] {
  if (documentCache) return documentCache;
  const written: PayloadDocument[] = [
    writePayloadDocument(samplePayload()),
    writePayloadDocument(samplePayload(), { writer: { encoding: "strict-cbor-frames-compressed/1" } }),
  ];
  documentCache = written;
  return written;
}

function documentBytes(): Uint8Array[] {
  const own = documents().map((document) => document.bytes);
  const fixtures: Uint8Array[] = [];
  for (const fixture of DOCUMENT_FIXTURES) {
    try {
      fixtures.push(buildDocumentFixture(fixture));
    } catch {
      // A fixture that only its own test can build is skipped.
    }
  }
  return [...own, ...fixtures];
}

function containerSeeds(): Uint8Array[] {
  const out: Uint8Array[] = [];
  for (const fixture of CONTAINER_FIXTURES) {
    try {
      out.push(buildContainerFixture(fixture));
    } catch {
      // As above.
    }
  }
  return [...out, ...documentBytes().slice(0, 2)];
}

function memberSeeds(suffix: string): Uint8Array[] {
  const out: Uint8Array[] = [];
  for (const document of documents()) {
    for (const member of document.members) {
      if (typeof member.name === "string" && member.name.endsWith(suffix)) out.push(member.data);
    }
  }
  return out;
}

// One frame's value changed before the writer encodes it; digests, checksums
// and the ZIP are all derived afterwards, so the document is consistent up to
// the content rules.
function mutateFrames(random: Random): Uint8Array | null {
  // The writer calls the hook on each of its passes; the chosen frame gets the
  // same new value every time, so the integrity members match the content.
  let chosen: { readonly sectionId: string; readonly value: JsonValue } | null = null;
  try {
    return writePayloadDocument(samplePayload(), {
      writer: random.next() < 0.5 ? { encoding: "strict-cbor-frames-compressed/1" } : {},
      mutations: {
        frameValue: (sectionId, value) => {
          if (chosen) return chosen.sectionId === sectionId ? structuredClone(chosen.value) : value;
          if (random.next() < 0.7) return value;
          chosen = { sectionId, value: mutateJsonValue(random, value as JsonValue) };
          return structuredClone(chosen.value);
        },
      },
    }).bytes;
  } catch {
    // A value the writer itself cannot encode.
    return null;
  }
}

// Documents are mutated frame by frame, member by member (the ZIP rewritten),
// and as plain bytes (breaking the ZIP's own checks).
function mutateDocument(random: Random, input: Uint8Array, donors: readonly Uint8Array[]): Uint8Array {
  const pool = documents();
  const roll = random.next();
  if (roll < 0.15) {
    const framed = mutateFrames(random);
    if (framed) return framed;
  }
  if (roll < 0.8) return mutateMembers(random, random.pick(pool), donors);
  return mutateBytes(random, input, donors);
}

// Raw-deflate streams of every block kind: stored, fixed and dynamic codes,
// literals only, runs, and the members of our own documents.
function inflateSeeds(): Uint8Array[] {
  const text = encoder.encode("The wind veers west; rain follows within the hour. ".repeat(200));
  const streams = [
    ...[0, 1, 6, 9].map((level) => deflateRawSync(text, { level })),
    ...[constants.Z_FIXED, constants.Z_HUFFMAN_ONLY, constants.Z_RLE].map((strategy) => deflateRawSync(text, { strategy })),
    deflateRawSync(new Uint8Array(5_000)),
    deflateRawSync(new Uint8Array()),
    ...memberSeeds(".json").map((bytes) => deflateRawSync(bytes)),
  ];
  return streams.map((stream) => new Uint8Array(stream));
}

/** Output limit of the inflate target: above every seed's output, so mutants that grow are seen too. */
const INFLATE_LIMIT = 4_194_304;

function inflateVerdict(result: Uint8Array | "refused"): string {
  if (result === "refused") return result;
  return `${result.length} bytes, crc ${crc32(result)}`;
}

const request = () =>
  admitBrowserSectionRequestJson(
    JSON.stringify({ request_id: "fuzz-1", tuple: TUPLE_06, budget_bytes: 0, mode: "whole_asset", selection: null, handle: null }),
  );
const authority = createNativeBrowserSectionReadAuthority(() => true);

const TARGETS: readonly Target[] = [
  {
    name: "container",
    seeds: containerSeeds,
    mutate: mutateDocument,
    run: (input) => guarded(() => parseSectionContainer(input, inflate)),
  },
  {
    name: "inflate",
    seeds: inflateSeeds,
    mutate: mutateBytes,
    // Our decoder must accept exactly what zlib accepts, with the same output.
    run(input) {
      let ours: Uint8Array | "refused";
      try {
        ours = inflate(input, INFLATE_LIMIT);
      } catch (error) {
        const message = error instanceof Error ? error.message : "";
        if (message !== "Invalid deflate stream" && message !== "Inflate output limit") return unexpected(error);
        ours = "refused";
      }
      const theirs = referenceInflate(input, INFLATE_LIMIT);
      const [a, b] = [inflateVerdict(ours), inflateVerdict(theirs)];
      return a === b ? null : `inflate gave ${a}, zlib ${b}`;
    },
  },
  {
    name: "cbor",
    // Whole packs, and each frame on its own so that mutants are often accepted.
    seeds: () => [...memberSeeds(".velmb"), ...documents()[0]!.frames.map((frame) => frame.bytes)],
    mutate: mutateBytes,
    // Whatever the strict decoder accepts, a general decoder must read alike.
    run(input) {
      let value: unknown;
      try {
        value = decodePayload(input);
      } catch (error) {
        return unexpected(error);
      }
      return generalDisagreement(input, value);
    },
  },
  {
    name: "strict_json",
    seeds: () => [...memberSeeds(".json"), encoder.encode('{"a":[1,2.5e3,"\\u00e9",null,true]}')],
    mutate: mutateJsonText,
    run: (input) => guarded(() => parseJson(input)),
  },
  {
    name: "schemas",
    seeds: () => memberSeeds(".json"),
    mutate: mutateJsonText,
    run(input) {
      let value: unknown;
      try {
        value = parseJson(input);
      } catch (error) {
        return unexpected(error);
      }
      for (const type of SECTION_TYPES) {
        const found = guarded(() => validate(type, value));
        if (found) return `${type}: ${found}`;
      }
      for (const type of CORE_TYPES) {
        const found = guarded(() => validateCore(type, value));
        if (found) return `${type}: ${found}`;
      }
      return null;
    },
  },
  {
    name: "admission",
    seeds: documentBytes,
    mutate: mutateDocument,
    async run(input) {
      try {
        const outcome = await admitSectionBytesBrowser(input, request(), authority);
        if (outcome.status !== "accepted" && outcome.reason === "READ_CORE_CAPABILITY_UNAVAILABLE")
          return `internal failure at ${outcome.stage}`;
        return null;
      } catch (error) {
        return `admission threw: ${error instanceof Error ? error.message : String(error)}`;
      }
    },
  },
  {
    name: "claim_frame",
    seeds: () => {
      const header = encoder.encode(JSON.stringify({ name: "a.velm", nativeSessionId: "native-1", status: "available" }));
      const frame = new Uint8Array(4 + header.length + 4);
      new DataView(frame.buffer).setUint32(0, header.length, true);
      frame.set(header, 4);
      frame.set([0x50, 0x4b, 0x03, 0x04], 4 + header.length);
      return [frame, encoder.encode('\u0017\u0000\u0000\u0000{"status":"denied"}')];
    },
    mutate: mutateBytes,
    run(input) {
      try {
        const reply = decodeClaimFrame(input) as { status?: string; data?: { rawBytes?: Uint8Array } };
        if (reply.status === "available") {
          const headerLength = new DataView(input.buffer, input.byteOffset, input.byteLength).getUint32(0, true);
          if (reply.data?.rawBytes?.length !== input.length - 4 - headerLength) return "document bytes misplaced";
        }
        return null;
      } catch (error) {
        return `decoder threw: ${error instanceof Error ? error.message : String(error)}`;
      }
    },
  },
];

export { TARGETS };
export type { Target };
