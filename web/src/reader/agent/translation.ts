// The reader's translation entry points. This application mounts the reader
// with translation "disabled": the settings dialog loses its language-model
// and translation sections and no translation job is ever started, so the
// job registry below stays empty and cancelling finds nothing to stop. Any
// other mode keeps the sections.

const TRANSLATION_CANCELLED = "翻译已取消，原文保留。";

/** True unless the mode is absent or "disabled". */
function translationEnabled(mode: unknown): boolean {
  return typeof mode === "string" && mode !== "disabled";
}

/** Removes the translation settings sections when translation is disabled; answers whether it is enabled. */
function applyTranslationMode(container: ParentNode, mode: unknown): boolean {
  if (translationEnabled(mode)) return true;
  container.querySelector("#settingsLlmSection")?.remove();
  container.querySelector("#settingsTranslationSection")?.remove();
  return false;
}

interface TranslationContext {
  isActive(tabId: string): boolean;
  mounted(): boolean;
  notice(text: string, options: { temporary: boolean }): void;
  t(source: string): string;
}

interface TranslationJobs {
  // Registers the abort handle of a tab's stored-copy check or running job.
  track(tabId: string, controller: AbortController): void;
  cancelTranslation(tabId: string, options?: { announce?: boolean }): boolean;
  running(tabId: string): boolean;
}

function createTranslationJobs(context: TranslationContext): TranslationJobs {
  const jobs = new Map<string, Set<AbortController>>();

  function track(tabId: string, controller: AbortController): void {
    const set = jobs.get(tabId) ?? new Set<AbortController>();
    set.add(controller);
    jobs.set(tabId, set);
    controller.signal.addEventListener("abort", () => set.delete(controller), { once: true });
  }

  function cancelTranslation(tabId: string, { announce = false }: { announce?: boolean } = {}): boolean {
    const set = jobs.get(tabId);
    jobs.delete(tabId);
    if (set === undefined || set.size === 0) return false;
    for (const controller of [...set]) controller.abort();
    if (announce && context.mounted() && context.isActive(tabId)) {
      context.notice(context.t(TRANSLATION_CANCELLED), { temporary: true });
    }
    return true;
  }

  const running = (tabId: string): boolean => (jobs.get(tabId)?.size ?? 0) > 0;

  return { track, cancelTranslation, running };
}

export { TRANSLATION_CANCELLED, applyTranslationMode, createTranslationJobs, translationEnabled };
export type { TranslationContext, TranslationJobs };
