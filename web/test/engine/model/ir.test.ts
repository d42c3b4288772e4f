import canonicalize from "canonicalize";
import { createHash } from "node:crypto";
import { describe, expect, it } from "vitest";
import { baseManifest } from "../../../../tools/velm-writer/payload-document";
import { samplePayload, SAMPLE_ASSET } from "../../../../tools/velm-writer/sample-payload";
import { buildIR, type StructureChecks } from "../../../src/engine/model/ir";
import type { ManifestView, Payload } from "../../../src/engine/model/model";
import { createRegistry } from "../../../src/engine/model/registry";
import { refusalOf } from "../integrity-helpers";

type Json = Record<string, any>;

const manifest = baseManifest(samplePayload()) as ManifestView;
const assetJson = canonicalize(SAMPLE_ASSET) as string;

/** A node id from its formula, with node:crypto. */
function expectedNodeId(role: string, kind: string, id: string): string {
  const t = `{"id":${JSON.stringify(id)},"kind":${JSON.stringify(kind)}}`;
  return `${role}:${createHash("sha256").update(`[${assetJson},${t}]`).digest("hex").slice(0, 40)}`;
}

function expectedReferenceId(source: [string, string], target: [string, string], mandatory: boolean, role?: string): string {
  const t = ([kind, id]: [string, string]) => `{"id":${JSON.stringify(id)},"kind":${JSON.stringify(kind)}}`;
  const tail = role === undefined ? "" : `,${JSON.stringify(role)}`;
  const text = `[${assetJson},[${t(source)},${t(target)},${mandatory}${tail}]]`;
  return `reference:${createHash("sha256").update(text).digest("hex").slice(0, 40)}`;
}

/** A few of the structure rule's edges, enough to give closures shape. */
const someEdges: StructureChecks = (registry) => {
  const judgment = (id: string) => ({ kind: "judgment" as const, id });
  registry.link(judgment("judgment-rain"), { kind: "contract", id: "contract-rain" }, true, [], "/payload");
  registry.link(judgment("judgment-rain"), { kind: "reason", id: "reason-west" }, true, ["reason"], "/payload");
  registry.link(judgment("judgment-rain"), { kind: "material", id: "material-cloud-base" }, false, [], "/payload");
  registry.link({ kind: "reason", id: "reason-west" }, judgment("judgment-rain"), true, [], "/payload");
  registry.link(judgment("judgment-umbrella"), judgment("judgment-rain"), true, [], "/payload", "lifecycle_replacement");
  registry.link(judgment("judgment-umbrella"), judgment("judgment-rain"), false, [], "/payload");
  registry.link(
    judgment("judgment-umbrella"),
    { kind: "judgment", id: "elsewhere", asset: { asset_id: "asset:other", asset_version: "1", judgment_version: "1" } },
    false,
    [],
    "/payload",
  );
  registry.link({ kind: "asset", id: "weather-signs-0001" }, { kind: "boundary", id: "boundary-storms" }, false, [], "/payload");
  registry.link({ kind: "boundary", id: "boundary-storms" }, { kind: "actor", id: "actor-observer" }, true, [], "/payload");
};

function build(payload: Payload = samplePayload({ assetBoundary: true }), structure?: StructureChecks) {
  return buildIR(manifest, payload, new Map(), structure === undefined ? {} : { structure });
}

