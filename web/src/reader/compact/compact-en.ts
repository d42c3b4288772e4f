// English texts of the compact layout, keyed by their Chinese source strings.

const COMPACT_EN: Readonly<Record<string, string>> = {
  "议题": "Questions",
  "查找问题": "Find a question",
  "清除查找": "Clear search",
  "上一题": "Previous",
  "下一题": "Next",
  "目录": "Index",
  "打开议题目录": "Open the question index",
  "切换资产内容": "Switch asset content",
  "已打开的资产": "Open assets",
  "资产内容": "Asset content",
  "打开文件": "Open file",
  "没有已打开的资产。": "No assets are open.",
  "正在阅读": "Reading",
  "当前作品": "Current work",
  "关闭当前资产": "Close current asset",
  "切换深浅主题": "Toggle light and dark theme",
  "偏好设置": "Preferences",
  "账号与偏好": "Account and preferences",
  "选择本地 .velm 文件": "Choose a local .velm file",
};

export { COMPACT_EN };
