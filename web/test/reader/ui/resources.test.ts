import { describe, expect, it } from "vitest";
import { loadReaderStyles, readerStyleUrls } from "../../../src/reader/ui/resources";

// A document that records what is appended and lets the test decide when a
// sheet loads; nothing is fetched.
class FakeLink extends EventTarget {
  rel = "";
  href = "";
  readonly dataset: Record<string, string> = {};
}

function freshDocument(): Document & { appended: FakeLink[] } {
  const appended: FakeLink[] = [];
  const head = { appendChild: (node: FakeLink) => appended.push(node) };
  return { head, appended, createElement: () => new FakeLink() } as unknown as Document & { appended: FakeLink[] };
}

function links(doc: Document & { appended: FakeLink[] }): FakeLink[] {
  return doc.appended;
}

describe("readerStyleUrls", () => {
  it("lists the sheets in cascade order beside the resources module", () => {
    expect(Object.isFrozen(readerStyleUrls)).toBe(true);
    const base = new URL(".", readerStyleUrls[0]).href;
    expect(readerStyleUrls.map((url) => url.slice(base.length))).toEqual([
      "styles.css",
      "reading-pages.css",
      "overview.css",
      "mobile-reader.css",
      "account.css",
      "agent-tools.css",
    ]);
    expect(base.endsWith("/reader/ui/")).toBe(true);
  });
});

describe("loadReaderStyles", () => {
  it("appends one link per sheet once per document and resolves when all have loaded", async () => {
    const doc = freshDocument();
    const first = loadReaderStyles(doc);
    expect(loadReaderStyles(doc)).toBe(first);
    const appended = links(doc);
    expect(appended).toHaveLength(readerStyleUrls.length);
    expect(appended.map((link) => [link.rel, link.href, link.dataset["readerResource"]])).toEqual(
      readerStyleUrls.map((url) => ["stylesheet", url, ""]),
    );
    for (const link of appended) link.dispatchEvent(new Event("load"));
    expect(await first).toEqual(appended);
  });

  it("rejects as soon as one sheet fails", async () => {
    const doc = freshDocument();
    const loading = loadReaderStyles(doc);
    links(doc)[1]!.dispatchEvent(new Event("error"));
    await expect(loading).rejects.toThrow("reader-style-unavailable");
  });

  it("rejects a document without a head", async () => {
    const doc = { head: null } as unknown as Document;
    await expect(loadReaderStyles(doc)).rejects.toThrow("reader-document-required");
  });
});