describe("buildIR nodes", () => {
  it("registers objects in canonical order with their roles and owners", () => {
    const graph = build();
    expect(graph.nodes.map((n) => `${n.role}/${n.target.id}`)).toEqual([
      "asset_declaration/weather-signs-0001",
      "actor/actor-observer",
      "material/material-cloud-base",
      "material/material-barometer",
      "reason/reason-west",
      "condition/condition-wind",
      "boundary/boundary-storms",
      "misuse/misuse-climate",
      "judgment/judgment-rain",
      "result_contract/contract-rain",
      "result/judgment-rain",
      "method_component/component-rain-basis",
      "boundary/boundary-mountains",
      "judgment/judgment-umbrella",
      "result_contract/contract-umbrella",
      "method_component/component-umbrella-premise",
      "method_component/component-umbrella-derivation",
      "misuse/misuse-forecast",
    ]);
    const byId = (id: string) => graph.nodes.find((n) => n.target.id === id)!;
    expect(byId("judgment-rain").owner_judgment_id).toBe("judgment-rain");
    expect(byId("contract-rain")).toMatchObject({ owner: { kind: "judgment", id: "judgment-rain" }, owner_judgment_id: "judgment-rain" });
    expect(byId("material-cloud-base").owner_judgment_id).toBeNull();
    expect(byId("boundary-storms").activation).toEqual({ kind: "always" });
    expect(byId("weather-signs-0001").owner).toEqual({ kind: "asset", id: "weather-signs-0001" });
  });

  it("computes node ids from their formula", () => {
    const graph = build();
    for (const node of graph.nodes) expect(node.id).toBe(expectedNodeId(node.role, node.target.kind, node.target.id));
    expect(graph.catalog.map((item) => item.node_ref)).toEqual([
      expectedNodeId("judgment", "judgment", "judgment-rain"),
      expectedNodeId("judgment", "judgment", "judgment-umbrella"),
    ]);
  });

  it("builds the asset declaration from the manifest and the payload", () => {
    const value = build().nodes[0]!.value as Json;
    expect(value).toMatchObject({
      asset_uid: "weather-signs-0001",
      title: "Reading the weather from the sky",
      reading_order: ["judgment-rain", "judgment-umbrella"],
      history: { coverage: "complete", statement: "First edition." },
      declarations: {
        highest_question: { state: "provided", value: "Will it rain here within the next hours?" },
        boundaries: { state: "provided" },
      },
    });
    expect(value.history.entries).toBeUndefined();
    expect(value.declarations.boundaries.value).toBeUndefined();
    expect(value.judgments).toBeUndefined();
  });

  it("registers a replacement boundary under its exception, activated by it", () => {
    const payload = samplePayload();
    payload.exceptions = [
      {
        id: "exception-coast",
        statement: "On the coast the limit is narrower.",
        boundary_ref: "boundary-storms",
        when: "condition-wind",
        applies_to: { kind: "asset" },
        effect: { kind: "replace_limit", replacement: { id: "boundary-coast", statement: "Coast only." } },
      },
    ];
    const graph = build(payload);
    const replacement = graph.nodes.find((n) => n.target.id === "boundary-coast")!;
    expect(replacement.owner).toEqual({ kind: "exception", id: "exception-coast" });
    expect(replacement.activation).toEqual({ kind: "exception", exception_ref: "exception-coast" });
  });

  it("refuses two objects with one identity", () => {
    const payload = samplePayload();
    (payload.materials as Json[]).push({ id: "material-barometer", kind: "example", statement: "Again.", source_refs: [] });
    expect(refusalOf(() => build(payload))).toEqual({ code: "READ_CORE_INVALID", field: "/payload/materials/2", subject: "material-barometer" });
  });

  it("refuses an unknown critical extension and passes a known one", () => {
    const payload = samplePayload();
    payload.extensions = [{ id: "velm.static-policy/2", critical: true, definition: "", value: { kind: "null", value: null } }];
    expect(() => build(payload)).not.toThrow();
    payload.judgments[0]!.extensions = [{ id: "x.unknown", critical: true, definition: "", value: { kind: "null", value: null } }];
    expect(refusalOf(() => build(payload))?.code).toBe("READ_UNSUPPORTED_CRITICAL");
  });
});

