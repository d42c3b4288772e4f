// The boundary page: the work's global limitations, exceptions and misuse
// reminders, its scope, and the roles among its shared declarations.

import { label as displayLabel, t } from "../settings/i18n";
import { currentTree, tree } from "./language/reading-language-content";
import { E, isEnglish, list, para, rec, sentence, str, type Rec } from "./language/reading-language-text";
import {
  appliesToAsset,
  cleanRows,
  entryBlock,
  entryKind,
  globalReading,
  isRead,
  loadedEntry,
  sectionsMarkup,
  tx,
  type Section,
} from "./reading-pages-common";

type GuardKind = "boundaries" | "exceptions" | "misuse";

const GROUPS: ReadonlyArray<readonly [GuardKind, string]> = [
  ["boundaries", "全局限制"],
  ["exceptions", "全局例外"],
  ["misuse", "全局误用提醒"],
];

const FULL_SUMMARY: Readonly<Record<GuardKind, string>> = {
  boundaries: "查看限制声明与适用范围",
  exceptions: "查看例外声明与适用范围",
  misuse: "查看提醒声明与适用范围",
};

const SINGULAR: Readonly<Record<GuardKind, string>> = { boundaries: "boundary", exceptions: "exception", misuse: "misuse" };

const STATE_NOTES: Readonly<Record<string, string>> = {
  none: "作者未另设{title}。",
  unknown: "{title}尚未明确。",
  not_applicable: "作者声明{title}不适用。",
  absent: "当前读取未提供{title}声明。",
  deferred: "{title}正文尚未读取。",
};

function guardTarget(kind: GuardKind, id: string): string {
  const singular = SINGULAR[kind];
  return id.startsWith(singular + ":") ? id : `${singular}:${id}`;
}

function exceptionDetails(item: Rec): string {
  const target = rec(item["targetBoundary"]);
  const targetText =
    typeof target["statement"] === "string" ? para(target["statement"], "reading-value") : item["boundary_ref"] !== undefined ? `<p><code>${E(item["boundary_ref"])}</code></p>` : "";
  const condition = rec(item["condition"]);
  const conditionText = condition["kind"] === "interpreted" ? para(condition["statement"], "reading-value") : currentTree(condition["reading"] ?? null);
  const effect = rec(item["effect"])["kind"] === "waive"
    ? "在声明的适用范围内豁免对应限制，其他限制继续适用。"
    : "使用以下限制替代对应限制，其他限制继续适用。";
  return (
    `<h5>${tx("对应限制")}</h5>${targetText}` +
    `<h5>${tx("生效条件")}</h5>${conditionText}` +
    `<h5>${tx("条件成立时")}</h5><p class="reading-value">${tx(effect)}</p>${para(rec(item["replacement"])["statement"], "reading-value")}` +
    `<p class="reading-note">${E(sentence(t("当前尚未评价；不能据此认定例外已经生效")))}</p>`
  );
}

function guardCard(kind: GuardKind, item: Rec): string {
  const id = str(item["id"]);
  let body = para(item["statement"], "reading-value");
  if (kind === "exceptions") body += exceptionDetails(item);
  const local = list(item["authorizedExceptions"]).map(rec).filter((e) => rec(e["scope"])["kind"] !== "asset");
  if (local.length > 0) {
    body +=
      `<details class="reading-disclosure" data-state-key="${E("asset:boundary-exceptions:" + id)}">` +
      `<summary>${tx("这条限制允许的局部例外")}</summary>${local.map((e) => tree(e["content"])).join("")}</details>`;
  }
  body +=
    `<details class="reading-disclosure" data-state-key="${E("asset:restriction:" + id)}">` +
    `<summary>${tx(FULL_SUMMARY[kind])}</summary>${tree(item["content"])}</details>`;
  return (
    `<article class="reading-current-entry reading-guard-card" data-guard-kind="${kind}" data-current-target="${E(guardTarget(kind, id))}">` +
    `${body}</article>`
  );
}

function simpleCard(kind: GuardKind, html: string): string {
  return `<article class="reading-current-entry reading-guard-card" data-guard-kind="${kind}">${html}</article>`;
}

function stateNote(state: string, title: string, label: string): string | null {
  if (state === "empty" || state === "provided") return null;
  const template = STATE_NOTES[state];
  if (template !== undefined) return t(template, { title });
  const shown = label !== "" ? t(label) : displayLabel(state);
  return sentence(`${title}：${shown}`);
}

function restrictionSource(asset: Rec, whole: Rec): Rec {
  const restrictions = whole["restrictions"];
  if (typeof restrictions === "object" && restrictions !== null && Object.keys(restrictions).length > 0) return rec(restrictions);
  return rec(asset["declarations"]);
}

function boundaryPage(asset: Rec, whole: Rec): string {
  const source = restrictionSource(asset, whole);
  const groups: string[] = [];
  const notes: string[] = [];
  for (const [kind, title] of GROUPS) {
    const value = source[kind];
    if (value === undefined || value === null) continue;
    const d = rec(value);
    const items = list(d["items"]).map(rec);
    let cards = "";
    if (items.length > 0) cards = items.map((item) => guardCard(kind, item)).join("");
    else if (d["state"] === "provided" && d["content"] !== undefined && d["content"] !== null) cards = simpleCard(kind, globalReading(d));
    if (cards !== "") {
      groups.push(`<div class="reading-guard-group" data-guard-kind="${kind}"><h4>${tx(title)}</h4>${cards}</div>`);
      continue;
    }
    const text = stateNote(str(d["state"]), t(title), str(d["label"]));
    if (text !== null) notes.push(text);
  }
  const declarations = rec(asset["declarations"]);
  const scopeBody =
    `<div class="reading-scope-panel">${globalReading(declarations["scope"])}</div>` +
    (notes.length > 0 ? `<p class="reading-note">${E(notes.join(isEnglish() ? " " : ""))}</p>` : "") +
    `<p class="reading-note">${E(sentence(t("使用具体判断时，请查看它自身的条件与边界")))}</p>`;

  const sharedAll = list(whole["sharedDeclarations"]).map(rec).filter((row) => typeof row["id"] === "string");
  const roles = sharedAll.filter((row) => appliesToAsset(row) && entryKind(row) === "role");
  const titleHidden = roles.length === 1;
  const roleIndex = cleanRows(whole["sharedDeclarations"]).filter((row) => {
    if (isRead(row)) return false;
    const kind = str(loadedEntry(row)["kind"]) || str(row["kind"]) || str(rec(row["indexData"])["kind"]);
    return kind === "" || kind === "role";
  });
  const risk = rec(asset["contentRisk"]);

  const sections: (Section | null)[] = [
    { id: "scope", title: "整份作品的适用范围", body: scopeBody },
    groups.length > 0 ? { id: "responsibilities", title: "整份作品的限制", body: groups.join("") } : null,
    roles.length > 0
      ? { id: "roles", title: "角色与责任", body: roles.map((row) => entryBlock("shared_declaration", row, { titleHidden })).join("") }
      : null,
    roleIndex.length > 0
      ? { id: "role-index", title: "共享声明中的角色与适用范围", count: roleIndex.length, body: roleIndex.map((row) => entryBlock("shared_declaration", row, { collapsed: true })).join("") }
      : null,
    risk["state"] === "provided"
      ? { id: "risk", title: "作者声明的内容风险", body: simpleCard("misuse", `<p class="reading-value">${tx(str(risk["label"]))}</p>`) }
      : null,
  ];
  return sectionsMarkup(sections, false, "boundary-section");
}

export { boundaryPage, guardCard };
