// The update notice and settings section of a mounted reader: the reader's
// own update entries over the shell's updates facet, the routing of the
// `data-update-*` buttons to the entries in use, and the silent check shortly
// after mount.

import { createUpdates, type UpdatesFacet } from "./updates";
import { readerSettings, type Language } from "../settings/settings";
import type { ReaderServices } from "../shell/controller-types";
import type { Translate } from "../shell/welcome";

type UpdateEntries = Required<
  Pick<
    ReaderServices,
    | "loadUpdateInfo"
    | "runUpdateCheck"
    | "syncUpdateUI"
    | "triggerPrimaryUpdateAction"
    | "openUpdateDownloadAction"
    | "skipCurrentUpdate"
    | "dismissUpdateNotice"
  >
>;

interface UpdatesControllerContext {
  // The element holding `#updateNotice`, `#accountButton` and the settings dialog.
  readonly container: ParentNode;
  readonly updates: UpdatesFacet | undefined;
  readonly t: Translate;
  getLanguage(): Language;
  mounted(): boolean;
  notice(text: string): void;
  setTimer(run: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
  // The entries in use: the caller's win over the reader's own.
  services(): ReaderServices;
}

interface UpdatesController {
  readonly services: UpdateEntries;
  /** Routes a click on an update button; answers whether it was one. */
  route(control: Element): boolean;
  // Loads what is known and checks silently 1.5 s later, when the shell can check.
  scheduleCheck(): void;
  dispose(): void;
}

const CHECK_DELAY_MS = 1500;

function createUpdatesController(context: UpdatesControllerContext): UpdatesController {
  const updates = createUpdates({
    container: context.container,
    updates: context.updates,
    settings: readerSettings,
    t: context.t,
    getLanguage: context.getLanguage,
    mounted: context.mounted,
    notice: (text) => context.notice(text),
  });
  let timer: unknown = null;

  function route(control: Element): boolean {
    const services = context.services();
    const has = (name: string): boolean => control.hasAttribute(name);
    if (has("data-update-check")) {
      void services.runUpdateCheck?.({ silent: false });
    } else if (has("data-update-download")) {
      if (services.triggerPrimaryUpdateAction !== undefined) void services.triggerPrimaryUpdateAction();
      else void services.openUpdateDownloadAction?.("installer");
    } else if (has("data-update-mirror")) {
      void services.openUpdateDownloadAction?.("mirror");
    } else if (has("data-update-page")) {
      void services.openUpdateDownloadAction?.("page");
    } else if (has("data-update-skip")) {
      services.skipCurrentUpdate?.();
    } else if (has("data-update-dismiss")) {
      services.dismissUpdateNotice?.();
    } else {
      return false;
    }
    return true;
  }

  function scheduleCheck(): void {
    if (typeof context.updates?.check !== "function") return;
    const services = context.services();
    void Promise.resolve()
      .then(() => services.loadUpdateInfo?.())
      .catch(() => undefined);
    timer = context.setTimer(() => {
      timer = null;
      if (context.mounted()) services.runUpdateCheck?.({ silent: true });
    }, CHECK_DELAY_MS);
  }

  return {
    services: {
      loadUpdateInfo: updates.loadUpdateInfo,
      runUpdateCheck: updates.runUpdateCheck,
      syncUpdateUI: updates.syncUpdateUI,
      triggerPrimaryUpdateAction: updates.triggerPrimaryUpdateAction,
      openUpdateDownloadAction: updates.openUpdateDownloadAction,
      skipCurrentUpdate: updates.skipCurrentUpdate,
      dismissUpdateNotice: updates.dismissUpdateNotice,
    },
    route,
    scheduleCheck,
    dispose: () => {
      if (timer !== null) context.clearTimer(timer);
    },
  };
}

export { createUpdatesController, type UpdatesController, type UpdatesControllerContext, type UpdateEntries };
