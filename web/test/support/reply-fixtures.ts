// Replies of the native commands as the native tests hold them
// (tests/vectors/replies/<area>/<name>.json), so page and native code read one shape.
import { readFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const REPLIES = resolve(dirname(fileURLToPath(import.meta.url)), "../../../tests/vectors/replies");

function replyFixture<T = Record<string, unknown>>(area: string, name: string): T {
  return JSON.parse(readFileSync(resolve(REPLIES, area, `${name}.json`), "utf8")) as T;
}

export { replyFixture };
