// The judgment summary (form, answer type, formation method with their
// explanations), the declared result and the reading-status disclosure.

import { getLanguage, label, stateLabel as translatedState, t } from "../settings/i18n";
import { E, rec, list, str, roleText } from "./language/reading-language-text";
import { currentTree } from "./language/reading-language-content";
import { GROUPS, termExplanation, type HelpGroup } from "./summary-help";

type Rec = Record<string, unknown>;

const EXTENSION_NOTE = "这是文件声明的类别；当前没有可用的标准释义。";

function isEnglish(): boolean {
  return getLanguage() === "en";
}

/** An information pop-up: a small closed disclosure the judgment page closes on outside clicks. */
function infoPopover(summaryLabel: string, body: string, align: "is-start" | "is-end" | "" = ""): string {
  const cls = align === "" ? "judgment-info" : `judgment-info ${align}`;
  return (
    `<details class="${cls}" data-judgment-info><summary aria-label="${E(summaryLabel)}" title="${E(summaryLabel)}">` +
    `<span aria-hidden="true">i</span></summary><div class="judgment-info-body">${body}</div></details>`
  );
}

/** The raw declaration's value for a group, where an `extension` member marks a file-declared category. */
function rawValue(j: Rec, group: HelpGroup): Rec {
  const raw = rec(rec(j["data"])["judgment"]);
  if (group === "form") return rec(raw["form"]);
  if (group === "answer") return rec(raw["answer_kind"]);
  return rec(rec(raw["method"])["method"]);
}

function valueLabel(value: Rec): string {
  const term = str(value["term"]);
  if (term !== "") return label(term);
  const own = str(value["label"]);
  return own !== "" ? t(own) : t("未声明");
}

function summaryRow(j: Rec, group: HelpGroup, align: "is-start" | "is-end"): string {
  const help = GROUPS[group];
  const value = rec(j[group]);
  const term = str(value["term"]);
  const shown = valueLabel(value);
  const extension = Object.hasOwn(rawValue(j, group), "extension");
  const standard = extension ? undefined : termExplanation(group, term, isEnglish());
  const title = t(help.title);
  const line = `<p><strong>${E(shown)}</strong>${E(t("："))}${E(standard ?? t(EXTENSION_NOTE))}</p>`;
  const body = `<p>${E(t(help.explanation))}</p>${line}`;
  return (
    `<div class="judgment-summary-row" data-${help.attribute}>` +
    `<dt>${E(title)}${infoPopover(t("解释{title}", { title }), body, align)}</dt>` +
    `<dd>${E(shown)}</dd></div>`
  );
}

/** The form, answer type and formation method of one judgment. */
function judgmentSummaryView(judgment: unknown): string {
  const j = rec(judgment);
  return (
    `<dl class="judgment-summary" aria-label="${E(t("判断形态、回答类型与形成方式"))}">` +
    summaryRow(j, "form", "is-start") +
    summaryRow(j, "answer", "is-start") +
    summaryRow(j, "method", "is-end") +
    `</dl>`
  );
}

/** The declared result, or nothing when there is none or it only repeats the statement. */
function declaredResultView(judgment: unknown): string {
  const j = rec(judgment);
  const result = j["result"];
  if (result === null || result === undefined || j["resultRepeatsStatement"] === true) return "";
  return `<section class="judgment-result" data-judgment-result><h3>${E(t("声明结果"))}</h3>${currentTree(result)}</section>`;
}

function presenceText(state: unknown, count: unknown): string {
  if (state === "declared") {
    return typeof count === "number" && count > 0 ? t("已声明（{count}项）", { count }) : t("已声明为空");
  }
  if (state === "declared_empty" || state === "empty") return t("已声明为空");
  if (state === "undeclared" || state === "not_declared" || state === "absent") return t("未声明");
  return t("当前读取未提供状态");
}

function fact(name: string, value: string): string {
  return `<div class="reading-fact"><dt>${E(t(name))}</dt><dd>${E(value)}</dd></div>`;
}

function omissionLine(j: Rec, omission: Rec, stateLabel: (value: unknown) => string): string {
  const target = str(omission["targetId"]);
  const component = list(j["components"])
    .map(rec)
    .find((c) => str(c["id"]) === target);
  const who = component ? String(roleText(component["title"])) : target;
  const open = isEnglish() ? " (" : "（";
  const close = isEnglish() ? ")" : "）";
  let line = `${who}${t("：")}${stateLabel(omission["reason"])}${open}${stateLabel(omission["criticality"])}${close}`;
  const field = str(omission["field"]);
  if (field !== "") {
    const expandable = omission["expandable"] === true ? t("可按本次许可展开") : t("此次不可展开");
    line += ` · ${t("字段")}${t("：")}${field} · ${expandable}`;
  }
  return `<li>${E(line)}</li>`;
}

/** The closed reading-status disclosure: states, mechanism declarations, omissions and component notices. */
function supplyStatusView(judgment: unknown, stateLabel: (value: unknown) => string = translatedState, { headingLevel = 4 }: { headingLevel?: number } = {}): string {
  const j = rec(judgment);
  const level = Number.isInteger(headingLevel) && headingLevel >= 2 && headingLevel <= 6 ? headingLevel : 4;
  const heading = (source: string): string => `<h${level}>${E(t(source))}</h${level}>`;
  const states = rec(j["states"]);
  const facts = [
    fact("文件校验状态", stateLabel(states["basicReadability"])),
    fact("内容解析状态", stateLabel(states["interpretation"])),
    fact("内容可读状态", stateLabel(states["disclosure"])),
  ];
  const method = rec(j["method"]);
  const presence = method["declarationPresence"];
  if (presence !== null && typeof presence === "object") {
    const p = rec(presence);
    facts.push(fact("机制组成声明", presenceText(p["components_state"], method["componentCount"])));
    facts.push(fact("机制绑定声明", presenceText(p["bindings_state"], method["bindingCount"])));
  }
  const omissions = list(j["omissions"]).map(rec);
  const omitted =
    omissions.length > 0
      ? `<ul class="judgment-omissions">${omissions.map((o) => omissionLine(j, o, stateLabel)).join("")}</ul>`
      : `<p class="reading-note">${E(t("全部内容均已载入"))}</p>`;
  const notices = list(j["components"])
    .map(rec)
    .filter((c) => list(c["diagnostics"]).length > 0)
    .map(
      (c) =>
        `<div class="judgment-diagnostics"><p>${E(roleText(c["title"]))}</p><ul>` +
        list(c["diagnostics"])
          .map((code) => `<li><code>${E(code)}</code></li>`)
          .join("") +
        `</ul></div>`,
    )
    .join("");
  return (
    `<details class="reading-disclosure judgment-supply" data-judgment-supply>` +
    `<summary>${E(t("读取状态与技术详情"))}</summary>` +
    `<dl class="reading-facts">${facts.join("")}</dl>` +
    heading("尚未展开的内容") +
    omitted +
    heading("组件提示") +
    (notices !== "" ? notices : `<p class="reading-note">${E(t("组件状态正常"))}</p>`) +
    `<p class="reading-note">${E(t("已展开的内容会在本次阅读中保留"))}</p></details>`
  );
}

export { judgmentSummaryView, declaredResultView, supplyStatusView, infoPopover };
