import canonicalize from "canonicalize";
import { describe, expect, it } from "vitest";
import { ManifestText } from "../../../src/engine/admission/manifest-text";
import { observeWhole, observeWholeAsync } from "../../../src/engine/admission/observe";
import { DEFAULT_SIGNATURE_POLICY, readIntent, signatureContentDigest, verify } from "../../../src/engine/admission/signature";
import { freezeVerified } from "../../../src/engine/base/strict";
import { parseJson } from "../../../src/engine/codec/json";
import { bytesOf, newKey, signatureMember } from "../integrity-helpers";

const CONTENT = new Set(["content_digest"]);
const SIGNATURE = new Set(["asset_digest", "container_sha256", "content_digest", "_source"]);

/** The copy each stage makes: `drops` removed, and authoring's content digest when authoring is a record. */
function stripped(value: Record<string, unknown>, drops: ReadonlySet<string>): Record<string, unknown> {
  const copy: Record<string, unknown> = {};
  for (const [key, member] of Object.entries(value)) if (!drops.has(key)) copy[key] = member;
  const authoring = copy.authoring;
  if (typeof authoring === "object" && authoring !== null && !Array.isArray(authoring)) {
    const { content_digest: _dropped, ...rest } = authoring as Record<string, unknown>;
    copy.authoring = rest;
  }
  return copy;
}

const decoder = new TextDecoder();

describe("manifest text without members", () => {
  const cases: [string, string][] = [
    ["no members", "{}"],
    ["only dropped members", '{"content_digest":"sha256:x","_source":"s"}'],
    ["authoring record", '{"b":2,"authoring":{"content_digest":"d","keep":[1,2.50]},"a":"é"}'],
    ["authoring not a record", '{"authoring":[1],"asset_digest":"x","z":null}'],
    ["keys sorted by UTF-16 units", '{"\\ud83d\\ude00":1,"\\uff61":2,"a":{"y":1,"x":-0},"A":1e21,"container_sha256":3}'],
    ["many keys", JSON.stringify(Object.fromEntries(Array.from({ length: 40 }, (_, i) => [`k${(i * 7) % 40}`, { i, s: "é".repeat(i) }])))],
  ];

  it.each(cases)("%s: each drop set gives the canonical text of the stage's own copy", (_name, json) => {
    const bytes = bytesOf(json);
    const value = freezeVerified<Record<string, unknown>>(parseJson(bytes));
    const text = new ManifestText(bytes, value);
    for (const drops of [CONTENT, SIGNATURE, CONTENT]) {
      expect(decoder.decode(text.without(drops))).toBe(canonicalize(stripped(value, drops)));
    }
  });
});

describe("stages given the parsed manifest", () => {
  const manifest = {
    runtime: { mandatory_entries: [] },
    content_digest: "sha256:x",
    asset_digest: "sha256:y",
    _source: "s",
    authoring: { content_digest: "d", note: "é" },
    rows: [1, 2.5, "\u2028"],
  };
  const manifestBytes = bytesOf(JSON.stringify(manifest, null, 2));
  const members = new Map<string, Uint8Array>([
    ["mimetype", bytesOf("application/vnd.velm.asset")],
    ["velm.json", manifestBytes],
    ["sections/pack-0.velmb", new Uint8Array([1, 2, 3])],
  ]);
  const key = newKey();
  const entries = new Map(members).set("signature.velmsig", signatureMember(key, signatureContentDigest(members)));
  const intent = readIntent([...entries].map(([name, bytes]) => ({ name, bytes: bytes.length })));
  const known = new ManifestText(manifestBytes, freezeVerified(parseJson(manifestBytes)));
  // A value standing for other bytes than the member's must not be used.
  const stranger = new ManifestText(bytesOf(JSON.stringify(manifest)), freezeVerified({ other: true }));

  it("give the content digest the member's own bytes give", async () => {
    const expected = observeWhole(new Uint8Array([7]), entries, manifest, ["sections/pack-0.velmb"]).C;
    for (const given of [known, stranger]) {
      const observed = await observeWholeAsync(new Uint8Array([7]), entries, manifest, ["sections/pack-0.velmb"], undefined, given);
      expect(observed.C).toBe(expected);
    }
  });

  it("give the signature record the member's own bytes give", async () => {
    const expected = await verify(entries, DEFAULT_SIGNATURE_POLICY, "c", "r", intent);
    expect(expected.status).toBe("verified_self_key");
    for (const given of [known, stranger]) {
      expect(await verify(entries, DEFAULT_SIGNATURE_POLICY, "c", "r", intent, undefined, given)).toEqual(expected);
    }
  });
});
