// The hub explorer dialog: browses the hub's public index without signing in,
// filters and searches it, and opens or saves one edition of a document after
// its digest is verified. The index is fetched only when the dialog is first
// opened or refreshed; what it holds (index, category, query, chosen
// editions) lasts until the reader unmounts.

import { escapeHtml } from "../ui/html";
import { redrawKeepingFocus } from "../ui/dialog-focus";
import {
  HUB_CATEGORIES,
  HUB_INDEX_URL,
  downloadHubEditionVerified,
  fetchHubIndex,
  filterHubAssets,
  pickPreferredEdition,
  type HubAsset,
  type HubEdition,
  type HubIndex,
  type NativeDownloadArgs,
} from "./hub-explorer";
import { formatLibraryBytes, type Translate } from "./library-format";

interface HubShell {
  readonly hub?: {
    fetchIndex?(): Promise<unknown>;
    downloadVerified?(args: NativeDownloadArgs): Promise<unknown>;
  };
  openHubWebsite?(): Promise<unknown>;
  saveOriginal?(input: { name: string; bytes: Uint8Array }): Promise<unknown>;
}

interface HubOpenInput {
  readonly name: unknown;
  readonly selectionId?: unknown;
  readonly bytes?: Uint8Array;
}

interface HubExplorerContext {
  readonly dialog: HTMLDialogElement | null;
  // The mount's abort handle: the dialog's listeners end with it.
  readonly signal: AbortSignal;
  readonly shell: HubShell;
  readonly t: Translate;
  getLanguage(): string;
  mounted(): boolean;
  notice(text: string, options?: { temporary?: boolean }): void;
  openFile(input: HubOpenInput, options: { focus: boolean }): unknown;
  // Opens the hub website when the shell cannot; defaults to a new window without opener or referrer.
  openWindow?(url: string): void;
}

interface HubState {
  loading: boolean;
  offline: boolean;
  errorCode: string;
  index: HubIndex | null;
  category: string;
  query: string;
  readonly selectedEditions: Map<string, string>;
  busyKey: string;
  statusText: string;
  controller: AbortController | null;
}

interface HubExplorer {
  hubCategoryLabel(category: string): string;
  selectedHubEditionForAsset(asset: HubAsset): HubEdition | null;
  renderHubExplorerDialog(): void;
  loadHubIndexOnDemand(options?: { force?: boolean }): Promise<void>;
  handleHubAssetAction(assetKey: string, mode: "open" | "save"): Promise<void>;
  openHubExplorerDialog(): void;
  // For the controller's unmount.
  closeHubExplorerDialog(): void;
}

const HUB_WEBSITE_URL = new URL(HUB_INDEX_URL).origin;
const HUB_HOST = new URL(HUB_INDEX_URL).host;
const CATEGORY_LABELS: Readonly<Record<string, string>> = Object.freeze({
  all: "全部",
  "engineering-fde": "工程 FDE",
  "personal-taste": "个人品味",
  "curated-reference": "精选参考",
});
const CHINESE_NOTICE =
  "结构已校验 · VELM Hub 仅核验容器完整性、SHA-256 摘要与闭合检查；世界观、立场与使用责任归各判断文件原作者所有。";
const DOWNLOAD_FAILED = "下载未能完成，请检查网络后重试。";
const CROSS_ICON =
  '<svg viewBox="0 0 24 24" width="18" height="18" aria-hidden="true" fill="none" stroke="currentColor" stroke-width="1.8" ' +
  'stroke-linecap="round"><path d="m6 6 12 12M18 6 6 18"/></svg>';
const REFRESH_ICON =
  '<svg viewBox="0 0 24 24" width="18" height="18" aria-hidden="true" fill="none" stroke="currentColor" stroke-width="1.8" ' +
  'stroke-linecap="round" stroke-linejoin="round"><path d="M20 12a8 8 0 1 1-2.34-5.66M20 4v5h-5"/></svg>';

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

const assetKeyOf = (asset: HubAsset): string => `${asset.owner}/${asset.slug}`;

function statusTextFor(code: string): string {
  if (code.includes("sha256")) return "SHA-256 校验未通过，已拒绝加载该文件。";
  if (code.includes("url-disallowed")) return "下载地址不在受信任 HTTPS 白名单内，已拦截。";
  return DOWNLOAD_FAILED;
}

