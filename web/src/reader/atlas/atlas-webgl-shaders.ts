// GLSL sources of the ribbon engine's seven programs (WebGL 1).
//
// Whole powers are written as products rather than pow(): pow is undefined
// for a negative base, and a software renderer builds each pow as a
// logarithm and an exponential, which lengthens the build of a program at
// its first draw (the page's longest stall when the atlas first appears).

const QUAD_VS = `attribute vec2 aPos; varying vec2 vUv;
void main(){ vUv = aPos * 0.5 + 0.5; gl_Position = vec4(aPos, 0.0, 1.0); }`;

const BACKDROP_FS = `precision mediump float; varying vec2 vUv;
uniform vec2 uSize; uniform vec2 uCenter; uniform float uReticle; uniform float uRatio;
uniform vec3 uBgCenter; uniform vec3 uBgMid; uniform vec3 uBgEdge;
uniform vec3 uGlowA; uniform vec2 uGlowPosA; uniform vec3 uGlowB; uniform vec2 uGlowPosB;
uniform float uGrain; uniform float uShadow; uniform vec3 uInk; uniform float uDark; uniform float uBgMode;
// Callers wrap the position they hash: the dot product must stay inside the
// half-float range of mediump, or a stage more than about 830 pixels tall
// overflows it to infinity and paints black (NaN).
float hash(vec2 p){ return fract(sin(dot(p, vec2(12.9898, 78.233))) * 43758.5453); }
void main(){
  vec2 px = vUv * uSize; vec2 d = (px - uCenter) / max(uSize.x, uSize.y);
  float r = length(d) * 2.0;
  vec3 c = mix(uBgCenter, uBgMid, smoothstep(0.0, 0.54, r));
  c = mix(c, uBgEdge, smoothstep(0.45, 1.18, r));
  c += uGlowA * 0.22 * exp(-8.0 * dot(vUv - uGlowPosA, vUv - uGlowPosA)) * (uDark > 0.5 ? 1.0 : 0.6);
  c += uGlowB * 0.18 * exp(-8.0 * dot(vUv - uGlowPosB, vUv - uGlowPosB)) * (uDark > 0.5 ? 1.0 : 0.6);
  if (uBgMode > 2.5) c *= 0.985 + 0.015 * hash(mod(floor(px / 3.0), 256.0));
  vec2 g = mod(px / uRatio, 28.0); float line = step(min(g.x, g.y), 0.6);
  vec2 dg = mod(px / uRatio, 84.0) - 42.0; float dot2 = step(length(dg), 0.9);
  c = mix(c, uInk, 0.035 * line + 0.08 * dot2);
  if (uReticle > 0.0) {
    float rr = length(px - uCenter) / uRatio;
    float ring = 1.0 - smoothstep(0.4, 1.2, abs(rr - uReticle));
    float inner = (1.0 - smoothstep(0.4, 1.2, abs(rr - 0.72 * uReticle))) * step(mod(atan(px.y - uCenter.y, px.x - uCenter.x) * 0.72 * uReticle, 6.5), 2.5);
    c = mix(c, uInk, 0.22 * ring + 0.14 * inner);
  }
  c += (hash(mod(px, 512.0) + fract(uGrain * 91.0)) - 0.5) * uGrain;
  vec2 sq = (vUv - vec2(0.5, 0.1)) / vec2(0.24, 0.044);
  c *= 1.0 - uShadow * exp(-dot(sq, sq));
  gl_FragColor = vec4(c, 1.0);
}`;

const RIBBON_VS = `attribute vec3 aPos; attribute vec3 aNormal; attribute vec4 aInfo;
uniform mat3 uRot; uniform vec3 uTarget; uniform float uScale; uniform vec2 uCenter; uniform vec2 uSize;
varying vec3 vNormal; varying vec4 vInfo; varying float vDepth;
void main(){
  vec3 p = uRot * (aPos - uTarget); float persp = 3.65 / max(0.35, 3.65 + p.z);
  vec2 s = uCenter + p.xy * uScale * persp;
  vNormal = uRot * aNormal; vInfo = aInfo; vDepth = p.z;
  gl_Position = vec4(s / uSize * 2.0 - 1.0, 0.0, 1.0) * vec4(1.0, -1.0, 1.0, 1.0);
}`;

