// Bottom-sheet bodies of the compact layout: pages, open documents, reader
// actions and files. The question sheet is drawn by the compact controller.

import { escapeHtml as E } from "../ui/html";
import type { PageEntry, Translate } from "./compact-screens";

type SheetKind = "issues" | "pages" | "tabs" | "info" | "library";

interface SheetTab {
  readonly id: string;
  readonly title: string;
  readonly active: boolean;
}

interface DevFile {
  readonly name: string;
  readonly kind?: string;
}

interface InfoInput {
  readonly compact: boolean;
  readonly hasDocument: boolean;
  readonly openTabs: number;
  readonly freeLibrary: boolean;
  readonly website: boolean;
  readonly samplesMarkup: string;
  readonly accountHidden: boolean;
}

const TITLES: Readonly<Record<string, string>> = {
  issues: "切换问题",
  library: "资产库",
  tabs: "已打开的资产",
  info: "阅读器操作",
  pages: "资产内容",
};

/** The sheet's title source; any kind not named opens the file sheet. */
function sheetTitle(kind: string): string {
  return Object.hasOwn(TITLES, kind) ? (TITLES[kind] as string) : "打开文件";
}

function action(name: string, source: string, t: Translate): string {
  return `<button type="button" class="mobile-sheet-action" data-mobile-sheet-action="${name}">${E(t(source))}</button>`;
}

function pagesSheet(pages: readonly PageEntry[], current: string): string {
  const rows = pages
    .map(
      (page) =>
        `<li><button type="button" class="mobile-directory-row" data-mobile-sheet-page="${E(page.id)}"${page.id === current ? ' aria-current="page"' : ""}>` +
        `<span class="mobile-row-text">${E(page.label)}</span></button></li>`,
    )
    .join("");
  return `<ol class="mobile-choice-list mobile-sheet-pages">${rows}</ol>`;
}

function tabsSheet(tabs: readonly SheetTab[], t: Translate): string {
  if (tabs.length === 0) return `<p class="mobile-empty">${E(t("没有已打开的资产。"))}</p>`;
  const rows = tabs
    .map(
      (tab) =>
        `<li${tab.active ? ' class="is-current"' : ""}><button type="button" class="mobile-directory-row" data-mobile-sheet-tab="${E(tab.id)}"${tab.active ? ' aria-current="true"' : ""}>` +
        `<span class="mobile-row-text">${E(tab.title)}</span>${tab.active ? `<span class="mobile-row-note">${E(t("正在阅读"))}</span>` : ""}</button>` +
        `<button type="button" class="mobile-tab-close" data-mobile-sheet-close="${E(tab.id)}" aria-label="${E(t("关闭") + tab.title)}">×</button></li>`,
    )
    .join("");
  return `<ol class="mobile-choice-list mobile-sheet-tabs">${rows}</ol>`;
}

function infoSheet(input: InfoInput, t: Translate): string {
  const first: string[] = [];
  if (input.compact) first.push(action("pick", "打开 .velm 文件", t));
  if (input.freeLibrary) first.push(action("free-library", "判断资产库", t));
  if (input.website) first.push(action("website", "访问网站", t));
  first.push(input.samplesMarkup);
  if (input.compact && input.openTabs > 0) first.push(action("tabs", "已打开的资产", t));
  const groups = [`<div class="mobile-sheet-group">${first.join("")}</div>`];
  if (input.hasDocument) {
    groups.push(
      `<div class="mobile-sheet-group"><h3>${E(t("当前作品"))}</h3>${action("save", "保存原文件", t)}${action("close", "关闭当前资产", t)}</div>`,
    );
  }
  const preferences = [input.accountHidden ? "" : action("account", "账号", t), action("settings", "设置", t), action("theme", "切换深浅主题", t)].join("");
  groups.push(`<div class="mobile-sheet-group"><h3>${E(t(input.accountHidden ? "偏好设置" : "账号与偏好"))}</h3>${preferences}</div>`);
  return groups.join("");
}

function fileSheet(files: readonly DevFile[], t: Translate): string {
  const list = files
    .map((file) => `<li><span class="mobile-row-text">${E(file.name)}</span> <span class="mobile-row-note">${E(file.kind ?? "")}</span></li>`)
    .join("");
  return action("pick", "选择本地 .velm 文件", t) + (list === "" ? "" : `<ul class="mobile-file-list">${list}</ul>`);
}

export { sheetTitle, pagesSheet, tabsSheet, infoSheet, fileSheet };
export type { SheetKind, SheetTab, DevFile, InfoInput };
