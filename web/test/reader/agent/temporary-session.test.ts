import { describe, expect, it, vi } from "vitest";
import { pickTemporarySession, type OpeningSession } from "../../../src/reader/agent/temporary-session";

function sessionAnswering(status: string | Error) {
  const session = {
    open: vi.fn(async () => {
      if (status instanceof Error) throw status;
      return { status };
    }),
    close: vi.fn(async () => ({ status: "available" })),
    snapshot: () => ({}),
  };
  return session as unknown as OpeningSession & { open: typeof session.open; close: typeof session.close };
}

const picked = (files: unknown[]) => async () => ({ status: "available", data: { files } });

describe("temporary session for the visual diff", () => {
  it("opens the first picked file with the explicit grant and closes it when released", async () => {
    const session = sessionAnswering("available");
    const temporary = await pickTemporarySession({ pickFiles: picked([{ selectionId: "s1" }, { selectionId: "s2" }]) }, () => session);
    expect(session.open).toHaveBeenCalledWith({ selectionId: "s1" }, { permission: "explicit-file-selection" });
    expect(temporary?.session).toBe(session);
    expect(session.close).not.toHaveBeenCalled();
    await temporary?.close();
    expect(session.close).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["cancelled picker", async () => ({ status: "cancelled" }), null],
    ["nothing picked", picked([]), null],
  ])("answers null for a %s without opening a session", async (_label, pickFiles, expected) => {
    const newSession = vi.fn(() => sessionAnswering("available"));
    expect(await pickTemporarySession({ pickFiles }, newSession)).toBe(expected);
    expect(newSession).not.toHaveBeenCalled();
  });

  it.each([
    ["a file that is not a document", "failed"],
    ["an open that throws", new Error("worker gone")],
  ])("rejects %s and leaves no session open", async (_label, answer) => {
    const session = sessionAnswering(answer);
    await expect(pickTemporarySession({ pickFiles: picked([{ selectionId: "s1" }]) }, () => session)).rejects.toThrow();
    expect(session.close).toHaveBeenCalledTimes(1);
  });

  it("rejects a failed picker", async () => {
    const failed = async () => ({ status: "failed", error: { code: "reader.native-picker-failed" } });
    await expect(pickTemporarySession({ pickFiles: failed }, () => sessionAnswering("available"))).rejects.toThrow();
  });
});
