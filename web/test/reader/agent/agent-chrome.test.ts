// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { syncAgentConnectChrome } from "../../../src/reader/agent/agent-chrome";

describe("agent tool buttons", () => {
  it.each([
    ["reading", true, true, true],
    ["reading", false, false, true],
    ["account", true, false, true],
    ["library", true, false, true],
    ["recovery", true, false, false],
  ])("view %s with a document %s: tools %s, hub %s", (view, documentOpen, tools, hub) => {
    const root = document.createElement("div");
    root.innerHTML =
      '<button id="connectAgentButton" hidden></button><button id="healthCheckButton" hidden></button>' +
      '<button id="visualDiffButton" hidden></button><button id="hubExplorerButton"></button>';
    syncAgentConnectChrome(root, { view, documentOpen });
    for (const id of ["connectAgentButton", "healthCheckButton", "visualDiffButton"]) {
      expect((root.querySelector(`#${id}`) as HTMLElement).hidden).toBe(!tools);
    }
    expect((root.querySelector("#hubExplorerButton") as HTMLElement).hidden).toBe(!hub);
  });
});
