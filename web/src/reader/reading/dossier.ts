// The file page: the dossier of an opened document. Creation and revision,
// cited sources, material directories, usage rights, and the original file
// with its reading state and exact coordinates.

import { getLanguage, label as displayLabel, stateLabel, t, uiCount } from "../settings/i18n";
import { formatCreatorLabel } from "./language/reading-language-cards";
import { currentTree, expansionReadView, tree } from "./language/reading-language-content";
import { E, joinList, list, rec, sentence, str, type Rec } from "./language/reading-language-text";
import { cleanRows, emptyBlock, entryDirectory, entryKey, readButton, renderSections, tx, type Section } from "./reading-pages-common";
import { fileSizeText, sourceDisplayName, sourceNames, timestampView } from "./dossier-format";

type Fact = readonly [label: string, html: string];

const CLAIMED = "claimed_unverified";

const LINEAGE_LABELS: Readonly<Record<string, string>> = {
  source_asset_id: "来源资产",
  source_version: "来源版本",
  relationship: "沿革关系",
};
const LINEAGE_RELATIONS: Readonly<Record<string, string>> = {
  revised_from: "修订自",
  derived_from: "派生自",
  forked_from: "分叉自",
};
const READ_STATE_LABELS: Readonly<Record<string, string>> = {
  core: "文件完整性校验",
  interpretation: "内容解析状态",
  writer: "作者写入校验",
  confirmation: "声明确认",
  read_permission: "当前读取权限",
  action_authorization: "行动权限",
};
const COORDINATE_LABELS: Readonly<Record<string, string>> = {
  contract: "契约版本",
  assetId: "资产标识",
  assetVersion: "资产版本",
  snapshotId: "读取快照",
  receiptId: "读取凭据",
  originalSha256: "原文件校验（SHA-256）",
  A: "容器摘要 A",
  C: "核心摘要 C",
  E: "信封摘要 E",
};
const IDENTITY_KEYS = ["contract", "assetId", "assetVersion", "snapshotId", "receiptId"];
const DIGEST_KEYS = ["originalSha256", "A", "C", "E"];

/** A fact list; rows with an empty value are left out, and so is an empty list. */
function facts(rows: readonly Fact[], className = "reading-facts"): string {
  const kept = rows.filter(([, html]) => html !== "");
  if (kept.length === 0) return "";
  const body = kept.map(([label, html]) => `<div class="reading-fact"><dt>${tx(label)}</dt><dd>${html}</dd></div>`).join("");
  return `<dl class="${E(className)}">${body}</dl>`;
}

function plain(value: unknown): string {
  if (Array.isArray(value)) return E(joinList(value.filter((v) => typeof v === "string" && v !== "")));
  if (typeof value === "number") return E(String(value));
  return typeof value === "string" ? E(value) : "";
}

function closedDisclosure(summary: string, body: string, key?: string): string {
  const attr = key === undefined ? "" : ` data-state-key="${E(key)}"`;
  return `<details class="reading-disclosure"${attr}><summary>${summary}</summary>${body}</details>`;
}

function recordRows(node: unknown): Rec[] {
  const n = rec(node);
  return n["kind"] === "record" ? list(n["rows"]).map(rec) : [];
}

function nodeText(node: unknown): string | null {
  const n = rec(node);
  return n["kind"] === "text" || n["kind"] === "state" ? str(n["text"]) : null;
}

// --- identity ---------------------------------------------------------

function metadataOf(asset: Rec): Rec {
  const meta = asset["metadata"];
  return typeof meta === "object" && meta !== null ? rec(meta) : rec(rec(asset["data"])["assetDeclaration"]);
}

function provenanceText(state: unknown): string {
  if (typeof state !== "string" || state === "") return "";
  return E(state === CLAIMED ? t("作者文件内声明") : stateLabel(state));
}

function lineageValue(label: string, value: unknown): string {
  if (label !== "relationship") return tree(value);
  const text = nodeText(value) ?? nodeText(recordRows(value).find((r) => r["label"] === "term")?.["value"]);
  if (text === null || text === "") return tree(value);
  const known = LINEAGE_RELATIONS[text];
  return `<p class="reading-value">${E(known !== undefined ? t(known) : displayLabel(text))}</p>`;
}

function lineageEntry(entry: unknown): string {
  const rows = recordRows(entry);
  if (rows.length === 0) return tree(entry);
  return facts(rows.map((r) => [LINEAGE_LABELS[str(r["label"])] ?? displayLabel(str(r["label"])), lineageValue(str(r["label"]), r["value"])]));
}

function lineageReading(lineage: unknown): string {
  const node = rec(lineage);
  if (node["kind"] !== "list") return tree(lineage);
  return `<ul class="reading-bullets">${list(node["items"]).map((item) => `<li>${lineageEntry(item)}</li>`).join("")}</ul>`;
}

