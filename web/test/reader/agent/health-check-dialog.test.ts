// @vitest-environment happy-dom
import { createHash } from "node:crypto";
import { describe, expect, it, vi } from "vitest";
import { createHealthCheck, type HealthTab } from "../../../src/reader/agent/health-check-dialog";
import { createTranslator } from "../../../src/reader/settings/i18n";

const BYTES = new TextEncoder().encode("document bytes");
const HEX = createHash("sha256").update(BYTES).digest("hex");

function tab(tabId: string, active: boolean, assetId: string, title = assetId, fail = false): HealthTab {
  const opened = {
    sessionId: `s-${tabId}`,
    asset: { id: assetId, version: "1", catalog: [{ id: "j1", question: "<b>Q</b>" }] },
  };
  return {
    tabId,
    title,
    active,
    session: {
      snapshot: () => ({ opened, whole: { relations: [] } }),
      readAsset: async () => ({ status: "failed" }),
      readJudgment: async () => {
        if (fail) throw new Error("read failed");
        return { status: "available", data: { id: "j1", question: "<b>Q</b>" } };
      },
      cachedJudgments: () => new Map(),
      exportOriginal: async () => ({ status: "available", data: { bytes: BYTES } }),
    },
  };
}

function setup(tabs: HealthTab[], language: "zh" | "en" = "zh", outcomes: ("saved" | "cancelled" | "failed")[] = []) {
  document.body.innerHTML = '<dialog id="healthCheckDialog"></dialog>';
  const dialog = document.getElementById("healthCheckDialog") as HTMLDialogElement;
  const { t } = createTranslator(() => language);
  const notices: string[] = [];
  const copied: string[] = [];
  const downloads: { name: string; type: string }[] = [];
  const health = createHealthCheck({
    dialog,
    signal: new AbortController().signal,
    shell: {
      getSessionLocalPath: vi.fn(async (id: unknown) =>
        id === "s-t1" ? { status: "available", data: { path: "/w/one.velm", fileName: "one.velm", isLocalFile: true } } : { status: "unavailable" },
      ),
    },
    t,
    getLanguage: () => language,
    mounted: () => true,
    notice: (text) => notices.push(text),
    openedTabs: () => tabs,
    copyText: async (text) => (copied.push(text), true),
    download: async (blob, name) => (downloads.push({ name, type: blob.type }), outcomes.shift() ?? "saved"),
  });
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
  const click = (selector: string) => dialog.querySelector<HTMLElement>(selector)?.click();
  return { dialog, health, notices, copied, downloads, settle, click };
}

describe("health check dialog", () => {
  it("refuses without an opened document", () => {
    const h = setup([]);
    h.health.openHealthCheckDialog();
    expect(h.notices).toEqual(["仅支持在已打开作品时运行健康体检。"]);
    expect(h.dialog.open).toBe(false);
  });

  it("shows the report, escapes questions, and locks the active tab with its path and computed digest", async () => {
    const h = setup([tab("t1", true, "a1"), tab("t2", false, "a2", "<i>Other</i>")], "en");
    h.health.openHealthCheckDialog();
    expect(h.dialog.textContent).toContain("Analyzing structure and safety brakes…");
    await vi.waitFor(() => expect(h.dialog.querySelector(".health-badge")?.textContent).toBe("Needs Safety Brakes"));
    expect(h.dialog.querySelector("b, i")).toBeNull();
    expect(h.dialog.querySelector(".health-findings")?.textContent).toContain("<b>Q</b>");
    const lock = JSON.parse(h.dialog.querySelector("#healthLockPreview")?.textContent ?? "");
    expect(lock).toEqual({
      schema: "velm.lock/1.0.0",
      assets: [{ asset_id: "a1", asset_version: "1", file: "/w/one.velm", artifact_digest: `sha256:${HEX}` }],
    });
    h.click('[data-health-lock="0"]');
    expect(h.health.state.lockEntries[0]?.selected).toBe(true);
    h.click('[data-health-lock="1"]');
    expect(JSON.parse(h.dialog.querySelector("#healthLockPreview")?.textContent ?? "").assets).toHaveLength(2);
    h.click("[data-health-copy]");
    await h.settle();
    expect(h.copied[0]?.endsWith("}\n")).toBe(true);
    expect(h.dialog.querySelector("#healthCheckStatus")?.textContent).toBe("Copied velm.lock to clipboard.");
    h.click("[data-health-export]");
    await h.settle();
    expect(h.downloads).toEqual([{ name: "velm.lock", type: "application/json;charset=utf-8" }]);
    expect(h.dialog.querySelector("#healthCheckStatus")?.textContent).toBe("Exported velm.lock file.");
  });

  it("reports an export as done only when the file was saved", async () => {
    const h = setup([tab("t1", true, "a1", "a1")], "en", ["failed", "cancelled", "saved"]);
    h.health.openHealthCheckDialog();
    await vi.waitFor(() => expect(h.dialog.querySelector("[data-health-export]:not([disabled])")).not.toBeNull());
    const status = () => h.dialog.querySelector("#healthCheckStatus")?.textContent;
    const seen: (string | null | undefined)[] = [];
    for (let i = 0; i < 3; i++) {
      h.click("[data-health-export]");
      await h.settle();
      seen.push(status());
    }
    expect(seen).toEqual(["Could not save the file.", "", "Exported velm.lock file."]);
  });

  it("shows the retry box when the read fails and writes nothing after closing", async () => {
    const h = setup([tab("t1", true, "a1", "a1", true)]);
    h.health.openHealthCheckDialog();
    await h.settle();
    expect(h.dialog.querySelector("[role='alert']")?.textContent).toBe("健康体检未能完成，请重试。");
    expect(h.dialog.querySelector("[data-health-retry]")).not.toBeNull();
    h.click("[data-health-retry]");
    h.click("[data-health-close]");
    await h.settle();
    expect(h.dialog.open).toBe(false);
    expect(h.health.state.loading).toBe(true);
  });
});
