#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Small UTF-8 helpers for the bookshelf and sample records, which count and
// trim text by Unicode characters rather than by bytes.
namespace velm::file_io::text {

// True when `s` is well-formed UTF-8 (no overlongs, surrogates or values above U+10FFFF).
bool is_utf8(std::string_view s);

// `s` with every ill-formed sequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view s);

// Number of characters (code points) in well-formed UTF-8 text.
std::size_t char_count(std::string_view s);

// The first `n` characters of well-formed UTF-8 text.
std::string_view first_chars(std::string_view s, std::size_t n);

// `s` without leading and trailing white space (the Unicode White_Space set).
std::string_view trim(std::string_view s);

// True for the control characters U+0000-U+001F and U+007F-U+009F.
bool is_control(char32_t c);

// `s` without its control characters.
std::string strip_controls(std::string_view s);

// True when `c` is an ASCII letter.
inline bool is_ascii_alpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// ASCII case-insensitive suffix test.
bool ends_with_ascii_ci(std::string_view s, std::string_view suffix);

} // namespace velm::file_io::text
