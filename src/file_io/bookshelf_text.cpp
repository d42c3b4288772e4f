/*
 * Checks, repairs, counts, cuts and trims UTF-8 text without locale or library support. One strict
 * decoder serves the functions that must judge a character, while counting and cutting only look
 * for bytes that start one and so rely on well-formed input. Text of unknown origin should
 * therefore pass through the lossy conversion first. Trimming and cutting return views into the
 * caller's text, which must outlive them.
 */
#include "file_io/bookshelf_text.h"

namespace velm::file_io::text {

namespace {

// Decodes one character at `pos`; returns its length, or 0 when the bytes
// there are not a well-formed sequence.
std::size_t decode(std::string_view s, std::size_t pos, char32_t& out)
{
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char b0 = byte(pos);
    if (b0 < 0x80) {
        out = b0;
        return 1;
    }
    // `min` is the smallest value that needs this length. For E2 82 AC, `cp` goes from 0x02 to
    // 0x82 to 0x20AC, which is above 0x800 and accepted; C0 80 gives 0, below 0x80, and is refused
    // as overlong.
    std::size_t len;
    char32_t cp;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (pos + len > s.size())
        return 0;
    for (std::size_t i = 1; i < len; ++i) {
        unsigned char b = byte(pos + i);
        if ((b & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    out = cp;
    return len;
}

bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

} // namespace

bool is_utf8(std::string_view s)
{
    char32_t c;
    for (std::size_t pos = 0; pos < s.size();) {
        std::size_t n = decode(s, pos, c);
        if (n == 0)
            return false;
        pos += n;
    }
    return true;
}

std::string to_utf8_lossy(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    char32_t c;
    for (std::size_t pos = 0; pos < s.size();) {
        std::size_t n = decode(s, pos, c);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // Only one byte is skipped, so decoding resumes at the very next byte. A cut-off E2 82
            // at the end therefore gives two replacement characters.
            ++pos;
        } else {
            out.append(s.substr(pos, n));
            pos += n;
        }
    }
    return out;
}

std::size_t char_count(std::string_view s)
{
    std::size_t count = 0;
    // Continuation bytes have the form 10xxxxxx; each other byte starts a character, so the five
    // bytes of "a€b" count as 3.
    for (unsigned char b : s)
        count += (b & 0xC0) != 0x80;
    return count;
}

std::string_view first_chars(std::string_view s, std::size_t n)
{
    std::size_t seen = 0;
    for (std::size_t pos = 0; pos < s.size(); ++pos) {
        if ((static_cast<unsigned char>(s[pos]) & 0xC0) != 0x80) {
            // The cut falls on the first byte of character n + 1, so no character is split: two
            // characters of "a€b" are its first 4 bytes.
            if (seen == n)
                return s.substr(0, pos);
            ++seen;
        }
    }
    return s;
}

std::string_view trim(std::string_view s)
{
    std::size_t begin = 0;
    char32_t c;
    while (begin < s.size()) {
        std::size_t n = decode(s, begin, c);
        if (n == 0 || !is_white_space(c))
            break;
        begin += n;
    }
    std::size_t end = s.size();
    while (end > begin) {
        // Step back to the start of the last character.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
            --start;
        std::size_t n = decode(s, start, c);
        // The decoded character must end exactly at `end`. Otherwise, in a text ending in a space
        // and a stray 0x80, the space would be taken for the last character and the stray byte cut
        // off with it.
        if (n == 0 || start + n != end || !is_white_space(c))
            break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

bool is_control(char32_t c)
{
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

std::string strip_controls(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    char32_t c;
    for (std::size_t pos = 0; pos < s.size();) {
        std::size_t n = decode(s, pos, c);
        // An ill-formed byte is treated as a character that is not a control, so it is copied
        // unchanged.
        if (n == 0)
            n = 1, c = 0xFFFD;
        if (!is_control(c))
            out.append(s.substr(pos, n));
        pos += n;
    }
    return out;
}

bool ends_with_ascii_ci(std::string_view s, std::string_view suffix)
{
    if (s.size() < suffix.size())
        return false;
    auto tail = s.substr(s.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        // Only A to Z are folded, on both sides; other bytes must match exactly.
        auto lower = [](char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch; };
        if (lower(tail[i]) != lower(suffix[i]))
            return false;
    }
    return true;
}

} // namespace velm::file_io::text
