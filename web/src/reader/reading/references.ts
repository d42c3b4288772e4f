// The further-reference drawers of a judgment: the content it adopts,
// discusses or opposes, its shared declarations, grounds and sources,
// examples and supplementary declarations.

import { t, uiCount } from "../settings/i18n";
import { currentTree, expansionReadView, tree } from "./language/reading-language-content";
import { E, list, para, rec, str, type Rec } from "./language/reading-language-text";
import { cleanRows, emptyBlock, entryTitle, hasHandle, isInternalIdTitle, loadedEntry } from "./reading-pages-common";
import { drawer, incompleteNote, pill } from "./boundaries/boundaries-drawer";
import { sameId } from "./boundaries/boundaries-declared";

const USE_ROLES: Readonly<Record<string, string>> = {
  adopt: "作者声明采用",
  discuss: "作者声明讨论",
  oppose: "作者声明反对",
};
const TARGET_KINDS: Readonly<Record<string, string>> = {
  material: "关联材料",
  shared_declaration: "关联共有声明",
};
const IDENTITY_KEYS = ["asset_id", "asset_version", "judgment_version"] as const;

interface UseTarget {
  readonly kind: string;
  readonly id: string;
  readonly asset: Rec | null;
}

interface UseGroup {
  readonly key: string;
  readonly target: UseTarget;
  readonly usable: boolean;
  readonly uses: Rec[];
}

function termOf(value: unknown): string {
  return typeof value === "string" ? value : str(rec(value)["term"]);
}

function targetOf(use: Rec): UseTarget {
  const raw = rec(use["target"] ?? use["target_ref"]);
  const asset = raw["asset"];
  return { kind: str(raw["kind"]), id: str(raw["id"]), asset: asset === undefined || asset === null ? null : rec(asset) };
}

function isForeign(target: UseTarget, asset: Rec): boolean {
  if (target.asset === null) return false;
  const own = rec(rec(asset["data"])["asset"]);
  return IDENTITY_KEYS.some((key) => target.asset?.[key] !== own[key]);
}

/** Uses grouped by target; a target that cannot be used groups by its position. */
function groupUses(uses: readonly Rec[], asset: Rec): UseGroup[] {
  const groups = new Map<string, UseGroup>();
  uses.forEach((use, n) => {
    const target = targetOf(use);
    const usable = Object.hasOwn(TARGET_KINDS, target.kind) && target.id !== "";
    let key: string;
    if (!usable) key = `#${n + 1}`;
    else if (isForeign(target, asset)) key = [target.kind, target.id, ...IDENTITY_KEYS.map((k) => str(target.asset?.[k]))].join(":");
    else key = `${target.kind}:${target.id}`;
    const group = groups.get(key) ?? { key, target, usable, uses: [] };
    group.uses.push(use);
    groups.set(key, group);
  });
  return [...groups.values()];
}

function useRow(use: Rec): string {
  const role = termOf(use["role"]);
  const known = USE_ROLES[role];
  const label = known !== undefined ? t(known) : role === "" ? t("未识别的采用角色") : `${t("未识别的采用角色")} · ${role}`;
  const statement = str(use["statement"]);
  return (
    `<div class="judgment-content-use" data-content-use-role="${E(role)}"><span class="judgment-content-use-role">${E(label)}</span>` +
    (statement !== "" ? para(statement, "reading-value") : incompleteNote("本次读取未提供这条内容采用声明的完整原文。")) +
    (known === undefined ? incompleteNote("这条内容采用声明的角色尚未完整呈现。") : "") +
    `</div>`
  );
}

function matchingRow(j: Rec, target: UseTarget): Rec | undefined {
  const match = (row: Rec): boolean => {
    const rowTarget = rec(row["target"]);
    if (str(rowTarget["kind"]) !== "" && rowTarget["kind"] !== target.kind) return false;
    return sameId(str(row["id"]), target.id, target.kind) || sameId(str(rowTarget["id"]), target.id, target.kind);
  };
  const own = target.kind === "material" ? [...list(j["materials"]), ...list(j["materialsUnattributed"])] : list(j["sharedDeclarations"]);
  return own.map(rec).find(match) ?? list(j["expansions"]).map(rec).find(match);
}

