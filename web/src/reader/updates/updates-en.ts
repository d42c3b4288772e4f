// English texts of the update notice, the settings section "版本与更新" and
// the status lines of the update actions, keyed by their Chinese source strings;
// merged into the interface table.

const UPDATES_EN: Readonly<Record<string, string>> = {
  "版本与更新": "Updates",
  "当前版本：VELM Reader {version}（Build {build}）": "Current version: VELM Reader {version} (Build {build})",
  "检查更新": "Check for updates",
  "打开发布页": "Open release page",
  "正在检查新版本…": "Checking for updates…",
  "已是最新版本（{version} · Build {build}）": "Up to date ({version} · Build {build})",
  "发现新版本 {version}（Build {build}）": "New version {version} (Build {build}) available",
  "暂时无法连接更新服务，请稍后重试或前往下载页查看。": "Could not reach the update service. Try again later or open the release page.",
  "安装包 {size} · SHA-256 {sha}": "Archive {size} · SHA-256 {sha}",
  "下载新版安装包": "Download the archive",
  "立即更新并重启": "Update & Restart",
  "正在下载并校验更新…": "Downloading & verifying…",
  "开源镜像": "GitHub mirror",
  "点击后将在应用内自动下载安装包、校验签名并替换当前安装目录，完成后自动重启；本地设置与数据会自动保留。":
    "Downloads the update, verifies its signature, replaces this installation in place and restarts automatically. Local settings and data are preserved.",
  "下载 .tar.gz 安装包并解压，退出当前应用后用解压出的新版文件夹替换原安装目录即可，本地设置与数据会自动保留。":
    "Download the .tar.gz archive and unpack it, quit VELM Reader, then replace the installed folder with the new one. Local settings and data are preserved.",
  "发现新版本 VELM Reader {version}": "VELM Reader {version} is available",
  "下载更新": "Download update",
  "正在更新…": "Updating…",
  "下载页": "Release page",
  "忽略此版本": "Skip this version",
  "关闭更新提醒": "Dismiss update notice",
  "正在应用内下载并校验新版签名，请稍候…": "Downloading and verifying the signed update in-app…",
  "更新校验通过，正在自动重启新版本…": "Update verified. Restarting VELM Reader…",
  "新版已安装完成，请退出后重新打开 VELM Reader。": "Update installed. Quit and reopen VELM Reader to finish.",
  "当前应用不在可替换的安装目录中（只读位置、系统软件包或 AppImage、Flatpak、Snap 等隔离环境），无法原地更新；请点击「下载页」手动更新。":
    "VELM Reader is not running from a folder it can replace (a read-only location, a system package, or an AppImage, Flatpak or Snap sandbox), so it cannot update in place. Open the release page to update by hand.",
  "安装包完整性或签名校验未通过，已自动中止并保留当前版本。":
    "Update checksum or signature verification failed. Your current version was kept intact.",
  "更新正在进行中，请稍候…": "An update is already in progress…",
  "应用内更新暂时不可用，请稍后重试或点击「下载页」手动获取。": "In-app update failed. Try again later or open the release page.",
  "已在浏览器中打开官方下载页。": "Opened the official release page in your browser.",
  "已在浏览器中开始下载新版安装包。": "Started downloading the new archive in your browser.",
  "未能打开系统浏览器，请手动访问官网下载页。": "Could not open the system browser. Please visit the official downloads page.",
};

export { UPDATES_EN };
