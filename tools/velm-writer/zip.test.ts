import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { openOwnedSectionCapture } from "../../web/src/engine/container/container-capture";
import { parseSectionContainer } from "../../web/src/engine/container/container";
import { inflate } from "../../web/src/engine/container/inflate";
import { refusalCode } from "../../web/src/engine/base/refusal";
import { baseMembers } from "./container-fixtures";
import { writeDocument } from "./document";
import { buildLiteralGraph } from "./graph";
import { writeZip } from "./zip";

const dir = mkdtempSync(join(tmpdir(), "velm-zip-"));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

function refusal(body: () => unknown): string | null {
  try {
    body();
    return null;
  } catch (error) {
    return refusalCode(error);
  }
}

const PYTHON_READ = `
import sys, zipfile, json
with zipfile.ZipFile(sys.argv[1]) as z:
    bad = z.testzip()
    print(json.dumps({"bad": bad, "names": z.namelist(),
                      "methods": [i.compress_type for i in z.infolist()]}))
`;

// Writes a ZIP the way a streaming writer must when it cannot seek back:
// sizes and CRCs follow the data in descriptors (flag bit 3).
const PYTHON_STREAM = `
import sys, zipfile
class Sink:
    def __init__(self, out): self.out = out
    def write(self, b): return self.out.write(b)
    def flush(self): self.out.flush()
    def tell(self): raise OSError("not seekable")
    def seek(self, *a): raise OSError("not seekable")
    def seekable(self): return False
sink = Sink(sys.stdout.buffer)
with zipfile.ZipFile(sink, "w") as z:
    z.writestr(zipfile.ZipInfo("mimetype"), b"application/vnd.velm.asset")
    z.writestr(zipfile.ZipInfo("velm.json"), b"{}")
`;

describe("the writer's ZIP layer checked by other tools", () => {
  const members = baseMembers();
  members.push({ name: "attachments/notes/readme.txt", data: new TextEncoder().encode("our own words\n".repeat(50)), method: 8 });
  const path = join(dir, "base.velm");
  writeFileSync(path, writeZip(members, { comment: new TextEncoder().encode("written by the test") }));

  it("passes unzip -t", () => {
    const out = execFileSync("unzip", ["-t", path]).toString();
    expect(out).toMatch(/No errors detected/);
  });

  it("is read by Python's zipfile with the same names and methods", () => {
    const out = JSON.parse(execFileSync("python3", ["-c", PYTHON_READ, path]).toString());
    expect(out).toEqual({
      bad: null,
      names: members.map((m) => m.name),
      methods: members.map((m) => m.method ?? 0),
    });
  });
});

describe("whole writer documents checked by other tools", () => {
  it.each([["plain frames", {}], ["compressed frames", { encoding: "strict-cbor-frames-compressed/1" as const }]])(
    "a document with %s passes unzip -t and Python's zipfile",
    (_label, options) => {
      const doc = writeDocument(buildLiteralGraph({ judgments: 9, assetMaterials: 20 }), options);
      const path = join(dir, "doc.velm");
      writeFileSync(path, doc.bytes);
      expect(execFileSync("unzip", ["-t", path]).toString()).toMatch(/No errors detected/);
      const out = JSON.parse(execFileSync("python3", ["-c", PYTHON_READ, path]).toString());
      expect(out.bad).toBeNull();
      expect(out.names).toEqual(doc.members.map((m) => m.name));
      expect(out.names.filter((n: string) => n.startsWith("sections/")).length).toBeGreaterThan(1);
    },
  );
});

describe("ZIPs made by other tools", () => {
  it("refuses a streamed ZIP with data descriptors from Python's zipfile", () => {
    const bytes = new Uint8Array(execFileSync("python3", ["-c", PYTHON_STREAM]));
    expect(bytes[6]! & 0x08).toBe(0x08);
    expect(refusal(() => parseSectionContainer(bytes, inflate))).toBe("READ_CORE_INVALID");
    expect(refusal(() => openOwnedSectionCapture(bytes, []))).toBe("READ_CORE_INVALID");
  });

  it("refuses a hand-built ZIP with a data descriptor after the mimetype", () => {
    // Local header with bit 3 and zero sizes, the data, then the descriptor.
    const members = baseMembers();
    const mimetype = members[0]!;
    mimetype.flags = 0x0808;
    mimetype.local = { crc: 0, compressed: 0, size: 0 };
    const descriptor = new Uint8Array(16);
    const view = new DataView(descriptor.buffer);
    view.setUint32(0, 0x08074b50, true);
    view.setUint32(8, mimetype.data.length, true);
    view.setUint32(12, mimetype.data.length, true);
    mimetype.padding = descriptor;
    const bytes = writeZip(members);
    expect(refusal(() => parseSectionContainer(bytes, inflate))).toBe("READ_CORE_INVALID");
    expect(refusal(() => openOwnedSectionCapture(bytes, []))).toBe("READ_CORE_INVALID");
  });

  it("accepts a ZIP that Python's zipfile wrote to a file in our layout", () => {
    // Written to a seekable file there are no descriptors: the reader must
    // accept a well-formed foreign archive, not only our writer's bytes.
    const path = join(dir, "py.zip");
    execFileSync("python3", [
      "-c",
      `import zipfile,sys
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("mimetype", b"application/vnd.velm.asset")
    z.writestr("velm.json", b"{}")
    z.writestr("checksums.json", b"[" + b"0," * 300 + b"0]", compress_type=zipfile.ZIP_DEFLATED)`,
      path,
    ]);
    const parsed = parseSectionContainer(new Uint8Array(readFileSync(path)), inflate);
    expect([...parsed.keys()]).toEqual(["mimetype", "velm.json", "checksums.json"]);
    expect(new TextDecoder().decode(parsed.get("checksums.json"))).toBe(`[${"0,".repeat(300)}0]`);
  });
});
