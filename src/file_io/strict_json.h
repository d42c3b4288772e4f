#pragma once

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
};

// Parses exactly one JSON value (white space around it allowed, nothing else)
// and, unlike nlohmann's own parser, never silently keeps the last of two equal
// keys. Gives nothing on a syntax error, on invalid UTF-8 and, under
// `reject_text`, on a duplicate key anywhere.
std::optional<nlohmann::json> parse_strict_json(std::string_view text,
                                                DuplicateKeys duplicates = DuplicateKeys::reject_text);

} // namespace velm::file_io
