import { describe, expect, it } from "vitest";
import {
  ASCII_METHOD_ROLES,
  createTranslator,
  dictionarySize,
  EN,
  getLanguage,
  ZH_PLAIN,
  t as pageT,
} from "../../../src/reader/settings/i18n";
import { ROLE_NAMES } from "../../../src/reader/settings/method-roles";
import { updateSettings } from "../../../src/reader/settings/settings";
import { labels } from "../../../src/reader/view-model/labels";
import type { Language } from "../../../src/reader/settings/settings";

function translatorIn(initial: Language) {
  let language: Language = initial;
  const translator = createTranslator(() => language);
  return { ...translator, set: (next: Language) => (language = next) };
}

describe("t", () => {
  it("answers the English entry, the plain Chinese rewrite, or the source", () => {
    const i18n = translatorIn("en");
    expect(i18n.t("已取消")).toBe("Cancelled");
    expect(i18n.t("一句没有译文的话")).toBe("一句没有译文的话");
    expect(i18n.t("结果契约")).toBe("Result contract");
    i18n.set("zh");
    expect(i18n.t("结果契约")).toBe("结果格式说明");
    expect(i18n.t("已取消")).toBe("已取消");
  });

  it("does not treat inherited object keys as entries", () => {
    const i18n = translatorIn("en");
    expect(i18n.t("constructor")).toBe("constructor");
    expect(i18n.t("toString", { x: 1 })).toBe("toString");
  });

  it("fills placeholders that have an own value and leaves the others visible", () => {
    const i18n = translatorIn("en");
    expect(i18n.t("{count} 条判断", { count: 3 })).toBe("3 judgments");
    expect(i18n.t("{count} 条判断")).toBe("{count} judgments");
    expect(i18n.t("{count} 条判断", Object.create({ count: 9 }))).toBe("{count} judgments");
    i18n.set("zh");
    expect(i18n.t("{count} 条判断", { count: 3 })).toBe("3 条判断");
    // A value is inserted once, never read as a further placeholder.
    expect(i18n.t("{a} 与 {b}", { a: "{b}", b: "x" })).toBe("{b} 与 x");
  });

  it("keeps every placeholder of a key in its English text", () => {
    const names = (text: string) => [...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]).sort();
    for (const [source, english] of Object.entries(EN)) expect(names(english), source).toEqual(names(source));
    expect(dictionarySize).toBe(Object.keys(EN).length);
  });
});

