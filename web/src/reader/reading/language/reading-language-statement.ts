// The judgment's core statement, shown once and in full. A small, finite
// display rule (never a Markdown parser) picks out headings and labelled
// paragraphs; every character of the value reaches the page.

import { t } from "../../settings/i18n";
import { E, sentence } from "./reading-language-text";

type Escape = (value: unknown) => string;

const SEPARATOR = /((?:\r\n|\n|\r)(?:[ \t]*(?:\r\n|\n|\r))+)/;
const LABELLED = /^\*\*([^*\\\r\n\s](?:[^*\\\r\n]*[^*\\\r\n\s])?)\*\*(?!\*)([\s\S]*)$/;
const CLOSERS = "”’」』）)】》〉\"'\\]";
const OPENERS = "“‘「『（(【《〈\"'\\[";
const LEAD_RULES: readonly RegExp[] = [
  new RegExp(`^([^\\r\\n]{8,}?[。！？][${CLOSERS}]*)([\\s\\S]+)$`, "u"),
  new RegExp(`^([^\\r\\n]{15,}?[.!?][${CLOSERS}]*)(\\s+(?:[A-Z${OPENERS}0-9\\u3400-\\u4dbf\\u4e00-\\u9fff])[\\s\\S]*)$`, "u"),
  new RegExp(`^([^\\r\\n]{8,}?[:：][${CLOSERS}]*)((?:\\r\\n|\\n|\\r)[\\s\\S]+)$`, "u"),
];

interface Part {
  readonly separator: boolean;
  readonly text: string;
}

function parts(value: string): Part[] {
  return value
    .split(SEPARATOR)
    .map((text, index) => ({ separator: index % 2 === 1, text }))
    .filter((part) => part.text !== "");
}

/** The lead sentence and the rest, or null when no lead can be split off. */
function leadSentence(value: string): [string, string] | null {
  for (const rule of LEAD_RULES) {
    const match = rule.exec(value);
    if (match && (match[2] ?? "").trim() !== "") return [match[1] ?? "", match[2] ?? ""];
  }
  return null;
}

function statementView(value: unknown, source: unknown, escape: Escape = E): string {
  const text = (value: unknown): string => escape(value).replace(/\r/g, "&#13;");
  const attrs = `data-judgment-statement data-statement-source="${escape(source ?? "")}"`;
  const p = (cls: string, body: string): string => `<p class="${cls}" ${attrs}>${body}</p>`;
  const wrap = (body: string): string => `<div class="judgment-overview" data-judgment-overview>${body}</div>`;

  if (typeof value !== "string" || value.trim() === "") {
    return wrap(`<p class="reading-note" ${attrs} data-judgment-overview-unavailable>${escape(sentence(t("当前读取未提供判断概述")))}</p>`);
  }
  const pieces = parts(value);
  const formattable = !value.includes("```") && !value.includes("~~~") && !value.includes("\u0000");
  if (formattable) {
    let marked = false;
    let lead = true;
    const out = pieces.map((part) => {
      if (part.separator || part.text.trim() === "") return text(part.text);
      const body = part.text;
      if (!body.includes("`")) {
        const heading = body.startsWith("### ") && !/[\r\n]/.test(body) ? body.slice(4) : "";
        if (heading.trim() !== "") {
          marked = true;
          return `<h4 class="statement-section-title" ${attrs}>${text(heading)}</h4>`;
        }
        const labelled = LABELLED.exec(body);
        if (labelled) {
          marked = true;
          const cls = lead ? "statement-lead" : "statement-paragraph";
          lead = false;
          return p(cls, `<strong class="statement-paragraph-label">${text(labelled[1])}</strong>${text(labelled[2])}`);
        }
      }
      const cls = lead ? "statement-lead" : "statement-paragraph";
      lead = false;
      return p(cls, text(body));
    });
    if (marked) return wrap(`<div class="statement-reading">${out.join("")}</div>`);
  }
  const paragraphs = pieces.filter((part) => !part.separator && part.text.trim() !== "");
  if (paragraphs.length >= 2) {
    let lead = true;
    const out = pieces.map((part) => {
      if (part.separator || part.text.trim() === "") return text(part.text);
      const cls = lead ? "statement-lead" : "statement-paragraph";
      lead = false;
      return p(cls, text(part.text));
    });
    return wrap(`<div class="statement-reading">${out.join("")}</div>`);
  }
  const split = leadSentence(value);
  if (split) {
    return wrap(p("statement-lead-sentence", text(split[0])) + p("statement-body-rest", text(split[1])));
  }
  return wrap(p("statement-lead", text(value)));
}

export { statementView, leadSentence };
