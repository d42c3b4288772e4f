// Declared readings of a judgment's limitations, exceptions and misuse
// reminders, and the small lookups the boundary drawer shares with the
// relation and reference drawers.

import { label as displayLabel, t } from "../../settings/i18n";
import { currentTree } from "../language/reading-language-content";
import { E, list, para, rec, str, type Rec } from "../language/reading-language-text";

/** Ids equal, or equal once a "kind:" prefix is added to or taken from either. */
function sameId(a: unknown, b: unknown, kind = ""): boolean {
  if (typeof a !== "string" || typeof b !== "string" || a === "" || b === "") return false;
  if (a === b) return true;
  const bare = (value: string): string => {
    const colon = value.indexOf(":");
    return colon >= 0 && (kind === "" || value.startsWith(kind + ":")) ? value.slice(colon + 1) : value;
  };
  return bare(a) === bare(b);
}

function rowId(row: Rec): string {
  return str(row["id"]) || str(rec(row["target"])["id"]);
}

function effectTerm(effect: unknown): string {
  return typeof effect === "string" ? effect : str(rec(effect)["kind"]) || str(rec(effect)["term"]);
}

function closedNote(summary: string, noteText: string): string {
  return `<details class="reading-disclosure judgment-declared-state"><summary>${E(t(summary))}</summary><p class="reading-note">${E(t(noteText))}</p></details>`;
}

/** Items of a provided declaration record. */
function providedItems(declaration: unknown): Rec[] {
  const d = rec(declaration);
  return d["state"] === "provided" ? list(d["items"]).map(rec) : [];
}

/** Statements of a declaration record: item statements first, else its statements. */
function declaredStatements(declaration: unknown): string[] {
  const d = rec(declaration);
  const fromItems = list(d["items"])
    .map((item) => str(rec(item)["statement"]))
    .filter((s) => s !== "");
  if (fromItems.length > 0) return fromItems;
  return list(d["statements"]).filter((s): s is string => typeof s === "string" && s !== "");
}

/**
 * The reading of a limitation, exception or misuse record. `keepEmpty` shows
 * an explicit "none" or "not applicable" instead of leaving them out.
 */
function declaredReading(declaration: unknown, keepEmpty = false): string {
  if (declaration === null || declaration === undefined) return "";
  const d = rec(declaration);
  const state = str(d["state"]);
  switch (state) {
    case "provided": {
      const items = list(d["items"]).map(rec);
      if (items.length > 0) {
        return items
          .map((item) => {
            const effect = effectTerm(item["effect"]);
            const heading = effect !== "" && effect !== "limit" ? `<h5>${E(displayLabel(effect))}</h5>` : "";
            return `<article class="judgment-limit" data-judgment-limit="${E(rowId(item))}">${heading}${para(item["statement"], "reading-value")}</article>`;
          })
          .join("");
      }
      const statements = list(d["statements"]).filter((s) => typeof s === "string" && s !== "");
      if (statements.length > 0) return statements.map((s) => para(s, "reading-value")).join("");
      return d["content"] === undefined || d["content"] === null ? "" : currentTree(d["content"]);
    }
    case "none":
      return keepEmpty ? `<p class="reading-note">${E(t("未设额外使用限制"))}</p>` : "";
    case "not_applicable":
      return keepEmpty ? `<p class="reading-note">${E(t("不适用"))}</p>` : "";
    case "unknown":
      return closedNote("未知", "文件将此类条目标为未知，不能据此认定没有。");
    case "absent":
      return closedNote("当前读取未提供", "当前读取未提供此类声明，不能据此判断是否存在相关条目。");
    default: {
      const label = str(d["label"]) || state;
      return label === "" ? "" : `<p class="reading-note">${E(t(label))}</p>`;
    }
  }
}

export { sameId, rowId, effectTerm, providedItems, declaredStatements, declaredReading };
