// The reader module's entry, loaded by the boot at run time. Importing it
// mounts nothing and contacts nothing.
//
// The boot (web/src/boot/boot.ts) checks that `mountReader`,
// `createBrowserShell` and `loadReaderStyles` are here before it goes on.
export { createBrowserShell, MAX_READER_FILE_BYTES } from "./shell/browser-shell";
export { readerStyleUrls, loadReaderStyles } from "./ui/resources";
export { createReadSession } from "./session/read-session";
export { readingState } from "./view-model/state-model";
export { mountReader } from "./shell/controller";
