// Prints what the atlas costs the page's own thread in the real reader while
// a near-limit document opens on its view page: the page's longest stall and
// the gaps over 16 ms (a 1 ms timer chain and frame callbacks, as in
// first-judgment-page.mjs), the time to the atlas's first WebGL frame, and
// per animation frame the WebGL calls the page makes (draws, buffer uploads
// and their bytes, program switches, uniform writes, shader compiles and
// links), the milliseconds spent inside them and inside the copy of the
// drawn frame into the stage's canvases. Every WebGL method is wrapped in
// the page before the document opens, so the figures count what the atlas
// asks of the context, whatever the renderer (the CI machines have none but
// the software one). It also prints the timer's gaps once the atlas runs
// (from 2 s after its first scene) and how many scenes it copies out a
// second then.
// Run: node bench/atlas-frames.mjs [runs] [path/to/velm-reader] [window ms]
import { rmSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { startReader } from "../e2e/webdriver.mjs";
import { stalls, waitForShell } from "./support/reader-process.mjs";
import { writeNearLimitDocument } from "./support/near-limit.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const runs = Number(process.argv[2] ?? 3);
const binary = resolve(process.argv[3] ?? join(here, "../build/release/velm-reader"));
const windowMs = Number(process.argv[4] ?? 4000);
// VELM_BENCH_SAMPLE=1 opens the first shipped sample from the welcome page instead.
const sample = process.env.VELM_BENCH_SAMPLE === "1";
// VELM_BENCH_FINISH=1 finishes the context after each draw, to split the frame's time by program.
const finish = process.env.VELM_BENCH_FINISH === "1";

const { doc, dir, path } = await writeNearLimitDocument("atlas-frames.mjs", "velm-bench-atlas-");

// Wraps every method of the WebGL context and the 2D context's drawImage;
// each call is counted and timed into the bucket of the current animation
// frame. Installed with the stall meter before the open starts.
const INSTALL = `
  const FINISH = arguments[0];
  const probe = { frames: [], timer: [], timerAt: [], rafGaps: [], rafAt: [], copies: [], running: true, firstScene: null, started: performance.now() };
  window.__atlasProbe = probe;
  let current = null;
  const bucket = () => {
    if (!current) {
      current = { at: performance.now(), calls: 0, draws: 0, uploads: 0, uploadBytes: 0, programs: 0, uniforms: 0, compiles: 0, links: 0, glMs: 0, copyMs: 0, longestCall: 0, longestName: "", byProgram: {}, buildMs: 0 };
      probe.frames.push(current);
    }
    return current;
  };
  // Programs are named by the order the engine makes them in.
  const NAMES = ["backdrop", "ribbon", "band", "particle", "node", "blur", "composite"];
  const programIds = new WeakMap();
  let nextProgram = 0;
  let using = "?";
  const proto = WebGLRenderingContext.prototype;
  for (const name of Object.getOwnPropertyNames(proto)) {
    const desc = Object.getOwnPropertyDescriptor(proto, name);
    if (!desc || typeof desc.value !== "function") continue;
    const original = desc.value;
    proto[name] = function (...args) {
      const b = bucket();
      const t0 = performance.now();
      let result;
      try {
        result = original.apply(this, args);
        // With finish on, each draw waits for its pixels, so its time is its own.
        if (FINISH && (name === "drawArrays" || name === "drawElements")) this.finish();
        return result;
      } finally {
        const dt = performance.now() - t0;
        b.calls += 1;
        b.glMs += dt;
        if (dt > b.longestCall) { b.longestCall = dt; b.longestName = name; }
        if (name === "compileShader" || name === "linkProgram" || name === "getShaderParameter" || name === "getProgramParameter") b.buildMs += dt;
        if (name === "createProgram") programIds.set(result, NAMES[nextProgram++ % NAMES.length]);
        if (name === "useProgram") using = programIds.get(args[0]) ?? "?";
        if (name === "drawArrays" || name === "drawElements") {
          b.draws += 1;
          b.byProgram[using] = (b.byProgram[using] ?? 0) + dt;
        }
        else if (name === "bufferData" || name === "bufferSubData") { b.uploads += 1; b.uploadBytes += args[1]?.byteLength ?? 0; }
        else if (name === "useProgram") b.programs += 1;
        else if (name.startsWith("uniform")) b.uniforms += 1;
        else if (name === "compileShader") b.compiles += 1;
        else if (name === "linkProgram") b.links += 1;
      }
    };
  }
  const drawImage = CanvasRenderingContext2D.prototype.drawImage;
  CanvasRenderingContext2D.prototype.drawImage = function (...args) {
    const webgl = args[0] instanceof HTMLCanvasElement && !args[0].isConnected;
    const t0 = performance.now();
    try {
      return drawImage.apply(this, args);
    } finally {
      if (webgl) {
        const b = bucket();
        b.copyMs += performance.now() - t0;
        if (this.canvas?.id === "specimenHelixCanvas") {
          if (probe.firstScene === null) probe.firstScene = performance.now();
          probe.copies.push(performance.now());
        }
      }
    }
  };
  const frame = () => {
    current = null;
    if (probe.running) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  let lastTick = performance.now();
  const tick = () => {
    const now = performance.now();
    probe.timer.push(now - lastTick);
    probe.timerAt.push(now);
    lastTick = now;
    if (probe.running) setTimeout(tick, 1);
  };
  setTimeout(tick, 1);
  let lastFrame = performance.now();
  const gap = (now) => {
    probe.rafGaps.push(now - lastFrame);
    probe.rafAt.push(now);
    lastFrame = now;
    if (probe.running) requestAnimationFrame(gap);
  };
  requestAnimationFrame(gap);
  return true;
`;

// Opens the document through the dialog (or a sample), goes to its view page
// if it opened elsewhere, and measures until the window after the click ends
// (the arrival sketch runs about 2.5 s once the stage is there).
const OPEN = `
  const done = arguments[arguments.length - 1];
  const windowMs = arguments[0];
  const probe = window.__atlasProbe;
  const wait = (test) => new Promise((resolve) => {
    const poll = () => (test() ? resolve(performance.now()) : requestAnimationFrame(poll));
    poll();
  });
  (async () => {
    const clicked = performance.now();
    if (arguments[1]) document.querySelector("#app [data-sample]").click();
    else document.querySelector("#newTabButton").click();
    await wait(() => document.querySelector("#page-overview") !== null);
    if (!document.querySelector("[data-specimen-stage]")) document.querySelector("#page-view")?.click();
    const stage = await wait(() => document.querySelector("[data-specimen-stage] #specimenHelixCanvas") !== null);
    const from = 0;
    const fromGaps = 0;
    const fromFrames = 0;
    await new Promise((resolve) => setTimeout(resolve, Math.max(0, clicked + windowMs - performance.now())));
    probe.running = false;
    done({
      clicked, stage, firstScene: probe.firstScene, copies: probe.copies, ended: performance.now(),
      timerAt: probe.timerAt.slice(from),
      timer: probe.timer.slice(from), rafGaps: probe.rafGaps.slice(fromGaps),
      frames: probe.frames.slice(fromFrames).filter((f) => f.calls > 0 || f.copyMs > 0),
      webgl: document.querySelector("[data-specimen-stage]")?.classList.contains("has-webgl-backdrop") ?? false,
    });
  })().catch((error) => done({ error: String(error) }));
`;

async function once() {
  const reader = await startReader(binary, { env: { VELM_TEST_OPEN_PATHS: path } });
  try {
    await waitForShell(reader.session);
    await reader.session.execute(INSTALL, [finish]);
    const result = await reader.session.executeAsync(OPEN, [windowMs, sample]);
    if (result.error) throw new Error(result.error);
    return result;
  } finally {
    await reader.stop();
  }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)] ?? 0;
