// Specimen profiles for the structural atlas: for each requested judgment,
// its expansion is read through the source and reduced to the few terms and
// counts the atlas draws. Requests whose expansion is unavailable or not a
// current judgment expansion are skipped.
import { cancelled, type Outcome, type ReadLine } from "../../shared/read-line";

type Json = Record<string, unknown>;

interface SpecimenProfile {
  readonly id: string;
  readonly parentRef: unknown;
  readonly statement: string;
  readonly form: { readonly term: string };
  readonly answer: { readonly term: string };
  readonly method: { readonly term: string; readonly componentCount: number };
  readonly boundaries: { readonly state: unknown };
  readonly misuse: { readonly state: unknown };
  readonly exceptions: { readonly state: unknown };
  readonly specimenCounts: { readonly boundaries: number; readonly misuses: number; readonly reasons: number };
}

function isRecord(value: unknown): value is Json {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function record(value: unknown): Json {
  return isRecord(value) ? value : {};
}

/** A term: the value itself when it is a string, else its `term`. */
function term(value: unknown): string | null {
  if (typeof value === "string") return value;
  const inner = record(value)["term"];
  return typeof inner === "string" ? inner : null;
}

/** Object items of a provided entry's `value`; 0 for any other state. */
function providedCount(entry: unknown): number {
  const { state, value } = record(entry);
  return state === "provided" && Array.isArray(value) ? value.filter(isRecord).length : 0;
}

// Where an expansion body keeps its version tuple, the declaration of the
// judgment and the nodes it read.
function tupleOf(body: Json): Json {
  return record(record(body["data"])["tuple"] ?? body["tuple"]);
}

function nodesOf(body: Json): readonly unknown[] | null {
  const nodes = record(body["data"])["nodes"] ?? body["nodes"];
  return Array.isArray(nodes) ? nodes : null;
}

/** The authored judgment: the value of its node among the nodes the expansion read. */
function judgmentValueOf(nodes: readonly unknown[], judgmentId: string): Json | null {
  for (const node of nodes) {
    const { role, target, value } = record(node);
    if (role === "judgment" && record(target)["id"] === judgmentId && isRecord(value)) return value;
  }
  return null;
}

function reasonCount(nodes: readonly unknown[], judgmentId: string, value: Json): number {
  const refs = new Set(
    (Array.isArray(value["reason_refs"]) ? value["reason_refs"] : [])
      .map((ref: unknown) => (typeof ref === "string" ? ref : record(ref)["id"]))
      .filter((id: unknown): id is string => typeof id === "string"),
  );
  return nodes.filter((node) => {
    const { role, value: nodeValue } = record(node);
    if (role !== "reason") return false;
    const reason = record(nodeValue);
    return reason["judgment_ref"] === judgmentId || (typeof reason["id"] === "string" && refs.has(reason["id"]));
  }).length;
}

/** The profile of one expansion answer, or null when it does not describe `judgmentId`. */
function profileOf(expanded: Outcome, judgmentId: string): SpecimenProfile | null {
  if (expanded.status !== "available") return null;
  const body = record(record(expanded.data)["body"]);
  const target = record(body["target"]);
  const tuple = tupleOf(body);
  const nodes = nodesOf(body);
  const value = nodes === null ? null : judgmentValueOf(nodes, judgmentId);
  if (body["kind"] !== "public-current-expansion" || target["kind"] !== "judgment" || target["id"] !== judgmentId) return null;
  if (tuple["container"] !== "0.6.0" || tuple["payload_version"] !== "0.5.1") return null;
  if (value === null || value["id"] !== judgmentId || nodes === null) return null;
  const method = record(value["method"]);
  const form = term(value["form"]);
  const answer = term(value["answer_kind"]);
  const methodTerm = term(method["method"]);
  if (form === null || answer === null || methodTerm === null) return null;
  const core = record(value["core_expression"]);
  const statement =
    typeof core["statement"] === "string" ? core["statement"] : typeof value["statement"] === "string" ? value["statement"] : "";
  return {
    id: judgmentId,
    parentRef: value["parent_ref"],
    statement,
    form: { term: form },
    answer: { term: answer },
    method: { term: methodTerm, componentCount: Array.isArray(method["components"]) ? method["components"].length : 0 },
    boundaries: { state: record(value["boundaries"])["state"] },
    misuse: { state: record(value["misuse"])["state"] },
    exceptions: { state: record(value["exceptions"])["state"] },
    specimenCounts: {
      boundaries: providedCount(value["boundaries"]),
      misuses: providedCount(value["misuse"]),
      reasons: reasonCount(nodes, judgmentId, value),
    },
  };
}

/** Reads the profiles of `requests` in order through `source.expand`. */
async function readSpecimenProfiles(
  source: Pick<ReadLine, "expand">,
  sessionId: string,
  requests: unknown,
  options: { readonly signal?: AbortSignal } = {},
): Promise<Outcome> {
  const profiles: SpecimenProfile[] = [];
  for (const request of Array.isArray(requests) ? requests : []) {
    if (options.signal?.aborted) return cancelled();
    const { judgmentId, expansionId } = record(request);
    if (typeof judgmentId !== "string" || typeof expansionId !== "string") continue;
    const expanded = await source.expand(sessionId, expansionId, { signal: options.signal });
    const profile = profileOf(expanded, judgmentId);
    if (profile !== null) profiles.push(profile);
  }
  return { status: "available", data: profiles };
}

export { readSpecimenProfiles, profileOf };
export type { SpecimenProfile };
