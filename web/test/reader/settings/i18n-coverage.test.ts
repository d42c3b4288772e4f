import { readdirSync, readFileSync } from "node:fs";
import { join, relative } from "node:path";
import ts from "typescript";
import { describe, expect, it } from "vitest";
import { MESSAGES, readMessage } from "../../../src/engine/read/read-outcome";
import { createTranslator, EN, ZH_PLAIN } from "../../../src/reader/settings/i18n";
import { SECTIONS } from "../../../src/reader/settings/i18n-en";
import { ASCII_METHOD_ROLES, ROLE_NAMES } from "../../../src/reader/settings/method-roles";
import {
  AUTHORED_ROW_LABELS,
  PROTOCOL_TEXTS,
  ROLE_FIELD_LABELS,
  SENTINEL_TEXTS,
} from "../../../src/reader/reading/language/reading-language-tables";
import { labels } from "../../../src/reader/view-model/labels";

// Every text the interface hands to the language layer must have an English
// entry. Chinese is the source language, so a Chinese text in the code is a
// key: this collects them from the sources (literals, the reading-language
// tables, the engine's failure messages and the native side's messages) and
// names each one the English table lacks.

const ROOT = join(__dirname, "../../../..");
const WEB_SRC = join(ROOT, "web/src");
const HAN = /[\u3400-\u9fff]/;

// The language layer's own tables: their keys are checked through the tables.
const TABLE_FILE = /(-en\.ts|\/i18n-plain\.ts|\/settings\/i18n\.ts)$/;

// Chinese texts that are rightly not keys, each with its reason.
const NOT_KEYS: ReadonlyMap<string, string> = new Map([
  ["读取服务不可用", "start-up page shown before the language layer loads; it carries its own English"],
  ["本地读取组件未能加载。", "start-up page shown before the language layer loads; it carries its own English"],
  [
    "结构已校验 · VELM Hub 仅核验容器完整性、SHA-256 摘要与闭合检查；世界观、立场与使用责任归各判断文件原作者所有。",
    "the hub notice in Chinese; the English interface shows the index's own English notice",
  ],
]);

// Files whose Chinese texts each stand beside their English (reports built in
// either language, host hints), or are matched against documents and never shown.
const BILINGUAL_FILES: ReadonlySet<string> = new Set([
  "web/src/reader/agent/agent-connect.ts",
  "web/src/reader/agent/health-check.ts",
  "web/src/reader/agent/semantic-diff.ts",
  "web/src/reader/agent/semantic-diff-markdown.ts",
  "web/src/reader/agent/translation-fields.ts",
]);

// A language's own name is written in that language in both interfaces.
const SELF_NAME = /中文/g;

interface Found {
  readonly text: string;
  readonly where: string;
}

function sourceFiles(dir: string): string[] {
  return readdirSync(dir, { recursive: true, encoding: "utf8" })
    .filter((file) => file.endsWith(".ts"))
    .map((file) => join(dir, file))
    .filter((file) => !TABLE_FILE.test(file) && !BILINGUAL_FILES.has(relative(ROOT, file)));
}

/** Chinese string literals, and template literals whose fixed parts hold Chinese. */
function chineseLiterals(): { literals: Found[]; templates: Found[] } {
  const literals: Found[] = [];
  const templates: Found[] = [];
  for (const file of sourceFiles(WEB_SRC)) {
    const source = ts.createSourceFile(file, readFileSync(file, "utf8"), ts.ScriptTarget.Latest, true);
    const where = (node: ts.Node) =>
      `${relative(ROOT, file)}:${source.getLineAndCharacterOfPosition(node.getStart(source)).line + 1}`;
    const visit = (node: ts.Node): void => {
      if ((ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node)) && HAN.test(node.text)) {
        literals.push({ text: node.text, where: where(node) });
      } else if (ts.isTemplateExpression(node)) {
        // The keys that markup names in data-i18n attributes are not shown.
        const fixed = [node.head.text, ...node.templateSpans.map((span) => span.literal.text)]
          .join("")
          .replace(/data-i18n(?:-[a-z]+)?="[^"]*"/g, "");
        if (HAN.test(fixed.replace(SELF_NAME, ""))) templates.push({ text: node.getText(source), where: where(node) });
      }
      ts.forEachChild(node, visit);
    };
    visit(source);
  }
  return { literals, templates };
}

/** Chinese string literals of the native side, with the files they come from. */
function nativeLiterals(): Found[] {
  const found: Found[] = [];
  const dir = join(ROOT, "src");
  for (const file of readdirSync(dir, { recursive: true, encoding: "utf8" })) {
    // The built-in library's catalog carries both languages of its own words,
    // and the page the system browser shows after a sign-in is written in both.
    if (!/\.(h|cpp)$/.test(file) || file.startsWith("library/") || file === "account/browser_sign_in.cpp") continue;
    const text = readFileSync(join(dir, file), "utf8");
    for (const match of text.matchAll(/"((?:[^"\\\n]|\\.)*)"/g)) {
      if (HAN.test(match[1]!)) found.push({ text: match[1]!, where: `src/${file}` });
    }
  }
  return found;
}

