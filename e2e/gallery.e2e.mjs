// The screen gallery: every screen of the real reader in both themes at the
// wide (1440×900) and compact (390×844) sizes, written as PNG files and one
// contact sheet under e2e/.artifacts/gallery/ for a person to look at. On
// every screen it checks that each visible control has an accessible name and
// a rendered box, that no visible character falls back to a missing glyph,
// that Chinese text uses the Simplified Chinese CJK face, and that axe-core
// finds no serious or critical violation. A last test uses the keyboard alone.
//   node e2e/gallery.e2e.mjs [path/to/velm-reader]
// Prints one line per test and a closing "N passed, N failed" line.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { contactSheet, decodePng, encodePng } from "./gallery-png.mjs";
import { audit, settle, setSize, setTheme, until } from "./support/gallery.mjs";
import { runSuite, sleep, startReader } from "./webdriver.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const binary = resolve(process.argv[2] ?? join(here, "../build/release/velm-reader"));
const gallery = join(here, ".artifacts/gallery");

// A sample written as a local file: the path the agent configuration binds and
// the file the visual diff picks through the open dialog's seam.
const work = mkdtempSync(join(tmpdir(), "velm-e2e-gallery-"));
execFileSync(process.execPath, [join(here, "../samples/write-samples.mjs"), join(work, "samples")], { stdio: "ignore" });
const localSample = join(work, "samples", "velm-whitepaper-2.2.0.en.velm");
process.env.VELM_TEST_OPEN_PATHS = localSample;

const KEY = { tab: "\uE004", shiftTab: ["\uE008", "\uE004"], enter: "\uE007", escape: "\uE00C", down: "\uE015" };

// Clicks the first element the selector finds, as a person would; throws when
// there is none or it is not shown.
async function click(session, selector) {
  const found = await session.execute(
    `const el = [...document.querySelectorAll(arguments[0])].find((each) => each.checkVisibility());
     if (!el) return false;
     el.click();
     return true;`,
    [selector],
  );
  if (!found) throw new Error(`nothing visible to click: ${selector}`);
}

// Back to the welcome page with nothing open: dialogs and menus closed, every
// document tab closed.
async function toWelcome(session) {
  await session.execute(`
    for (const dialog of document.querySelectorAll("dialog[open]")) dialog.close();
    const menu = document.getElementById("accountMenu");
    if (menu && !menu.hidden) document.getElementById("accountButton")?.click();
    document.querySelector("[data-account-close]")?.click();
    document.querySelector("[data-close-free-library]")?.click();`);
  for (let i = 0; i < 10; i++) {
    const closed = await session.execute(`
      const close = document.querySelector("[data-close-tab]");
      if (!close) return false;
      close.click();
      return true;`);
    if (!closed) break;
    await sleep(150);
  }
  await until(session, "the welcome page", `document.querySelector(".reader-welcome")`);
}

async function setLanguage(session, language) {
  const current = () => session.execute("return document.documentElement.lang");
  if ((await current()).startsWith(language)) return;
  await session.execute(`
    const item = document.querySelector(arguments[0]);
    item?.click();`, [`[data-menu-language="${language}"]`]);
  await until(session, `language ${language}`, `document.documentElement.lang.startsWith(${JSON.stringify(language)})`);
}

async function openSample(session) {
  await toWelcome(session);
  await click(session, "[data-sample], [data-mobile-sample]");
  await until(session, "a document on screen", `document.querySelector('#tabList [role="tab"]') && document.querySelector("[data-reader-content], [data-mobile-screen]")`);
}

const compact = (session) => session.execute(`return Boolean(document.querySelector("[data-mobile-screen]"));`);

