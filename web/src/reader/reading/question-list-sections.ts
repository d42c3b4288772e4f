// Section headers of the question list and the section title of a question.
// Headers come from the first source that yields any: declared reading
// sections, group fields of the catalog, or the aspects of the document's
// common-organisation material.

import { list, rec, str, type Rec } from "./language/reading-language-text";

interface SectionHeader {
  /** 1-based number of the section. */
  readonly number: number;
  readonly title: string;
  readonly range: string;
}

interface DeclaredSection {
  readonly start: number;
  readonly title: string;
}

const SECTIONS_EXTENSION_ID = "extension:reading-sections";
const SECTIONS_DEFINITION = "velm.reading-sections/1";
const ORGANISATION_ID = "material:common-organization";
const ANCHORS: readonly string[] = [
  "judgment:origins",
  "judgment:asset-quality",
  "judgment:formation-path",
  "judgment:skills-and-documents",
  "judgment:reader",
];
const SCALAR_KINDS = new Set(["text", "number", "boolean", "null"]);

function catalogOf(asset: unknown): Rec[] {
  return list(rec(asset)["catalog"]).map(rec).filter((entry) => typeof entry["id"] === "string");
}

function declarationOf(asset: unknown): Rec {
  return rec(rec(rec(asset)["data"])["assetDeclaration"]);
}

/** A value in the semantic value form turned back into plain data. */
function unwrapSemantic(value: unknown): unknown {
  const node = rec(value);
  const kind = node["kind"];
  if (typeof kind !== "string") return value;
  if (SCALAR_KINDS.has(kind)) return node["value"];
  if (kind === "list") return list(node["items"]).map(unwrapSemantic);
  if (kind === "record") {
    const out: Rec = {};
    for (const field of list(node["fields"]).map(rec)) {
      if (typeof field["name"] === "string") out[field["name"]] = unwrapSemantic(field["value"]);
    }
    return out;
  }
  return value;
}

function findExtension(extensions: unknown): Rec | null {
  const entries = Array.isArray(extensions) ? extensions.map(rec) : Object.values(rec(extensions)).map(rec);
  return entries.find((e) => e["id"] === SECTIONS_EXTENSION_ID || e["definition"] === SECTIONS_DEFINITION) ?? null;
}

function sectionList(asset: unknown): Rec[] {
  const a = rec(asset);
  const declaration = declarationOf(asset);
  const extension = findExtension(a["extensions"]) ?? findExtension(declaration["extensions"]);
  const value = rec(extension ? unwrapSemantic(extension["value"]) : null);
  for (const candidate of [value["sections"], a["sections"], declaration["sections"]]) {
    if (Array.isArray(candidate) && candidate.length > 0) return candidate.map(rec);
  }
  return [];
}

function positionOf(catalog: readonly Rec[], id: unknown): number {
  return typeof id === "string" ? catalog.findIndex((entry) => entry["id"] === id) : -1;
}

function sectionStart(section: Rec, catalog: readonly Rec[]): number {
  const index = section["startIndex"];
  if (typeof index === "number") return Number.isInteger(index) ? index : -1;
  const candidates = [
    section["startJudgmentId"],
    section["start_judgment_ref"],
    list(section["judgmentIds"])[0],
    list(section["judgment_ids"])[0],
    list(section["judgment_refs"])[0],
  ];
  const first = candidates.find((c) => c !== undefined && c !== null);
  return positionOf(catalog, first);
}

/** Declared sections by start position; the first section claiming a position wins. */
function declaredSections(asset: unknown): Map<number, SectionHeader> {
  const catalog = catalogOf(asset);
  const headers = new Map<number, SectionHeader>();
  sectionList(asset).forEach((section, i) => {
    const title = str(section["title"]).trim();
    if (title === "") return;
    const start = sectionStart(section, catalog);
    if (start < 0 || start >= catalog.length || headers.has(start)) return;
    headers.set(start, { number: i + 1, title: str(section["title"]), range: str(section["range"]).trim() });
  });
  return headers;
}

function groupOf(entry: Rec): string {
  for (const key of ["section", "group", "sectionTitle"]) {
    const value = entry[key];
    if (typeof value === "string" && value.trim() !== "") return value;
  }
  return "";
}

function groupHeaders(catalog: readonly Rec[]): Map<number, SectionHeader> {
  const headers = new Map<number, SectionHeader>();
  let previous = "";
  catalog.forEach((entry, index) => {
    const group = groupOf(entry);
    if (group === "" || group === previous) return;
    previous = group;
    headers.set(index, { number: headers.size + 1, title: group, range: "" });
  });
  return headers;
}

function entryOf(value: unknown): Rec {
  const entry = rec(rec(value)["body"])["assetEntry"];
  return typeof entry === "object" && entry !== null ? rec(entry) : rec(value);
}

