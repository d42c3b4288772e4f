// @vitest-environment happy-dom
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { readerSettings } from "../../../src/reader/settings/settings";
import { formatUpdateBytes, updateReleaseNotesText } from "../../../src/reader/updates/updates-view";
import type { ReaderShell } from "../../../src/reader/shell/controller";
import { deferred, mount } from "../controller-fixture";

const RELEASE = {
  version: "0.4.0",
  build: 41,
  updateKey: "0.4.0+41",
  publishedAt: "",
  fileName: "velm-reader-0.4.0.zip",
  bytes: 5_347_737,
  sha256: "0123456789abcdef".repeat(4),
  hasMirror: true,
  releaseNotes: { zh: "  修复了阅读问题  ", en: "Fixed reading" },
};

// The installation's replies as the native side gives them (its tests check the same file).
const INSTALL_REPLIES = JSON.parse(
  readFileSync(join(process.cwd(), "tests/vectors/replies/updater/install.json"), "utf8"),
) as Record<string, unknown>;

const checkReply = (state: string, latest: unknown = RELEASE) => ({
  status: "available",
  data: { state, currentVersion: "0.3.10", currentBuild: 37, ...(latest === null ? {} : { latest }) },
});

function fakeUpdates(check: () => Promise<unknown>, extra: Record<string, unknown> = {}) {
  return {
    getInfo: vi.fn(async () => ({ status: "available", data: { version: "0.3.10", build: 37, platform: "linux", canInAppInstall: false } })),
    check: vi.fn(check),
    openDownload: vi.fn(async (_target: string, _language: string): Promise<unknown> => ({ status: "available" })),
    ...extra,
  };
}

function click(element: Element | null) {
  if (element === null) throw new Error("no element to click");
  element.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, button: 0 }));
}

async function mountWith(updates: ReturnType<typeof fakeUpdates>) {
  const shell = { updates } as unknown as ReaderShell;
  const reader = await mount({ shell });
  const find = <E extends HTMLElement = HTMLElement>(selector: string) => reader.container.querySelector<E>(selector);
  const text = (selector: string) => find(selector)?.textContent ?? "";
  return { ...reader, find, text };
}

