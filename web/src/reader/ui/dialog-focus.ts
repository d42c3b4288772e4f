// Dialogs that draw their whole body again on every change lose the control
// that had the focus with the old markup, and the focus falls back to the
// dialog itself, which then wears the focus ring around its whole frame.
// `redrawKeepingFocus` writes the new body and gives the focus back to the
// control that stands in the same place.

/** A selector for the same control in the next markup: its id, else its first data attribute. */
function controlKey(element: Element): string | null {
  const quote = (value: string): string => `"${value.replace(/["\\]/g, "\\$&")}"`;
  if (element.id !== "") return `[id=${quote(element.id)}]`;
  const data = [...element.attributes].find((attribute) => attribute.name.startsWith("data-"));
  return data === undefined ? null : `${element.localName}[${data.name}=${quote(data.value)}]`;
}

/**
 * Replaces the body of `dialog` with `markup`. When the dialog or a control
 * inside it had the focus, the control of the new markup with the same id (or
 * the same first data attribute and value) gets it, without scrolling; when
 * there is none, or the dialog itself had it, the first enabled control does.
 */
function redrawKeepingFocus(dialog: HTMLElement, markup: string): void {
  const active = dialog.ownerDocument.activeElement;
  const inside = active !== null && dialog.contains(active);
  const key = inside && active !== dialog ? controlKey(active) : null;
  dialog.innerHTML = markup;
  if (!inside) return;
  const same = key === null ? null : dialog.querySelector<HTMLElement>(key);
  const target =
    same !== null && !(same as HTMLButtonElement).disabled
      ? same
      : dialog.querySelector<HTMLElement>("button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex='-1'])");
  target?.focus({ preventScroll: true });
}

export { redrawKeepingFocus };
