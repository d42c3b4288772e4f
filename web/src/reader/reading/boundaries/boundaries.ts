// The judgment's conditions and boundaries drawer: declared result,
// conditions, limitations, scope refinement, exceptions, misuse reminders and
// required premises, opened at once when something critical was not supplied.
// Nothing here is evaluated.

import { t } from "../../settings/i18n";
import { catalogIndex } from "../language/reading-language-cards";
import { currentTree, scopeStatementView } from "../language/reading-language-content";
import { E, list, para, rec, sentence, str, type Rec } from "../language/reading-language-text";
import { drawer, incompleteNote, pill, teaser } from "./boundaries-drawer";
import { declaredReading, declaredStatements, effectTerm, providedItems, rowId, sameId } from "./boundaries-declared";

/** Renders a formation's conditions (or static policy) without technical details. */
type FormationView = (formation: unknown, options: { statementShown: boolean; technicalDetails: boolean }) => string;

interface BoundaryOptions {
  readonly resultShown?: boolean;
  readonly formationView?: FormationView;
}

interface Premises {
  readonly markup: string;
  readonly missing: boolean;
  /** Ids of shared declarations shown as premises, left out of the shared drawer. */
  readonly sharedShown: ReadonlySet<string>;
}

const FORMATION_RULE_SOURCE = /formation_rule/;

function section(title: string, body: string, attribute = ""): string {
  if (body === "") return "";
  const attr = attribute === "" ? "" : ` ${attribute}`;
  return `<section class="judgment-boundary-section"${attr}><h3>${E(t(title))}</h3>${body}</section>`;
}

function subsection(title: string, body: string): string {
  return `<div class="judgment-exception-part"><h5>${E(t(title))}</h5>${body}</div>`;
}

function note(source: string): string {
  return `<p class="reading-note">${E(t(source))}</p>`;
}

function conditionsOf(j: Rec): Rec[] {
  return list(rec(j["formation"])["conditions"]).map(rec);
}

function hasPolicy(j: Rec): boolean {
  const policy = rec(j["formation"])["policy"];
  return policy !== undefined && policy !== null;
}

function conditionReading(condition: Rec): string {
  if (condition["kind"] === "interpreted" && str(condition["statement"]) !== "") return para(condition["statement"], "reading-value");
  const reading = condition["reading"] ?? condition["details"];
  if (reading !== undefined && reading !== null) return currentTree(reading);
  return para(condition["statement"], "reading-value");
}

/** Conditions as read here when no formation view is given. */
function plainFormation(formation: unknown, options: { statementShown: boolean }): string {
  const f = rec(formation);
  const parts: string[] = [];
  if (!options.statementShown) parts.push(para(f["statement"], "reading-value"));
  const conditions = list(f["conditions"]).map(rec);
  conditions.forEach((condition, n) => {
    const heading = f["kind"] === "qualifications" ? `${t("条件")} ${n + 1}` : condition["kind"] === "interpreted" ? t("如果") : t("条件");
    parts.push(`<article class="judgment-condition" data-condition-index="${n}"><h4>${E(heading)}</h4>${conditionReading(condition)}</article>`);
  });
  for (const entry of list(rec(f["policy"])["entries"]).map(rec)) {
    parts.push(`<article class="judgment-condition">${currentTree(entry["condition"])}${para(str(rec(entry["candidate"])["title"]))}</article>`);
  }
  return parts.join("");
}

function assetLimitations(asset: Rec): Rec[] {
  return list(rec(rec(asset["declarations"])["boundaries"])["items"]).map(rec);
}

function catalogQuestion(asset: Rec, ref: unknown): string | null {
  const index = catalogIndex(asset, ref);
  if (index < 0) return null;
  const entry = rec(list(asset["catalog"]).map(rec).filter((e) => typeof e["id"] === "string")[index]);
  return str(entry["question"]) || str(entry["id"]);
}

function namedJudgments(appliesTo: Rec): string[] {
  for (const key of ["judgment_ids", "judgment_refs", "judgments", "ids"]) {
    const values = list(appliesTo[key])
      .map((v) => (typeof v === "string" ? v : str(rec(v)["id"]) || str(rec(v)["judgment_id"])))
      .filter((v) => v !== "");
    if (values.length > 0) return values;
  }
  const single = str(appliesTo["judgment_id"]) || str(appliesTo["judgment_ref"]);
  return single === "" ? [] : [single];
}

function exceptionScope(item: Rec, j: Rec, asset: Rec): string {
  const raw = item["applies_to"];
  const appliesTo = rec(raw);
  if (appliesTo["kind"] === "asset") return para(t("整份作品"));
  const named = namedJudgments(appliesTo);
  if (named.length === 1 && sameId(named[0], j["id"], "judgment")) return para(t("仅当前判断"));
  if (named.length > 0) {
    const shown = named.map((id) => E(catalogQuestion(asset, id) ?? id));
    return `<ul class="reading-bullets">${shown.map((s) => `<li>${s}</li>`).join("")}</ul>`;
  }
  if (raw === undefined || raw === null) return note("当前读取未提供");
  return `<code>${E(typeof raw === "string" ? raw : JSON.stringify(raw))}</code>`;
}

