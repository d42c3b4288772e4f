// The interface-language lookup. Interface strings are written in Chinese
// where they are used and pass through `t`, which answers the English text in
// English and a plainer wording for some terms in Chinese. Authored document
// text never passes through here.

import { EN, dictionarySize } from "./i18n-en";
import { ZH_PLAIN } from "./i18n-plain";
import { ASCII_METHOD_ROLES, ROLE_NAMES } from "./method-roles";
import { getSessionSettings, onSettingsChange, type Language } from "./settings";
import { label as termLabel, methodLabel as termMethodLabel, stateLabel as termStateLabel } from "../view-model/labels";

type Values = Readonly<Record<string, unknown>>;

interface Tables {
  en: Readonly<Record<string, string>>;
  plain: Readonly<Record<string, string>>;
}

// The display-term functions of the view-model helpers, in Chinese.
interface DisplayTerms {
  label(value: unknown): string;
  stateLabel(value: unknown): string;
  methodLabel(value: unknown): string;
}

const UNITS: Readonly<Record<string, readonly [string, string, string]>> = Object.freeze({
  item: ["项", "item", "items"],
  question: ["个问题", "question", "questions"],
  match: ["个匹配问题", "matching question", "matching questions"],
  matchCount: ["个匹配", "match", "matches"],
  source: ["个来源", "source", "sources"],
  citation: ["条引用关系", "citation relation", "citation relations"],
  relation: ["条关联", "relation", "relations"],
});

const PAGE_LABELS: ReadonlyArray<readonly [string, string]> = [
  ["overview", "概述"],
  ["view", "视图"],
  ["kernel", "内核"],
  ["boundary", "边界"],
  ["experience", "示例"],
  ["file", "文件"],
];

// A placeholder is `{name}`, or `{name:one|other}` for the word that agrees
// with a count: it renders `one` when the value is a singular quantity in
// English and `other` for anything else, a missing value or text included. The
// number itself is written separately, as in "{count} {count:reason|reasons}".
const PLACEHOLDER = /\{([A-Za-z0-9_]+)(?::([^{}|]*)\|([^{}|]*))?\}/g;
const DIAGNOSTIC = /^([\s\S]*)（诊断代码：([\s\S]*)）$/;
const ROLE_NAME_SET = new Set(ROLE_NAMES);
const DECIMAL = /^[+-]?\d+(?:\.(\d+))?$/;

// English plural rules by the number of fraction digits shown: "1.0" is not
// singular though it equals one.
const pluralRules = new Map<number, Intl.PluralRules>();

function pluralCategory(value: unknown): Intl.LDMLPluralRule {
  let number: number;
  let fractionDigits = 0;
  if (typeof value === "number" || typeof value === "bigint") {
    number = Number(value);
  } else {
    const decimal = typeof value === "string" ? DECIMAL.exec(value.trim()) : null;
    if (decimal === null) return "other";
    number = Number(decimal[0]);
    fractionDigits = decimal[1]?.length ?? 0;
  }
  if (!Number.isFinite(number)) return "other";
  let rules = pluralRules.get(fractionDigits);
  if (rules === undefined) {
    rules = new Intl.PluralRules("en", { minimumFractionDigits: fractionDigits, maximumFractionDigits: 20 });
    pluralRules.set(fractionDigits, rules);
  }
  return rules.select(number);
}

// Fills the placeholders of a text. With `escape`, the text around them and
// every value and word put in are passed through it (markup from a template).
function fill(text: string, values: Values | undefined, escape: (text: string) => string = String): string {
  let filled = "";
  let end = 0;
  for (const match of text.matchAll(PLACEHOLDER)) {
    const [whole, name = "", one, other] = match;
    const given = values !== undefined && Object.hasOwn(values, name);
    const value = given ? values[name] : undefined;
    let put: string;
    if (one === undefined || other === undefined) put = given ? String(value) : whole;
    else put = given && pluralCategory(value) === "one" ? one : other;
    filled += escape(text.slice(end, match.index)) + escape(put);
    end = match.index + whole.length;
  }
  return filled + escape(text.slice(end));
}

