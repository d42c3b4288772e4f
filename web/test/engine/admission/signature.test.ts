import canonicalize from "canonicalize";
import { afterEach, describe, expect, it, vi } from "vitest";
import {
  DEFAULT_SIGNATURE_POLICY,
  authorizationContext,
  readIntent,
  signatureContentDigest,
  signatureContentPreimage,
  verify,
  verifyAhead,
  type SignaturePolicy,
} from "../../../src/engine/admission/signature";
import { digest } from "../../../src/engine/codec/digest";
import { asyncRefusalOf, bytesOf, newKey, refusalOf, sha256Hex, signatureMember } from "../integrity-helpers";

const manifest = { b: 1, a: "é", content_digest: "sha256:x", _source: "s", authoring: { content_digest: "d", keep: true } };
const members = new Map<string, Uint8Array>([
  ["mimetype", bytesOf("application/vnd.velm.asset")],
  ["velm.json", bytesOf(JSON.stringify(manifest, null, 2))],
  ["checksums.json", bytesOf('{ "z": [1, 2.50], "a": null }')],
  ["sections/pack-0.velmb", new Uint8Array([9, 8, 7])],
]);

/** The content lines computed from their definition with node:crypto and canonicalize. */
function independentLines(): string {
  const stripped = { b: 1, a: "é", authoring: { keep: true } };
  const lines = [
    `checksums.json:${sha256Hex(canonicalize({ z: [1, 2.5], a: null }) as string)}`,
    `mimetype:${sha256Hex(members.get("mimetype")!)}`,
    `sections/pack-0.velmb:${sha256Hex(members.get("sections/pack-0.velmb")!)}`,
    `velm.json:${sha256Hex(canonicalize(stripped) as string)}`,
  ];
  return lines.join("\n");
}

function signed(extra: Record<string, string> = {}, key = newKey(), from = members): Map<string, Uint8Array> {
  const out = new Map(from);
  out.set("signature.velmsig", signatureMember(key, signatureContentDigest(from), extra));
  return out;
}

function intentOf(entries: Map<string, Uint8Array>) {
  return readIntent([...entries].map(([name, bytes]) => ({ name, bytes: bytes.length })));
}

describe("signature content", () => {
  it("lists every covered member, sorted, with canonical JSON for .json members", () => {
    expect(signatureContentPreimage(members)).toBe(independentLines());
    expect(signatureContentDigest(members)).toBe("sha256:" + sha256Hex(independentLines()));
  });

  it("ignores whitespace and key order in velm.json, but not its values", () => {
    const reordered = new Map(members).set("velm.json", bytesOf(JSON.stringify({ a: "é", b: 1, authoring: { keep: true } })));
    expect(signatureContentDigest(reordered)).toBe(signatureContentDigest(members));
    const changed = new Map(members).set("velm.json", bytesOf(JSON.stringify({ a: "é", b: 2 })));
    expect(signatureContentDigest(changed)).not.toBe(signatureContentDigest(members));
  });

  it("refuses a covered .json member that is not JSON, naming it", () => {
    const broken = new Map(members).set("checksums.json", bytesOf("{"));
    expect(refusalOf(() => signatureContentPreimage(broken))).toEqual({
      code: "SECTION_SIGNATURE_INVALID",
      field: "/checksums.json",
      subject: "checksums.json",
    });
  });
});

