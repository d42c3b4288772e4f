/*
 * Pins down how a default region is derived from time zone and locale, how long a cached website
 * region stays usable, and how region and language names are read and written. The choice has two
 * layers: default_region_from judges a plain RegionEnvironment, while default_region first looks
 * at the enabled regions and calls the environment reader only when there is a choice to make.
 * Most cases therefore pass values directly, and one test goes through the real process variables.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "account/regions.h"

namespace velm::account {
namespace {

TEST(DefaultRegion, TimeZoneDecidesBeforeLocale)
{
    struct Case {
        const char* name;
        // The four slots are, in order, the TZ variable, the target of the time zone link, LC_ALL
        // and LANG. The first usable one decides alone.
        RegionEnvironment environment;
        Region expected;
    };
    using std::nullopt;
    // A zone counts when it is the whole trimmed name or the tail of a path after a slash, so
    // "/usr/share/zoneinfo/PRC" matches while "XPRC" and "Asia/Shanghai2" do not. Blank is treated
    // differently by source: a TZ of spaces falls through to the link, but an LC_ALL of spaces is
    // taken as chosen and hides LANG. Only an empty LC_ALL lets LANG speak.
    const std::vector<Case> cases{
        {"tz shanghai", {"Asia/Shanghai", nullopt, nullopt, nullopt}, Region::domestic},
        {"tz zoneinfo path", {"/usr/share/zoneinfo/PRC", nullopt, nullopt, nullopt}, Region::domestic},
        {"tz with spaces", {"  Asia/Urumqi \t", nullopt, nullopt, nullopt}, Region::domestic},
        {"tz harbin", {"Asia/Harbin", nullopt, nullopt, nullopt}, Region::domestic},
        {"tz suffix only", {"Asia/Shanghai2", nullopt, nullopt, nullopt}, Region::overseas},
        {"tz taipei", {"Asia/Taipei", nullopt, nullopt, nullopt}, Region::overseas},
        {"tz colon form", {":Asia/Shanghai", nullopt, nullopt, nullopt}, Region::overseas},
        {"tz glued name", {"XPRC", nullopt, nullopt, nullopt}, Region::overseas},
        {"tz wins over lang", {"Europe/Berlin", nullopt, nullopt, "zh_CN.UTF-8"}, Region::overseas},
        {"blank tz falls to link", {"   ", "/usr/share/zoneinfo/Asia/Chongqing", nullopt, nullopt}, Region::domestic},
        {"link decides over locale", {nullopt, "../usr/share/zoneinfo/Europe/Paris", nullopt, "zh_CN"},
         Region::overseas},
        {"lc_all hans", {nullopt, nullopt, "zh-Hans-CN", nullopt}, Region::domestic},
        {"empty lc_all, lang ZH_CN", {nullopt, nullopt, "", "ZH_CN"}, Region::domestic},
        {"lc_all C wins", {nullopt, nullopt, "C", "zh_CN.UTF-8"}, Region::overseas},
        {"blank lc_all is chosen", {nullopt, nullopt, "  ", "zh_CN.UTF-8"}, Region::overseas},
        {"lang trimmed", {nullopt, nullopt, nullopt, " zh_cn.UTF-8"}, Region::domestic},
        {"zh_TW", {nullopt, nullopt, nullopt, "zh_TW.UTF-8"}, Region::overseas},
        {"zh_hans", {nullopt, nullopt, nullopt, "zh_hans"}, Region::overseas},
        {"en_US", {nullopt, nullopt, nullopt, "en_US.UTF-8"}, Region::overseas},
        {"nothing", {}, Region::overseas},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(default_region_from(c.environment), c.expected);
    }
}

TEST(DefaultRegion, SingleEnabledRegionIgnoresEnvironment)
{
    // Counts calls to the reader, to show that a single enabled region is answered without
    // touching the environment.
    int reads = 0;
    auto china = [&] {
        ++reads;
        return RegionEnvironment{"Asia/Shanghai", std::nullopt, std::nullopt, std::nullopt};
    };
    EXPECT_EQ(default_region({Region::overseas}, china), Region::overseas);
    EXPECT_EQ(default_region({Region::domestic}, china), Region::domestic);
    // With no region enabled the answer is still a region, overseas, and again nothing is read.
    EXPECT_EQ(default_region({}, china), Region::overseas);
    EXPECT_EQ(reads, 0);
    // Overseas is listed first, yet domestic wins: with two regions the environment decides, not
    // the order of the list.
    EXPECT_EQ(default_region({Region::overseas, Region::domestic}, china), Region::domestic);
    EXPECT_EQ(reads, 1);
}

// Sets one environment variable for a test and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value)
        : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        // A null value removes the variable, which is not the same as setting it to an empty
        // string.
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~ScopedEnv() { m_old ? ::setenv(m_name, m_old->c_str(), 1) : ::unsetenv(m_name); }
    // A copy would put the old value back twice, the first time while the test still needs the new
    // one.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // Only the pointer is kept, so the name must outlive this object; string literals do.
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST(DefaultRegion, ReadsTheProcessEnvironmentAndDropsInvalidUtf8)
{
    // Reading keeps the spaces; they are trimmed later, when the zone is judged.
    ScopedEnv tz("TZ", " Asia/Urumqi ");
    // The byte FF never occurs in valid UTF-8, so the variable is treated as if it were not set.
    ScopedEnv lc_all("LC_ALL", "zh_CN.\xFF");
    ScopedEnv lang("LANG", "");
    auto environment = read_region_environment();
    EXPECT_EQ(environment.tz, " Asia/Urumqi ");
    EXPECT_EQ(environment.lc_all, std::nullopt);
    EXPECT_EQ(environment.lang, "");
    EXPECT_EQ(default_region({Region::overseas, Region::domestic}, read_region_environment), Region::domestic);
}

TEST(WebsiteRegion, CacheIsTrustedForFiveMinutesWhenEnabled)
{
    const std::vector<Region> both{Region::overseas, Region::domestic};
    // A signed time in milliseconds, while the current time is unsigned. An entry from the future
    // (now is 10) must count as fresh, so the age may not wrap round to a huge number.
    const std::int64_t found = 1'000'000;
    struct Case {
        const char* name;
        std::optional<std::pair<Region, std::int64_t>> cached;
        std::uint64_t now;
        std::vector<Region> enabled;
        std::optional<Region> expected;
    };
    // The window is 300,000 ms and excludes its end: an age of 299,999 is fresh, 300,000 is not. A
    // fresh entry is still refused when its region is not enabled.
    const std::vector<Case> cases{
        {"empty", std::nullopt, 1'000'000, both, std::nullopt},
        {"fresh", std::pair{Region::domestic, found}, 1'299'999, both, Region::domestic},
        {"five minutes old", std::pair{Region::domestic, found}, 1'300'000, both, std::nullopt},
        {"five minutes and a second", std::pair{Region::domestic, found}, 1'301'000, both, std::nullopt},
        {"found in the future", std::pair{Region::overseas, found}, 10, both, Region::overseas},
        {"not enabled", std::pair{Region::domestic, found}, 1'000'001, {Region::overseas}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fresh_website_region(c.cached, c.now, c.enabled), c.expected);
    }
}

TEST(Regions, NamesAndLocales)
{
    EXPECT_EQ(parse_region("domestic"), Region::domestic);
    EXPECT_EQ(parse_region("overseas"), Region::overseas);
    // Names are matched exactly, including case.
    EXPECT_EQ(parse_region("Overseas"), std::nullopt);
    EXPECT_EQ(region_name(Region::domestic), "domestic");
    EXPECT_EQ(parse_language("zh"), Language::zh);
    EXPECT_EQ(parse_language("EN"), std::nullopt);
    EXPECT_EQ(parse_language("zh-CN"), std::nullopt);
    EXPECT_EQ(long_locale(Language::zh), "zh-CN");
    EXPECT_EQ(short_locale(Language::zh), "zh");
    EXPECT_EQ(long_locale(Language::en), "en");
    for (Region region : {Region::overseas, Region::domestic}) {
        std::string_view origin = account_origin(region);
        EXPECT_TRUE(origin.starts_with("https://"));
        // Request paths begin with a slash and are appended directly, so an origin ending in one
        // would give a double slash.
        EXPECT_FALSE(origin.ends_with("/"));
    }
    EXPECT_NE(account_origin(Region::overseas), account_origin(Region::domestic));
}

} // namespace
} // namespace velm::account
