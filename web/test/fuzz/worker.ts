// Runs one engine fuzz target in this process: replays the seeds and the saved
// corpus, then (unless replaying) mutates for the given time. Prints one
// summary line (tab-separated, as scripts/fuzz.sh lays it out) and writes each
// finding's input to <out>/<target>/.
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { createRandom } from "./mutate";
import { TARGETS } from "./targets";

async function main(): Promise<void> {
  const [name, secondsText, out, corpusRoot, mode] = process.argv.slice(2);
  const target = TARGETS.find((candidate) => candidate.name === name);
  if (!target || !out || !corpusRoot) throw new Error(`usage: worker <target> <seconds> <out> <corpus> [replay]`);
  const seconds = Number(secondsText);
  const dir = join(out, `web_${target.name}`);
  mkdirSync(dir, { recursive: true });
  const saved = join(corpusRoot, `web_${target.name}`);
  const corpus = target.seeds();
  if (existsSync(saved)) for (const file of readdirSync(saved)) corpus.push(new Uint8Array(readFileSync(join(saved, file))));

  let executions = 0;
  let findings = 0;
  let peakRss = process.memoryUsage().rss;
  // The input being run is written first for the slow targets, so a hang that
  // the parent ends still leaves it behind.
  const keepCurrent = target.name === "admission" || target.name === "container";
  const record = (input: Uint8Array, what: string): void => {
    findings++;
    const id = createHash("sha1").update(input).digest("hex");
    writeFileSync(join(dir, `crash-${id}`), input);
    writeFileSync(join(dir, `crash-${id}.txt`), `${what}\n`);
    process.stderr.write(`${target.name}: ${what} (crash-${id})\n`);
  };
  const runOne = async (input: Uint8Array): Promise<void> => {
    if (keepCurrent) writeFileSync(join(dir, "current"), input);
    const found = await target.run(input);
    executions++;
    if (found) record(input, found);
    if (executions % 64 === 0) peakRss = Math.max(peakRss, process.memoryUsage().rss);
  };

  for (const input of corpus) await runOne(input);
  if (mode !== "replay") {
    const random = createRandom(Number(process.env.VELM_FUZZ_SEED ?? Date.now() % 2 ** 31));
    const deadline = Date.now() + seconds * 1000;
    // The few large seeds are replayed above; as parents they would only slow
    // every run down.
    const parents = corpus.filter((input) => input.length <= 1 << 20);
    while (Date.now() < deadline) {
      const parent = parents[random.int(parents.length)] ?? new Uint8Array();
      await runOne(target.mutate(random, parent, parents));
    }
  }
  peakRss = Math.max(peakRss, process.memoryUsage().rss);
  const status = findings ? "crashed" : "ok";
  process.stdout.write(
    `web\t${target.name}\t${executions}\t${mode === "replay" ? 0 : seconds}\t${findings}\t${Math.round(peakRss / 2 ** 20)}\t${status}\n`,
  );
}

main().catch((error: unknown) => {
  process.stderr.write(`${error instanceof Error ? (error.stack ?? error.message) : String(error)}\n`);
  process.exit(1);
});
