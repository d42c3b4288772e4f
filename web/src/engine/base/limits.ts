// Size and shape limits that every reader of outside data in the engine applies.

/** Deepest nesting of arrays and objects (the top value is level 0). */
const MAX_DEPTH = 64;
/** Largest JSON text in UTF-8 bytes, and largest CBOR payload. */
const MAX_PAYLOAD_BYTES = 8_388_608;
/** Largest total JSON size of a value graph that is copied, checked or frozen. */
const MAX_GRAPH_BYTES = 268_435_456;
/** Longest string, in UTF-8 bytes. */
const MAX_STRING_BYTES = 1_048_576;
/** Most elements in one array, and most pairs in one CBOR map. */
const MAX_ARRAY_LENGTH = 10_000;
/** Longest identifier, in UTF-8 bytes. */
const MAX_IDENTIFIER_BYTES = 256;
/** Longest container entry name, in UTF-8 bytes. */
const MAX_ENTRY_NAME_BYTES = 4_096;
/** Largest safe integer, the ceiling of `uint`. */
const MAX_UINT = Number.MAX_SAFE_INTEGER;

export {
  MAX_DEPTH,
  MAX_PAYLOAD_BYTES,
  MAX_GRAPH_BYTES,
  MAX_STRING_BYTES,
  MAX_ARRAY_LENGTH,
  MAX_IDENTIFIER_BYTES,
  MAX_ENTRY_NAME_BYTES,
  MAX_UINT,
};
