import canonicalize from "canonicalize";
import { createHash } from "node:crypto";
import { afterEach, describe, expect, it, vi } from "vitest";
import { capsuleDigest, comparison, concat, digest, digestCanonical, digestCanonicalAsync, evidence, word } from "../../../src/engine/codec/digest";
import { info } from "../../../src/engine/base/refusal";
import { freezeVerified } from "../../../src/engine/base/strict";
import { createRandom } from "../random";
import { refusalCode as refusal } from "../refusals";

const nodeDigest = (text: string) => "sha256:" + createHash("sha256").update(text, "utf8").digest("hex");

describe("digests", () => {
  it("digests bytes", () => {
    expect(digest(new TextEncoder().encode("abc"))).toBe("sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  });

  it("digests canonical text, streamed or whole, verified or not", () => {
    const random = createRandom(256);
    for (let i = 0; i < 60; i++) {
      const value = random.json(5);
      const expected = nodeDigest(canonicalize(value) as string);
      expect(digestCanonical(value)).toBe(expected);
      expect(capsuleDigest(value)).toBe(expected);
      const verified = freezeVerified(structuredClone(value));
      expect(digestCanonical(verified)).toBe(expected);
      expect(digestCanonical(verified)).toBe(expected);
    }
  });

  it("streams a text of several chunks with wide characters at the boundaries", () => {
    const value = Array.from({ length: 5000 }, (_, i) => `${i}:` + "\u{1F600}é".repeat(i % 17));
    expect(digestCanonical(value)).toBe(nodeDigest(canonicalize(value) as string));
  });

  it("refuses values that are not strict JSON", () => {
    expect(refusal(() => digestCanonical({ a: Number.POSITIVE_INFINITY }))).toBe("READ_INPUT_INVALID");
    expect(refusal(() => capsuleDigest(["\ud800"]))).toBe("READ_INPUT_INVALID");
  });
});

describe("digestCanonicalAsync", () => {
  afterEach(() => {
    vi.restoreAllMocks();
    vi.unstubAllGlobals();
  });

  it("agrees with the streamed digest, verified or not, and remembers a verified value's", async () => {
    const platform = vi.spyOn(crypto.subtle, "digest");
    const random = createRandom(2718);
    for (let i = 0; i < 20; i++) {
      // Long enough for the whole text to go to the platform's hash.
      const value = { i, pad: "é".repeat(20_000), rows: [random.json(5), random.json(5)] };
      const expected = nodeDigest(canonicalize(value) as string);
      expect(await digestCanonicalAsync(value)).toBe(expected);
      const verified = freezeVerified(structuredClone(value));
      expect(await digestCanonicalAsync(verified)).toBe(expected);
      expect(digestCanonical(verified)).toBe(expected);
      expect(await digestCanonicalAsync(verified)).toBe(expected);
    }
    // Only the verified texts, whose length is known ahead, went whole to the platform, once each.
    expect(platform).toHaveBeenCalledTimes(20);
  });

  it("falls back to the software hash where the platform offers none or fails", async () => {
    const value = { text: "é\u{1F600}".repeat(50_000), list: [1, 2.5, null] };
    const expected = nodeDigest(canonicalize(value) as string);
    vi.spyOn(crypto.subtle, "digest").mockRejectedValue(new Error("unavailable"));
    expect(await digestCanonicalAsync(freezeVerified(structuredClone(value)))).toBe(expected);
    vi.stubGlobal("crypto", undefined);
    expect(await digestCanonicalAsync(freezeVerified(structuredClone(value)))).toBe(expected);
  });

  it("refuses values that are not strict JSON", async () => {
    const refused = await digestCanonicalAsync({ a: [Number.NaN] }).then(
      () => null,
      (error: unknown) => info(error)?.code ?? String(error),
    );
    expect(refused).toBe("READ_INPUT_INVALID");
  });
});

describe("concat and word", () => {
  it("joins byte arrays in order", () => {
    expect(Array.from(concat([Uint8Array.of(1, 2), new Uint8Array(0), Uint8Array.of(3)]))).toEqual([1, 2, 3]);
    expect(concat([]).length).toBe(0);
  });

  it.each([
    [0, 4, [0, 0, 0, 0]],
    [0x01020304, 4, [1, 2, 3, 4]],
    [4_294_967_295, 4, [255, 255, 255, 255]],
    [4_294_967_296, 8, [0, 0, 0, 1, 0, 0, 0, 0]],
    [2 ** 53 - 1, 8, [0, 0x1f, 255, 255, 255, 255, 255, 255]],
  ] as const)("word(%d, %d)", (n, width, bytes) => {
    expect(Array.from(word(n, width))).toEqual(bytes);
  });

  it.each([
    [4_294_967_296, 4],
    [-1, 4],
    [1.5, 8],
    [2 ** 53, 8],
    [Number.NaN, 8],
    [1, 2],
  ])("refuses word(%d, %d)", (n, width) => {
    expect(refusal(() => word(n, width as 4 | 8))).toBe("READ_INPUT_INVALID");
  });
});

describe("comparison and evidence", () => {
  it("compares only when an expected value is given", () => {
    expect(comparison("sha256:aa")).toEqual({ state: "not_compared", expected: null, expected_source: null });
    expect(comparison("sha256:aa", "sha256:aa", "manifest")).toEqual({ state: "matched", expected: "sha256:aa", expected_source: "manifest" });
    expect(comparison("sha256:aa", "sha256:bb")).toEqual({ state: "mismatched", expected: "sha256:bb", expected_source: null });
  });

  it.each([
    ["A", "container_bytes", "velm.digest-basis.container-bytes"],
    ["C", "content_tree", "velm.digest-basis.content-tree"],
    ["E", "runtime_entry_set", "velm.digest-basis.runtime-entry-set"],
    ["P", "runtime_capsule_jcs", "velm.canonicalization.runtime-capsule-jcs"],
  ] as const)("builds evidence for basis %s", (letter, basis, profile) => {
    expect(evidence(letter, "sha256:01", "sha256:01", "checksums")).toEqual({
      basis,
      profile,
      profile_version: "0.2.0",
      algorithm: "SHA-256",
      observed: "sha256:01",
      comparison: { state: "matched", expected: "sha256:01", expected_source: "checksums" },
    });
  });

  it("refuses an unknown basis", () => {
    expect(refusal(() => evidence("Z" as "A", "sha256:01"))).toBe("READ_INPUT_INVALID");
    expect(refusal(() => evidence("toString" as "A", "sha256:01"))).toBe("READ_INPUT_INVALID");
  });
});
