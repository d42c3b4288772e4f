// Content trees, declarations and read bodies as HTML. Labels and fixed state
// texts come from the engine and are translated; authored values are shown
// as written. Every value passes through E.

import { label as displayLabel, roleLabel, t } from "../../settings/i18n";
import { E, isEnglish, list, nodeText, note, para, rec, rowFlags, str, type Rec, type TextFlags } from "./reading-language-text";

interface ExpansionOptions {
  readonly roles?: readonly unknown[];
  readonly componentId?: unknown;
  readonly titleShown?: unknown;
}

const AUTHORED_SOURCE = "public.semantic-value";
const HIDDEN_CURRENT_ROWS: ReadonlySet<string> = new Set(["已读取的示例材料", "已读取的来源身份"]);

function disclosure(summary: string, body: string, attrs = "", open = false): string {
  return `<details class="reading-disclosure"${attrs}${open ? " open" : ""}><summary>${E(t(summary))}</summary>${body}</details>`;
}

function technical(summary: string, body: string): string {
  return `<details class="reading-disclosure reading-technical"><summary>${E(t(summary))}</summary>${body}</details>`;
}

function isAuthored(node: Rec, flags: TextFlags): boolean {
  return flags.authored === true || node["source"] === AUTHORED_SOURCE;
}

function renderNode(value: unknown, flags: TextFlags, current: boolean): string {
  if (value === null || value === undefined) return note("未声明");
  const node = rec(value);
  const authored = isAuthored(node, flags);
  const kind = node["kind"];
  if (kind === "component-body") {
    return expansionBody(node["body"], { componentId: node["componentId"], roles: list(node["roles"]) });
  }
  if (kind === "text" || kind === "state") {
    const text = node["text"];
    const shown = kind === "state" ? (authored || typeof text !== "string" ? text : t(text)) : nodeText(text, { ...flags, authored });
    return `<p class="reading-value">${E(shown)}</p>`;
  }
  if (kind === "list") {
    const items = list(node["items"]);
    const itemFlags = { ...flags, authored };
    if (items.length === 0) {
      const empty = str(node["empty"]);
      return empty === "" ? "" : `<p class="reading-note">${E(authored ? empty : t(empty))}</p>`;
    }
    const inner = items.map((item) => `<li>${renderNode(item, itemFlags, current)}</li>`).join("");
    return `<ul class="reading-bullets">${inner}</ul>`;
  }
  if (kind === "record") {
    let rows = list(node["rows"]).map(rec);
    if (current) {
      rows = rows.filter((row) => {
        const label = str(row["label"]);
        return !label.startsWith("完整") && !HIDDEN_CURRENT_ROWS.has(label);
      });
      if (rows.length === 0) return "";
    }
    const inner = rows
      .map((row) => {
        const label = str(row["label"]);
        const shownLabel = authored ? label : t(label);
        const body = renderNode(row["value"], rowFlags(label, authored), current);
        return `<div class="reading-fact"><dt>${E(shownLabel)}</dt><dd>${body}</dd></div>`;
      })
      .join("");
    return `<dl class="reading-facts semantic-fields">${inner}</dl>`;
  }
  // An unknown node kind still shows its text when it has one.
  return typeof node["text"] === "string" ? `<p class="reading-value">${E(node["text"])}</p>` : "";
}

/** The full rendering of a content tree. */
function tree(node: unknown, flags: TextFlags = {}): string {
  return renderNode(node, flags, false);
}

/** The reading rendering of a content tree: technical rows are left out. */
function currentTree(node: unknown, flags: TextFlags = {}): string {
  return renderNode(node, flags, true);
}

/** The lone "范围说明" row of a record stands for the whole record. */
function scopeStatementView(content: unknown): unknown {
  const node = rec(content);
  if (node["kind"] !== "record") return content;
  const rows = list(node["rows"]).map(rec);
  const only = rows[0];
  return rows.length === 1 && only !== undefined && only["label"] === "范围说明" ? only["value"] : content;
}

function effectTerm(effect: unknown): unknown {
  return typeof effect === "string" ? effect : rec(effect)["term"];
}

/** A declaration record: its state note, its items or statements, and the full declaration. */
function declarationView(declaration: unknown, { effectLevel = 5 }: { effectLevel?: number } = {}): string {
  const d = rec(declaration);
  const state = str(d["state"]);
  const level = Math.min(6, Math.max(1, Math.floor(effectLevel)));
  const items = list(d["items"]).map(rec);
  const parts: string[] = [];
  if (str(d["label"]) !== "") parts.push(`<p class="reading-note">${E(t(str(d["label"])))}</p>`);
  if (items.length > 0) {
    for (const item of items) {
      const effect = displayLabel(effectTerm(item["effect"]));
      const heading = effect === "" ? "" : `<h${level}>${E(effect)}</h${level}>`;
      parts.push(`<article class="reading-declaration-item">${heading}${para(item["statement"])}</article>`);
    }
  } else {
    for (const statement of list(d["statements"])) parts.push(para(statement));
  }
  if (state !== "absent") parts.push(technical("查看完整声明", tree(d["content"])));
  return `<div class="reading-declaration" data-declaration-state="${E(state)}">${parts.join("")}</div>`;
}

