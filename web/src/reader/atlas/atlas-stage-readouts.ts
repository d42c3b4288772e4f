// The stage's readouts: the distribution curve, and the markup that follows
// the selection (position bars, chapter buttons, lower panel, heading,
// spectrum bands, status, legend, counters and the hover readout) and full
// screen.

import { lowerPanelInnerHTML, headerKicker, headerTitle, statusText, topbarStats, waveLegendHTML } from "./atlas-panels";
import { spectrumInnerHTML } from "./atlas-spectrum";
import { t } from "../settings/i18n";
import { two } from "./atlas-format";
import { curveX, readoutText } from "./atlas-stage-math";
import { active, canvasSize, focused, pixelRatio, rowOf, themeOf, type StageRuntime } from "./atlas-stage-runtime";
import { paintScene } from "./atlas-stage-scene";

/** Paints the distribution curve, drawn in from the left as far as `sweep`. */
function paintCurve(rt: StageRuntime, sweep = 1): void {
  const { chrom, doc } = rt;
  const st = rt.state;
  if (!chrom || st.model.n === 0) return;
  const ctx = chrom.getContext("2d");
  if (!ctx) return;
  const ratio = pixelRatio(rt.env);
  const { w, h } = canvasSize(chrom, 160, 64, 160, 64);
  chrom.width = Math.round(w * ratio);
  chrom.height = Math.round(h * ratio);
  ctx.save();
  ctx.scale(ratio, ratio);
  ctx.clearRect(0, 0, w, h);
  const clipW = Math.max(8, (1 - (1 - sweep) ** 3) * w);
  ctx.beginPath();
  ctx.rect(0, 0, clipW, h);
  ctx.clip();
  const top = 9;
  const bottom = h - 9;
  const usable = bottom - top;
  const n = st.model.n;
  const maxReason = Math.max(1, st.model.maxReasoning);
  const maxCoupling = Math.max(1, st.model.maxCoupling);
  const dark = themeOf(doc) === "dark";
  const ink = dark ? "rgba(244,246,251,0.86)" : "rgba(15,23,42,0.86)";
  const accent = dark ? "#6EA8FF" : "#0F38C4";
  const orange = dark ? "#FF7A45" : "#E85D26";
  ctx.strokeStyle = dark ? "rgba(148,163,184,0.28)" : "rgba(15,23,42,0.18)";
  ctx.lineWidth = 1;
  for (let i = 1; i < n; i += 1) {
    const a = st.model.rows[i - 1];
    const b = st.model.rows[i];
    if (a && b && a.ch !== b.ch) {
      const x = (curveX(i - 1, n, w) + curveX(i, n, w)) / 2;
      ctx.beginPath();
      ctx.moveTo(x, top);
      ctx.lineTo(x, bottom);
      ctx.stroke();
    }
  }
  const chapter = st.model.chapters.find((c) => c.id === st.activeChapter);
  if (chapter) {
    const x0 = curveX(chapter.start - 1, n, w) - 4;
    const x1 = curveX(chapter.end - 1, n, w) + 4;
    ctx.fillStyle = dark ? "rgba(110,168,255,0.12)" : "rgba(15,56,196,0.08)";
    ctx.fillRect(x0, top, x1 - x0, usable);
  }
  const focus = focused(st);
  if (focus !== null) {
    const x = curveX(focus - 1, n, w);
    ctx.fillStyle = dark ? "rgba(255,122,69,0.14)" : "rgba(232,93,38,0.10)";
    ctx.fillRect(x - 6, top, 12, usable);
    ctx.strokeStyle = orange;
    ctx.beginPath();
    ctx.moveTo(x, top);
    ctx.lineTo(x, bottom);
    ctx.stroke();
  }
  const groundsY = (i: number) => bottom - ((st.model.rows[i]?.reasoningDepth ?? 0) / maxReason) * 0.86 * usable;
  const guardY = (i: number) => bottom - ((st.model.rows[i]?.coupling ?? 0) / maxCoupling) * 0.86 * usable;
  if (n === 1) {
    for (const [y, colour] of [[groundsY(0), accent], [guardY(0), ink]] as const) {
      ctx.fillStyle = colour;
      ctx.beginPath();
      ctx.arc(curveX(0, 1, w), y, 2.5, 0, Math.PI * 2);
      ctx.fill();
    }
  } else {
    ctx.beginPath();
    ctx.moveTo(curveX(0, n, w), bottom);
    for (let i = 0; i < n; i += 1) ctx.lineTo(curveX(i, n, w), groundsY(i));
    ctx.lineTo(curveX(n - 1, n, w), bottom);
    ctx.closePath();
    ctx.fillStyle = dark ? "rgba(110,168,255,0.14)" : "rgba(15,56,196,0.08)";
    ctx.fill();
    for (const [y, colour, width] of [[groundsY, accent, 1.75], [guardY, ink, 1.35]] as const) {
      ctx.beginPath();
      for (let i = 0; i < n; i += 1) (i === 0 ? ctx.moveTo : ctx.lineTo).call(ctx, curveX(i, n, w), y(i));
      ctx.strokeStyle = colour;
      ctx.lineWidth = width;
      ctx.stroke();
    }
  }
  if (focus !== null) {
    for (const [y, colour] of [[guardY(focus - 1), ink], [groundsY(focus - 1), orange]] as const) {
      ctx.fillStyle = colour;
      ctx.beginPath();
      ctx.arc(curveX(focus - 1, n, w), y, 3, 0, Math.PI * 2);
      ctx.fill();
    }
  }
  ctx.restore();
}

