// The page's side of the desktop shell: the user script the shell injects at
// document start defines window.__VELM__. Outside the desktop shell (a plain
// browser, tests) there is none.

export interface ShellEvent {
  event: string;
  payload: unknown;
}

export interface CloseRequest extends ShellEvent {
  preventDefault(): void;
}

export interface NativeBridge {
  // Resolves with the command's JSON reply, or an ArrayBuffer for a raw-byte
  // reply; rejects with an Error whose message is the shell's rejection text.
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: ShellEvent) => void): () => void;
  onCloseRequested(handler: (event: CloseRequest) => void): () => void;
  destroyWindow(): Promise<unknown>;
}

function nativeBridge(scope: object = globalThis): NativeBridge | undefined {
  const candidate = (scope as { __VELM__?: unknown }).__VELM__;
  if (candidate === null || typeof candidate !== "object") return undefined;
  const bridge = candidate as Partial<NativeBridge>;
  return typeof bridge.invoke === "function" && typeof bridge.listen === "function"
    ? (bridge as NativeBridge)
    : undefined;
}

export { nativeBridge };
