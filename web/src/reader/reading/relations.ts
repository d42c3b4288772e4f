// The related-questions drawer of a judgment: declared relations seen from
// this judgment (kind, direction, the other participants) and the context it
// depends on.

import { label as displayLabel, t, uiCount } from "../settings/i18n";
import { catalogIndex, questionLink } from "./language/reading-language-cards";
import { E, list, para, rec, str, twoDigits, type Rec } from "./language/reading-language-text";
import { drawer, incompleteNote, pill } from "./boundaries/boundaries-drawer";
import { sameId } from "./boundaries/boundaries-declared";

type Flow = "outgoing" | "incoming" | "undirected" | "related";

interface KindEntry {
  readonly order: number;
  readonly full: string;
  readonly short: string;
}

interface Direction {
  readonly flow: Flow;
  readonly arrow: string;
  readonly cue: string;
}

interface Relation {
  readonly id: string;
  readonly data: Rec;
}

interface Participant {
  readonly role: string;
  readonly ref: unknown;
}

const KINDS: Readonly<Record<string, KindEntry>> = {
  qualify: { order: 0, full: "限定关系", short: "限定" },
  support: { order: 1, full: "支持关系", short: "支持" },
  complement: { order: 2, full: "补充关系", short: "补充" },
  conflict: { order: 3, full: "分歧关系", short: "分歧" },
};
const OTHER_ORDER = 9;

const DIRECTIONS: Readonly<Record<string, Direction>> = {
  qualifier: { flow: "outgoing", arrow: "→", cue: "限定对象" },
  qualified: { flow: "incoming", arrow: "←", cue: "受此限定" },
  supplement: { flow: "outgoing", arrow: "→", cue: "补充对象" },
  base: { flow: "incoming", arrow: "←", cue: "获此补充" },
  supporter: { flow: "outgoing", arrow: "→", cue: "支持对象" },
  claim: { flow: "incoming", arrow: "←", cue: "获此支持" },
  side_a: { flow: "undirected", arrow: "↔", cue: "分歧对照" },
  side_b: { flow: "undirected", arrow: "↔", cue: "分歧对照" },
};
const CONFLICT: Direction = { flow: "undirected", arrow: "↔", cue: "分歧对照" };

function termOf(value: unknown): string {
  return typeof value === "string" ? value : str(rec(value)["term"]);
}

/** Order, full label and short label of a relation kind. */
function relationKind(kind: string): KindEntry {
  const known = KINDS[kind];
  if (known !== undefined) return { ...known, full: t(known.full), short: t(known.short) };
  const full = displayLabel(kind);
  return { order: OTHER_ORDER, full, short: full };
}

/** How a relation reads from this judgment, given its own role and the relation kind. */
function relationDirection(ownRole: string, kind: string): Direction {
  const known = DIRECTIONS[ownRole];
  const direction = known ?? (kind === "conflict" ? CONFLICT : undefined);
  if (direction !== undefined) return { ...direction, cue: t(direction.cue) };
  return { flow: "related", arrow: "→", cue: ownRole === "" ? t("关联判断") : displayLabel(ownRole) };
}

function participants(data: Rec): Participant[] {
  const declared = list(data["participants"]).map(rec);
  if (declared.length > 0) return declared.map((p) => ({ role: termOf(p["role"]), ref: p["judgment_ref"] }));
  const pairs: Participant[] = [];
  if (data["source_judgment_ref"] !== undefined) pairs.push({ role: "source", ref: data["source_judgment_ref"] });
  if (data["target_judgment_ref"] !== undefined) pairs.push({ role: "target", ref: data["target_judgment_ref"] });
  return pairs;
}

function refText(ref: unknown): string {
  return typeof ref === "string" ? ref : str(rec(ref)["id"]) || str(rec(ref)["judgment_id"]);
}

/** Relations naming this judgment, first occurrence of an id first, sorted by kind (stable). */
function judgmentRelations(j: Rec, asset: Rec): Relation[] {
  const seen = new Map<string, Rec>();
  const add = (id: unknown, data: Rec): void => {
    if (typeof id !== "string" || id === "" || seen.has(id)) return;
    seen.set(id, data);
  };
  for (const row of list(j["relations"]).map(rec)) add(row["id"], rec(row["data"] ?? row));
  for (const node of list(rec(asset["data"])["nodes"]).map(rec)) {
    if (node["role"] !== "relationship") continue;
    const value = rec(node["value"]);
    add(str(value["id"]) || str(rec(node["target"])["id"]) || str(node["id"]), value);
  }
  for (const row of list(asset["relations"]).map(rec)) add(row["id"], rec(row["data"] ?? row));
  const id = str(j["id"]);
  return [...seen]
    .map(([relationId, data]) => ({ id: relationId, data }))
    .filter((r) => participants(r.data).some((p) => sameId(refText(p.ref), id, "judgment")))
    .sort((a, b) => relationKind(termOf(a.data["kind"])).order - relationKind(termOf(b.data["kind"])).order);
}

interface Dependency {
  readonly id: string;
  readonly consumer: string;
  readonly producer: string;
  readonly statement: string;
  readonly required: unknown;
}

