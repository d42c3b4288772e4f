// Structure sections of the atlas: the document's reading sections when it
// declares at least two, else parent groups, else equal slices named after
// the document's organisation aspects.

import type { AtlasChapter, AtlasLink, AtlasRow } from "./atlas-model-types";
import { t } from "../settings/i18n";

type Json = Record<string, unknown>;

const READING_SECTIONS_ID = "extension:reading-sections";
const READING_SECTIONS_DEFINITION = "velm.reading-sections/1";
const ORGANIZATION_ID = "material:common-organization";

// Leading enumerators removed from section titles.
const ENUMERATORS: readonly RegExp[] = [
  /^第[零〇一二三四五六七八九十百千0-9]+[部分章节篇]\s*/u,
  /^[零〇一二三四五六七八九十百千]+[、.·]\s*/u,
  /^[IVXLCDM]+\.\s*/u,
  /^Part\s*[0-9]+\s*[·:-]\s*/iu,
];

function isRecord(value: unknown): value is Json {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function rec(value: unknown): Json {
  return isRecord(value) ? value : {};
}

function list(value: unknown): unknown[] {
  return Array.isArray(value) ? value : [];
}

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

/** A section title without its enumerator or dash tail, shortened when long. */
function cleanSectionTitle(raw: string): string {
  let title = raw.trim();
  for (const pattern of ENUMERATORS) title = title.replace(pattern, "");
  title = (title.split(/[—–]/u)[0] ?? "").trim();
  if (title === "") title = raw;
  const chars = [...title];
  return chars.length > 36 ? `${chars.slice(0, 33).join("")}...` : title;
}

/** The entry data of a material row: its read body, else its data, else the row. */
function entryData(row: Json): Json {
  const body = rec(rec(row.body).data);
  if (isRecord(body.data)) return body.data;
  for (const key of ["materials", "material", "sharedDeclarations", "nodes"]) {
    const first = list(body[key])[0];
    if (isRecord(first)) return first;
  }
  if (Object.keys(body).length > 0) return body;
  if (isRecord(row.data)) return row.data;
  return row;
}

function declaredSections(asset: Json, whole: Json): unknown[] {
  const declaration = rec(rec(asset.data).assetDeclaration);
  const extensions = [...list(declaration.extensions), ...list(rec(whole.data).extensions)];
  for (const item of extensions) {
    const ext = rec(item);
    if (ext.id === READING_SECTIONS_ID || ext.definition === READING_SECTIONS_DEFINITION) {
      const sections = rec(ext.value).sections ?? ext.sections;
      if (Array.isArray(sections)) return sections;
    }
  }
  for (const candidate of [asset.sections, declaration.sections, whole.sections]) if (Array.isArray(candidate) && candidate.length > 0) return candidate;
  return [];
}

function readingSections(asset: Json, whole: Json, positions: ReadonlyMap<string, number>): Array<{ title: string; members: number[] }> {
  const resolved: Array<{ title: string; members: number[] }> = [];
  for (const item of declaredSections(asset, whole)) {
    const section = rec(item);
    const ids = list(section.judgment_ids ?? section.judgmentIds);
    const members = [...new Set(ids.map((id) => positions.get(text(id)) ?? 0).filter((p) => p > 0))].sort((a, b) => a - b);
    if (members.length > 0) resolved.push({ title: text(section.title), members });
  }
  return resolved;
}

/** The organisation aspects named by the document's common organisation entry. */
function organizationAspects(whole: Json): string[] {
  const entries = [...list(whole.materialEntries), ...list(whole.assetMaterials)].filter(isRecord);
  const byId = entries.find((e) => e.id === ORGANIZATION_ID || e.entryId === ORGANIZATION_ID || entryData(e).id === ORGANIZATION_ID);
  const chosen =
    byId ??
    entries.find((e) => {
      const data = entryData(e);
      const statement = text(data.statement);
      return (data.entry_kind ?? data.kind ?? e.entryKind) === "foundation" && /[;；]/u.test(statement) && /[:：]/u.test(statement);
    });
  if (!chosen) return [];
  const statement = text(entryData(chosen).statement);
  const sentence = statement.split(/[。.]/u)[0] ?? "";
  const colon = sentence.search(/[:：]/u);
  if (colon < 0) return [];
  const clauses = sentence
    .slice(colon + 1)
    .split(/[;；]/u)
    .map((c) => c.trim().replace(/^(?:and|与|及)\s+/u, "").trim())
    .filter((c) => c !== "");
  if (clauses.length < 2) return [];
  return clauses.map((clause) => {
    const cut = clause.replace(/(?:解释|阐明)[\s\S]*$/u, "").replace(/\s*explains[\s\S]*$/u, "").trim();
    const result = cut === "" ? clause : cut;
    const chars = [...result];
    return chars.length > 44 ? `${chars.slice(0, 41).join("")}...` : result;
  });
}

function atlasChapters(asset: Json, whole: Json, rows: AtlasRow[], parentLinks: readonly AtlasLink[]): AtlasChapter[] {
  const n = rows.length;
  const positions = new Map<string, number>();
  for (const row of rows) if (!positions.has(row.id)) positions.set(row.id, row.idx);

  const sections = readingSections(asset, whole, positions);
  if (sections.length >= 2) {
    return sections.map((section, i) => {
      const id = i + 1;
      for (const p of section.members) (rows[p - 1] as AtlasRow).ch = id;
      const title = section.title.trim() === "" ? t("结构段落 {num}", { num: id }) : cleanSectionTitle(section.title);
      return { id, start: section.members[0] as number, end: section.members[section.members.length - 1] as number, title };
    });
  }

  if (parentLinks.length > 0) {
    const parentOf = new Map(parentLinks.map((l) => [l.toIdx, l.fromIdx]));
    const groups = new Map<number, number[]>();
    for (const row of rows) {
      let root = row.idx;
      const visited = new Set<number>([root]);
      for (let up = parentOf.get(root); up !== undefined && !visited.has(up); up = parentOf.get(root)) {
        visited.add(up);
        root = up;
      }
      const members = groups.get(root) ?? [];
      members.push(row.idx);
      groups.set(root, members);
    }
    return [...groups.values()].map((members, i) => {
      const id = i + 1;
      for (const p of members) (rows[p - 1] as AtlasRow).ch = id;
      return { id, start: Math.min(...members), end: Math.max(...members), title: t("层级群组 {num}", { num: id }) };
    });
  }

  const aspects = organizationAspects(whole);
  const useAspects = aspects.length >= 2 && aspects.length <= n;
  const k = useAspects ? aspects.length : n === 0 ? 1 : Math.min(8, Math.max(1, Math.ceil(n / 9)));
  const chapters: AtlasChapter[] = [];
  for (let i = 0; i < k; i += 1) {
    const start = Math.floor((i * n) / k) + 1;
    const end = Math.floor(((i + 1) * n) / k);
    for (let p = start; p <= end; p += 1) (rows[p - 1] as AtlasRow).ch = i + 1;
    chapters.push({ id: i + 1, start, end, title: useAspects ? (aspects[i] as string) : t("主题段落 {num}", { num: i + 1 }) });
  }
  return chapters;
}

export { atlasChapters, cleanSectionTitle, organizationAspects, entryData };