async function showPage(session, page) {
  if ((await compact(session)) && page === "overview") {
    // The compact reader lists the questions on its judgment root; the first
    // one opens the judgment page.
    for (let i = 0; i < 4; i++) {
      const opened = await session.execute(`
        const question = [...document.querySelectorAll("[data-mobile-question]")].find((el) => el.checkVisibility());
        if (question) { question.click(); return true; }
        const way = [...document.querySelectorAll('[data-mobile-root="issues"], .mobile-back-button')].find((el) => el.checkVisibility());
        way?.click();
        return false;`);
      if (opened) break;
      await sleep(400);
    }
    await until(session, "the compact judgment page", `document.querySelector('[data-mobile-screen="judgment"]')`);
    return;
  }
  if (await compact(session)) {
    // The compact reader switches asset pages from its page sheet, opened
    // from the asset screen.
    for (let i = 0; i < 4; i++) {
      const there = await session.execute(`
        if (document.querySelector('[data-mobile-screen="asset"]')) return true;
        const way = [...document.querySelectorAll('[data-mobile-root="assets"], .mobile-back-button')].find((el) => el.checkVisibility());
        way?.click();
        return false;`);
      if (there) break;
      await sleep(400);
    }
    await until(session, "the compact asset screen", `document.querySelector('[data-mobile-screen="asset"]')`);
    await click(session, "[data-mobile-page-switch]");
    await until(session, "the page sheet", `[...document.querySelectorAll("[data-mobile-sheet-page]")].some((el) => el.checkVisibility())`);
    await click(session, `[data-mobile-sheet-page="${page}"]`);
    await until(session, `the compact ${page} page`, `!document.querySelector("#mobileReaderDialog[open]") && document.querySelector("[data-mobile-screen]")`);
    return;
  }
  // The asset pages are listed while the sidebar is in asset mode.
  if (page !== "overview") await session.execute(`document.getElementById("mode-asset")?.click();`);
  await sleep(100);
  await click(session, `[data-page="${page}"]`);
  await until(session, `the ${page} page`, `document.querySelector('[data-reader-content="${page}"]')`);
}

