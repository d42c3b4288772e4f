// The atlas's canvas text in the interface's own faces. A canvas font names
// families, not CSS variables, so the page's --font-ui and --font-mono are
// read from the document's root, where the interface language sets them. A
// generic family would send Chinese text to the system fallback, whose forms
// are the Japanese ones, and English to a face with em-wide quotes.

type Face = "ui" | "mono";

const GENERIC: Readonly<Record<Face, string>> = { ui: "sans-serif", mono: "monospace" };
const PROPERTY: Readonly<Record<Face, string>> = { ui: "--font-ui", mono: "--font-mono" };

/** The stacks last read, for the root's language they were read under. */
let known: { lang: string; ui: string; mono: string } | null = null;

function stack(face: Face): string {
  const root = globalThis.document?.documentElement;
  if (root === undefined || root === null) return GENERIC[face];
  if (known === null || known.lang !== root.lang) {
    const style = getComputedStyle(root);
    const ui = style.getPropertyValue(PROPERTY.ui).trim();
    const mono = style.getPropertyValue(PROPERTY.mono).trim();
    // Before the style sheet applies there is nothing to keep: ask again next time.
    if (ui === "" || mono === "") return GENERIC[face];
    known = { lang: root.lang, ui, mono };
  }
  return known[face];
}

/** A canvas font of `size` (with an optional weight) in the interface's face. */
function canvasFont(size: string, face: Face = "ui", weight = ""): string {
  return `${weight === "" ? "" : `${weight} `}${size} ${stack(face)}`;
}

export { canvasFont };
