// The "Visual Diff" dialog: compares the active tab's document (base) with
// another opened tab or a local file opened in a temporary read session
// (target). Every new target aborts the previous target's collection and
// closes the previous temporary session; results that arrive after an abort
// are dropped. The base is collected under a controller of its own, so a
// target chosen while the base is still being read does not cancel it.

import { escapeHtml } from "../ui/html";
import { redrawKeepingFocus } from "../ui/dialog-focus";
import { computeVisualDiff, type DiffSnapshot, type VisualDiff } from "./semantic-diff";
import { formatDiffMarkdown } from "./semantic-diff-markdown";
import { collectSessionDiffSnapshot, type DiffReadSession } from "./semantic-diff-session";
import type { Translate } from "../library/library-format";

interface DiffTab {
  readonly tabId: string;
  readonly title: string;
  readonly active: boolean;
  readonly session: DiffReadSession;
}

interface TemporarySession {
  readonly session: DiffReadSession;
  close(): Promise<unknown> | void;
}

interface VisualDiffContext {
  readonly dialog: HTMLDialogElement | null;
  readonly signal: AbortSignal;
  readonly t: Translate;
  getLanguage(): string;
  mounted(): boolean;
  notice(text: string): void;
  openedTabs(): readonly DiffTab[];
  // Runs the native open dialog and opens the first chosen file in a
  // temporary read session ("explicit-file-selection"); null when nothing was chosen.
  pickTemporarySession?(): Promise<TemporarySession | null>;
  copyText(text: string): Promise<boolean>;
}

type DiffFilter = "all" | "brakes" | "judgments" | "relations";

interface DiffState {
  base: DiffSnapshot | null;
  target: DiffSnapshot | null;
  targetTabId: string;
  targetLabel: string;
  diff: VisualDiff | null;
  filter: DiffFilter;
  loading: boolean;
  errorText: string;
  statusText: string;
  temporary: TemporarySession | null;
  controller: AbortController | null;
}

const FILTERS: readonly (readonly [DiffFilter, string])[] = [
  ["all", "全部变更"],
  ["brakes", "仅看安全刹车"],
  ["judgments", "核心判断变更"],
  ["relations", "议题关系变更"],
];

