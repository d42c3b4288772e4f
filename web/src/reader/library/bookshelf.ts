// The bookshelf on the welcome page: the documents recently opened on this
// machine, each reopened or removed through the shell. The list lives
// natively; the page only keeps the last list it was given and replaces it
// wholesale with every answer that carries one. A failed call carries none:
// the list shown stays as it was.

import { escapeHtml } from "../ui/html";
import type { Translate } from "./library-format";

interface BookshelfItem {
  readonly itemId: string;
  readonly title: string;
  readonly fileName: string;
}

interface OpenedReply {
  readonly status: string;
  readonly data?: unknown;
}

interface BookshelfShell {
  readonly localAssets?: {
    list?(): Promise<unknown>;
    recordOpen?(input: { sessionId: string; sampleSlug?: string; title: string }): Promise<unknown>;
    openItem?(itemId: string): Promise<OpenedReply>;
    removeItem?(itemId: string): Promise<unknown>;
  };
}

/** What a tab tells the bookshelf once its document is admitted. */
interface OpenedTab {
  readonly sessionId: string | null;
  readonly sampleSlug?: string | undefined;
  readonly title?: string | undefined;
  readonly documentTitle?: string | undefined;
}

interface BookshelfContext {
  readonly shell: BookshelfShell;
  mounted(): boolean;
  // True while the welcome page is the current view.
  welcomeShowing(): boolean;
  showWelcome(): void;
  notice(text: string, options?: { temporary?: boolean }): void;
  openFile(input: { name: unknown; selectionId: unknown }, options: { focus: boolean }): unknown;
  fileFocus(trigger: Element | null): boolean;
  readonly t: Translate;
}

