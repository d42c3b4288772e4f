// The agent tools of a mounted reader over its tabs: the reader's own dialog
// entries, the routing of the toolbar and page buttons to the entries in use,
// and the release of the visual diff's temporary resources at unmount (the
// reader's own even when the caller brought other dialogs).

import { createAgentTools, type AgentTools, type AgentToolsContext } from "./agent-tools";
import type { ReaderServices } from "../shell/controller-types";

type AgentEntries = Required<
  Pick<
    ReaderServices,
    "openAgentConnectDialog" | "openHealthCheckDialog" | "openVisualDiffDialog" | "cleanupDiffTempResources" | "syncAgentConnectChrome"
  >
>;

interface AgentControllerContext extends AgentToolsContext {
  // The entries in use: the caller's win over the reader's own.
  services(): ReaderServices;
}

interface AgentController {
  readonly services: AgentEntries;
  // Draws the open dialogs again, in the current language.
  renderOpenDialogs(): void;
  /** Routes a click on an agent button; answers whether it was one. */
  route(control: Element): boolean;
  /** Releases the temporary resources of the reader's and the caller's visual diff. */
  dispose(): Promise<unknown>;
}

function createAgentController(context: AgentControllerContext): AgentController {
  const { services: entries, ...toolsContext } = context;
  const tools: AgentTools = createAgentTools(toolsContext);

  function route(control: Element): boolean {
    const services = entries();
    if (control.hasAttribute("data-open-agent-connect")) services.openAgentConnectDialog?.();
    else if (control.hasAttribute("data-open-health-check")) services.openHealthCheckDialog?.();
    else if (control.hasAttribute("data-open-visual-diff")) services.openVisualDiffDialog?.();
    else return false;
    return true;
  }

  function dispose(): Promise<unknown> {
    const cleanups = [tools.cleanupDiffTempResources, entries().cleanupDiffTempResources].filter(
      (entry, index, all): entry is () => Promise<unknown> => entry !== undefined && all.indexOf(entry) === index,
    );
    return Promise.all(
      cleanups.map((entry) =>
        Promise.resolve()
          .then(() => entry())
          .catch(() => undefined),
      ),
    );
  }

  return {
    services: {
      openAgentConnectDialog: tools.openAgentConnectDialog,
      openHealthCheckDialog: tools.openHealthCheckDialog,
      openVisualDiffDialog: tools.openVisualDiffDialog,
      cleanupDiffTempResources: tools.cleanupDiffTempResources,
      syncAgentConnectChrome: tools.syncAgentConnectChrome,
    },
    renderOpenDialogs: () => tools.renderOpenDialogs(),
    route,
    dispose,
  };
}

export { createAgentController, type AgentController, type AgentControllerContext };