describe("buildIR references and closures", () => {
  const graph = build(samplePayload({ assetBoundary: true }), someEdges);
  const id = (kind: string, target: string) => graph.nodes.find((n) => n.target.kind === kind && n.target.id === target)!.id;

  it("writes one reference per recorded role, with ids from their formula", () => {
    const fromUmbrella = graph.references.filter((r) => r.source_node === id("judgment", "judgment-umbrella"));
    expect(fromUmbrella.map((r) => [r.role, r.mandatory])).toEqual([
      ["lifecycle_replacement", true],
      ["optional_expansion", false],
    ]);
    expect(fromUmbrella[0]!.id).toBe(
      expectedReferenceId(["judgment", "judgment-umbrella"], ["judgment", "judgment-rain"], true, "lifecycle_replacement"),
    );
    expect(fromUmbrella[1]!.id).toBe(expectedReferenceId(["judgment", "judgment-umbrella"], ["judgment", "judgment-rain"], false));
    const rainToMaterial = graph.references.find((r) => r.target_node === id("material", "material-cloud-base"))!;
    expect(rainToMaterial).toMatchObject({ role: "optional_expansion", mandatory: false });
  });

  it("closes over mandatory edges only, in node order", () => {
    const rain = graph.mandatory_closures.find((c) => c.selection.judgment_id === "judgment-rain")!;
    expect(rain.node_ids).toEqual([
      id("asset", "weather-signs-0001"),
      id("reason", "reason-west"),
      id("judgment", "judgment-rain"),
      id("contract", "contract-rain"),
    ]);
    const umbrella = graph.mandatory_closures.find((c) => c.selection.judgment_id === "judgment-umbrella")!;
    expect(umbrella.node_ids).toContain(id("judgment", "judgment-rain"));
    expect(umbrella.selection).toEqual({ asset_id: "asset:weather-signs", asset_version: "1.0.0", judgment_id: "judgment-umbrella" });
  });

  it("puts asset-level boundaries and what they need into the asset closure", () => {
    expect(graph.asset_closure).toEqual([id("asset", "weather-signs-0001"), id("actor", "actor-observer"), id("boundary", "boundary-storms")]);
    const anchoredOnAsset = graph.expansion_targets.filter((t) => t.anchor.kind === "asset").map((t) => t.target.id);
    expect(anchoredOnAsset).toContain("boundary-storms");
  });

  it("records a link to another document as unresolved, not as an edge", () => {
    expect(graph.unresolved_external).toEqual([
      {
        source: { kind: "judgment", id: "judgment-umbrella" },
        target: { kind: "judgment", id: "elsewhere", asset: { asset_id: "asset:other", asset_version: "1", judgment_version: "1" } },
        mandatory: false,
      },
    ]);
  });

  it("anchors expansion targets on each judgment: its closure, then what it links to", () => {
    const rainTargets = graph.expansion_targets.filter((t) => t.anchor.kind === "judgment" && t.anchor.selection.judgment_id === "judgment-rain");
    const rainClosure = graph.mandatory_closures[0]!.node_ids;
    expect(rainTargets.map((t) => t.target.id)).toEqual(["weather-signs-0001", "material-cloud-base", "reason-west", "judgment-rain", "contract-rain"]);
    const material = rainTargets.find((t) => t.target.id === "material-cloud-base")!;
    expect(material.scope).toEqual([...rainClosure.slice(0, 1), id("material", "material-cloud-base"), ...rainClosure.slice(1)]);
    expect(rainTargets.find((t) => t.target.id === "contract-rain")!.scope).toEqual(rainClosure);
  });

  it("names index entries by focus, title, term, name or role", () => {
    const names = Object.fromEntries(graph.asset_index.map((e) => [`${e.target.kind}:${e.target.id}`, e.display_name]));
    expect(names).toMatchObject({
      "asset:weather-signs-0001": "Reading the weather from the sky",
      "judgment:judgment-rain": "Will it rain here before evening?",
      "result:judgment-rain": "result:judgment-rain",
      "material:material-cloud-base": "cloud base",
      "actor:actor-observer": "A valley observer",
      "reason:reason-west": "support",
      "material:material-barometer": "material:material-barometer",
    });
  });
});

