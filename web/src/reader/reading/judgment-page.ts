// The judgment page's content region: the selected judgment as a folio with a
// summary shelf and deep layer (current reads) or as a two-column reading
// with its components and conditions (other judgments).

import { label as displayLabel, t } from "../settings/i18n";
import { declarationView, expansionBody, scopeStatementView, tree } from "./language/reading-language-content";
import { catalogIndex, refId } from "./language/reading-language-cards";
import { statementView } from "./language/reading-language-statement";
import { E, isEnglish, list, note, rec, str, twoDigits, type Rec } from "./language/reading-language-text";
import { catalogOf, compactSectionTitle, sectionTitleAt } from "./question-list-sections";

type View = (judgment: Rec, asset: Rec) => string;

/** Views of other parts of the page (summary, mechanism, context, conditions, supply status). */
interface JudgmentViews {
  readonly summary?: View;
  readonly declaredResult?: View;
  readonly mechanism?: View;
  readonly context?: (judgment: Rec, asset: Rec, options: { showResult: boolean }) => string;
  readonly branchHelp?: View;
  readonly formation?: View;
  readonly supplyStatus?: View;
}

interface JudgmentPageInput {
  readonly asset: unknown;
  readonly judgment: unknown;
  readonly compact?: boolean;
  readonly views?: JudgmentViews;
}

const PREVIEW_LENGTH = 80;

function termOf(value: unknown): string {
  return typeof value === "string" ? value : str(rec(value)["term"]);
}

function sameJudgment(value: unknown, id: string): boolean {
  const ref = refId(value);
  if (ref === "") return false;
  const bare = (value: string) => (value.startsWith("judgment:") ? value.slice("judgment:".length) : value);
  return ref === id || bare(ref) === bare(id);
}

/** The related questions of a judgment as "#NN" numbers, or the relation count from its dependencies. */
function relatedText(asset: Rec, judgment: Rec): string {
  const id = str(judgment["id"]);
  const peers: string[] = [];
  for (const node of list(rec(asset["data"])["nodes"]).map(rec)) {
    if (node["role"] !== "relationship") continue;
    const value = rec(node["value"]);
    const participants = list(value["participants"]).map(rec);
    let found: unknown[] = [];
    if (participants.some((p) => sameJudgment(p["judgment_ref"], id))) {
      found = participants.map((p) => p["judgment_ref"]).filter((ref) => !sameJudgment(ref, id));
    } else if (sameJudgment(value["source_judgment_ref"], id)) {
      found = [value["target_judgment_ref"]];
    } else if (sameJudgment(value["target_judgment_ref"], id)) {
      found = [value["source_judgment_ref"]];
    }
    for (const ref of found) {
      const index = catalogIndex(asset, ref);
      if (index < 0) continue;
      const number = "#" + twoDigits(index + 1);
      if (!peers.includes(number)) peers.push(number);
    }
  }
  if (peers.length > 0) {
    const shown = peers.slice(0, 3).join(" · ");
    return peers.length > 3 ? `${shown} +${peers.length - 3}` : shown;
  }
  const dependencies = list(judgment["dependencies"]).length;
  return dependencies > 0 ? t("{count} 条关联", { count: dependencies }) : "";
}

function shelfChips(asset: Rec, judgment: Rec): string[] {
  const chips: string[] = [];
  const mechanism = [
    [list(judgment["components"]).length, "{count} 组件"],
    [list(judgment["reasons"]).length, "{count} 理由"],
  ] as const;
  const mech = mechanism.filter(([count]) => count > 0).map(([count, source]) => t(source, { count }));
  if (mech.length > 0) chips.push(mech.join(" · "));
  const guards = (
    [
      ["boundaries", "{count} 限制"],
      ["exceptions", "{count} 例外"],
      ["misuse", "{count} 提醒"],
    ] as const
  )
    .map(([key, source]) => {
      const d = rec(judgment[key]);
      const count = d["state"] === "provided" ? list(d["items"]).length : 0;
      return count > 0 ? t(source, { count }) : "";
    })
    .filter((text) => text !== "");
  if (guards.length > 0) chips.push(guards.join(" · "));
  const related = relatedText(asset, judgment);
  if (related !== "") chips.push(related);
  return chips;
}

