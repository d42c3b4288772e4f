// The reader's side of self-update: application information at mount, the
// silent check shortly after, the update notice bar, the settings section and
// the download / in-app install actions. It reaches the native side only
// through the shell's `updates` facet.

import type { Language, SettingsStore } from "../settings/settings";
import {
  UPDATE_TEXT as TEXT,
  formatUpdateBytes,
  isUpdateSkipped,
  settingsUpdateMarkup,
  updateNoticeMarkup,
  updateReleaseNotesText,
  type ReleaseSummary,
  type Translate,
} from "./updates-view";

/** The shell's `updates` facet; every member is optional. */
interface UpdatesFacet {
  getInfo?(): unknown;
  check?(options?: { force?: boolean }): unknown;
  openDownload?(target: string, language: string): unknown;
  installAndRelaunch?(): unknown;
}

type UpdatePhase = "idle" | "checking" | "update-available" | "up-to-date" | "unavailable";
type DownloadTarget = "installer" | "mirror" | "page" | "domestic";

interface UpdateInfo {
  version: string;
  build: number;
  platform: string;
  canInAppInstall: boolean;
}

interface UpdateState {
  info: UpdateInfo | null;
  phase: UpdatePhase;
  latest: ReleaseSummary | null;
  dismissedSession: boolean;
  lastCheckSilent: boolean;
  installing: boolean;
}

interface UpdatesOptions {
  // The element holding `#updateNotice`, `#accountButton` and the settings dialog.
  container: ParentNode;
  updates: UpdatesFacet | undefined;
  settings: Pick<SettingsStore, "getSettings" | "updateSettings">;
  t: Translate;
  getLanguage: () => Language;
  mounted: () => boolean;
  // The reader's status line.
  notice: (text: string) => void;
}

interface Updates {
  readonly state: Readonly<UpdateState>;
  updatesAvailable(): boolean;
  canInAppUpdate(): boolean;
  loadUpdateInfo(): Promise<void>;
  runUpdateCheck(options?: { silent?: boolean }): Promise<void>;
  syncUpdateUI(): void;
  openUpdateDownloadAction(target?: string): Promise<void>;
  installUpdateAction(): Promise<void>;
  triggerPrimaryUpdateAction(): Promise<void>;
  skipCurrentUpdate(): void;
  dismissUpdateNotice(): void;
}

const TARGETS: readonly DownloadTarget[] = ["installer", "mirror", "page", "domestic"];
const LOCATION_CODES = new Set([
  "reader.update.install-location-translocated",
  "reader.update.install-location-readonly",
  "reader.update.install-location-unsupported",
]);
const VERIFICATION_CODES = new Set([
  "reader.update.checksum-mismatch",
  "reader.update.signature-invalid",
  "reader.update.identity-mismatch",
  "reader.update.downgrade-blocked",
]);

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null && !Array.isArray(value);
const textOf = (value: unknown): string => (typeof value === "string" ? value : "");
const numberOf = (value: unknown): number => (typeof value === "number" && Number.isFinite(value) ? value : 0);

