// Random damage to valid containers and documents: every outcome must be an
// acceptance or a registered refusal, never a stray exception from a read
// past the end or a missing member.
import { describe, expect, it } from "vitest";
import { openOwnedSectionCapture } from "../../../src/engine/container/container-capture";
import { parseSectionContainer } from "../../../src/engine/container/container";
import { restoreWholeFrames } from "../../../src/engine/frames/frames-restore";
import { reconstructPayload } from "../../../src/engine/frames/frames-payload";
import { inflate } from "../../../src/engine/container/inflate";
import { parseJson } from "../../../src/engine/codec/json";
import { writeDocument } from "../../../../tools/velm-writer/document";
import { buildLiteralGraph } from "../../../../tools/velm-writer/graph";
import { refusalCodeOrRethrow as outcome } from "../refusals";

function lcg(seed: number): () => number {
  let x = seed >>> 0;
  return () => {
    x = (Math.imul(x, 1664525) + 1013904223) >>> 0;
    return x / 2 ** 32;
  };
}

const document = writeDocument(buildLiteralGraph({ judgments: 3, ownedPerJudgment: 2 }), {
  encoding: "strict-cbor-frames-compressed/1",
  extraMembers: [{ name: "attachments/readme.txt", data: new TextEncoder().encode("notes ".repeat(200)), method: 8 }],
});

const commented = writeDocument(buildLiteralGraph({ judgments: 2 }), {}, {
  members: (_members, zip) => {
    zip.comment = new TextEncoder().encode("a comment the capture must walk past");
  },
});

describe("damaged containers", () => {
  it.each([
    ["without a comment", document.bytes],
    ["behind a comment", commented.bytes],
  ])("refuses or accepts every single-byte change of a container %s, in both passes", (_label, original) => {
    const random = lcg(9);
    const codes = new Set<string | null>();
    for (let round = 0; round < 600; round += 1) {
      const bytes = original.slice();
      const at = Math.floor(random() * bytes.length);
      bytes[at] = Math.floor(random() * 256);
      codes.add(outcome(() => parseSectionContainer(bytes, inflate)));
      codes.add(outcome(() => openOwnedSectionCapture(bytes, [])));
    }
    expect(codes.has("READ_CORE_INVALID")).toBe(true);
  });

  it("refuses every truncation and every extension by garbage in both passes", () => {
    for (let cut = 1; cut < document.bytes.length; cut += 13) {
      const bytes = document.bytes.subarray(0, document.bytes.length - cut);
      expect(outcome(() => parseSectionContainer(bytes, inflate))).not.toBeNull();
      expect(outcome(() => openOwnedSectionCapture(bytes, []))).not.toBeNull();
    }
    const longer = Uint8Array.from([...document.bytes, 1, 2, 3]);
    expect(outcome(() => parseSectionContainer(longer, inflate))).toBe("READ_CORE_INVALID");
    expect(outcome(() => openOwnedSectionCapture(longer, []))).toBe("READ_CORE_INVALID");
  });
});

type Json = Record<string, unknown>;

/** Every path to a value inside `value`. */
function paths(value: unknown, prefix: Array<string | number> = [], out: Array<Array<string | number>> = []) {
  out.push(prefix);
  if (Array.isArray(value)) value.forEach((v, i) => paths(v, [...prefix, i], out));
  else if (typeof value === "object" && value !== null) for (const [k, v] of Object.entries(value)) paths(v, [...prefix, k], out);
  return out;
}

const REPLACEMENTS: unknown[] = [null, -1, 0.5, "", "x", [], {}, true, 2 ** 53, "sections/pack-0.velmb"];

describe("damaged manifests through the frame restore", () => {
  const entries = parseSectionContainer(document.bytes, inflate);
  const manifest = parseJson(entries.get("velm.json")!) as Json;
  const all = paths(manifest).filter((p) => p.length > 0);

  it("refuses or accepts every replaced or removed manifest value", () => {
    const random = lcg(4);
    for (let round = 0; round < 400; round += 1) {
      const copy = structuredClone(manifest);
      const path = all[Math.floor(random() * all.length)]!;
      let parent: unknown = copy;
      for (const key of path.slice(0, -1)) parent = (parent as Record<string | number, unknown>)[key];
      const last = path[path.length - 1]!;
      if (random() < 0.2 && !Array.isArray(parent)) delete (parent as Json)[last as string];
      else (parent as Record<string | number, unknown>)[last] = REPLACEMENTS[Math.floor(random() * REPLACEMENTS.length)];
      outcome(() => reconstructPayload(restoreWholeFrames(entries, copy).ir));
    }
  });
});

describe("damaged frames through the frame restore", () => {
  const graph = buildLiteralGraph({ judgments: 2, ownedPerJudgment: 2 });
  const sections = writeDocument(graph).frames.map((f) => ({ id: f.section_id, paths: paths(f.value) }));

  it("refuses or accepts every replaced or removed frame value", () => {
    const random = lcg(21);
    const codes = new Set<string | null>();
    for (let round = 0; round < 250; round += 1) {
      const section = sections[Math.floor(random() * sections.length)]!;
      const path = section.paths[Math.floor(random() * section.paths.length)]!;
      const replacement = REPLACEMENTS[Math.floor(random() * REPLACEMENTS.length)];
      const remove = random() < 0.2;
      const bytes = writeDocument(graph, {}, {
        frameValue: (id, value) => {
          if (id !== section.id) return value;
          if (path.length === 0) return replacement;
          const copy = structuredClone(value);
          let parent: unknown = copy;
          for (const key of path.slice(0, -1)) parent = (parent as Record<string | number, unknown>)[key];
          const last = path[path.length - 1]!;
          if (remove && !Array.isArray(parent)) delete (parent as Json)[last as string];
          else (parent as Record<string | number, unknown>)[last] = replacement;
          return copy;
        },
      }).bytes;
      const entries = parseSectionContainer(bytes, inflate);
      codes.add(outcome(() => reconstructPayload(restoreWholeFrames(entries, parseJson(entries.get("velm.json")!)).ir)));
    }
    expect(codes.size).toBeGreaterThan(5);
  });
});
