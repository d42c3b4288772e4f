// The reader's fixed chrome (the scaffold written into an empty container),
// the welcome page shown when no document is open, and the sample buttons of
// the welcome page, the menu and the compact settings panel. Every value that
// comes from outside (sample titles, slugs) passes through escapeHtml.

import { escapeHtml } from "../ui/html";
import { settingsDialogMarkup } from "../settings/settings-dialog";

type Translate = (source: string, values?: Readonly<Record<string, unknown>>) => string;

interface SampleEntry {
  readonly slug: string;
  readonly title: string;
  readonly titleEn?: string;
  readonly language?: string;
  readonly featured?: boolean;
}

interface SamplesOption {
  readonly entries: readonly unknown[];
  readonly open: (slug: string) => unknown;
}

const CJK_IDEOGRAPH = /[\u3400-\u4dbf\u4e00-\u9fff\uf900-\ufaff]/u;

const GUIDE: ReadonlyArray<readonly [string, string, string]> = [
  ["01", "概述", "这份作品回答什么"],
  ["02", "内核", "共同的概念与判断基础"],
  ["03", "边界", "适用条件与例外"],
  ["04", "示例", "理解应用情境与结果"],
  ["05", "文件", "查看来源与原件"],
];

const BRAND_MARK =
  '<svg class="brand-mark" viewBox="0 0 32 32" aria-hidden="true" focusable="false">' +
  '<circle cx="16" cy="16" r="11" fill="none" stroke="currentColor" stroke-width="2"/>' +
  '<rect x="14.5" y="3" width="3" height="13" rx="1.5" fill="currentColor"/>' +
  '<rect x="14.5" y="3" width="3" height="13" rx="1.5" fill="currentColor" transform="rotate(120 16 16)"/>' +
  '<rect x="14.5" y="3" width="3" height="13" rx="1.5" fill="currentColor" transform="rotate(240 16 16)"/>' +
  "</svg>";

const DOCUMENT_ICON =
  '<svg class="icon" viewBox="0 0 16 16" aria-hidden="true" focusable="false">' +
  '<path d="M4 1.5h5l3 3v10H4z M9 1.5v3h3" fill="none" stroke="currentColor"/></svg>';

const BOOK_ICON =
  '<svg class="icon" viewBox="0 0 16 16" aria-hidden="true" focusable="false">' +
  '<path d="M2 3h5a1 1 0 0 1 1 1v9a1 1 0 0 0-1-1H2z M14 3H9a1 1 0 0 0-1 1v9a1 1 0 0 1 1-1h5z" fill="none" stroke="currentColor"/></svg>';