function readLabels(source: string): [string, string] {
  const view = source.replace(/^(读取|展开|加载)/, "查看").replace(/^(Read|Expand|Load)\b/, "View");
  const collapse = view.replace(/^查看/, "收起").replace(/^View\b/, "Collapse");
  return [view, collapse];
}

/** A completed read: an open disclosure over the loaded body that never reads again. */
function expansionReadView(body: unknown, readLabel: string, options: ExpansionOptions = {}): string {
  const [view, collapse] = readLabels(readLabel);
  return (
    `<details class="reading-disclosure reading-expansion-read" data-expansion-read open>` +
    `<summary><span class="reading-label-closed">${E(t(view))}</span><span class="reading-label-open">${E(t(collapse))}</span></summary>` +
    `<div class="reading-expansion-body">${expansionBody(body, options)}</div></details>`
  );
}

function itemNames(items: readonly Rec[]): (key: unknown) => string {
  const byKey = new Map<string, Rec>();
  const titleCount = new Map<string, number>();
  for (const item of items) {
    if (typeof item["key"] === "string") byKey.set(item["key"], item);
    const title = str(item["title"]);
    titleCount.set(title, (titleCount.get(title) ?? 0) + 1);
  }
  return (key: unknown) => {
    const item = typeof key === "string" ? byKey.get(key) : undefined;
    const title = item ? str(item["title"]) : "";
    if (item === undefined || title === "") return E(key);
    return (titleCount.get(title) ?? 0) > 1 ? `${E(title)} · <code>${E(key)}</code>` : E(title);
  };
}

function keyIndex(entries: readonly Rec[]): string {
  const lines = entries.map((entry) => `<li>${E(entry["title"])} · <code>${E(entry["key"])}</code></li>`).join("");
  return `<ul class="reading-key-index">${lines}</ul>`;
}

function itemKeyDisclosure(items: readonly Rec[]): string {
  return items.length === 0 ? "" : technical("查看条目标识", keyIndex(items));
}

function discriminatorBody(body: Rec): string {
  const items = list(body["items"]).map(rec);
  const candidates = list(body["candidateIndex"]).map(rec);
  const candidateName = itemNames(candidates);
  const name = itemNames(items);
  const index =
    `<p class="reading-note">${E(t("对应候选组件："))}${E(body["candidateSetRef"])}</p>` +
    (candidates.length > 0 ? keyIndex(candidates) : note("候选项已明确声明为空。"));
  const articles = items
    .map((item) => {
      const contrasts = list(item["contrasts"])
        .map(rec)
        .map((c) => `<div class="reading-fact"><dt>${candidateName(c["candidateKey"])}</dt><dd>${para(c["criterion"])}</dd></div>`)
        .join("");
      const facts = contrasts === "" ? "" : `<dl class="reading-facts">${contrasts}</dl>`;
      return `<article class="reading-item" data-item-key="${E(item["key"])}"><h5>${name(item["key"])}</h5>${para(item["prompt"])}${facts}</article>`;
    })
    .join("");
  return technical("查看对应候选项", index) + articles + itemKeyDisclosure(items);
}

function itemSetBody(body: Rec): string {
  const items = list(body["items"]).map(rec);
  const name = itemNames(items);
  const articles = items
    .map((item) => `<article class="reading-item" data-item-key="${E(item["key"])}"><h5>${name(item["key"])}</h5>${para(item["meaning"])}</article>`)
    .join("");
  let broader = "";
  const edges = list(body["broader"]).map(rec);
  if (body["kind"] === "taxonomy" && edges.length > 0) {
    const lines = edges.map((edge) => `<li>${name(edge["narrowerKey"])} → ${name(edge["broaderKey"])}</li>`).join("");
    broader = `<div class="reading-taxonomy"><h5>${E(t("分类包含关系"))}</h5><ul>${lines}</ul></div>`;
  }
  return articles + broader + itemKeyDisclosure(items);
}

