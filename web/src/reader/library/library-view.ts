// The free library page as markup: filters, one card per work with its
// edition switch and actions, and the state boxes. A pure function of the
// view's state; every catalog value is escaped before it enters markup.

import { escapeHtml } from "../ui/html";
import {
  formatLibraryBytes,
  libraryCategoryLabel,
  localizedCatalogField,
  matchesFreeLibraryWorkFilter,
  selectedEditionLangForWork,
  workCategory,
  workIsReadyOnMac,
  type EditionLang,
  type LibraryCatalog,
  type LibraryWork,
  type Translate,
} from "./library-format";

interface FreeLibraryViewInput {
  readonly catalog: LibraryCatalog | null;
  readonly loading: boolean;
  readonly error: string;
  readonly filter: string;
  readonly selectedEditions: ReadonlyMap<string, string>;
  readonly downloading: ReadonlySet<string>;
  readonly openingKey: string;
  // The interface language and its default edition language.
  readonly language: string;
  readonly defaultLang: EditionLang;
  readonly hasOpenDocument: boolean;
  readonly canExport: boolean;
  readonly t: Translate;
}

interface FilterButton {
  readonly id: string;
  readonly label: string;
  readonly count: number;
}

const PLUS_ICON =
  '<svg viewBox="0 0 24 24" width="24" height="24" aria-hidden="true" fill="none" stroke="currentColor" stroke-width="1.6" ' +
  'stroke-linecap="round" stroke-linejoin="round"><path d="M12 5v14M5 12h14"/></svg>';
const SHELF_ICON =
  '<svg viewBox="0 0 24 24" width="24" height="24" aria-hidden="true" fill="none" stroke="currentColor" stroke-width="1.6" ' +
  'stroke-linecap="round" stroke-linejoin="round"><path d="M4 4h4v16H4zM10 4h4v16h-4zM16 5l4 15"/></svg>';

/** The filter buttons, or none when the catalog is too small to need them. */
function filterButtons(works: readonly LibraryWork[], language: string, t: Translate): FilterButton[] {
  const categories: string[] = [];
  for (const work of works) {
    const category = workCategory(work);
    if (category !== "" && !categories.includes(category)) categories.push(category);
  }
  if (works.length < 3 || categories.length < 2) return [];
  return [
    { id: "all", label: t("全部"), count: works.length },
    ...categories.map((category) => {
      const members = works.filter((work) => workCategory(work) === category);
      return { id: category, label: libraryCategoryLabel(category, members[0]?.categoryLabel, language, t), count: members.length };
    }),
    { id: "ready", label: t("本机可用"), count: works.filter(workIsReadyOnMac).length },
  ];
}

function pressed(active: boolean): string {
  return active ? ' is-active" aria-pressed="true"' : '" aria-pressed="false"';
}

function languageLabel(lang: string, language: string, t: Translate): string {
  if (lang === "en") return "English";
  return language === "en" ? t("中文版") : "中文";
}

function cardMarkup(work: LibraryWork, input: FreeLibraryViewInput): string {
  const { t, language } = input;
  const slug = work.workSlug;
  const lang = selectedEditionLangForWork(work, input.selectedEditions.get(slug), input.defaultLang);
  const edition = work.editions?.[lang];
  const key = `${slug}:${lang}`;
  const builtIn = edition?.builtIn === true;
  const downloaded = edition?.downloaded === true;
  const ready = builtIn || downloaded;
  const field = (value: unknown): string => localizedCatalogField(value, lang);

  const category = libraryCategoryLabel(work.category, work.categoryLabel, language, t);
  const switches = (["zh-CN", "en"] as const)
    .filter((option) => work.editions?.[option] !== undefined && work.editions[option] !== null)
    .map(
      (option) =>
        `<button type="button" class="free-library-edition-btn${pressed(option === lang)} ` +
        `data-library-edition="${escapeHtml(`${slug}:${option}`)}" lang="${option}">${option === "en" ? "English" : "中文"}</button>`,
    )
    .join("");
  const badge = builtIn
    ? `<span class="free-library-ready-badge" data-builtin-badge="${escapeHtml(key)}">${escapeHtml(t("✓ 已内置"))}</span>`
    : downloaded
      ? `<span class="free-library-ready-badge" data-downloaded-badge="${escapeHtml(key)}">${escapeHtml(t("✓ 已下载"))}</span>`
      : "";
  const top =
    '<div class="free-library-card-top">' +
    (category === "" ? "" : `<span class="free-library-domain">${escapeHtml(category)}</span>`) +
    `<div class="free-library-edition-switch" role="group" aria-label="${escapeHtml(t("选择语言版本"))}">${switches}</div>` +
    badge +
    "</div>";

  const source = [field(work.author), field(work.sourceNote)].filter((part) => part !== "").join(" · ");
  const summary = field(work.summary);
  const count = typeof work.judgmentCount === "number" && Number.isFinite(work.judgmentCount) ? work.judgmentCount : 0;
  const license = typeof work.license === "string" && work.license !== "" ? work.license : "CC-BY-4.0";
  const meta = [t("{count} 条判断", { count }), languageLabel(lang, language, t), formatLibraryBytes(edition?.bytes), license]
    .map(escapeHtml)
    .join(" · ");

  let actions: string;
  if (ready) {
    const opening = input.openingKey === key;
    actions =
      `<button type="button" class="free-library-btn-primary" data-library-read="${escapeHtml(key)}"${opening ? " disabled" : ""}>` +
      `${escapeHtml(t(opening ? "正在打开…" : "打开"))}</button>` +
      (input.canExport
        ? `<button type="button" class="free-library-btn-secondary" data-library-export="${escapeHtml(key)}">` +
          `${escapeHtml(t("导出 .velm…"))}</button>`
        : "");
  } else {
    const busy = input.downloading.has(key);
    const label = busy ? "下载中…" : lang === "en" ? "下载英文版" : "下载中文版";
    actions =
      `<button type="button" class="free-library-btn-download" data-library-download="${escapeHtml(key)}"` +
      `${busy ? ' disabled aria-busy="true"' : ""}>${escapeHtml(t(label))}</button>`;
  }

  return (
    `<article class="free-library-card" data-library-card="${escapeHtml(slug)}" data-selected-edition="${escapeHtml(lang)}" ` +
    `data-ready="${ready ? "true" : "false"}">` +
    top +
    `<h2 class="free-library-card-title">${escapeHtml(field(work.title))}</h2>` +
    (source === "" ? "" : `<p class="free-library-card-source">${escapeHtml(source)}</p>`) +
    (summary === "" ? "" : `<p class="free-library-card-summary">${escapeHtml(summary)}</p>`) +
    '<div class="free-library-card-foot">' +
    `<p class="free-library-card-meta">${meta}</p>` +
    `<div class="free-library-card-actions">${actions}</div>` +
    "</div></article>"
  );
}

