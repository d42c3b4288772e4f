// The message loop of the engine worker: one read source, calls matched to
// answers by id, one abort controller per call. Calls run concurrently, so
// answers may leave in any order. A method that raises answers the line
// failure; a message naming any other method is ignored.
import { lineFailed, type Outcome, type ReadLine } from "../../shared/read-line";
import { readSpecimenProfiles } from "./specimen-profiles";

type Post = (message: unknown, transfer: Transferable[]) => void;

const FORWARDED = new Set(["open", "catalog", "select", "readAsset", "confirmSession", "expand", "exportOriginal", "close", "dispose"]);

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** The buffer of an exported original when its bytes cover that buffer whole. */
function ownedBuffer(result: unknown): ArrayBuffer | null {
  if (!isRecord(result) || result["status"] !== "available" || !isRecord(result["data"])) return null;
  const bytes = result["data"]["bytes"];
  if (!(bytes instanceof Uint8Array) || !(bytes.buffer instanceof ArrayBuffer)) return null;
  return bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength ? bytes.buffer : null;
}

/**
 * Posts the ready message for `source` and returns the handler of the page's
 * messages.
 */
function serveReadSource(source: ReadLine, post: Post): (message: unknown) => Promise<void> {
  const controllers = new Map<number, AbortController>();
  post({ ready: true, policy: source.policy }, []);

  const run = (method: string, args: readonly unknown[], options: Record<string, unknown>): Promise<Outcome> => {
    if (method === "readSpecimenProfiles") {
      const [sessionId, requests] = args;
      return readSpecimenProfiles(source, sessionId as string, requests, options);
    }
    const callable = (source as unknown as Record<string, unknown>)[method] as (...a: unknown[]) => unknown;
    return Promise.resolve(callable.call(source, ...args, options)) as Promise<Outcome>;
  };

  return async (message) => {
    if (!isRecord(message)) return;
    const { id, method } = message;
    if (typeof id !== "number" || typeof method !== "string") return;
    if (method === "cancel") {
      controllers.get(id)?.abort();
      return;
    }
    if (!FORWARDED.has(method) && method !== "readSpecimenProfiles") return;
    const controller = new AbortController();
    controllers.set(id, controller);
    const args = Array.isArray(message["args"]) ? message["args"] : [];
    // Whatever a message carries is this worker's own copy (structured clone
    // or transfer), so an opened file's bytes are handed over to the source
    // rather than copied once more.
    const options = {
      ...(isRecord(message["options"]) ? message["options"] : {}),
      signal: controller.signal,
      bytesHandedOver: method === "open",
    };
    try {
      const result = await run(method, args, options);
      const buffer = ownedBuffer(result);
      try {
        post({ id, result }, buffer === null ? [] : [buffer]);
      } catch {
        post({ id, result: lineFailed() }, []);
      }
    } catch {
      post({ id, result: lineFailed() }, []);
    } finally {
      controllers.delete(id);
    }
  };
}

export { serveReadSource };
export type { Post };
