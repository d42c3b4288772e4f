// The documents the application ships under "samples/": each one written
// from its payload by the document writer, named as the sample index lists it.

import { writePayloadDocument } from "../tools/velm-writer/payload-document";
import { WHITEPAPER_VERSION, whitepaperManifest, whitepaperPayload, type Language } from "./whitepaper";

interface ShippedSample {
  readonly slug: string;
  readonly fileName: string;
  readonly language: Language;
}

const SHIPPED_SAMPLES: readonly ShippedSample[] = [
  { slug: "velm-whitepaper", fileName: `velm-whitepaper-${WHITEPAPER_VERSION}.zh-CN.velm`, language: "zh-CN" },
  { slug: "velm-whitepaper-en", fileName: `velm-whitepaper-${WHITEPAPER_VERSION}.en.velm`, language: "en" },
];

/** The bytes of one shipped sample; the same bytes on every call. */
function sampleDocument(sample: ShippedSample): Uint8Array {
  return writePayloadDocument(whitepaperPayload(sample.language), { manifest: whitepaperManifest(sample.language) }).bytes;
}

/** Every shipped sample as its file name and bytes. */
function sampleFiles(): Array<{ fileName: string; bytes: Uint8Array }> {
  return SHIPPED_SAMPLES.map((sample) => ({ fileName: sample.fileName, bytes: sampleDocument(sample) }));
}

export { SHIPPED_SAMPLES, sampleDocument, sampleFiles };
export type { ShippedSample };