// Each screen is reached from the one before it, so a pass visits them in order.
const SCREENS = [
  { name: "welcome", go: (s) => toWelcome(s) },
  {
    name: "menu",
    go: async (s) => {
      await toWelcome(s);
      await s.execute(`document.getElementById("accountButton")?.checkVisibility() ? document.getElementById("accountButton").click() : document.getElementById("mobileReaderInfo")?.click();`);
      await until(s, "the menu", `document.querySelector("#accountMenu:not([hidden]), #mobileReaderDialog[open]")`);
    },
  },
  {
    name: "settings",
    go: async (s) => {
      await toWelcome(s);
      await s.execute(`document.querySelector('[data-menu-item="settings"]').click();`);
      await until(s, "the settings dialog", `document.querySelector("#settingsDialog[open]")`);
    },
  },
  {
    name: "account",
    go: async (s) => {
      await toWelcome(s);
      await s.execute(`document.querySelector('[data-menu-item="account"]').click();`);
      await until(s, "the account view", `document.querySelector(".account-view")`);
      // Opening the view starts a browser sign-in, which ends at once here (no
      // account service, no keyring); the picture shows what it leaves behind.
      await until(s, "the account view at rest", `document.querySelector(".account-view")?.dataset.accountPhase === "anonymous"`);
      await sleep(500);
    },
    // Nobody ever signed in on this machine, and it has no keyring: nothing
    // was saved, so the view must not ask to sign out again.
    check: `
      const view = document.querySelector(".account-view");
      const offered = view.querySelector('[data-account-action="logout"]');
      return offered ? ["a signed-out view offers " + JSON.stringify(offered.textContent) + " beside " + JSON.stringify(view.querySelector(".account-alert")?.textContent ?? "")] : [];
    `,
  },
  {
    name: "hub-explorer",
    go: async (s) => {
      await toWelcome(s);
      await s.execute(`document.getElementById("hubExplorerButton").click();`);
      await until(s, "the hub explorer", `document.querySelector("#hubExplorerDialog[open]")`);
    },
    // The link to the hub's site names a host: it stays on one line, and the
    // title beside it is not squeezed into a column of single words.
    check: `
      const lines = (el) => {
        const range = document.createRange();
        range.selectNodeContents(el);
        return new Set([...range.getClientRects()].map((box) => Math.round(box.top))).size;
      };
      const out = [];
      const link = lines(document.querySelector("#hubExplorerDialog [data-hub-visit]"));
      if (link > 1) out.push("the hub link breaks over " + link + " lines");
      const title = lines(document.getElementById("hubExplorerTitle"));
      if (title > 2) out.push("the hub title breaks over " + title + " lines");
      return out;`,
  },
  {
    name: "free-library",
    go: async (s) => {
      await toWelcome(s);
      await click(s, "[data-open-free-library]");
      await until(s, "the free library", `document.querySelector(".free-library-page")`);
    },
  },
  {
    name: "atlas",
    go: async (s) => { await openSample(s); await showPage(s, "view"); },
    // The atlas's top bar is drawn above the stage's backdrop canvas, and its
    // parts side by side keep apart: the statistics from the verification
    // pill, the digest from the full-screen button.
    check: `
      const bar = document.querySelector(".specimen-topbar");
      if (!bar) return ["no top bar on the atlas"];
      bar.scrollIntoView({ block: "center" });
      const parts = [...bar.querySelectorAll(".specimen-title, .specimen-stats, .specimen-verify, .specimen-sha, .specimen-fullscreen")];
      const name = (el) => el.className.split(" ")[0] || el.getAttribute("aria-label") || el.localName;
      const out = [];
      if (parts.length !== 5) out.push("the top bar holds " + parts.length + " of its 5 parts");
      // The backdrop lets the pointer through; for the hit test it must not.
      const backdrop = document.getElementById("specimenBackdropCanvas");
      const pointer = backdrop?.style.pointerEvents;
      if (backdrop) backdrop.style.pointerEvents = "auto";
      try {
        for (const part of parts) {
          const box = part.getBoundingClientRect();
          if (box.width < 1 || box.height < 1) { out.push(name(part) + " has no box"); continue; }
          const hit = document.elementFromPoint(box.left + Math.min(box.width / 2, 8), box.top + box.height / 2);
          if (!part.contains(hit)) out.push(name(part) + " is covered by " + (hit ? hit.id || hit.className || hit.localName : "nothing"));
        }
      } finally {
        if (backdrop) backdrop.style.pointerEvents = pointer;
      }
      for (let i = 0; i + 1 < parts.length; i++) {
        const p = parts[i].getBoundingClientRect();
        const q = parts[i + 1].getBoundingClientRect();
        const sameLine = Math.min(p.bottom, q.bottom) - Math.max(p.top, q.top) > 2;
        if (sameLine && q.left - p.right < 6) out.push(name(parts[i]) + " and " + name(parts[i + 1]) + " are " + Math.round(q.left - p.right) + "px apart");
      }
      // In full screen the stage fills the viewport; its parts keep off its edges.
      const stage = document.querySelector("[data-specimen-stage]");
      const toggle = stage.querySelector("[data-specimen-fullscreen]");
      toggle.click();
      try {
        if (!stage.classList.contains("is-fullscreen")) out.push("the full-screen button left the stage as it was");
        const edge = stage.getBoundingClientRect();
        for (const part of stage.querySelectorAll(".specimen-topbar > *, .specimen-stepper > button, .specimen-panel-col > *")) {
          const box = part.getBoundingClientRect();
          if (box.width === 0) continue;
          const left = box.left - edge.left;
          const right = edge.right - box.right;
          if (left < 8 || right < 8) out.push("in full screen " + name(part) + " is " + Math.round(Math.min(left, right)) + "px from the screen's edge");
        }
      } finally {
        toggle.click();
      }
      if (stage.classList.contains("is-fullscreen")) out.push("the full-screen button does not leave full screen");
      return out;`,
  },
  { name: "kernel", go: (s) => showPage(s, "kernel") },
  { name: "boundary", go: (s) => showPage(s, "boundary") },
  { name: "experience", go: (s) => showPage(s, "experience") },
  { name: "file", go: (s) => showPage(s, "file") },
  {
    name: "judgment",
    go: (s) => showPage(s, "overview"),
    // The shelf's action keeps its arrow on its line, the compact steps keep
    // their words on one line, and the selected question of the wide list
    // sits in the middle of its row.
    check: `
      // The boxes of the text itself: a grid item's own box can be taller.
      const rects = (el) => {
        const out = [];
        const walk = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
        for (let node = walk.nextNode(); node; node = walk.nextNode()) {
          const range = document.createRange();
          range.selectNodeContents(node);
          out.push(...[...range.getClientRects()].filter((box) => box.width > 0));
        }
        return out;
      };
      const lines = (el) => new Set(rects(el).map((box) => Math.round(box.top))).size;
      const out = [];
      const action = document.querySelector(".judgment-shelf-action");
      if (!action) out.push("no shelf action");
      else if (lines(action) > 1) out.push("the shelf action breaks over " + lines(action) + " lines");
      for (const word of document.querySelectorAll(".mobile-issue-step > span:first-child")) {
        if (word.checkVisibility() && lines(word) > 1) out.push(word.textContent + " breaks over " + lines(word) + " lines");
      }
      const row = document.querySelector('#problemIssueList .issue-button[aria-selected="true"]');
      if (row?.checkVisibility()) {
        const text = rects(row);
        const box = row.getBoundingClientRect();
        const above = Math.min(...text.map((each) => each.top)) - box.top;
        const below = box.bottom - Math.max(...text.map((each) => each.bottom));
        if (Math.abs(above - below) > 4) out.push("the selected question has " + Math.round(above) + "px above its text and " + Math.round(below) + "px below");
      }
      return out;`,
  },
  // The agent tools of the open document; the compact layout hides their
  // toolbar buttons, which stay wired.
  {
    name: "agent-connect",
    go: async (s) => {
      await openAgentTool(s, "data-open-agent-connect", "#agentConnectDialog");
      await click(s, '[data-agent-host="cursor"]');
      await s.execute(
        `const field = document.querySelector("#agentConnectPathInput");
         field.value = arguments[0];
         field.dispatchEvent(new Event("input", { bubbles: true }));`,
        [localSample],
      );
      await until(s, "an enabled preview button", `document.querySelector("[data-agent-preview]")?.disabled === false`);
      await click(s, "[data-agent-preview]");
      await until(s, "the configuration preview", `document.querySelectorAll("#agentConnectPreview pre").length === 2`);
      await expectFocusOnAControl(s, "#agentConnectDialog");
    },
  },
  {
    name: "health-check",
    go: async (s) => {
      await openAgentTool(s, "data-open-health-check", "#healthCheckDialog");
      await until(s, "the health report", `document.querySelector("[data-health-export]:not([disabled])")`);
      await expectFocusOnAControl(s, "#healthCheckDialog");
    },
  },
  {
    name: "visual-diff",
    go: async (s) => {
      await openAgentTool(s, "data-open-visual-diff", "#visualDiffDialog");
      await click(s, "[data-diff-pick]");
      await until(s, "a computed diff", `document.querySelector("[data-diff-copy]:not([disabled])")`);
      await expectFocusOnAControl(s, "#visualDiffDialog");
    },
  },
];

