// Decoder of the binary claim frame, the native reply of `claim_selection_bytes`:
// a little-endian u32 header length N, N bytes of JSON header, then the
// document's bytes when the header's status is "available".

/** A reason the native side or the read source gives for not answering. */
interface ClaimError {
  readonly code: string;
  readonly message?: string;
}

/** A successful claim: the document as a view into the received buffer. */
interface ClaimAvailable {
  readonly status: "available";
  readonly data: {
    readonly nativeSessionId: string;
    readonly name: string;
    readonly rawBytes: Uint8Array;
  };
}

/** Any other reply: a denial from the header, or the local failure below. */
interface ClaimNotAvailable {
  readonly status: string;
  readonly error?: ClaimError;
  readonly [key: string]: unknown;
}

type ClaimReply = ClaimAvailable | ClaimNotAvailable;

const FAILED_CODE = "reader.native-operation-failed";
const FAILED_MESSAGE = "原生文件操作未完成。";

function operationFailed(): ClaimNotAvailable {
  return { status: "failed", error: { code: FAILED_CODE, message: FAILED_MESSAGE } };
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

// A view is copied so the frame covers exactly the view's bytes and nothing of
// the larger buffer it may sit in; a whole ArrayBuffer is used as it is.
function ownBuffer(reply: ArrayBuffer | ArrayBufferView): ArrayBuffer {
  if (reply instanceof ArrayBuffer) return reply;
  const copy = new ArrayBuffer(reply.byteLength);
  new Uint8Array(copy).set(new Uint8Array(reply.buffer, reply.byteOffset, reply.byteLength));
  return copy;
}

/**
 * Turns the reply of `claim_selection_bytes` into a claim reply. A reply that is
 * neither an ArrayBuffer nor a view of one (a JSON reply with a `status`) is
 * passed on unchanged for the caller to judge. A malformed frame gives the
 * "reader.native-operation-failed" failure; a header whose status is not
 * "available" is itself the reply.
 */
function decodeClaimFrame(reply: unknown): ClaimReply {
  if (!(reply instanceof ArrayBuffer) && !ArrayBuffer.isView(reply)) return reply as ClaimReply;
  const buffer = ownBuffer(reply);
  if (buffer.byteLength < 4) return operationFailed();
  const headerLength = new DataView(buffer).getUint32(0, true);
  if (headerLength === 0 || 4 + headerLength > buffer.byteLength) return operationFailed();

  let header: unknown;
  try {
    header = JSON.parse(new TextDecoder("utf-8", { fatal: false }).decode(new Uint8Array(buffer, 4, headerLength)));
  } catch {
    return operationFailed();
  }
  if (!isPlainObject(header)) return operationFailed();

  if (header["status"] !== "available") return header as ClaimNotAvailable;
  const { nativeSessionId, name } = header;
  if (typeof nativeSessionId !== "string" || typeof name !== "string") return operationFailed();
  return {
    status: "available",
    data: { nativeSessionId, name, rawBytes: new Uint8Array(buffer, 4 + headerLength) },
  };
}

export { decodeClaimFrame, FAILED_CODE as CLAIM_FAILED_CODE, FAILED_MESSAGE as CLAIM_FAILED_MESSAGE };
export type { ClaimAvailable, ClaimError, ClaimNotAvailable, ClaimReply };
