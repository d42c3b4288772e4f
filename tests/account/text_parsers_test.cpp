/*
 * Checks the parsers that take raw response text instead of parsed JSON. One sign-in answer feeds
 * both the token and the identity parser, and a service profile goes through its own. Damaged,
 * wrongly shaped or oversized text must come back as an error code, not as an exception.
 */
#include <gtest/gtest.h>

#include <string>

#include "account/service_client.h"
#include "account/service_profile.h"

namespace velm::account {
namespace {

// 2027-01-15T08:00:00Z, the instant the profile below is issued.
constexpr std::uint64_t now = 1'800'000'000'000;

TEST(TextParsers, SignInAndIdentityAnswersFromText)
{
    // Carries tokens, user and session together, so the same text satisfies both parsers.
    const std::string answer = R"({"access_token":"a1","refresh_token":"r1","expires_in":60,)"
                               R"("user":{"id":"u-1","email":"e@example.com"},"session":{"session_id":"s-1","app_id":"velm-reader"}})";
    auto whole = sign_in_from_text(answer, now);
    ASSERT_TRUE(whole);
    // expires_in counts seconds and expires_at is an absolute time in milliseconds, so 60 becomes
    // now + 60,000.
    EXPECT_EQ(whole->tokens.expires_at, static_cast<std::int64_t>(now + 60'000));
    ASSERT_TRUE(whole->identity);
    EXPECT_EQ(whole->identity->session_id, "s-1");
    EXPECT_TRUE(identity_from_text(answer));

    struct Case {
        const char* name;
        std::string body;
    } refused[] = {
        {"truncated", answer.substr(0, answer.size() / 2)},
        {"empty", ""},
        {"an array", "[1,2]"},
        {"over 65,536 bytes", R"({"pad":")" + std::string(65'600, 'x') + R"("})"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sign_in_from_text(c.body, now).error().code, reason::response_invalid);
        EXPECT_EQ(identity_from_text(c.body).error().code, reason::response_invalid);
    }
}

TEST(TextParsers, ServiceProfileFromText)
{
    const std::string profile = std::string(R"({"schema":"velm.service-profile.v1","appId":"velm-reader",)") +
                                R"("resolution":"network-default","region":"com","issuer":")" +
                                std::string(account_origin(Region::overseas)) +
                                R"(","locale":"en","issuedAt":"2027-01-15T08:00:00Z","expiresAt":"2027-01-15T08:04:00Z"})";
    // One minute into a window of four, so the profile is neither early nor expired.
    const std::uint64_t at = 1'800'000'060'000; // 2027-01-15T08:01:00Z
    auto read = service_profile_from_text(profile, at);
    // The streamed text is evaluated only when the assertion fails, which is when error() may be
    // called.
    ASSERT_TRUE(read) << read.error().code;
    EXPECT_EQ(read->first, Region::overseas);
    EXPECT_EQ(read->second, Language::en);
    // The first lacks its closing brace and the second is valid JSON but not an object. The third
    // is a good profile followed by 8,200 spaces; JSON permits trailing blanks, so it is refused
    // for its size alone.
    for (const std::string& bad : {profile.substr(0, profile.size() - 1), std::string("null"),
                                   profile + std::string(8'200, ' ')}) {
        EXPECT_EQ(service_profile_from_text(bad, at).error().code, reason::service_profile_invalid);
    }
}

} // namespace
} // namespace velm::account