function createTranslator(language: () => Language, tables: Tables = { en: EN, plain: ZH_PLAIN }) {
  function t(source: string, values?: Values, escape?: (text: string) => string): string {
    const table = language() === "en" ? tables.en : tables.plain;
    const text = typeof source === "string" && Object.hasOwn(table, source) ? (table[source] as string) : source;
    return fill(String(text), values, escape);
  }

  function uiCount(count: number, kind = "item"): string {
    const unit = UNITS[kind] ?? (UNITS.item as readonly [string, string, string]);
    if (language() !== "en") return `${count} ${unit[0]}`;
    return `${count} ${count === 1 ? unit[1] : unit[2]}`;
  }

  function questionListStatus(total: number, matched: number = total, filtering = false): string {
    const questions = uiCount(total, "question");
    return filtering
      ? t("找到 {matches}，共 {questions}", { matches: uiCount(matched, "match"), questions })
      : t("共 {questions}", { questions });
  }

  function roleLabel<T>(value: T): T | string {
    if (typeof value !== "string") return value;
    if (Object.hasOwn(ASCII_METHOD_ROLES, value)) return t(ASCII_METHOD_ROLES[value] as string);
    return ROLE_NAME_SET.has(value) ? t(value) : value;
  }

  function pageLabel(page: string): string {
    const entry = PAGE_LABELS.find(([id]) => id === page);
    return entry ? t(entry[1]) : page;
  }

  // A failure message may end in a diagnostic code in full-width brackets: the
  // lead is looked up and the code kept as it stands.
  function localizeMessage(message: unknown): string {
    if (typeof message !== "string" || message === "") return "";
    const match = DIAGNOSTIC.exec(message);
    if (!match) return t(message);
    const [, lead = "", code = ""] = match;
    return localizeLead(lead) + t("（诊断代码：{code}）", { code });
  }

  // A failure of several codes joins their messages with a blank; each
  // message is looked up on its own when the whole is not an entry.
  function localizeLead(lead: string): string {
    const table = language() === "en" ? tables.en : tables.plain;
    if (Object.hasOwn(table, lead)) return t(lead);
    const parts = lead.split(/(?<=[。！？]) /);
    return parts.length > 1 && parts.every((part) => Object.hasOwn(tables.en, part)) ? parts.map((part) => t(part)).join(" ") : t(lead);
  }

  function localizeTerms(terms: DisplayTerms): DisplayTerms {
    return Object.freeze({
      label: (value: unknown) => t(terms.label(value)),
      stateLabel: (value: unknown) => t(terms.stateLabel(value)),
      methodLabel: (value: unknown) => t(terms.methodLabel(value)),
    });
  }

  // The asset pages with their labels in the current language.
  const pages = Object.freeze(
    PAGE_LABELS.map(([id, source]) =>
      Object.freeze({
        id,
        source,
        get label() {
          return t(source);
        },
      }),
    ),
  );

  const terms = localizeTerms({ label: termLabel, stateLabel: termStateLabel, methodLabel: termMethodLabel });

  return Object.freeze({
    t,
    getLanguage: language,
    label: terms.label,
    stateLabel: terms.stateLabel,
    methodLabel: terms.methodLabel,
    uiCount,
    questionListStatus,
    roleLabel,
    pageLabel,
    localizeMessage,
    localizeTerms,
    pages,
  });
}

type Translator = ReturnType<typeof createTranslator>;

// The page's translator follows the settings: the session copy at start, then
// every announcement.
let announced: Language | null = null;
onSettingsChange((settings) => {
  announced = settings.language;
});

const translator = createTranslator(() => announced ?? getSessionSettings().language);
const {
  t,
  getLanguage,
  label,
  stateLabel,
  methodLabel,
  uiCount,   questionListStatus,
  roleLabel,
  pageLabel,
  localizeMessage,
  localizeTerms,
  pages,
} = translator;

export {
  createTranslator,
  translator,
  t,
  getLanguage,
  label,
  stateLabel,
  methodLabel,
  uiCount,
  questionListStatus,
  roleLabel,
  pageLabel,
  localizeMessage,
  localizeTerms,
  pages,
  EN,
  ZH_PLAIN,
  ASCII_METHOD_ROLES,
  dictionarySize,
  type Translator,
  type DisplayTerms,
  type Values,
};