function createHubExplorer(context: HubExplorerContext): HubExplorer {
  const { dialog, shell, t } = context;
  const hubState: HubState = {
    loading: false,
    offline: false,
    errorCode: "",
    index: null,
    category: "all",
    query: "",
    selectedEditions: new Map(),
    busyKey: "",
    statusText: "",
    controller: null,
  };
  const english = (): boolean => context.getLanguage() === "en";
  const isOpen = (): boolean => dialog?.open === true;
  const renderIfOpen = (): void => {
    if (isOpen()) renderHubExplorerDialog();
  };

  function hubCategoryLabel(category: string): string {
    const known = CATEGORY_LABELS[category];
    return known === undefined ? category : t(known);
  }

  function selectedHubEditionForAsset(asset: HubAsset): HubEdition | null {
    const chosen = hubState.selectedEditions.get(assetKeyOf(asset));
    const picked = chosen === undefined ? undefined : asset.editions.find((edition) => edition.lang === chosen);
    return picked ?? pickPreferredEdition(asset, context.getLanguage());
  }

  const localized = (text: { readonly en: string; readonly zh: string }): string =>
    english() ? text.en || text.zh : text.zh || text.en;

  function cardMarkup(asset: HubAsset): string {
    const key = assetKeyOf(asset);
    const edition = selectedHubEditionForAsset(asset);
    const lang = edition?.lang ?? "";
    const openKey = `open::${key}::${lang}`;
    const saveKey = `save::${key}::${lang}`;
    const busy = hubState.busyKey !== "" && (hubState.busyKey === openKey || hubState.busyKey === saveKey);
    const switches =
      asset.editions.length > 1
        ? '<div class="free-library-edition-switch">' +
          asset.editions
            .map((option) => {
              const active = option === edition;
              return (
                `<button type="button" class="free-library-edition-btn${active ? ' is-active" aria-pressed="true"' : '" aria-pressed="false"'} ` +
                `data-hub-edition="${escapeHtml(`${key}::${option.lang}`)}" lang="${option.lang === "en" ? "en" : "zh-CN"}">${option.lang === "en" ? "English" : "中文"}</button>`
              );
            })
            .join("") +
          "</div>"
        : "";
    const head =
      '<div class="hub-card-head"><div class="free-library-tags">' +
      `<span class="free-library-domain">${escapeHtml(hubCategoryLabel(asset.category))}</span>` +
      (asset.badge_label === "" ? "" : `<span class="agent-connect-path-badge">${escapeHtml(asset.badge_label)}</span>`) +
      "</div>" +
      switches +
      "</div>";
    const author =
      asset.author.name === ""
        ? ""
        : `<p class="hub-card-author">${escapeHtml(asset.author.name)}` +
          `${asset.author.github === "" ? "" : escapeHtml(` (@${asset.author.github})`)}</p>`;
    const summary = localized(asset.summary);
    const count = asset.verified_metrics.judgment_count;
    const size = edition?.size_bytes ?? 0;
    const meta = [
      count > 0 ? t("已校验 · {count} 条判断", { count }) : "",
      asset.version === "" ? "" : `v${asset.version}`,
      size > 0 ? formatLibraryBytes(size) : "",
      asset.license,
    ]
      .filter((part) => part !== "")
      .map(escapeHtml)
      .join(" · ");
    const busyAttributes = busy ? ' disabled aria-busy="true"' : "";
    const running = escapeHtml(t("正在校验并下载…"));
    return (
      `<article class="hub-card" data-hub-asset="${escapeHtml(key)}">` +
      head +
      `<h3 class="hub-card-title">${escapeHtml(localized(asset.title))}</h3>` +
      author +
      (summary === "" ? "" : `<p class="hub-card-summary">${escapeHtml(summary)}</p>`) +
      '<div class="free-library-card-foot">' +
      `<p class="hub-card-meta">${meta}</p>` +
      '<div class="hub-card-actions">' +
      `<button type="button" class="agent-connect-btn is-primary" data-hub-open="${escapeHtml(key)}"${busyAttributes}>` +
      `${hubState.busyKey === openKey ? running : escapeHtml(t("打开阅读"))}</button>` +
      `<button type="button" class="agent-connect-btn" data-hub-save="${escapeHtml(key)}"${busyAttributes}>` +
      `${hubState.busyKey === saveKey ? running : escapeHtml(t("保存到本地"))}</button>` +
      "</div></div></article>"
    );
  }

  function listMarkup(): string {
    const assets = hubState.index?.assets ?? [];
    if (hubState.loading && assets.length === 0) {
      return `<div class="hub-state-box" role="status">${escapeHtml(t("正在获取 VELM Hub 公开目录…"))}</div>`;
    }
    if (hubState.offline || hubState.errorCode !== "") {
      return (
        '<div class="hub-state-box" role="alert">' +
        `<p>${escapeHtml(t("当前离线或无法连接 VELM Hub（{host}）。离线阅读本地 .velm 文件完全不受影响。", { host: HUB_HOST }))}</p>` +
        `<button type="button" class="agent-connect-btn is-primary" data-hub-refresh>${escapeHtml(t("重试连接"))}</button>` +
        "</div>"
      );
    }
    const shown = filterHubAssets(assets, { category: hubState.category, query: hubState.query });
    if (shown.length === 0) {
      return `<div class="hub-state-box" role="status">${escapeHtml(t("当前筛选下暂无公开作品。"))}</div>`;
    }
    return `<div class="hub-grid">${shown.map(cardMarkup).join("")}</div>`;
  }

  function renderHubExplorerDialog(): void {
    if (dialog === null) return;
    dialog.classList.add("reader-hub-dialog");
    dialog.setAttribute("aria-labelledby", "hubExplorerTitle");
    const notice = hubState.index?.verification_notice ?? "";
    const pills = HUB_CATEGORIES.map((category) => {
      const active = category === hubState.category;
      return (
        `<button type="button" class="agent-connect-pill${active ? ' is-active" aria-pressed="true"' : '" aria-pressed="false"'} ` +
        `data-hub-cat="${escapeHtml(category)}">${escapeHtml(hubCategoryLabel(category))}</button>`
      );
    }).join("");
    const refreshLabel = escapeHtml(t(hubState.loading ? "刷新中…" : "刷新目录"));
    const dismissLabel = escapeHtml(t("关闭发现判断文件窗口"));
    redrawKeepingFocus(
      dialog,
      '<header class="settings-header">' +
      `<h2 id="hubExplorerTitle">${escapeHtml(t("发现判断文件"))} · VELM Hub</h2>` +
      `<button type="button" class="agent-connect-btn" data-hub-visit>${escapeHtml(t("前往 "))}${escapeHtml(HUB_HOST)} ↗</button>` +
      `<button type="button" class="icon-button settings-dismiss" data-hub-dismiss aria-label="${dismissLabel}" title="${dismissLabel}">` +
      `${CROSS_ICON}</button>` +
      "</header>" +
      '<div class="hub-body">' +
      `<p class="agent-connect-lead">${escapeHtml(
        t("免登录浏览 VELM Hub 公开判断文件。所有下载仅允许官方 HTTPS 源，并在打开或保存前强制校验 SHA-256 摘要。"),
      )}</p>` +
      (notice === "" ? "" : `<p class="hub-notice">${escapeHtml(english() ? notice : CHINESE_NOTICE)}</p>`) +
      '<div class="hub-toolbar">' +
      `<div class="agent-connect-pills" role="group" aria-label="${escapeHtml(t("筛选判断资产"))}">${pills}</div>` +
      '<div class="hub-search-row">' +
      `<input id="hubSearchInput" class="hub-search-input" type="search" value="${escapeHtml(hubState.query)}" ` +
      `placeholder="${escapeHtml(t("搜索标题、标签或作者…"))}">` +
      `<button type="button" class="icon-button hub-refresh-btn${hubState.loading ? " is-spinning" : ""}" data-hub-refresh ` +
      `aria-label="${refreshLabel}" title="${refreshLabel}"${hubState.loading ? " disabled" : ""}>${REFRESH_ICON}</button>` +
      "</div></div>" +
      listMarkup() +
      `<p id="hubExplorerStatus" class="agent-connect-status" role="status" aria-live="polite">${escapeHtml(hubState.statusText)}</p>` +
      "</div>",
    );
  }

  async function loadHubIndexOnDemand({ force = false }: { force?: boolean } = {}): Promise<void> {
    if (!context.mounted()) return;
    if (hubState.loading && !force) return;
    hubState.controller?.abort();
    const controller = new AbortController();
    hubState.controller = controller;
    hubState.loading = true;
    hubState.offline = false;
    hubState.errorCode = "";
    hubState.statusText = "";
    renderHubExplorerDialog();
    const fetchIndex = shell.hub?.fetchIndex;
    const result = await fetchHubIndex({
      nativeFetch: typeof fetchIndex === "function" ? () => fetchIndex.call(shell.hub) : undefined,
      signal: controller.signal,
    });
    // A newer load replaced this one: its answer is no longer wanted.
    if (!context.mounted() || hubState.controller !== controller) return;
    hubState.loading = false;
    if (result.status === "available") {
      hubState.index = result.data.index;
      hubState.offline = false;
      hubState.errorCode = "";
    } else if (result.status !== "cancelled") {
      hubState.offline = result.offline === true;
      hubState.errorCode = result.code || "hub.offline";
    }
    renderIfOpen();
  }

  function fileOf(result: unknown): Record<string, unknown> | null {
    if (!isRecord(result) || result["status"] !== "available" || !isRecord(result["data"])) return null;
    const file = result["data"]["file"];
    return isRecord(file) ? file : null;
  }

  async function saveDirect(file: Record<string, unknown> | null): Promise<void> {
    const bytes = file?.["bytes"];
    if (file === null || !(bytes instanceof Uint8Array) || typeof shell.saveOriginal !== "function") {
      hubState.statusText = t("导出未完成，请重试。");
      return;
    }
    let reply: unknown;
    try {
      reply = await shell.saveOriginal({ name: String(file["name"] ?? ""), bytes });
    } catch {
      reply = undefined;
    }
    const status = isRecord(reply) ? reply["status"] : undefined;
    hubState.statusText =
      status === "available" ? t("已通过 SHA-256 校验并保存到本地。") : status === "cancelled" ? "" : t("导出未完成，请重试。");
  }

  async function handleHubAssetAction(assetKey: string, mode: "open" | "save"): Promise<void> {
    if (!context.mounted() || hubState.busyKey !== "") return;
    const asset = hubState.index?.assets.find((candidate) => assetKeyOf(candidate) === assetKey);
    const edition = asset === undefined ? null : selectedHubEditionForAsset(asset);
    if (edition === null) return;
    hubState.busyKey = `${mode}::${assetKey}::${edition.lang}`;
    hubState.statusText = t("正在校验并下载…");
    renderHubExplorerDialog();
    const download = shell.hub?.downloadVerified;
    const native = typeof download === "function";
    try {
      const result = await downloadHubEditionVerified(edition, {
        nativeDownload: native ? (args: NativeDownloadArgs) => download.call(shell.hub, args) : undefined,
        mode,
        signal: hubState.controller?.signal,
      });
      if (!context.mounted()) return;
      hubState.busyKey = "";
      const outcome: Record<string, unknown> = isRecord(result) ? result : {};
      const status = outcome["status"];
      if (status === "cancelled") {
        hubState.statusText = "";
      } else if (status !== "available") {
        const code = typeof outcome["code"] === "string" ? outcome["code"] : "";
        hubState.statusText = t(statusTextFor(code));
      } else if (mode === "save") {
        if (native) hubState.statusText = t("已通过 SHA-256 校验并保存到本地。");
        else await saveDirect(fileOf(result));
        if (!context.mounted()) return;
      } else {
        const file = fileOf(result);
        if (file !== null) {
          hubState.statusText = "";
          if (isOpen()) dialog?.close();
          const input: HubOpenInput = native
            ? { name: file["name"], selectionId: file["selectionId"] }
            : { name: file["name"], bytes: file["bytes"] as Uint8Array };
          // The download is verified; whether the document opens is the
          // reader's to say once it has checked it.
          context.notice(t("已通过 SHA-256 校验，正在打开…"), { temporary: true });
          void context.openFile(input, { focus: true });
          return;
        }
        hubState.statusText = t(DOWNLOAD_FAILED);
      }
      renderIfOpen();
    } catch {
      if (!context.mounted()) return;
      hubState.busyKey = "";
      hubState.statusText = t(DOWNLOAD_FAILED);
      renderIfOpen();
    }
  }

  function openHubExplorerDialog(): void {
    if (!context.mounted() || dialog === null) return;
    hubState.statusText = "";
    renderHubExplorerDialog();
    if (!dialog.open) dialog.showModal();
    if (hubState.index === null && !hubState.loading && hubState.errorCode === "" && !hubState.offline) {
      void loadHubIndexOnDemand();
    }
  }

  function closeHubExplorerDialog(): void {
    if (isOpen()) dialog?.close();
    hubState.controller?.abort();
    hubState.controller = null;
  }

  function visitWebsite(): void {
    if (typeof shell.openHubWebsite === "function") {
      void shell.openHubWebsite().catch(() => undefined);
      return;
    }
    if (context.openWindow !== undefined) context.openWindow(HUB_WEBSITE_URL);
    else globalThis.window?.open(HUB_WEBSITE_URL, "_blank", "noopener,noreferrer");
  }

  function onClick(event: MouseEvent): void {
    if (dialog === null) return;
    if (event.target === dialog) {
      dialog.close();
      return;
    }
    const target = event.target instanceof Element ? event.target : null;
    const control = target?.closest<HTMLElement>(
      "[data-hub-dismiss], [data-hub-visit], [data-hub-refresh], [data-hub-cat], [data-hub-edition], [data-hub-open], [data-hub-save]",
    );
    if (control === null || control === undefined || !dialog.contains(control)) return;
    const value = (name: string): string => control.getAttribute(name) ?? "";
    if (control.hasAttribute("data-hub-dismiss")) {
      dialog.close();
    } else if (control.hasAttribute("data-hub-visit")) {
      visitWebsite();
    } else if (control.hasAttribute("data-hub-refresh")) {
      void loadHubIndexOnDemand({ force: true });
    } else if (control.hasAttribute("data-hub-cat")) {
      hubState.category = value("data-hub-cat") || "all";
      renderHubExplorerDialog();
    } else if (control.hasAttribute("data-hub-edition")) {
      const raw = value("data-hub-edition");
      const at = raw.lastIndexOf("::");
      const key = at < 0 ? "" : raw.slice(0, at);
      const lang = at < 0 ? "" : raw.slice(at + 2);
      if (key !== "" && lang !== "") {
        hubState.selectedEditions.set(key, lang);
        renderHubExplorerDialog();
      }
    } else if (control.hasAttribute("data-hub-open")) {
      void handleHubAssetAction(value("data-hub-open"), "open");
    } else if (control.hasAttribute("data-hub-save")) {
      void handleHubAssetAction(value("data-hub-save"), "save");
    }
  }

  function onInput(event: Event): void {
    const field = event.target;
    if (dialog === null || !(field instanceof HTMLInputElement) || field.id !== "hubSearchInput") return;
    hubState.query = field.value;
    renderHubExplorerDialog();
    const fresh = dialog.querySelector<HTMLInputElement>("#hubSearchInput");
    if (fresh !== null) {
      fresh.focus();
      const end = fresh.value.length;
      fresh.setSelectionRange(end, end);
    }
  }

  if (dialog !== null) {
    const options = { signal: context.signal };
    dialog.addEventListener(
      "close",
      () => {
        hubState.controller?.abort();
        hubState.controller = null;
      },
      options,
    );
    dialog.addEventListener("click", onClick, options);
    dialog.addEventListener("input", onInput, options);
  }

  return Object.freeze({
    hubCategoryLabel,
    selectedHubEditionForAsset,
    renderHubExplorerDialog,
    loadHubIndexOnDemand,
    handleHubAssetAction,
    openHubExplorerDialog,
    closeHubExplorerDialog,
  });
}

export { createHubExplorer, type HubExplorer, type HubExplorerContext, type HubShell, type HubOpenInput };