describe("createRegistry", () => {
  const payload = samplePayload();

  it("treats a reference naming this document's asset as local", () => {
    const registry = createRegistry(manifest, payload);
    const local = { kind: "judgment" as const, id: "j" };
    expect(registry.identity({ ...local, asset: { ...SAMPLE_ASSET } })).toBe(registry.identity(local));
    expect(registry.qualified({ ...local, asset: { ...SAMPLE_ASSET, asset_version: "2.0.0" } })).toBe(true);
  });

  it("refuses a link to a missing target or a kind not allowed", () => {
    const registry = createRegistry(manifest, payload);
    registry.add(registry.assetRef, registry.assetRef, {}, null, "/payload");
    registry.add({ kind: "material", id: "m" }, registry.assetRef, {}, null, "/payload/materials/0");
    expect(refusalOf(() => registry.link(registry.assetRef, { kind: "material", id: "gone" }, true, [], "/payload/kernel"))).toEqual({
      code: "READ_CORE_INVALID",
      field: "/payload/kernel",
      subject: "gone",
    });
    expect(refusalOf(() => registry.link(registry.assetRef, { kind: "material", id: "m" }, true, ["actor"], "/payload/x"))?.code).toBe(
      "READ_CORE_INVALID",
    );
  });

  it("recomputes a memoised closure after a new mandatory edge", () => {
    const registry = createRegistry(manifest, payload);
    const asset = registry.assetRef;
    const a = { kind: "material" as const, id: "a" };
    const b = { kind: "material" as const, id: "b" };
    registry.add(asset, asset, {}, null, "/");
    registry.add(a, asset, {}, null, "/a");
    registry.add(b, asset, {}, null, "/b");
    registry.link(a, b, false, [], "/a");
    expect(registry.closure([a]).map((r) => r.target.id)).toEqual(["a"]);
    registry.link(a, b, true, [], "/a");
    expect(registry.closure([a]).map((r) => r.target.id)).toEqual(["a", "b"]);
  });

  it("gives closures of several starts ascending and once each, as a plain search finds them", () => {
    // Seeded graphs with cycles, optional edges and repeated starts.
    let seed = 7;
    const next = (n: number): number => {
      seed = (seed * 1_103_515_245 + 12_345) % 2_147_483_648;
      return seed % n;
    };
    for (let round = 0; round < 20; round += 1) {
      const registry = createRegistry(manifest, payload);
      const asset = registry.assetRef;
      registry.add(asset, asset, {}, null, "/");
      const count = 1 + next(90);
      const refs = Array.from({ length: count }, (_, i) => ({ kind: "material" as const, id: `m${i}` }));
      for (const ref of refs) registry.add(ref, asset, {}, null, "/m");
      const mandatory = new Map<number, number[]>();
      for (let e = next(count * 2); e > 0; e -= 1) {
        const from = next(count);
        const to = next(count);
        const isMandatory = next(3) > 0;
        registry.link(refs[from]!, refs[to]!, isMandatory, [], "/m");
        if (isMandatory) mandatory.set(from + 1, [...(mandatory.get(from + 1) ?? []), to + 1]);
      }
      const starts = Array.from({ length: 1 + next(3) }, () => 1 + next(count));
      const reached = new Set<number>();
      const stack = [...starts];
      while (stack.length > 0) {
        const at = stack.pop()!;
        if (reached.has(at)) continue;
        reached.add(at);
        stack.push(...(mandatory.get(at) ?? []));
      }
      const expected = [...reached].sort((a, b) => a - b);
      const found = registry.closureOf(starts);
      expect(found).toEqual(expected);
      // The caller's list is its own: changing it leaves the next answer alone.
      found.push(-1);
      expect(registry.closureOf(starts)).toEqual(expected);
    }
  });

  it("handles closures over more records than one bit word", () => {
    const registry = createRegistry(manifest, payload);
    const asset = registry.assetRef;
    registry.add(asset, asset, {}, null, "/");
    const refs = Array.from({ length: 70 }, (_, i) => ({ kind: "material" as const, id: `m${i}` }));
    for (const ref of refs) registry.add(ref, asset, {}, null, "/m");
    for (let i = 0; i + 1 < refs.length; i += 1) registry.link(refs[i]!, refs[i + 1]!, true, [], "/m");
    expect(registry.closure([refs[3]!]).length).toBe(67);
    expect(registry.closure([refs[69]!, asset]).map((r) => r.target.id)).toEqual(["weather-signs-0001", "m69"]);
  });
});