function identitySection(asset: Rec, whole: Rec, names: Map<string, string>): Section {
  const meta = metadataOf(asset);
  const creator = formatCreatorLabel(asset, { language: getLanguage(), t: (s: string) => t(s) });
  const rows: Fact[] = [
    ["创建者", E(creator)],
    ["当前版本", plain(asset["version"])],
    ["判断版本", plain(meta["judgmentVersion"] ?? meta["judgment_version"])],
    ["声明创建时间", timestampView(meta["createdAt"] ?? meta["created_at"])],
    ["声明修订时间", timestampView(meta["updatedAt"] ?? meta["updated_at"])],
    ["内容语言", plain(meta["languages"])],
    ["声明确认", provenanceText(rec(asset["provenance"])["state"])],
  ];
  const parts = [facts(rows), `<h4>${tx("修订历史")}</h4>`, currentTree(asset["history"])];
  parts.push(entryDirectory("revisions", "查看修订记录", whole["revisions"], "revision", { sourceName: (id) => names.get(id) ?? null }));
  const lineage = asset["lineage"];
  if (lineage !== undefined && lineage !== null) {
    parts.push(closedDisclosure(tx("版本沿革声明"), lineageReading(lineage), "asset:lineage"));
  }
  return { id: "identity", title: "创建与修订", body: parts.join("") };
}

// --- sources ----------------------------------------------------------

function sourceBlock(row: Rec, n: number): string {
  const id = str(row["id"]);
  let body: string;
  const identity = row["identity"];
  if (row["body"] !== null && row["body"] !== undefined) {
    body = expansionReadView(row["body"], "读取来源身份");
  } else if (identity !== null && identity !== undefined) {
    body = tree(identity);
    if (typeof row["version"] === "string" && row["version"] !== "") body += `<p>${tx("版本：")}${E(row["version"])}</p>`;
    if (typeof row["digest"] === "string" && row["digest"] !== "") body += `<p>${tx("声明摘要：")}${E(row["digest"])}</p>`;
  } else if (typeof row["expansionId"] === "string" && row["expansionId"] !== "") {
    body = readButton(row["expansionId"], "读取来源身份");
  } else {
    body = `<p class="reading-note">${E(sentence(t("来源身份尚未读取")))}</p>`;
  }
  return (
    `<details class="reading-disclosure reading-entry-disclosure" data-state-key="${E(entryKey("source", id))}" data-asset-source="${E(id)}">` +
    `<summary>${E(sourceDisplayName(row, n))}</summary>` +
    `<article class="reading-source" data-public-source="${E(id)}">${body}</article></details>`
  );
}

function countOr(value: unknown, fallback: number): number {
  return typeof value === "number" && Number.isFinite(value) && value >= 0 ? value : fallback;
}

function sourcesSection(whole: Rec, sources: readonly Rec[], uses: readonly Rec[], names: Map<string, string>): Section {
  const summary = rec(whole["indexSummary"]);
  const sourceCount = countOr(summary["sources"], sources.length);
  const useCount = countOr(summary["sourceUses"], uses.length);
  const parts = [
    `<p class="reading-note">${tx("索引列出 {sources}、{references}。", { sources: uiCount(sourceCount, "source"), references: uiCount(useCount, "citation") })}</p>`,
  ];
  if (sources.length > 0) {
    parts.push(closedDisclosure(`${tx("查看")} ${E(sources.length)}`, sources.map(sourceBlock).join(""), "asset:sources"));
  } else {
    parts.push(emptyBlock("本次索引未提供来源条目。"));
  }
  const useRows = Array.isArray(whole["sourceUseEntries"]) ? whole["sourceUseEntries"] : uses;
  parts.push(entryDirectory("source-uses", "来源的引用用途", useRows, "source_use", { sourceName: (id) => names.get(id) ?? null }));
  return { id: "sources", title: "引用的来源", body: parts.join("") };
}

function materialsSection(whole: Rec, names: Map<string, string>): Section | null {
  const sourceName = (id: string): string | null => names.get(id) ?? null;
  const materials = Array.isArray(whole["materialEntries"]) ? whole["materialEntries"] : whole["materials"];
  const body = [
    entryDirectory("materials", "材料目录", materials, "material", { sourceName }),
    entryDirectory("shared", "共享声明目录", whole["sharedDeclarations"], "shared_declaration", { sourceName }),
    entryDirectory("resources", "附件与资源", whole["resources"], "resource", { sourceName }),
  ].join("");
  return body === "" ? null : { id: "materials", title: "材料与声明", body };
}

// --- usage ------------------------------------------------------------

function licenceValue(label: string, value: unknown): string {
  const text = nodeText(value);
  if ((label === "uri" || label === "url") && text !== null) return `<code class="reading-url">${E(text)}</code>`;
  return tree(value);
}

function licenceReading(licence: unknown): string {
  if (licence === null || licence === undefined) return `<p class="reading-note">${tx("资产未声明使用许可。")}</p>`;
  const rows = recordRows(licence);
  if (rec(licence)["kind"] !== "record") return tree(licence);
  return facts(
    rows.map((r) => {
      const label = str(r["label"]);
      const shown = label === "identifier" ? "许可标识" : label === "uri" || label === "url" ? "许可条款链接" : displayLabel(label);
      return [shown, licenceValue(label, r["value"])];
    }),
  );
}

