// The manifest's canonical text with some of its members left out, as the
// content tree and the signature content each take it. Admission parses,
// checks and freezes the manifest once, in the metadata stage; the later
// stages use that value instead of parsing the member again, and each
// member's canonical text is written once and shared by both texts.

import { canonicalBytes } from "../codec/canonical";
import { concat } from "../codec/digest";

const AUTHORING = "authoring";
const CONTENT_DIGEST = "content_digest";
const OPEN = new Uint8Array([0x7b]);
const CLOSE = new Uint8Array([0x7d]);
const COMMA = new Uint8Array([0x2c]);
const EMPTY = new Uint8Array([0x7b, 0x7d]);

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** A JSON record already parsed from `bytes`, whose canonical text is written a member at a time. */
class ManifestText {
  readonly #pieces = new Map<string, Uint8Array>();

  /**
   * `bytes` is the member the value stands for, compared by identity: only a
   * caller holding those very bytes may use the value instead of parsing them.
   */
  constructor(
    readonly bytes: Uint8Array,
    readonly value: Readonly<Record<string, unknown>>,
  ) {}

  /** `"key":value` in canonical text; a record under "authoring" loses its content digest. */
  #piece(key: string): Uint8Array {
    let piece = this.#pieces.get(key);
    if (piece !== undefined) return piece;
    let value = this.value[key];
    if (key === AUTHORING && isRecord(value)) {
      const authoring: Record<string, unknown> = { ...value };
      delete authoring[CONTENT_DIGEST];
      value = authoring;
    }
    const name = canonicalBytes(key);
    const text = canonicalBytes(value);
    piece = new Uint8Array(name.length + 1 + text.length);
    piece.set(name, 0);
    piece[name.length] = 0x3a;
    piece.set(text, name.length + 1);
    this.#pieces.set(key, piece);
    return piece;
  }

  /**
   * The canonical text of the record without the members named in `drops`
   * and without "authoring"'s content digest when "authoring" is a record:
   * the text of the copy that the content tree and the signature content
   * each make before writing it.
   */
  without(drops: ReadonlySet<string>): Uint8Array {
    const keys = Object.keys(this.value)
      .filter((key) => !drops.has(key))
      .sort();
    if (keys.length === 0) return EMPTY;
    const parts: Uint8Array[] = [OPEN];
    for (let i = 0; i < keys.length; i += 1) {
      if (i > 0) parts.push(COMMA);
      parts.push(this.#piece(keys[i]!));
    }
    parts.push(CLOSE);
    return concat(parts);
  }
}

/** The value `known` holds for `bytes`, or undefined when it stands for other bytes. */
function knownValue(known: ManifestText | undefined, bytes: Uint8Array): ManifestText | undefined {
  return known !== undefined && known.bytes === bytes ? known : undefined;
}

export { ManifestText, knownValue };