function sectionTitleMarkup(asset: Rec, index: number): string {
  const title = sectionTitleAt(asset, index);
  if (title === null) return "";
  const compact = compactSectionTitle(title);
  const full = compact.full !== null ? ` title="${E(compact.full)}"` : "";
  return `<span class="judgment-folio-section"${full}>${E(compact.text)}</span>`;
}

function questionOf(judgment: Rec): string {
  return str(judgment["question"]) || str(judgment["id"]);
}

function neighbours(catalog: readonly Rec[], index: number): [Rec | undefined, Rec | undefined] {
  return [index > 0 ? catalog[index - 1] : undefined, catalog[index + 1]];
}

function stepButton(entry: Rec | undefined, label: string, className: string, withText: boolean): string {
  const target = entry ? ` data-question="${E(entry["id"])}"` : " disabled";
  const text = withText && entry ? `<span class="issue-step-question">${E(str(entry["question"]) || str(entry["id"]))}</span>` : "";
  // The visible words are the name: the step, then the question it leads to.
  return `<button type="button" class="${className}"${target}><span>${E(t(label))}</span>${text}</button>`;
}

function componentDisclosure(judgment: Rec, component: Rec): string {
  const jid = str(judgment["id"]);
  const cid = str(component["id"]);
  const title = str(component["title"]) || cid;
  const statement = str(component["statement"]);
  const stateLabel = str(component["stateLabel"]);
  const chars = [...statement];
  const preview = statement !== "" ? (chars.length > PREVIEW_LENGTH ? chars.slice(0, PREVIEW_LENGTH).join("") + "…" : statement) : t(stateLabel);
  let body: string;
  const handle = component["expansionId"];
  if (component["body"] !== null && component["body"] !== undefined) {
    body = expansionBody(component["body"], { componentId: cid, roles: list(component["roles"]), titleShown: title });
  } else if (typeof handle === "string" && handle !== "") {
    body =
      `<button type="button" class="reading-read-button" data-expand="${E(handle)}">${E(t("加载组件内容"))}</button>` +
      `<div class="reading-expansion-receiver" data-expansion-content="${E(handle)}"></div>`;
  } else {
    body = `<p class="reading-note">${E(t(stateLabel))}${isEnglish() ? ". " : "。"}${E(t("此状态不等于组件不存在。"))}</p>`;
  }
  return (
    `<details class="reading-disclosure judgment-component" data-method-component="${E(cid)}" data-state-key="${E(jid + ":" + cid)}">` +
    `<summary><span class="judgment-component-title">${E(title)}</span><span class="judgment-component-preview">${E(preview)}</span></summary>` +
    `<div class="judgment-component-body">${body}</div></details>`
  );
}

function declarationsDisclosure(judgment: Rec): string {
  const jid = str(judgment["id"]);
  const subject = rec(judgment["subject"]);
  const scope = rec(judgment["scope"]);
  const scopeValue = scope["refinement"] ?? scope["asset"] ?? null;
  const scopeHtml = rec(scopeValue)["state"] !== undefined ? declarationView(scopeValue) : tree(scopeStatementView(scopeValue));
  const nature = rec(judgment["nature"]);
  const natureText = str(nature["label"]) || displayLabel(termOf(judgment["nature"]));
  const contract = rec(judgment["resultContract"]);
  const unknown = judgment["criticalUnknown"] === true ? tree({ kind: "list", items: list(judgment["missing"]).map((m) => ({ kind: "text", text: typeof m === "string" ? m : JSON.stringify(m) })), empty: "未声明" }) : note("未声明");
  const part = (heading: string, html: string) => `<h4>${E(t(heading))}</h4>${html}`;
  return (
    `<details class="reading-disclosure judgment-declarations" data-state-key="${E(jid + ":declarations")}">` +
    `<summary>${E(t("判断主体、适用范围与声明详情"))}</summary>` +
    part(subject["overridden"] === true ? "本议题覆盖主体" : "本议题有效主体", tree(subject["declaration"] ?? null)) +
    part("本议题范围", scopeHtml) +
    part("边界", declarationView(judgment["boundaries"])) +
    part("例外", declarationView(judgment["exceptions"])) +
    part("误用提醒", declarationView(judgment["misuse"])) +
    part("判断性质", `<p class="reading-value">${E(natureText !== "" ? t(natureText) : t("未声明"))}</p>`) +
    part("结果声明要求", judgment["resultContract"] ? tree(contract["content"] ?? null) : note("未声明")) +
    part("当前未知项", unknown) +
    `</details>`
  );
}

