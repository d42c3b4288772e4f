// Runs the fake account service of the end-to-end tests for the native
// suites. argv[2]: the origins as JSON. Prints one line with the port, the CA
// file and the connect-to value, then answers one JSON line per request line
// on stdin: {op: "set" | "addUser" | "inject" | "received", ...}.
import { createInterface } from "node:readline";

import { startFakeAccount } from "../../e2e/support/fake-account.mjs";

const account = await startFakeAccount(JSON.parse(process.argv[2]));
const say = (value) => process.stdout.write(`${JSON.stringify(value)}\n`);
say({ port: account.server.port, caFile: account.server.caFile, connectTo: account.env.VELM_TEST_CONNECT_TO, otpCode: account.otpCode });
for await (const line of createInterface({ input: process.stdin })) {
  const message = JSON.parse(line);
  if (message.op === "set") account.set(message.settings);
  else if (message.op === "addUser") account.addUser(message.user);
  else if (message.op === "inject") account.inject(message.path, message.reply);
  if (message.op === "received") {
    say(account.received(message.path).map((r) => ({ method: r.method, host: r.host, body: r.text, headers: r.headers })));
  } else {
    say({});
  }
}
await account.close();