function referenceInfo(target: UseTarget, foreign: boolean): string {
  const missing = t("当前读取未提供");
  const value = (v: unknown): string => (typeof v === "string" && v !== "" ? `<code>${E(v)}</code>` : E(missing));
  const rows: [string, string][] = [
    ["目标类型", value(target.kind)],
    ["目标标识", value(target.id)],
  ];
  if (foreign) {
    rows.push(["资产标识", value(target.asset?.["asset_id"])], ["资产版本", value(target.asset?.["asset_version"])], ["判断版本", value(target.asset?.["judgment_version"])]);
  }
  const facts = rows.map(([label, html]) => `<div class="reading-fact"><dt>${E(t(label))}</dt><dd>${html}</dd></div>`).join("");
  return `<details class="reading-disclosure reading-technical"><summary>${E(t("查看引用信息"))}</summary><dl class="reading-facts">${facts}</dl></details>`;
}

function targetBlock(j: Rec, group: UseGroup, position: number, asset: Rec): string {
  const { target } = group;
  const foreign = group.usable && isForeign(target, asset);
  let body: string;
  if (!group.usable) {
    body = incompleteNote("这条内容采用声明的目标尚未完整呈现。");
  } else if (foreign) {
    body = incompleteNote("这条声明引用另一资产或版本的内容，本次读取未提供其正文。");
  } else {
    const row = matchingRow(j, target);
    const entry = row === undefined ? {} : loadedEntry(row);
    const content = entry["content"] ?? row?.["content"];
    if (row !== undefined && content !== undefined && content !== null) {
      const named = [entry["term"], entry["title"], row["title"]].find((v) => typeof v === "string" && v !== "" && !isInternalIdTitle(v));
      const title = `${t(TARGET_KINDS[target.kind] as string)} · ${typeof named === "string" ? named : String(position)}`;
      body =
        `<details class="reading-disclosure" data-state-key="${E(`${str(j["id"])}:content-use:${group.key}`)}">` +
        `<summary>${E(title)}</summary>${currentTree(content)}</details>`;
    } else if (row !== undefined && hasHandle(row)) {
      const handle = row["expansionId"];
      body =
        `<button type="button" class="reading-read-button" data-expand="${E(handle)}">${E(t("读取关联内容"))}</button>` +
        `<div class="reading-expansion-receiver" data-expansion-content="${E(handle)}">${incompleteNote("关联内容正文尚未读取，当前呈现不完整。")}</div>`;
    } else {
      body = incompleteNote("本次读取未提供此关联内容的完整正文。");
    }
  }
  return `<div class="judgment-content-use-target">${body}${referenceInfo(target, foreign)}</div>`;
}

/** The content-use drawer, or nothing when the judgment declares no content uses. */
function contentUsesView(j: unknown, asset: unknown): string {
  const judgment = rec(j);
  const a = rec(asset);
  const raw = rec(rec(judgment["data"])["judgment"])["content_uses"];
  if (raw === undefined || raw === null || (Array.isArray(raw) && raw.length === 0)) return "";
  let body: string;
  let count = 0;
  if (!Array.isArray(raw)) {
    body = incompleteNote("本题的内容采用声明尚未完整呈现。");
  } else {
    const uses = raw.map(rec);
    count = uses.length;
    body = groupUses(uses, a)
      .map(
        (group, n) =>
          `<section class="judgment-content-use-group" data-content-use-target="${E(group.key)}">` +
          group.uses.map(useRow).join("") +
          targetBlock(judgment, group, n + 1, a) +
          `</section>`,
      )
      .join("");
  }
  return drawer({
    id: "content-uses",
    title: "本题的内容采用声明",
    description: "列出本条判断明确声明采用、讨论或反对的关联内容",
    meta: pill(uiCount(count)),
    body,
    stateKey: `${str(judgment["id"])}:content-uses`,
  });
}

function sharedDrawer(j: Rec, shown: ReadonlySet<string>): string {
  const rows = cleanRows(j["sharedDeclarations"]).filter((row) => !shown.has(str(row["id"])));
  if (rows.length === 0) return "";
  const body = rows
    .map(
      (row, n) =>
        `<article class="reading-current-entry" data-current-target="${E(`shared_declaration:${str(row["id"])}`)}">` +
        `<h4>${E(entryTitle("shared_declaration", row, n, rows.length))}</h4>${currentTree(loadedEntry(row)["content"] ?? row["content"])}</article>`,
    )
    .join("");
  return drawer({
    id: "shared",
    title: "本题适用的共有声明",
    description: "列出适用于本条判断的共有声明",
    meta: pill(String(rows.length)),
    body,
    stateKey: `${str(j["id"])}:shared`,
  });
}