const sum = (values) => values.reduce((a, b) => a + b, 0);

try {
  const results = [];
  for (let i = 0; i < runs; i += 1) results.push(await once());
  const perRun = results.map((r) => {
    const frames = r.frames;
    // The running atlas: from 2 s after its first scene (past the stage's
    // first backdrop and the bloom passes' rehearsal) to the end of the window.
    const settledFrom = (r.firstScene ?? Infinity) + 2000;
    const settled = r.timer.filter((_, i) => r.timerAt[i] >= settledFrom).sort((a, b) => a - b);
    const settledScenes = (r.copies ?? []).filter((t) => t >= settledFrom).length;
    const settledSeconds = Math.max(0, (r.ended - settledFrom) / 1000);
    const work = frames.map((f) => f.glMs + f.copyMs);
    const worst = frames.reduce((a, f) => (f.glMs + f.copyMs > a.glMs + a.copyMs ? f : a), frames[0] ?? { glMs: 0, copyMs: 0 });
    return {
      webgl: r.webgl,
      firstScene: r.firstScene === null ? NaN : r.firstScene - r.clicked,
      timer: stalls(r.timer),
      raf: stalls(r.rafGaps),
      frames: frames.length,
      drawsPerFrame: median(frames.map((f) => f.draws)),
      callsPerFrame: median(frames.map((f) => f.calls)),
      uploadsPerFrame: median(frames.map((f) => f.uploads)),
      uploadKiBPerFrame: median(frames.map((f) => f.uploadBytes / 1024)),
      programsPerFrame: median(frames.map((f) => f.programs)),
      uniformsPerFrame: median(frames.map((f) => f.uniforms)),
      compiles: sum(frames.map((f) => f.compiles)),
      links: sum(frames.map((f) => f.links)),
      medianFrameMs: median(work),
      medianGlMs: median(frames.map((f) => f.glMs)),
      medianCopyMs: median(frames.map((f) => f.copyMs)),
      worstFrameMs: worst.glMs + worst.copyMs,
      worstCall: `${worst.longestName ?? "-"} ${(worst.longestCall ?? 0).toFixed(1)} ms`,
      settledLongest: settled.at(-1) ?? NaN,
      settledOver: settled.filter((g) => g > 16).length,
      settledOverMedian: median(settled.filter((g) => g > 16)),
      settledOverShare: settledSeconds > 0 ? sum(settled.filter((g) => g > 16)) / (settledSeconds * 1000) : NaN,
      scenesPerSecond: settledSeconds > 0 ? settledScenes / settledSeconds : NaN,
    };
  });
  const m = (key) => median(perRun.map((r) => r[key]));
  console.log(`document: ${(doc.bytes.length / 1_048_576).toFixed(2)} MiB; ${runs} runs, ${windowMs} ms from the click that opens it; WebGL engine drew: ${perRun.map((r) => r.webgl).join(", ")}`);
  for (const [i, r] of perRun.entries()) {
    console.log(`run ${i + 1}: longest timer gap ${r.timer.longest.toFixed(0)} ms (${r.timer.over} over 16 ms), longest frame gap ${r.raf.longest.toFixed(0)} ms (${r.raf.over} over 16 ms of ${r.raf.count}); worst atlas frame ${r.worstFrameMs.toFixed(1)} ms (longest call ${r.worstCall})`);
  }
  if (process.env.VELM_BENCH_VERBOSE === "1") {
    for (const r of results) {
      const gaps = r.timer.map((g, i) => ({ g, end: r.timerAt[i] })).filter((x) => x.g > 50);
      console.log("timer gaps over 50 ms (ms since click: length):", gaps.map((x) => `${(x.end - x.g - r.clicked).toFixed(0)}: ${x.g.toFixed(0)}`).join(", "));
      console.log("atlas frames (ms since click: WebGL + copy, draws):", r.frames.slice(0, 12).map((f) => `${(f.at - r.clicked).toFixed(0)}: ${(f.glMs + f.copyMs).toFixed(0)}, ${f.draws}`).join("; "));
    }
  }
  console.log(`click to the atlas's first scene copied into its canvas (median): ${m("firstScene").toFixed(0)} ms`);
  console.log(`atlas frames drawn in the window (median): ${m("frames")}`);
  console.log(`per frame (medians): ${m("drawsPerFrame")} draw calls, ${m("callsPerFrame")} WebGL calls, ${m("uploadsPerFrame")} buffer uploads (${m("uploadKiBPerFrame").toFixed(1)} KiB), ${m("programsPerFrame")} program switches, ${m("uniformsPerFrame")} uniform writes`);
  const programs = ["backdrop", "ribbon", "band", "particle", "node", "blur", "composite"];
  const byProgram = programs.map((name) => `${name} ${median(results.map((r) => median(r.frames.map((f) => f.byProgram[name] ?? 0)))).toFixed(2)}`);
  console.log(`draw time per frame by program (ms, medians): ${byProgram.join(", ")}`);
  console.log(`shader compiles ${m("compiles")}, links ${m("links")} in the window, ${median(results.map((r) => sum(r.frames.map((f) => f.buildMs)))).toFixed(0)} ms inside compiles, links and their status checks`);
  console.log(`time per frame (medians): ${m("medianFrameMs").toFixed(2)} ms (WebGL calls ${m("medianGlMs").toFixed(2)} ms, copy out ${m("medianCopyMs").toFixed(2)} ms); worst frame ${m("worstFrameMs").toFixed(1)} ms`);
  console.log(`the running atlas, from 2 s after its first scene (medians of runs): ${m("settledOver")} timer gaps over 16 ms, their median ${m("settledOverMedian").toFixed(0)} ms, longest ${m("settledLongest").toFixed(0)} ms, ${(100 * m("settledOverShare")).toFixed(0)} % of the time in them; ${m("scenesPerSecond").toFixed(1)} scenes copied out a second`);
  console.log(`page stalls (medians): timer longest ${m("timer") === 0 ? 0 : median(perRun.map((r) => r.timer.longest)).toFixed(0)} ms, ${median(perRun.map((r) => r.timer.over))} over 16 ms; frames longest ${median(perRun.map((r) => r.raf.longest)).toFixed(0)} ms, ${median(perRun.map((r) => r.raf.over))} over 16 ms`);
  console.log(`ratio: ${(median(perRun.map((r) => r.timer.longest)) / 16).toFixed(2)} (goal: 1)`);
} finally {
  rmSync(dir, { recursive: true, force: true });
}
