// The shared WebGL ribbon engine: draws the atlas backdrop and the ribbon
// scene into one hidden canvas and copies each finished frame into a stage's
// 2D canvas. One engine serves every stage of the page; without WebGL, or
// when a program does not build, there is no engine and the stage paints the
// canvas helix instead.

import { PROGRAM_SOURCES, shaderTime, type ProgramName } from "./atlas-webgl-shaders";
import {
  BAND_FLOATS,
  NODE_FLOATS,
  PARTICLE_FLOATS,
  arrivalSweep,
  buildEdgeBands,
  buildNodeSprites,
  buildComets,
  buildParticles,
  orderStrips,
  stripIndices,
  type Hit,
} from "./atlas-webgl-frame";
import type { RibbonCamera } from "./ribbon-camera";
import { FLOATS_PER_VERTEX, type RibbonModel } from "./ribbon-model";
import { viewStyleProfile, type ViewStyleProfile } from "./ribbon-styles";
import type { StageEngine, StageMetrics } from "./atlas-stage-types";
import type { SceneHit } from "./atlas-stage-math";
import { canvasFont } from "./atlas-fonts";

type GL = WebGLRenderingContext;

/** The hidden drawing surface; a real canvas in the page, a fake in tests. */
interface EngineSurface {
  width: number;
  height: number;
  addEventListener(type: string, listener: (event: Event) => void): void;
}

type SurfaceFactory = () => { surface: EngineSurface; gl: GL | null } | null;

const CONTEXT_ATTRIBUTES: WebGLContextAttributes = {
  alpha: false,
  antialias: true,
  depth: false,
  stencil: false,
  premultipliedAlpha: false,
  preserveDrawingBuffer: true,
  powerPreference: "high-performance",
};

interface Target {
  fb: WebGLFramebuffer | null;
  tex: WebGLTexture | null;
  w: number;
  h: number;
}

interface RibbonEngine extends StageEngine {
  readonly lost: boolean;
  readonly warm: boolean;
  readonly busy: boolean;
  renderSceneInSteps(...args: SceneArgs): SceneHit[] | null | undefined;
  dispose(): void;
}

type SceneArgs = Parameters<StageEngine["renderScene"]>;

/** How long a cold engine's first frame may hold the page before it yields. */
const WARM_SLICE_MS = 8;

/**
 * Zeros a rehearsed stream draws from: a triangle's three vertices of the
 * widest layout (a node sprite's 13 floats), of no size and no alpha.
 */
const REHEARSAL_FLOATS = 3 * NODE_FLOATS;

function compile(gl: GL, vs: string, fs: string): WebGLProgram | null {
  const shader = (type: number, src: string): WebGLShader | null => {
    const s = gl.createShader(type);
    if (!s) return null;
    gl.shaderSource(s, src);
    gl.compileShader(s);
    return gl.getShaderParameter(s, gl.COMPILE_STATUS) ? s : null;
  };
  const v = shader(gl.VERTEX_SHADER, vs);
  const f = shader(gl.FRAGMENT_SHADER, fs);
  if (!v || !f) return null;
  const p = gl.createProgram();
  if (!p) return null;
  gl.attachShader(p, v);
  gl.attachShader(p, f);
  gl.linkProgram(p);
  return gl.getProgramParameter(p, gl.LINK_STATUS) ? p : null;
}