// A dialog that drew itself again keeps the focus on one of its controls:
// neither the dialog's frame (which would wear the ring) nor the page behind.
async function expectFocusOnAControl(session, dialog) {
  const focused = await session.execute(
    `const dialog = document.querySelector(arguments[0]);
     const active = document.activeElement;
     return active === dialog ? "the dialog itself" : dialog.contains(active) ? active.localName : "outside: " + active?.localName;`,
    [dialog],
  );
  assert.match(focused, /^(button|input|select|textarea|pre)$/, `${dialog}: the focus is on ${focused}`);
}

async function openAgentTool(session, attribute, dialog) {
  await session.execute(`
    for (const open of document.querySelectorAll("dialog[open]")) open.close();
    document.querySelector("[" + arguments[0] + "]").click();`, [attribute]);
  await until(session, dialog, `document.querySelector(${JSON.stringify(`${dialog}[open]`)})`);
}

const shots = [];

async function capture(session, name) {
  await settle(session);
  const png = Buffer.from(await session.screenshot(), "base64");
  writeFileSync(join(gallery, `${name}.png`), png);
  shots.push({ name, png });
}

const tests = [];
const test = (name, body) => tests.push({ name, body });

for (const size of ["wide", "compact"]) {
  for (const theme of ["light", "dark"]) {
    test(`every screen at the ${size} size in the ${theme} theme is named, drawn with real glyphs and passes axe`, async ({ session }) => {
      await setSize(session, size);
      await setLanguage(session, "en");
      await setTheme(session, theme);
      const problems = [];
      for (const screen of SCREENS) {
        try {
          await screen.go(session);
          await capture(session, `${size}-${theme}-${screen.name}`);
          for (const problem of await audit(session)) problems.push(`${screen.name}: ${problem}`);
          if (screen.check) for (const problem of await session.execute(screen.check)) problems.push(`${screen.name}: ${problem}`);
        } catch (error) {
          problems.push(`${screen.name}: ${error.message}`);
        }
      }
      await toWelcome(session);
      assert.deepEqual(problems, []);
    });
  }
}

