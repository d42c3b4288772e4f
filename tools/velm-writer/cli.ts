// Command-line front of the document writer: writes one .velm document from
// our own literal graph, or one of the declared fixtures, to a file.
//
//   velm-writer --out FILE [--judgments N] [--materials N] [--owned N] [--compressed]
//   velm-writer --out FILE --fixture NAME
//   velm-writer --list-fixtures

import { writeFileSync } from "node:fs";
import { CONTAINER_FIXTURES, buildContainerFixture } from "./container-fixtures";
import { writeDocument } from "./document";
import { DOCUMENT_FIXTURES, buildDocumentFixture } from "./document-fixtures";
import { buildLiteralGraph } from "./graph";

const USAGE = `usage:
  velm-writer --out FILE [--judgments N] [--materials N] [--owned N] [--compressed]
  velm-writer --out FILE --fixture NAME
  velm-writer --list-fixtures`;

interface CliResult {
  readonly status: number;
  readonly output: string;
}

function count(value: string | undefined, flag: string): number {
  const n = Number(value);
  if (value === undefined || !Number.isInteger(n) || n < 0 || n > 100_000) throw new Error(`${flag} needs a whole number`);
  return n;
}

/** Runs the command line; `write` stores the document (injected so tests need no files). */
function runCli(args: readonly string[], write: (path: string, bytes: Uint8Array) => void): CliResult {
  let out: string | undefined;
  let fixture: string | undefined;
  let judgments = 2;
  let materials = 2;
  let owned = 1;
  let compressed = false;
  try {
    for (let i = 0; i < args.length; i += 1) {
      const arg = args[i];
      switch (arg) {
        case "--list-fixtures":
          return {
            status: 0,
            output: [...CONTAINER_FIXTURES, ...DOCUMENT_FIXTURES].map((f) => `${f.name}\t${f.code ?? "accepted"}`).join("\n"),
          };
        case "--out":
          out = args[++i];
          break;
        case "--fixture":
          fixture = args[++i];
          break;
        case "--judgments":
          judgments = count(args[++i], arg);
          break;
        case "--materials":
          materials = count(args[++i], arg);
          break;
        case "--owned":
          owned = count(args[++i], arg);
          break;
        case "--compressed":
          compressed = true;
          break;
        default:
          throw new Error(`unknown argument ${arg}`);
      }
    }
    if (out === undefined) throw new Error("--out is required");
    let bytes: Uint8Array;
    if (fixture !== undefined) {
      const container = CONTAINER_FIXTURES.find((f) => f.name === fixture);
      const document = DOCUMENT_FIXTURES.find((f) => f.name === fixture);
      if (container !== undefined) bytes = buildContainerFixture(container);
      else if (document !== undefined) bytes = buildDocumentFixture(document);
      else throw new Error(`no fixture named ${fixture}`);
    } else {
      const graph = buildLiteralGraph({ judgments, assetMaterials: materials, ownedPerJudgment: owned });
      bytes = writeDocument(graph, compressed ? { encoding: "strict-cbor-frames-compressed/1" } : {}).bytes;
    }
    write(out, bytes);
    return { status: 0, output: `wrote ${bytes.length} bytes to ${out}` };
  } catch (error) {
    return { status: 2, output: `${error instanceof Error ? error.message : String(error)}\n${USAGE}` };
  }
}

function main(): void {
  const result = runCli(process.argv.slice(2), (path, bytes) => writeFileSync(path, bytes));
  (result.status === 0 ? process.stdout : process.stderr).write(`${result.output}\n`);
  process.exitCode = result.status;
}

export { runCli, main };