function createRibbonEngine(factory: SurfaceFactory): RibbonEngine | null {
  const made = factory();
  if (!made || !made.gl) return null;
  const { surface } = made;
  const gl: GL = made.gl;
  let lost = false;
  surface.addEventListener("webglcontextlost", (event) => {
    event.preventDefault?.();
    lost = true;
    onLost?.();
  });

  const programs = {} as Record<ProgramName, WebGLProgram>;
  for (const name of Object.keys(PROGRAM_SOURCES) as ProgramName[]) {
    const [vs, fs] = PROGRAM_SOURCES[name];
    const program = compile(gl, vs, fs);
    if (!program) return null;
    programs[name] = program;
  }

  const quad = gl.createBuffer();
  const rehearsalBuffer = gl.createBuffer();
  gl.bindBuffer(gl.ARRAY_BUFFER, quad);
  gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, -1, 1, 1, -1, 1, 1]), gl.STATIC_DRAW);
  gl.bindBuffer(gl.ARRAY_BUFFER, rehearsalBuffer);
  gl.bufferData(gl.ARRAY_BUFFER, new Float32Array(REHEARSAL_FLOATS), gl.STATIC_DRAW);
  const ribbonBuffer = gl.createBuffer();
  const indexBuffer = gl.createBuffer();
  const streamBuffer = gl.createBuffer();
  const targets: [Target, Target] = [
    { fb: null, tex: null, w: 0, h: 0 },
    { fb: null, tex: null, w: 0, h: 0 },
  ];
  let uploaded: RibbonModel | null = null;
  // Until one frame has been drawn, frames are drawn in steps.
  let warm = false;
  let pending: Generator<boolean | void, Hit[] | null, void> | null = null;
  let pendingTarget: CanvasRenderingContext2D | null = null;
  // A software renderer builds the code for a program and its drawing state
  // (blending, target) at the first draw that uses them, which can hold the
  // page for a few hundred milliseconds in one call. So a cold engine first
  // rehearses its first frame: the same steps, each draw cut to one point
  // or triangle into a single pixel, a few steps per task, so that each
  // task pays for at most about one such build. Only then is the frame
  // drawn for real, which pays for pixels alone. That first frame leaves
  // out the bloom passes (six more builds, about as many as the frame's
  // own), so it comes sooner; they are rehearsed after it, and the frames
  // after that have them.
  let pendingRehearsal = false;
  let bloomBuilt = false;
  let rehearsing = false;
  const now = () => (typeof performance === "undefined" ? Date.now() : performance.now());

  // Locations are looked up once per program and name; they hold for the
  // program's life, and a lookup is a round trip into the context.
  const uniformLocations = new Map<WebGLProgram, Map<string, WebGLUniformLocation | null>>();
  const attribLocations = new Map<WebGLProgram, Map<string, number>>();
  const uniform = (p: WebGLProgram, name: string): WebGLUniformLocation | null => {
    let names = uniformLocations.get(p);
    if (!names) uniformLocations.set(p, (names = new Map()));
    let loc = names.get(name);
    if (loc === undefined) names.set(name, (loc = gl.getUniformLocation(p, name)));
    return loc;
  };
  const attribLocation = (p: WebGLProgram, name: string): number => {
    let names = attribLocations.get(p);
    if (!names) attribLocations.set(p, (names = new Map()));
    let loc = names.get(name);
    if (loc === undefined) names.set(name, (loc = gl.getAttribLocation(p, name)));
    return loc;
  };

  // The context's program, array buffer and enabled attribute arrays as last
  // set here, so a repeat of the same state is not sent again. The engine owns
  // its context, so nothing else changes them behind its back.
  let currentProgram: WebGLProgram | null = null;
  let currentArrayBuffer: WebGLBuffer | null = null;
  const enabledAttribs = new Set<number>();
  const useProgram = (p: WebGLProgram): void => {
    if (currentProgram === p) return;
    gl.useProgram(p);
    currentProgram = p;
  };
  const bindArrayBuffer = (b: WebGLBuffer | null): void => {
    if (currentArrayBuffer === b) return;
    gl.bindBuffer(gl.ARRAY_BUFFER, b);
    currentArrayBuffer = b;
  };

  // A uniform keeps its value in its program until set again, so a value
  // equal to the one last set there is not sent.
  const uniformValues = new Map<WebGLUniformLocation, number[]>();
  const changed = (loc: WebGLUniformLocation | null, a: number, b = 0, c = 0): boolean => {
    if (loc === null) return true;
    const last = uniformValues.get(loc);
    if (last && last[0] === a && last[1] === b && last[2] === c) return false;
    uniformValues.set(loc, [a, b, c]);
    return true;
  };
  const set3 = (p: WebGLProgram, name: string, v: readonly number[]) => {
    const loc = uniform(p, name);
    const [a = 0, b = 0, c = 0] = v;
    if (changed(loc, a, b, c)) gl.uniform3f(loc, a, b, c);
  };
  const set2 = (p: WebGLProgram, name: string, a: number, b: number) => {
    const loc = uniform(p, name);
    if (changed(loc, a, b)) gl.uniform2f(loc, a, b);
  };
  const set1 = (p: WebGLProgram, name: string, a: number) => {
    const loc = uniform(p, name);
    if (changed(loc, a)) gl.uniform1f(loc, a);
  };

  // While rehearsing, every pass draws into one pixel, and draws one point or
  // one triangle: the renderer still builds the code for the program and its
  // state, which depends on neither the viewport nor the count.
  const viewport = (w: number, h: number): void => {
    if (rehearsing) gl.viewport(0, 0, 1, 1);
    else gl.viewport(0, 0, w, h);
  };
  const drawArrays = (mode: number, count: number): void => {
    gl.drawArrays(mode, 0, rehearsing ? Math.min(count, mode === gl.POINTS ? 1 : 3) : count);
  };

  function attrib(p: WebGLProgram, name: string, size: number, stride: number, offset: number): void {
    const loc = attribLocation(p, name);
    if (loc < 0) return;
    if (!enabledAttribs.has(loc)) {
      gl.enableVertexAttribArray(loc);
      enabledAttribs.add(loc);
    }
    gl.vertexAttribPointer(loc, size, gl.FLOAT, false, stride * 4, offset * 4);
  }

  function sizeSurface(w: number, h: number): void {
    if (surface.width !== w) surface.width = w;
    if (surface.height !== h) surface.height = h;
  }

  function sizeTargets(w: number, h: number): void {
    const tw = Math.max(64, Math.round(w * 0.45));
    const th = Math.max(64, Math.round(h * 0.45));
    for (const t of targets) {
      if (t.w === tw && t.h === th && t.fb) continue;
      if (t.tex) gl.deleteTexture(t.tex);
      if (t.fb) gl.deleteFramebuffer(t.fb);
      t.tex = gl.createTexture();
      gl.bindTexture(gl.TEXTURE_2D, t.tex);
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, tw, th, 0, gl.RGBA, gl.UNSIGNED_BYTE, null);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
      t.fb = gl.createFramebuffer();
      gl.bindFramebuffer(gl.FRAMEBUFFER, t.fb);
      gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, t.tex, 0);
      t.w = tw;
      t.h = th;
    }
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
  }

  function drawBackdrop(style: ViewStyleProfile, m: StageMetrics, ratio: number, w: number, h: number, cx: number, cy: number, reticle: number): void {
    const p = programs.backdrop;
    useProgram(p);
    bindArrayBuffer(quad);
    attrib(p, "aPos", 2, 2, 0);
    set2(p, "uSize", w, h);
    set2(p, "uCenter", cx, h - cy);
    set1(p, "uReticle", reticle);
    set1(p, "uRatio", ratio);
    set3(p, "uBgCenter", style.bgCenter);
    set3(p, "uBgMid", style.bgMid);
    set3(p, "uBgEdge", style.bgEdge);
    set3(p, "uGlowA", style.backGlowA);
    set2(p, "uGlowPosA", style.backPosA[0], 1 - style.backPosA[1]);
    set3(p, "uGlowB", style.backGlowB);
    set2(p, "uGlowPosB", style.backPosB[0], 1 - style.backPosB[1]);
    set1(p, "uGrain", style.grainStrength);
    set1(p, "uShadow", style.shadowStrength);
    set3(p, "uInk", style.reticleInk);
    set1(p, "uDark", style.isDark);
    set1(p, "uBgMode", style.bgMode);
    gl.disable(gl.BLEND);
    drawArrays(gl.TRIANGLES, 6);
    void m;
  }

  // The streams of a frame go up in one upload; each draw points its
  // attributes at its own stream's place in it.
  let streamAt = new Map<readonly number[], number>();
  function uploadStreams(streams: readonly (readonly number[])[]): void {
    streamAt = new Map();
    let total = 0;
    for (const data of streams) {
      if (data.length === 0 || streamAt.has(data)) continue;
      streamAt.set(data, total);
      total += data.length;
    }
    if (total === 0) return;
    const packed = new Float32Array(total);
    for (const [data, at] of streamAt) packed.set(data, at);
    bindArrayBuffer(streamBuffer);
    gl.bufferData(gl.ARRAY_BUFFER, packed, gl.STREAM_DRAW);
  }

  function stream(p: WebGLProgram, data: readonly number[], floats: number, layout: readonly [string, number][], mode: number, w: number, h: number, ratio: number): void {
    if (rehearsing) {
      // A pass with nothing to draw in the first frame may have something in
      // the next, so it is rehearsed too, from a vertex of zeros.
      useProgram(p);
      bindArrayBuffer(rehearsalBuffer);
      let offset = 0;
      for (const [name, size] of layout) {
        attrib(p, name, size, floats, offset);
        offset += size;
      }
      set2(p, "uSize", w, h);
      set1(p, "uRatio", ratio);
      drawArrays(mode, 3);
      return;
    }
    if (data.length === 0) return;
    let at = streamAt.get(data);
    useProgram(p);
    bindArrayBuffer(streamBuffer);
    if (at === undefined) {
      // Not in the frame's upload: it goes up alone, and so do the rest.
      gl.bufferData(gl.ARRAY_BUFFER, new Float32Array(data), gl.STREAM_DRAW);
      streamAt = new Map();
      at = 0;
    }
    let offset = at;
    for (const [name, size] of layout) {
      attrib(p, name, size, floats, offset);
      offset += size;
    }
    set2(p, "uSize", w, h);
    set1(p, "uRatio", ratio);
    drawArrays(mode, data.length / floats);
  }

  const BAND_LAYOUT: [string, number][] = [["aPos", 2], ["aAlong", 2], ["aColor", 4], ["aSharp", 1]];
  const PARTICLE_LAYOUT: [string, number][] = [["aPos", 2], ["aSize", 1], ["aColor", 4], ["aBokeh", 1]];
  const NODE_LAYOUT: [string, number][] = [["aPos", 2], ["aSize", 1], ["aGem", 3], ["aHalo", 3], ["aExtra", 4]];

  // The strips' indices of a frame, far to near, in one upload: each draw
  // takes its range of them. A frame whose order is the last one's (a still
  // camera) sends nothing.
  let uploadedIndices: Uint16Array | null = null;
  function uploadIndices(indices: Uint16Array): void {
    gl.bindBuffer(gl.ELEMENT_ARRAY_BUFFER, indexBuffer);
    if (uploadedIndices && sameIndices(uploadedIndices, indices)) return;
    gl.bufferData(gl.ELEMENT_ARRAY_BUFFER, indices, gl.STREAM_DRAW);
    uploadedIndices = indices;
  }

  /** Draws `count` indices of the frame's upload from index `first` on. */
  function drawRibbon(style: ViewStyleProfile, camera: RibbonCamera, first: number, count: number, w: number, h: number, ox: number, oy: number, time: number, dim: number, bloom: boolean): void {
    if (count === 0) return;
    const p = programs.ribbon;
    useProgram(p);
    bindArrayBuffer(ribbonBuffer);
    attrib(p, "aPos", 3, FLOATS_PER_VERTEX, 0);
    attrib(p, "aNormal", 3, FLOATS_PER_VERTEX, 3);
    attrib(p, "aInfo", 4, FLOATS_PER_VERTEX, 6);
    gl.uniformMatrix3fv(uniform(p, "uRot"), false, camera.rotMat3);
    set3(p, "uTarget", camera.target);
    set1(p, "uScale", camera.scale);
    set2(p, "uCenter", ox + camera.cx, oy + camera.cyCenter);
    set2(p, "uSize", w, h);
    set3(p, "uBody", style.bodyColor);
    set3(p, "uShade", style.shadeColor);
    set3(p, "uRim", style.rimColor);
    set3(p, "uSpec", style.specColor);
    set3(p, "uIri", style.iriColor);
    set1(p, "uIriStrength", style.iriStrength);
    set1(p, "uOpacity", style.bodyOpacity);
    set1(p, "uBackFade", style.backFade);
    set1(p, "uCaustic", style.causticBoost);
    set1(p, "uStreams", style.streamCount);
    set3(p, "uStream", style.streamColor);
    set1(p, "uStreamAlpha", style.streamAlpha);
    set1(p, "uTime", shaderTime(time));
    set1(p, "uFocusDim", dim);
    set1(p, "uMode", style.styleMode);
    set1(p, "uBloom", bloom ? 1 : 0);
    gl.drawElements(gl.TRIANGLES, rehearsing ? Math.min(count, 3) : count, gl.UNSIGNED_SHORT, first * Uint16Array.BYTES_PER_ELEMENT);
  }

  function blurPass(from: Target, to: Target, dx: number, dy: number): void {
    const p = programs.blur;
    gl.bindFramebuffer(gl.FRAMEBUFFER, to.fb);
    viewport(to.w, to.h);
    useProgram(p);
    bindArrayBuffer(quad);
    attrib(p, "aPos", 2, 2, 0);
    gl.bindTexture(gl.TEXTURE_2D, from.tex);
    set2(p, "uStep", dx / from.w, dy / from.h);
    drawArrays(gl.TRIANGLES, 6);
  }

  function copyOut(target: CanvasRenderingContext2D, w: number, h: number): void {
    target.setTransform?.(1, 0, 0, 1, 0, 0);
    target.clearRect(0, 0, w, h);
    target.drawImage(surface as unknown as CanvasImageSource, 0, 0, w, h);
  }

  // One frame of the scene as steps, one draw each: a cold engine draws its
  // first frame a few steps per task, since the first use of each program
  // can cost a software renderer a long stall.
  //
  // A step that yields true ends where the renderer may be left to draw what
  // was asked so far: the next step reads those pixels (the blur passes, the
  // composite, the copy out) or they are a whole pass of their own.
  function* sceneSteps(withBloom: boolean, ...[target, styleId, ribbon, camera, m, ratio, time, focused, hovered, chapter, arrival = 1, lockDim = 0]: SceneArgs): Generator<boolean | void, Hit[] | null, void> {
    if (engine.lost) return null;
    const style = viewStyleProfile(styleId);
    const cw = Math.round(camera.w * ratio);
    const ch = Math.round(camera.h * ratio);
    const empty = ribbon.count === 0;
    if (cw < 2 || ch < 2) return [];
    sizeSurface(cw, ch);
    sizeTargets(cw, ch);
    if (uploaded !== ribbon) {
      bindArrayBuffer(ribbonBuffer);
      gl.bufferData(gl.ARRAY_BUFFER, ribbon.ribbonVerts, gl.STATIC_DRAW);
      uploaded = ribbon;
    }
    const sweep = arrivalSweep(arrival);
    const anneal = Math.min(1, Math.max(0, lockDim));
    const dim = anneal > 0.005 ? Math.min(0.98, Math.max(0, anneal * (0.9 + Math.max(0, (camera.zoom - 0.85) * 0.08)))) : 0;
    const reticle = Math.min(0.375 * camera.w, 0.412 * camera.h);

    // Backdrop of the helix sub-rectangle, in drawing-buffer pixels.
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    viewport(cw, ch);
    drawBackdrop(style, m, ratio, cw, ch, camera.cx * ratio, camera.cyCenter * ratio, reticle * ratio);
    yield true;
    if (empty) {
      if (!rehearsing) copyOut(target, cw, ch);
      return engine.lost ? null : [];
    }

    const focus = { focused, hovered, chapter, sweep, time };
    const strips = orderStrips(ribbon, camera, sweep);
    // The bands' indices lie one after another in the upload, far band first.
    const perStrip = (ribbon.vCols - 1) * 6;
    const firsts = [0, strips[0].length * perStrip, (strips[0].length + strips[1].length) * perStrip];
    const counts = strips.map((band) => band.length * perStrip);
    uploadIndices(stripIndices(strips.flat(), ribbon.vCols));
    const nodes = buildNodeSprites(style, ribbon, camera, focus);
    const edges = buildEdgeBands(style, ribbon, camera, focus);
    const particles = anneal < 0.35 ? buildParticles(style, ribbon, camera, time) : { bands: [[], [], []] as number[][], bloom: [] as number[] };
    const comets = buildComets(style, ribbon, camera, time, anneal);
    const nodeBloom = nodes.bands.flat();
    const bloom = withBloom && style.bloomGain > 0.05;
    if (!rehearsing) uploadStreams([
      ...(bloom ? [edges.bloom, comets.bloom, particles.bloom, edges.pulses, nodeBloom, nodes.hero] : []),
      ...particles.bands, ...edges.bands, ...comets.bands, ...edges.focus, edges.pulses, ...nodes.bands, comets.heads, nodes.hero,
    ]);
    // Streams are built in CSS pixels of the camera; the programs scale by the ratio.
    const w = camera.w;
    const h = camera.h;

    if (bloom) {
      const [a, b] = targets;
      gl.bindFramebuffer(gl.FRAMEBUFFER, a.fb);
      viewport(a.w, a.h);
      gl.clearColor(0, 0, 0, 1);
      gl.clear(gl.COLOR_BUFFER_BIT);
      gl.enable(gl.BLEND);
      gl.blendFunc(gl.ONE, gl.ONE);
      if (style.id !== "silk-ink") drawRibbon(style, camera, 0, strips.flat().length * perStrip, w, h, 0, 0, time, dim, true);
      yield;
      stream(programs.band, edges.bloom, BAND_FLOATS, BAND_LAYOUT, gl.TRIANGLES, w, h, ratio * 0.5);
      yield;
      stream(programs.band, comets.bloom, BAND_FLOATS, BAND_LAYOUT, gl.TRIANGLES, w, h, ratio * 0.5);
      yield;
      if (anneal < 0.35) stream(programs.particle, particles.bloom, PARTICLE_FLOATS, PARTICLE_LAYOUT, gl.POINTS, w, h, ratio * 0.5);
      yield;
      stream(programs.particle, edges.pulses, PARTICLE_FLOATS, PARTICLE_LAYOUT, gl.POINTS, w, h, ratio * 0.5);
      yield;
      if (anneal < 0.35) stream(programs.node, nodeBloom, NODE_FLOATS, NODE_LAYOUT, gl.POINTS, w, h, ratio * 0.5);
      yield;
      stream(programs.node, nodes.hero, NODE_FLOATS, NODE_LAYOUT, gl.POINTS, w, h, ratio * 0.5);
      yield true;
      gl.disable(gl.BLEND);
      for (const stride of [1.25, 2.75]) {
        blurPass(a, b, stride, 0);
        yield true;
        blurPass(b, a, 0, stride);
        yield true;
      }
    }

    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    viewport(cw, ch);
    gl.enable(gl.BLEND);
    gl.blendFunc(gl.ONE, gl.ONE_MINUS_SRC_ALPHA);
    for (let band = 0; band < 3; band += 1) {
      if (band < 2 && anneal < 0.35) stream(programs.particle, particles.bands[band] ?? [], PARTICLE_FLOATS, PARTICLE_LAYOUT, gl.POINTS, w, h, ratio);
      yield;
      drawRibbon(style, camera, firsts[band] ?? 0, counts[band] ?? 0, w, h, 0, 0, time, dim, false);
      yield;
      if (band === 2 && anneal < 0.35) stream(programs.particle, particles.bands[2] ?? [], PARTICLE_FLOATS, PARTICLE_LAYOUT, gl.POINTS, w, h, ratio);
      yield;
      stream(programs.band, edges.bands[band] ?? [], BAND_FLOATS, BAND_LAYOUT, gl.TRIANGLES, w, h, ratio);
      yield;
      stream(programs.band, comets.bands[band] ?? [], BAND_FLOATS, BAND_LAYOUT, gl.TRIANGLES, w, h, ratio);
      yield;
      stream(programs.band, edges.focus[band] ?? [], BAND_FLOATS, BAND_LAYOUT, gl.TRIANGLES, w, h, ratio);
      yield;
      if (band === 2) stream(programs.particle, edges.pulses, PARTICLE_FLOATS, PARTICLE_LAYOUT, gl.POINTS, w, h, ratio);
      yield;
      stream(programs.node, nodes.bands[band] ?? [], NODE_FLOATS, NODE_LAYOUT, gl.POINTS, w, h, ratio);
      yield;
    }
    stream(programs.particle, comets.heads, PARTICLE_FLOATS, PARTICLE_LAYOUT, gl.POINTS, w, h, ratio);
    yield;
    stream(programs.node, nodes.hero, NODE_FLOATS, NODE_LAYOUT, gl.POINTS, w, h, ratio);
    yield;
    if (bloom) {
      const p = programs.composite;
      useProgram(p);
      bindArrayBuffer(quad);
      attrib(p, "aPos", 2, 2, 0);
      gl.bindTexture(gl.TEXTURE_2D, targets[0].tex);
      set1(p, "uGain", style.bloomGain);
      if (style.isDark === 1) gl.blendFunc(gl.ONE, gl.ONE);
      else gl.blendFunc(gl.ONE, gl.ONE_MINUS_SRC_COLOR);
      drawArrays(gl.TRIANGLES, 6);
      yield true;
    }
    gl.disable(gl.BLEND);
    if (engine.lost) return null;
    if (rehearsing) {
      // The first copy out of the context has first uses of its own; a copy
      // into a canvas of one pixel, which nobody sees, takes them.
      const scratch = target.canvas?.ownerDocument?.createElement("canvas");
      if (scratch) {
        scratch.width = 1;
        scratch.height = 1;
        scratch.getContext("2d")?.drawImage(surface as unknown as CanvasImageSource, 0, 0, 1, 1);
      }
      return [];
    }
    copyOut(target, cw, ch);
    drawCompass(target, style, camera, reticle, ratio);
    return nodes.hits as Hit[];
  }

  // A warm engine's frame is drawn a few passes per task too: at each step
  // that leaves the renderer pixels to fill the context is flushed and the
  // slice ends, so the wait for those pixels (a software renderer's frame is
  // mostly that) falls in the next task, the one that reads them, and no
  // task holds the page for the whole frame. A call for another target (a
  // new stage) drops a frame left unfinished.
  function warmSlice(args: SceneArgs): SceneHit[] | null | undefined {
    const [target] = args;
    if (pending && !pendingRehearsal && pendingTarget !== target) pending = null;
    if (!pending && !bloomBuilt) {
      pending = sceneSteps(true, ...args);
      pendingRehearsal = true;
    }
    if (pendingRehearsal) {
      const start = now();
      do {
        const next = step();
        if (!next.done) continue;
        pending = null;
        pendingRehearsal = false;
        if (next.value === null) return null;
        // The bloom passes are built; the next call draws a frame with them.
        bloomBuilt = true;
        return undefined;
      } while (now() - start < WARM_SLICE_MS);
      return undefined;
    }
    if (!pending) {
      pending = sceneSteps(true, ...args);
      pendingTarget = target;
    }
    for (;;) {
      const next = pending.next();
      if (next.done) {
        pending = null;
        pendingTarget = null;
        return next.value;
      }
      if (next.value === true) {
        gl.flush();
        return undefined;
      }
    }
  }

  // One step of the frame or rehearsal under way. The flag holds only while a
  // step of a rehearsal runs, so any other drawing between slices (the
  // stage's backdrop) is drawn whole.
  function step(): IteratorResult<boolean | void, Hit[] | null> {
    rehearsing = pendingRehearsal;
    try {
      return (pending as NonNullable<typeof pending>).next();
    } finally {
      rehearsing = false;
    }
  }

  // A cold engine's first frame, without the bloom passes, after its
  // rehearsal; a slice ends after the step that passes WARM_SLICE_MS.
  function coldSlice(args: SceneArgs): SceneHit[] | null | undefined {
    if (!pending) {
      pending = sceneSteps(false, ...args);
      pendingRehearsal = true;
    }
    const start = now();
    do {
      const next = step();
      if (!next.done) continue;
      if (next.value === null) {
        pending = null;
        pendingRehearsal = false;
        return null;
      }
      if (pendingRehearsal) {
        // Rehearsed: the frame of this call is drawn next, for real.
        pendingRehearsal = false;
        pending = sceneSteps(false, ...args);
        continue;
      }
      pending = null;
      warm = true;
      return next.value;
    } while (now() - start < WARM_SLICE_MS);
    return undefined;
  }

  const engine: RibbonEngine = {
    get lost() {
      return lost || gl.isContextLost();
    },
    renderBackdrop(target, styleId, m, ratio) {
      if (engine.lost) return false;
      // It draws over the surface a frame in steps is using; that frame is
      // begun again by its next call. A rehearsal draws nothing to keep.
      if (warm && !pendingRehearsal) pending = null;
      const style = viewStyleProfile(styleId);
      const w = Math.max(1, Math.round(m.stageW * ratio));
      const h = Math.max(1, Math.round(m.stageH * ratio));
      sizeSurface(w, h);
      gl.bindFramebuffer(gl.FRAMEBUFFER, null);
      gl.viewport(0, 0, w, h);
      drawBackdrop(style, m, ratio, w, h, m.helixCx * ratio, m.helixCy * ratio, m.causticR * ratio);
      copyOut(target, w, h);
      return !engine.lost;
    },
    renderScene(...args) {
      // A frame drawn at once draws over whatever a frame in steps left.
      pending = null;
      pendingRehearsal = false;
      const frame = sceneSteps(true, ...args);
      for (;;) {
        const next = frame.next();
        if (next.done) return next.value;
      }
    },
    get warm() {
      return warm;
    },
    get busy() {
      return pending !== null;
    },
    renderSceneInSteps(...args) {
      if (engine.lost) {
        pending = null;
        pendingRehearsal = false;
        return null;
      }
      return warm ? warmSlice(args) : coldSlice(args);
    },
    dispose() {
      try {
        for (const t of targets) {
          if (t.tex) gl.deleteTexture(t.tex);
          if (t.fb) gl.deleteFramebuffer(t.fb);
        }
        for (const b of [quad, rehearsalBuffer, ribbonBuffer, indexBuffer, streamBuffer]) if (b) gl.deleteBuffer(b);
        for (const p of Object.values(programs)) gl.deleteProgram(p);
        gl.getExtension("WEBGL_lose_context")?.loseContext();
        surface.width = 0;
        surface.height = 0;
      } catch {
        // Disposal is best effort; a context that is already gone is fine.
      }
    },
  };
  let onLost: (() => void) | null = null;
  lostHooks.set(engine, (hook) => {
    onLost = hook;
  });
  return engine;
}

