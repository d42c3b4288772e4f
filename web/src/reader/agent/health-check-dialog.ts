// The "Health Check & velm.lock" dialog: analyses the active tab's document
// and builds a lock file over the opened tabs the user selects. Closing the
// dialog aborts a running analysis; a run whose signal was aborted writes
// nothing.

import { escapeHtml } from "../ui/html";
import { redrawKeepingFocus } from "../ui/dialog-focus";
import {
  analyzeAssetHealth,
  buildLockEntryFromSnapshot,
  buildVelmLock,
  computeSha256Digest,
  formatVelmLockJson,
  normalizeSha256Digest,
  VELM_LOCK_SCHEMA,
  type HealthReport,
  type LockAsset,
} from "./health-check";
import { collectSessionDiffSnapshot, type DiffReadSession } from "./semantic-diff-session";
import { extractDiffSnapshot } from "./semantic-diff";
import { saveStatus, type SaveOutcome } from "./agent-connect-dialog";
import type { Translate } from "../library/library-format";

interface HealthTab {
  readonly tabId: string;
  readonly title: string;
  readonly active: boolean;
  readonly session: DiffReadSession & { exportOriginal?(): Promise<{ status?: unknown; data?: unknown }> };
}

interface HealthCheckContext {
  readonly dialog: HTMLDialogElement | null;
  readonly signal: AbortSignal;
  readonly shell: { getSessionLocalPath?(sessionId: unknown): Promise<unknown> };
  readonly t: Translate;
  getLanguage(): string;
  mounted(): boolean;
  notice(text: string): void;
  // Tabs that hold an opened document.
  openedTabs(): readonly HealthTab[];
  copyText(text: string): Promise<boolean>;
  download(blob: Blob, name: string): Promise<SaveOutcome>;
}

interface LockEntry {
  readonly tabId: string;
  readonly title: string;
  readonly isCurrent: boolean;
  selected: boolean;
  readonly record: LockAsset;
}

type FindingTab = "isolated" | "boundaries" | "misuse" | "exceptions";

interface HealthState {
  loading: boolean;
  errorText: string;
  report: HealthReport | null;
  lockEntries: LockEntry[];
  findingTab: FindingTab;
  statusText: string;
  controller: AbortController | null;
}

