// The reader module's entry, loaded by the boot at run time. Importing it
// mounts nothing and contacts nothing.
//
// Mount seam: the reader controller's module exports
// `mountReader(container, options)` and is re-exported here once it lands
// (`export { mountReader } from "./renderer/<controller module>";`). Until
// then the boot finds no `mountReader` and stops before mounting, leaving the
// page as index.html drew it (see web/src/boot/boot.ts).
export { createBrowserShell, MAX_READER_FILE_BYTES } from "./renderer/browser-shell";
export { readerStyleUrls, loadReaderStyles } from "./renderer/resources";
export { createReadSession } from "./session/read-session";
export { readingState } from "./view-model/state-model";
