// The gallery's checks and pictures, shared by the suites whose screens need
// a fake service of their own (update notice, sign-in dialog): the two sizes,
// the theme switch, a settled screenshot and the in-page audit (accessible
// names, rendered boxes, real glyphs, the faces per language and axe-core).
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";

import { sleep } from "../webdriver.mjs";

const axeSource = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

const SIZES = { wide: { width: 1440, height: 900 }, compact: { width: 390, height: 844 } };

async function until(session, what, expression, timeoutMs = 30_000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await session.execute(`return Boolean(${expression});`);
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(80);
  }
}

async function setSize(session, size) {
  const { width, height } = SIZES[size];
  await session.setWindowRect({ width, height });
  await until(session, `a ${width}×${height} viewport`, `innerWidth === ${width} && innerHeight === ${height}`);
}

async function setTheme(session, theme) {
  for (let i = 0; i < 2; i++) {
    if ((await session.execute("return document.documentElement.dataset.theme")) === theme) return;
    // The toolbar's toggle, hidden in the compact layout but wired the same.
    await session.execute(`document.getElementById("themeToggle").click();`);
    await sleep(100);
  }
  assert.equal(await session.execute("return document.documentElement.dataset.theme"), theme, `theme ${theme}`);
}

// Waits until nothing moves: the fonts are loaded, every animation that ends
// has ended (a page switch slides and fades its new parts in; at most 2 s),
// then two frames in a row.
async function settle(session) {
  await session.executeAsync(`
    const done = arguments[arguments.length - 1];
    const ending = () => document.getAnimations().filter((a) => a.playState === "running" && Number.isFinite(a.effect?.getComputedTiming().endTime));
    const ended = Promise.race([Promise.all(ending().map((a) => a.finished.catch(() => undefined))), new Promise((r) => setTimeout(r, 2000))]);
    Promise.all([document.fonts.ready, ended]).then(() => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 120))));`);
}