const FAILED = "健康体检未能完成，请重试。";
const MAX_FINDINGS = 40;

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function createHealthCheck(context: HealthCheckContext) {
  const { dialog, t } = context;
  const state: HealthState = {
    loading: false,
    errorText: "",
    report: null,
    lockEntries: [],
    findingTab: "isolated",
    statusText: "",
    controller: null,
  };
  const en = (): boolean => context.getLanguage() === "en";

  function lockJson(): string {
    return formatVelmLockJson(buildVelmLock(state.lockEntries.filter((e) => e.selected).map((e) => e.record)));
  }

  function reportMarkup(report: HealthReport): string {
    const meta = report.meta;
    const title = meta.title || meta.fileName || meta.assetId || "VELM";
    const figure = (label: string, value: string) =>
      `<div class="health-figure"><span>${escapeHtml(t(label))}</span><strong>${escapeHtml(value)}</strong></div>`;
    const bars = (["conflict", "qualify", "support", "complement"] as const)
      .map((kind) => {
        const share = report.relations.byKind[kind];
        return `<div class="health-bar" data-kind="${kind}"><span>${kind}</span><span>${share.count} · ${share.pct}%</span></div>`;
      })
      .join("");
    const checklist = report.checklist
      .map(
        (item) =>
          `<li data-health-item="${escapeHtml(item.id)}" data-severity="${item.severity}"><strong>${escapeHtml(
            en() ? item.titleEn : item.titleZh,
          )}</strong>${item.detailEn ? ` <span>${escapeHtml(en() ? item.detailEn : item.detailZh)}</span>` : ""}</li>`,
      )
      .join("");
    const lists: Record<FindingTab, readonly { id: string; question: string }[]> = {
      isolated: report.isolatedJudgments,
      boundaries: report.missingGuards.missingBoundaries,
      misuse: report.missingGuards.missingMisuse,
      exceptions: report.missingGuards.missingExceptions,
    };
    const tabLabels: Record<FindingTab, string> = {
      isolated: "孤立判断（0 关联边）",
      boundaries: "缺少使用限制 (boundaries)",
      misuse: "缺少误用提醒 (misuse)",
      exceptions: "未设条件例外 (exceptions)",
    };
    const findingTabs = (Object.keys(lists) as FindingTab[])
      .map(
        (key) =>
          `<button type="button" data-health-tab="${key}" aria-pressed="${key === state.findingTab}">${escapeHtml(t(tabLabels[key]))} (${lists[key].length})</button>`,
      )
      .join("");
    const current = lists[state.findingTab];
    const findings =
      current.length === 0
        ? `<p>${escapeHtml(t("全部判断均已覆盖，无缺口。"))}</p>`
        : `<ul class="health-findings">${current
            .slice(0, MAX_FINDINGS)
            .map((j) => `<li><code>${escapeHtml(j.id)}</code> ${escapeHtml(j.question)}</li>`)
            .join("")}</ul>`;
    return (
      `<h3>${escapeHtml(title)}${meta.version ? ` <small>${escapeHtml(meta.version)}</small>` : ""} ` +
      `<span class="health-badge" data-status="${report.status}">${escapeHtml(en() ? report.statusLabelEn : report.statusLabelZh)}</span></h3>` +
      '<div class="health-figures">' +
      figure("判断总数", String(report.counts.totalJudgments)) +
      figure("议题 / 分组", `${report.counts.topicCount} / ${report.counts.groupCount}`) +
      figure("关系边总数", String(report.relations.totalEdges)) +
      figure("刹车边 (conflict / qualify)", String(report.relations.brakeEdgeCount)) +
      figure("已连通判断", `${report.relations.linkedJudgmentCount} · ${report.relations.linkedJudgmentPct}%`) +
      figure("护栏覆盖率", `${report.missingGuards.guardCoveragePct}%`) +
      "</div>" +
      `<h4>${escapeHtml(t("刹车边与关系分布"))}</h4>${bars}` +
      `<h4>${escapeHtml(t("自检清单"))}</h4><ul class="health-checklist">${checklist}</ul>` +
      `<h4>${escapeHtml(t("孤立判断与护栏缺口"))}</h4><div class="health-tabs">${findingTabs}</div>${findings}`
    );
  }

  function lockMarkup(): string {
    const any = state.lockEntries.some((e) => e.selected);
    const toggles = state.lockEntries
      .map(
        (entry, index) =>
          `<button type="button" data-health-lock="${index}" aria-pressed="${entry.selected}">${entry.selected ? "✓ " : "+ "}${escapeHtml(
            entry.title,
          )}${entry.isCurrent ? ` <small>${escapeHtml(t("当前条目"))}</small>` : ""}</button>`,
      )
      .join("");
    const disabled = any ? "" : " disabled";
    return (
      `<section class="health-lock"><h4>velm.lock <code>${escapeHtml(VELM_LOCK_SCHEMA)}</code></h4>` +
      `<p>${escapeHtml(t("锁定作品（可多选已打开的标签页）"))}</p>${toggles}` +
      `<pre id="healthLockPreview" tabindex="0">${escapeHtml(lockJson())}</pre>` +
      `<button type="button" data-health-export${disabled}>${escapeHtml(t("导出 velm.lock"))}</button>` +
      `<button type="button" data-health-copy${disabled}>${escapeHtml(t("复制 velm.lock"))}</button></section>`
    );
  }

  function render(): void {
    if (dialog === null) return;
    let body: string;
    if (state.loading) body = `<p role="status">${escapeHtml(t("正在分析作品结构与安全刹车…"))}</p>`;
    else if (state.errorText !== "") {
      body = `<p role="alert">${escapeHtml(state.errorText)}</p><button type="button" data-health-retry>${escapeHtml(t("重新体检"))}</button>`;
    } else body = state.report !== null ? reportMarkup(state.report) + lockMarkup() : "";
    redrawKeepingFocus(
      dialog,
      `<header><h2>${escapeHtml(t("健康体检与 velm.lock"))}</h2>` +
      `<button type="button" data-health-close aria-label="${escapeHtml(t("关闭健康体检窗口"))}">×</button></header>` +
      body +
      `<p id="healthCheckStatus" role="status" aria-live="polite">${escapeHtml(state.statusText)}</p>`,
    );
  }

  async function lockEntryFor(tab: HealthTab, snapshot: unknown, signal: AbortSignal): Promise<LockAsset> {
    const opened = tab.session.snapshot().opened ?? {};
    let localPath = "";
    let fileName = "";
    try {
      const reply = await context.shell.getSessionLocalPath?.(opened.sessionId);
      if (isRecord(reply) && reply.status === "available" && isRecord(reply.data) && reply.data.isLocalFile === true) {
        localPath = typeof reply.data.path === "string" ? reply.data.path : "";
        fileName = typeof reply.data.fileName === "string" ? reply.data.fileName : "";
      }
    } catch {
      // The entry goes without a path.
    }
    const normalised = extractDiffSnapshot(snapshot);
    let artifactDigest = "";
    if (normalizeSha256Digest(normalised.meta.fileSha256) === null && tab.session.exportOriginal) {
      try {
        const exported = await tab.session.exportOriginal();
        const data = isRecord(exported.data) ? exported.data : {};
        if (exported.status === "available" && !signal.aborted) artifactDigest = await computeSha256Digest(data.bytes);
      } catch {
        // The entry goes without a digest.
      }
    }
    return buildLockEntryFromSnapshot(normalised, {
      localPath,
      fileName: fileName || normalised.meta.fileName || tab.title || "work.velm",
      artifactDigest,
    });
  }

  async function run(): Promise<void> {
    state.controller?.abort();
    const controller = new AbortController();
    state.controller = controller;
    Object.assign(state, { loading: true, errorText: "", report: null, lockEntries: [], findingTab: "isolated", statusText: "" });
    render();
    try {
      const tabs = context.openedTabs();
      const active = tabs.find((tab) => tab.active);
      if (active === undefined) throw new Error("health-check.no-active-tab");
      const snapshot = await collectSessionDiffSnapshot(active.session, { signal: controller.signal });
      const report = analyzeAssetHealth(snapshot);
      const entries: LockEntry[] = [];
      for (const tab of tabs) {
        const snap = tab.active ? snapshot : { asset: tab.session.snapshot().opened?.asset, whole: tab.session.snapshot().whole };
        const record = await lockEntryFor(tab, snap, controller.signal);
        entries.push({ tabId: tab.tabId, title: tab.title || record.file, isCurrent: tab.active, selected: tab.active, record });
      }
      if (controller.signal.aborted || !context.mounted()) return;
      Object.assign(state, { loading: false, report, lockEntries: entries });
    } catch {
      if (controller.signal.aborted || !context.mounted()) return;
      Object.assign(state, { loading: false, errorText: t(FAILED) });
    }
    render();
  }

  function openHealthCheckDialog(): void {
    if (!context.openedTabs().some((tab) => tab.active)) {
      context.notice(t("仅支持在已打开作品时运行健康体检。"));
      return;
    }
    if (dialog !== null && !dialog.open) dialog.showModal();
    void run();
  }

  function closeHealthCheckDialog(): void {
    state.controller?.abort();
    state.controller = null;
    if (dialog?.open === true) dialog.close();
  }

  function setStatus(text: string): void {
    state.statusText = text;
    const line = dialog?.querySelector("#healthCheckStatus");
    if (line) line.textContent = text;
  }

  function onClick(event: Event): void {
    if (dialog === null) return;
    const target = event.target as Element | null;
    if (target === dialog) return closeHealthCheckDialog();
    const button = target?.closest?.("button");
    if (!button || !dialog.contains(button) || button.hasAttribute("disabled")) return;
    if (button.hasAttribute("data-health-close")) closeHealthCheckDialog();
    else if (button.hasAttribute("data-health-retry")) void run();
    else if (button.hasAttribute("data-health-tab")) {
      state.findingTab = button.getAttribute("data-health-tab") as FindingTab;
      render();
    } else if (button.hasAttribute("data-health-lock")) {
      const entry = state.lockEntries[Number(button.getAttribute("data-health-lock"))];
      const selected = state.lockEntries.filter((e) => e.selected).length;
      if (entry && !(entry.selected && selected === 1)) entry.selected = !entry.selected;
      render();
    } else if (button.hasAttribute("data-health-copy")) {
      void context.copyText(lockJson()).then((ok) => {
        if (context.mounted()) setStatus(ok ? t("已复制 velm.lock 到剪贴板。") : t("复制失败，请手动选中并复制。"));
      });
    } else if (button.hasAttribute("data-health-export")) {
      void context.download(new Blob([lockJson()], { type: "application/json;charset=utf-8" }), "velm.lock").then((outcome) => {
        if (context.mounted()) setStatus(saveStatus(outcome, "已导出 velm.lock 文件。", t));
      });
    }
  }

  dialog?.addEventListener("click", onClick, { signal: context.signal });
  dialog?.addEventListener("cancel", () => state.controller?.abort(), { signal: context.signal });

  return { state, openHealthCheckDialog, closeHealthCheckDialog, render };
}

type HealthCheck = ReturnType<typeof createHealthCheck>;

export { createHealthCheck };
export type { HealthCheck, HealthCheckContext, HealthTab };
