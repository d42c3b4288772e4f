// The review tools' common ground: a normalised snapshot of one opened
// document (meta, topics, judgments with their guards, document-level guards,
// relations) and the semantic comparison of two such snapshots. Pure
// functions; shapes they do not recognise give empty lists and texts.

const BRAKE_RELATION_KINDS: readonly string[] = Object.freeze(["conflict", "qualify"]);
const KNOWN_RELATION_KINDS: readonly string[] = Object.freeze(["conflict", "qualify", "support", "complement"]);
const NORMALISED = Symbol("normalised-diff-snapshot");

type Rec = Record<string, unknown>;

interface DiffMeta {
  readonly assetId: string;
  readonly title: string;
  readonly version: string;
  readonly judgmentVersion: string;
  readonly irDigest: string;
  readonly artifactDigest: string;
  readonly fileName: string;
  readonly fileSha256: string;
  readonly languages: readonly string[];
}

interface Topic {
  readonly id: string;
  readonly title: string;
  readonly parentRef: string | null;
}

interface Boundary {
  readonly id: string;
  readonly statement: string;
  readonly effect: string;
  readonly scope: string;
}

interface Exception {
  readonly id: string;
  readonly statement: string;
  readonly boundaryRef: string;
  readonly when: string;
  readonly effect: string;
  readonly scope: string;
}

interface Misuse {
  readonly id: string;
  readonly statement: string;
  readonly scope: string;
}

interface Judgment {
  readonly id: string;
  readonly question: string;
  readonly parentRef: string | null;
  readonly statement: string;
  readonly form: string;
  readonly answer: string;
  readonly boundaries: readonly Boundary[];
  readonly exceptions: readonly Exception[];
  readonly misuse: readonly Misuse[];
}

interface Participant {
  readonly judgmentRef: string;
  readonly role: string;
}

interface Relation {
  readonly id: string;
  readonly kind: string;
  readonly effect: string;
  readonly statement: string;
  readonly participants: readonly Participant[];
  readonly signature: string;
}

interface DiffSnapshot {
  readonly meta: DiffMeta;
  readonly topics: readonly Topic[];
  readonly judgments: readonly Judgment[];
  readonly assetBoundaries: readonly Boundary[];
  readonly assetExceptions: readonly Exception[];
  readonly assetMisuse: readonly Misuse[];
  readonly relations: readonly Relation[];
}

