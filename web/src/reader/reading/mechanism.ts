// The mechanism drawer of a judgment: its components in order, the reasons
// not already shown, and a note when part of the method is not presented.

import { roleLabel, t } from "../settings/i18n";
import { E, rec, list, str } from "./language/reading-language-text";
import { currentTree, expansionBody } from "./language/reading-language-content";
import { drawer, incompleteNote, pill, proseWeight, teaser } from "./boundaries/boundaries-drawer";

type Rec = Record<string, unknown>;

const LONG_PROSE = 300;
const PILL_ROLES = 3;

function roleName(component: Rec): string {
  const title = str(component["title"]) || str(component["id"]);
  return String(roleLabel(title));
}

function readButton(handle: string): string {
  return (
    `<button type="button" class="reading-read-button" data-expand="${E(handle)}">${E(t("读取组件内容"))}</button>` +
    `<div class="reading-expansion-receiver" data-expansion-content="${E(handle)}"></div>`
  );
}

/** The body of one component and the authored statement it shows, if any. */
function componentBody(component: Rec): { body: string; statement: string } {
  const body = rec(component["body"]);
  const cid = str(component["id"]);
  if (body["kind"] === "public-method" && typeof body["statement"] === "string") {
    const extension = body["extension"];
    const more =
      extension !== null && extension !== undefined
        ? `<details class="reading-disclosure judgment-component-extension"><summary>${E(t("组件的补充声明"))}</summary>${currentTree(extension)}</details>`
        : "";
    return { body: `<p class="judgment-component-statement">${E(body["statement"])}</p>${more}`, statement: body["statement"] };
  }
  if (component["body"] !== null && component["body"] !== undefined) {
    return { body: expansionBody(component["body"], { componentId: cid, roles: list(component["roles"]) }), statement: "" };
  }
  const statement = str(component["statement"]);
  const handle = str(component["expansionId"]);
  const shown = statement !== "" ? `<p class="judgment-component-statement">${E(statement)}</p>` : "";
  return { body: shown + (handle !== "" ? readButton(handle) : incompleteNote("本次读取未提供此组件的完整内容。")), statement: "" };
}

function componentView(jid: string, component: Rec): string {
  const cid = str(component["id"]);
  const heading = roleName(component);
  const { body, statement } = componentBody(component);
  if (statement !== "" && proseWeight(statement) >= LONG_PROSE) {
    return (
      `<details class="reading-disclosure judgment-component" data-method-component="${E(cid)}" data-state-key="${E(`${jid}:component:${cid}`)}">` +
      `<summary><span class="judgment-component-title">${E(heading)}</span><span class="judgment-component-preview">${E(teaser(statement))}</span></summary>` +
      `<div class="judgment-component-body">${body}</div></details>`
    );
  }
  return (
    `<article class="judgment-component" data-method-component="${E(cid)}">` +
    `<h3 class="judgment-component-title">${E(heading)}</h3><div class="judgment-component-body">${body}</div></article>`
  );
}

function reasonView(jid: string, reason: Rec, position: number): string {
  const statement = str(reason["statement"]);
  const name = t(str(reason["label"]) || "理由");
  if (proseWeight(statement) >= LONG_PROSE) {
    const key = `${jid}:reason:${str(reason["id"]) || String(position)}`;
    return (
      `<details class="reading-disclosure judgment-reason" data-state-key="${E(key)}">` +
      `<summary><span class="judgment-reason-label">${E(name)}</span><span class="judgment-reason-preview">${E(teaser(statement))}</span></summary>` +
      `<p>${E(statement)}</p></details>`
    );
  }
  return `<div class="judgment-reason"><span class="judgment-reason-label">${E(name)}</span><p>${E(statement)}</p></div>`;
}

/** Whether the raw method holds content this view does not present. */
function hasPendingContent(j: Rec): boolean {
  const method = rec(rec(rec(j["data"])["judgment"])["method"]);
  const filled = (value: unknown): boolean =>
    value !== null && value !== undefined && !(Array.isArray(value) && value.length === 0) && !(typeof value === "object" && Object.keys(value).length === 0);
  if (filled(method["units"]) || filled(method["plan"]) || filled(method["other"])) return true;
  if (list(j["bindings"]).length > 0) return true;
  return list(method["components"]).some((c) => rec(c)["content_ref"] !== undefined && rec(c)["content_ref"] !== null);
}

/** The mechanism drawer, open by default. */
function judgmentMechanismView(judgment: unknown): string {
  const j = rec(judgment);
  const jid = str(j["id"]);
  const components = list(j["components"]).map(rec);
  const parts: string[] = [];
  parts.push(components.length > 0 ? components.map((c) => componentView(jid, c)).join("") : incompleteNote("本次读取未提供判断机制的组成。"));

  const shown = new Set<string>([str(j["statement"])]);
  for (const c of components) {
    shown.add(str(c["statement"]));
    const body = rec(c["body"]);
    if (typeof body["statement"] === "string") shown.add(body["statement"]);
  }
  const reasons = list(j["reasons"])
    .map(rec)
    .filter((r) => {
      const s = str(r["statement"]).trim();
      return s !== "" && !shown.has(s) && !shown.has(str(r["statement"]));
    });
  if (reasons.length > 0) {
    parts.push(
      `<section class="judgment-reasons" data-judgment-reasons><h3>${E(t("判断依据"))}</h3>` +
        reasons.map((r, i) => reasonView(jid, r, i + 1)).join("") +
        `</section>`,
    );
  }
  if (hasPendingContent(j)) parts.push(incompleteNote("本题还包含当前界面尚未完整呈现的机制内容。"));

  const names = components.map(roleName);
  const meta: string[] = names.slice(0, PILL_ROLES);
  if (names.length > PILL_ROLES) meta.push(`+${names.length - PILL_ROLES}`);
  if (reasons.length > 0) meta.push(t("{count} 条理由", { count: reasons.length }));
  return drawer({
    id: "mechanism",
    title: "判断机制",
    description: "说明这项判断是如何形成的，包括核心组成与支撑理由",
    meta: pill(meta.length > 0 ? meta.join(" · ") : t("查看推理过程")),
    body: parts.join(""),
    open: true,
    stateKey: `${jid}:mechanism`,
  });
}

export { judgmentMechanismView };
