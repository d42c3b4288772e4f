// Explanations of the judgment form, answer type and formation method
// vocabulary, shown in the summary's information pop-ups.

type HelpGroup = "form" | "answer" | "method";

interface GroupHelp {
  readonly title: string;
  readonly attribute: string;
  readonly explanation: string;
}

const GROUPS: Readonly<Record<HelpGroup, GroupHelp>> = Object.freeze({
  form: { title: "判断形态", attribute: "judgment-form", explanation: "说明这里直接给出答案，还是给出得到答案的办法。" },
  answer: { title: "回答类型", attribute: "answer-type", explanation: "说明这份判断回答哪一类问题；按答案的含义区分。" },
  method: {
    title: "形成方式",
    attribute: "formation-method",
    explanation: "说明作者通过什么方式作出这份判断。下方机制呈现其中实际声明的依据与关系。",
  },
});

type Explained = readonly [zh: string, en: string];

const TERMS: Readonly<Record<HelpGroup, Readonly<Record<string, Explained>>>> = Object.freeze({
  form: {
    conclusion: ["作者已经直接给出对这个问题的答案。", "The author states the answer to this question directly."],
    rule: ["作者给出得到答案的办法，包括标准、条件、方法或流程。", "The author gives a way to reach the answer — standards, conditions, methods or steps."],
  },
  answer: {
    determination: ["对事实、性质或结论是否成立作出明确判定。", "Makes a clear determination on whether a fact, property or claim holds."],
    classification: ["说明对象属于哪一类别，以及归类的界限。", "Places the subject into a category and clarifies the boundary."],
    evaluation: ["按明确尺度衡量对象的优劣、程度或质量。", "Assesses merit, degree or quality against stated criteria."],
    status: ["说明对象当前处于什么状态或阶段。", "States the current state or stage of the subject."],
    diagnosis: ["识别问题症结、成因或失衡所在。", "Identifies the root problem, cause or imbalance."],
    estimate: ["在信息有限时给出有依据的量级或范围估计。", "Provides a grounded magnitude or range estimate under limited information."],
    prediction: ["根据已知条件推断未来可能出现的走向或结果。", "Projects likely future outcomes or trajectories from known conditions."],
    applicability: ["判断某项做法、规则或结论在特定情境下是否适用。", "Judges whether a practice, rule or conclusion applies in a given situation."],
    ranking: ["按明确维度排出多个对象的先后或优劣次序。", "Orders multiple items by priority or merit along stated dimensions."],
    selection: ["在备选方案或对象中作出取舍与选定。", "Chooses among candidate options or items."],
    adjustment: ["说明应当如何修正、校准或改变既有做法与参数。", "Specifies how to revise, calibrate or adjust an existing practice or parameter."],
    interpretation: ["回答对象是什么意思、应当怎样理解。", "Explains what the subject means and how it should be understood."],
    stance: ["表达作者在价值、原则或方向上的明确取向与主张。", "Expresses the author’s clear position on values, principles or direction."],
    preference: ["表达作者在可选项之间的个人倾向与审美取舍。", "Expresses the author’s personal inclination and aesthetic taste among options."],
    guidance: ["说明为实现目标或作出判断，应当怎样做、按什么步骤处理。", "Explains how to proceed — what to do and in what steps — to reach a goal or a judgment."],
    composite: ["由多类子回答共同组合而成的综合回答。", "Combines multiple sub-answers of different types into one composite answer."],
    other: ["文件声明的其他回答类别；具体含义见下方判断正文。", "Another answer category declared by the file; see the judgment body below."],
  },
  method: {
    observation: ["依据直接观察到的现象、事实或记录形成判断。", "Forms the judgment from directly observed phenomena, facts or records."],
    recognition: ["依据关键特征辨识对象或情境的归属。", "Identifies what an object or situation is from its defining features."],
    criteria_comparison: ["按明确标准逐项对照衡量后得出判断。", "Compares against explicit criteria item by item to reach the judgment."],
    tradeoff: ["在相互制约的目标、代价与收益之间权衡取舍。", "Weighs competing goals, costs and benefits against one another."],
    inference: ["从明确前提出发，经由逻辑或情理推导得出判断。", "Derives the judgment by reasoning from explicit premises."],
    elimination: ["通过逐一排除不成立或不合适的选项来收敛答案。", "Narrows down the answer by ruling out untenable or unsuitable options."],
    causal_analysis: ["梳理现象背后的因果链条、作用机制与区分依据。", "Traces causal chains, underlying mechanisms and distinguishing grounds."],
    calculation: [
      "通过输入变量、模型或计算关系形成结果。展示这一方法，不表示阅读器已经执行计算。",
      "Forms results through inputs, models or computation. Showing the method does not mean the reader has computed anything.",
    ],
    simulation: [
      "通过设定起点与演变假设推演不同情景的走向。展示这一方法，不表示阅读器已经执行推演。",
      "Projects how scenarios unfold from starting conditions and assumptions. Showing this method does not mean the reader has run a simulation.",
    ],
    evidence_analysis: ["汇集、核对并权衡正反材料与证据以形成判断。", "Gathers, checks and weighs supporting and opposing evidence."],
    interpretation: ["结合对象及其语境，说明它是什么意思，并给出可核对的解释依据。", "Explains what the subject means in its context, with checkable interpretive grounds."],
    feedback: ["依据实施后的反馈信号持续校准和调整做法。", "Calibrates and adjusts the approach using feedback signals from practice."],
    analogy: ["借助结构相近的参照对象映射关系，并标明关键差异与边界。", "Maps relations from a structurally similar reference while noting key differences and limits."],
    feeling: ["基于作者直接的个人感受、直觉与审美体验形成表达。", "Grounds the expression in the author’s direct personal feeling, intuition and aesthetic experience."],
    experience: ["基于作者在过往实践与经历中积累的体会形成判断。", "Grounds the judgment in insights accumulated through prior practice and lived experience."],
    composite: ["综合运用多种形成方式共同支撑这一判断。", "Combines multiple formation methods to support this judgment."],
    other: ["文件声明的其他形成方式；具体机制见下方组成说明。", "Another formation method declared by the file; see the mechanism components below."],
  },
});

/** The standard explanation of a term in the given language, or undefined when it has none. */
function termExplanation(group: HelpGroup, term: string, english: boolean): string | undefined {
  const table = TERMS[group];
  const entry = Object.hasOwn(table, term) ? table[term] : undefined;
  return entry === undefined ? undefined : english ? entry[1] : entry[0];
}

export type { HelpGroup, GroupHelp };
export { GROUPS, termExplanation };