const missing = (found: Iterable<Found>): string[] =>
  [...found].filter(({ text }) => !Object.hasOwn(EN, text)).map(({ text, where }) => `${where}  ${text}`);

describe("English coverage of the interface texts", () => {
  const { literals, templates } = chineseLiterals();

  it("has an English entry for every Chinese text in the code", () => {
    const keys = literals.filter(({ text }) => !NOT_KEYS.has(text) && HAN.test(text.replace(SELF_NAME, "")));
    expect(keys.length).toBeGreaterThan(1000);
    expect(missing(keys)).toEqual([]);
  });

  it("builds no Chinese text around the language layer", () => {
    // A text with values goes through t("…{name}…", values), never a template.
    const exempt = /^web\/src\/engine\//;
    expect(templates.filter(({ where }) => !exempt.test(where)).map(({ text, where }) => `${where}  ${text}`)).toEqual([]);
  });

  it("has an English entry for every text of the reading-language and term tables", () => {
    const tables: Record<string, Iterable<string>> = {
      sentinel: SENTINEL_TEXTS,
      protocol: PROTOCOL_TEXTS,
      "authored row label": [...AUTHORED_ROW_LABELS].filter((label) => HAN.test(label)),
      "role field label": ROLE_FIELD_LABELS,
      "role name": ROLE_NAMES,
      "method role": Object.values(ASCII_METHOD_ROLES),
      "display term": Object.values(labels),
      "plain rewrite source": Object.keys(ZH_PLAIN),
    };
    for (const [table, texts] of Object.entries(tables)) {
      expect(missing([...texts].map((text) => ({ text, where: table }))), table).toEqual([]);
    }
  });

  it("has an English entry for the native side's messages", () => {
    const native = nativeLiterals();
    expect(native.map(({ text }) => text)).toContain("原生文件操作未完成。");
    expect(missing(native)).toEqual([]);
  });

  it("keeps one English text for a key that two areas share, and no Chinese in the English", () => {
    const seen = new Map<string, string>();
    const conflicts: string[] = [];
    for (const [section, table] of Object.entries(SECTIONS)) {
      for (const [key, english] of Object.entries(table)) {
        const earlier = seen.get(key);
        if (earlier !== undefined && earlier !== english) conflicts.push(`${section}: ${key} = ${english} / ${earlier}`);
        seen.set(key, english);
      }
    }
    expect(conflicts).toEqual([]);
    expect(Object.entries(EN).filter(([, english]) => HAN.test(english.replace(SELF_NAME, "")))).toEqual([]);
  });
});

// English entries whose placeholder is followed by a word ending in "s" that
// is not a noun counted by it, each with its reason.
const NOT_COUNTED: ReadonlyMap<string, string> = new Map([
  ["VELM Reader {version} is available", "a version, not a count; \"is\" is a verb"],
]);

// A placeholder followed by lower-case words, up to the next placeholder or mark.
const PLACEHOLDER_AND_WORDS = /\{([A-Za-z0-9_]+)\} ((?:[a-z][a-z–-]* ?)+)/g;

/** English entries that put a count before a plural noun without a form that agrees with it. */
function countsWithoutAgreement(table: Readonly<Record<string, string>>): string[] {
  const found: string[] = [];
  for (const [source, english] of Object.entries(table)) {
    if (NOT_COUNTED.has(english)) continue;
    for (const [, name, words = ""] of english.matchAll(PLACEHOLDER_AND_WORDS)) {
      const plural = words.trim().split(" ").some((word) => word.endsWith("s"));
      if (plural && !english.includes(`{${name}:`)) found.push(`${source} = ${english}`);
    }
  }
  return found;
}

describe("English counts", () => {
  it("makes every counted noun agree with the number before it", () => {
    expect(countsWithoutAgreement(EN)).toEqual([]);
  });

  it("finds a count before a plural noun with no plural form", () => {
    expect(
      countsWithoutAgreement({
        a: "{count} judgments",
        b: "Section {num} · {count} items",
        c: "{count} potential brake regressions",
        d: "{count} {count:judgment|judgments}",
        e: "{count} potential brake {count:regression|regressions}",
        f: "{count} not yet read",
        g: "Resend in {seconds}s",
      }),
    ).toEqual(["a = {count} judgments", "b = Section {num} · {count} items", "c = {count} potential brake regressions"]);
  });
});

describe("engine failure messages", () => {
  const english = createTranslator(() => "en");
  const codes = [...MESSAGES.keys()];

  it.each(codes)("reads %s in English with its diagnostic code kept", (code) => {
    const shown = english.localizeMessage(readMessage(code));
    expect(shown).not.toMatch(HAN);
    expect(shown.endsWith(` (diagnostic code: ${code})`)).toBe(true);
  });

  it("reads a message of several codes and the unknown message in English", () => {
    for (const code of ["READ_CORE_INVALID,READ_SCOPE_DENIED", "READ_HOST_DENIED,READ_HANDLE_STALE", "READ_NOT_A_CODE_WE_KNOW"]) {
      const shown = english.localizeMessage(readMessage(code));
      expect(shown, code).not.toMatch(HAN);
      expect(shown, code).toContain(`(diagnostic code: ${code})`);
    }
  });
});
