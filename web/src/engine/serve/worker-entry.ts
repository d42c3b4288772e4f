// Entry of the engine worker ("public-read-worker"): one read source with the
// desktop's file limit, served over the worker's messages. Nothing else runs
// here; the handlers live in worker-serve.
import type { ReadLine } from "../../shared/read-line";
import { createPublicReadSource } from "./public-read";
import { serveReadSource } from "./worker-serve";

const scope = self as unknown as DedicatedWorkerGlobalScope;
const source = createPublicReadSource({ policy: { fileBytes: 16_777_216 } }) as unknown as ReadLine;
const handle = serveReadSource(source, (message, transfer) => scope.postMessage(message, transfer));
scope.addEventListener("message", (event) => void handle(event.data));
