// Page-side helpers shared by end-to-end suites.
import { sleep } from "../webdriver.mjs";

// Invokes a command through the page's bridge; answers {ok, value} or {ok: false, message}.
const INVOKE = `
  const [command, args, done] = arguments;
  window.__VELM__.invoke(command, args).then(
    (value) => done({ ok: true, value }),
    (error) => done({ ok: false, message: error instanceof Error ? error.message : String(error) }));
`;

const invoke = (session, command, args = {}) => session.executeAsync(INVOKE, [command, args]);

async function waitForBoot(session) {
  for (let i = 0; i < 200; i++) {
    const state = await session.execute("return document.documentElement.dataset.boot ?? null");
    if (state) return state;
    await sleep(100);
  }
  throw new Error("the boot script never finished");
}

/** Polls `probe` (async, returns a value or a falsy one) until it gives a truthy value. */
async function waitFor(probe, what, timeoutMs = 15_000) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    last = await probe();
    if (last) return last;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

export { invoke, waitFor, waitForBoot };
