// The atlas trait callouts (form, answers, basis, links) and the four bands
// of one cell per judgment, over the whole document or the active chapter.

import { escapeHtml } from "../ui/html";
import { t } from "../settings/i18n";
import { tally, type AtlasModel, type AtlasRow, type Tally } from "./atlas-model";
import { relationLabel, roundPercentages, scopeOf, termLabel, toneOf, tp, two, tx, type Scope } from "./atlas-format";

interface SpectrumOptions {
  readonly activeChapterId?: number;
  readonly focusedIdx?: number | null;
  readonly pending?: boolean;
}

interface Callout {
  readonly title: string;
  readonly main: string;
  readonly sub: string;
  readonly tone: string;
  readonly badge: { readonly text: string; readonly tone: string } | null;
}

const DOT = " · ";
const TITLES = ["01 表达形式", "02 回答类型", "03 判断依据", "04 议题关联"] as const;
const BAND_LABELS = ["图谱·形态", "图谱·回答", "图谱·依据", "图谱·关系"] as const;

function percentPairs(tallied: Tally): Array<[string, number]> {
  const pct = roundPercentages(tallied.ranked.map(([, c]) => c));
  return tallied.ranked.map(([value], i) => [value, pct[i] as number]);
}

function pairs(list: ReadonlyArray<readonly [string, number]>, suffix = "%"): string {
  return list.map(([value, n]) => `${termLabel(value)} ${n}${suffix}`).join(DOT);
}

function pendingTail(undecoded: number): string {
  return undecoded > 0 ? `${DOT}${tp("{count} 待读取", { count: undecoded })}` : "";
}

function formCallout(scope: Scope): Omit<Callout, "badge" | "title"> {
  const decoded = scope.rows.filter((r) => r.decoded);
  const undecoded = scope.rows.length - decoded.length;
  const forms = tally(decoded.map((r) => r.form));
  const top = forms.ranked[0]?.[0] ?? "";
  const tone = top === "rule" ? "is-tone-2" : "is-form-conclusion";
  if (forms.ranked.length === 1) {
    const count = forms.total;
    if (top === "conclusion") return { main: tp("结论型 100%"), sub: tp("{count} 条结论", { count }) + pendingTail(undecoded), tone };
    if (top === "rule") return { main: tp("规则型 100%"), sub: tp("{count} 条规则", { count }) + pendingTail(undecoded), tone };
    return { main: `${termLabel(top)} 100%`, sub: `${count}/${scope.rows.length}`, tone };
  }
  const main = pairs(percentPairs(forms).slice(0, 2));
  const conclusions = decoded.filter((r) => r.form === "conclusion").length;
  const rules = decoded.filter((r) => r.form === "rule").length;
  const sub =
    conclusions + rules > 0
      ? tp("{cCount} 结论 · {rCount} 规则", { cCount: conclusions, rCount: rules }) + pendingTail(undecoded)
      : pairs(forms.ranked, "");
  return { main, sub, tone };
}

function rankedCallout(values: readonly string[], scopeSize: number): Omit<Callout, "badge" | "title"> {
  const tallied = tally(values);
  const ranked = percentPairs(tallied);
  const rest = ranked.slice(2, 5);
  return { main: pairs(ranked.slice(0, 2)), sub: rest.length > 0 ? pairs(rest) : `${tallied.total}/${scopeSize}`, tone: "is-tone-0" };
}

function linkCallout(scope: Scope): Omit<Callout, "badge" | "title"> {
  const total = scope.rows.length;
  if (scope.relations.length === 0) {
    const parents = scope.rows.filter((r) => r.parentIdx > 0).length;
    if (parents > 0) {
      const pct = total > 0 ? Math.round((parents / total) * 100) : 0;
      return { main: tp("层级派生 {pct}%", { pct }), sub: tp("共 {count} 条父子关系", { count: parents }), tone: "is-tone-0" };
    }
    return { main: tp("独立结构"), sub: tp("0 条跨判断关系"), tone: "is-isolated" };
  }
  const kinds = tally(scope.relations.map((r) => r.kind));
  const pct = roundPercentages(kinds.ranked.map(([, c]) => c));
  const labelled = kinds.ranked.map(([kind], i) => `${relationLabel(kind)} ${pct[i]}%`);
  const connected = scope.rows.filter((r) => r.deg > 0).length;
  const count = scope.relations.length;
  const rest = labelled.slice(2);
  const sub =
    rest.length > 0
      ? `${rest.join(DOT)}${tp("（共 {count} 条关系）", { count })}`
      : tp("共 {count} 条关系 · {connected}/{total} 连通", { count, connected, total });
  return { main: labelled.slice(0, 2).join(DOT), sub, tone: "is-tone-0" };
}

function linkBadge(model: AtlasModel, row: AtlasRow): { text: string; tone: string } {
  if (row.isHub) return { text: tp("枢纽 · {count} 关联", { count: row.deg }), tone: "is-tone-2" };
  if (row.deg > 0) {
    const tone = row.dominantRel === "qualify" || row.dominantRel === "support" ? "is-tone-0" : "is-tone-1";
    return { text: tp("{count} 关联", { count: row.deg }), tone };
  }
  if (row.parentIdx > 0 && model.rows[row.parentIdx - 1]) return { text: `#${two(row.parentIdx)}`, tone: "is-tone-1" };
  return { text: tp("独立条目"), tone: "is-isolated" };
}

function termBadge(row: AtlasRow, value: string, tallied: Tally): { text: string; tone: string } {
  if (!row.decoded || value === "") return { text: tp("待读取"), tone: "is-pending" };
  return { text: termLabel(value), tone: toneOf(value, tallied) };
}