interface Bookshelf {
  items(): readonly BookshelfItem[];
  /** Takes a list answered elsewhere (library downloads and opens). */
  setItems(raw: unknown): void;
  loadLocalAssets(): Promise<void>;
  refreshLocalAssets(): Promise<void>;
  recordTabInLocalAssets(tab: OpenedTab): Promise<void>;
  openLocalAssetEntry(itemId: string, trigger: Element | null): Promise<void>;
  removeLocalAssetEntry(itemId: string): Promise<void>;
  localAssetsSectionMarkup(): string;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

/** Keeps the members the views read; an entry without an id cannot be acted on and is left out. */
function bookshelfItems(raw: unknown): BookshelfItem[] {
  if (!Array.isArray(raw)) return [];
  return raw
    .filter(isRecord)
    .map((item) => ({ itemId: text(item["itemId"]), title: text(item["title"]), fileName: text(item["fileName"]) }))
    .filter((item) => item.itemId !== "");
}

function localAssetsSectionMarkup(items: readonly BookshelfItem[], t: Translate): string {
  if (items.length === 0) return "";
  const remove = escapeHtml(t("从列表移除"));
  const cards = items
    .map(
      (item) =>
        '<li class="reader-local-assets-card">' +
        `<button type="button" class="reader-local-assets-open" data-local-asset-open="${escapeHtml(item.itemId)}">` +
        `<strong>${escapeHtml(item.title !== "" ? item.title : item.fileName)}</strong>` +
        `<small>${escapeHtml(item.fileName)}</small></button>` +
        `<button type="button" class="reader-local-assets-remove" data-local-asset-remove="${escapeHtml(item.itemId)}" ` +
        `aria-label="${remove}" title="${remove}">×</button>` +
        "</li>",
    )
    .join("");
  return (
    '<section class="reader-local-assets" data-local-assets aria-labelledby="localAssetsTitle">' +
    '<div class="reader-local-assets-head">' +
    `<h2 id="localAssetsTitle">${escapeHtml(t("本地判断资产"))}</h2>` +
    `<p>${escapeHtml(t("本机最近阅读的判断资产，点击即可继续阅读。"))}</p>` +
    "</div>" +
    `<ul class="reader-local-assets-grid">${cards}</ul>` +
    "</section>"
  );
}

function createBookshelf(context: BookshelfContext): Bookshelf {
  const { shell, t } = context;
  let localAssetItems: BookshelfItem[] = [];

  /** The items of a list answer; null for a failed call. */
  const answered = (raw: unknown): BookshelfItem[] | null => (Array.isArray(raw) ? bookshelfItems(raw) : null);

  const list = async (): Promise<BookshelfItem[] | null> => {
    try {
      return answered(await shell.localAssets?.list?.());
    } catch {
      return null;
    }
  };

  const redrawWelcome = (): void => {
    if (context.mounted() && context.welcomeShowing()) context.showWelcome();
  };

  async function loadLocalAssets(): Promise<void> {
    if (typeof shell.localAssets?.list !== "function") return;
    const items = await list();
    if (context.mounted() && items !== null) localAssetItems = items;
  }

  async function refreshLocalAssets(): Promise<void> {
    if (!context.mounted() || typeof shell.localAssets?.list !== "function") {
      localAssetItems = [];
      return;
    }
    const items = await list();
    if (!context.mounted() || items === null) return;
    localAssetItems = items;
    redrawWelcome();
  }

  async function recordTabInLocalAssets(tab: OpenedTab): Promise<void> {
    const record = shell.localAssets?.recordOpen;
    if (tab.sessionId === null || tab.sessionId === "" || typeof record !== "function") return;
    const title = tab.title !== undefined && tab.title !== "" ? tab.title : (tab.documentTitle ?? "");
    let answer: unknown;
    try {
      answer = await record({ sessionId: tab.sessionId, ...(tab.sampleSlug === undefined ? {} : { sampleSlug: tab.sampleSlug }), title });
    } catch {
      return;
    }
    const items = answered(answer);
    if (items !== null && context.mounted()) localAssetItems = items;
  }

  async function openLocalAssetEntry(itemId: string, trigger: Element | null): Promise<void> {
    const openItem = shell.localAssets?.openItem;
    if (!context.mounted() || typeof openItem !== "function") return;
    let reply: OpenedReply | undefined;
    try {
      reply = await openItem(itemId);
    } catch {
      reply = undefined;
    }
    if (!context.mounted()) return;
    const data = reply?.status === "available" && isRecord(reply.data) ? reply.data : null;
    const file = data !== null && isRecord(data["file"]) ? data["file"] : null;
    if (file !== null) {
      void context.openFile({ name: file["name"], selectionId: file["selectionId"] }, { focus: context.fileFocus(trigger) });
      return;
    }
    context.notice(t("原文件已移动或不可读取，可从列表移除后重新打开。"));
    await refreshLocalAssets();
  }

  async function removeLocalAssetEntry(itemId: string): Promise<void> {
    const removeItem = shell.localAssets?.removeItem;
    if (!context.mounted() || typeof removeItem !== "function") return;
    let answer: unknown;
    try {
      answer = await removeItem(itemId);
    } catch {
      answer = null;
    }
    if (!context.mounted()) return;
    const items = answered(answer);
    if (items === null) {
      context.notice(t("未能从列表移除，请稍后重试。"));
      return;
    }
    localAssetItems = items;
    redrawWelcome();
  }

  return Object.freeze({
    items: () => localAssetItems,
    setItems: (raw: unknown) => {
      if (Array.isArray(raw)) localAssetItems = bookshelfItems(raw);
    },
    loadLocalAssets,
    refreshLocalAssets,
    recordTabInLocalAssets,
    openLocalAssetEntry,
    removeLocalAssetEntry,
    localAssetsSectionMarkup: () => localAssetsSectionMarkup(localAssetItems, t),
  });
}

export {
  bookshelfItems,
  createBookshelf,
  localAssetsSectionMarkup,
  type Bookshelf,
  type BookshelfContext,
  type BookshelfItem,
  type BookshelfShell,
  type OpenedTab,
};
