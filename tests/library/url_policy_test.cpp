/*
 * Checks the rules that decide which library URLs are acceptable and in which order an asset's
 * URLs are tried. The region validators return the trimmed URL or nothing, while
 * is_allowed_library_url gives a plain yes or no over a wider set that also covers catalogs,
 * documents and download mirrors. The table feeds the same URL to the overseas validator and the
 * allow-list, so the two cannot drift apart on asset URLs. The functions are called directly, with
 * no network or shared state.
 */
#include <gtest/gtest.h>

#include <string>

#include "library/asset_url_policy.h"
#include "library/catalog_records.h"

namespace velm::library {
namespace {

const std::string overseas = "https://library.velm-reader.app/downloads/library/v1/";
const std::string domestic = "https://library.velm-reader.cn/library/assets/";

struct UrlCase {
    const char* name;
    std::string url;
    bool accepted;
};

// Carries no state; it exists so that the table below can run Verdict once per row, each as a test
// of its own.
class OverseasAssetUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(OverseasAssetUrl, Verdict)
{
    const auto& c = GetParam();
    auto checked = validate_overseas_asset_url(c.url);
    EXPECT_EQ(checked.has_value(), c.accepted) << c.url;
    // The allow-list must agree with the validator, and only for a URL that the validator returns
    // unchanged. On refused rows the && stops before the empty result is read.
    EXPECT_EQ(is_allowed_library_url(c.url), c.accepted && c.url == *checked) << c.url;
}

// Most refused rows spoil an otherwise good URL in one way, so a failure points at one rule. Any
// segment starting with a dot is refused, not just "..", and so are percent-encoded dots and
// slashes in either case tried. The length rows pad to an exact total: the prefix has 53
// characters and ".velm" has 5, so 262 letters reach 320 and pass, and 263 reach 321 and fail. Row
// names become test names, so they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, OverseasAssetUrl,
    ::testing::Values(UrlCase{"plain", overseas + "work/a.velm", true},
                      UrlCase{"whitepaper_prefix", "https://dl.velm-reader.app/whitepaper/2.2.0/w.zh-CN.velm", true},
                      UrlCase{"code_host", "https://github.com/tarsel/velm-assets/releases/download/v1/a.velm", true},
                      UrlCase{"port", "https://library.velm-reader.app:443/downloads/library/v1/a.velm", false},
                      UrlCase{"query", overseas + "a.velm?x=1", false},
                      UrlCase{"fragment", overseas + "a.velm#top", false},
                      UrlCase{"userinfo", "https://me@library.velm-reader.app/downloads/library/v1/a.velm", false},
                      UrlCase{"upper_host", "https://Library.velm-reader.app/downloads/library/v1/a.velm", false},
                      UrlCase{"dot_segment", overseas + ".hidden/a.velm", false},
                      UrlCase{"dotdot", overseas + "x/../a.velm", false},
                      UrlCase{"empty_segment", overseas + "x//a.velm", false},
                      UrlCase{"encoded_dot_lower", overseas + "%2e/a.velm", false},
                      UrlCase{"encoded_dot_upper", overseas + "x%2E/a.velm", false},
                      UrlCase{"encoded_slash", overseas + "x%2Fy/a.velm", false},
                      UrlCase{"backslash", overseas + "x\\a.velm", false},
                      UrlCase{"space_inside", overseas + "a b.velm", false},
                      UrlCase{"http", "http://library.velm-reader.app/downloads/library/v1/a.velm", false},
                      UrlCase{"upper_extension", overseas + "a.VELM", false},
                      UrlCase{"only_extension", overseas + ".velm", false},
                      UrlCase{"wrong_extension", overseas + "a.zip", false},
                      UrlCase{"overseas_host_domestic_path", "https://library.velm-reader.app/library/assets/a.velm",
                              false},
                      UrlCase{"length_320", overseas + std::string(320 - overseas.size() - 5, 'a') + ".velm", true},
                      UrlCase{"length_321", overseas + std::string(321 - overseas.size() - 5, 'a') + ".velm", false}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(AssetUrlPolicy, SpacesAroundAreTrimmedAndTheTrimmedTextIsKept)
{
    // The input has two leading spaces and a trailing newline. Callers should go on with the
    // returned text, because the input still carries the blanks.
    auto checked = validate_overseas_asset_url("  " + overseas + "a.velm\n");
    ASSERT_TRUE(checked);
    EXPECT_EQ(*checked, overseas + "a.velm");
}

TEST(AssetUrlPolicy, EachRegionOnlyTakesItsOwnHosts)
{
    // The domestic host takes two path prefixes, "/library/assets/" and "/downloads/".
    EXPECT_TRUE(validate_domestic_asset_url(domestic + "a.velm"));
    EXPECT_TRUE(validate_domestic_asset_url("https://library.velm-reader.cn/downloads/a.velm"));
    EXPECT_FALSE(validate_overseas_asset_url(domestic + "a.velm"));
    EXPECT_FALSE(validate_domestic_asset_url(overseas + "a.velm"));
    // The domestic "/downloads/" prefix on the overseas host is still refused.
    EXPECT_FALSE(validate_domestic_asset_url("https://library.velm-reader.app/downloads/a.velm"));
}

TEST(LibraryAllowList, DocumentsAssetsAndMirrors)
{
    EXPECT_TRUE(is_allowed_library_url(domestic_catalog_url()));
    EXPECT_TRUE(is_allowed_library_url(overseas_catalog_url()));
    EXPECT_TRUE(is_allowed_library_url(whitepaper_document_url()));
    // A query is fine on this mirror host, although the same kind of suffix makes a library asset
    // URL fail.
    EXPECT_TRUE(is_allowed_library_url("https://objects.githubusercontent.com/x/y?sig=abc&exp=1"));
    EXPECT_TRUE(is_allowed_library_url("https://release-assets.githubusercontent.com/a"));
    // The catalog address has to match in full; even a short query takes it off the list.
    EXPECT_FALSE(is_allowed_library_url(overseas_catalog_url() + "?x"));
    // Begins with an allowed host name but belongs to another domain, so the host has to be
    // compared whole and not as a prefix.
    EXPECT_FALSE(is_allowed_library_url("https://objects.githubusercontent.com.evil.example/x"));
    EXPECT_FALSE(is_allowed_library_url("https://example.com/library/catalog-v1.json"));
}

TEST(OrderedAssetUrls, RegionFirstThenTheOtherThenFallbackOnce)
{
    CatalogAssetUrls urls{domestic + "a.velm", overseas + "a.velm",
                          "https://github.com/tarsel/velm-assets/releases/download/v1/a.velm"};
    // The region's own URL comes first, the other region's second and the GitHub fallback last.
    EXPECT_EQ(ordered_asset_urls("domestic", urls),
              (std::vector<std::string>{*urls.domestic, *urls.overseas, *urls.github_fallback}));
    // Only the exact text "domestic" puts the domestic URL first. A different case or an empty
    // region falls back to the overseas order.
    for (const char* region : {"overseas", "Domestic", ""}) {
        EXPECT_EQ(ordered_asset_urls(region, urls),
                  (std::vector<std::string>{*urls.overseas, *urls.domestic, *urls.github_fallback}))
            << region;
    }
    // The missing domestic URL is skipped, and the fallback equals the overseas URL, so three
    // fields shrink to one entry.
    CatalogAssetUrls repeated{std::nullopt, overseas + "a.velm", overseas + "a.velm"};
    EXPECT_EQ(ordered_asset_urls("overseas", repeated), (std::vector<std::string>{*repeated.overseas}));
    EXPECT_TRUE(ordered_asset_urls("overseas", CatalogAssetUrls{}).empty());
}

} // namespace
} // namespace velm::library
