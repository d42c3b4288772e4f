// Page switches of the reading workspace that move its layout (into or out of
// the judgment page, or the intro appearing or leaving) are animated by
// sliding the anchor to its new place and fading the new parts in, with
// transform and opacity animations only. A view transition is not used: it
// captures pictures of the old and new page on the page's thread first, which
// stalled the page for 160 to 600 ms per switch in the web view (about 15 ms
// for the same switch animated this way).

import type { PageId } from "../view-model/state-model";

type Direction = "to-issues" | "to-asset" | "to-view" | "to-subpage";

interface DirectionInput {
  readonly from: PageId;
  readonly to: PageId;
  // Top edge of the mode switch in the viewport before the switch, if shown.
  readonly modeSwitchTop: number | null;
  readonly targetOffset: number;
}

interface TransitionOptions {
  readonly root: Element;
  readonly direction: Direction;
  readonly render: () => Promise<void>;
}

interface FadeStep {
  readonly selector: string;
  readonly x: number;
  readonly y: number;
  readonly delay: number;
  readonly duration: number;
}

const EASING = "cubic-bezier(0.22, 1, 0.36, 1)";
const ANCHOR_MS = 380;

const FADES: Readonly<Record<Direction, readonly FadeStep[]>> = Object.freeze({
  "to-issues": [
    { selector: ".question-index", x: 0, y: 22, delay: 50, duration: 360 },
    { selector: ".reader-content", x: 0, y: 16, delay: 40, duration: 380 },
  ],
  "to-subpage": [{ selector: ".reader-content", x: 0, y: 14, delay: 40, duration: 340 }],
  "to-view": [
    { selector: ".asset-intro", x: 0, y: -22, delay: 0, duration: 340 },
    { selector: ".reader-content", x: 0, y: 14, delay: 40, duration: 360 },
  ],
  "to-asset": [
    { selector: ".asset-intro:not([hidden])", x: 0, y: -22, delay: 0, duration: 360 },
    { selector: ".asset-nav", x: 14, y: 0, delay: 70, duration: 300 },
    { selector: ".reader-content", x: 0, y: 16, delay: 40, duration: 380 },
  ],
});

/** The direction of an animated switch, or null when the switch only redraws. */
function transitionDirection(input: DirectionInput): Direction | null {
  const { from, to } = input;
  if (from === to) return null;
  if (to === "overview") return "to-issues";
  if (from === "overview") return "to-asset";
  if (from === "view" && input.modeSwitchTop !== null && input.modeSwitchTop > 78) return "to-subpage";
  if (to === "view" && input.targetOffset < 40) return "to-view";
  return null;
}

function anchorSelector(direction: Direction): string {
  return direction === "to-view" || direction === "to-subpage" ? ".reader-sidebar" : ".mode-switch";
}

function animate(element: Element, frames: Keyframe[], timing: KeyframeAnimationOptions): void {
  if (typeof (element as HTMLElement).animate === "function") (element as HTMLElement).animate(frames, timing);
}

/** Renders the switch, then slides the anchor from where it was and fades the new parts in. */
async function runTransition(options: TransitionOptions): Promise<void> {
  const { root, direction } = options;
  const before = root.querySelector(anchorSelector(direction))?.getBoundingClientRect() ?? null;
  await options.render();
  const anchor = root.querySelector(anchorSelector(direction));
  const after = anchor?.getBoundingClientRect() ?? null;
  if (anchor && before && after) {
    const dx = before.left - after.left;
    const dy = before.top - after.top;
    if (Math.abs(dx) > 1 || Math.abs(dy) > 1) {
      animate(anchor, [{ transform: `translate(${dx}px, ${dy}px)` }, { transform: "none" }], {
        duration: ANCHOR_MS,
        easing: EASING,
      });
    }
  }
  for (const step of FADES[direction]) {
    const element = root.querySelector(step.selector);
    if (element === null) continue;
    animate(
      element,
      [
        { opacity: 0, transform: `translate(${step.x}px, ${step.y}px)` },
        { opacity: 1, transform: "none" },
      ],
      { duration: step.duration, delay: step.delay, easing: EASING, fill: "backwards" },
    );
  }
}

export { transitionDirection, runTransition, FADES, type Direction, type DirectionInput, type TransitionOptions };
