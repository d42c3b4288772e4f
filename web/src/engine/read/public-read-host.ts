// The read host of one opened document: it holds the document's bytes under
// the user's explicit file selection for a limited time, admits them once,
// and serves every read of the admitted snapshot through a retained-read
// authority and a trusted read provider of its own. Its answers are plain
// records; a problem never escapes as an exception.

import { admitSectionBytesBrowser } from "../admission/admission";
import { admitBrowserSectionRequestJson, createNativeBrowserSectionReadAuthority } from "../admission/admission-tokens";
import { resolvePolicy, type PublicReadPolicy } from "./public-read-policy";
import type { ReadCallResult } from "./read-envelope";
import { createTrustedHostReadProviderJson, readRetainedSection } from "./read-provider";
import { CURRENT_TUPLE } from "./retained-contract";
import { createRetainedSectionReadAuthorityJson, prepareRetainedSectionRead } from "./retained-prepare";
import { admitRetainedSectionRequestJson, type Mode } from "./retained-request";

type Json = Record<string, unknown>;
type Sha256 = (bytes: Uint8Array) => unknown;

const HOUR_MS = 3_600_000;
const SKEW_MS = 60_000;
const EXPLICIT_FILE_SELECTION = "explicit-file-selection";
const CAPABILITY_UNAVAILABLE = "READ_CORE_CAPABILITY_UNAVAILABLE";

interface CryptoAdapter {
  readonly sha256?: Sha256;
}

interface HostOptions {
  readonly policy?: Partial<PublicReadPolicy>;
  readonly now?: () => number;
  readonly cryptoAdapter?: CryptoAdapter;
}

interface HostControl {
  readonly channel: "host_control";
  readonly code: string;
}

interface GrantAnswer {
  readonly status: "available" | "denied" | "failed";
  readonly code?: string;
  readonly data?: { readonly expiresAt: number; readonly sha256: string; readonly bytes: number };
}

interface GrantOptions {
  readonly permission?: unknown;
  readonly signal?: AbortSignal;
  /**
   * The bytes are handed over: no one else holds or changes them, so the
   * host keeps them as they are instead of copying them (a worker's own copy
   * of a message). Any other input is copied, so its owner cannot change
   * what was admitted.
   */
  readonly handedOver?: boolean;
}

interface ReadOptions {
  readonly judgmentId?: string;
  readonly judgmentIds?: readonly string[];
  readonly handle?: Json | null;
  readonly signal?: AbortSignal;
  readonly budgetBytes?: number;
}

interface PublicReadHost {
  readonly policy: PublicReadPolicy;
  checkAccess(options?: { readonly signal?: AbortSignal }): HostControl | null;
  grantSelectedFile(bytes: unknown, options?: GrantOptions): Promise<GrantAnswer>;
  read(mode: Mode, options?: ReadOptions): Promise<ReadCallResult | HostControl>;
  originalBytes(): Uint8Array | null;
  close(): void;
}

function control(code: string): HostControl {
  return Object.freeze({ channel: "host_control", code });
}

function checkAdapter(adapter: unknown): CryptoAdapter | undefined {
  if (adapter === undefined) return undefined;
  if (typeof adapter !== "object" || adapter === null) throw new Error("invalid-crypto-adapter");
  const sha256 = (adapter as Json).sha256;
  if (sha256 !== undefined && typeof sha256 !== "function") throw new Error("invalid-crypto-adapter-sha256");
  return adapter as CryptoAdapter;
}

/** True when `bytes` views the whole of a plain (not shared) ArrayBuffer. */
function wholeBuffer(bytes: Uint8Array): bytes is Uint8Array<ArrayBuffer> {
  return bytes.buffer instanceof ArrayBuffer && bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength;
}

function hex(bytes: Uint8Array): string {
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}

async function sha256Of(bytes: Uint8Array<ArrayBuffer>, adapter: CryptoAdapter | undefined): Promise<string> {
  if (adapter?.sha256 !== undefined) {
    const value = await adapter.sha256(bytes);
    if (value instanceof Uint8Array && value.length === 32) return hex(value);
    if (typeof value === "string" && /^[0-9a-fA-F]{64}$/.test(value)) return value.toLowerCase();
    throw new Error("invalid-crypto-adapter-digest");
  }
  // WebCrypto takes its own copy of the bytes when called, so the host's
  // private copy is handed over as it is.
  return hex(new Uint8Array(await crypto.subtle.digest("SHA-256", bytes)));
}

/**
 * The platform's digest of the granted bytes, asked for before admission so
 * that WebCrypto hashes them on its own thread while admission runs on this
 * one; null with an adapter, which is asked only once the document is
 * admitted. The host's copy never changes, so the digest is the same either way.
 */
