// The shapes of the structural atlas model, shared by the model builder and
// the chapter reader that fills it.

type RelationKind = "qualify" | "support" | "complement" | "conflict";

interface Neighbor {
  readonly idx: number;
  readonly id: string;
  readonly kind: string;
  readonly question: string;
}

interface AtlasRow {
  readonly idx: number;
  readonly id: string;
  readonly question: string;
  readonly statementLead: string;
  readonly form: string;
  readonly answer: string;
  readonly method: string;
  readonly decoded: boolean;
  readonly compCount: number;
  readonly boundCount: number;
  readonly misuseCount: number;
  readonly reasonCount: number;
  readonly exceptionProvided: boolean;
  readonly hasGuard: boolean;
  deg: number;
  dominantRel: RelationKind | null;
  readonly relCounts: Record<RelationKind, number>;
  readonly neighbors: Neighbor[];
  parentIdx: number;
  coupling: number;
  readonly reasoningDepth: number;
  weight: number;
  isHub: boolean;
  ch: number;
}

interface AtlasRelation {
  readonly fromIdx: number;
  readonly toIdx: number;
  readonly kind: string;
}

interface AtlasLink {
  readonly fromIdx: number;
  readonly toIdx: number;
}

interface AtlasChapter {
  readonly id: number;
  readonly start: number;
  readonly end: number;
  readonly title: string;
}

interface Tally {
  readonly total: number;
  readonly ranked: ReadonlyArray<readonly [string, number]>;
  readonly rankMap: ReadonlyMap<string, number>;
}

type Archetype = "prism" | "helix" | "astrolabe";

interface AtlasModel {
  readonly n: number;
  readonly rows: readonly AtlasRow[];
  readonly relations: readonly AtlasRelation[];
  readonly parentLinks: readonly AtlasLink[];
  readonly chapters: readonly AtlasChapter[];
  readonly archetype: Archetype;
  readonly hasSharedKernel: boolean;
  readonly maxCoupling: number;
  readonly maxReasoning: number;
  readonly maxReasonDepth: number;
  readonly maxGuardDepth: number;
  readonly maxWeight: number;
  readonly maxDeg: number;
  readonly hubCount: number;
  readonly nonNullParents: number;
  readonly sharedCount: number;
  readonly foundationCount: number;
  readonly defCount: number;
  readonly kernelTotal: number;
  readonly decodedCount: number;
  readonly supportedCount: number;
  readonly guardedCount: number;
  readonly totalComponents: number;
  readonly totalReasons: number;
  readonly totalLimits: number;
  readonly totalMisuses: number;
  readonly totalGuards: number;
  readonly connectedCount: number;
  readonly isolatedCount: number;
  readonly exampleCount: number;
  readonly formTally: Tally;
  readonly answerTally: Tally;
  readonly methodTally: Tally;
  readonly relTally: Tally;
  readonly assetIdLabel: string;
  readonly assetTitle: string;
  readonly coreState: string;
  readonly shortSha: string;
}

type JudgmentCache = ReadonlyMap<string, unknown> | Readonly<Record<string, unknown>>;

export type { AtlasModel, AtlasRow, AtlasRelation, AtlasLink, AtlasChapter, Tally, Archetype, RelationKind, JudgmentCache, Neighbor };
