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
  "安装包 {size} · SHA-256 {sha}": "Installer {size} · SHA-256 {sha}",
  "下载新版安装包": "Download installer",
  "立即更新并重启": "Update & Restart",
  "正在下载并校验更新…": "Downloading & verifying…",
  "开源镜像": "GitHub mirror",
  "点击后将在应用内自动下载、校验签名并替换当前版本，完成后自动重启；本地设置与数据会自动保留。":
    "Downloads, verifies the Apple signature, replaces this app in place, and relaunches automatically. Local settings and data are preserved.",
  "下载解压后退出当前应用，将新版 VELM Reader.app 拖入「应用程序」替换即可，本地设置与数据会自动保留。":
    "After unzipping, quit VELM Reader and drag the new VELM Reader.app into Applications to replace it. Local settings and data are preserved.",
  "发现新版本 VELM Reader {version}": "VELM Reader {version} is available",
  "下载更新": "Download update",
  "正在更新…": "Updating…",
  "下载页": "Release page",
  "忽略此版本": "Skip this version",
  "关闭更新提醒": "Dismiss update notice",
  "正在应用内下载并校验新版签名，请稍候…": "Downloading and verifying the signed update in-app…",
  "更新校验通过，正在自动重启新版本…": "Update verified. Restarting VELM Reader…",
  "新版已安装完成，请退出后重新打开 VELM Reader。": "Update installed. Quit and reopen VELM Reader to finish.",
  "当前应用位于只读目录或隔离路径，无法原地替换；请将 VELM Reader 移入「应用程序」文件夹，或点击「下载页」手动更新。":
    "VELM Reader is running from a read-only or translocated location and cannot update in place. Move it to Applications or open the release page.",
  "安装包完整性或签名校验未通过，已自动中止并保留当前版本。":
    "Update checksum or signature verification failed. Your current version was kept intact.",
  "更新正在进行中，请稍候…": "An update is already in progress…",
  "应用内更新暂时不可用，请稍后重试或点击「下载页」手动获取。": "In-app update failed. Try again later or open the release page.",
  "已在浏览器中打开官方下载页。": "Opened the official release page in your browser.",
  "已在浏览器中开始下载新版安装包。": "Started downloading the new installer in your browser.",
  "未能打开系统浏览器，请手动访问官网下载页。": "Could not open the system browser. Please visit the official downloads page.",
};

export { UPDATES_EN };
