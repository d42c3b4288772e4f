// The boot sequence of the desktop page: prepare the document, load the
// reader module and its style sheets, start the reading engine and the native
// read source, build the native shell and the account bridge, gather the
// samples and the waiting files, mount the reader, report the window ready and
// arrange an orderly teardown when the window closes.
import type { CloseRequest, NativeBridge, ShellEvent } from "./bridge";
import { accountOriginsOf, createNativeAccount, hasConfiguredRegion, type NativeAccount } from "./native-account";
import { createNativeShell, type Invoke, type NativeShell, type ShellReadSource } from "./native-shell";

interface Reply {
  readonly status: string;
  readonly data?: unknown;
  readonly [key: string]: unknown;
}

interface OpenFile {
  readonly name: unknown;
  readonly selectionId: unknown;
  readonly sampleSlug?: string;
}

/** The controller `mountReader` answers; the boot uses only these members. */
interface ReaderController {
  open(file: OpenFile): Promise<unknown>;
  notifyOpenError(payload: Record<string, unknown>): void;
  unmount(): Promise<unknown> | unknown;
}

interface SamplesOption {
  readonly entries: readonly unknown[];
  open(slug: string): Promise<unknown>;
}

interface MountOptions {
  readonly readSource: unknown;
  readonly shell: NativeShell;
  readonly account: NativeAccount | null;
  readonly accountMode: "enabled" | "disabled";
  readonly initialFiles: readonly OpenFile[];
  readonly samples: SamplesOption | null;
  // Only from the test seams of an automated run: translation stays off otherwise.
  readonly translationMode?: string;
}

/** What the boot needs of the reader module "./reader/index". */
interface ReaderModule {
  mountReader(container: HTMLElement, options: MountOptions): ReaderController | Promise<ReaderController>;
  createBrowserShell(options: { readonly container?: HTMLElement }): object;
  loadReaderStyles(target?: Document): Promise<unknown>;
}

/** The read source the boot hands to the reader; built by the engine start-up. */
interface BootReadSource extends ShellReadSource {
  dispose(): Promise<unknown> | unknown;
}

type ReadSourceStart = (invoke: Invoke) => Promise<{ readonly status: string; readonly data?: BootReadSource }>;

interface BootEnvironment {
  readonly document: Document;
  readonly window: Pick<Window, "addEventListener" | "navigator">;
  readonly bridge: NativeBridge | undefined;
  readonly importModule: (url: string) => Promise<unknown>;
  readonly startReadSource: ReadSourceStart;
  // What the native side sets for an automated run only (window.__VELM_TEST__).
  readonly testSeams?: unknown;
  // What this build was configured with, as the shell gives it (window.__VELM_BUILD__).
  readonly build?: unknown;
}

/** What a finished boot leaves behind, for the tests and the close handling. */
interface BootResult {
  readonly stage: "reader-unavailable" | "service-unavailable" | "mounted";
  readonly controller?: ReaderController;
  readonly dispose?: () => Promise<void>;
}

const READER_MODULE = "./reader/index";
const DRAG_REGION_ATTRIBUTE = "data-velm-drag-region";
const DRAG_REGION_SELECTORS = [".reader-bar", ".mobile-reader-header"];

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function isReaderModule(value: unknown): value is ReaderModule {
  return (
    isRecord(value) &&
    typeof value["mountReader"] === "function" &&
    typeof value["createBrowserShell"] === "function" &&
    typeof value["loadReaderStyles"] === "function"
  );
}

/** The mount options an automated run asks for; none otherwise. */
function testMountOptions(seams: unknown): { translationMode?: string } {
  if (!isRecord(seams)) return {};
  const mode = seams["translationMode"];
  return typeof mode === "string" && /^[a-z-]{1,32}$/.test(mode) ? { translationMode: mode } : {};
}

function platformOf(userAgent: string): "windows" | "linux" | "macos" {
  if (/windows/i.test(userAgent)) return "windows";
  if (userAgent.includes("Linux") && !userAgent.includes("Android")) return "linux";
  return "macos";
}

function fileOf(value: unknown): OpenFile | null {
  return isRecord(value) ? { name: value["name"], selectionId: value["selectionId"] } : null;
}

function filesOf(reply: unknown): OpenFile[] | null {
  if (!isRecord(reply) || reply["status"] !== "available" || !isRecord(reply["data"])) return null;
  const files = reply["data"]["files"];
  if (!Array.isArray(files)) return null;
  return files.map(fileOf).filter((file): file is OpenFile => file !== null);
}

/** The one-screen page shown when no read source can be had; in the browser's language. */
function showUnavailablePage(doc: Document, language: string): void {
  const chinese = /^zh(-|$)/i.test(language);
  const section = doc.createElement("section");
  section.className = "library-frame";
  section.setAttribute("role", "status");
  const heading = doc.createElement("h1");
  heading.textContent = chinese ? "读取服务不可用" : "Reading service unavailable";
  const paragraph = doc.createElement("p");
  paragraph.textContent = chinese ? "本地读取组件未能加载。" : "The local reading component could not be loaded.";
  section.append(heading, paragraph);
  doc.body.replaceChildren(section);
}

