// Start-up of the reading engine for the page: the worker when it reports
// ready in time, otherwise the engine module loaded into the page itself.
// Then the native read source over it, with the optional grammar line.
import type { ReadLine } from "../shared/read-line";
import { createNativeReadSource, type Invoke, type NativeReadSource } from "./native-read-source";
import { createPublicReadWorker, type WorkerClientOptions } from "./read-worker-client";

const WORKER_PATH = "./public-read-worker";
const ENGINE_PATH = "./public-read";
const GRAMMAR_PATH = "./grammar2-read";
const IN_PAGE_POLICY = Object.freeze({ fileBytes: 16_777_216 });

type ImportModule = (url: string) => Promise<Record<string, unknown>>;

interface EngineStartOptions extends WorkerClientOptions {
  /** The address the engine files sit beside; the document's by default. */
  readonly baseUrl?: string;
  readonly importModule?: ImportModule;
}

const importAtRuntime: ImportModule = (url) => import(/* @vite-ignore */ url) as Promise<Record<string, unknown>>;

function baseOf(options: EngineStartOptions): string {
  return options.baseUrl ?? document.baseURI;
}

/** The engine's read source: the worker client, or the in-page engine when the worker does not start. */
async function startPublicReadEngine(options: EngineStartOptions = {}): Promise<ReadLine> {
  const base = baseOf(options);
  try {
    return await createPublicReadWorker(new URL(WORKER_PATH, base), options);
  } catch {
    const engine = await (options.importModule ?? importAtRuntime)(new URL(ENGINE_PATH, base).href);
    const create = engine["createPublicReadSource"];
    if (typeof create !== "function") throw new Error("reader.public-worker-unavailable");
    return (create as (o: object) => ReadLine)({ policy: IN_PAGE_POLICY });
  }
}

/**
 * The read source the reader interface uses: the engine (worker or page), a
 * grammar line when its module ships, binary claims preferred.
 */
async function startNativeReadSource(
  invoke: Invoke,
  options: EngineStartOptions = {},
): Promise<{ readonly status: "unavailable" } | { readonly status: "available"; readonly data: NativeReadSource }> {
  const engine = await startPublicReadEngine(options);
  let createGrammar2ReadSource: unknown;
  try {
    const grammar = await (options.importModule ?? importAtRuntime)(new URL(GRAMMAR_PATH, baseOf(options)).href);
    createGrammar2ReadSource = grammar["createGrammar2ReadSource"];
  } catch (error) {
    console.warn("grammar.2 read line unavailable:", error instanceof Error ? error.message : String(error));
  }
  return createNativeReadSource({
    invoke,
    createPublicReadSource: () => engine,
    createGrammar2ReadSource,
    preferBinaryClaim: true,
  });
}

export { startPublicReadEngine, startNativeReadSource, IN_PAGE_POLICY };
export type { EngineStartOptions, ImportModule };