// The view style cards of the settings dialog: every line of a card starts at
// the card's own padding, whatever the length of its texts.
const CARD_EDGES = `
  const out = [];
  for (const card of document.querySelectorAll("#settingsDialog .view-style-card")) {
    const inner = card.getBoundingClientRect().left + parseFloat(getComputedStyle(card).paddingLeft) + parseFloat(getComputedStyle(card).borderLeftWidth);
    for (const line of card.children) {
      const indent = line.getBoundingClientRect().left - inner;
      if (Math.abs(indent) > 1) out.push("a line of " + card.querySelector(".view-style-code").textContent + " is set in by " + Math.round(indent) + "px");
    }
  }
  return out;
`;

const CHINESE_SCREENS = ["welcome", "menu", "settings", "account", "hub-explorer", "atlas", "judgment", "agent-connect", "visual-diff"];

for (const theme of ["light", "dark"]) test(`the Chinese interface renders with the Simplified Chinese CJK face in the ${theme} theme`, async ({ session }) => {
  await setSize(session, "wide");
  await setTheme(session, theme);
  await setLanguage(session, "zh");
  const problems = [];
  try {
    for (const screen of SCREENS.filter((each) => CHINESE_SCREENS.includes(each.name))) {
      try {
        await screen.go(session);
        await capture(session, `wide-${theme}-zh-${screen.name}`);
        for (const problem of await audit(session)) problems.push(`${screen.name}: ${problem}`);
        if (screen.check) for (const problem of await session.execute(screen.check)) problems.push(`${screen.name}: ${problem}`);
        if (screen.name === "settings") for (const problem of await session.execute(CARD_EDGES)) problems.push(`settings: ${problem}`);
      } catch (error) {
        problems.push(`${screen.name}: ${error.message}`);
      }
    }
    // The visual diff, still open, compares the Chinese sample with the English
    // one: each change's badge stands apart from its marker, and each section
    // heading from what is above it.
    const gaps = await session.execute(`
      const out = [];
      for (const badge of document.querySelectorAll("#visualDiffDialog .diff-badge")) {
        const gap = badge.nextElementSibling.getBoundingClientRect().left - badge.getBoundingClientRect().right;
        if (gap < 4) out.push("badge touches its marker: " + badge.textContent + " (" + gap + "px)");
      }
      for (const heading of document.querySelectorAll("#visualDiffDialog section > h3")) {
        const above = heading.parentElement.previousElementSibling;
        const gap = heading.getBoundingClientRect().top - above.getBoundingClientRect().bottom;
        if (gap < 12) out.push("section heading close under the part above: " + heading.textContent + " (" + gap + "px)");
      }
      return out;`);
    for (const problem of gaps) problems.push(`visual-diff: ${problem}`);
  } finally {
    await toWelcome(session);
    await setLanguage(session, "en");
    await setTheme(session, "light");
  }
  assert.deepEqual(problems, []);
});

