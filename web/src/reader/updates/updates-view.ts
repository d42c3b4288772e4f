// The update notice bar and the settings section "版本与更新": their static
// markup and the pure helpers that turn a release summary into texts. Static
// labels carry their Chinese source in data-i18n attributes so that a
// language switch states them again.

import { escapeHtml } from "../ui/html";

type Translate = (source: string, values?: Readonly<Record<string, unknown>>) => string;

/** A release as the update check describes it. */
interface ReleaseSummary {
  readonly version?: unknown;
  readonly build?: unknown;
  readonly updateKey?: unknown;
  readonly publishedAt?: unknown;
  readonly fileName?: unknown;
  readonly bytes?: unknown;
  readonly sha256?: unknown;
  readonly hasMirror?: unknown;
  readonly releaseNotes?: unknown;
}

const TEXT = Object.freeze({
  sectionTitle: "版本与更新",
  current: "当前版本：VELM Reader {version}（Build {build}）",
  check: "检查更新",
  page: "打开发布页",
  checking: "正在检查新版本…",
  upToDate: "已是最新版本（{version} · Build {build}）",
  newVersion: "发现新版本 {version}（Build {build}）",
  unavailable: "暂时无法连接更新服务，请稍后重试或前往下载页查看。",
  cardMeta: "安装包 {size} · SHA-256 {sha}",
  cardManual: "下载新版安装包",
  inApp: "立即更新并重启",
  cardInstalling: "正在下载并校验更新…",
  mirror: "开源镜像",
  hintInApp: "点击后将在应用内自动下载安装包、校验签名并替换当前安装目录，完成后自动重启；本地设置与数据会自动保留。",
  hintManual: "下载 .tar.gz 安装包并解压，退出当前应用后用解压出的新版文件夹替换原安装目录即可，本地设置与数据会自动保留。",
  barTitle: "发现新版本 VELM Reader {version}",
  barManual: "下载更新",
  barInstalling: "正在更新…",
  barPage: "下载页",
  barSkip: "忽略此版本",
  barDismiss: "关闭更新提醒",
  installStart: "正在应用内下载并校验新版签名，请稍候…",
  restarting: "更新校验通过，正在自动重启新版本…",
  reopen: "新版已安装完成，请退出后重新打开 VELM Reader。",
  location: "当前应用不在可替换的安装目录中（只读位置、系统软件包或 AppImage、Flatpak、Snap 等隔离环境），无法原地更新；请点击「下载页」手动更新。",
  verification: "安装包完整性或签名校验未通过，已自动中止并保留当前版本。",
  inProgress: "更新正在进行中，请稍候…",
  genericFailure: "应用内更新暂时不可用，请稍后重试或点击「下载页」手动获取。",
  pageOpened: "已在浏览器中打开官方下载页。",
  downloadStarted: "已在浏览器中开始下载新版安装包。",
  browserFailed: "未能打开系统浏览器，请手动访问官网下载页。",
});

const label = (t: Translate, source: string): string => `data-i18n="${escapeHtml(source)}">${escapeHtml(t(source))}`;

/** Contents of `#updateNotice`. */
function updateNoticeMarkup(t: Translate): string {
  return (
    '<p id="updateNoticeTitle"></p><p id="updateNoticeNotes" hidden></p>' +
    `<button type="button" class="update-notice-primary" data-update-download ${label(t, TEXT.barManual)}</button>` +
    `<button type="button" data-update-page ${label(t, TEXT.barPage)}</button>` +
    `<button type="button" data-update-skip ${label(t, TEXT.barSkip)}</button>` +
    `<button type="button" data-update-dismiss data-i18n-label="${escapeHtml(TEXT.barDismiss)}" aria-label="${escapeHtml(t(TEXT.barDismiss))}">×</button>`
  );
}

/** Contents of `#settingsUpdateSection`. */
function settingsUpdateMarkup(t: Translate): string {
  return (
    `<h3 id="settingsUpdateTitle" ${label(t, TEXT.sectionTitle)}</h3>` +
    '<p class="settings-note" id="settingsUpdateCurrent" hidden></p>' +
    '<div class="settings-actions">' +
    `<button type="button" id="settingsUpdateCheck" data-update-check ${label(t, TEXT.check)}</button>` +
    `<button type="button" id="settingsUpdatePage" data-update-page ${label(t, TEXT.page)}</button>` +
    "</div>" +
    '<p class="settings-status" id="settingsUpdateStatus" role="status" aria-live="polite"></p>' +
    '<div class="settings-update-card" id="settingsUpdateCard" hidden>' +
    '<h4 id="settingsUpdateHeading"></h4><p id="settingsUpdateNotes" hidden></p><p id="settingsUpdateMeta" hidden></p>' +
    '<div class="settings-actions">' +
    `<button type="button" id="settingsUpdateDownload" data-update-download ${label(t, TEXT.cardManual)}</button>` +
    `<button type="button" id="settingsUpdateMirror" data-update-mirror hidden ${label(t, TEXT.mirror)}</button>` +
    "</div>" +
    `<p class="settings-note" id="settingsUpdateHint" ${label(t, TEXT.hintManual)}</p>` +
    "</div>"
  );
}

/** A byte count as the card shows it: "", "N B", "N KB" or "N.N MB". */
function formatUpdateBytes(value: unknown): string {
  if (typeof value !== "number" || !Number.isFinite(value) || value <= 0) return "";
  if (value >= 1_048_576) return `${(value / 1_048_576).toFixed(1)} MB`;
  if (value >= 1024) return `${Math.round(value / 1024)} KB`;
  return `${value} B`;
}

const textOf = (value: unknown): string => (typeof value === "string" ? value : "");

/** The release notes in the interface language, the other language when that one is empty. */
function updateReleaseNotesText(release: ReleaseSummary | null | undefined, language: string): string {
  const notes = release?.releaseNotes;
  if (typeof notes !== "object" || notes === null) return "";
  const { en, zh } = notes as { en?: unknown; zh?: unknown };
  const [first, second] = language === "en" ? [textOf(en), textOf(zh)] : [textOf(zh), textOf(en)];
  return (first !== "" ? first : second).trim();
}

function isUpdateSkipped(release: ReleaseSummary | null | undefined, skippedVersion: string): boolean {
  const key = textOf(release?.updateKey);
  return key !== "" && key === skippedVersion;
}

export { TEXT as UPDATE_TEXT, formatUpdateBytes, updateReleaseNotesText, isUpdateSkipped, updateNoticeMarkup, settingsUpdateMarkup, type ReleaseSummary, type Translate };