function callouts(model: AtlasModel, scope: Scope, focused: AtlasRow | null): Callout[] {
  const decoded = scope.rows.filter((r) => r.decoded);
  const total = scope.rows.length;
  let body: Array<Omit<Callout, "badge" | "title">>;
  if (decoded.length === 0) {
    const main = tp("读取结构中 ({decoded}/{total})", { decoded: 0, total });
    body = [0, 1, 2].map(() => ({ main, sub: "—", tone: "is-pending" }));
  } else {
    body = [formCallout(scope), rankedCallout(decoded.map((r) => r.answer), total), rankedCallout(decoded.map((r) => r.method), total)];
  }
  body.push(linkCallout(scope));
  const badges = focused
    ? [
        !focused.decoded || focused.form === ""
          ? { text: tp("待读取"), tone: "is-pending" }
          : { text: termLabel(focused.form), tone: focused.form === "rule" ? "is-tone-2" : "is-form-conclusion" },
        termBadge(focused, focused.answer, model.answerTally),
        termBadge(focused, focused.method, model.methodTally),
        linkBadge(model, focused),
      ]
    : [null, null, null, null];
  return body.map((b, i) => ({ ...b, title: TITLES[i] as string, badge: badges[i] ?? null }));
}

function calloutHTML(callout: Callout, pending: boolean): string {
  const badge = callout.badge
    ? `<span class="specimen-callout-badge ${callout.badge.tone}">${escapeHtml(callout.badge.text)}</span>`
    : "";
  const main = pending ? "—" : callout.main;
  const sub = pending ? "—" : callout.sub;
  return (
    `<div class="specimen-callout">` +
    `<span class="specimen-callout-dot ${pending ? "is-pending" : callout.tone}" aria-hidden="true"></span>` +
    `<span class="specimen-callout-title">${tx(callout.title)}</span>` +
    `<span class="specimen-callout-main">${escapeHtml(main)}</span>` +
    `<span class="specimen-callout-sub">${escapeHtml(sub)}</span>${badge}</div>`
  );
}

function tallySummary(tallied: Tally): string {
  return tallied.total > 0 ? tallied.ranked.map(([value, count]) => `${termLabel(value)} ${count}`).join(DOT) : t("尚未读取");
}

function linkSummary(model: AtlasModel): string {
  if (model.relations.length > 0) {
    const kinds = model.relTally.ranked.map(([kind, count]) => `${relationLabel(kind)} ${count}`).join(DOT);
    return `${tp("共 {count} 条关系 · {connected}/{total} 连通", { count: model.relations.length, connected: model.connectedCount, total: model.n })}（${kinds}）`;
  }
  if (model.parentLinks.length > 0) return tp("共 {count} 条父子关系", { count: model.parentLinks.length });
  return tp("0 条跨判断关系");
}

function cellTone(model: AtlasModel, row: AtlasRow, column: number): string {
  if (column === 0) return !row.decoded || row.form === "" ? "is-pending" : row.form === "rule" ? "is-tone-2" : "is-form-conclusion";
  if (column === 1) return toneOf(row.answer, model.answerTally);
  if (column === 2) return toneOf(row.method, model.methodTally);
  if (row.deg === 0 && row.parentIdx === 0) return "is-isolated";
  if (row.isHub) return "is-tone-2";
  if (row.dominantRel === "qualify" || row.dominantRel === "support") return "is-tone-0";
  return "is-tone-1";
}

function bandsHTML(model: AtlasModel, scope: Scope, focusedIdx: number | null, pending: boolean): string {
  const summaries = [tallySummary(model.formTally), tallySummary(model.answerTally), tallySummary(model.methodTally), linkSummary(model)];
  const inScope = new Set(scope.rows.map((r) => r.idx));
  const columns = BAND_LABELS.map((bandLabel, column) => {
    const tip = pending ? t("正在整理结构…") : `${t(TITLES[column] as string)}：${summaries[column] as string}`;
    const cells = model.rows
      .map((row) => {
        const classes = ["specimen-band-cell", pending ? "is-pending" : cellTone(model, row, column)];
        if (scope.chapterId > 0 && !inScope.has(row.idx)) classes.push("is-dim");
        if (row.idx === focusedIdx) classes.push("is-focused");
        return `<span class="${classes.join(" ")}" data-specimen-band-idx="${row.idx}"></span>`;
      })
      .join("");
    return (
      `<div class="specimen-band" data-specimen-band="${column + 1}" title="${escapeHtml(tip)}" aria-label="${escapeHtml(tip)}">` +
      `<span class="specimen-band-label">${two(column + 1)} ${tx(bandLabel)}</span>` +
      `<span class="specimen-band-cells">${cells}</span></div>`
    );
  });
  const probe =
    focusedIdx !== null && model.n > 0
      ? `<span class="specimen-band-probe" style="top:${(((focusedIdx - 0.5) / model.n) * 100).toFixed(3)}%"></span>`
      : `<span class="specimen-band-probe" hidden></span>`;
  return `<div class="specimen-bands">${columns.join("")}${probe}</div>`;
}

/** The callouts followed by the bands, for the page and for refreshing in place. */
function spectrumInnerHTML(model: AtlasModel, { activeChapterId = 0, focusedIdx = null, pending = false }: SpectrumOptions = {}): string {
  const scope = scopeOf(model, activeChapterId);
  const focused = focusedIdx !== null ? (model.rows[focusedIdx - 1] ?? null) : null;
  const list = callouts(model, scope, focused)
    .map((c) => calloutHTML(c, pending))
    .join("");
  return `<div class="specimen-callouts">${list}</div>${bandsHTML(model, scope, focused ? focused.idx : null, pending)}`;
}

export type { SpectrumOptions };
export { spectrumInnerHTML };
