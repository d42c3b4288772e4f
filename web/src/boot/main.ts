// Boot entry of the desktop page: runs the boot sequence with the real page,
// the desktop shell's bridge and the engine start-up, and marks the document
// element with the stage the boot reached (`data-boot`).
import { bootReader } from "./boot";
import { nativeBridge } from "./bridge";
import { startNativeReadSource } from "./read-engine-start";

const importAtRuntime = (url: string): Promise<unknown> => import(/* @vite-ignore */ url);

async function main(): Promise<void> {
  const root = document.documentElement;
  try {
    const result = await bootReader({
      document,
      window,
      bridge: nativeBridge(),
      importModule: importAtRuntime,
      startReadSource: (invoke) => startNativeReadSource(invoke),
      testSeams: (window as { __VELM_TEST__?: unknown }).__VELM_TEST__,
      build: (window as { __VELM_BUILD__?: unknown }).__VELM_BUILD__,
    });
    root.dataset["boot"] = result.stage;
  } catch (error) {
    root.dataset["boot"] = "failed";
    console.warn("reader boot failed:", error instanceof Error ? error.message : String(error));
  }
}

void main();