const RIBBON_FS = `precision mediump float;
varying vec3 vNormal; varying vec4 vInfo; varying float vDepth;
uniform vec3 uBody; uniform vec3 uShade; uniform vec3 uRim; uniform vec3 uSpec; uniform vec3 uIri;
uniform float uIriStrength; uniform float uOpacity; uniform float uBackFade; uniform float uCaustic;
uniform float uStreams; uniform vec3 uStream; uniform float uStreamAlpha; uniform float uTime;
uniform float uFocusDim; uniform float uMode; uniform float uBloom;
void main(){
  vec3 n = normalize(vNormal); vec3 v = vec3(0.0, 0.0, -1.0);
  float ndv = abs(dot(n, v)); float fres = pow(1.0 - ndv, 2.35);
  vec3 l1 = normalize(vec3(-0.4, -0.6, -0.7)); vec3 l2 = normalize(vec3(0.6, 0.2, -0.5));
  float diff = 0.5 * max(dot(n, l1), 0.0) + 0.3 * max(dot(n, l2), 0.0);
  vec3 h = normalize(l1 + v);
  float nh = max(dot(n, h), 0.0); float nh2 = nh * nh; float nh4 = nh2 * nh2; float nh8 = nh4 * nh4;
  float nh16 = nh8 * nh8; float nh32 = nh16 * nh16; float nh64 = nh32 * nh32;
  float spec = nh64 * nh4 + 0.4 * nh8 * nh4 * nh2;
  float s = vInfo.x; float lane = vInfo.y; float curv = vInfo.w;
  float near = clamp((0.72 - vDepth) / 1.44, 0.0, 1.0);
  float vis = mix(uBackFade, 1.0, pow(near, 1.55));
  float ends = smoothstep(0.0, 0.055, s) * smoothstep(1.0, 0.945, s) * smoothstep(1.0, 0.96, abs(lane));
  float rails = smoothstep(0.02, 0.0, abs(abs(lane) - 0.948)) + 0.5 * smoothstep(0.02, 0.0, abs(abs(lane) - 0.875));
  float streamLane = fract((lane + 0.78) / 1.56 * max(1.0, uStreams - 1.0));
  float stream = smoothstep(0.08, 0.0, min(streamLane, 1.0 - streamLane)) * step(abs(lane), 0.8);
  float wave = 0.5 + 0.5 * sin(s * 16.0 * 6.2831 - uTime * 1.45); float wave2 = wave * wave; float wave4 = wave2 * wave2;
  float glint = wave4 * wave4;
  float caustic = pow(1.0 - lane * lane, 1.2) * pow(curv, 1.8) * uCaustic;
  vec3 tint = mix(uRim, uIri, uMode < 0.5 ? 0.5 + 0.5 * lane : 0.5 + 0.5 * sin(s * 6.2831 + uTime * 0.2));
  vec3 c = mix(uShade, uBody, diff + 0.3) + tint * (fres * uIriStrength + rails * 0.6) + uSpec * spec + caustic * tint;
  c += uStream * stream * uStreamAlpha * (0.6 + 0.4 * glint);
  float a = uOpacity * vis * ends + fres * 0.4 + rails * 0.3;
  float wire = rails + stream * 0.4;
  a = mix(a, 0.12 * wire * vis, 0.92 * uFocusDim);
  if (uBloom > 0.5) { c = tint * (rails + fres + glint * stream); a = 1.0; }
  gl_FragColor = vec4(c * clamp(a, 0.0, 1.0), clamp(a, 0.0, 1.0));
}`;

const BAND_VS = `attribute vec2 aPos; attribute vec2 aAlong; attribute vec4 aColor; attribute float aSharp;
uniform vec2 uSize; varying vec2 vAlong; varying vec4 vColor; varying float vSharp;
void main(){ vAlong = aAlong; vColor = aColor; vSharp = aSharp;
  gl_Position = vec4(aPos / uSize * 2.0 - 1.0, 0.0, 1.0) * vec4(1.0, -1.0, 1.0, 1.0); }`;

const BAND_FS = `precision mediump float; varying vec2 vAlong; varying vec4 vColor; varying float vSharp;
void main(){
  float x = vAlong.x; float core = exp(-x * x * (2.0 + 10.0 * vSharp)); float sheath = 0.25 * (1.0 - abs(x));
  float ends = smoothstep(0.0, 0.035, vAlong.y) * smoothstep(1.0, 0.965, vAlong.y);
  vec3 c = mix(vColor.rgb, vec3(1.0), 0.35 * vSharp * core);
  float a = (core + sheath) * vColor.a * ends; gl_FragColor = vec4(c * a, a);
}`;

const PARTICLE_VS = `attribute vec2 aPos; attribute float aSize; attribute vec4 aColor; attribute float aBokeh;
uniform vec2 uSize; uniform float uRatio;
varying vec4 vColor; varying float vBokeh;
void main(){ vColor = aColor; vBokeh = aBokeh;
  gl_PointSize = clamp(aSize * uRatio, 1.5, 48.0 * uRatio);
  gl_Position = vec4(aPos / uSize * 2.0 - 1.0, 0.0, 1.0) * vec4(1.0, -1.0, 1.0, 1.0); }`;