function sameIndices(a: Uint16Array, b: Uint16Array): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i += 1) if (a[i] !== b[i]) return false;
  return true;
}

function drawCompass(ctx: CanvasRenderingContext2D, style: ViewStyleProfile, camera: RibbonCamera, reticle: number, ratio: number): void {
  ctx.save();
  ctx.scale(ratio, ratio);
  ctx.fillStyle = style.cardinalFill;
  ctx.font = canvasFont("9.5px", "mono", "500");
  ctx.textAlign = "center";
  ctx.textBaseline = "middle";
  const { cx, cyCenter: cy } = camera;
  ctx.fillText("0° N", cx, cy - reticle - 7);
  ctx.fillText("180° S", cx, cy + reticle + 13);
  ctx.textAlign = "left";
  ctx.fillText("90°", cx + reticle + 7, cy);
  ctx.textAlign = "right";
  ctx.fillText("270°", cx - reticle - 7, cy);
  ctx.restore();
}

const lostHooks = new WeakMap<RibbonEngine, (hook: () => void) => void>();

// ---- shared engine ---------------------------------------------------------

let shared: RibbonEngine | null = null;
let factory: SurfaceFactory = () => {
  if (typeof document === "undefined") return null;
  const canvas = document.createElement("canvas");
  const gl = canvas.getContext("webgl", CONTEXT_ATTRIBUTES) as GL | null;
  return { surface: canvas, gl };
};

/** Replaces how the hidden canvas and its context are made (tests). */
function setWebGLSurfaceFactory(next: SurfaceFactory): void {
  factory = next;
}

function getSharedWebGLHelixEngine(): RibbonEngine | null {
  if (shared && !shared.lost) return shared;
  shared = createRibbonEngine(factory);
  const engine = shared;
  if (engine) {
    lostHooks.get(engine)?.(() => {
      if (shared === engine) shared = null;
    });
  }
  return shared;
}

function prewarmSpecimenWebGL(): boolean {
  return getSharedWebGLHelixEngine() !== null;
}

function releaseSpecimenResources(): void {
  const engine = shared;
  shared = null;
  engine?.dispose();
}

export type { RibbonEngine, EngineSurface, SurfaceFactory };
export { CONTEXT_ATTRIBUTES, createRibbonEngine, getSharedWebGLHelixEngine, prewarmSpecimenWebGL, releaseSpecimenResources, setWebGLSurfaceFactory };
