// The concept search of the kernel page: the field filters the page's entries
// by their text, a status line counts what is shown, and a clear button shows
// while the field holds text. Input typed through an input method is applied
// when the composition ends.

type Translate = (source: string, values?: Readonly<Record<string, unknown>>) => string;

function bindConceptSearch(root: ParentNode, t: Translate, signal: AbortSignal): void {
  const field = root.querySelector<HTMLInputElement>("[data-concept-search]");
  if (field === null) return;
  const clear = root.querySelector<HTMLElement>("[data-clear-concept-search]");
  const status = root.querySelector<HTMLElement>("[data-concept-search-status]");
  let composing = false;

  function apply(): void {
    const query = field?.value.trim().toLowerCase() ?? "";
    const entries = [...root.querySelectorAll<HTMLElement>("[data-filter-entry]")];
    let shown = 0;
    for (const entry of entries) {
      const visible = query === "" || (entry.textContent ?? "").toLowerCase().includes(query);
      entry.hidden = !visible;
      if (visible) shown += 1;
    }
    if (status !== null) status.textContent = t("显示 {shown} / {total} 个条目", { shown, total: entries.length });
    if (clear !== null) clear.hidden = (field?.value ?? "") === "";
  }

  function reset(): void {
    if (field === null) return;
    field.value = "";
    apply();
  }

  field.addEventListener("compositionstart", () => (composing = true), { signal });
  field.addEventListener(
    "compositionend",
    () => {
      composing = false;
      apply();
    },
    { signal },
  );
  field.addEventListener(
    "input",
    (event) => {
      if (composing || (event as InputEvent).isComposing === true) return;
      apply();
    },
    { signal },
  );
  field.addEventListener(
    "keydown",
    (event) => {
      if (event.key !== "Escape" || event.isComposing) return;
      event.preventDefault();
      reset();
    },
    { signal },
  );
  clear?.addEventListener(
    "click",
    () => {
      reset();
      field.focus({ preventScroll: true });
    },
    { signal },
  );
  apply();
}

export { bindConceptSearch };