describe("plural forms of counted words", () => {
  const tables = {
    en: {
      "{count} 理由": "{count} {count:reason|reasons}",
      "{a} 结论 · {b} 规则": "{a} {a:conclusion|conclusions} · {b} {b:rule|rules}",
    },
    plain: {},
  };
  const english = createTranslator(() => "en", tables);

  it.each<[string, unknown, string]>([
    ["zero", 0, "0 reasons"],
    ["one", 1, "1 reason"],
    ["two", 2, "2 reasons"],
    ["a fraction", 1.5, "1.5 reasons"],
    ["minus one", -1, "-1 reason"],
    ["one as text", "1", "1 reason"],
    ["one with a shown decimal", "1.0", "1.0 reasons"],
    ["two as text", "2", "2 reasons"],
    ["text that is no number", "—", "— reasons"],
    ["a grouped numeral", "1,024", "1,024 reasons"],
    ["not a number", Number.NaN, "NaN reasons"],
    ["a big integer", 1n, "1 reason"],
  ])("chooses the word for %s", (_, count, expected) => {
    expect(english.t("{count} 理由", { count })).toBe(expected);
  });

  it("keeps a missing count visible and reads its word as plural", () => {
    expect(english.t("{count} 理由")).toBe("{count} reasons");
    expect(english.t("{count} 理由", {})).toBe("{count} reasons");
    expect(english.t("{count} 理由", Object.create({ count: 1 }))).toBe("{count} reasons");
  });

  it("lets each count of a text choose its own word", () => {
    expect(english.t("{a} 结论 · {b} 规则", { a: 1, b: 3 })).toBe("1 conclusion · 3 rules");
    expect(english.t("{a} 结论 · {b} 规则", { a: 2, b: 1 })).toBe("2 conclusions · 1 rule");
  });

  it("escapes the text, the values and the chosen words for markup", () => {
    const markup = createTranslator(() => "en", {
      en: { "{count} 项 {name}": "{count} <{count:R&D item|R&D items}> for {name} {missing}" },
      plain: {},
    });
    const escape = (text: string) => text.replace(/[&<>]/g, (c) => `&#${c.charCodeAt(0)};`);
    expect(markup.t("{count} 项 {name}", { count: 1, name: "<i>" }, escape)).toBe(
      "1 &#60;R&#38;D item&#62; for &#60;i&#62; {missing}",
    );
    expect(markup.t("{count} 项 {name}", { count: "<2>", name: "x" }, escape)).toBe(
      "&#60;2&#62; &#60;R&#38;D items&#62; for x {missing}",
    );
  });

  it("agrees in the real tables and leaves Chinese as it is", () => {
    const i18n = translatorIn("en");
    expect(i18n.t("{count} 组件", { count: 1 })).toBe("1 component");
    expect(i18n.t("{count} 组件", { count: 4 })).toBe("4 components");
    expect(i18n.t("已声明（{count}项）", { count: 1 })).toBe("Declared (1 item)");
    // A count before a noun that only reads in the singular needs a counted word of its own.
    expect(i18n.t("{kernel} 共同内核 · {examples} 示例", { kernel: 3, examples: 1 })).toBe("3 shared-kernel items · 1 example");
    expect(i18n.t("{kernel} 共同内核 · {examples} 示例", { kernel: 1, examples: 0 })).toBe("1 shared-kernel item · 0 examples");
    i18n.set("zh");
    expect(i18n.t("{count} 组件", { count: 1 })).toBe("1 组件");
    expect(i18n.t("{count} 组件", { count: 4 })).toBe("4 组件");
  });

  it("names in each plural form a placeholder that the key has", () => {
    const forms = (text: string) => [...text.matchAll(/\{([A-Za-z0-9_]+):[^{}|]*\|[^{}|]*\}/g)].map((m) => m[1]!);
    for (const [source, english] of Object.entries(EN)) {
      for (const name of forms(english)) expect(source, english).toContain(`{${name}}`);
    }
  });
});

describe("counts and list status", () => {
  it.each([
    ["en", 1, "relation", "1 relation"],
    ["en", 2, "relation", "2 relations"],
    ["en", 0, "question", "0 questions"],
    ["en", 1, "matchCount", "1 match"],
    ["en", 5, undefined, "5 items"],
    ["zh", 1, "relation", "1 条关联"],
    ["zh", 2, "relation", "2 条关联"],
    ["zh", 4, "citation", "4 条引用关系"],
  ] as const)("in %s, %d of kind %s reads %j", (language, count, kind, expected) => {
    expect(translatorIn(language).uiCount(count, kind)).toBe(expected);
  });

  it("renders the list status with and without a filter", () => {
    const i18n = translatorIn("en");
    expect(i18n.questionListStatus(12, 1, true)).toBe("1 matching question of 12 questions");
    expect(i18n.questionListStatus(12)).toBe("12 questions");
    i18n.set("zh");
    expect(i18n.questionListStatus(12, 3, true)).toBe("找到 3 个匹配问题，共 12 个问题");
    expect(i18n.questionListStatus(1)).toBe("共 1 个问题");
  });
});

describe("diagnostic messages", () => {
  it.each([
    ["en", "读取失败（诊断代码：READ_DENIED）", "Read failed (diagnostic code: READ_DENIED)"],
    ["zh", "读取失败（诊断代码：READ_DENIED）", "读取失败（诊断代码：READ_DENIED）"],
    ["en", "某句未收录的话（诊断代码：SECTION_X）", "某句未收录的话 (diagnostic code: SECTION_X)"],
    ["en", "已取消", "Cancelled"],
    ["en", "", ""],
  ] as const)("in %s renders %j as %j", (language, message, expected) => {
    expect(translatorIn(language).localizeMessage(message)).toBe(expected);
  });

  it("answers an empty text for a message that is not text", () => {
    expect(translatorIn("en").localizeMessage(undefined)).toBe("");
  });
});

