// Checks the platform features the reader relies on, with fixed vectors:
// SHA-256 of "abc" (FIPS 180-2) and Ed25519 test 1 of RFC 8032 (empty message).

export interface PlatformReport {
  sha256: string | null;
  ed25519: boolean | null;
  uuid: string | null;
  error?: string;
}

const ED25519_PUBLIC = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
const ED25519_SIGNATURE =
  "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b";

function hex(bytes: ArrayBuffer): string {
  return [...new Uint8Array(bytes)].map((b) => b.toString(16).padStart(2, "0")).join("");
}

function unhex(text: string): Uint8Array<ArrayBuffer> {
  const out = new Uint8Array(new ArrayBuffer(text.length / 2));
  for (let i = 0; i < out.length; i++) out[i] = parseInt(text.slice(i * 2, i * 2 + 2), 16);
  return out;
}

async function platformReport(): Promise<PlatformReport> {
  const report: PlatformReport = { sha256: null, ed25519: null, uuid: null };
  try {
    report.uuid = typeof crypto.randomUUID === "function" ? crypto.randomUUID() : null;
    if (crypto.subtle) {
      report.sha256 = hex(await crypto.subtle.digest("SHA-256", new TextEncoder().encode("abc")));
      const key = await crypto.subtle.importKey("raw", unhex(ED25519_PUBLIC), { name: "Ed25519" }, false, ["verify"]);
      report.ed25519 = await crypto.subtle.verify({ name: "Ed25519" }, key, unhex(ED25519_SIGNATURE), new Uint8Array(0));
    }
  } catch (error) {
    report.error = error instanceof Error ? `${error.name}: ${error.message}` : String(error);
  }
  return report;
}

export { platformReport };
