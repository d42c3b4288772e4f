// Which strings of a reading view are authored prose. Collection and overlay
// share one walk, so a translation map can never reach a structural value
// (identifiers, codes, references, labels that renderers match on).

const CJK = /[\u4e00-\u9fff]/;

const DISPLAY_FIELDS = new Set(
  "text title summary question focus statement statements description keywords aliases distinctions definition meaning prompt criterion context application condition purpose note claims".split(
    " ",
  ),
);
const FIXED_FIELDS = new Set(
  "label key kind state states status code codes term role roles type effect operator direction profile line source identifier entry statement_origin statement_source title_origin coordinates digests receipt tuple file target owner anchor origin applies_to activation bindings index_data".split(
    " ",
  ),
);
const FIXED_SUBTREES = new Set(
  "states coordinates digests receipt tuple file target owner anchor origin applies_to activation bindings index_data".split(" "),
);
const IDENTITY_NAMES = "id ids uid uids ref refs digest digests version versions uri url path code codes".split(" ");
const FIXED_ROW_SUFFIXES = ["标识", "引用", "摘要", "版本", "媒体类型", "文件条目", "容器成员"];
const FIXED_ROW_NAMES = new Set(
  "类别 材料类别 判断形态 回答类型 方法 操作 作用 声明作用 参与议题 状态 关键性 数据类型".split(" "),
);

type Rec = Record<string, unknown>;

function isRecord(value: unknown): value is Rec {
  return typeof value === "object" && value !== null && !Array.isArray(value) && !ArrayBuffer.isView(value) && !(value instanceof ArrayBuffer);
}

function fieldName(name: string): string {
  return name.replace(/[A-Z]/g, (c) => `_${c.toLowerCase()}`);
}

function isIdentity(name: string): boolean {
  return IDENTITY_NAMES.some((id) => name === id || name.endsWith(`_${id}`));
}

const isFixed = (name: string): boolean => FIXED_FIELDS.has(name) || isIdentity(name);

function keptUntouched(name: string, value: unknown): boolean {
  if (FIXED_SUBTREES.has(name) || isIdentity(name)) return true;
  if (!FIXED_FIELDS.has(name)) return false;
  if (value === null || typeof value !== "object") return true;
  return Array.isArray(value) && value.every((v) => v === null || typeof v !== "object");
}

function isFixedRow(row: Rec): boolean {
  const value = isRecord(row.value) ? row.value : {};
  if (value.source === "public.semantic-value" || value.kind === "record" || value.kind === "fields") return false;
  const raw = typeof row.key === "string" ? row.key : typeof row.label === "string" ? row.label : "";
  if (raw === "") return false;
  const name = fieldName(raw);
  return isFixed(name) || FIXED_ROW_SUFFIXES.some((suffix) => raw.endsWith(suffix)) || FIXED_ROW_NAMES.has(raw);
}

function isProse(name: string, owner: Rec): boolean {
  if (name === "term") return owner.kind === "definition";
  if (isFixed(name)) return false;
  if (name === "value") return owner.kind === "text" || owner.kind === "worldview" || owner.kind === "value_order" || owner.state === "provided";
  if (name === "title") {
    if (owner.titleOrigin === "asset_id" || owner.titleOrigin === "selected-filename") return false;
    if (owner.title === owner.id) return false;
    if (isRecord(owner.target) && owner.title === owner.target.id) return false;
  }
  return DISPLAY_FIELDS.has(name);
}

/** Walks a view; `visit` answers the replacement of a prose string. */
function walk(value: unknown, prose: boolean, visit: (text: string) => string): unknown {
  if (typeof value === "string") return prose ? visit(value) : value;
  if (Array.isArray(value)) return value.map((item) => walk(item, prose, visit));
  if (!isRecord(value)) return value;
  const out: Rec = {};
  const fixedRow = isFixedRow(value);
  for (const [key, child] of Object.entries(value)) {
    const name = fieldName(key);
    const definitionTerm = name === "term" && value.kind === "definition";
    if ((name === "value" && fixedRow) || (keptUntouched(name, child) && !definitionTerm)) out[key] = child;
    else out[key] = walk(child, isProse(name, value), visit);
  }
  return out;
}

function translationKey(assetId: unknown, version: unknown, targetLang: unknown): string {
  const v = typeof version === "string" && version !== "" ? version : "0";
  return `${String(assetId ?? "")}@${v}:${String(targetLang ?? "")}`;
}

function collectStrings(view: unknown, into: Set<string> = new Set()): Set<string> {
  walk(view, false, (text) => {
    if (CJK.test(text)) into.add(text);
    return text;
  });
  return into;
}

function applyOverlay<T>(view: T, map: unknown): T {
  if (!isRecord(map)) return view;
  return walk(view, false, (text) => {
    const replacement = Object.hasOwn(map, text) ? map[text] : undefined;
    return typeof replacement === "string" && replacement.trim() !== "" ? replacement : text;
  }) as T;
}

export { applyOverlay, collectStrings, translationKey };
