// Parses view markup into a detached fragment so tests can query it.
import { updateSettings } from "../../src/reader/settings/settings";

function parse(html: string): HTMLElement {
  const host = document.createElement("div");
  host.innerHTML = html;
  return host;
}

function texts(root: ParentNode, selector: string): string[] {
  return [...root.querySelectorAll(selector)].map((el) => (el.textContent ?? "").trim());
}

function useLanguage(language: "zh" | "en"): void {
  updateSettings({ language });
}

const HOSTILE = `<script>alert(1)</script>"'><img src=x onerror=alert(2)>&`;

/** True when markup built around hostile text produced no live element or attribute from it. */
function isInert(root: HTMLElement): boolean {
  const attrs = [...root.querySelectorAll("*")].flatMap((el) => [...el.attributes].map((a) => a.name));
  return root.querySelector("script, img") === null && !attrs.includes("onerror");
}

export { parse, texts, useLanguage, HOSTILE, isInert };
