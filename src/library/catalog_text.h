#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace velm::library {

inline constexpr std::string_view catalog_schema = "velm.library.catalog/2.0.0";

// Unicode white space trimmed at both ends, control characters (U+0000-U+001F,
// U+007F-U+009F) removed, then at most `max_chars` scalar values kept. Bytes
// that are not UTF-8 are dropped. Absent text gives the empty text.
std::string clean_text(std::optional<std::string_view> text, std::size_t max_chars);

// "zh", "zh-CN", "zh-cn" -> "zh-CN"; "en", "EN", "en-US", "en-GB" -> "en"
// (after trimming); anything else is "reader.library.edition-invalid".
std::expected<std::string, std::string> normalize_edition_lang(std::string_view text);

// At most 80 bytes of a-z, 0-9 and "-", the first a letter or digit.
bool valid_library_slug(std::string_view slug);

// A plain "<name>.velm" file name of 6 to 120 bytes from A-Z a-z 0-9 . _ -,
// not starting with "." and without "..".
bool valid_library_file_name(std::string_view name);

// Trims the ASCII white space the JSON grammar and URLs care about, plus the
// other Unicode white space characters.
std::string_view trim_space(std::string_view text);

// Exactly 64 characters of 0-9 and a-f.
bool is_lower_hex_digest(std::string_view text);

} // namespace velm::library
