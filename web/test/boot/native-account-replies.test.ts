// The account snapshots the native side answers (its own tests check them
// against these same files) read back unchanged through the page's check.
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { validateSnapshot } from "../../src/boot/native-account";

const fixture = (name: string): Record<string, unknown> =>
  JSON.parse(readFileSync(new URL(`../../../tests/vectors/replies/account/${name}`, import.meta.url), "utf8"));

describe("native account replies", () => {
  it.each(["snapshot-signed-in.json", "snapshot-code-sent.json", "snapshot-refused.json", "snapshot-denied.json"])(
    "%s is a valid snapshot with every field kept",
    (name) => {
      const reply = fixture(name);
      const checked = validateSnapshot(reply);
      expect(checked).not.toBeNull();
      expect(checked).toEqual(reply);
    },
  );

  it("a signed-in reply carries the user and no token", () => {
    const checked = validateSnapshot(fixture("snapshot-signed-in.json"));
    expect(checked?.user).toEqual({ id: "u-1", displayName: "Test Reader", email: "reader@example.com" });
    expect(JSON.stringify(checked)).not.toMatch(/access|refresh/);
  });
});
