// The reader's style sheets. Their addresses are resolved against this
// module's own address, so the reader works under any base URL.

const STYLE_FILES = ["styles.css", "reading-pages.css", "overview.css", "mobile-reader.css", "account.css", "agent-tools.css"] as const;

/** The style sheets in cascade order. */
const readerStyleUrls: readonly string[] = Object.freeze(STYLE_FILES.map((file) => new URL(file, import.meta.url).href));

const loaded = new WeakMap<Document, Promise<readonly HTMLLinkElement[]>>();

function linkLoaded(link: HTMLLinkElement): Promise<HTMLLinkElement> {
  return new Promise((resolve, reject) => {
    link.addEventListener("load", () => resolve(link), { once: true });
    link.addEventListener("error", () => reject(new Error("reader-style-unavailable")), { once: true });
  });
}

/**
 * Appends the reader's style sheets to a document's head, once per document;
 * resolves when all have loaded, rejects as soon as one fails.
 */
function loadReaderStyles(target: Document = document): Promise<readonly HTMLLinkElement[]> {
  const known = loaded.get(target);
  if (known !== undefined) return known;
  const head = target.head;
  if (head === null) return Promise.reject(new Error("reader-document-required"));
  const waits = readerStyleUrls.map((url) => {
    const link = target.createElement("link");
    link.rel = "stylesheet";
    link.dataset["readerResource"] = "";
    const done = linkLoaded(link);
    link.href = url;
    head.appendChild(link);
    return done;
  });
  const all = Promise.all(waits);
  loaded.set(target, all);
  return all;
}

export { readerStyleUrls, loadReaderStyles };