describe("read intent and authority context", () => {
  it("is none without a signature member", () => {
    const context = authorizationContext({ operation: "x" }, { rows: [{ name: "velm.json", size: 10 }] });
    expect(context.signature_read_intent).toEqual({ operation: "none" });
    expect(context.operation).toBe("x");
    expect(context.signature_policy).toEqual(DEFAULT_SIGNATURE_POLICY);
    expect(context.signature_policy_digest).toBe("sha256:" + sha256Hex(canonicalize(DEFAULT_SIGNATURE_POLICY) as string));
  });

  it("names the covered members by uncompressed size and the excluded ones", () => {
    const rows = [
      { name: "velm.json", size: 10 },
      { name: "signature.velmsig", size: 300 },
      { name: "mimetype", size: 26 },
    ];
    const context = authorizationContext({}, { rows });
    expect(context.signature_read_intent).toEqual({
      operation: "verify_complete_original_velmsig_domain",
      signature_member: { name: "signature.velmsig", bytes: 300 },
      covered_members: [
        { name: "mimetype", bytes: 26 },
        { name: "velm.json", bytes: 10 },
      ],
      excluded_members: ["signature.velmsig"],
      profile: "velmsig.ed25519",
      profile_version: "0.1.0",
    });
    expect(context.signature_read_intent_digest).toBe(
      "sha256:" + sha256Hex(canonicalize(context.signature_read_intent) as string),
    );
  });
});