// A Chinese document read in the English interface: its Chinese takes the
// Simplified Chinese face named after the Latin one, not the Japanese forms
// of the system's fallback.
for (const theme of ["light", "dark"]) test(`a Chinese document in the English interface renders with the Simplified Chinese CJK face in the ${theme} theme`, async ({ session }) => {
  await setSize(session, "wide");
  await setTheme(session, theme);
  await setLanguage(session, "en");
  const problems = [];
  try {
    await toWelcome(session);
    await click(session, '[data-sample="velm-whitepaper"]');
    await until(session, "the Chinese document on screen", `document.querySelector('#tabList [role="tab"]') && document.querySelector("[data-reader-content]")`);
    for (const page of ["overview", "kernel"]) {
      await showPage(session, page);
      await capture(session, `wide-${theme}-en-zh-document-${page}`);
      const han = await session.execute(`return /[\\u4e00-\\u9fff]/u.test(document.querySelector("[data-reader-content]").innerText)`);
      if (!han) problems.push(`${page}: no Chinese text on the page`);
      for (const problem of await audit(session)) problems.push(`${page}: ${problem}`);
    }
  } finally {
    await toWelcome(session);
    await setTheme(session, "light");
  }
  assert.deepEqual(problems, []);
});

// What has the focus, and whether a focus ring is drawn around it.
const FOCUS = `
  const el = document.activeElement;
  if (!el || el === document.body) return null;
  const style = getComputedStyle(el);
  const ring = (style.outlineStyle !== "none" && parseFloat(style.outlineWidth) >= 2) || style.boxShadow !== "none";
  return { tag: el.tagName.toLowerCase(), id: el.id, text: (el.getAttribute("aria-label") || el.textContent || "").trim().slice(0, 60),
           sample: el.hasAttribute("data-sample"), ring, visible: el.checkVisibility() };
`;

test("the reader is usable with the keyboard alone", async ({ session }) => {
  await setSize(session, "wide");
  await setTheme(session, "light");
  await toWelcome(session);
  // The welcome page puts the focus on its heading. Shift+Tab walks back into
  // the toolbar, Tab from there forward through the welcome page; every stop
  // is shown and ringed.
  await session.execute(`document.getElementById("libraryTitle").focus();`);
  const check = (focus, how) => {
    assert.ok(focus, `${how} left the focus nowhere`);
    assert.ok(focus.visible, `${how} focused a hidden element: ${JSON.stringify(focus)}`);
    assert.ok(focus.ring, `no focus ring on ${JSON.stringify(focus)}`);
  };
  const back = [];
  for (let i = 0; i < 30; i++) {
    await session.chord(KEY.shiftTab);
    const focus = await session.execute(FOCUS);
    check(focus, `Shift+Tab ${i + 1}`);
    back.push(focus.id || focus.text);
    if (focus.id === "accountButton") break;
  }
  assert.equal(back.at(-1), "accountButton", `Shift+Tab never reached the account button: ${JSON.stringify(back)}`);

  const stops = [];
  for (let i = 0; i < 40; i++) {
    await session.keys([KEY.tab]);
    const focus = await session.execute(FOCUS);
    check(focus, `Tab ${i + 1}`);
    stops.push(focus);
    if (focus.sample) break;
  }
  assert.ok(stops.at(-1).sample, `Tab never reached a sample: ${JSON.stringify(stops.map((stop) => stop.id || stop.text))}`);

  // Enter opens the focused sample in a tab.
  await session.keys([KEY.enter]);
  await until(session, "the sample opened by Enter", `document.querySelector('#tabList [role="tab"]') && document.querySelector("[data-reader-content]")`);

  // The account menu opens from the keyboard, arrows move through it, Escape
  // closes it and gives the focus back to its button.
  await session.execute(`document.getElementById("accountButton").focus();`);
  await session.keys([KEY.down]);
  await until(session, "the open menu", `!document.getElementById("accountMenu").hidden`);
  const first = await session.execute(FOCUS);
  assert.equal(first.tag, "button");
  await session.keys([KEY.down]);
  const second = await session.execute(FOCUS);
  assert.notEqual(second.text, first.text);
  await session.keys([KEY.escape]);
  await until(session, "the closed menu", `document.getElementById("accountMenu").hidden`);
  assert.equal((await session.execute(FOCUS)).id, "accountButton");
  await toWelcome(session);
});

