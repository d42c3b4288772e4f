import { describe, expect, it } from "vitest";
import { parseSectionContainer } from "../../web/src/engine/container/container";
import { restoreWholeFrames } from "../../web/src/engine/frames/frames-restore";
import { inflate } from "../../web/src/engine/container/inflate";
import { parseJson } from "../../web/src/engine/codec/json";
import { runCli } from "./cli";
import { DOCUMENT_FIXTURES, buildDocumentFixture } from "./document-fixtures";

function run(args: string[]) {
  const written = new Map<string, Uint8Array>();
  const result = runCli(args, (path, bytes) => written.set(path, bytes));
  return { ...result, written };
}

describe("velm-writer command line", () => {
  it("writes a document of the requested size that the engine restores", () => {
    const { status, written } = run(["--out", "doc.velm", "--judgments", "4", "--materials", "3", "--compressed"]);
    expect(status).toBe(0);
    const entries = parseSectionContainer(written.get("doc.velm")!, inflate);
    const manifest = parseJson(entries.get("velm.json")!) as { payload: { encoding: string } };
    expect(manifest.payload.encoding).toBe("strict-cbor-frames-compressed/1");
    const restored = restoreWholeFrames(entries, manifest);
    expect((restored.ir.catalog as unknown[]).length).toBe(4);
  });

  it("writes a named fixture byte for byte", () => {
    const fixture = DOCUMENT_FIXTURES.find((f) => f.code === "PACK_SPAN_COVERAGE")!;
    const { status, written } = run(["--out", "f.velm", "--fixture", fixture.name]);
    expect(status).toBe(0);
    expect(written.get("f.velm")).toEqual(buildDocumentFixture(fixture));
  });

  it("lists the fixtures with their expected outcome", () => {
    const { status, output } = run(["--list-fixtures"]);
    expect(status).toBe(0);
    expect(output).toContain("one changed byte inside a frame\tSECTION_DIGEST");
  });

  it.each([
    [["--judgments", "2"], "--out is required"],
    [["--out", "x", "--judgments", "-1"], "--judgments needs a whole number"],
    [["--out", "x", "--fixture", "no such fixture"], "no fixture named no such fixture"],
    [["--out", "x", "--wat"], "unknown argument --wat"],
  ])("refuses %j with usage", (args, message) => {
    const { status, output, written } = run(args);
    expect(status).toBe(2);
    expect(output).toContain(message);
    expect(output).toContain("usage:");
    expect(written.size).toBe(0);
  });
});