describe("verify", () => {
  it("reports absent without a member under the default policy", async () => {
    const record = await verify(members, DEFAULT_SIGNATURE_POLICY, "c", "r", intentOf(members));
    expect(record.status).toBe("absent");
  });

  it("verifies a signature under the key it carries", async () => {
    const key = newKey();
    const entries = signed({}, key);
    const record = await verify(entries, DEFAULT_SIGNATURE_POLICY, "c", "r", intentOf(entries));
    expect(record).toMatchObject({
      status: "verified_self_key",
      public_key: key.publicHex,
      key_fingerprint: "sha256:" + sha256Hex(Buffer.from(key.publicHex, "hex")),
      observed_signature_content_digest: "sha256:" + sha256Hex(independentLines()),
      excluded_members: ["signature.velmsig"],
    });
    if (record.status === "absent") throw new Error("unreachable");
    expect(record.members.map((m) => m.name)).toEqual(["checksums.json", "mimetype", "sections/pack-0.velmb", "velm.json"]);
    const lines = independentLines().split("\n");
    expect(record.members.map((m) => m.signature_basis_digest)).toEqual(lines.map((line) => "sha256:" + sha256Hex(line)));
  });

  it("hashes large JSON members whole and refuses the first broken one in name order", async () => {
    // Large enough for WebCrypto; whitespace makes the raw bytes differ from the canonical text.
    const rows = Array.from({ length: 2_000 }, (_, i) => ({ id: `row-${i}`, text: "é ".repeat(8) }));
    const large = new Map(members)
      .set("attachments/rows.json", bytesOf(JSON.stringify(rows, null, 1)))
      .set("velm.json", bytesOf(JSON.stringify({ ...manifest, rows }, null, 1)));
    const entries = signed({}, newKey(), large);
    const record = await verify(entries, DEFAULT_SIGNATURE_POLICY, "c", "r", intentOf(entries));
    expect(record.status).toBe("verified_self_key");
    if (record.status === "absent") throw new Error("unreachable");
    const rowsLine = record.members.find((m) => m.name === "attachments/rows.json")!;
    expect(rowsLine.signature_basis_digest).toBe("sha256:" + sha256Hex(`attachments/rows.json:${sha256Hex(canonicalize(rows) as string)}`));

    const broken = new Map(entries).set("velm.json", bytesOf("[")).set("attachments/rows.json", bytesOf("{"));
    expect(await asyncRefusalOf(() => verify(broken, DEFAULT_SIGNATURE_POLICY, "c", "r", intentOf(broken)))).toMatchObject({
      code: "SECTION_SIGNATURE_INVALID",
      field: "/attachments/rows.json",
    });
  });

  it("verifies against a pinned key and refuses another one", async () => {
    const key = newKey();
    const entries = signed({}, key);
    const pinned: SignaturePolicy = { requireSignature: true, expectedPublicKeyHex: key.publicHex };
    expect((await verify(entries, pinned, "c", "r", intentOf(entries))).status).toBe("verified_pinned_key");
    const other: SignaturePolicy = { requireSignature: true, expectedPublicKeyHex: newKey().publicHex };
    expect(await asyncRefusalOf(() => verify(entries, other, "c", "r", intentOf(entries)))).toMatchObject({
      code: "SECTION_SIGNATURE_PIN_MISMATCH",
      field: "/signature.velmsig/public_key",
    });
  });

  it("refuses a missing signature when the policy requires one", async () => {
    const policy: SignaturePolicy = { requireSignature: true, expectedPublicKeyHex: null };
    expect((await asyncRefusalOf(() => verify(members, policy, "c", "r", intentOf(members))))?.code).toBe(
      "SECTION_SIGNATURE_REQUIRED",
    );
  });

  const key = newKey();
  const faults: Array<[string, () => Map<string, Uint8Array>, string]> = [
    ["an upper-case key", () => signed({ public_key: key.publicHex.toUpperCase() }, key), "SECTION_SIGNATURE_INVALID"],
    ["profile version 0.2.0", () => signed({ profile_version: "0.2.0" }, key), "SIGNATURE_PROFILE_UNSUPPORTED"],
    ["another algorithm", () => signed({ algorithm: "rsa" }, key), "SIGNATURE_PROFILE_UNSUPPORTED"],
    [
      "a byte-order mark",
      () => {
        const entries = signed({}, key);
        entries.set("signature.velmsig", new Uint8Array([0xef, 0xbb, 0xbf, ...entries.get("signature.velmsig")!]));
        return entries;
      },
      "SECTION_SIGNATURE_INVALID",
    ],
    ["a content digest of other content", () => signed({ content_digest: "sha256:" + "0".repeat(64) }, key), "SECTION_SIGNATURE_INVALID"],
    ["a short signature", () => signed({ signature: "ab".repeat(63) }, key), "SECTION_SIGNATURE_INVALID"],
    ["a seventh member", () => signed({ extra: "x" }, key), "SECTION_SIGNATURE_INVALID"],
    [
      "a signature by another key",
      () => {
        const other = newKey();
        const entries = signed({}, other);
        const member = JSON.parse(new TextDecoder().decode(entries.get("signature.velmsig")!));
        member.public_key = key.publicHex;
        entries.set("signature.velmsig", bytesOf(JSON.stringify(member)));
        return entries;
      },
      "SECTION_SIGNATURE_INVALID",
    ],
    [
      "a member changed after signing",
      () => signed({}, key).set("sections/pack-0.velmb", new Uint8Array([9, 8, 6])),
      "SECTION_SIGNATURE_INVALID",
    ],
  ];

  it.each(faults)("refuses %s", async (_name, build, code) => {
    const entries = build();
    expect((await asyncRefusalOf(() => verify(entries, DEFAULT_SIGNATURE_POLICY, "c", "r", intentOf(entries))))?.code).toBe(code);
  });

  it("refuses a member whose size differs from the authorised intent", async () => {
    const entries = signed({}, key);
    const authorised = intentOf(entries);
    entries.set("mimetype", bytesOf("application/vnd.velm.asset!"));
    expect((await asyncRefusalOf(() => verify(entries, DEFAULT_SIGNATURE_POLICY, "c", "r", authorised)))?.code).toBe(
      "SECTION_SIGNATURE_INTENT_MISMATCH",
    );
    expect((await asyncRefusalOf(() => verify(members, DEFAULT_SIGNATURE_POLICY, "c", "r", authorised)))?.code).toBe(
      "SECTION_SIGNATURE_INTENT_MISMATCH",
    );
  });
});

describe("verify without a usable Ed25519", () => {
  afterEach(() => vi.restoreAllMocks());

  it("reports the missing capability, not an invalid signature", async () => {
    const entries = signed();
    vi.spyOn(globalThis.crypto.subtle, "importKey").mockRejectedValue(new DOMException("Algorithm: Unrecognized name", "NotSupportedError"));
    expect(await asyncRefusalOf(() => verify(entries, DEFAULT_SIGNATURE_POLICY, "c", "r", intentOf(entries)))).toMatchObject({
      code: "READ_CORE_CAPABILITY_UNAVAILABLE",
    });
  });

  it("checks the content digest before calling the platform", async () => {
    const entries = signed({ content_digest: "sha256:" + "0".repeat(64) });
    const importKey = vi.spyOn(globalThis.crypto.subtle, "importKey");
    expect((await asyncRefusalOf(() => verify(entries, DEFAULT_SIGNATURE_POLICY, "c", "r", intentOf(entries))))?.code).toBe(
      "SECTION_SIGNATURE_INVALID",
    );
    expect(importKey).not.toHaveBeenCalled();
  });
});

