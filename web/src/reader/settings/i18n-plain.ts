// Plainer Chinese wording for engine and schema terms, used only while the
// interface is Chinese.

const ZH_PLAIN: Readonly<Record<string, string>> = Object.freeze({
  "未评价": "未评估",
  "结果契约": "结果格式说明",
  "当前读取未提供创建者": "未提供作者信息",
  "已有声明，尚未认证": "文件内已声明（未经外部核验）",
  "仅阅读文件声明，未运行判断或外部评价": "静态阅读原文（未自动执行）",
  "资产原生主体": "作品内定义的主体",
  "动态事实": "实时变化信息",
});

export { ZH_PLAIN };
