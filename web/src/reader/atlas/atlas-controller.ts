// The interactive atlas over the view page of a tab: mounted over the drawn
// page with what the tab knows so far, then filled after one paint with the
// page's bodies and the judgments of its queue. The tabs that showed it once
// play no arrival again. At most one stage lives at a time.

import { mountSpecimenView, type SpecimenStage } from "./atlas-stage";
import { isRecord, openedOf } from "../shell/controller-common";
import type { FailureReply } from "../shell/controller-notices";
import type { Tab } from "../shell/controller-types";
import type { Reply } from "../session/read-session";

interface AtlasControllerContext {
  readonly win: Window | null;
  mounted(): boolean;
  active(): Tab | null;
  reducedMotion(): boolean;
  // A judgment opened from the stage: the compact reader chooses it, the wide layout shows its page.
  openJudgment(judgmentId: string): void;
  updateRoute(replace: boolean): void;
  showFailure(reply: FailureReply): void;
}

interface AtlasController {
  /** Mounts the stage over `root`; a deferred overview is filled while the drawing is not `stale`. */
  show(
    tab: Tab,
    root: HTMLElement,
    asset: Record<string, unknown>,
    whole: Record<string, unknown> | null,
    signal: AbortSignal,
    stale: () => boolean,
  ): void;
  dispose(): void;
}

function createAtlasController(context: AtlasControllerContext): AtlasController {
  const { win } = context;
  let atlas: SpecimenStage | null = null;
  const atlasArrived = new WeakSet<Tab>();
  // The specimen profiles read for each tab's atlas, by judgment id.
  const profiles = new WeakMap<Tab, Map<string, unknown>>();

  // What the atlas counts from: the tab's profiles, with the judgment views read so far winning.
  function judgmentCache(tab: Tab): ReadonlyMap<string, unknown> {
    const merged = new Map(profiles.get(tab) ?? []);
    for (const [id, view] of tab.session.cachedJudgments()) merged.set(id, view);
    return merged;
  }

  function dispose(): void {
    atlas?.dispose();
    atlas = null;
  }

  // Mounts the atlas stage over the drawn view page with what the tab knows so far.
  function mountAtlas(tab: Tab, root: HTMLElement, asset: Record<string, unknown>, whole: Record<string, unknown> | null): SpecimenStage {
    const known = () => ({ asset, snap: tab.session.snapshot(), whole, cachedJudgments: judgmentCache(tab) });
    const arrival = !atlasArrived.has(tab);
    atlasArrived.add(tab);
    const stage = mountSpecimenView(
      root,
      { ...known(), animateArrival: arrival, deferOverview: true },
      {
        onInspectJudgment: (judgmentId) => void inspectFromAtlas(tab, stage, judgmentId, known),
        onOpenJudgment: (judgmentId) => {
          if (!context.mounted() || atlas !== stage || context.active() !== tab) return;
          context.openJudgment(judgmentId);
        },
      },
      { reducedMotion: () => context.reducedMotion() },
    );
    atlas = stage;
    return stage;
  }

  const nextPaint = (): Promise<void> =>
    new Promise((resolve) => {
      if (win !== null && typeof win.requestAnimationFrame === "function") win.requestAnimationFrame(() => resolve());
      else setTimeout(resolve, 0);
    });

  // Fills a deferred atlas: the view page's bodies, then the specimen profiles
  // of the judgments of the atlas's queue still unknown, then the overview
  // with what was read. A line that offers no profiles reads those judgments
  // one by one instead; a failed read stops the reading and the atlas keeps
  // what it has.
  async function hydrateAtlas(
    tab: Tab,
    stage: SpecimenStage,
    asset: Record<string, unknown>,
    whole: Record<string, unknown> | null,
    signal: AbortSignal,
    current: () => boolean,
  ): Promise<void> {
    await nextPaint();
    if (!current()) return;
    const onPageThread = openedOf(tab)?.["offMainThread"] !== true;
    const bodies = tab.session.readAssetDetails("view", { signal }).catch((): Reply => ({ status: "failed" }));
    if (onPageThread) await bodies;
    const known = profiles.get(tab) ?? new Map<string, unknown>();
    profiles.set(tab, known);
    const wanted = stage.hydrationQueue().filter((id) => !tab.session.cachedJudgments().has(id) && !known.has(id));
    if (wanted.length > 0) {
      if (onPageThread) await nextPaint();
      const answer = await tab.session.readSpecimenProfiles(wanted, { signal }).catch((): Reply => ({ status: "failed" }));
      if (!current()) return;
      if (answer.status === "available" && Array.isArray(answer.data)) {
        for (const profile of answer.data) if (isRecord(profile) && typeof profile["id"] === "string") known.set(profile["id"], profile);
      } else if (answer.status === "unavailable") {
        await readJudgments(tab, wanted, signal, current, onPageThread);
      }
    }
    const details = await bodies;
    if (!current()) return;
    const filled = details.status === "available" && isRecord(details.data) ? details.data : whole;
    stage.finishOverview({ asset, snap: tab.session.snapshot(), whole: filled, cachedJudgments: judgmentCache(tab) });
  }

  async function readJudgments(tab: Tab, ids: readonly string[], signal: AbortSignal, current: () => boolean, onPageThread: boolean): Promise<void> {
    for (const judgmentId of ids) {
      if (!current()) return;
      if (onPageThread) await nextPaint();
      const answer = await tab.session.readJudgment(judgmentId, { signal }).catch((): Reply => ({ status: "failed" }));
      if (answer.status !== "available") return;
    }
  }

  // A judgment hovered or picked in the atlas: selected through the session, then the atlas refreshed.
  async function inspectFromAtlas(tab: Tab, stage: SpecimenStage, judgmentId: string, known: () => Parameters<SpecimenStage["updateSnapshot"]>[0]): Promise<void> {
    const current = (): boolean => context.mounted() && atlas === stage && context.active() === tab;
    if (!current()) return;
    const snapshot = tab.session.snapshot();
    if (snapshot.state.judgmentId !== judgmentId || !tab.session.cachedJudgments().has(judgmentId)) {
      const answer = await tab.session.select(judgmentId);
      if (!current()) return;
      if (answer.status !== "available") {
        if (answer.status !== "cancelled") context.showFailure(answer);
        return;
      }
      context.updateRoute(true);
    }
    stage.updateSnapshot(known());
  }

  return {
    show(tab, root, asset, whole, signal, stale) {
      const stage = mountAtlas(tab, root, asset, whole);
      if (stage.overviewPending) void hydrateAtlas(tab, stage, asset, whole, signal, () => !stale() && atlas === stage);
    },
    dispose,
  };
}

export { createAtlasController, type AtlasController, type AtlasControllerContext };