function attributionReading(declaration: unknown): string {
  if (declaration === null || declaration === undefined) {
    return `<div class="reading-attribution" data-declaration-state="absent"><p class="reading-note">${tx("当前读取未提供此声明")}</p></div>`;
  }
  const d = rec(declaration);
  const state = str(d["state"]) || "absent";
  if (state !== "provided") {
    const text = str(d["label"]) !== "" ? t(str(d["label"])) : t("当前读取未提供此声明");
    return `<div class="reading-attribution" data-declaration-state="${E(state)}"><p class="reading-note">${E(text)}</p></div>`;
  }
  return `<div class="reading-attribution" data-declaration-state="provided">${currentTree(d["content"])}</div>`;
}

function usageSection(asset: Rec): Section {
  const declarations = rec(asset["declarations"]);
  const body =
    licenceReading(asset["license"]) +
    `<h4>${tx("权利人")}</h4>${attributionReading(declarations["rightsHolders"])}` +
    `<h4>${tx("代表关系")}</h4>${attributionReading(declarations["representationClaims"])}`;
  return { id: "usage", title: "使用许可", body };
}

// --- details ----------------------------------------------------------

function readStateValue(value: unknown): string {
  const text = nodeText(value);
  if (text === null) return tree(value);
  return `<p class="reading-value">${E(text === CLAIMED ? t("作者文件内声明") : stateLabel(text))}</p>`;
}

function readStatesReading(states: unknown): string {
  if (states === null || states === undefined) return "";
  if (rec(states)["kind"] !== "record") return readStateValue(states);
  const rows = recordRows(states).map((r): Fact => {
    const label = str(r["label"]);
    return [READ_STATE_LABELS[label] ?? displayLabel(label), readStateValue(r["value"])];
  });
  return facts(rows);
}

function code(value: unknown): string {
  return typeof value === "string" && value !== "" ? `<code>${E(value)}</code>` : "";
}

function coordinatesReading(asset: Rec): string {
  const coordinates: Rec = { ...rec(asset["coordinates"]) };
  const sha = rec(asset["file"])["sha256"];
  if (typeof sha === "string") coordinates["originalSha256"] = sha;
  const labelOf = (key: string): string => COORDINATE_LABELS[key] ?? key;
  const expiry = rec(asset["readPermission"])["expiresAt"];
  const lease: Fact[] = typeof expiry === "string" && expiry !== "" ? [["会话读取许可有效期", timestampView(expiry)]] : [];
  const others = Object.keys(coordinates).filter((key) => !IDENTITY_KEYS.includes(key) && !DIGEST_KEYS.includes(key));
  const identity = facts([...lease, ...[...IDENTITY_KEYS, ...others].map((key): Fact => [labelOf(key), code(coordinates[key])])]);
  const digests = facts(
    DIGEST_KEYS.map((key): Fact => [labelOf(key), code(coordinates[key])]),
    "reading-facts reading-digest-facts",
  );
  return identity + (digests === "" ? "" : `<h4>${tx("校验摘要与精确坐标")}</h4>${digests}`);
}

function detailsSection(asset: Rec): Section {
  const file = rec(asset["file"]);
  const permission = rec(asset["readPermission"]);
  const runtime = str(rec(asset["runtime"])["label"]);
  const rows: Fact[] = [
    ["文件名", plain(file["name"])],
    ["文件大小", E(fileSizeText(file["bytes"]))],
    ["访问方式", tx("本地文件")],
    ["读取状态", permission["state"] === undefined || permission["state"] === null ? "" : E(stateLabel(permission["state"]))],
    ["呈现方式", runtime === "" ? "" : tx(runtime)],
  ];
  const claims = list(rec(asset["provenance"])["claims"]).filter((c): c is string => typeof c === "string" && c !== "");
  const assessment = asset["assessment"];
  const technical =
    readStatesReading(asset["readStates"]) +
    (assessment !== null && assessment !== undefined ? tree(assessment) : "") +
    coordinatesReading(asset) +
    (claims.length > 0 ? `<h4>${tx("来源声明")}</h4>${claims.map((c) => `<p>${E(c)}</p>`).join("")}` : "");
  const body =
    facts(rows) +
    `<button type="button" class="reading-save-original" data-save-original>${tx("保存原文件")}</button>` +
    closedDisclosure(tx("文件校验与技术信息"), technical);
  return { id: "details", title: "原文件与读取状态", body };
}

/** The file page's sections (the panel around them comes from `renderPage`). */
function filePage(asset: Record<string, unknown>, whole: Record<string, unknown>): string {
  const sources = cleanRows(whole["sources"], whole["assetSources"]);
  const uses = cleanRows(whole["sourceUses"], whole["assetSourceUses"]);
  const names = sourceNames(sources);
  const sections: (Section | null)[] = [
    identitySection(asset, whole, names),
    sourcesSection(whole, sources, uses, names),
    materialsSection(whole, names),
    usageSection(asset),
    detailsSection(asset),
  ];
  return renderSections(sections, true).join("");
}

export { filePage, licenceReading, lineageReading, attributionReading, readStatesReading, coordinatesReading };