/** Brings the bars, chapter buttons, panels, status and readout up to the selection, then repaints. */
function applySelection(rt: StageRuntime): void {
  const { stage } = rt;
  const st = rt.state;
  if (!st.alive) return;
  const a = active(st);
  stage.setAttribute("data-specimen-archetype", st.model.archetype);
  stage.classList.toggle("has-focus-locus", a !== null);
  for (const bar of stage.querySelectorAll<HTMLElement>(".specimen-index [data-specimen-idx]")) {
    const on = Number(bar.getAttribute("data-specimen-idx")) === a;
    bar.classList.toggle("is-active", on);
    bar.setAttribute("aria-selected", String(on));
  }
  const focusRow = rowOf(st, a);
  for (const button of stage.querySelectorAll<HTMLElement>("[data-specimen-chapter-jump]")) {
    const id = Number(button.getAttribute("data-specimen-chapter-jump"));
    button.classList.toggle("is-active", id === st.activeChapter);
    button.classList.toggle("is-locus-chapter", st.activeChapter === 0 && focusRow !== undefined && focusRow.ch === id && id !== 0);
  }
  const lower = stage.querySelector<HTMLElement>("[data-specimen-lower-panel]");
  if (lower) lower.innerHTML = lowerPanelInnerHTML(st.model, { activeChapterId: st.activeChapter, focusedIdx: a, locked: a !== null && a === st.locked });
  const kicker = stage.querySelector<HTMLElement>("[data-specimen-kicker]");
  if (kicker) kicker.textContent = headerKicker(st.model, st.activeChapter);
  const heading = stage.querySelector<HTMLElement>("[data-specimen-heading]");
  if (heading) heading.textContent = headerTitle(st.model, st.activeChapter);
  const pending = st.overviewPending;
  const spectrum = stage.querySelector<HTMLElement>("[data-specimen-spectrum]");
  if (spectrum) {
    // Callouts and bands are rebuilt only when their structure changes.
    const key = [st.model.assetIdLabel, st.model.n, st.activeChapter, pending, st.model.decodedCount].join("|");
    const markup = spectrumInnerHTML(st.model, { activeChapterId: st.activeChapter, focusedIdx: a, pending });
    if (key !== st.spectrumKey) {
      st.spectrumKey = key;
      spectrum.innerHTML = markup;
      spectrum.setAttribute("aria-busy", String(pending));
    } else {
      // Same structure: only the callout texts and the probe follow the hovered or locked judgment.
      const fresh = spectrum.ownerDocument.createElement("template");
      fresh.innerHTML = markup;
      const callouts = spectrum.querySelector(".specimen-callouts");
      const freshCallouts = fresh.content.querySelector(".specimen-callouts");
      if (callouts && freshCallouts) callouts.innerHTML = freshCallouts.innerHTML;
      const probe = spectrum.querySelector<HTMLElement>(".specimen-band-probe");
      const freshProbe = fresh.content.querySelector<HTMLElement>(".specimen-band-probe");
      if (probe && freshProbe) {
        probe.hidden = freshProbe.hidden;
        probe.style.top = freshProbe.style.top;
      }
    }
  }
  for (const band of stage.querySelectorAll<HTMLElement>("[data-specimen-band-idx]")) {
    band.classList.toggle("is-focused", Number(band.getAttribute("data-specimen-band-idx")) === a);
  }
  const status = stage.querySelector<HTMLElement>("[data-specimen-overview-status]");
  if (status) {
    status.textContent = statusText(st.model, { activeChapterId: st.activeChapter, focusedIdx: a, pending });
    status.classList.toggle("is-focus-badge", a !== null && !pending);
  }
  const legend = stage.querySelector<HTMLElement>("[data-specimen-wave-legend]");
  if (legend) legend.innerHTML = waveLegendHTML(st.model, a);
  const stats = stage.querySelector<HTMLElement>(".specimen-stats");
  if (stats) stats.textContent = topbarStats(st.model);
  const counter = stage.querySelector<HTMLElement>("[data-specimen-chapter-count]");
  if (counter && st.model.chapters.length > 0) {
    counter.textContent = `${st.activeChapter > 0 ? two(st.activeChapter) : t("全局")} / ${two(st.model.chapters.length)}`;
  }
  const readout = stage.querySelector<HTMLElement>("#specimenHoverReadout");
  if (readout) readout.textContent = t(readoutText(a, st.locked));
  paintCurve(rt);
  paintScene(rt);
}

function setFullscreen(rt: StageRuntime, onOff: boolean, opts: { restoreFocus?: boolean }): void {
  const { stage, doc } = rt;
  const st = rt.state;
  if (!st.alive || st.fullscreen === onOff) return;
  st.fullscreen = onOff;
  stage.classList.toggle("is-fullscreen", onOff);
  if (onOff) doc.documentElement.setAttribute("data-specimen-fs", "true");
  else doc.documentElement.removeAttribute("data-specimen-fs");
  for (const drag of stage.querySelectorAll<HTMLElement>("[data-specimen-topbar-drag]")) {
    if (onOff) drag.setAttribute("data-velm-drag-region", "");
    else drag.removeAttribute("data-velm-drag-region");
  }
  const button = stage.querySelector<HTMLElement>("[data-specimen-fullscreen]");
  if (button) {
    button.textContent = t(onOff ? "退出全屏" : "全屏");
    const label = t(onOff ? "退出全屏视图" : "全屏查看视图");
    button.setAttribute("aria-label", label);
    button.setAttribute("title", label);
    button.setAttribute("aria-pressed", String(onOff));
    if (!onOff && opts.restoreFocus) button.focus();
  }
  rt.env.requestFrame(() => paintScene(rt, true));
}

export { applySelection, paintCurve, setFullscreen };