function bodyMarkup(works: readonly LibraryWork[], filter: string, input: FreeLibraryViewInput): string {
  const { t } = input;
  if (input.loading && works.length === 0) {
    return `<div class="free-library-state" data-library-loading role="status">${escapeHtml(t("正在加载判断资产库…"))}</div>`;
  }
  if (input.error !== "" && works.length === 0) {
    return (
      `<div class="free-library-state" data-library-error role="alert">` +
      `${escapeHtml(t("暂时无法连接判断资产目录，请检查网络后点击“刷新目录”重试。"))}</div>`
    );
  }
  const shown = works.filter((work) => matchesFreeLibraryWorkFilter(work, filter));
  if (shown.length === 0) {
    return `<div class="free-library-state" data-library-empty role="status">${escapeHtml(t("当前筛选条件下暂无匹配资产。"))}</div>`;
  }
  return shown.map((work) => cardMarkup(work, input)).join("");
}

function freeLibraryMarkup(input: FreeLibraryViewInput): string {
  const { t } = input;
  const works = input.catalog?.works ?? [];
  const filters = filterButtons(works, input.language, t);
  const filter = filters.length === 0 ? "all" : input.filter;
  const back = `← ${t(input.hasOpenDocument ? "返回阅读" : "返回首页")}`;
  const cachePill =
    input.catalog?.source === "cache"
      ? `<span class="free-library-source-pill" data-library-source="cache">${escapeHtml(t("离线缓存目录"))}</span>`
      : "";
  const filterRow =
    filters.length === 0
      ? ""
      : `<div class="free-library-filters" role="group" aria-label="${escapeHtml(t("筛选判断资产"))}">` +
        filters
          .map(
            (entry) =>
              `<button type="button" class="free-library-filter-pill${pressed(entry.id === filter)} ` +
              `data-library-filter="${escapeHtml(entry.id)}">${escapeHtml(entry.label)}` +
              `<span class="free-library-filter-count">${entry.count}</span></button>`,
          )
          .join("") +
        "</div>";
  return (
    '<section class="library-frame free-library-page" data-free-library-page aria-labelledby="freeLibraryTitle">' +
    '<div class="free-library-top-nav">' +
    `<button type="button" class="free-library-back-btn" data-close-free-library>${escapeHtml(back)}</button>` +
    '<div class="free-library-toolbar-right">' +
    cachePill +
    `<button type="button" class="free-library-refresh-btn" data-refresh-free-library${input.loading ? " disabled" : ""}>` +
    `${escapeHtml(t(input.loading ? "刷新中…" : "刷新目录"))}</button>` +
    "</div></div>" +
    '<header class="free-library-hero">' +
    `<p class="free-library-eyebrow">${escapeHtml(t("免费判断资产"))}</p>` +
    `<h1 id="freeLibraryTitle" tabindex="-1">${escapeHtml(t("判断资产库"))}</h1>` +
    `<p class="free-library-intro">${escapeHtml(
      t("内置双语《TARSEL白皮书》（中文与独立英文版），帮助你在阅读器里直接认识 VELM 判断作品的阅读方式。"),
    )}</p>` +
    "</header>" +
    filterRow +
    '<div class="free-library-grid" data-library-grid>' +
    bodyMarkup(works, filter, input) +
    `<button type="button" class="free-library-add-local" data-library-pick data-pick-file>${PLUS_ICON}` +
    `<span>${escapeHtml(t("打开本地 VELM 文件"))}</span></button>` +
    "</div></section>"
  );
}

function freeLibraryWelcomeActionMarkup(available: boolean, t: Translate): string {
  if (!available) return "";
  return (
    '<button type="button" class="reader-showcase-button reader-free-library-button" data-open-free-library>' +
    `${SHELF_ICON}<span>${escapeHtml(t("判断资产库"))}</span></button>`
  );
}

export { freeLibraryMarkup, freeLibraryWelcomeActionMarkup, filterButtons, type FreeLibraryViewInput };