function refId(value: unknown): string {
  return typeof value === "string" ? value : str(rec(value)["id"]) || str(rec(value)["condition_id"]) || str(rec(value)["boundary_id"]);
}

function exceptionItem(item: Rec, j: Rec, asset: Rec): string {
  const boundaryId = refId(item["boundary_ref"]);
  const boundary = [...list(rec(j["boundaries"])["items"]).map(rec), ...assetLimitations(asset)].find(
    (b) => boundaryId !== "" && sameId(rowId(b), boundaryId, "boundary"),
  );
  const conditionId = refId(item["when"]);
  const condition = conditionsOf(j).find((c) => conditionId !== "" && sameId(rowId(c), conditionId, "condition"));
  const effect = effectTerm(item["effect"]);
  const replacement = rec(item["replacement"] ?? rec(item["effect"])["replacement"]);
  let outcome: string;
  if (effect === "waive") outcome = para(t("在上述适用范围内豁免该限制。"));
  else if (effect === "replace_limit") outcome = para(t("在上述适用范围内，以以下限制替换原限制。")) + para(replacement["statement"], "reading-value");
  else outcome = `<code>${E(typeof item["effect"] === "string" ? item["effect"] : JSON.stringify(item["effect"] ?? null))}</code>`;
  return (
    `<article class="judgment-exception" data-judgment-limit="${E(rowId(item))}">${para(item["statement"], "reading-value")}` +
    subsection("例外适用范围", exceptionScope(item, j, asset)) +
    subsection("对应限制", boundary !== undefined ? para(boundary["statement"], "reading-value") : note("本次读取未提供该例外对应的限制。")) +
    subsection("生效条件", condition !== undefined ? conditionReading(condition) : note("本次读取未提供该例外的生效条件。")) +
    subsection("条件成立时", outcome) +
    `</article>`
  );
}

function exceptionsBody(j: Rec, asset: Rec): string {
  const items = providedItems(j["exceptions"]);
  if (items.length === 0) return declaredReading(j["exceptions"]);
  return `<p class="reading-note">${E(sentence(t("仅在所列条件成立时适用；当前尚未评价")))}</p>` + items.map((item) => exceptionItem(item, j, asset)).join("");
}

function assetIdentity(asset: Rec): Rec {
  return rec(rec(asset["data"])["asset"]);
}

function foreign(ref: Rec, asset: Rec): boolean {
  const own = assetIdentity(asset);
  const theirs = ref["asset"];
  if (theirs === undefined || theirs === null) return false;
  const other = rec(theirs);
  return ["asset_id", "asset_version", "judgment_version"].some((key) => other[key] !== own[key]);
}

/** Required premises: the ones this read can show here, and whether any is missing. */
function premises(j: Rec, asset: Rec, shownStatements: Set<string>): Premises {
  const parts: string[] = [];
  const sharedShown = new Set<string>();
  let missing = false;
  const ownLimits = list(rec(j["boundaries"])["items"]).map(rec);
  const materials = [...list(j["materials"]), ...list(j["materialsUnattributed"])].map(rec);
  const shared = list(j["sharedDeclarations"]).map(rec);
  for (const ref of list(j["qualificationRefs"]).map(rec)) {
    const kind = str(ref["kind"]);
    const id = str(ref["id"]);
    if (foreign(ref, asset) || id === "") {
      missing = true;
      continue;
    }
    const match = (row: Rec): boolean => sameId(rowId(row), id, kind);
    if (kind === "condition") {
      if (!conditionsOf(j).some(match)) missing = true;
    } else if (kind === "boundary") {
      if (ownLimits.some(match)) continue;
      const limit = assetLimitations(asset).find(match);
      if (limit === undefined) missing = true;
      else parts.push(`<article class="judgment-premise" data-premise-kind="boundary">${para(limit["statement"], "reading-value")}</article>`);
    } else if (kind === "material") {
      const material = materials.find((m) => match(m) && str(m["statement"]) !== "");
      if (material === undefined) missing = true;
      else if (!shownStatements.has(str(material["statement"]))) {
        shownStatements.add(str(material["statement"]));
        parts.push(`<article class="judgment-premise" data-premise-kind="material">${para(material["statement"], "reading-value")}</article>`);
      }
    } else if (kind === "shared_declaration") {
      const declaration = shared.find(match);
      if (declaration === undefined) missing = true;
      else if (!sharedShown.has(rowId(declaration))) {
        sharedShown.add(rowId(declaration));
        parts.push(`<article class="judgment-premise" data-premise-kind="shared_declaration">${currentTree(declaration["content"])}</article>`);
      }
    } else {
      missing = true;
    }
  }
  return { markup: parts.join(""), missing, sharedShown };
}

function present(value: unknown): boolean {
  if (value === undefined || value === null) return false;
  if (Array.isArray(value)) return value.length > 0;
  if (typeof value === "object") return Object.keys(value).length > 0;
  return value !== "";
}

function appliesHere(node: Rec, j: Rec): boolean {
  const appliesTo = rec(rec(node["value"])["applies_to"]);
  if (appliesTo["kind"] === "asset") return true;
  return namedJudgments(appliesTo).some((id) => sameId(id, j["id"], "judgment"));
}

