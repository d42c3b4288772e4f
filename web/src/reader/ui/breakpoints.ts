// Media queries that the script shares with the style sheets. The compact
// query must stay identical to the one in styles.css and mobile-reader.css.

const COMPACT_MEDIA_QUERY = "(max-width: 760px), (pointer: coarse) and (max-width: 1024px) and (max-height: 600px)";
const QUESTION_PAGE_MEDIA_QUERY = "(min-width: 761px)";
const REDUCED_MOTION_MEDIA_QUERY = "(prefers-reduced-motion: reduce)";
const DARK_SCHEME_MEDIA_QUERY = "(prefers-color-scheme: dark)";

export { COMPACT_MEDIA_QUERY, QUESTION_PAGE_MEDIA_QUERY, REDUCED_MOTION_MEDIA_QUERY, DARK_SCHEME_MEDIA_QUERY };
