// Relation cards, judgment links and the creator label of a document.

import { label as displayLabel, t } from "../../settings/i18n";
import { E, list, para, rec, str, twoDigits, type Rec } from "./reading-language-text";

type Translate = (source: string) => string;

const CREATOR_SENTINEL = "当前读取未提供创建者";
const RELATION_KINDS: Readonly<Record<string, string>> = Object.freeze({
  support: "支持关系",
  qualify: "限定关系",
  complement: "补充关系",
  conflict: "分歧关系",
});

function catalog(asset: unknown): Rec[] {
  return list(rec(asset)["catalog"]).map(rec).filter((entry) => typeof entry["id"] === "string");
}

/** The id of a reference written as text or as a {kind, id} record; "" when it has none. */
function refId(ref: unknown): string {
  if (typeof ref === "string") return ref;
  const id = rec(ref)["id"];
  return typeof id === "string" ? id : "";
}

/** The catalog position of a judgment reference, tolerating the "judgment:" prefix either way. */
function catalogIndex(asset: unknown, value: unknown): number {
  const ref = refId(value);
  if (ref === "") return -1;
  const entries = catalog(asset);
  const exact = entries.findIndex((entry) => entry["id"] === ref);
  if (exact >= 0) return exact;
  const bare = ref.startsWith("judgment:") ? ref.slice("judgment:".length) : `judgment:${ref}`;
  return entries.findIndex((entry) => entry["id"] === bare);
}

/** The href that opens a judgment on the judgment page. */
function questionHref(judgmentId: string): string {
  return "#" + new URLSearchParams({ page: "overview", question: judgmentId }).toString();
}

/** A link to a catalogued judgment; text is already-escaped markup. */
function questionLink(judgmentId: string, html: string): string {
  return `<a href="${E(questionHref(judgmentId))}" data-question-link="${E(judgmentId)}">${html}</a>`;
}

function termOf(value: unknown): string {
  return typeof value === "string" ? value : str(rec(value)["term"]);
}

interface Participant {
  readonly role: unknown;
  readonly ref: unknown;
}

function participants(data: Rec): Participant[] {
  const declared = list(data["participants"]).map(rec);
  if (declared.length > 0) return declared.map((p) => ({ role: p["role"], ref: p["judgment_ref"] }));
  const pairs: Participant[] = [];
  if (data["source_judgment_ref"] !== undefined) pairs.push({ role: "source", ref: data["source_judgment_ref"] });
  if (data["target_judgment_ref"] !== undefined) pairs.push({ role: "target", ref: data["target_judgment_ref"] });
  return pairs;
}

function relationCardView(row: unknown, asset: unknown): string {
  const r = rec(row);
  const data = rec(r["data"]);
  const kind = termOf(data["kind"]);
  const kindLabel = Object.hasOwn(RELATION_KINDS, kind)
    ? t(RELATION_KINDS[kind] as string)
    : kind !== ""
      ? displayLabel(kind)
      : t("关系");
  const effect = termOf(data["effect"]);
  const effectLabel = effect !== "" ? `<span class="judgment-relation-effect">${E(displayLabel(effect))}</span>` : "";
  const entries = catalog(asset);
  const people = participants(data)
    .map((p) => {
      const role = termOf(p.role);
      const roleHtml = role !== "" ? `<span class="judgment-relation-role">${E(displayLabel(role))}</span> ` : "";
      const index = catalogIndex(asset, p.ref);
      const entry = entries[index];
      let target: string;
      if (entry !== undefined) {
        const id = str(entry["id"]);
        target = questionLink(id, `#${E(twoDigits(index + 1))} ${E(entry["question"] ?? id)}`);
      } else if (refId(p.ref) !== "") {
        target = `<code>${E(refId(p.ref))}</code>`;
      } else {
        target = E(t("本次读取未提供议题名称"));
      }
      return `<li>${roleHtml}${target}</li>`;
    })
    .join("");
  const id = str(r["id"]);
  return (
    `<article class="reading-current-entry judgment-relation-card" data-current-target="${E("relationship:" + id)}">` +
    `<header><span class="judgment-relation-kind">${E(kindLabel)}</span>${effectLabel}</header>` +
    para(data["statement"], "reading-value") +
    (people === "" ? "" : `<ul class="judgment-relation-participants">${people}</ul>`) +
    `</article>`
  );
}

function actorName(actors: readonly Rec[], id: string): string {
  const actor = actors.find((a) => a["id"] === id);
  const name = actor ? str(actor["name"]) || str(actor["display_name"]) || str(actor["title"]) : "";
  return name || id;
}

function formatCreatorLabel(asset: unknown, { language = "zh", t: tr = (s: string) => s }: { language?: string; t?: Translate } = {}): string {
  const a = rec(asset);
  const creator = a["creator"];
  if (creator === undefined || creator === null) return tr(CREATOR_SENTINEL);
  const c = typeof creator === "string" ? { label: creator } : rec(creator);
  const label = str(c["label"]);
  if (label === CREATOR_SENTINEL) return tr(CREATOR_SENTINEL);
  const actors = list(a["actors"]).map(rec);
  const ids = list(c["actorIds"]).filter((id): id is string => typeof id === "string");
  let result: string;
  const english = language === "en";
  if (ids.length > 0 && actors.length > 0) {
    result = ids.map((id) => actorName(actors, id)).join(english ? ", " : "、");
  } else {
    result = label;
    if (english && label.includes("、")) {
      const names = new Set(actors.map((actor) => str(actor["name"])).filter((n) => n !== ""));
      const parts = label.split("、");
      if (parts.every((part) => names.has(part))) result = parts.join(", ");
    }
  }
  return result === "" ? tr(CREATOR_SENTINEL) : result;
}

export { relationCardView, formatCreatorLabel, questionHref, questionLink, catalogIndex, refId };
