/*
 * Works out which of the two account regions a run should use, and maps regions and languages to
 * and from their fixed texts. read_region_environment() takes a snapshot of the process
 * environment, and default_region_from() judges that snapshot without touching the system. The
 * time zone outranks the locale there, and the first source that has a value decides alone.
 * fresh_website_region() is a separate step: it accepts or drops a region found earlier, by its
 * age and the enabled list. Nothing here keeps state between calls.
 */
#include "account/regions.h"

#include "build_origins.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace velm::account {

namespace {

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    return text;
}

bool valid_utf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        char32_t code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if ((c & 0xE0) == 0xC0) {
            extra = 1;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        // The last continuation byte sits at i + extra, so that index must lie inside the text; a
        // sequence cut off at the end is refused before anything is read past it.
        if (i + extra >= text.size())
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        // The smallest code point each length may carry, indexed by the number of continuation
        // bytes. C0 80 decodes to 0, which is below 0x80, so this overlong form is refused.
        static constexpr std::array<char32_t, 4> minimum{0, 0x80, 0x800, 0x10000};
        if (code < minimum[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

std::optional<std::string> env_text(const char* name)
{
    const char* value = std::getenv(name);
    // Text that is not UTF-8 counts as unset, so default_region_from() moves on to its next
    // source.
    if (value == nullptr || !valid_utf8(value))
        return std::nullopt;
    return std::string(value);
}

bool china_time_zone(std::string_view zone)
{
    static constexpr std::array<std::string_view, 5> names{"Asia/Shanghai", "Asia/Chongqing", "Asia/Harbin",
                                                           "Asia/Urumqi", "PRC"};
    for (std::string_view name : names) {
        if (zone == name)
            return true;
        // Accepts a full link target such as "/usr/share/zoneinfo/Asia/Shanghai". The slash before
        // the name is required, so "XPRC" does not pass for "PRC".
        if (zone.size() > name.size() && zone.ends_with(name) && zone[zone.size() - name.size() - 1] == '/')
            return true;
    }
    return false;
}

bool china_locale(std::string_view locale)
{
    std::string lower(trim(locale));
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return lower.starts_with("zh_cn") || lower.starts_with("zh-cn") || lower.starts_with("zh-hans");
}

} // namespace

std::string_view region_name(Region region)
{
    return region == Region::domestic ? "domestic" : "overseas";
}

std::optional<Region> parse_region(std::string_view text)
{
    if (text == "overseas")
        return Region::overseas;
    if (text == "domestic")
        return Region::domestic;
    return std::nullopt;
}

std::optional<Language> parse_language(std::string_view text)
{
    if (text == "zh")
        return Language::zh;
    if (text == "en")
        return Language::en;
    return std::nullopt;
}

std::string_view long_locale(Language language)
{
    return language == Language::zh ? "zh-CN" : "en";
}

std::string_view short_locale(Language language)
{
    return language == Language::zh ? "zh" : "en";
}

std::string_view account_origin(Region region)
{
    return region == Region::domestic ? build::account_origin_domestic : build::account_origin_overseas;
}

RegionEnvironment read_region_environment()
{
    RegionEnvironment environment;
    environment.tz = env_text("TZ");
    std::error_code error;
    // symlink_status() looks at the link itself instead of following it. If it fails, the result
    // is not a symlink and localtime_link stays empty.
    if (std::filesystem::is_symlink(std::filesystem::symlink_status("/etc/localtime", error))) {
        auto target = std::filesystem::read_symlink("/etc/localtime", error);
        if (!error && valid_utf8(target.native()))
            environment.localtime_link = target.native();
    }
    environment.lc_all = env_text("LC_ALL");
    environment.lang = env_text("LANG");
    return environment;
}

Region default_region_from(const RegionEnvironment& environment)
{
    for (const auto* zone : {&environment.tz, &environment.localtime_link}) {
        // The first zone with text settles the region both ways: TZ set to "Europe/Paris" gives
        // overseas even if /etc/localtime points to Shanghai.
        if (*zone && !trim(**zone).empty())
            return china_time_zone(trim(**zone)) ? Region::domestic : Region::overseas;
    }
    // Emptiness of the locale is judged before trimming: a value of only white
    // space is still the chosen source, and then reads as overseas.
    for (const auto* locale : {&environment.lc_all, &environment.lang}) {
        if (*locale && !(*locale)->empty())
            return china_locale(**locale) ? Region::domestic : Region::overseas;
    }
    return Region::overseas;
}

std::optional<Region> fresh_website_region(const std::optional<std::pair<Region, std::int64_t>>& cached,
                                           std::uint64_t now_ms, const std::vector<Region>& enabled)
{
    if (!cached)
        return std::nullopt;
    auto [region, found_at] = *cached;
    std::uint64_t age = 0;
    if (found_at < 0)
        age = now_ms + static_cast<std::uint64_t>(-(found_at + 1)) + 1;
    else if (now_ms > static_cast<std::uint64_t>(found_at))
        age = now_ms - static_cast<std::uint64_t>(found_at);
    // An age of 299,999 ms still passes; 300,000 ms does not.
    if (age >= static_cast<std::uint64_t>(website_region_ttl_ms))
        return std::nullopt;
    if (std::find(enabled.begin(), enabled.end(), region) == enabled.end())
        return std::nullopt;
    return region;
}

} // namespace velm::account