function sourcesDrawer(j: Rec, shownStatements: ReadonlySet<string>): string {
  const parts: string[] = [];
  let parts_count = 0;
  const actors = list(rec(j["subject"])["actors"])
    .map((actor) => str(rec(actor)["name"]))
    .filter((name) => name !== "");
  const subjectStatement = str(rec(rec(rec(j["data"])["judgment"])["subject"])["statement"]);
  if (actors.length > 0 || subjectStatement !== "") {
    parts_count += 1;
    const names = actors.length > 0 ? `<ul class="reading-bullets">${actors.map((a) => `<li>${E(a)}</li>`).join("")}</ul>` : "";
    parts.push(`<section class="judgment-reference-part"><h3>${E(t("判断主体"))}</h3>${names}${para(subjectStatement, "reading-value")}</section>`);
  }
  const materials = cleanRows(j["materials"]).filter((m) => str(m["statement"]) !== "" && !shownStatements.has(str(m["statement"])));
  if (materials.length > 0) {
    parts_count += materials.length;
    const items = materials.map((m) => para(m["statement"], "reading-value")).join("");
    parts.push(`<section class="judgment-reference-part"><h3>${E(t("概念定义"))}</h3>${items}</section>`);
  }
  const sources = list(j["sources"]).map(rec);
  if (sources.length > 0) {
    const items = sources.map((s) => `<li>${s["identity"] === undefined || s["identity"] === null ? E(str(s["id"])) : tree(s["identity"])}</li>`).join("");
    parts.push(`<section class="judgment-reference-part"><h3>${E(t("引用来源"))}</h3><ul class="reading-bullets">${items}</ul></section>`);
  }
  if (parts.length === 0) return "";
  return drawer({
    id: "sources",
    title: "依据与来源",
    description: "列出本条判断的判断主体、概念定义与引用来源",
    meta: pill(String(sources.length > 0 ? sources.length : parts_count)),
    body: parts.join(""),
    stateKey: `${str(j["id"])}:sources`,
  });
}

function exampleCard(row: Rec): string {
  const title = typeof row["title"] === "string" && row["title"] !== "" && !isInternalIdTitle(row["title"]) ? row["title"] : str(row["id"]);
  const body = row["body"];
  const content = row["content"];
  let inner: string;
  if (body !== null && body !== undefined) inner = expansionReadView(body, "读取具体示例", { titleShown: title });
  else if (content !== null && content !== undefined) inner = currentTree(content);
  else if (hasHandle(row)) {
    inner =
      `<button type="button" class="reading-read-button" data-expand="${E(row["expansionId"])}">${E(t("读取具体示例"))}</button>` +
      `<div class="reading-expansion-receiver" data-expansion-content="${E(row["expansionId"])}"></div>`;
  } else inner = emptyBlock("本次读取未提供正文。");
  return `<article class="reading-current-entry reading-example-card" data-current-target="${E("example:" + str(row["id"]))}"><h4>${E(title)}</h4>${inner}</article>`;
}

function examplesDrawer(j: Rec): string {
  const rows = cleanRows(j["examples"]);
  if (rows.length === 0) return "";
  return drawer({
    id: "examples",
    title: "具体示例",
    description: "列出作者为本条判断给出的具体示例",
    meta: pill(String(rows.length)),
    body: rows.map(exampleCard).join(""),
    stateKey: `${str(j["id"])}:examples`,
  });
}

function extensionsDrawer(j: Rec): string {
  const rows = list(j["additional"])
    .map(rec)
    .filter((row) => row["label"] === "扩展声明原文");
  if (rows.length === 0) return "";
  return drawer({
    id: "extensions",
    title: "本题的补充声明",
    description: "保留文件为本条判断提供的扩展声明原文",
    meta: pill(String(rows.length)),
    body: rows.map((row) => `<section class="judgment-reference-part"><h3>${E(t("扩展声明原文"))}</h3>${tree(row["content"])}</section>`).join(""),
    stateKey: `${str(j["id"])}:extensions`,
  });
}

/** The further-reference drawers after their group label, or nothing. */
function furtherReferences(j: Rec, asset: Rec, sharedShown: ReadonlySet<string>, shownStatements: ReadonlySet<string>): string {
  const drawers = [contentUsesView(j, asset), sharedDrawer(j, sharedShown), sourcesDrawer(j, shownStatements), examplesDrawer(j), extensionsDrawer(j)].join("");
  if (drawers === "") return "";
  return `<p class="judgment-drawer-group-label">${E(t("延伸参考"))}</p>${drawers}`;
}

export { contentUsesView, furtherReferences };
