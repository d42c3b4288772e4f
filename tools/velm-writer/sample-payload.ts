// A small authored payload of our own about reading the weather from the
// sky: one conclusion, one rule under it, and a few objects around them.
// `filler` adds materials so tests can reach the container's size limits.

import type { Payload } from "../../web/src/engine/model/model";

type Json = Record<string, unknown>;

interface SampleShape {
  /** Declares an asset-level boundary. */
  readonly assetBoundary?: boolean;
  /** Extra asset-owned materials, each with a statement of `fillerBytes` characters. */
  readonly filler?: number;
  readonly fillerBytes?: number;
}

const ASSET = { asset_id: "asset:weather-signs", asset_version: "1.0.0", judgment_version: "1" };

function scope(statement: string): Json {
  return { statement };
}

function samplePayload(shape: SampleShape = {}): Payload {
  const materials: Json[] = [
    {
      id: "material-cloud-base",
      kind: "definition",
      term: "cloud base",
      statement: "The height of the lowest visible part of a cloud.",
      applies_to: { kind: "asset" },
      source_refs: [],
    },
    { id: "material-barometer", kind: "example", statement: "A falling barometer over three hours.", source_refs: [] },
  ];
  const filler = shape.filler ?? 0;
  const fillerBytes = shape.fillerBytes ?? 64;
  for (let i = 0; i < filler; i += 1) {
    const text = `Sky record ${i}: `;
    materials.push({
      id: `material-record-${String(i).padStart(5, "0")}`,
      kind: "attachment",
      statement: text + "cirrus thickening to altostratus, wind backing south-west; ".repeat(Math.ceil(fillerBytes / 60)).slice(0, fillerBytes),
      source_refs: [],
    });
  }
  const rain: Json = {
    id: "judgment-rain",
    focus: "Will it rain here before evening?",
    subject: { actor_ids: ["actor-observer"], statement: "The sky over one valley." },
    scope: scope("One valley, the next six hours."),
    form: "conclusion",
    answer_kind: "prediction",
    core_expression: { kind: "result_text" },
    method: {
      method: { term: "observation" },
      components: [
        {
          id: "component-rain-basis",
          role: "observed_basis",
          method: { term: "observation" },
          statement: "Low clouds thickening from the west within an hour.",
        },
      ],
      bindings: [],
    },
    result_contract: {
      id: "contract-rain",
      form: { term: "text" },
      shape: { kind: "scalar", scalar_type: "text" },
      minimum: 1,
      maximum: 1,
      allowed_result_types: [{ term: "text" }],
    },
    result: {
      contract_ref: "contract-rain",
      result_type: { term: "text" },
      value: { kind: "text", value: "Likely, when low clouds thicken from the west." },
    },
    parent_ref: null,
    material_refs: ["material-cloud-base"],
    reason_refs: ["reason-west"],
    ports: [],
    inputs: [],
    content_uses: [],
    boundaries: {
      state: "provided",
      value: [
        {
          id: "boundary-mountains",
          statement: "Not for mountain valleys with their own winds.",
          effect: "exclude",
          applies_to: { kind: "judgments", judgment_refs: ["judgment-rain"] },
          declared_by: "actor-observer",
          exception_refs: [],
        },
      ],
    },
  };
  const umbrella: Json = {
    id: "judgment-umbrella",
    focus: "When should I carry an umbrella?",
    subject: { actor_ids: [], statement: "Anyone walking in the valley." },
    scope: scope("A day outdoors."),
    form: "rule",
    answer_kind: "guidance",
    core_expression: { kind: "authored", statement: "Carry one when the rain judgment says likely.", qualification_refs: [] },
    method: {
      method: { term: "inference" },
      components: [
        {
          id: "component-umbrella-premise",
          role: "premise",
          method: { term: "inference" },
          statement: "The rain judgment says rain is likely before evening.",
        },
        {
          id: "component-umbrella-derivation",
          role: "derivation",
          method: { term: "inference" },
          statement: "Likely rain before you return makes the umbrella worth its weight.",
        },
      ],
      bindings: [],
    },
    result_contract: {
      id: "contract-umbrella",
      form: { term: "text" },
      shape: { kind: "scalar", scalar_type: "text" },
      minimum: 1,
      maximum: 1,
      allowed_result_types: [{ term: "text" }],
    },
    formation_rule: {
      statement: "Take the umbrella when rain is likely before you return.",
      condition_refs: ["condition-wind"],
      output_contract_ref: "contract-umbrella",
    },
    parent_ref: "judgment-rain",
    material_refs: [],
    reason_refs: [],
    ports: [],
    inputs: [],
    content_uses: [],
    misuse: { state: "provided", value: [{ id: "misuse-forecast", statement: "This is not a forecast for other places." }] },
  };
  const declarations: Json = { highest_question: { state: "provided", value: "Will it rain here within the next hours?" } };
  if (shape.assetBoundary === true) {
    declarations.boundaries = {
      state: "provided",
      value: [
        {
          id: "boundary-storms",
          statement: "Says nothing about thunderstorms.",
          effect: "limit",
          applies_to: { kind: "asset" },
          declared_by: "actor-observer",
          exception_refs: [],
        },
      ],
    };
  }
  return {
    profile: "velm.payload.judgment",
    profile_version: "0.5.1",
    asset: { ...ASSET },
    asset_capability: "mixed",
    scope: scope("Short-range weather judged from clouds and wind at one place."),
    kernel: { purpose: { kind: "summary" }, foundation_refs: [] },
    declarations,
    judgments: [rain, umbrella],
    actors: [{ id: "actor-observer", kind: "person", name: "A valley observer" }],
    materials,
    reasons: [
      {
        id: "reason-west",
        judgment_ref: "judgment-rain",
        role: "support",
        statement: "Weather here mostly arrives from the west.",
        component_refs: [],
      },
    ],
    sources: [],
    source_uses: [],
    resources: [],
    relationships: [],
    dependencies: [],
    contracts: [],
    conditions: [
      {
        id: "condition-wind",
        owner_ref: { kind: "judgment", id: "judgment-umbrella" },
        expression: { statement: "The wind backs to the south-west." },
      },
    ],
    shared_declarations: [],
    examples: [],
    exceptions: [],
    misuse: [{ id: "misuse-climate", statement: "Not a statement about climate." }],
    reading_order: ["judgment-rain", "judgment-umbrella"],
  };
}

export { samplePayload, ASSET as SAMPLE_ASSET };
export type { SampleShape };
