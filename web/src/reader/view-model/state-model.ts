// The reading state of a tab and its route: the record every view reads and
// writes, normalised on every way in, and the URL fragment that carries it.

type PageId = "overview" | "kernel" | "boundary" | "experience" | "file" | "view";
type MobileScreen = "issues" | "judgment" | "assets" | "asset" | "example";

interface MobileState {
  readonly screen: MobileScreen;
  readonly issuePage: number;
  readonly issueScroll: number;
  readonly assetsScroll: number;
  readonly examplesScroll: number;
  readonly entryScroll: number;
  readonly exampleId: string | null;
}

interface ReadingState {
  readonly page: PageId;
  readonly assetId: string | null;
  readonly judgmentId: string | null;
  readonly scrollY: number;
  readonly expanded: readonly string[];
  readonly issueQuery: string;
  readonly mobile?: MobileState;
}

const PAGE_IDS: readonly PageId[] = Object.freeze(["overview", "kernel", "boundary", "experience", "file", "view"]);
const MOBILE_SCREENS: readonly MobileScreen[] = Object.freeze(["issues", "judgment", "assets", "asset", "example"]);

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null;
}

function isPage(value: unknown): value is PageId {
  return typeof value === "string" && (PAGE_IDS as readonly string[]).includes(value);
}

function isScreen(value: unknown): value is MobileScreen {
  return typeof value === "string" && (MOBILE_SCREENS as readonly string[]).includes(value);
}

function textOrNull(value: unknown): string | null {
  return typeof value === "string" && value !== "" ? value : null;
}

function offset(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? Math.max(0, value) : 0;
}

/** The compact-layout position, or undefined when the input names no valid screen. */
function mobileReadingState(input: unknown): MobileState | undefined {
  if (!isRecord(input) || !isScreen(input["screen"])) return undefined;
  return {
    screen: input["screen"],
    issuePage: Math.floor(offset(input["issuePage"])),
    issueScroll: offset(input["issueScroll"]),
    assetsScroll: offset(input["assetsScroll"]),
    examplesScroll: offset(input["examplesScroll"]),
    entryScroll: offset(input["entryScroll"]),
    exampleId: textOrNull(input["exampleId"]),
  };
}

/** A complete reading state from any input; unknown or malformed fields take their defaults. */
function readingState(input: unknown = {}): ReadingState {
  const source = isRecord(input) ? input : {};
  const issueQuery = typeof source["issueQuery"] === "string" ? source["issueQuery"] : "";
  const mobile = mobileReadingState(source["mobile"]);
  let page: PageId;
  if (isPage(source["page"])) page = source["page"];
  else if (issueQuery.trim() !== "" || mobile?.screen === "issues" || mobile?.screen === "judgment") page = "overview";
  else page = "view";
  const expanded = Array.isArray(source["expanded"])
    ? source["expanded"].filter((key): key is string => typeof key === "string")
    : [];
  const state: ReadingState = {
    page,
    assetId: textOrNull(source["assetId"]),
    judgmentId: textOrNull(source["judgmentId"]),
    scrollY: offset(source["scrollY"]),
    expanded,
    issueQuery,
  };
  return mobile === undefined ? state : { ...state, mobile };
}

/** The URL fragment of a reading state. */
function routeFor(input: unknown): string {
  const state = readingState(input);
  const params = new URLSearchParams();
  params.set("page", state.page);
  if (state.assetId !== null) params.set("asset", state.assetId);
  if (state.judgmentId !== null) params.set("question", state.judgmentId);
  if (state.page === "overview" && state.issueQuery.trim() !== "") params.set("q", state.issueQuery);
  const mobile = state.mobile;
  if (mobile !== undefined) {
    params.set("screen", mobile.screen);
    if (mobile.screen === "issues" && mobile.issuePage !== 0) params.set("p", String(mobile.issuePage));
    if (mobile.screen === "example" && mobile.exampleId !== null) params.set("entry", mobile.exampleId);
  }
  return "#" + params.toString();
}

function parseFragment(fragment: unknown): URLSearchParams {
  const text = typeof fragment === "string" ? fragment : "";
  return new URLSearchParams(text.startsWith("#") ? text.slice(1) : text);
}

function routePage(params: URLSearchParams): PageId {
  const page = params.get("page");
  if (page !== null) return isPage(page) ? page : "view";
  const screen = params.get("screen");
  return params.has("question") || params.has("q") || screen === "issues" || screen === "judgment" ? "overview" : "view";
}

function stateFromParams(params: URLSearchParams): ReadingState {
  const page = routePage(params);
  const screen = params.get("screen");
  const p = params.get("p");
  return readingState({
    page,
    assetId: params.get("asset"),
    judgmentId: params.get("question"),
    issueQuery: page === "overview" ? (params.get("q") ?? "") : "",
    mobile: isScreen(screen)
      ? { screen, issuePage: p === null ? 0 : Number(p), exampleId: params.get("entry") }
      : undefined,
  });
}

/** The reading state a fragment names; everything it does not carry takes its default. */
function stateFromRoute(fragment: unknown): ReadingState {
  return stateFromParams(parseFragment(fragment));
}

/**
 * The state to show for a fragment reached through history or the address
 * bar: the route decides where, a saved state of the same document supplies
 * what the route does not carry (scroll, disclosures, the compact position).
 */
function restoreReadingRoute(fragment: unknown, previous: unknown = {}, entry: unknown = {}): ReadingState {
  const route = stateFromRoute(fragment);
  const fromEntry = readingState(entry);
  const fromPrevious = readingState(previous);
  const saved =
    fromEntry.assetId === route.assetId ? fromEntry : fromPrevious.assetId === route.assetId ? fromPrevious : null;

  let mobile: MobileState | undefined;
  if (route.mobile !== undefined) {
    const base = saved?.mobile ?? route.mobile;
    mobile = {
      ...base,
      screen: route.mobile.screen,
      issuePage: route.mobile.screen === "issues" ? route.mobile.issuePage : base.issuePage,
      exampleId: route.mobile.screen === "example" ? route.mobile.exampleId : base.exampleId,
    };
  } else if (saved?.mobile !== undefined) {
    mobile = saved.mobile;
    if (route.judgmentId !== null && fromEntry.mobile === undefined) {
      mobile = { ...mobile, screen: route.page === "overview" ? "judgment" : "asset" };
    }
  }

  return readingState({
    page: route.page,
    assetId: route.assetId,
    judgmentId: route.judgmentId,
    issueQuery: route.page === "overview" ? route.issueQuery : (saved?.issueQuery ?? ""),
    scrollY: saved?.scrollY ?? 0,
    expanded: saved?.expanded ?? [],
    mobile,
  });
}

export {
  PAGE_IDS,
  MOBILE_SCREENS,
  readingState,
  mobileReadingState,
  routeFor,
  stateFromRoute,
  restoreReadingRoute,
  type PageId,
  type MobileScreen,
  type MobileState,
  type ReadingState,
};
