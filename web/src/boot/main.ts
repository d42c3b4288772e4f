// Boot entry of the web interface. For now it only shows that the page runs on
// the app origin and reaches the native side: it invokes reader_window_ready and
// reports the outcome in the page's status element.
import { nativeBridge } from "./bridge";

async function boot(): Promise<void> {
  const root = document.documentElement;
  root.classList.add("native-shell");
  const status = document.querySelector("main") ?? document.body.appendChild(document.createElement("main"));
  const heading = document.createElement("h1");
  heading.textContent = "VELM Reader";
  const line = document.createElement("p");
  line.id = "bootStatus";
  status.replaceChildren(heading, line);

  const bridge = nativeBridge();
  if (!bridge) {
    root.dataset["boot"] = "no-shell";
    line.textContent = "Desktop shell unavailable.";
    return;
  }
  try {
    const reply = await bridge.invoke("reader_window_ready");
    root.dataset["boot"] = "ready";
    line.textContent = "Ready: " + JSON.stringify(reply);
  } catch (error) {
    root.dataset["boot"] = "rejected";
    line.textContent = "Native side answered: " + (error instanceof Error ? error.message : String(error));
  }
}

void boot();