beforeEach(() => {
  localStorage.clear();
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

describe("update check at mount", () => {
  it("runs silently 1,500 ms after mount and shows the current version from the application info", async () => {
    const updates = fakeUpdates(async () => checkReply("up-to-date"));
    const { find, text } = await mountWith(updates);
    await vi.advanceTimersByTimeAsync(0);
    expect(updates.getInfo).toHaveBeenCalledTimes(1);
    expect(text("#settingsUpdateCurrent")).toBe("当前版本：VELM Reader 0.3.10（Build 37）");
    expect(find("#settingsUpdateSection")?.hidden).toBe(false);
    await vi.advanceTimersByTimeAsync(1499);
    expect(updates.check).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(updates.check).toHaveBeenCalledTimes(1);
    expect(updates.check).toHaveBeenCalledWith();
  });

  it("never checks when the reader unmounts before the timer fires", async () => {
    const updates = fakeUpdates(async () => checkReply("up-to-date"));
    const { controller } = await mountWith(updates);
    expect(vi.getTimerCount()).toBeGreaterThan(0);
    await controller.unmount();
    expect(vi.getTimerCount()).toBe(0);
    await vi.advanceTimersByTimeAsync(5000);
    expect(updates.check).not.toHaveBeenCalled();
  });

  it("leaves the settings section hidden when the shell cannot check", async () => {
    const { container } = await mount();
    expect(container.querySelector<HTMLElement>("#settingsUpdateSection")?.hidden).toBe(true);
    expect(container.querySelector<HTMLElement>("#updateNotice")?.hidden).toBe(true);
  });
});

describe("update notice and settings section", () => {
  it("shows a newer release in the bar, the card and the account dot", async () => {
    const updates = fakeUpdates(async () => checkReply("update-available"));
    const { find, text } = await mountWith(updates);
    await vi.advanceTimersByTimeAsync(1500);
    const bar = find("#updateNotice");
    expect(bar?.hidden).toBe(false);
    expect(bar?.className).toBe("update-notice-bar");
    expect(bar?.getAttribute("role")).toBe("status");
    expect(text("#updateNoticeTitle")).toBe("发现新版本 VELM Reader 0.4.0");
    expect(text("#updateNoticeNotes")).toBe("修复了阅读问题");
    expect(text(".update-notice-primary")).toBe("下载更新");
    expect(find("#accountButton")?.classList.contains("has-update-dot")).toBe(true);
    expect(text("#settingsUpdateStatus")).toBe("发现新版本 0.4.0（Build 41）");
    expect(find("#settingsUpdateCard")?.hidden).toBe(false);
    expect(text("#settingsUpdateHeading")).toBe("发现新版本 0.4.0（Build 41）");
    expect(text("#settingsUpdateMeta")).toBe("安装包 5.1 MB · SHA-256 0123456789ab");
    expect(text("#settingsUpdateDownload")).toBe("下载新版安装包");
    expect(find("#settingsUpdateMirror")?.hidden).toBe(false);
    expect(text("#settingsUpdateHint")).toContain("替换原安装目录");
  });

  it("shows up to date in the settings status and no bar", async () => {
    const updates = fakeUpdates(async () => checkReply("up-to-date"));
    const { find, text } = await mountWith(updates);
    await vi.advanceTimersByTimeAsync(1500);
    expect(find("#updateNotice")?.hidden).toBe(true);
    expect(find("#settingsUpdateCard")?.hidden).toBe(true);
    expect(find("#accountButton")?.classList.contains("has-update-dot")).toBe(false);
    expect(text("#settingsUpdateStatus")).toBe("已是最新版本（0.3.10 · Build 37）");
  });

  it("keeps a failed silent check quiet and reports a failed manual check", async () => {
    const updates = fakeUpdates(async () => ({ status: "unavailable" }));
    const { find, text } = await mountWith(updates);
    await vi.advanceTimersByTimeAsync(1500);
    expect(find("#updateNotice")?.hidden).toBe(true);
    expect(text("#settingsUpdateStatus")).toBe("");
    updates.check.mockRejectedValueOnce(new Error("offline"));
    click(find("#settingsUpdateCheck"));
    await vi.advanceTimersByTimeAsync(0);
    expect(updates.check).toHaveBeenCalledTimes(2);
    expect(text("#settingsUpdateStatus")).toBe("暂时无法连接更新服务，请稍后重试或前往下载页查看。");
  });

  it("disables the check button while a check runs and starts no second check", async () => {
    const gate = deferred<unknown>();
    const updates = fakeUpdates(() => gate.promise);
    const { find, text } = await mountWith(updates);
    click(find("#settingsUpdateCheck"));
    await vi.advanceTimersByTimeAsync(1500);
    expect(updates.check).toHaveBeenCalledTimes(1);
    expect(find<HTMLButtonElement>("#settingsUpdateCheck")?.disabled).toBe(true);
    expect(text("#settingsUpdateStatus")).toBe("正在检查新版本…");
    gate.resolve(checkReply("up-to-date"));
    await vi.advanceTimersByTimeAsync(0);
    expect(find<HTMLButtonElement>("#settingsUpdateCheck")?.disabled).toBe(false);
  });

  it("skipping stores the release key, hides bar and dot, keeps the card; a later mount stays quiet", async () => {
    const updates = fakeUpdates(async () => checkReply("update-available"));
    const first = await mountWith(updates);
    await vi.advanceTimersByTimeAsync(1500);
    click(first.find("[data-update-skip]"));
    expect(readerSettings.getSettings().skippedUpdateVersion).toBe("0.4.0+41");
    expect(first.find("#updateNotice")?.hidden).toBe(true);
    expect(first.find("#accountButton")?.classList.contains("has-update-dot")).toBe(false);
    expect(first.find("#settingsUpdateCard")?.hidden).toBe(false);

    const second = await mountWith(updates);
    await vi.advanceTimersByTimeAsync(1500);
    expect(second.find("#updateNotice")?.hidden).toBe(true);
    // A newer release than the skipped one shows again.
    updates.check.mockResolvedValueOnce(checkReply("update-available", { ...RELEASE, version: "0.4.1", build: 42, updateKey: "0.4.1+42" }));
    click(second.find("#settingsUpdateCheck"));
    await vi.advanceTimersByTimeAsync(0);
    expect(second.find("#updateNotice")?.hidden).toBe(false);
  });

  it("dismiss hides the bar for this mount until a manual check finds a release", async () => {
    const updates = fakeUpdates(async () => checkReply("update-available"));
    const { find } = await mountWith(updates);
    await vi.advanceTimersByTimeAsync(1500);
    click(find("[data-update-dismiss]"));
    expect(find("#updateNotice")?.hidden).toBe(true);
    expect(find("#accountButton")?.classList.contains("has-update-dot")).toBe(true);
    click(find("#settingsUpdateCheck"));
    await vi.advanceTimersByTimeAsync(0);
    expect(find("#updateNotice")?.hidden).toBe(false);
  });

  it("escapes hostile release notes and version texts", async () => {
    const hostile = {
      ...RELEASE,
      version: '<img src=x onerror="alert(1)">',
      releaseNotes: { zh: "<script>alert(1)</script><b>粗体</b>", en: "" },
    };
    const updates = fakeUpdates(async () => checkReply("update-available", hostile));
    const { find, container } = await mountWith(updates);
    await vi.advanceTimersByTimeAsync(1500);
    expect(container.querySelector("#updateNotice script, #updateNotice img, #updateNotice b")).toBeNull();
    expect(container.querySelector("#settingsUpdateCard script, #settingsUpdateCard img, #settingsUpdateCard b")).toBeNull();
    expect(find("#updateNoticeNotes")?.textContent).toBe("<script>alert(1)</script><b>粗体</b>");
    expect(find("#settingsUpdateHeading")?.textContent).toContain('<img src=x onerror="alert(1)">');
  });

  it("states its texts in English after a language switch", async () => {
    const updates = fakeUpdates(async () => checkReply("update-available"));
    const { find, text, setLanguage } = await mountWith(updates);
    await vi.advanceTimersByTimeAsync(1500);
    setLanguage("en");
    const english = find<HTMLInputElement>('input[name="settingsLanguage"][value="en"]');
    if (english === null) throw new Error("no English choice");
    english.checked = true;
    english.dispatchEvent(new Event("change", { bubbles: true }));
    await vi.advanceTimersByTimeAsync(0);
    expect(text("#updateNoticeTitle")).toBe("VELM Reader 0.4.0 is available");
    expect(text("#updateNoticeNotes")).toBe("Fixed reading");
    expect(text("[data-update-skip]")).toBe("Skip this version");
    expect(text("#settingsUpdateTitle")).toBe("Updates");
    expect(text("#settingsUpdateDownload")).toBe("Download the archive");
  });
});

describe("update buttons", () => {
  it.each([
    ["#settingsUpdateDownload", "installer", "已在浏览器中开始下载新版安装包。"],
    [".update-notice-primary", "installer", "已在浏览器中开始下载新版安装包。"],
    ["#settingsUpdateMirror", "mirror", "已在浏览器中开始下载新版安装包。"],
    ["#settingsUpdatePage", "page", "已在浏览器中打开官方下载页。"],
    ["#updateNotice [data-update-page]", "page", "已在浏览器中打开官方下载页。"],
  ])("%s opens the %s target", async (selector, target, message) => {
    const updates = fakeUpdates(async () => checkReply("update-available"));
    const { find, status } = await mountWith(updates);
    await vi.advanceTimersByTimeAsync(1500);
    click(find(selector));
    await vi.advanceTimersByTimeAsync(0);
    expect(updates.openDownload).toHaveBeenCalledWith(target, "zh");
    expect(status()).toBe(message);
  });

  it.each([
    [{ status: "failed", error: { code: "reader.external-link-unavailable" } }, "未能打开系统浏览器，请手动访问官网下载页。"],
    [{ status: "cancelled" }, ""],
  ])("a download reply %j shows %j", async (reply, message) => {
    const updates = fakeUpdates(async () => checkReply("update-available"));
    updates.openDownload.mockResolvedValue(reply);
    const { find, status } = await mountWith(updates);
    await vi.advanceTimersByTimeAsync(1500);
    click(find("#settingsUpdateDownload"));
    await vi.advanceTimersByTimeAsync(0);
    expect(status()).toBe(message);
  });

  it("installs in place when the application can, and falls back to the download when unsupported", async () => {
    const install = deferred<unknown>();
    const installAndRelaunch = vi.fn(() => install.promise);
    const updates = fakeUpdates(async () => checkReply("update-available"), { installAndRelaunch });
    updates.getInfo.mockResolvedValue({ status: "available", data: { version: "0.3.10", build: 37, platform: "linux", canInAppInstall: true } });
    const { find, text, status } = await mountWith(updates);
    await vi.advanceTimersByTimeAsync(1500);
    expect(text(".update-notice-primary")).toBe("立即更新并重启");
    click(find(".update-notice-primary"));
    await vi.advanceTimersByTimeAsync(0);
    expect(installAndRelaunch).toHaveBeenCalledTimes(1);
    expect(find<HTMLButtonElement>("#settingsUpdateDownload")?.disabled).toBe(true);
    expect(text("#settingsUpdateDownload")).toBe("正在下载并校验更新…");
    expect(status()).toBe("正在应用内下载并校验新版签名，请稍候…");
    install.resolve({ status: "unsupported" });
    await vi.advanceTimersByTimeAsync(0);
    expect(updates.openDownload).toHaveBeenCalledWith("installer", "zh");
    expect(find<HTMLButtonElement>("#settingsUpdateDownload")?.disabled).toBe(false);
  });

  it.each([
    ["reader.update.signature-invalid", "安装包完整性或签名校验未通过，已自动中止并保留当前版本。"],
    ["reader.update.install-location-readonly", "当前应用不在可替换的安装目录中（只读位置、系统软件包或 AppImage、Flatpak、Snap 等隔离环境），无法原地更新；请点击「下载页」手动更新。"],
    ["reader.update.in-progress", "更新正在进行中，请稍候…"],
    ["reader.update.install-failed", "应用内更新暂时不可用，请稍后重试或点击「下载页」手动获取。"],
  ])("an install failure %s shows its status line", async (code, message) => {
    const installAndRelaunch = vi.fn(async () => ({ status: "failed", error: { code } }));
    const updates = fakeUpdates(async () => checkReply("update-available"), { installAndRelaunch });
    updates.getInfo.mockResolvedValue({ status: "available", data: { version: "0.3.10", build: 37, platform: "linux", canInAppInstall: true } });
    const { find, status } = await mountWith(updates);
    await vi.advanceTimersByTimeAsync(1500);
    click(find("#settingsUpdateDownload"));
    await vi.advanceTimersByTimeAsync(0);
    expect(status()).toBe(message);
    expect(find<HTMLButtonElement>("#settingsUpdateDownload")?.disabled).toBe(false);
  });
  it.each([
    ["relaunching", "更新校验通过，正在自动重启新版本…", true],
    ["installed-manual-relaunch", "新版已安装完成，请退出后重新打开 VELM Reader。", false],
    ["busy", "更新正在进行中，请稍候…", false],
    ["checksum-mismatch", "安装包完整性或签名校验未通过，已自动中止并保留当前版本。", false],
    ["identity-mismatch", "安装包完整性或签名校验未通过，已自动中止并保留当前版本。", false],
    ["location-readonly", "当前应用不在可替换的安装目录中（只读位置、系统软件包或 AppImage、Flatpak、Snap 等隔离环境），无法原地更新；请点击「下载页」手动更新。", false],
    ["install-crashed", "应用内更新暂时不可用，请稍后重试或点击「下载页」手动获取。", false],
    ["up-to-date", "应用内更新暂时不可用，请稍后重试或点击「下载页」手动获取。", false],
  ])("the native reply %s shows its status line", async (name, message, stillDisabled) => {
    expect(INSTALL_REPLIES[name]).toBeDefined();
    const installAndRelaunch = vi.fn(async () => INSTALL_REPLIES[name]);
    const updates = fakeUpdates(async () => checkReply("update-available"), { installAndRelaunch });
    updates.getInfo.mockResolvedValue({ status: "available", data: { version: "0.3.10", build: 37, platform: "linux-x64", canInAppInstall: true } });
    const { find, status } = await mountWith(updates);
    await vi.advanceTimersByTimeAsync(1500);
    click(find("#settingsUpdateDownload"));
    await vi.advanceTimersByTimeAsync(0);
    expect(status()).toBe(message);
    expect(find<HTMLButtonElement>("#settingsUpdateDownload")?.disabled).toBe(stillDisabled);
  });
});

describe("update texts", () => {
  it.each([
    [Number.NaN, ""],
    [0, ""],
    [-5, ""],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1_048_575, "1024 KB"],
    [1_048_576, "1.0 MB"],
    [5_347_737, "5.1 MB"],
  ])("formatUpdateBytes(%s) is %j", (bytes, expected) => {
    expect(formatUpdateBytes(bytes)).toBe(expected);
  });

  it.each([
    [{ releaseNotes: { zh: " 中文 ", en: " English " } }, "zh", "中文"],
    [{ releaseNotes: { zh: " 中文 ", en: " English " } }, "en", "English"],
    [{ releaseNotes: { zh: "", en: "English" } }, "zh", "English"],
    [{ releaseNotes: { zh: "中文", en: "" } }, "en", "中文"],
    [{}, "zh", ""],
  ])("release notes of %j in %s", (release, language, expected) => {
    expect(updateReleaseNotesText(release, language)).toBe(expected);
  });
});