describe("roles, pages and display terms", () => {
  it("maps ASCII role keys to role names and passes role names through the lookup", () => {
    const i18n = translatorIn("en");
    expect(i18n.roleLabel("key_assumptions")).toBe("Key assumptions");
    expect(i18n.roleLabel("criteria")).toBe(i18n.roleLabel("determination_criteria"));
    expect(i18n.roleLabel("停止条件")).toBe("Stop conditions");
    expect(i18n.roleLabel("作者自拟的角色")).toBe("作者自拟的角色");
    expect(i18n.roleLabel(42)).toBe(42);
    i18n.set("zh");
    expect(i18n.roleLabel("stop_condition")).toBe("停止条件");
  });

  it("maps every ASCII key to a known role name that has an English entry", () => {
    for (const role of Object.values(ASCII_METHOD_ROLES)) {
      expect(ROLE_NAMES).toContain(role);
    }
    for (const role of ROLE_NAMES) expect(Object.hasOwn(EN, role), role).toBe(true);
    expect(new Set(Object.values(ASCII_METHOD_ROLES)).size).toBe(ROLE_NAMES.length);
  });

  it("labels pages in the current language", () => {
    const i18n = translatorIn("zh");
    expect(i18n.pages.map((p) => [p.id, p.label])).toEqual([
      ["overview", "概述"],
      ["view", "视图"],
      ["kernel", "内核"],
      ["boundary", "边界"],
      ["experience", "示例"],
      ["file", "文件"],
    ]);
    i18n.set("en");
    expect(i18n.pages[3]?.label).toBe("Boundary");
    expect(i18n.pageLabel("experience")).toBe("Examples");
    expect(i18n.pageLabel("unknown")).toBe("unknown");
  });

  it("has English for every display term and for every plain Chinese form", () => {
    const missing = [...Object.values(labels), ...Object.values(ZH_PLAIN)].filter((term) => !Object.hasOwn(EN, term));
    expect(missing).toEqual([]);
  });

  it("gives the view-model display terms in the current language", () => {
    const i18n = translatorIn("en");
    expect(i18n.label("cancelled")).toBe("Cancelled");
    expect(i18n.stateLabel("")).toBe("Not declared");
    expect(i18n.methodLabel({ term: "direct-preference" })).toBe("Direct preference");
    expect(i18n.methodLabel({ term: "direct-preference", extension: {} })).toBe("direct-preference");
    expect(i18n.label(7)).toBe("");
    i18n.set("zh");
    expect(i18n.stateLabel(null)).toBe("未声明");
  });

  it("passes any display-term functions through the lookup", () => {
    const i18n = translatorIn("en");
    const base = {
      label: (v: unknown) => (v === "cancelled" ? "已取消" : typeof v === "string" ? v : ""),
      stateLabel: (v: unknown) => (v === "" ? "未声明" : "已加载"),
      methodLabel: () => "直接偏好",
    };
    const terms = i18n.localizeTerms(base);
    expect([terms.label("cancelled"), terms.stateLabel(""), terms.methodLabel({})]).toEqual([
      "Cancelled",
      "Not declared",
      "Direct preference",
    ]);
  });
});

describe("the page's translator", () => {
  it("follows the settings announcements", () => {
    // No local storage in this environment: the change holds for the session.
    expect(updateSettings({ language: "en" }).persisted).toBe(false);
    expect(getLanguage()).toBe("en");
    expect(pageT("已取消")).toBe("Cancelled");
    updateSettings({ language: "zh" });
    expect(getLanguage()).toBe("zh");
    expect(pageT("已取消")).toBe("已取消");
  });
});