async function bootReader(env: BootEnvironment): Promise<BootResult> {
  const doc = env.document;
  const root = doc.documentElement;
  const bridge = env.bridge;
  const invoke: Invoke = bridge
    ? (command, args) => bridge.invoke(command, args)
    : () => Promise.reject(new Error("reader.native-shell-unavailable"));
  const ignore = (command: string): Promise<void> => invoke(command).then(
    () => undefined,
    () => undefined,
  );

  root.classList.add("native-shell");
  root.dataset["platform"] = platformOf(env.window.navigator.userAgent);

  let reader: unknown;
  try {
    reader = await env.importModule(new URL(READER_MODULE, doc.baseURI).href);
  } catch (error) {
    console.warn("reader-module-unavailable", error);
    return { stage: "reader-unavailable" };
  }
  if (!isReaderModule(reader)) {
    console.warn("reader-module-unavailable");
    return { stage: "reader-unavailable" };
  }
  try {
    await reader.loadReaderStyles(doc);
  } catch (error) {
    console.warn(error instanceof Error ? error.message : "reader-style-unavailable");
    return { stage: "reader-unavailable" };
  }

  let readSource: BootReadSource | null = null;
  try {
    const started = await env.startReadSource(invoke);
    if (started.status === "available" && started.data !== undefined) readSource = started.data;
  } catch (error) {
    console.warn("reader.read-source-unavailable", error);
  }
  if (readSource === null) {
    showUnavailablePage(doc, env.window.navigator.language ?? "");
    await ignore("reader_window_ready");
    return { stage: "service-unavailable" };
  }
  const source = readSource;

  const shell = createNativeShell({
    baseShell: reader.createBrowserShell({ container: doc.body }),
    invoke,
    readSource: source,
    ...(bridge ? { listen: (event: string, handler: (e: ShellEvent) => void) => bridge.listen(event, handler), document: doc } : {}),
  });

  let account: NativeAccount | null = null;
  try {
    account = await createNativeAccount(
      bridge ? invoke : undefined,
      bridge ? (e, h) => bridge.listen(e, h) : undefined,
      accountOriginsOf(env.build),
    );
  } catch {
    console.warn("reader.account.native-unavailable");
  }

  let controller: ReaderController | null = null;

  let samples: SamplesOption | null = null;
  try {
    const listed = await invoke("list_bundled_samples");
    const entries = isRecord(listed) && listed["status"] === "available" && isRecord(listed["data"]) ? listed["data"]["samples"] : null;
    if (Array.isArray(entries) && entries.length > 0) {
      samples = Object.freeze({
        entries,
        async open(slug: string): Promise<unknown> {
          const selected = await invoke("select_bundled_sample", { slug });
          const file = isRecord(selected) && selected["status"] === "available" && isRecord(selected["data"]) ? selected["data"]["file"] : null;
          if (!isRecord(file) || controller === null) throw new Error("sample-unavailable");
          const opened = await controller.open({ name: file["name"], selectionId: file["selectionId"], sampleSlug: slug });
          if (isRecord(opened) && opened["status"] === "unavailable") throw new Error("sample-unavailable");
          return opened;
        },
      });
    }
  } catch {
    samples = null;
  }

  let keptError: Record<string, unknown> | null = null;
  const drain = async (): Promise<void> => {
    const target = controller;
    if (target === null) return;
    try {
      const files = filesOf(await invoke("take_pending_open"));
      for (const file of files ?? []) await target.open(file);
    } catch {
      // A failed drain ends quietly; the next announcement drains again.
    }
  };
  if (bridge) {
    bridge.listen("reader://opened-files", () => void drain());
    bridge.listen("reader://open-error", (event: ShellEvent) => {
      if (!isRecord(event.payload)) return;
      if (controller === null) keptError = event.payload;
      else controller.notifyOpenError(event.payload);
    });
  }

  let initialFiles: OpenFile[] = [];
  try {
    initialFiles = filesOf(await invoke("take_pending_open")) ?? [];
  } catch {
    initialFiles = [];
  }

  const accountMode = account !== null && hasConfiguredRegion(account.snapshot()) ? "enabled" : "disabled";

  controller = await reader.mountReader(doc.body, {
    readSource: source,
    shell,
    account,
    accountMode,
    initialFiles,
    samples,
    ...testMountOptions(env.testSeams),
  });
  const mounted = controller;

  if (keptError !== null) {
    mounted.notifyOpenError(keptError);
    keptError = null;
  }
  await ignore("reader_window_ready");
  await drain();

  for (const selector of DRAG_REGION_SELECTORS) doc.querySelector(selector)?.setAttribute(DRAG_REGION_ATTRIBUTE, "deep");

  let disposing: Promise<void> | null = null;
  const dispose = (): Promise<void> => {
    disposing ??= (async () => {
      const accountDisposed = account?.dispose() ?? Promise.resolve();
      try {
        await mounted.unmount();
      } catch (error) {
        console.warn("reader.unmount-failed", error);
      }
      await accountDisposed.catch(() => undefined);
      shell.dispose();
      try {
        await source.dispose();
      } catch {
        // The native side clears its sessions when the window goes anyway.
      }
    })();
    return disposing;
  };

  if (bridge && typeof bridge.onCloseRequested === "function") {
    const stopClose = bridge.onCloseRequested((event: CloseRequest) => {
      event.preventDefault();
      void dispose()
        .then(() => {
          stopClose();
          return bridge.destroyWindow();
        })
        .catch(() => undefined);
    });
  }
  env.window.addEventListener("pagehide", () => void dispose(), { once: true });

  return { stage: "mounted", controller: mounted, dispose };
}

export { bootReader, platformOf, showUnavailablePage, DRAG_REGION_ATTRIBUTE };
export type { BootEnvironment, BootResult, ReaderController, ReaderModule, MountOptions, SamplesOption, OpenFile, BootReadSource };
