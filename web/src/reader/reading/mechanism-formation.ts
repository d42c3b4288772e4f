// The declared conditions of a judgment, or its static priority policy, read
// as declarations: nothing here is evaluated and no candidate is chosen.

import { stateLabel, t } from "../settings/i18n";
import { E, rec, list, str, sentence } from "./language/reading-language-text";
import { currentTree } from "./language/reading-language-content";
import { infoPopover } from "./summary";

type Rec = Record<string, unknown>;

interface FormationOptions {
  readonly statementShown?: boolean;
  readonly technicalDetails?: boolean;
}

const PRIORITY_NOTE = "前面的条件须明确不成立，后面的符合项才可采用；前面未知或未评价时，不跳过。这里只展示声明，尚未评价或选择结果";
const READING_NOTE = "这里展示文件声明的条件和结果，不表示条件已经成立。只有文件明确提供的对应关系，才能按“如果……那么……”阅读";

/** Authored text as written, or a content tree in its reading form. */
function content(value: unknown): string {
  if (typeof value === "string") return `<p>${E(value)}</p>`;
  if (value === null || value === undefined) return "";
  return currentTree(value);
}

function candidateView(candidate: unknown): string {
  const c = rec(candidate);
  const type = str(rec(c["resultType"])["label"]);
  return (
    `<div class="reading-candidate">` +
    `<p class="reading-candidate-kicker">${E(t("候选结果 · 未执行"))}</p>` +
    (str(c["title"]) !== "" ? `<p class="reading-candidate-title"><strong>${E(c["title"])}</strong></p>` : "") +
    (str(c["meaning"]) !== "" ? `<p class="reading-candidate-meaning">${E(c["meaning"])}</p>` : "") +
    `<p class="reading-candidate-value-label">${E(t("声明值"))}${type !== "" ? ` · ${E(t(type))}` : ""}</p>` +
    content(c["value"]) +
    `</div>`
  );
}

/** The priority rule list of a static policy. */
function staticPolicyReadingView(policy: unknown): string {
  const p = rec(policy);
  const strategy = rec(p["strategy"]);
  const explanation = str(strategy["label"]) !== "" ? `${sentence(t(str(strategy["label"])))}` : "";
  const rows = list(p["entries"])
    .map(rec)
    .map(
      (entry) =>
        `<li class="reading-policy-row" data-priority="${E(entry["priority"])}">` +
        `<div class="reading-policy-if"><span class="reading-policy-tag">${E(t("优先级"))} ${E(entry["priority"])} · ${E(t("如果"))}</span>${content(entry["condition"])}</div>` +
        `<span class="reading-policy-arrow" aria-hidden="true">→</span>` +
        `<div class="reading-policy-then"><span class="reading-policy-tag">${E(t("那么"))}</span>${candidateView(entry["candidate"])}</div></li>`,
    )
    .join("");
  const fallback = rec(p["fallback"]);
  const fallbackTarget =
    fallback["kind"] === "candidate"
      ? candidateView(fallback["candidate"])
      : `<p class="reading-policy-none">${E(t("不选择候选结果"))}</p>${content(fallback["statement"])}`;
  const fallbackRow =
    p["fallback"] !== undefined && p["fallback"] !== null
      ? `<li class="reading-policy-row is-fallback"><div class="reading-policy-if"><span class="reading-policy-tag">${E(t("如果所有条件均明确不成立"))}</span>` +
        `<p class="reading-note">${E(sentence(t("未知或未评价，不进入此后备规则")))}</p></div>` +
        `<span class="reading-policy-arrow" aria-hidden="true">→</span><div class="reading-policy-then">${fallbackTarget}</div></li>`
      : "";
  return (
    `<div class="reading-policy">` +
    `<header class="reading-policy-head"><span class="reading-policy-kicker">${E(t("策略"))}</span><strong>${E(t("按优先级取首个符合项"))}</strong></header>` +
    `<p class="reading-note">${E(explanation)}${E(sentence(t(PRIORITY_NOTE)))}</p>` +
    `<ol class="reading-policy-list" data-hit-policy="priority" data-priority-direction="${E(strategy["direction"])}">${rows}${fallbackRow}</ol>` +
    `</div>`
  );
}

function conditionHeading(kind: unknown, condition: Rec, number: number): string {
  if (kind === "qualifications") return `${t("条件")} ${number}`;
  if (condition["kind"] === "interpreted") return t("如果");
  return t("条件");
}

function conditionBody(condition: Rec): string {
  if (condition["kind"] === "interpreted" && typeof condition["statement"] === "string") return `<p>${E(condition["statement"])}</p>`;
  if (condition["reading"] !== undefined && condition["reading"] !== null) return content(condition["reading"]);
  if (typeof condition["statement"] === "string") return `<p>${E(condition["statement"])}</p>`;
  return content(condition["details"]);
}

/** The formation statement and its conditions, or its static policy. */
function formationView(formation: unknown, { statementShown = false, technicalDetails = true }: FormationOptions = {}): string {
  const f = rec(formation);
  const parts: string[] = [];
  if (!statementShown && str(f["statement"]) !== "") parts.push(`<p class="reading-formation-statement">${E(f["statement"])}</p>`);
  const policy = f["policy"];
  if (policy !== null && typeof policy === "object") {
    parts.push(staticPolicyReadingView(policy));
    return parts.join("");
  }
  const conditions = list(f["conditions"]).map(rec);
  conditions.forEach((condition, i) => {
    parts.push(
      `<article class="reading-condition" data-condition-index="${i + 1}">` +
        `<h4 class="reading-condition-head">${E(conditionHeading(f["kind"], condition, i + 1))}</h4>${conditionBody(condition)}</article>`,
    );
  });
  if (technicalDetails && conditions.length > 0) {
    const items = conditions
      .map(
        (condition, i) =>
          `<li><p>${E(t("条件"))} ${i + 1} · ${E(stateLabel(condition["level"]))}</p>${content(condition["details"])}</li>`,
      )
      .join("");
    parts.push(`<details class="reading-disclosure reading-condition-details"><summary>${E(t("查看条件详情"))}</summary><ul>${items}</ul></details>`);
  }
  return parts.join("");
}

/** The reading-help pop-up for declared conditions and results. */
function branchReadingHelp(runtime: unknown): string {
  const label = str(rec(runtime)["label"]);
  const body = `<p>${E(sentence(t(READING_NOTE)))}</p>` + (label !== "" ? `<p>${E(sentence(t(label)))}</p>` : "");
  return infoPopover(t("条件与结果的阅读说明"), body, "is-end");
}

export type { FormationOptions };
export { formationView, staticPolicyReadingView, branchReadingHelp };
