// The reading engine's public module: the read source and its hosts, the
// read policy and the outcome mapping.

import { createPublicReadHost } from "./public-read-host";
import { PUBLIC_READ_POLICY } from "./public-read-policy";
import { createPublicReadSource } from "./public-read-source";
import { readOutcome } from "./read-outcome";

export { createPublicReadSource, createPublicReadHost, PUBLIC_READ_POLICY, readOutcome };