describe("verify with its WebCrypto work asked for ahead", () => {
  afterEach(() => vi.restoreAllMocks());

  const key = newKey();
  const pinnedElsewhere: SignaturePolicy = { requireSignature: true, expectedPublicKeyHex: newKey().publicHex };
  const required: SignaturePolicy = { requireSignature: true, expectedPublicKeyHex: null };
  type Case = { entries: Map<string, Uint8Array>; policy?: SignaturePolicy; authorised?: ReturnType<typeof intentOf>; noEd25519?: boolean };
  const cases: Array<[string, () => Case]> = [
    ["a good signature", () => ({ entries: signed({}, key) })],
    ["no signature member", () => ({ entries: members })],
    ["no signature member where one is required", () => ({ entries: members, policy: required })],
    ["another pinned key", () => ({ entries: signed({}, key), policy: pinnedElsewhere })],
    ["a member grown after authorisation", () => {
      const entries = signed({}, key);
      const authorised = intentOf(entries);
      entries.set("mimetype", bytesOf("application/vnd.velm.asset!"));
      return { entries, authorised };
    }],
    ["a covered JSON member that is not JSON", () => ({ entries: signed({}, key).set("checksums.json", bytesOf("{")) })],
    ["a content digest of other content", () => ({ entries: signed({ content_digest: "sha256:" + "0".repeat(64) }, key) })],
    ["a member changed after signing", () => ({ entries: signed({}, key).set("sections/pack-0.velmb", new Uint8Array([9, 8, 6])) })],
    ["another algorithm", () => ({ entries: signed({ algorithm: "rsa" }, key) })],
    ["a signature by another key", () => {
      const entries = signed({}, newKey());
      const member = JSON.parse(new TextDecoder().decode(entries.get("signature.velmsig")!));
      member.public_key = key.publicHex;
      return { entries: entries.set("signature.velmsig", bytesOf(JSON.stringify(member))) };
    }],
    ["no usable Ed25519", () => ({ entries: signed({}, key), noEd25519: true })],
  ];

  async function outcome(run: () => Promise<unknown>): Promise<unknown> {
    let record: unknown = null;
    const refusal = await asyncRefusalOf(async () => {
      record = await run();
    });
    return refusal ?? { record };
  }

  it.each(cases)("%s: the same record or refusal as without", async (_name, build) => {
    const { entries, policy = DEFAULT_SIGNATURE_POLICY, authorised = intentOf(entries), noEd25519 = false } = build();
    if (noEd25519) vi.spyOn(globalThis.crypto.subtle, "importKey").mockRejectedValue(new DOMException("no", "NotSupportedError"));
    const plain = await outcome(() => verify(entries, policy, "c", "r", authorised, digest));
    const ahead = verifyAhead(entries, Promise.resolve(digest));
    const early = await outcome(() => verify(entries, policy, "c", "r", authorised, digest, undefined, ahead));
    expect(early).toEqual(plain);
  });

  it("takes the verification done ahead instead of asking again", async () => {
    const entries = signed({}, key);
    const ahead = verifyAhead(entries, Promise.resolve(digest));
    await ahead;
    const importKey = vi.spyOn(globalThis.crypto.subtle, "importKey");
    const record = await verify(entries, DEFAULT_SIGNATURE_POLICY, "c", "r", intentOf(entries), digest, undefined, ahead);
    expect(record.status).toBe("verified_self_key");
    expect(importKey).not.toHaveBeenCalled();
  });
});
