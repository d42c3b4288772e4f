// Fixed tables of the judgment structure rules: the role template of each
// basic method kind (with the legacy role names that map onto its roles),
// the four relationship meanings, and the kinds a component binding may
// target.

import type { RefKind } from "../model/model";
import { ANSWER_KINDS } from "../schemas/core-catalogue";

interface RoleTemplate {
  readonly required: readonly string[];
  readonly optional: readonly string[];
  /** Legacy role name → the role it counts as. */
  readonly aliases: Readonly<Record<string, string>>;
}

function template(required: string[], optional: string[], aliases: Record<string, string>): RoleTemplate {
  return Object.freeze({ required: Object.freeze(required), optional: Object.freeze(optional), aliases: Object.freeze(aliases) });
}

/** Role templates of the basic methods; "composite" has none (it is built from units under a plan). */
const METHOD_ROLES: Readonly<Record<string, RoleTemplate>> = Object.freeze({
  observation: template(["observed_basis"], ["criteria", "observation_limits"], { "判定口径": "criteria", "观察依据": "observed_basis", "观察限制": "observation_limits" }),
  recognition: template(["features", "category_definition", "matching_rule"], ["confusable_cases"], { "匹配办法": "matching_rule", "易混淆情况": "confusable_cases", "类别定义": "category_definition", "识别特征": "features" }),
  criteria_comparison: template(["criterion", "comparison_method", "decision_rule"], ["baseline_floor", "exceptions"], { "例外情况": "exceptions", "判断标准": "criterion", "对照办法": "comparison_method", "底线要求": "baseline_floor", "归结办法": "decision_rule" }),
  tradeoff: template(["options", "factors", "priority_rule"], ["accepted_cost", "priority_shift"], { "不可兼得之处": "accepted_cost", "优先变化": "priority_shift", "候选方案": "options", "取舍原则": "priority_rule", "比较因素": "factors" }),
  inference: template(["premise", "derivation"], ["key_assumptions", "exceptions"], { "例外情况": "exceptions", "关键假设": "key_assumptions", "判断前提": "premise", "推导关系": "derivation" }),
  elimination: template(["candidate_set", "elimination_criteria", "retention_rule"], ["special_cases"], { "保留办法": "retention_rule", "候选范围": "candidate_set", "排除条件": "elimination_criteria", "特殊情况处理": "special_cases" }),
  causal_analysis: template(["phenomenon", "causal_link"], ["candidate_causes", "distinguishing_basis", "counterfactual_cases"], { "候选原因": "candidate_causes", "区分依据": "distinguishing_basis", "原因关系": "causal_link", "反向情况": "counterfactual_cases", "待解释现象": "phenomenon" }),
  calculation: template(["inputs_and_meaning", "formula_or_relation"], ["assumptions", "bounds", "error_notes"], { "取值边界": "bounds", "计算假设": "assumptions", "计算关系": "formula_or_relation", "误差说明": "error_notes", "输入与含义": "inputs_and_meaning" }),
  simulation: template(["initial_conditions", "change_assumptions", "progression"], ["branching_scenarios", "inflection_signals"], { "变化假设": "change_assumptions", "情景分叉": "branching_scenarios", "演变关系": "progression", "起点条件": "initial_conditions", "转折信号": "inflection_signals" }),
  evidence_analysis: template(["materials_used", "evidence_link"], ["contrary_evidence", "weighing_rationale"], { "反向材料": "contrary_evidence", "所用材料": "materials_used", "材料与判断的联系": "evidence_link", "材料取舍": "weighing_rationale" }),
  interpretation: template(["subject_interpreted", "interpretive_link"], ["context", "cues", "alternative_readings"], { "替代解读": "alternative_readings", "理解线索": "cues", "相关语境": "context", "解读对象": "subject_interpreted", "解释关系": "interpretive_link" }),
  feedback: template(["target", "signal", "adjustment_rule"], ["stop_condition", "conflict_handling"], { "停止条件": "stop_condition", "冲突处理": "conflict_handling", "反馈信号": "signal", "调整办法": "adjustment_rule", "调整目标": "target" }),
  analogy: template(["reference_case", "correspondence", "transfer_rule"], ["key_differences", "non_transferable_limits"], { "不可迁移之处": "non_transferable_limits", "借用办法": "transfer_rule", "关键差异": "key_differences", "参照对象": "reference_case", "对应关系": "correspondence" }),
  feeling: template(["personal_preference"], ["experience_notes", "preference_shift"], { "个人感受": "personal_preference", "体验说明": "experience_notes", "偏好变化": "preference_shift" }),
  experience: template(["lesson"], ["reference_experience", "applicable_cases", "exceptions"], { "例外情况": "exceptions", "参考经历": "reference_experience", "经验要点": "lesson", "适用情形": "applicable_cases" }),
  other: template(["method_description", "basis", "relation"], ["notes", "limits"], { "作用关系": "relation", "判断依据": "basis", "方法说明": "method_description", "补充说明": "notes", "适用限制": "limits" }),
});

const METHOD_KINDS: readonly string[] = Object.freeze([...Object.keys(METHOD_ROLES).filter((kind) => kind !== "other"), "composite", "other"]);

interface RelationshipTuple {
  readonly direction: "directed" | "undirected";
  readonly roles: readonly [string, string];
  readonly operator: string;
  readonly effect: string;
  /** The edges the tuple adds between its participants: [from role, to role]. */
  readonly edges: ReadonlyArray<readonly [string, string]>;
}

const RELATIONSHIP_TUPLES: Readonly<Record<string, RelationshipTuple>> = Object.freeze({
  support: { direction: "directed", roles: ["supporter", "claim"], operator: "supports", effect: "offers_support", edges: [["claim", "supporter"]] },
  complement: { direction: "directed", roles: ["supplement", "base"], operator: "complements", effect: "adds_perspective", edges: [] },
  qualify: {
    direction: "directed",
    roles: ["qualifier", "qualified"],
    operator: "qualifies",
    effect: "limits_interpretation",
    edges: [["qualified", "qualifier"]],
  },
  conflict: {
    direction: "undirected",
    roles: ["side_a", "side_b"],
    operator: "conflicts_with",
    effect: "preserves_disagreement",
    edges: [
      ["side_a", "side_b"],
      ["side_b", "side_a"],
    ],
  },
} satisfies Record<string, RelationshipTuple>);

const BINDING_TARGET_KINDS: readonly RefKind[] = Object.freeze([
  "actor",
  "judgment",
  "reason",
  "source",
  "source_use",
  "resource",
  "material",
  "relationship",
  "dependency",
  "contract",
  "component",
  "boundary",
  "exception",
  "misuse",
] as const);

/** The role a component's role name counts as under a template, or null when it has none there. */
function canonicalRole(template: RoleTemplate, role: unknown): string | null {
  if (typeof role !== "string") return null;
  const mapped = Object.hasOwn(template.aliases, role) ? template.aliases[role]! : role;
  return template.required.includes(mapped) || template.optional.includes(mapped) ? mapped : null;
}

export { METHOD_ROLES, METHOD_KINDS, ANSWER_KINDS, RELATIONSHIP_TUPLES, BINDING_TARGET_KINDS, canonicalRole };
export type { RoleTemplate, RelationshipTuple };
