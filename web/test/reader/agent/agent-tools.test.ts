// @vitest-environment happy-dom
import { describe, expect, it, vi } from "vitest";
import { createAgentTools, type ToolTab } from "../../../src/reader/agent/agent-tools";
import { createTranslator } from "../../../src/reader/settings/i18n";
import type { TemporarySession } from "../../../src/reader/agent/semantic-diff-dialog";

function tab(id: string): ToolTab {
  const opened = { sessionId: `s-${id}`, file: { name: `${id}.velm` }, asset: { id, catalog: [{ id: "J1" }, { id: "J2" }, { id: "J3" }] } };
  return {
    id,
    title: id,
    session: {
      snapshot: () => ({ opened, whole: { relations: [] } }),
      readAsset: async () => ({ status: "failed" }),
      readJudgment: async (judgmentId: string) => ({ status: "available", data: { id: judgmentId } }),
      cachedJudgments: () => new Map(),
    },
  };
}

function setup(tabs: ToolTab[], view = "reading", pickTemporarySession?: () => Promise<TemporarySession | null>) {
  document.body.innerHTML =
    '<div id="root"><button id="connectAgentButton" hidden></button><button id="healthCheckButton" hidden></button>' +
    '<button id="visualDiffButton" hidden></button><button id="hubExplorerButton"></button>' +
    '<dialog id="agentConnectDialog"></dialog><dialog id="healthCheckDialog"></dialog><dialog id="visualDiffDialog"></dialog></div>';
  const container = document.getElementById("root") as HTMLElement;
  const { t } = createTranslator(() => "zh");
  const state = { view };
  const tools = createAgentTools({
    container,
    signal: new AbortController().signal,
    shell: {},
    t,
    getLanguage: () => "zh",
    mounted: () => true,
    notice: () => undefined,
    openedTabs: () => tabs,
    activeTabId: () => tabs[0]?.id ?? null,
    view: () => state.view,
    save: () => undefined,
    ...(pickTemporarySession ? { pickTemporarySession } : {}),
  });
  return { container, tools, state };
}

describe("agent tools of a mounted reader", () => {
  it("shows the tool buttons only in the reading view with an opened document", () => {
    const h = setup([tab("one")]);
    h.tools.syncAgentConnectChrome();
    expect((h.container.querySelector("#connectAgentButton") as HTMLElement).hidden).toBe(false);
    h.state.view = "free-library";
    h.tools.syncAgentConnectChrome();
    expect((h.container.querySelector("#visualDiffButton") as HTMLElement).hidden).toBe(true);
    const empty = setup([]);
    empty.tools.syncAgentConnectChrome();
    expect((empty.container.querySelector("#healthCheckButton") as HTMLElement).hidden).toBe(true);
  });

  it("opens the connect dialog from the active tab and closes the review dialogs on cleanup", async () => {
    const h = setup([tab("one"), tab("two")]);
    h.tools.openAgentConnectDialog();
    const connect = h.container.querySelector("#agentConnectDialog") as HTMLDialogElement;
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(connect.open).toBe(true);
    expect(connect.querySelector<HTMLInputElement>("#agentConnectPathInput")?.value).toBe("~/Documents/one.velm");
    expect(connect.querySelector("#agentConnectCli")?.textContent).toContain("--judgment-id J1,J2 ");
    h.tools.openHealthCheckDialog();
    h.tools.openVisualDiffDialog();
    const health = h.container.querySelector("#healthCheckDialog") as HTMLDialogElement;
    const diff = h.container.querySelector("#visualDiffDialog") as HTMLDialogElement;
    expect(health.open && diff.open).toBe(true);
    await h.tools.cleanupDiffTempResources();
    expect(health.open || diff.open).toBe(false);
  });

  it("cleanup finishes only once the temporary session of a local comparison is closed", async () => {
    let release!: () => void;
    const close = vi.fn(() => new Promise<void>((resolve) => (release = resolve)));
    const h = setup([tab("one")], "reading", async () => ({ session: tab("local").session, close }));
    h.tools.openVisualDiffDialog();
    const diff = h.container.querySelector("#visualDiffDialog") as HTMLDialogElement;
    diff.querySelector<HTMLButtonElement>("[data-diff-pick]")?.click();
    for (let i = 0; i < 5; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
    let done = false;
    const cleaned = h.tools.cleanupDiffTempResources().then(() => {
      done = true;
    });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(close).toHaveBeenCalledTimes(1);
    expect(done).toBe(false);
    release();
    await cleaned;
    expect(done).toBe(true);
    expect(diff.open).toBe(false);
  });
});
