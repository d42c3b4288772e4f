// Small pure helpers of the free library: sizes, edition keys and languages,
// localized catalog fields, category labels and the work filters.

type EditionLang = "zh-CN" | "en";
type Translate = (source: string, values?: Readonly<Record<string, unknown>>) => string;

/** A localized catalog text: plain text, or an object keyed by language. */
type LocalizedText = string | Readonly<Record<string, unknown>>;

interface LibraryEdition {
  readonly bytes?: unknown;
  readonly builtIn?: unknown;
  readonly downloaded?: unknown;
}

interface LibraryWork {
  readonly workSlug: string;
  readonly category?: unknown;
  readonly categoryLabel?: unknown;
  readonly title?: unknown;
  readonly author?: unknown;
  readonly sourceNote?: unknown;
  readonly summary?: unknown;
  readonly judgmentCount?: unknown;
  readonly license?: unknown;
  readonly editions?: Readonly<Record<string, LibraryEdition | undefined>>;
}

interface LibraryCatalog {
  readonly source?: unknown;
  readonly works: readonly LibraryWork[];
}

const MIB = 1_048_576;
const CATEGORY_LABELS: Readonly<Record<string, string>> = Object.freeze({
  official: "官方示范",
  engineering: "工程架构",
  strategy: "决策策略",
  research: "研究方法",
});

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function formatLibraryBytes(raw: unknown): string {
  const bytes = typeof raw === "number" && Number.isFinite(raw) ? Math.max(0, raw) : 0;
  if (bytes >= MIB) return `${(bytes / MIB).toFixed(1)} MB`;
  return `${Math.max(1, Math.round(bytes / 1024))} KB`;
}

function defaultLibraryEditionLang(language: string): EditionLang {
  return language === "en" ? "en" : "zh-CN";
}

function normalizeLibraryEditionLang(raw: unknown): EditionLang {
  const value = String(raw ?? "").trim().toLowerCase();
  return value === "en" || value.startsWith("en-") ? "en" : "zh-CN";
}

/** Splits "slug:lang" at the last colon; a key without one takes the default language. */
function splitLibraryEditionKey(raw: unknown, fallback: EditionLang): { slug: string; lang: EditionLang } {
  const key = String(raw ?? "").trim();
  const at = key.lastIndexOf(":");
  if (at <= 0) return { slug: key, lang: fallback };
  return { slug: key.slice(0, at), lang: normalizeLibraryEditionLang(key.slice(at + 1)) };
}

function editionsOf(work: LibraryWork): Readonly<Record<string, LibraryEdition | undefined>> {
  return isRecord(work.editions) ? (work.editions as Readonly<Record<string, LibraryEdition | undefined>>) : {};
}

function hasEdition(work: LibraryWork, lang: string): boolean {
  return isRecord(editionsOf(work)[lang]);
}

function selectedEditionLangForWork(work: LibraryWork, chosen: string | undefined, fallback: EditionLang): string {
  const wanted = chosen ?? fallback;
  if (hasEdition(work, wanted)) return wanted;
  if (hasEdition(work, "zh-CN")) return "zh-CN";
  if (hasEdition(work, "en")) return "en";
  return Object.keys(editionsOf(work)).find((lang) => hasEdition(work, lang)) ?? "zh-CN";
}

function localizedCatalogField(field: unknown, language: string): string {
  if (field === null || field === undefined) return "";
  if (typeof field === "string") return field;
  if (!isRecord(field)) return "";
  const other = language === "en" ? "zh-CN" : "en";
  for (const key of [language, other]) {
    const value = field[key];
    if (typeof value === "string" && value !== "") return value;
  }
  const first = Object.values(field).find((value) => typeof value === "string" && value !== "");
  return typeof first === "string" ? first : "";
}

function libraryCategoryLabel(category: unknown, customLabel: unknown, language: string, t: Translate): string {
  const custom = localizedCatalogField(customLabel, language === "en" ? "en" : "zh-CN");
  if (custom.trim() !== "") return custom;
  if (typeof category !== "string") return "";
  const known = CATEGORY_LABELS[category.trim().toLowerCase()];
  return known === undefined ? category : t(known);
}

function workIsReadyOnMac(work: LibraryWork): boolean {
  return Object.values(editionsOf(work)).some(
    (edition) => isRecord(edition) && (edition["builtIn"] === true || edition["downloaded"] === true),
  );
}

function workCategory(work: LibraryWork): string {
  return typeof work.category === "string" ? work.category.trim() : "";
}

function matchesFreeLibraryWorkFilter(work: LibraryWork | null | undefined, filter: string): boolean {
  if (!work) return false;
  if (filter === "" || filter === "all") return true;
  if (filter === "ready") return workIsReadyOnMac(work);
  return workCategory(work) === filter;
}

export {
  defaultLibraryEditionLang,
  formatLibraryBytes,
  libraryCategoryLabel,
  localizedCatalogField,
  matchesFreeLibraryWorkFilter,
  normalizeLibraryEditionLang,
  selectedEditionLangForWork,
  splitLibraryEditionKey,
  workCategory,
  workIsReadyOnMac,
  type EditionLang,
  type LibraryCatalog,
  type LibraryEdition,
  type LibraryWork,
  type LocalizedText,
  type Translate,
};
