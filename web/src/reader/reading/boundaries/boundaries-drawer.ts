// The drawer form of the judgment page's deep layer, the incompleteness note,
// and the prose weight and teaser that decide when long prose starts folded.

import { t } from "../../settings/i18n";
import { E } from "../language/reading-language-text";

type DrawerId = "mechanism" | "boundary" | "relations" | "content-uses" | "shared" | "sources" | "examples" | "extensions";

interface DrawerInput {
  readonly id: DrawerId;
  readonly title: string;
  readonly description: string;
  /** Markup of the meta pill, the counts or chips (already escaped). */
  readonly meta: string;
  readonly body: string;
  readonly open?: boolean;
  readonly stateKey?: string;
  readonly className?: string;
  /** Markup shown under the title in the summary (already escaped). */
  readonly teaser?: string;
}

const SECONDARY: ReadonlySet<DrawerId> = new Set(["content-uses", "shared", "sources", "examples", "extensions"]);
const CJK = /[\u4e00-\u9fff]/;
const CJK_CLAUSE = /[，；。！？：]/;
const LATIN_CLAUSE = /[,;.!?]/;
const TEASER_LENGTH = 64;

function drawer(input: DrawerInput): string {
  const classes = ["judgment-drawer"];
  if (SECONDARY.has(input.id)) classes.push("judgment-evidence", "reading-disclosure", "is-secondary");
  if (input.className) classes.push(input.className);
  const key = input.stateKey === undefined ? "" : ` data-state-key="${E(input.stateKey)}"`;
  const teaser = input.teaser ? `<p class="judgment-drawer-teaser">${input.teaser}</p>` : "";
  return (
    `<details class="${E(classes.join(" "))}" data-judgment-drawer="${E(input.id)}"${key}${input.open ? " open data-default-open" : ""}>` +
    `<summary><span class="judgment-drawer-head"><h2 class="judgment-drawer-title">${E(t(input.title))}</h2>` +
    `<span class="judgment-drawer-meta">${input.meta}</span></span>` +
    `<p class="judgment-drawer-desc">${E(t(input.description))}</p>${teaser}` +
    `<span class="judgment-drawer-toggle" aria-hidden="true"></span></summary>` +
    `<div class="judgment-drawer-body">${input.body}</div></details>`
  );
}

function pill(text: string): string {
  return `<span class="judgment-drawer-pill">${E(text)}</span>`;
}

/** A note saying that something the read did not supply is missing here. */
function incompleteNote(source: string): string {
  return `<p class="reading-note judgment-incomplete" data-judgment-incomplete>${E(t(source))}</p>`;
}

/** CJK characters weigh 1.85, every other character 1. */
function proseWeight(text: string): number {
  let weight = 0;
  for (const ch of text) weight += CJK.test(ch) ? 1.85 : 1;
  return weight;
}

function clause(chars: readonly string[], marks: RegExp, min: number, max: number): string | null {
  for (let end = min; end <= Math.min(max, chars.length - 1); end += 1) {
    const last = chars[end - 1] ?? "";
    if (marks.test(last)) return chars.slice(0, end - 1).join("");
  }
  return null;
}

/** The first clause of a long text followed by "…", or its first 64 characters. */
function teaser(value: string): string {
  const text = value.replace(/\s+/g, " ").trim();
  const chars = [...text];
  const first = clause(chars, CJK_CLAUSE, 9, 73) ?? clause(chars, LATIN_CLAUSE, 15, 111);
  if (first !== null) return first + "…";
  if (chars.length > TEASER_LENGTH) return chars.slice(0, TEASER_LENGTH).join("").trimEnd() + "…";
  return text;
}

export { drawer, pill, incompleteNote, proseWeight, teaser };
export type { DrawerId, DrawerInput };