// Runs in the page (after axe is injected): the control, glyph and face checks
// and the axe audit; answers a list of problems.
const AUDIT = `
  const done = arguments[arguments.length - 1];
  (async () => {
    const problems = [];
    const describe = (el) => el.id ? "#" + el.id : el.tagName.toLowerCase() + (el.className && typeof el.className === "string" ? "." + el.className.trim().split(/\\s+/).join(".") : "");
    const shown = (el) => el.checkVisibility({ visibilityProperty: true });

    // Every visible control: a rendered box and an accessible name.
    // Under a modal dialog the rest of the page is inert: only the dialog counts.
    const scope = document.querySelector("dialog:modal") ?? document;
    axe.setup(document);
    const controls = scope.querySelectorAll('button, a[href], summary, select, textarea, input:not([type="hidden"]), [role="button"], [role="tab"], [role="link"], [role="menuitem"], [role="menuitemradio"], [role="checkbox"], [role="switch"]');
    for (const el of controls) {
      if (!shown(el)) continue;
      const box = el.getBoundingClientRect();
      if (box.width < 1 || box.height < 1) problems.push("zero box: " + describe(el));
      // A control hidden from assistive technology (a pointer shortcut such as
      // a tab's close button) needs no name of its own.
      if (el.closest('[aria-hidden="true"]')) continue;
      const node = axe.utils.getNodeFromTree(el);
      const name = node ? axe.commons.text.accessibleTextVirtual(node).trim() : "";
      if (name === "") problems.push("no accessible name: " + describe(el));
    }
    axe.teardown();

    // Every visible character against the font's missing-glyph box.
    const canvas = document.createElement("canvas");
    canvas.width = canvas.height = 48;
    const ctx = canvas.getContext("2d", { willReadFrequently: true });
    // On the alphabetic baseline a glyph sits where its own face puts it,
    // whichever face leads the stack (the middle one moves with the leading
    // face's metrics), so a character can be compared with one face alone.
    const draw = (font, text) => {
      ctx.clearRect(0, 0, 48, 48);
      ctx.font = font;
      ctx.textBaseline = "alphabetic";
      ctx.fillText(text, 4, 36);
      return ctx.getImageData(0, 0, 48, 48).data.join(",");
    };
    // Text is grouped by its font and by the language it is marked with
    // (on its element or the nearest ancestor).
    const byFont = new Map();
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.data.trim();
      if (text === "" || !node.parentElement || !shown(node.parentElement)) continue;
      const style = getComputedStyle(node.parentElement);
      const font = style.fontStyle + " " + style.fontWeight + " 28px " + style.fontFamily;
      const lang = (node.parentElement.closest("[lang]")?.lang ?? "").toLowerCase().split("-")[0];
      const key = font + "|" + lang;
      if (!byFont.has(key)) byFont.set(key, { font, lang, chars: new Set(), where: describe(node.parentElement) });
      for (const ch of text) if (!/\\s/u.test(ch)) byFont.get(key).chars.add(ch);
    }
    const CJK = /[\\u3400-\\u9fff\\uf900-\\ufaff]/u;
    const LATIN = /[A-Za-z]/u;
    const QUOTE = /[\\u2018\\u2019\\u201c\\u201d]/u;
    const SC = ["Noto Sans CJK SC", "Noto Serif CJK SC", "Noto Sans Mono CJK SC"];
    for (const { font, lang, chars, where } of byFont.values()) {
      const missing = draw(font, "\\u{10FFFF}");
      const lacking = [...chars].filter((ch) => draw(font, ch) === missing);
      if (lacking.length > 0) problems.push("missing glyphs " + JSON.stringify(lacking.join("")) + " in " + font + " (" + where + ")");
      const face = font.replace(/28px .*/, "28px ");
      const inSc = (ch) => {
        const own = draw(font, ch);
        return SC.some((sc) => own === draw(face + '"' + sc + '"', ch));
      };
      const hanOff = [...chars].filter((ch) => CJK.test(ch)).slice(0, 4).find((ch) => !inSc(ch));
      if (hanOff) problems.push("Chinese " + hanOff + " not in the Simplified Chinese CJK face: " + font + " (" + where + ")");
      // English text takes its letters from a Latin face, whose quotes and
      // apostrophes are narrow (the CJK face's are an em wide); Chinese text
      // takes its letters from the Simplified Chinese face.
      const letters = [...chars].filter((ch) => LATIN.test(ch)).slice(0, 6);
      if (lang === "en") {
        const cjkLetter = letters.find(inSc);
        if (cjkLetter) problems.push("English " + cjkLetter + " drawn with the CJK face: " + font + " (" + where + ")");
        ctx.font = font;
        const wide = [...chars].find((ch) => QUOTE.test(ch) && ctx.measureText(ch).width > 0.75 * 28);
        if (wide) problems.push("English " + wide + " an em wide: " + font + " (" + where + ")");
      } else if (lang === "zh") {
        const latinLetter = letters.find((ch) => !inSc(ch));
        if (latinLetter) problems.push("Chinese text's " + latinLetter + " not in the Simplified Chinese CJK face: " + font + " (" + where + ")");
      }
    }

    const audit = await axe.run(document, {
      resultTypes: ["violations"],
      runOnly: { type: "tag", values: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "best-practice"] },
    });
    for (const v of audit.violations) {
      if (v.impact !== "serious" && v.impact !== "critical") continue;
      problems.push("axe " + v.impact + " " + v.id + ": " + v.nodes.slice(0, 4).map((n) => n.target.join(" ")).join(", ") + (v.nodes.length > 4 ? " …" : ""));
    }
    return problems;
  })().then(done, (error) => done(["audit failed: " + error]));
`;

async function audit(session) {
  const hasAxe = await session.execute("return typeof window.axe === 'object'");
  if (!hasAxe) await session.execute(`${axeSource}\nreturn true;`);
  return session.executeAsync(AUDIT);
}


// A settled picture of the screen as `folder`/`name`.png; answers its bytes.
async function capture(session, folder, name) {
  await settle(session);
  const png = Buffer.from(await session.screenshot(), "base64");
  writeFileSync(join(folder, `${name}.png`), png);
  return png;
}

// Every size and theme: `show` brings the screen up (it is called again after
// each change, as a layout change may close or redraw it), then the picture
// and the audit. Answers the problems found, each named by size and theme.
async function galleryPass(session, folder, name, show) {
  const problems = [];
  for (const size of Object.keys(SIZES)) {
    for (const theme of ["light", "dark"]) {
      try {
        await setSize(session, size);
        await setTheme(session, theme);
        await show(size, theme);
        await capture(session, folder, `${size}-${theme}-${name}`);
        for (const problem of await audit(session)) problems.push(`${size} ${theme} ${name}: ${problem}`);
      } catch (error) {
        problems.push(`${size} ${theme} ${name}: ${error.message}`);
      }
    }
  }
  await setSize(session, "wide");
  await setTheme(session, "light");
  return problems;
}

export { SIZES, audit, capture, galleryPass, settle, setSize, setTheme, until };
