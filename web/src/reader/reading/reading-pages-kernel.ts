// The kernel page: the shared question and purpose, shared declarations,
// foundations and concepts, dependencies and relations between questions.

import { catalogIndex, questionLink, refId, relationCardView } from "./language/reading-language-cards";
import { E, list, rec, str, type Rec } from "./language/reading-language-text";
import { t } from "../settings/i18n";
import {
  appliesToAsset,
  cardGrid,
  cleanRows,
  currentTarget,
  entryBlock,
  entryKind,
  globalReading,
  isRead,
  renderSections,
  tx,
  type Section,
} from "./reading-pages-common";

function judgmentRef(asset: Rec, ref: unknown): string {
  const index = catalogIndex(asset, ref);
  const entry = list(asset["catalog"]).map(rec).filter((e) => typeof e["id"] === "string")[index];
  if (entry !== undefined) return questionLink(str(entry["id"]), E(str(entry["question"]) || str(entry["id"])));
  if (refId(ref) !== "") return `<code>${E(refId(ref))}</code>`;
  return tx("本次读取未提供议题名称");
}

function dependencyLine(asset: Rec, row: Rec): string {
  const data = rec(row["data"]);
  const producer = rec(data["producer"]);
  let from: string;
  if (producer["judgment_ref"] !== undefined) from = judgmentRef(asset, producer["judgment_ref"]);
  else if (refId(producer["source_ref"]) !== "") from = `<code>${E(refId(producer["source_ref"]))}</code>`;
  else from = tx("来源依赖");
  const to = judgmentRef(asset, data["consumer_judgment_ref"]);
  const purpose = typeof data["purpose"] === "string" && data["purpose"] !== "" ? `<p class="reading-value">${E(data["purpose"])}</p>` : "";
  return (
    `<li class="reading-dependency" data-current-target="${E(currentTarget("dependency", row))}">` +
    `<span class="reading-dependency-line"><span>${from}</span> <span aria-hidden="true">→</span> <span>${to}</span></span>${purpose}</li>`
  );
}

function dependenciesSection(asset: Rec, whole: Rec): Section | null {
  const rows = cleanRows(whole["dependencies"]);
  if (rows.length === 0) return null;
  const groups: ReadonlyArray<readonly [string, string, (value: unknown) => boolean]> = [
    ["required", "必要依赖", (v) => v === true],
    ["optional", "按需依赖", (v) => v === false],
    ["unspecified", "本次读取未提供依赖性质", (v) => typeof v !== "boolean"],
  ];
  const body = groups
    .map(([kind, title, test]) => {
      const members = rows.filter((row) => test(rec(row["data"])["required"]));
      if (members.length === 0) return "";
      return (
        `<div class="reading-dependency-group" data-dependency-kind="${kind}"><h4>${tx(title)} · ${members.length}</h4>` +
        `<ul class="reading-dependency-list">${members.map((row) => dependencyLine(asset, row)).join("")}</ul></div>`
      );
    })
    .join("");
  const disclosure =
    `<details class="reading-disclosure" data-state-key="asset:dependencies">` +
    `<summary>${tx("查看全部")} ${rows.length}</summary>${body}</details>`;
  return { id: "dependencies", title: "议题之间的依赖", count: rows.length, body: disclosure };
}

function relationsSection(asset: Rec, whole: Rec): Section | null {
  const rows = cleanRows(whole["relations"]);
  if (rows.length === 0) return null;
  const grid = `<div class="reading-relations-grid">${rows.map((row) => relationCardView(row, asset)).join("")}</div>`;
  const disclosure =
    `<details class="reading-disclosure" data-state-key="asset:relations">` +
    `<summary>${tx("议题关系")} · ${rows.length}</summary>${grid}</details>`;
  return { id: "relations", title: "议题关系", count: rows.length, body: disclosure };
}

function materialNote(): string {
  const link = (text: string) => `<a href="#page=file" data-page="file">${E(text)}</a>`;
  // The sentence is escaped first and the link, already markup, put in after.
  const body = E(t("另有尚未展开的材料，其定义及适用范围可在{link}中查看。")).replace("{link}", link(t("文件的材料目录")));
  return `<p class="reading-note reading-editorial-note">${body}</p>`;
}

function foundationSection(asset: Rec): Section {
  const d = rec(asset["declarations"]);
  const purpose = rec(rec(rec(asset["data"])["assetDeclaration"])["kernel"])["purpose"];
  const p = rec(purpose);
  let body = `<div class="reading-hero-question">${globalReading(d["highestQuestion"])}</div>`;
  if (p["kind"] === "authored" && typeof p["statement"] === "string" && p["statement"] !== asset["summary"]) {
    body += `<div class="reading-hero-purpose"><h4>${tx("共同用途")}</h4><p class="reading-value">${E(p["statement"])}</p></div>`;
  }
  return { id: "foundations", title: "共同的问题", className: "reading-section-hero", body };
}

function targetKey(row: Rec): string {
  return currentTarget(str(row["kind"]), row);
}

function kernelPage(asset: Rec, whole: Rec): string {
  const d = rec(asset["declarations"]);
  const shared = cleanRows(whole["sharedDeclarations"]);
  const sharedAsset = shared.filter((row) => appliesToAsset(row) && entryKind(row) !== "role");
  const sharedUnread = shared.filter((row) => !isRead(row));
  const materials = cleanRows(whole["materialEntries"], whole["materials"], whole["assetMaterials"], whole["definitions"]);
  const assetMaterials = materials.filter(appliesToAsset);
  const basis = assetMaterials.filter((row) => ["foundation", "premise"].includes(entryKind(row)));
  const concepts = assetMaterials.filter((row) => entryKind(row) === "definition");
  const shown = new Set([...basis, ...concepts].map(targetKey));
  const basisIndex = cleanRows(whole["foundationEntries"]).filter((row) => !shown.has(targetKey(row)));
  const cohesion = rec(d["cohesion"]);

  const before: (Section | null)[] = [
    foundationSection(asset),
    sharedAsset.length > 0 ? { id: "shared", title: "共同认识与取舍", count: sharedAsset.length, body: cardGrid("shared_declaration", sharedAsset) } : null,
    sharedUnread.length > 0
      ? {
          id: "shared-index",
          title: "共享声明",
          count: sharedUnread.length,
          body: `<p class="reading-note">${tx("展开后可查看声明正文、主体及适用范围。")}</p>` + sharedUnread.map((row) => entryBlock("shared_declaration", row, { collapsed: true })).join(""),
        }
      : null,
    d["cohesion"] !== undefined && d["cohesion"] !== null && cohesion["state"] !== "absent"
      ? { id: "cohesion", title: "组合说明", body: globalReading(cohesion) }
      : null,
    basis.length > 0 ? { id: "basis", title: "共同基础", count: basis.length, body: cardGrid("material", basis) } : null,
    concepts.length > 0 ? { id: "concepts", title: "关键概念", count: concepts.length, body: cardGrid("material", concepts) } : null,
    basisIndex.length > 0 ? { id: "basis-index", title: "内核引用的基础", count: basisIndex.length, body: cardGrid("material", basisIndex) } : null,
  ];
  const after: (Section | null)[] = [dependenciesSection(asset, whole), relationsSection(asset, whole)];
  const unread = materials.some((row) => !isRead(row));
  // Numbering runs on across the note, which sits outside the sections.
  const rendered = renderSections([...before, ...after], false, "kernel-section");
  const split = before.filter((section) => section !== null).length;
  const note = unread ? materialNote() : "";
  return rendered.slice(0, split).join("") + note + rendered.slice(split).join("");
}

export { kernelPage, judgmentRef };
