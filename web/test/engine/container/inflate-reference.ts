// The reference for our raw-deflate decoder: zlib's inflate as pako ports it,
// with the same output limit and the same rule that nothing may follow the
// final block. Shared by the decoder's tests and its fuzz target.
import { Inflate } from "pako";

/** The output chunk the reference works in; any size gives the same verdicts. */
const REFERENCE_CHUNK_BYTES = 16_384;

function referenceInflate(bytes: Uint8Array, maxOutput: number): Uint8Array | "refused" {
  const inflater = new Inflate({ raw: true, chunkSize: REFERENCE_CHUNK_BYTES });
  const chunks: Uint8Array[] = [];
  let total = 0;
  let overLimit = false;
  inflater.onData = (chunk) => {
    total += (chunk as Uint8Array).length;
    if (total > maxOutput) overLimit = true;
    chunks.push(chunk as Uint8Array);
  };
  inflater.onEnd = (status: number) => {
    inflater.err = status;
  };
  const finished = inflater.push(bytes, true);
  // pako leaves bytes after the final block unread.
  const state = inflater as unknown as { ended: boolean; strm: { avail_in: number } };
  if (overLimit || !finished || !state.ended || inflater.err !== 0 || state.strm.avail_in !== 0) return "refused";
  const out = new Uint8Array(total);
  let at = 0;
  for (const chunk of chunks) {
    out.set(chunk, at);
    at += chunk.length;
  }
  return out;
}

export { referenceInflate };