function organisationStatement(judgment: unknown, whole: unknown): string | null {
  const j = rec(judgment);
  const pool = [...list(j["materials"]), ...list(j["materialsUnattributed"]), ...list(rec(whole)["materialEntries"])];
  for (const value of pool) {
    const entry = entryOf(value);
    const id = entry["id"] ?? rec(value)["id"];
    if (id === ORGANISATION_ID && typeof entry["statement"] === "string") return entry["statement"];
  }
  return null;
}

/** The aspects a common-organisation statement lists, in Chinese or English wording. */
function organisationAspects(statement: string): string[] {
  const chinese = /五个相连方面[：:]([^。]*)/.exec(statement);
  if (chinese) {
    return (chinese[1] ?? "")
      .split(/[；、]/)
      .map((part) => part.split("解释")[0]?.trim() ?? "")
      .filter((part) => part !== "");
  }
  const english = /five (?:inter)?connected aspects[^:]*:([^.]*)/i.exec(statement);
  if (english) {
    return (english[1] ?? "")
      .split(/[;,]\s*(?:and\s+)?/)
      .map((part) => part.replace(/^and\s+/, "").split(" explains")[0]?.trim() ?? "")
      .filter((part) => part !== "");
  }
  return [];
}

function organisationHeaders(catalog: readonly Rec[], judgment: unknown, whole: unknown): Map<number, SectionHeader> {
  const headers = new Map<number, SectionHeader>();
  const statement = organisationStatement(judgment, whole);
  const aspects = statement === null ? [] : organisationAspects(statement);
  if (aspects.length < 2) return headers;
  const anchors = ANCHORS.map((id) => positionOf(catalog, id));
  if (aspects.length === ANCHORS.length && anchors.every((p) => p >= 0)) {
    aspects.forEach((title, k) => headers.set(anchors[k] as number, { number: k + 1, title, range: "" }));
    return headers;
  }
  if (catalog.length < aspects.length * 2) return headers;
  aspects.forEach((title, k) => {
    const position = Math.floor((k * catalog.length) / aspects.length);
    if (!headers.has(position)) headers.set(position, { number: k + 1, title, range: "" });
  });
  return headers;
}

/** Headers by catalog position for the question list. */
function sectionHeaders(asset: unknown, judgment: unknown = null, whole: unknown = null): Map<number, SectionHeader> {
  const catalog = catalogOf(asset);
  if (catalog.length < 2) return new Map();
  const declared = declaredSections(asset);
  if (declared.size > 0) return declared;
  const groups = groupHeaders(catalog);
  if (groups.size > 0) return groups;
  if (catalog.some((entry) => entry["parentRef"] !== undefined && entry["parentRef"] !== null)) return new Map();
  return organisationHeaders(catalog, judgment, whole);
}

/** The full section title of the question at a catalog position, or null. */
function sectionTitleAt(asset: unknown, index: number): string | null {
  let title: string | null = null;
  for (const [start, header] of [...declaredSections(asset)].sort((a, b) => a[0] - b[0])) {
    if (start <= index) title = header.title;
  }
  if (title !== null) return title;
  const entry = catalogOf(asset)[index];
  const group = entry ? groupOf(entry) : "";
  return group === "" ? null : group;
}

const ORDINALS: readonly RegExp[] = [
  /^第[零〇一二三四五六七八九十百千两]+(?:部分|章|节|篇)\s*/,
  /^[零〇一二三四五六七八九十百千两]+[、.．·]\s*/,
  /^[IVXLCDM]+\.\s*/i,
  /^\d+[.、·]\s*/,
];

/** A section title shown compactly: without its ordinal and cut at a colon or dash when long. */
function compactSectionTitle(title: string): { text: string; full: string | null } {
  let text = title.trim();
  for (const ordinal of ORDINALS) {
    const stripped = text.replace(ordinal, "");
    if (stripped !== text) {
      text = stripped;
      break;
    }
  }
  const chars = [...text];
  if (chars.length <= 24) return { text, full: null };
  const cut = chars.findIndex((c) => c === "：" || c === ":" || c === "—");
  if (cut >= 4) return { text: chars.slice(0, cut).join(""), full: title };
  return { text, full: null };
}

/** Nesting depth of each question: parents followed at most three levels. */
function questionDepths(catalog: readonly Rec[]): Map<string, number> {
  const byId = new Map(catalog.map((entry) => [str(entry["id"]), entry]));
  const depths = new Map<string, number>();
  for (const entry of catalog) {
    const id = str(entry["id"]);
    const seen = new Set([id]);
    let depth = 0;
    let parent = entry["parentRef"];
    while (depth < 3 && typeof parent === "string" && byId.has(parent) && !seen.has(parent)) {
      seen.add(parent);
      depth += 1;
      parent = byId.get(parent)?.["parentRef"];
    }
    depths.set(id, depth);
  }
  return depths;
}

export { sectionHeaders, sectionTitleAt, compactSectionTitle, questionDepths, organisationAspects, unwrapSemantic, catalogOf };
export type { SectionHeader };