function conditionColumn(asset: Rec, judgment: Rec, views: JudgmentViews): string {
  const currentDocument = asset["currentRead"] === true;
  const formation = judgment["formation"];
  const hasFormation = formation !== null && formation !== undefined;
  const parts: string[] = [`<h3>${E(t(currentDocument ? "适用条件" : "条件与结果"))}</h3>`, views.branchHelp?.(judgment, asset) ?? ""];
  parts.push(hasFormation ? (views.formation?.(judgment, asset) ?? "") : note("本议题未声明条件形成规则。"));
  if (judgment["resultRepeatsStatement"] !== true) {
    const result = judgment["result"];
    const f = rec(formation);
    if (result !== null && result !== undefined) {
      const summary = currentDocument ? "结果声明原文（未执行）" : "已声明的结果";
      parts.push(`<details class="reading-disclosure judgment-result"><summary>${E(t(summary))}</summary>${tree(result)}</details>`);
    } else if (hasFormation && (f["policy"] === undefined || f["policy"] === null) && list(f["conditions"]).length === 0) {
      parts.push(note("形成规则的完整陈述见上方；文件未单列条件或已形成的结果。"));
    } else {
      parts.push(note("文件未提供已形成的结果。"));
    }
  }
  const additional = list(judgment["additional"]).map(rec);
  if (additional.length > 0) {
    const items = additional.map((item) => `<h4>${E(t(str(item["label"])))}</h4>${tree(item["content"] ?? null)}`).join("");
    parts.push(`<details class="reading-disclosure judgment-additional"><summary>${E(t("其他已声明内容"))}</summary>${items}</details>`);
  }
  parts.push(declarationsDisclosure(judgment));
  parts.push(views.supplyStatus?.(judgment, asset) ?? "");
  return `<aside class="judgment-conditions">${parts.join("")}</aside>`;
}

function currentReadMarkup(asset: Rec, judgment: Rec, index: number, total: number, compact: boolean, views: JudgmentViews): string {
  const number = twoDigits(index + 1);
  const totalText = twoDigits(total);
  const catalog = catalogOf(asset);
  const [previous, next] = neighbours(catalog, index);
  const chips = shelfChips(asset, judgment);
  const chipHtml =
    chips.length > 0
      ? chips.map((chip) => `<span class="judgment-shelf-chip">${E(chip)}</span>`).join("")
      : `<span class="judgment-shelf-empty">${E(t("展开完整判断详情"))}</span>`;
  const compactSteps = compact
    ? `<nav class="mobile-issue-steps">${stepButton(previous, "上一条问题", "mobile-issue-step", true)}${stepButton(next, "下一条问题", "mobile-issue-step", true)}</nav>`
    : "";
  return (
    `<header class="judgment-folio"><span class="judgment-folio-number">${number} / ${totalText}</span>` +
    `<button type="button" class="judgment-present" data-toggle-presentation>${E(t("演示"))}</button>` +
    sectionTitleMarkup(asset, index) +
    `<button type="button" class="judgment-exit-presentation" data-exit-presentation>${E(t("退出演示"))}</button></header>` +
    `<div class="judgment-watermark" aria-hidden="true">${number}</div>` +
    `<header class="judgment-declaration"><span class="judgment-presentation-number">${number}</span>` +
    `<h2 id="mechanismTitle">${E(questionOf(judgment))}</h2>` +
    statementView(judgment["statement"], judgment["statementSource"]) +
    (views.declaredResult?.(judgment, asset) ?? "") +
    `</header>` +
    (views.summary?.(judgment, asset) ?? "") +
    `<button type="button" class="judgment-shelf" data-toggle-judgment-deep aria-controls="judgmentDeepLayer" aria-expanded="false">` +
    `<span class="judgment-shelf-chips">${chipHtml}</span><span class="judgment-shelf-action">${E(t("拉起深读 ↑"))}</span></button>` +
    `<section id="judgmentDeepLayer" class="judgment-deep-layer" hidden>` +
    `<div class="judgment-deep-toolbar"><button type="button" data-toggle-all-drawers aria-expanded="false">${E(t("全部展开"))}</button></div>` +
    (views.mechanism?.(judgment, asset) ?? "") +
    (views.context?.(judgment, asset, { showResult: true }) ?? "") +
    `</section>` +
    `<button type="button" class="judgment-collapse" data-collapse-judgment-deep hidden>${E(t("收起详情"))}</button>` +
    `<nav class="presentation-dock">${stepButton(previous, "上一条问题", "presentation-step", false)}` +
    `<span class="presentation-dock-number">${number} / ${totalText}</span>${stepButton(next, "下一条问题", "presentation-step", false)}</nav>` +
    compactSteps
  );
}