function createUpdates(options: UpdatesOptions): Updates {
  const { container, updates, settings, t, getLanguage, mounted, notice } = options;
  const state: UpdateState = {
    info: null,
    phase: "idle",
    latest: null,
    dismissedSession: false,
    lastCheckSilent: true,
    installing: false,
  };
  const find = <E extends HTMLElement = HTMLElement>(selector: string): E | null => container.querySelector<E>(selector);

  const updatesAvailable = (): boolean => typeof updates?.check === "function";
  const canInAppUpdate = (): boolean => state.info?.canInAppInstall === true && typeof updates?.installAndRelaunch === "function";

  function skippedVersion(): string {
    try {
      return settings.getSettings().skippedUpdateVersion;
    } catch {
      return "";
    }
  }

  // Text from a Chinese source, kept in data-i18n so that a language pass states it again.
  function setSource(element: HTMLElement | null, source: string): void {
    if (element === null) return;
    element.setAttribute("data-i18n", source);
    element.textContent = t(source);
  }

  function setText(element: HTMLElement | null, text: string): void {
    if (element === null) return;
    element.textContent = text;
    element.hidden = text === "";
  }

  function ensureMarkup(): void {
    const bar = find("#updateNotice");
    if (bar !== null && bar.querySelector("#updateNoticeTitle") === null) {
      bar.className = "update-notice-bar";
      bar.setAttribute("role", "status");
      bar.setAttribute("aria-live", "polite");
      bar.innerHTML = updateNoticeMarkup(t);
    }
    const section = find("#settingsUpdateSection");
    if (section !== null && section.querySelector("#settingsUpdateCurrent") === null) section.innerHTML = settingsUpdateMarkup(t);
  }

  function syncUpdateUI(): void {
    ensureMarkup();
    const latest = state.latest;
    const enabled = updatesAvailable();
    const hasUpdate = enabled && state.phase === "update-available" && latest !== null;
    const skipped = isUpdateSkipped(latest, skippedVersion());
    const inApp = canInAppUpdate();
    const notes = updateReleaseNotesText(latest, getLanguage());

    find("#accountButton")?.classList.toggle("has-update-dot", hasUpdate && !skipped);

    const bar = find("#updateNotice");
    if (bar !== null) {
      const shown = hasUpdate && !state.dismissedSession && !skipped;
      bar.hidden = !shown;
      if (shown) {
        setText(find("#updateNoticeTitle"), t(TEXT.barTitle, { version: textOf(latest?.version) }));
        setText(find("#updateNoticeNotes"), notes);
        const primary = bar.querySelector<HTMLButtonElement>("[data-update-download]");
        if (primary !== null) {
          primary.disabled = state.installing;
          setSource(primary, state.installing ? TEXT.barInstalling : inApp ? TEXT.inApp : TEXT.barManual);
        }
      }
    }

    const section = find("#settingsUpdateSection");
    if (section === null) return;
    section.hidden = !enabled;
    if (!enabled) return;

    const version = state.info?.version ?? "";
    const build = state.info?.build ?? 0;
    setText(find("#settingsUpdateCurrent"), version !== "" && build !== 0 ? t(TEXT.current, { version, build }) : "");
    const check = find<HTMLButtonElement>("#settingsUpdateCheck");
    if (check !== null) check.disabled = state.phase === "checking";

    const status = find("#settingsUpdateStatus");
    if (status !== null) status.textContent = statusText(version, build);

    const card = find("#settingsUpdateCard");
    if (card === null) return;
    card.hidden = !hasUpdate;
    if (!hasUpdate || latest === null) return;
    setText(find("#settingsUpdateHeading"), t(TEXT.newVersion, { version: textOf(latest.version), build: numberOf(latest.build) }));
    setText(find("#settingsUpdateNotes"), notes);
    const size = formatUpdateBytes(latest.bytes);
    const sha = textOf(latest.sha256).slice(0, 12);
    setText(find("#settingsUpdateMeta"), size !== "" && sha !== "" ? t(TEXT.cardMeta, { size, sha }) : "");
    const download = find<HTMLButtonElement>("#settingsUpdateDownload");
    if (download !== null) {
      download.disabled = state.installing;
      setSource(download, state.installing ? TEXT.cardInstalling : inApp ? TEXT.inApp : TEXT.cardManual);
    }
    setSource(find("#settingsUpdateHint"), inApp ? TEXT.hintInApp : TEXT.hintManual);
    const mirror = find("#settingsUpdateMirror");
    if (mirror !== null) mirror.hidden = latest.hasMirror !== true;
  }

  function statusText(version: string, build: number): string {
    const latest = state.latest;
    switch (state.phase) {
      case "checking":
        return t(TEXT.checking);
      case "up-to-date": {
        if (version !== "" && build !== 0) return t(TEXT.upToDate, { version, build });
        const latestVersion = textOf(latest?.version);
        const latestBuild = numberOf(latest?.build);
        return latestVersion !== "" && latestBuild !== 0 ? t(TEXT.upToDate, { version: latestVersion, build: latestBuild }) : "";
      }
      case "update-available":
        return latest === null ? "" : t(TEXT.newVersion, { version: textOf(latest.version), build: numberOf(latest.build) });
      case "unavailable":
        return state.lastCheckSilent ? "" : t(TEXT.unavailable);
      default:
        return "";
    }
  }

  async function loadUpdateInfo(): Promise<void> {
    if (typeof updates?.getInfo !== "function") return;
    try {
      const reply = await updates.getInfo();
      if (!mounted() || !isRecord(reply) || reply["status"] !== "available" || !isRecord(reply["data"])) return;
      const data = reply["data"];
      if (data["version"] === undefined || data["version"] === null) return;
      state.info = {
        version: String(data["version"]),
        build: numberOf(data["build"]),
        platform: textOf(data["platform"]),
        canInAppInstall: data["canInAppInstall"] === true,
      };
      syncUpdateUI();
    } catch {
      // Without the information the section shows no current version.
    }
  }

  async function runUpdateCheck(options: { silent?: boolean } = {}): Promise<void> {
    if (!updatesAvailable() || state.phase === "checking" || updates?.check === undefined) return;
    const silent = options.silent === true;
    state.phase = "checking";
    state.lastCheckSilent = silent;
    syncUpdateUI();
    let reply: unknown;
    try {
      reply = await updates.check();
    } catch {
      reply = null;
    }
    if (!mounted()) return;
    const data = isRecord(reply) && isRecord(reply["data"]) ? reply["data"] : null;
    if (data !== null && data["currentVersion"] !== undefined && data["currentVersion"] !== null) {
      state.info = {
        version: String(data["currentVersion"]),
        build: numberOf(data["currentBuild"]),
        platform: state.info?.platform ?? "",
        canInAppInstall: state.info?.canInAppInstall ?? false,
      };
    }
    const available = isRecord(reply) && reply["status"] === "available" && data !== null;
    const latest = data !== null && isRecord(data["latest"]) ? (data["latest"] as ReleaseSummary) : null;
    if (available && data["state"] === "update-available" && latest !== null) {
      state.phase = "update-available";
      state.latest = latest;
      if (!silent) state.dismissedSession = false;
    } else if (available && data["state"] === "up-to-date") {
      state.phase = "up-to-date";
      state.latest = latest;
    } else {
      state.phase = "unavailable";
    }
    syncUpdateUI();
  }

  async function openUpdateDownloadAction(target: string = "installer"): Promise<void> {
    if (!updatesAvailable() || typeof updates?.openDownload !== "function") return;
    const chosen: DownloadTarget = (TARGETS as readonly string[]).includes(target) ? (target as DownloadTarget) : "installer";
    let status: unknown;
    try {
      const reply = await updates.openDownload(chosen, getLanguage());
      status = isRecord(reply) ? reply["status"] : undefined;
    } catch {
      status = undefined;
    }
    if (!mounted()) return;
    if (status === "available") notice(t(chosen === "page" || chosen === "domestic" ? TEXT.pageOpened : TEXT.downloadStarted));
    else if (status !== "cancelled") notice(t(TEXT.browserFailed));
  }

  async function installUpdateAction(): Promise<void> {
    if (!canInAppUpdate() || updates?.installAndRelaunch === undefined) return openUpdateDownloadAction("installer");
    if (state.installing) return;
    state.installing = true;
    syncUpdateUI();
    notice(t(TEXT.installStart));
    let reply: unknown;
    try {
      reply = await updates.installAndRelaunch();
    } catch {
      if (!mounted()) return;
      finishInstall(TEXT.genericFailure);
      return;
    }
    if (!mounted()) return;
    const status = isRecord(reply) ? reply["status"] : undefined;
    if (status === "relaunching") {
      // The application exits shortly; the buttons stay disabled until then.
      notice(t(TEXT.restarting));
      return;
    }
    if (status === "unsupported") {
      finishInstall(null);
      await openUpdateDownloadAction("installer");
      return;
    }
    if (status === "installed-manual-relaunch") {
      finishInstall(TEXT.reopen);
      return;
    }
    const error = isRecord(reply) && isRecord(reply["error"]) ? reply["error"] : null;
    const code = textOf(error?.["code"]);
    finishInstall(
      LOCATION_CODES.has(code)
        ? TEXT.location
        : VERIFICATION_CODES.has(code)
          ? TEXT.verification
          : code === "reader.update.in-progress"
            ? TEXT.inProgress
            : TEXT.genericFailure,
    );
  }

  function finishInstall(source: string | null): void {
    state.installing = false;
    syncUpdateUI();
    if (source !== null) notice(t(source));
  }

  function triggerPrimaryUpdateAction(): Promise<void> {
    return canInAppUpdate() ? installUpdateAction() : openUpdateDownloadAction("installer");
  }

  function skipCurrentUpdate(): void {
    const key = textOf(state.latest?.updateKey);
    if (key !== "") {
      try {
        settings.updateSettings({ skippedUpdateVersion: key });
      } catch {
        // The bar stays hidden for this mount through dismissedSession.
      }
    }
    state.dismissedSession = true;
    syncUpdateUI();
  }

  function dismissUpdateNotice(): void {
    state.dismissedSession = true;
    syncUpdateUI();
  }

  return {
    state,
    updatesAvailable,
    canInAppUpdate,
    loadUpdateInfo,
    runUpdateCheck,
    syncUpdateUI,
    openUpdateDownloadAction,
    installUpdateAction,
    triggerPrimaryUpdateAction,
    skipCurrentUpdate,
    dismissUpdateNotice,
  };
}

export { createUpdates, type Updates, type UpdatesFacet, type UpdatesOptions, type UpdateState, type UpdatePhase };
