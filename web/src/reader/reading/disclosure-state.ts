// Which disclosures of a page the reader has opened or closed. A saved key
// opens its disclosure; a disclosure that starts open (a drawer holding a
// critical warning, the mechanism drawer) closes again only when the reader
// closed it, which is saved as the key with CLOSED_PREFIX. So a saved state
// from before never hides a warning on a first view.

const CLOSED_PREFIX = "closed:";
const DEFAULT_OPEN = "data-default-open";

function stateKey(details: Element): string {
  return details.getAttribute("data-state-key") ?? "";
}

/**
 * The saved keys after recording the disclosures on screen: keys of
 * disclosures not on screen stay as they were.
 */
function captureDisclosures(root: ParentNode, saved: readonly string[]): string[] {
  const onScreen = new Set<string>();
  const recorded: string[] = [];
  for (const details of root.querySelectorAll<HTMLDetailsElement>("details[data-state-key]")) {
    const key = stateKey(details);
    onScreen.add(key);
    if (details.open) recorded.push(key);
    else if (details.hasAttribute(DEFAULT_OPEN)) recorded.push(CLOSED_PREFIX + key);
  }
  const kept = saved.filter((key) => !onScreen.has(key.startsWith(CLOSED_PREFIX) ? key.slice(CLOSED_PREFIX.length) : key));
  return [...kept, ...recorded];
}

/** Opens and closes the disclosures under `root` as the saved keys say. */
function applyDisclosures(root: ParentNode, saved: readonly string[]): void {
  const keys = new Set(saved);
  for (const details of root.querySelectorAll<HTMLDetailsElement>("details[data-state-key]")) {
    const key = stateKey(details);
    details.open = details.hasAttribute(DEFAULT_OPEN) ? !keys.has(CLOSED_PREFIX + key) : keys.has(key);
  }
}

export { captureDisclosures, applyDisclosures, CLOSED_PREFIX };
