// Toolbar chrome of the agent tools: the connect, health-check and diff
// buttons show only while the reading view holds an opened document; the hub
// button hides only in the recovery view.

type ReaderView = "reading" | "account" | "library" | "recovery" | string;

interface AgentChromeState {
  readonly view: ReaderView;
  readonly documentOpen: boolean;
}

const AGENT_TOOL_BUTTONS = ["#connectAgentButton", "#healthCheckButton", "#visualDiffButton"] as const;

function syncAgentConnectChrome(container: ParentNode, state: AgentChromeState): void {
  const show = state.view === "reading" && state.documentOpen;
  for (const selector of AGENT_TOOL_BUTTONS) {
    const button = container.querySelector<HTMLElement>(selector);
    if (button) button.hidden = !show;
  }
  const hub = container.querySelector<HTMLElement>("#hubExplorerButton");
  if (hub) hub.hidden = state.view === "recovery";
}

export { AGENT_TOOL_BUTTONS, syncAgentConnectChrome };
export type { AgentChromeState };