/** Dependencies whose consumer is this judgment, by id, the document's nodes first. */
function judgmentDependencies(j: Rec, asset: Rec): Dependency[] {
  const byId = new Map<string, Dependency>();
  for (const node of list(rec(asset["data"])["nodes"]).map(rec)) {
    if (node["role"] !== "dependency") continue;
    const v = rec(node["value"]);
    const id = str(v["id"]) || str(rec(node["target"])["id"]);
    if (id === "" || byId.has(id)) continue;
    byId.set(id, {
      id,
      consumer: refText(v["consumer_judgment_ref"] ?? v["consumer"]),
      producer: refText(rec(v["producer"])["judgment_ref"]),
      statement: str(v["purpose"]) || str(v["statement"]),
      required: v["required"],
    });
  }
  for (const d of list(j["dependencies"]).map(rec)) {
    const id = str(d["id"]);
    if (id === "" || byId.has(id)) continue;
    byId.set(id, {
      id,
      consumer: str(d["consumerJudgmentId"]),
      producer: str(d["producerJudgmentId"]),
      statement: str(d["statement"]),
      required: d["required"],
    });
  }
  return [...byId.values()].filter((d) => sameId(d.consumer, j["id"], "judgment"));
}

function catalogEntry(asset: Rec, ref: string): { id: string; number: string; question: string } | null {
  const index = catalogIndex(asset, ref);
  if (index < 0) return null;
  const entry = rec(list(asset["catalog"]).map(rec).filter((e) => typeof e["id"] === "string")[index]);
  return { id: str(entry["id"]), number: "#" + twoDigits(index + 1), question: str(entry["question"]) || str(entry["id"]) };
}

function targetLink(asset: Rec, ref: string): string | null {
  const entry = catalogEntry(asset, ref);
  if (entry === null) return null;
  return questionLink(entry.id, `<span class="judgment-relation-number">${E(entry.number)}</span> ${E(entry.question)}`);
}

function dependencyLabel(required: unknown): string {
  return required === true ? t("必要上下文") : required === false ? t("按需上下文") : t("关联上下文");
}

/** The related-questions drawer, or nothing without relations and dependencies. */
function relationsDrawer(j: Rec, asset: Rec): string {
  const id = str(j["id"]);
  const relations = judgmentRelations(j, asset);
  const dependencies = judgmentDependencies(j, asset);
  if (relations.length === 0 && dependencies.length === 0) return "";
  const chips: string[] = [];
  const items = relations.map((relation) => {
    const kindTerm = termOf(relation.data["kind"]);
    const kind = relationKind(kindTerm);
    const people = participants(relation.data);
    const own = people.find((p) => sameId(refText(p.ref), id, "judgment"));
    const direction = relationDirection(own?.role ?? "", kindTerm);
    const others = people.filter((p) => p !== own);
    const links = others.map((p) => {
      const entry = catalogEntry(asset, refText(p.ref));
      if (entry === null) return incompleteNote("关联上下文尚未完整呈现。");
      chips.push(`${kind.short} ${entry.number}`);
      return `<p class="judgment-relation-target">${targetLink(asset, refText(p.ref)) ?? ""}</p>`;
    });
    return (
      `<article class="judgment-relation" data-judgment-relation="${E(relation.id)}" data-relation-kind="${E(kindTerm)}" data-relation-flow="${direction.flow}">` +
      `<span class="judgment-relation-badge">${E(kind.full)}</span>` +
      `<p class="judgment-relation-cue"><span aria-hidden="true">${direction.arrow}</span> ${E(direction.cue)}</p>` +
      links.join("") +
      para(relation.data["statement"], "reading-value") +
      `</article>`
    );
  });
  const dependencyItems = dependencies.map((d) => {
    const label = dependencyLabel(d.required);
    const link = targetLink(asset, d.producer);
    if (link !== null) chips.push(`${label} ${catalogEntry(asset, d.producer)?.number ?? ""}`);
    return (
      `<article class="judgment-dependency" data-judgment-dependency="${E(d.id)}">` +
      `<span class="judgment-relation-badge">${E(label)}</span>` +
      (link !== null ? `<p class="judgment-relation-target">${link}</p>` : incompleteNote("关联上下文尚未完整呈现。")) +
      para(d.statement, "reading-value") +
      `</article>`
    );
  });
  const meta =
    chips.length > 0
      ? chips
          .slice(0, 3)
          .map((chip) => `<span class="judgment-drawer-chip">${E(chip)}</span>`)
          .join("") + (chips.length > 3 ? `<span class="judgment-drawer-chip">+${chips.length - 3}</span>` : "")
      : pill(uiCount(relations.length + dependencies.length, "relation"));
  return drawer({
    id: "relations",
    title: "关联议题",
    description: "展示本条判断与其他议题之间的补充、限定、支持或分歧关系",
    meta,
    body: items.join("") + dependencyItems.join(""),
    stateKey: `${id}:relations`,
  });
}

export { relationsDrawer, relationKind, relationDirection, judgmentRelations, judgmentDependencies };
export type { Flow, Direction, KindEntry };