function componentBody(body: Rec): string {
  const origin = body["statementOrigin"];
  const interpreted = rec(body["interpreted"]);
  const items = list(interpreted["items"]);
  const basic =
    (origin === "authored" ? para(body["statement"], "reading-statement") : "") +
    (items.length > 0 ? expansionBody(interpreted) : note("该组件已明确声明为空。"));
  const original =
    origin === "mechanical_content_representation"
      ? `<h5>${E(t("原始组件声明"))}</h5>${para(body["statement"])}`
      : "";
  const tech = technical(
    "查看组件声明与读取依据",
    tree(body["identity"]) + original + note("这里只呈现已声明内容；未替你选择候选，也未执行判断。"),
  );
  return `<div class="reading-basic">${basic}</div>${tech}`;
}

function methodBody(body: Rec, options: ExpansionOptions): string {
  const rows: string[] = [];
  const fact = (label: string, value: string): string =>
    `<div class="reading-fact"><dt>${E(t(label))}</dt><dd>${value}</dd></div>`;
  if (options.componentId !== undefined && options.componentId !== null && options.componentId !== "") {
    rows.push(fact("组件标识", `<code>${E(options.componentId)}</code>`));
  }
  rows.push(fact("方法标识", `<code>${E(rec(body["method"])["term"])}</code>`));
  const roles = (options.roles ?? []).map((role) => String(roleLabel(role)));
  if (roles.length > 0) rows.push(fact("声明作用", E(roles.join(isEnglish() ? ", " : "、"))));
  const extension = body["extension"];
  const extensionPart =
    extension !== null && extension !== undefined ? `<h5>${E(t("文件提供的扩展声明"))}</h5>${tree(extension)}` : "";
  return (
    para(body["statement"], "reading-statement") +
    technical("查看方法与声明作用", `<dl class="reading-facts">${rows.join("")}</dl>`) +
    extensionPart +
    note("此处保留文件的原文声明；没有对方法或扩展作额外解释，也没有运行判断。")
  );
}

function withoutRepeatedName(content: unknown, title: unknown): unknown {
  const node = rec(content);
  if (node["kind"] !== "record" || typeof title !== "string" || title === "") return content;
  const rows = list(node["rows"]).filter((row) => {
    const r = rec(row);
    return !(r["label"] === "示例名称" && rec(r["value"])["text"] === title);
  });
  return { ...node, rows };
}

/** The rendering of a read body or a component's inline body. */
function expansionBody(body: unknown, options: ExpansionOptions = {}): string {
  if (body === null || body === undefined) return "";
  const b = rec(body);
  const kind = b["kind"];
  if (kind === "public-current-expansion") {
    const isExample = rec(b["target"])["kind"] === "example" && rec(b["content"])["kind"] === "record";
    if (!isExample) return currentTree(b["content"]);
    const content = options.titleShown !== undefined ? withoutRepeatedName(b["content"], options.titleShown) : b["content"];
    return exampleReading(content);
  }
  if (kind === "public-component") return componentBody(b);
  if (kind === "public-method" && typeof b["statement"] === "string") return methodBody(b, options);
  if (kind === "source" || kind === "uninterpreted" || kind === "public-method" || kind === "public-material") {
    return tree(b["content"]);
  }
  if (kind === "discriminator-set") return discriminatorBody(b);
  return itemSetBody(b);
}

// Example reading ---------------------------------------------------------

function rowsOf(node: unknown): Rec[] {
  const r = rec(node);
  return r["kind"] === "record" ? list(r["rows"]).map(rec) : [];
}

function rowValue(node: unknown, label: string): unknown {
  return rowsOf(node).find((row) => row["label"] === label)?.["value"];
}

function textOf(node: unknown): string | null {
  const r = rec(node);
  return r["kind"] === "text" && typeof r["text"] === "string" ? r["text"] : null;
}

function itemsOf(node: unknown): unknown[] {
  const r = rec(node);
  if (node === undefined || node === null) return [];
  return r["kind"] === "list" ? list(r["items"]) : [node];
}

function exampleIds(record: unknown): { references: Set<string>; inputs: Set<string> } {
  const full = rowValue(record, "完整示例声明");
  const references = new Set<string>();
  for (const adopted of itemsOf(rowValue(full, "adopted_judgments"))) {
    const id = textOf(rowValue(adopted, "judgment_id"));
    if (id !== null) references.add(id);
  }
  const inputs = new Set<string>();
  for (const field of ["input_refs", "material_refs"]) {
    for (const ref of itemsOf(rowValue(full, field))) {
      const id = textOf(rowValue(ref, "id"));
      if (id === null) continue;
      inputs.add(id);
      const kind = textOf(rowValue(ref, "kind"));
      if (kind !== null) inputs.add(`${kind}:${id}`);
    }
  }
  return { references, inputs };
}

const MATERIAL_ROWS: readonly string[] = ["材料类别", "词名", "明确声明", "适用范围", "别名", "概念辨析"];