function createVisualDiff(context: VisualDiffContext) {
  const { dialog, t } = context;
  const state: DiffState = {
    base: null,
    target: null,
    targetTabId: "",
    targetLabel: "",
    diff: null,
    filter: "all",
    loading: false,
    errorText: "",
    statusText: "",
    temporary: null,
    controller: null,
  };
  const en = (): boolean => context.getLanguage() === "en";
  let baseController: AbortController | null = null;
  let baseLoading = false;
  let targetLoading = false;
  const settleLoading = (): void => {
    state.loading = baseLoading || targetLoading;
  };

  // Callers that only start the release ignore the promise; closing the dialog hands it on.
  function releaseTemporary(): Promise<void> {
    const temporary = state.temporary;
    state.temporary = null;
    if (!temporary) return Promise.resolve();
    try {
      return Promise.resolve(temporary.close()).then(
        () => undefined,
        () => undefined,
      );
    } catch {
      return Promise.resolve();
    }
  }

  function freshController(): AbortController {
    state.controller?.abort();
    const controller = new AbortController();
    state.controller = controller;
    return controller;
  }

  function brakeMarkup(diff: VisualDiff): string {
    const b = diff.safetyBrakes;
    const rows: string[] = [];
    // A changed item carries its before and after values inside its own list item.
    const row = (badge: string, marker: string, text: string, pairMarkup = "") =>
      `<li><span class="diff-badge">${escapeHtml(t(badge))}</span> <code>${escapeHtml(marker)}</code> ${escapeHtml(text)}${pairMarkup}</li>`;
    const pair = (before: string, after: string) =>
      `<div class="diff-pair"><div><small>${escapeHtml(t("变更前"))}</small> ${escapeHtml(before)}</div><div><small>${escapeHtml(
        t("变更后"),
      )}</small> ${escapeHtml(after)}</div></div>`;
    for (const g of b.boundaries.removed) rows.push(row("刹车回退", "− BOUNDARY", g.item?.statement ?? ""));
    for (const g of b.boundaries.modified) rows.push(row("刹车变更", "~ BOUNDARY", "", pair(g.change?.before.statement ?? "", g.change?.after.statement ?? "")));
    for (const g of b.boundaries.added) rows.push(row("新增刹车", "+ BOUNDARY", g.item?.statement ?? ""));
    for (const g of b.exceptions.added) rows.push(row("刹车回退", "+ EXCEPTION", g.item?.statement ?? ""));
    for (const g of b.exceptions.modified) rows.push(row("刹车变更", "~ EXCEPTION", "", pair(g.change?.before.when ?? "", g.change?.after.when ?? "")));
    for (const g of b.exceptions.removed) rows.push(row("刹车变更", "− EXCEPTION", g.item?.statement ?? ""));
    for (const g of b.misuse.removed) rows.push(row("刹车回退", "− MISUSE", g.item?.statement ?? ""));
    for (const g of b.misuse.modified) rows.push(row("刹车变更", "~ MISUSE", "", pair(g.change?.before.statement ?? "", g.change?.after.statement ?? "")));
    for (const g of b.misuse.added) rows.push(row("新增刹车", "+ MISUSE", g.item?.statement ?? ""));
    const regressions = diff.summary.brakeRegressionCount;
    const heading = regressions > 0 ? ` <strong>${escapeHtml(t("检测到 {count} 处刹车回退风险", { count: regressions }))}</strong>` : "";
    return `<section class="diff-brakes"><h3>${escapeHtml(t("安全刹车与分歧边界变更"))}${heading}</h3><ul>${rows.join("")}</ul></section>`;
  }

  function judgmentsMarkup(diff: VisualDiff): string {
    const j = diff.judgments;
    const line = (mark: string, id: string, text: string) => `<li><code>${mark}</code> <code>${escapeHtml(id)}</code> ${escapeHtml(text)}</li>`;
    return (
      `<section class="diff-judgments"><h3>${escapeHtml(t("核心判断变更"))} <small>${escapeHtml(
        t("未变 {count} 条", { count: j.unchangedCount }),
      )}</small></h3><ul>` +
      j.added.map((x) => line("+", x.id, x.question)).join("") +
      j.modified.map((x) => line("~", x.id, x.after.question)).join("") +
      j.removed.map((x) => line("−", x.id, x.question)).join("") +
      "</ul></section>"
    );
  }

  function relationsMarkup(diff: VisualDiff): string {
    const r = diff.safetyBrakes.relations;
    const line = (mark: string, id: string, kind: string) => `<li><code>${mark} ${escapeHtml(kind)}</code> <code>${escapeHtml(id)}</code></li>`;
    return (
      `<section class="diff-relations"><h3>${escapeHtml(t("议题关系变更"))}</h3><ul>` +
      r.added.map((x) => line("+", x.relation.id, x.relation.kind)).join("") +
      r.modified.map((x) => line("~", x.change.after.id, `${x.change.before.kind} → ${x.change.after.kind}`)).join("") +
      r.removed.map((x) => line("−", x.relation.id, x.relation.kind)).join("") +
      "</ul></section>"
    );
  }

  function metaMarkup(diff: VisualDiff): string {
    if (diff.metaChanges.length === 0) return "";
    return (
      '<table class="diff-meta"><tbody>' +
      diff.metaChanges
        .map((c) => `<tr><th>${escapeHtml(en() ? c.labelEn : c.labelZh)}</th><td>${escapeHtml(c.before)}</td><td>${escapeHtml(c.after)}</td></tr>`)
        .join("") +
      "</tbody></table>"
    );
  }

  function bodyMarkup(): string {
    if (state.loading) return `<p role="status">${escapeHtml(t("正在读取并计算版本差异…"))}</p>`;
    if (state.errorText !== "") return `<p role="alert">${escapeHtml(state.errorText)}</p>`;
    const diff = state.diff;
    if (diff === null) return `<p>${escapeHtml(t("请选择另一个已打开的标签页，或从本机选取第二份 .velm 文件开始对比。"))}</p>`;
    if (diff.summary.identical) return `<p class="diff-identical">✓ ${escapeHtml(t("两份作品内容语义一致，未检测到差异。"))}</p>`;
    const s = diff.summary as unknown as Record<string, number>;
    const counts = (kind: string) => `+${s[`${kind}Added`]} ~${s[`${kind}Modified`]} −${s[`${kind}Removed`]}`;
    const pills = FILTERS.map(
      ([id, label]) => `<button type="button" data-diff-filter="${id}" aria-pressed="${id === state.filter}">${escapeHtml(t(label))}</button>`,
    ).join("");
    const show = (filter: DiffFilter) => state.filter === "all" || state.filter === filter;
    return (
      '<div class="diff-summary">' +
      `<span class="${diff.summary.hasBrakeRegressions ? "diff-counter diff-alert" : "diff-counter"}">${escapeHtml(
        t("安全刹车与分歧边界变更"),
      )} ${diff.summary.brakeChangeCount}</span>` +
      `<span class="diff-counter">${escapeHtml(t("核心判断变更"))} ${counts("judgments")}</span>` +
      `<span class="diff-counter">${escapeHtml(t("议题关系变更"))} ${counts("relations")}</span></div>` +
      `<div class="diff-filters">${pills}</div>` +
      (show("brakes") ? brakeMarkup(diff) : "") +
      (state.filter === "all" ? metaMarkup(diff) : "") +
      (show("judgments") ? judgmentsMarkup(diff) : "") +
      (show("relations") ? relationsMarkup(diff) : "")
    );
  }

  function render(): void {
    if (dialog === null) return;
    const others = context.openedTabs().filter((tab) => !tab.active);
    const options =
      others.length === 0
        ? `<option value="">${escapeHtml(t("无匹配标签页"))}</option>`
        : `<option value="">${escapeHtml(t("选择已打开的标签页"))}</option>` +
          others
            .map((tab) => `<option value="${escapeHtml(tab.tabId)}"${tab.tabId === state.targetTabId ? " selected" : ""}>${escapeHtml(tab.title)}</option>`)
            .join("");
    redrawKeepingFocus(
      dialog,
      `<header><h2>${escapeHtml(t("版本对比"))}</h2>` +
      `<button type="button" data-diff-close aria-label="${escapeHtml(t("关闭版本对比窗口"))}">×</button></header>` +
      `<div class="diff-targets"><select id="visualDiffTarget" aria-label="${escapeHtml(t("对比目标标签页"))}">${options}</select>` +
      `<button type="button" data-diff-pick>${escapeHtml(t("选择本地 .velm 文件"))}</button>` +
      `<button type="button" data-diff-swap aria-label="${escapeHtml(t("互换基线与目标"))}"${state.base && state.target ? "" : " disabled"}>⇄</button>` +
      `<button type="button" data-diff-copy${state.diff ? "" : " disabled"}>${escapeHtml(t("复制 Markdown 审阅摘要"))}</button></div>` +
      bodyMarkup() +
      `<p id="visualDiffStatus" role="status" aria-live="polite">${escapeHtml(state.statusText)}</p>`,
    );
  }

  function recompute(): void {
    state.diff = state.base && state.target ? computeVisualDiff(state.base, state.target) : null;
  }

  async function collectTarget(session: DiffReadSession, failure: string, controller: AbortController): Promise<void> {
    targetLoading = true;
    state.errorText = "";
    settleLoading();
    render();
    try {
      const target = await collectSessionDiffSnapshot(session, { signal: controller.signal });
      if (controller.signal.aborted || !context.mounted()) return;
      state.target = target;
      recompute();
    } catch {
      if (controller.signal.aborted || !context.mounted()) return;
      state.errorText = t(failure);
    }
    targetLoading = false;
    settleLoading();
    render();
  }

  async function openVisualDiffDialog(): Promise<void> {
    const tabs = context.openedTabs();
    const active = tabs.find((tab) => tab.active);
    if (active === undefined) {
      context.notice(t("仅支持在已打开作品时进行版本对比。"));
      return;
    }
    state.controller?.abort();
    state.controller = null;
    baseController?.abort();
    const controller = new AbortController();
    baseController = controller;
    releaseTemporary();
    baseLoading = true;
    targetLoading = false;
    Object.assign(state, { base: null, target: null, targetTabId: "", targetLabel: "", diff: null, filter: "all", loading: true, errorText: "", statusText: "" });
    if (dialog !== null && !dialog.open) dialog.showModal();
    render();
    try {
      state.base = await collectSessionDiffSnapshot(active.session, { signal: controller.signal });
    } catch {
      if (controller.signal.aborted || !context.mounted()) return;
      baseLoading = false;
      settleLoading();
      Object.assign(state, { errorText: t("无法读取当前作品。") });
      render();
      return;
    }
    if (controller.signal.aborted || !context.mounted()) return;
    baseLoading = false;
    // A target chosen while the base was being read is kept.
    const chosen = state.target !== null || targetLoading;
    const other = tabs.find((tab) => !tab.active);
    if (chosen || other === undefined) {
      recompute();
      settleLoading();
      render();
      return;
    }
    state.targetTabId = other.tabId;
    state.targetLabel = other.title;
    await collectTarget(other.session, "无法读取目标作品进行对比。", freshController());
  }

  async function pickLocalTarget(): Promise<void> {
    if (!context.pickTemporarySession) return;
    const controller = freshController();
    releaseTemporary();
    try {
      const temporary = await context.pickTemporarySession();
      if (temporary === null) return;
      if (controller.signal.aborted || !context.mounted()) {
        void Promise.resolve(temporary.close()).catch(() => undefined);
        return;
      }
      state.temporary = temporary;
      state.targetTabId = "";
      await collectTarget(temporary.session, "无法打开该文件：请选择有效的 .velm 作品文件。", controller);
    } catch {
      if (controller.signal.aborted || !context.mounted()) return;
      targetLoading = false;
      settleLoading();
      Object.assign(state, { errorText: t("无法打开该文件：请选择有效的 .velm 作品文件。") });
      render();
    }
  }

  function closeVisualDiffDialog(): Promise<void> {
    state.controller?.abort();
    state.controller = null;
    baseController?.abort();
    const released = releaseTemporary();
    if (dialog?.open === true) dialog.close();
    return released;
  }

  function onClick(event: Event): void {
    if (dialog === null) return;
    const target = event.target as Element | null;
    if (target === dialog) return void closeVisualDiffDialog();
    const button = target?.closest?.("button");
    if (!button || !dialog.contains(button) || button.hasAttribute("disabled")) return;
    if (button.hasAttribute("data-diff-close")) closeVisualDiffDialog();
    else if (button.hasAttribute("data-diff-pick")) void pickLocalTarget();
    else if (button.hasAttribute("data-diff-swap")) {
      if (state.base && state.target) {
        [state.base, state.target] = [state.target, state.base];
        recompute();
        render();
      }
    } else if (button.hasAttribute("data-diff-filter")) {
      state.filter = button.getAttribute("data-diff-filter") as DiffFilter;
      render();
    } else if (button.hasAttribute("data-diff-copy") && state.diff) {
      void context.copyText(formatDiffMarkdown(state.diff, context.getLanguage())).then((ok) => {
        if (!context.mounted()) return;
        state.statusText = ok ? t("已复制 Markdown 审阅摘要。") : t("复制失败，请手动选中并复制。");
        const line = dialog.querySelector("#visualDiffStatus");
        if (line) line.textContent = state.statusText;
      });
    }
  }

  function onChange(event: Event): void {
    const select = event.target as HTMLSelectElement | null;
    if (select?.id !== "visualDiffTarget" || select.value === "") return;
    const tab = context.openedTabs().find((entry) => entry.tabId === select.value && !entry.active);
    if (!tab) return;
    const controller = freshController();
    releaseTemporary();
    state.targetTabId = tab.tabId;
    state.targetLabel = tab.title;
    void collectTarget(tab.session, "无法读取目标作品进行对比。", controller);
  }

  dialog?.addEventListener("click", onClick, { signal: context.signal });
  dialog?.addEventListener("change", onChange, { signal: context.signal });
  dialog?.addEventListener(
    "cancel",
    () => {
      state.controller?.abort();
      baseController?.abort();
      releaseTemporary();
    },
    { signal: context.signal },
  );

  return { state, openVisualDiffDialog, closeVisualDiffDialog, render };
}

type VisualDiffDialog = ReturnType<typeof createVisualDiff>;

export { createVisualDiff };
export type { DiffTab, TemporarySession, VisualDiffContext, VisualDiffDialog };
