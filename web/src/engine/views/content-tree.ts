// Content trees: the only shape in which the reading views receive what they
// show. A node is a text, a list or a record of labelled rows; the helpers
// here render plain values, semantic values, scopes, history declarations,
// term references and declarations into them.

import { keysOf } from "../base/strict";
import { isRecord, type JsonRecord } from "../model/model";
import { label, termLabel } from "./view-labels";

interface TextNode {
  readonly kind: "text";
  readonly text: string;
  readonly source?: string;
}

interface ListNode {
  readonly kind: "list";
  readonly items: ContentNode[];
  readonly empty: "已声明为空";
  readonly source?: string;
}

interface Row {
  readonly label: string;
  readonly value: ContentNode;
}

interface RecordNode {
  readonly kind: "record";
  readonly rows: Row[];
  readonly source?: string;
}

type ContentNode = TextNode | ListNode | RecordNode;

const NOT_PROVIDED = "当前读取未提供";
const SEMANTIC_SOURCE = "public.semantic-value";
const MAX_DEPTH = 64;

function text(value: string): TextNode {
  return { kind: "text", text: value };
}

function list(items: ContentNode[]): ListNode {
  return { kind: "list", items, empty: "已声明为空" };
}

function record(rows: Row[]): RecordNode {
  return { kind: "record", rows };
}

function row(rowLabel: string, value: ContentNode): Row {
  return { label: rowLabel, value };
}

/** A plain JSON value: lists for arrays, records with member-name labels for objects. */
function renderPlain(value: unknown, depth = 0): ContentNode {
  if (value === undefined) return text(NOT_PROVIDED);
  if (value === null) return text("null");
  if (depth >= MAX_DEPTH) return text(JSON.stringify(value) ?? "");
  if (Array.isArray(value)) return list(value.map((item) => renderPlain(item, depth + 1)));
  if (typeof value === "object") {
    // Read values are mostly verified records, whose kept key list is far cheaper than listing a frozen record's keys.
    const members = value as JsonRecord;
    return record(keysOf(members).map((key) => row(key, renderPlain(members[key], depth + 1))));
  }
  return text(String(value));
}

function semanticNode(value: unknown, depth: number): ContentNode {
  if (value === undefined) return text("未提供");
  if (!isRecord(value) || depth >= MAX_DEPTH) return text("尚未支持的语义值");
  switch (value.kind) {
    case "text":
    case "number":
    case "boolean":
      return text(String(value.value));
    case "null":
      return text("null");
    case "list":
      return list((Array.isArray(value.items) ? value.items : []).map((item) => semanticNode(item, depth + 1)));
    case "record":
      return record(
        (Array.isArray(value.fields) ? value.fields : [])
          .filter(isRecord)
          .map((field) => row(String(field.name), semanticNode(field.value, depth + 1))),
      );
    default:
      return text("尚未支持的语义值");
  }
}

/** A SemanticValue; the node is marked as coming from one. */
function renderSemantic(value: unknown): ContentNode {
  return { ...semanticNode(value, 0), source: SEMANTIC_SOURCE };
}

/** A scope: its statement, then one row per dimension. */
function renderScope(scope: unknown): RecordNode {
  const value = isRecord(scope) ? scope : {};
  const rows = [row("范围说明", renderPlain(value.statement))];
  for (const dimension of Array.isArray(value.dimensions) ? value.dimensions : []) {
    if (isRecord(dimension)) rows.push(row(String(dimension.name), renderSemantic(dimension.value)));
  }
  return record(rows);
}

/** A history declaration: coverage and statement under their labels, other members by name. */
function renderHistory(history: unknown): RecordNode {
  const value = isRecord(history) ? history : {};
  return record(
    keysOf(value).map((key) => {
      const member = value[key];
      if (key === "coverage") return row("作者声明的历史覆盖", text(termLabel(member)));
      if (key === "statement") return row("说明", renderPlain(member));
      return row(key, renderPlain(member));
    }),
  );
}

interface TermRecord {
  readonly term: string | null;
  readonly label: string;
}

/**
 * A term reference as {term, label}. An author's extension term is shown as
 * written; a method term "interpretation" reads "解读".
 */
function termRecord(ref: unknown, options: { readonly method?: boolean } = {}): TermRecord {
  const term = isRecord(ref) ? ref.term : ref;
  if (typeof term !== "string" || term === "") return { term: null, label: NOT_PROVIDED };
  const extension = isRecord(ref) && ref.extension !== undefined;
  if (extension) return { term, label: term };
  if (options.method === true && term === "interpretation") return { term, label: "解读" };
  return { term, label: label(term) };
}

interface DeclarationRecord {
  readonly state: string;
  readonly label: string;
  readonly items: JsonRecord[];
  readonly statements: string[];
  readonly content: ContentNode;
}

/** A provided-or-not declaration {state, value} as the views read it. */
function declarationRecord(declaration: unknown): DeclarationRecord {
  const value = isRecord(declaration) ? declaration : {};
  const state = typeof value.state === "string" ? value.state : "absent";
  const stateLabel = state === "absent" ? "当前读取未提供此声明" : label(state);
  if (state !== "provided") return { state, label: stateLabel, items: [], statements: [], content: text(stateLabel) };
  const inner = value.value;
  const items = Array.isArray(inner) ? inner.filter(isRecord) : [];
  let statements: string[] = [];
  if (typeof inner === "string") statements = [inner];
  else if (isRecord(inner) && typeof inner.statement === "string") statements = [inner.statement];
  else if (Array.isArray(inner) && inner.length > 0 && inner.every((s) => typeof s === "string")) statements = inner as string[];
  return { state, label: stateLabel, items, statements, content: renderPlain(inner) };
}

export { text, list, record, row, renderPlain, renderSemantic, renderScope, renderHistory, termRecord, declarationRecord, NOT_PROVIDED };
export type { ContentNode, TextNode, ListNode, RecordNode, Row, TermRecord, DeclarationRecord };