function materialReading(record: unknown): string {
  return itemsOf(rowValue(record, "已读取的示例材料"))
    .filter((item) => rec(item)["kind"] === "record")
    .map((item) => {
      const rows = rowsOf(item)
        .filter((row) => MATERIAL_ROWS.includes(str(row["label"])))
        .map((row) => {
          const text = textOf(row["value"]);
          return row["label"] === "材料类别" && text !== null ? { ...row, value: { kind: "text", text: t(text) } } : row;
        });
      return currentTree({ kind: "record", rows });
    })
    .join("");
}

function section(label: string, body: string): string {
  return body === "" ? "" : `<section class="reading-example-section"><h5>${E(t(label))}</h5>${body}</section>`;
}

function field(label: string, body: string): string {
  return body === "" ? "" : `<div class="reading-example-field"><h6>${E(t(label))}</h6>${body}</div>`;
}

const RESULT_NOTE = "此结果的完整声明保留在下方精确记录中。";

function resultReading(result: unknown): string {
  if (rec(result)["kind"] !== "record") return note(RESULT_NOTE);
  const parts: string[] = [];
  for (const label of ["类别", "内容", "对照的预期", "处置说明", "结果性质", "部分结果说明"]) {
    const value = rowValue(result, label);
    if (value === undefined) continue;
    const text = textOf(value);
    const body = (label === "类别" || label === "结果性质") && text !== null ? para(t(text), "reading-value") : currentTree(value, rowFlags(label, false));
    parts.push(field(label, body));
  }
  const given = rowValue(result, "此声明已给出的条目");
  if (given !== undefined) {
    const lines = itemsOf(given)
      .map((item) => currentTree(rowValue(item, "内容") ?? null))
      .map((html) => `<li>${html}</li>`)
      .join("");
    parts.push(field("此声明已给出的条目", lines === "" ? "" : `<ul class="reading-bullets">${lines}</ul>`));
  }
  const pending = rowValue(result, "尚待确定的条目");
  if (pending !== undefined) {
    parts.push(`<p class="reading-note">${E(t("尚待确定的条目"))} · ${E(itemsOf(pending).length)}</p>`);
  }
  const shown = parts.join("");
  return `<div class="reading-example-result">${shown === "" ? note(RESULT_NOTE) : shown}</div>`;
}

function relatedReading(value: unknown, references: ReadonlySet<string>): string {
  return itemsOf(value)
    .map((item) => {
      const question = textOf(rowValue(item, "判断"));
      const external = rowValue(item, "外部判断正文");
      let shown = "";
      if (question !== null && !references.has(question)) shown += para(question, "reading-value");
      if (external !== undefined) shown += currentTree(external, { authoredRow: true });
      return `<div class="reading-example-related">${shown === "" ? note("关联判断的问题正文尚未读取；精确引用保留在下方记录中。") : shown}</div>`;
    })
    .join("");
}

/** An example record read as prose, with its exact record kept behind a disclosure. */
function exampleReading(record: unknown): string {
  const { references, inputs } = exampleIds(record);
  const rows = rowsOf(record);
  const hasInputs = rows.some((row) => row["label"] === "示例输入");
  const parts: string[] = [];
  for (const row of rows) {
    const label = str(row["label"]);
    const value = row["value"];
    if (label === "示例类别") {
      const text = textOf(value);
      parts.push(section(label, text !== null ? para(t(text), "reading-value") : currentTree(value)));
    } else if (label === "示例名称" || label === "情境与假设" || label === "应用说明") {
      parts.push(section(label, currentTree(value, rowFlags(label, false))));
    } else if (label === "示例输入") {
      const kept = itemsOf(value).filter((item) => {
        const text = textOf(item);
        return text === null || !inputs.has(text);
      });
      const body = kept.length > 0 ? currentTree({ kind: "list", items: kept, empty: "" }) : "";
      parts.push(section(label, body + materialReading(record)));
    } else if (label === "已读取的示例材料") {
      if (!hasInputs) parts.push(section("示例输入", materialReading(record)));
    } else if (label === "关联判断") {
      parts.push(section(label, relatedReading(value, references)));
    } else if (label === "结果声明") {
      parts.push(section(label, itemsOf(value).map(resultReading).join("")));
    }
  }
  const records = `<details class="reading-disclosure reading-technical" data-example-records><summary>${E(t("查看引用与精确记录"))}</summary>${tree(record)}</details>`;
  return `<div class="reading-example">${parts.join("")}</div>${records}`;
}

export { tree, currentTree, scopeStatementView, declarationView, expansionReadView, expansionBody, exampleReading, disclosure, technical };
export type { ExpansionOptions };
