import { describe, expect, it } from "vitest";
import { buildChecksumsDocument, verifyChecksums } from "../../../src/engine/admission/checksums";
import { bytesOf, refusalOf, sha256Hex } from "../integrity-helpers";

const members = new Map<string, Uint8Array>([
  ["mimetype", bytesOf("application/vnd.velm.asset")],
  ["velm.json", bytesOf('{"b":1,"a":2}')],
  ["sections/pack-0.velmb", new Uint8Array([1, 2, 3, 4])],
  ["sections/pack-1.velmb", new Uint8Array([5])],
]);
const entrySet = {
  digest: "sha256:" + "ab".repeat(32),
  member_names: ["sections/pack-0.velmb", "sections/pack-1.velmb", "velm.json"],
};
const bases = { A: "sha256:" + "01".repeat(32), C: "sha256:" + "02".repeat(32), E: entrySet };

/** The document as a producer writes it, built here from node:crypto alone. */
function producerDocument(): Record<string, unknown> {
  return {
    algorithm: "sha256",
    covered_entries: [...entrySet.member_names],
    digest_profile: "velm.digest-basis.runtime-entry-set",
    digest_profile_version: "0.3.0-candidate",
    entries: entrySet.member_names.map((name) => ({
      bytes: members.get(name)!.length,
      digest: "sha256:" + sha256Hex(members.get(name)!),
      name,
    })),
    entry_set_digest: entrySet.digest,
    profile: "velm.checksums.document/2",
    profile_version: "2.0.0-candidate",
  };
}

function withChecksums(text: string | Uint8Array): Map<string, Uint8Array> {
  const out = new Map(members);
  out.set("checksums.json", typeof text === "string" ? bytesOf(text) : text);
  return out;
}

function mutated(change: (doc: any) => void): string {
  const doc = producerDocument();
  change(doc);
  return JSON.stringify(doc);
}

describe("verifyChecksums", () => {
  it("reports absent when there is no checksums member", () => {
    expect(verifyChecksums(members, bases, "capture:x", "sha256:r")).toEqual({ status: "absent" });
  });

  it("verifies a producer's document whatever its key order, and with a byte-order mark", () => {
    const text = JSON.stringify(producerDocument());
    for (const bytes of [bytesOf(text), new Uint8Array([0xef, 0xbb, 0xbf, ...bytesOf(text)])]) {
      const record = verifyChecksums(withChecksums(bytes), bases, "capture:x", "sha256:r");
      expect(record).toMatchObject({
        status: "verified_document_2",
        document_digest: "sha256:" + sha256Hex(bytes),
        expected_entry_set_digest: entrySet.digest,
        observed_entry_set_digest: entrySet.digest,
        covered_entries: entrySet.member_names,
        capture_id: "capture:x",
        request_digest: "sha256:r",
        observed_A: bases.A,
        observed_C: bases.C,
      });
    }
  });

  it("builds the same document as the producer", () => {
    expect(buildChecksumsDocument(members, entrySet)).toEqual(producerDocument());
  });

  const faults: Array<[string, string, string, string, string]> = [
    ["not JSON", "{", "SECTION_CHECKSUMS_INVALID", "/checksums.json", "checksums.json"],
    ["an array", "[]", "SECTION_CHECKSUMS_INVALID", "/checksums.json", "checksums.json"],
    [
      "another profile version",
      mutated((d) => (d.profile_version = "2.0.1")),
      "CHECKSUMS_PROFILE_UNSUPPORTED",
      "/checksums.json/profile_version",
      "checksums.json",
    ],
    [
      "another digest profile",
      mutated((d) => (d.digest_profile = "other")),
      "CHECKSUMS_PROFILE_UNSUPPORTED",
      "/checksums.json/digest_profile",
      "checksums.json",
    ],
    ["an extra key", mutated((d) => (d.extra = 1)), "SECTION_CHECKSUMS_INVALID", "/checksums.json", "checksums.json"],
    [
      "one changed entry digest",
      mutated((d) => (d.entries[1].digest = "sha256:" + "0".repeat(64))),
      "SECTION_CHECKSUMS_INVALID",
      "/checksums.json/entries/1/digest",
      "sections/pack-1.velmb",
    ],
    [
      "one wrong size",
      mutated((d) => (d.entries[2].bytes += 1)),
      "SECTION_CHECKSUMS_INVALID",
      "/checksums.json/entries/2/bytes",
      "velm.json",
    ],
    [
      "another entry set digest",
      mutated((d) => (d.entry_set_digest = "sha256:" + "cd".repeat(32))),
      "SECTION_CHECKSUMS_INVALID",
      "/checksums.json/entry_set_digest",
      "checksums.json",
    ],
    [
      "covered entries in another order",
      mutated((d) => {
        d.covered_entries.reverse();
        d.entries.reverse();
      }),
      "SECTION_CHECKSUMS_INVALID",
      "/checksums.json/covered_entries/0",
      "checksums.json",
    ],
  ];

  it.each(faults)("refuses %s", (_name, text, code, field, subject) => {
    expect(refusalOf(() => verifyChecksums(withChecksums(text), bases, "capture:x", "sha256:r"))).toEqual({ code, field, subject });
  });

  it("refuses a member over 1 MiB before parsing it", () => {
    const big = new Uint8Array(1_048_577).fill(0x20);
    expect(refusalOf(() => verifyChecksums(withChecksums(big), bases, "c", "r"))?.code).toBe("SECTION_CHECKSUMS_INVALID");
  });
});
