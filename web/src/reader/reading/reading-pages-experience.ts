// The examples page and the compact layout's example list and detail.

import { t } from "../settings/i18n";
import { currentTree, expansionReadView } from "./language/reading-language-content";
import { E, rec, str, twoDigits, type Rec } from "./language/reading-language-text";
import { cleanRows, emptyBlock, hasHandle, isInternalIdTitle, loadedEntry, readButton, sectionsMarkup, tx } from "./reading-pages-common";

const OBSERVED = new Set(["observed", "观察结果", "实际观察"]);
const ILLUSTRATIVE = new Set(["illustrative", "构造示例"]);
const BADGES: Readonly<Record<string, string>> = { observed: "真实观察", illustrative: "说明性情境" };

/** "observed", "illustrative", another declared kind, or "". */
function exampleKind(row: Rec): string {
  const kind = str(row["kind"]) || str(loadedEntry(row)["kind"]) || str(rec(row["data"])["kind"]);
  if (OBSERVED.has(kind)) return "observed";
  if (ILLUSTRATIVE.has(kind)) return "illustrative";
  return kind;
}

function exampleTitle(row: Rec): string {
  const title = row["title"];
  return typeof title === "string" && title !== "" && !isInternalIdTitle(title) ? title : str(row["id"]);
}

function exampleCard(row: Rec): string {
  const kind = exampleKind(row);
  const title = exampleTitle(row);
  const badge = Object.hasOwn(BADGES, kind)
    ? `<span class="reading-example-badge" data-example-badge="${kind}">${tx(BADGES[kind] as string)}</span>`
    : "";
  const body = row["body"];
  const hasBody = body !== null && body !== undefined;
  const content = row["content"];
  const hasContent = content !== null && content !== undefined;
  let inner = hasContent && !hasBody ? currentTree(content) : "";
  if (hasBody) inner += expansionReadView(body, "读取完整示例", { titleShown: title });
  else if (hasHandle(row)) inner += readButton(row["expansionId"], "读取完整示例");
  else if (!hasContent) inner += emptyBlock("本次读取未提供正文。");
  return (
    `<article class="reading-current-entry reading-example-card" data-current-target="${E("example:" + str(row["id"]))}" data-example-kind="${E(kind)}">` +
    `${badge}<h4>${E(title)}</h4>${inner}</article>`
  );
}

function filterBar(rows: readonly Rec[]): string {
  const observed = rows.filter((row) => exampleKind(row) === "observed").length;
  const illustrative = rows.filter((row) => exampleKind(row) === "illustrative").length;
  if (observed === 0 || illustrative === 0) return "";
  const pill = (filter: string, label: string, count: number, active: boolean) =>
    `<button type="button" class="reading-example-filter${active ? " is-active" : ""}" data-example-filter="${filter}" aria-pressed="${active}">` +
    `${tx(label)} <span class="reading-example-filter-count">${count}</span></button>`;
  return (
    `<div class="reading-example-filters" role="group" aria-label="${tx("筛选示例类别")}">` +
    pill("all", "全部", rows.length, true) +
    pill("observed", "真实观察", observed, false) +
    pill("illustrative", "说明性情境", illustrative, false) +
    `</div><p class="reading-note" data-example-filter-empty hidden>${tx("当前筛选下没有示例。")}</p>`
  );
}

function experiencePage(_asset: Rec, whole: Rec): string {
  const rows = cleanRows(whole["examples"]);
  const body =
    rows.length === 0
      ? emptyBlock("本次读取没有提供示例。")
      : filterBar(rows) + `<div class="reading-card-grid reading-example-grid">${rows.map(exampleCard).join("")}</div>`;
  return sectionsMarkup([{ id: "cases", title: "具体示例", className: "reading-cases", count: rows.length, body }], false, "experience-section");
}

function exampleHref(assetId: unknown, exampleId: string): string {
  const params = new URLSearchParams({ page: "experience", asset: str(assetId), screen: "example", entry: exampleId });
  return "#" + params.toString();
}

/** The compact example list, or one example's detail when selectedId is given. */
function mobileExamples(asset: unknown, whole: unknown, selectedId: string | null = null): string {
  const rows = cleanRows(rec(whole)["examples"]);
  if (selectedId === null) {
    const items = rows
      .map((row, n) => {
        const id = str(row["id"]);
        const loaded = row["body"] !== null && row["body"] !== undefined;
        return (
          `<li><a class="mobile-directory-row" data-mobile-example="${E(id)}" href="${E(exampleHref(rec(asset)["id"], id))}">` +
          `<span class="mobile-row-number">${twoDigits(n + 1)}</span><span class="mobile-row-title">${E(exampleTitle(row))}</span>` +
          `<span class="mobile-row-status">${tx(loaded ? "已读取" : "尚未读取正文")}</span><span aria-hidden="true">›</span></a></li>`
        );
      })
      .join("");
    const body = rows.length === 0 ? emptyBlock("本次读取没有提供示例。") : `<ol class="mobile-choice-list mobile-example-list">${items}</ol>`;
    return (
      `<section class="reading-page experience-view" aria-labelledby="mobilePageTitle">` +
      `<h2 id="mobilePageTitle" tabindex="-1">${tx("具体示例")}</h2>${body}</section>`
    );
  }
  const row = rows.find((r) => r["id"] === selectedId);
  const heading = row ? exampleTitle(row) || t("示例") : t("示例");
  const body = row ? exampleCard(row) : emptyBlock("本次读取未提供此项正文。");
  return (
    `<section class="reading-page experience-view mobile-example-detail" aria-labelledby="mobilePageTitle">` +
    `<h2 id="mobilePageTitle" tabindex="-1">${E(heading)}</h2>${body}</section>`
  );
}

/**
 * Applies an example filter pill inside a rendered examples page: the pill
 * becomes the pressed one, cards of other kinds are hidden, and the empty
 * note shows when no card remains. The filter is not kept across renders.
 */
function applyExampleFilter(root: ParentNode, filter: string): void {
  const section = root.querySelector<HTMLElement>("#reading-cases");
  if (!section) return;
  for (const pill of section.querySelectorAll<HTMLElement>("[data-example-filter]")) {
    const active = pill.getAttribute("data-example-filter") === filter;
    pill.classList.toggle("is-active", active);
    pill.setAttribute("aria-pressed", String(active));
  }
  let visible = 0;
  for (const card of section.querySelectorAll<HTMLElement>(".reading-example-card")) {
    const shown = filter === "all" || card.getAttribute("data-example-kind") === filter;
    card.hidden = !shown;
    if (shown) visible += 1;
  }
  const empty = section.querySelector<HTMLElement>("[data-example-filter-empty]");
  if (empty) empty.hidden = visible > 0;
}

export { experiencePage, mobileExamples, exampleKind, applyExampleFilter };