function isRecord(value: unknown): value is Rec {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function rec(value: unknown): Rec {
  return isRecord(value) ? value : {};
}

/** A value's text: trimmed strings, flattened structured values. */
function valueText(value: unknown): string {
  if (typeof value === "string") return value.trim();
  if (typeof value === "number" || typeof value === "boolean") return String(value);
  if (Array.isArray(value)) return value.map(valueText).filter((part) => part !== "").join("; ");
  if (!isRecord(value)) return "";
  if (typeof value.text === "string") return value.text.trim();
  if (Array.isArray(value.items)) return valueText(value.items);
  if (Array.isArray(value.rows)) {
    return value.rows
      .map((row) => {
        const r = rec(row);
        return `${valueText(r.label)}: ${valueText(r.value)}`;
      })
      .join("; ");
  }
  if (typeof value.statement === "string") return value.statement.trim();
  if (value.expression !== undefined) return valueText(value.expression);
  try {
    return JSON.stringify(value);
  } catch {
    return "";
  }
}

function termText(value: unknown): string {
  if (typeof value === "string") return value.trim();
  const r = rec(value);
  return valueText(r.term) || valueText(r.label);
}

function first(...candidates: unknown[]): string {
  for (const candidate of candidates) {
    const text = typeof candidate === "string" ? candidate.trim() : "";
    if (text !== "") return text;
  }
  return "";
}

function listOf(value: unknown): unknown[] {
  if (Array.isArray(value)) return value;
  if (isRecord(value)) return Object.values(value);
  return [];
}

function guardList(value: unknown): unknown[] {
  if (Array.isArray(value)) return value;
  const r = rec(value);
  if (Array.isArray(r.items) && r.items.length > 0) return r.items;
  if (Array.isArray(r.statements)) return r.statements;
  return [];
}

function uniqueById<T extends { id: string }>(items: T[]): T[] {
  const seen = new Set<string>();
  return items.filter((item) => (seen.has(item.id) ? false : (seen.add(item.id), true)));
}

function scopeText(value: unknown): string {
  if (typeof value === "string") return value.trim();
  const r = rec(value);
  const kind = termText(r.kind);
  const refs = listOf(r.judgment_refs ?? r.judgmentRefs).map(valueText).filter((x) => x !== "");
  if (kind === "judgments" && refs.length > 0) return `judgments:${[...refs].sort().join(",")}`;
  return kind;
}

function readBoundaries(value: unknown): Boundary[] {
  const out: Boundary[] = [];
  guardList(value).forEach((item, index) => {
    if (typeof item === "string") {
      out.push({ id: `statement:${index}`, statement: item.trim(), effect: "", scope: "" });
      return;
    }
    const r = rec(item);
    const statement = first(r.statement, r.text, r.description, rec(r.data).statement);
    const effect = termText(r.effect);
    const givenId = first(r.id);
    if (statement === "" && effect === "" && givenId === "") return;
    const id = givenId || `b:${statement ? statement.slice(0, 48) : index}`;
    out.push({ id, statement, effect, scope: scopeText(r.scope) });
  });
  return uniqueById(out);
}

function readExceptions(value: unknown, conditions: ReadonlyMap<string, string>): Exception[] {
  const out: Exception[] = [];
  guardList(value).forEach((item, index) => {
    const r = rec(item);
    const statement = first(r.statement, r.text, rec(r.data).statement);
    const boundaryRef = first(r.boundary_ref, r.boundaryRef, rec(r.target).id, rec(r.data).boundary_ref);
    let when = "";
    if (typeof r.when === "string") when = conditions.get(r.when.trim()) ?? r.when.trim();
    else if (isRecord(r.when)) {
      const ref = first(r.when.ref, r.when.condition_ref, r.when.conditionRef, r.when.id);
      when = (ref !== "" ? conditions.get(ref) : undefined) ?? (first(r.when.statement) || valueText(r.when.expression) || ref);
    }
    let effect = "";
    if (typeof r.effect === "string") effect = r.effect.trim();
    else if (isRecord(r.effect)) {
      const kind = first(r.effect.kind, r.effect.term);
      const replacement = rec(r.effect.replacement);
      const detail = first(replacement.statement, replacement.id);
      effect = detail !== "" ? `${kind}:${detail}` : kind;
    }
    const givenId = first(r.id);
    if (statement === "" && when === "" && boundaryRef === "" && givenId === "") return;
    const id = givenId || `e:${boundaryRef || (statement ? statement.slice(0, 48) : index)}`;
    out.push({ id, statement, boundaryRef, when, effect, scope: scopeText(r.scope) });
  });
  return uniqueById(out);
}

function readMisuse(value: unknown): Misuse[] {
  const out: Misuse[] = [];
  guardList(value).forEach((item, index) => {
    const r = rec(item);
    const statement = typeof item === "string" ? item.trim() : first(r.statement, r.text, r.warning, rec(r.data).statement);
    const id = first(r.id) || `m:${statement ? statement.slice(0, 48) : index}`;
    out.push({ id, statement, scope: scopeText(r.scope) });
  });
  return uniqueById(out);
}

function conditionMap(...sources: unknown[]): Map<string, string> {
  const map = new Map<string, string>();
  for (const source of sources) {
    for (const item of guardList(source)) {
      const r = rec(item);
      const id = first(r.id);
      if (id !== "" && !map.has(id)) map.set(id, first(r.statement) || valueText(r.expression ?? r.reading));
    }
  }
  return map;
}

function idOf(r: Rec): string {
  return first(r.id, r.judgment_id, r.judgmentId);
}

function readRelations(rows: unknown[]): Relation[] {
  const out: Relation[] = [];
  rows.forEach((row, index) => {
    const outer = rec(row);
    const data = isRecord(outer.data) ? outer.data : outer;
    const kind = termText(data.kind).toLowerCase() || "related";
    let participants: Participant[] = [];
    if (Array.isArray(data.participants)) {
      participants = data.participants.map((p) =>
        typeof p === "string"
          ? { judgmentRef: p.trim(), role: "" }
          : { judgmentRef: first(rec(p).judgment_ref, rec(p).judgmentRef, rec(p).id), role: termText(rec(p).role) },
      );
    } else if (data.from !== undefined || data.to !== undefined) {
      participants = [
        { judgmentRef: valueText(data.from), role: "source" },
        { judgmentRef: valueText(data.to), role: "target" },
      ];
    } else if (Array.isArray(data.owners)) {
      participants = data.owners.map((o) => ({ judgmentRef: valueText(o), role: "" }));
    }
    participants = participants
      .filter((p) => p.judgmentRef !== "")
      .sort((a, b) => `${a.judgmentRef}|${a.role}`.localeCompare(`${b.judgmentRef}|${b.role}`, "en"));
    const signature = `${kind}|${participants.map((p) => `${p.judgmentRef}:${p.role}`).join(",")}`;
    out.push({
      id: first(outer.id, data.id) || `rel:${signature}:${index}`,
      kind,
      effect: termText(data.effect),
      statement: valueText(data.statement),
      participants,
      signature,
    });
  });
  return uniqueById(out);
}

function emptySnapshot(): DiffSnapshot {
  return extractDiffSnapshot({});
}

/** The normalised snapshot of a document's projections. */
function extractDiffSnapshot(input: unknown): DiffSnapshot {
  if (isRecord(input) && (input as { [NORMALISED]?: boolean })[NORMALISED] === true) return input as unknown as DiffSnapshot;
  const source = rec(input);
  const asset = isRecord(source.asset) ? source.asset : source;
  const whole = rec(source.whole);
  const metadata = rec(asset.metadata);
  const coordinates = rec(asset.coordinates);
  const digests = rec(rec(asset.data).digests ?? asset.digests);
  const file = rec(asset.file);
  const observed = (key: string): unknown => rec(digests[key]).observed;

  let judgmentRows = listOf(source.judgments);
  if (judgmentRows.length === 0) judgmentRows = listOf(whole.judgments);
  if (judgmentRows.length === 0 && source !== asset) judgmentRows = listOf(asset.judgments);

  const fileName = first(file.name, asset.fileName, source.fileName);
  const meta: DiffMeta = {
    assetId: first(asset.id, asset.asset_id, asset.assetId, metadata.assetId, coordinates.assetId),
    title: first(asset.title, source.title, fileName),
    version: first(asset.version, asset.asset_version, metadata.version, coordinates.assetVersion),
    judgmentVersion: first(metadata.judgmentVersion, metadata.judgment_version),
    irDigest: first(
      source.ir_digest,
      source.irDigest,
      coordinates.irDigest,
      coordinates.ir_digest,
      digests.ir_digest,
      digests.irDigest,
      coordinates.C,
      observed("C"),
      coordinates.payloadDigest,
    ),
    artifactDigest: first(
      source.artifact_digest,
      source.artifactDigest,
      coordinates.artifactDigest,
      coordinates.artifact_digest,
      coordinates.E,
      observed("E"),
      coordinates.packageDigest,
      coordinates.A,
      observed("A"),
      file.sha256,
      source.file_sha256,
      source.sha256,
    ),
    fileName,
    fileSha256: first(file.sha256, source.file_sha256, source.sha256),
    languages: listOf(metadata.languages).map(valueText).filter((x) => x !== ""),
  };

  let topicRows = listOf(asset.catalog);
  if (topicRows.length === 0) topicRows = listOf(source.topics);
  if (topicRows.length === 0) topicRows = listOf(source.issues);
  if (topicRows.length === 0) topicRows = judgmentRows;
  const topics = uniqueById(
    topicRows
      .map((row) => {
        const r = rec(row);
        const id = idOf(r);
        return { id, title: first(r.question, r.focus, r.title) || id, parentRef: first(r.parentRef, r.parent_ref) || null };
      })
      .filter((topic) => topic.id !== ""),
  );
  const topicTitles = new Map(topics.map((topic) => [topic.id, topic.title]));

  const restrictions = isRecord(whole.restrictions) ? whole.restrictions : rec(asset.declarations);
  const assetConditions = conditionMap(restrictions.conditions, source.conditions);
  const rows = judgmentRows.length > 0 ? judgmentRows : topics.map((topic) => ({ id: topic.id, parentRef: topic.parentRef }));
  const relationRows: unknown[] = [...listOf(whole.relations), ...listOf(whole.assetRelations), ...listOf(source.relations)];
  const judgments = uniqueById(
    rows
      .map((row): Judgment => {
        const r = rec(row);
        const id = idOf(r);
        relationRows.push(...listOf(r.relations));
        const conditions = new Map([...assetConditions, ...conditionMap(r.conditions)]);
        const result = r.result;
        return {
          id,
          question: first(r.question, r.focus, r.title, topicTitles.get(id)) || id,
          parentRef: first(r.parentRef, r.parent_ref) || null,
          statement: first(
            r.statement,
            r.core_conclusion,
            r.coreConclusion,
            rec(rec(r.core).expression).statement,
            typeof result === "string" ? result : valueText(rec(result).value),
          ),
          form: first(r.form, r.mode),
          answer: first(r.answer, r.answer_kind),
          boundaries: readBoundaries(r.boundaries),
          exceptions: readExceptions(r.exceptions, conditions),
          misuse: readMisuse(r.misuse),
        };
      })
      .filter((judgment) => judgment.id !== ""),
  );

  const snapshot = {
    meta,
    topics,
    judgments,
    assetBoundaries: readBoundaries(restrictions.boundaries),
    assetExceptions: readExceptions(restrictions.exceptions, assetConditions),
    assetMisuse: readMisuse(restrictions.misuse),
    relations: readRelations(relationRows),
  };
  Object.defineProperty(snapshot, NORMALISED, { value: true, enumerable: false });
  return snapshot;
}

// ---- Comparison -------------------------------------------------------------

interface Change<T> {
  readonly id: string;
  readonly before: T;
  readonly after: T;
  readonly fields: readonly string[];
}

interface Keyed<T> {
  readonly added: T[];
  readonly removed: T[];
  readonly modified: Change<T>[];
}

type Owner = { readonly kind: "asset" } | { readonly kind: "judgment"; readonly id: string; readonly question: string };

interface GuardChange<T> {
  readonly owner: Owner;
  readonly severity: string;
  readonly item?: T;
  readonly change?: Change<T>;
}

interface RelationEdit {
  readonly severity: string;
  readonly relation: Relation;
  readonly brake: boolean;
}

interface RelationChange {
  readonly severity: string;
  readonly change: Change<Relation>;
  readonly brake: boolean;
}

interface JudgmentChange {
  readonly id: string;
  readonly before: Judgment;
  readonly after: Judgment;
  readonly fields: readonly string[];
  readonly brakeChange: boolean;
  readonly brakeRegression: boolean;
}

interface DiffSummary {
  readonly identical: boolean;
  readonly hasMetaChanges: boolean;
  readonly hasBrakeChanges: boolean;
  readonly hasBrakeRegressions: boolean;
  readonly brakeChangeCount: number;
  readonly brakeRegressionCount: number;
  readonly conflictEdgeChanges: number;
  readonly qualifyEdgeChanges: number;
  readonly supportEdgeChanges: number;
  readonly complementEdgeChanges: number;
  readonly [count: string]: number | boolean;
}

interface VisualDiff {
  readonly baseMeta: DiffMeta;
  readonly targetMeta: DiffMeta;
  readonly metaChanges: readonly { field: string; labelZh: string; labelEn: string; before: string; after: string }[];
  readonly topics: Keyed<Topic>;
  readonly judgments: { added: Judgment[]; removed: Judgment[]; modified: JudgmentChange[]; unchangedCount: number };
  readonly safetyBrakes: {
    boundaries: { added: GuardChange<Boundary>[]; removed: GuardChange<Boundary>[]; modified: GuardChange<Boundary>[] };
    exceptions: { added: GuardChange<Exception>[]; removed: GuardChange<Exception>[]; modified: GuardChange<Exception>[] };
    misuse: { added: GuardChange<Misuse>[]; removed: GuardChange<Misuse>[]; modified: GuardChange<Misuse>[] };
    relations: { added: RelationEdit[]; removed: RelationEdit[]; modified: RelationChange[] };
  };
  readonly summary: DiffSummary;
}

const META_FIELDS: readonly (readonly [keyof DiffMeta, string, string])[] = [
  ["assetId", "资产标识", "Asset ID"],
  ["title", "作品标题", "Title"],
  ["version", "版本", "Version"],
  ["judgmentVersion", "判断版本", "Judgment Version"],
  ["irDigest", "IR 摘要 (ir_digest)", "IR Digest (ir_digest)"],
  ["artifactDigest", "制品摘要 (artifact_digest)", "Artifact Digest"],
  ["fileSha256", "原文件 SHA-256", "Original File SHA-256"],
];

type Field<T> = (item: T) => string;

function compareKeyed<T extends { id: string }>(base: readonly T[], target: readonly T[], fields: Readonly<Record<string, Field<T>>>): Keyed<T> {
  const before = new Map(base.map((item) => [item.id, item]));
  const after = new Map(target.map((item) => [item.id, item]));
  const added = target.filter((item) => !before.has(item.id));
  const removed = base.filter((item) => !after.has(item.id));
  const modified: Change<T>[] = [];
  for (const item of target) {
    const old = before.get(item.id);
    if (old === undefined) continue;
    const changed = Object.entries(fields)
      .filter(([, read]) => read(old) !== read(item))
      .map(([name]) => name);
    if (changed.length > 0) modified.push({ id: item.id, before: old, after: item, fields: changed });
  }
  return { added, removed, modified };
}

const TOPIC_FIELDS: Record<string, Field<Topic>> = { title: (t) => t.title, parentRef: (t) => t.parentRef ?? "" };
const BOUNDARY_FIELDS: Record<string, Field<Boundary>> = {
  statement: (b) => b.statement,
  effect: (b) => b.effect,
  scope: (b) => b.scope,
};
const EXCEPTION_FIELDS: Record<string, Field<Exception>> = {
  statement: (e) => e.statement,
  when: (e) => e.when,
  boundaryRef: (e) => e.boundaryRef,
  effect: (e) => e.effect,
  scope: (e) => e.scope,
};
const MISUSE_FIELDS: Record<string, Field<Misuse>> = { statement: (m) => m.statement, scope: (m) => m.scope };
const RELATION_FIELDS: Record<string, Field<Relation>> = {
  kind: (r) => r.kind,
  effect: (r) => r.effect,
  statement: (r) => r.statement,
  participants: (r) => r.participants.map((p) => `${p.judgmentRef}:${p.role}`).join(","),
};

const isBrake = (kind: string): boolean => BRAKE_RELATION_KINDS.includes(kind);
const exceptionRegresses = (change: Change<Exception>): boolean =>
  change.fields.includes("when") || change.fields.includes("effect");

function computeVisualDiff(baseInput: unknown, targetInput: unknown): VisualDiff {
  const base = extractDiffSnapshot(baseInput);
  const target = extractDiffSnapshot(targetInput);

  const metaChanges = META_FIELDS.filter(([field]) => base.meta[field] !== target.meta[field]).map(([field, labelZh, labelEn]) => ({
    field,
    labelZh,
    labelEn,
    before: base.meta[field] as string,
    after: target.meta[field] as string,
  }));
  const langBefore = base.meta.languages.join(", ");
  const langAfter = target.meta.languages.join(", ");
  if (langBefore !== langAfter) {
    metaChanges.push({ field: "languages", labelZh: "语言声明", labelEn: "Languages", before: langBefore, after: langAfter });
  }

  const boundaries = { added: [] as GuardChange<Boundary>[], removed: [] as GuardChange<Boundary>[], modified: [] as GuardChange<Boundary>[] };
  const exceptions = { added: [] as GuardChange<Exception>[], removed: [] as GuardChange<Exception>[], modified: [] as GuardChange<Exception>[] };
  const misuse = { added: [] as GuardChange<Misuse>[], removed: [] as GuardChange<Misuse>[], modified: [] as GuardChange<Misuse>[] };

  // Records every guard change of one owner and answers whether any changed and whether any regressed.
  function guards(
    owner: Owner,
    b: { boundaries: readonly Boundary[]; exceptions: readonly Exception[]; misuse: readonly Misuse[] },
    a: { boundaries: readonly Boundary[]; exceptions: readonly Exception[]; misuse: readonly Misuse[] },
  ): { changed: boolean; regressed: boolean } {
    const bd = compareKeyed(b.boundaries, a.boundaries, BOUNDARY_FIELDS);
    const ex = compareKeyed(b.exceptions, a.exceptions, EXCEPTION_FIELDS);
    const mi = compareKeyed(b.misuse, a.misuse, MISUSE_FIELDS);
    boundaries.added.push(...bd.added.map((item) => ({ owner, severity: "added", item })));
    boundaries.removed.push(...bd.removed.map((item) => ({ owner, severity: "brake-regression", item })));
    boundaries.modified.push(...bd.modified.map((change) => ({ owner, severity: "brake-changed", change })));
    exceptions.added.push(...ex.added.map((item) => ({ owner, severity: "exception-added", item })));
    exceptions.removed.push(...ex.removed.map((item) => ({ owner, severity: "exception-removed", item })));
    exceptions.modified.push(...ex.modified.map((change) => ({ owner, severity: "brake-changed", change })));
    misuse.added.push(...mi.added.map((item) => ({ owner, severity: "added", item })));
    misuse.removed.push(...mi.removed.map((item) => ({ owner, severity: "brake-regression", item })));
    misuse.modified.push(...mi.modified.map((change) => ({ owner, severity: "brake-changed", change })));
    const count = [bd, ex, mi].reduce((n, k) => n + k.added.length + k.removed.length + k.modified.length, 0);
    const regressed =
      bd.removed.length > 0 || mi.removed.length > 0 || ex.added.length > 0 || ex.modified.some(exceptionRegresses);
    return { changed: count > 0, regressed };
  }

  const none = { boundaries: [], exceptions: [], misuse: [] };
  guards(
    { kind: "asset" },
    { boundaries: base.assetBoundaries, exceptions: base.assetExceptions, misuse: base.assetMisuse },
    { boundaries: target.assetBoundaries, exceptions: target.assetExceptions, misuse: target.assetMisuse },
  );

  const baseJudgments = new Map(base.judgments.map((j) => [j.id, j]));
  const targetIds = new Set(target.judgments.map((j) => j.id));
  const judgments = { added: [] as Judgment[], removed: [] as Judgment[], modified: [] as JudgmentChange[], unchangedCount: 0 };
  for (const after of target.judgments) {
    const owner: Owner = { kind: "judgment", id: after.id, question: after.question };
    const before = baseJudgments.get(after.id);
    if (before === undefined) {
      judgments.added.push(after);
      guards(owner, none, after);
      continue;
    }
    const fields = (["question", "statement", "form", "answer"] as const).filter((f) => before[f] !== after[f]);
    const g = guards(owner, before, after);
    if (fields.length > 0 || g.changed) {
      judgments.modified.push({ id: after.id, before, after, fields, brakeChange: g.changed, brakeRegression: g.regressed });
    } else {
      judgments.unchangedCount += 1;
    }
  }
  for (const before of base.judgments) {
    if (targetIds.has(before.id)) continue;
    judgments.removed.push(before);
    guards({ kind: "judgment", id: before.id, question: before.question }, before, none);
  }

  const rel = compareKeyed(base.relations, target.relations, RELATION_FIELDS);
  const relations = {
    added: rel.added.map((relation) => ({
      relation,
      brake: isBrake(relation.kind),
      severity: isBrake(relation.kind) ? "brake-added" : "relation-added",
    })),
    removed: rel.removed.map((relation) => ({
      relation,
      brake: isBrake(relation.kind),
      severity: isBrake(relation.kind) ? "brake-regression" : "relation-removed",
    })),
    modified: rel.modified.map((change) => {
      const brake = isBrake(change.before.kind) || isBrake(change.after.kind);
      const downgraded = isBrake(change.before.kind) && !isBrake(change.after.kind);
      return { change, brake, severity: downgraded ? "brake-regression" : brake ? "brake-changed" : "relation-changed" };
    }),
  };

  const topics = compareKeyed(base.topics, target.topics, TOPIC_FIELDS);
  const guardChanges = [boundaries, exceptions, misuse].reduce(
    (n, k) => n + k.added.length + k.removed.length + k.modified.length,
    0,
  );
  const changedBrakeEdges = [...relations.added, ...relations.removed, ...relations.modified].filter((r) => r.brake).length;
  const regressions =
    boundaries.removed.length +
    misuse.removed.length +
    exceptions.added.length +
    exceptions.modified.filter((g) => g.change !== undefined && exceptionRegresses(g.change)).length +
    relations.removed.filter((r) => r.brake).length +
    relations.modified.filter((r) => r.severity === "brake-regression").length;
  const kindChanges = (kind: string): number =>
    relations.added.filter((r) => r.relation.kind === kind).length +
    relations.removed.filter((r) => r.relation.kind === kind).length +
    relations.modified.filter((r) => r.change.before.kind === kind || r.change.after.kind === kind).length;

  const counts = {
    topicsAdded: topics.added.length,
    topicsRemoved: topics.removed.length,
    topicsModified: topics.modified.length,
    judgmentsAdded: judgments.added.length,
    judgmentsRemoved: judgments.removed.length,
    judgmentsModified: judgments.modified.length,
    judgmentsUnchanged: judgments.unchangedCount,
    boundariesAdded: boundaries.added.length,
    boundariesRemoved: boundaries.removed.length,
    boundariesModified: boundaries.modified.length,
    exceptionsAdded: exceptions.added.length,
    exceptionsRemoved: exceptions.removed.length,
    exceptionsModified: exceptions.modified.length,
    misuseAdded: misuse.added.length,
    misuseRemoved: misuse.removed.length,
    misuseModified: misuse.modified.length,
    relationsAdded: relations.added.length,
    relationsRemoved: relations.removed.length,
    relationsModified: relations.modified.length,
  };
  const anyChange =
    metaChanges.length > 0 ||
    Object.entries(counts).some(([name, n]) => name !== "judgmentsUnchanged" && n > 0);
  const summary: DiffSummary = {
    identical: !anyChange,
    hasMetaChanges: metaChanges.length > 0,
    hasBrakeChanges: guardChanges + changedBrakeEdges > 0,
    hasBrakeRegressions: regressions > 0,
    brakeChangeCount: guardChanges + changedBrakeEdges,
    brakeRegressionCount: regressions,
    conflictEdgeChanges: kindChanges("conflict"),
    qualifyEdgeChanges: kindChanges("qualify"),
    supportEdgeChanges: kindChanges("support"),
    complementEdgeChanges: kindChanges("complement"),
    ...counts,
  };

  return {
    baseMeta: base.meta,
    targetMeta: target.meta,
    metaChanges,
    topics,
    judgments,
    safetyBrakes: { boundaries, exceptions, misuse, relations },
    summary,
  };
}

export { BRAKE_RELATION_KINDS, KNOWN_RELATION_KINDS, computeVisualDiff, emptySnapshot, extractDiffSnapshot, valueText };
export type {
  Boundary,
  DiffMeta,
  DiffSnapshot,
  DiffSummary,
  Exception,
  Judgment,
  Misuse,
  Participant,
  Relation,
  Topic,
  VisualDiff,
};
