// English texts of the agent connection and health-check dialogs, keyed by their Chinese source
// strings; merged into the interface table.

const AGENT_EN: Readonly<Record<string, string>> = {
  "连接本机 Agent": "Connect Local Agent",
  "关闭连接本机 Agent 窗口": "Close Connect Local Agent dialog",
  "将当前作品通过本地 CLI 或只读 MCP 接入本机 Agent。仅绑定你显式选中的文件路径，绝不扫描目录或上传文件。":
    "Connect the current work to a local Agent via CLI or read-only MCP. Only the file path you explicitly select is bound; directories are never scanned and files are never uploaded.",
  "选择目标 Agent": "Target Agent",
  "运行环境": "Environment",
  "本机文件路径": "Local file path",
  "此作品来自内置或内存加载，尚无磁盘路径。可先「保存原文件」到本地，或在下方填入保存后的真实路径：":
    "This work was opened from built-in or in-memory bytes and has no disk path yet. Save the original .velm file first, or edit the path below:",
  "请填写本机绝对 .velm 路径（不支持 ~ 缩写、相对路径、.. 越界或非 .velm 文件）。":
    "Enter an absolute local .velm path (no ~ shorthand, relative paths, .. traversal, or non-.velm files).",
  "已读取本机磁盘路径": "Using local disk path",
  "已绑定 {count} 个资产": "{count} assets bound",
  "多作品 MCP 绑定（最多 16 个）": "Multi-work MCP bindings (up to 16)",
  "添加其他 .velm 路径": "Add another .velm path",
  "勾选其他已打开的本机标签页或追加本机 .velm 路径，自动合并为多 --asset 只读 MCP 配置。":
    "Toggle other open local tabs or add extra local .velm paths to merge them into a multi-asset read-only MCP config.",
  "移除路径": "Remove path",
  "CLI 按需读取命令": "CLI Selective Read Commands",
  "复制命令": "Copy CLI",
  "MCP 配置片段": "MCP Config Snippet",
  "预览并应用到本机": "Preview & Apply Locally",
  "请先保存原文件到本地或在上方填入有效磁盘路径后再应用。":
    "Save the original file to disk or enter a valid local path above before applying.",
  "导出配置": "Export Snippet",
  "复制配置": "Copy Config",
  "本机配置变更预览（尚未写入磁盘）": "Local Config Preview (No disk changes yet)",
  "目标配置文件": "Target config file",
  "写入前将把原配置文件原子备份至 {path}，仅无损更新 velm 条目，保留你原有的其他配置。":
    "Before writing, the existing file will be atomically backed up to {path}. Only the velm entry is updated; all other entries stay untouched.",
  "目标配置文件尚不存在，确认后将安全新建该文件。":
    "Target config file does not exist yet and will be safely created on confirmation.",
  "变更前（原文件）": "Before (Existing)",
  "（新建文件）": "(New file)",
  "变更后（待写入）": "After (Pending Write)",
  "取消预览": "Cancel Preview",
  "确认写入（自动备份 .bak）": "Confirm Write (Auto .bak Backup)",
  "正在生成本机配置预览…": "Generating local config preview…",
  "正在写入本机配置…": "Writing local config…",
  "已写入本机配置：{path}（原配置已备份至 {backup}）": "Applied local config: {path} (backup saved to {backup})",
  "已新建并写入本机配置：{path}": "Created and applied local config: {path}",
  "写入本机配置失败，请检查文件权限后重试。": "Could not apply local config. Check file permissions and retry.",
  "写入前校验未通过：预览摘要已过期，请重新预览后再写入。":
    "Pre-write verification failed: preview digest is stale. Please re-preview before applying.",
  "安全拦截：目标路径或其父目录包含符号链接，已拒绝读写。":
    "Security block: symlink detected in target path or parent directory. Refused.",
  "现有配置文件格式异常，已拒绝覆盖以保护你的原有配置。":
    "Existing config file is malformed; refused to overwrite to protect your configuration.",
  "仅支持在已打开作品时生成连接配置。": "Open a .velm work first to generate Agent connection snippets.",
  "已复制到剪贴板。": "Copied to clipboard.",
  "复制失败，请手动选中并复制。": "Could not copy automatically. Please select and copy manually.",
  "已导出配置文件。": "Exported config snippet.",
  "仅支持在已打开作品时运行健康体检。": "Open a .velm work first to run Health Check.",
  "正在分析作品结构与安全刹车…": "Analyzing structure and safety brakes…",
  "健康体检未能完成，请重试。": "Health check could not complete. Please retry.",
  "重新体检": "Retry Health Check",
  "判断总数": "Judgments",
  "议题 / 分组": "Topics / Groups",
  "关系边总数": "Relation Edges",
  "刹车边 (conflict / qualify)": "Brake Edges (conflict / qualify)",
  "已连通判断": "Linked Judgments",
  "护栏覆盖率": "Guard Coverage",
  "刹车边与关系分布": "Brake & Relation Coverage",
  "自检清单": "Actionable Checklist",
  "孤立判断与护栏缺口": "Isolated Judgments & Guard Gaps",
  "孤立判断（0 关联边）": "Isolated Judgments (0 edges)",
  "缺少使用限制 (boundaries)": "Missing boundaries",
  "缺少误用提醒 (misuse)": "Missing misuse warnings",
  "未设条件例外 (exceptions)": "No conditional exceptions",
  "全部判断均已覆盖，无缺口。": "All judgments covered — no gaps found.",
  "当前条目": "Current",
  "锁定作品（可多选已打开的标签页）": "Locked assets (toggle open tabs)",
  "导出 velm.lock": "Export velm.lock",
  "复制 velm.lock": "Copy velm.lock",
  "已复制 velm.lock 到剪贴板。": "Copied velm.lock to clipboard.",
  "已导出 velm.lock 文件。": "Exported velm.lock file.",
  "关闭健康体检窗口": "Close Health Check dialog",
  "健康体检与 velm.lock": "Health Check & velm.lock",
};

export { AGENT_EN };