/** The warnings that keep the boundary drawer open. */
function criticalWarnings(j: Rec, premisesMissing: boolean): string[] {
  const raw = rec(rec(j["data"])["judgment"]);
  const warnings: string[] = [];
  if (premisesMissing) warnings.push("本题有必要限定尚未完整呈现，不能只凭上方概述使用这个判断。");
  if (present(raw["formation_rule"]) && !hasPolicy(j)) warnings.push("本题还声明了当前界面尚未完整呈现的形成规则。");
  if (present(raw["answer_parts"]) || present(raw["answer_other"])) warnings.push("本题还有当前界面尚未完整呈现的回答声明。");
  const ownShared = list(j["sharedDeclarations"]).map(rec);
  const unshown = list(rec(j["data"])["nodes"])
    .map(rec)
    .some(
      (node) =>
        node["role"] === "shared_declaration" &&
        appliesHere(node, j) &&
        !ownShared.some((s) => sameId(rowId(s), str(rec(node["value"])["id"]) || str(rec(node["target"])["id"]) || str(node["id"]), "shared_declaration")),
    );
  if (unshown) warnings.push("本题有适用的共同声明，当前界面尚未完整呈现其内容与适用范围。");
  const critical = list(j["omissions"]).some((o) => rec(o)["criticality"] === "critical");
  const diagnostics = list(j["components"]).some((c) => list(rec(c)["diagnostics"]).length > 0);
  if (list(j["missing"]).length > 0 || critical || diagnostics) warnings.push("本次读取有缺失内容或组件解释问题，请核对后再使用此判断。");
  return warnings;
}

function summaryCounts(j: Rec): string[] {
  const counts: [number, string][] = [
    [conditionsOf(j).length, "{count} 条件"],
    [providedItems(j["boundaries"]).length, "{count} 限制"],
    [providedItems(j["exceptions"]).length, "{count} 例外"],
    [providedItems(j["misuse"]).length, "{count} 提醒"],
  ];
  return counts.filter(([count]) => count > 0).map(([count, source]) => t(source, { count }));
}

interface BoundaryDrawer {
  readonly markup: string;
  readonly sharedShown: ReadonlySet<string>;
  readonly shownStatements: ReadonlySet<string>;
}

/** The boundary drawer, with what it already showed for the later drawers. */
function boundaryDrawer(j: Rec, asset: Rec, options: BoundaryOptions = {}): BoundaryDrawer {
  const shownStatements = new Set<string>([str(j["statement"])]);
  const formation = j["formation"];
  const statementShown = FORMATION_RULE_SOURCE.test(str(j["statementSource"]));
  const result = j["result"];
  const sections: string[] = [];
  if (!options.resultShown && result !== undefined && result !== null && j["resultRepeatsStatement"] !== true) {
    sections.push(section("声明结果", currentTree(result), "data-judgment-result"));
  }
  if (formation !== undefined && formation !== null) {
    const render = options.formationView ?? plainFormation;
    sections.push(section(hasPolicy(j) ? "条件分支" : "适用条件", render(formation, { statementShown, technicalDetails: false }), "data-judgment-conditions"));
  }
  sections.push(section("使用限制", declaredReading(j["boundaries"], true), "data-judgment-boundaries"));
  const scope = rec(j["scope"]);
  const refinement = rec(scope["refinement"]);
  if (refinement["state"] === "provided" && scope["refinementIsAssetScope"] !== true) {
    sections.push(section("本题适用范围", currentTree(scopeStatementView(refinement["content"]))));
  }
  sections.push(section("例外", exceptionsBody(j, asset), "data-judgment-exceptions"));
  sections.push(section("误用提醒", declaredReading(j["misuse"]), "data-judgment-misuse"));
  const required = premises(j, asset, shownStatements);
  sections.push(section("必要前提", required.markup, "data-judgment-premises"));
  const warnings = criticalWarnings(j, required.missing);
  const body = warnings.map((w) => incompleteNote(w)).join("") + sections.join("");
  if (sections.every((s) => s === "") && warnings.length === 0) return { markup: "", sharedShown: required.sharedShown, shownStatements };
  const counts = summaryCounts(j);
  const first = declaredStatements(j["boundaries"])[0] ?? declaredStatements(j["misuse"])[0];
  const markup = drawer({
    id: "boundary",
    title: "条件与适用边界",
    description: "界定这项判断的成立前提、使用限制、例外情形与误用提醒",
    meta: counts.length > 0 ? `<span class="judgment-drawer-counts">${E(counts.join(" · "))}</span>` : pill(t("查看边界说明")),
    teaser: first === undefined ? "" : E(teaser(first)),
    body,
    open: warnings.length > 0,
    stateKey: `${str(j["id"])}:boundary`,
    className: "is-guardrail",
  });
  return { markup, sharedShown: required.sharedShown, shownStatements };
}

export { boundaryDrawer, criticalWarnings, namedJudgments, catalogQuestion, plainFormation };
export type { BoundaryOptions, BoundaryDrawer, FormationView };
