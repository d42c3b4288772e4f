// Raw-deflate inflation (no zlib or gzip wrapper) over pako, with an output
// limit that is enforced chunk by chunk, so a small hostile stream cannot make
// us allocate more than the caller allowed.

import { Inflate } from "pako";

// Fields pako keeps on the inflater that its type declarations leave out.
interface PakoInternals {
  ended: boolean;
  strm: { avail_in: number };
}

const INFLATE_CHUNK_BYTES = 16_384;
const OUTPUT_LIMIT_MESSAGE = "Inflate output limit";
const INVALID_STREAM_MESSAGE = "Invalid deflate stream";

function inflate(bytes: Uint8Array, maxOutput: number): Uint8Array {
  const inflater = new Inflate({ raw: true, chunkSize: INFLATE_CHUNK_BYTES });
  const chunks: Uint8Array[] = [];
  let total = 0;
  inflater.onData = (chunk) => {
    const data = chunk as Uint8Array;
    total += data.length;
    if (total > maxOutput) throw new Error(OUTPUT_LIMIT_MESSAGE);
    chunks.push(data);
  };
  // The default onEnd keeps the chunks in `inflater.chunks`; we collect them
  // ourselves and only need the status.
  inflater.onEnd = (status: number) => {
    inflater.err = status;
  };
  const finished = inflater.push(bytes, true);
  // pako leaves bytes after the final block unread; a member must consist of
  // exactly one deflate stream.
  const state = inflater as unknown as PakoInternals;
  if (!finished || !state.ended || inflater.err !== 0 || state.strm.avail_in !== 0) {
    throw new Error(INVALID_STREAM_MESSAGE);
  }
  if (chunks.length === 1) return chunks[0]!;
  const out = new Uint8Array(total);
  let at = 0;
  for (const chunk of chunks) {
    out.set(chunk, at);
    at += chunk.length;
  }
  return out;
}

export { inflate, INFLATE_CHUNK_BYTES, OUTPUT_LIMIT_MESSAGE, INVALID_STREAM_MESSAGE };