function hasCjk(text: string): boolean {
  return CJK_IDEOGRAPH.test(text);
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** The usable sample records; an entry without a slug or title is left out. */
function sampleEntries(samples: SamplesOption | null | undefined): SampleEntry[] {
  if (!samples || typeof samples.open !== "function" || !Array.isArray(samples.entries)) return [];
  const entries: SampleEntry[] = [];
  for (const raw of samples.entries) {
    if (!isRecord(raw)) continue;
    const { slug, title, titleEn, language, featured } = raw;
    if (typeof slug !== "string" || slug === "" || typeof title !== "string") continue;
    entries.push({
      slug,
      title,
      ...(typeof titleEn === "string" && titleEn !== "" ? { titleEn } : {}),
      ...(typeof language === "string" ? { language } : {}),
      featured: featured === true,
    });
  }
  return entries;
}

/** Entries in the interface language first, the rest after, each group in index order. */
function orderSamples(entries: readonly SampleEntry[], language: string): SampleEntry[] {
  const prefix = language.toLowerCase();
  const own = (entry: SampleEntry): boolean => (entry.language ?? "").toLowerCase().startsWith(prefix);
  return [...entries.filter(own), ...entries.filter((entry) => !own(entry))];
}

function sampleLabel(entry: SampleEntry, language: string): string {
  return language === "en" && entry.titleEn !== undefined ? entry.titleEn : entry.title;
}

function showcaseText(entry: SampleEntry, language: string, t: Translate): string {
  const title = sampleLabel(entry, language);
  if (language !== "en" && !hasCjk(title)) return t("打开示范作品：{title}", { title });
  return t("打开示范作品：《{title}》", { title });
}

function showcaseButton(entry: SampleEntry, language: string, t: Translate): string {
  const slug = escapeHtml(entry.slug);
  return (
    `<button type="button" class="showcase-sample" data-sample="${slug}" data-showcase-sample="${slug}">` +
    `${BOOK_ICON}<span>${escapeHtml(showcaseText(entry, language, t))}</span></button>`
  );
}

function welcomeSamples(samples: SamplesOption | null | undefined, language: string, t: Translate) {
  const ordered = orderSamples(sampleEntries(samples), language);
  const featured = ordered.filter((entry) => entry.featured === true);
  const others = ordered.filter((entry) => entry.featured !== true);
  const showcase = featured.map((entry) => showcaseButton(entry, language, t)).join("");
  const row =
    others.length === 0
      ? ""
      : `<div class="welcome-samples" role="group" aria-label="${escapeHtml(t("示例作品"))}">` +
        `<span class="welcome-samples-lead">${escapeHtml(t("直接阅读示例："))}</span>` +
        others
          .map(
            (entry) =>
              `<button type="button" class="sample-button" data-sample="${escapeHtml(entry.slug)}">` +
              `${escapeHtml(sampleLabel(entry, language))}</button>`,
          )
          .join("") +
        "</div>";
  return { showcase, row };
}

interface WelcomeInput {
  readonly samples?: SamplesOption | null;
  readonly language: string;
  readonly t: Translate;
  // Markup of the free library's welcome action and the bookshelf section,
  // supplied by their owner; empty until they exist.
  readonly libraryAction?: string;
  readonly bookshelf?: string;
}

function welcomeMarkup(input: WelcomeInput): string {
  const { language, t } = input;
  const { showcase, row } = welcomeSamples(input.samples, language, t);
  const guide = GUIDE.map(
    ([number, page, line]) =>
      `<li><span class="guide-number">${number}</span><strong>${escapeHtml(t(page))}</strong>` +
      `<span>${escapeHtml(t(line))}</span></li>`,
  ).join("");
  // The heading keeps its markup line break: the translated text is escaped
  // and the break put back in place of its escaped form.
  const heading = escapeHtml(t("打开一份VELM作品，<br>探索其中的判断。")).replace(/&lt;br&gt;/g, "<br>");
  return (
    '<section class="library-frame library-frame-empty reader-welcome" aria-labelledby="libraryTitle">' +
    `<div class="welcome-brand">${BRAND_MARK}<span class="brand-name">VELM</span>` +
    `<span class="brand-product">${escapeHtml(t("阅读器"))}</span></div>` +
    '<div class="welcome-copy">' +
    `<p class="welcome-kicker">${escapeHtml(t("你的选择、品味与判断，值得一份专属文件。"))}</p>` +
    `<h1 id="libraryTitle" tabindex="-1">${heading}</h1>` +
    '<div class="welcome-actions">' +
    `<button type="button" class="welcome-open" data-pick-file>${DOCUMENT_ICON}` +
    `<span>${escapeHtml(t("打开 .velm 文件"))}</span></button>` +
    (input.libraryAction ?? "") +
    showcase +
    "</div>" +
    `<p class="welcome-note">${escapeHtml(t("文件在本机读取，原件保持不变。"))}</p>` +
    row +
    "</div>" +
    `<div class="welcome-art" aria-hidden="true">${BRAND_MARK}<span>THOUGHT. JUDGMENT. TASTE.</span></div>` +
    (input.bookshelf ?? "") +
    '<div class="welcome-guide">' +
    `<h2>${escapeHtml(t("从问题到依据，循着脉络读下去。"))}</h2><ol>${guide}</ol></div>` +
    '<input type="file" id="filePicker" accept=".velm" hidden>' +
    "</section>"
  );
}

/** The menu's sample slot: a separator, the label, one item per sample and a closing separator. */
function menuSampleItems(samples: SamplesOption | null | undefined, language: string, t: Translate): string {
  const entries = orderSamples(sampleEntries(samples), language);
  if (entries.length === 0) return "";
  const items = entries
    .map((entry) => {
      const title = sampleLabel(entry, language);
      const label = language !== "en" && hasCjk(title) ? `《${title}》` : title;
      return `<button type="button" role="menuitem" data-sample="${escapeHtml(entry.slug)}">${escapeHtml(label)}</button>`;
    })
    .join("");
  return (
    '<div role="separator"></div>' +
    `<div class="menu-label">${escapeHtml(t("示例作品"))}</div>` +
    items +
    '<div role="separator"></div>'
  );
}

/** Sample buttons of the compact settings panel. */
function sampleMenuMarkup(samples: SamplesOption | null | undefined, language: string, t: Translate): string {
  return orderSamples(sampleEntries(samples), language)
    .map((entry) => {
      const text = entry.featured === true ? showcaseText(entry, language, t) : sampleLabel(entry, language);
      return `<button type="button" data-mobile-sample="${escapeHtml(entry.slug)}">${escapeHtml(text)}</button>`;
    })
    .join("");
}

// Toolbar icons drawn in the text colour, so they read in either theme: a
// half-filled disc for the theme and a head and shoulders for the account.
const THEME_ICON =
  '<svg viewBox="0 0 24 24" width="18" height="18" aria-hidden="true" focusable="false">' +
  '<circle cx="12" cy="12" r="8" fill="none" stroke="currentColor" stroke-width="1.8"/>' +
  '<path d="M12 4a8 8 0 0 1 0 16z" fill="currentColor"/></svg>';
const ACCOUNT_ICON =
  '<svg viewBox="0 0 24 24" width="18" height="18" aria-hidden="true" focusable="false" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round">' +
  '<circle cx="12" cy="8.5" r="3.5"/><path d="M5 19.5c1.2-3.4 3.8-5 7-5s5.8 1.6 7 5"/></svg>';

// The tool buttons' own icons, shown in place of their words when the bar is
// narrow (the words stay as the accessible name and the tooltip).
const toolIcon = (paths: string): string =>
  '<svg class="toolbar-icon" viewBox="0 0 24 24" width="18" height="18" aria-hidden="true" focusable="false" fill="none" ' +
  `stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round">${paths}</svg>`;
const TOOL_ICONS: Readonly<Record<string, string>> = {
  // A plug.
  connectAgentButton: toolIcon('<path d="M9 3v5M15 3v5M6.5 8h11v3a5.5 5.5 0 0 1-11 0zM12 16.5V21"/>'),
  // A pulse line.
  healthCheckButton: toolIcon('<path d="M3 12h4l2.5-6 5 12 2.5-6h4"/>'),
  // Two overlapping pages.
  visualDiffButton: toolIcon('<rect x="3.5" y="3.5" width="11" height="13" rx="1.5"/><rect x="9.5" y="7.5" width="11" height="13" rx="1.5"/>'),
  // A compass.
  hubExplorerButton: toolIcon('<circle cx="12" cy="12" r="8.5"/><path d="M15.5 8.5l-2 5-5 2 2-5z"/>'),
  // Books on a shelf.
  freeLibraryButton: toolIcon('<path d="M4 4.5h4v15H4zM10 4.5h4v15h-4zM15.6 6.1l3.5-.9 3 13.8-3.5.9z"/>'),
  // A globe.
  visitWebsiteButton: toolIcon('<circle cx="12" cy="12" r="8.5"/><path d="M3.5 12h17M12 3.5c2.3 2.4 3.4 5.2 3.4 8.5s-1.1 6.1-3.4 8.5c-2.3-2.4-3.4-5.2-3.4-8.5s1.1-6.1 3.4-8.5z"/>'),
  // A folder.
  newTabButton: toolIcon('<path d="M3.5 7a1.5 1.5 0 0 1 1.5-1.5h4l2 2h8a1.5 1.5 0 0 1 1.5 1.5v8.5a1.5 1.5 0 0 1-1.5 1.5H5a1.5 1.5 0 0 1-1.5-1.5z"/>'),
};

// Chrome texts keep their Chinese source in data-i18n attributes so that a
// language switch can state them again.
function scaffoldMarkup(t: Translate): string {
  const text = (source: string): string => `data-i18n="${escapeHtml(source)}">${escapeHtml(t(source))}`;
  const label = (source: string): string =>
    `aria-label="${escapeHtml(t(source))}" data-i18n-label="${escapeHtml(source)}"`;
  const toolButton = (id: string, source: string, extra = ""): string =>
    `<button type="button" id="${id}" class="toolbar-button"${extra} data-i18n-title="${escapeHtml(source)}" title="${escapeHtml(t(source))}">` +
    `${TOOL_ICONS[id] ?? ""}<span class="toolbar-label" ${text(source)}</span></button>`;
  const item = (name: string, source: string): string =>
    `<button type="button" role="menuitem" data-menu-item="${name}" ${text(source)}</button>`;
  return (
    `<header class="reader-bar" ${label("判断资产阅读器工具栏")}>` +
    `<nav class="tabs-viewport" ${label("打开的判断资产")}>` +
    `<div id="tabList" role="tablist" ${label("判断资产标签页")}></div></nav>` +
    '<div class="reader-actions">' +
    toolButton("connectAgentButton", "连接本机 Agent", " hidden data-open-agent-connect") +
    toolButton("healthCheckButton", "健康体检", " hidden data-open-health-check") +
    toolButton("visualDiffButton", "版本对比", " hidden data-open-visual-diff") +
    toolButton("hubExplorerButton", "发现判断文件", " data-open-hub-explorer") +
    toolButton("freeLibraryButton", "判断资产库", ' hidden aria-pressed="false" data-open-free-library') +
    toolButton("visitWebsiteButton", "访问网站", " hidden data-open-official-website") +
    `<button type="button" id="newTabButton" class="toolbar-button">${TOOL_ICONS.newTabButton}<span class="toolbar-label">${escapeHtml(t("打开"))}</span></button>` +
    `<button type="button" id="themeToggle" class="toolbar-button">${THEME_ICON}</button>` +
    `<button type="button" id="accountButton" class="toolbar-button" aria-haspopup="menu" aria-controls="accountMenu" aria-expanded="false" ${label("账号")}>${ACCOUNT_ICON}</button>` +
    "</div>" +
    `<div id="accountMenu" class="account-menu" role="menu" ${label("账号与设置")} hidden>` +
    '<div class="account-menu-header"><span class="account-avatar" aria-hidden="true"></span>' +
    `<span class="account-identity"><strong id="accountMenuName" ${text("VELM 阅读器")}</strong>` +
    `<span id="accountMenuStatus" ${text("未登录")}</span></span></div>` +
    item("account", "账号与登录") +
    '<div role="separator"></div>' +
    `<div class="menu-label" ${text("语言")}</div>` +
    '<button type="button" role="menuitemradio" data-menu-language="zh" lang="zh-CN" aria-checked="false"><span class="menu-check" aria-hidden="true">✓</span>中文</button>' +
    '<button type="button" role="menuitemradio" data-menu-language="en" lang="en" aria-checked="false"><span class="menu-check" aria-hidden="true">✓</span>English</button>' +
    '<div role="separator"></div>' +
    item("settings", "设置") +
    "</div></header>" +
    '<main id="app"></main>' +
    `<header class="mobile-reader-header" ${label("当前阅读资产")}>` +
    `<h1 id="mobileAssetTitle" ${text("判断资产阅读器")}</h1>` +
    `<button type="button" id="mobileReaderInfo" ${text("阅读器操作")}</button></header>` +
    `<nav class="mobile-reader-toolbar" role="toolbar" ${label("阅读器操作")}>` +
    `<button type="button" data-mobile-action="library"><span ${text("资产库")}</span></button>` +
    `<button type="button" data-mobile-action="open"><span ${text("打开")}</span></button>` +
    `<button type="button" data-mobile-action="tabs"><span ${text("已打开")}</span> <span id="mobileOpenCount">0</span></button></nav>` +
    '<dialog id="mobileReaderDialog" class="mobile-reader-dialog">' +
    '<h2 id="mobileReaderDialogTitle"></h2><div id="mobileReaderDialogBody"></div>' +
    `<button type="button" data-mobile-dismiss ${text("关闭面板")}</button></dialog>` +
    settingsDialogMarkup(t) +
    '<dialog id="authDialog"></dialog><dialog id="agentConnectDialog"></dialog>' +
    '<dialog id="visualDiffDialog"></dialog><dialog id="healthCheckDialog"></dialog>' +
    '<dialog id="hubExplorerDialog"></dialog>' +
    '<div class="reader-notices"><div id="updateNotice" hidden></div>' +
    '<button type="button" id="storageNotice" data-storage-settings hidden></button>' +
    '<p id="readerStatus" role="status" aria-live="polite"></p></div>'
  );
}

export {
  scaffoldMarkup,
  welcomeMarkup,
  menuSampleItems,
  sampleMenuMarkup,
  sampleEntries,
  orderSamples,
  sampleLabel,
  hasCjk,
  type SampleEntry,
  type SamplesOption,
  type Translate,
  type WelcomeInput,
};
