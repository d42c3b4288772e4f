/*
 * Decides whether a fetched profile document may set the region and language.
 * service_profile_from_text bounds and parses the body, then hands the JSON to service_profile,
 * which checks the exact set of members, the identity strings, the region, the language with the
 * issuer, and last the validity window against the caller's clock. The order matters: the issuer
 * can be judged only once the region is known. Refusals at every step carry the same fault, so a
 * caller can't tell which check failed.
 */
#include "account/service_profile.h"

#include <array>
#include <limits>
#include <set>
#include <string>

namespace velm::account {

namespace {

// The longest span allowed between issue and expiry: 300,000 ms is five minutes.
constexpr std::uint64_t max_window_ms = 300'000;
// How far ahead of the local clock an issue time may lie. Expiry gets no such allowance.
constexpr std::uint64_t clock_allowance_ms = 30'000;

bool leap(unsigned year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// `month` must be 1 to 12, because it indexes the table unchecked. utc_millis tests the month
// before it calls this.
unsigned month_length(unsigned year, unsigned month)
{
    static constexpr std::array<unsigned, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap(year) ? 29 : days[month - 1];
}

// The caller guarantees that `at + count` lies within `text`. Nine digits are the longest run
// asked for, and 999,999,999 still fits in 32 bits.
std::optional<unsigned> digits(std::string_view text, std::size_t at, std::size_t count)
{
    unsigned value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return value;
}

// Days from 1970-01-01 to the given civil date.
std::uint64_t days_since_epoch(unsigned year, unsigned month, unsigned day)
{
    std::uint64_t days = 0;
    for (unsigned y = 1970; y < year; ++y)
        days += leap(y) ? 366 : 365;
    for (unsigned m = 1; m < month; ++m)
        days += month_length(year, m);
    // The day counts from 1, hence the subtraction: 1970-03-01 gives 31 + 28 + 1 - 1 = 59.
    return days + day - 1;
}

// The https origin with a lower-case host of letters, digits, dots and dashes,
// and an optional port: the only form the compiled-in origins take.
bool canonical_https_origin(std::string_view text)
{
    constexpr std::string_view scheme = "https://";
    if (!text.starts_with(scheme))
        return false;
    std::string_view rest = text.substr(scheme.size());
    std::size_t colon = rest.find(':');
    std::string_view host = rest.substr(0, colon);
    // An absent colon leaves the whole rest as the host. User info, a path or a query then fails
    // in one of the two character loops, since neither admits '@', '/' or '?'.
    if (host.empty() || host.front() == '.' || host.back() == '.')
        return false;
    for (char c : host)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-'))
            return false;
    if (colon == std::string_view::npos)
        return true;
    std::string_view port = rest.substr(colon + 1);
    // The default port and leading zeros are refused so that an origin has one spelling. The limit
    // of five digits also keeps std::stoul below from overflowing.
    if (port.empty() || port.size() > 5 || port.front() == '0' || port == "443")
        return false;
    for (char c : port)
        if (c < '0' || c > '9')
            return false;
    return std::stoul(std::string(port)) <= 65535;
}

// Gives null both for an absent member and for one that isn't a string. The pointer refers into
// `object` and is valid only as long as that value stays in place.
const std::string* string_member(const nlohmann::json& object, const char* key)
{
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

} // namespace

std::optional<std::uint64_t> utc_millis(std::string_view text)
{
    // The shortest form, without a fraction, has 20 characters; a point and nine digits make 30.
    // This check must come first, as the fixed positions below are read without further bounds
    // checks.
    if (text.size() < 20 || text.size() > 30 || text.back() != 'Z')
        return std::nullopt;
    if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':')
        return std::nullopt;
    auto year = digits(text, 0, 4);
    auto month = digits(text, 5, 2);
    auto day = digits(text, 8, 2);
    auto hour = digits(text, 11, 2);
    auto minute = digits(text, 14, 2);
    auto second = digits(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second)
        return std::nullopt;
    std::uint64_t fraction_ms = 0;
    if (text.size() > 20) {
        // ".", one to nine digits, "Z".
        std::size_t count = text.size() - 21;
        if (text[19] != '.' || count < 1 || count > 9 || !digits(text, 20, count))
            return std::nullopt;
        // Digits past the third are cut, not rounded, and short fractions are padded on the right:
        // ".5" becomes "500", and ".1239" becomes 123 ms.
        std::string first3(text.substr(20, std::min<std::size_t>(count, 3)));
        first3.resize(3, '0');
        fraction_ms = std::stoul(first3);
    }
    // The month range is tested before month_length uses it, and the year before days_since_epoch
    // counts from 1970. A leap second, written as 60, is refused.
    if (*year < 1970 || *month < 1 || *month > 12 || *day < 1 || *day > month_length(*year, *month) || *hour > 23
        || *minute > 59 || *second > 59)
        return std::nullopt;
    std::uint64_t seconds = days_since_epoch(*year, *month, *day) * 86'400 + *hour * 3600ULL + *minute * 60ULL + *second;
    return seconds * 1000 + fraction_ms;
}

bool issuer_allowed(Region region, std::string_view issuer)
{
    if (issuer.size() > 2048 || issuer.find('*') != std::string_view::npos)
        return false;
    for (char c : issuer)
        if (static_cast<unsigned char>(c) > 0x7F)
            return false;
    // The origin compiled in for the region is canonical (https, no user,
    // query or fragment, lower-case host, no default port), so a byte-exact
    // match against it that is itself such an origin settles every rule.
    return canonical_https_origin(issuer) && issuer == account_origin(region);
}

Outcome<std::pair<Region, Language>> service_profile(const nlohmann::json& value, std::uint64_t now_ms)
{
    const Fault invalid{reason::service_profile_invalid};
    static const std::set<std::string> members{"schema", "appId",    "resolution", "region",
                                               "issuer", "locale",   "issuedAt",   "expiresAt"};
    // Object keys are unique, so the right count together with only known keys means that no
    // member is missing.
    if (!value.is_object() || value.size() != members.size())
        return std::unexpected(invalid);
    for (const auto& [key, member] : value.items())
        if (!members.contains(key))
            return std::unexpected(invalid);

    const std::string* schema = string_member(value, "schema");
    const std::string* app = string_member(value, "appId");
    const std::string* resolution = string_member(value, "resolution");
    const std::string* region_text = string_member(value, "region");
    const std::string* locale = string_member(value, "locale");
    const std::string* issuer = string_member(value, "issuer");
    const std::string* issued_text = string_member(value, "issuedAt");
    const std::string* expires_text = string_member(value, "expiresAt");
    // Two schema names are accepted, with the same rules for both.
    if (!schema || (*schema != "velm.service-profile.v1" && *schema != "tarsel.service-profile.v1"))
        return std::unexpected(invalid);
    if (!app || *app != app_id || !resolution || *resolution != "network-default")
        return std::unexpected(invalid);

    Region region;
    if (region_text && *region_text == "com")
        region = Region::overseas;
    else if (region_text && *region_text == "cn")
        region = Region::domestic;
    else
        return std::unexpected(invalid);

    auto language = locale ? parse_language(*locale) : std::nullopt;
    if (!language || !issuer || !issuer_allowed(region, *issuer))
        return std::unexpected(invalid);
    // English is not accepted for the domestic region, even though parse_language knows it.
    if (region == Region::domestic && *language == Language::en)
        return std::unexpected(invalid);

    auto issued_at = issued_text ? utc_millis(*issued_text) : std::nullopt;
    auto expires_at = expires_text ? utc_millis(*expires_text) : std::nullopt;
    if (!issued_at || !expires_at)
        return std::unexpected(invalid);
    std::uint64_t issued = issued_at.value();
    std::uint64_t expires = expires_at.value();
    // Testing the order first keeps the unsigned subtraction from wrapping.
    if (issued >= expires || expires - issued > max_window_ms)
        return std::unexpected(invalid);
    // The sum stops at the largest value instead of wrapping to a small one, which would refuse
    // valid issue times.
    std::uint64_t latest_issue = now_ms > std::numeric_limits<std::uint64_t>::max() - clock_allowance_ms
        ? std::numeric_limits<std::uint64_t>::max()
        : now_ms + clock_allowance_ms;
    // With now_ms at 1,000,000, an issue time of 1,030,000 passes and 1,030,001 fails. A profile
    // is already expired in the very millisecond of its expiry.
    if (issued > latest_issue || now_ms >= expires)
        return std::unexpected(invalid);
    return std::pair{region, *language};
}

Outcome<std::pair<Region, Language>> service_profile_from_text(std::string_view body, std::uint64_t now_ms)
{
    // The size is checked before parsing, so an oversized body costs no parsing work.
    if (body.size() > 8'192)
        return std::unexpected(Fault{reason::service_profile_invalid});
    // With exceptions turned off, a syntax error comes back as a discarded value, which the next
    // check catches.
    auto value = nlohmann::json::parse(body, nullptr, false);
    if (value.is_discarded())
        return std::unexpected(Fault{reason::service_profile_invalid});
    return service_profile(value, now_ms);
}

} // namespace velm::account
