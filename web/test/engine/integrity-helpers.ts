// Helpers for the checksums and signature tests: refusals as plain records,
// and Ed25519 keys and signatures made with node:crypto, independent of the
// engine's own code.
import { createHash, generateKeyPairSync, sign, type KeyObject } from "node:crypto";
import { info } from "../../src/engine/base/refusal";

interface Outcome {
  code: string;
  field: string | null;
  subject: string | null;
}

function outcomeOf(error: unknown): Outcome {
  const found = info(error);
  if (found === null) return { code: `not a refusal: ${String(error)}`, field: null, subject: null };
  return { code: found.code, field: found.diagnostic?.field ?? null, subject: found.diagnostic?.subject ?? null };
}

function refusalOf(body: () => unknown): Outcome | null {
  try {
    body();
  } catch (error) {
    return outcomeOf(error);
  }
  return null;
}

async function asyncRefusalOf(body: () => Promise<unknown>): Promise<Outcome | null> {
  try {
    await body();
  } catch (error) {
    return outcomeOf(error);
  }
  return null;
}

const text = new TextEncoder();

function bytesOf(value: string): Uint8Array {
  return text.encode(value);
}

function sha256Hex(bytes: Uint8Array | string): string {
  return createHash("sha256").update(bytes).digest("hex");
}

interface TestKey {
  readonly privateKey: KeyObject;
  readonly publicHex: string;
}

function newKey(): TestKey {
  const { privateKey, publicKey } = generateKeyPairSync("ed25519");
  const jwk = publicKey.export({ format: "jwk" });
  const publicHex = Buffer.from(jwk.x as string, "base64url").toString("hex");
  return { privateKey, publicHex };
}

/** The signature member for a content digest, signed over the fixed message. */
function signatureMember(key: TestKey, contentDigest: string, overrides: Record<string, string> = {}): Uint8Array {
  const message = Buffer.from(`velmsig.ed25519:0.1.0:${contentDigest}`, "utf8");
  const signature = sign(null, message, key.privateKey).toString("hex");
  return bytesOf(
    JSON.stringify({
      algorithm: "ed25519",
      content_digest: contentDigest,
      profile: "velmsig.ed25519",
      profile_version: "0.1.0",
      public_key: key.publicHex,
      signature,
      ...overrides,
    }),
  );
}

export { refusalOf, asyncRefusalOf, bytesOf, sha256Hex, newKey, signatureMember };
export type { Outcome, TestKey };
