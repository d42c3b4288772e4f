// Builds the agent tools of a mounted reader (connect dialog, health check,
// visual diff and their toolbar buttons) from the reader's tabs, so a host
// that brings none of its own gets them with the reader.

import { createAgentConnect, saveFile, type AgentShell } from "./agent-connect-dialog";
import { syncAgentConnectChrome } from "./agent-chrome";
import { createHealthCheck } from "./health-check-dialog";
import { createVisualDiff, type TemporarySession } from "./semantic-diff-dialog";
import type { DiffReadSession } from "./semantic-diff-session";
import type { Translate } from "../library/library-format";

interface ToolTab {
  readonly id: string;
  readonly title: string;
  readonly session: DiffReadSession & {
    exportOriginal?(): Promise<{ status?: unknown; data?: unknown }>;
  };
}

interface AgentToolsContext {
  readonly container: ParentNode;
  readonly signal: AbortSignal;
  readonly shell: AgentShell;
  readonly t: Translate;
  getLanguage(): string;
  mounted(): boolean;
  notice(text: string, temporary: boolean): void;
  // Tabs whose session holds an opened document, and the active tab's id.
  openedTabs(): readonly ToolTab[];
  activeTabId(): string | null;
  // The reader's view ("reading", "free-library", "account", "recovery").
  view(): string;
  save(): void;
  pickTemporarySession?(): Promise<TemporarySession | null>;
}

interface AgentTools {
  openAgentConnectDialog(): void;
  openHealthCheckDialog(): void;
  openVisualDiffDialog(): void;
  cleanupDiffTempResources(): Promise<void>;
  syncAgentConnectChrome(): void;
  // Draws the open dialogs again, in the current language.
  renderOpenDialogs(): void;
}

function record(value: unknown): Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

function createAgentTools(context: AgentToolsContext): AgentTools {
  const dialog = (id: string): HTMLDialogElement | null => context.container.querySelector<HTMLDialogElement>(`#${id}`);
  const tabsWithActive = () => context.openedTabs().map((tab) => ({ ...tab, tabId: tab.id, active: tab.id === context.activeTabId() }));

  const documentOf = (tab: ToolTab) => {
    const opened = record(tab.session.snapshot().opened);
    const asset = record(opened.asset);
    const file = record(opened.file);
    const catalog = Array.isArray(asset.catalog) ? asset.catalog.map(record) : [];
    return {
      tabId: tab.id,
      title: tab.title,
      sessionId: opened.sessionId,
      fileName: typeof file.name === "string" ? file.name : typeof opened.fileName === "string" ? opened.fileName : "",
      assetId: typeof asset.id === "string" ? asset.id : "",
      documentTitle: typeof asset.title === "string" ? asset.title : "",
      judgmentIds: catalog.map((row) => row.id).filter((id): id is string => typeof id === "string"),
    };
  };

  const agent = createAgentConnect({
    dialog: dialog("agentConnectDialog"),
    signal: context.signal,
    shell: context.shell,
    t: context.t,
    getLanguage: context.getLanguage,
    mounted: context.mounted,
    notice: (text, options = {}) => context.notice(text, options.temporary === true),
    activeDocument: () => {
      const tab = context.openedTabs().find((entry) => entry.id === context.activeTabId());
      return tab ? documentOf(tab) : null;
    },
    otherDocuments: () => context.openedTabs().filter((entry) => entry.id !== context.activeTabId()).map(documentOf),
    save: context.save,
  });
  const download = (blob: Blob, name: string) => saveFile(context.shell, blob, name);
  const health = createHealthCheck({
    dialog: dialog("healthCheckDialog"),
    signal: context.signal,
    shell: context.shell,
    t: context.t,
    getLanguage: context.getLanguage,
    mounted: context.mounted,
    notice: (text) => context.notice(text, false),
    openedTabs: tabsWithActive,
    copyText: agent.copyAgentText,
    download,
  });
  const diff = createVisualDiff({
    dialog: dialog("visualDiffDialog"),
    signal: context.signal,
    t: context.t,
    getLanguage: context.getLanguage,
    mounted: context.mounted,
    notice: (text) => context.notice(text, false),
    openedTabs: tabsWithActive,
    ...(context.pickTemporarySession ? { pickTemporarySession: context.pickTemporarySession } : {}),
    copyText: agent.copyAgentText,
  });

  return {
    openAgentConnectDialog: () => void agent.openAgentConnectDialog(),
    openHealthCheckDialog: () => health.openHealthCheckDialog(),
    openVisualDiffDialog: () => void diff.openVisualDiffDialog(),
    async cleanupDiffTempResources() {
      agent.closeAgentConnectDialog();
      health.closeHealthCheckDialog();
      await diff.closeVisualDiffDialog();
    },
    renderOpenDialogs() {
      if (dialog("agentConnectDialog")?.open === true) agent.renderAgentConnectDialog();
      if (dialog("healthCheckDialog")?.open === true) health.render();
      if (dialog("visualDiffDialog")?.open === true) diff.render();
    },
    syncAgentConnectChrome() {
      const view = context.view();
      const open = context.openedTabs().some((tab) => tab.id === context.activeTabId());
      syncAgentConnectChrome(context.container, { view: view === "reading" ? "reading" : view, documentOpen: open });
    },
  };
}

export { createAgentTools };
export type { AgentTools, AgentToolsContext, ToolTab };
