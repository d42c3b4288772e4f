/*
 * Checks and normalises what a user types for an account: email addresses, passwords, six-digit
 * codes and mainland phone numbers. The text checks and trimming walk the input through one strict
 * UTF-8 decoder, so malformed bytes fail the check instead of being skipped. The validators do not
 * trim, so surrounding white space makes an email or code fail, while the two normalisers trim
 * first and return an owned string.
 */
#include "account/service_client_checks.h"

namespace velm::account::client_checks {

namespace {

// Decodes the code point at `i`; nullopt on malformed UTF-8.
std::optional<char32_t> decode(std::string_view text, std::size_t& i)
{
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 4;
    // The last continuation byte sits at i + extra and must lie inside the text: a two-byte lead
    // at index 4 of a 5-byte text gives 4 + 1 >= 5 and is refused.
    if (extra == 4 || (extra > 0 && i + extra >= text.size()))
        return std::nullopt;
    char32_t code = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k <= extra; ++k) {
        auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80)
            return std::nullopt;
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        code = (code << 6) | (next & 0x3F);
    }
    // Smallest code point for each length, indexed by `extra`. It refuses overlong forms: C0 AF
    // decodes to 0x2F, below 0x80.
    static constexpr char32_t minimum[] = {0, 0x80, 0x800, 0x10000};
    if (code < minimum[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return std::nullopt;
    // The index moves only on success, so a caller's loop must stop on nullopt or it would spin on
    // the same byte.
    i += extra + 1;
    return code;
}

bool control(char32_t c)
{
    // Covers tab, line breaks, DEL and U+0080 to U+009F, but not U+00A0, which counts as a space
    // only.
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

bool space(char32_t c)
{
    return c == 0x20 || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Counts code points; nullopt when malformed or a control character appears.
std::optional<std::size_t> count_without_controls(std::string_view text)
{
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++count) {
        auto code = decode(text, i);
        if (!code || control(*code))
            return std::nullopt;
    }
    return count;
}

} // namespace

std::string_view trim(std::string_view text)
{
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t i = start;
        auto code = decode(text, i);
        if (!code || !space(*code))
            break;
        start = i;
    }
    text.remove_prefix(start);
    // Walk forward and remember where the last non-space character ended.
    std::size_t end = 0;
    for (std::size_t i = 0; i < text.size();) {
        auto code = decode(text, i);
        // The leading white space is already gone here; the tail stays as it was.
        if (!code)
            return text; // malformed: leave it for the checks to refuse
        if (!space(*code))
            end = i;
    }
    return text.substr(0, end);
}

bool valid_text(std::string_view text, std::size_t max_bytes)
{
    if (text.empty() || text.size() > max_bytes)
        return false;
    for (std::size_t i = 0; i < text.size();) {
        auto code = decode(text, i);
        if (!code || control(*code) || space(*code))
            return false;
    }
    return true;
}

bool valid_email(std::string_view text)
{
    if (text.size() < 3 || text.size() > 320 || !valid_text(text, 320))
        return false;
    std::size_t at = text.find('@');
    if (at == std::string_view::npos || at == 0)
        return false;
    std::string_view domain = text.substr(at + 1);
    // The domain is not empty, so `text.back()` is its last character.
    return !domain.empty() && domain.find('@') == std::string_view::npos && domain.find('.') != std::string_view::npos
        && domain.front() != '.' && text.back() != '.';
}

bool valid_password(std::string_view text)
{
    if (text.size() > 72)
        return false;
    auto count = count_without_controls(text);
    // The limits count code points, while the 72 above counts bytes: 24 three-byte characters just
    // fit, 25 do not. Spaces are allowed.
    return count && *count >= 8 && *count <= 32;
}

bool valid_sign_in_password(std::string_view text)
{
    return !text.empty() && text.size() <= 128 && count_without_controls(text).has_value();
}

bool valid_code(std::string_view text)
{
    if (text.size() != 6)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

std::optional<std::string> normalize_cn_phone(std::string_view text)
{
    std::string_view trimmed = trim(text);
    std::string compact;
    for (std::size_t i = 0; i < trimmed.size(); ++i) {
        if (trimmed[i] == ' ' || trimmed[i] == '-')
            continue;
        if (trimmed.substr(i).starts_with("\xC2\xA0")) {
            // The no-break space takes two bytes; this skips the first and the loop's own step the
            // second.
            ++i;
            continue;
        }
        compact += trimmed[i];
    }
    std::string_view number = compact;
    // The bare prefixes are cut only at the exact total length, 4 + 11 = 15 or 2 + 11 = 13. "+86"
    // needs no such test, as the length check below covers it.
    if (number.starts_with("+86"))
        number.remove_prefix(3);
    else if (number.size() == 15 && number.starts_with("0086"))
        number.remove_prefix(4);
    else if (number.size() == 13 && number.starts_with("86") && number[2] == '1')
        number.remove_prefix(2);
    if (number.size() != 11 || number[0] != '1' || number[1] < '3' || number[1] > '9')
        return std::nullopt;
    for (char c : number)
        if (c < '0' || c > '9')
            return std::nullopt;
    // `number` views the local `compact`, so the result must be a copy.
    return std::string(number);
}

std::optional<std::string> normalize_login_identifier(bool domestic, std::string_view text, std::string_view& fault)
{
    std::string_view trimmed = trim(text);
    if (domestic) {
        // `fault` is written only on failure; on success the caller's value stays untouched.
        if (auto phone = normalize_cn_phone(trimmed))
            return phone;
        if (valid_email(trimmed))
            return std::string(trimmed);
        fault = reason::identifier_invalid;
        return std::nullopt;
    }
    if (valid_email(trimmed))
        return std::string(trimmed);
    fault = reason::email_invalid;
    return std::nullopt;
}

} // namespace velm::account::client_checks
