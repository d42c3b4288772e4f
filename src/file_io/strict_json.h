#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velm::file_io {

// What a strict reader does with an object that names one key twice.
enum class DuplicateKeys {
    // The whole text is refused, as if it were a syntax error.
    reject_text,
    // Only the offending object is spoilt: it becomes a discarded value
    // (`is_discarded()`), so a caller that walks a list of records skips that
    // record and keeps its neighbours. A spoilt top-level value is returned as
    // discarded too.
    discard_object,
    // The later of two equal keys wins, as in nlohmann's own parser. For
    // documents whose old readers behaved that way.
    keep_last,
};

// Containers may nest this deep and no deeper. Nothing we read comes close;
// the bound keeps every later walk over the value (copies, comparisons,
// serialisation, all recursive in nlohmann) far from the end of a thread's stack.
inline constexpr std::size_t max_json_nesting = 128;

// Parses exactly one JSON value (white space around it allowed, nothing else)
// and, unlike nlohmann's own parser, never silently keeps the last of two equal
// keys unless asked to. Gives nothing on a syntax error, on invalid UTF-8, on
// containers nested deeper than `max_json_nesting` and, under `reject_text`, on
// a duplicate key anywhere.
std::optional<nlohmann::json> parse_strict_json(std::string_view text,
                                                DuplicateKeys duplicates = DuplicateKeys::reject_text);

} // namespace velm::file_io