function otherMarkup(asset: Rec, judgment: Rec, index: number, total: number, views: JudgmentViews): string {
  const components = list(judgment["components"]).map(rec);
  const componentList =
    components.length > 0
      ? `<div class="judgment-components">${components.map((component) => componentDisclosure(judgment, component)).join("")}</div>`
      : "";
  return (
    `<div class="judgment-main"><header class="judgment-declaration">` +
    `<div class="judgment-folio"><span class="judgment-folio-number">${twoDigits(index + 1)} / ${twoDigits(total)}</span>${sectionTitleMarkup(asset, index)}</div>` +
    `<h2 id="mechanismTitle">${E(questionOf(judgment))}</h2>` +
    statementView(judgment["statement"], judgment["statementSource"]) +
    `</header>` +
    (views.summary?.(judgment, asset) ?? "") +
    componentList +
    `</div>` +
    conditionColumn(asset, judgment, views)
  );
}

/** The reading region of one judgment (the part an in-place switch replaces). */
function judgmentReadingMarkup(input: JudgmentPageInput): string {
  const asset = rec(input.asset);
  const views = input.views ?? {};
  if (input.judgment === null || input.judgment === undefined) {
    return (
      `<div id="issueReadingContent" class="issue-reading issue-reading-unavailable">` +
      `<p class="reading-status" role="status">${E(t("当前问题内容不可用，请重新选择问题。"))}</p>` +
      `<button type="button" data-pick-file>${E(t("重新选择原文件"))}</button></div>`
    );
  }
  const judgment = rec(input.judgment);
  const catalog = catalogOf(asset);
  const index = Math.max(0, catalog.findIndex((entry) => entry["id"] === judgment["id"]));
  const total = catalog.length;
  const current = judgment["currentRead"] === true;
  const terms = (["form", "answer", "method"] as const)
    .map((key) => {
      const term = termOf(judgment[key]);
      return term !== "" ? ` data-judgment-${key}="${E(term)}"` : "";
    })
    .join("");
  const classes = "issue-reading" + (current ? " issue-reading-current" : "");
  const deep = current ? ` data-deep-open="false"` : "";
  const body = current ? currentReadMarkup(asset, judgment, index, total, input.compact === true, views) : otherMarkup(asset, judgment, index, total, views);
  return (
    `<article id="issueReadingContent" class="${classes}" role="${input.compact ? "region" : "tabpanel"}" aria-labelledby="mechanismTitle"` +
    ` data-reading-issue="${E(judgment["id"])}"${terms}${deep}>${body}</article>`
  );
}

/** The judgment page's content region. */
function judgmentPageMarkup(input: JudgmentPageInput): string {
  const asset = rec(input.asset);
  const catalog = catalogOf(asset);
  const judgment = rec(input.judgment);
  let header = "";
  if (input.compact && input.judgment) {
    const index = Math.max(0, catalog.findIndex((entry) => entry["id"] === judgment["id"]));
    const toggle = catalog.length > 1 ? `<button type="button" class="mobile-issue-switch" data-show-issues>${E(t("切换问题"))}</button>` : "";
    header =
      `<header class="mobile-issue-header"><span class="mobile-issue-count">${E(t("问题"))} ${twoDigits(index + 1)} / ${twoDigits(catalog.length)}</span>` +
      `${toggle}<h2 id="mobileIssueTitle">${E(questionOf(judgment))}</h2></header>`;
  }
  return `<div id="assetViewPanel" class="judgment-view">${header}${judgmentReadingMarkup(input)}</div>`;
}

export { judgmentPageMarkup, judgmentReadingMarkup, relatedText, shelfChips };
export type { JudgmentViews, JudgmentPageInput };
