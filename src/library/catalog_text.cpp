/*
 * Cleans and checks the text that catalogs supply: display texts, language tags, slugs, file names
 * and digests. Display text is decoded from UTF-8 into scalar values, trimmed and filtered, then
 * encoded again, so limits count characters and not bytes. Trimming for language tags works on the
 * original bytes and returns a view of them. The slug, file name and digest checks compare plain
 * bytes against short ASCII sets and change nothing.
 */
#include "library/catalog_text.h"

#include <array>
#include <cstdint>
#include <vector>

namespace velm::library {

namespace {

// Decodes one UTF-8 scalar value at `pos`; nothing for a malformed sequence
// (then one byte is skipped).
std::optional<char32_t> decode(std::string_view text, std::size_t& pos)
{
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(pos);
    std::size_t length = 0;
    char32_t value = 0;
    if (lead < 0x80) {
        ++pos;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
    } else {
        ++pos;
        return std::nullopt;
    }
    // Checked before the following bytes are read, so a sequence cut off by the end of the text
    // does not read past it.
    if (pos + length > text.size()) {
        ++pos;
        return std::nullopt;
    }
    // Each following byte adds six bits: E4 BD A0 gives 0x4, then 0x13D, then 0x4F60. A byte of
    // another kind ends the attempt after skipping just the lead, so in E4 41 the "A" is still
    // decoded next.
    for (std::size_t i = 1; i < length; ++i) {
        unsigned char next = byte(pos + i);
        if ((next & 0xC0) != 0x80) {
            ++pos;
            return std::nullopt;
        }
        value = (value << 6) | (next & 0x3F);
    }
    // Indexed by sequence length, the smallest value that needs that many bytes. C0 80 decodes to
    // 0, below 0x80, and is refused as overlong; surrogates and values above 0x10FFFF are refused
    // too.
    static constexpr std::array<char32_t, 5> minimum{0, 0, 0x80, 0x800, 0x10000};
    if (value < minimum[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        ++pos;
        return std::nullopt;
    }
    pos += length;
    return value;
}

// The reverse of decode, which has already ruled out surrogates and values that are too large;
// nothing is checked here. U+4F60 becomes E4 BD A0.
void encode(char32_t value, std::string& out)
{
    if (value < 0x80) {
        out.push_back(static_cast<char>(value));
    } else if (value < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (value >> 6)));
        out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
    } else if (value < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (value >> 12)));
        out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (value >> 18)));
        out.push_back(static_cast<char>(0x80 | ((value >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
    }
}

// The White_Space property of Unicode.
bool is_unicode_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Overlaps with white space at tab, the line breaks and U+0085. Inside a text these are removed
// without a space in their place, so a tab between "a" and "b" gives "ab".
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

std::vector<char32_t> decode_all(std::string_view text)
{
    std::vector<char32_t> chars;
    std::size_t pos = 0;
    // Ends because decode moves `pos` on by at least one byte, even for malformed input.
    while (pos < text.size()) {
        if (auto c = decode(text, pos))
            chars.push_back(*c);
    }
    return chars;
}

} // namespace

// The result points into the caller's text and lives no longer than it. A malformed byte at either
// end stops the trimming there and is kept.
std::string_view trim_space(std::string_view text)
{
    // Only whole scalar values are trimmed, so walk from both ends by decoding.
    auto chars_begin = std::size_t{0};
    while (chars_begin < text.size()) {
        std::size_t next = chars_begin;
        auto c = decode(text, next);
        if (!c || !is_unicode_space(*c))
            break;
        chars_begin = next;
    }
    std::size_t end = text.size();
    while (end > chars_begin) {
        // Find the start of the last scalar value.
        std::size_t start = end - 1;
        // Steps back over continuation bytes to the lead byte. For "a" followed by E3 80 80
        // (U+3000), `start` goes from 3 to 1 and the end then moves to 1.
        while (start > chars_begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        std::size_t pos = start;
        auto c = decode(text, pos);
        // The decoded character must reach exactly to `end`. With a space followed by a stray 80
        // byte, decoding stops one byte short, so the space is not taken for the last character.
        if (!c || pos != end || !is_unicode_space(*c))
            break;
        end = start;
    }
    return text.substr(chars_begin, end - chars_begin);
}

std::string clean_text(std::optional<std::string_view> text, std::size_t max_chars)
{
    if (!text)
        return {};
    auto chars = decode_all(*text);
    std::size_t first = 0;
    std::size_t last = chars.size();
    while (first < last && is_unicode_space(chars[first]))
        ++first;
    while (last > first && is_unicode_space(chars[last - 1]))
        --last;
    std::string out;
    std::size_t kept = 0;
    // Removed control characters do not count towards `max_chars`. Trimming is already done, so a
    // limit that falls just after an inner space leaves that space at the end: "ab cd" with 3
    // gives "ab ".
    for (std::size_t i = first; i < last && kept < max_chars; ++i) {
        if (is_control(chars[i]))
            continue;
        encode(chars[i], out);
        ++kept;
    }
    return out;
}

std::expected<std::string, std::string> normalize_edition_lang(std::string_view text)
{
    auto lang = trim_space(text);
    // The comparison is exact, so spellings outside these lists, such as "En" or "ZH", are
    // refused.
    if (lang == "zh" || lang == "zh-CN" || lang == "zh-cn")
        return std::string("zh-CN");
    if (lang == "en" || lang == "EN" || lang == "en-US" || lang == "en-GB")
        return std::string("en");
    return std::unexpected(std::string("reader.library.edition-invalid"));
}

bool valid_library_slug(std::string_view slug)
{
    // The empty test must come first, because front() on an empty view is undefined.
    if (slug.empty() || slug.size() > 80)
        return false;
    auto lower_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    if (!lower_or_digit(slug.front()))
        return false;
    for (char c : slug) {
        if (!lower_or_digit(c) && c != '-')
            return false;
    }
    return true;
}

bool valid_library_file_name(std::string_view name)
{
    // Six bytes is one character plus ".velm", as in "a.velm".
    if (name.size() < 6 || name.size() > 120 || !name.ends_with(".velm") || name.front() == '.')
        return false;
    if (name.find("..") != std::string_view::npos)
        return false;
    // No slash is in the set, so an accepted name cannot lead into another folder.
    for (char c : name) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                  c == '-';
        if (!ok)
            return false;
    }
    return true;
}

// Upper case is refused, which leaves one spelling per digest and lets digests be compared as
// plain strings.
bool is_lower_hex_digest(std::string_view text)
{
    if (text.size() != 64)
        return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

} // namespace velm::library