function earlyDigest(bytes: Uint8Array<ArrayBuffer>, adapter: CryptoAdapter | undefined): Promise<string> | null {
  if (adapter?.sha256 !== undefined) return null;
  const digest = sha256Of(bytes, adapter);
  // Admission may refuse the document, and the digest is then never awaited.
  digest.catch(() => undefined);
  return digest;
}

function requestIdIn(result: unknown): string | null {
  if (typeof result !== "object" || result === null) return null;
  const r = result as Json;
  const member = (r.envelope ?? r.admission_rejection ?? r.control ?? r.transport_failure) as Json | null;
  if (member === null || member === undefined) return null;
  if (typeof member.request_id === "string") return member.request_id;
  const correlation = member.correlation as Json | undefined;
  return typeof correlation?.request_id === "string" ? correlation.request_id : null;
}

/** A read host; bad options raise at creation. */
function createPublicReadHost(options: HostOptions = {}): PublicReadHost {
  const policy = resolvePolicy(options.policy ?? {});
  const now = options.now ?? (() => Date.now());
  const adapter = checkAdapter(options.cryptoAdapter);
  const hostId = `reader:${crypto.randomUUID()}`;
  const hostEpoch = `epoch:${crypto.randomUUID()}`;

  let bytes: Uint8Array<ArrayBuffer> | null = null;
  let snapshot: object | null = null;
  let identity: Json | null = null;
  let grant: { issuedAt: number; expiresAt: number } | null = null;
  let closed = false;
  let granting = false;
  const pending = new Map<string, AbortSignal | undefined>();

  const live = (signal?: AbortSignal): boolean => grant !== null && !closed && now() < grant.expiresAt && signal?.aborted !== true;
  const refusal = (): HostControl => control(closed ? "reader.closed" : "reader.permission-unavailable");
  const pendingAndLive = (requestId: unknown): boolean =>
    typeof requestId === "string" && pending.has(requestId) && live(pending.get(requestId));

  const authority = createRetainedSectionReadAuthorityJson((context: Json) => pendingAndLive((context.request as Json)?.request_id));

  // The scope of each prepared read, made once for both of its decisions (the preparation is frozen).
  const scopes = new WeakMap<object, string[]>();
  const scopeOf = (preparation: Json): string[] => {
    let scope = scopes.get(preparation);
    if (scope === undefined) {
      const intent = preparation.intent as Json;
      const ids = new Set<string>(intent.projection_node_ids as string[]);
      for (const id of intent.descriptor_node_ids as string[]) ids.add(id);
      for (const target of intent.issuable_handle_scopes as Json[]) for (const id of target.scope as string[]) ids.add(id);
      scope = [...ids];
      scopes.set(preparation, scope);
    }
    return scope;
  };

  const provider = createTrustedHostReadProviderJson(
    (input: Json) => {
      const preparation = input.preparation as Json;
      const intent = preparation.intent as Json;
      const request = preparation.request as Json;
      const current = now();
      let issuedAt = current;
      let expiresAt = current + 1;
      if (grant !== null) {
        issuedAt = current <= grant.issuedAt ? grant.issuedAt : Math.max(grant.issuedAt, current - SKEW_MS);
        expiresAt = grant.expiresAt <= issuedAt ? grant.expiresAt : Math.min(grant.expiresAt, issuedAt + HOUR_MS);
      }
      const allow = pendingAndLive(request.request_id) && input.snapshot === snapshot;
      return JSON.stringify({
        host_id: hostId,
        host_epoch: hostEpoch,
        decision_id: `decision:${crypto.randomUUID()}`,
        operation_id: intent.operation_id,
        request_id: request.request_id,
        request_digest: preparation.request_digest,
        origin: preparation.origin,
        intent_digest: preparation.intent_digest,
        asset: preparation.asset,
        tuple: preparation.tuple,
        scope: scopeOf(preparation),
        issued_at: issuedAt,
        expires_at: expiresAt,
        decision: allow ? "allow" : "deny",
        policy_id: "reader:explicit-selected-file",
        current_ms: current,
      });
    },
    (result: unknown) => pendingAndLive(requestIdIn(result)),
  );

  const drop = (): void => {
    bytes = null;
    snapshot = null;
    identity = null;
    grant = null;
  };

  async function grantSelectedFile(input: unknown, grantOptions: GrantOptions = {}): Promise<GrantAnswer> {
    const signal = grantOptions.signal;
    if (closed || granting || grant !== null || grantOptions.permission !== EXPLICIT_FILE_SELECTION || signal?.aborted === true) {
      return Object.freeze({ status: "denied" });
    }
    if (!(input instanceof Uint8Array) || input.length === 0 || input.length > policy.fileBytes) {
      return Object.freeze({ status: "failed", code: "reader.file-size-or-type" });
    }
    granting = true;
    let answer: GrantAnswer = Object.freeze({ status: "failed", code: CAPABILITY_UNAVAILABLE });
    try {
      bytes = grantOptions.handedOver === true && wholeBuffer(input) ? input : new Uint8Array(input);
      const issuedAt = now();
      grant = { issuedAt, expiresAt: issuedAt + policy.permissionMs };
      const request = admitBrowserSectionRequestJson(
        JSON.stringify({
          request_id: `request:${crypto.randomUUID()}`,
          tuple: CURRENT_TUPLE,
          budget_bytes: policy.readBudgetBytes,
          mode: "whole_asset",
          selection: null,
          handle: null,
        }),
      );
      const byteAuthority = createNativeBrowserSectionReadAuthority((context: unknown) => {
        identity = ((context as Json).manifest_identity as Json) ?? null;
        return live(signal);
      });
      const digestAhead = earlyDigest(bytes, adapter);
      // The host's bytes are its own (handed over whole, or copied above) and
      // nothing writes to them, so admission reads them without a copy of its own.
      const outcome = await admitSectionBytesBrowser(bytes, request, byteAuthority, { handedOver: true });
      if (!live(signal)) {
        answer = Object.freeze({ status: "denied", code: "reader.permission-unavailable" });
      } else if (outcome.status !== "accepted") {
        answer = Object.freeze({ status: "failed", code: outcome.reason });
      } else {
        snapshot = outcome.snapshot;
        const digest = await (digestAhead ?? sha256Of(bytes, adapter));
        answer = live(signal)
          ? Object.freeze({ status: "available", data: Object.freeze({ expiresAt: grant.expiresAt, sha256: digest, bytes: bytes.length }) })
          : Object.freeze({ status: "denied", code: "reader.permission-unavailable" });
      }
    } catch {
      answer = Object.freeze({ status: "failed", code: CAPABILITY_UNAVAILABLE });
    } finally {
      granting = false;
      if (answer.status !== "available") drop();
    }
    return answer;
  }

  async function read(mode: Mode, readOptions: ReadOptions = {}): Promise<ReadCallResult | HostControl> {
    const signal = readOptions.signal;
    if (!live(signal)) return refusal();
    if (snapshot === null || identity === null) return control("reader.permission-unavailable");
    const heldSnapshot = snapshot;
    const handle = readOptions.handle ?? null;
    let selection: Json | null = null;
    if (mode === "expand") {
      const anchor = handle?.anchor as Json | undefined;
      selection = anchor?.kind === "selection_set" ? (anchor.selection as Json) : null;
    } else {
      const ids = readOptions.judgmentIds ?? (readOptions.judgmentId !== undefined ? [readOptions.judgmentId] : null);
      if (ids !== null) {
        selection = { asset_id: identity.asset_id, asset_version: identity.asset_version, judgment_ids: [...ids] };
      }
    }
    const requestId = `request:${crypto.randomUUID()}`;
    pending.set(requestId, signal);
    try {
      const admitted = admitRetainedSectionRequestJson(
        JSON.stringify({
          request_id: requestId,
          tuple: CURRENT_TUPLE,
          budget_bytes: readOptions.budgetBytes ?? policy.readBudgetBytes,
          mode,
          selection,
          handle,
        }),
      );
      let answer: ReadCallResult | HostControl;
      if (admitted.status !== "admitted_request") {
        answer = control(admitted.diagnostic.code || "READ_INPUT_INVALID");
      } else {
        const prepared = await prepareRetainedSectionRead(heldSnapshot, admitted.request, authority);
        answer =
          prepared.status === "prepared"
            ? await readRetainedSection(prepared.prepared, provider)
            : control(prepared.diagnostic.code || CAPABILITY_UNAVAILABLE);
      }
      // A host closed or expired while the read ran answers its control, not the read.
      return live(signal) ? answer : refusal();
    } catch {
      return control(CAPABILITY_UNAVAILABLE);
    } finally {
      pending.delete(requestId);
    }
  }

  return Object.freeze({
    policy,
    checkAccess(access: { readonly signal?: AbortSignal } = {}): HostControl | null {
      return live(access.signal) ? null : refusal();
    },
    grantSelectedFile,
    read,
    originalBytes(): Uint8Array | null {
      return live() && snapshot !== null && bytes !== null ? new Uint8Array(bytes) : null;
    },
    close(): void {
      closed = true;
      drop();
      pending.clear();
    },
  });
}

export { createPublicReadHost };
export type { PublicReadHost, HostOptions, HostControl, GrantAnswer, GrantOptions, ReadOptions, CryptoAdapter };
