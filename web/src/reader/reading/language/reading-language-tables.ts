// The line between the reader's own vocabulary and the author's words. Texts
// in these tables come from the engine and read in the interface language;
// anything else in a content tree is shown exactly as the document wrote it.

import { ROLE_NAMES } from "../../settings/method-roles";
import { labels as TERM_LABELS } from "../../view-model/labels";

// Fixed engine texts that always read in the interface language.
const SENTINEL_TEXTS: ReadonlySet<string> = new Set([
  "当前读取未提供", "当前读取未提供此声明", "当前读取未提供创建者", "已声明为空", "本次读取未提供", "未声明",
  "未提供", "没有内联正文", "未提供结果", "未设上界", "当前 Read 未披露资源字节", "已提供组件正文",
  "已提供原文；未声明解释方式", "本次文件读取许可", "判断规则保持静态展示，未运行", "仅阅读声明，未运行判断或外部评价",
  "仅阅读文件声明，未运行判断或外部评价", "未读取外部判断；这里只保留作者采用的固定版本引用", "对应预期结果尚未读取",
  "条件正文尚未读取", "替代限制正文尚未读取", "当前尚未评价；不能据此认定例外已经生效",
  "这里只读取了资源声明，附件内容尚未读取", "适用范围尚未读取", "限制正文尚未完整读取", "已读取的限制仅适用于指定判断",
  "正文与适用范围尚未完整读取", "没有全局条目", "本次读取未完整提供此集合",
]);

// Rows whose values are the author's text.
const AUTHORED_ROW_LABELS: ReadonlySet<string> = new Set([
  "明确声明", "范围说明", "说明", "理由", "来源身份", "词名", "别名", "概念辨析", "示例名称", "情境与假设", "应用说明",
  "对照的预期", "部分结果说明", "判断", "外部判断正文", "statement", "purpose", "identity", "name", "title", "question",
  "summary", "description", "keywords",
]);

// Rows whose values are role names.
const ROLE_FIELD_LABELS: ReadonlySet<string> = new Set(["声明作用", "理由作用"]);

const FIXED_PROTOCOL_TEXTS: readonly string[] = [
  "结论", "指导", "解释", "解读", "计算", "构造示例", "预期结果", "观察结果", "观测结果", "实际观察", "处置", "处置说明",
  "部分结果", "示例材料", "判断基础材料", "定义材料", "背景材料", "共同认识", "取舍优先序", "角色责任", "整份资产",
  "仅指定判断", "常驻限制", "仅在具名例外成立时适用；当前尚未评价", "豁免目标限制；其他限制继续适用",
  "以指定限制替代目标；其他限制继续适用", "必要上下文", "按需上下文", "支持理由", "校准理由", "完整", "部分", "一般风险",
  "较高风险", "可能产生重大后果", "尚不明确", "支持关系", "补充关系", "限定关系", "分歧关系", "已提供方法声明",
  "外部评价器条件（未执行）", "结构化条件（未执行）", "解释型条件（未评价）", "结构化条件（未评价）", "可执行条件（未评价）",
  "结果合同", "条目结果合同", "完整结果合同", "结果合同正文尚未读取", "投影闭合", "共同管理", "共同目的", "权利相容性",
  "数值较高者优先", "数值较低者优先",
];

// Texts the engine writes on its own account: role names, the display terms,
// the sentinels and the fixed texts above.
const PROTOCOL_TEXTS: ReadonlySet<string> = new Set([
  ...ROLE_NAMES,
  ...Object.values(TERM_LABELS),
  ...SENTINEL_TEXTS,
  ...FIXED_PROTOCOL_TEXTS,
]);

function isTermKey(value: string): boolean {
  return Object.prototype.hasOwnProperty.call(TERM_LABELS, value);
}

export { SENTINEL_TEXTS, AUTHORED_ROW_LABELS, ROLE_FIELD_LABELS, PROTOCOL_TEXTS, isTermKey };