test("between the two sizes the toolbar shows named icons and fits without scrolling", async ({ session }) => {
  await setTheme(session, "light");
  await setLanguage(session, "en");
  await openSample(session);
  const problems = [];
  for (const width of [1100, 820]) {
    await session.setWindowRect({ width, height: 800 });
    await until(session, `a ${width}px viewport`, `innerWidth === ${width}`);
    await capture(session, `narrow-${width}-toolbar`);
    const bar = await session.execute(`
      const actions = document.querySelector(".reader-actions");
      const buttons = [...actions.querySelectorAll("button")].filter((el) => el.checkVisibility());
      return {
        overflow: actions.scrollWidth - actions.clientWidth,
        wordless: buttons.filter((el) => el.querySelector(".toolbar-icon")?.checkVisibility()).length,
        unnamed: buttons.filter((el) => (el.getAttribute("aria-label") || el.textContent).trim() === "").map((el) => el.id),
      };`);
    if (bar.overflow > 0) problems.push(`${width}px: the toolbar scrolls by ${bar.overflow}px`);
    if (bar.wordless < 5) problems.push(`${width}px: only ${bar.wordless} tool buttons show their icon`);
    if (bar.unnamed.length > 0) problems.push(`${width}px: unnamed ${bar.unnamed.join(", ")}`);
    for (const problem of await audit(session)) problems.push(`${width}px: ${problem}`);
  }
  await setSize(session, "wide");
  await toWelcome(session);
  assert.deepEqual(problems, []);
});

// How the compact lists and bottom sheets are laid out: rows of a choice list
// without list markers or link underlines, as wide as their list; in an open
// sheet nothing touches the sheet's edge and no two buttons touch.
const COMPACT_LAYOUT = `
  const problems = [];
  const shown = (el) => el.checkVisibility();
  const text = (el) => (el.getAttribute("aria-label") || el.textContent).trim().slice(0, 40);
  for (const list of document.querySelectorAll(".mobile-choice-list")) {
    if (!shown(list)) continue;
    if (getComputedStyle(list).listStyleType !== "none") problems.push("list markers on " + list.className);
    const width = list.getBoundingClientRect().width;
    for (const row of list.querySelectorAll(".mobile-directory-row")) {
      if (getComputedStyle(row).textDecorationLine !== "none") problems.push("underlined row: " + text(row));
      const own = row.getBoundingClientRect().width + (row.parentElement.querySelector(".mobile-tab-close")?.getBoundingClientRect().width ?? 0);
      if (own < width - 2) problems.push("row narrower than its list: " + text(row));
    }
  }
  const sheet = document.querySelector("#mobileReaderDialog[open]");
  if (sheet) {
    const edge = sheet.getBoundingClientRect();
    const parts = [...sheet.querySelectorAll("h2, h3, button, li")].filter(shown);
    for (const el of parts) {
      const box = el.getBoundingClientRect();
      if (box.left - edge.left < 8 || edge.right - box.right < 8) problems.push("touches the sheet's side: " + text(el));
    }
    // Rows of a list sit between hairlines; the other buttons keep a gap.
    const buttons = parts.filter((el) => el.tagName === "BUTTON" && !el.closest(".mobile-choice-list")).map((el) => [el, el.getBoundingClientRect()]);
    for (let i = 0; i < buttons.length; i++) {
      for (let j = i + 1; j < buttons.length; j++) {
        const [a, p] = buttons[i];
        const [b, q] = buttons[j];
        if (a.contains(b) || b.contains(a)) continue;
        const apartX = Math.max(q.left - p.right, p.left - q.right);
        const apartY = Math.max(q.top - p.bottom, p.top - q.bottom);
        if (apartX < 2 && apartY < 2) problems.push("buttons touch: " + text(a) + " / " + text(b));
      }
    }
  }
  return problems;
`;