const NODE_VS = `attribute vec2 aPos; attribute float aSize; attribute vec3 aGem; attribute vec3 aHalo; attribute vec4 aExtra;
uniform vec2 uSize; uniform float uRatio;
varying vec3 vGem; varying vec3 vHalo; varying vec4 vExtra;
void main(){ vGem = aGem; vHalo = aHalo; vExtra = aExtra;
  gl_PointSize = clamp(aSize * uRatio, 4.0, 88.0 * uRatio);
  gl_Position = vec4(aPos / uSize * 2.0 - 1.0, 0.0, 1.0) * vec4(1.0, -1.0, 1.0, 1.0); }`;

const PARTICLE_FS = `precision mediump float; varying vec4 vColor; varying float vBokeh;
void main(){ float d = length(gl_PointCoord - 0.5) * 2.0;
  float sharp = 1.0 - smoothstep(0.6, 1.0, d); float soft = exp(-d * d * 3.0) * (1.0 - smoothstep(0.9, 1.0, d));
  float a = mix(sharp, soft, vBokeh) * vColor.a; gl_FragColor = vec4(vColor.rgb * a, a); }`;

const NODE_FS = `precision mediump float; varying vec3 vGem; varying vec4 vExtra; varying vec3 vHalo; uniform float uTime;
void main(){ vec2 q = gl_PointCoord - 0.5; float d = length(q) * 2.0; float focus = vExtra.z;
  float body = 1.0 - smoothstep(focus > 0.5 ? 0.19 : 0.28, focus > 0.5 ? 0.23 : 0.32, d);
  vec2 pq = (q - vec2(-0.05, -0.05)) * 40.0; float pin = exp(-dot(pq, pq));
  float halo = (1.0 - smoothstep(0.0, 0.04, abs(d - (focus > 0.5 ? 0.52 : 0.60)))) * vExtra.y;
  float ang = atan(q.y, q.x) + uTime * (focus > 0.5 ? 0.48 : 0.16);
  float orbit = (1.0 - smoothstep(0.0, 0.03, abs(d - 0.76))) * step(0.5, fract(ang * 4.0)) * vExtra.w;
  vec3 c = vGem * body + vec3(1.0) * pin * body + vHalo * (halo + orbit);
  float a = clamp(body + halo + orbit, 0.0, 1.0) * vExtra.x; gl_FragColor = vec4(c * vExtra.x, a); }`;

const BLUR_FS = `precision mediump float; varying vec2 vUv; uniform sampler2D uTex; uniform vec2 uStep;
void main(){ vec4 c = texture2D(uTex, vUv) * 0.227027;
  c += (texture2D(uTex, vUv + uStep * 1.384615) + texture2D(uTex, vUv - uStep * 1.384615)) * 0.316216;
  c += (texture2D(uTex, vUv + uStep * 3.230769) + texture2D(uTex, vUv - uStep * 3.230769)) * 0.070270;
  gl_FragColor = c; }`;

const COMPOSITE_FS = `precision mediump float; varying vec2 vUv; uniform sampler2D uTex; uniform float uGain;
void main(){ gl_FragColor = vec4(texture2D(uTex, vUv).rgb * uGain, 1.0); }`;

const PROGRAM_SOURCES = {
  backdrop: [QUAD_VS, BACKDROP_FS],
  ribbon: [RIBBON_VS, RIBBON_FS],
  band: [BAND_VS, BAND_FS],
  particle: [PARTICLE_VS, PARTICLE_FS],
  node: [NODE_VS, NODE_FS],
  blur: [QUAD_VS, BLUR_FS],
  composite: [QUAD_VS, COMPOSITE_FS],
} as const;

type ProgramName = keyof typeof PROGRAM_SOURCES;

// The shaders take time only as phases (`uTime * rate` inside sin or as an
// angle), and every rate above turns a whole number of times in 200π
// seconds (1.45 × 200π = 290π, 0.2 × 200π = 40π, 0.48 × 200π = 96π,
// 0.16 × 200π = 32π). So the uniform gets the time within that period: the
// picture is the same, and a float of medium precision keeps a fine step
// however long the reader runs (the seconds since the stage began lose
// their fractions after some hours).
const SHADER_TIME_PERIOD = 200 * Math.PI;

function shaderTime(seconds: number): number {
  const t = seconds % SHADER_TIME_PERIOD;
  return t < 0 ? t + SHADER_TIME_PERIOD : t;
}

export type { ProgramName };
export { PROGRAM_SOURCES, SHADER_TIME_PERIOD, shaderTime };
