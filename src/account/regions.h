#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velm::account {

// The two account services. Each has one HTTPS origin compiled into the program.
enum class Region { overseas, domestic };
enum class Language { zh, en };

// "overseas" / "domestic".
std::string_view region_name(Region region);
std::optional<Region> parse_region(std::string_view text);

// Exactly "zh" or "en".
std::optional<Language> parse_language(std::string_view text);
// "zh-CN" or "en".
std::string_view long_locale(Language language);
// "zh" or "en".
std::string_view short_locale(Language language);

// Scheme and host, no path and no slash at the end.
std::string_view account_origin(Region region);

// What the default region looks at. Each value is present only when its source
// was readable (set, valid UTF-8); `localtime_link` is the target of
// /etc/localtime when that is a symbolic link.
struct RegionEnvironment {
    std::optional<std::string> tz;
    std::optional<std::string> localtime_link;
    std::optional<std::string> lc_all;
    std::optional<std::string> lang;
};

// Reads TZ, the /etc/localtime link, LC_ALL and LANG of this process.
RegionEnvironment read_region_environment();

// The region a fresh run starts with. With both regions enabled the time zone
// decides when there is one, else the locale; otherwise the first enabled region
// (overseas when none is). `environment` is called only when it is needed.
template <typename ReadEnvironment>
Region default_region(const std::vector<Region>& enabled, ReadEnvironment&& environment);

Region default_region_from(const RegionEnvironment& environment);

// How long a website region found through the service profiles is trusted.
inline constexpr std::int64_t website_region_ttl_ms = 300'000;

// The cached website region when it was found less than five minutes before
// `now_ms` (a time in the future counts as just now) and is enabled.
std::optional<Region> fresh_website_region(const std::optional<std::pair<Region, std::int64_t>>& cached,
                                           std::uint64_t now_ms, const std::vector<Region>& enabled);

template <typename ReadEnvironment>
Region default_region(const std::vector<Region>& enabled, ReadEnvironment&& environment)
{
    bool overseas = false;
    bool domestic = false;
    for (Region region : enabled)
        (region == Region::overseas ? overseas : domestic) = true;
    if (!(overseas && domestic))
        return enabled.empty() ? Region::overseas : enabled.front();
    return default_region_from(environment());
}

} // namespace velm::account