test("the compact lists and sheets are laid out, in both themes", async ({ session }) => {
  await setSize(session, "compact");
  await setLanguage(session, "en");
  const problems = [];
  const look = async (name) => {
    await capture(session, name);
    for (const problem of await session.execute(COMPACT_LAYOUT)) problems.push(`${name}: ${problem}`);
  };
  const sheet = async (open, name) => {
    await session.execute(open);
    await until(session, `the ${name} sheet`, `document.querySelector("#mobileReaderDialog[open]")`);
    await look(name);
    await click(session, "[data-mobile-dismiss]");
    await until(session, `the ${name} sheet closed`, `!document.querySelector("#mobileReaderDialog[open]")`);
  };
  try {
    for (const theme of ["light", "dark"]) {
      await setTheme(session, theme);
      await openSample(session);
      // The sample opens on its view page; its back button leads to the asset root.
      await click(session, ".mobile-back-button");
      await until(session, "the compact asset root", `document.querySelector('[data-mobile-screen="assets"]')`);
      await look(`compact-${theme}-asset-root`);
      await click(session, '[data-mobile-root="issues"]');
      await until(session, "the compact question list", `document.querySelector("[data-mobile-question]")`);
      await look(`compact-${theme}-question-list`);
      await click(session, '[data-mobile-root="assets"]');
      await click(session, '[data-mobile-page="kernel"]');
      await until(session, "the compact kernel page", `document.querySelector('[data-mobile-screen="asset"]')`);
      await sheet(`document.querySelector("[data-mobile-page-switch]").click();`, `compact-${theme}-page-sheet`);
      await sheet(`document.getElementById("mobileReaderInfo").click();`, `compact-${theme}-actions-sheet`);
    }
  } finally {
    await toWelcome(session);
    await setSize(session, "wide");
  }
  assert.deepEqual(problems, []);
});

test("the gallery's contact sheet holds every picture", async () => {
  assert.ok(shots.length > 0, "no picture was taken");
  const images = shots.map((shot) => decodePng(shot.png));
  const sheet = contactSheet(images, { columns: 8, cell: 300 });
  writeFileSync(join(gallery, "contact-sheet.png"), encodePng(sheet));
  assert.equal(sheet.width, 8 * 300 + 9 * 12);
  console.log(`# gallery: ${shots.length} pictures and contact-sheet.png in ${gallery}`);
});

rmSync(gallery, { recursive: true, force: true });
mkdirSync(gallery, { recursive: true });
await runSuite(tests, {
  start: () => startReader(binary),
  setup: async ({ session }) => {
    await session.setTimeouts({ script: 60_000 });
    await until(session, "the mounted reader", `document.documentElement.dataset.boot === "mounted"`, 30_000);
  },
  cleanup: () => rmSync(work, { recursive: true, force: true }),
});
