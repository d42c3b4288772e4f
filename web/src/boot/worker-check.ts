// A module worker that reports which platform features the app origin gives a
// worker: WebCrypto digests and Ed25519, random UUIDs. The shell's end-to-end
// tests start it; the reader itself does not.
import { platformReport } from "./platform-report";

self.addEventListener("message", () => {
  void platformReport().then((report) => self.postMessage(report));
});
