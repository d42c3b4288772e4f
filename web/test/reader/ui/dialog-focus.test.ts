// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { redrawKeepingFocus } from "../../../src/reader/ui/dialog-focus";

const BODY =
  '<header><button type="button" data-close>×</button></header>' +
  '<input id="search" value="">' +
  '<button type="button" data-filter="all">All</button><button type="button" data-filter="kept">Kept</button>' +
  '<button type="button" data-gone>Gone</button>';

function dialogWith(markup: string) {
  document.body.innerHTML = `<button id="outside">Outside</button><dialog tabindex="-1">${markup}</dialog>`;
  return document.querySelector("dialog") as HTMLDialogElement;
}

describe("redrawKeepingFocus", () => {
  it.each([
    ["a control named by its data attribute and value", '[data-filter="kept"]', "button[data-filter='kept']"],
    ["a control named by its id", "#search", "#search"],
    ["a control the new body no longer has: the first control", "[data-gone]", "[data-close]"],
    ["the dialog itself: the first control", "dialog", "[data-close]"],
  ])("gives the focus back after a redraw from %s", (_name, focused, expected) => {
    const dialog = dialogWith(BODY);
    document.querySelector<HTMLElement>(focused)?.focus();
    const before = document.activeElement;
    redrawKeepingFocus(dialog, BODY.replace("<button type=\"button\" data-gone>Gone</button>", ""));
    expect(document.activeElement).not.toBe(before);
    expect(document.activeElement).toBe(dialog.querySelector(expected));
  });

  it("skips a disabled control and leaves a focus outside the dialog where it is", () => {
    const dialog = dialogWith(BODY);
    dialog.querySelector<HTMLElement>("[data-close]")?.focus();
    redrawKeepingFocus(dialog, '<button type="button" data-close disabled>×</button><button type="button" data-next>Next</button>');
    expect(document.activeElement).toBe(dialog.querySelector("[data-next]"));

    document.querySelector<HTMLElement>("#outside")?.focus();
    redrawKeepingFocus(dialog, BODY);
    expect(document.activeElement).toBe(document.querySelector("#outside"));
  });
});
