/*
 * Checks how a service profile is parsed, judged and fetched. The tests go from the bottom up: a
 * timestamp becomes milliseconds, an issuer is matched to its region, and a whole JSON document
 * becomes a region and language pair. The discovery tests then run the same rules behind
 * HttpServices, with a fake client that answers by URL and a clock fixed at now_ms. The stamps in
 * the profiles are chosen relative to that instant, so moving now_ms means recomputing them.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "account/service_profile.h"
#include "platform/http/fake_client.h"

namespace velm::account {
namespace {

// 2026-12-17T20:00:00Z
constexpr std::uint64_t now_ms = 1'797'537'600'000;

// Held as std::string so that tests can append to an origin and cut it with substr.
const std::string overseas = std::string(account_origin(Region::overseas));
const std::string domestic = std::string(account_origin(Region::domestic));

// Builds a document that is current at now_ms: issued 60 s before it and expiring 180 s after it,
// a window of 240 s. The issuer follows the region argument, so switching region does not break
// the issuer rule. The locale does not follow: profile("cn") alone pairs cn with en, which is
// refused, so pass "zh" as well.
nlohmann::json profile(const std::string& region = "com", const std::string& locale = "en")
{
    return {{"schema", "velm.service-profile.v1"}, {"appId", "velm-reader"},
            {"resolution", "network-default"},   {"region", region},
            {"issuer", region == "cn" ? domestic : overseas},
            {"locale", locale},                  {"issuedAt", "2026-12-17T19:59:00Z"},
            {"expiresAt", "2026-12-17T20:03:00Z"}};
}

TEST(UtcMillis, ReadsFixedWidthUtcStamps)
{
    struct Case {
        const char* text;
        std::optional<std::uint64_t> ms;
    };
    // A fraction has one to nine digits and is read by place value: .5 adds 500, .07 adds 70
    // rather than 7, and .123456789 adds 123. A bare point or a tenth digit is refused. 2000 is a
    // leap year because 400 divides it, while 2100 is not. The second before the epoch is refused,
    // as it has no unsigned value.
    const std::vector<Case> cases{
        {"1970-01-01T00:00:00Z", 0},
        {"2026-12-17T20:00:00Z", now_ms},
        {"2026-12-17T20:00:00.5Z", now_ms + 500},
        {"2026-12-17T20:00:00.123456789Z", now_ms + 123},
        {"2026-12-17T20:00:00.07Z", now_ms + 70},
        {"2028-02-29T00:00:00Z", 1'835'395'200'000},
        {"2000-02-29T00:00:00Z", 951'782'400'000},
        {"9999-12-31T23:59:59Z", 253'402'300'799'000},
        {"2026-02-29T00:00:00Z", std::nullopt},
        {"2100-02-29T00:00:00Z", std::nullopt},
        {"2026-12-17T20:00:00.Z", std::nullopt},
        {"2026-12-17T20:00:00.1234567890Z", std::nullopt},
        {"2026-12-17 20:00:00Z", std::nullopt},
        {"2026-12-17t20:00:00Z", std::nullopt},
        {"2026-12-17T20:00:00z", std::nullopt},
        {"2026-12-17T20:00:00", std::nullopt},
        {"2026-12-17T20:00:00+00:00", std::nullopt},
        {"1969-12-31T23:59:59Z", std::nullopt},
        {"2026-13-01T00:00:00Z", std::nullopt},
        {"2026-00-01T00:00:00Z", std::nullopt},
        {"2026-04-31T00:00:00Z", std::nullopt},
        {"2026-12-17T24:00:00Z", std::nullopt},
        {"2026-12-17T20:60:00Z", std::nullopt},
        {"2026-12-17T20:00:60Z", std::nullopt},
        {"2026-1-17T20:00:00.0Z", std::nullopt},
        {"+026-12-17T20:00:00Z", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Both sides can be empty, so a refused stamp compares equal to nullopt, while the epoch's
        // value 0 stays distinct from a refusal.
        EXPECT_EQ(utc_millis(c.text), c.ms);
    }
}

// The issuer is compared as plain text, with no URL normalisation. A trailing slash, capitals or
// an explicit :443 are refused even though a URL parser could treat them as the same origin.
TEST(IssuerAllowed, OnlyTheExactOriginOfTheNamedRegion)
{
    EXPECT_TRUE(issuer_allowed(Region::overseas, overseas));
    EXPECT_TRUE(issuer_allowed(Region::domestic, domestic));
    EXPECT_FALSE(issuer_allowed(Region::overseas, domestic));
    EXPECT_FALSE(issuer_allowed(Region::domestic, overseas));
    std::string upper = overseas;
    // std::toupper is only defined for unsigned char values and EOF, hence the cast before the
    // call.
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // With an https origin, substr(5) leaves "://" and the host to put behind "http", and
    // substr(8) leaves the bare host to put behind a user name.
    for (const std::string& bad : {overseas + "/", upper, "http" + overseas.substr(5), overseas + ":443",
                                   overseas + "?x=1", overseas + "#f", std::string("https://*.velmreader.com"),
                                   std::string("https://user@") + overseas.substr(8)}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(issuer_allowed(Region::overseas, bad));
    }
}

TEST(ServiceProfileDocument, AcceptsTheEightMembersInAnyOrder)
{
    auto result = service_profile(profile(), now_ms);
    ASSERT_TRUE(result);
    // The document's "com" and "cn" map to overseas and domestic, and the locale becomes the
    // second half of the pair.
    EXPECT_EQ(*result, std::pair(Region::overseas, Language::en));
    auto cn = service_profile(profile("cn", "zh"), now_ms);
    ASSERT_TRUE(cn);
    EXPECT_EQ(*cn, std::pair(Region::domestic, Language::zh));
    auto shuffled = nlohmann::json::parse(
        R"({"expiresAt":"2026-12-17T20:03:00Z","locale":"zh","issuer":")" + overseas
        + R"(","region":"com","resolution":"network-default","appId":"velm-reader","schema":"tarsel.service-profile.v1","issuedAt":"2026-12-17T19:59:00Z"})");
    EXPECT_EQ(*service_profile(shuffled, now_ms), std::pair(Region::overseas, Language::zh));
}

TEST(ServiceProfileDocument, RejectsEveryBrokenRule)
{
    struct Case {
        const char* name;
        std::function<void(nlohmann::json&)> change;
    };
    // Each entry damages an otherwise valid document. The swapped key matters beside the missing
    // one: it keeps the member count at eight, so counting members alone would let it through.
    // Values are compared exactly, so "CN", "zh-CN" and "Velm-reader" are refused.
    const std::vector<Case> cases{
        {"ninth member", [](nlohmann::json& j) { j["extra"] = 1; }},
        {"no resolution", [](nlohmann::json& j) { j.erase("resolution"); }},
        {"resolution swapped for another key", [](nlohmann::json& j) { j.erase("resolution"); j["other"] = "network-default"; }},
        {"schema", [](nlohmann::json& j) { j["schema"] = "velm.service-profile.v2"; }},
        {"app id", [](nlohmann::json& j) { j["appId"] = "Velm-reader"; }},
        {"resolution value", [](nlohmann::json& j) { j["resolution"] = "user-choice"; }},
        {"region", [](nlohmann::json& j) { j["region"] = "CN"; }},
        {"locale", [](nlohmann::json& j) { j["locale"] = "zh-CN"; }},
        {"issuer of the other region", [](nlohmann::json& j) { j["issuer"] = domestic; }},
        {"issuer with slash", [](nlohmann::json& j) { j["issuer"] = overseas + "/"; }},
        {"issuer not a string", [](nlohmann::json& j) { j["issuer"] = nullptr; }},
        {"issued equals expires", [](nlohmann::json& j) { j["issuedAt"] = j["expiresAt"]; }},
        {"window of 300001 ms",
         [](nlohmann::json& j) {
             // From 19:59:00 to 20:04:00.001 is 300,001 ms. The start is in the past and the end
             // is still ahead, so only the length of the window is at fault.
             j["issuedAt"] = "2026-12-17T19:59:00Z";
             j["expiresAt"] = "2026-12-17T20:04:00.001Z";
         }},
        {"issued 30001 ms ahead",
         [](nlohmann::json& j) {
             // The start is now_ms plus 30,001 ms and the window is 29,999 ms long, so only the
             // lead over the clock is at fault.
             j["issuedAt"] = "2026-12-17T20:00:30.001Z";
             j["expiresAt"] = "2026-12-17T20:01:00Z";
         }},
        {"expires equals now", [](nlohmann::json& j) {
             // The expiry instant itself is already outside the window: a profile is valid only
             // while now is below expiresAt.
             j["issuedAt"] = "2026-12-17T19:59:00Z";
             j["expiresAt"] = "2026-12-17T20:00:00Z";
         }},
        {"bad stamp", [](nlohmann::json& j) { j["issuedAt"] = "2026-12-17T19:59:00"; }},
        {"not an object", [](nlohmann::json& j) { j = nlohmann::json::array(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh document for each case, so that one change cannot hide the effect of the next.
        auto value = profile();
        c.change(value);
        auto result = service_profile(value, now_ms);
        ASSERT_FALSE(result);
        // Callers get the same code for each broken rule; the failing rule is not told apart.
        EXPECT_EQ(result.error().code, reason::service_profile_invalid);
    }
    // The issuer already matches cn here, so it is the pairing of cn with en that is refused.
    EXPECT_FALSE(service_profile(profile("cn", "en"), now_ms));
}

TEST(ServiceProfileDocument, TimeWindowEdgesPass)
{
    // The lead is exactly 30,000 ms, the last value that passes; one more millisecond is refused
    // above.
    auto ahead = profile();
    ahead["issuedAt"] = "2026-12-17T20:00:30Z";
    ahead["expiresAt"] = "2026-12-17T20:01:00Z";
    EXPECT_TRUE(service_profile(ahead, now_ms));
    // The window is exactly 300,000 ms, the longest that passes.
    auto full_window = profile();
    full_window["issuedAt"] = "2026-12-17T19:59:00Z";
    full_window["expiresAt"] = "2026-12-17T20:04:00Z";
    EXPECT_TRUE(service_profile(full_window, now_ms));
    // The clock allowance saturates instead of wrapping around.
    EXPECT_FALSE(service_profile(profile(), std::numeric_limits<std::uint64_t>::max()));
}

// Joins HttpServices to the fake client. The client must be declared before services, because
// members are initialised in that order and services is built from it. The clock returns now_ms
// and the sleep function returns at once, so a pause taken through it costs no time.
struct Discovery {
    std::shared_ptr<http::FakeClient> client = std::make_shared<http::FakeClient>();
    HttpServices services{client, [] { return now_ms; }, [](std::chrono::milliseconds) {}};

    // Answers are registered under the full URL, so the query has to match the real request
    // character by character, including the order of its parameters.
    static std::string url(const std::string& origin, std::string_view path, const char* locale)
    {
        return origin + std::string(path) + "?app_id=velm-reader&locale=" + locale;
    }
    // Labels the body as JSON in each case; tests that need another type or a transport failure
    // call client->answer directly.
    void answer(const std::string& to, int status, const nlohmann::json& body)
    {
        client->answer(to, status, body.dump(), {{"content-type", "application/json"}});
    }
};

TEST(ServiceProfileDiscovery, OverseasFallsBackToSharedPathOnlyAfter404)
{
    Discovery d;
    d.answer(Discovery::url(overseas, own_profile_path, "zh"), 404, nlohmann::json::object());
    // The overseas origin serves a profile whose issuer is the domestic one, and it is accepted:
    // the issuer is checked against the region inside the document, not against the host that was
    // asked.
    d.answer(Discovery::url(overseas, shared_profile_path, "zh"), 200, profile("cn", "zh"));
    auto result = d.services.resolve_service(Region::overseas, Language::zh);
    ASSERT_TRUE(result);
    // The region is the one the profile names, not the one asked.
    EXPECT_EQ(*result, std::pair(Region::domestic, Language::zh));
    auto requests = d.client->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].url, Discovery::url(overseas, own_profile_path, "zh"));
    EXPECT_EQ(requests[1].url, Discovery::url(overseas, shared_profile_path, "zh"));
    for (const auto& request : requests) {
        EXPECT_EQ(request.method, "GET");
        // The whole header list is compared, so an added header fails the test too.
        EXPECT_EQ(request.headers, (std::vector<std::pair<std::string, std::string>>{{"Accept", "application/json"}}));
        EXPECT_EQ(request.timeout, std::chrono::seconds(10));
        EXPECT_EQ(request.connect_timeout, std::chrono::seconds(10));
        EXPECT_TRUE(request.body.empty());
    }
}

// Splits failures by how far the lookup got. Without a 200 answer of the right media type the
// profile is unavailable; a JSON answer whose content is refused makes it invalid.
TEST(ServiceProfileDiscovery, FailuresMapToUnavailableOrInvalid)
{
    const std::string own = Discovery::url(overseas, own_profile_path, "en");
    const std::string shared = Discovery::url(overseas, shared_profile_path, "en");
    const std::string cn = Discovery::url(domestic, shared_profile_path, "en");
    struct Case {
        const char* name;
        std::function<void(Discovery&)> setup;
        Region region;
        std::string_view expected;
        std::size_t requests;
    };
    // Only a 404 moves the overseas lookup to its second path. In the first case the shared path
    // holds a good profile, so a wrong fallback would succeed. The domestic lookup has just the
    // shared path, so its 404 ends after one request.
    const std::vector<Case> cases{
        {"500 stops the loop", [&](Discovery& d) { d.answer(own, 500, profile()); d.answer(shared, 200, profile()); },
         Region::overseas, reason::service_profile_unavailable, 1},
        {"302 stops the loop", [&](Discovery& d) { d.client->answer(own, 302, "", {{"location", shared}}); },
         Region::overseas, reason::service_profile_unavailable, 1},
        {"404 on both paths", [&](Discovery& d) { d.answer(own, 404, {}); d.answer(shared, 404, {}); },
         Region::overseas, reason::service_profile_unavailable, 2},
        {"domestic 404", [&](Discovery& d) { d.answer(cn, 404, profile("cn", "zh")); }, Region::domestic,
         reason::service_profile_unavailable, 1},
        {"transport failure", [&](Discovery& d) { d.client->answer(own, std::unexpected(http::Failure::timeout)); },
         Region::overseas, reason::service_profile_unavailable, 1},
        {"wrong media type",
         [&](Discovery& d) { d.client->answer(own, 200, profile().dump(), {{"content-type", "text/plain"}}); },
         Region::overseas, reason::service_profile_unavailable, 1},
        {"body over 8192 bytes",
         [&](Discovery& d) {
             // 8,193 spaces and the two braces make 8,195 bytes.
             d.client->answer(own, 200, std::string(8'193, ' ') + "{}", {{"content-type", "application/json"}});
         },
         Region::overseas, reason::service_profile_invalid, 1},
        {"not json",
         [&](Discovery& d) { d.client->answer(own, 200, "{", {{"content-type", "application/json"}}); },
         Region::overseas, reason::service_profile_invalid, 1},
        {"expired profile",
         [&](Discovery& d) {
             // The four-minute window is a legal length but ended six minutes before now_ms, so
             // the refusal comes from the expiry.
             auto stale = profile();
             stale["issuedAt"] = "2026-12-17T19:50:00Z";
             stale["expiresAt"] = "2026-12-17T19:54:00Z";
             d.answer(own, 200, stale);
         },
         Region::overseas, reason::service_profile_invalid, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Discovery d;
        c.setup(d);
        auto result = d.services.resolve_service(c.region, Language::en);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, c.expected);
        // The count catches what the code cannot: following the 302 to the unconfigured shared
        // path would also end in a failure, but with two requests.
        EXPECT_EQ(d.client->requests().size(), c.requests);
    }
}

// Finds a region without a caller's choice, on short timeouts: 2,500 ms for the overseas request
// and 1,500 ms for the domestic one. The answer is empty when neither origin gives a profile.
TEST(ServiceProfileDiscovery, WebsiteRegionTriesOverseasThenDomesticInZh)
{
    {
        Discovery d;
        // An overseas answer naming cn settles the region as domestic, so the domestic origin is
        // not asked.
        d.answer(Discovery::url(overseas, own_profile_path, "en"), 200, profile("cn", "zh"));
        EXPECT_EQ(d.services.resolve_website_region(Language::en), Region::domestic);
        ASSERT_EQ(d.client->requests().size(), 1u);
        EXPECT_EQ(d.client->requests()[0].timeout, std::chrono::milliseconds(2'500));
    }
    {
        Discovery d;
        // A 503 ends the overseas lookup without trying its shared path. The domestic request then
        // uses zh although the caller passed en.
        d.answer(Discovery::url(overseas, own_profile_path, "en"), 503, {});
        d.answer(Discovery::url(domestic, shared_profile_path, "zh"), 200, profile("cn", "zh"));
        EXPECT_EQ(d.services.resolve_website_region(Language::en), Region::domestic);
        auto requests = d.client->requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[1].url, Discovery::url(domestic, shared_profile_path, "zh"));
        EXPECT_EQ(requests[1].timeout, std::chrono::milliseconds(1'500));
    }
    {
        // Nothing answers: a transport failure ends the overseas lookup at its
        // first path, then the domestic origin is asked once.
        Discovery d;
        EXPECT_EQ(d.services.resolve_website_region(Language::zh), std::nullopt);
        EXPECT_EQ(d.client->requested_urls(),
                  (std::vector<std::string>{Discovery::url(overseas, own_profile_path, "zh"),
                                            Discovery::url(domestic, shared_profile_path, "zh")}));
    }
}

} // namespace
} // namespace velm::account
